// Many right-hand sides with the supernodal factor, a slice of them at a
// time. The right-hand sides are cut into slices whose values for one
// equation lie side by side; every slice goes through the forward, diagonal
// and backward passes on its own, and the slices are shared out among the
// threads. A factor of mostly narrow supernodes (a pedigree's) takes slices
// of 32 right-hand sides (a tail of up to 8 joins the last of them, a longer
// one takes a slice of its own rounded up to 8): such a solve mostly moves
// slice rows between memory and the caches, and each row fetched then
// serves 32 right-hand sides or more while the factor streams past; a
// factor of mostly wide ones takes slices of up to 104, so that a hundred
// right-hand sides read the factor once. The slices' rows lie in factor
// order either way. A factor whose narrow supernodes lie under a wide,
// nearly dense top (a pedigree's, with a dense root) takes the narrow
// slices below the top and solves the top apart (solve_top.h), the narrow
// supernodes' entries in the top's rows in a stage of their own. A slice's
// arithmetic does not depend on which thread runs it or how many run; in a
// slice each right-hand side's lane does the same operations whatever the
// width.
#include "supernodal/solve_chunks.h"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "runtime/big_alloc.h"
#include "runtime/blas_lapack.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/lanes.h"
#include "runtime/threads.h"
#include "supernodal/slice_products.h"
#include "supernodal/solve_supernode.h"
#include "supernodal/solve_top.h"

namespace orvex::supernodal {
namespace {

namespace lanes = runtime::lanes;
using lanes::v8;

// Supernodes at least this wide go through DTRSM and DGEMM; narrower ones
// column by column.
constexpr int32_t kLevel3Width = 8;
// Right-hand sides per slice of a factor of mostly wide supernodes, at most:
// a hundred right-hand sides read the factor once.
constexpr int32_t kWideSlice = 104;

// A column of the supernodes below a wide top as the top's updates take
// it: its equation, where its entries in the top's rows go on from (BSUB,
// 0-based) and end, and its values (entry k at l[k]).
struct TopColumn {
  int32_t c = 0;
  bool one_run = false;  // a one-column supernode the passes take in a run
  double d = 0.0;        // its pivot
  int64_t k = 0, end = 0;
  const double* l = nullptr;
};

struct SliceScratch {
  std::vector<double> T;
  std::vector<double> D;  // a supernode's rows gathered side by side
  std::vector<int32_t> flags;
  std::vector<TopColumn> cols;  // a block of columns below a wide top
  ProductRoom products;
};

using Node = Sx2Supernode;
inline Node node_of(const Sx2Factor& f, int32_t s) { return sx2_supernode_of(f, s); }

// Flags of local columns j0 .. j0+cnt-1; false when none is flagged.
bool column_flags(const Sx2Factor& f, const Node& v, int32_t j0, int32_t cnt, std::vector<int32_t>& flags) {
  flags.resize(static_cast<size_t>(cnt));
  bool any = false;
  for (int32_t a = 0; a < cnt; ++a) {
    const bool fl = is_flagged(f, v.first + j0 + a, *v.diag(j0 + a));
    flags[static_cast<size_t>(a)] = fl ? kTrue : kFalse;
    any = any || fl;
  }
  return any;
}

// The triangular solve of a diagonal block of order m (leading dimension
// lda) from the right on the slice rows Xs; flagged pivots give zeros.
template <int R>
void diag_block_solve(char transa, char dk, int32_t m, const double* A, int64_t lda, double* Xs, bool any,
                      const std::vector<int32_t>& flags) {
  if (any) {
    dtrsm_flagged('R', 'L', transa, dk, R, m, 1.0, A, static_cast<int32_t>(lda), Xs, R, flags.data());
    return;
  }
  const char side = 'R', uplo = 'L';
  const BlasInt mm = R, nn = m, la = static_cast<BlasInt>(lda), lb = R;
  const double one = 1.0;
  ::dtrsm_(&side, &uplo, &transa, &dk, &mm, &nn, &one, A, &la, Xs, &lb, 1, 1, 1, 1);
}

// A slice's rows lie in factor order: row c - 1 of X holds equation c of
// the factor, so that the columns of the sweeps walk X in order and a
// column's rows below, often its near neighbours in the elimination tree,
// lie close by. A supernode handed to level-3 calls has its rows gathered
// into one contiguous block first and scattered back after.
// runs false sends one-column supernodes through the general loops (tests).
// part: both passes (0), or only the forward pass (1) or the backward pass
// (2), for factors whose wide top is solved apart from the slices.
// top_rows: below a wide top, where each supernode's rows in the top start
// in BSUB (0-based; null: the passes take every row), top_first the top's
// first equation.
struct SliceMap {
  bool runs = true;
  int part = 0;
  const int64_t* top_rows = nullptr;
  int32_t top_first = 0;
};
// The end in BSUB (0-based) of the rows of supernode s that the passes take.
inline int64_t near_end(const Sx2Factor& f, const SliceMap& m, int32_t s) {
  return m.top_rows != nullptr ? m.top_rows[s - 1] : f.XBSUB[s] - 1;
}
// Whether the passes take row r.
inline bool near_row(const SliceMap& m, int32_t r) { return m.top_rows == nullptr || r < m.top_first; }
template <int R>
inline double* row_of(double* X, const SliceMap&, int32_t c) {
  return X + static_cast<int64_t>(c - 1) * R;
}
// Row of X for entry k (0-based) of BSUB.
template <int R>
inline double* below_row(double* X, const int32_t* bsub, int64_t k) {
  return X + static_cast<int64_t>(bsub[k] - 1) * R;
}

// R values of a slice row side by side as R/8 vectors of eight: the
// same operations lane by lane in every build, no fused multiply-add.
template <int R>
struct RowVec {
  static constexpr int kParts = R / 8;
  v8 p[kParts];
  // Each part by its own constant index, so that the parts live in registers.
  template <size_t... I>
  void load(const double* x, std::index_sequence<I...>) {
    (lanes::load(p[I], x + 8 * I), ...);
  }
  template <size_t... I>
  void store(double* x, std::index_sequence<I...>) const {
    (lanes::store(x + 8 * I, p[I]), ...);
  }
  template <size_t... I>
  void divide(double d, std::index_sequence<I...>) {
    ((p[I] = p[I] / d), ...);
  }
  template <size_t... I>
  void sub(double l, const RowVec& y, std::index_sequence<I...>) {
    ((p[I] = p[I] - l * y.p[I]), ...);
  }
  void load(const double* x) { load(x, std::make_index_sequence<kParts>()); }
  void store(double* x) const { store(x, std::make_index_sequence<kParts>()); }
  void divide(double d) { divide(d, std::make_index_sequence<kParts>()); }
  // this := this - l * y
  void sub(double l, const RowVec& y) { sub(l, y, std::make_index_sequence<kParts>()); }
};

// The slice's rows are spread over more than the caches nearest the core
// hold, and the narrow supernodes' rows below jump: the rows a little
// further on in BSUB (which lists the supernodes' rows in sweep order) and
// the next equations' own rows are fetched ahead of use. Cache hints only.
constexpr int64_t kAhead = 32;
// Below a wide top most rows in BSUB are the top's, which the passes leave
// to their own stage: the rows below the top are fetched a column or two
// ahead instead (a pedigree's animal has some 15 of them).
constexpr int32_t kColumnsAhead = 2;
inline void touch(const double* a) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*a));
#else
  __builtin_prefetch(a, 0);
#endif
}
inline void touch_span(const double* x, int R) {
  touch(x);
  for (int q = 8; q < R; q += 8) touch(x + q);
}
template <int R>
inline void touch_row(const double* X, const SliceMap& m, int32_t c) {
  touch_span(row_of<R>(const_cast<double*>(X), m, c), R);
}

// A run of supernodes of one column, the bulk of a sparse factor: each
// column's values divided by its pivot (Cholesky form) and taken from the
// rows below it, the slice's rows held as vectors. The same arithmetic as
// the general loops of the passes below, but a column's own row keeps its
// values as they were before the division: nothing reads it again before
// its backward step, which divides it once more (the same quotient), and a
// row that no earlier column updated then need not go back to memory.
// Returns the supernode after the run.
template <int R>
[[gnu::always_inline]] inline int32_t forward_ones(const Sx2Factor& f, double* X, const SliceMap& m, bool ldl,
                                                   int32_t s) {
  using V = RowVec<R>;
  const int32_t* const below = f.BSUB;
  const int64_t entries = f.XBSUB[f.ns] - 1;
  int32_t c = f.snode[s - 1];
  int64_t k0 = f.XBSUB[s - 1] - 1;
  for (; s <= f.ns; ++s) {
    const int32_t next = f.snode[s];
    if (next != c + 1) break;
    const int64_t k1 = f.XBSUB[s] - 1;
    const double* p0 = f.ELNZ + (f.EXTLNZ[s - 1] - 1);
    const double d = p0[0];
    double* xc = row_of<R>(X, m, c);
    if (c + kAhead <= f.n) touch_row<R>(X, m, c + kAhead);
    if (m.top_rows == nullptr) {
      for (int64_t k = k0 + kAhead, e = std::min(k1 + kAhead, entries); k < e; ++k)
        touch_span(X + static_cast<int64_t>(below[k] - 1) * R, R);
    } else if (s + kColumnsAhead <= f.ns) {
      for (int64_t k = f.XBSUB[s + kColumnsAhead - 1] - 1, e = m.top_rows[s + kColumnsAhead - 1]; k < e; ++k)
        touch_span(X + static_cast<int64_t>(below[k] - 1) * R, R);
    }
    if (is_flagged(f, c, d)) {
      V{}.store(xc);
    } else {
      V y;
      y.load(xc);
      if (!ldl) y.divide(d);
      const double* l = p0 + 1 - k0;
      for (int64_t k = k0, e = near_end(f, m, s); k < e; ++k) {
        double* xr = X + static_cast<int64_t>(below[k] - 1) * R;
        V x;
        x.load(xr);
        x.sub(l[k], y);
        x.store(xr);
      }
    }
    k0 = k1;
    c = next;
  }
  return s;
}

