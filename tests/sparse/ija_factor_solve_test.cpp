// Solves with a compressed-row factor against dense computations of
// M = U'DU, with orderings, blocks, square-root halves and threads.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <thread>

#include "sparse/ija_factor_solve.h"
#include "sparse_test_util.h"

namespace orvex::sparse {
namespace {

using testing::SparseTest;

// A random factor of order n: pivots in [0.5, 2.5] (some set to zero when
// asked), U unit upper with ~density off-diagonal elements stored in a
// shuffled order behind each pivot. `u` receives U densely (row-major).
struct Factor {
  ija A;
  ija8 A8;
  std::vector<double> u;  // n x n, row-major, unit diagonal
  std::vector<double> d;
};

Factor random_factor(int32_t n, double density, std::mt19937_64& rng, int zero_pivots = 0) {
  Factor f;
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  f.u.assign(static_cast<size_t>(n) * n, 0.0);
  f.d.assign(static_cast<size_t>(n), 0.0);
  f.A.n = n;
  f.A.ia.push_back(1);
  for (int32_t i = 1; i <= n; ++i) {
    f.u[static_cast<size_t>(i - 1) * n + (i - 1)] = 1.0;
    f.d[static_cast<size_t>(i - 1)] = (i <= zero_pivots) ? 0.0 : 0.5 + 2.0 * unif(rng);
    f.A.ja.push_back(i);
    f.A.a.push_back(f.d[static_cast<size_t>(i - 1)]);
    std::vector<int32_t> cols;
    for (int32_t j = i + 1; j <= n; ++j)
      if (unif(rng) < density) cols.push_back(j);
    std::shuffle(cols.begin(), cols.end(), rng);
    for (int32_t j : cols) {
      const double v = unif(rng) - 0.5;
      f.u[static_cast<size_t>(i - 1) * n + (j - 1)] = v;
      f.A.ja.push_back(j);
      f.A.a.push_back(v);
    }
    f.A.ia.push_back(static_cast<int32_t>(f.A.ja.size()) + 1);
  }
  f.A.nel = static_cast<int32_t>(f.A.ja.size());
  f.A8.n = n;
  f.A8.nel = f.A.nel;
  f.A8.ia.assign(f.A.ia.begin(), f.A.ia.end());
  f.A8.ja = f.A.ja;
  f.A8.a = f.A.a;
  return f;
}

// M = U' D U, row-major.
std::vector<double> dense_m(const Factor& f, int32_t n) {
  std::vector<double> m(static_cast<size_t>(n) * n, 0.0);
  for (int32_t k = 0; k < n; ++k)
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < n; ++j)
        m[static_cast<size_t>(i) * n + j] +=
            f.u[static_cast<size_t>(k) * n + i] * f.d[static_cast<size_t>(k)] * f.u[static_cast<size_t>(k) * n + j];
  return m;
}

std::vector<double> random_vector(int32_t n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unif(-1.0, 1.0);
  std::vector<double> x(static_cast<size_t>(n));
  for (auto& v : x) v = unif(rng);
  return x;
}

TEST_F(SparseTest, TwoByTwoByHand) {
  const double d1 = 2.0, d2 = 4.0, u12 = 0.5, x1 = 3.0, x2 = 1.0;
  ija A;
  A.n = 2;
  A.nel = 3;
  A.ia = {1, 3, 4};
  A.ja = {1, 2, 2};
  A.a = {d1, u12, d2};
  std::vector<double> x = {x1, x2};
  solve_ija_factor(A, x);
  const double v1 = x1 / d1, v2 = (x2 - u12 * x1) / d2;
  EXPECT_DOUBLE_EQ(x[0], v1 - u12 * v2);
  EXPECT_DOUBLE_EQ(x[1], v2);
}

TEST_F(SparseTest, SolveMatchesDenseSystem) {
  std::mt19937_64 rng(3);
  for (int32_t n : {1, 2, 7, 40, 120}) {
    const Factor f = random_factor(n, 0.15, rng);
    const std::vector<double> m = dense_m(f, n);
    const std::vector<double> b = random_vector(n, rng);
    std::vector<double> y = b;
    solve_ija_factor(f.A, y);
    std::vector<double> y8 = b;
    solve_ija8_factor(f.A8, y8);
    EXPECT_EQ(y, y8);
    for (int32_t i = 0; i < n; ++i) {
      double r = 0.0;
      for (int32_t j = 0; j < n; ++j) r += m[static_cast<size_t>(i) * n + j] * y[static_cast<size_t>(j)];
      EXPECT_NEAR(r, b[static_cast<size_t>(i)], 1e-10) << "n=" << n << " row " << i;
    }

    // The factor of a reordered matrix: with position i of the factor's order
    // holding caller's element perm(i), the caller's matrix is Mc(perm(i), perm(j)) = M(i, j).
    std::vector<int32_t> perm(static_cast<size_t>(n));
    std::iota(perm.begin(), perm.end(), 1);
    std::shuffle(perm.begin(), perm.end(), rng);
    std::vector<int32_t> iperm(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) iperm[static_cast<size_t>(perm[static_cast<size_t>(i)] - 1)] = i + 1;
    std::vector<double> yp = b, yi = b, yboth = b;
    solve_ija_factor(f.A, yp, perm);
    solve_ija_factor(f.A, yi, {}, iperm);
    std::vector<int32_t> wrong(static_cast<size_t>(n), 1);
    solve_ija_factor(f.A, yboth, perm, wrong);  // perm wins
    EXPECT_EQ(yp, yi);
    EXPECT_EQ(yp, yboth);
    for (int32_t i = 0; i < n; ++i) {
      double r = 0.0;
      for (int32_t j = 0; j < n; ++j)
        r += m[static_cast<size_t>(i) * n + j] * yp[static_cast<size_t>(perm[static_cast<size_t>(j)] - 1)];
      EXPECT_NEAR(r, b[static_cast<size_t>(perm[static_cast<size_t>(i)] - 1)], 1e-10);
    }

    // A strided view of the vector.
    std::vector<double> strided(static_cast<size_t>(2 * n), -7.0);
    for (int32_t i = 0; i < n; ++i) strided[static_cast<size_t>(2 * i)] = b[static_cast<size_t>(i)];
    solve_ija_factor(f.A, dense::VectorRef<double>(strided.data(), n, 2));
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(strided[static_cast<size_t>(2 * i)], y[static_cast<size_t>(i)]);
      EXPECT_EQ(strided[static_cast<size_t>(2 * i + 1)], -7.0);
    }
  }
}

