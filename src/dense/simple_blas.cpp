// Reference-algorithm loops of DSYRK (lower), DGEMM and DSYMM.
#include "dense/simple_blas.h"

#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::dense {
namespace {

// Element (i, j), 0-based, of a column-major array with leading dimension ld.
inline double& at(double* a, int64_t ld, int64_t i, int64_t j) { return a[i + j * ld]; }
// Read-only overload returning a value. The 64-bit parameters widen the callers' 32-bit leading
// dimension before the multiplication, so an offset such as 50000 * 50000 = 2.5e9 does not
// overflow.
inline double at(const double* a, int64_t ld, int64_t i, int64_t j) { return a[i + j * ld]; }

bool is_n(char c) { return c == 'N' || c == 'n'; }

// Column j of C, rows [i0, i1): 0 when beta is 0, else times beta when beta is not 1.
void scale_column(double* c, int64_t ldc, int64_t j, int64_t i0, int64_t i1, double beta) {
  // Zeros are stored rather than computed as 0 * C, so a NaN or an unset value already in C cannot
  // survive when beta is 0.
  if (beta == 0.0) {
    for (int64_t i = i0; i < i1; ++i) at(c, ldc, i, j) = 0.0;
  } else if (beta != 1.0) {
    for (int64_t i = i0; i < i1; ++i) at(c, ldc, i, j) = beta * at(c, ldc, i, j);
  }
}

}  // namespace

// Forms alpha*A*A' + beta*C (trans N) or alpha*A'*A + beta*C, writing rows i >= j of each column;
// the strict upper triangle of C keeps its old contents. The uplo test comes before the quick
// return, so an upper request stops the program even when n is 0.
void simple_dsyrk(char uplo, char trans, int32_t n, int32_t k, double alpha, const double* a, int32_t lda,
                  double beta, double* c, int32_t ldc) {
  if (uplo == 'U' || uplo == 'u') {
    runtime::write_fmt(runtime::kStdoutUnit, "(A)", kSimpleDsyrkUpperText);
    runtime::fatal_stop();
  }
  if (n == 0 || ((alpha == 0.0 || k == 0) && beta == 1.0)) return;
  if (alpha == 0.0) {
    for (int64_t j = 0; j < n; ++j)
      if (beta == 0.0)
        for (int64_t i = j; i < n; ++i) at(c, ldc, i, j) = 0.0;
      else
        for (int64_t i = j; i < n; ++i) at(c, ldc, i, j) = beta * at(c, ldc, i, j);
    return;
  }
  if (is_n(trans)) {
    for (int64_t j = 0; j < n; ++j) {
      // Beta has to be applied before the loop over l, because each term there is added onto what
      // the column already holds.
      scale_column(c, ldc, j, j, n, beta);
      for (int64_t l = 0; l < k; ++l) {
        const double x = at(a, lda, j, l);
        if (x == 0.0) continue;
        const double temp = alpha * x;
        for (int64_t i = j; i < n; ++i) at(c, ldc, i, j) += temp * at(a, lda, i, l);
      }
    }
  } else {
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = j; i < n; ++i) {
        // Dot product of columns i and j of A. With k = 0 it stays 0, and the element becomes beta
        // times its old value.
        double temp = 0.0;
        for (int64_t l = 0; l < k; ++l) temp += at(a, lda, l, i) * at(a, lda, l, j);
        at(c, ldc, i, j) = beta == 0.0 ? alpha * temp : alpha * temp + beta * at(c, ldc, i, j);
      }
  }
}

