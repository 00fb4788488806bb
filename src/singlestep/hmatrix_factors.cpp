// Cholesky factors of a dense matrix, of the APY genomic matrix and of the APY
// G-inverse, in place. The APY factorizations keep a copy of the lower
// triangle of the core block while LAPACK works on it, so that a core block
// that is not positive definite leaves the caller's blocks as they were
// rather than half factored.
#include "singlestep/hmatrix_factors.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "genomic/apy_inverse_kernels.h"
#include "runtime/blas_lapack.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "singlestep/hmatrix_blas.h"

namespace orvex::singlestep {

namespace rt = orvex::runtime;

namespace {

// Where column j of a lower triangle of order n starts in its packed copy.
int64_t hmatrix_packed_start(int64_t n, int64_t j) { return j * n - j * (j - 1) / 2; }

// The diagonal and lower triangle of a square view, column after column,
// copied by `team` threads into storage first touched by them.
rt::UnsetVector<double> hmatrix_save_lower(std::string_view routine, rt::MatrixRef<const double> a, int team) {
  const int64_t n = a.rows;
  rt::UnsetVector<double> saved = hmatrix_unset_array(routine, n * (n + 1) / 2);
  hmatrix_for_each("hmatrix_save_lower", team, n, [&](int64_t j) {
    double* dst = saved.data() + hmatrix_packed_start(n, j);
    for (int64_t i = j; i < n; ++i) dst[i - j] = a(i, j);
  });
  return saved;
}

void hmatrix_restore_lower(rt::MatrixRef<double> a, const rt::UnsetVector<double>& saved, int team) {
  const int64_t n = a.rows;
  hmatrix_for_each("hmatrix_restore_lower", team, n, [&](int64_t j) {
    const double* src = saved.data() + hmatrix_packed_start(n, j);
    for (int64_t i = j; i < n; ++i) a(i, j) = src[i - j];
  });
}

// The sum of squares of one column, always in the same order (four running
// sums by position modulo 4, then combined), whichever thread forms it.
double hmatrix_column_squares(const double* x, int64_t n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int64_t k = 0;
  for (; k + 4 <= n; k += 4) {
    s0 += x[k] * x[k];
    s1 += x[k + 1] * x[k + 1];
    s2 += x[k + 2] * x[k + 2];
    s3 += x[k + 3] * x[k + 3];
  }
  for (; k < n; ++k) s0 += x[k] * x[k];
  return (s0 + s1) + (s2 + s3);
}

// Non-core columns per rank-k update of the G-inverse factorization: the
// scaled copy of that many columns stays near 256 MB.
int64_t apygi_update_width(int64_t nc) {
  const int64_t target = (int64_t{1} << 25) / std::max<int64_t>(nc, 1);
  return std::clamp<int64_t>(target, 256, 4096);
}

}  // namespace

std::string apyg_mendelian_line(int64_t j, double m) {
  return rt::fmt("(A,I10,ES12.4)", genomic::kApyZeroMendelianPlain, j, m);
}

void cholesky_densem(sparse::densem& mat, int32_t& info) {
  const int64_t n = mat.n;
  if (n < 0 || mat.a.rows() != n || mat.a.cols() != n)
    stop_hmatrix_shape("cholesky_densem", "the values are not of the order n");
  BlasOperand a(mat.a.ref());
  const BlasInt bn = mat.n;
  const BlasInt lda = mat.n;
  BlasInt st = 0;
  dpotrf_("L", &bn, a.data(), &lda, &st, 1);
  info = st;
  for (int64_t c = 1; c < n; ++c)
    for (int64_t r = 0; r < c; ++r) mat.a(r, c) = 0.0;
}

void CHOLESKY_APYG(genomic::apy_structure& apy, int32_t& info, int32_t num_threads) {
  constexpr std::string_view routine = "CHOLESKY_APYG";
  ApyBlasBlocks b = apy_blas_blocks(routine, apy);
  const BlasInt nc = b.nc, ny = b.ny;
  const int team = rt::team_size(num_threads);
  const int copy_team = hmatrix_loop_team(static_cast<int64_t>(nc) * nc, team);
  const rt::UnsetVector<double> saved = hmatrix_save_lower(routine, b.gpp, copy_team);
  BlasOperand gpp(b.gpp);
  const BlasInt ldpp = gpp.ld();
  BlasInt st = 0;
  dpotrf_("L", &nc, gpp.data(), &ldpp, &st, 1);
  info = st;
  if (st != 0) {
    hmatrix_restore_lower(b.gpp, saved, copy_team);
    return;
  }
  gpp.write_back();

  BlasOperand gpy(b.gpy);
  const double one = 1.0;
  const BlasInt ldpy = gpy.ld();
  dtrsm_("L", "L", "N", "N", &nc, &ny, &one, gpp.data(), &ldpp, gpy.data(), &ldpy, 1, 1, 1, 1);
  gpy.write_back();

  // The Mendelian sampling terms; the first animal whose term is not
  // positive is reported after the loop, so that the line and the stop come
  // from the calling thread whatever the team.
  int64_t first_bad = std::numeric_limits<int64_t>::max();
  double* gyy = b.gyy;
  const auto term = [&](int64_t j) -> bool {
    const double m = gyy[j] - hmatrix_column_squares(gpy.at(0, j), nc);
    if (!(m > 0.0)) return false;
    gyy[j] = std::sqrt(m);
    return true;
  };
  if (team >= 2) {
#pragma omp parallel num_threads(team) reduction(min : first_bad)
    {
#pragma omp master
      rt::note_team("CHOLESKY_APYG");
#pragma omp for schedule(static)
      for (int64_t j = 0; j < ny; ++j)
        if (!term(j) && j < first_bad) first_bad = j;
    }
  } else {
    rt::note_team("CHOLESKY_APYG");
    for (int64_t j = 0; j < ny && first_bad == std::numeric_limits<int64_t>::max(); ++j)
      if (!term(j)) first_bad = j;
  }
  if (first_bad != std::numeric_limits<int64_t>::max()) {
    // A failing term leaves its Gyy entry as it was: form it once more.
    const double m = gyy[first_bad] - hmatrix_column_squares(gpy.at(0, first_bad), nc);
    rt::stop_with_lines({apyg_mendelian_line(first_bad + 1, m)});
  }
  info = 0;
}

void cholesky_ApyGi(genomic::apy_structure& apy, int32_t& info) {
  constexpr std::string_view routine = "cholesky_ApyGi";
  ApyBlasBlocks b = apy_blas_blocks(routine, apy);
  const BlasInt nc = b.nc, ny = b.ny;
  for (int64_t j = 0; j < ny; ++j)
    if (!(b.gyy[j] > 0.0) || !std::isfinite(b.gyy[j])) rt::stop_with_lines({kApyGiTooSmallGyy});

  const double minus_one = -1.0, one = 1.0;
  if (nc == 0) {
    // LAPACK's argument check refuses the empty core block (at least one
    // core animal is needed); the call only reaches its error handler.
    double dummy = 0.0;
    const BlasInt zero = 0;
    dsyrk_("L", "N", &nc, &ny, &minus_one, &dummy, &zero, &one, &dummy, &zero, 1, 1);
  }

  std::vector<double> d(static_cast<size_t>(ny)), r(static_cast<size_t>(ny));
  for (int64_t j = 0; j < ny; ++j) {
    d[static_cast<size_t>(j)] = std::sqrt(b.gyy[j]);
    r[static_cast<size_t>(j)] = 1.0 / d[static_cast<size_t>(j)];
  }

  // Gpp - B B' with B = Gpy diag(r), formed from scaled copies of column
  // blocks of Gpy, so that Gpy and Gyy change only once the core update has
  // been factored. The copies and scalings are passes over all of Gpy: they
  // run on the caller's team, one column per step.
  const int team = hmatrix_loop_team(static_cast<int64_t>(nc) * std::max<int64_t>(nc, ny));
  const rt::UnsetVector<double> saved = hmatrix_save_lower(routine, b.gpp, team);
  BlasOperand gpp(b.gpp);
  const BlasInt ldpp = gpp.ld();
  {
    BlasOperand gpy(b.gpy);
    const int64_t width = std::min<int64_t>(apygi_update_width(nc), std::max<BlasInt>(ny, 1));
    rt::UnsetVector<double> scaled = hmatrix_unset_array(routine, static_cast<int64_t>(nc) * width);
    for (int64_t j0 = 0; j0 < ny; j0 += width) {
      const BlasInt w = static_cast<BlasInt>(std::min<int64_t>(width, ny - j0));
      hmatrix_for_each("cholesky_ApyGi", team, w, [&](int64_t jj) {
        const double rj = r[static_cast<size_t>(j0 + jj)];
        const double* src = gpy.at(0, j0 + jj);
        double* dst = scaled.data() + jj * nc;
        for (int64_t k = 0; k < nc; ++k) dst[k] = src[k] * rj;
      });
      dsyrk_("L", "N", &nc, &w, &minus_one, scaled.data(), &nc, &one, gpp.data(), &ldpp, 1, 1);
    }
  }
  BlasInt st = 0;
  dpotrf_("L", &nc, gpp.data(), &ldpp, &st, 1);
  info = st;
  if (st != 0) {
    hmatrix_restore_lower(b.gpp, saved, team);
    return;
  }
  gpp.write_back();
  hmatrix_for_each("cholesky_ApyGi", team, ny, [&](int64_t j) {
    b.gyy[j] = d[static_cast<size_t>(j)];
    const double rj = r[static_cast<size_t>(j)];
    for (int64_t k = 0; k < nc; ++k) b.gpy(k, j) *= rj;
  });
}

}  // namespace orvex::singlestep
