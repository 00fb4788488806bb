// Mean, sample variance and Pearson correlation of real vectors, the helpers
// every genomic check and diagnostic takes them from. None of them skips
// missing values: callers pass only valid values.
#pragma once

#include <optional>

#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// (Σd² − (Σd)²/n)/(n − 1) for the deviations d from the mean (the second term
// corrects the error of the computed mean); 0 for an empty vector, not a
// number for a single value. x is left as it is.
double centered_variance(runtime::VectorRef<const double> x);
// mean = Σx/n and the variance above; both not a number for an empty vector.
void mean_var_vector(runtime::VectorRef<const double> x, double& mean, double& variance);
// Σ(dx·dy)/(√(Σdx²·Σdy²) + 1e-20) over the length of x: 0 when either vector
// is constant. A y of another length prints "lengths of x and y differ, corr"
// and pairs its first values with x (y shorter than x stops the run).
void corr_vectors(runtime::VectorRef<const double> x, runtime::VectorRef<const double> y, double& r);
// The correlation, or 0 when a variance (given, or computed from its vector)
// is exactly 0. `unused` is never read. Trace lines at message level 1 or more.
double correlation_xy(runtime::VectorRef<const double> x, runtime::VectorRef<const double> y, int unused,
                      std::optional<double> vx = std::nullopt, std::optional<double> vy = std::nullopt);

}  // namespace orvex::genomic
