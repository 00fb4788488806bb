// Z Z' through DSYRK (symmetric C) or DGEMM, and the general product wrappers.
#include "dense/cross_products.h"

#include "dense/blas_frame.h"
#include "dense/symm_storage.h"
#include "runtime/blas_lapack.h"
#include "runtime/clock.h"
#include "runtime/threads.h"

namespace orvex::dense {
void add_cross_product(const char* routine, bool t, MatrixRef<double> c, MatrixRef<const double> z) {
  const char trans = t ? 'T' : 'N';
  const int64_t n64 = t ? z.cols : z.rows;
  const int64_t m64 = t ? z.rows : z.cols;
  require_square(routine, c, n64);
  // The order of Z and both leading dimensions pass through the 32-bit BLAS integer type before
  // any pointer reaches a BLAS routine.
  const BlasInt ldz = blas_ld(routine, z), ldc = blas_ld(routine, c);
  const BlasInt n = blas_size(routine, n64), m = blas_size(routine, m64);
  const double one = 1.0;
  // With no animals C has no elements, so BLAS is skipped. With animals but no markers (m = 0) the
  // calls below still run and leave the values of C as they are.
  if (n == 0) return;
  // The test must come before the update: DSYRK adds to the lower triangle alone and the mirror
  // then overwrites the upper one, so an unsymmetric C would lose what its upper triangle held.
  if (exactly_symmetric(c)) {
    dsyrk_("L", &trans, &n, &m, &one, z.data, &ldz, &one, c.data, &ldc, 1, 1);
    mirror_lower_to_upper(c);
  } else {
    // The same array is passed twice with opposite transposes: a 3 x 5 Z with t false gives n = 3,
    // m = 5 and a 3 x 3 product.
    const char ta = t ? 'T' : 'N', tb = t ? 'N' : 'T';
    dgemm_(&ta, &tb, &n, &n, &m, &one, z.data, &ldz, z.data, &ldz, &one, c.data, &ldc, 1, 1);
  }
}

void MMP(MatrixRef<double> c, MatrixRef<const double> z) {
  const int32_t region = region_thread_count();
  const int32_t mkl = runtime::get_num_threads();
  const double t0 = runtime::wall_time();
  add_cross_product("MMP", false, c, z);
  const double t1 = runtime::wall_time();
  write_timing_line(kLabelDgemm, mkl, region, t1 - t0);
}

void MMP_MP(MatrixRef<double> c, MatrixRef<const double> z) {
  region_thread_count();
  add_cross_product("MMP_MP", true, c, z);
}

void INTERFACE_BLAS_DGEMM(char transa, char transb, int32_t m, int32_t n, int32_t k, double alpha, const double* a,
                          int32_t lda, const double* b, int32_t ldb, double beta, double* c, int32_t ldc) {
  region_thread_count();
  dgemm_(&transa, &transb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}

void mult_dgemm_nn(MatrixRef<const double> a, MatrixRef<const double> b, MatrixRef<double> c) {
  constexpr const char* routine = "mult_dgemm_nn";
  if (b.rows != a.cols || c.rows != a.rows || c.cols != b.cols)
    stop_bad_argument(routine, "the shapes of A, B and C do not match");
  const BlasInt m = blas_size(routine, a.rows), n = blas_size(routine, b.cols), k = blas_size(routine, a.cols);
  const BlasInt lda = blas_ld(routine, a), ldb = blas_ld(routine, b), ldc = blas_ld(routine, c);
  const double one = 1.0, zero = 0.0;
  if (m == 0 || n == 0) return;
  // An empty inner dimension makes each element an empty sum, so C is zeroed here to keep the
  // promise that it is overwritten.
  if (k == 0) {
    for (int64_t j = 0; j < c.cols; ++j)
      for (int64_t i = 0; i < c.rows; ++i) c(i, j) = 0.0;
    return;
  }
  // Beta zero means DGEMM does not read C, which may hold anything on entry.
  dgemm_("N", "N", &m, &n, &k, &one, a.data, &lda, b.data, &ldb, &zero, c.data, &ldc, 1, 1);
}

}  // namespace orvex::dense
