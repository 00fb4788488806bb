// The gene-content passes on a simulated case of 2,000 genotyped animals,
// through the supernodal solver (its exported factor and its block solves)
// and through the classic package: each against an independent dense REML
// (the equations solved and measured by a dense Cholesky) and against each
// other, and the same bits on any team.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "genotypes/packed_code.h"
#include "pedigree/subpedigree.h"
#include "qc/qc_h2gc.h"
#include "qc/qc_h2gc_ainverse.h"
#include "qc_h2gc_test_util.h"
#include "runtime/blas_lapack.h"
#include "runtime/format.h"
#include "sparse/hash_matrix.h"
#include "sparse/sparse_interface.h"
#include "supernodal/vurl_state.h"

namespace orvex::qc {
namespace {

namespace gt = orvex::genotypes;

constexpr int32_t kPedigree = 2300;
constexpr int32_t kGenotyped = 2000;
constexpr int64_t kMarkers = 160;

struct Case {
  std::vector<int32_t> ped;  // 2 x kPedigree
  std::vector<int32_t> codes;
  std::vector<int32_t> animal_removed;
  std::vector<int32_t> marker_removed;
  std::vector<std::vector<int8_t>> g;  // [animal][marker]; 5 missing
  gt::PackedMatrix32 store;
};

// Overlapping generations, parents among the 600 animals before, some
// unknown; the youngest 2,000 of 2,300 genotyped. A few animals and markers removed,
// one marker all missing and one without variation.
Case make_case() {
  Case c;
  std::mt19937_64 rng(2026);
  c.ped.assign(2 * static_cast<size_t>(kPedigree), 0);
  for (int32_t i = 201; i <= kPedigree; ++i) {
    const int32_t lo = std::max(1, i - 600);
    if (rng() % 10 != 0) c.ped[2 * static_cast<size_t>(i - 1)] = lo + static_cast<int32_t>(rng() % 40);
    if (rng() % 8 != 0) c.ped[2 * static_cast<size_t>(i - 1) + 1] = lo + static_cast<int32_t>(rng() % (i - lo));
  }
  for (int32_t a = 0; a < kGenotyped; ++a) {
    c.codes.push_back(kPedigree - kGenotyped + 1 + a);
    c.animal_removed.push_back(a % 97 == 5 ? -1 : 0);
  }
  c.marker_removed.assign(kMarkers, 0);
  for (const int64_t j : {0, 33, 34, 150}) c.marker_removed[static_cast<size_t>(j)] = -1;
  c.g.assign(kGenotyped, std::vector<int8_t>(kMarkers, 0));
  for (int32_t a = 0; a < kGenotyped; ++a)
    for (int64_t j = 0; j < kMarkers; ++j) {
      const uint64_t u = rng() % 30;
      c.g[static_cast<size_t>(a)][static_cast<size_t>(j)] = static_cast<int8_t>(j == 7   ? 5
                                                                                : j == 8 ? 2
                                                                                : u == 0 ? 5
                                                                                         : static_cast<int>(u % 3));
    }
  c.store = gt::PackedMatrix32(gt::n_words_packed(kMarkers, 4), kGenotyped);
  for (int32_t a = 0; a < kGenotyped; ++a)
    gt::pack_genotypes32(kMarkers, c.g[static_cast<size_t>(a)], c.store.nwords, c.store.col(a));
  return c;
}

struct PassOut {
  H2gcPass info;
  std::vector<double> mu, ve, va, logl;
};

PassOut run_pass(const Case& c, double lambda, int threads, H2gcSolver solver = H2gcSolver::supernodal_blocks) {
  PassOut o;
  o.mu.assign(kMarkers, 0.0);
  o.ve = o.mu;
  o.va = o.mu;
  H2gcStore s;
  s.pack32 = c.store.view();
  s.layout = 'T';
  o.info = qc_h2gc_factor_ainverse(c.ped, c.marker_removed, c.animal_removed, c.codes, lambda, o.mu, o.ve, o.va, s,
                                   threads, false, solver);
  for (int64_t j = 0; j < kMarkers; ++j) {
    const auto u = static_cast<size_t>(j);
    o.logl.push_back(qc_h2gc_log_likelihood(o.info.records, o.info.q, o.info.logdet, o.ve[u], o.va[u]));
  }
  return o;
}

// The dense REML of every marker: C built densely from the same terms, its
// Cholesky factor from LAPACK, the solutions of all markers at once.
struct DenseReml {
  double logdet = 0.0;
  int32_t q = 0;
  int64_t records = 0;
  std::vector<double> mu, ve, logl;
};

DenseReml dense_reml(const Case& c, double lambda) {
  DenseReml r;
  const std::vector<int32_t> list = qc_h2gc_animal_list(c.codes, c.animal_removed, kPedigree);
  pedigree::SUBPEDIGREE subp;
  int status = -1;
  qc_h2gc_subpedigree_inbreeding(list, c.ped, subp, status);
  EXPECT_EQ(status, 0);
  r.q = subp.nsub;
  const int32_t n = subp.nsub + 1;
  sparse::sparse_hashm h;
  sparse::init_hashm(h, n);
  r.records = qc_ainverse_to_hashm(list, subp.iperm, subp.rped, subp.rf, lambda, h);
  std::vector<double> a = testing::dense_of(h);
  sparse::reset_hashm(h);
  const BlasInt nn = n;
  BlasInt info = 0;
  ::dpotrf_("L", &nn, a.data(), &nn, &info, 1);
  EXPECT_EQ(info, 0);
  for (int32_t i = 0; i < n; ++i) r.logdet += 2.0 * std::log(a[static_cast<size_t>(i) * n + i]);
  // Records: the called genotypes of the animals not removed, missing ones
  // replaced by the marker's mean of them.
  std::vector<double> y(static_cast<size_t>(kGenotyped) * kMarkers, 0.0);
  std::vector<double> b(static_cast<size_t>(n) * kMarkers, 0.0);
  for (int64_t j = 0; j < kMarkers; ++j) {
    double sum = 0.0;
    int64_t count = 0;
    for (int32_t i = 0; i < kGenotyped; ++i) {
      const int8_t v = c.g[static_cast<size_t>(i)][static_cast<size_t>(j)];
      if (c.animal_removed[static_cast<size_t>(i)] != 0 || v == 5) continue;
      sum += v;
      ++count;
    }
    const double mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
    double* bj = b.data() + j * n;
    for (int32_t i = 0; i < kGenotyped; ++i) {
      if (c.animal_removed[static_cast<size_t>(i)] != 0) continue;
      const int8_t v = c.g[static_cast<size_t>(i)][static_cast<size_t>(j)];
      const double yi = v == 5 ? mean : v;
      y[static_cast<size_t>(j) * kGenotyped + i] = yi;
      const int32_t k = subp.iperm[static_cast<size_t>(c.codes[static_cast<size_t>(i)] - 1)];
      bj[k] += yi;
      bj[0] += yi;
    }
  }
  std::vector<double> x = b;
  const BlasInt nrhs = kMarkers;
  ::dpotrs_("L", &nn, &nrhs, a.data(), &nn, x.data(), &nn, &info, 1);
  EXPECT_EQ(info, 0);
  for (int64_t j = 0; j < kMarkers; ++j) {
    const double* xj = x.data() + j * n;
    double s = 0.0, lo = 1e300, hi = -1e300;
    for (int32_t i = 0; i < kGenotyped; ++i) {
      if (c.animal_removed[static_cast<size_t>(i)] != 0) continue;
      const double yi = y[static_cast<size_t>(j) * kGenotyped + i];
      const int32_t k = subp.iperm[static_cast<size_t>(c.codes[static_cast<size_t>(i)] - 1)];
      s += yi * (yi - xj[0] - xj[k]);
      lo = std::min(lo, yi);
      hi = std::max(hi, yi);
    }
    if (lo == hi) s = 0.0;
    const double ve = s / static_cast<double>(r.records - 1);
    const double va = ve / lambda;
    r.mu.push_back(xj[0]);
    r.ve.push_back(ve);
    const double logl = ve > 0.0 && va > 0.0
                            ? -0.5 * (static_cast<double>(r.records - 1) + r.logdet +
                                      static_cast<double>(r.records - r.q - 1) * std::log(ve) + r.q * std::log(va))
                            : 0.0;
    r.logl.push_back(logl);
  }
  pedigree::subpedigree_reset(subp);
  return r;
}

double relative(double a, double b) {
  return a == b ? 0.0 : std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b));
}

