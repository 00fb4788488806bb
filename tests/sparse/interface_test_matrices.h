// Matrices for the interface tests (dense column-major references turned
// into compressed upper rows) and their LAPACK results, and the fixture that
// runs every test in a fresh folder with a fresh interface state.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "../common/temp_dir.h"
#include "runtime/blas_lapack.h"
#include "runtime/units.h"
#include "sparse/sparse_interface.h"
#include "supernodal/vurl_state.h"

namespace orvex::sparse::testing {

using DenseMatrix = std::vector<double>;  // n*n column-major

// Upper triangle of a dense symmetric matrix, diagonal first in each row.
inline ija to_ija(const DenseMatrix& d, int n) {
  // Indices are 1-based: row i fills places ia(i) to ia(i+1) - 1. For example {{4, 1}, {1, 3}}
  // gives ia = {1, 3, 4}, ja = {1, 2, 2}, a = {4, 1, 3}. A zero diagonal is still stored, so no
  // row is empty.
  ija m;
  m.n = n;
  m.ia.push_back(1);
  for (int i = 0; i < n; ++i) {
    m.ja.push_back(i + 1);
    m.a.push_back(d[i + i * n]);
    for (int j = i + 1; j < n; ++j)
      if (d[i + j * n] != 0.0) {
        m.ja.push_back(j + 1);
        m.a.push_back(d[i + j * n]);
      }
    m.ia.push_back(static_cast<int32_t>(m.ja.size()) + 1);
  }
  m.nel = static_cast<int32_t>(m.ja.size());
  return m;
}

// Each diagonal becomes the sum of the absolute off-diagonals of its row plus at least 0.5. A
// symmetric matrix that is strictly dominant in this way is positive definite, whatever the
// density.
inline DenseMatrix random_spd(int n, double density, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1, 1), p(0, 1);
  DenseMatrix d(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (p(g) < density) d[i + j * n] = d[j + i * n] = u(g);
  for (int i = 0; i < n; ++i) {
    double s = 0;
    // d(i, i) is still zero here, so the full row sum holds the off-diagonals only.
    for (int j = 0; j < n; ++j) s += std::fabs(d[i + j * n]);
    d[i + i * n] = s + 0.5 + p(g);
  }
  return d;
}

// Henderson's rules without inbreeding: an A-inverse of a random pedigree.
inline DenseMatrix pedigree_ainverse(int n, unsigned seed) {
  std::mt19937 g(seed);
  DenseMatrix d(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    int s = -1, m = -1;
    if (i > 2 && g() % 4 != 0) s = static_cast<int>(g() % i);
    if (i > 2 && g() % 4 != 0) m = static_cast<int>(g() % i);
    // -1 stands for an unknown parent. When both draws agree one is dropped, or the same parent
    // would count twice.
    if (m == s) m = -1;
    // With s known and m unknown, alpha is 4/3 and the loops add 4/3 at (i, i), -2/3 at (i, s) and
    // (s, i), and 1/3 at (s, s).
    const double alpha = (s >= 0 && m >= 0) ? 2.0 : (s >= 0 || m >= 0) ? 4.0 / 3.0 : 1.0;
    int idx[3] = {i, s, m};
    double c[3] = {1.0, -0.5, -0.5};
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 3; ++y)
        if (idx[x] >= 0 && idx[y] >= 0) d[idx[x] + idx[y] * n] += alpha * c[x] * c[y];
  }
  return d;
}

// B B' with B of rank r plus sparsity in the columns: positive semi-definite.
inline DenseMatrix rank_deficient(int n, int r, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<int> v(-2, 2);
  DenseMatrix b(static_cast<size_t>(n) * r, 0.0);
  for (auto& x : b) x = (g() % 3 == 0) ? v(g) : 0;
  for (int k = 0; k < r; ++k) b[k + k * n] = 3;  // independent rows
  DenseMatrix d(static_cast<size_t>(n) * n, 0.0);
  // The entries of b are small integers, so these sums are exact and a cancelled element is
  // exactly 0.0, which to_ija leaves out.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < r; ++k) d[i + j * n] += b[i + k * n] * b[j + k * n];
  return d;
}

inline DenseMatrix submatrix(const DenseMatrix& d, int n, const std::vector<int>& keep) {
  const int m = static_cast<int>(keep.size());
  DenseMatrix s(static_cast<size_t>(m) * m);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) s[i + j * m] = d[keep[i] + keep[j] * n];
  return s;
}

// Takes s by value because dpotrf_ overwrites it with U, where s = U'U. The determinant is the
// squared product of U's diagonal: for s = (4), U = (2) and 2 log 2 = log 4.
inline double lapack_logdet(DenseMatrix s, int m) {
  BlasInt nn = m, info = 0;
  dpotrf_("U", &nn, s.data(), &nn, &info, 1);
  EXPECT_EQ(info, 0);
  double r = 0;
  for (int i = 0; i < m; ++i) r += 2 * std::log(s[i + i * m]);
  return r;
}

inline DenseMatrix lapack_inverse(DenseMatrix s, int m) {
  BlasInt nn = m, info = 0;
  dpotrf_("U", &nn, s.data(), &nn, &info, 1);
  dpotri_("U", &nn, s.data(), &nn, &info, 1);
  EXPECT_EQ(info, 0);
  // dpotri_ returns the upper triangle only; mirroring it lets callers read any element.
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < i; ++j) s[i + j * m] = s[j + i * m];
  return s;
}

class InterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<orvex::test::TempDir>("orvex_classic_");
    dir_ = tmp_->path();
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    reset_qordane_state();
    supernodal::reset_vurl_module_state();
  }
  void TearDown() override {
    runtime::close_unit(kQordaneUnit);
    // Leave the folder before tmp_ gives it up, so the process does not stay in a directory that
    // may be gone.
    std::filesystem::current_path(old_);
    tmp_.reset();
    reset_qordane_state();
    supernodal::reset_vurl_module_state();
  }
  std::filesystem::path dir_, old_;
  std::unique_ptr<orvex::test::TempDir> tmp_;
};

}  // namespace orvex::sparse::testing
