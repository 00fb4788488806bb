// Successive over-relaxation in the five layouts and their plain twins: one
// system gives the same solution everywhere and agrees with a dense solve; the
// report lines, the round rules and the mended cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../common/stop_capture.h"
#include "runtime/blas_lapack.h"
#include "runtime/format.h"
#include "sparse/hash_matrix.h"
#include "sparse/sor_solvers.h"
#include "sparse/sparse_settings.h"

namespace orvex::sparse {
namespace {

using Dense = std::vector<std::vector<double>>;

// Symmetric, diagonally dominant, about 5 % filled.
Dense system_matrix(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), p(0.0, 1.0);
  Dense d(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (p(g) < 0.05) d[i][j] = d[j][i] = u(g);
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int j = 0; j < n; ++j) s += std::fabs(d[i][j]);
    d[i][i] = s + 1.0;
  }
  return d;
}

struct Layouts {
  densem D;
  dense_symm P;
  sparse_hashm H;
  ija A4;
  ija8 A8;
};

Layouts layouts(const Dense& d) {
  const int n = static_cast<int>(d.size());
  Layouts L;
  init_densem(L.D, n);
  init_dense_symm(L.P, n);
  init_hashm(L.H, n);
  L.A4.n = n;
  L.A8.n = n;
  L.A4.ia.push_back(1);
  L.A8.ia.push_back(1);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      const double v = d[i - 1][j - 1];
      L.D.at(i, j) = v;
      if (j < i || v == 0.0) continue;
      set_dense_symm(v, i, j, L.P);
      hashm_add(v, i, j, L.H);
      L.A4.ja.push_back(j);
      L.A4.a.push_back(v);
    }
    L.A4.ia.push_back(static_cast<int32_t>(L.A4.ja.size() + 1));
    L.A8.ia.push_back(static_cast<int64_t>(L.A4.ja.size() + 1));
  }
  L.A8.ja = L.A4.ja;
  L.A8.a = L.A4.a;
  L.A4.nel = static_cast<int32_t>(L.A4.ja.size());
  L.A8.nel = static_cast<int64_t>(L.A4.ja.size());
  return L;
}

std::vector<double> dense_solve(const Dense& d, const std::vector<double>& b) {
  const int n = static_cast<int>(d.size());
  std::vector<double> a(static_cast<size_t>(n) * n), x(b);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) a[i + j * n] = d[i][j];
  std::vector<BlasInt> ipiv(n);
  BlasInt nn = n, one = 1, info = 0;
  dgesv_(&nn, &one, a.data(), &nn, ipiv.data(), x.data(), &nn, &info);
  EXPECT_EQ(info, 0);
  return x;
}

class Sor : public ::testing::Test {
 protected:
  void SetUp() override { reset_sparse_settings_state(); }
  void TearDown() override { reset_sparse_settings_state(); }
};

TEST_F(Sor, FiveLayoutsAndTheirTwinsAgree) {
  const int n = 200;
  const Dense d = system_matrix(n, 3);
  std::vector<double> b(n);
  std::mt19937 g(4);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (auto& v : b) v = u(g);
  const std::vector<double> want = dense_solve(d, b);
  Layouts L = layouts(d);
  sparse_settings_state().solver_verbosity = 0;
  set_sparse_options(1e-24f);  // a squared relative change: far below the rounding of x
  std::vector<std::vector<double>> got;
  std::vector<int> statuses;
  auto run = [&](auto f) {
    std::vector<double> x(n, 0.0);
    int st = -1;
    test::capture_stdout([&] { f(x, st); });
    got.push_back(x);
    statuses.push_back(st);
  };
  run([&](std::vector<double>& x, int& st) { solve_densem_sor(L.D, b, x, &st); });
  run([&](std::vector<double>& x, int& st) { solve_dense_symm_sor(L.P, b, x, &st); });
  run([&](std::vector<double>& x, int& st) { SOLVE_SPARSE_HASHM(L.H, b, x, &st); });
  run([&](std::vector<double>& x, int& st) { solve_ija_sor(L.A4, b, x, &st); });
  run([&](std::vector<double>& x, int& st) { solve_ija8_sor(L.A8, b, x, &st); });
  run([&](std::vector<double>& x, int& st) {
    sor_dense_arrays(n, std::span<const double>(L.D.a.data(), static_cast<size_t>(n) * n), b, x, &st);
  });
  run([&](std::vector<double>& x, int& st) { sor_dense_symm_arrays(n, L.P.a, b, x, &st); });
  run([&](std::vector<double>& x, int& st) { sor_hash_arrays(n, L.H.x, b, x, L.H.nel, &st); });
  run([&](std::vector<double>& x, int& st) { sor_ija_arrays(n, L.A4.ia, L.A4.ja, L.A4.a, b, x, &st); });
  run([&](std::vector<double>& x, int& st) { sor_ija8_arrays(n, L.A8.ia, L.A8.ja, L.A8.a, b, x, &st); });
  EXPECT_EQ(L.H.status, 2);  // packed and sorted by its first solve
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(statuses[k], kSolveConverged) << k;
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(got[k][i], got[0][i], 1e-12) << k << " " << i;
      EXPECT_NEAR(got[k][i], want[i], 1e-8) << k << " " << i;
    }
  }
}

