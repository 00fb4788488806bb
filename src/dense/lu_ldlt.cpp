// LU and LDL' families on LAPACK, with the verbose matrix prints of the LU family.
#include "dense/lu_ldlt.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "dense/blas_frame.h"
#include "dense/symm_storage.h"
#include "runtime/blas_lapack.h"
#include "runtime/format.h"
#include "runtime/io_item.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::dense {
namespace {

// Factors and inverts dense matrices in place and solves with the factors, by LU for general
// matrices and by LDL' for symmetric ones. Factoring overwrites A and fills ipiv; the solve and
// the inverse need that pair unchanged, so the order of calls is factor, solve as often as needed,
// then invert. Flags held by the caller carry the state of A between calls, and a set flag skips
// the work it stands for. Sizes pass through shape() before LAPACK sees them, and count_pivot adds
// up rank and log-determinant for both families.
[[noreturn]] void stop_lapack(std::string_view text, BlasInt info) { runtime::stop_with_list(text, info); }

// Order, leading dimension and pivot-vector length checked for LAPACK.
struct Shape {
  BlasInt n, lda;
};
// Gathers the argument checks shared by the LU and LDL' entry points. The sizes come back in
// LAPACK's integer type as named fields, because the drivers take them by address.
Shape shape(const char* routine, MatrixRef<const double> a, size_t ipiv_size) {
  require_square(routine, a, a.rows);
  const Shape s{blas_size(routine, a.rows), blas_ld(routine, a)};
  if (static_cast<int64_t>(ipiv_size) < a.rows)
    stop_bad_argument(routine, "the pivot vector is shorter than the order");
  return s;
}

// Verbose print of the LU family, for orders up to 30.
void print_block(std::string_view title, MatrixRef<const double> a, std::span<const int32_t> ipiv) {
  const int64_t n = a.rows;
  runtime::write_line(runtime::kStdoutUnit, "");
  runtime::write_list(runtime::kStdoutUnit, title);
  // Label and pivots go out as one record. Before the factorization the pivots shown are whatever
  // the caller's vector holds.
  std::vector<runtime::OutItem> items{runtime::out_item(std::string_view("Permutation vector: "))};
  for (int64_t i = 0; i < n; ++i) items.push_back(runtime::out_item(ipiv[static_cast<size_t>(i)]));
  runtime::write_formatted_text(runtime::kStdoutUnit, "(3X,A,I3,*(2X,I3))", items);
  for (int64_t i = 0; i < n; ++i) {
    std::vector<runtime::OutItem> row;
    for (int64_t j = 0; j < n; ++j) row.push_back(runtime::out_item(a(i, j)));
    runtime::write_formatted_text(runtime::kStdoutUnit, "(F18.6,*(2X,F18.6))", row);
  }
  runtime::write_line(runtime::kStdoutUnit, "");
}

bool verbose_block(int64_t n) { return dense_wrapper_state().lu_verbosity > 0 && n <= 30; }

// x := b in a contiguous vector of n values.
std::vector<double> copy_rhs(const char* routine, VectorRef<const double> b, VectorRef<double> x, int64_t n) {
  // Longer vectors are accepted; the elements after the first n are neither read nor written.
  if (b.size < n || x.size < n)
    stop_bad_argument(routine, "the right-hand side or the solution is shorter than the order");
  // One element is kept even for n = 0, so that LAPACK is handed a real address.
  std::vector<double> r(static_cast<size_t>(std::max<int64_t>(n, 1)));
  for (int64_t i = 0; i < n; ++i) r[static_cast<size_t>(i)] = b[i];
  return r;
}

// A pivot v above the threshold in magnitude counts towards rank and logdet.
bool count_pivot(double v, int32_t& rank, double& logdet) {
  // The negated comparison also turns away a NaN. A magnitude of exactly 1e-8 does not count,
  // which GetLU relies on when it reads replaced pivots again.
  if (!(std::fabs(v) > kLuPivotThreshold)) return false;
  ++rank;
  // Summing logarithms of magnitudes avoids the overflow of a long product, but loses the sign of
  // the determinant.
  logdet += std::log(std::fabs(v));
  return true;
}

// ln|eigenvalue| and count of D's 2x2 block (a b; b c) over the threshold.
void block_2x2(double a, double b, double c, int32_t& rank, double& logdet) {
  // The eigenvalues are m + h and m - h. For a = 1, b = 2, c = 1: m = 1, h = 2, so big = 3 and
  // small = (1 - 4) / 3 = -1; rank grows by 2 and logdet by ln 3.
  const double m = 0.5 * (a + c);
  const double h = std::hypot(0.5 * (a - c), b);
  // The sign is chosen so that m and h add up in magnitude, which avoids cancellation. The other
  // eigenvalue then follows from the block's determinant, the product of the two.
  const double big = m >= 0.0 ? m + h : m - h;
  const double small = big != 0.0 ? (a * c - b * b) / big : 0.0;
  count_pivot(big, rank, logdet);
  count_pivot(small, rank, logdet);
}

}  // namespace

