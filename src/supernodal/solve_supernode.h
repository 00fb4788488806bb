// One supernode of an sx2 factor as the solves read it: its columns, the
// rows below its diagonal block and where its values lie in either layout.
#pragma once

#include <cstdint>

#include "supernodal/vurl_solve.h"

namespace orvex::supernodal {

struct Sx2Supernode {
  int32_t first = 0, last = 0, w = 0;
  int64_t nb = 0;
  const double* p0 = nullptr;
  const int32_t* rows = nullptr;  // the nb global rows below the diagonal block
  bool packed = false;
  int64_t K = 0, b = 0;
  // Local column j: its diagonal entry; the rows first+j+1 .. last follow it.
  const double* diag(int32_t j) const {
    if (!packed) return p0 + static_cast<int64_t>(j) * (w + 1);
    const int64_t P = j / b, a = j % b;
    return panel(P) + a * panel_ld(P) + a;
  }
  // Local column j: its nb entries in the rows below (column-block layout).
  const double* below(int32_t j) const { return p0 + static_cast<int64_t>(w) * w + j * nb; }
  // Start of panel P of a panel-packed supernode and its leading dimension.
  const double* panel(int64_t P) const { return p0 + b * b * P * (2 * K - P + 1) / 2; }
  int64_t panel_ld(int64_t P) const { return (K - P) * b; }
};

// Column c (1-based) with stored diagonal d is flagged, its value set to
// zero by the solves: set in iszero, or d not above zero.
inline bool is_flagged(const Sx2Factor& f, int32_t c, double d) { return is_true(f.iszero[c - 1]) || !(d > 0.0); }

inline Sx2Supernode sx2_supernode_of(const Sx2Factor& f, int32_t s) {
  Sx2Supernode v;
  v.first = f.snode[s - 1];
  v.last = f.snode[s] - 1;
  v.w = v.last - v.first + 1;
  v.nb = f.XBSUB[s] - f.XBSUB[s - 1];
  v.p0 = f.ELNZ + (f.EXTLNZ[s - 1] - 1);
  v.rows = f.BSUB + (f.XBSUB[s - 1] - 1);
  v.b = f.b;
  v.packed = v.nb == 0 && f.b > 0 && v.w > f.b;
  v.K = v.packed ? (v.w + f.b - 1) / f.b : 1;
  return v;
}

// Fetches ahead of a walk down an array from its end to its start: the
// backward passes read each column's run upward but the columns from the
// last, which the processor's own fetching does not follow (a run of one
// column costs a wait on memory at its start). Never below the array's
// first line.
class FetchDown {
 public:
  FetchDown(const void* first, const void* at) : first_(line_of(first)), next_(line_of(at)) {}
  // fetches the lines down to kAhead bytes below p (from p when the walk
  // has jumped down past what was fetched)
  void ahead_of(const void* p) {
    if (next_ > line_of(p) + 2 * kAhead) next_ = line_of(p) + 64;
    const std::uintptr_t want = line_of(p) > first_ + kAhead ? line_of(p) - kAhead : first_;
    for (; next_ > want; next_ -= 64) __builtin_prefetch(reinterpret_cast<const void*>(next_ - 64));
  }

 private:
  static constexpr std::uintptr_t kAhead = 8192;
  static std::uintptr_t line_of(const void* p) { return reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{63}; }
  std::uintptr_t first_, next_;
};

}  // namespace orvex::supernodal
