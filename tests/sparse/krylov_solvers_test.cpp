// Krylov solvers against dense solves, their report lines, and the mended cases
// (b = 0, a start that solves the system, zero divisors).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "../common/stop_capture.h"
#include "runtime/blas_lapack.h"
#include "runtime/format.h"
#include "sparse/hash_matrix.h"
#include "sparse/krylov_solvers.h"
#include "sparse/sparse_interface.h"
#include "sparse/sparse_settings.h"

namespace orvex::sparse {
namespace {

using Vec = std::vector<double>;

// Shifts from 0-based rows to the 1-based D.at. The order comes from the number of rows, so each
// row needs at least that many values.
densem dense_from(const std::vector<Vec>& rows) {
  densem D;
  init_densem(D, static_cast<int32_t>(rows.size()));
  for (int32_t i = 1; i <= D.n; ++i)
    for (int32_t j = 1; j <= D.n; ++j) D.at(i, j) = rows[i - 1][j - 1];
  return D;
}

// With full set, both triangles are entered, as a non-symmetric matrix needs; otherwise only
// elements with j >= i are, and the solver has to take the lower half from symmetry. Exact zeros
// are not entered in either case.
sparse_hashm hash_from(const densem& D, bool full) {
  sparse_hashm H;
  init_hashm(H, D.n, std::nullopt, full ? "f" : "u");
  for (int32_t i = 1; i <= D.n; ++i)
    for (int32_t j = full ? 1 : i; j <= D.n; ++j)
      if (D.at(i, j) != 0.0) hashm_add(D.at(i, j), i, j, H);
  return H;
}

// SPD with eigenvalues spread over [1, 1000]: Q diag Q' from random reflections.
densem spd(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::normal_distribution<double> nd;
  std::vector<Vec> a(n, Vec(n, 0.0));
  // The eigenvalues are evenly spaced from 1 to 1000, which fixes the condition number at 1000. n
  // must be at least 2, since n - 1 is the divisor.
  for (int i = 0; i < n; ++i) a[i][i] = 1.0 + 999.0 * i / (n - 1);
  for (int r = 0; r < 3; ++r) {  // a <- H a H, H = I - 2 v v'
    Vec v(n);
    double nv = 0.0;
    for (auto& e : v) {
      e = nd(g);
      nv += e * e;
    }
    // v must have unit length: only then is H orthogonal, so that H a H keeps the eigenvalues of
    // a.
    for (auto& e : v) e /= std::sqrt(nv);
    std::vector<Vec> t(a);
    Vec av(n, 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) av[i] += a[i][j] * v[j];
    double vav = 0.0;
    // av = a v and vav = v'a v are finished before a is touched, because the update below runs in
    // place. It is H a H multiplied out, using v'a = (a v)', which holds as a is symmetric.
    for (int i = 0; i < n; ++i) vav += v[i] * av[i];
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) a[i][j] = a[i][j] - 2 * v[i] * av[j] - 2 * av[i] * v[j] + 4 * vav * v[i] * v[j];
  }
  // Rounding can leave the two triangles slightly different. Copying one onto the other makes them
  // equal bit for bit, so upper storage and dense storage describe the same matrix.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) a[i][j] = a[j][i];
  return dense_from(a);
}

// Reference solution by LU with partial pivoting. dgesv_ overwrites both the matrix and the
// right-hand side, hence the copies a and x. It reads a column by column, so for a non-symmetric D
// the result relies on D.a being column-major.
Vec dense_solve(const densem& D, const Vec& b) {
  Vec a(D.a.data(), D.a.data() + static_cast<size_t>(D.n) * D.n), x(b);
  std::vector<BlasInt> ipiv(D.n);
  BlasInt n = D.n, one = 1, info = 0;
  dgesv_(&n, &one, a.data(), &n, ipiv.data(), x.data(), &n, &info);
  EXPECT_EQ(info, 0);
  return x;
}

Vec random_vector(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec v(n);
  for (auto& e : v) e = u(g);
  return v;
}

class Krylov : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_sparse_settings_state();
    reset_qordane_state();
  }
  // The tests change the solver options, which would otherwise carry over into whatever test runs
  // next.
  void TearDown() override { reset_sparse_settings_state(); }
};

