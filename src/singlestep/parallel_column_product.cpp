// Each thread owns a contiguous run of result columns and sums every element
// with k ascending, so no element is written by two threads and the additions
// into it come in one order on any team. The sums are cut into blocks of k
// taken in ascending order and of rows held in cache, with a packed copy of
// L's block that the team shares and five result columns at a time in
// registers: an element still receives its products one by one, each rounded
// and then added, in the order of k, so the bits are those of the plain
// triple loop in every instruction set.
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
constexpr int64_t kPcpRows = 128, kPcpDepth = 64, kPcpCols = 5;

// C(r, j..j+nj-1) += sum over k < kb of Lp(r, k) Rp(k, ·) for r < mb: Lp
// holds mbp >= mb rows (zero past mb) in slices of eight rows, each slice's
// kb steps of eight values one after the other, so that a slice streams
// through the cache; Rp holds kPcpCols values a k, each already repeated in
// every lane of V, so that it comes in with one load and no shuffle (on some
// processors a shuffle takes a slot of the multiply and add units). V is the
// build's register (four or eight lanes): the eight rows by kPcpCols columns
// of sums stay in registers, spelled as whole registers so the compiler
// keeps them there.
// Keeps v in a register from here on. Left alone, the compiler folds the
// loads of a and b into every multiply that reads them, and the loads, not
// the arithmetic, then set the kernel's pace.
template <bool kPin, class V>
[[gnu::always_inline]] inline void pcp_pin(V& v) {
#if defined(__x86_64__)
  if constexpr (kPin) asm("" : "+v"(v));
#endif
}

template <class V, bool kPin>
[[gnu::always_inline]] inline void pcp_block(const double* lp, int64_t mbp, int64_t kb, const double* rp, int nj,
                                             double* c, int64_t ldc, int64_t mb) {
  constexpr int kWidth = static_cast<int>(sizeof(V) / sizeof(double));
  constexpr int kParts = 8 / kWidth;
  for (int64_t r = 0; r < mbp; r += 8) {
    const int nr = static_cast<int>(std::min<int64_t>(8, mb - r));
    const double* slice = lp + r * kb;
    V acc[kParts][kPcpCols] = {};
    for (int q = 0; q < nj; ++q)
      for (int h = 0; h < kParts; ++h) {
        const int lanes = std::clamp(nr - h * kWidth, 0, kWidth);
        if (lanes == kWidth) {
          ln::load(acc[h][q], c + q * ldc + r + h * kWidth);
        } else if (lanes > 0) {
          ln::load_first(acc[h][q], c + q * ldc + r + h * kWidth, lanes);
        }
      }
    for (int64_t k = 0; k < kb; ++k) {
      // The slice's eight values of this k in one or two registers.
      V a0, a1;
      ln::load(a0, slice + k * 8);
      pcp_pin<kPin>(a0);
      if constexpr (kParts == 2) {
        ln::load(a1, slice + k * 8 + kWidth);
        pcp_pin<kPin>(a1);
      }
      const double* rk = rp + k * kPcpCols * kWidth;
#pragma GCC unroll 8
      for (int q = 0; q < kPcpCols; ++q) {
        V b;
        ln::load(b, rk + q * kWidth);
        pcp_pin<kPin>(b);
        const V p0 = a0 * b;
        acc[0][q] = acc[0][q] + p0;
        if constexpr (kParts == 2) {
          const V p1 = a1 * b;
          acc[1][q] = acc[1][q] + p1;
        }
      }
    }
    for (int q = 0; q < nj; ++q)
      for (int h = 0; h < kParts; ++h) {
        const int lanes = std::clamp(nr - h * kWidth, 0, kWidth);
        if (lanes == kWidth) {
          ln::store(c + q * ldc + r + h * kWidth, acc[h][q]);
        } else if (lanes > 0) {
          ln::store_first(c + q * ldc + r + h * kWidth, acc[h][q], lanes);
        }
      }
  }
}

using PcpBlock = void (*)(const double*, int64_t, int64_t, const double*, int, double*, int64_t, int64_t);
// A build's kernel and the lanes of its register (the copies of each value of Rp).
struct PcpKernel {
  PcpBlock block;
  int lanes;
};

void pcp_block_plain(const double* lp, int64_t mbp, int64_t kb, const double* rp, int nj, double* c, int64_t ldc,
                     int64_t mb) {
  pcp_block<ln::v4, false>(lp, mbp, kb, rp, nj, c, ldc, mb);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] void pcp_block_avx2(const double* lp, int64_t mbp, int64_t kb, const double* rp, int nj,
                                            double* c, int64_t ldc, int64_t mb) {
  pcp_block<ln::v4, true>(lp, mbp, kb, rp, nj, c, ldc, mb);
}
[[gnu::target("avx512f")]] void pcp_block_avx512(const double* lp, int64_t mbp, int64_t kb, const double* rp,
                                                 int nj, double* c, int64_t ldc, int64_t mb) {
  pcp_block<ln::v8, true>(lp, mbp, kb, rp, nj, c, ldc, mb);
}
#endif

