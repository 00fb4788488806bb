// Single-precision variates of the generator library, all drawn from the
// current generator: uniform on an interval, integer uniform, standard normal
// (Ahrens-Dieter table method), standard exponential (algorithm SA) and gamma
// (algorithms GD and GS), and chi-square. Each consumes its uniforms in a fixed
// order, so one seed gives one sequence of variates.
#pragma once

#include <cstdint>

namespace orvex::stats {

// Uniform on [low, high]; low > high stops.
float GENUNF(float low, float high);
// Integer uniform on low..high; low > high or high - low > 2147483561 stops.
int32_t IGNUIN(int32_t low, int32_t high);
float random_std_normal();
// sd * random_std_normal() + mean.
float random_normal_mean_sd(float mean, float sd);
float random_std_exponential();
// Gamma variate of shape a and scale 1; a shape of 0 or below stops.
float random_std_gamma(float a);
// Gamma variate of rate a and shape r: random_std_gamma(r) / a; r <= 0 stops.
float random_gamma(float a, float r);
// Chi-square variate with df > 0 degrees of freedom; df <= 0 stops.
float GENCHI(float df);

}  // namespace orvex::stats
