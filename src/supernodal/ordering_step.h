// The ordering step of the solver: checks a matrix, builds its adjacency
// graph, orders it by the method code, post-orders the result along its
// elimination tree when IPARM(23) > 0, checks the permutation pair and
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

}  // namespace orvex::supernodal
