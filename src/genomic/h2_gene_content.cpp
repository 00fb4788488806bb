// The heritability-of-gene-content test of the genomic quality control. The
// three coefficient matrices are inverted once each; the SNPs' right-hand
// sides are then solved in blocks by one matrix product per block, each
// thread taking a contiguous run of blocks and each SNP writing only its own
// values, so the results do not depend on the team.
#include "genomic/h2_gene_content.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dense/cholesky.h"
#include "dense/dense_inverses.h"
#include "genomic/a22i_builder.h"
#include "genomic/dense_a22.h"
#include "genomic/genomic_map.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_store.h"
#include "genomic/matrix_info.h"
#include "genomic/relationship_inverses.h"
#include "runtime/blas_lapack.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "sparse/storage_types.h"
#include "stats/gene_content_likelihood.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// Right-hand sides of the SNPs `snps` into the columns of r (order n+1):
// r(0) = Σy, r(1+k) = y(k) with missing genotypes replaced by the mean of the
// others (0 when all are missing).
void fill_gene_content_rhs(const GenotypeMatrixView& g, std::span<const int64_t> snps, rt::MatrixRef<double> r) {
  const int64_t n = g.n_anim();
  const int64_t nb = static_cast<int64_t>(snps.size());
  if (g.snp_rows) {
    // SNPs in rows: one animal's genotypes of the block lie side by side.
    for (int64_t k = 0; k < n; ++k)
      for (int64_t b = 0; b < nb; ++b) r(1 + k, b) = g(snps[static_cast<size_t>(b)], k);
  } else {
    for (int64_t b = 0; b < nb; ++b) {
      const rt::VectorRef<double> y = g.snp(snps[static_cast<size_t>(b)]);
      for (int64_t k = 0; k < n; ++k) r(1 + k, b) = y[k];
    }
  }
  for (int64_t b = 0; b < nb; ++b) {
    double sum = 0.0;
    int64_t count = 0;
    for (int64_t k = 0; k < n; ++k) {
      const double y = r(1 + k, b);
      if (y != kMissingGenotype) {
        sum += y;
        ++count;
      }
    }
    const double mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
    double total = 0.0;
    for (int64_t k = 0; k < n; ++k) {
      double& y = r(1 + k, b);
      if (y == kMissingGenotype) y = mean;
      total += y;
    }
    r(0, b) = total;
  }
}

// s := C⁻¹·r for the columns of r; one product on the calling thread.
void solve_gene_content_block(rt::MatrixRef<const double> cinv, rt::MatrixRef<const double> r,
                              rt::MatrixRef<double> s) {
  const BlasInt m = static_cast<BlasInt>(cinv.rows);
  const BlasInt nb = static_cast<BlasInt>(r.cols);
  const BlasInt lda = static_cast<BlasInt>(cinv.col_stride);
  const BlasInt ldb = static_cast<BlasInt>(r.col_stride);
  const BlasInt ldc = static_cast<BlasInt>(s.col_stride);
  const double one = 1.0, zero = 0.0;
  dgemm_("N", "N", &m, &nb, &m, &one, cinv.data, &lda, r.data, &ldb, &zero, s.data, &ldc, 1, 1);
}

// h within [0, 1]; a value that is not a number stays one.
double clamp_passing_nan(double h) {
  if (std::isnan(h)) return h;
  if (h > 1.0) return 1.0;
  if (h < 0.0) return 0.0;
  return h;
}

}  // namespace

bool h2gc_fails(double h2_max, double lr) {
  return h2_max < kH2gcMaxThreshold && lr > stats::kGeneContentCriticalValue;
}

rt::Matrix<double> h2gc_fit_inverse() {
  rt::Matrix<double> x(3, 3);
  for (int v = 0; v < 3; ++v) {
    const double h = kH2gcHeritabilities[static_cast<size_t>(v)];
    x(0, v) = 1.0;
    x(1, v) = h;
    x(2, v) = h * h;
  }
  rt::Matrix<double> m(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int v = 0; v < 3; ++v) sum += x(i, v) * x(j, v);
      m(i, j) = sum;
    }
  return dense::cholesky_ginv_r8(m.ref());
}

