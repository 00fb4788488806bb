// Products with the A22-inverse components, Ai22 x - Ai21 inv(Ai11) Ai21' x,
// without forming A22-inverse. The block form takes panels of a few columns
// per pass over the factor; every kernel it calls performs, for each column,
// the operations of the vector form in the same order, so a column's result
// is the same whichever panel or thread computed it.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "genomic/a22i_components.h"
#include "runtime/stop.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "sparse/classic_products.h"
#include "sparse/ija_factor_solve.h"

namespace orvex::genomic {

namespace {

constexpr int64_t kProductPanel = 8;  // columns solved together

[[noreturn]] void mismatch(std::string_view what) { runtime::stop_with_lines({kA22iMismatch, what}); }

// A compressed-row matrix whose arrays hold what its counts say and whose
// columns lie in 1..cols.
bool ija_fits(const sparse::ija& A, int32_t rows, int32_t cols) {
  // The row count must match exactly, because the callers index the rows by their own count rather
  // than by A.n.
  if (A.n != rows) return false;
  if (rows == 0) return A.ia.empty() || A.ia[0] == 1;
  if (static_cast<int64_t>(A.ia.size()) < static_cast<int64_t>(rows) + 1 || A.ia[0] != 1) return false;
  // The row pointers are one-based, so the last one lies one past the final entry. With two rows
  // and ia = {1, 3, 4} there are 3 entries: two in the first row and one in the second.
  const int64_t nel = static_cast<int64_t>(A.ia[static_cast<size_t>(rows)]) - 1;
  // The arrays may be longer than the count says; entries past nel are ignored.
  if (nel < 0 || nel > static_cast<int64_t>(A.ja.size()) || nel > static_cast<int64_t>(A.a.size())) return false;
  // Pointers that start at 1, end at nel + 1 and never decrease keep each row's range inside the
  // nel entries checked below.
  for (int32_t r = 0; r < rows; ++r)
    if (A.ia[static_cast<size_t>(r) + 1] < A.ia[static_cast<size_t>(r)]) return false;
  for (int64_t k = 0; k < nel; ++k) {
    const int32_t c = A.ja[static_cast<size_t>(k)];
    if (c < 1 || c > cols) return false;
  }
  return true;
}

void check_components(const sparse::ija& Ai11f, const sparse::ija& Ai21, const sparse::ija& Ai22,
                      std::span<const int32_t> iperm) {
  const std::string_view misfit = a22i_components_misfit(&Ai11f, Ai21, Ai22, iperm);
  if (!misfit.empty()) mismatch(misfit);
}

void check_length(int64_t have, int32_t n22, std::string_view what) {
  if (have != n22) mismatch(what);
}

}  // namespace

// Returns the name of the first part that does not fit, or an empty view when all fit, so each
// caller can stop with its own message. The names are string literals and outlive the call. With a
// null Ai11f the order m is taken from the length of iperm and the factor checks are skipped.
std::string_view a22i_components_misfit(const sparse::ija* Ai11f, const sparse::ija& Ai21, const sparse::ija& Ai22,
                                        std::span<const int32_t> iperm) {
  const int32_t n22 = Ai22.n;
  const int64_t m = Ai11f != nullptr ? Ai11f->n : static_cast<int64_t>(iperm.size());
  if (n22 < 0 || m < 0 || !ija_fits(Ai22, n22, n22)) return "Ai22";
  // With m = 0 the correction term vanishes and the products read Ai22 alone, so the other parts
  // may hold anything.
  if (m == 0) return {};
  // m can come from a 64-bit length, so it is tested before it is narrowed.
  if (m > std::numeric_limits<int32_t>::max()) return "iperm";
  const auto m32 = static_cast<int32_t>(m);
  if (Ai11f != nullptr) {
    if (!ija_fits(*Ai11f, m32, m32)) return "Ai11f";
    // Every row of the factor begins with its pivot.
    for (int32_t r = 0; r < m32; ++r)
      if (Ai11f->ia[static_cast<size_t>(r) + 1] <= Ai11f->ia[static_cast<size_t>(r)]) return "Ai11f";
  }
  // Ai21 has one row per row of Ai22 and one column per row of the factor. A column count below 1
  // passes when there are no rows to hold it.
  if ((Ai21.m != m32 && !(Ai21.m < 1 && n22 == 0)) || !ija_fits(Ai21, n22, m32)) return "Ai21";
  if (static_cast<int64_t>(iperm.size()) != m) return "iperm";
  // An ordering: each factor position taken once.
  std::vector<char> seen(static_cast<size_t>(m), 0);
  // m values in 1..m without a repeat form a permutation. For m = 3, {2, 1, 2} fails at its third
  // value, because position 2 is already marked.
  for (const int32_t p : iperm) {
    if (p < 1 || p > m32 || seen[static_cast<size_t>(p - 1)]) return "iperm";
    seen[static_cast<size_t>(p - 1)] = 1;
  }
  return {};
}

// Computes y = alpha * (t - v) + beta * y, where t = Ai22 x and v comes from three steps through
// u: Ai21' x, the solve in place, then Ai21 times the solution. All reads of x come before the
// first write to y.
void a22i_times_vector(double alpha, const sparse::ija& Ai11f, const sparse::ija& Ai21, const sparse::ija& Ai22,
                       std::span<const int32_t> iperm, std::span<const double> x, double beta,
                       std::span<double> y) {
  check_components(Ai11f, Ai21, Ai22, iperm);
  const int32_t n22 = Ai22.n, m = Ai11f.n;
  check_length(static_cast<int64_t>(x.size()), n22, "x");
  check_length(static_cast<int64_t>(y.size()), n22, "y");
  const std::vector<double> t = sparse::ija_sym_times_vector(Ai22, x);
  std::vector<double> v(static_cast<size_t>(n22), 0.0);
  if (m > 0) {
    // u and v start at zero because the kernels add into them.
    std::vector<double> u(static_cast<size_t>(m), 0.0);
    sparse::ija_times_vector_add(true, 1.0, Ai21, x, u);
    sparse::solve_ija_factor(Ai11f, u, {}, iperm);
    sparse::ija_times_vector_add(false, 1.0, Ai21, u, v);
  }
  // beta = 0 replaces y without reading it, as in BLAS.
  for (int32_t i = 0; i < n22; ++i) {
    const double r = alpha * (m > 0 ? t[i] - v[i] : t[i]);
    y[i] = beta == 0.0 ? r : beta * y[i] + r;
  }
}

void a22ic_times_vector(double alpha, const A22INV_COMPONENTS& a22ic, std::span<const double> x, double beta,
                        std::span<double> y) {
  a22i_times_vector(alpha, a22ic.Ai11f, a22ic.Ai21, a22ic.Ai22, a22ic.iperm, x, beta, y);
}

void A22I_TIMES_MATRIX(double alpha, const sparse::ija& Ai11f, const sparse::ija& Ai21, const sparse::ija& Ai22,
                       std::span<const int32_t> iperm, dense::MatrixRef<const double> X, double beta,
                       dense::MatrixRef<double> Y, int threads) {
  check_components(Ai11f, Ai21, Ai22, iperm);
  const int32_t n22 = Ai22.n, m = Ai11f.n;
  const int64_t ncols = X.cols;
  check_length(X.rows, n22, "X");
  check_length(Y.rows, n22, "Y");
  if (Y.cols != ncols) mismatch("Y");
  // The checks come first, so parts that do not fit stop the run even when there is nothing to
  // compute.
  if (ncols == 0 || n22 == 0) return;
  const int team = runtime::team_size(threads);
#pragma omp parallel num_threads(team)
  {
    runtime::note_team("A22-inverse products");
    const int64_t tid = omp_get_thread_num(), nth = omp_get_num_threads();
    // One contiguous range of columns per thread.
    const int64_t first = ncols * tid / nth, end = ncols * (tid + 1) / nth;
    // Kept outside the panel loop to reuse their memory; assign sets them back to zero for each
    // panel, as the adding kernels need.
    std::vector<double> xt, ut, vt;
    for (int64_t c0 = first; c0 < end; c0 += kProductPanel) {
      // The last panel of a range may be narrower: 20 columns go as 8, 8 and 4.
      const int64_t c = std::min(kProductPanel, end - c0);
      // The panel with the c values of each row together.
      xt.assign(static_cast<size_t>(c * n22), 0.0);
      // Row i, column k of the panel sits at i * c + k, so with c = 8 row 2, column 3 is element
      // 19.
      for (int64_t k = 0; k < c; ++k)
        for (int32_t i = 0; i < n22; ++i) xt[static_cast<size_t>(i * c + k)] = X(i, c0 + k);
      const std::vector<double> tt = sparse::ija_times_matrix(Ai22, xt, c);
      if (m > 0) {
        ut.assign(static_cast<size_t>(c * m), 0.0);
        sparse::ija_times_matrix_add(true, 1.0, Ai21, xt, ut, c);
        // Since the c values of one factor row lie together, the view has c rows and m columns.
        // The solve overwrites ut, which the next product reads.
        sparse::solve_ija_factor_block(Ai11f, static_cast<int32_t>(c), dense::MatrixRef<double>(ut.data(), c, m),
                                       {}, iperm);
        vt.assign(static_cast<size_t>(c * n22), 0.0);
        sparse::ija_times_matrix_add(false, 1.0, Ai21, ut, vt, c);
      }
      for (int64_t k = 0; k < c; ++k)
        for (int32_t i = 0; i < n22; ++i) {
          const size_t p = static_cast<size_t>(i * c + k);
          // vt is not sized when m is 0, so this test also keeps it from being read.
          const double r = alpha * (m > 0 ? tt[p] - vt[p] : tt[p]);
          double& yi = Y(i, c0 + k);
          yi = beta == 0.0 ? r : beta * yi + r;
        }
    }
  }
}

void A22IC_TIMES_MATRIX(double alpha, const A22INV_COMPONENTS& a22ic, dense::MatrixRef<const double> X, double beta,
                        dense::MatrixRef<double> Y, int threads) {
  A22I_TIMES_MATRIX(alpha, a22ic.Ai11f, a22ic.Ai21, a22ic.Ai22, a22ic.iperm, X, beta, Y, threads);
}

void a22i_times_vector_add(std::span<double> y, double alpha, const sparse::ija& Ai11f, const sparse::ija& Ai21,
                           const sparse::ija& Ai22, std::span<const int32_t> iperm, std::span<const double> x) {
  // A beta of 1 turns the general form into y += alpha times the product.
  a22i_times_vector(alpha, Ai11f, Ai21, Ai22, iperm, x, 1.0, y);
}

void a22ic_times_vector_add(std::span<double> y, double alpha, const A22INV_COMPONENTS& a22ic,
                            std::span<const double> x) {
  a22ic_times_vector(alpha, a22ic, x, 1.0, y);
}

void a22i_times_matrix_add(dense::MatrixRef<double> Y, double alpha, const sparse::ija& Ai11f,
                           const sparse::ija& Ai21, const sparse::ija& Ai22, std::span<const int32_t> iperm,
                           dense::MatrixRef<const double> X, int threads) {
  A22I_TIMES_MATRIX(alpha, Ai11f, Ai21, Ai22, iperm, X, 1.0, Y, threads);
}

void a22ic_times_matrix_add(dense::MatrixRef<double> Y, double alpha, const A22INV_COMPONENTS& a22ic,
                            dense::MatrixRef<const double> X, int threads) {
  A22IC_TIMES_MATRIX(alpha, a22ic, X, 1.0, Y, threads);
}

// Multiplies the represented matrix by w without touching the factor. Ai21 enters the correction
// twice, so it takes the square root: for w = 4, Ai22 is multiplied by 4 and Ai21 by 2, and 2 * 2
// gives the correction its 4. w must not be negative.
void scale_a22i_components(double w, A22INV_COMPONENTS& a22ic) {
  for (double& v : a22ic.Ai22.a) v *= w;
  const double s = std::sqrt(w);
  for (double& v : a22ic.Ai21.a) v *= s;
  a22ic.omega *= w;
}

}  // namespace orvex::genomic
