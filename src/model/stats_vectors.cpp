// Vector and matrix statistics. The sort keeps its pivot rule and exchanges
// but holds pending ranges on an explicit stack, smaller range first; the
// median and percentile select their order statistics when no NaN is present
// (the same values the sort would put there) and sort otherwise.
#include "model/stats_vectors.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/big_alloc.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace orvex::model {

namespace {

using runtime::write_list;

double sum(StatsVector x) {
  double s = 0.0;
  for (int64_t i = 0; i < x.size; ++i) s += x[i];
  return s;
}

// A private copy of x (on huge pages when large); `nan` tells whether it holds a NaN.
std::vector<double> copy_of(StatsVector x, bool& nan) {
  std::vector<double> c;
  runtime::reserve_huge(c, static_cast<size_t>(std::max<int64_t>(x.size, 0)));
  bool any = false;
  if (x.stride == 1) {
    c.assign(x.data, x.data + std::max<int64_t>(x.size, 0));
    for (double d : c) any |= d != d;
  } else {
    for (int64_t i = 0; i < x.size; ++i) {
      const double d = x[i];
      any |= d != d;
      c.push_back(d);
    }
  }
  nan = any;
  return c;
}

// The k-th value (1-based) of the descending order of `c` (which it reorders).
double kth_largest(std::vector<double>& c, size_t k, bool nan) {
  if (nan) {
    quicksort_descending(c);
    return c[k - 1];
  }
  std::nth_element(c.begin(), c.begin() + static_cast<long>(k - 1), c.end(), std::greater<double>());
  return c[k - 1];
}

// The median of a long vector without copying it whole: a sample of x gives
// two bounds around its middle; one pass counts the values above the upper
// bound and keeps those between the bounds, and the order statistics are
// selected among the kept ones. False (nothing found) when the pass meets a
// NaN, when the kept values outgrow their room, or when the ranks fall
// outside the kept values: the caller then takes the whole-copy way.
bool median_by_band(StatsVector x, double& result) {
  const int64_t n = x.size;
  constexpr int64_t kSample = 4096, kMargin = 128;
  if (n < 16 * kSample) return false;
  std::vector<double> sample(static_cast<size_t>(kSample));
  for (int64_t k = 0; k < kSample; ++k) {
    const double v = x[k * n / kSample];
    if (v != v) return false;
    sample[static_cast<size_t>(k)] = v;
  }
  std::sort(sample.begin(), sample.end());
  const double lo = sample[static_cast<size_t>(kSample / 2 - kMargin)];
  const double hi = sample[static_cast<size_t>(kSample / 2 + kMargin)];
  const int64_t room = n / 8 + 64;
  // Room for the kept values, left unwritten until they are kept.
  const std::unique_ptr<double[]> band(new double[static_cast<size_t>(room)]);
  double* kept = band.get();
  int64_t m = 0, above = 0;
  bool nan = false;
  const double* p = x.data;
  const int64_t stride = x.stride;
  // Every value is written at the end of the kept ones and kept only when it
  // lies between the bounds, so that the pass takes no branch per value.
  for (int64_t i = 0; i < n; ++i) {
    const double v = p[i * stride];
    kept[m] = v;
    m += static_cast<int64_t>((v >= lo) & (v <= hi));
    above += static_cast<int64_t>(v > hi);
    nan |= v != v;
    if (m == room) return false;
  }
  if (nan) return false;
  // Descending ranks (1-based): h+1 for an odd count, h and h+1 for an even one.
  const int64_t h = n / 2;
  const int64_t first = n % 2 == 1 ? h + 1 : h;
  if (first <= above || h + 1 > above + m) return false;
  double* const at = kept + (h - above);
  std::nth_element(kept, at, kept + m, std::greater<double>());
  if (n % 2 == 1) {
    result = *at;
    return true;
  }
  // The h-th largest: the smallest of the kept values before position h+1,
  // or the upper bound's side when none is kept before it.
  if (at == kept) return false;
  const double upper = *std::min_element(kept, at);
  result = (upper + *at) * 0.5;
  return true;
}

void zero_variance_lines(bool first_zero, bool second_zero) {
  if (first_zero) write_list(runtime::kStdoutUnit, kStatsMsgVarFirstZero);
  if (second_zero) write_list(runtime::kStdoutUnit, kStatsMsgVarSecondZero);
}

}  // namespace

