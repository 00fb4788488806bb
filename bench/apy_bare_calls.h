// The BLAS and LAPACK calls the APY steps are made of, timed alone on the
// caller's blocks: the references that the G blocks and the blocked inverse
// are set against, shared by the benchmarks that time those steps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench_util.h"
#include "dense/blas_frame.h"
#include "dense/cross_products.h"
#include "genotypes/centred_columns.h"
#include "runtime/big_alloc.h"
#include "runtime/blas_lapack.h"
#include "runtime/matrix_ref.h"

namespace orvex::bench {

// Seconds of DSYRK over the core columns into gpp (lower triangle, scaled by
// alpha, added) and of one DGEMM per block of `width` non-core columns into
// gpy, on columns decoded beforehand (not timed): every block multiplies the
// first block's columns, since the time does not depend on the values and the
// whole non-core block may not fit. `team` threads decode.
inline double apy_g_blocks_bare_seconds(int team, int64_t nm, int64_t n_core, int64_t n_young, int64_t width,
                                        genotypes::PackedView<const uint32_t> P, const std::vector<double>& wjj,
                                        const std::vector<double>& centres, double alpha, double* gpp,
                                        runtime::MatrixRef<double> gpy) {
  runtime::UnsetVector<double> zp(static_cast<size_t>(nm * n_core)), zy(static_cast<size_t>(nm * width));
  std::vector<double> rsum(static_cast<size_t>(nm));
  std::vector<double> gyy(static_cast<size_t>(width));
  double total = 0.0, dy = 0.0;
  genotypes::DO_DECODE_ZP(team, n_core, nm, P.nwords, P, wjj, centres,
                          runtime::MatrixRef<double>(zp.data(), nm, n_core), rsum, total);
  genotypes::decode_zp_block(1, width, n_core, nm, P.nwords, P, 1.0, wjj, centres,
                             runtime::MatrixRef<double>(zy.data(), nm, width), 0.0, gyy, rsum, dy);
  return seconds([&] {
    dense::INTERFACE_BLAS_DSYRK('L', 'T', static_cast<int32_t>(n_core), static_cast<int32_t>(nm), alpha, zp.data(),
                                static_cast<int32_t>(nm), 1.0, gpp, static_cast<int32_t>(n_core));
    for (int64_t c0 = 0; c0 < n_young; c0 += width) {
      const int64_t m = std::min(width, n_young - c0);
      dense::INTERFACE_BLAS_DGEMM('T', 'N', static_cast<int32_t>(n_core), static_cast<int32_t>(m),
                                  static_cast<int32_t>(nm), alpha, zp.data(), static_cast<int32_t>(nm), zy.data(),
                                  static_cast<int32_t>(nm), 1.0, gpy.data + c0 * gpy.col_stride,
                                  static_cast<int32_t>(gpy.col_stride));
    }
  });
}

// The blocked APY inverse kernel's calls, each timed alone.
struct ApyInverseCalls {
  double potrf = 0, potri = 0, dsymm = 0, dsyrk = 0;
  double sum() const { return potrf + potri + dsymm + dsyrk; }
};

// DPOTRF and DPOTRI of gpp (order np, lower, overwritten), DSYMM of the
// inverse with gpy a block of `block` columns at a time into one work block,
// and one DSYRK of all of gpy into gpp: the calls the blocked kernel makes,
// on the same sizes. gpy is only read.
inline ApyInverseCalls apy_inverse_calls_alone(int32_t np, int32_t ny, int32_t block, double* gpp,
                                               const double* gpy) {
  ApyInverseCalls a;
  const int32_t bw = std::min(block, ny);
  std::vector<double> w(static_cast<size_t>(np) * bw);
  int info = 0;
  a.potrf = seconds([&] { dpotrf_("L", &np, gpp, &np, &info, 1); });
  a.potri = seconds([&] { dpotri_("L", &np, gpp, &np, &info, 1); });
  a.dsymm = seconds([&] {
    for (int32_t pos = 0; pos < ny; pos += bw) {
      const int32_t width = std::min(bw, ny - pos);
      dense::INTERFACE_BLAS_DSYMM('L', 'L', np, width, 1.0, gpp, np, gpy + static_cast<size_t>(pos) * np, np, 0.0,
                                  w.data(), np);
    }
  });
  a.dsyrk = seconds([&] { dense::INTERFACE_BLAS_DSYRK('L', 'N', np, ny, 1.0, gpy, np, 1.0, gpp, np); });
  return a;
}

// Uniform in [-1, 1) from the generator.
inline double uniform_pm1(SplitMix& r) { return static_cast<double>(r.next() >> 11) * 0x1.0p-52 - 1.0; }

// Seconds of one DGEMM of order n on values in [-1, 1): the rate the
// inverse kernel's is set against.
inline double dgemm_order_seconds(int32_t n) {
  std::vector<double> a(static_cast<size_t>(n) * n), b(a.size()), c(a.size());
  SplitMix r{41};
  for (double& v : a) v = uniform_pm1(r);
  for (double& v : b) v = uniform_pm1(r);
  return seconds(
      [&] { dense::INTERFACE_BLAS_DGEMM('N', 'N', n, n, n, 1.0, a.data(), n, b.data(), n, 0.0, c.data(), n); });
}

}  // namespace orvex::bench
