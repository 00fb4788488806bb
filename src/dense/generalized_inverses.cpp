// ginv2 (blocked Cholesky with pivot dropping, then the inverse of the factor),
// invrt (Gauss-Jordan, columns split over the team) and dkmxhf (largest-pivot
// sweeps of the half-stored matrix: pivots chosen one at a time, swept in
// blocks, rows split over the team).
#include "dense/generalized_inverses.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <thread>
#include <vector>

#include "dense/cholesky.h"
#include "dense/symm_storage.h"
#include "runtime/big_alloc.h"
#include "runtime/clock.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::dense {
namespace {

[[noreturn]] void stop_ginv2_negative(int64_t column, double pivot) {
  runtime::stop_with_list(kGinv2NegativePivotText, static_cast<int32_t>(std::min<int64_t>(column, INT_MAX)), pivot);
}

// A count as the 4-byte integer the report lines have always shown, or as an
// 8-byte one when it no longer fits.
template <class... A>
void write_count_line(int64_t count, std::string_view text_after, const A&... before) {
  if (count <= INT_MAX)
    runtime::write_list(runtime::kStdoutUnit, before..., static_cast<int32_t>(count), text_after);
  else runtime::write_list(runtime::kStdoutUnit, before..., count, text_after);
}

}  // namespace

void ginv2(MatrixRef<double> a, double tolerance, int32_t& rank) {
  const double t0 = runtime::cpu_time();
  if (a.cols < a.rows) stop_bad_argument("ginv2", "the matrix has fewer columns than rows");
  rank = cholesky_ginv_with_rule(a.block(0, 0, a.rows, a.rows), tolerance, stop_ginv2_negative);
  const double t1 = runtime::cpu_time();
  runtime::write_fmt(runtime::kStdoutUnit, "(A,F0.3)", kGinv2TimeText, t1 - t0);
}

void invrt(MatrixRef<double> a, int64_t n, int32_t* replaced) {
  if (n > a.rows || (n > 0 && n > a.cols)) {
    runtime::stop_with_list(kInvrtTooLargeText);
  }
  if (replaced != nullptr) *replaced = 0;
  if (n <= 0) return;
  if (!a.column_major()) {
    // Unit-stride columns for the sweeps: work on a copy of the block.
    Matrix<double> w(n, n);
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i) w(i, j) = a(i, j);
    invrt(w, n, replaced);
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i) a(i, j) = w(i, j);
    return;
  }
  const int64_t ld = a.col_stride;
  double* base = a.data;
  for (int64_t i = 0; i < n; ++i) {
    double* ci = base + i * ld;
    double e = ci[i];
    if (std::fabs(e) < 1e-12) {
      ci[i] = 1e-12;
      e = 1e-12;
      if (replaced != nullptr) ++*replaced;
      else runtime::write_list(runtime::kStdoutUnit, kInvrtZeroPivotText);
    }
    const double f = 1.0 / e;
    for (int64_t r = 0; r < n; ++r) ci[r] = ci[r] * f;
    ci[i] = f;
    // Every other column takes the same operations whatever the team: split them
    // (small matrices stay on the calling thread).
#pragma omp parallel for schedule(static) if (n > 128)
    for (int64_t j = 0; j < n; ++j) {
      double* cj = base + j * ld;
      const double g = cj[i];
      if (j == i || g == 0.0) continue;
#pragma omp simd
      for (int64_t r = 0; r < n; ++r) cj[r] = cj[r] - g * ci[r];
      cj[i] = -(g * f);
    }
  }
}

int64_t half_stored_index(int64_t i, int64_t j, int64_t n) { return packed_index(i, j, n); }