TEST_F(Krylov, PcgAgreesWithADenseSolveInBothStorages) {
  const int n = 300;
  const densem D = spd(n, 1);
  const Vec b = random_vector(n, 2);
  const Vec want = dense_solve(D, b);
  // The system has condition number 1000 and the solutions are compared to absolute tolerances, so
  // the iteration has to run until the residual is tiny.
  set_sparse_options(1e-28f);
  Vec x(n), xh(n);
  int st = -1, sth = -1;
  solve_densem_pcg(D, b, x, {}, 0, {}, &st);
  const sparse_hashm H = hash_from(D, false);
  SOLVE_SPARSE_HASHM_PCG(H, b, xh, {}, 0, {}, &sth);
  EXPECT_EQ(st, kSolveConverged);
  EXPECT_EQ(sth, kSolveConverged);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(x[i], want[i], 1e-6);
    EXPECT_NEAR(xh[i], x[i], 1e-9);
  }
  // Block size n: the preconditioner is A's inverse, one round converges.
  Vec xb(n);
  const std::string out = test::capture_stdout([&] { solve_densem_pcg(D, b, xb, n, 1, {}, &st); });
  // (the growth lines of the preconditioner's hash matrix come first)
  EXPECT_NE(out.find("\n1 iterations,   convergence criterion="), std::string::npos) << out;
  for (int i = 0; i < n; ++i) EXPECT_NEAR(xb[i], want[i], 1e-8);
  // and the package is left reset
  EXPECT_LT(qordane_state().status, 1);
}

TEST_F(Krylov, PcgReportLines) {
  const densem D = dense_from({{4.0, 1.0}, {1.0, 3.0}});
  const Vec b = {1.0, 2.0};
  Vec x(2);
  set_sparse_options(std::nullopt, 1);  // one round at most: not enough
  int st = -1;
  std::string out = test::capture_stdout([&] { solve_densem_pcg(D, b, x, {}, {}, {}, &st); });
  EXPECT_EQ(st, kSolveRoundLimit);
  double conv = 0.0;
  {
    // the line, then the dense summary with the count max + 1
    const std::string first = out.substr(0, out.find('\n'));
    // The text before the number is 29 characters long and the number's field is 11 wide, which
    // makes the 40 checked next. conv is read from that field and reused to build the line
    // expected from the hash solver.
    ASSERT_EQ(first.substr(0, 29), "round =     1  convergence = ");
    ASSERT_EQ(first.size(), 40u);
    conv = std::stod(first.substr(29));
  }
  EXPECT_NE(out.find("\n2 iterations,   convergence criterion="), std::string::npos) << out;
  // The limit of one round is still set, so this solver also stops with a count of 2. Its whole
  // output has to be the summary line, with the same criterion as the dense run.
  out = test::capture_stdout([&] { SOLVE_SPARSE_HASHM_PCG(hash_from(D, false), b, x, {}, 1, {}, &st); });
  EXPECT_EQ(out, runtime::fmt("(I5,A,G11.4)", 2, " iterations,   convergence criterion=", conv) + "\n");
  EXPECT_GT(conv, 0.0);
  // the full-storage warning and the preconditioner print
  reset_sparse_settings_state();
  // The reset lifts the limit of one round. With 0 for the fifth argument no summary is printed,
  // so only the warning and the preconditioner remain; the values shown are D's diagonal, 4 and 3.
  out = test::capture_stdout([&] { SOLVE_SPARSE_HASHM_PCG(hash_from(D, true), b, x, {}, 0, true, &st); });
  EXPECT_EQ(out,
            " SOLVE_SPARSE_HASHM_PCG: not work Non-Symetric full-stored matrix\n"
            " Preconditioner\n      4.0000      3.0000\n\n");
}

TEST_F(Krylov, CgsAndBicgstabOnTheIdentityAndANonSymmetricSystem) {
  const int n = 200;
  std::mt19937 g(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0), p(0.0, 1.0);
  std::vector<Vec> a(n, Vec(n, 0.0));
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int j = 0; j < n; ++j)
      if (i != j && p(g) < 0.05) s += std::fabs(a[i][j] = u(g));
    // s is the sum of the absolute off-diagonals of row i, so the diagonal exceeds it by at least
    // 1. That strict dominance makes the matrix non-singular although a(i, j) and a(j, i) are
    // drawn independently.
    a[i][i] = s + 1.0 + p(g);
  }
  const densem D = dense_from(a);
  const sparse_hashm H = hash_from(D, true);
  const Vec b = random_vector(n, 8);
  const Vec want = dense_solve(D, b);
  set_sparse_options(1e-28f);
  for (int method = 0; method < 4; ++method) {
    Vec x(n, 5.0);  // incoming values are not read
    int st = -1;
    const std::string out = test::capture_stdout([&] {
      if (method == 0) SOLVE_DENSEM_CGS(D, b, x, {}, &st);
      if (method == 1) SOLVE_SPARSE_HASHM_CGS(H, b, x, {}, &st);
      if (method == 2) SOLVE_DENSEM_BiCGSTAB(D, b, x, {}, &st);
      if (method == 3) SOLVE_SPARSE_HASHM_BiCGSTAB(H, b, x, 4, &st);
    });
    const char* names[] = {"SOLVE_DENSEM_CGS", "SOLVE_SPARSE_HASHM_CGS", "SOLVE_DENSEM_BiCGSTAB",
                           "SOLVE_SPARSE_HASHM_BiCGSTAB"};
    // rfind with start position 0 can match only at the very beginning, so this checks that the
    // output opens with the solver's heading.
    EXPECT_EQ(out.rfind(std::string(" Solving by ") + names[method] + "\n", 0), 0u) << out;
    EXPECT_EQ(st, kSolveConverged) << method;
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], want[i], 1e-8) << method;
  }
  // The identity: CGS converges in round 1, BiCGSTAB stops early on its intermediate residual.
  reset_sparse_settings_state();
  std::vector<Vec> id(3, Vec(3, 0.0));
  for (int i = 0; i < 3; ++i) id[i][i] = 1.0;
  const Vec b3 = {1.0, -2.0, 3.0};
  Vec x3(3);
  std::string out = test::capture_stdout([&] { SOLVE_DENSEM_BiCGSTAB(dense_from(id), b3, x3); });
  EXPECT_EQ(x3, b3);
  EXPECT_NE(out.find(runtime::list_fmt("round ", 1, "   convergence by norms=", 0.0)), std::string::npos) << out;
  EXPECT_NE(out.find(runtime::list_fmt(1, " iterations,   convergence criterion=", 0.0)), std::string::npos) << out;
  out = test::capture_stdout([&] { SOLVE_DENSEM_CGS(dense_from(id), b3, x3); });
  EXPECT_EQ(x3, b3);
  EXPECT_NE(out.find(runtime::list_fmt("round ", 1, "   convergence=", 0.0)), std::string::npos) << out;
}

