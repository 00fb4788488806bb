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

constexpr int kScreen = runtime::kStdoutUnit;

struct Controls {
  double omega, eps;
  int32_t max_rounds;
  int32_t verbosity;
};

Controls controls() {
  const sparse_settings& s = sparse_options();
  return {static_cast<double>(s.relax_factor), static_cast<double>(s.conv_crit), s.max_rounds, s.solver_verbosity};
}

void check_lengths(std::string_view routine, int32_t n, std::span<const double> b, std::span<double> x) {
  if (static_cast<int64_t>(b.size()) < n || static_cast<int64_t>(x.size()) < n) {
    runtime::write_list(kScreen, "ERROR: " + std::string(routine) + ": b or x shorter than the order", n);
    runtime::fatal_stop();
  }
}

void check_matrix(std::string_view routine, size_t have, int64_t need) {
  if (static_cast<int64_t>(have) < need) {
    runtime::write_list(kScreen, "ERROR: " + std::string(routine) + ": matrix arrays shorter than the order needs");
    runtime::fatal_stop();
  }
}

// Every stored element must lie inside the order: a row or column outside it
// would read and write beyond x and w.
[[noreturn]] void element_outside(std::string_view routine) {
  runtime::write_list(kScreen, "ERROR: " + std::string(routine) + ": element outside the order");
  runtime::fatal_stop();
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
  runtime::write_list(kScreen, "solutions computed in ", rounds, " rounds of iteration");
  runtime::write_list(kScreen, "reached convergence criterion ", measure);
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
    if (round_lines) runtime::write_fmt(kScreen, "(A,I6,A,G12.4)", " round ", rounds, "  convergence=", measure);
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

// Upper-triangle form over rows given by `row(i, f)`, which calls f(column, value)
// for every stored element of row i. x(j) and w(j) sit side by side in one
// array, so that the two reads of a column share a cache line; the arithmetic
// is the plain form's.
template <class Count, class Row>
void upper_sweeps(int32_t n, std::span<const double> b, std::span<double> x, bool round_lines, int* status,
                  Row row) {
  const Controls c = controls();
  const size_t nn = static_cast<size_t>(std::max(n, 0));
  std::vector<double> xw(2 * nn);
  for (size_t i = 0; i < nn; ++i) xw[2 * i] = x[i];
  double* const xwv = xw.data();  // xwv[2(j-1)] is x(j), xwv[2(j-1) + 1] is w(j)
  iterate<Count>(c, round_lines, status, [&](double& sx, double& sd) {
    for (size_t i = 0; i < nn; ++i) xw[2 * i + 1] = b[i];
    bool all_rows = true;
    for (int32_t i = 1; i <= n; ++i) {
      // The row's product and its diagonal (the last element stored at (i, i))
      // in one pass; a row with a zero diagonal is left as it is.
      double s = 0.0, di = 0.0;
      row(i, [&](int32_t j, double v) {
        s += v * xwv[2 * static_cast<ptrdiff_t>(j - 1)];
        di = j == i ? v : di;
      });
      if (di == 0.0) {
        all_rows = false;
        continue;
      }
      double& xi = xwv[2 * static_cast<ptrdiff_t>(i - 1)];
      relax(xwv[2 * static_cast<ptrdiff_t>(i - 1) + 1], s, di, c.omega, xi, sx, sd);
      const double xn = xi;
      row(i, [&](int32_t j, double v) { xwv[2 * static_cast<ptrdiff_t>(j - 1) + 1] -= v * xn; });
    }
    return all_rows;
  });
  for (size_t i = 0; i < nn; ++i) x[i] = xw[2 * i];
}

void zero_start(std::span<double> x) {
  if (sparse_options().zero_start) std::fill(x.begin(), x.end(), 0.0);
}

// 1-based position of (i, j), i <= j, in the upper triangle packed by rows.
inline int64_t packed(int64_t i, int64_t j, int64_t n) { return (i - 1) * n + j - i * (i - 3) / 2 - i; }

}  // namespace

void sor_dense_arrays(int32_t n, std::span<const double> a, std::span<const double> b, std::span<double> x,
                      int* status) {
  check_lengths("sor_dense_arrays", n, b, x);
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
  check_lengths("sor_dense_symm_arrays", n, b, x);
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
      for (int64_t k = 1; k < i; ++k) s += ap[static_cast<size_t>(packed(k, i, nn) - 1)] * x[static_cast<size_t>(k - 1)];
      const int64_t row0 = packed(i, i, nn) - 1;
      for (int64_t k = i; k <= nn; ++k) s += ap[static_cast<size_t>(row0 + (k - i))] * x[static_cast<size_t>(k - 1)];
      relax(b[static_cast<size_t>(i - 1)], s, di, c.omega, x[static_cast<size_t>(i - 1)], sx, sd);
    }
    return all_rows;
  });
}

