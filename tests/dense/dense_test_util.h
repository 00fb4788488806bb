// Helpers shared by the dense symmetric tests: stop capture, standard-output
// capture, generated matrices and an independent (unblocked, long double)
// Cholesky with pivot zeroing to compare against.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "dense/matrix_ref.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::dense::testing {

using orvex::test::capture_stdout;
using orvex::test::expect_stop;

using orvex::test::read_file;

inline std::string golden(const std::string& name) {
  return read_file(std::string(ORVEX_TEST_DATA) + "/dense/printer/" + name);
}

// Random symmetric positive definite matrix X X' + n I, deterministic.
// A matrix written row by row: rows({{1, 2}, {3, 4}}).
inline Matrix<double> rows(std::initializer_list<std::initializer_list<double>> r) {
  return Matrix<double>::from_rows(r);
}

inline Matrix<double> random_spd(int64_t n, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Matrix<double> x(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) x(i, j) = u(g);
  Matrix<double> a(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      double s = 0;
      for (int64_t k = 0; k < n; ++k) s += x(i, k) * x(j, k);
      a(i, j) = s + (i == j ? static_cast<double>(n) : 0.0);
    }
  return a;
}

// Exactly factorizable integer matrix: A = L L' for a lower-triangular L with
// entries in {-1, 0, 1} below the diagonal and 1 or 2 on it; the rows listed in
// `dependent` get a zero diagonal and a zero column in L, so A's row is a
// combination of earlier rows and its pivot is exactly zero. All arithmetic
// of a factorization is exact in single and double precision.
struct ExactCase {
  Matrix<double> a;
  Matrix<double> factor;  // the expected factor: L with dependent rows zeroed
  int32_t rank = 0;
};

inline ExactCase exact_case(int64_t n, const std::vector<int64_t>& dependent, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_int_distribution<int> u(-1, 1), d(1, 2);
  Matrix<double> l(n, n);
  std::vector<bool> dep(static_cast<size_t>(n), false);
  for (int64_t i : dependent) dep[static_cast<size_t>(i)] = true;
  for (int64_t j = 0; j < n; ++j) {
    if (dep[static_cast<size_t>(j)]) continue;
    l(j, j) = d(g);
    for (int64_t i = j + 1; i < n; ++i) l(i, j) = (u(g) == 1 && (i + j) % 3 == 0) ? u(g) : 0;
  }
  for (int64_t i : dependent)  // keep some entries left of the zero diagonal
    for (int64_t j = 0; j < i; ++j) l(i, j) = dep[static_cast<size_t>(j)] ? 0 : ((i * 7 + j) % 5 == 0 ? 1 : 0);
  ExactCase c;
  c.a = Matrix<double>(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      double s = 0;
      for (int64_t k = 0; k < n; ++k) s += l(i, k) * l(j, k);
      c.a(i, j) = s;
    }
  c.factor = l;
  for (int64_t i : dependent)
    for (int64_t j = 0; j < n; ++j) c.factor(i, j) = 0;
  c.rank = static_cast<int32_t>(n - static_cast<int64_t>(dependent.size()));
  return c;
}

template <class T, class S>
Matrix<T> convert(const Matrix<S>& a) {
  Matrix<T> r(a.rows(), a.cols());
  for (int64_t j = 0; j < a.cols(); ++j)
    for (int64_t i = 0; i < a.rows(); ++i) r(i, j) = static_cast<T>(a(i, j));
  return r;
}

// Plain column-by-column Cholesky with pivot zeroing in long double; returns
// the rank, or -(row) for the 1-based row of a negative pivot.
inline int64_t reference_cholesky(Matrix<long double>& a) {
  const int64_t n = a.rows();
  int64_t rank = 0;
  for (int64_t i = 0; i < n; ++i) {
    long double s = 0;
    for (int64_t k = 0; k < i; ++k) s += a(i, k) * a(i, k);
    const long double p = a(i, i) - s;
    if (std::fabs(static_cast<double>(p)) < 1e-10) {
      for (int64_t k = 0; k < n; ++k) a(i, k) = a(k, i) = 0;
      continue;
    }
    if (p < 0) return -(i + 1);
    const long double d = std::sqrt(p);
    a(i, i) = d;
    ++rank;
    for (int64_t r = i + 1; r < n; ++r) {
      long double t = 0;
      for (int64_t k = 0; k < i; ++k) t += a(r, k) * a(i, k);
      a(r, i) = (a(r, i) - t) / d;
    }
  }
  for (int64_t j = 1; j < n; ++j)
    for (int64_t i = 0; i < j; ++i) a(i, j) = 0;
  return rank;
}

template <class T>
Matrix<long double> widen_ld(const Matrix<T>& a) {
  Matrix<long double> r(a.rows(), a.cols());
  for (int64_t j = 0; j < a.cols(); ++j)
    for (int64_t i = 0; i < a.rows(); ++i) r(i, j) = a(i, j);
  return r;
}

template <class A, class B>
double max_abs_diff(const Matrix<A>& a, const Matrix<B>& b) {
  double m = 0;
  for (int64_t j = 0; j < a.cols(); ++j)
    for (int64_t i = 0; i < a.rows(); ++i)
      m = std::max(m, std::fabs(static_cast<double>(a(i, j)) - static_cast<double>(b(i, j))));
  return m;
}

}  // namespace orvex::dense::testing