TEST_F(Krylov, MendedCasesReturnNoNotANumber) {
  const densem swap = dense_from({{0.0, 1.0}, {1.0, 0.0}});  // zero diagonal: M^-1 = 0, every divisor 0
  const densem D = dense_from({{4.0, 1.0}, {1.0, 3.0}});
  const Vec b = {1.0, 2.0}, zero = {0.0, 0.0};
  struct Case {
    std::function<void(Vec&, int&)> run;
    // The cases with b = 0 start from {3, 4}, so a solver that merely handed back its start would
    // fail the check against zero.
    Vec start;
    int status;
    std::string line;  // a line the output must hold
  } cases[] = {
      {[&](Vec& x, int& st) { solve_densem_pcg(D, zero, x, {}, 1, {}, &st); }, {3.0, 4.0}, kSolveConverged, ""},
      {[&](Vec& x, int& st) { SOLVE_DENSEM_CGS(D, zero, x, {}, &st); }, {3.0, 4.0}, kSolveConverged, ""},
      {[&](Vec& x, int& st) { SOLVE_SPARSE_HASHM_BiCGSTAB(hash_from(D, false), zero, x, {}, &st); },
       {3.0, 4.0},
       kSolveConverged,
       ""},
      {[&](Vec& x, int& st) { solve_densem_pcg(swap, b, x, {}, 1, {}, &st); },
       {0.0, 0.0},
       kSolveBreakdown,
       " PCG Fail \n"},
      {[&](Vec& x, int& st) { SOLVE_DENSEM_CGS(swap, b, x, {}, &st); },
       {0.0, 0.0},
       kSolveBreakdown,
       " CGS Fail \n"},
      {[&](Vec& x, int& st) { SOLVE_DENSEM_BiCGSTAB(swap, b, x, {}, &st); },
       {0.0, 0.0},
       kSolveBreakdown,
       " BiCGSAB Fail \n"},
  };
  for (const Case& c : cases) {
    Vec x = c.start;
    int st = -1;
    const std::string out = test::capture_stdout([&] { c.run(x, st); });
    EXPECT_EQ(st, c.status) << out;
    // Holds for the breakdown cases too: a failed solve may not leave NaN or infinity in x.
    for (double v : x) EXPECT_TRUE(std::isfinite(v)) << out;
    if (!c.line.empty()) {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    if (c.status == kSolveConverged) {
      EXPECT_EQ(x, zero);
    }
  }
  // A start that solves the system is returned unchanged (zero start off).
  set_sparse_options(std::nullopt, std::nullopt, std::nullopt, false);
  Vec x = dense_solve(D, b);
  const Vec exact = x;
  // The exact solution (1/11, 7/11) has no finite binary form, so b itself could leave a small
  // residual. The right-hand side is computed from the rounded x instead, which makes x its
  // solution as far as the arithmetic can tell.
  const Vec bx = {4.0 * x[0] + x[1], x[0] + 3.0 * x[1]};
  int st = -1;
  solve_densem_pcg(D, bx, x, {}, 0, {}, &st);
  EXPECT_EQ(st, kSolveConverged);
  // Compared bit for bit, since even one tiny update step would change x.
  EXPECT_EQ(x, exact);
}

}  // namespace
}  // namespace orvex::sparse
