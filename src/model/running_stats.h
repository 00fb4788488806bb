// One-pass statistics of a stream of observation vectors: per variable the
// mean, variance, skewness, excess kurtosis and extremes, and the sample
// covariance matrix, without storing the observations.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "dense/matrix_ref.h"

namespace orvex::model {

inline constexpr std::string_view kRunningStatsMsgLength = "running_stats_add: observation length differs from n:";

struct running_stats {
  int64_t count = 0;
  int64_t n = 0;
  std::vector<double> mean;
  std::vector<double> variance;  // divisor count-1
  std::vector<double> skewness;
  std::vector<double> kurtosis;  // excess kurtosis
  std::vector<double> minimum;
  std::vector<double> maximum;
  std::vector<double> m2;  // sums of powers of the deviations
  std::vector<double> m3;
  std::vector<double> m4;
  std::vector<double> covariance;  // n x n by columns, divisor count-1
};

// Starts over with n variables; n < 1 changes nothing.
void running_stats_init(running_stats& s, int32_t n);
// Adds one observation of n values; a record without variables is left
// alone, and a vector of another length is refused with a line.
void running_stats_add(dense::VectorRef<const double> x, running_stats& s);
// Back to the empty record.
void running_stats_free(running_stats& s);

}  // namespace orvex::model