StatsSwitches& stats_switches_state() {
  static StatsSwitches s;
  return s;
}

void reset_stats_switches_state() { stats_switches_state() = StatsSwitches{}; }

double mean(StatsVector x) { return x.size == 0 ? 0.0 : sum(x) / static_cast<double>(x.size); }

double variance(StatsVector x) {
  if (x.size == 0) return 0.0;
  const double m = sum(x) / static_cast<double>(x.size);
  double s = 0.0;
  for (int64_t i = 0; i < x.size; ++i) s += (x[i] - m) * (x[i] - m);
  return s / static_cast<double>(x.size - 1);
}

double covariance(StatsVector x, StatsVector y) {
  if (x.size != y.size) write_list(runtime::kStdoutUnit, kStatsMsgLengthsCovar);
  const int64_t n = x.size;
  const int64_t common = std::min(x.size, y.size);
  double sxy = 0.0;
  for (int64_t i = 0; i < common; ++i) sxy += x[i] * y[i];
  const double nd = static_cast<double>(n);
  return (sxy - (sum(x) * sum(y)) / nd) / (nd - 1.0);
}

double correlation(StatsVector x, StatsVector y, std::optional<bool> verbose, std::optional<double> var_x,
                   std::optional<double> var_y) {
  if (verbose) stats_switches_state().correlation_verbose = *verbose;
  if (x.size != y.size) write_list(runtime::kStdoutUnit, kStatsMsgLengthsCorr);
  const double vx = var_x ? *var_x : (x.size == 0 ? 0.0 : variance(x));
  const double vy = var_y ? *var_y : (y.size == 0 ? 0.0 : variance(y));
  const double c = covariance(x, y);
  if (vx != 0.0 && vy != 0.0) return c / std::sqrt(vx * vy);
  if (stats_switches_state().correlation_verbose) zero_variance_lines(vx == 0.0, vy == 0.0);
  return 0.0;
}

double correlation_by_sums(StatsVector x, StatsVector y, std::optional<bool> verbose) {
  if (verbose) stats_switches_state().correlation_by_sums_verbose = *verbose;
  if (x.size != y.size) write_list(runtime::kStdoutUnit, kStatsMsgLengthsCorr);
  const double mx = x.size == 0 ? 0.0 : sum(x) / static_cast<double>(x.size);
  const double my = y.size == 0 ? 0.0 : sum(y) / static_cast<double>(y.size);
  double sxx = 0.0, sxy = 0.0, syy = 0.0;
  for (int64_t i = 0; i < x.size; ++i) sxx += (x[i] - mx) * (x[i] - mx);
  for (int64_t i = 0; i < std::min(x.size, y.size); ++i) sxy += (x[i] - mx) * (y[i] - my);
  for (int64_t i = 0; i < y.size; ++i) syy += (y[i] - my) * (y[i] - my);
  if (sxx != 0.0 && syy != 0.0) return sxy / std::sqrt(sxx * syy);
  if (stats_switches_state().correlation_by_sums_verbose) zero_variance_lines(sxx == 0.0, syy == 0.0);
  return 0.0;
}

