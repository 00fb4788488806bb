// The double-precision wrappers: one single-precision variate each, widened
// before any further arithmetic.
#include "stats/random_wrappers.h"

#include <cmath>
#include <string_view>

#include "runtime/stop.h"
#include "runtime/units.h"
#include "stats/random_generator.h"
#include "stats/random_variates.h"

namespace orvex::stats {

namespace rt = orvex::runtime;

namespace {

constexpr std::string_view kSeedRange = " Seed out of range in set_random_seed - ABORT!";
constexpr std::string_view kIntegerBounds = "B < A in random_integer - ABORT";
constexpr std::string_view kIntegerRange = "B - A + 1 > 2147483647 in random_integer - ABORT";
constexpr std::string_view kChisqDf = "N < 1 in random_scaled_chisq - ABORT";
constexpr std::string_view kInvChisqDf = "N < 1 in random_scaled_inv_chisq - ABORT";

// Both chi-square samplers call this before drawing, so a bad n stops under their own message
// rather than inside the gamma variate.
void require_degrees_of_freedom(int32_t n, std::string_view message) {
  if (n >= 1) return;
  rt::write_list(rt::kStdoutUnit, message);
  rt::write_list(rt::kStdoutUnit, "Value of N: ", n);
  rt::fatal_stop(message);
}

// Twice a standard gamma variate of shape n/2, in single precision.
float chi_square_variate(int32_t n) {
  // Five degrees of freedom give shape 2.5; the doubling stays in single precision and the callers
  // widen its result.
  const float g = random_std_gamma(0.5f * static_cast<float>(n));
  return g + g;
}

}  // namespace

void set_random_seed(int32_t seed) {
  // Both components take the seed: it must suit the smaller modulus.
  if (seed < 1 || seed >= 2147483399) {
    rt::write_list(rt::kStdoutUnit, kSeedRange);
    rt::write_list(rt::kStdoutUnit, " SEED = ", seed, " Legal range is 1 to ", 2147483398);
    rt::fatal_stop(kSeedRange);
  }
  init_generator_constants();
  // The first draw may seed the generators, so one uniform is drawn and dropped before SETSD,
  // whose seeds then stand.
  static_cast<void>(random_uniform01());
  SETSD(seed, seed);
}

double random_uniform() { return static_cast<double>(random_uniform01()); }

double random_uniform_ab(double a, double b) {
  const double u = static_cast<double>(random_uniform01());
  // With u = 0.25, bounds 2 and 10 give 4, and the same bounds swapped give 8.
  return a + u * (b - a);
}

int32_t random_integer(int32_t a, int32_t b) {
  // Counted in 64 bits because the span can exceed int32_t: 0..2147483647 holds 2147483648 values
  // and stops, while 1..2147483647 just passes.
  const int64_t n = static_cast<int64_t>(b) - a + 1;
  if (b < a || n > 2147483647) {
    const std::string_view message = b < a ? kIntegerBounds : kIntegerRange;
    rt::write_list(rt::kStdoutUnit, message);
    rt::write_list(rt::kStdoutUnit, " A: ", a, " B: ", b);
    rt::fatal_stop(message);
  }
  const double u = static_cast<double>(random_uniform01());
  // For 3..7, n is 5, so u = 0.5 gives floor(2.5) = 2 and the result 5.
  return static_cast<int32_t>(a + static_cast<int64_t>(std::floor(u * static_cast<double>(n))));
}

double random_normal(double mean, double variance) {
  // Returning before the draw leaves the generator where it stood, so later variates do not shift.
  if (variance <= 0.0) return mean;
  const double z = static_cast<double>(random_std_normal());
  return mean + std::sqrt(variance) * z;
}

double random_scaled_chisq(double scale, int32_t n) {
  require_degrees_of_freedom(n, kChisqDf);
  return scale * static_cast<double>(chi_square_variate(n));
}

double random_scaled_inv_chisq(double scale, int32_t n) {
  require_degrees_of_freedom(n, kInvChisqDf);
  // A scale of 2 and a variate of 4 give 0.125.
  return 1.0 / (scale * static_cast<double>(chi_square_variate(n)));
}

}  // namespace orvex::stats
