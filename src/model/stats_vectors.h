// Descriptive statistics of vectors (mean, variances, covariance, two
// correlations, a descending sort, percentile, median, summary) and the
// diagonal and off-diagonal summaries of square matrices. Vectors are strided
// views, so rows and columns pass without copies.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "dense/matrix_ref.h"

namespace orvex::model {

inline constexpr double kStatsHuge = std::numeric_limits<double>::max();

// Lines written on standard output (list-directed).
inline constexpr std::string_view kStatsMsgLengthsCovar = "lengths of x and y differ, covar";
inline constexpr std::string_view kStatsMsgLengthsCorr = "lengths of x and y differ, corr";
inline constexpr std::string_view kStatsMsgVarFirstZero = "    Variance of 1st is Zero !!";
inline constexpr std::string_view kStatsMsgVarSecondZero = "    Variance of 2nd is Zero !!";
inline constexpr std::string_view kStatsMsgPercentile = "less than n=100 to compute percentile, returning 0";
inline constexpr std::string_view kStatsDiagonalHeading = "diagonal min, median, mean, max";
inline constexpr std::string_view kStatsOffDiagonalHeading = "offdiagonal min, median, mean, max";

// The zero-variance switches of the two correlations (sticky: a `verbose`
// argument sets its routine's switch for every later call).
struct StatsSwitches {
  bool correlation_verbose = true;
  bool correlation_by_sums_verbose = true;
};
StatsSwitches& stats_switches_state();
void reset_stats_switches_state();

using StatsVector = dense::VectorRef<const double>;

// 0 for an empty vector.
double mean(StatsVector x);
// Sample variance (divisor n-1); 0 for an empty vector, NaN for one value.
double variance(StatsVector x);
// Sample covariance in product-sum form; lengths that differ print a line
// and pair only the common leading elements in the product sum.
double covariance(StatsVector x, StatsVector y);
// Covariance over the square root of the variances (var_x, var_y used when
// given); 0 with the zero-variance lines when a variance is 0.
double correlation(StatsVector x, StatsVector y, std::optional<bool> verbose = std::nullopt,
                   std::optional<double> var_x = std::nullopt, std::optional<double> var_y = std::nullopt);
// The same from sums of deviations.
double correlation_by_sums(StatsVector x, StatsVector y, std::optional<bool> verbose = std::nullopt);
// Sorts positions first..last (1-based) into non-increasing order in place.
void quicksort_descending(dense::VectorRef<double> x, std::optional<int32_t> first = std::nullopt,
                          std::optional<int32_t> last = std::nullopt);
// The value at position int(n*p) of the descending order (clamped to 1..n);
// 0 with a line when n < 100.
double percentile(StatsVector x, double p);
// NaN for an empty vector.
double median(StatsVector x);
// Minimum, median, mean, maximum.
std::array<double, 4> vector_summary(StatsVector x);

// Row 0: summary of the diagonal; row 1: of the strict upper triangle.
std::array<std::array<double, 4>, 2> diag_offdiag_summary(dense::MatrixRef<const double> a);
// The two summaries under their headings, four F20.10 fields per line.
void print_diag_offdiag_stats(dense::MatrixRef<const double> a);

}  // namespace orvex::model