void simple_dgemm(char transa, char transb, int32_t m, int32_t n, int32_t k, double alpha, const double* a,
                  int32_t lda, const double* b, int32_t ldb, double beta, double* c, int32_t ldc) {
  const bool nota = is_n(transa), notb = is_n(transb);
  if (m == 0 || n == 0 || ((alpha == 0.0 || k == 0) && beta == 1.0)) return;
  // With alpha 0 neither A nor B is read; C is only scaled.
  if (alpha == 0.0) {
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < m; ++i) at(c, ldc, i, j) = beta == 0.0 ? 0.0 : beta * at(c, ldc, i, j);
    return;
  }
  for (int64_t j = 0; j < n; ++j) {
    if (nota) {
      // C(:, j) accumulates alpha * multiplier times columns of A.
      scale_column(c, ldc, j, 0, m, beta);
      for (int64_t l = 0; l < k; ++l) {
        const double x = notb ? at(b, ldb, l, j) : at(b, ldb, j, l);
        // A zero multiplier skips its column, so an infinity or NaN in column l of A does not
        // reach C through this term. The dot-product branch below has no such skip.
        if (x == 0.0) continue;
        const double temp = alpha * x;
        for (int64_t i = 0; i < m; ++i) at(c, ldc, i, j) += temp * at(a, lda, i, l);
      }
    } else {
      for (int64_t i = 0; i < m; ++i) {
        double temp = 0.0;
        for (int64_t l = 0; l < k; ++l) temp += at(a, lda, l, i) * (notb ? at(b, ldb, l, j) : at(b, ldb, j, l));
        at(c, ldc, i, j) = beta == 0.0 ? alpha * temp : alpha * temp + beta * at(c, ldc, i, j);
      }
    }
  }
}

// Forms alpha*A*B + beta*C (side L) or alpha*B*A + beta*C, with A symmetric and read from the
// triangle named by uplo, diagonal included.
void simple_dsymm(char side, char uplo, int32_t m, int32_t n, double alpha, const double* a, int32_t lda,
                  const double* b, int32_t ldb, double beta, double* c, int32_t ldc) {
  const bool left = side == 'L' || side == 'l';
  const bool upper = uplo == 'U' || uplo == 'u';
  if (m == 0 || n == 0 || (alpha == 0.0 && beta == 1.0)) return;
  if (alpha == 0.0) {
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < m; ++i) at(c, ldc, i, j) = beta == 0.0 ? 0.0 : beta * at(c, ldc, i, j);
    return;
  }
  if (left) {
    // Two accumulators per element: the rows on the stored side of i.
    for (int64_t j = 0; j < n; ++j)
      for (int64_t step = 0; step < m; ++step) {
        // The direction matters: rows k on the stored side must already hold their beta-scaled
        // value when row i adds to them. For upper and m = 2, step 0 sets c0 = beta*c0 +
        // alpha*a00*b0; step 1 adds alpha*a01*b1 to c0, then sets c1 from a11*b1 and a01*b0. Lower
        // runs from the last row up for the same reason.
        const int64_t i = upper ? step : m - 1 - step;
        const double temp1 = alpha * at(b, ldb, i, j);
        double temp2 = 0.0;
        const int64_t k0 = upper ? 0 : i + 1, k1 = upper ? i : m;
        for (int64_t k = k0; k < k1; ++k) {
          at(c, ldc, k, j) += temp1 * at(a, lda, k, i);
          temp2 += at(b, ldb, k, j) * at(a, lda, k, i);
        }
        at(c, ldc, i, j) = beta == 0.0 ? temp1 * at(a, lda, i, i) + alpha * temp2
                                       : beta * at(c, ldc, i, j) + temp1 * at(a, lda, i, i) + alpha * temp2;
      }
    return;
  }
  for (int64_t j = 0; j < n; ++j) {
    // The diagonal term goes first because it also applies beta; the loop over k then adds the
    // other columns of B and skips k = j.
    double temp1 = alpha * at(a, lda, j, j);
    for (int64_t i = 0; i < m; ++i)
      at(c, ldc, i, j) =
          beta == 0.0 ? temp1 * at(b, ldb, i, j) : beta * at(c, ldc, i, j) + temp1 * at(b, ldb, i, j);
    for (int64_t k = 0; k < n; ++k) {
      if (k == j) continue;
      // A(k, j) from the stored triangle.
      const bool stored = upper ? k < j : k > j;
      temp1 = alpha * (stored ? at(a, lda, k, j) : at(a, lda, j, k));
      for (int64_t i = 0; i < m; ++i) at(c, ldc, i, j) += temp1 * at(b, ldb, i, k);
    }
  }
}

}  // namespace orvex::dense
