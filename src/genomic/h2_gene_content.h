// The genomic library's test of the heritability of gene content: each SNP in
// use is a trait of an animal model over the dense A22 of the genotyped
// animals; its restricted log-likelihood at three heritabilities close to 1
// is fitted by a parabola, and a SNP whose best heritability is low while the
// likelihood ratio between the two lower heritabilities is large is removed
// with code 10 and reported in "h2_gc_test".
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "genomic/genotype_passes.h"
#include "runtime/matrix_ref.h"

namespace orvex::genomic {

inline constexpr std::string_view kH2gcFile = "h2_gc_test";

// Texts of the test, as printed.
namespace h2gc_msg {
inline constexpr std::string_view kTitle = " Test of heritability of gene content";
inline constexpr std::string_view kHeader =
    "snp logL_h2_0.97 logL_h2_0.98 logL_h2_0.99 2(logL_h2_0.97-logL_h2_0.98) h2_max status";
inline constexpr std::string_view kScreenPrefix = "   H2_Test";
inline constexpr std::string_view kPass = "ok";
inline constexpr std::string_view kFail = "***";
inline constexpr std::string_view kCount = "   Number of SNP with low heritability of gene content(<0.98)";
inline constexpr std::string_view kElapsed = "elapsed time:";
inline constexpr std::string_view kSeeFile = " see file h2_gc_test for details";
// The run built no dense A22 of the genotyped animals: orders of A22 and of
// the genotyped animals follow.
inline constexpr std::string_view kNoA22 =
    "ERROR: h2_gene_content needs the dense A22 of the genotyped animals (A22 switched off?); order of A22, "
    "genotyped animals:";
}  // namespace h2gc_msg

// One SNP line of "h2_gc_test": number, L at the three heritabilities, LR,
// h2_max, status. The screen line puts "   H2_Test" before it.
inline constexpr std::string_view kH2gcLineFormat = "(I10,1X,5(G20.10,1X),A)";

// The heritabilities and the threshold on h2_max, single precision widened.
inline constexpr std::array<double, 3> kH2gcHeritabilities{static_cast<double>(0.97f), static_cast<double>(0.98f),
                                                           static_cast<double>(0.99f)};
inline constexpr double kH2gcMaxThreshold = static_cast<double>(0.98f);
inline constexpr int8_t kH2gcFlag = 10;

// SNPs whose right-hand sides are solved together by one matrix product.
inline constexpr int64_t kH2gcSnpBlock = 128;

// What the decision makes of one SNP's three log-likelihoods.
struct H2gcVerdict {
  double h2_max = 0.0;
  double lr = 0.0;
  bool fails = false;
};

// M⁻¹ for the parabola through the three heritabilities: M = X·Xᵀ with
// column v of X = (1, h_v, h_v²), inverted by the Cholesky generalized inverse.
runtime::Matrix<double> h2gc_fit_inverse();
// The rule: h2_max below the threshold and LR above the critical value (both
// comparisons false for a value that is not a number).
bool h2gc_fails(double h2_max, double lr);
// The parabola's maximising heritability cut to [0, 1] (a value that is not a
// number stays one), LR = 2(L1 − L2), and whether both exceed their thresholds.
H2gcVerdict h2gc_judge(const std::array<double, 3>& logl, const runtime::Matrix<double>& minv);

// c := the inverse of the coefficient matrix [[n, 1ᵀ], [1, I + λ·A22⁻¹]]
// (order n+1) and logdet := ln|C|; a matrix that is not positive definite
// stops the run.
void h2gc_equations(runtime::MatrixRef<const double> a22i, double lambda, runtime::Matrix<double>& c,
                    double& logdet);

// Per-SNP values of one heritability: mean estimate, SSE and log-likelihood;
// SNPs not in use keep what they held.
struct H2gcSnpValues {
  std::vector<double> mu;
  std::vector<double> sse;
  std::vector<double> logl;
};

// The SNP pass of one heritability on `team` threads: for every SNP with
// flag 0, y its genotypes (missing ones replaced by the mean of the others),
// s = C⁻¹·[Σy; y], SSE = Σ y(y − μ̂ − û), and L from σe² = SSE/(n − 1) and
// σu² = σe²/λ. `values` holds one entry per SNP.
void h2gc_snp_pass(const GenotypeMatrixView& g, std::span<const int8_t> snpflag,
                   runtime::MatrixRef<const double> cinv, double logdet, double lambda, int team,
                   H2gcSnpValues& values);

// s = C⁻¹·r of one SNP, as the pass forms it (μ̂ first, then û).
std::vector<double> h2gc_solutions(const GenotypeMatrixView& g, int64_t snp, runtime::MatrixRef<const double> cinv);

// The test on the library's dense A22 and genotype matrix with `snpflag` (one
// code per SNP), on `team` threads (the caller's team when 0): failing SNPs
// get code 10; the library's dense A22-inverse is recomputed by the method of
// its record. Without a dense A22 of the genotyped animals it stops before
// anything is changed.
void H2GC(std::span<int8_t> snpflag, int team = 0);

}  // namespace orvex::genomic
