// DSYEV, DGESVD, DSYMM and DSYRK wrappers and their plain-loop companions.
#include "dense/eigen_products.h"

#include <algorithm>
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

// Thread counts and t0 of a wrapper that times every call.
struct Timed {
  // Members are initialized in the order declared, so the clock is read last and the thread-count
  // calls stay outside the measured time. Moving t0 up would include them.
  int32_t region = region_thread_count();
  int32_t mkl = runtime::get_num_threads();
  double t0 = runtime::wall_time();
  // The end time is read here, so whatever runs between construction and this call is measured,
  // including shape checks and workspace allocation.
  void done(std::string_view label) const { write_timing_line(label, mkl, region, runtime::wall_time() - t0); }
};

// DSYEV query and run; returns info.
BlasInt run_dsyev(char jobz, char uplo, BlasInt n, double* a, BlasInt lda, double* w) {
  BlasInt info = 0, lwork = -1;
  double query = 0.0;
  // This first call, with length -1, only returns the preferred workspace size in query; A is not
  // yet decomposed.
  dsyev_(&jobz, &uplo, &n, a, &lda, w, &query, &lwork, &info, 1, 1);
  // The floor of 1 keeps both the length and the buffer valid at order 0.
  lwork = std::max<BlasInt>(static_cast<BlasInt>(query), 1);
  std::vector<double> work(static_cast<size_t>(lwork));
  dsyev_(&jobz, &uplo, &n, a, &lda, w, work.data(), &lwork, &info, 1, 1);
  return info;
}

void check_product_shapes(const char* routine, MatrixRef<const double> a, MatrixRef<const double> b,
                          MatrixRef<const double> c) {
  // A must be square with as many rows as B, because it multiplies from the left.
  require_square(routine, a, b.rows);
  if (c.rows != b.rows || c.cols != b.cols) stop_bad_argument(routine, "B and C differ in shape");
}

void dsymm_ll(const char* routine, MatrixRef<const double> a, MatrixRef<const double> b, MatrixRef<double> c) {
  check_product_shapes(routine, a, b, c);
  const BlasInt m = blas_size(routine, b.rows), n = blas_size(routine, b.cols);
  const BlasInt lda = blas_ld(routine, a), ldb = blas_ld(routine, b), ldc = blas_ld(routine, c);
  const double one = 1.0, zero = 0.0;
  // A is read from its lower triangle only, and beta zero means the entry content of C is not
  // used.
  dsymm_("L", "L", &m, &n, &one, a.data, &lda, b.data, &ldb, &zero, c.data, &ldc, 1, 1);
}

void dsyrk_ln(const char* routine, MatrixRef<const double> a, MatrixRef<double> c) {
  require_square(routine, c, a.rows);
  const BlasInt n = blas_size(routine, a.rows), k = blas_size(routine, a.cols);
  const BlasInt lda = blas_ld(routine, a), ldc = blas_ld(routine, c);
  const double one = 1.0;
  // Beta one adds A A' to the lower triangle of C, so a caller that wants the plain product must
  // zero that triangle first. The strict upper triangle is not touched, and no mirror follows.
  dsyrk_("L", "N", &n, &k, &one, a.data, &lda, &one, c.data, &ldc, 1, 1);
}

}  // namespace

void MYEIGEN(MatrixRef<double> a, VectorRef<double> w) {
  constexpr const char* routine = "MYEIGEN";
  const Timed timed;
  require_square(routine, a, a.rows);
  if (w.size < a.rows) stop_bad_argument(routine, "the eigenvalue vector is shorter than the order");
  const BlasInt n = blas_size(routine, a.rows), lda = blas_ld(routine, a);
  // The eigenvalues go to a contiguous local array and reach w only after success, through w's own
  // indexing. DSYEV gives them in ascending order, and the columns of A become the matching
  // eigenvectors.
  std::vector<double> e(static_cast<size_t>(n));
  const BlasInt info = run_dsyev('V', 'U', n, a.data, lda, e.data());
  if (info != 0) {
    runtime::stop_with_list(kEigenErrorText, info);
  }
  for (int64_t i = 0; i < a.rows; ++i) w[i] = e[static_cast<size_t>(i)];
  timed.done(kLabelEigen);
}