TEST_F(SparseTest, PivotsOnlyAndZeroPivots) {
  ija A;
  A.n = 3;
  A.nel = 3;
  A.ia = {1, 2, 3, 4};
  A.ja = {1, 2, 3};
  A.a = {2.0, 0.0, 4.0};
  std::vector<double> x = {1.0, 5.0, 2.0};
  solve_ija_factor(A, x);
  EXPECT_EQ(x, (std::vector<double>{0.5, 5.0, 0.5}));
  std::vector<double> zero(3, 0.0);
  solve_ija_factor(A, zero);
  EXPECT_EQ(zero, std::vector<double>(3, 0.0));
  std::vector<double> nan = {std::nan(""), 1.0, 1.0};
  solve_ija_factor(A, nan);
  EXPECT_TRUE(std::isnan(nan[0]));
  ija empty;
  std::vector<double> none;
  solve_ija_factor(empty, none);
}

TEST_F(SparseTest, BlockSolveMatchesSingleVectors) {
  // Every block width (the widths 4 and 8 have their own loops) and right-hand
  // sides stored side by side or apart: each one gets exactly the single-vector
  // result, since the operations on it are the same and in the same order.
  std::mt19937_64 rng(5);
  const int32_t n = 50;
  const Factor f = random_factor(n, 0.1, rng);
  for (int32_t k : {1, 3, 4, 8, 9}) {
    for (bool side_by_side : {true, false}) {
      std::vector<std::vector<double>> cols(static_cast<size_t>(k));
      for (auto& c : cols) c = random_vector(n, rng);
      // Side by side: X(r, i) at r + i * ld; apart: at i + r * n.
      const int64_t ld = k + 2;
      std::vector<double> store(static_cast<size_t>(side_by_side ? ld * n : int64_t{k} * n), -7.0);
      const dense::MatrixRef<double> X = side_by_side ? dense::MatrixRef<double>(store.data(), k, n, 1, ld)
                                                      : dense::MatrixRef<double>(store.data(), k, n, n, 1);
      for (int32_t r = 0; r < k; ++r)
        for (int32_t i = 0; i < n; ++i) X(r, i) = cols[static_cast<size_t>(r)][static_cast<size_t>(i)];
      dense::Matrix<double> Xp(k, n);
      for (int32_t r = 0; r < k; ++r)
        for (int32_t i = 0; i < n; ++i) Xp(r, i) = X(r, i);
      std::vector<int32_t> iperm(static_cast<size_t>(n));
      std::iota(iperm.begin(), iperm.end(), 1);
      std::shuffle(iperm.begin(), iperm.end(), rng);
      solve_ija_factor_block(f.A, k, X);
      solve_ija8_factor_block(f.A8, k, Xp.ref(), {}, iperm);
      for (int32_t r = 0; r < k; ++r) {
        std::vector<double> y = cols[static_cast<size_t>(r)];
        solve_ija_factor(f.A, y);
        std::vector<double> yp = cols[static_cast<size_t>(r)];
        solve_ija_factor(f.A, yp, {}, iperm);
        for (int32_t i = 0; i < n; ++i) {
          ASSERT_EQ(X(r, i), y[static_cast<size_t>(i)]) << "k " << k << " side by side " << side_by_side;
          ASSERT_EQ(Xp(r, i), yp[static_cast<size_t>(i)]) << "k " << k;
        }
      }
      if (side_by_side) {  // the padding between columns is left alone
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(store[static_cast<size_t>(k + i * ld)], -7.0);
      }
    }
  }
}

