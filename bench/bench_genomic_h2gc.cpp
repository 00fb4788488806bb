// The genomic library's gene-content test on a simulated herd: genotypes
// dropped through the pedigree for the youngest animals, the dense A22 of
// those animals. At each thread count, side by side in one run: the whole
// test; its SNP pass (blocked products with C⁻¹) against one DGEMM of the same
// shape; its three inversions against DPOTRF+DPOTRI alone on the same
// matrices (fastest of alternating rounds); and the quality-control run's gene-content step on the same data,
// with the largest difference between the two tests' LR columns.
// Usage: bench_genomic_h2gc [genotyped (3534)] [SNPs (50433)]
//                           [pedigree animals (3 x genotyped)] [thread counts... (1 2 8)]
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/a22i_builder.h"
#include "genomic/dense_a22.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/h2_gene_content.h"
#include "qc/qc_h2gc.h"
#include "qc/qc_h2gc_ainverse.h"
#include "runtime/blas_lapack.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace {

namespace rt = orvex::runtime;
namespace gn = orvex::genomic;
namespace ob = orvex::bench;

// Rounds of each inversion and of LAPACK alone; the fastest of each counts.
constexpr int kRounds = 3;

// A of every animal by the tabular method (parents before progeny), cut to
// the genotyped animals.
rt::Matrix<double> tabular_a22(const std::vector<int32_t>& ped, int32_t n, const std::vector<int32_t>& codes) {
  rt::Matrix<double> a(n + 1, n + 1);
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t s = ped[2 * static_cast<size_t>(i - 1)], d = ped[2 * static_cast<size_t>(i - 1) + 1];
    const bool ks = s >= 1 && s <= n, kd = d >= 1 && d <= n;
    for (int32_t j = 1; j < i; ++j) {
      const double v = (ks ? 0.5 * a(j, s) : 0.0) + (kd ? 0.5 * a(j, d) : 0.0);
      a(i, j) = v;
      a(j, i) = v;
    }
    a(i, i) = 1.0 + (ks && kd ? 0.5 * a(s, d) : 0.0);
  }
  const int64_t m = static_cast<int64_t>(codes.size());
  rt::Matrix<double> a22(m, m);
  for (int64_t k = 0; k < m; ++k)
    for (int64_t j = 0; j < m; ++j) a22(j, k) = a(codes[static_cast<size_t>(j)], codes[static_cast<size_t>(k)]);
  return a22;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n22 = argc > 1 ? std::atoi(argv[1]) : 3534;
  const int32_t ns = argc > 2 ? std::atoi(argv[2]) : 50433;
  const int32_t nped = argc > 3 ? std::atoi(argv[3]) : 3 * n22;
  std::vector<int> teams;
  for (int k = 4; k < argc; ++k) teams.push_back(std::atoi(argv[k]));
  if (teams.empty()) teams = {1, 2, 8};
  if (n22 < 2 || ns < 1 || nped < n22) {
    rt::write_line(rt::kStdoutUnit, "bench_genomic_h2gc: need 2 <= genotyped <= pedigree animals and SNPs >= 1");
    return 1;
  }

  ob::SplitMix rng{20261216};
  const std::vector<int32_t> ped = ob::herd_pedigree(nped, rng);
  const std::vector<int32_t> codes = ob::youngest_genotyped(nped, n22, rng);
  gn::reset_genomic_states();
  gn::GenotypeStore& gs = gn::genomic_genotype_store();
  gs.n_genotyped = n22;
  gs.n_snp = ns;
  gs.GenId = codes;
  gs.GenFlag.assign(static_cast<size_t>(n22), 0);
  gs.genotypes.assign(static_cast<size_t>(n22) * static_cast<size_t>(ns), 0.0);
  {
    std::vector<uint8_t> al(2 * (static_cast<size_t>(nped) + 1));
    for (int32_t i = 0; i < ns; ++i) {
      const uint64_t p = 10 + rng.next() % 81;  // percent
      for (int32_t a = 1; a <= nped; ++a)
        for (int t = 0; t < 2; ++t) {
          const int32_t par = ped[2 * static_cast<size_t>(a - 1) + static_cast<size_t>(t)];
          al[2 * static_cast<size_t>(a) + static_cast<size_t>(t)] =
              par >= 1 ? al[2 * static_cast<size_t>(par) + rng.next() % 2] : (rng.next() % 100 < p ? 1 : 0);
        }
      double* col = gs.genotypes.data() + static_cast<size_t>(i) * static_cast<size_t>(n22);
      for (int32_t k = 0; k < n22; ++k) {
        const size_t c = static_cast<size_t>(codes[static_cast<size_t>(k)]);
        col[k] = al[2 * c] + al[2 * c + 1];
      }
    }
  }
  orvex::sparse::densem& a22 = gn::genomic_a22_state().A22;
  a22.n = n22;
  a22.a = tabular_a22(ped, nped, codes);
  const std::vector<int8_t> start_flags(static_cast<size_t>(ns), 0);

  rt::write_line(rt::kStdoutUnit, rt::fmt("(A,I0,A,I0,A,I0,A)", "genotyped ", n22, ", SNPs ", ns, ", pedigree ",
                                          nped, " (shared machine: figures side by side)"));
  const gn::GenotypeMatrixView g = gn::genomic_genotype_view();
  for (const int t : teams) {
    // The whole test.
    std::vector<int8_t> flags = start_flags;
    const double whole = ob::quietly([&] { gn::H2GC(flags, t); });
    rt::Matrix<double> minv = gn::h2gc_fit_inverse();

    // Its pieces: the inversions and the SNP pass, next to LAPACK and DGEMM.
    const rt::Matrix<double>& a22i_m = gn::dense_a22i_state().dense_A22i;
    rt::Matrix<double> c;
    double inversions = 0.0, lapack = 0.0, pass = 0.0, dgemm = 0.0;
    std::array<gn::H2gcSnpValues, 3> values;
    for (size_t v = 0; v < 3; ++v) {
      const double h = gn::kH2gcHeritabilities[v];
      const double lambda = (1.0 - h) / h;
      double logdet = 0.0;
      // Rounds alternate between the test's inversion and LAPACK alone on the
      // same coefficient matrix; the fastest of each is kept (shared machine).
      double best_inv = 1e300, best_lapack = 1e300;
      for (int round = 0; round < kRounds; ++round) {
        best_inv = std::min(best_inv, ob::quietly([&] {
                              rt::TeamScope scope;
                              scope.set(t);
                              gn::h2gc_equations(a22i_m.ref(), lambda, c, logdet);
                            }));
        // DPOTRF+DPOTRI alone on the same coefficient matrix.
        rt::Matrix<double> m(c.rows(), c.cols());
        const BlasInt nn = static_cast<BlasInt>(c.rows());
        for (int64_t k = 0; k < c.rows(); ++k)
          for (int64_t j = 0; j < c.rows(); ++j)
            m(j, k) = (j == 0 || k == 0) ? (j == k ? static_cast<double>(n22) : 1.0)
                                         : lambda * a22i_m(j - 1, k - 1) + (j == k ? 1.0 : 0.0);
        best_lapack = std::min(best_lapack, ob::seconds([&] {
                                 rt::TeamScope scope;
                                 scope.set(t);
                                 BlasInt info = 0;
                                 dpotrf_("L", &nn, m.data(), &nn, &info, 1);
                                 dpotri_("L", &nn, m.data(), &nn, &info, 1);
                               }));
      }
      inversions += best_inv;
      lapack += best_lapack;
      pass += ob::seconds([&] { gn::h2gc_snp_pass(g, start_flags, c.ref(), logdet, lambda, t, values[v]); });
      {
        // One DGEMM with as many right-hand sides (at most 4096, memory).
        const int32_t cols = std::min(ns, 4096);
        const BlasInt m1 = static_cast<BlasInt>(n22 + 1), nc = static_cast<BlasInt>(cols);
        rt::Matrix<double> r(n22 + 1, cols, 1.0), s(n22 + 1, cols);
        const double one = 1.0, zero = 0.0;
        dgemm += ob::seconds([&] {
                   rt::TeamScope scope;
                   scope.set(t);
                   dgemm_("N", "N", &m1, &nc, &m1, &one, c.data(), &m1, r.data(), &m1, &zero, s.data(), &m1, 1, 1);
                 }) *
                 static_cast<double>(ns) / cols;
      }
    }

    // The quality-control run's step on the same data: heritabilities 0.98
    // (null) and 0.97 (alternative), its LR next to this test's.
    const std::vector<int32_t> none_m(static_cast<size_t>(ns), 0), none_a(static_cast<size_t>(n22), 0);
    orvex::qc::H2gcStore store;
    store.real64 = orvex::genotypes::MatrixRef<const double>(gs.genotypes.data(), n22, ns);
    store.layout = 'N';
    std::vector<double> mu0(static_cast<size_t>(ns)), ve0(mu0.size()), va0(mu0.size());
    std::vector<double> mu1(mu0.size()), ve1(mu0.size()), va1(mu0.size());
    orvex::qc::H2gcPass p0, p1;
    const double qc_seconds = ob::quietly([&] {
      p0 = orvex::qc::qc_h2gc_factor_ainverse(ped, none_m, none_a, codes,
                                              (1.0 - gn::kH2gcHeritabilities[1]) / gn::kH2gcHeritabilities[1], mu0,
                                              ve0, va0, store, t, true);
      p1 = orvex::qc::qc_h2gc_factor_ainverse(ped, none_m, none_a, codes,
                                              (1.0 - gn::kH2gcHeritabilities[0]) / gn::kH2gcHeritabilities[0], mu1,
                                              ve1, va1, store, t, false);
    });
    double worst_lr = 0.0;
    for (size_t i = 0; i < static_cast<size_t>(ns); ++i) {
      const double lr_qc = 2.0 * (orvex::qc::qc_h2gc_log_likelihood(p1.records, p1.q, p1.logdet, ve1[i], va1[i]) -
                                  orvex::qc::qc_h2gc_log_likelihood(p0.records, p0.q, p0.logdet, ve0[i], va0[i]));
      const double lr = gn::h2gc_judge({values[0].logl[i], values[1].logl[i], values[2].logl[i]}, minv).lr;
      if (std::isfinite(lr) && std::isfinite(lr_qc)) worst_lr = std::max(worst_lr, std::fabs(lr - lr_qc));
    }

    const double flops = 3.0 * 2.0 * static_cast<double>(n22 + 1) * static_cast<double>(n22 + 1) * ns;
    rt::write_line(
        rt::kStdoutUnit,
        rt::fmt("(A,I2,A,F9.3,A,F9.3,A,F9.3,A,F6.3,A,F9.3,A,F9.3,A,F6.3,A,F9.3,A,ES10.3)", "threads ", t,
                "  whole s ", whole, "  inversions s ", inversions, " (LAPACK ", lapack, ", ratio ",
                lapack > 0 ? inversions / lapack : 0.0, ")  pass s ", pass, " (DGEMM ", dgemm, ", rate ",
                pass > 0 ? dgemm / pass : 0.0, ")  qc step s ", qc_seconds, "  max |LR-LR_qc| ", worst_lr));
    rt::write_line(rt::kStdoutUnit,
                   rt::fmt("(A,F8.2,A,F8.2)", "          pass GFLOP/s ", pass > 0 ? flops / pass * 1e-9 : 0.0,
                           "  DGEMM GFLOP/s ", dgemm > 0 ? flops / dgemm * 1e-9 : 0.0));
  }
  return 0;
}