void INTERFACE_LAPACK_DSYEV(char jobz, char uplo, int32_t n, double* a, int32_t lda, double* w, int32_t& info) {
  const Timed timed;
  // The arguments go to LAPACK without shape checks, so the caller answers for the array sizes.
  // Unlike MYEIGEN, a nonzero info is written out and handed back instead of stopping the program.
  info = run_dsyev(jobz, uplo, n, a, lda, w);
  if (info != 0) runtime::write_list(runtime::kStdoutUnit, kEigenErrorText, info);
  timed.done(kLabelEigen);
}

void INTERFACE_LAPACK_DGESVD(char jobu, char jobvt, int32_t m, int32_t n, double* a, int32_t lda, double* s,
                             double* u, int32_t ldu, double* vt, int32_t ldvt, int32_t& info) {
  const Timed timed;
  BlasInt lwork = -1;
  double query = 0.0;
  dgesvd_(&jobu, &jobvt, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, &query, &lwork, &info, 1, 1);
  lwork = static_cast<BlasInt>(query);
  // The size is reported on each call, as LAPACK returned it and before the floor of 1 is applied.
  runtime::write_list(runtime::kStdoutUnit, kSvdMemoryText, lwork);
  std::vector<double> work(static_cast<size_t>(std::max<BlasInt>(lwork, 1)));
  lwork = std::max<BlasInt>(lwork, 1);
  // A is overwritten during the decomposition, so a caller that still needs it must keep a copy.
  dgesvd_(&jobu, &jobvt, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, work.data(), &lwork, &info, 1, 1);
  if (info != 0) runtime::write_list(runtime::kStdoutUnit, kSvdErrorText, info);
  timed.done(kLabelSvd);
}

void MYDSYMMLL(MatrixRef<const double> a, MatrixRef<const double> b, MatrixRef<double> c) {
  const Timed timed;
  dsymm_ll("MYDSYMMLL", a, b, c);
  timed.done(kLabelDsymm);
}

void MULTDSYMMATBLAS(MatrixRef<const double> a, MatrixRef<const double> b, MatrixRef<double> c) {
  const Timed timed;
  dsymm_ll("MULTDSYMMATBLAS", a, b, c);
  timed.done(kLabelDsymm);
}

void MYDSYRKLN(MatrixRef<const double> a, MatrixRef<double> c) {
  const Timed timed;
  dsyrk_ln("MYDSYRKLN", a, c);
  timed.done(kLabelDsyrk);
}

void MULTDSYRKBLAS(MatrixRef<const double> a, MatrixRef<double> c) {
  const Timed timed;
  dsyrk_ln("MULTDSYRKBLAS", a, c);
  timed.done(kLabelDsyrk);
}

void symm_lower_times_matrix(MatrixRef<const double> a, MatrixRef<const double> b, MatrixRef<double> c) {
  check_product_shapes("symm_lower_times_matrix", a, b, c);
  const int64_t m = b.rows, n = b.cols;
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = m - 1; i >= 0; --i) {
      const double t = b(i, j);
      double s = 0.0;
      // Each stored a(k, i) serves twice, as itself and as its mirror a(i, k). For A with lower
      // elements 2, 1, 3 and b = (1, 2), step i = 1 sets c(1) = 6; step i = 0 raises it to 7 and
      // sets c(0) = 2 + 2 = 4.
      for (int64_t k = i + 1; k < m; ++k) {
        c(k, j) = c(k, j) + t * a(k, i);
        s = s + b(k, j) * a(k, i);
      }
      c(i, j) = t * a(i, i) + s;
    }
}

void rank_k_update_skip_zero(MatrixRef<const double> a, MatrixRef<double> c) {
  require_square("rank_k_update_skip_zero", c, a.rows);
  const int64_t n = a.rows, k = a.cols;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < k; ++j) {
      const double x = a(i, j);
      // A zero a(i, j) would add only zeros for finite data, so its inner loop is skipped. For a
      // single column (1, 0, 2), row 0 adds 1 to c(0, 0) and 2 to c(2, 0), row 1 does nothing, and
      // row 2 adds 4 to c(2, 2). Starting l at i leaves the strict upper triangle alone.
      if (x != 0.0)
        for (int64_t l = i; l < n; ++l) c(l, i) = c(l, i) + x * a(l, j);
    }
}

}  // namespace orvex::dense
