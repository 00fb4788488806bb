// Alternative entries of the supernodal factorization.
//
// The forwarded-update factorizations walk the supernodes in order. Right
// after supernode s is factored, its whole update matrix C(s) (what s
// subtracts from the rows below its diagonal block) is formed by one rank-w
// update and handed to its parent: kept in the work buffer when the parent is
// s+1 (the pending update), else packed by columns onto a stack. A supernode
// adds every update addressed to it into its diagonal block, its rows below
// and its own update matrix. Every consumer zeroes what it reads, so the work
// storage is cleared once per call. Updates are addressed through the
// diagonal position of each column (column j from its diagonal down is
// contiguous in the dense, packed and panel-packed forms alike).
#include "supernodal/snll_variants.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "runtime/blas_lapack.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "supernodal/snll_update_kernels.h"
#include "supernodal/supernodal_prints.h"
#include "supernodal/sx2_positions.h"

namespace orvex::supernodal {

namespace {

int64_t ceil_quotient(int64_t a, int64_t b) {
  return static_cast<int64_t>(std::ceil(static_cast<double>(a) / static_cast<double>(b)));
}

// Geometry of supernode s (1-based).
struct SnodeGeometry {
  int32_t f = 0;
  int64_t w = 0, r = 0;
  const int32_t* rows = nullptr;  // the r rows below the diagonal block
  double* block = nullptr;        // first value in ELNZ
  bool panel = false;
};
SnodeGeometry geometry(const Sx2Factor& s, double* ELNZ, int32_t k) {
  SnodeGeometry g;
  g.f = s.snode[k - 1];
  g.w = s.snode[k] - g.f;
  g.r = s.XBSUB[k] - s.XBSUB[k - 1];
  g.rows = s.BSUB + (s.XBSUB[k - 1] - 1);
  g.block = ELNZ + (s.EXTLNZ[k - 1] - 1);
  g.panel = panel_packed(g.w, g.r, s.b);
  return g;
}

void dtrsm_rltn(int64_t m, int64_t n, const double* a, int64_t lda, double* b, int64_t ldb) {
  const BlasInt M = static_cast<BlasInt>(m), N = static_cast<BlasInt>(n), LA = static_cast<BlasInt>(lda),
                LB = static_cast<BlasInt>(ldb);
  const double one = 1.0;
  dtrsm_("R", "L", "T", "N", &M, &N, &one, a, &LA, b, &LB, 1, 1, 1, 1);
}
void dsyrk_ln(int64_t n, int64_t k, double alpha, const double* a, int64_t lda, double beta, double* c,
              int64_t ldc) {
  const BlasInt N = static_cast<BlasInt>(n), K = static_cast<BlasInt>(k), LA = static_cast<BlasInt>(lda),
                LC = static_cast<BlasInt>(ldc);
  dsyrk_("L", "N", &N, &K, &alpha, a, &LA, &beta, c, &LC, 1, 1);
}

// Kachman factorization of a panel-packed diagonal block, its reference
// diagonal taken first.
int32_t factor_panel_block(const SnodeGeometry& g, int64_t b, double abs_tol, double rel_tol, int32_t* iszero,
                           std::vector<double>& a) {
  const int64_t k = ceil_quotient(g.w, b);
  for (int64_t c = 0; c < g.w; ++c) a[static_cast<size_t>(c)] = g.block[panel_offset(c, c, k, b)];
  return chol_diag_panels(g.w, g.block, b, k, abs_tol, rel_tol, a.data(), iszero + (g.f - 1));
}
// The same for a column-block supernode, then the rows below solved.
int32_t factor_column_block(const SnodeGeometry& g, double abs_tol, double rel_tol, int32_t nb, int32_t* iszero,
                            std::vector<double>& a) {
  copy_dense_diagonal(g.w, g.block, a.data());
  const int32_t count =
      chol_diag_block(static_cast<int32_t>(g.w), g.block, g.w, abs_tol, rel_tol, a.data(), iszero + (g.f - 1), nb);
  if (g.r > 0) dtrsm_rltn(g.r, g.w, g.block, g.w, g.block + g.w * g.w, g.r);
  return count;
}

// Relative indices of the rows of child c in supernode p; a row that p does
// not hold stops the program.
void relative_indices_in(const Sx2Factor& s, const SnodeGeometry& child, int32_t p, int32_t* ridx) {
  const int32_t fp = s.snode[p - 1];
  const int32_t wp = s.snode[p] - fp;
  const auto rp = static_cast<int32_t>(s.XBSUB[p] - s.XBSUB[p - 1]);
  if (set_relative_indices2(static_cast<int32_t>(child.r), child.rows, fp, wp, rp, s.BSUB + (s.XBSUB[p - 1] - 1),
                            ridx) != 0) {
    runtime::write_line(runtime::kStdoutUnit, "ERROR: set_relative_indices2() ridx is not determined.");
    runtime::fatal_stop();
  }
}

// ---- the left-looking walk of the traced factorization ----

// Takes the pending rows of X that fall into the target (last column lt),
// moves X on to its next target and returns how many rows fell in.
int64_t take_update_source(int32_t X, std::vector<int32_t>& snode_link, std::vector<int32_t>& rows_left,
                           const int32_t* sol2snode, const int64_t* XBSUB, const int32_t* BSUB, int32_t lt) {
  const int64_t al = rows_left[static_cast<size_t>(X - 1)];
  const int32_t* rows = BSUB + (XBSUB[static_cast<size_t>(X)] - 1 - al);
  int64_t a = 0;
  while (a < al && rows[a] <= lt) ++a;
  if (a < al) {
    const int32_t q = sol2snode[static_cast<size_t>(rows[a] - 1)];
    snode_link[static_cast<size_t>(X - 1)] = snode_link[static_cast<size_t>(q - 1)];
    snode_link[static_cast<size_t>(q - 1)] = X;
  }
  rows_left[static_cast<size_t>(X - 1)] = static_cast<int32_t>(std::max<int64_t>(al - a, 0));
  return a;
}

// Puts finished supernode t at the head of the list of the supernode of its
// first row below.
void link_finished(int32_t t, const SnodeGeometry& g, std::vector<int32_t>& snode_link,
                   std::vector<int32_t>& rows_left, const int32_t* sol2snode) {
  rows_left[static_cast<size_t>(t - 1)] = static_cast<int32_t>(g.r);
  if (g.r < 1) return;
  const int32_t q = sol2snode[static_cast<size_t>(g.rows[0] - 1)];
  snode_link[static_cast<size_t>(t - 1)] = snode_link[static_cast<size_t>(q - 1)];
  snode_link[static_cast<size_t>(q - 1)] = t;
}

double seconds(const runtime::SystemClock& a, const runtime::SystemClock& b) {
  return static_cast<double>(static_cast<float>(b.count - a.count) / static_cast<float>(b.rate));
}

}  // namespace

void snll_ldl_convert(const Sx2Factor& s, double* ELNZ, int32_t* iszero, const SnllOptions& opt, double abs_tol,
                      double rel_tol, int32_t nb, int32_t& rank) {
  runtime::write_fmt(runtime::kStdoutUnit, "(A,L2)", "SNLL LDL=", opt.ldl);
  SnllOptions cholesky = opt;
  cholesky.ldl = false;
  snll_factor_kachman(s, ELNZ, iszero, cholesky, abs_tol, rel_tol, nb, rank);
  if (opt.ldl) {
    chol_to_ldl(s, ELNZ);
  } else {
    runtime::write_line(runtime::kStdoutUnit, "* LDL conversion is not performed.");
  }
}

void collect_update_sources(int32_t t, std::vector<int32_t>& snode_link, std::vector<int32_t>& rows_left,
                            int32_t& count, int32_t* sources, int32_t* rows_left_after, const Sx2Factor& f,
                            int32_t last_column) {
  count = 0;
  int32_t X = snode_link[static_cast<size_t>(t - 1)];
  while (X > 0) {
    sources[count] = X;
    const int32_t next = snode_link[static_cast<size_t>(X - 1)];
    take_update_source(X, snode_link, rows_left, f.sol2snode, f.XBSUB, f.BSUB, last_column);
    rows_left_after[count] = rows_left[static_cast<size_t>(X - 1)];
    ++count;
    X = next;
  }
}

void snode_update_omp_test(const Sx2Factor& s, double* ELNZ, int32_t* iszero, bool ldl, double abs_tol,
                           double rel_tol, int32_t nb, int32_t& rank) {
  runtime::write_line(runtime::kStdoutUnit, "OMP_TEST_VERSION");
  rank = s.n;
  const auto ns = static_cast<size_t>(std::max(s.ns, 0));
  std::vector<int32_t> snode_link(ns, 0), rows_left(ns, 0);
  std::vector<double> a, trapezoid;
  std::vector<int32_t> index_map(static_cast<size_t>(s.n) + 1, 0);
  int64_t maxr = 0;
  for (int32_t k = 1; k <= s.ns; ++k)
    maxr = std::max(maxr, s.XBSUB[static_cast<size_t>(k)] - s.XBSUB[static_cast<size_t>(k - 1)]);
  std::vector<int32_t> rel_index(static_cast<size_t>(maxr) + 1, 0);
  std::vector<double> scratch(static_cast<size_t>(maxr) + 1, 0.0);
  std::vector<int64_t> dp(static_cast<size_t>(s.n), 0);
  find_diagonal_positions(s, dp);
  // The prints read the values as the updates leave them.
  Sx2Factor shown = s;
  shown.ELNZ = ELNZ;
  hold_structure_lengths(shown);
  auto show = [&](const char* title) { print_factor_panel(shown, title, "(G13.5)"); };
  bool unit100_failed = false;
  for (int32_t t = 1; t <= s.ns; ++t) {
    const runtime::SystemClock t0 = runtime::system_clock();
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I8)", " Supernode", t);
    const SnodeGeometry g = geometry(s, ELNZ, t);
    const int32_t lt = g.f + static_cast<int32_t>(g.w) - 1;
    // index_map: for each row of the target, the number of its rows below it.
    const int64_t N = g.w + g.r;
    for (int64_t i = 0; i < g.w; ++i) index_map[static_cast<size_t>(g.f + i)] = static_cast<int32_t>(N - 1 - i);
    for (int64_t q = 0; q < g.r; ++q) index_map[static_cast<size_t>(g.rows[q])] = static_cast<int32_t>(g.r - 1 - q);
    if (!g.panel) trapezoid.assign(static_cast<size_t>(g.w * (g.w + 1) / 2 + g.w * g.r), 0.0);
    bool buffered = false;
    const runtime::SystemClock t1 = runtime::system_clock();
    show("before");
    const runtime::SystemClock t2 = runtime::system_clock();
    int32_t count = 0;
    int32_t X = snode_link[static_cast<size_t>(t - 1)];
    while (X > 0) {
      ++count;
      runtime::write_fmt(runtime::kStdoutUnit, "(A,2I4)", "gather SJ,SK=", t, X);
      const int32_t next = snode_link[static_cast<size_t>(X - 1)];
      const SnodeGeometry gx = geometry(s, ELNZ, X);
      const int64_t al = rows_left[static_cast<size_t>(X - 1)];
      const int64_t m = take_update_source(X, snode_link, rows_left, s.sol2snode, s.XBSUB, s.BSUB, lt);
      // The pending rows' places in the target: rows of the target below each.
      const int32_t* pending_rows = gx.rows + (gx.r - al);
      for (int64_t j = 0; j < al; ++j)
        rel_index[static_cast<size_t>(j)] = index_map[static_cast<size_t>(pending_rows[j])];
      const bool contiguous = rel_index[0] - rel_index[static_cast<size_t>(al - 1)] == al - 1;
      const int64_t pos = s.EXTLNZ[static_cast<size_t>(X - 1)] + gx.w * gx.w + (gx.r - al);
      const auto ial = static_cast<int32_t>(al), iw = static_cast<int32_t>(gx.w), im = static_cast<int32_t>(m),
                 ld = static_cast<int32_t>(gx.r), nrel = static_cast<int32_t>(N);
      double* T = g.block;
      if (g.panel && contiguous) {
        update_consecutive_diagpos(ial, iw, im, pos, nrel, ld, dp.data() + (g.f - 1), ELNZ, T, rel_index.data());
      } else if (g.panel) {
        update_scatter_panel(ial, iw, im, pos, nrel, ld, dp.data() + (g.f - 1), ELNZ, T, rel_index.data(),
                             scratch.data());
      } else if (contiguous) {
        const int64_t c = N - rel_index[0];  // 1-based target column of the first pending row
        const int64_t start = (c - 1) * (g.w + g.r) - (c - 1) * (c - 2) / 2;
        update_consecutive_trapezoid(ial, iw, im, pos, ld, 1.0, ELNZ, trapezoid.data() + start, g.w - c + 1 + g.r,
                                     scratch.data());
        buffered = true;
      } else {
        update_scatter_trapezoid(ial, iw, im, pos, static_cast<int32_t>(g.w), static_cast<int32_t>(g.r), ld, ELNZ,
                                 trapezoid.data(), rel_index.data(), scratch.data());
        buffered = true;
      }
      show("intermediate");
      X = next;
    }
    const runtime::SystemClock t3 = runtime::system_clock();
    show("end");
    const runtime::SystemClock t4 = runtime::system_clock();
    if (buffered)
      subtract_update_trapezoid(static_cast<int32_t>(g.w), static_cast<int32_t>(g.r), g.block, trapezoid.data());
    const runtime::SystemClock t5 = runtime::system_clock();
    const runtime::SystemClock t6 = runtime::system_clock();
    a.resize(static_cast<size_t>(g.w));
    const int32_t replaced = g.panel ? factor_panel_block(g, s.b, abs_tol, rel_tol, iszero, a)
                                     : factor_column_block(g, abs_tol, rel_tol, nb, iszero, a);
    rank -= replaced;
    const runtime::SystemClock t7 = runtime::system_clock();
    link_finished(t, g, snode_link, rows_left, s.sol2snode);
    runtime::write_list(runtime::kStdoutUnit, t, count);
    if (!unit100_failed) {
      const int st =
          runtime::write_fmt(100, "(I8,2I7,I6,4F10.2)", t, static_cast<int32_t>(g.w), static_cast<int32_t>(g.r),
                             count, seconds(t0, t1), seconds(t2, t3), seconds(t4, t5), seconds(t6, t7));
      if (st != 0) {
        unit100_failed = true;
        runtime::write_fmt(runtime::kStdoutUnit, "(A,I6)",
                           "WARNING: the timing line could not be written to unit 100; iostat=", st);
      }
    }
    show("final_in_SJ");
  }
  if (ldl) chol_to_ldl(s, ELNZ);
}

