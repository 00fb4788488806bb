// Double-precision entry points over the generator library: each draws one
// single-precision variate from the current generator and widens it.
#pragma once

#include <cstdint>

namespace orvex::stats {

// Re-seeds the current generator with (seed, seed); the seed must lie in
// 1..2147483398, or the program stops.
void set_random_seed(int32_t seed);
// Uniform in (0, 1).
double random_uniform();
// Uniform between a and b (either order).
double random_uniform_ab(double a = 0.0, double b = 1.0);
// Integer uniform in a..b; b < a or more than 2147483647 values stop.
int32_t random_integer(int32_t a, int32_t b);
// Normal with a mean and a variance; a variance of 0 or below gives the mean
// without a draw.
double random_normal(double mean = 0.0, double variance = 1.0);
// scale times a chi-square variate with n >= 1 degrees of freedom.
double random_scaled_chisq(double scale, int32_t n);
// 1 / (scale times a chi-square variate with n >= 1 degrees of freedom).
double random_scaled_inv_chisq(double scale, int32_t n);

}  // namespace orvex::stats
