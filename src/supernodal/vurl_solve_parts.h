// What the solve's source files share: the scale modes and the sweeps of
// one vector, the row-layout steps of a block, the sweeps' work room, and
// the small helpers of the solve routines. Not part of the area's
// interface: vurl_solve.h is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/big_alloc.h"
#include "runtime/clock.h"
#include "runtime/units.h"
#include "supernodal/slice_products.h"
#include "supernodal/solve_chunks.h"
#include "supernodal/solve_supernode.h"
#include "supernodal/vurl_solve.h"
#include "supernodal/vurl_state.h"

namespace orvex::supernodal {

using Snv = Sx2Supernode;
inline Snv supernode(const Sx2Factor& f, int32_t s) { return sx2_supernode_of(f, s); }

// How a column's value is scaled on the way.
// pivot: the unit form whose values leave the forward sweep divided by their
// pivots (the forward and the diagonal step in one pass).
enum class Scale { chol, unit, half, pivot };

inline Scale scale_of(bool ldl_flag, bool half) {
  if (!ldl_flag) return Scale::chol;
  return half ? Scale::half : Scale::unit;
}

// x := inv(D) x (LDL form); flagged pivots give 0; keep_zero: exact zeros
// stay (and the panel-packed diagonals are read through f.EXIDIAG).
void diagonal_sweep(const Sx2Factor& f, double* x, bool keep_zero);

// The row-layout steps of supernode s over rows of nrhs values (leading
// dimension ldx): forward and backward.
void forward_rows(const Sx2Factor& f, double* X, int64_t ldx, int32_t nrhs, bool ldl_flag, int32_t s);
void backward_rows(const Sx2Factor& f, double* X, int64_t ldx, int32_t nrhs, bool ldl_flag, int32_t s);

// A group of up to four columns of a diagonal block as the forward sweep
// solved them: their values, diagonals and which were not flagged.
struct DiagGroup {
  double yq[4] = {};
  const double* dq[4] = {};
  bool on[4] = {};
  int32_t n_on = 0, nq = 0;
};

// The fewest and most columns of a wide diagonal block a team takes at a time.
inline constexpr int32_t kDiagChunkLeast = 256, kDiagChunkMost = 1024;

// The work room of the sweeps: the gathered rows below a supernode and the
// values of its active columns, a wide diagonal block's chunk, and a single
// solve's vector in factor order (a fresh one on every call cost a page fault
// per page). n values and indices a vector.
struct SweepScratch {
  std::vector<double> t;
  std::vector<double> y;
  std::vector<int32_t> cols;
  std::vector<DiagGroup> chunk;  // a chunk's groups (forward)
  std::vector<double> far;       // a chunk's sums over the rows after it (backward)
  runtime::UnsetVector<double> x;
  ProductRoom products;  // the block solves' long products
  DiagGroup* groups() {
    chunk.resize(kDiagChunkMost / 4);
    return chunk.data();
  }
};

// The sweeps' room for one call. Each caller has its own, so that several
// threads may solve with one factor at once: the room the factor's state
// keeps for a caller that solved before (a new one when none is kept, or the
// factor belongs to no state), given back when the call ends, and released
// with the state's arrays. A call passes its room down to the sweeps it
// runs, so that they work in it rather than take another.
class SweepRoom {
 public:
  explicit SweepRoom(const Sx2Factor& f) : rooms_(f.rooms) {
    if (rooms_ != nullptr) room_ = take_sweep_room(*rooms_, generation_);
    if (room_ == nullptr) room_ = std::make_shared<SweepScratch>();
  }
  ~SweepRoom() {
    if (rooms_ != nullptr) keep_sweep_room(*rooms_, std::move(room_), generation_);
  }
  SweepRoom(const SweepRoom&) = delete;
  SweepRoom& operator=(const SweepRoom&) = delete;
  SweepScratch& operator*() const { return *room_; }

 private:
  std::shared_ptr<SliceRooms> rooms_;
  std::shared_ptr<SweepScratch> room_;
  uint64_t generation_ = 0;
};

// x := inv(L) x and x := inv(L') x over the columns from `start` on (x
// contiguous, in factor order) in the room w; skip_zero: exact zeros feed
// nothing. build as solve_kernels' (-1 the best); every build gives the same
// bits. The forms without a room work in one of the factor's state.
void forward_sweep(const Sx2Factor& f, SweepScratch& w, double* x, Scale mode, bool skip_zero, int32_t start,
                   int build = -1);
void backward_sweep(const Sx2Factor& f, SweepScratch& w, double* x, Scale mode, int32_t start, int build = -1);
void forward_sweep(const Sx2Factor& f, double* x, Scale mode, bool skip_zero, int32_t start, int build = -1);
void backward_sweep(const Sx2Factor& f, double* x, Scale mode, int32_t start, int build = -1);
// solve_one_rhs with its sweeps in the room `room`.
void solve_one_rhs(const Sx2Factor& f, SweepScratch& room, const int32_t* perm, bool constrained, bool ldl_flag,
                   runtime::VectorRef<const double> rhs, runtime::VectorRef<double> sol, double* w, int build = -1);
// mult_sx2_inv_LT with its sweeps in the room `room`.
void mult_sx2_inv_LT(const Sx2Factor& f, SweepScratch& room, int32_t nrhs, const double* w, double* y,
                     bool ldl_flag, int32_t& kernel_error, bool trans, int32_t startj = 1);

// The room made large enough for any supernode of an order-n factor (a
// no-op once it is), so that the sweeps themselves allocate nothing; throws
// std::bad_alloc like any allocation.
inline void reserve_scratch(SweepScratch& w, int32_t n) {
  w.t.reserve(static_cast<size_t>(n));
  w.y.reserve(static_cast<size_t>(n));
  w.cols.reserve(static_cast<size_t>(n));
  w.chunk.reserve(kDiagChunkMost / 4);
  w.far.reserve(kDiagChunkMost);
}

// A kernel's refusal of an empty factor or block.
inline bool refused(const Sx2Factor& f, int32_t nrhs) { return f.n < 1 || nrhs < 1; }

// The starting column of a half-solve: startj, or 1 when it lies outside 1 .. n.
inline int32_t start_column(const Sx2Factor& f, int32_t startj) { return startj < 1 || startj > f.n ? 1 : startj; }

inline void write_text(const std::string& line) { runtime::write_fmt(runtime::kStdoutUnit, "(A)", line); }

// The times of one solve, recorded in the statistics words.
struct Timing {
  double cpu0 = runtime::cpu_time();
  runtime::SystemClock clock0 = runtime::system_clock();
  void record(VurlModuleState& s) const {
    const double cpu1 = runtime::cpu_time();
    const runtime::SystemClock clock1 = runtime::system_clock();
    s.RPARM.solve_cpu_seconds() = cpu1 - cpu0;
    s.RPARM.solve_wall_seconds() = runtime::clock_elapsed(clock0, clock1);
  }
};

}  // namespace orvex::supernodal
