// Each thread owns a contiguous run of result columns and sums every element
// with k ascending, so no element is written by two threads and the additions
// into it come in one order on any team. The sums are cut into blocks of k
// taken in ascending order and of rows held in cache, with a packed copy of
// L's block and six result columns at a time in registers: an element still
// receives its products one by one, each rounded and then added, in the
// order of k, so the bits are those of the plain triple loop in every
// instruction set.
#include "singlestep/parallel_column_product.h"

#include <omp.h>

#include <algorithm>
#include <vector>

#include "runtime/cpu_dispatch.h"
#include "runtime/lanes.h"
#include "runtime/threads.h"

namespace orvex::singlestep {

namespace {

namespace rt = orvex::runtime;
namespace ln = orvex::runtime::lanes;

constexpr const char* kColumnProductLabel = "parallel column product";
// Rows and k of one packed block of L (256 KiB), and result columns a pass.
constexpr int64_t kPcpRows = 128, kPcpDepth = 256, kPcpCols = 6;

// C(r, j..j+nj-1) += sum over k < kb of Lp(r, k) Rp(k, ·) for r < mb: Lp
// holds mbp >= mb rows (zero past mb) in slices of eight rows, each slice's
// kb steps of eight values one after the other, so that a slice streams
// through the cache; Rp holds kPcpCols values a k.
[[gnu::always_inline]] inline void pcp_block(const double* lp, int64_t mbp, int64_t kb, const double* rp, int nj,
                                             double* c, int64_t ldc, int64_t mb) {
  for (int64_t r = 0; r < mbp; r += 8) {
    const int nr = static_cast<int>(std::min<int64_t>(8, mb - r));
    const double* slice = lp + r * kb;
    ln::v8 acc[kPcpCols] = {};
    for (int q = 0; q < nj; ++q) {
      if (nr == 8) {
        ln::load(acc[q], c + q * ldc + r);
      } else {
        ln::load_first(acc[q], c + q * ldc + r, nr);
      }
    }
    for (int64_t k = 0; k < kb; ++k) {
      ln::v8 a;
      ln::load(a, slice + k * 8);
      const double* rk = rp + k * kPcpCols;
      for (int q = 0; q < kPcpCols; ++q) {
        ln::v8 b;
        ln::splat(b, rk[q]);
        const ln::v8 p = a * b;
        acc[q] = acc[q] + p;
      }
    }
    for (int q = 0; q < nj; ++q) {
      if (nr == 8) {
        ln::store(c + q * ldc + r, acc[q]);
      } else {
        ln::store_first(c + q * ldc + r, acc[q], nr);
      }
    }
  }
}

using PcpKernel = void (*)(const double*, int64_t, int64_t, const double*, int, double*, int64_t, int64_t);

void pcp_block_plain(const double* lp, int64_t mbp, int64_t kb, const double* rp, int nj, double* c, int64_t ldc,
                     int64_t mb) {
  pcp_block(lp, mbp, kb, rp, nj, c, ldc, mb);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] void pcp_block_avx2(const double* lp, int64_t mbp, int64_t kb, const double* rp, int nj,
                                            double* c, int64_t ldc, int64_t mb) {
  pcp_block(lp, mbp, kb, rp, nj, c, ldc, mb);
}
[[gnu::target("avx512f")]] void pcp_block_avx512(const double* lp, int64_t mbp, int64_t kb, const double* rp,
                                                 int nj, double* c, int64_t ldc, int64_t mb) {
  pcp_block(lp, mbp, kb, rp, nj, c, ldc, mb);
}
#endif

PcpKernel pick_pcp_kernel() {
#if defined(__x86_64__)
  static const rt::CpuBuilds family = rt::cpu_builds(rt::kCpuAvx512f, rt::kCpuAvx2);
  const int build = family.usable(-1);
  if (build == 2) return pcp_block_avx512;
  if (build == 1) return pcp_block_avx2;
#endif
  return pcp_block_plain;
}

// lcol(k) returns a callable l(r) giving L(r, k).
template <class ColumnOfL>
void column_product_over_team(int64_t rows, int64_t K, ColumnOfL lcol, rt::MatrixRef<const double> R,
                              rt::MatrixRef<double> C, int threads) {
  const int team = rt::team_size(threads);
  const int64_t ncol = C.cols;
  if (rows <= 0 || ncol <= 0) return;
  const PcpKernel kernel = pick_pcp_kernel();
#pragma omp parallel num_threads(team)
  {
#pragma omp master
    rt::note_team(kColumnProductLabel);
    const int64_t nt = omp_get_num_threads(), id = omp_get_thread_num();
    const int64_t j0 = ncol * id / nt, j1 = ncol * (id + 1) / nt;
    if (j0 < j1 && C.row_stride != 1) {
      for (int64_t j = j0; j < j1; ++j)
        for (int64_t k = 0; k < K; ++k) {
          const double rkj = R(k, j);
          const auto l = lcol(k);
          for (int64_t r = 0; r < rows; ++r) C(r, j) += l(r) * rkj;
        }
    } else if (j0 < j1) {
      std::vector<double> lp(static_cast<size_t>(kPcpRows * kPcpDepth));
      std::vector<double> rp(static_cast<size_t>(kPcpDepth * kPcpCols));
      for (int64_t k0 = 0; k0 < K; k0 += kPcpDepth) {
        const int64_t kb = std::min(kPcpDepth, K - k0);
        for (int64_t r0 = 0; r0 < rows; r0 += kPcpRows) {
          const int64_t mb = std::min(kPcpRows, rows - r0), mbp = (mb + 7) / 8 * 8;
          for (int64_t k = 0; k < kb; ++k) {
            const auto l = lcol(k0 + k);
            for (int64_t r = 0; r < mbp; ++r)
              lp[static_cast<size_t>(r / 8 * 8 * kb + k * 8 + r % 8)] = r < mb ? l(r0 + r) : 0.0;
          }
          for (int64_t j = j0; j < j1; j += kPcpCols) {
            const int nj = static_cast<int>(std::min(kPcpCols, j1 - j));
            for (int64_t k = 0; k < kb; ++k)
              for (int q = 0; q < kPcpCols; ++q)
                rp[static_cast<size_t>(k * kPcpCols + q)] = q < nj ? R(k0 + k, j + q) : 0.0;
            kernel(lp.data(), mbp, kb, rp.data(), nj, &C(r0, j), C.col_stride, mb);
          }
        }
      }
    }
  }
}

}  // namespace

void parallel_column_product(runtime::MatrixRef<const double> L, runtime::MatrixRef<const double> R,
                             runtime::MatrixRef<double> C, int threads) {
  const auto lcol = [&L](int64_t k) {
    const double* base = L.data + k * L.col_stride;
    const int64_t rs = L.row_stride;
    return [base, rs](int64_t r) { return base[r * rs]; };
  };
  column_product_over_team(C.rows, L.cols, lcol, R, C, threads);
}

void parallel_column_product_gathered(runtime::MatrixRef<const double> A, std::span<const int32_t> row_codes,
                                      std::span<const int32_t> col_codes, runtime::MatrixRef<const double> R,
                                      runtime::MatrixRef<double> C, int threads) {
  const int32_t* rows = row_codes.data();
  const auto lcol = [&A, &col_codes, rows](int64_t k) {
    const double* base = A.data + (col_codes[static_cast<size_t>(k)] - 1) * A.col_stride;
    const int64_t rs = A.row_stride;
    return [base, rs, rows](int64_t r) { return base[(rows[r] - 1) * rs]; };
  };
  column_product_over_team(static_cast<int64_t>(row_codes.size()), static_cast<int64_t>(col_codes.size()), lcol, R,
                           C, threads);
}

}  // namespace orvex::singlestep