PcpKernel pick_pcp_kernel() {
#if defined(__x86_64__)
  static const rt::CpuBuilds family = rt::cpu_builds(rt::kCpuAvx512f, rt::kCpuAvx2);
  const int build = family.usable(-1);
  if (build == 2) return {pcp_block_avx512, 8};
  if (build == 1) return {pcp_block_avx2, 4};
#endif
  return {pcp_block_plain, 4};
}

// lcol(k) returns a callable l(r) giving L(r, k). L is packed one block of
// k at a time into one array the whole team shares (each thread packs some
// blocks of rows, then all multiply), so that no thread gathers L again for
// its own columns; the block of R that a thread's columns need is packed by
// that thread, once per block of k.
template <class ColumnOfL>
void column_product_over_team(int64_t rows, int64_t K, ColumnOfL lcol, rt::MatrixRef<const double> R,
                              rt::MatrixRef<double> C, int threads) {
  const int team = rt::team_size(threads);
  const int64_t ncol = C.cols;
  if (rows <= 0 || ncol <= 0) return;
  const PcpKernel kernel = pick_pcp_kernel();
  const int64_t row_blocks = (rows + kPcpRows - 1) / kPcpRows;
  std::vector<double> lp;
  if (C.row_stride == 1) lp.resize(static_cast<size_t>(row_blocks * kPcpRows * std::min(kPcpDepth, K)));
#pragma omp parallel num_threads(team)
  {
#pragma omp master
    rt::note_team(kColumnProductLabel);
    const int64_t nt = omp_get_num_threads(), id = omp_get_thread_num();
    const int64_t j0 = ncol * id / nt, j1 = ncol * (id + 1) / nt;
    if (C.row_stride != 1) {
      for (int64_t j = j0; j < j1; ++j)
        for (int64_t k = 0; k < K; ++k) {
          const double rkj = R(k, j);
          const auto l = lcol(k);
          for (int64_t r = 0; r < rows; ++r) C(r, j) += l(r) * rkj;
        }
    } else {
      const int64_t groups = (j1 - j0 + kPcpCols - 1) / kPcpCols;
      const int64_t lanes = kernel.lanes;
      std::vector<double> rp(static_cast<size_t>(std::min(kPcpDepth, K) * kPcpCols * lanes * groups));
      for (int64_t k0 = 0; k0 < K; k0 += kPcpDepth) {
        const int64_t kb = std::min(kPcpDepth, K - k0);
#pragma omp for schedule(static)
        for (int64_t b = 0; b < row_blocks; ++b) {
          const int64_t r0 = b * kPcpRows, mb = std::min(kPcpRows, rows - r0), mbp = (mb + 7) / 8 * 8;
          double* block = lp.data() + b * kPcpRows * kb;
          for (int64_t k = 0; k < kb; ++k) {
            const auto l = lcol(k0 + k);
            for (int64_t r = 0; r < mbp; ++r)
              block[static_cast<size_t>(r / 8 * 8 * kb + k * 8 + r % 8)] = r < mb ? l(r0 + r) : 0.0;
          }
        }
        for (int64_t g = 0; g < groups; ++g) {
          const int64_t j = j0 + g * kPcpCols;
          const int nj = static_cast<int>(std::min(kPcpCols, j1 - j));
          double* dst = rp.data() + g * kb * kPcpCols * lanes;
          for (int64_t k = 0; k < kb; ++k)
            for (int q = 0; q < kPcpCols; ++q)
              std::fill_n(dst + (k * kPcpCols + q) * lanes, lanes, q < nj ? R(k0 + k, j + q) : 0.0);
        }
        for (int64_t b = 0; b < row_blocks; ++b) {
          const int64_t r0 = b * kPcpRows, mb = std::min(kPcpRows, rows - r0), mbp = (mb + 7) / 8 * 8;
          for (int64_t g = 0; g < groups; ++g) {
            const int64_t j = j0 + g * kPcpCols;
            const int nj = static_cast<int>(std::min(kPcpCols, j1 - j));
            kernel.block(lp.data() + b * kPcpRows * kb, mbp, kb, rp.data() + g * kb * kPcpCols * lanes, nj,
                         &C(r0, j), C.col_stride, mb);
          }
        }
        // The next block of k overwrites the shared packing.
#pragma omp barrier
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
