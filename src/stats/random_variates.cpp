// The variates of the generator library. All arithmetic, constants and
// elementary functions are single precision, so that a seed reproduces the
// same variates bit for bit.
#include "stats/random_variates.h"

#include <cmath>
#include <string_view>

#include "runtime/stop.h"
#include "runtime/units.h"
#include "stats/random_generator.h"

namespace orvex::stats {

namespace rt = orvex::runtime;

namespace {

// Turns the output of the current generator into uniform, normal, exponential, gamma and
// chi-square values. Gamma draws are built from normal, exponential and uniform draws, and
// random_std_gamma picks its method by whether the shape reaches 1; the chi-square and rate-scaled
// draws go through it. Rejection makes the number of uniforms per value vary, and each uniform
// advances the shared generator, so changing the order or number of draws changes the values that
// follow. Constants that depend on the shape stay in the process-wide gamma cache between calls.
constexpr int32_t kLargestRange = 2147483561;  // the generator's integers less one

constexpr std::string_view kGenunfOrder = "LOW > High in GENUNF - Abort";
constexpr std::string_view kIgnuinOrder = "LOW > HIGH in IGNUIN";
constexpr std::string_view kIgnuinRange = " ( HIGH - LOW ) > 2,147,483,561 in IGNUIN";
constexpr std::string_view kGenchiDf = "DF <= 0 in GENCHI - ABORT";
constexpr std::string_view kGammaShape = "A <= 0 in random_std_gamma - ABORT";
constexpr std::string_view kGammaRateShape = "R <= 0 in random_gamma - ABORT";

// Half-normal quantiles of 1/2 + (i - 1)/64 and the method's tail increments,
// center thresholds and slopes (index 0 unused).
constexpr float kSnormA[33] = {0,         0,         0.03917609, 0.07841241, 0.1177699, 0.1573107, 0.1970991,
                               0.2372021, 0.2776904, 0.3186394,  0.3601299,  0.4022501, 0.4450965, 0.4887764,
                               0.5334097, 0.5791322, 0.626099,   0.6744898,  0.7245144, 0.7764218, 0.8305109,
                               0.8871466, 0.9467818, 1.00999,    1.077516,   1.150349,  1.229859,  1.318011,
                               1.417797,  1.534121,  1.67594,    1.862732,   2.153875};
constexpr float kSnormD[32] = {0,         0,         0,         0,         0,         0,         0.2636843,
                               0.2425085, 0.2255674, 0.2116342, 0.1999243, 0.1899108, 0.1812252, 0.1736014,
                               0.1668419, 0.1607967, 0.1553497, 0.1504094, 0.1459026, 0.14177,   0.1379632,
                               0.1344418, 0.1311722, 0.128126,  0.1252791, 0.1226109, 0.1201036, 0.1177417,
                               0.1155119, 0.1134023, 0.1114027, 0.1095039};
constexpr float kSnormT[32] = {
    0,          0.0007673828, 0.00230687, 0.003860618, 0.005438454, 0.007050699, 0.008708396, 0.01042357,
    0.01220953, 0.01408125,   0.01605579, 0.0181529,   0.02039573,  0.02281177,  0.02543407,  0.02830296,
    0.03146822, 0.03499233,   0.03895483, 0.04345878,  0.04864035,  0.05468334,  0.06184222,  0.07047983,
    0.08113195, 0.09462444,   0.1123001,  0.136498,    0.1716886,   0.2276241,   0.330498,    0.5847031};
constexpr float kSnormH[32] = {0,          0.03920617, 0.03932705, 0.03950999, 0.03975703, 0.04007093, 0.04045533,
                               0.04091481, 0.04145507, 0.04208311, 0.04280748, 0.04363863, 0.04458932, 0.04567523,
                               0.04691571, 0.04833487, 0.04996298, 0.05183859, 0.05401138, 0.05654656, 0.0595313,
                               0.06308489, 0.06737503, 0.07264544, 0.07926471, 0.08781922, 0.09930398, 0.1155599,
                               0.1404344,  0.1836142,  0.2790016,  0.7010474};
// Q(k) = sum over j <= k of (ln 2)^j / j! (index 0 unused).
constexpr float kSnormQ[9] = {0,         0.6931472, 0.9333737, 0.9888778, 0.9984959,
                              0.9998293, 0.9999833, 0.9999986, 0.9999999};

// The polynomial of the gamma method's log acceptance bound.
inline float gamma_q(float t, float v, float s, float s2, float q0) {
  // For small v the terms of the closed form below nearly cancel: 2 s2 ln(1 + v) begins with s t -
  // t^2/4. The series keeps only what remains, about 0.5 t^2 v/3, and so saves the digits that
  // single precision would lose.
  if (std::fabs(v) <= 0.25f) {
    const float p =
        ((((((0.1233795f * v - 0.1367177f) * v + 0.1423657f) * v - 0.1662921f) * v + 0.2000062f) * v - 0.250003f) *
             v +
         0.3333333f);
    return q0 + 0.5f * t * t * p * v;
  }
  return q0 - s * t + 0.25f * t * t + 2.0f * s2 * logf(1.0f + v);
}

// Algorithm GS, shapes below 1.
float gamma_small_shape(float a) {
  const float b0 = 1.0f + 0.3678794f * a;
  for (;;) {
    // p below 1 proposes a value below 1, otherwise one of at least 1. With a = 0.5, b0 is about
    // 1.184; a uniform of 0.5 gives p = 0.592 and x = p^2 = 0.350, which is returned if the
    // exponential draw is at least that large.
    const float p = b0 * random_uniform01();
    if (p < 1.0f) {
      const float x = expf(logf(p) / a);
      const float e = random_std_exponential();
      if (e < x) continue;
      return x;
    }
    const float x = -logf((b0 - p) / a);
    const float e = random_std_exponential();
    if (e < (1.0f - a) * logf(x)) continue;
    return x;
  }
}

// Algorithm GD, shapes of at least 1.
float gamma_large_shape(float a) {
  GammaCache& gc = random_state().gamma;
  // Two keys guard the cache: a1 for the values each call needs, a2 for those needed only after
  // the quick tests fail. Both start at 0, which no shape of at least 1 can match.
  if (a != gc.a1) {
    gc.a1 = a;
    gc.s2 = a - 0.5f;
    gc.s = sqrtf(gc.s2);
    gc.d = 5.656854f - 12.0f * gc.s;
  }
  const float s = gc.s, s2 = gc.s2;
  float t = random_std_normal();
  float x = s + 0.5f * t;
  const float g = x * x;
  if (t >= 0.0f) return g;
  float u = random_uniform01();
  // Quick acceptance without a logarithm; t and gc.d are both negative here. For a = 1, s is
  // 0.7071 and d is -2.828: t = -0.5 and u = 0.5 compare -0.125 with -1.414, so g = 0.4571^2 =
  // 0.209 is returned.
  if (t * t * t >= gc.d * u) return g;
  if (a != gc.a2) {
    gc.a2 = a;
    const float r = 1.0f / a;
    gc.q0 = ((((((0.0002424f * r + 0.00024511f) * r - 0.00007388f) * r + 0.00144121f) * r + 0.00801191f) * r +
              0.02083148f) *
                 r +
             0.04166669f) *
            r;
    if (a <= 3.686f) {
      gc.b = 0.463f + s + 0.178f * s2;
      gc.si = 1.235f;
      gc.c = 0.195f / s - 0.079f + 0.16f * s;
    } else if (a <= 13.022f) {
      gc.b = 1.654f + 0.0076f * s2;
      gc.si = 1.68f / s + 0.275f;
      gc.c = 0.062f / s + 0.024f;
    } else {
      gc.b = 1.77f;
      gc.si = 0.75f;
      gc.c = 0.1515f / s;
    }
  }
  // x > 0 means t > -2s and so v > -1, which the logarithm in gamma_q needs. Otherwise the normal
  // proposal is dropped and the loop below takes over.
  if (x > 0.0f) {
    const float v = t / (s + s);
    const float q = gamma_q(t, v, s, s2, gc.q0);
    if (logf(1.0f - u) <= q) return g;
  }
  for (;;) {
    const float e = random_std_exponential();
    u = random_uniform01();
    // u now spans -1 to 1. Its sign picks the side of gc.b on which the exponential step falls,
    // and its size is used again in the acceptance test.
    u = u + u - 1.0f;
    t = u >= 0.0f ? gc.b + gc.si * e : gc.b - gc.si * e;
    // With s at least 0.7071 this cutoff also keeps v above -0.51, so 1 + v stays positive.
    if (t < -0.7187449f) continue;
    const float v = t / (s + s);
    const float q = gamma_q(t, v, s, s2, gc.q0);
    // For q of 0 or below, exp(q) - 1 is not positive and the proposal cannot be accepted.
    if (q <= 0.0f) continue;
    // Near 0 the subtraction expf(q) - 1 would lose digits, so the polynomial replaces it up to
    // 0.5.
    const float w = q <= 0.5f ? ((((0.010293f * q + 0.0407753f) * q + 0.166829f) * q + 0.4999897f) * q + 1.0f) * q
                              : expf(q) - 1.0f;
    if (gc.c * std::fabs(u) > w * expf(e - 0.5f * t * t)) continue;
    // t has been replaced since g was computed, so x must be formed again.
    x = s + 0.5f * t;
    return x * x;
  }
}

// The stop of a shape or degrees of freedom of 0 or below.
void require_positive(float value, std::string_view message, std::string_view label) {
  // Written as value > 0 so that a NaN stops as well.
  if (value > 0.0f) return;
  rt::write_list(rt::kStdoutUnit, message);
  rt::write_list(rt::kStdoutUnit, label, value);
  rt::fatal_stop(message);
}

}  // namespace

float GENUNF(float low, float high) {
  if (low > high) {
    rt::write_list(rt::kStdoutUnit, "LOW > HIGH in GENUNF: LOW ", low, " HIGH: ", high);
    rt::write_list(rt::kStdoutUnit, "Abort");
    rt::fatal_stop(kGenunfOrder);
  }
  // Takes one uniform even when low equals high, unlike IGNUIN, which then returns without a draw.
  return low + random_uniform01() * (high - low);
}

int32_t IGNUIN(int32_t low, int32_t high) {
  // Taken in 64 bits because the difference of two 32-bit integers can overflow 32.
  const int64_t range = static_cast<int64_t>(high) - low;
  std::string_view error;
  if (low > high) {
    error = kIgnuinOrder;
  } else if (range > kLargestRange) {
    error = kIgnuinRange;
  }
  if (!error.empty()) {
    rt::write_list(rt::kStdoutUnit, error);
    rt::write_list(rt::kStdoutUnit, " LOW: ", low, " HIGH: ", high);
    rt::write_list(rt::kStdoutUnit, " Abort on Fatal ERROR");
    rt::fatal_stop(error);
  }
  if (low == high) return low;
  // For the full range n exceeds kLargestRange and the quotient in limit would be 0, so that case
  // has to leave before the loop.
  const int32_t n = static_cast<int32_t>(range) + 1;
  // The full range: every integer of the generator maps to one value, no rejection.
  if (range == kLargestRange) return static_cast<int32_t>(low + static_cast<int64_t>(rng_next_integer() - 1));
  const int32_t limit = (kLargestRange / n) * n;
  int32_t k;
  do {
    k = rng_next_integer() - 1;
  } while (k > limit);
  // For low 1 and high 6, n is 6 and k = 10 gives 1 + 4 = 5.
  return low + k % n;
}

// The first uniform gives the sign, one of 32 cells and the place in it. For 0.7, sgn is 1 and u
// becomes 12.8, so i = 12 and ustar = 0.8; that is above kSnormT[12], w is 0.7796 * 0.04459 =
// 0.0348, and -(0.4451 + 0.0348) = -0.480 is returned.
float random_std_normal() {
  float u = random_uniform01();
  const float sgn = u > 0.5f ? 1.0f : 0.0f;
  u = u + u - sgn;
  u = 32.0f * u;
  int i = static_cast<int>(u);
  // A uniform of exactly 0.5 keeps sgn 0 and scales to 32. Cell 31 with ustar = 1 keeps the table
  // indices in bounds.
  if (i == 32) i = 31;
  float m, w, tt, ustar;
  if (i != 0) {
    // Center.
    ustar = u - static_cast<float>(i);
    m = kSnormA[i];
    for (;;) {
      if (ustar > kSnormT[i]) {
        w = (ustar - kSnormT[i]) * kSnormH[i];
        break;
      }
      u = random_uniform01();
      w = u * (kSnormA[i + 1] - m);
      tt = (0.5f * w + m) * w;
      bool accepted = false;
      for (;;) {
        if (ustar > tt) {
          accepted = true;
          break;
        }
        u = random_uniform01();
        if (ustar >= u) {
          tt = u;
          ustar = random_uniform01();
          continue;
        }
        // The proposal failed; a fresh ustar goes back to the kSnormT test in the same cell.
        ustar = random_uniform01();
        break;
      }
      if (accepted) break;
    }
  } else {
    // Tail.
    i = 6;
    m = kSnormA[32];
    for (;;) {
      // Each doubling that stays below 1 moves m outward by one tail increment. The smallest
      // uniform, about 4.7e-10, enters as about 3e-8 and ends at i = 30, still inside kSnormD.
      u = u + u;
      if (u < 1.0f) {
        m = m + kSnormD[i];
        ++i;
      } else {
        break;
      }
    }
    u = u - 1.0f;
    for (;;) {
      w = u * kSnormD[i];
      // tt is ((m + w)^2 - m^2)/2. The loop below accepts w with probability exp(-tt) without
      // calling expf, by comparing uniforms until a descending run breaks; which of the two
      // comparisons breaks it decides.
      tt = (0.5f * w + m) * w;
      bool accepted = false;
      for (;;) {
        ustar = random_uniform01();
        if (ustar > tt) {
          accepted = true;
          break;
        }
        u = random_uniform01();
        if (ustar >= u) {
          tt = u;
          continue;
        }
        u = random_uniform01();
        break;
      }
      if (accepted) break;
    }
  }
  const float y = m + w;
  return sgn == 1.0f ? -y : y;
}

float random_normal_mean_sd(float mean, float sd) {
  const float z = random_std_normal();
  return sd * z + mean;
}

float random_std_exponential() {
  float m = 0.0f;
  float u = random_uniform01();
  for (;;) {
    // Each doubling that stays below 1 adds ln 2. A uniform of 0.2 doubles to 0.4, 0.8 and 1.6, so
    // m is 1.386 and u becomes 0.6; as 0.6 is at most ln 2, the result is 1.986.
    u = u + u;
    if (u < 1.0f) {
      m = m + kSnormQ[1];
    } else {
      break;
    }
  }
  u = u - 1.0f;
  if (u <= kSnormQ[1]) return m + u;
  int i = 1;
  float ustar = random_uniform01();
  float umin = ustar;
  // Above ln 2 the remainder is ln 2 times the smallest of several uniforms, and kSnormQ sets how
  // many. For u = 0.8 the loop stops at i = 2, after two uniforms.
  do {
    ustar = random_uniform01();
    if (ustar < umin) umin = ustar;
    ++i;
  } while (u > kSnormQ[i]);
  return m + umin * kSnormQ[1];
}

float random_std_gamma(float a) {
  require_positive(a, kGammaShape, "Value of A: ");
  return a >= 1.0f ? gamma_large_shape(a) : gamma_small_shape(a);
}

float random_gamma(float a, float r) {
  require_positive(r, kGammaRateShape, "Value of R: ");
  // r is the shape and a the rate, so the mean is r / a.
  return random_std_gamma(r) / a;
}

float GENCHI(float df) {
  require_positive(df, kGenchiDf, "Value of DF: ");
  // A chi-square with df degrees of freedom is twice a gamma of shape df / 2. df need not be
  // whole, and below 2 it takes the small-shape method.
  return 2.0f * random_std_gamma(0.5f * df);
}

}  // namespace orvex::stats