TEST_F(SparseTest, SquareRootHalves) {
  std::mt19937_64 rng(9);
  const int32_t n = 60;
  const Factor f = random_factor(n, 0.1, rng);
  std::vector<double> b = random_vector(n, rng);
  const int32_t r0 = 20;
  for (int32_t i = 0; i < r0 - 1; ++i) b[static_cast<size_t>(i)] = 0.0;
  std::vector<double> y = b;
  solve_ija_factor(f.A, y);
  const double quad = std::inner_product(b.begin(), b.end(), y.begin(), 0.0);

  std::vector<double> w1 = b, wr = b;
  forward_ija_factor_sqrt(n, f.A.ia, f.A.ja, f.A.a, w1, 1);
  forward_ija_factor_sqrt(n, f.A.ia, f.A.ja, f.A.a, wr, r0);
  EXPECT_EQ(w1, wr);
  double ss = 0.0;
  for (double v : w1) ss += v * v;
  EXPECT_NEAR(ss, quad, 1e-10 * std::fabs(quad) + 1e-12);

  std::vector<double> back = w1;
  backward_ija_factor_sqrt(n, f.A.ia, f.A.ja, f.A.a, back);
  for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(back[static_cast<size_t>(i)], y[static_cast<size_t>(i)], 1e-10);
  std::vector<double> back8 = w1;
  backward_ija8_factor_sqrt(n, f.A8.ia, f.A8.ja, f.A8.a, back8);
  EXPECT_EQ(back8, back);
  std::vector<double> w8 = b;
  forward_ija8_factor_sqrt(n, f.A8.ia, f.A8.ja, f.A8.a, w8, 1);
  EXPECT_EQ(w8, w1);

  // Block half: three right-hand sides with leading dimension 5.
  const int32_t k = 3, ldx = 5;
  std::vector<double> X(static_cast<size_t>(ldx) * n, 0.0);
  std::vector<std::vector<double>> rhs;
  for (int32_t r = 0; r < k; ++r) {
    rhs.push_back(random_vector(n, rng));
    for (int32_t i = 0; i < n; ++i) X[static_cast<size_t>(i) * ldx + r] = rhs.back()[static_cast<size_t>(i)];
  }
  std::vector<double> X8 = X;
  forward_ija_factor_sqrt_block(n, f.A.ia, f.A.ja, f.A.a, X, ldx, k, 1);
  forward_ija8_factor_sqrt_block(n, f.A8.ia, f.A8.ja, f.A8.a, X8, ldx, k, 1);
  EXPECT_EQ(X, X8);
  for (int32_t r = 0; r < k; ++r) {
    std::vector<double> w = rhs[static_cast<size_t>(r)];
    forward_ija_factor_sqrt(n, f.A.ia, f.A.ja, f.A.a, w, 1);
    for (int32_t i = 0; i < n; ++i)
      EXPECT_NEAR(X[static_cast<size_t>(i) * ldx + r], w[static_cast<size_t>(i)], 1e-12);
  }
  // last < first and n = 0 change nothing.
  std::vector<double> same = b;
  forward_ija_factor_sqrt(3, f.A.ia, f.A.ja, f.A.a, same, 4);
  backward_ija_factor_sqrt(0, f.A.ia, f.A.ja, f.A.a, same);
  EXPECT_EQ(same, b);
}

