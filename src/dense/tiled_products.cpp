// Tiled Z diag(w) Z' kernels (one triangle formed, then mirrored; result
// columns split over the team; an AVX2 build of the inner tiles chosen at run
// time, without fused multiply-adds) and the diagonal kernels of G.
#include "dense/tiled_products.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "dense/blas_frame.h"
#include "dense/symm_storage.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/units.h"

namespace orvex::dense {
namespace {

constexpr int64_t kMarkerBlock = 128;
constexpr int64_t kColumnBlock = 128;
constexpr int64_t kRowBlock = 128;
// Markers of Z stored 'T' turned at a time: at least 256, more while the panel
// stays within 8 Mi elements, so the team meets at few barriers.
constexpr int64_t kPanelMin = 256;
constexpr int64_t kPanelElements = int64_t{1} << 23;

// Columns j0..j0+3 of C, rows [i0, i1), markers [k0, k1) of the 'N' kernel: every
// element gets its terms one at a time in increasing marker order.
[[gnu::always_inline]] inline void tile_n(double* c, int64_t ldc, const double* z, int64_t ldz, const double* w,
                                          int64_t j0, int64_t nj, int64_t i0, int64_t i1, int64_t k0, int64_t k1) {
  for (int64_t jj = 0; jj < nj; jj += 4) {
    const int64_t j = j0 + jj;
    if (nj - jj >= 4) {
      double* c0 = c + j * ldc;
      double* c1 = c0 + ldc;
      double* c2 = c1 + ldc;
      double* c3 = c2 + ldc;
      int64_t k = k0;
      for (; k + 4 <= k1; k += 4) {
        const double* a0 = z + k * ldz;
        const double* a1 = a0 + ldz;
        const double* a2 = a1 + ldz;
        const double* a3 = a2 + ldz;
        const double w0 = w[k], w1 = w[k + 1], w2 = w[k + 2], w3 = w[k + 3];
        const double b00 = a0[j], b01 = a1[j], b02 = a2[j], b03 = a3[j];
        const double b10 = a0[j + 1], b11 = a1[j + 1], b12 = a2[j + 1], b13 = a3[j + 1];
        const double b20 = a0[j + 2], b21 = a1[j + 2], b22 = a2[j + 2], b23 = a3[j + 2];
        const double b30 = a0[j + 3], b31 = a1[j + 3], b32 = a2[j + 3], b33 = a3[j + 3];
#pragma omp simd
        for (int64_t i = i0; i < i1; ++i) {
          const double x0 = a0[i], x1 = a1[i], x2 = a2[i], x3 = a3[i];
          double s0 = c0[i], s1 = c1[i], s2 = c2[i], s3 = c3[i];
          s0 += (x0 * b00) * w0;
          s0 += (x1 * b01) * w1;
          s0 += (x2 * b02) * w2;
          s0 += (x3 * b03) * w3;
          s1 += (x0 * b10) * w0;
          s1 += (x1 * b11) * w1;
          s1 += (x2 * b12) * w2;
          s1 += (x3 * b13) * w3;
          s2 += (x0 * b20) * w0;
          s2 += (x1 * b21) * w1;
          s2 += (x2 * b22) * w2;
          s2 += (x3 * b23) * w3;
          s3 += (x0 * b30) * w0;
          s3 += (x1 * b31) * w1;
          s3 += (x2 * b32) * w2;
          s3 += (x3 * b33) * w3;
          c0[i] = s0;
          c1[i] = s1;
          c2[i] = s2;
          c3[i] = s3;
        }
      }
      for (; k < k1; ++k) {
        const double* a = z + k * ldz;
        const double wk = w[k], b0 = a[j], b1 = a[j + 1], b2 = a[j + 2], b3 = a[j + 3];
#pragma omp simd
        for (int64_t i = i0; i < i1; ++i) {
          const double x = a[i];
          c0[i] += (x * b0) * wk;
          c1[i] += (x * b1) * wk;
          c2[i] += (x * b2) * wk;
          c3[i] += (x * b3) * wk;
        }
      }
    } else {
      for (int64_t jr = j; jr < j0 + nj; ++jr) {
        double* cj = c + jr * ldc;
        for (int64_t k = k0; k < k1; ++k) {
          const double* a = z + k * ldz;
          const double wk = w[k], b = a[jr];
#pragma omp simd
          for (int64_t i = i0; i < i1; ++i) cj[i] += (a[i] * b) * wk;
        }
      }
    }
  }
}

// Result columns [b*128, b*128 + 128) of the lower triangle (with some elements
// above it in the diagonal tiles) of C := Z diag(w) Z' for Z stored 'N'.
[[gnu::always_inline]] inline void block_n(double* c, int64_t ldc, const double* z, int64_t ldz, const double* w,
                                           int64_t n, int64_t m, int64_t b) {
  const int64_t j0 = b * kColumnBlock, nj = std::min(kColumnBlock, n - j0);
  for (int64_t k0 = 0; k0 < m; k0 += kMarkerBlock) {
    const int64_t k1 = std::min(m, k0 + kMarkerBlock);
    for (int64_t i0 = j0; i0 < n; i0 += kRowBlock)
      tile_n(c, ldc, z, ldz, w, j0, nj, i0, std::min(n, i0 + kRowBlock), k0, k1);
  }
}

// Sums of (Z(k,i) Z(k,j)) w(k) over markers [k0, k1) for a 4 x 4 tile of the 'T'
// kernel: sixteen sums in registers, each split into vector lanes of markers.
[[gnu::always_inline]] inline void tile_t(double* c, int64_t ldc, const double* z, int64_t ldz, const double* w,
                                          int64_t i0, int64_t ni, int64_t j0, int64_t nj, int64_t k0, int64_t k1) {
  const double* p0 = z + (i0 + std::min<int64_t>(0, ni - 1)) * ldz;
  const double* p1 = z + (i0 + std::min<int64_t>(1, ni - 1)) * ldz;
  const double* p2 = z + (i0 + std::min<int64_t>(2, ni - 1)) * ldz;
  const double* p3 = z + (i0 + std::min<int64_t>(3, ni - 1)) * ldz;
  const double* q0 = z + (j0 + std::min<int64_t>(0, nj - 1)) * ldz;
  const double* q1 = z + (j0 + std::min<int64_t>(1, nj - 1)) * ldz;
  const double* q2 = z + (j0 + std::min<int64_t>(2, nj - 1)) * ldz;
  const double* q3 = z + (j0 + std::min<int64_t>(3, nj - 1)) * ldz;
  double s00 = 0, s01 = 0, s02 = 0, s03 = 0, s10 = 0, s11 = 0, s12 = 0, s13 = 0;
  double s20 = 0, s21 = 0, s22 = 0, s23 = 0, s30 = 0, s31 = 0, s32 = 0, s33 = 0;
#pragma omp simd reduction(+ : s00, s01, s02, s03, s10, s11, s12, s13, s20, s21, s22, s23, s30, s31, s32, s33)
  for (int64_t k = k0; k < k1; ++k) {
    const double wk = w[k];
    const double x0 = p0[k], x1 = p1[k], x2 = p2[k], x3 = p3[k];
    const double y0 = q0[k], y1 = q1[k], y2 = q2[k], y3 = q3[k];
    s00 += (x0 * y0) * wk;
    s01 += (x0 * y1) * wk;
    s02 += (x0 * y2) * wk;
    s03 += (x0 * y3) * wk;
    s10 += (x1 * y0) * wk;
    s11 += (x1 * y1) * wk;
    s12 += (x1 * y2) * wk;
    s13 += (x1 * y3) * wk;
    s20 += (x2 * y0) * wk;
    s21 += (x2 * y1) * wk;
    s22 += (x2 * y2) * wk;
    s23 += (x2 * y3) * wk;
    s30 += (x3 * y0) * wk;
    s31 += (x3 * y1) * wk;
    s32 += (x3 * y2) * wk;
    s33 += (x3 * y3) * wk;
  }
  const double s[4][4] = {{s00, s01, s02, s03}, {s10, s11, s12, s13}, {s20, s21, s22, s23}, {s30, s31, s32, s33}};
  for (int64_t b = 0; b < nj; ++b)
    for (int64_t a = 0; a < ni; ++a) c[(i0 + a) + (j0 + b) * ldc] += s[a][b];
}

// Result columns [4b, 4b + 4) of the lower triangle of C := Z' diag(w) Z for Z stored 'T'.
[[gnu::always_inline]] inline void block_t(double* c, int64_t ldc, const double* z, int64_t ldz, const double* w,
                                           int64_t n, int64_t m, int64_t b) {
  const int64_t j0 = b * 4, nj = std::min<int64_t>(4, n - j0);
  for (int64_t k0 = 0; k0 < m; k0 += kMarkerBlock) {
    const int64_t k1 = std::min(m, k0 + kMarkerBlock);
    for (int64_t i0 = j0; i0 < n; i0 += 4)
      tile_t(c, ldc, z, ldz, w, i0, std::min<int64_t>(4, n - i0), j0, nj, k0, k1);
  }
}

// One build per instruction set of the 'N' (T false) or 'T' (T true) block.
template <bool T>
void block_plain(double* c, int64_t ldc, const double* z, int64_t ldz, const double* w, int64_t n, int64_t m,
                 int64_t b) {
  if constexpr (T) {
    block_t(c, ldc, z, ldz, w, n, m, b);
  } else {
    block_n(c, ldc, z, ldz, w, n, m, b);
  }
}

#if defined(__x86_64__)
template <bool T>
[[gnu::target("avx2")]] void block_avx2(double* c, int64_t ldc, const double* z, int64_t ldz, const double* w,
                                        int64_t n, int64_t m, int64_t b) {
  if constexpr (T) {
    block_t(c, ldc, z, ldz, w, n, m, b);
  } else {
    block_n(c, ldc, z, ldz, w, n, m, b);
  }
}
template <bool T>
[[gnu::target("avx512f")]] void block_avx512(double* c, int64_t ldc, const double* z, int64_t ldz, const double* w,
                                             int64_t n, int64_t m, int64_t b) {
  if constexpr (T) {
    block_t(c, ldc, z, ldz, w, n, m, b);
  } else {
    block_n(c, ldc, z, ldz, w, n, m, b);
  }
}
#endif

using BlockKernel = void (*)(double*, int64_t, const double*, int64_t, const double*, int64_t, int64_t, int64_t);

// The widest build of a kernel the processor runs (no fused multiply-adds in any).
BlockKernel pick(BlockKernel plain, [[maybe_unused]] BlockKernel avx2, [[maybe_unused]] BlockKernel avx512) {
#if defined(__x86_64__)
  static const runtime::CpuBuilds family = runtime::cpu_builds(runtime::kCpuAvx512f, runtime::kCpuAvx2);
  switch (family.usable(-1)) {
    case 2:
      return avx512;
    case 1:
      return avx2;
    default:
      break;
  }
#endif
  return plain;
}

// Shared frame of the 'N' and 'T' kernels: checks, C := 0, the lower triangle, mirror.
void weighted(const char* routine, bool t, MatrixRef<double> c, MatrixRef<const double> z, const double* w) {
  const int64_t n = t ? z.cols : z.rows, m = t ? z.rows : z.cols;
  if (n < 1) return;
  require_square(routine, c, n);
  const int64_t ldz = blas_ld(routine, z), ldc = blas_ld(routine, c);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) c(i, j) = 0.0;
  if (m < 1) return;
#if defined(__x86_64__)
  static const BlockKernel kernel_n = pick(block_plain<false>, block_avx2<false>, block_avx512<false>);
  static const BlockKernel kernel_t = pick(block_plain<true>, block_avx2<true>, block_avx512<true>);
#else
  static const BlockKernel kernel_n = block_plain<false>, kernel_t = block_plain<true>;
#endif
  // Result columns in blocks over the team: each element is formed by one thread
  // in the same order whatever the team.
  double* cd = c.data;
  const double* zd = z.data;
  const int64_t nb = (n + kColumnBlock - 1) / kColumnBlock;
  const bool team = nb > 1 && n * m > 4096;
  if (!t) {
#pragma omp parallel for schedule(dynamic, 1) if (team)
    for (int64_t b = 0; b < nb; ++b) kernel_n(cd, ldc, zd, ldz, w, n, m, b);
  } else if (n < kColumnBlock) {
    // A few animals: the register tiles of the 'T' storage itself.
    const int64_t nb4 = (n + 3) / 4;
    for (int64_t b = 0; b < nb4; ++b) kernel_t(cd, ldc, zd, ldz, w, n, m, b);
  } else {
    // Z stored 'T': panels of markers are turned into the 'N' layout and go
    // through the 'N' kernel, so every element still takes its terms one at a
    // time in increasing marker order.
    const int64_t width = std::min(m, std::max(kPanelMin, kPanelElements / n / kMarkerBlock * kMarkerBlock));
    std::vector<double> panel(static_cast<size_t>(n * width));
    double* pd = panel.data();
    for (int64_t k0 = 0; k0 < m; k0 += width) {
      const int64_t kp = std::min(width, m - k0);
#pragma omp parallel if (team)
      {
#pragma omp for schedule(static)
        for (int64_t i0 = 0; i0 < n; i0 += 64) {
          const int64_t i1 = std::min(n, i0 + 64);
          for (int64_t k = 0; k < kp; ++k)
            for (int64_t i = i0; i < i1; ++i) pd[i + k * n] = zd[(k0 + k) + i * ldz];
        }
#pragma omp for schedule(dynamic, 1)
        for (int64_t b = 0; b < nb; ++b) kernel_n(cd, ldc, pd, n, w + k0, n, kp, b);
      }
    }
  }
  mirror_lower_to_upper(c);
}

void weighted_vector(const char* routine, bool t, MatrixRef<double> c, MatrixRef<const double> z,
                     VectorRef<const double> w) {
  const int64_t m = t ? z.rows : z.cols;
  if (w.size < m) stop_bad_argument(routine, "the weight vector is shorter than the number of markers");
  std::vector<double> wc(static_cast<size_t>(std::max<int64_t>(m, 0)));
  for (int64_t k = 0; k < m; ++k) wc[static_cast<size_t>(k)] = w[k];
  weighted(routine, t, c, z, wc.data());
}

void unweighted(const char* routine, std::string_view label, MatrixRef<double> c, MatrixRef<const double> z) {
  runtime::write_list(runtime::kStdoutUnit, label);
  const std::vector<double> ones(static_cast<size_t>(std::max<int64_t>(z.cols, 0)), 1.0);
  weighted(routine, false, c, z, ones.data());
}

// The diagonal by the formula, for either storage.
void uar(const char* routine, bool t, MatrixRef<double> g, MatrixRef<const double> z, VectorRef<const double> d,
         VectorRef<const double> p, VectorRef<const double> c, std::span<const uint64_t> missing) {
  runtime::write_list(runtime::kStdoutUnit, "UAR");
  const int64_t n = t ? z.cols : z.rows, m = t ? z.rows : z.cols;
  if (n < 1) return;
  require_square(routine, g, n);
  if (d.size < m || p.size < m || c.size < n) stop_bad_argument(routine, "d, p or c is shorter than its count");
  const bool masked = !missing.empty();
  if (masked && static_cast<int64_t>(missing.size()) * 64 < n * m)
    stop_bad_argument(routine, "the missing mask has fewer bits than Z has entries");
  for (int64_t i = 0; i < n; ++i)
    if (c[i] == 0.0) stop_bad_argument(routine, "a per-animal divisor c(i) is zero");
  // Terms of marker k: the work vector holds 2p(k).
  std::vector<double> twop(static_cast<size_t>(std::max<int64_t>(m, 0)));
  for (int64_t k = 0; k < m; ++k) twop[static_cast<size_t>(k)] = 2.0 * p[k];
  bool zero_divisor = false;
#pragma omp parallel for schedule(static) reduction(|| : zero_divisor) if (n * m > 65536)
  for (int64_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (int64_t k = 0; k < m; ++k) {
      const double zv = t ? z(k, i) : z(i, k);
      if (masked) {
        const int64_t bit = t ? k + i * m : i + k * n;
        if ((missing[static_cast<size_t>(bit >> 6)] >> (bit & 63)) & 1u) continue;
      } else if (zv == 0.0) {
        continue;
      }
      const double tp = twop[static_cast<size_t>(k)];
      const double x = zv + tp;
      if (d[k] == 0.0) {
        zero_divisor = true;
        continue;
      }
      s += ((x - (tp + 1.0)) * x + tp * p[k]) / d[k];
    }
    if (!zero_divisor) g(i, i) = s / c[i] + 1.0;
  }
  if (zero_divisor) stop_bad_argument(routine, "a per-marker divisor d(k) is zero at a marker with a genotype");
}

}  // namespace