namespace {

// Pivots taken before the matrix is swept: each element then takes the block's
// pivots one after another while its row is in cache.
constexpr int64_t kSweepBlock = 32;

// One pivot of a block: its row p, r = 1/pivot, the pivot's row and column w
// (w(p) = 0) as they stood when it was taken, and c(m) = r w(m).
struct BlockPivot {
  int64_t p;
  double r;
  const double* w;
  const double* c;
};

// Row i, columns [j0, j1) (i < j0), of the upper triangle (row points at
// element (i, 0)) := the block's pivots applied in order. Per element these
// are the operations of the one-pivot-at-a-time sweep: row p := r w(j);
// other rows with w(i) != 0: x(i,j) -= w(j) c(i), for rows above p only where
// w(j) != 0, and x(i,p) := c(i).
[[gnu::always_inline]] inline void sweep_row_tile(double* row, int64_t i, int64_t j0, int64_t j1,
                                                  std::span<const BlockPivot> block) {
  for (const BlockPivot& b : block) {
    const double* w = b.w;
    if (i == b.p) {
      const double r = b.r;
#pragma omp simd
      for (int64_t j = j0; j < j1; ++j) row[j] = r * w[j];
      continue;
    }
    if (w[i] == 0.0) continue;
    const double c = b.c[i];
    if (i < b.p) {
#pragma omp simd
      for (int64_t j = j0; j < j1; ++j) row[j] = w[j] != 0.0 ? row[j] - w[j] * c : row[j];
      if (b.p >= j0 && b.p < j1) row[b.p] = c;
    } else {
#pragma omp simd
      for (int64_t j = j0; j < j1; ++j) row[j] = row[j] - w[j] * c;
    }
  }
}

// w(m) := element (m, p) as it stands after the block's earlier pivots, for m
// in [m0, m1), from the swept matrix x and those pivots (the same operations as
// the sweep); w(p) := 0.
[[gnu::always_inline]] inline void current_pivot_column(std::span<const double> x,
                                                        std::span<const int64_t> row_start, int64_t p,
                                                        std::span<const BlockPivot> earlier, double* w, int64_t m0,
                                                        int64_t m1) {
  // Elements (m, p) with m < p sit in column p of rows above p, those with m > p in row p.
  const int64_t above_end = std::min(m1, p), below_start = std::max(m0, p + 1);
  for (int64_t m = m0; m < above_end; ++m) w[m] = x[static_cast<size_t>(row_start[static_cast<size_t>(m)] + p)];
  if (p >= m0 && p < m1) w[p] = 0.0;
  const double* row_p = &x[static_cast<size_t>(row_start[static_cast<size_t>(p)])];
  for (int64_t m = below_start; m < m1; ++m) w[m] = row_p[m];
  for (const BlockPivot& b : earlier) {
    const double* wl = b.w;
    const double* cl = b.c;
    const int64_t q = b.p;
    const bool q_here = q >= m0 && q < m1;
    // Elements (m, p), m < p: row m is an ordinary row unless m = q.
    const double s = wl[p];
    const int64_t lo = std::min(q, p);
    if (s != 0.0) {
      const int64_t end = std::min(above_end, lo);
#pragma omp simd
      for (int64_t m = m0; m < end; ++m) w[m] = wl[m] != 0.0 ? w[m] - s * cl[m] : w[m];
    }
#pragma omp simd
    for (int64_t m = std::max(m0, lo + 1); m < above_end; ++m) w[m] = wl[m] != 0.0 ? w[m] - s * cl[m] : w[m];
    if (q < p && q_here) w[q] = b.r * s;
    // Elements (p, m), m > p: row p is an ordinary row.
    if (s == 0.0) continue;
    const double cp = cl[p];
    if (p < q) {
#pragma omp simd
      for (int64_t m = below_start; m < m1; ++m) w[m] = wl[m] != 0.0 ? w[m] - wl[m] * cp : w[m];
      if (q_here) w[q] = cp;
    } else {
#pragma omp simd
      for (int64_t m = below_start; m < m1; ++m) w[m] = w[m] - wl[m] * cp;
    }
  }
}

// The team's meeting point (after each pivot's choice, around each sweep): it
// spins briefly, then
// yields the processor, so that a team sharing busy processors with other work
// does not keep its own late members waiting for one (as a spinning wait does).
// Whatever a member wrote before arriving is seen by every member after it.
class YieldingBarrier {
 public:
  void set_team(int64_t team) { team_ = team; }
  void wait() {
    const int64_t generation = generation_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == team_) {
      arrived_.store(0, std::memory_order_relaxed);
      generation_.store(generation + 1, std::memory_order_release);
      return;
    }
    for (int spins = 0; generation_.load(std::memory_order_acquire) == generation; ++spins)
      if (spins >= kSpins) std::this_thread::yield();
  }