TEST_F(SparseTest, BlockSquareRootHalfWidthsAndSquares) {
  // Each right-hand side of a block sees the operations of a block of one,
  // whatever the width (8 and 16 take loops of a fixed length), and the
  // squares form adds each solution's squares in row order to what the sums
  // held, clearing rows first..n and leaving the rest of X alone. Two zero
  // pivots zero their rows.
  std::mt19937_64 rng(80);
  const int32_t n = 70;
  const Factor f = random_factor(n, 0.15, rng, 2);
  struct Case {
    int32_t k, ldx, first;
  };
  const Case cases[] = {{3, 5, 1}, {8, 8, 1}, {8, 8, 20}, {16, 19, 7}, {16, 16, 1}, {1, 1, 2}};
  for (const Case& c : cases) {
    std::vector<double> X(static_cast<size_t>(c.ldx) * n);
    for (double& v : X) v = random_vector(1, rng)[0];
    const std::vector<double> X0 = X;
    forward_ija_factor_sqrt_block(n, f.A.ia, f.A.ja, f.A.a, X, c.ldx, c.k, c.first);
    std::vector<double> want_sums(static_cast<size_t>(c.k), 0.25), got_sums = want_sums;
    for (int32_t r = 0; r < c.k; ++r) {
      std::vector<double> one(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) one[static_cast<size_t>(i)] = X0[static_cast<size_t>(i) * c.ldx + r];
      forward_ija_factor_sqrt_block(n, f.A.ia, f.A.ja, f.A.a, one, 1, 1, c.first);
      for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ(X[static_cast<size_t>(i) * c.ldx + r], one[static_cast<size_t>(i)])
            << c.k << " " << r << " " << i;
      for (int32_t i = c.first - 1; i < n; ++i)
        want_sums[static_cast<size_t>(r)] += one[static_cast<size_t>(i)] * one[static_cast<size_t>(i)];
    }
    std::vector<double> Xs = X0;
    forward_ija_factor_sqrt_block_squares(n, f.A.ia, f.A.ja, f.A.a, Xs, c.ldx, c.k, c.first, got_sums);
    EXPECT_EQ(got_sums, want_sums) << "k " << c.k;
    for (int32_t i = 0; i < n; ++i)
      for (int32_t r = 0; r < c.ldx; ++r) {
        const size_t q = static_cast<size_t>(i) * c.ldx + r;
        ASSERT_EQ(Xs[q], r < c.k && i >= c.first - 1 ? 0.0 : X0[q]) << c.k << " " << r << " " << i;
      }
  }
}

TEST_F(SparseTest, ZeroPivotRulesOfTheSquareRootForms) {
  // Row 1 has a zero pivot and eliminates into row 2.
  ija A;
  A.n = 2;
  A.nel = 3;
  A.ia = {1, 3, 4};
  A.ja = {1, 2, 2};
  A.a = {0.0, 0.5, 4.0};
  std::vector<double> x = {2.0, 3.0};
  forward_ija_factor_sqrt(2, A.ia, A.ja, A.a, x, 1);
  EXPECT_EQ(x, (std::vector<double>{2.0, (3.0 - 0.5 * 2.0) / 2.0}));
  std::vector<double> X = {2.0, 3.0};
  forward_ija_factor_sqrt_block(2, A.ia, A.ja, A.a, X, 1, 1, 1);
  EXPECT_EQ(X, (std::vector<double>{0.0, 1.5}));
  std::vector<double> y = {2.0, 3.0};
  backward_ija_factor_sqrt(2, A.ia, A.ja, A.a, y);
  EXPECT_EQ(y, (std::vector<double>{0.0, 1.5}));
  // Divided first: a zero pivot leaves its row unscaled, the others subtract
  // after the division: row 2 = 3/2, row 1 = 2 - 0.5 (3/2).
  std::vector<double> z = {2.0, 3.0};
  backward_ija_factor_sqrt(2, A.ia, A.ja, A.a, z, SqrtBackForm::divide_first);
  EXPECT_EQ(z, (std::vector<double>{2.0 - 0.5 * 1.5, 1.5}));
  // The two forms round differently: b/r - sum against (b - r sum)/r.
  A.a = {9.0, 0.1, 4.0};
  std::vector<double> p = {1.0, 3.0}, q = p;
  backward_ija_factor_sqrt(2, A.ia, A.ja, A.a, p);
  backward_ija_factor_sqrt(2, A.ia, A.ja, A.a, q, SqrtBackForm::divide_first);
  EXPECT_EQ(p[0], (1.0 - (3.0 * 0.1) * 1.5) / 3.0);
  EXPECT_EQ(q[0], 1.0 / 3.0 - 0.1 * 1.5);
}