// ---- forwarded-update factorizations ----

namespace {

// Whether each supernode's children come right before it, as a postorder of
// the tree numbers them: replaying the updates on a stack, the children of s
// must be exactly the entries on top when s is reached.
bool post_ordered(int32_t ns, const std::vector<int32_t>& parent) {
  std::vector<int32_t> children(static_cast<size_t>(std::max(ns, 0)) + 1, 0);
  for (int32_t k = 1; k <= ns; ++k) {
    const int32_t p = parent[static_cast<size_t>(k - 1)];
    if (p < 0 || p > ns || (p > 0 && p <= k)) return false;
    if (p > 0) ++children[static_cast<size_t>(p)];
  }
  std::vector<int32_t> stack;
  for (int32_t k = 1; k <= ns; ++k) {
    for (int32_t c = 0; c < children[static_cast<size_t>(k)]; ++c) {
      if (stack.empty() || parent[static_cast<size_t>(stack.back() - 1)] != k) return false;
      stack.pop_back();
    }
    if (parent[static_cast<size_t>(k - 1)] > 0) stack.push_back(k);
  }
  return stack.empty();
}

// One update: order m, its values, the diagonal position (1-based) of each
// column, its relative indices in the target.
struct UpdateRef {
  int64_t m = 0;
  double* values = nullptr;
  const int64_t* dp = nullptr;
  const int32_t* ridx = nullptr;
};

// Where an update lands: a column-block supernode (D, B and its own update
// matrix C through dpC) or a panel-packed block through the diagonal
// positions of its columns.
struct FrontalTarget {
  bool panel = false;
  int64_t w = 0, r = 0;
  double* D = nullptr;
  double* B = nullptr;
  double* C = nullptr;
  const int64_t* dpC = nullptr;
  double* block = nullptr;
  const int64_t* dpT = nullptr;  // from the supernode's first column
};

// Adds U column by column, rows from the diagonal down, zeroing each value.
void add_update(const UpdateRef& u, const FrontalTarget& t) {
  for (int64_t j = 0; j < u.m; ++j) {
    const int64_t xj = u.ridx[j];
    double* col = u.values + (u.dp[j] - 1);
    for (int64_t i = j; i < u.m; ++i) {
      const int64_t xi = u.ridx[i];
      const double v = col[i - j];
      col[i - j] = 0.0;
      if (t.panel) {
        t.block[t.dpT[xj - 1] - 1 + (xi - xj)] += v;
      } else if (xi <= t.w) {
        t.D[(xj - 1) * t.w + xi - 1] += v;
      } else if (xj <= t.w) {
        t.B[(xj - 1) * t.r + (xi - t.w - 1)] += v;
      } else {
        t.C[t.dpC[xj - t.w - 1] - 1 + (xi - xj)] += v;
      }
    }
  }
}

void dense_positions(int64_t m, int64_t* dp) {
  for (int64_t j = 0; j < m; ++j) dp[j] = j * m + j + 1;
}
void packed_positions(int64_t m, int64_t* dp) {
  for (int64_t j = 0; j < m; ++j) dp[j] = j * (2 * m - j + 1) / 2 + 1;
}

struct StackEntry {
  int64_t target = 0, i0 = 0, i1 = 0, v0 = 0, v1 = 0;
};

struct PhaseTimes {
  double pop_norm = 0, mod_norm = 0, push_norm = 0, index = 0, values = 0, pop_panel = 0, mod_panel = 0;
  int32_t forwards = 0;
};

void write_trace(const char* head, const PhaseTimes& t, int32_t ns) {
  runtime::write_line(runtime::kStdoutUnit, head);
  runtime::write_fmt(runtime::kStdoutUnit, "(A,F7.2)", "pop  norm ", t.pop_norm);
  runtime::write_fmt(runtime::kStdoutUnit, "(A,F7.2)", "mod  norm ", t.mod_norm);
  runtime::write_fmt(runtime::kStdoutUnit, "(A,F7.2)", "push norm ", t.push_norm);
  runtime::write_fmt(runtime::kStdoutUnit, "(A,F7.2)", " - index  ", t.index);
  runtime::write_fmt(runtime::kStdoutUnit, "(A,F7.2)", " - U value", t.values);
  runtime::write_fmt(runtime::kStdoutUnit, "(A,F7.2)", "pop  panel", t.pop_panel);
  runtime::write_fmt(runtime::kStdoutUnit, "(A,F7.2)", "mod  panel", t.mod_panel);
  runtime::write_fmt(runtime::kStdoutUnit, "(A,2I7)", "next/full", t.forwards, ns);
}

// A clock interval added to a phase total.
struct Interval {
  runtime::SystemClock start = runtime::system_clock();
  void add_to(double& total) {
    const runtime::SystemClock now = runtime::system_clock();
    total += static_cast<double>(static_cast<float>(now.count - start.count) / static_cast<float>(now.rate));
    start = now;
  }
};

// Both variants: variant 1 keeps two halves of cap.work values and dense
// updates; variant 2 one buffer of cap.work values, updates of order tau or
// more panel-packed.
void forwarded_factor(const Sx2Factor& s, const std::vector<int32_t>& etree, double* ELNZ, int32_t* iszero,
                      bool ldl, double abs_tol, double rel_tol, int32_t nb, int64_t tau, bool variant2,
                      const VariantCapacities& cap, int32_t& rank, int32_t& status) {
  status = 1;
  VariantCapacities need;
  const int32_t st = variant_capacities_needed(s, etree, tau, variant2, need);
  if (st == 1) return;
  const char* name = variant2 ? "snll_factor_variant2" : "snll_factor_variant1";
  if (st == 4) {
    status = 4;
    runtime::write_line(runtime::kStdoutUnit,
                        std::string(" ") + name + ": the supernodes are not post-ordered; nothing done.");
    return;
  }
  if (cap.ridx_length < need.ridx_length || cap.work < need.work || cap.stack_depth < need.stack_depth ||
      cap.index_store < need.index_store || cap.value_store < need.value_store || cap.widest < need.widest) {
    status = 4;
    runtime::write_line(runtime::kStdoutUnit,
                        std::string(" ") + name + ": work capacities too small; nothing done.");
    return;
  }
  const int64_t b = s.b;
  const int32_t ns = s.ns;
  std::vector<StackEntry> stack;
  std::vector<double> work, stack_values, a;
  std::vector<int32_t> stack_indices, pending_ridx;
  std::vector<int64_t> dp, positions, packed_dp;
  try {
    stack.assign(static_cast<size_t>(cap.stack_depth) + 1, StackEntry{});
    work.assign(static_cast<size_t>(variant2 ? cap.work : 2 * cap.work), 0.0);
    stack_indices.assign(static_cast<size_t>(cap.index_store), 0);
    stack_values.assign(static_cast<size_t>(cap.value_store), 0.0);
    a.assign(static_cast<size_t>(cap.widest), 0.0);
    pending_ridx.assign(static_cast<size_t>(cap.ridx_length), 0);
    dp.assign(static_cast<size_t>(s.n), 0);
    positions.assign(2 * static_cast<size_t>(cap.ridx_length), 0);
    packed_dp.assign(static_cast<size_t>(cap.ridx_length), 0);
  } catch (const std::bad_alloc&) {
    return;
  }
  status = 0;
  rank = s.n;
  find_diagonal_positions(s, dp);
  PhaseTimes times;
  int64_t top = 0;
  // The pending update: order, start in work, diagonal positions.
  int64_t pm = 0, pstart = 0;
  size_t cur_half = 0;  // half of `positions` that receives dpU of C(s); the other one holds the pending dpP
  size_t cur_work = 0;  // variant 1: half of `work` that receives C(s)
  const size_t R = static_cast<size_t>(cap.ridx_length);
  // Adds the pending update and the stacked ones of supernode k into t.
  auto add_waiting = [&](const UpdateRef& pending, int32_t k, const FrontalTarget& t) {
    if (pm > 0) add_update(pending, t);
    pm = 0;
    while (top > 0 && stack[static_cast<size_t>(top)].target == k) {
      const StackEntry& e = stack[static_cast<size_t>(top)];
      const int64_t m = e.i1 - e.i0 + 1;
      packed_positions(m, packed_dp.data());
      add_update({m, stack_values.data() + (e.v0 - 1), packed_dp.data(), stack_indices.data() + (e.i0 - 1)}, t);
      --top;
    }
  };
  for (int32_t k = 1; k <= ns; ++k) {
    const SnodeGeometry g = geometry(s, ELNZ, k);
    int64_t* dpU = positions.data() + cur_half * R;
    const int64_t* dpP = positions.data() + (1 - cur_half) * R;
    const UpdateRef pending{pm, work.data() + pstart, dpP, pending_ridx.data()};
    if (g.panel) {
      Interval clock;
      FrontalTarget t;
      t.panel = true;
      t.block = g.block;
      t.dpT = dp.data() + (g.f - 1);
      add_waiting(pending, k, t);
      clock.add_to(times.pop_panel);
      rank -= factor_panel_block(g, b, abs_tol, rel_tol, iszero, a);
      clock.add_to(times.mod_panel);
      continue;
    }
    // Storage and place of C(s).
    const int32_t parent = etree[static_cast<size_t>(k - 1)];
    int64_t kU = 0, size = 0;
    const bool packedC = variant2 && g.r >= tau;
    if (packedC) {
      kU = ceil_quotient(g.r, b);
      size = b * b * (kU * (kU + 1) / 2);
      panel_packed_diagonal_positions(g.r, kU, b, dpU);
    } else {
      size = parent > 0 ? g.r * g.r : 0;
      dense_positions(g.r, dpU);
    }
    int64_t cstart = 0;
    if (variant2) {
      cstart = (pm > 0 && pstart == 0 && size > 0) ? cap.work - size : 0;
    } else {
      cstart = static_cast<int64_t>(cur_work) * cap.work;
    }
    double* C = work.data() + cstart;
    Interval clock;
    FrontalTarget t;
    t.w = g.w;
    t.r = g.r;
    t.D = g.block;
    t.B = g.block + g.w * g.w;
    t.C = C;
    t.dpC = dpU;
    add_waiting(pending, k, t);
    clock.add_to(times.pop_norm);
    // A supernode with rows below always has a parent, so its update has a
    // place in the work storage.
    int32_t count = 0, block_status = 0;
    factor_snode_block(g.w, parent > 0 ? g.r : 0, t.D, t.B, C, a.data(), packedC, b, kU, abs_tol, rel_tol, nb,
                       iszero + (g.f - 1), count, block_status);
    rank -= count;
    clock.add_to(times.mod_norm);
    if (parent == k + 1) {
      ++times.forwards;
      relative_indices_in(s, g, parent, pending_ridx.data());
      pm = g.r;
      pstart = cstart;
      cur_work = 1 - cur_work;
    } else if (parent > 0 && g.r > 0) {
      const StackEntry below = stack[static_cast<size_t>(top)];
      ++top;
      StackEntry& e = stack[static_cast<size_t>(top)];
      e = StackEntry{parent, below.i1 + 1, below.i1 + g.r, below.v1 + 1, below.v1 + g.r * (g.r + 1) / 2};
      Interval part;
      relative_indices_in(s, g, parent, stack_indices.data() + (e.i0 - 1));
      part.add_to(times.index);
      double* out = stack_values.data() + (e.v0 - 1);
      for (int64_t j = 0; j < g.r; ++j) {
        double* col = C + (dpU[j] - 1);
        for (int64_t i = 0; i < g.r - j; ++i) {
          *out++ = col[i];
          col[i] = 0.0;
        }
      }
      part.add_to(times.values);
    }
    cur_half = 1 - cur_half;
    clock.add_to(times.push_norm);
  }
  if (ldl) chol_to_ldl(s, ELNZ);
  write_trace(variant2 ? "VARIANT 2 ********************" : "VARIANT 1 ********************", times, ns);
}

}  // namespace

