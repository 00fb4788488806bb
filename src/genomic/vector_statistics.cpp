// The sums run left to right over the elements, as the formulas read; the
// vectors are short diagnostics, so no blocking is needed.
#include "genomic/vector_statistics.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "genomic/genomic_options.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

using runtime::kStdoutUnit;
namespace vsm = vector_statistics_msg;

// Gates the intermediate sums and the correlation notes; the length message in vs_common_length
// does not pass through it and prints at any message level.
bool vs_talk() { return genomic_options_state().msg > 0; }

// The common length after the length message of `line`.
int64_t vs_common_length(RealVector x, RealVector y, std::string_view line) {
  // A negative size counts as 0. Sizes 5 and 3 print `line` and give 3, so the last two elements
  // of the longer vector take no part in the statistic.
  const int64_t nx = std::max<int64_t>(x.size, 0), ny = std::max<int64_t>(y.size, 0);
  if (nx != ny) runtime::write_list(kStdoutUnit, line);
  return std::min(nx, ny);
}

// A view of the leading n elements, with no copy and the same stride. Nothing is checked here: n
// must not exceed v.size, which holds for lengths from vs_common_length.
RealVector vs_first(RealVector v, int64_t n) { return RealVector(v.data, n, v.stride); }

double vs_sum_of(RealVector x) {
  double s = 0.0;
  for (int64_t i = 0; i < x.size; ++i) s += x[i];
  return s;
}

}  // namespace

VectorStatisticsState& vector_statistics_state() {
  // One state for the whole process: a switch or c set by one call is seen by later callers until
  // it is replaced or reset.
  static VectorStatisticsState s;
  return s;
}

void reset_vector_statistics_state() { vector_statistics_state() = VectorStatisticsState{}; }

double centered_variance(RealVector x) {
  const int64_t n = std::max<int64_t>(x.size, 0);
  if (n == 0) return 0.0;
  const double mean = vs_sum_of(x) / static_cast<double>(n);
  std::vector<double> d(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) d[static_cast<size_t>(i)] = x[i] - mean;
  // In exact arithmetic the deviations sum to 0, so s holds only the rounding error of the mean,
  // and the s * s / n term takes its effect out of s2. For {1, 2, 6} the mean is 3, the deviations
  // are -2, -1, 3, s is 0, s2 is 14 and the variance 14 / 2 = 7.
  double s = 0.0, s2 = 0.0;
  for (const double v : d) {
    s += v;
    s2 += v * v;
  }
  return (s2 - s * s / static_cast<double>(n)) / static_cast<double>(n - 1);
}

double compute_var(RealVector x) { return centered_variance(x); }

double compute_var_plain(RealVector x) {
  const int64_t n = std::max<int64_t>(x.size, 0);
  if (n == 0) return 0.0;
  const double mean = vs_sum_of(x) / static_cast<double>(n);
  // Unlike centered_variance, no correction for a rounded mean is applied, so the two may differ
  // in the last digits.
  double s2 = 0.0;
  for (int64_t i = 0; i < n; ++i) s2 += (x[i] - mean) * (x[i] - mean);
  return s2 / static_cast<double>(n - 1);
}

double compute_cov(RealVector x, RealVector y) {
  const int64_t n = vs_common_length(x, y, vsm::kLengthsCovar);
  double sxy = 0.0;
  for (int64_t i = 0; i < n; ++i) sxy += x[i] * y[i];
  // The sums must cover the same n elements as sxy, hence the cut to the common length. For {1, 2,
  // 3} and {2, 4, 9}: sxy = 37, sx = 6, sy = 15, and (37 - 90 / 3) / 2 = 3.5.
  const double sx = vs_sum_of(vs_first(x, n)), sy = vs_sum_of(vs_first(y, n));
  if (vs_talk()) {
    runtime::write_list(kStdoutUnit, "    compute_cov");
    runtime::write_list(kStdoutUnit, "    Sum of 1st variable:", sx);
    runtime::write_list(kStdoutUnit, "    Sum of 2nd variable:", sy);
    runtime::write_list(kStdoutUnit, "    Sum  1st*2nd:", sxy);
  }
  return (sxy - sx * sy / static_cast<double>(n)) / static_cast<double>(n - 1);
}

