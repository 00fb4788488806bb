// The deviations go to a temporary vector, so the caller's data (often a view
// into the genotype matrix) is never touched.
#include "genomic/correlation_helpers.h"

#include <cmath>
#include <limits>
#include <vector>

#include "genomic/genomic_options.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// Divides by the size without a test; mean_var_vector keeps empty vectors away from it.
double plain_mean(rt::VectorRef<const double> x) {
  double s = 0.0;
  for (int64_t i = 0; i < x.size; ++i) s += x[i];
  return s / static_cast<double>(x.size);
}

// The variance convention over the deviations from `mean`.
double variance_about(rt::VectorRef<const double> x, double mean) {
  std::vector<double> d(static_cast<size_t>(x.size));
  for (int64_t i = 0; i < x.size; ++i) d[static_cast<size_t>(i)] = x[i] - mean;
  double s = 0.0, s2 = 0.0;
  for (const double v : d) {
    s += v;
    s2 += v * v;
  }
  const double n = static_cast<double>(x.size);
  // The sum of deviations would be 0 in exact arithmetic; subtracting s * s / n removes what
  // rounding in the mean left. For 1, 2, 3, 6 the mean is 3, s is 0 and s2 is 14, giving 14 / 3.
  // One element gives 0 / 0, not a number.
  return (s2 - s * s / n) / (n - 1.0);
}

}  // namespace

void mean_var_vector(rt::VectorRef<const double> x, double& mean, double& variance) {
  // Also catches a negative size, which would become a huge length for the temporary vector.
  if (x.size <= 0) {
    mean = std::numeric_limits<double>::quiet_NaN();
    variance = mean;
    return;
  }
  mean = plain_mean(x);
  variance = variance_about(x, mean);
}

double correlation_xy(rt::VectorRef<const double> x, rt::VectorRef<const double> y, int /*unused*/,
                      std::optional<double> vx, std::optional<double> vy) {
  // Printed in the trace as the mean when the variance was given, because no mean is computed
  // then.
  constexpr double kGivenMean = -9999999.0;
  double mx = kGivenMean, my = kGivenMean, varx = 0.0, vary = 0.0;
  if (vx) varx = *vx;
  else mean_var_vector(x, mx, varx);
  if (vy) vary = *vy;
  else mean_var_vector(y, my, vary);
  const bool trace = genomic_options_state().msg >= 1;
  if (trace) {
    rt::write_list(rt::kStdoutUnit, "Correlation ");
    rt::write_list(rt::kStdoutUnit, "    Mean, Var x", mx, varx);
    rt::write_list(rt::kStdoutUnit, "    Mean, Var y", my, vary);
  }
  double r = 0.0;
  // The variances serve only this test and the trace; corr_vectors gets just the vectors. A NaN
  // variance is not equal to 0, so it still goes on to corr_vectors.
  if (varx == 0.0 || vary == 0.0) {
    if (trace && varx == 0.0) rt::write_list(rt::kStdoutUnit, "    Variance of X is Zero !!");
    if (trace && vary == 0.0) rt::write_list(rt::kStdoutUnit, "    Variance of Y is Zero !!");
  } else {
    corr_vectors(x, y, r);
  }
  if (trace) rt::write_list(rt::kStdoutUnit, "    corr(x,y)", r);
  return r;
}

}  // namespace orvex::genomic