int32_t variant_capacities_needed(const Sx2Factor& s, const std::vector<int32_t>& snode_etree, int64_t tau,
                                  bool variant2, VariantCapacities& out) {
  if (!post_ordered(s.ns, snode_etree)) return 4;
  UpdateStackCapacities c;
  const int64_t limC = variant2 ? std::max<int64_t>(tau, 1) : std::numeric_limits<int64_t>::max();
  if (update_stack_sizes(s, snode_etree, limC, c) != 0) return 1;
  VariantCapacities v;
  for (int32_t k = 1; k <= s.ns; ++k)
    v.ridx_length = std::max(v.ridx_length, s.XBSUB[static_cast<size_t>(k)] - s.XBSUB[static_cast<size_t>(k - 1)]);
  v.work = variant2 ? c.largest_pair : c.largest_update;
  v.stack_depth = c.stack_depth;
  v.index_store = c.index_store;
  v.value_store = c.value_store;
  v.widest = c.widest;
  out = v;
  return 0;
}

void snll_factor_variant1(const Sx2Factor& s, const std::vector<int32_t>& snode_etree, double* ELNZ,
                          int32_t* iszero, bool ldl, double abs_tol, double rel_tol, int32_t nb,
                          const VariantCapacities& cap, int32_t& rank, int32_t& status) {
  forwarded_factor(s, snode_etree, ELNZ, iszero, ldl, abs_tol, rel_tol, nb, std::numeric_limits<int64_t>::max(),
                   false, cap, rank, status);
}