void GetLU(MatrixRef<double> a, std::span<int32_t> ipiv, bool& factorized, double* logdet, int32_t* rank) {
  const Shape s = shape("GetLU", a, ipiv.size());
  write_lu_team_line("GetLU ");
  int32_t r = 0;
  double ld = 0.0;
  if (factorized) {
    if (dense_wrapper_state().lu_verbosity > 0)
      runtime::write_list(runtime::kStdoutUnit, "GetLU: matrix already factorized. Only calculate rank and logdet");
    // U's diagonal is still in A, so it is enough to read it. Pivots replaced by the factorizing
    // call hold exactly 1e-8 in magnitude and stay uncounted, so rank and logdet come out the same
    // again.
    for (int64_t i = 0; i < a.rows; ++i) count_pivot(a(i, i), r, ld);
  } else {
    if (verbose_block(a.rows)) print_block("Matrix before LU factorization", a, ipiv);
    BlasInt info = 0;
    dgetrf_(&s.n, &s.n, a.data, &s.lda, ipiv.data(), &info);
    // A positive status means an exactly zero pivot. It is let through because the loop below
    // replaces such pivots.
    if (info < 0) stop_lapack("Error in DGETRF", info);
    // This print comes before the replacement, so it shows the pivots as DGETRF left them.
    if (verbose_block(a.rows)) print_block("Matrix after LU factorization", a, ipiv);
    factorized = true;
    for (int64_t i = 0; i < a.rows; ++i) {
      const double v = a(i, i);
      // Keeps later solves and inverses from dividing by zero: 0 becomes 1e-8 and -2e-9 becomes
      // -1e-8. The replaced pivot is left out of rank and logdet.
      if (!count_pivot(v, r, ld)) a(i, i) = v < 0.0 ? -kLuPivotThreshold : kLuPivotThreshold;
    }
  }
  if (logdet != nullptr) *logdet = ld;
  if (rank != nullptr) *rank = r;
}

void SolveLU(MatrixRef<const double> a, std::span<const int32_t> ipiv, VectorRef<const double> b,
             VectorRef<double> x) {
  const Shape s = shape("SolveLU", a, ipiv.size());
  // DGETRS overwrites its right-hand side, so it works on a contiguous copy. This leaves b
  // unchanged unless it shares memory with x, and lets x have a stride.
  std::vector<double> r = copy_rhs("SolveLU", b, x, a.rows);
  {
    write_lu_team_line("SolveLU ");
    // LAPACK requires a leading dimension of at least 1, also for order 0.
    const BlasInt one = 1, ldb = std::max<BlasInt>(s.n, 1);
    BlasInt info = 0;
    dgetrs_("N", &s.n, &one, a.data, &s.lda, ipiv.data(), r.data(), &ldb, &info, 1);
    if (info != 0) stop_lapack("Error in DGETRS ", info);
  }
  for (int64_t i = 0; i < a.rows; ++i) x[i] = r[static_cast<size_t>(i)];
}

