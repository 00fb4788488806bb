// The ordering step of the solver: checks a matrix, builds its adjacency
// graph, orders it by the method code, post-orders the result along its
// elimination tree when the post_order word is positive, checks the permutation pair and
// records it in the solver state (status 10). Arrays hold 1-based values
// stored from element 0; perm and iperm of the caller may be null.
#pragma once

#include <cstdint>

namespace orvex::supernodal {

// Method codes: 0 METIS nested dissection (status 70 or 71 from METIS), 1
// approximate minimum degree, 2 its quasi-dense variant, 3
// approximate minimum fill, 4 multiple minimum degree, 5 the dense-row pre-pass, 8 the natural order,
// 9 the caller's order (perm); 11, the older pre-pass, prints its two lines
// and gives status 6.
void vurl_order(int32_t n, const int32_t* ia, const int32_t* ja, int32_t method, int32_t& status,
                int32_t* perm = nullptr, int32_t* iperm = nullptr, const int32_t* verbosity = nullptr);
// The same for 8-byte row pointers: methods 1, 2 and 3 (8-byte kernels), 8 and 9.
void vurl_order_ia8(int32_t n, const int64_t* ia, const int32_t* ja, int32_t method, int32_t& status,
                    int32_t* perm = nullptr, int32_t* iperm = nullptr, const int32_t* verbosity = nullptr);

// The size rules of one call, from the graph length glen and the stored
// entry count nnz: the kernels' workspace estimate (iwlen8 decides, iwlen is
// its 4-byte value, only printed: the low 32 bits when it does not fit),
// whether the graph is too long for the method's 4-byte pointers (status
// 92), whether the 8-byte kernels run, and the pre-pass's width.
struct OrderingSizes {
  int64_t iwlen8 = 0;
  int32_t iwlen = 0;
  bool too_long = false;
  bool wide = false;
  int32_t prepass_width = 4;
};
OrderingSizes ordering_size_rules(int32_t n, int64_t glen, int64_t nnz, int32_t method, bool ia8);

}  // namespace orvex::supernodal