 private:
  static constexpr int kSpins = 4000;
  std::atomic<int64_t> arrived_{0}, generation_{0};
  int64_t team_ = 1;
};

// Eight doubles as one register value (two or four registers on narrower
// instruction sets); element-wise operations round exactly as scalar ones.
typedef double Lanes __attribute__((vector_size(64)));
constexpr int64_t kLanes = 8;
// Columns of a row held in registers while all the block's pivots pass over them.
constexpr int64_t kChunk = 4 * kLanes;

// Unaligned loads and stores (by reference: the inline helpers stay out of the ABI).
[[gnu::always_inline]] inline void load_lanes(Lanes& v, const double* p) { __builtin_memcpy(&v, p, sizeof v); }
[[gnu::always_inline]] inline void store_lanes(double* p, const Lanes& v) { __builtin_memcpy(p, &v, sizeof v); }

// What one pivot of the block does to a row that it changes.
struct RowStep {
  enum Kind { kAssign, kAbove, kBelow } kind;
  double f;  // r for the pivot's own row, c(i) otherwise
  const double* w;
  int64_t p;
};

// Row i of the upper triangle := the block's pivots applied: whole chunks of
// columns stay in registers through all the pivots, the rest goes tile by tile.
[[gnu::always_inline]] inline void sweep_row(double* row, int64_t i, int64_t n, std::span<const BlockPivot> block) {
  RowStep steps[kSweepBlock];
  int64_t count = 0;
  for (const BlockPivot& b : block) {
    if (i == b.p) steps[count++] = {RowStep::kAssign, b.r, b.w, b.p};
    else if (b.w[i] != 0.0) steps[count++] = {i < b.p ? RowStep::kAbove : RowStep::kBelow, b.c[i], b.w, b.p};
  }
  int64_t j0 = i + 1;
  for (; j0 + kChunk <= n; j0 += kChunk) {
    Lanes x0, x1, x2, x3;
    load_lanes(x0, row + j0);
    load_lanes(x1, row + j0 + kLanes);
    load_lanes(x2, row + j0 + 2 * kLanes);
    load_lanes(x3, row + j0 + 3 * kLanes);
    for (int64_t s = 0; s < count; ++s) {
      const RowStep& st = steps[s];
      const double* w = st.w + j0;
      Lanes w0, w1, w2, w3;
      load_lanes(w0, w);
      load_lanes(w1, w + kLanes);
      load_lanes(w2, w + 2 * kLanes);
      load_lanes(w3, w + 3 * kLanes);
      const double f = st.f;
      if (st.kind == RowStep::kBelow) {
        x0 = x0 - w0 * f;
        x1 = x1 - w1 * f;
        x2 = x2 - w2 * f;
        x3 = x3 - w3 * f;
      } else if (st.kind == RowStep::kAbove) {
        x0 = w0 != 0.0 ? x0 - w0 * f : x0;
        x1 = w1 != 0.0 ? x1 - w1 * f : x1;
        x2 = w2 != 0.0 ? x2 - w2 * f : x2;
        x3 = w3 != 0.0 ? x3 - w3 * f : x3;
        const int64_t at = st.p - j0;
        if (at >= 0 && at < kChunk) {
          // Column p of a row above the pivot := c(i).
          if (at < kLanes) x0[at] = f;
          else if (at < 2 * kLanes) x1[at - kLanes] = f;
          else if (at < 3 * kLanes) x2[at - 2 * kLanes] = f;
          else x3[at - 3 * kLanes] = f;
        }
      } else {
        x0 = f * w0;
        x1 = f * w1;
        x2 = f * w2;
        x3 = f * w3;
      }
    }
    store_lanes(row + j0, x0);
    store_lanes(row + j0 + kLanes, x1);
    store_lanes(row + j0 + 2 * kLanes, x2);
    store_lanes(row + j0 + 3 * kLanes, x3);
  }
  if (j0 < n) sweep_row_tile(row, i, j0, n, block);
}

// The two kernels, built for each instruction set (no fused multiply-adds in any:
// every build does the same operations).
struct SweepKernels {
  void (*row)(double*, int64_t, int64_t, std::span<const BlockPivot>);
  void (*column)(std::span<const double>, std::span<const int64_t>, int64_t, std::span<const BlockPivot>, double*,
                 int64_t, int64_t);
};

