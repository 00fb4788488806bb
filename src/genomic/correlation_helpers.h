// Mean, sample variance and Pearson correlation of real vectors, the helpers
// every genomic check and diagnostic takes them from. None of them skips
// missing values: callers pass only valid values.
#pragma once

#include <optional>

#include "genomic/vector_statistics.h"  // centered_variance, corr_vectors
#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// mean = Σx/n and the variance of centered_variance; both not a number for an empty vector.
void mean_var_vector(runtime::VectorRef<const double> x, double& mean, double& variance);
// The correlation, or 0 when a variance (given, or computed from its vector)
// is exactly 0. `unused` is never read. Trace lines at message level 1 or more.
double correlation_xy(runtime::VectorRef<const double> x, runtime::VectorRef<const double> y, int unused,
                      std::optional<double> vx = std::nullopt, std::optional<double> vy = std::nullopt);

}  // namespace orvex::genomic
