// Sums of the APY blocks moved by formula, and the means taken from them.
#include "genomic/apy_g_statistics.h"

#include <algorithm>
#include <cstdint>

#include "genomic/apy_elements.h"

namespace orvex::genomic {

// Keeps the stored sums of G in step with its blocks by arithmetic on the sums alone, without
// visiting elements. The affine update multiplies its shifts by the element counts returned here,
// while the blend needs the A22 sums already on the record. The means come last, from the current
// total and the stored diagonals. With nCore 2 and nYoung 3 the five counts are 2, 3, 2, 6 and 12,
// together 25 = 5 x 5.
std::array<double, 5> apy_block_sizes(const apy_structure& apy) {
  const double c = apy.nCore;
  const double y = apy.nYoung;
  std::array<double, 5> s{};
  s[diag_pp] = c;
  s[diag_yy] = y;
  s[offd_pp] = c * c - c;
  s[offd_yy] = y * y - y;
  s[offd_py] = 2.0 * c * y;
  return s;
}

void apy_g_sums_affine(apy_structure& apy, double scale, double shift, double diagonal_shift) {
  const std::array<double, 5> sizes = apy_block_sizes(apy);
  for (int b = 0; b < 5; ++b) {
    const bool diagonal = b == diag_pp || b == diag_yy;
    apy.sumG[b] = scale * apy.sumG[b] + shift * sizes[b] + (diagonal ? diagonal_shift * sizes[b] : 0.0);
  }
  const double n = apy.nGen;
  apy.sum_all_G = scale * apy.sum_all_G + shift * n * n + diagonal_shift * n;
}

void apy_g_sums_blend(apy_structure& apy, double alpha, double beta) {
  for (int b = 0; b < 5; ++b) apy.sumG[b] = alpha * apy.sumG[b] + beta * apy.sumA22[b];
  apy.sum_all_G = alpha * apy.sum_all_G + beta * apy.sum_all_A22;
}

void recompute_apy_g_means(apy_structure& apy) {
  double d = 0.0;
  // An absent Gpp or Gyy adds nothing to the trace.
  if (apy.Gpp) {
    const runtime::Matrix<double>& p = *apy.Gpp;
    const int64_t m = std::min(p.rows(), p.cols());
    for (int64_t k = 0; k < m; ++k) d += p(k, k);
  }
  if (apy.Gyy)
    for (const double v : *apy.Gyy) d += v;
  const double n = apy.nGen;
  apy.avg_diag_G = d / n;
  apy.avg_offd_G = (apy.sum_all_G - d) / (n * n - n);
  compute_apy_block_means(apy);
}

}  // namespace orvex::genomic
