// Helpers of the sparse-matrix tool tests: small random symmetric matrices in
// upper-stored compressed rows with their dense twins, and copies of arrays
// spread with a stride so that the tools see array sections.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "sparse/sparse_tools_common.h"

namespace orvex::sparse::test {

// Views over a whole vector (every stride-th element with a stride) and over
// a column-major array, as the tools take them.
template <class T>
runtime::VectorRef<T> view(std::vector<T>& v, int64_t stride = 1) {
  return {v.data(), static_cast<int64_t>(v.size()) / stride + (static_cast<int64_t>(v.size()) % stride != 0),
          stride};
}
template <class T>
runtime::VectorRef<const T> view(const std::vector<T>& v, int64_t stride = 1) {
  return {v.data(), static_cast<int64_t>(v.size()) / stride + (static_cast<int64_t>(v.size()) % stride != 0),
          stride};
}
template <class T>
runtime::MatrixRef<T> colmajor(T* p, int64_t rows, int64_t cols, int64_t ld = 0) {
  return {p, rows, cols, 1, ld > 0 ? ld : rows};
}

struct Upper {
  int n = 0;
  std::vector<int32_t> ia, ja;
  std::vector<double> a;
  std::vector<double> dense;  // n x n, both triangles, column-major
  double at(int i, int j) const { return dense[(i - 1) + static_cast<size_t>(j - 1) * n]; }
};

// A random symmetric matrix stored as its upper triangle, diagonal first in
// each row, about `fill` of the off-diagonal pairs present.
inline Upper random_upper(int n, double fill, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> val(-2.0, 2.0), u(0.0, 1.0);
  Upper m;
  m.n = n;
  m.dense.assign(static_cast<size_t>(n) * n, 0.0);
  m.ia.push_back(1);
  for (int i = 1; i <= n; ++i) {
    for (int j = i; j <= n; ++j) {
      if (j != i && u(gen) > fill) continue;
      double v = j == i ? 4.0 + val(gen) : val(gen);
      m.ja.push_back(j);
      m.a.push_back(v);
      m.dense[(i - 1) + static_cast<size_t>(j - 1) * n] = v;
      m.dense[(j - 1) + static_cast<size_t>(i - 1) * n] = v;
    }
    m.ia.push_back(static_cast<int32_t>(m.ja.size()) + 1);
  }
  return m;
}

inline std::vector<double> random_vector(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> val(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = val(gen);
  return x;
}

// The values of `v` spread s apart (filler between them), kept alive with the view.
template <class T>
struct Spread {
  std::vector<T> buf;
  int64_t n = 0, s = 1;
  Spread(const std::vector<T>& v, int64_t stride, T filler)
      : buf(v.empty() ? 1 : v.size() * stride, filler), n(static_cast<int64_t>(v.size())), s(stride) {
    for (size_t k = 0; k < v.size(); ++k) buf[k * stride] = v[k];
  }
  runtime::VectorRef<const T> c() const { return {buf.data(), n, s}; }
  runtime::VectorRef<T> m() { return {buf.data(), n, s}; }
  T get(int64_t i) const { return buf[(i - 1) * s]; }
};

// The whole of a file.
inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

using orvex::test::InTempFolder;

inline std::vector<int64_t> widen(const std::vector<int32_t>& v) { return {v.begin(), v.end()}; }

}  // namespace orvex::sparse::test