void InvertLU(MatrixRef<double> a, std::span<const int32_t> ipiv, bool /*factorized*/, bool& inverted) {
  if (inverted) return;
  const Shape s = shape("InvertLU", a, ipiv.size());
  write_lu_team_line("InvertLU ");
  BlasInt info = 0, lwork = -1;
  double query = 0.0;
  // With lwork = -1 DGETRI only reports its preferred workspace size in query and leaves the
  // matrix alone.
  dgetri_(&s.n, a.data, &s.lda, ipiv.data(), &query, &lwork, &info);
  // DGETRI needs at least n elements of workspace, so the reported size is not allowed to fall
  // below that.
  lwork = std::max<BlasInt>({static_cast<BlasInt>(query), s.n, 1});
  std::vector<double> work(static_cast<size_t>(lwork));
  if (verbose_block(a.rows)) print_block("Matrix before LU inverse", a, ipiv);
  dgetri_(&s.n, a.data, &s.lda, ipiv.data(), work.data(), &lwork, &info);
  if (info != 0) stop_lapack("Error in dgetri", info);
  if (verbose_block(a.rows)) print_block("Matrix after LU inverse", a, ipiv);
  // A now holds the inverse in place of the factors, so calls to SolveLU have to come before this
  // one.
  inverted = true;
}

void factor_ldlt(MatrixRef<double> a, std::span<int32_t> ipiv, bool& factorized, double* logdet, int32_t* rank) {
  const Shape s = shape("factor_ldlt", a, ipiv.size());
  if (!factorized) {
    BlasInt info = 0, lwork = -1;
    double query = 0.0;
    dsytrf_("L", &s.n, a.data, &s.lda, ipiv.data(), &query, &lwork, &info, 1);
    lwork = std::max<BlasInt>(static_cast<BlasInt>(query), 1);
    std::vector<double> work(static_cast<size_t>(lwork));
    dsytrf_("L", &s.n, a.data, &s.lda, ipiv.data(), work.data(), &lwork, &info, 1);
    // Unlike GetLU, a positive status stops here too: an exactly singular D is not patched.
    if (info != 0) stop_lapack("Error in DSYTRF", info);
    factorized = true;
  }
  // D by its blocks: ipiv(k) > 0 a 1x1 block, ipiv(k) = ipiv(k+1) < 0 a 2x2 block (lower storage).
  int32_t r = 0;
  double ld = 0.0;
  for (int64_t k = 0; k < a.rows;) {
    // With ipiv = {1, -3, -3}, k = 0 is a 1x1 block and k = 1 opens a 2x2 block that ends the
    // loop. The bound on k + 1 keeps the block inside the matrix.
    if (ipiv[static_cast<size_t>(k)] < 0 && k + 1 < a.rows) {
      block_2x2(a(k, k), a(k + 1, k), a(k + 1, k + 1), r, ld);
      k += 2;
    } else {
      count_pivot(a(k, k), r, ld);
      k += 1;
    }
  }
  if (logdet != nullptr) *logdet = ld;
  if (rank != nullptr) *rank = r;
}

void solve_ldlt(MatrixRef<const double> a, std::span<const int32_t> ipiv, VectorRef<const double> b,
                VectorRef<double> x) {
  const Shape s = shape("solve_ldlt", a, ipiv.size());
  std::vector<double> r = copy_rhs("solve_ldlt", b, x, a.rows);
  const BlasInt one = 1, ldb = std::max<BlasInt>(s.n, 1);
  BlasInt info = 0;
  dsytrs_("L", &s.n, &one, a.data, &s.lda, ipiv.data(), r.data(), &ldb, &info, 1);
  if (info != 0) stop_lapack("Error in DSYTRS", info);
  for (int64_t i = 0; i < a.rows; ++i) x[i] = r[static_cast<size_t>(i)];
}

void invert_ldlt(MatrixRef<double> a, std::span<int32_t> ipiv, bool& factorized, bool& inverted) {
  if (inverted) return;
  // This must come before DSYTRI, which reads the factors and pivots. Rank and logdet are not
  // asked for.
  if (!factorized) factor_ldlt(a, ipiv, factorized);
  const Shape s = shape("invert_ldlt", a, ipiv.size());
  std::vector<double> work(static_cast<size_t>(2 * std::max<BlasInt>(s.n, 1)));
  BlasInt info = 0;
  // DSYTRI writes the lower triangle; a caller that needs the full inverse has to mirror it.
  dsytri_("L", &s.n, a.data, &s.lda, ipiv.data(), work.data(), &info, 1);
  if (info != 0) stop_lapack("Error in DSYTRI", info);
  inverted = true;
  // The factors are gone, so solve_ldlt can no longer be used on A. With this flag cleared,
  // factor_ldlt would factorize the inverse now stored there.
  factorized = false;
}

}  // namespace orvex::dense