// The solvers of a pass, the classic package's (the reference of the
// others) first.
constexpr H2gcSolver kSolvers[] = {H2gcSolver::classic_export, H2gcSolver::supernodal_export,
                                   H2gcSolver::supernodal_blocks};

TEST(QcH2gcBlocks, SupernodalPassesMatchDenseRemlAndTheClassicPackage) {
  const Case c = make_case();
  sparse::reset_qordane_state();
  for (const double h2 : {0.98, 0.5}) {
    const double lambda = (1.0 - h2) / h2;
    const DenseReml ref = dense_reml(c, lambda);
    std::vector<PassOut> runs;
    for (const H2gcSolver solver : kSolvers) runs.push_back(run_pass(c, lambda, 4, solver));
    const PassOut& classic = runs.front();
    for (size_t v = 0; v < runs.size(); ++v) {
      const PassOut& run = runs[v];
      const std::string which = "h2 " + std::to_string(h2) + " solver " + std::to_string(v);
      ASSERT_EQ(run.info.status, 0) << which;
      EXPECT_EQ(run.info.q, ref.q) << which;
      EXPECT_EQ(run.info.records, ref.records) << which;
      EXPECT_LE(relative(ref.logdet, run.info.logdet), 1e-12) << which;
      double worst_dense = 0.0, worst_classic = 0.0;
      for (int64_t j = 0; j < kMarkers; ++j) {
        const auto u = static_cast<size_t>(j);
        const std::string what = which + " marker " + std::to_string(j + 1);
        if (c.marker_removed[u] != 0) {
          EXPECT_EQ(run.mu[u], 0.0) << what;
          EXPECT_EQ(run.ve[u], 0.0) << what;
          continue;
        }
        if (j == 7 || j == 8) {
          // all missing, or every record the same: no residual, no likelihood
          EXPECT_EQ(run.ve[u], 0.0) << what;
          EXPECT_EQ(run.logl[u], 0.0) << what;
          continue;
        }
        EXPECT_NEAR(ref.mu[u], run.mu[u], 1e-10 * std::max(1.0, std::fabs(ref.mu[u]))) << what;
        EXPECT_LE(relative(ref.ve[u], run.ve[u]), 1e-10) << what;
        worst_dense = std::max(worst_dense, relative(ref.logl[u], run.logl[u]));
        worst_classic = std::max(worst_classic, relative(classic.logl[u], run.logl[u]));
      }
      EXPECT_LE(worst_dense, 1e-10) << which;
      EXPECT_LE(worst_classic, 1e-10) << which;
      RecordProperty("largest relative difference of logL, " + which,
                     runtime::fmt("(ES9.2,A,ES9.2,A)", worst_dense, " (dense), ", worst_classic, " (classic)"));
    }
  }
  // The passes leave the classic package selected and reset.
  EXPECT_FALSE(sparse::qordane_state().use_vurl);
  EXPECT_EQ(sparse::qordane_state().status, -1);
}