void sweep_row_plain(double* row, int64_t i, int64_t n, std::span<const BlockPivot> block) {
  sweep_row(row, i, n, block);
}
void pivot_column_plain(std::span<const double> x, std::span<const int64_t> rs, int64_t p,
                        std::span<const BlockPivot> earlier, double* w, int64_t m0, int64_t m1) {
  current_pivot_column(x, rs, p, earlier, w, m0, m1);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] void sweep_row_avx2(double* row, int64_t i, int64_t n, std::span<const BlockPivot> block) {
  sweep_row(row, i, n, block);
}
[[gnu::target("avx2")]] void pivot_column_avx2(std::span<const double> x, std::span<const int64_t> rs, int64_t p,
                                               std::span<const BlockPivot> earlier, double* w, int64_t m0,
                                               int64_t m1) {
  current_pivot_column(x, rs, p, earlier, w, m0, m1);
}
[[gnu::target("avx512f")]] void sweep_row_avx512(double* row, int64_t i, int64_t n,
                                                 std::span<const BlockPivot> block) {
  sweep_row(row, i, n, block);
}
[[gnu::target("avx512f")]] void pivot_column_avx512(std::span<const double> x, std::span<const int64_t> rs,
                                                    int64_t p, std::span<const BlockPivot> earlier, double* w,
                                                    int64_t m0, int64_t m1) {
  current_pivot_column(x, rs, p, earlier, w, m0, m1);
}
#endif

SweepKernels sweep_kernels() {
#if defined(__x86_64__)
  static const runtime::CpuBuilds family = runtime::cpu_builds(runtime::kCpuAvx512f, runtime::kCpuAvx2);
  switch (family.usable(-1)) {
    case 2:
      return {sweep_row_avx512, pivot_column_avx512};
    case 1:
      return {sweep_row_avx2, pivot_column_avx2};
    default:
      break;
  }
#endif
  return {sweep_row_plain, pivot_column_plain};
}

}  // namespace

