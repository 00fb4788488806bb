// Cholesky and LU inverses and the Cholesky factor and solve wrappers.
#include "dense/dense_inverses.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dense/blas_frame.h"
#include "dense/symm_storage.h"
#include "runtime/blas_lapack.h"
#include "runtime/clock.h"
#include "runtime/stop.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::dense {
namespace {

// GETINVERSE and BLASINVERSESYM: DPOTRF, log-determinant, DPOTRI, mirror.
void cholesky_inverse(const char* routine, MatrixRef<double> a, bool want_logdet, double& logdet) {
  // Both callers share this cell. The thread counts are taken when the count is 1 and kept for the
  // timing lines of later calls.
  CountedTiming& cell = dense_wrapper_state().inverse;
  if (cell.call_count == 1) {
    cell.region_threads = region_thread_count();
    cell.mkl_threads = runtime::get_num_threads();
  }
  const double t0 = cell.print_flag ? runtime::wall_time() : 0.0;
  require_square(routine, a, a.rows);
  const BlasInt n = blas_size(routine, a.rows), lda = blas_ld(routine, a);
  BlasInt info = 0;
  // Only the lower triangle is read, and L replaces it there. A failure stops the program, so the
  // logarithms below see positive pivots only.
  dpotrf_("L", &n, a.data, &lda, &info, 1);
  if (info != 0) {
    runtime::stop_with_list(kNotPositiveDefiniteText, info);
  }
  double s = 0.0;
  // The determinant is the product of the squared diagonal of L, so a diagonal of 2 and 3 gives ln
  // 4 + ln 9 = ln 36. This has to run before DPOTRI, which overwrites L with the inverse.
  if (want_logdet)
    for (int64_t i = 0; i < a.rows; ++i) s += std::log(a(i, i) * a(i, i));
  dpotri_("L", &n, a.data, &lda, &info, 1);
  if (info != 0) {
    runtime::stop_with_list(kNotPositiveDefiniteText, info);
  }
  // DPOTRI fills the lower triangle only; without the mirror the upper one would still hold
  // elements of the original matrix.
  mirror_lower_to_upper(a);
  const double t1 = runtime::wall_time();
  if (cell.print_flag) write_timing_line(kLabelInverse, cell.mkl_threads, cell.region_threads, t1 - t0);
  const int32_t c = cell.call_count;
  // Counting from 1, calls 1, 2 and 3 print; the third clears the flag after its own line, so the
  // fourth reads no starting clock.
  if (c > 2) cell.print_flag = false;
  cell.call_count = c + 1;
  logdet = s;
}

}  // namespace

void GETINVERSE(MatrixRef<double> a, double /*tolerance*/, int32_t& rank, double* logdet) {
  double s = 0.0;
  cholesky_inverse("GETINVERSE", a, true, s);
  rank = 0;
  if (logdet != nullptr) *logdet = s;
}

void BLASINVERSESYM(MatrixRef<double> a, double* logdet) {
  double s = 0.0;
  cholesky_inverse("BLASINVERSESYM", a, logdet != nullptr, s);
  if (logdet != nullptr) *logdet = s;
}

void BLASINVERSE(MatrixRef<double> a) {
  constexpr const char* routine = "BLASINVERSE";
  const int32_t region = region_thread_count();
  const int32_t mkl = runtime::get_num_threads();
  runtime::write_list(runtime::kStdoutUnit, "   Inverse LAPACK MKL #threads=", mkl, region);
  require_square(routine, a, a.rows);
  const BlasInt n = blas_size(routine, a.rows), lda = blas_ld(routine, a);
  // At least one element is kept, so LAPACK gets a usable pointer even at order 0. DGETRF records
  // its row interchanges here and DGETRI needs the same array to undo them.
  std::vector<BlasInt> ipiv(static_cast<size_t>(std::max<BlasInt>(n, 1)));
  BlasInt info = 0;
  dgetrf_(&n, &n, a.data, &lda, ipiv.data(), &info);
  if (info != 0) runtime::stop_with_list(kWrongInverseText);
  double query = 0.0;
  // A workspace length of -1 makes DGETRI return its preferred size in query without computing the
  // inverse.
  BlasInt lwork = -1;
  dgetri_(&n, a.data, &lda, ipiv.data(), &query, &lwork, &info);
  if (info != 0) runtime::stop_with_list(kWrongInverseText);
  // The answer is raised to at least n, the least DGETRI accepts, and to 1 when n is 0.
  lwork = std::max<BlasInt>({static_cast<BlasInt>(query), n, 1});
  std::vector<double> work(static_cast<size_t>(lwork));
  dgetri_(&n, a.data, &lda, ipiv.data(), work.data(), &lwork, &info);
  if (info != 0) runtime::stop_with_list(kWrongInverseText);
}

void BLASINVERSESYMP(std::span<double> ap, int32_t n) {
  constexpr const char* routine = "BLASINVERSESYMP";
  const int32_t region = region_thread_count();
  const int32_t mkl = runtime::get_num_threads();
  runtime::write_list(runtime::kStdoutUnit, "Inverse LAPACK MKL #threads=", region, mkl);
  // The sign is tested first, so packed_length is not called for a negative order. Order 3 needs 6
  // elements; a longer array is accepted and its tail is not used.
  if (n < 0 || static_cast<int64_t>(ap.size()) < packed_length(n))
    stop_bad_argument(routine, "the packed array is shorter than n(n+1)/2");
  BlasInt info = 0;
  // The packed factor replaces the triangle in ap, and DPPTRI reads it from there, so both calls
  // must name the same triangle.
  dpptrf_("L", &n, ap.data(), &info, 1);
  if (info != 0) runtime::stop_with_list(kErrorInInverseText);
  dpptri_("L", &n, ap.data(), &info, 1);
  if (info != 0) runtime::stop_with_list(kErrorInInverseText);
}

void GETCHOL(MatrixRef<double> a, int32_t* status) {
  constexpr const char* routine = "GETCHOL";
  region_thread_count();
  require_square(routine, a, a.rows);
  const BlasInt n = blas_size(routine, a.rows), lda = blas_ld(routine, a);
  BlasInt info = 0;
  dpotrf_("U", &n, a.data, &lda, &info, 1);
  // Failure does not stop the program here: A is then only partly factored, so a caller should
  // look at status before passing it to solvechol.
  if (info != 0) runtime::write_list(runtime::kStdoutUnit, kCholeskyWarningText);
  if (status != nullptr) *status = info;
}

void solvechol(MatrixRef<const double> a, VectorRef<const double> b, VectorRef<double> x, int32_t* status) {
  constexpr const char* routine = "solvechol";
  require_square(routine, a, a.rows);
  if (b.size < a.rows || x.size < a.rows)
    stop_bad_argument(routine, "the right-hand side or the solution is shorter than the order");
  const BlasInt n = blas_size(routine, a.rows), lda = blas_ld(routine, a), one = 1;
  // DPOTRS overwrites its right-hand side and wants it contiguous, so it works on a copy: b stays
  // unchanged unless x refers to the same elements.
  std::vector<double> r(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) r[static_cast<size_t>(i)] = b[i];
  BlasInt info = 0;
  const BlasInt ldb = std::max<BlasInt>(n, 1);
  // The triangle must be the one GETCHOL factors; the strict lower triangle still holds elements
  // of the original A.
  dpotrs_("U", &n, &one, a.data, &lda, r.data(), &ldb, &info, 1);
  for (int64_t i = 0; i < n; ++i) x[i] = r[static_cast<size_t>(i)];
  if (status != nullptr) *status = info;
}

}  // namespace orvex::dense