TEST(QcH2gcBlocks, ExportedCholeskyFactorIsSweptInPivotForm) {
  // The supernodal solver set to Cholesky exports l_ii and l_ji; the kernel
  // takes pivots and multipliers, so the rows are turned over first.
  const Case c = make_case();
  sparse::reset_qordane_state();
  const double lambda = (1.0 - 0.98) / 0.98;
  const DenseReml ref = dense_reml(c, lambda);
  const PassOut ldl = run_pass(c, lambda, 2, H2gcSolver::supernodal_export);
  supernodal::vurl_module_state().IPARM(19) = supernodal::type_CHOL;
  const PassOut chol = run_pass(c, lambda, 2, H2gcSolver::supernodal_export);
  supernodal::vurl_module_state().IPARM(19) = supernodal::type_LDL;
  ASSERT_EQ(chol.info.status, 0);
  EXPECT_NE(chol.ve, ldl.ve);
  double worst = 0.0;
  for (int64_t j = 0; j < kMarkers; ++j) {
    const auto u = static_cast<size_t>(j);
    if (c.marker_removed[u] != 0 || j == 7 || j == 8) continue;
    EXPECT_NEAR(ref.mu[u], chol.mu[u], 1e-10 * std::max(1.0, std::fabs(ref.mu[u]))) << j;
    worst = std::max({worst, relative(ref.ve[u], chol.ve[u]), relative(ref.logl[u], chol.logl[u])});
  }
  EXPECT_LE(worst, 1e-10);
}

