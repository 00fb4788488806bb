// Helpers of the dense wrapper tests: the SplitMix64 matrices that the numpy
// reference script rebuilds, reference files, and residual norms.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "dense/matrix_ref.h"

namespace orvex::dense::testing {

// Sets the OpenMP default team size for a scope and restores it afterwards.
struct TeamSize {
  int saved = omp_get_max_threads();
  explicit TeamSize(int n) { omp_set_num_threads(n); }
  ~TeamSize() { omp_set_num_threads(saved); }
  TeamSize(const TeamSize&) = delete;
  TeamSize& operator=(const TeamSize&) = delete;
};

struct SplitMix64 {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [-1, 1).
  double uniform() { return 2.0 * (static_cast<double>(next() >> 11) * 0x1.0p-53) - 1.0; }
};

// Symmetric matrix drawn over the upper triangle column by column, `shift`
// added to the diagonal (as make_reference.py's symmetric()).
inline Matrix<double> symmetric_matrix(int64_t n, uint64_t seed, double shift) {
  SplitMix64 g{seed};
  Matrix<double> a(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i <= j; ++i) {
      const double v = g.uniform();
      if (i == j) {
        a(i, i) = shift + v;
      } else {
        a(i, j) = v;
        a(j, i) = v;
      }
    }
  return a;
}

// m x n matrix drawn column by column (make_reference.py's general()).
inline Matrix<double> general_matrix(int64_t m, int64_t n, uint64_t seed) {
  SplitMix64 g{seed};
  Matrix<double> a(m, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < m; ++i) a(i, j) = g.uniform();
  return a;
}

// Values of a reference file, one per line.
inline std::vector<double> reference_values(const std::string& folder, const std::string& name) {
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/dense/" + folder + "/" + name);
  EXPECT_TRUE(in.good()) << "missing reference file " << name;
  std::vector<double> v;
  double x = 0;
  while (in >> x) v.push_back(x);
  return v;
}

// max |A B - I| for square A and B, in long double.
inline double identity_residual(const Matrix<double>& a, const Matrix<double>& b) {
  const int64_t n = a.rows();
  double worst = 0;
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      long double s = 0;
      for (int64_t k = 0; k < n; ++k) s += static_cast<long double>(a(i, k)) * b(k, j);
      worst = std::max(worst, std::fabs(static_cast<double>(s - (i == j ? 1.0L : 0.0L))));
    }
  return worst;
}

// Number of lines of a captured text.
inline int count_lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

}  // namespace orvex::dense::testing
