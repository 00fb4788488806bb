// The supernodal factor in sx2 storage: the supernode partition, the row
// lists, the value positions and the values, as every routine of the solver
// reads them (factorization, inversion, solves, products, determinants). The
// solver state hands out one (state_factor); tests and tools may build one
// over arrays of their own.
#pragma once

#include <cstdint>
#include <memory>

namespace orvex::supernodal {

struct SliceRooms;
struct VurlModuleState;

// The arrays of a factor (1-based in meaning, stored from element 0). Only
// the arrays a routine reads need be set: the solves never read sol2snode,
// the factorization and inversion take the values they write as an argument
// of their own. EXIDIAG may be null: the kernels find the diagonal positions
// from the layout.
struct Sx2Factor {
  int32_t n = 0;
  int32_t ns = 0;
  int64_t b = 0;                       // panel size of the panel-packed layout
  const int64_t* EXTLNZ = nullptr;     // ns + 1 starts in ELNZ
  const int64_t* XBSUB = nullptr;      // ns + 1 starts in BSUB
  const int32_t* BSUB = nullptr;       // row indices below the diagonal blocks
  const int64_t* EXIDIAG = nullptr;    // diagonal position of each column inside its block
  const double* ELNZ = nullptr;        // the values
  const int32_t* snode = nullptr;      // ns + 1 first columns
  const int32_t* sol2snode = nullptr;  // supernode of each column
  const int32_t* iszero = nullptr;     // constrained or zeroed pivots
  // Where solves with this factor keep their work rooms between calls (the
  // owning state's; null: each call takes a fresh room and keeps none).
  std::shared_ptr<SliceRooms> rooms;
};

// The state's factor: its arrays as they stand and its work rooms.
Sx2Factor state_factor(const VurlModuleState& s);

}  // namespace orvex::supernodal