TEST(QcH2gcBlocks, SameBitsOnEveryTeamAndWithTheOrderingKept) {
  // Batches hold 64 markers per thread, so the teams cut the markers into
  // batches differently, and the supernodal factorization runs on the team;
  // every marker still gets the same bits.
  const Case c = make_case();
  H2gcStore s;
  s.pack32 = c.store.view();
  s.layout = 'T';
  const double lambda = (1.0 - 0.98) / 0.98;
  const double lambda2 = (1.0 - 0.97) / 0.97;
  for (const H2gcSolver solver : {H2gcSolver::supernodal_export, H2gcSolver::supernodal_blocks}) {
    const auto which = static_cast<int>(solver);
    sparse::reset_qordane_state();
    const PassOut one = run_pass(c, lambda, 1, solver);
    ASSERT_EQ(one.info.status, 0) << which;
    for (const int threads : {2, 3, 8}) {
      const PassOut many = run_pass(c, lambda, threads, solver);
      EXPECT_EQ(one.info.logdet, many.info.logdet) << which << " " << threads;
      EXPECT_EQ(one.mu, many.mu) << which << " " << threads;
      EXPECT_EQ(one.ve, many.ve) << which << " " << threads;
      EXPECT_EQ(one.va, many.va) << which << " " << threads;
    }
    // Two passes sharing the ordering and symbolic factorization give the
    // bits of passes that order afresh.
    const PassOut fresh = run_pass(c, lambda2, 2, solver);
    std::vector<double> mu(kMarkers, 0.0), ve(mu), va(mu);
    qc_h2gc_factor_ainverse(c.ped, c.marker_removed, c.animal_removed, c.codes, lambda, mu, ve, va, s, 2, true,
                            solver);
    EXPECT_TRUE(sparse::qordane_state().use_vurl) << which;
    EXPECT_EQ(mu, one.mu) << which;
    EXPECT_EQ(ve, one.ve) << which;
    const H2gcPass second = qc_h2gc_factor_ainverse(c.ped, c.marker_removed, c.animal_removed, c.codes, lambda2, mu,
                                                    ve, va, s, 2, false, solver);
    EXPECT_EQ(second.logdet, fresh.info.logdet) << which;
    EXPECT_EQ(mu, fresh.mu) << which;
    EXPECT_EQ(ve, fresh.ve) << which;
    EXPECT_EQ(va, fresh.va) << which;
    EXPECT_FALSE(sparse::qordane_state().use_vurl) << which;
    EXPECT_EQ(sparse::qordane_state().status, -1) << which;
  }
}

}  // namespace
}  // namespace orvex::qc