double Compute_corr(RealVector x, RealVector y, std::optional<double> var_x, std::optional<double> var_y) {
  const int64_t n = vs_common_length(x, y, vsm::kLengthsCorr);
  // A variance that is passed in is used unchecked. It should have the divisor n - 1 and cover the
  // common length, as the covariance does, or the ratio is no correlation.
  const double vx = var_x ? *var_x : compute_var(vs_first(x, n));
  const double vy = var_y ? *var_y : compute_var(vs_first(y, n));
  // Formed before the zero test, so the messages of compute_cov appear even when the result is 0.
  // With unequal lengths it receives the uncut vectors and reports the difference a second time,
  // with the covariance text.
  const double c = compute_cov(x, y);
  if (vx == 0.0 || vy == 0.0) {
    if (vs_talk()) {
      if (vx == 0.0) runtime::write_list(kStdoutUnit, vsm::kZero1);
      if (vy == 0.0) runtime::write_list(kStdoutUnit, vsm::kZero2);
    }
    return 0.0;
  }
  const double r = c / std::sqrt(vx * vy);
  if (vs_talk()) {
    runtime::write_list(kStdoutUnit, "    Compute_corr");
    runtime::write_list(kStdoutUnit, "    Variance of 1st variable:", vx);
    runtime::write_list(kStdoutUnit, "    Variance of 2nd variable:", vy);
    runtime::write_list(kStdoutUnit, "    CoVariance  1st 2nd:", c);
  }
  return r;
}

double Compute_corr_v2(RealVector x, RealVector y, std::optional<bool> zero_variance_notes) {
  VectorStatisticsState& st = vector_statistics_state();
  // Stored before anything is computed, so the new setting lasts even if this call meets no zero
  // variance.
  if (zero_variance_notes) st.corr_zero_variance_notes = *zero_variance_notes;
  const int64_t n = vs_common_length(x, y, vsm::kLengthsCorr);
  // The test on n avoids 0 / 0; an empty pair then leaves all sums at 0 and takes the
  // zero-variance exit.
  const double xbar = n == 0 ? 0.0 : vs_sum_of(vs_first(x, n)) / static_cast<double>(n);
  const double ybar = n == 0 ? 0.0 : vs_sum_of(vs_first(y, n)) / static_cast<double>(n);
  double sxx = 0.0, sxy = 0.0, syy = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    const double dx = x[i] - xbar, dy = y[i] - ybar;
    sxx += dx * dx;
    sxy += dx * dy;
    syy += dy * dy;
  }
  if (sxx != 0.0 && syy != 0.0) {
    // The divisors n - 1 of covariance and variances cancel, so the bare sums are enough.
    const double r = sxy / std::sqrt(sxx * syy);
    if (vs_talk()) {
      // The two sums of deviations print as 0.0, as they always have.
      runtime::write_list(kStdoutUnit, "    Compute_corr v2");
      runtime::write_list(kStdoutUnit, "    Sum (x-xbar) of 1st variable:", 0.0);
      runtime::write_list(kStdoutUnit, "    Sum (y-ybar) of 2nd variable:", 0.0);
      runtime::write_list(kStdoutUnit, "    Sum (x-xbar)(y-ybar) 1st 2nd:", sxy);
    }
    return r;
  }
  // These notes depend on the stored switch alone, not on the message level.
  if (st.corr_zero_variance_notes) {
    runtime::write_list(kStdoutUnit, vsm::kZero1);
    runtime::write_list(kStdoutUnit, vsm::kZero2);
  }
  return 0.0;
}

void corr_vectors(RealVector x, RealVector y, double& r) {
  const int64_t n = vs_common_length(x, y, vsm::kLengthsCorr);
  const double mx = vs_sum_of(vs_first(x, n)) / static_cast<double>(n);
  const double my = vs_sum_of(vs_first(y, n)) / static_cast<double>(n);
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    const double dx = x[i] - mx, dy = y[i] - my;
    sxy += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  // The small term keeps the divisor above 0, so a constant vector needs no branch. With n = 0 the
  // means are 0 / 0, but the loop that would use them does not run and r is 0.
  r = sxy / (std::sqrt(sxx * syy) + 1e-20);
}