// The backward pass over a run of one-column supernodes from s down, the
// pivot scaling of an LDL form included (in Cholesky form the division that
// the forward pass left out of the row). Returns the supernode before the run.
template <int R>
[[gnu::always_inline]] inline int32_t backward_ones(const Sx2Factor& f, double* X, const SliceMap& m, bool ldl,
                                                    int32_t s) {
  using V = RowVec<R>;
  const int32_t* const below = f.BSUB;
  int32_t last = f.snode[s];
  int64_t k1 = f.XBSUB[s] - 1;
  FetchDown values(f.ELNZ, f.ELNZ + (f.EXTLNZ[s] - 1)), indices(below, below + k1);
  for (; s >= 1; --s) {
    const int32_t c = f.snode[s - 1];
    if (c != last - 1) break;
    const int64_t k0 = f.XBSUB[s - 1] - 1;
    const double* p0 = f.ELNZ + (f.EXTLNZ[s - 1] - 1);
    values.ahead_of(p0);
    indices.ahead_of(below + k0);
    const double d = p0[0];
    double* xc = row_of<R>(X, m, c);
    if (c - kAhead >= 1) touch_row<R>(X, m, c - kAhead);
    if (m.top_rows == nullptr) {
      for (int64_t k = std::max<int64_t>(0, k0 - kAhead); k < k1 - kAhead; ++k)
        touch_span(X + static_cast<int64_t>(below[k] - 1) * R, R);
    } else if (s - kColumnsAhead >= 1) {
      for (int64_t k = f.XBSUB[s - kColumnsAhead - 1] - 1, e = m.top_rows[s - kColumnsAhead - 1]; k < e; ++k)
        touch_span(X + static_cast<int64_t>(below[k] - 1) * R, R);
    }
    if (is_flagged(f, c, d)) {
      V{}.store(xc);
    } else {
      V acc;
      acc.load(xc);
      // below a wide top the row holds the column's sum over the top's rows
      if (m.top_rows == nullptr) acc.divide(d);
      const double* l = p0 + 1 - k0;
      for (int64_t k = k0, e = near_end(f, m, s); k < e; ++k) {
        V x;
        x.load(X + static_cast<int64_t>(below[k] - 1) * R);
        acc.sub(l[k], x);
      }
      if (!ldl) acc.divide(d);
      acc.store(xc);
    }
    last = c;
    k1 = k0;
  }
  return s;
}

// A supernode too narrow for level-3 calls, with the slice's rows held as
// vectors. Going forward its columns are solved one by one inside the
// diagonal block (each column's values divided by the pivot in Cholesky
// form, then taken from the later rows of the block), and then each row
// below takes the updates of all the columns in turn, first column first:
// the order in which the columns would have sent them, and a row below is
// fetched once for the whole supernode (such supernodes, a pedigree's
// common ancestors, have hundreds of rows below them). nn: the rows below
// that the pass takes (the first nn).
template <int R>
[[gnu::always_inline]] inline void narrow_forward(const Sx2Factor& f, double* X, const SliceMap& m, bool ldl,
                                                  const Node& v, int64_t k0, int64_t nn, int64_t entries) {
  using V = RowVec<R>;
  V y[kLevel3Width];
  const double* lb[kLevel3Width];
  int32_t live = 0;  // the columns that send updates, in order
  for (int32_t j = 0; j < v.w; ++j) {
    const double* dp = v.p0 + static_cast<int64_t>(j) * (v.w + 1);
    const double d = *dp;
    double* xc = row_of<R>(X, m, v.first + j);
    if (is_flagged(f, v.first + j, d)) {
      V{}.store(xc);
      continue;
    }
    V& yj = y[live];
    yj.load(xc);
    if (!ldl) {
      yj.divide(d);
      yj.store(xc);
    }
    for (int32_t t = 1; t < v.w - j; ++t) {
      double* xr = row_of<R>(X, m, v.first + j + t);
      V x;
      x.load(xr);
      x.sub(dp[t], yj);
      x.store(xr);
    }
    lb[live++] = v.p0 + static_cast<int64_t>(v.w) * v.w + j * v.nb;
  }
  if (v.last + kAhead <= f.n) touch_row<R>(X, m, v.last + kAhead);
  if (live == 0) return;
  for (int64_t k = 0; k < nn; ++k) {
    if (k0 + k + kAhead < entries && near_row(m, f.BSUB[k0 + k + kAhead]))
      touch_span(below_row<R>(X, f.BSUB, k0 + k + kAhead), R);
    double* xr = below_row<R>(X, f.BSUB, k0 + k);
    V x;
    x.load(xr);
    for (int32_t q = 0; q < live; ++q) x.sub(lb[q][k], y[q]);
    x.store(xr);
  }
}

// ... and its backward step from the last column down: the sums over the
// later rows of the block and the rows below taken from the column's values,
// which an LDL form has divided by their pivots already.
template <int R>
[[gnu::always_inline]] inline void narrow_backward(const Sx2Factor& f, double* X, const SliceMap& m, bool ldl,
                                                   const Node& v, int64_t k0, int64_t nn) {
  using V = RowVec<R>;
  for (int32_t j = v.w - 1; j >= 0; --j) {
    const double* dp = v.p0 + static_cast<int64_t>(j) * (v.w + 1);
    const double d = *dp;
    double* xc = row_of<R>(X, m, v.first + j);
    if (is_flagged(f, v.first + j, d)) {
      V{}.store(xc);
      continue;
    }
    V acc;
    acc.load(xc);
    for (int32_t t = 1; t < v.w - j; ++t) {
      V x;
      x.load(row_of<R>(X, m, v.first + j + t));
      acc.sub(dp[t], x);
    }
    const double* lb = v.p0 + static_cast<int64_t>(v.w) * v.w + j * v.nb;
    if (v.first + j - kAhead >= 1) touch_row<R>(X, m, v.first + j - kAhead);
    for (int64_t k = std::max<int64_t>(0, kAhead - k0); k < v.nb; ++k)
      if (near_row(m, f.BSUB[k0 + k - kAhead])) touch_span(below_row<R>(X, f.BSUB, k0 + k - kAhead), R);
    for (int64_t k = 0; k < nn; ++k) {
      V x;
      x.load(below_row<R>(X, f.BSUB, k0 + k));
      acc.sub(lb[k], x);
    }
    if (!ldl) acc.divide(d);
    acc.store(xc);
  }
}

// ---- Below a wide top: the entries in the top's rows ----
//
// A slice's rows of a wide top (7 MB for 32 lanes under a top of 28,000
// equations) do not stay in the core's own cache, and the passes would
// fetch one of them for most entries of the factor below the top (a
// pedigree's animals all meet the top's equations). So below a top the
// passes take only the rows below it, and the entries in the top's rows go
// apart: the columns in blocks, a block taking its entries in one segment
// of the top's rows after another, so that a segment's rows stay near the
// core while the block's columns go over them, the block's own values with
// them.
// Forward, after the pass: each row of the top takes the columns' updates
// in column order, as the pass would have sent them.
// Backward, before the pass: each column's sum starts from its row as the
// pass would start it (divided by its pivot where the pass divides first)
// and takes the top's rows in order; the pass then goes on from there with
// the rows below the top, without dividing again.
// A block's values and a segment's rows at most these many bytes of a
// slice's rows, together within the core's own cache (unless tests set the
// columns and rows themselves).
constexpr int64_t kTopBlockBytes = 256 << 10, kTopSegmentBytes = 384 << 10;
std::atomic<int32_t> top_stage_columns{0}, top_stage_rows{0};
size_t top_block_columns(int32_t R) {
  const int32_t set = top_stage_columns.load(std::memory_order_relaxed);
  return static_cast<size_t>(set > 0 ? set : kTopBlockBytes / (8 * R));
}
int64_t top_segment_rows(int32_t R) {
  const int32_t set = top_stage_rows.load(std::memory_order_relaxed);
  return set > 0 ? set : kTopSegmentBytes / (8 * R);
}

