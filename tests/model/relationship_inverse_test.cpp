// Henderson's rules against the inverse of the relationship matrix built by
// the tabular method and inverted densely, with inbred animals; and unknown
// parent groups with their own equations.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/relationship_inverse.h"
#include "sparse/hash_matrix.h"

namespace orvex::model {
namespace {

// A by the tabular method for a parents-first table (2 x n, 0 unknown).
std::vector<double> tabular_a(const std::vector<int32_t>& ped, int n) {
  std::vector<double> a(static_cast<size_t>(n * n), 0.0);
  auto at = [&](int i, int j) -> double& { return a[static_cast<size_t>((i - 1) * n + (j - 1))]; };
  for (int i = 1; i <= n; ++i) {
    const int s = ped[2 * (i - 1)], d = ped[2 * (i - 1) + 1];
    for (int j = 1; j < i; ++j) {
      const double v = 0.5 * ((s > 0 ? at(j, s) : 0.0) + (d > 0 ? at(j, d) : 0.0));
      at(i, j) = v;
      at(j, i) = v;
    }
    at(i, i) = 1.0 + (s > 0 && d > 0 ? 0.5 * at(s, d) : 0.0);
  }
  return a;
}

// Dense inverse by Gauss-Jordan with partial pivoting.
std::vector<double> dense_inverse(std::vector<double> a, int n) {
  std::vector<double> inv(static_cast<size_t>(n * n), 0.0);
  for (int i = 0; i < n; ++i) inv[static_cast<size_t>(i * n + i)] = 1.0;
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[static_cast<size_t>(r * n + c)]) > std::fabs(a[static_cast<size_t>(p * n + c)])) p = r;
    for (int k = 0; k < n; ++k) {
      std::swap(a[static_cast<size_t>(c * n + k)], a[static_cast<size_t>(p * n + k)]);
      std::swap(inv[static_cast<size_t>(c * n + k)], inv[static_cast<size_t>(p * n + k)]);
    }
    const double d = a[static_cast<size_t>(c * n + c)];
    for (int k = 0; k < n; ++k) {
      a[static_cast<size_t>(c * n + k)] /= d;
      inv[static_cast<size_t>(c * n + k)] /= d;
    }
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = a[static_cast<size_t>(r * n + c)];
      for (int k = 0; k < n; ++k) {
        a[static_cast<size_t>(r * n + k)] -= f * a[static_cast<size_t>(c * n + k)];
        inv[static_cast<size_t>(r * n + k)] -= f * inv[static_cast<size_t>(c * n + k)];
      }
    }
  }
  return inv;
}

TEST(RelationshipInverse, HendersonRulesGiveTheInverseOfAWithInbreeding) {
  // 1, 2 founders; 3 = 1 x 2; 4 = 1 x 3; 5 = 3 x 4 (inbred, from inbred 4);
  // 6 = 5 x unknown; 7 = 4 x 5.
  const std::vector<int32_t> ped = {0, 0, 0, 0, 1, 2, 1, 3, 3, 4, 5, 0, 4, 5};
  const int n = 7;
  const std::vector<double> a = tabular_a(ped, n);
  std::vector<double> f(static_cast<size_t>(n + 1), 0.0);
  for (int i = 1; i <= n; ++i) f[static_cast<size_t>(i)] = a[static_cast<size_t>((i - 1) * n + (i - 1))] - 1.0;
  ASSERT_GT(f[5], 0.0);
  ASSERT_GT(f[7], 0.0);
  const std::vector<double> inv = dense_inverse(a, n);
  for (const int32_t offset : {0, 2}) {
    const double lambda = 1.5;
    sparse::sparse_hashm h;
    sparse::init_hashm(h, n + offset);
    add_relationship_inverse(ped, f, lambda, offset, true, h);
    for (int i = 1; i <= n; ++i)
      for (int j = i; j <= n; ++j)  // the hash matrix keeps the upper triangle
        EXPECT_NEAR(sparse::get_hashm(offset + i, offset + j, h),
                    lambda * inv[static_cast<size_t>((i - 1) * n + j - 1)], 1e-12)
            << i << "," << j;
  }
}

TEST(RelationshipInverse, GroupsAreUnknownOrEquationsOfTheirOwn) {
  // Animal 1 a founder, animal 2 from sire 1 and group 3 (F of the group 0.2),
  // equations shifted by one. With the group an equation of its own, delta of
  // animal 2 is 4 / (1 + 2 (1 - 0.2)); with groups unknown it is 4 / 3.
  const std::vector<int32_t> ped = {0, 0, 1, 3};
  const std::vector<double> f = {0.0, 0.0, 0.0, 0.2};
  const double lambda = 2.0;
  struct Element {
    int32_t i, j;
    double own_equation, unknown;
  };
  const double d = 4.0 / (1.0 + 2.0 * (1.0 - 0.2)), u = 4.0 / 3.0;
  const Element want[] = {
      {2, 2, lambda * (1.0 + d / 4), lambda * (1.0 + u / 4)},  // the founder: its own delta 1 and its offspring's
      {2, 3, -lambda * d / 2, -lambda * u / 2},
      {2, 4, lambda * d / 4, 0.0},
      {3, 3, lambda * d, lambda * u},
      {3, 4, -lambda * d / 2, 0.0},
      {4, 4, lambda * d / 4, 0.0},
  };
  for (const bool groups_unknown : {false, true}) {
    sparse::sparse_hashm h;
    sparse::init_hashm(h, 4);
    add_relationship_inverse(ped, f, lambda, 1, groups_unknown, h);
    for (const Element& e : want)
      EXPECT_NEAR(sparse::get_hashm(e.i, e.j, h), groups_unknown ? e.unknown : e.own_equation, 1e-14)
          << e.i << "," << e.j << (groups_unknown ? " unknown" : " own");
    EXPECT_EQ(sparse::get_hashm(1, 1, h), 0.0);
  }
  EXPECT_EQ(henderson_delta(henderson_parent_term(false, 0.3), henderson_parent_term(true, 0.5)), 4.0 / 2.5);
}

}  // namespace
}  // namespace orvex::model
