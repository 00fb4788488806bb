// How well G agrees with A22: least-squares fits G = b0 + b1·A22 with the
// correlation over all elements, the diagonal, and the off-diagonal elements
// whose A22 value reaches a threshold (the correlation guard, which warns or
// stops on a low correlation); the correlation of genomic with pedigree
// inbreeding; and the mean squared off-diagonal difference of G and A22.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

// The five sums of a fit over N elements.
struct RegressionSums {
  double sa = 0.0, sa2 = 0.0, sg = 0.0, sg2 = 0.0, sag = 0.0;
  int64_t n = 0;
};
struct RegressionFit {
  double cov = 0.0, var_a = 0.0, var_g = 0.0, b0 = 0.0, b1 = 0.0, r = 0.0;
};
RegressionFit fit_regression(const RegressionSums& s);

// Report over all elements; G ← (G − b0)/b1 when `adjust`. A zero variance
// or a single element prints zero coefficients with a note and leaves G as
// it is.
void RegGonA(sparse::densem& G, const sparse::densem& A22, bool adjust);
// Report over the diagonal elements.
void RegGonADiag(const sparse::densem& G, const sparse::densem& A22);
// The guard's sums over the off-diagonal elements whose A22 value is at
// least thr (n counts them), and whether every element of G is finite; one
// pass over G and A22 by columns on `team` threads, the same bits on any team
// and processor build.
struct OffdiagSums {
  RegressionSums s;
  bool finite_g = true;
};
OffdiagSums offdiag_regression_sums(const sparse::densem& G, const sparse::densem& A22, double thr, int team);
// Report over the off-diagonal elements with A22 ≥ thrCorAG, then the guard:
// a correlation below thrWarnCorAG (or not a number) prints the warning box,
// one below thrStopCorAG (or G holding a value that is not finite) the stop
// box, and the run stops. One fused pass, parallel by columns, sums in
// column order.
void COR_OFFDIAG(const sparse::densem& G, const sparse::densem& A22);

// " Correlation of Genomic Inbreeding and Pedigree Inbreeding" and the
// correlation of x and y in F10.4 (0 for a constant vector).
void corr_inbreeding_g_a(runtime::VectorRef<const double> x, runtime::VectorRef<const double> y);
// Mean of (G − A22)² over the off-diagonal elements, printed and written as
// one line to `file` (an open failure prints a line and the run goes on).
// Below order 2 the mean is 0.
void avg_sq_diff_offdiag(std::string_view file, const sparse::densem& G, const sparse::densem& A22);

namespace grm_regressions_msg {
inline constexpr std::string_view kOrdersAll = "RegGonA: error matrix dimension not match";
inline constexpr std::string_view kOrdersDiag = "RegGonADiag: error matrix dimension not match";
inline constexpr std::string_view kRegressionLine = "    Estimating Regression Coefficients G = b0 11' + b1 A + e";
inline constexpr std::string_view kCoefficients = "    Regression coefficients b0 b1 = ";
inline constexpr std::string_view kNoElements = "    NO ELEMENTS to estimate statistics !!!";
inline constexpr std::string_view kNoVariance = "    NO VARIANCE of G or A to estimate statistics !!!";
inline constexpr std::string_view kFrame =
    " ***********************************************************************";
inline constexpr std::string_view kWarn = " * CORRELATION FOR OFF-DIAGONALS G & A22 IS LOW THAN ";
inline constexpr std::string_view kStop = " * STOP CORRELATION FOR OFF-DIAGONALS G & A22 IS LOW THAN ";
inline constexpr std::string_view kBoxEnd = "  !!!!!  *";
inline constexpr std::string_view kMisidentified =
    " * MISIDENTIFIED GENOMIC SAMPLES OR POOR QUALITY GENOMIC DATA *";
inline constexpr std::string_view kShortA22 =
    "avg_sq_diff_offdiag: A22 is smaller than G; order of G, rows and columns of A22:";
}  // namespace grm_regressions_msg

}  // namespace orvex::genomic
