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
  // How many elements each array holds (0 for one not set). The readers
  // that must not trust the structure (element access, export, the prints)
  // stay inside these; the kernels read the structure as it stands.
  struct Lengths {
    size_t EXTLNZ = 0, XBSUB = 0, BSUB = 0, ELNZ = 0, snode = 0, sol2snode = 0, iszero = 0;
  };
  Lengths held;
};

// A factor of order n and panel size b over arrays kept in containers under
// the solver's names (the state, a snapshot, a structure of a caller's own):
// pointers and lengths from the containers, ns from the supernode starts.
// iszero and EXIDIAG are taken when the containers have them.
template <class Arrays>
Sx2Factor factor_over(const Arrays& a, int32_t n, int64_t b) {
  Sx2Factor f;
  f.n = n;
  f.b = b;
  f.ns = a.snode.empty() ? 0 : static_cast<int32_t>(a.snode.size() - 1);
  f.EXTLNZ = a.EXTLNZ.data();
  f.XBSUB = a.XBSUB.data();
  f.BSUB = a.BSUB.data();
  f.ELNZ = a.ELNZ.data();
  f.snode = a.snode.data();
  f.sol2snode = a.sol2snode.data();
  f.held = {a.EXTLNZ.size(), a.XBSUB.size(), a.BSUB.size(), a.ELNZ.size(), a.snode.size(), a.sol2snode.size(), 0};
  if constexpr (requires { a.iszero.data(); }) {
    f.iszero = a.iszero.data();
    f.held.iszero = a.iszero.size();
  }
  if constexpr (requires { a.EXIDIAG.data(); }) f.EXIDIAG = a.EXIDIAG.empty() ? nullptr : a.EXIDIAG.data();
  return f;
}

// The lengths of a factor whose structure the solver built itself (n
// columns, ns supernodes, the row and value counts its last starts give).
inline void hold_structure_lengths(Sx2Factor& f) {
  const auto ns = static_cast<size_t>(f.ns > 0 ? f.ns : 0);
  const auto n = static_cast<size_t>(f.n > 0 ? f.n : 0);
  f.held.EXTLNZ = f.held.XBSUB = f.held.snode = ns + 1;
  f.held.sol2snode = f.held.iszero = n;
  f.held.BSUB = ns > 0 ? static_cast<size_t>(f.XBSUB[ns] - 1) : 0;
  f.held.ELNZ = ns > 0 ? static_cast<size_t>(f.EXTLNZ[ns] - 1) : 0;
}

// The state's factor: its arrays as they stand and its work rooms.
Sx2Factor state_factor(const VurlModuleState& s);

}  // namespace orvex::supernodal