// The next block of columns below a wide top from column j of supernode s
// on: at most `most` columns not flagged, those with entries in the top's
// rows or (every) all of them; (s, j) move past the block. flagged(c) is
// called for each flagged column passed.
template <class Flagged>
void next_top_block(const Sx2Factor& f, const SliceMap& m, bool every, size_t most, int32_t& s, int32_t& j,
                    std::vector<TopColumn>& cols, Flagged flagged) {
  cols.clear();
  for (; s <= f.ns && cols.size() < most; ++s, j = 0) {
    const Node v = node_of(f, s);
    const int64_t k0 = f.XBSUB[s - 1] - 1, k1 = f.XBSUB[s] - 1, kt = m.top_rows[s - 1];
    if (kt == k1 && !every) continue;
    for (; j < v.w; ++j) {
      if (cols.size() == most) return;  // (s, j) stay at this column
      const int32_t c = v.first + j;
      const double d = *v.diag(j);
      if (is_flagged(f, c, d)) {
        flagged(c);
        continue;
      }
      TopColumn t;
      t.c = c;
      t.one_run = v.w == 1 && m.runs;
      t.d = d;
      t.k = kt;
      t.end = k1;
      t.l = kt < k1 ? v.below(j) - k0 : nullptr;
      cols.push_back(t);
    }
  }
}

// The stage on a slice: forward, each block's values are its columns'
// solved values, which the top's rows take; backward, its sums, which take
// the top's rows and go back into the columns' own rows.
template <int R, bool backward>
void top_stage(const Sx2Factor& f, double* X, const SliceMap& m, bool ldl, SliceScratch& ws) {
  using V = RowVec<R>;
  const int64_t seg = top_segment_rows(R);
  const size_t most = top_block_columns(R);
  std::vector<TopColumn>& cols = ws.cols;
  ws.D.resize(most * R);
  double* const Y = ws.D.data();  // the block's values or sums, side by side
  for (int32_t s = 1, j = 0; s <= f.ns;) {
    next_top_block(f, m, backward, most, s, j, cols, [&](int32_t c) {
      if constexpr (backward) V{}.store(row_of<R>(X, m, c));
    });
    for (size_t i = 0; i < cols.size(); ++i) {
      V y;
      y.load(row_of<R>(X, m, cols[i].c));
      // forward, a run's own row keeps its value before the division;
      // backward, the sum starts as the pass would start it
      if (backward ? ldl || cols[i].one_run : !ldl && cols[i].one_run) y.divide(cols[i].d);
      y.store(Y + i * R);
    }
    for (int64_t t0 = m.top_first; t0 <= f.n; t0 += seg) {
      const int64_t t1 = t0 + seg;
      for (size_t i = 0; i < cols.size(); ++i) {
        TopColumn& t = cols[i];
        int64_t k = t.k;
        if (k == t.end || f.BSUB[k] >= t1) continue;
        V y;
        y.load(Y + i * R);
        do {
          double* xr = below_row<R>(X, f.BSUB, k);
          V x;
          x.load(xr);
          if constexpr (backward) {
            y.sub(t.l[k], x);
          } else {
            x.sub(t.l[k], y);
            x.store(xr);
          }
        } while (++k < t.end && f.BSUB[k] < t1);
        if constexpr (backward) y.store(Y + i * R);
        t.k = k;
      }
    }
    if constexpr (backward)
      for (size_t i = 0; i < cols.size(); ++i) std::copy(Y + i * R, Y + (i + 1) * R, row_of<R>(X, m, cols[i].c));
  }
}

template <int R>
double* gather_block(double* X, const SliceMap& m, const Node& v, SliceScratch& ws) {
  ws.D.resize(static_cast<size_t>(R) * v.w);
  for (int32_t j = 0; j < v.w; ++j) {
    const double* x = row_of<R>(X, m, v.first + j);
    std::copy(x, x + R, ws.D.data() + static_cast<int64_t>(j) * R);
  }
  return ws.D.data();
}

template <int R>
void scatter_block(double* X, const SliceMap& m, const Node& v, const double* Xs) {
  for (int32_t j = 0; j < v.w; ++j)
    std::copy(Xs + static_cast<int64_t>(j) * R, Xs + static_cast<int64_t>(j + 1) * R, row_of<R>(X, m, v.first + j));
}

// Forward pass on a slice: X (n rows of R values) := inv(L) X.
template <int R>
void slice_forward(const Sx2Factor& f, double* X, const SliceMap& m, bool ldl, SliceScratch& ws) {
  const char dk = ldl ? 'U' : 'N';
  const int64_t entries = f.XBSUB[f.ns] - 1;
  for (int32_t s = 1; s <= f.ns; ++s) {
    if (m.runs && f.snode[s] == f.snode[s - 1] + 1) {
      s = forward_ones<R>(f, X, m, ldl, s) - 1;
      continue;
    }
    const Node v = node_of(f, s);
    const int64_t k0 = f.XBSUB[s - 1] - 1;
    if (v.packed) {
      double* Xs = gather_block<R>(X, m, v, ws);
      for (int64_t p = 0; p < v.K; ++p) {
        const int32_t kb = static_cast<int32_t>(std::min(v.b, v.w - p * v.b));
        const double* D = v.panel(p);
        const int64_t ld = v.panel_ld(p);
        const bool any = column_flags(f, v, static_cast<int32_t>(p * v.b), kb, ws.flags);
        double* Xp = Xs + p * v.b * R;
        diag_block_solve<R>('T', dk, kb, D, ld, Xp, any, ws.flags);
        const int64_t rest = v.w - (p + 1) * v.b;
        if (rest > 0) slice_product_nt(true, R, rest, kb, Xp, R, D + v.b, ld, Xp + v.b * R, R, ws.products);
      }
      scatter_block<R>(X, m, v, Xs);
      continue;
    }
    if (v.w >= kLevel3Width) {
      double* Xs = gather_block<R>(X, m, v, ws);
      const bool any = column_flags(f, v, 0, v.w, ws.flags);
      diag_block_solve<R>('T', dk, v.w, v.p0, v.w, Xs, any, ws.flags);
      scatter_block<R>(X, m, v, Xs);
      const int64_t nn = near_end(f, m, s) - k0;
      if (nn == 0) continue;
      ws.T.resize(static_cast<size_t>(R * nn));
      double* T = ws.T.data();
      slice_product_nt(false, R, nn, v.w, Xs, R, v.p0 + static_cast<int64_t>(v.w) * v.w, v.nb, T, R, ws.products);
      for (int64_t k = 0; k < nn; ++k) {
        double* xr = below_row<R>(X, f.BSUB, k0 + k);
        const double* t = T + k * R;
        for (int r = 0; r < R; ++r) xr[r] = xr[r] - t[r];
      }
      continue;
    }
    narrow_forward<R>(f, X, m, ldl, v, k0, near_end(f, m, s) - k0, entries);
  }
}

// Backward pass on a slice, the pivot scaling of an LDL form included: each
// equation's values are divided by its pivot just before its own column of
// the backward pass, which is where a separate diagonal pass leaves them.
template <int R>
void slice_backward(const Sx2Factor& f, double* X, const SliceMap& m, bool ldl, SliceScratch& ws) {
  const char dk = ldl ? 'U' : 'N';
  FetchDown values(f.ELNZ, f.ELNZ + (f.EXTLNZ[f.ns] - 1)), indices(f.BSUB, f.BSUB + (f.XBSUB[f.ns] - 1));
  for (int32_t s = f.ns; s >= 1; --s) {
    if (m.runs && f.snode[s] == f.snode[s - 1] + 1) {
      s = backward_ones<R>(f, X, m, ldl, s) + 1;
      continue;
    }
    const Node v = node_of(f, s);
    const int64_t k0 = f.XBSUB[s - 1] - 1;
    const int64_t nn = near_end(f, m, s) - k0;
    // below a wide top the rows are divided by their pivots already
    if (ldl && m.top_rows == nullptr) {
      for (int32_t j = 0; j < v.w; ++j) {
        const double d = *v.diag(j);
        double* xc = row_of<R>(X, m, v.first + j);
        if (is_flagged(f, v.first + j, d)) {
          for (int r = 0; r < R; ++r) xc[r] = 0.0;
        } else {
          for (int r = 0; r < R; ++r) xc[r] = xc[r] / d;
        }
      }
    }
    if (v.packed) {
      double* Xs = gather_block<R>(X, m, v, ws);
      for (int64_t p = v.K - 1; p >= 0; --p) {
        const int32_t kb = static_cast<int32_t>(std::min(v.b, v.w - p * v.b));
        const bool any = column_flags(f, v, static_cast<int32_t>(p * v.b), kb, ws.flags);
        double* Xp = Xs + p * v.b * R;
        diag_block_solve<R>('N', dk, kb, v.panel(p), v.panel_ld(p), Xp, any, ws.flags);
        for (int64_t q = p - 1; q >= 0; --q) {
          const double* G = v.panel(q) + (p - q) * v.b;
          slice_product_nn_sub(R, v.b, kb, Xp, R, G, v.panel_ld(q), Xs + q * v.b * R, R);
        }
      }
      scatter_block<R>(X, m, v, Xs);
      continue;
    }
    if (v.w >= kLevel3Width) {
      double* Xs = gather_block<R>(X, m, v, ws);
      if (nn > 0) {
        ws.T.resize(static_cast<size_t>(R * nn));
        double* T = ws.T.data();
        for (int64_t k = 0; k < nn; ++k) {
          const double* xr = below_row<R>(X, f.BSUB, k0 + k);
          std::copy(xr, xr + R, T + k * R);
        }
        slice_product_nn_sub(R, v.w, nn, T, R, v.p0 + static_cast<int64_t>(v.w) * v.w, v.nb, Xs, R);
      }
      const bool any = column_flags(f, v, 0, v.w, ws.flags);
      diag_block_solve<R>('N', dk, v.w, v.p0, v.w, Xs, any, ws.flags);
      scatter_block<R>(X, m, v, Xs);
      continue;
    }
    values.ahead_of(v.p0);
    indices.ahead_of(f.BSUB + k0);
    narrow_backward<R>(f, X, m, ldl, v, k0, nn);
  }
}