void quicksort_descending(dense::VectorRef<double> x, std::optional<int32_t> first, std::optional<int32_t> last) {
  // Positions are 1-based as the callers give them.
  auto at = [&](int64_t p) -> double& { return x[p - 1]; };
  std::vector<std::pair<int64_t, int64_t>> pending;
  pending.emplace_back(first.value_or(1), last ? *last : x.size);
  while (!pending.empty()) {
    const auto [lo, hi] = pending.back();
    pending.pop_back();
    if (lo > hi) continue;
    const double pivot = at((lo + hi) / 2);
    int64_t i = lo;
    int64_t j = hi;
    while (i <= j) {
      while (at(i) > pivot && i < hi) ++i;
      while (at(j) < pivot && j > lo) --j;
      if (i <= j) {
        std::swap(at(i), at(j));
        ++i;
        --j;
      }
    }
    // The two ranges are disjoint, so their order does not change the result;
    // the larger one waits below the smaller, which bounds the stack.
    const bool right = i < hi;
    const bool left = lo < j;
    if (right && left) {
      if (hi - i > j - lo) {
        pending.emplace_back(i, hi);
        pending.emplace_back(lo, j);
      } else {
        pending.emplace_back(lo, j);
        pending.emplace_back(i, hi);
      }
    } else if (right) {
      pending.emplace_back(i, hi);
    } else if (left) {
      pending.emplace_back(lo, j);
    }
  }
}

double percentile(StatsVector x, double p) {
  const int64_t n = x.size;
  if (n < 100) {
    write_list(runtime::kStdoutUnit, kStatsMsgPercentile);
    return 0.0;
  }
  const double pos = static_cast<double>(n) * p;
  // Positions outside 1..n are taken as the nearest end.
  int64_t k = !(pos >= 1.0) ? 1 : (pos >= static_cast<double>(n) ? n : static_cast<int64_t>(pos));
  bool nan = false;
  std::vector<double> c = copy_of(x, nan);
  return kth_largest(c, static_cast<size_t>(k), nan);
}

double median(StatsVector x) {
  const int64_t n = x.size;
  if (n <= 0) return std::numeric_limits<double>::quiet_NaN();
  double by_band = 0.0;
  if (median_by_band(x, by_band)) return by_band;
  bool nan = false;
  std::vector<double> c = copy_of(x, nan);
  const size_t h = static_cast<size_t>(n / 2);
  if (nan) {
    quicksort_descending(c);
    return n % 2 == 1 ? c[h] : (c[h - 1] + c[h]) * 0.5;
  }
  // Descending order: position h+1 is the (h+1)-th largest; for an even
  // count position h is the smallest of the h values before it.
  std::nth_element(c.begin(), c.begin() + static_cast<long>(h), c.end(), std::greater<double>());
  if (n % 2 == 1) return c[h];
  const double upper = *std::min_element(c.begin(), c.begin() + static_cast<long>(h));
  return (upper + c[h]) * 0.5;
}

std::array<double, 4> vector_summary(StatsVector x) {
  double lo = kStatsHuge;
  double hi = -kStatsHuge;
  for (int64_t i = 0; i < x.size; ++i) {
    if (x[i] < lo) lo = x[i];
    if (x[i] > hi) hi = x[i];
  }
  return {lo, median(x), mean(x), hi};
}

std::array<std::array<double, 4>, 2> diag_offdiag_summary(dense::MatrixRef<const double> a) {
  const int64_t n = a.rows;
  const int64_t m = n * (n - 1) / 2;  // 64-bit: no overflow for large orders
  std::vector<double> diag(static_cast<size_t>(std::max<int64_t>(n, 0)));
  std::vector<double> off(static_cast<size_t>(std::max<int64_t>(m, 0)));
  size_t k = 0;
  for (int64_t i = 0; i < n; ++i) {
    diag[static_cast<size_t>(i)] = a(i, i);
    for (int64_t j = i + 1; j < n; ++j) off[k++] = a(i, j);
  }
  return {vector_summary(StatsVector(diag)), vector_summary(StatsVector(off))};
}

void print_diag_offdiag_stats(dense::MatrixRef<const double> a) {
  const auto s = diag_offdiag_summary(a);
  write_list(runtime::kStdoutUnit, kStatsDiagonalHeading);
  runtime::write_fmt(runtime::kStdoutUnit, "(4F20.10)", s[0]);
  write_list(runtime::kStdoutUnit, kStatsOffDiagonalHeading);
  runtime::write_fmt(runtime::kStdoutUnit, "(4F20.10)", s[1]);
}

}  // namespace orvex::model