void dkmxhf(std::span<double> x, double& logdet, double tolerance, int32_t& rank, int64_t n, bool print) {
  if (n <= 0) {
    rank = static_cast<int32_t>(std::max<int64_t>(n, INT_MIN));
    return;
  }
  if (n > INT_MAX || static_cast<int64_t>(x.size()) < packed_length(n))
    stop_bad_argument("dkmxhf", "the half-stored array is shorter than n(n+1)/2");
  // Row i (0-based) of the upper triangle starts at row_start[i]; element (i, j), j >= i, at row_start[i] + j.
  std::vector<int64_t> row_start(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) row_start[static_cast<size_t>(i)] = packed_index(i + 1, i + 1, n) - 1 - i;
  std::vector<int32_t> step(static_cast<size_t>(n), 0);
  std::vector<double> d(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i)
    d[static_cast<size_t>(i)] = x[static_cast<size_t>(row_start[static_cast<size_t>(i)] + i)];
  // Each pivot's row and column and its multipliers, for the pivots of one block.
  const int64_t block = std::min(kSweepBlock, n);
  std::vector<double> block_w(static_cast<size_t>(block * n)), block_c(static_cast<size_t>(block * n));
  const SweepKernels kernels = sweep_kernels();
  logdet = 0.0;
  int32_t negatives = 0;
  int64_t k = 0;
  // Each thread keeps a slice of the indices for the pivot steps (choice, pivot
  // column, working diagonal) and its best candidate in one of two sets of
  // slots (pivots alternate between them, so a set is read before it is reused);
  // the whole team then sweeps the rows. Every thread follows the same pivots.
  struct Candidate {
    double big, value;
    int64_t p;
  };
  std::vector<Candidate> candidates(2 * static_cast<size_t>(std::max(1, omp_get_max_threads())));
  YieldingBarrier meet;
  // Rows of a block's sweep are claimed kRowsPerClaim at a time from one of two
  // counters (blocks alternate; the idle one is reset for the next block).
  constexpr int64_t kRowsPerClaim = 8;
  std::atomic<int64_t> next_rows[2] = {0, 0};
#pragma omp parallel if (n > 256)
  {
    const int64_t team = omp_get_num_threads(), t = omp_get_thread_num();
    if (t == 0) meet.set_team(team);
#pragma omp barrier
    const int64_t m0 = n * t / team, m1 = n * (t + 1) / team;
    std::vector<BlockPivot> pivots(static_cast<size_t>(block));
    int64_t kk = 0, blocks = 0;
    bool ended = false;
    while (kk < n && !ended) {
      int64_t count = 0;
      while (count < block && kk < n) {
        double big = 0.0;
        int64_t p = -1;
        for (int64_t i = m0; i < m1; ++i)
          if (step[static_cast<size_t>(i)] == 0 && std::fabs(d[static_cast<size_t>(i)]) > big) {
            big = std::fabs(d[static_cast<size_t>(i)]);
            p = i;
          }
        Candidate* set = &candidates[static_cast<size_t>((kk % 2) * team)];
        set[t] = {big, p >= 0 ? d[static_cast<size_t>(p)] : 0.0, p};
        meet.wait();
        // The slices in order, a later one winning only when strictly larger:
        // the lowest row among the largest, as one scan of all rows gives.
        big = 0.0;
        p = -1;
        double dp = 0.0;  // read from the slot: the owner of p changes d(p) in this step
        for (int64_t u = 0; u < team; ++u)
          if (set[u].big > big) {
            big = set[u].big;
            p = set[u].p;
            dp = set[u].value;
          }
        if (big <= tolerance || p < 0) {
          ended = true;
          break;
        }
        if (t == 0) {
          if (big < 1e-5 && print)
            runtime::write_list(runtime::kStdoutUnit, "small pivot ", static_cast<int32_t>(kk + 1), dp);
          logdet += std::log(std::fabs(dp));
          if (dp < 0.0) {
            ++negatives;
            if (print)
              runtime::write_list(runtime::kStdoutUnit, "negative pivot, ignore sign for log det",
                                  static_cast<int32_t>(kk + 1), static_cast<int32_t>(p + 1), dp);
          }
        }
        const double r = 1.0 / dp;
        const size_t at = static_cast<size_t>(count) * static_cast<size_t>(n);
        double* w = &block_w[at];
        double* c = &block_c[at];
        kernels.column(x, row_start, p, std::span<const BlockPivot>(pivots.data(), static_cast<size_t>(count)), w,
                       m0, m1);
        for (int64_t i = m0; i < m1; ++i) {
          const double wi = w[i];
          c[i] = r * wi;
          if (i == p || wi == 0.0) continue;
          d[static_cast<size_t>(i)] = d[static_cast<size_t>(i)] - wi * c[i];
        }
        if (p >= m0 && p < m1) {
          d[static_cast<size_t>(p)] = -r;
          step[static_cast<size_t>(p)] = static_cast<int32_t>(kk + 1);
        }
        pivots[static_cast<size_t>(count)] = {p, r, w, c};
        ++count;
        ++kk;
      }
      if (count == 0) break;
      // Every slice of the block's pivot columns is written: sweep the rows.
      meet.wait();
      const std::span<const BlockPivot> taken(pivots.data(), static_cast<size_t>(count));
      std::atomic<int64_t>& next = next_rows[blocks % 2];
      for (;;) {
        const int64_t i0 = next.fetch_add(kRowsPerClaim, std::memory_order_relaxed);
        if (i0 >= n - 1) break;
        for (int64_t i = i0; i < std::min(n - 1, i0 + kRowsPerClaim); ++i)
          kernels.row(&x[static_cast<size_t>(row_start[static_cast<size_t>(i)])], i, n, taken);
      }
      meet.wait();
      if (t == 0) next_rows[(blocks + 1) % 2].store(0, std::memory_order_relaxed);
      ++blocks;
    }
    if (t == 0) k = kk;
  }
  rank = static_cast<int32_t>(k);
  if (k == n) {
#pragma omp parallel for schedule(dynamic, 64) if (n > 256)
    for (int64_t i = 0; i < n; ++i) {
      double* row = &x[static_cast<size_t>(row_start[static_cast<size_t>(i)])];
      row[i] = -d[static_cast<size_t>(i)];
      for (int64_t j = i + 1; j < n; ++j) row[j] = -row[j];
    }
  } else {
#pragma omp parallel for schedule(dynamic, 64) if (n > 256)
    for (int64_t i = 0; i < n; ++i) {
      double* row = &x[static_cast<size_t>(row_start[static_cast<size_t>(i)])];
      if (step[static_cast<size_t>(i)] == 0) {
        for (int64_t j = i; j < n; ++j) row[j] = 0.0;
        continue;
      }
      row[i] = -d[static_cast<size_t>(i)];
      for (int64_t j = i + 1; j < n; ++j) row[j] = step[static_cast<size_t>(j)] != 0 ? -row[j] : 0.0;
    }
    if (print)
      runtime::write_fmt(runtime::kStdoutUnit, "(A,I5,A,I5)",
                         "Generalised inverse of matrix with order =", static_cast<int32_t>(n),
                         "   and rank =", rank);
  }
  if (negatives > 0 && print) {
    runtime::write_list(runtime::kStdoutUnit, "no. of negative pivots =", negatives);
    if (negatives % 2 == 1)
      runtime::write_list(runtime::kStdoutUnit, "dkmxhf : uneven no. of negative pivots",
                          " - log determinant not correct !");
  }
}