// The upper-triangle form on compressed rows, plainly: x and w in separate
// arrays, w copied from b at every round, the diagonal found in the row.
std::vector<double> plain_upper_sweeps(const std::vector<int32_t>& ia, const std::vector<int32_t>& ja,
                                       const std::vector<double>& a, const std::vector<double>& b,
                                       std::vector<double> x, double omega, int rounds) {
  const int n = static_cast<int>(ia.size()) - 1;
  std::vector<double> w(n);
  for (int round = 0; round < rounds; ++round) {
    w = b;
    for (int i = 1; i <= n; ++i) {
      double s = 0.0, di = 0.0;
      for (int32_t k = ia[i - 1]; k < ia[i]; ++k) {
        s += a[k - 1] * x[ja[k - 1] - 1];
        if (ja[k - 1] == i) di = a[k - 1];
      }
      if (di == 0.0) continue;
      x[i - 1] = ((w[i - 1] - s) * omega) / di + x[i - 1];
      for (int32_t k = ia[i - 1]; k < ia[i]; ++k) w[ja[k - 1] - 1] -= a[k - 1] * x[i - 1];
    }
  }
  return x;
}

// The upper-triangle sweeps (compressed rows with 4- and 8-byte pointers,
// triples) give, bit for bit, the plain form: a start that is not zero, an
// unsorted row, a diagonal stored twice (the last counts), a row without a
// diagonal (skipped) and three rounds; on a matrix of a few elements, and on
// one whose rows ask for the lines of later columns ahead of their products.
TEST_F(Sor, UpperTriangleSweepsGiveThePlainFormsBits) {
  for (const int n : {8, 300}) {
    const Dense d = system_matrix(n, 9);
    Layouts L = layouts(d);
    // Row 5: its elements reversed and the diagonal stored again at the end
    // with another value; row 6: an element below the diagonal (its scatter
    // to w(2) is dropped when the next round starts w from b again); row 7:
    // no diagonal.
    std::vector<int32_t> ia{1}, ja;
    std::vector<double> a, t;
    for (int i = 1; i <= n; ++i) {
      std::vector<std::pair<int32_t, double>> row;
      for (int32_t k = L.A4.ia[i - 1]; k < L.A4.ia[i]; ++k) row.push_back({L.A4.ja[k - 1], L.A4.a[k - 1]});
      if (i == 5) {
        std::reverse(row.begin(), row.end());
        row.push_back({5, 1.5 * d[4][4]});
      }
      if (i == 6) row.push_back({2, 0.25});
      if (i == 7) row.erase(row.begin());
      for (auto [j, v] : row) {
        ja.push_back(j);
        a.push_back(v);
        t.insert(t.end(), {static_cast<double>(i), static_cast<double>(j), v});
      }
      ia.push_back(static_cast<int32_t>(ja.size() + 1));
    }
    std::mt19937 g(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> b(n), start(n);
    for (auto& v : b) v = u(g);
    for (auto& v : start) v = u(g);
    sparse_settings_state().relax_factor = 1.2f;
    const std::vector<double> x = plain_upper_sweeps(ia, ja, a, b, start, static_cast<double>(1.2f), 3);
    sparse_settings_state().solver_verbosity = 0;
    set_sparse_options(1e-30f, 3);
    sparse_settings_state().zero_start = false;
    std::vector<double> got = start, got8 = start, got3 = start;
    int st = -1;
    ija A;
    A.n = n;
    A.nel = static_cast<int32_t>(ja.size());
    A.ia = ia;
    A.ja = ja;
    A.a = a;
    test::capture_stdout([&] { solve_ija_sor(A, b, got, &st); });
    EXPECT_EQ(st, kSolveZeroDiagonal);
    std::vector<int64_t> ia8(ia.begin(), ia.end());
    test::capture_stdout([&] { sor_ija8_arrays(n, ia8, ja, a, b, got8, &st); });
    test::capture_stdout([&] { sor_hash_arrays(n, t, b, got3, static_cast<int64_t>(ja.size()), &st); });
    EXPECT_EQ(got, x) << n;
    EXPECT_EQ(got8, x) << n;
    EXPECT_EQ(got3, x) << n;
    EXPECT_EQ(got[6], start[6]);
  }
}

TEST_F(Sor, ReportLinesAndRoundRules) {
  // 2 x 2: [4 1; 1 3] x = (1, 2)
  const Dense d = {{4.0, 1.0}, {1.0, 3.0}};
  Layouts L = layouts(d);
  const std::vector<double> b = {1.0, 2.0};
  std::vector<double> x(2);
  set_sparse_options(std::nullopt, 3);  // three rounds at most
  int st = -1;
  std::string out = test::capture_stdout([&] { solve_ija_sor(L.A4, b, x, &st); });
  EXPECT_EQ(st, kSolveRoundLimit);
  const std::string head = runtime::list_fmt("solutions computed in ", 3, " rounds of iteration") + "\n";
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.rfind(" reached convergence criterion ", head.size()), head.size()) << out;
  // The triple members print a line after every round that does not end, and an 8-byte count.
  out = test::capture_stdout([&] { SOLVE_SPARSE_HASHM(L.H, b, x, &st); });
  EXPECT_EQ(out.substr(0, 27), " round      1  convergence=");
  EXPECT_NE(out.find("\n round      2  convergence="), std::string::npos);
  EXPECT_EQ(out.find(" round      3"), std::string::npos);
  EXPECT_NE(out.find(runtime::list_fmt("solutions computed in ", int64_t{3}, " rounds of iteration")),
            std::string::npos);
  // A maximum of 0 rounds: exactly one round.
  set_sparse_options(std::nullopt, 0);
  out = test::capture_stdout([&] { solve_densem_sor(L.D, b, x, &st); });
  EXPECT_EQ(out.substr(0, head.size()),
            runtime::list_fmt("solutions computed in ", 1, " rounds of iteration") + "\n");
  // A start that already solves the system ends after one round.
  reset_sparse_settings_state();
  set_sparse_options(std::nullopt, std::nullopt, std::nullopt, false);
  const std::vector<double> exact = dense_solve(d, b);
  x = exact;
  out = test::capture_stdout([&] { solve_dense_symm_sor(L.P, b, x, &st); });
  EXPECT_EQ(st, kSolveConverged);
  EXPECT_EQ(out.substr(0, head.size()),
            runtime::list_fmt("solutions computed in ", 1, " rounds of iteration") + "\n");
}

