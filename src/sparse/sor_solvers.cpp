// Successive over-relaxation sweeps. One round updates x(1..n) in order with
// x_i := ((r_i - s_i) * omega) / d_i + x_old, where s_i is row i's product with the
// current x; the round's measure is the sum of squared changes over the sum of
// squared new values. The operations keep this order so that every layout gives
// the same iterates up to the summation order of its row products.
#include "sparse/sor_solvers.h"

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "sparse/classic_hash_tables.h"
#include "sparse/sparse_settings.h"

namespace orvex::sparse {

namespace {

struct Controls {
  double omega, eps;
  int32_t max_rounds;
  int32_t verbosity;
};

Controls controls() {
  const sparse_settings& s = sparse_settings_state();
  return {static_cast<double>(s.relax_factor), static_cast<double>(s.conv_crit), s.max_rounds, s.solver_verbosity};
}

void check_matrix(std::string_view routine, size_t have, int64_t need) {
  if (static_cast<int64_t>(have) < need) {
    runtime::stop_with_list("ERROR: " + std::string(routine) + ": matrix arrays shorter than the order needs");
  }
}

// Every stored element must lie inside the order: a row or column outside it
// would read and write beyond x and w.
[[noreturn]] void element_outside(std::string_view routine) {
  runtime::stop_with_list("ERROR: " + std::string(routine) + ": element outside the order");
}

template <class Ptr>
void check_ija(std::string_view routine, int32_t n, std::span<const Ptr> ia, std::span<const int32_t> ja,
               std::span<const double> a) {
  if (n < 1) return;
  if (ia[0] < 1) element_outside(routine);
  for (int32_t i = 1; i <= n; ++i)
    if (ia[static_cast<size_t>(i)] < ia[static_cast<size_t>(i - 1)]) element_outside(routine);
  const int64_t last = static_cast<int64_t>(ia[static_cast<size_t>(n)]) - 1;
  check_matrix(routine, std::min(ja.size(), a.size()), last);
  for (int64_t k = static_cast<int64_t>(ia[0]); k <= last; ++k) {
    const int32_t j = ja[static_cast<size_t>(k - 1)];
    if (j < 1 || j > n) element_outside(routine);
  }
}

// b = 0: the solution is x = 0 without a round (no 0/0 measure).
bool zero_right_hand_side(int32_t n, std::span<const double> b, std::span<double> x, int* status) {
  for (int32_t i = 0; i < n; ++i)
    if (b[static_cast<size_t>(i)] != 0.0) return false;
  std::fill(x.begin(), x.begin() + n, 0.0);
  if (status) *status = kSolveConverged;
  return true;
}

template <class Count>
void report(const Controls& c, Count rounds, double measure) {
  if (c.verbosity < 2) return;
  runtime::write_list(runtime::kStdoutUnit, "solutions computed in ", rounds, " rounds of iteration");
  runtime::write_list(runtime::kStdoutUnit, "reached convergence criterion ", measure);
}

// The round loop shared by every layout. `round_once(Sx, Sd)` performs one sweep
// and returns false when it skipped a row for its zero diagonal.
template <class Count, class Sweep>
void iterate(const Controls& c, bool round_lines, int* status, Sweep round_once) {
  Count rounds = 0;
  double measure = 0.0;
  bool skipped = false;
  int end = kSolveRoundLimit;
  for (;;) {
    ++rounds;
    double sx = 0.0, sd = 0.0;
    if (!round_once(sx, sd)) skipped = true;
    measure = sd / sx;
    if (c.eps > measure) {
      end = kSolveConverged;
      break;
    }
    if (rounds >= c.max_rounds) break;
    if (round_lines)
      runtime::write_fmt(runtime::kStdoutUnit, "(A,I6,A,G12.4)", " round ", rounds, "  convergence=", measure);
  }
  report(c, rounds, measure);
  if (status) *status = skipped ? kSolveZeroDiagonal : end;
}

inline void relax(double r, double s, double d, double omega, double& xi, double& sx, double& sd) {
  const double old = xi;
  xi = ((r - s) * omega) / d + old;
  sx += xi * xi;
  sd += (old - xi) * (old - xi);
}

// The stored upper triangle as the sweeps see it: row i's elements at the
// 0-based positions begin(i)..end(i)-1, rows one after another in ascending
// order (end(i) = begin(i + 1)), column(k) (checked to lie in 1..n) and
// value(k) of position k.
template <class Ptr>
struct CompressedRows {
  const Ptr* ia;
  const int32_t* ja;
  const double* a;
  int64_t begin(int32_t i) const { return static_cast<int64_t>(ia[i - 1]) - 1; }
  int64_t end(int32_t i) const { return static_cast<int64_t>(ia[i]) - 1; }
  size_t column(int64_t k) const { return static_cast<uint32_t>(ja[k]); }
  double value(int64_t k) const { return a[k]; }
};

// Triples sorted by row: p(i) (1-based) is row i's first column of the table.
struct TripleRows {
  const int64_t* p;
  const double* t;
  int64_t begin(int32_t i) const { return p[i] - 1; }
  int64_t end(int32_t i) const { return p[i + 1] - 1; }
  size_t column(int64_t k) const { return static_cast<uint32_t>(static_cast<int32_t>(t[3 * k + 1])); }
  double value(int64_t k) const { return t[3 * k + 2]; }
};

// How many elements ahead the row products ask for the lines of x and w they
// will read: the columns of an A-inverse-like matrix scatter over the whole
// vector, and a line from the shared cache takes longer than a few rows.
constexpr int64_t kAhead = 48;

// Asks for the cache line of p, to be written (w shares the line with x).
// Processors without the write form of the request take it as a no-op.
[[gnu::always_inline]] inline void prefetch_for_write(const double* p) {
#if defined(__x86_64__)
  asm volatile("prefetchw %0" : : "m"(*p));
#else
  __builtin_prefetch(p, 1, 3);
#endif
}

// The running sums of one round of the upper-triangle form.
struct RoundSums {
  double sx = 0.0, sd = 0.0;
  bool all_rows = true;
};

// Rows first..last of a round of the upper-triangle form. xw[2j] is x(j),
// xw[2j + 1] is w(j) and d[j] the diagonal, j = 1..n. With `ahead`, every row
// product first asks for the line of the column kAhead positions on (the
// caller makes sure that position is stored). w(i) is set back to b(i) right
// after its row, for the next round: no later row of a round passes anything
// on to row i unless an element lies below the diagonal (the caller then
// starts every round from b).
template <bool ahead, class Rows>
[[gnu::noinline]] void relax_rows(const Rows m, int32_t first, int32_t last, double* __restrict xw,
                                  const double* __restrict d, const double* __restrict b, double omega,
                                  RoundSums& sums) {
  double sx = sums.sx, sd = sums.sd;
  bool all_rows = sums.all_rows;
  for (int32_t i = first; i <= last; ++i) {
    const size_t ii = static_cast<size_t>(i);
    const double di = d[ii];
    if (di == 0.0) {
      all_rows = false;
      xw[2 * ii + 1] = b[ii - 1];
      continue;
    }
    const int64_t k0 = m.begin(i), k1 = m.end(i);
    double s = 0.0;
    for (int64_t k = k0; k < k1; ++k) {
      if constexpr (ahead) prefetch_for_write(xw + 2 * m.column(k + kAhead));
      s += m.value(k) * xw[2 * m.column(k)];
    }
    relax(xw[2 * ii + 1], s, di, omega, xw[2 * ii], sx, sd);
    const double xn = xw[2 * ii];
    for (int64_t k = k0; k < k1; ++k) xw[2 * m.column(k) + 1] -= m.value(k) * xn;
    xw[2 * ii + 1] = b[ii - 1];
  }
  sums = {sx, sd, all_rows};
}

// Upper-triangle form. x(j) and w(j) sit side by side in one array, so that
// the two reads of a column share a cache line; the diagonal is found once per
// call (the last element stored at (i, i) counts). The arithmetic is the plain
// form's, element by element in storage order.
template <class Count, class Rows>
void upper_sweeps(int32_t n, std::span<const double> b, std::span<double> x, bool round_lines, int* status,
                  const Rows& m) {
  const Controls c = controls();
  const size_t nn = static_cast<size_t>(std::max(n, 0));
  // xw[2j] is x(j), xw[2j + 1] is w(j), j = 1..n.
  std::vector<double> xw(2 * nn + 2), d(nn + 1, 0.0);
  for (size_t j = 1; j <= nn; ++j) xw[2 * j] = x[j - 1];
  // An element below the diagonal passes x(i) on to a w(j) whose row is done
  // for the round; the plain form drops that when the next round starts w
  // from b, so then every round starts there.
  bool below = false;
  for (int32_t i = 1; i <= n; ++i)
    for (int64_t k = m.begin(i); k < m.end(i); ++k) {
      if (m.column(k) == static_cast<size_t>(i)) d[static_cast<size_t>(i)] = m.value(k);
      below = below || m.column(k) < static_cast<size_t>(i);
    }
  // Rows 1..ahead_rows have kAhead stored positions after their last one.
  const int64_t stored_end = n >= 1 ? m.end(n) : 0;
  int32_t ahead_rows = n;
  while (ahead_rows > 0 && m.end(ahead_rows) + kAhead > stored_end) --ahead_rows;
  // w := b for the first round; the rounds set it back for the next.
  for (size_t j = 1; j <= nn; ++j) xw[2 * j + 1] = b[j - 1];
  iterate<Count>(c, round_lines, status, [&](double& sx, double& sd) {
    if (below)
      for (size_t j = 1; j <= nn; ++j) xw[2 * j + 1] = b[j - 1];
    RoundSums sums;
    relax_rows<true>(m, 1, ahead_rows, xw.data(), d.data(), b.data(), c.omega, sums);
    relax_rows<false>(m, ahead_rows + 1, n, xw.data(), d.data(), b.data(), c.omega, sums);
    sx = sums.sx;
    sd = sums.sd;
    return sums.all_rows;
  });
  for (size_t j = 1; j <= nn; ++j) x[j - 1] = xw[2 * j];
}

void zero_start(std::span<double> x) {
  if (sparse_settings_state().zero_start) std::fill(x.begin(), x.end(), 0.0);
}

// 1-based position of (i, j), i <= j, in the upper triangle packed by rows.
inline int64_t packed(int64_t i, int64_t j, int64_t n) { return (i - 1) * n + j - i * (i - 3) / 2 - i; }

}  // namespace

void sor_dense_arrays(int32_t n, std::span<const double> a, std::span<const double> b, std::span<double> x,
                      int* status) {
  check_solve_lengths("sor_dense_arrays", n, b, x);
  check_matrix("sor_dense_arrays", a.size(), static_cast<int64_t>(std::max(n, 0)) * std::max(n, 0));
  if (zero_right_hand_side(n, b, x, status)) return;
  const Controls c = controls();
  const size_t nn = static_cast<size_t>(std::max(n, 0));
  iterate<int32_t>(c, false, status, [&](double& sx, double& sd) {
    bool all_rows = true;
    for (size_t i = 0; i < nn; ++i) {
      const double di = a[i + i * nn];
      if (di == 0.0) {
        all_rows = false;
        continue;
      }
      double s = 0.0;
      for (size_t k = 0; k < nn; ++k) s += a[i + k * nn] * x[k];
      relax(b[i], s, di, c.omega, x[i], sx, sd);
    }
    return all_rows;
  });
}

void sor_dense_symm_arrays(int32_t n, std::span<const double> ap, std::span<const double> b, std::span<double> x,
                           int* status) {
  check_solve_lengths("sor_dense_symm_arrays", n, b, x);
  check_matrix("sor_dense_symm_arrays", ap.size(), dense_symm_length(n));
  if (zero_right_hand_side(n, b, x, status)) return;
  const Controls c = controls();
  const int64_t nn = n;
  iterate<int32_t>(c, false, status, [&](double& sx, double& sd) {
    bool all_rows = true;
    for (int64_t i = 1; i <= nn; ++i) {
      const double di = ap[static_cast<size_t>(packed(i, i, nn) - 1)];
      if (di == 0.0) {
        all_rows = false;
        continue;
      }
      double s = 0.0;
      for (int64_t k = 1; k < i; ++k)
        s += ap[static_cast<size_t>(packed(k, i, nn) - 1)] * x[static_cast<size_t>(k - 1)];
      const int64_t row0 = packed(i, i, nn) - 1;
      for (int64_t k = i; k <= nn; ++k)
        s += ap[static_cast<size_t>(row0 + (k - i))] * x[static_cast<size_t>(k - 1)];
      relax(b[static_cast<size_t>(i - 1)], s, di, c.omega, x[static_cast<size_t>(i - 1)], sx, sd);
    }
    return all_rows;
  });
}

void sor_hash_arrays(int32_t n, std::span<const double> t, std::span<const double> b, std::span<double> x,
                     int64_t nel, int* status) {
  check_solve_lengths("sor_hash_arrays", n, b, x);
  check_matrix("sor_hash_arrays", t.size(), 3 * std::max<int64_t>(nel, 0));
  if (zero_right_hand_side(n, b, x, status)) return;
  // Row starts: row i's elements at columns p(i)..p(i+1)-1 of the sorted table.
  // Rows ascend (the table is sorted by row) and rows and columns lie in 1..n.
  for (int64_t k = 1, before = 1; k <= nel; ++k) {
    const double r = t[static_cast<size_t>(3 * (k - 1))], j = t[static_cast<size_t>(3 * (k - 1) + 1)];
    if (!(r >= before && r <= n && j >= 1 && j <= n)) element_outside("sor_hash_arrays");
    before = static_cast<int64_t>(r);
  }
  // Row i's elements at columns p(i)..p(i+1)-1 of the table: p(i) is 1 plus the
  // count of elements in the rows before i, so that a row without elements,
  // and every row after the last stored one, has an empty range.
  std::vector<int64_t> p(static_cast<size_t>(std::max(n, 0)) + 2, 0);
  p[1] = 1;
  for (int64_t k = 1; k <= nel; ++k) ++p[static_cast<size_t>(t[static_cast<size_t>(3 * (k - 1))]) + 1];
  for (size_t r = 2; r < p.size(); ++r) p[r] += p[r - 1];
  upper_sweeps<int64_t>(n, b, x, true, status, TripleRows{p.data(), t.data()});
}

void sor_ija_arrays(int32_t n, std::span<const int32_t> ia, std::span<const int32_t> ja, std::span<const double> a,
                    std::span<const double> b, std::span<double> x, int* status) {
  check_solve_lengths("sor_ija_arrays", n, b, x);
  check_matrix("sor_ija_arrays", ia.size(), static_cast<int64_t>(std::max(n, 0)) + 1);
  check_ija("sor_ija_arrays", n, ia, ja, a);
  if (zero_right_hand_side(n, b, x, status)) return;
  upper_sweeps<int32_t>(n, b, x, false, status, CompressedRows<int32_t>{ia.data(), ja.data(), a.data()});
}

void sor_ija8_arrays(int32_t n, std::span<const int64_t> ia, std::span<const int32_t> ja, std::span<const double> a,
                     std::span<const double> b, std::span<double> x, int* status) {
  check_solve_lengths("sor_ija8_arrays", n, b, x);
  check_matrix("sor_ija8_arrays", ia.size(), static_cast<int64_t>(std::max(n, 0)) + 1);
  check_ija("sor_ija8_arrays", n, ia, ja, a);
  if (zero_right_hand_side(n, b, x, status)) return;
  upper_sweeps<int32_t>(n, b, x, false, status, CompressedRows<int64_t>{ia.data(), ja.data(), a.data()});
}

void solve_densem_sor(const densem& A, std::span<const double> b, std::span<double> x, int* status) {
  zero_start(x);
  sor_dense_arrays(A.n, std::span<const double>(A.a.data(), static_cast<size_t>(A.n) * static_cast<size_t>(A.n)), b,
                   x, status);
}

void solve_dense_symm_sor(const dense_symm& A, std::span<const double> b, std::span<double> x, int* status) {
  zero_start(x);
  sor_dense_symm_arrays(A.n, A.a, b, x, status);
}

void SOLVE_SPARSE_HASHM(sparse_hashm& A, std::span<const double> b, std::span<double> x, int* status) {
  if (A.storage == 'f') {
    runtime::stop_with_list("SOLVE_SPARSE_HASHM: not yet implemented for full-stored matrix");
  }
  zero_start(x);
  if (A.status == 1) {
    pack_hash_table(A.x, A.size, 3, A.nel);
    const int32_t keys[2] = {1, 2};
    sort_real_columns_by_keys(A.x, A.size, 3, A.nel, 3, keys, 2);
    A.status = 2;
  } else if (A.status != 2) {
    runtime::write_list(runtime::kStdoutUnit, "Unknown status of hash matrix");
  }
  sor_hash_arrays(A.n, A.x, b, x, A.nel, status);
}

void solve_ija_sor(const ija& A, std::span<const double> b, std::span<double> x, int* status) {
  zero_start(x);
  sor_ija_arrays(A.n, A.ia, A.ja, A.a, b, x, status);
}

void solve_ija8_sor(const ija8& A, std::span<const double> b, std::span<double> x, int* status) {
  zero_start(x);
  sor_ija8_arrays(A.n, A.ia, A.ja, A.a, b, x, status);
}

}  // namespace orvex::sparse