TEST_F(SparseTest, NegativePivotIsReported) {
  ija A;
  A.n = 2;
  A.nel = 2;
  A.ia = {1, 2, 3};
  A.ja = {1, 2};
  A.a = {1.0, -2.0};
  std::vector<double> X = {1.0, 1.0};
  const std::function<void()> calls[] = {
      [&] {
        std::vector<double> x = {1.0, 1.0};
        forward_ija_factor_sqrt(2, A.ia, A.ja, A.a, x, 1);
      },
      [&] {
        std::vector<double> x = {1.0, 1.0};
        backward_ija_factor_sqrt(2, A.ia, A.ja, A.a, x);
      },
      [&] { forward_ija_factor_sqrt_block(2, A.ia, A.ja, A.a, X, 1, 1, 1); },
  };
  for (const auto& f : calls) {
    const std::string out = testing::expect_stop(f);
    EXPECT_NE(out.find("negative pivot"), std::string::npos) << out;
  }
  // A row whose value is zero never reads its pivot, so nothing is wrong there.
  std::vector<double> x = {1.0, 0.0};
  forward_ija_factor_sqrt(2, A.ia, A.ja, A.a, x, 1);
  EXPECT_EQ(x, (std::vector<double>{1.0, 0.0}));
}

TEST_F(SparseTest, BadOrderingsAndShortVectorsStop) {
  std::mt19937_64 rng(1);
  const Factor f = random_factor(4, 0.5, rng);
  std::vector<double> x(4, 1.0);
  const std::vector<int32_t> out_of_range = {1, 2, 3, 5};
  const std::vector<int32_t> short_perm = {1, 2};
  std::vector<double> short_x(3, 1.0);
  EXPECT_NE(testing::expect_stop([&] { solve_ija_factor(f.A, x, out_of_range); }).find("ordering entry"),
            std::string::npos);
  EXPECT_NE(testing::expect_stop([&] { solve_ija_factor(f.A, x, {}, short_perm); }).find("shorter"),
            std::string::npos);
  EXPECT_NE(testing::expect_stop([&] { solve_ija_factor(f.A, short_x); }).find("shorter"), std::string::npos);
}

// Threads share one factor, each solving its own vectors: the results equal
// the serial ones bit for bit.
TEST_F(SparseTest, ConcurrentSolvesOnOneFactor) {
  std::mt19937_64 rng(21);
  const int32_t n = 300;
  const Factor f = random_factor(n, 0.02, rng);
  std::vector<int32_t> iperm(static_cast<size_t>(n));
  std::iota(iperm.begin(), iperm.end(), 1);
  std::shuffle(iperm.begin(), iperm.end(), rng);
  const int nvec = 64;
  std::vector<std::vector<double>> serial, parallel;
  for (int v = 0; v < nvec; ++v) serial.push_back(random_vector(n, rng));
  parallel = serial;
  for (auto& x : serial) solve_ija_factor(f.A, x, {}, iperm);
  std::vector<std::thread> pool;
  for (int t = 0; t < 8; ++t) {
    pool.emplace_back([&, t] {
      for (int v = t; v < nvec; v += 8) solve_ija_factor(f.A, parallel[static_cast<size_t>(v)], {}, iperm);
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(parallel, serial);
}

TEST_F(SparseTest, BlockSolveOnBareArraysMatchesTheMatrixForms) {
  // The bare-array kernels of both pointer widths give the matrix forms'
  // results bit for bit (no reordering), for the widths with their own loops.
  std::mt19937_64 rng(17);
  const int32_t n = 30;
  const Factor f = random_factor(n, 0.2, rng, 2);
  for (int32_t k : {1, 4, 8, 5}) {
    dense::Matrix<double> X(k, n), Y(k, n), Z(k, n);
    for (int32_t r = 0; r < k; ++r)
      for (int32_t i = 0; i < n; ++i) X(r, i) = Y(r, i) = Z(r, i) = std::sin(1.0 + r + 0.37 * i);
    solve_ija_factor_block(f.A, k, X.ref());
    solve_ija_factor_block_arrays(n, f.A.ia, f.A.ja, f.A.a, k, Y.ref());
    solve_ija8_factor_block_arrays(n, f.A8.ia, f.A8.ja, f.A8.a, k, Z.ref());
    for (int32_t r = 0; r < k; ++r)
      for (int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(Y(r, i), X(r, i)) << k << " " << r << " " << i;
        ASSERT_EQ(Z(r, i), X(r, i)) << k << " " << r << " " << i;
      }
  }
}

}  // namespace
}  // namespace orvex::sparse