template <int R>
void solve_slice(const Sx2Factor& f, double* X, const SliceMap& m, bool ldl, SliceScratch& ws) {
  if (m.part != 2) {
    slice_forward<R>(f, X, m, ldl, ws);
    if (m.top_rows != nullptr) top_stage<R, false>(f, X, m, ldl, ws);
    // the forward pass leaves every flagged equation at zero already; the
    // constrained ones are cleared once more as the plain pass does
    for (int32_t c = 1; c <= f.n; ++c)
      if (is_true(f.iszero[c - 1])) {
        double* x = row_of<R>(X, m, c);
        std::fill(x, x + R, 0.0);
      }
  }
  if (m.part != 1) {
    if (m.top_rows != nullptr) top_stage<R, true>(f, X, m, ldl, ws);
    slice_backward<R>(f, X, m, ldl, ws);
  }
}

// One slice of R right-hand sides (X: n rows of R values in factor order)
// through the passes.
using SliceSolver = void (*)(const Sx2Factor& f, double* X, const SliceMap& m, int32_t R, bool ldl,
                             SliceScratch& ws);

// The narrow supernodes' loops over a slice row, compiled three times: for
// AVX-512 and AVX2 (chosen at run time) and for the baseline. Every build
// does the same operations lane by lane: the column loops without fused
// multiply-adds, the supernodes handed to level-3 calls through the slice
// products, one fused multiply-add a step in every build; so the results do
// not depend on the processor.
template <int R>
[[gnu::flatten]] void narrow_slice_base(const Sx2Factor& f, double* X, const SliceMap& m, int32_t, bool ldl,
                                        SliceScratch& ws) {
  solve_slice<R>(f, X, m, ldl, ws);
}
template <int R>
[[gnu::flatten, gnu::target("avx2")]] void narrow_slice_avx2(const Sx2Factor& f, double* X, const SliceMap& m,
                                                             int32_t, bool ldl, SliceScratch& ws) {
  solve_slice<R>(f, X, m, ldl, ws);
}
template <int R>
[[gnu::flatten, gnu::target("avx512f")]] void narrow_slice_avx512(const Sx2Factor& f, double* X, const SliceMap& m,
                                                                  int32_t, bool ldl, SliceScratch& ws) {
  solve_slice<R>(f, X, m, ldl, ws);
}
// build: 2 AVX-512, 1 AVX2, 0 baseline, -1 (or one the processor lacks): the
// best it has; the same choice for the transposing tiles (AVX-512 or not).
const runtime::CpuBuilds& slice_cpu() {
  static const runtime::CpuBuilds cpu = runtime::cpu_builds(runtime::kCpuAvx512f, runtime::kCpuAvx2);
  return cpu;
}
template <int R>
SliceSolver narrow_slice(int build) {
  const int b = slice_cpu().usable(build);
  return b == 2 ? narrow_slice_avx512<R> : b == 1 ? narrow_slice_avx2<R> : narrow_slice_base<R>;
}

SliceSolver narrow_slice_of(int32_t R, int build) {
  switch (R) {
    case 8:
      return narrow_slice<8>(build);
    case 16:
      return narrow_slice<16>(build);
    case 24:
      return narrow_slice<24>(build);
    case 32:
      return narrow_slice<32>(build);
    default:
      return narrow_slice<40>(build);
  }
}

// A wide slice goes through the wide passes of the slice products, the
// scratch lent as room for their copies of factor blocks and column flags.
template <int B>
void wide_slice(const Sx2Factor& f, double* X, const SliceMap& m, int32_t R, bool ldl, SliceScratch& ws) {
  wide_slice_solve(f, X, R, ldl, B, ws.T.data(), static_cast<int64_t>(ws.T.size()), ws.flags.data(), m.runs);
}
SliceSolver wide_slice_of(int build) {
  return build == 0 ? wide_slice<0> : build == 1 ? wide_slice<1> : wide_slice<-1>;
}

// Moving a slice in and out of the caller's column-major block is a
// transposition: 8 x 8 tiles through registers, built for AVX-512 (chosen at
// run time) and for the baseline. Equation e's values of the slice lie in
// row ip[e] of X (R values a row), right-hand side r of the slice in column
// r of the block (ld apart).

