// Each thread owns a contiguous run of result columns and sums every element
// with k ascending, so no element is written by two threads and the additions
// into it come in one order on any team. Every step is a fused multiply-add
// (the product is not rounded apart), in every build: the plain build calls
// the C library's fma, the vector builds the processor's, and both round
// once, so the bits are those of the plain loop C(r, j) = fma(L(r, k),
// R(k, j), C(r, j)) over k ascending in every build and on every team. The
// sums are cut into blocks of k taken in ascending order and of rows held in
// the second-level cache, with a packed copy of L's block that the team
// shares, and a tile of rows by a few result columns kept in registers.
#include "singlestep/parallel_column_product.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dense/cross_products.h"
#include "runtime/big_alloc.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/lanes.h"
#include "runtime/threads.h"

namespace orvex::singlestep {

namespace {

namespace rt = orvex::runtime;
namespace ln = orvex::runtime::lanes;

constexpr const char* kColumnProductLabel = "parallel column product";
// The blocking: rows of one packed block of L (a multiple of every build's
// tile height) and the longest block of k. C's tiles go to memory and back
// once a block of k. One thread keeps blocks of k short, so that a tile's
// panel of R stays in the first-level cache while the block's slices pass;
// a team, whose threads share the memory's bandwidth, takes long blocks of k
// over fewer rows (a block of L still fits the second-level cache). The
// blocking does not change the order of any sum.
struct PcpBlocking {
  int64_t rows, depth;
};
constexpr PcpBlocking kPcpAlone{96, 256}, kPcpTeam{48, 1024};
// The most values the shared packing of L holds (the block of k shrinks for
// tall L): 16 MB, which the last-level cache holds and which the C library
// hands out again from its heap to the next product instead of fresh pages.
constexpr int64_t kPcpShared = int64_t{2} << 20;

// c(0..8*kV-1, 0..kC-1) (leading dimension ldc) := c + sum over k < kb of
// a(·, k) b(k, ·), each step fused: a holds kb steps of 8 kV values, b kb
// steps of kC values. With `fresh` the tile starts from zero instead of c
// (the same bits as a c of zeros: fma(x, y, +0) is x y rounded, whatever
// the sign). P is the build's lane policy: its multiply-add is rounded once.
template <class P, int kV, int kC>
[[gnu::always_inline]] inline void pcp_tile(const double* a, const double* b, int64_t kb, double* c, int64_t ldc,
                                            bool fresh) {
  ln::v8 acc[kV][kC];
  for (int q = 0; q < kC; ++q)
    for (int h = 0; h < kV; ++h) {
      if (fresh) {
        acc[h][q] = ln::v8{};
      } else {
        ln::load(acc[h][q], c + q * ldc + h * 8);
      }
    }
  for (int64_t k = 0; k < kb; ++k) {
    ln::v8 x[kV];
    for (int h = 0; h < kV; ++h) ln::load(x[h], a + k * 8 * kV + h * 8);
    const double* bk = b + k * kC;
#pragma GCC unroll 8
    for (int q = 0; q < kC; ++q) {
      const double y = bk[q];
      for (int h = 0; h < kV; ++h) P::madd(acc[h][q], x[h], y);
    }
  }
  for (int q = 0; q < kC; ++q)
    for (int h = 0; h < kV; ++h) ln::store(c + q * ldc + h * 8, acc[h][q]);
}

// The tiles of one block: rows [0, mb) of C (leading dimension ldc) in slices
// of 8 kV rows of the packed block lp (mb rounded up, zero past mb), columns
// [0, nj) from the packed panel rp (kC values a k, zero past nj). Whole
// tiles go to C directly, the others through a small buffer.
template <class P, int kV, int kC>
[[gnu::always_inline]] inline void pcp_block(const double* lp, int64_t mb, int64_t kb, const double* rp, int nj,
                                             double* c, int64_t ldc, bool fresh) {
  constexpr int kR = 8 * kV;
  for (int64_t r = 0; r < mb; r += kR) {
    const double* slice = lp + r * kb;
    const int nr = static_cast<int>(std::min<int64_t>(kR, mb - r));
    if (nr == kR && nj == kC) {
      pcp_tile<P, kV, kC>(slice, rp, kb, c + r, ldc, fresh);
      continue;
    }
    double buf[kR * kC];
    for (int q = 0; q < kC; ++q)
      for (int i = 0; i < kR; ++i) buf[q * kR + i] = (fresh || q >= nj || i >= nr) ? 0.0 : c[r + i + q * ldc];
    pcp_tile<P, kV, kC>(slice, rp, kb, buf, kR, false);
    for (int q = 0; q < nj; ++q)
      for (int i = 0; i < nr; ++i) c[r + i + q * ldc] = buf[q * kR + i];
  }
}

using PcpBlock = void (*)(const double*, int64_t, int64_t, const double*, int, double*, int64_t, bool);
// A build's block routine and its tile: rows (a multiple of 8) and columns.
struct PcpKernel {
  PcpBlock block;
  int rows;
  int cols;
};

void pcp_block_plain(const double* lp, int64_t mb, int64_t kb, const double* rp, int nj, double* c, int64_t ldc,
                     bool fresh) {
  pcp_block<ln::Plain, 1, 6>(lp, mb, kb, rp, nj, c, ldc, fresh);
}
#if defined(__x86_64__)
// Sixteen registers: twelve sums, two of L and one of R.
[[gnu::target("avx2,fma")]] void pcp_block_avx2(const double* lp, int64_t mb, int64_t kb, const double* rp, int nj,
                                                double* c, int64_t ldc, bool fresh) {
  pcp_block<ln::Avx2, 1, 6>(lp, mb, kb, rp, nj, c, ldc, fresh);
}
// Thirty-two registers: twenty-four sums, three of L and one of R.
[[gnu::target("avx512f")]] void pcp_block_avx512(const double* lp, int64_t mb, int64_t kb, const double* rp, int nj,
                                                 double* c, int64_t ldc, bool fresh) {
  pcp_block<ln::Avx512, 3, 8>(lp, mb, kb, rp, nj, c, ldc, fresh);
}
#endif

PcpKernel pick_pcp_kernel() {
#if defined(__x86_64__)
  static const rt::CpuBuilds family = rt::cpu_builds(rt::kCpuAvx512f, rt::kCpuAvx2 | rt::kCpuFma);
  const int build = family.usable(-1);
  if (build == 2) return {pcp_block_avx512, 24, 8};
  if (build == 1) return {pcp_block_avx2, 8, 6};
#endif
  return {pcp_block_plain, 8, 6};
}

static_assert(kPcpAlone.rows % 24 == 0 && kPcpTeam.rows % 24 == 0,
              "a block of rows holds whole tiles of every build");

// lcol(k) returns a callable l(r) giving L(r, k). L is packed one block of
// k at a time into one array the whole team shares (each thread packs some
// blocks of rows, then all multiply), so that no thread gathers L again for
// its own columns; the panel of R that a thread's columns need is packed by
// that thread, once per block of k. With `fresh` C's elements are not read
// (C := L R): each thread is the first to write its own columns.
template <class ColumnOfL>
void column_product_over_team(int64_t rows, int64_t K, ColumnOfL lcol, rt::MatrixRef<const double> R,
                              rt::MatrixRef<double> C, int threads, bool fresh) {
  const int team = rt::team_size(threads);
  const int64_t ncol = C.cols;
  if (rows <= 0 || ncol <= 0) return;
  const PcpKernel kernel = pick_pcp_kernel();
  const PcpBlocking blocking = team > 1 ? kPcpTeam : kPcpAlone;
  const int64_t block_rows = blocking.rows;
  const int64_t row_blocks = (rows + block_rows - 1) / block_rows;
  const int64_t padded = row_blocks * block_rows;
  const int64_t depth = std::clamp<int64_t>(kPcpShared / padded, 16, blocking.depth);
  // The packings are written before they are read: their room starts unset
  // and is first touched by the team that packs it.
  rt::UnsetVector<double> lp;
  if (C.row_stride == 1 && K > 0) lp.resize(static_cast<size_t>(padded * std::min(depth, K)));
#pragma omp parallel num_threads(team)
  {
#pragma omp master
    rt::note_team(kColumnProductLabel);
    const int64_t nt = omp_get_num_threads(), id = omp_get_thread_num();
    const int64_t j0 = ncol * id / nt, j1 = ncol * (id + 1) / nt;
    if (C.row_stride != 1 || K == 0) {
      for (int64_t j = j0; j < j1; ++j) {
        if (fresh)
          for (int64_t r = 0; r < rows; ++r) C(r, j) = 0.0;
        for (int64_t k = 0; k < K; ++k) {
          const double rkj = R(k, j);
          const auto l = lcol(k);
          for (int64_t r = 0; r < rows; ++r) C(r, j) = std::fma(l(r), rkj, C(r, j));
        }
      }
    } else {
      const int64_t kc = kernel.cols, kr = kernel.rows;
      const int64_t groups = (j1 - j0 + kc - 1) / kc;
      rt::UnsetVector<double> rp(static_cast<size_t>(std::min(depth, K) * kc * groups));
      for (int64_t k0 = 0; k0 < K; k0 += depth) {
        const int64_t kb = std::min(depth, K - k0);
#pragma omp for schedule(static)
        for (int64_t b = 0; b < row_blocks; ++b) {
          const int64_t r0 = b * block_rows, mb = std::min(block_rows, rows - r0), mbp = (mb + kr - 1) / kr * kr;
          double* block = lp.data() + b * block_rows * kb;
          for (int64_t k = 0; k < kb; ++k) {
            const auto l = lcol(k0 + k);
            for (int64_t r = 0; r < mbp; ++r)
              block[static_cast<size_t>(r / kr * kr * kb + k * kr + r % kr)] = r < mb ? l(r0 + r) : 0.0;
          }
        }
        for (int64_t g = 0; g < groups; ++g) {
          const int64_t j = j0 + g * kc;
          const int64_t nj = std::min(kc, j1 - j);
          double* dst = rp.data() + g * kb * kc;
          for (int64_t k = 0; k < kb; ++k)
            for (int64_t q = 0; q < kc; ++q) dst[k * kc + q] = q < nj ? R(k0 + k, j + q) : 0.0;
        }
        for (int64_t b = 0; b < row_blocks; ++b) {
          const int64_t r0 = b * block_rows, mb = std::min(block_rows, rows - r0);
          for (int64_t g = 0; g < groups; ++g) {
            const int64_t j = j0 + g * kc;
            const int nj = static_cast<int>(std::min(kc, j1 - j));
            kernel.block(lp.data() + b * block_rows * kb, mb, kb, rp.data() + g * kb * kc, nj, &C(r0, j),
                         C.col_stride, fresh && k0 == 0);
          }
        }
        // The next block of k overwrites the shared packing.
#pragma omp barrier
      }
    }
  }
}

void stored_product(runtime::MatrixRef<const double> L, runtime::MatrixRef<const double> R,
                    runtime::MatrixRef<double> C, int threads, bool fresh) {
  const auto lcol = [&L](int64_t k) {
    const double* base = L.data + k * L.col_stride;
    const int64_t rs = L.row_stride;
    return [base, rs](int64_t r) { return base[r * rs]; };
  };
  column_product_over_team(C.rows, L.cols, lcol, R, C, threads, fresh);
}

constexpr const char* kBlasColumnLabel = "BLAS column product";

}  // namespace

void blas_column_product(runtime::MatrixRef<const double> L, runtime::MatrixRef<const double> R,
                         runtime::MatrixRef<double> C, int threads) {
  const int64_t m = C.rows, K = L.cols;
  if (m <= 0 || C.cols <= 0) return;
  const bool r_by_rows = R.row_stride != 1;
  const int64_t ldr = r_by_rows ? R.row_stride : R.col_stride;
  for_each_blas_column_run(C.cols, threads, kBlasColumnLabel, [&](int64_t j0, int64_t j1) {
    double* c = C.data + j0 * C.col_stride;
    if (K == 0) {
      for (int64_t j = 0; j < j1 - j0; ++j) std::fill(c + j * C.col_stride, c + j * C.col_stride + m, 0.0);
      return;
    }
    const double* r = r_by_rows ? R.data + j0 : R.data + j0 * R.col_stride;
    dense::INTERFACE_BLAS_DGEMM('N', r_by_rows ? 'T' : 'N', static_cast<int32_t>(m), static_cast<int32_t>(j1 - j0),
                                static_cast<int32_t>(K), 1.0, L.data, static_cast<int32_t>(L.col_stride), r,
                                static_cast<int32_t>(ldr), 0.0, c, static_cast<int32_t>(C.col_stride));
  });
}

void blas_row_run(runtime::MatrixRef<const double> L, runtime::MatrixRef<const double> R,
                  runtime::MatrixRef<double> C, int64_t i0, int64_t i1) {
  const int64_t n = C.cols, K = L.cols;
  if (i1 <= i0 || n <= 0) return;
  double* c = C.data + i0;
  if (K == 0) {
    for (int64_t j = 0; j < n; ++j) std::fill(c + j * C.col_stride, c + j * C.col_stride + (i1 - i0), 0.0);
    return;
  }
  const bool r_by_rows = R.row_stride != 1;
  const int64_t ldr = r_by_rows ? R.row_stride : R.col_stride;
  dense::INTERFACE_BLAS_DGEMM('N', r_by_rows ? 'T' : 'N', static_cast<int32_t>(i1 - i0), static_cast<int32_t>(n),
                              static_cast<int32_t>(K), 1.0, L.data + i0, static_cast<int32_t>(L.col_stride), R.data,
                              static_cast<int32_t>(ldr), 0.0, c, static_cast<int32_t>(C.col_stride));
}

void blas_row_product(runtime::MatrixRef<const double> L, runtime::MatrixRef<const double> R,
                      runtime::MatrixRef<double> C, int threads) {
  if (C.rows <= 0 || C.cols <= 0) return;
  for_each_blas_column_run(C.rows, threads, kBlasColumnLabel,
                           [&](int64_t i0, int64_t i1) { blas_row_run(L, R, C, i0, i1); });
}

void parallel_column_product(runtime::MatrixRef<const double> L, runtime::MatrixRef<const double> R,
                             runtime::MatrixRef<double> C, int threads) {
  stored_product(L, R, C, threads, false);
}

void parallel_column_product_into(runtime::MatrixRef<const double> L, runtime::MatrixRef<const double> R,
                                  runtime::MatrixRef<double> C, int threads) {
  stored_product(L, R, C, threads, true);
}

void parallel_column_product_gathered(runtime::MatrixRef<const double> A, std::span<const int32_t> row_codes,
                                      std::span<const int32_t> col_codes, runtime::MatrixRef<const double> R,
                                      runtime::MatrixRef<double> C, int threads, bool fresh) {
  const int32_t* rows = row_codes.data();
  const auto lcol = [&A, &col_codes, rows](int64_t k) {
    const double* base = A.data + (col_codes[static_cast<size_t>(k)] - 1) * A.col_stride;
    const int64_t rs = A.row_stride;
    return [base, rs, rows](int64_t r) { return base[(rows[r] - 1) * rs]; };
  };
  column_product_over_team(static_cast<int64_t>(row_codes.size()), static_cast<int64_t>(col_codes.size()), lcol, R,
                           C, threads, fresh);
}

}  // namespace orvex::singlestep