void ginv_dkmxhf_driver(MatrixRef<double> a, int32_t& rank, double& logdet, double tolerance) {
  const int64_t n = a.rows;
  if (a.cols < n) stop_bad_argument("ginv_dkmxhf_driver", "the matrix has fewer columns than rows");
  if (n > INT_MAX) stop_bad_argument("ginv_dkmxhf_driver", "the order is out of range");
  const int64_t len = std::max<int64_t>(packed_length(n), 0);
  std::vector<double, runtime::NoInitAllocator<double>> x;
  runtime::reserve_huge(x, static_cast<size_t>(len));
  x.resize(static_cast<size_t>(len));
  // Element (i, j), j >= i, of the half-stored matrix is at offset(i) + j.
  auto offset = [n](int64_t i) { return i * n - i * (i - 1) / 2 - i; };
  // Copies between the triangle and the matrix go by square tiles, so that both
  // sides are read and written in runs; tiles of rows are split over the team.
  constexpr int64_t kTile = 64;
#pragma omp parallel for schedule(dynamic, 1) if (n > 256)
  for (int64_t i0 = 0; i0 < n; i0 += kTile) {
    const int64_t i1 = std::min(n, i0 + kTile);
    for (int64_t j0 = i0; j0 < n; j0 += kTile)
      for (int64_t j = j0; j < std::min(n, j0 + kTile); ++j)
        for (int64_t i = i0; i < std::min(i1, j + 1); ++i) x[static_cast<size_t>(offset(i) + j)] = a(i, j);
  }
  write_count_line(len, "elements in matrix");
  dkmxhf(x, logdet, tolerance, rank, n, true);
  runtime::write_list(runtime::kStdoutUnit, "Inversion done");
  runtime::write_list(runtime::kStdoutUnit, "Rank of matrix                  =", rank);
  runtime::write_list(runtime::kStdoutUnit, "Log determinant                 =", logdet);
  int64_t nonzero = 0;
#pragma omp parallel for schedule(static) reduction(+ : nonzero) if (n > 256)
  for (int64_t k = 0; k < len; ++k) nonzero += x[static_cast<size_t>(k)] != 0.0;
  if (nonzero <= INT_MAX)
    runtime::write_list(runtime::kStdoutUnit, "No. of non-zero elements        =", static_cast<int32_t>(nonzero));
  else runtime::write_list(runtime::kStdoutUnit, "No. of non-zero elements        =", nonzero);
#pragma omp parallel for schedule(dynamic, 1) if (n > 256)
  for (int64_t i0 = 0; i0 < n; i0 += kTile) {
    const int64_t i1 = std::min(n, i0 + kTile);
    for (int64_t j0 = i0; j0 < n; j0 += kTile)
      for (int64_t j = j0; j < std::min(n, j0 + kTile); ++j)
        for (int64_t i = i0; i < std::min(i1, j + 1); ++i) {
          const double v = x[static_cast<size_t>(offset(i) + j)];
          a(i, j) = v;
          a(j, i) = v;
        }
  }
}

}  // namespace orvex::dense
