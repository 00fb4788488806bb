// The supernodal factor as the solves, products and determinants read it:
// the arrays of the sx2 storage and the place where block solves keep their
// work rooms. The solver state hands out one (state_factor); tests and tools
// may build one over arrays of their own.
#pragma once

#include <cstdint>
#include <memory>

namespace orvex::supernodal {

struct slice_rooms;

// The arrays of a factor in sx2 storage (1-based in meaning, stored from
// element 0). EXIDIAG may be null: the kernels find the diagonal positions
// from the layout.
struct sx2_factor {
  int32_t n = 0;
  int32_t ns = 0;
  int64_t b = 0;  // panel size of the panel-packed layout
  const int64_t* EXTLNZ = nullptr;
  const int64_t* XBSUB = nullptr;
  const int32_t* BSUB = nullptr;
  const int64_t* EXIDIAG = nullptr;
  const double* ELNZ = nullptr;
  const int32_t* snode = nullptr;
  const int32_t* iszero = nullptr;
  // Where block solves with this factor keep their work rooms between calls
  // (the owning state's; null: each call takes a fresh room and keeps none).
  std::shared_ptr<slice_rooms> rooms;
};

}  // namespace orvex::supernodal