void OPTML(MatrixRef<double> c, MatrixRef<const double> z) { unweighted("OPTML", "MMP - OPTML", c, z); }

void OPTMLP(MatrixRef<double> c, MatrixRef<const double> z) { unweighted("OPTMLP", "MMP - OPTMLP", c, z); }

void weighted_cross_product_n(MatrixRef<double> c, MatrixRef<const double> z, VectorRef<const double> w) {
  weighted_vector("weighted_cross_product_n", false, c, z, w);
}

void weighted_cross_product_t(MatrixRef<double> c, MatrixRef<const double> z, VectorRef<const double> w) {
  weighted_vector("weighted_cross_product_t", true, c, z, w);
}

void uar_diagonal_n(MatrixRef<double> g, MatrixRef<const double> z, VectorRef<const double> d,
                    VectorRef<const double> p, VectorRef<const double> c, std::span<const uint64_t> missing) {
  uar("uar_diagonal_n", false, g, z, d, p, c, missing);
}

void uar_diagonal_t(MatrixRef<double> g, MatrixRef<const double> z, VectorRef<const double> d,
                    VectorRef<const double> p, VectorRef<const double> c, std::span<const uint64_t> missing) {
  uar("uar_diagonal_t", true, g, z, d, p, c, missing);
}

void scale_by_sqrt_diagonals(MatrixRef<double> g, VectorRef<const double> d) {
  constexpr const char* routine = "scale_by_sqrt_diagonals";
  const int64_t n = g.rows;
  require_square(routine, g, n);
  if (d.size < n) stop_bad_argument(routine, "d is shorter than the order");
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i)
      if (!(d[i] * d[j] > 0.0)) stop_bad_argument(routine, "a product d(i) d(j) is not positive");
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) g(i, j) = g(i, j) / std::sqrt(d[i] * d[j]);
}

}  // namespace orvex::dense
