// Incomplete beta ratio: a decision tree over (a, b, x, y) picks the method that
// keeps full double-precision significance in that region.
#include "stats/incomplete_beta.h"

#include <algorithm>
#include <cmath>

#include "stats/beta_kernels.h"
#include "stats/dist_elementary.h"
#include "stats/incomplete_gamma.h"
#include "stats/log_gamma.h"

namespace orvex::stats {

// Gives I_x(a, b) for b negligible beside both 1 and a, as (b / a) * x^a * (1 + a * s), where s
// sums x^n / (a + n) from n = 1. For a tiny a, x^a is taken as 1, and a power that would underflow
// returns 0.
double beta_ratio_small_b(double a, double b, double x, double eps) {
  double r = 1.0;
  if (a > 0.001 * eps) {
    const double t = a * std::log(x);
    if (t < exp_arg_limit(1)) return 0.0;
    r = std::exp(t);
  }
  r = (b / a) * r;
  const double tol = eps / a;
  double an = a + 1.0;
  double t = x;
  double s = t / an;
  double c;
  do {
    an += 1.0;
    t = x * t;
    c = t / an;
    s += c;
  } while (std::fabs(c) > tol);
  return r * (1.0 + a * s);
}

// Returns the complement 1 - I_x(a, b), not the ratio, for a negligible beside 1 and b, with b * x
// at most 1. The caller must store it in w1.
double beta_ratio_small_a(double a, double b, double x, double eps) {
  constexpr double g = 0.577215664901533;
  const double bx = b * x;
  double t = x - bx;
  double c;
  // For huge b, digamma(b) and ln b agree to working precision, so the two logarithms merge into
  // ln(b * x).
  if (b * eps <= 0.02) {
    c = std::log(x) + digamma(b) + g + t;
  } else {
    c = std::log(bx) + g + t;
  }
  const double tol = 5.0 * eps * std::fabs(c);
  double j = 1.0, s = 0.0, aj;
  do {
    j += 1.0;
    t = t * (x - bx / j);
    aj = t / j;
    s += aj;
  } while (std::fabs(aj) > tol);
  return -a * (c + s);
}

double beta_power_series(double a, double b, double x, double eps) {
  if (x == 0.0) return 0.0;
  double result;
  const double a0 = std::min(a, b);
  // The factor x^a / (a * B(a, b)) is formed differently by parameter size, so that gamma
  // functions of small arguments are not obtained through differences of logarithms.
  if (a0 >= 1.0) {
    const double z = a * std::log(x) - log_beta(a, b);
    result = std::exp(z) / a;
  } else {
    double b0 = std::max(a, b);
    if (b0 >= 8.0) {
      const double u = log_gamma1(a0) + log_gamma_quotient(a0, b0);
      result = (a0 / a) * std::exp(a * std::log(x) - u);
    } else if (b0 > 1.0) {
      double u = log_gamma1(a0);
      // Lowers b0 to between 1 and 2 by the gamma recurrence and collects the quotients in c. For
      // b0 = 3.5, m is 2, the factors use 2.5 and 1.5, and b0 ends at 1.5.
      const int m = static_cast<int>(b0 - 1.0);
      if (m >= 1) {
        double c = 1.0;
        for (int i = 0; i < m; ++i) {
          b0 -= 1.0;
          c *= b0 / (a0 + b0);
        }
        u = std::log(c) + u;
      }
      const double z = a * std::log(x) - u;
      b0 -= 1.0;
      const double apb = a0 + b0;
      // Arguments above 1 are reduced by 1 and divided by apb, which keeps inv_gamma1_minus_one
      // inside its stated range.
      const double t = apb <= 1.0 ? 1.0 + inv_gamma1_minus_one(apb) : (1.0 + inv_gamma1_minus_one(apb - 1.0)) / apb;
      result = std::exp(z) * (a0 / a) * (1.0 + inv_gamma1_minus_one(b0)) / t;
    } else {
      result = std::pow(x, a);
      if (result == 0.0) return 0.0;
      const double apb = a + b;
      const double z =
          apb <= 1.0 ? 1.0 + inv_gamma1_minus_one(apb) : (1.0 + inv_gamma1_minus_one(a + b - 1.0)) / apb;
      const double c = (1.0 + inv_gamma1_minus_one(a)) * (1.0 + inv_gamma1_minus_one(b)) / z;
      result = result * c * (b / apb);
    }
  }
  if (result == 0.0 || a <= 0.1 * eps) return result;
  const double tol = eps / a;
  double sum = 0.0, n = 0.0, c = 1.0, w;
  do {
    n += 1.0;
    // The bracket is 1 - b / n. For a whole b the product becomes zero at n = b and the series
    // ends there: b = 1 leaves just x^a.
    c = c * (0.5 + (0.5 - b / n)) * x;
    w = c / (a + n);
    sum += w;
  } while (std::fabs(w) > tol);
  return result * (1.0 + a * sum);
}

// Returns I_x(a, b) - I_x(a + n, b) as a sum of n terms, each obtained from the one before.
// beta_ratio uses it to shift a parameter by whole steps into the region of another method.
double beta_ratio_difference(double a, double b, double x, double y, int n, double eps) {
  const double apb = a + b;
  const double ap1 = a + 1.0;
  int mu = 0;
  double d = 1.0;
  // The terms may grow while the kernel is tiny, so the sum starts at exp(-mu) and
  // beta_kernel_scaled receives the same mu to compensate. The two must stay matched.
  if (n != 1 && a >= 1.0 && apb >= 1.1 * ap1) {
    mu = std::min(static_cast<int>(std::fabs(exp_arg_limit(1))), static_cast<int>(exp_arg_limit(0)));
    d = std::exp(static_cast<double>(-mu));
  }
  const double result = beta_kernel_scaled(mu, a, b, x, y) / a;
  if (n == 1 || result == 0.0) return result;
  const int nm1 = n - 1;
  double w = d;
  int k = 0;
  if (b > 1.0) {
    if (y <= 1e-4) {
      k = nm1;
    } else {
      // Terms do not shrink until about index r, so the first k are added without a convergence
      // test; a small early term could otherwise end the sum too soon. With a = 2, b = 5, x =
      // 0.75, y = 0.25, r is 4 * 3 - 2 = 10. For very small y every term is added.
      const double r = (b - 1.0) * x / y - a;
      if (r >= 1.0) k = r >= nm1 ? nm1 : static_cast<int>(r);
    }
  }
  for (int i = 1; i <= k; ++i) {
    const double l = i - 1;
    d = ((apb + l) / (ap1 + l)) * x * d;
    w += d;
  }
  for (int i = k + 1; i <= nm1; ++i) {
    const double l = i - 1;
    d = ((apb + l) / (ap1 + l)) * x * d;
    w += d;
    if (d <= eps * w) break;
  }
  return result * w;
}

// Adds I_x(a, b) to the value already in w, for large a and b at most 1, so w must hold a valid
// partial result or 0 on entry. On ierr 1 (the contribution underflows) or 2 (the sum broke down)
// w is left unchanged; beta_ratio reports only the latter as an error.
void beta_large_a_expansion(double a, double b, double x, double y, double& w, double eps, int& ierr) {
  double c[30], d[30];
  const double bm1 = (b - 0.5) - 0.5;
  const double nu = a + 0.5 * bm1;
  // For small y the logarithm is taken from y, which holds the distance from 1 more precisely than
  // x does.
  const double lnx = y <= 0.375 ? log_one_plus(-y) : std::log(x);
  const double z = -nu * lnx;
  if (b * z == 0.0) {
    ierr = 1;
    return;
  }
  double r = b * (1.0 + inv_gamma1_minus_one(b)) * std::exp(b * std::log(z));
  // The two exponentials multiply to exp(-z), so r becomes exp(-z) * z^b / Gamma(b), the factor
  // that q is divided by below.
  r = r * std::exp(a * lnx) * std::exp(0.5 * bm1 * lnx);
  double u = log_gamma_quotient(b, a) + b * std::log(nu);
  u = r * std::exp(-u);
  // Below the normal range the terms lose their meaning (and the program's
  // flush-to-zero mode makes such a u zero anyway): the contribution underflows.
  if (u < machine_real_constant(2)) {
    ierr = 1;
    return;
  }
  double p, q;
  gamma_ratio_small_a(b, z, r, p, q, eps);
  const double v = 0.25 * (1.0 / nu) * (1.0 / nu);
  const double t2 = 0.25 * lnx * lnx;
  // l is the incoming w in units of u, so the stopping test measures each term against the final
  // total rather than this part alone.
  const double l = w / u;
  double j = q / r;
  double sum = j;
  double t = 1.0;
  double cn = 1.0;
  double n2 = 0.0;
  for (int n = 1; n <= 30; ++n) {
    const double bp2n = b + n2;
    j = (bp2n * (bp2n + 1.0) * j + (z + bp2n + 1.0) * t) * v;
    n2 += 2.0;
    t *= t2;
    cn /= n2 * (n2 + 1.0);
    c[n - 1] = cn;
    double s = 0.0;
    if (n > 1) {
      double coef = b - n;
      for (int i = 1; i <= n - 1; ++i) {
        s += coef * c[i - 1] * d[n - i - 1];
        coef += b;
      }
    }
    d[n - 1] = bm1 * cn + s / n;
    const double dj = d[n - 1] * j;
    sum += dj;
    // The negated test also catches a NaN sum.
    if (!(sum > 0.0)) {
      ierr = 2;
      return;
    }
    if (std::fabs(dj) <= eps * (sum + l)) break;
  }
  ierr = 0;
  w += u * sum;
}

// Serves large a and b with x near the mean a / (a + b); lambda is (a + b) * y - b and must not be
// negative. The correction terms come in pairs, so the arrays need num + 1 entries.
double beta_asymptotic(double a, double b, double lambda, double eps) {
  constexpr double e0 = 1.12837916709551;
  constexpr double e1 = 0.353553390593274;
  constexpr int num = 20;
  double a0[21], b0[21], c[21], d[21];
  double h, r0, r1, w0;
  if (a < b) {
    h = a / b;
    r0 = 1.0 / (1.0 + h);
    r1 = (b - a) / b;
    w0 = 1.0 / std::sqrt(a * (1.0 + h));
  } else {
    h = b / a;
    r0 = 1.0 / (1.0 + h);
    r1 = (b - a) / a;
    w0 = 1.0 / std::sqrt(b * (1.0 + h));
  }
  const double f = a * log1p_remainder(-lambda / a) + b * log1p_remainder(lambda / b);
  const double t = std::exp(-f);
  if (t == 0.0) return 0.0;
  const double z0 = std::sqrt(f);
  const double z = 0.5 * (z0 / e1);
  const double z2 = f + f;
  a0[0] = (2.0 / 3.0) * r1;
  c[0] = -0.5 * a0[0];
  d[0] = -c[0];
  // The scaled complement (first argument 1) leaves exp(-f) out; it is applied once, as t, in the
  // return value.
  double j0 = (0.5 / e0) * error_function_complement(1, z0);
  double j1 = e1;
  double sum = j0 + d[0] * w0 * j1;
  double s = 1.0;
  const double h2 = h * h;
  double hn = 1.0;
  double w = w0;
  double znm1 = z;
  double zn = z2;
  for (int n = 2; n <= num; n += 2) {
    hn = h2 * hn;
    a0[n - 1] = 2.0 * r0 * (1.0 + h * hn) / (n + 2.0);
    const int np1 = n + 1;
    s += hn;
    a0[np1 - 1] = 2.0 * r1 * s / (n + 3.0);
    for (int i = n; i <= np1; ++i) {
      const double r = -0.5 * (i + 1.0);
      b0[0] = r * a0[0];
      for (int m = 2; m <= i; ++m) {
        double bsum = 0.0;
        for (int jj = 1; jj <= m - 1; ++jj) {
          const int mmj = m - jj;
          bsum += (jj * r - mmj) * a0[jj - 1] * b0[mmj - 1];
        }
        b0[m - 1] = r * a0[m - 1] + bsum / m;
      }
      c[i - 1] = b0[i - 1] / (i + 1.0);
      double dsum = 0.0;
      for (int jj = 1; jj <= i - 1; ++jj) dsum += d[i - jj - 1] * c[jj - 1];
      // Reads all earlier entries of c and d, so i must run upwards.
      d[i - 1] = -(dsum + c[i - 1]);
    }
    j0 = e1 * znm1 + (n - 1.0) * j0;
    j1 = e1 * zn + n * j1;
    znm1 = z2 * znm1;
    zn = z2 * zn;
    w = w0 * w;
    const double t0 = d[n - 1] * w * j0;
    w = w0 * w;
    const double t1 = d[np1 - 1] * w * j1;
    sum += t0 + t1;
    if (std::fabs(t0) + std::fabs(t1) <= eps * sum) break;
  }
  const double u = std::exp(-log_beta_correction(a, b));
  return e0 * t * u * sum;
}

double beta_continued_fraction(double a, double b, double x, double y, double lambda, double eps) {
  const double f = beta_kernel(a, b, x, y);
  if (f == 0.0) return 0.0;
  const double c = 1.0 + lambda;
  const double c0 = b / a;
  const double c1 = 1.0 + 1.0 / a;
  const double yp1 = y + 1.0;
  double n = 0.0, p = 1.0, s = a + 1.0, an = 0.0, bn = 1.0, anp1 = 1.0, bnp1 = c / c1;
  double r = c1 / c;
  double r0;
  do {
    n += 1.0;
    double t = n / a;
    const double w = n * (b - n) * x;
    double e = a / s;
    const double alpha = (p * (p + c0) * e * e) * (w * x);
    e = (1.0 + t) / (c1 + t + t);
    const double beta = n + w / s + e * (c + n * yp1);
    p = 1.0 + t;
    s += 2.0;
    t = alpha * an + beta * anp1;
    // All four values are divided by the previous denominator, which leaves the quotient r
    // unchanged and stops them growing out of range. bnp1 has to be replaced last because it is
    // the divisor of the other three.
    an = anp1 / bnp1;
    anp1 = t / bnp1;
    t = alpha * bn + beta * bnp1;
    bn = bnp1 / bnp1;
    bnp1 = t / bnp1;
    r0 = r;
    r = anp1 / bnp1;
  } while (!(std::fabs(r - r0) <= eps * r) && std::isfinite(r));
  return f * r;
}

void beta_ratio(double a, double b, double x, double y, double& w, double& w1, int& ierr) {
  const double eps = machine_real_constant(1);
  w = 0.0;
  w1 = 0.0;
  // Negated comparisons make NaN arguments fail here and in the range checks on x and y.
  if (!(a >= 0.0) || !(b >= 0.0)) {
    ierr = 1;
    return;
  }
  if (a == 0.0 && b == 0.0) {
    ierr = 2;
    return;
  }
  if (!(x >= 0.0 && x <= 1.0)) {
    ierr = 3;
    return;
  }
  if (!(y >= 0.0 && y <= 1.0)) {
    ierr = 4;
    return;
  }
  if (std::fabs(((x - 0.5) - 0.5) + y) > 3.0 * eps) {
    ierr = 5;
    return;
  }
  ierr = 0;
  if (x == 0.0) {
    if (a == 0.0) {
      ierr = 6;
      return;
    }
    w = 0.0;
    w1 = 1.0;
    return;
  }
  if (y == 0.0) {
    if (b == 0.0) {
      ierr = 7;
      return;
    }
    w = 1.0;
    w1 = 0.0;
    return;
  }
  if (a == 0.0) {
    w = 1.0;
    w1 = 0.0;
    return;
  }
  if (b == 0.0) {
    w = 0.0;
    w1 = 1.0;
    return;
  }
  // With the machine epsilon near 2.2e-16, the 1e-15 floor is what takes effect.
  const double epsp = std::max(eps, 1e-15);
  // With both parameters this small, practically all mass sits at 0 and 1, split in the ratio b to
  // a, so x no longer matters.
  if (std::max(a, b) < 0.001 * epsp) {
    w = b / (a + b);
    w1 = a / (a + b);
    return;
  }

  bool swapped = false;
  double a0 = a, b0 = b, x0 = x, y0 = y;
  // Which of w and w1 the method computed; the other is 1 minus it.
  enum class Got { W, W1 } got = Got::W;
  int expansion_status = 0;

  if (std::min(a, b) > 1.0) {
    // lambda is positive when x lies below the mean a / (a + b); both forms agree because x + y =
    // 1. Otherwise the problem is mirrored through I_x(a, b) = 1 - I_y(b, a). For a = 2, b = 6, x
    // = 0.5, lambda is -2, and after the swap a0 = 6, b0 = 2 and lambda = 2.
    double lambda = a <= b ? a - (a + b) * x : (a + b) * y - b;
    if (lambda < 0.0) {
      swapped = true;
      a0 = b;
      b0 = a;
      x0 = y;
      y0 = x;
      lambda = std::fabs(lambda);
    }
    if (b0 < 40.0 && b0 * x0 <= 0.7) {
      w = beta_power_series(a0, b0, x0, epsp);
    } else if (b0 < 40.0) {
      // Splits b0 into n whole steps and a remainder in (0, 1]: 3.5 gives 3 and 0.5, while 3 gives
      // 2 and 1 so that the remainder is not 0. The difference covers the n steps, and the ratio
      // for the remainder is added to it.
      int n = static_cast<int>(b0);
      b0 -= n;
      if (b0 == 0.0) {
        n -= 1;
        b0 = 1.0;
      }
      w = beta_ratio_difference(b0, a0, y0, x0, n, epsp);
      if (x0 <= 0.7) {
        w += beta_power_series(a0, b0, x0, epsp);
      } else {
        // The expansion needs a large first parameter, so a small a0 is first raised by 20 and the
        // skipped difference added to w.
        if (a0 <= 15.0) {
          w += beta_ratio_difference(a0, b0, x0, y0, 20, epsp);
          a0 += 20.0;
        }
        beta_large_a_expansion(a0, b0, x0, y0, w, 15.0 * epsp, expansion_status);
      }
    } else {
      const double m = std::min(a0, b0);
      if (m <= 100.0 || lambda > 0.03 * m) {
        w = beta_continued_fraction(a0, b0, x0, y0, lambda, 15.0 * epsp);
      } else {
        w = beta_asymptotic(a0, b0, lambda, 100.0 * epsp);
      }
    }
  } else {
    if (x > 0.5) {
      swapped = true;
      a0 = b;
      b0 = a;
      x0 = y;
      y0 = x;
    }
    bool two_step = false;
    // The order of these tests matters: the later methods count on the negligible parameters
    // having been taken out here.
    if (b0 < std::min(epsp, epsp * a0)) {
      w = beta_ratio_small_b(a0, b0, x0, epsp);
    } else if (a0 < std::min(epsp, epsp * b0) && b0 * x0 <= 1.0) {
      w1 = beta_ratio_small_a(a0, b0, x0, epsp);
      got = Got::W1;
    } else if (std::max(a0, b0) <= 1.0) {
      if (a0 >= std::min(0.2, b0) || std::pow(x0, a0) <= 0.9) {
        w = beta_power_series(a0, b0, x0, epsp);
      } else if (x0 >= 0.3) {
        w1 = beta_power_series(b0, a0, y0, epsp);
        got = Got::W1;
      } else {
        two_step = true;
      }
    } else {
      if (b0 <= 1.0) {
        w = beta_power_series(a0, b0, x0, epsp);
      } else if (x0 >= 0.3) {
        w1 = beta_power_series(b0, a0, y0, epsp);
        got = Got::W1;
      } else if (x0 < 0.1 && std::pow(x0 * b0, a0) <= 0.7) {
        w = beta_power_series(a0, b0, x0, epsp);
      } else if (b0 > 15.0) {
        w1 = 0.0;
        // The expansion adds to its output, so w1 must start from 0.
        beta_large_a_expansion(b0, a0, y0, x0, w1, 15.0 * epsp, expansion_status);
        got = Got::W1;
      } else {
        two_step = true;
      }
    }
    if (two_step) {
      // b0 is too small for the expansion, so the difference over 20 steps goes into w1 first, and
      // the expansion then adds the ratio at b0 + 20.
      w1 = beta_ratio_difference(b0, a0, y0, x0, 20, epsp);
      b0 += 20.0;
      beta_large_a_expansion(b0, a0, y0, x0, w1, 15.0 * epsp, expansion_status);
      got = Got::W1;
    }
  }
  if (got == Got::W) {
    w1 = 1.0 - w;
  } else {
    w = 1.0 - w1;
  }
  // Undoes the mirroring; it must come after the complement has been formed, when both values
  // exist.
  if (swapped) std::swap(w, w1);
  // A broken-down expansion leaves a partial sum that is not the ratio.
  if (expansion_status == 2) ierr = 8;
}

}  // namespace orvex::stats
