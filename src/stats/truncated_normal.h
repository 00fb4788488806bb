// Normal variates truncated to an interval (one uniform each, by inversion of
// the distribution function), truncated means, and multivariate normal vectors
// with components confined to intervals: the sequential, blocked and reordered
// conditional samplers and the sampler that confines the first component only.
#pragma once

#include <vector>

#include "dense/matrix_ref.h"

namespace orvex::stats {

// One variate of the normal distribution with the given mean and variance
// truncated to [a, b]; b < a or a variance <= 0 stops. Intervals far in a tail
// are inverted through the logarithm of the tail probability.
double GEN_TRUNC_NORMAL(double a, double b, double mean = 0.0, double variance = 1.0);
// E[(X - mu)/sigma] for X normal(mu, sigma^2) restricted to lower < X < upper;
// sigma <= 0 or lower >= upper stops.
double truncated_normal_mean(double mu, double upper, double lower, double sigma);

// Component i is confined to [a(i), b(i)] when a(i) < b(i), free otherwise.
// v must hold both triangles.
std::vector<double> sample_truncated_mvn_sequential(dense::VectorRef<const double> a,
                                                    dense::VectorRef<const double> b,
                                                    dense::VectorRef<const double> mean,
                                                    dense::MatrixRef<const double> v);
// The leading run of free components in one multivariate normal draw.
std::vector<double> sample_truncated_mvn_blocked(dense::VectorRef<const double> a, dense::VectorRef<const double> b,
                                                 dense::VectorRef<const double> mean,
                                                 dense::MatrixRef<const double> v);
// Free components first, in increasing order, then the constrained ones in
// decreasing order, by the blocked sampler.
std::vector<double> sample_truncated_mvn_reordered(dense::VectorRef<const double> a,
                                                   dense::VectorRef<const double> b,
                                                   dense::VectorRef<const double> mean,
                                                   dense::MatrixRef<const double> v);
// Component 1 confined to [lower, upper], the others conditional on it, through
// the Cholesky factor of v.
std::vector<double> sample_mvn_first_truncated(double lower, double upper, dense::VectorRef<const double> mean,
                                               dense::MatrixRef<const double> v);

}  // namespace orvex::stats