TEST_F(Sor, MendedCases) {
  const Dense d = {{4.0, 1.0, 0.0}, {1.0, 0.0, 1.0}, {0.0, 1.0, 3.0}};  // row 2 has a zero diagonal
  Layouts L = layouts(d);
  sparse_settings_state().solver_verbosity = 0;
  // b = 0: x = 0 at once, no 0/0 measure, whatever the start.
  const std::vector<double> zero(3, 0.0);
  std::vector<double> x = {5.0, 6.0, 7.0};
  int st = -1;
  set_sparse_options(std::nullopt, std::nullopt, std::nullopt, false);
  sor_ija_arrays(3, L.A4.ia, L.A4.ja, L.A4.a, zero, x, &st);
  EXPECT_EQ(x, zero);
  EXPECT_EQ(st, kSolveConverged);
  // A zero diagonal: the row is skipped (its x keeps the start) and reported.
  x = {0.0, 9.0, 0.0};
  const std::vector<double> b = {1.0, 1.0, 1.0};
  for (auto solve : {+[](Layouts&l, const std::vector<double>&bb, std::vector<double>&xx, int*s) {
                       solve_ija_sor(l.A4, bb, xx, s);
                     },
                     +[](Layouts&l, const std::vector<double>&bb, std::vector<double>&xx, int*s) {
                       solve_densem_sor(l.D, bb, xx, s);
                     }}) {
    x = {0.0, 9.0, 0.0};
    st = -1;
    test::capture_stdout([&] { solve(L, b, x, &st); });
    EXPECT_EQ(st, kSolveZeroDiagonal);
    EXPECT_EQ(x[1], 9.0);
    EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[2]));
  }
  // Short vectors and full storage stop with a message.
  std::vector<double> x2(2);
  EXPECT_NE(test::expect_stop([&] { solve_ija_sor(L.A4, b, x2); }).find("b or x shorter than the order"),
            std::string::npos);
  sparse_hashm full;
  init_hashm(full, 3, std::nullopt, "f");
  EXPECT_EQ(test::expect_stop([&] { SOLVE_SPARSE_HASHM(full, b, x); }),
            " SOLVE_SPARSE_HASHM: not yet implemented for full-stored matrix\n");
}

