// Indicators Y (genotype 2) and Z (minus genotype 0) after recoding missing
// codes to heterozygotes: -(Y Z') counts for each pair the markers where the
// first animal has 2 and the second 0, and its sum with the transpose counts
// both ways. The products of 0/1 values are whole numbers far below 2^53, so
// the sums over marker blocks and any BLAS team give exact counts.
#include "genomic/opposing_homozygotes.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dense/cross_products.h"
#include "runtime/big_alloc.h"
#include "runtime/blas_lapack.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

namespace rt = orvex::runtime;

// Indicator arrays of about this many bytes each per block of markers.
constexpr int64_t kIndicatorBytes = int64_t{64} << 20;

void indicators(double g, double& y, double& z) {
  const double x = g - 4.0 * std::floor(g / 5.0);
  y = std::floor(x * 0.5);
  z = std::ceil((x - 2.0) * 0.5);
}

// The reference BLAS rejects a leading dimension below 1; the linked BLAS
// may take it when the product is empty, so its check is made here first and
// reported by the same handler.
void check_dgemm_dimensions(char transa, char transb, int32_t m, int32_t n, int32_t k, int32_t lda, int32_t ldb,
                            int32_t ldc) {
  const int32_t nrowa = transa == 'N' ? m : k, nrowb = transb == 'N' ? k : n;
  BlasInt info = 0;
  if (m < 0) info = 3;
  else if (n < 0) info = 4;
  else if (k < 0) info = 5;
  else if (lda < std::max(1, nrowa)) info = 8;
  else if (ldb < std::max(1, nrowb)) info = 10;
  else if (ldc < std::max(1, m)) info = 13;
  if (info != 0) xerbla_("DGEMM", &info, 5);
}

}  // namespace

void CALCULATE_OHM(runtime::MatrixRef<const double> genotypes, runtime::MatrixRef<double> result,
                   std::optional<bool> Mp) {
  const bool transposed = Mp.value_or(false);
  if (transposed) rt::write_list(rt::kStdoutUnit, kOhmTransposedNote);
  const int64_t n_a = transposed ? genotypes.cols : genotypes.rows;
  const int64_t n_m = transposed ? genotypes.rows : genotypes.cols;
  auto g = [&](int64_t animal, int64_t marker) {
    return transposed ? genotypes(marker, animal) : genotypes(animal, marker);
  };
  if (result.rows != n_a || result.cols != n_a)
    rt::stop_with_list("CALCULATE_OHM: the result must have as many rows and columns as animals", n_a);
  // The product goes to a column-major array; a strided result gets a copy.
  const bool direct = result.row_stride == 1 && result.col_stride >= std::max<int64_t>(n_a, 1);
  std::vector<double> own(direct ? 0 : static_cast<size_t>(n_a * n_a));
  double* c = direct ? result.data : own.data();
  const int64_t ldc = direct ? result.col_stride : n_a;
  // Markers per block: whole indicator arrays within the budget, at least one.
  const int64_t block = std::max<int64_t>(1, kIndicatorBytes / (8 * std::max<int64_t>(n_a, 1)));
  const int64_t blocks = std::max<int64_t>(1, (n_m + block - 1) / block);
  // Made once for the largest block and left unset: the recoding team writes
  // every entry a block uses, so it also makes the pages (one thread filling
  // them with zeros first would take as long as the recoding).
  const int64_t most = std::max<int64_t>(0, std::min(block, n_m));
  rt::UnsetVector<double> Y, Z;
  Y.resize(static_cast<size_t>(n_a * most));
  Z.resize(Y.size());
  for (int64_t b = 0; b < blocks; ++b) {
    const int64_t m0 = b * block, kb = std::min(block, n_m - m0);
    const int64_t kk = std::max<int64_t>(kb, 0);
    // Default layout: Y and Z are n_a x kb (animals in rows, as the genotypes);
    // transposed: kb x n_a.
#pragma omp parallel for schedule(static)
    for (int64_t q = 0; q < kk; ++q) {
      for (int64_t a = 0; a < n_a; ++a) {
        const size_t at = transposed ? static_cast<size_t>(a * kk + q) : static_cast<size_t>(q * n_a + a);
        indicators(g(a, m0 + q), Y[at], Z[at]);
      }
    }
    const double beta = b == 0 ? 0.0 : 1.0;
    const int32_t n = static_cast<int32_t>(n_a), k = static_cast<int32_t>(kk);
    const int32_t ld_c = static_cast<int32_t>(ldc);
    if (transposed) check_dgemm_dimensions('T', 'N', n, n, k, k, k, ld_c);
    else check_dgemm_dimensions('N', 'T', n, n, k, n, n, ld_c);
    if (transposed)
      dense::INTERFACE_BLAS_DGEMM('T', 'N', n, n, k, 1.0, Y.data(), k, Z.data(), k, beta, c,
                                  static_cast<int32_t>(ldc));
    else
      dense::INTERFACE_BLAS_DGEMM('N', 'T', n, n, k, 1.0, Y.data(), n, Z.data(), n, beta, c,
                                  static_cast<int32_t>(ldc));
  }
  // -(Y Z') plus its transpose, a pair of square tiles at a time on the team:
  // each entry is written by one thread, and the sums of whole numbers are exact.
  constexpr int64_t kTile = 64;
  const int64_t tiles = (n_a + kTile - 1) / kTile;
#pragma omp parallel for schedule(dynamic, 1)
  for (int64_t tj = 0; tj < tiles; ++tj) {
    const int64_t j0 = tj * kTile, j1 = std::min(n_a, j0 + kTile);
    for (int64_t ti = 0; ti <= tj; ++ti) {
      const int64_t i0 = ti * kTile;
      for (int64_t j = j0; j < j1; ++j) {
        const int64_t i1 = std::min(i0 + kTile, j);
        for (int64_t i = i0; i < i1; ++i) {
          const double s = -c[i * ldc + j] + -c[j * ldc + i];
          c[i * ldc + j] = s;
          c[j * ldc + i] = s;
        }
      }
    }
    for (int64_t j = j0; j < j1; ++j) c[j * ldc + j] = -c[j * ldc + j] + -c[j * ldc + j];
  }
  if (!direct) {
#pragma omp parallel for schedule(static)
    for (int64_t j = 0; j < n_a; ++j)
      for (int64_t i = 0; i < n_a; ++i) result(i, j) = c[j * n_a + i];
  }
}

}  // namespace orvex::genomic