void sor_hash_arrays(int32_t n, std::span<const double> t, std::span<const double> b, std::span<double> x, int64_t nel,
                     int* status) {
  check_lengths("sor_hash_arrays", n, b, x);
  check_matrix("sor_hash_arrays", t.size(), 3 * std::max<int64_t>(nel, 0));
  if (zero_right_hand_side(n, b, x, status)) return;
  // Row starts: row i's elements at columns p(i)..p(i+1)-1 of the sorted table.
  // Rows ascend (the table is sorted by row) and rows and columns lie in 1..n.
  for (int64_t k = 1, before = 1; k <= nel; ++k) {
    const double r = t[static_cast<size_t>(3 * (k - 1))], j = t[static_cast<size_t>(3 * (k - 1) + 1)];
    if (!(r >= before && r <= n && j >= 1 && j <= n)) element_outside("sor_hash_arrays");
    before = static_cast<int64_t>(r);
  }
  std::vector<int64_t> p(static_cast<size_t>(std::max(n, 0)) + 2, 0);
  p[1] = 1;
  int32_t previous = 1, last = 1;
  for (int64_t k = 1; k <= nel; ++k) {
    const int32_t r = static_cast<int32_t>(t[static_cast<size_t>(3 * (k - 1))]);
    if (r != previous) p[static_cast<size_t>(r)] = k;
    previous = r;
    last = r;
  }
  if (nel > 0) {
    p[static_cast<size_t>(last) + 1] = nel + 1;
    for (int32_t r = last; r >= 2; --r)
      if (p[static_cast<size_t>(r)] == 0) p[static_cast<size_t>(r)] = p[static_cast<size_t>(r) + 1];
  } else if (n >= 1) {
    p[2] = 1;
  }
  upper_sweeps<int64_t>(n, b, x, true, status, [&](int32_t i, auto f) {
    if (i > last || (nel == 0 && i > 1)) return;
    const int64_t end = i + 1 <= n + 1 ? p[static_cast<size_t>(i) + 1] : nel + 1;
    for (int64_t k = p[static_cast<size_t>(i)]; k < end; ++k)
      f(static_cast<int32_t>(t[static_cast<size_t>(3 * (k - 1) + 1)]), t[static_cast<size_t>(3 * (k - 1) + 2)]);
  });
}

void sor_ija_arrays(int32_t n, std::span<const int32_t> ia, std::span<const int32_t> ja, std::span<const double> a,
                    std::span<const double> b, std::span<double> x, int* status) {
  check_lengths("sor_ija_arrays", n, b, x);
  check_matrix("sor_ija_arrays", ia.size(), static_cast<int64_t>(std::max(n, 0)) + 1);
  check_ija("sor_ija_arrays", n, ia, ja, a);
  if (zero_right_hand_side(n, b, x, status)) return;
  upper_sweeps<int32_t>(n, b, x, false, status, [&](int32_t i, auto f) {
    for (int32_t k = ia[static_cast<size_t>(i - 1)]; k < ia[static_cast<size_t>(i)]; ++k)
      f(ja[static_cast<size_t>(k - 1)], a[static_cast<size_t>(k - 1)]);
  });
}

void sor_ija8_arrays(int32_t n, std::span<const int64_t> ia, std::span<const int32_t> ja, std::span<const double> a,
                     std::span<const double> b, std::span<double> x, int* status) {
  check_lengths("sor_ija8_arrays", n, b, x);
  check_matrix("sor_ija8_arrays", ia.size(), static_cast<int64_t>(std::max(n, 0)) + 1);
  check_ija("sor_ija8_arrays", n, ia, ja, a);
  if (zero_right_hand_side(n, b, x, status)) return;
  upper_sweeps<int32_t>(n, b, x, false, status, [&](int32_t i, auto f) {
    for (int64_t k = ia[static_cast<size_t>(i - 1)]; k < ia[static_cast<size_t>(i)]; ++k)
      f(ja[static_cast<size_t>(k - 1)], a[static_cast<size_t>(k - 1)]);
  });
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
    runtime::write_list(kScreen, "SOLVE_SPARSE_HASHM: not yet implemented for full-stored matrix");
    runtime::fatal_stop();
  }
  zero_start(x);
  if (A.status == 1) {
    pack_hash_table(A.x, A.size, 3, A.nel);
    const int32_t keys[2] = {1, 2};
    sort_real_columns_by_keys(A.x, A.size, 3, A.nel, 3, keys, 2);
    A.status = 2;
  } else if (A.status != 2) {
    runtime::write_list(kScreen, "Unknown status of hash matrix");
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