// A column or row outside the order, or a row pointer that runs backwards or
// past the arrays, stops with a message before x is read beyond its end.
TEST_F(Sor, ElementsOutsideTheOrderStop) {
  const std::vector<double> b = {1.0, 1.0, 1.0};
  std::vector<double> x(3, 0.0);
  struct Case {
    std::vector<int32_t> ia, ja;
    const char* what = "element outside the order";
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4}, {1, 4, 3}},                                                // column beyond n
      {{1, 2, 3, 4}, {1, 0, 3}},                                                // column 0
      {{1, 3, 2, 4}, {1, 2, 3}},                                                // row pointer backwards
      {{1, 2, 3, 9}, {1, 2, 3}, "matrix arrays shorter than the order needs"},  // past the arrays
  };
  for (const Case& c : cases) {
    const std::vector<double> a(c.ja.size(), 2.0);
    EXPECT_NE(test::expect_stop([&] { sor_ija_arrays(3, c.ia, c.ja, a, b, x); }).find(c.what), std::string::npos);
    const std::vector<int64_t> ia8(c.ia.begin(), c.ia.end());
    EXPECT_NE(test::expect_stop([&] { sor_ija8_arrays(3, ia8, c.ja, a, b, x); }).find(c.what), std::string::npos);
  }
  // Triples (row, column, value): a row beyond n, a column beyond n, rows out of order.
  for (const std::vector<double>& t : {std::vector<double>{1, 1, 2, 4, 4, 2}, std::vector<double>{1, 1, 2, 2, 5, 2},
                                       std::vector<double>{2, 2, 2, 1, 1, 2}}) {
    EXPECT_NE(test::expect_stop([&] { sor_hash_arrays(3, t, b, x, 2); }).find("element outside the order"),
              std::string::npos);
  }
}

TEST_F(Sor, TriplesWithEmptyRowsAndAHashMatrixSolvedTwice) {
  // Rows 2 and 4 hold no element of their own (zero diagonal rows), row 5 none at all.
  const Dense d = {{2.0, 0.0, 1.0, 0.0, 0.0},
                   {0.0, 0.0, 0.0, 0.0, 0.0},
                   {1.0, 0.0, 3.0, 0.0, 0.0},
                   {0.0, 0.0, 0.0, 0.0, 0.0},
                   {0.0, 0.0, 0.0, 0.0, 0.0}};
  Layouts L = layouts(d);
  sparse_settings_state().solver_verbosity = 0;
  const std::vector<double> b = {1.0, 0.0, 2.0, 0.0, 0.0};
  std::vector<double> x(5, 0.0), y(5, 0.0);
  int st = -1;
  test::capture_stdout([&] { SOLVE_SPARSE_HASHM(L.H, b, x, &st); });
  EXPECT_EQ(st, kSolveZeroDiagonal);
  EXPECT_NEAR(x[0], 0.2, 1e-5);  // stopped at a squared relative change below 1e-10
  EXPECT_NEAR(x[2], 0.6, 1e-5);
  const std::vector<double> table = L.H.x;
  test::capture_stdout([&] { SOLVE_SPARSE_HASHM(L.H, b, y, &st); });
  EXPECT_EQ(L.H.x, table);  // neither packed nor sorted again
  EXPECT_EQ(x, y);
}

}  // namespace
}  // namespace orvex::sparse
