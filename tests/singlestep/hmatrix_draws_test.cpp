// Normal fills, rows drawn with a trait covariance, breeding values drawn
// along a pedigree, Mendelian sampling variances, the sparse back solve and
// the threshold selection. Expected draws are formed here from the same
// generator sequence, replayed after the same seed.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "runtime/matrix_ref.h"
#include "singlestep/hmatrix_draws.h"
#include "stats/random_generator.h"
#include "stats/random_variates.h"

namespace orvex::singlestep {
namespace {

using runtime::Matrix;

void seed() {
  stats::reset_random_state();
  stats::set_all_seeds(12345, 67890);
}

// The next n values of the generator after seed(), as real64.
std::vector<double> replay(int n) {
  seed();
  std::vector<double> z(static_cast<size_t>(n));
  for (double& v : z) v = static_cast<double>(stats::random_std_normal());
  return z;
}

// A whole pedigree as its own sub-pedigree (newid given), sire and dam in
// sub-pedigree codes, inbreeding by sub-pedigree code.
pedigree::SUBPEDIGREE whole(std::vector<int32_t> rped, std::vector<double> rf, std::vector<int32_t> newid = {}) {
  pedigree::SUBPEDIGREE s;
  s.nped = s.nsub = static_cast<int32_t>(rped.size() / 2);
  s.rped = std::move(rped);
  s.rf = std::move(rf);
  if (newid.empty())
    for (int32_t k = 1; k <= s.nped; ++k) newid.push_back(k);
  s.iperm = std::move(newid);
  return s;
}

TEST(HmatrixDraws, FillOrders) {
  const std::vector<double> z = replay(4);
  seed();
  Matrix<double> X(2, 2);
  fill_std_normal_mat(X);
  EXPECT_EQ(X(0, 0), z[0]);
  EXPECT_EQ(X(1, 0), z[1]);
  EXPECT_EQ(X(0, 1), z[2]);
  EXPECT_EQ(X(1, 1), z[3]);
  seed();
  std::vector<double> v{7.0, 7.0, 7.0};
  fill_std_normal_vec(0, v);
  EXPECT_EQ(v, (std::vector<double>{7.0, 7.0, 7.0}));
  fill_std_normal_vec(2, v);  // nothing was drawn before: the first two values
  EXPECT_EQ(v, (std::vector<double>{z[0], z[1], 7.0}));
}

TEST(HmatrixDraws, RowsWithATraitCovariance) {
  // C = [4, 2; 2, 5] = L L' with L = [2, 0; 1, 2]: row i becomes L z_i.
  const std::vector<double> z = replay(6);
  seed();
  Matrix<double> X(3, 2);
  draw_mvn_rows(Matrix<double>::from_rows({{4, 2}, {2, 5}}), X);
  for (int i = 0; i < 3; ++i) {
    const double z1 = z[static_cast<size_t>(i)], z2 = z[static_cast<size_t>(3 + i)];
    EXPECT_DOUBLE_EQ(X(i, 0), 2 * z1);
    EXPECT_DOUBLE_EQ(X(i, 1), z1 + 2 * z2);
  }
}

TEST(HmatrixDraws, AlongAPedigreeCaseByCase) {
  const double v = 2.25;
  const Matrix<double> C = Matrix<double>::from_rows({{v}});
  struct Case {
    const char* name;
    pedigree::SUBPEDIGREE s;
    // The expected draw of each animal from the replayed values and the rows before.
    std::function<std::vector<double>(const std::vector<double>&)> expected;
  };
  const double r = std::sqrt(v);
  const Case cases[] = {
      {"founder", whole({0, 0}, {0, 0}), [&](const auto& z) { return std::vector<double>{r * z[0]}; }},
      {"two parents", whole({0, 0, 0, 0, 1, 2}, {0, 0, 0, 0}),
       [&](const auto& z) {
         const double a = r * z[0], b = r * z[1];
         return std::vector<double>{a, b, 0.5 * (a + b) + std::sqrt(0.5) * r * z[2]};
       }},
      {"one inbred parent", whole({0, 0, 1, 0}, {0, 0.25, 0}),
       [&](const auto& z) {
         const double a = r * z[0];
         return std::vector<double>{a, 0.5 * a + std::sqrt(0.75 - 0.25 * 0.25) * r * z[1]};
       }},
      {"a group as sire", whole({0, 0, 3, 1}, {0, 0, 0}),
       [&](const auto& z) {
         const double a = r * z[0];
         return std::vector<double>{a, 0.5 * a + std::sqrt(0.75) * r * z[1]};
       }},
      {"a parent with a larger code", whole({0, 2, 0, 0}, {0, 0, 0}),
       [&](const auto& z) {
         return std::vector<double>{std::sqrt(0.75) * r * z[0], r * z[1]};
       }},
      {"rows in pedigree order", whole({0, 0, 1, 0}, {0, 0, 0}, {2, 1}),
       [&](const auto& z) {
         const double a = r * z[0];
         return std::vector<double>{0.5 * a + std::sqrt(0.75) * r * z[1], a};
       }},
  };
  for (const Case& c : cases) {
    const std::vector<double> z = replay(c.s.nped);
    seed();
    Matrix<double> U(c.s.nped + 1, 2, 9.0);
    draw_bv_along_pedigree(c.s, C, U);
    const std::vector<double> e = c.expected(z);
    for (int32_t i = 0; i < c.s.nped; ++i) EXPECT_DOUBLE_EQ(U(i, 0), e[static_cast<size_t>(i)]) << c.name << i;
    for (int32_t i = 0; i <= c.s.nped; ++i) EXPECT_EQ(U(i, 1), 0.0) << c.name << " column after the traits";
    EXPECT_EQ(U(c.s.nped, 0), 0.0) << c.name << " row after nped";
  }

  // A trait of zero variance gives a zero column; the other trait draws alone.
  const std::vector<double> z = replay(2);
  seed();
  Matrix<double> U(1, 2);
  draw_bv_along_pedigree(whole({0, 0}, {0, 0}), Matrix<double>::from_rows({{4, 0}, {0, 0}}), U);
  EXPECT_EQ(U(0, 0), 2 * z[0]);
  EXPECT_EQ(U(0, 1), 0.0);

  // nped 0: U all zero, nothing drawn.
  seed();
  Matrix<double> empty(2, 1, 5.0);
  draw_bv_along_pedigree(whole({}, {0}), C, empty);
  EXPECT_EQ(empty, Matrix<double>(2, 1, 0.0));
  const double first = static_cast<double>(stats::random_std_normal());
  EXPECT_EQ(first, replay(1)[0]);
}

TEST(HmatrixDraws, AlongAPedigreeApproachesAv) {
  // 1, 2 founders; 3 = 1 x 2; 4 = 1 x 3 (inbred, F = 0.25); 5 = 4 x 3.
  const std::vector<int32_t> rped{0, 0, 0, 0, 1, 2, 1, 3, 4, 3};
  const int n = 5;
  // A by the tabular method, and F from it.
  Matrix<double> A(n, n);
  for (int i = 0; i < n; ++i) {
    const int s = rped[static_cast<size_t>(2 * i)], d = rped[static_cast<size_t>(2 * i + 1)];
    for (int j = 0; j < i; ++j) A(i, j) = A(j, i) = 0.5 * ((s ? A(j, s - 1) : 0.0) + (d ? A(j, d - 1) : 0.0));
    A(i, i) = 1.0 + (s && d ? 0.5 * A(s - 1, d - 1) : 0.0);
  }
  std::vector<double> rf{0.0};
  for (int i = 0; i < n; ++i) rf.push_back(A(i, i) - 1.0);
  const pedigree::SUBPEDIGREE s = whole(rped, rf);
  const double v = 3.0;
  constexpr int kReplicates = 50000;
  seed();
  Matrix<double> sum(n, n);
  Matrix<double> U(n, 1);
  for (int k = 0; k < kReplicates; ++k) {
    draw_bv_along_pedigree(s, Matrix<double>::from_rows({{v}}), U);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) sum(i, j) += U(i, 0) * U(j, 0);
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const double h = v * A(i, j), hii = v * A(i, i), hjj = v * A(j, j);
      const double se = std::sqrt((hii * hjj + h * h) / kReplicates);
      EXPECT_LT(std::abs(sum(i, j) / kReplicates - h), 4.0 * se) << i << ", " << j;
    }
  // The same seed gives the same numbers.
  seed();
  Matrix<double> a(n, 1), b(n, 1);
  draw_bv_along_pedigree(s, Matrix<double>::from_rows({{v}}), a);
  seed();
  draw_bv_along_pedigree(s, Matrix<double>::from_rows({{v}}), b);
  EXPECT_EQ(a, b);
}

TEST(HmatrixDraws, AlongAPedigreeRefusesAPartialRecord) {
  pedigree::SUBPEDIGREE fewer = whole({0, 0, 0, 0}, {0, 0, 0});
  fewer.nsub = 1;
  const pedigree::SUBPEDIGREE twice = whole({0, 0, 0, 0}, {0, 0, 0}, {1, 1});
  const pedigree::SUBPEDIGREE outside = whole({0, 0, 0, 0}, {0, 0, 0}, {1, 3});
  struct Case {
    const pedigree::SUBPEDIGREE* s;
    const char* line;
  };
  const Case cases[] = {{&fewer, "draw_bv_along_pedigree: nsub differs from nped\n"},
                        {&twice, "draw_bv_along_pedigree: newid is not one to one onto 1..nped\n"},
                        {&outside, "draw_bv_along_pedigree: newid is not one to one onto 1..nped\n"}};
  for (const Case& c : cases) {
    Matrix<double> U(2, 1, 4.0);
    EXPECT_EQ(orvex::test::expect_stop([&] { draw_bv_along_pedigree(*c.s, Matrix<double>::from_rows({{1}}), U); }),
              c.line);
    EXPECT_EQ(U, Matrix<double>(2, 1, 4.0));
  }
}

TEST(HmatrixDraws, MendelianSamplingVariances) {
  // Animals 1, 2 founders; 3 = 1 x 0; 4 = 1 x 2; 5 = 4 x 9 (9: a group);
  // 6 = 5 x 3 with F(5) = 0.2, F(3) = 0.1 (given, to show they are read).
  const std::vector<int32_t> ped{0, 0, 0, 0, 1, 0, 1, 2, 4, 9, 5, 3};
  const std::vector<double> F{0, 0, 0, 0.1, 0, 0.2, 0, 0, 0, 0.7};
  std::vector<double> msv(6);
  mendelian_sampling_variances(ped, F, msv);
  EXPECT_EQ(msv, (std::vector<double>{1.0, 1.0, 0.75, 0.5, 0.75, (2.0 - 0.2 - 0.1) * 0.25}));
  // A group code reads no F: the table may end at n.
  std::vector<double> short_f(F.begin(), F.begin() + 7);
  mendelian_sampling_variances(ped, short_f, msv);
  EXPECT_EQ(msv[4], 0.75);
  std::vector<double> short_msv(5);
  EXPECT_EQ(orvex::test::expect_stop([&] { mendelian_sampling_variances(ped, F, short_msv); }),
            "mendelian_sampling_variances: F or msv shorter than the pedigree\n");
}

TEST(HmatrixDraws, BackSolveAndThreshold) {
  // Diagonal factor: x_i / sqrt(d_i), and a zero pivot leaves its row.
  const std::vector<int32_t> ia{1, 2, 3, 4}, ja{1, 2, 3};
  const std::vector<double> a{4.0, 0.0, 9.0};
  std::vector<double> x{2.0, 5.0, 3.0};
  ija_factor_back_solve(3, ia, ja, a, x);
  EXPECT_EQ(x, (std::vector<double>{1.0, 5.0, 1.0}));
  // With an off-diagonal element: x1 = b1 / sqrt(d1) - u12 x2 (not (b1 - sqrt(d1) u12 x2) / sqrt(d1)).
  const std::vector<int32_t> ia2{1, 3, 4}, ja2{1, 2, 2};
  const std::vector<double> a2{4.0, 0.5, 0.0};
  std::vector<double> y{3.0, 7.0};
  ija_factor_back_solve(2, ia2, ja2, a2, y);
  EXPECT_EQ(y, (std::vector<double>{1.5 - 0.5 * 7.0, 7.0}));

  std::vector<int32_t> idx(4, -1);
  indices_above_threshold(3, 4, std::vector<int32_t>{5, 1, 7}, idx);
  EXPECT_EQ(idx, (std::vector<int32_t>{1, 3, 0, 0}));
  indices_above_threshold(3, 5, std::vector<int32_t>{5, 1, 7}, idx);
  EXPECT_EQ(idx, (std::vector<int32_t>{3, 0, 0, 0}));
  std::vector<int32_t> one(1);
  EXPECT_EQ(orvex::test::expect_stop([&] {
              indices_above_threshold(3, 0, std::vector<int32_t>{5, 1, 7}, one);
            }),
            "indices_above_threshold: idx is shorter than the positions selected\n");
}

}  // namespace
}  // namespace orvex::singlestep
