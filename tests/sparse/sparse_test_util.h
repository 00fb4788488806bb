// Helpers shared by the storage-type tests: stop and standard-output capture,
// random sparse symmetric matrices, and plain dense references to compare with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "sparse/sparse_settings.h"
#include "sparse/storage_types.h"

namespace orvex::sparse::testing {

using orvex::test::capture_stdout;
using orvex::test::expect_stop;

// Every test starts from the module's initial settings.
class SparseTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_sparse_settings_state(); }
  void TearDown() override { reset_sparse_settings_state(); }
};

// Row-major n x n reference matrix, indices 1-based through at().
struct Ref {
  int32_t n = 0;
  std::vector<double> v;
  explicit Ref(int32_t order) : n(order), v(static_cast<size_t>(order) * order, 0.0) {}
  double& at(int32_t i, int32_t j) { return v[static_cast<size_t>(i - 1) * n + (j - 1)]; }
  double at(int32_t i, int32_t j) const { return v[static_cast<size_t>(i - 1) * n + (j - 1)]; }
};

// A random sparse symmetric matrix: about `density` of the off-diagonal pairs
// and of the diagonal are non-zero (small integers, so sums are exact).
inline Ref random_symmetric(int32_t n, double density, std::mt19937_64& rng) {
  Ref r(n);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::uniform_int_distribution<int> val(-9, 9);
  for (int32_t i = 1; i <= n; ++i) {
    for (int32_t j = i; j <= n; ++j) {
      if (u(rng) < density) {
        int v = val(rng);
        if (v == 0) v = 10;
        r.at(i, j) = v;
        r.at(j, i) = v;
      }
    }
  }
  return r;
}

inline Ref from_densem(const densem& d) {
  Ref r(d.n);
  for (int32_t i = 1; i <= d.n; ++i)
    for (int32_t j = 1; j <= d.n; ++j) r.at(i, j) = d.at(i, j);
  return r;
}

inline densem to_densem(const Ref& r) {
  densem d;
  init_densem(d, r.n);
  for (int32_t i = 1; i <= r.n; ++i)
    for (int32_t j = 1; j <= r.n; ++j) d.at(i, j) = r.at(i, j);
  return d;
}

// Every stored element at its own position, no mirroring, no triangle rule.
template <class M>
Ref raw_rows(const M& A) {
  Ref r(A.n);
  for (int64_t i = 1; i <= A.n; ++i)
    for (auto k = A.ia[static_cast<size_t>(i - 1)]; k < A.ia[static_cast<size_t>(i)]; ++k)
      r.at(static_cast<int32_t>(i), A.ja[static_cast<size_t>(k - 1)]) += A.a[static_cast<size_t>(k - 1)];
  return r;
}

// Checks the layout every square conversion result must have: pointers from
// 1 to nel+1, diagonal first in every row, columns within 1..n.
template <class M>
void expect_square_layout(const M& A, bool upper) {
  ASSERT_EQ(static_cast<int64_t>(A.ia.size()), static_cast<int64_t>(A.n) + 1);
  EXPECT_EQ(A.ia[0], 1);
  EXPECT_EQ(static_cast<int64_t>(A.ia[static_cast<size_t>(A.n)]), static_cast<int64_t>(A.nel) + 1);
  EXPECT_EQ(static_cast<int64_t>(A.ja.size()), static_cast<int64_t>(A.nel));
  for (int64_t i = 1; i <= A.n; ++i) {
    const auto lo = A.ia[static_cast<size_t>(i - 1)];
    const auto hi = A.ia[static_cast<size_t>(i)];
    ASSERT_LT(lo, hi) << "row " << i << " without its diagonal";
    EXPECT_EQ(A.ja[static_cast<size_t>(lo - 1)], i);
    for (auto k = lo + 1; k < hi; ++k) {
      const int32_t c = A.ja[static_cast<size_t>(k - 1)];
      EXPECT_NE(c, i);
      EXPECT_GE(c, 1);
      EXPECT_LE(c, A.n);
      if (upper) {
        EXPECT_GT(c, i);
      }
    }
  }
}

}  // namespace orvex::sparse::testing
