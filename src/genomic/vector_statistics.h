// Statistics of real vectors for the genomic library's diagnostics: sample
// covariance, variance and correlations (divisor n - 1), and the deregression
// of one animal's proof from its parent average. Vectors of different lengths
// are reported and then used over the shorter length.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// What outlives a call: the zero-variance switch of Compute_corr_v2 (on at
// the start) and the share c of genetic variance the markers do not explain,
// used in the deregression weight (0 at the start).
struct VectorStatisticsState {
  bool corr_zero_variance_notes = true;
  double deregression_c = 0.0;
};
VectorStatisticsState& vector_statistics_state();
void reset_vector_statistics_state();

using RealVector = runtime::VectorRef<const double>;

// (Σd² − (Σd)²/n)/(n − 1) for the deviations d from the mean; 0 for an empty
// vector. The one variance kernel of the library (compute_var is this).
double centered_variance(RealVector x);
double compute_var(RealVector x);
// Σ(x − m)²/(n − 1); 0 for an empty vector.
double compute_var_plain(RealVector x);
// (Σxy − Σx·Σy/n)/(n − 1), with its sums printed at a positive message level.
double compute_cov(RealVector x, RealVector y);
// cov/√(v_x·v_y), the variances given or computed; 0 when one is exactly 0.
double Compute_corr(RealVector x, RealVector y, std::optional<double> var_x = {}, std::optional<double> var_y = {});
// Sxy/√(Sxx·Syy) from deviations; 0 when a sum of squares is 0. A given
// switch replaces the zero-variance switch for this and later calls.
double Compute_corr_v2(RealVector x, RealVector y, std::optional<bool> zero_variance_notes = {});
// Σ(dx·dy)/(√(Σdx²·Σdy²) + 1e-20): 0 for a constant or empty vector.
void corr_vectors(RealVector x, RealVector y, double& r);

// Deregression of a proof: ebv and rel hold the animal's, sire's and dam's
// breeding values and reliabilities; rel(1) is raised to at least the parent
// average's reliability. drp, and when asked the deregressed proof's
// reliability and weight; a given c is kept for later calls; `print` true
// prints the intermediate quantities. Fewer than three values stops.
void deregress_garrick(std::span<const double> ebv, std::span<double> rel, double h2, double& drp,
                       double* rel_drp = nullptr, double* weight = nullptr, std::optional<double> c = {},
                       std::optional<bool> print = {});

namespace vector_statistics_msg {
inline constexpr std::string_view kLengthsCorr = "lengths of x and y differ, corr";
inline constexpr std::string_view kLengthsCovar = "lengths of x and y differ, covar";
inline constexpr std::string_view kZero1 = "    Variance of 1st is Zero !!";
inline constexpr std::string_view kZero2 = "    Variance of 2nd is Zero !!";
inline constexpr std::string_view kShortProof =
    "deregress_garrick: fewer than three breeding values or reliabilities:";
}  // namespace vector_statistics_msg

}  // namespace orvex::genomic