H2gcVerdict h2gc_judge(const std::array<double, 3>& logl, const rt::Matrix<double>& minv) {
  // t = X·L with column v of X = (1, h_v, h_v²).
  std::array<double, 3> t{};
  for (size_t v = 0; v < 3; ++v) {
    const double h = kH2gcHeritabilities[v];
    t[0] += logl[v];
    t[1] += h * logl[v];
    t[2] += h * h * logl[v];
  }
  std::array<double, 3> b{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b[static_cast<size_t>(i)] += minv(i, j) * t[static_cast<size_t>(j)];
  H2gcVerdict out;
  out.h2_max = clamp_passing_nan(-b[1] / (2.0 * b[2]));
  out.lr = 2.0 * (logl[0] - logl[1]);
  out.fails = h2gc_fails(out.h2_max, out.lr);
  return out;
}

void h2gc_equations(rt::MatrixRef<const double> a22i, double lambda, rt::Matrix<double>& c, double& logdet) {
  const int64_t n = a22i.rows;
  if (c.rows() != n + 1 || c.cols() != n + 1) c = rt::Matrix<double>(n + 1, n + 1);
  // The Cholesky inverse reads the lower triangle only and mirrors its result
  // onto the upper one: the upper triangle is not filled. The columns are
  // shared over the caller's team (the tail of each is written once, by one
  // thread, so the matrix is the same on any team), largest first.
  const rt::MatrixRef<double> cr = c.ref();
  c(0, 0) = static_cast<double>(n);
  for (int64_t k = 1; k <= n; ++k) c(k, 0) = 1.0;
  const int nt = n > 256 ? rt::caller_team() : 1;
#pragma omp parallel for schedule(dynamic, 16) num_threads(nt)
  for (int64_t k = 0; k < n; ++k) {
    double* to = cr.data + (k + 1) * cr.col_stride + 1;
    const double* from = a22i.data + k * a22i.col_stride;
    for (int64_t j = k; j < n; ++j) to[j] = lambda * from[j * a22i.row_stride];
    to[k] += 1.0;
  }
  int32_t rank = 0;
  logdet = 0.0;
  dense::GETINVERSE(c.ref(), 0.0, rank, &logdet);
}

void h2gc_snp_pass(const GenotypeMatrixView& g, std::span<const int8_t> snpflag, rt::MatrixRef<const double> cinv,
                   double logdet, double lambda, int team, H2gcSnpValues& values) {
  const int64_t n = g.n_anim();
  const int64_t ns = std::min<int64_t>(g.n_snp(), static_cast<int64_t>(snpflag.size()));
  values.mu.resize(static_cast<size_t>(g.n_snp()), 0.0);
  values.sse.resize(static_cast<size_t>(g.n_snp()), 0.0);
  values.logl.resize(static_cast<size_t>(g.n_snp()), 0.0);
  std::vector<int64_t> in_use;
  for (int64_t i = 0; i < ns; ++i)
    if (snpflag[static_cast<size_t>(i)] == 0) in_use.push_back(i);
  const int64_t blocks = (static_cast<int64_t>(in_use.size()) + kH2gcSnpBlock - 1) / kH2gcSnpBlock;
  const int nt = rt::team_size(team);
  // Every product runs on the thread that asks for it: the BLAS is given a
  // team of one (inside a team of several it keeps to the calling thread
  // anyway), so the block products and their bits do not follow the team.
  rt::TeamScope scope;
  scope.set(1);
#pragma omp parallel num_threads(nt)
  {
#pragma omp master
    rt::note_team("h2gc snp pass");
    rt::Matrix<double> r(n + 1, kH2gcSnpBlock), s(n + 1, kH2gcSnpBlock);
#pragma omp for schedule(static)
    for (int64_t blk = 0; blk < blocks; ++blk) {
      const int64_t first = blk * kH2gcSnpBlock;
      const int64_t nb = std::min<int64_t>(kH2gcSnpBlock, static_cast<int64_t>(in_use.size()) - first);
      const std::span<const int64_t> snps(in_use.data() + first, static_cast<size_t>(nb));
      const rt::MatrixRef<double> rb = r.ref().block(0, 0, n + 1, nb);
      const rt::MatrixRef<double> sb = s.ref().block(0, 0, n + 1, nb);
      fill_gene_content_rhs(g, snps, rb);
      solve_gene_content_block(cinv, rb, sb);
      for (int64_t b = 0; b < nb; ++b) {
        const double mu = sb(0, b);
        double sse = 0.0;
        for (int64_t k = 0; k < n; ++k) {
          const double y = rb(1 + k, b);
          sse += y * (y - mu - sb(1 + k, b));
        }
        const double ve = sse / static_cast<double>(n - 1);
        const double va = ve / lambda;
        const size_t i = static_cast<size_t>(snps[static_cast<size_t>(b)]);
        values.mu[i] = mu;
        values.sse[i] = sse;
        values.logl[i] = stats::gene_content_log_likelihood(n, n, logdet, ve, va);
      }
    }
  }
}

std::vector<double> h2gc_solutions(const GenotypeMatrixView& g, int64_t snp, rt::MatrixRef<const double> cinv) {
  const int64_t n = g.n_anim();
  rt::Matrix<double> r(n + 1, 1), s(n + 1, 1);
  const int64_t one[] = {snp};
  fill_gene_content_rhs(g, one, r.ref());
  rt::TeamScope scope;
  scope.set(1);
  solve_gene_content_block(cinv, r.ref(), s.ref());
  return s.values();
}

void H2GC(std::span<int8_t> snpflag, int team) {
  const int nt = team >= 1 ? team : rt::caller_team();
  const GenotypeMatrixView g = genomic_genotype_view();
  const sparse::densem& a22 = genomic_a22_state().A22;
  const int64_t n = g.n_anim();
  if (n < 1 || a22.n != n || a22.a.rows() != n || a22.a.cols() != n) rt::stop_with_list(h2gc_msg::kNoA22, a22.n, n);
  const int64_t ns = std::min<int64_t>(g.n_snp(), static_cast<int64_t>(snpflag.size()));

  rt::write_line(rt::kStdoutUnit, "");
  rt::write_line(rt::kStdoutUnit, h2gc_msg::kTitle);
  mask_sex_chromosome(snpflag, 's');
  genomic_timer_start("start");

  std::array<double, 3> lambda{};
  for (size_t v = 0; v < 3; ++v) lambda[v] = (1.0 - kH2gcHeritabilities[v]) / kH2gcHeritabilities[v];
  sparse::densem a22i;
  {
    rt::TeamScope scope;
    scope.set(nt);
    create_inverse(a22i, a22, genomic_matrices_state().A22i.which);
  }
  std::array<H2gcSnpValues, 3> values;
  {
    rt::Matrix<double> c;
    for (size_t v = 0; v < 3; ++v) {
      double logdet = 0.0;
      {
        rt::TeamScope scope;
        scope.set(nt);
        h2gc_equations(a22i.a.ref(), lambda[v], c, logdet);
      }
      h2gc_snp_pass(g, snpflag, c.ref(), logdet, lambda[v], nt, values[v]);
    }
  }
  const rt::Matrix<double> minv = h2gc_fit_inverse();

  QcReportFile out(kH2gcFile, -1);
  out.fmt("(A)", h2gc_msg::kHeader);
  const rt::Format& line = rt::cached_format(kH2gcLineFormat);
  int64_t failed = 0;
  for (int64_t i = 0; i < ns; ++i) {
    const size_t si = static_cast<size_t>(i);
    if (snpflag[si] != 0) continue;
    const std::array<double, 3> logl{values[0].logl[si], values[1].logl[si], values[2].logl[si]};
    const H2gcVerdict verdict = h2gc_judge(logl, minv);
    const std::string_view status = verdict.fails ? h2gc_msg::kFail : h2gc_msg::kPass;
    const std::vector<rt::OutItem> items =
        rt::out_items(i + 1, logl[0], logl[1], logl[2], verdict.lr, verdict.h2_max, status);
    if (verdict.fails) {
      snpflag[si] = kH2gcFlag;
      if (failed == 0) rt::write_line(rt::kStdoutUnit, std::string(13, ' ') + std::string(h2gc_msg::kHeader));
      ++failed;
      rt::write_line(rt::kStdoutUnit, std::string(h2gc_msg::kScreenPrefix) + rt::format_string(line, items));
    }
    out.line(line, items);
  }
  out.close();
  double seconds = 0.0;
  genomic_timer_stop("stop", &seconds);
  rt::write_fmt(rt::kStdoutUnit, "(A,1X,I0,1X,A,F10.3,A)", h2gc_msg::kCount, failed, h2gc_msg::kElapsed, seconds,
                h2gc_msg::kSeeFile);
  mask_sex_chromosome(snpflag, 'u');
  dense_a22i_state().dense_A22i = std::move(a22i.a);
}

}  // namespace orvex::genomic