void deregress_garrick(std::span<const double> ebv, std::span<double> rel, double h2, double& drp, double* rel_drp,
                       double* weight, std::optional<double> c, std::optional<bool> print) {
  // Indices 0 to 2 are read below without further checks, so this test must stay first.
  if (ebv.size() < 3 || rel.size() < 3)
    runtime::stop_with_list(vsm::kShortProof, static_cast<int64_t>(ebv.size()), static_cast<int64_t>(rel.size()));
  VectorStatisticsState& st = vector_statistics_state();
  if (c) st.deregression_c = *c;
  const bool show = print.value_or(false);
  const double lambda = (1.0 - h2) / h2;
  const double pa = (ebv[1] + ebv[2]) * 0.5;
  // Half the mean of the two parents' reliabilities: 0.4 and 0.4 give 0.2. The formulas below need
  // relpa under 0.5, the raised rel[0] under 1, and h2 strictly between 0 and 1.
  const double relpa = (rel[1] + rel[2]) * 0.25;
  if (show) runtime::write_list(kStdoutUnit, relpa, rel[0], rel[1], rel[2]);
  const double ri = std::max(relpa, rel[0]);
  // The caller's array is changed here; the line printed just above still shows the value as it
  // came in.
  rel[0] = ri;
  const double delta = (0.5 - relpa) / (1.0 - ri);
  const double alpha = 1.0 / (0.5 - relpa);
  const double zpa = lambda * ((std::sqrt(alpha * alpha + 16.0 / delta) + alpha) * 0.5 - 4.0);
  // With h2 = 0.25 and reliabilities 0.5, 0.4, 0.4: lambda = 3, delta = 0.3 / 0.5 = 0.6, alpha =
  // 3.333, zpa = 2.220 and zi = 0.6 * 2.220 + 6 * 0.2 = 2.532.
  double zi = delta * zpa + 2.0 * lambda * (2.0 * delta - 1.0);
  // When rel[0] does not exceed relpa, zi is 0 in exact arithmetic, as the animal adds nothing to
  // its parents' information. Rounding can leave a tiny residue, which would blow up ystar / zi;
  // cutting it to 0 makes drp and its reliability 0.
  if (std::fabs(zi) < 1e-10) zi = 0.0;
  // Continuing the example with ebv 10, 4, 8: pa = 6, ystar = 8.532 * 10 - 36 = 49.32, and drp =
  // 49.32 / 2.532 = 19.48.
  const double ystar = (zi + 2.0 * lambda) * ebv[0] - 2.0 * lambda * pa;
  drp = zi == 0.0 ? 0.0 : ystar / zi;
  // Computed even when rel_drp is null, because the weight needs it. The example gives 1 - 3 /
  // 5.532 = 0.458.
  const double r_drp = 1.0 - lambda / (lambda + zi);
  if (rel_drp) *rel_drp = r_drp;
  double w = 0.0;
  if (weight) {
    // With c = 0 this reduces to zi, 2.532 in the example; a larger c lowers the weight. A
    // reliability of 0 makes the inner quotient infinite and the weight 0.
    w = (1.0 - h2) / (((1.0 - r_drp) / r_drp + st.deregression_c) * h2);
    *weight = w;
  }
  if (show) {
    runtime::write_fmt(kStdoutUnit, "(A)", "Deregression Garrick et al 2009 GSE");
    const std::pair<const char*, double> lines[] = {
        {"lambda (1-h2)/h2", lambda},
        {"pa", pa},
        {"relpa", relpa},
        {"alpha", alpha},
        {"delta", delta},
        {"Z'paZpa", zpa},
        {"Zi'Zi", zi},
        {"ystar", ystar},
        {"Deregress proof", drp},
    };
    for (const auto& [label, value] : lines) runtime::write_fmt(kStdoutUnit, "(A,G10.3)", label, value);
    if (rel_drp) runtime::write_fmt(kStdoutUnit, "(A,F10.3)", "Rel Deregress proof", r_drp);
    if (weight) runtime::write_fmt(kStdoutUnit, "(A,F10.3)", "Weight", w);
  }
}

}  // namespace orvex::genomic