// The 8 x 8 tile whose row q starts at in[q] transposed: row j of the result in o[j].
[[gnu::always_inline]] inline void transpose8_regs(const double* const in[8], v8 o[8]) {
  v8 r[8], t[8], u[8];
  for (int i = 0; i < 8; ++i) lanes::load(r[i], in[i]);
  for (int i = 0; i < 8; i += 2) {
    t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
    t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    u[i + 2] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    u[i + 1] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (int j = 0; j < 4; ++j) {
    o[j] = __builtin_shufflevector(u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    o[j + 4] = __builtin_shufflevector(u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// The tiles' columns: right-hand side r of the slice at a + r*lda for r <
// width, and past it (the slice's padding up to a multiple of eight) a
// column of zeros that stays put.
alignas(64) constexpr double kZeroTile[8] = {};
[[gnu::always_inline]] inline void tile_sources(const double* a, int64_t lda, int64_t width, int64_t e, int64_t r,
                                                const double* in[8]) {
  for (int q = 0; q < 8; ++q) in[q] = r + q < width ? a + (r + q) * lda + e : kZeroTile;
}
// Into the slice: for the equations e < ne (a multiple of 8) and all R
// values of a row, X(ip[e], r) = a[r*lda + e] for r < width and 0 past it.
[[gnu::always_inline]] inline void tiles_in_body(const double* a, int64_t lda, int64_t width, double* X, int32_t R,
                                                 const int32_t* ip, int64_t ne) {
  for (int64_t e = 0; e < ne; e += 8)
    for (int64_t r = 0; r < R; r += 8) {
      const double* in[8];
      tile_sources(a, lda, width, e, r, in);
      v8 o[8];
      transpose8_regs(in, o);
      for (int q = 0; q < 8; ++q) lanes::store(X + static_cast<int64_t>(ip[e + q]) * R + r, o[q]);
    }
}
// Out of the slice: b[r*ldb + e] = X(ip[e], r) for e0 <= e < e1 (e1 - e0 a
// multiple of 8) and r < width, in blocks of kOutBlock equations: a block's
// rows are fetched once into the nearer caches and serve every right-hand
// side, and each column of the solution is written in runs of the block's
// length. The rows of the blocks kMoveAhead equations further on, which lie
// anywhere in X, are fetched ahead of use into the second-level cache (cache
// hints only).
constexpr int64_t kMoveAhead = 128;
constexpr int64_t kOutBlock = 32;
[[gnu::always_inline]] inline void fetch_rows_out(const double* X, int32_t R, const int32_t* ip, int64_t e,
                                                  int64_t e1) {
  const int64_t from = e + kMoveAhead, to = std::min(e1, from + kOutBlock);
  for (int64_t k = from; k < to; ++k) {
    const double* x = X + static_cast<int64_t>(ip[k]) * R;
    for (int64_t r = 0; r < R; r += 8) __builtin_prefetch(x + r, 0, 2);
  }
}
// The tile of equations e .. e+7 and right-hand sides r .. r+7 of the slice.
[[gnu::always_inline]] inline void tile_out(const double* X, int32_t R, const int32_t* ip, int64_t e, int64_t r,
                                            v8 o[8]) {
  const double* in[8];
  for (int q = 0; q < 8; ++q) in[q] = X + static_cast<int64_t>(ip[e + q]) * R + r;
  transpose8_regs(in, o);
}
[[gnu::always_inline]] inline void tiles_out_body(const double* X, int32_t R, const int32_t* ip, double* b,
                                                  int64_t ldb, int64_t width, int64_t e0, int64_t e1) {
  for (int64_t eb = e0; eb < e1; eb += kOutBlock) {
    const int64_t ee = std::min(e1, eb + kOutBlock);
    fetch_rows_out(X, R, ip, eb, e1);
    for (int64_t r = 0; r < width; r += 8)
      for (int64_t e = eb; e < ee; e += 8) {
        v8 o[8];
        tile_out(X, R, ip, e, r, o);
        for (int64_t q = 0; q < std::min<int64_t>(8, width - r); ++q) lanes::store(b + (r + q) * ldb + e, o[q]);
      }
  }
}
[[gnu::target("avx512f")]] void tiles_in_avx512(const double* a, int64_t lda, int64_t width, double* X, int32_t R,
                                                const int32_t* ip, int64_t ne) {
  tiles_in_body(a, lda, width, X, R, ip, ne);
}
// The same with X's rows aligned to 64 bytes, stored past the caches: the
// rows of a large slice land all over X, and each would otherwise be read in
// before it is overwritten.
[[gnu::target("avx512f")]] void tiles_in_stream(const double* a, int64_t lda, int64_t width, double* X, int32_t R,
                                                const int32_t* ip, int64_t ne) {
  for (int64_t e = 0; e < ne; e += 8)
    for (int64_t r = 0; r < R; r += 8) {
      const double* in[8];
      tile_sources(a, lda, width, e, r, in);
      // the columns' values a little further on, fetched ahead (cache hints only)
      if (e + kMoveAhead < ne)
        for (int q = 0; q < 8 && r + q < width; ++q) __builtin_prefetch(in[q] + kMoveAhead);
      v8 o[8];
      transpose8_regs(in, o);
      for (int q = 0; q < 8; ++q)
        _mm512_stream_pd(X + static_cast<int64_t>(ip[e + q]) * R + r, reinterpret_cast<__m512d>(o[q]));
    }
  _mm_sfence();
}
void tiles_in_base(const double* a, int64_t lda, int64_t width, double* X, int32_t R, const int32_t* ip,
                   int64_t ne) {
  tiles_in_body(a, lda, width, X, R, ip, ne);
}
void tiles_in(const double* a, int64_t lda, int64_t width, double* X, int32_t R, const int32_t* ip, int64_t ne,
              bool avx512, bool stream) {
  (avx512 ? (stream ? tiles_in_stream : tiles_in_avx512) : tiles_in_base)(a, lda, width, X, R, ip, ne);
}
[[gnu::target("avx512f")]] void tiles_out_avx512(const double* X, int32_t R, const int32_t* ip, double* b,
                                                 int64_t ldb, int64_t width, int64_t e0, int64_t e1) {
  tiles_out_body(X, R, ip, b, ldb, width, e0, e1);
}
void tiles_out_base(const double* X, int32_t R, const int32_t* ip, double* b, int64_t ldb, int64_t width,
                    int64_t e0, int64_t e1) {
  tiles_out_body(X, R, ip, b, ldb, width, e0, e1);
}
// The same with b's columns aligned to 64 bytes from e0 on, stored past the
// caches: for solutions too large to stay in them, whose lines then need not
// be read before they are written.
[[gnu::target("avx512f")]] void tiles_out_stream(const double* X, int32_t R, const int32_t* ip, double* b,
                                                 int64_t ldb, int64_t width, int64_t e0, int64_t e1) {
  for (int64_t eb = e0; eb < e1; eb += kOutBlock) {
    const int64_t ee = std::min(e1, eb + kOutBlock);
    fetch_rows_out(X, R, ip, eb, e1);
    for (int64_t r = 0; r < width; r += 8)
      for (int64_t e = eb; e < ee; e += 8) {
        v8 o[8];
        tile_out(X, R, ip, e, r, o);
        for (int64_t q = 0; q < std::min<int64_t>(8, width - r); ++q)
          _mm512_stream_pd(b + (r + q) * ldb + e, reinterpret_cast<__m512d>(o[q]));
      }
  }
  _mm_sfence();
}

// The same for columns that lie any whole number of values apart, each
// column's 64-byte lines put together from two tiles in turn: column c's
// lines start s_c values into it, and the line of equations e - 8 + s_c ..
// e + s_c - 1 takes the last 8 - s_c values of the tile before e and the
// first s_c of tile e. The values before its first line and after its last
// go one by one. Every equation 0 .. n-1 is written.
[[gnu::target("avx512f")]] void tiles_out_stream_any(const double* X, int32_t R, const int32_t* ip, double* b,
                                                     int64_t ldb, int64_t width, int64_t n) {
  // at most a wide slice's columns (the caller sees to it): the room is on
  // the stack, so that nothing is allocated once solutions go out
  constexpr int64_t kMostGroups = (kWideSlice + 7) / 8;
  const int64_t n8 = n / 8 * 8, groups = (width + 7) / 8;
  std::array<int64_t, 8 * kMostGroups> lead{};
  if (n8 >= 8) {
    alignas(64) std::array<int64_t, 64 * kMostGroups> take;   // lanes of each column's lines
    alignas(64) std::array<double, 64 * kMostGroups> before;  // each column's last tile row
    for (int64_t q = 0; q < width; ++q) {
      const auto at = reinterpret_cast<std::uintptr_t>(b + q * ldb);
      lead[static_cast<size_t>(q)] = static_cast<int64_t>(((64 - at % 64) % 64) / sizeof(double));
      for (int64_t i = 0; i < 8; ++i) take[static_cast<size_t>(8 * q + i)] = lead[static_cast<size_t>(q)] + i;
    }
    for (int64_t g = 0; g < groups; ++g) {
      v8 o[8];
      tile_out(X, R, ip, 0, 8 * g, o);
      __builtin_memcpy(before.data() + 64 * g, o, sizeof(o));
    }
    for (int64_t eb = 8; eb < n8; eb += kOutBlock) {
      const int64_t ee = std::min(n8, eb + kOutBlock);
      fetch_rows_out(X, R, ip, eb, n8);
      for (int64_t g = 0; g < groups; ++g) {
        const int64_t cols = std::min<int64_t>(8, width - 8 * g);
        for (int64_t e = eb; e < ee; e += 8) {
          v8 o[8];
          tile_out(X, R, ip, e, 8 * g, o);
          for (int64_t q = 0; q < cols; ++q) {
            const auto c = static_cast<size_t>(8 * g + q);
            const __m512i picks = _mm512_loadu_si512(take.data() + 8 * c);
            double* last = before.data() + 8 * c;
            const __m512d line =
                _mm512_permutex2var_pd(_mm512_loadu_pd(last), picks, reinterpret_cast<__m512d>(o[q]));
            _mm512_stream_pd(b + static_cast<int64_t>(c) * ldb + e - 8 + lead[c], line);
            lanes::store(last, o[q]);
          }
        }
      }
    }
    _mm_sfence();
  }
  // the values before a column's first line and after its last
  for (int64_t q = 0; q < width; ++q) {
    double* c = b + q * ldb;
    const int64_t first = n8 >= 8 ? lead[static_cast<size_t>(q)] : n;
    const int64_t last = n8 >= 8 ? n8 - 8 + lead[static_cast<size_t>(q)] : n;
    for (int64_t e = 0; e < first; ++e) c[e] = X[static_cast<int64_t>(ip[e]) * R + q];
    for (int64_t e = last; e < n; ++e) c[e] = X[static_cast<int64_t>(ip[e]) * R + q];
  }
}

// The rows layout (an equation's right-hand sides side by side), stored
// past the caches: each equation's width values from A + e*a_eq (zeros past
// them) into its row of X, whose rows start on 64-byte boundaries; the rows
// of a slice land all over X, and each line would otherwise be read in
// before it is overwritten. Equations a little further on are fetched ahead.
constexpr int32_t kRowsAhead = 16;
[[gnu::target("avx512f")]] void rows_in_stream(const double* A, int64_t a_eq, int32_t width, double* X, int32_t R,
                                               const int32_t* ip, int32_t n) {
  for (int32_t e = 0; e < n; ++e) {
    if (e + kRowsAhead < n)
      for (int32_t r = 0; r < width; r += 8) __builtin_prefetch(A + (e + kRowsAhead) * a_eq + r);
    const double* a = A + e * a_eq;
    double* x = X + static_cast<int64_t>(ip[e]) * R;
    for (int32_t r = 0; r < R; r += 8) {
      const int32_t left = width - r;
      const __m512d v = left >= 8  ? _mm512_loadu_pd(a + r)
                        : left > 0 ? _mm512_maskz_loadu_pd(static_cast<__mmask8>((1u << left) - 1), a + r)
                                   : _mm512_setzero_pd();
      _mm512_stream_pd(x + r, v);
    }
  }
  _mm_sfence();
}
// Out of X into the rows layout: equation e's width values to B + e*b_eq
// (B on an 8-byte boundary). The whole lines a row covers are stored past
// the caches, the values before the first and after the last by masked
// stores. The rows of X further on are fetched ahead.
[[gnu::target("avx512f")]] void rows_out_stream(const double* X, int32_t R, const int32_t* ip, double* B,
                                                int64_t b_eq, int32_t width, int32_t n) {
  for (int32_t e = 0; e < n; ++e) {
    if (e + kRowsAhead < n) {
      const double* xa = X + static_cast<int64_t>(ip[e + kRowsAhead]) * R;
      for (int32_t r = 0; r < width; r += 8) __builtin_prefetch(xa + r);
    }
    const double* x = X + static_cast<int64_t>(ip[e]) * R;
    double* b = B + e * b_eq;
    const auto at = reinterpret_cast<std::uintptr_t>(b);
    int32_t r = std::min<int32_t>(width, static_cast<int32_t>((64 - at % 64) % 64 / sizeof(double)));
    if (r > 0) _mm512_mask_storeu_pd(b, static_cast<__mmask8>((1u << r) - 1), _mm512_load_pd(x));
    for (; r + 8 <= width; r += 8) _mm512_stream_pd(b + r, _mm512_loadu_pd(x + r));
    if (r < width) {
      const auto tail = static_cast<__mmask8>((1u << (width - r)) - 1);
      _mm512_mask_storeu_pd(b + r, tail, _mm512_maskz_loadu_pd(tail, x + r));
    }
  }
  _mm_sfence();
}

constexpr double kStreamBytes = 64.0 * (1 << 20);
// A slice's rows. Ordinary pages: asking for huge ones makes the first touch
// of a buffer wait while the kernel compacts memory (a good part of a second
// for some tens of megabytes on a busy machine), and on the processors
// measured the slices ran no faster on them.
using SliceBuffer = runtime::UnsetVector<double>;
// Where a slice's rows start in its buffer: on the first 64-byte boundary.
double* line_start(SliceBuffer& w) {
  const auto a = reinterpret_cast<std::uintptr_t>(w.data());
  return w.data() + ((64 - a % 64) % 64) / sizeof(double);
}

// One slice: right-hand sides r0 .. r0+width-1, R values to a row of X, and
// the passes that solve it.
struct SliceJob {
  int32_t r0 = 0, width = 0, R = 0;
  SliceSolver solve = nullptr;
  bool wide = false;  // through the wide passes
};

// A call's work room: the slices' rows (a buffer for each thread of its
// team), the passes' scratch and the map of equations to rows.
struct SliceStore {
  std::vector<SliceBuffer> W;
  std::vector<SliceScratch> scratch;
  std::vector<int32_t> iperm;
};
size_t store_bytes(const SliceStore& st) {
  size_t b = st.iperm.capacity() * sizeof(int32_t);
  for (const SliceBuffer& w : st.W) b += w.capacity() * sizeof(double);
  for (const SliceScratch& ws : st.scratch)
    b += (ws.T.capacity() + ws.D.capacity()) * sizeof(double) + ws.flags.capacity() * sizeof(int32_t) +
         ws.products.bytes();
  return b;
}

// Work rooms kept from one call to the next. A fresh buffer costs a page
// fault per page, and where the memory comes back from the host slowly that
// costs more than the solve: a block of 100 right-hand sides on one thread,
// on a factor of mostly wide supernodes with a million equations, takes one
// slice of 104 lanes, an 832 MB buffer, filled three times as fast as it is
// first touched. A call takes the largest room kept (each caller its own,
// so calls at once share nothing) and gives it back at its end; the rooms
// kept hold at most twice the factor's storage in all, or the team's room
// for a block of kWideSlice right-hand sides where that is more (or the
// floor, 256 MB, on a small factor), the widest buffers first, and go when
// the solver's arrays are released or a new analysis replaces them (a room
// out at that moment is not kept when it comes back). The rooms belong to
// the solver state whose factor the call solves with; a factor view of other
// arrays keeps none.
std::atomic<size_t> room_floor{size_t{256} << 20};

}  // namespace

struct SliceRooms {
  std::mutex m;
  std::vector<std::unique_ptr<SliceStore>> kept;
  std::vector<std::shared_ptr<SweepScratch>> sweeps;  // one for each caller that has solved at once
  uint64_t generation = 0;                            // counts the releases
};

std::shared_ptr<SweepScratch> take_sweep_room(SliceRooms& rooms, uint64_t& generation) {
  const std::lock_guard<std::mutex> lock(rooms.m);
  generation = rooms.generation;
  if (rooms.sweeps.empty()) return nullptr;
  std::shared_ptr<SweepScratch> room = std::move(rooms.sweeps.back());
  rooms.sweeps.pop_back();
  return room;
}

void keep_sweep_room(SliceRooms& rooms, std::shared_ptr<SweepScratch> room, uint64_t generation) {
  const std::lock_guard<std::mutex> lock(rooms.m);
  if (generation != rooms.generation) return;
  try {
    rooms.sweeps.push_back(std::move(room));
  } catch (const std::bad_alloc&) {
    // not kept
  }
}

std::shared_ptr<SliceRooms> new_slice_rooms() { return std::make_shared<SliceRooms>(); }

namespace {

// The bytes the rooms kept hold (the lock held).
size_t kept_bytes(const SliceRooms& r) {
  size_t held = 0;
  for (const auto& k : r.kept) held += store_bytes(*k);
  return held;
}

// The room of one call, given back when it ends (failures included).
class RoomLease {
 public:
  RoomLease(std::shared_ptr<SliceRooms> rooms, size_t keep) : rooms_(std::move(rooms)), keep_(keep) {
    if (rooms_ == nullptr) return;
    SliceRooms& r = *rooms_;
    const std::lock_guard<std::mutex> lock(r.m);
    generation_ = r.generation;
    size_t most = 0, at = r.kept.size();
    for (size_t i = 0; i < r.kept.size(); ++i)
      if (const size_t b = store_bytes(*r.kept[i]); at == r.kept.size() || b > most) most = b, at = i;
    if (at < r.kept.size()) {
      st_ = std::move(r.kept[at]);
      r.kept.erase(r.kept.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  ~RoomLease() {
    if (st_ == nullptr || rooms_ == nullptr) return;
    // what does not fit goes after the lock is let go
    std::vector<SliceBuffer> gone;
    std::unique_ptr<SliceStore> whole;
    {
      SliceRooms& r = *rooms_;
      const std::lock_guard<std::mutex> lock(r.m);
      const size_t held = kept_bytes(r);
      // the widest buffers are the first ones: the last go until the room fits
      const size_t left = generation_ != r.generation ? 0 : keep_ > held ? keep_ - held : 0;
      try {
        while (!st_->W.empty() && store_bytes(*st_) > left) {
          gone.push_back(std::move(st_->W.back()));
          st_->W.pop_back();
        }
        if (store_bytes(*st_) <= left) r.kept.push_back(std::move(st_));
      } catch (const std::bad_alloc&) {
        // not kept
      }
      whole = std::move(st_);
    }
  }
  RoomLease(const RoomLease&) = delete;
  RoomLease& operator=(const RoomLease&) = delete;
  // null when even an empty room cannot be had
  SliceStore* store() noexcept {
    if (st_ == nullptr) st_.reset(new (std::nothrow) SliceStore);
    return st_.get();
  }

 private:
  std::shared_ptr<SliceRooms> rooms_;
  size_t keep_;
  uint64_t generation_ = 0;
  std::unique_ptr<SliceStore> st_;
};

}  // namespace

size_t slice_room_limit(const Sx2Factor& f, int32_t threads) {
  const size_t values = static_cast<size_t>(f.EXTLNZ[f.ns] - f.EXTLNZ[0]) * sizeof(double);
  const size_t rows = static_cast<size_t>(f.XBSUB[f.ns] - f.XBSUB[0]) * sizeof(int32_t);
  // the buffers of a block of kWideSlice right-hand sides on the team, cut
  // as the wide slices are: a slice of whole vectors of eight for each
  // thread, the first thread's buffer as wide as the widest slice and the
  // others as the widest of the rest
  const int32_t vectors = kWideSlice / 8, share = std::min(runtime::team_size(threads), vectors);
  int32_t most = 0, rest = 0;
  for (int32_t q = 0, v0 = 0; q < share; ++q) {
    const int32_t nv = (vectors - v0) / (share - q);
    rest = std::max(rest, std::min(most, 8 * nv));
    most = std::max(most, 8 * nv);
    v0 += nv;
  }
  const size_t lanes = static_cast<size_t>(most) + static_cast<size_t>(share - 1) * rest;
  const size_t one_wide = static_cast<size_t>(f.n) * (lanes + 16) * sizeof(double);
  return std::max({room_floor.load(std::memory_order_relaxed), 2 * (values + rows), one_wide});
}

namespace {

// The slices' rows in factor order: the right-hand sides are permuted on the
// way in and out.
// top: a factor's wide top solved apart for groups of `group` slices (null:
// none; the jobs are then narrow).
bool solve_jobs(const Sx2Factor& f, const SliceIo& io, bool ldl, int team, const std::vector<SliceJob>& jobs,
                bool avx512_tiles, bool stream, bool runs, const FactorTop* top = nullptr, int32_t group = 0,
                int top_build = -1) {
  const int32_t n = f.n;
  const int32_t nslices = static_cast<int32_t>(jobs.size());
  // the widest slice (the first of them) and the widest of the others: the
  // first thread solves the widest slice first, so that only its buffer
  // needs that width
  int32_t widest = 0, most_R = 0, rest_R = 0;
  for (int32_t q = 1; q < nslices; ++q)
    if (jobs[static_cast<size_t>(q)].R > jobs[static_cast<size_t>(widest)].R) widest = q;
  for (int32_t q = 0; q < nslices; ++q) {
    const int32_t R = jobs[static_cast<size_t>(q)].R;
    most_R = std::max(most_R, R);
    if (q != widest) rest_R = std::max(rest_R, R);
  }
  // the team given, but never more threads than slices (a slice is one
  // thread's work)
  team = std::max(1, std::min(team, nslices));
  if (omp_in_parallel()) team = 1;
  // a buffer for every thread, or for every slice of a group below a wide top
  const int buffers = top != nullptr ? std::max(1, std::min(group, nslices)) : team;
  // every buffer is taken before any work starts: a failure leaves sol as it was
  const size_t limit = slice_room_limit(f, team);
  RoomLease lease(f.rooms, limit);
  SliceStore* const room = lease.store();
  if (room == nullptr) return false;
  SliceStore& st = *room;
  try {
    st.iperm.resize(static_cast<size_t>(n));
    // the scratch at its largest, so that nothing is allocated inside the
    // parallel region: the narrow slices resize theirs as they go, the wide
    // passes take T and flags as they stand (all jobs are of one kind)
    int64_t most_w = 0, most_nb = 0;
    for (int32_t s = 1; s <= f.ns; ++s) {
      most_w = std::max<int64_t>(most_w, f.snode[s] - f.snode[s - 1]);
      most_nb = std::max<int64_t>(most_nb, f.XBSUB[s] - f.XBSUB[s - 1]);
    }
    const bool wide = jobs.front().wide;
    if (st.scratch.size() < static_cast<size_t>(team)) st.scratch.resize(static_cast<size_t>(team));
    for (SliceScratch& ws : st.scratch) {
      if (wide) {
        ws.T.resize(static_cast<size_t>(kWideScratch));
        ws.flags.resize(static_cast<size_t>(most_w));
      } else {
        ws.T.reserve(static_cast<size_t>(most_R * most_nb));
        size_t values = static_cast<size_t>(most_R * most_w);
        if (top != nullptr) {
          // a block of the top's stage for every slice width up to the widest
          for (int32_t R = 8; R <= most_R; R += 8) values = std::max(values, top_block_columns(R) * R);
          ws.cols.reserve(top_block_columns(8));
        }
        ws.D.reserve(values);
        ws.flags.reserve(static_cast<size_t>(most_w));
        reserve_product_room(ws.products, most_R, most_w, std::max(most_w, most_nb));
      }
    }
    // room for the rows and for starting them on a 64-byte boundary; below
    // a wide top any slot may hold any slice
    auto need_of = [&](int t) { return static_cast<size_t>(n) * (t == 0 || top != nullptr ? most_R : rest_R) + 8; };
    if (st.W.size() < static_cast<size_t>(buffers)) st.W.resize(static_cast<size_t>(buffers));
    // buffers kept from a call with wider slices or more threads that would
    // leave this call's room more than may be kept (so that part of it went
    // at every call) are taken again at this call's widths
    size_t as_kept = store_bytes(st), as_needed = as_kept;
    for (const SliceBuffer& w : st.W) as_needed -= w.capacity() * sizeof(double);
    for (int t = 0; t < buffers; ++t) {
      const size_t have = st.W[static_cast<size_t>(t)].capacity(), need = need_of(t);
      as_kept += (need > have ? need - have : 0) * sizeof(double);
      as_needed += need * sizeof(double);
    }
    if (as_kept > limit && as_needed <= limit) {
      st.W.resize(static_cast<size_t>(buffers));
      for (int t = 0; t < buffers; ++t)
        if (st.W[static_cast<size_t>(t)].capacity() > need_of(t)) SliceBuffer().swap(st.W[static_cast<size_t>(t)]);
    }
    for (int t = 0; t < buffers; ++t) {
      const size_t need = need_of(t);
      SliceBuffer& w = st.W[static_cast<size_t>(t)];
      if (w.capacity() < need) SliceBuffer().swap(w);
      w.resize(need);
    }
  } catch (const std::bad_alloc&) {
    st = SliceStore{};
    return false;
  }
  // row of X that receives equation e
  std::vector<int32_t>& iperm = st.iperm;
  for (int32_t i = 0; i < n; ++i) iperm[static_cast<size_t>(io.perm[i] - 1)] = i;
  SliceMap map;
  map.runs = runs;
  // phase: all (0), or below a wide top the move in and the forward pass
  // (1), or the backward pass and the move out (2)
  SliceMap parts[3] = {map, map, map};
  parts[1].part = 1, parts[2].part = 2;
  if (top != nullptr)
    for (int phase : {1, 2}) {
      parts[phase].top_rows = top->top_rows.data();
      parts[phase].top_first = top->first;
    }
  auto run = [&](const SliceJob& job, double* X, SliceScratch& ws, int phase = 0) {
    const int32_t r0 = job.r0, width = job.width, R = job.R;
    // into factor order and back, walking the caller's equations in runs so
    // that each right-hand side is read (written) along a run of them while
    // the slice's rows they land in stay in cache
    constexpr int32_t kRun = 64;
    const auto& A = io.rhs;
    const auto& B = io.sol;
    const int64_t a_eq = io.trans ? A.col_stride : A.row_stride, a_rhs = io.trans ? A.row_stride : A.col_stride;
    const int64_t b_eq = io.trans ? B.col_stride : B.row_stride, b_rhs = io.trans ? B.row_stride : B.col_stride;
    const int32_t* ip = iperm.data();
    if (phase == 2) {
      // moved in by phase 1
    } else if (a_rhs == 1 && stream) {
      rows_in_stream(A.data + r0, a_eq, width, X, R, ip, n);
    } else if (a_rhs == 1) {
      // an equation's right-hand sides side by side already (transposed block)
      for (int32_t e = 0; e < n; ++e) {
        const double* a = A.data + e * a_eq + r0;
        double* x = X + static_cast<int64_t>(ip[e]) * R;
        std::copy(a, a + width, x);
        std::fill(x + width, x + R, 0.0);
      }
    } else {
      // the caller's order and unit steps down the columns: whole tiles of
      // eight equations first (the padding past the slice's width
      // included), then the last equations
      const bool tiles = a_eq == 1;
      const int32_t n8 = tiles ? n / 8 * 8 : 0;
      if (tiles) tiles_in(A.data + r0 * a_rhs, a_rhs, width, X, R, ip, n8, avx512_tiles, stream);
      for (int32_t e0 = n8; e0 < n; e0 += kRun) {
        const int32_t e1 = std::min(n, e0 + kRun);
        for (int32_t r = 0; r < width; ++r) {
          const double* a = A.data + (r0 + r) * a_rhs;
          for (int32_t e = e0; e < e1; ++e) X[static_cast<int64_t>(ip[e]) * R + r] = a[e * a_eq];
        }
        for (int32_t r = width; r < R; ++r)
          for (int32_t e = e0; e < e1; ++e) X[static_cast<int64_t>(ip[e]) * R + r] = 0.0;
      }
    }
    if (phase != 2 && io.zero != nullptr)
      for (int32_t i = 0; i < n; ++i)
        if (is_true(io.zero[i])) {
          double* x = X + static_cast<int64_t>(i) * R;
          std::fill(x, x + R, 0.0);
        }
    job.solve(phase == 0 ? f : top->below, X, parts[phase], R, ldl, ws);
    if (phase == 1) return;
    const auto b_at = reinterpret_cast<std::uintptr_t>(B.data + r0 * b_rhs);
    if (b_rhs == 1 && stream && b_at % sizeof(double) == 0) {
      rows_out_stream(X, R, ip, B.data + r0, b_eq, width, n);
    } else if (b_rhs == 1) {
      for (int32_t e = 0; e < n; ++e) {
        const double* x = X + static_cast<int64_t>(ip[e]) * R;
        std::copy(x, x + width, B.data + e * b_eq + r0);
      }
    } else {
      const bool tiles = b_eq == 1;
      // tiles over equations t0 .. t1-1: from 0, or for a large solution
      // from where its columns meet a 64-byte boundary, stored past the caches
      int32_t t0 = 0, t1 = tiles ? n / 8 * 8 : 0;
      double* const b0 = B.data + r0 * b_rhs;
      const auto at = reinterpret_cast<std::uintptr_t>(b0);
      if (tiles && stream && b_rhs % 8 == 0 && at % sizeof(double) == 0) {
        t0 = static_cast<int32_t>(((64 - at % 64) % 64) / sizeof(double));
        t1 = t0 + std::max(0, n - t0) / 8 * 8;
        if (t1 > t0) tiles_out_stream(X, R, ip, b0, b_rhs, width, t0, t1);
      } else if (tiles && stream && at % sizeof(double) == 0 && width <= kWideSlice) {
        tiles_out_stream_any(X, R, ip, b0, b_rhs, width, n);
        t0 = 0, t1 = n;
      } else if (tiles) {
        (avx512_tiles ? tiles_out_avx512 : tiles_out_base)(X, R, ip, b0, b_rhs, width, 0, t1);
      }
      for (int32_t e0 = 0; e0 < n; e0 += kRun) {
        const int32_t e1 = std::min(n, e0 + kRun);
        for (int32_t r = 0; r < width; ++r) {
          double* b = B.data + (r0 + r) * b_rhs;
          for (int32_t e = e0; e < std::min(e1, t0); ++e) b[e * b_eq] = X[static_cast<int64_t>(ip[e]) * R + r];
          for (int32_t e = std::max(e0, t1); e < e1; ++e) b[e * b_eq] = X[static_cast<int64_t>(ip[e]) * R + r];
        }
      }
    }
  };
  if (top != nullptr) {
    TopSlices ts;
    try {
      ts.split = top;
      for (const SliceJob& job : jobs) ts.lanes.push_back(job.R);
      ts.group = buffers;
      ts.rows = [&](int32_t slot) { return line_start(st.W[static_cast<size_t>(slot)]); };
      ts.run = [&](int32_t q, int phase, int32_t slot, int thread) {
        run(jobs[static_cast<size_t>(q)], ts.rows(slot), st.scratch[static_cast<size_t>(thread)], phase);
      };
    } catch (const std::bad_alloc&) {
      return false;
    }
    bool done = false;
    {
      // On a team of one, the BLAS calls of the passes stay on one thread (a
      // threaded call may round differently with its team, and the solution
      // must not depend on the thread count).
      runtime::TeamScope blas;
      if (team == 1) blas.set(1);
      done = solve_with_top(ts, ldl, team, top_build);
    }
    return done;
  }
  if (team == 1) {
    {
      runtime::TeamScope blas;
      blas.set(1);
      for (const SliceJob& job : jobs) run(job, line_start(st.W[0]), st.scratch[0]);
    }
    return true;
  }
  // the first thread starts on the widest slice; the others are handed
  // out one at a time in order
  std::atomic<int32_t> next{0};
#pragma omp parallel num_threads(team)
  {
    runtime::note_team("solve slices");
    const int t = omp_get_thread_num();
    double* X = line_start(st.W[static_cast<size_t>(t)]);
    SliceScratch& ws = st.scratch[static_cast<size_t>(t)];
    if (t == 0) run(jobs[static_cast<size_t>(widest)], X, ws);
    for (int32_t q = next.fetch_add(1); q < nslices - 1; q = next.fetch_add(1))
      run(jobs[static_cast<size_t>(q < widest ? q : q + 1)], X, ws);
  }
  return true;
}

// Whether the factor's supernodes are mostly wide: the share of its entries
// in supernodes wide enough for level-3 calls decides. Narrow supernodes
// (pedigrees) take slices of 8 to 40 right-hand sides and the column loops;
// wide ones (grids) slices of up to 104 for long products.
bool mostly_wide(const Sx2Factor& f) {
  double wide = 0.0, all = 0.0;
  for (int32_t s = 1; s <= f.ns; ++s) {
    const double e = supernode_entries(f, s);
    all += e;
    if (f.snode[s] - f.snode[s - 1] >= kLevel3Width) wide += e;
  }
  return wide >= 0.5 * all;
}

}  // namespace

void release_slice_rooms() {
  std::vector<std::unique_ptr<SliceStore>> gone;
  std::vector<std::shared_ptr<SweepScratch>> gone_sweeps;
  {
    SliceRooms& r = *vurl_module_state().solve_rooms;
    const std::lock_guard<std::mutex> lock(r.m);
    gone.swap(r.kept);
    gone_sweeps.swap(r.sweeps);
    ++r.generation;
  }
}

void set_slice_room_floor(size_t bytes) { room_floor.store(bytes, std::memory_order_relaxed); }

void set_top_stage_sizes(int32_t columns, int32_t rows) {
  top_stage_columns.store(std::max(0, columns), std::memory_order_relaxed);
  top_stage_rows.store(std::max(0, rows), std::memory_order_relaxed);
}

size_t sweep_rooms_kept() {
  SliceRooms& r = *vurl_module_state().solve_rooms;
  const std::lock_guard<std::mutex> lock(r.m);
  return r.sweeps.size();
}

size_t product_room_bytes() {
  SliceRooms& r = *vurl_module_state().solve_rooms;
  const std::lock_guard<std::mutex> lock(r.m);
  size_t held = 0;
  for (const auto& k : r.kept)
    for (const SliceScratch& ws : k->scratch) held += ws.products.bytes();
  for (const auto& w : r.sweeps) held += sweep_room_product_bytes(*w);
  return held;
}

size_t slice_room_bytes() {
  SliceRooms& r = *vurl_module_state().solve_rooms;
  const std::lock_guard<std::mutex> lock(r.m);
  return kept_bytes(r);
}

bool solve_in_slices(const Sx2Factor& f, const SliceIo& io, bool ldl, int32_t threads, int build, int stream,
                     bool column_runs, int32_t top_group) {
  if (f.n < 1 || io.nrhs < 1) return true;
  const int team = runtime::team_size(threads);
  const bool tiles512 = slice_cpu().usable(build) == 2;
  std::vector<SliceJob> jobs;
  // a wide top above narrow supernodes: the narrow slices below it, the top
  // for groups of them at once
  const int32_t s_top = top_group == 0 ? 0 : wide_top_start(f, top_group > 0);
  const bool top = s_top > 0;
  if (!top && mostly_wide(f)) {
    // as few slices as hold kWideSlice each, of even widths, rounded up to a
    // multiple of eight (the vector width of the slice products); a larger
    // team shares the vectors of eight out instead, a slice for each thread
    // (a right-hand side's values do not depend on its slice's width)
    const int32_t count = (io.nrhs + kWideSlice - 1) / kWideSlice;
    const int32_t vectors = (io.nrhs + 7) / 8;
    const int32_t share = std::min(omp_in_parallel() ? 1 : team, vectors);
    if (share > count) {
      for (int32_t q = 0, r0 = 0, v0 = 0; q < share; ++q) {
        const int32_t nv = (vectors - v0) / (share - q);
        const int32_t width = std::min(8 * nv, io.nrhs - r0);
        jobs.push_back({r0, width, 8 * nv, wide_slice_of(build), true});
        r0 += width;
        v0 += nv;
      }
    } else {
      for (int32_t q = 0, r0 = 0; q < count; ++q) {
        const int32_t width = (io.nrhs - r0) / (count - q);
        jobs.push_back({r0, width, (width + 7) / 8 * 8, wide_slice_of(build), true});
        r0 += width;
      }
    }
    // the slice's rows are written all over it and read back in order by
    // the passes: moved in past the caches, as the solutions are moved out
    return solve_jobs(f, io, ldl, team, jobs, tiles512, tiles512 && stream != 0, column_runs);
  }
  // slices of 32; what the last full one leaves goes with it when that is
  // at most 8 (a slice of 40), else into one of its own rounded up to 8
  for (int32_t r0 = 0; r0 < io.nrhs;) {
    int32_t width = std::min(32, io.nrhs - r0);
    if (io.nrhs - r0 > 32 && io.nrhs - r0 <= 40) width = io.nrhs - r0;
    const int32_t R = (width + 7) / 8 * 8;
    jobs.push_back({r0, width, R, narrow_slice_of(R, build)});
    r0 += width;
  }
  // a solution larger than the caches are likely to hold goes out past them
  const bool large = static_cast<double>(f.n) * io.nrhs * sizeof(double) >= kStreamBytes;
  if (!top)
    return solve_jobs(f, io, ldl, team, jobs, tiles512, tiles512 && (stream < 0 ? large : stream > 0), column_runs);
  FactorTop split;
  try {
    split_at_top(f, s_top, split);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // a group of one slice for each thread: no more buffers than without the
  // stage (larger groups read the top fewer times but cost as much in fresh
  // pages of their buffers as they save)
  const int32_t group = top_group > 0 ? top_group : team;
  // below a wide top the moves go past the caches whatever the size (the
  // slices' rows land all over a buffer that the top's products then push
  // out of the caches), as on a wide factor
  return solve_jobs(f, io, ldl, team, jobs, tiles512, tiles512 && stream != 0, column_runs, &split, group, build);
}

}  // namespace orvex::supernodal