void snll_factor_variant2(const Sx2Factor& s, const std::vector<int32_t>& snode_etree, double* ELNZ,
                          int32_t* iszero, bool ldl, double abs_tol, double rel_tol, int32_t nb, int32_t tau,
                          const VariantCapacities& cap, int32_t& rank, int32_t& status) {
  forwarded_factor(s, snode_etree, ELNZ, iszero, ldl, abs_tol, rel_tol, nb, std::max<int64_t>(tau, 1), true, cap,
                   rank, status);
}

void syrk_panel_packed(int64_t n, int64_t k, double alpha, const double* A, int64_t lda, double beta, double* C,
                       int64_t b, int64_t kC) {
  if (beta != 1.0) {
    const int64_t total = b * b * kC * (kC + 1) / 2;
    for (int64_t i = 0; i < total; ++i) C[i] *= beta;
  }
  const int64_t kA = ceil_quotient(k, b);
  for (int64_t I = 1; I <= kC; ++I) {
    for (int64_t J = 1; J <= kA; ++J) {
      for (int64_t I2 = I; I2 <= kC; ++I2) {
        const int64_t m = std::min(b, n - (I2 - 1) * b), c = std::min(b, n - (I - 1) * b),
                      q = std::min(b, k - (J - 1) * b);
        if (m < 1 || c < 1 || q < 1) continue;
        double* target = C + (b * b * ((I - 1) * (2 * kC - I + 2) / 2) + (I2 - I) * b);
        const int64_t ld = (kC - I + 1) * b;
        const double* A2 = A + ((I2 - 1) * b + (J - 1) * b * lda);
        const double* A1 = A + ((I - 1) * b + (J - 1) * b * lda);
        if (I2 == I) {
          dsyrk_ln(m, q, alpha, A2, lda, 1.0, target, ld);
        } else {
          const BlasInt M = static_cast<BlasInt>(m), N = static_cast<BlasInt>(c), K = static_cast<BlasInt>(q),
                        LA = static_cast<BlasInt>(lda), LC = static_cast<BlasInt>(ld);
          const double one = 1.0;
          dgemm_("N", "T", &M, &N, &K, &alpha, A2, &LA, A1, &LA, &one, target, &LC, 1, 1);
        }
      }
    }
  }
}

void factor_snode_block(int64_t w, int64_t r, double* D, double* B, double* C, double* a, bool panel, int64_t b,
                        int64_t kU, double abs_tol, double rel_tol, int32_t nb, int32_t* iszero, int32_t& count,
                        int32_t& status) {
  status = 0;
  copy_dense_diagonal(w, D, a);
  count = chol_diag_block(static_cast<int32_t>(w), D, w, abs_tol, rel_tol, a, iszero, nb);
  if (r < 1) return;
  dtrsm_rltn(r, w, D, w, B, r);
  if (panel) {
    syrk_panel_packed(r, w, -1.0, B, r, 1.0, C, b, kU);
  } else {
    dsyrk_ln(r, w, -1.0, B, r, 1.0, C, r);
  }
}

void update_storage_size(int64_t m, int64_t b, int64_t tau, int64_t& k, int64_t& size) {
  if (m < 1) {
    k = 0;
    size = 1;
  } else if (m < tau) {
    k = 0;
    size = m * m;
  } else {
    k = ceil_quotient(m, b);
    size = b * b * (k * (k + 1) / 2);
  }
}

}  // namespace orvex::supernodal
