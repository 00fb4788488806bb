// Solutions and products with the state's factor, checked against dense
// LAPACK solves of the same matrices: one right-hand side, blocks in both
// layouts through the loop and level-3 kernels, flagged pivots of a singular
// Laplacian, products with L and its inverses, the log-determinant, and the
// statuses of the drivers.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "runtime/blas_lapack.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "snll_test_util.h"
#include "supernodal/ordering_step.h"
#include "supernodal/slice_products.h"
#include "supernodal/solve_chunks.h"
#include "supernodal/solve_top.h"
#include "supernodal/sx2_access.h"
#include "supernodal/vurl_numeric.h"
#include "supernodal/vurl_solve.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"

namespace orvex::supernodal {
namespace {

using testing::SymMatrix;

// Fresh state ordered, analysed and factorized with the given words (m: a
// matrix with n and compressed upper rows ia, ja, a).
template <class M>
void factorize(const M& m, const std::vector<std::pair<int, int64_t>>& words) {
  reset_vurl_module_state();
  vurl_first_call_reset();
  for (auto [k, v] : words) vurl_module_state().IPARM(k) = v;
  int32_t status = -1, rank = 0;
  vurl_order(m.n, m.ia.data(), m.ja.data(), 1, status);
  ASSERT_EQ(status, 0);
  vurl_symbolic(m.n, m.ia.data(), m.ja.data(), status);
  ASSERT_EQ(status, 0);
  vurl_numeric(m.n, m.ia.data(), m.ja.data(), m.a.data(), rank, status);
  ASSERT_EQ(status, 0);
}

bool has_packed_supernode() {
  const VurlModuleState& s = vurl_module_state();
  for (int64_t k = 1; k <= s.IPARM(43); ++k) {
    const int64_t w = s.snode[k] - s.snode[k - 1];
    if (s.XBSUB[k] == s.XBSUB[k - 1] && w > s.IPARM(10)) return true;
  }
  return false;
}

// Dense solve of A x = b leaving out the equations in `drop` (their x is 0).
std::vector<double> dense_solve(const SymMatrix& m, const std::vector<double>& b,
                                const std::vector<int>& drop = {}) {
  testing::OneBlasThread one;
  std::vector<int> keep;
  for (int i = 0; i < m.n; ++i)
    if (std::find(drop.begin(), drop.end(), i) == drop.end()) keep.push_back(i);
  const int k = static_cast<int>(keep.size());
  std::vector<double> A(static_cast<size_t>(k) * k), x(static_cast<size_t>(k));
  for (int j = 0; j < k; ++j) {
    x[j] = b[keep[j]];
    for (int i = 0; i < k; ++i) A[static_cast<size_t>(j) * k + i] = m.at(keep[i], keep[j]);
  }
  int info = 0, one_rhs = 1;
  dpotrf_("L", &k, A.data(), &k, &info, 1);
  EXPECT_EQ(info, 0);
  dpotrs_("L", &k, &one_rhs, A.data(), &k, x.data(), &k, &info, 1);
  std::vector<double> out(static_cast<size_t>(m.n), 0.0);
  for (int j = 0; j < k; ++j) out[keep[j]] = x[j];
  return out;
}

double max_rel_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double top = 0.0, scale = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    top = std::max(top, std::fabs(a[i] - b[i]));
    scale = std::max(scale, std::fabs(b[i]));
  }
  return scale > 0.0 ? top / scale : top;
}

double residual(const SymMatrix& m, const std::vector<double>& x, const std::vector<double>& b) {
  double r2 = 0.0, b2 = 0.0;
  for (int i = 0; i < m.n; ++i) {
    double s = 0.0;
    for (int j = 0; j < m.n; ++j) s += m.at(i, j) * x[j];
    r2 += (s - b[i]) * (s - b[i]);
    b2 += b[i] * b[i];
  }
  return std::sqrt(r2 / b2);
}

std::vector<double> random_vector(int32_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(static_cast<size_t>(n));
  for (double& x : v) x = u(gen);
  return v;
}

struct FactorCase {
  int64_t type;
  int64_t panel;
};
const FactorCase kCases[] = {{type_LDL, 256}, {type_LDL, 8}, {type_CHOL, 256}, {type_CHOL, 8}, {type_LDL, 3}};

SymMatrix test_matrix() { return testing::random_spd(300, testing::random_edges(300, 0.012, 3u), 4u); }

// Solutions of the block's columns one at a time, in original order.
std::vector<double> single_solves(int32_t n, int32_t nrhs, const std::vector<double>& B) {
  std::vector<double> X(B.size());
  for (int32_t k = 0; k < nrhs; ++k) {
    int32_t status = -1;
    vurl_solve(runtime::VectorRef<const double>(B.data() + static_cast<size_t>(k) * n, n),
               runtime::VectorRef<double>(X.data() + static_cast<size_t>(k) * n, n), status);
    EXPECT_EQ(status, 0);
  }
  return X;
}

// A block of nrhs right-hand sides (rhs) and its solutions (sol) for the
// slices, n x nrhs, or nrhs x n when trans.
SliceIo block_io(bool trans, int32_t n, int32_t nrhs, const double* rhs, double* sol, const int32_t* perm,
                 const int32_t* zero = nullptr) {
  SliceIo io;
  io.trans = trans;
  io.nrhs = nrhs;
  io.rhs = trans ? runtime::MatrixRef<const double>(rhs, nrhs, n) : runtime::MatrixRef<const double>(rhs, n, nrhs);
  io.sol = trans ? runtime::MatrixRef<double>(sol, nrhs, n) : runtime::MatrixRef<double>(sol, n, nrhs);
  io.perm = perm;
  io.zero = zero;
  return io;
}

std::vector<double> transpose(const std::vector<double>& A, int64_t rows, int64_t cols) {
  std::vector<double> T(A.size());
  for (int64_t j = 0; j < cols; ++j)
    for (int64_t i = 0; i < rows; ++i) T[static_cast<size_t>(i * cols + j)] = A[static_cast<size_t>(j * rows + i)];
  return T;
}

// Factor-order solve of a block through the level-3 kernels.
void blocked_solve(std::vector<double>& X, int32_t n, int32_t nrhs, bool trans) {
  const VurlModuleState& s = vurl_module_state();
  const Sx2Factor f = state_factor(s);
  const bool ldl = s.IPARM(19) != type_CHOL;
  rhs_block blk{X.data(), trans ? nrhs : n, nrhs, trans};
  int32_t err = -1;
  solve_sx2_forward_blocked(f, blk, ldl, err);
  ASSERT_EQ(err, 0);
  if (ldl) {
    if (trans) {
      vurl_msolve_diag(f, nrhs, X.data(), ldl, err);
    } else {
      for (int32_t k = 0; k < nrhs; ++k) solve_sx2_diagonal(f, 1, X.data() + static_cast<size_t>(k) * n, ldl, err);
    }
    ASSERT_EQ(err, 0);
  }
  solve_sx2_backward_blocked(f, blk, ldl, err);
  ASSERT_EQ(err, 0);
}

// Original order -> factor order and back for a plain block.
std::vector<double> to_factor_order(const std::vector<double>& B, int32_t n, int32_t nrhs) {
  const VurlModuleState& s = vurl_module_state();
  std::vector<double> W(B.size());
  for (int32_t k = 0; k < nrhs; ++k)
    for (int32_t i = 0; i < n; ++i)
      W[static_cast<size_t>(k) * n + i] = B[static_cast<size_t>(k) * n + s.perm[i] - 1];
  return W;
}
std::vector<double> to_original_order(const std::vector<double>& W, int32_t n, int32_t nrhs) {
  const VurlModuleState& s = vurl_module_state();
  std::vector<double> B(W.size());
  for (int32_t k = 0; k < nrhs; ++k)
    for (int32_t i = 0; i < n; ++i)
      B[static_cast<size_t>(k) * n + s.perm[i] - 1] = W[static_cast<size_t>(k) * n + i];
  return B;
}

// Every block path against single solves, on the current factor.
void check_block_paths(int32_t n, const std::vector<double>& B, int32_t nrhs, double tol) {
  const std::vector<double> want = single_solves(n, nrhs, B);
  for (bool trans : {false, true}) {
    std::vector<double> X = trans ? transpose(B, n, nrhs) : B;
    int32_t status = -1;
    test::capture_stdout([&] { vurl_msolve(trans, nrhs, X.data(), static_cast<int64_t>(X.size()), status); });
    ASSERT_EQ(status, 0);
    EXPECT_LE(max_rel_diff(trans ? transpose(X, nrhs, n) : X, want), tol) << "msolve trans=" << trans;
    std::vector<double> W = to_factor_order(B, n, nrhs);
    if (trans) W = transpose(W, n, nrhs);
    blocked_solve(W, n, nrhs, trans);
    if (trans) W = transpose(W, nrhs, n);
    EXPECT_LE(max_rel_diff(to_original_order(W, n, nrhs), want), tol) << "blocked trans=" << trans;
    // the loop block kernels
    std::vector<double> V = to_factor_order(B, n, nrhs);
    if (trans) V = transpose(V, n, nrhs);
    const VurlModuleState& s = vurl_module_state();
    const Sx2Factor f = state_factor(s);
    const bool ldl = s.IPARM(19) != type_CHOL;
    rhs_block blk{V.data(), trans ? nrhs : n, nrhs, trans};
    int32_t err = -1;
    solve_sx2_forward_block(f, blk, ldl, err);
    if (ldl && !trans)
      for (int32_t k = 0; k < nrhs; ++k) solve_sx2_diagonal(f, 1, V.data() + static_cast<size_t>(k) * n, ldl, err);
    if (ldl && trans) vurl_msolve_diag(f, nrhs, V.data(), ldl, err);
    solve_sx2_backward_block(f, blk, ldl, err);
    EXPECT_EQ(err, 0);
    if (trans) V = transpose(V, nrhs, n);
    EXPECT_LE(max_rel_diff(to_original_order(V, n, nrhs), want), tol) << "block kernels trans=" << trans;
  }
}

TEST(VurlSolve, OneRightHandSideMatchesDenseSolves) {
  const SymMatrix m = test_matrix();
  const std::vector<double> b = random_vector(m.n, 7u);
  const std::vector<double> want = dense_solve(m, b);
  for (const FactorCase& fc : kCases) {
    factorize(m, {{10, fc.panel}, {19, fc.type}});
    if (fc.panel <= 8) {
      EXPECT_TRUE(has_packed_supernode());
    }
    std::vector<double> x(static_cast<size_t>(m.n), 99.0);
    const std::vector<double> rhs = b;
    int32_t status = -1;
    vurl_solve(rhs, x, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(rhs, b);
    EXPECT_LE(residual(m, x, b), 1e-10);
    EXPECT_LE(max_rel_diff(x, want), 1e-10);
    EXPECT_GE(vurl_module_state().RPARM(57), 0.0);
    EXPECT_GE(vurl_module_state().RPARM(58), 0.0);
    // a strided solution and the right-hand side as the solution
    std::vector<double> wide(static_cast<size_t>(2 * m.n), -5.0);
    vurl_solve(b, runtime::VectorRef<double>(wide.data(), m.n, 2), status);
    ASSERT_EQ(status, 0);
    for (int32_t i = 0; i < m.n; ++i) {
      ASSERT_EQ(wide[static_cast<size_t>(2 * i)], x[i]);
      ASSERT_EQ(wide[static_cast<size_t>(2 * i + 1)], -5.0);
    }
    std::vector<double> same = b;
    vurl_solve(same, same, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(same, x);
    // a strided right-hand side
    std::vector<double> spread(static_cast<size_t>(2 * m.n), 3.0), from_spread(static_cast<size_t>(m.n));
    for (int32_t i = 0; i < m.n; ++i) spread[static_cast<size_t>(2 * i)] = b[i];
    vurl_solve(runtime::VectorRef<const double>(spread.data(), m.n, 2), from_spread, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(from_spread, x);
    // a zero right-hand side
    std::vector<double> zero(static_cast<size_t>(m.n), 0.0);
    vurl_solve(zero, x, status);
    for (double v : x) ASSERT_EQ(v, 0.0);
  }
}

// A grid: separators become wide supernodes with rows below them.
SymMatrix grid_matrix() {
  std::vector<std::pair<int32_t, int32_t>> grid;
  for (int32_t i = 0; i < 24; ++i)
    for (int32_t j = 0; j < 24; ++j) {
      if (i + 1 < 24) grid.emplace_back(i * 24 + j, (i + 1) * 24 + j);
      if (j + 1 < 24) grid.emplace_back(i * 24 + j, i * 24 + j + 1);
      if (i + 1 < 24 && j + 1 < 24) grid.emplace_back(i * 24 + j, (i + 1) * 24 + j + 1);
    }
  return testing::random_spd(576, grid, 8u);
}

TEST(VurlSolve, BlocksEqualSingleSolvesInEveryKernel) {
  const SymMatrix m = test_matrix();
  const SymMatrix g = grid_matrix();
  for (int32_t nrhs : {5, 24}) {
    const std::vector<double> B = random_vector(m.n * nrhs, 11u);
    const std::vector<double> G = random_vector(g.n * nrhs, 12u);
    for (const FactorCase& fc : kCases) {
      factorize(g, {{10, fc.panel}, {19, fc.type}});
      check_block_paths(g.n, G, nrhs, 1e-13);
    }
    for (const FactorCase& fc : kCases) {
      factorize(m, {{10, fc.panel}, {19, fc.type}});
      check_block_paths(m.n, B, nrhs, 1e-13);
    }
  }
}

// A Laplacian: the factorization zeroes one pivot.
SymMatrix laplacian() { return testing::connected_laplacian(120, 0.03, 5u); }

TEST(VurlSolve, FlaggedPivotOfASingularLaplacianIsZeroInEveryKernel) {
  const SymMatrix m = laplacian();
  const int32_t nrhs = 3;
  const std::vector<double> B = random_vector(m.n * nrhs, 13u);
  for (const FactorCase& fc : kCases) {
    factorize(m, {{10, fc.panel}, {19, fc.type}});
    const VurlModuleState& s = vurl_module_state();
    std::vector<int> drop;
    const Sx2Factor f = state_factor(s);
    for (int32_t sn = 1; sn <= f.ns; ++sn)
      for (int32_t c = s.snode[sn - 1]; c < s.snode[sn]; ++c) {
        double d = 0.0;
        int32_t pos = 0;
        d = vurl_get_factor_element(c, c, &pos);
        if (is_true(s.iszero[c - 1]) || !(d > 0.0)) drop.push_back(s.perm[c - 1] - 1);
      }
    ASSERT_EQ(drop.size(), 1u);
    const std::vector<double> b(B.begin(), B.begin() + m.n);
    const std::vector<double> want = dense_solve(m, b, drop);
    std::vector<double> x(static_cast<size_t>(m.n));
    int32_t status = -1;
    vurl_solve(b, x, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(x[drop[0]], 0.0);
    EXPECT_LE(max_rel_diff(x, want), 1e-10);
    // the right-hand side of the flagged equation changes nothing
    std::vector<double> b2 = b, x2(x.size());
    b2[drop[0]] += 1000.0;
    vurl_solve(b2, x2, status);
    EXPECT_EQ(x2, x);
    check_block_paths(m.n, B, nrhs, 1e-13);
    // the blocked kernels also keep the flagged row at zero
    std::vector<double> W = to_factor_order(B, m.n, nrhs);
    blocked_solve(W, m.n, nrhs, false);
    EXPECT_EQ(to_original_order(W, m.n, nrhs)[drop[0]], 0.0);
  }
}

TEST(VurlSolve, StatusesAndBlockExtents) {
  const SymMatrix m = test_matrix();
  factorize(m, {{10, 8}, {19, type_LDL}});
  std::vector<double> b = random_vector(m.n, 1u), x(static_cast<size_t>(m.n), 7.0);
  std::vector<double> shorter(static_cast<size_t>(m.n - 1), 7.0);
  int32_t status = -1;
  vurl_solve(b, shorter, status);
  EXPECT_EQ(status, 4);
  for (double v : shorter) EXPECT_EQ(v, 7.0);
  // blocks of the wrong size, a negative count, and nrhs = 0
  std::vector<double> X = random_vector(m.n * 2, 2u);
  const std::vector<double> given = X;
  for (bool trans : {false, true}) {
    vurl_msolve(trans, 3, X.data(), static_cast<int64_t>(X.size()), status);
    EXPECT_EQ(status, 4);
    vurl_msolve(trans, -1, X.data(), 0, status);
    EXPECT_EQ(status, 4);
    vurl_msolve(trans, 0, X.data(), 0, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(X, given);
  }
  // nothing in factor order: the block is taken and returned as it is
  std::vector<double> F = to_factor_order(given, m.n, 2);
  vurl_msolve(false, 2, F.data(), static_cast<int64_t>(F.size()), status, false, false);
  ASSERT_EQ(status, 0);
  EXPECT_LE(max_rel_diff(to_original_order(F, m.n, 2), single_solves(m.n, 2, given)), 1e-13);
  // a wrong status
  vurl_module_state().IPARM(1) = STAT_INV;
  vurl_solve(b, x, status);
  EXPECT_EQ(status, 3);
  for (double v : x) EXPECT_EQ(v, 7.0);
  vurl_msolve(false, 2, X.data(), static_cast<int64_t>(X.size()), status);
  EXPECT_EQ(status, 3);
  double logdet = 42.0;
  vurl_logdet(logdet, status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(logdet, 42.0);
  vurl_mult_inv_factor(b, x, status, true);
  EXPECT_EQ(status, 3);
}

TEST(VurlSolve, MessagesOfTheBlockSolve) {
  const SymMatrix m = testing::random_spd(6, {{0, 1}, {1, 2}, {3, 4}, {2, 5}}, 1u);
  factorize(m, {{19, type_CHOL}});
  std::vector<double> X = random_vector(12, 3u);
  int32_t status = -1;
  const std::string out =
      test::capture_stdout([&] { vurl_msolve(false, 2, X.data(), 12, status, true, true, -3); });
  EXPECT_EQ(out,
            " multiple-solution -----\n   nrhs       =     2\n   trans      =     F\n   rows order =          6\n"
            "   cols order =          2\n - lower solution;    rhs=    1\n - diagonal solution; rhs=    1\n"
            " - upper solution;    rhs=    1\n - lower solution;    rhs=    2\n - diagonal solution; rhs=    2\n"
            " - upper solution;    rhs=    2\n");
  const std::string quiet =
      test::capture_stdout([&] { vurl_msolve(false, 2, X.data(), 12, status, true, true, 2); });
  EXPECT_EQ(quiet, "");
  const std::string line = test::capture_stdout([&] { vurl_msolve(true, 2, X.data(), 12, status); });
  EXPECT_EQ(line, runtime::list_fmt(int32_t{2}, int32_t{6}, int32_t{6}) + "\n");
}

TEST(VurlSolve, ProductsWithTheFactorAndDeterminants) {
  const SymMatrix m = test_matrix();
  const std::vector<double> x = random_vector(m.n, 21u);
  const std::vector<double> ainvx = dense_solve(m, x);
  double xax = 0.0;
  for (int32_t i = 0; i < m.n; ++i) xax += x[i] * ainvx[i];
  // dense log-determinant
  std::vector<double> L(m.dense);
  int info = 0;
  dpotrf_("L", &m.n, L.data(), &m.n, &info, 1);
  double dense_logdet = 0.0;
  for (int32_t i = 0; i < m.n; ++i) dense_logdet += 2.0 * std::log(L[static_cast<size_t>(i) * m.n + i]);
  std::vector<std::vector<double>> products;
  for (const FactorCase& fc : kCases) {
    factorize(m, {{10, fc.panel}, {19, fc.type}});
    int32_t status = -1;
    std::vector<double> lx(x.size()), back(x.size());
    vurl_mult_inv_factor(x, lx, status);
    ASSERT_EQ(status, 0);
    vurl_mult_inv_factor(lx, back, status, true);
    ASSERT_EQ(status, 0);
    EXPECT_LE(max_rel_diff(back, x), 1e-12);
    std::vector<double> half(x.size());
    vurl_mult_inv_factor(x, half, status, true, false, true, false);
    double sq = 0.0;
    for (double v : half) sq += v * v;
    EXPECT_NEAR(sq, xax, 1e-10 * std::fabs(xax));
    // inv(L)' of the half gives A^-1 x
    std::vector<double> full(x.size());
    vurl_mult_inv_factor(half, full, status, true, true, false, true);
    EXPECT_LE(max_rel_diff(full, ainvx), 1e-10);
    // the permutations: factor-order forms are the permuted original forms
    const VurlModuleState& s = vurl_module_state();
    std::vector<double> xf(x.size()), y1(x.size()), y2(x.size());
    for (int32_t i = 0; i < m.n; ++i) xf[i] = x[s.perm[i] - 1];
    for (bool inv : {false, true})
      for (bool tr : {false, true}) {
        if (!inv && tr) continue;
        vurl_mult_inv_factor(x, y1, status, inv, tr, true, true);
        for (bool pre : {false, true})
          for (bool post : {false, true}) {
            vurl_mult_inv_factor(pre ? x : xf, y2, status, inv, tr, pre, post);
            ASSERT_EQ(status, 0);
            for (int32_t i = 0; i < m.n; ++i) ASSERT_EQ(post ? y2[i] : y2[i], post ? y1[i] : y1[s.perm[i] - 1]);
          }
      }
    products.push_back(back);
    double logdet = 0.0;
    vurl_logdet(logdet, status);
    ASSERT_EQ(status, 0);
    EXPECT_NEAR(logdet, dense_logdet, 1e-10 * std::fabs(dense_logdet));
    // threads at once give the single-thread results bit for bit
    std::vector<std::vector<double>> got(8, std::vector<double>(x.size()));
    std::vector<int32_t> st(8, -1);
#pragma omp parallel for num_threads(8)
    for (int t = 0; t < 8; ++t) vurl_mult_inv_factor(x, got[t], st[t], t % 2 == 0, t % 4 == 1);
    for (int t = 0; t < 8; ++t) {
      std::vector<double> one(x.size());
      int32_t s1 = -1;
      vurl_mult_inv_factor(x, one, s1, t % 2 == 0, t % 4 == 1);
      EXPECT_EQ(st[t], 0);
      EXPECT_EQ(got[t], one);
    }
  }
}

TEST(VurlSolve, FlaggedTriangularSolveAndItsArgumentErrors) {
  // 4 x 4 lower triangle; pivot 2 (0-based 1) flagged.
  const int n = 4;
  std::vector<double> A = {4, 1, 2, 1, 0, 3, 1, 2, 0, 0, 5, 1, 0, 0, 0, 2};
  std::vector<int32_t> flags = {kFalse, kTrue, kFalse, kFalse};
  std::vector<double> B = {1, 2, 3, 4, 5, 6, 7, 8};
  // reference: drop row and column 1
  std::vector<double> R = A;
  for (int i = 0; i < n; ++i) R[static_cast<size_t>(1) * n + i] = R[static_cast<size_t>(i) * n + 1] = 0.0;
  R[5] = 1.0;
  std::vector<double> want = B;
  want[1] = want[5] = 0.0;
  int two = 2;
  double one = 1.0;
  dtrsm_("L", "L", "N", "N", &n, &two, &one, R.data(), &n, want.data(), &n, 1, 1, 1, 1);
  dtrsm_flagged('L', 'L', 'N', 'N', n, 2, 1.0, A.data(), n, B.data(), n, flags.data());
  EXPECT_LE(max_rel_diff(B, want), 1e-15);
  EXPECT_EQ(B[1], 0.0);
  const std::string out = test::expect_stop(
      [&] { dtrsm_flagged('X', 'L', 'N', 'N', n, 2, 1.0, A.data(), n, B.data(), n, flags.data()); });
  EXPECT_NE(out.find("DTRSM"), std::string::npos) << out;
}

TEST(VurlSolve, PanelPositionsAndGathers) {
  int64_t pos = 0, ld = 0;
  sx2_panel_block_position(3, 2, 3, 2, pos, ld);
  EXPECT_EQ(pos, 15);
  EXPECT_EQ(ld, 4);
  sx2_panel_block_position(3, 2, 1, 2, pos, ld);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(ld, 0);
  const std::vector<double> X = {1, 2, 3, 4, 5, 6};  // 3 x 2
  const std::vector<int32_t> idx = {3, 1};
  std::vector<double> Y(4), Z(6, 0.0);
  gather_rows(3, 2, idx.data(), 2, X.data(), Y.data());
  EXPECT_EQ(Y, (std::vector<double>{3, 1, 6, 4}));
  scatter_rows(3, 2, idx.data(), 2, Z.data(), Y.data());
  EXPECT_EQ(Z, (std::vector<double>{1, 0, 3, 4, 0, 6}));
  // symm on panels equals the dense symmetric product
  const SymMatrix m = testing::random_spd(7, {{0, 1}, {2, 6}, {3, 5}, {1, 6}}, 2u);
  const int32_t b = 3, K = 3;
  std::vector<double> S(static_cast<size_t>(b * b * K * (K + 1) / 2), 0.0);
  for (int32_t j = 0; j < m.n; ++j)
    for (int32_t i = j; i < m.n; ++i) {
      const int32_t p = j / b, q = j % b;
      S[static_cast<size_t>(b * b * p * (2 * K - p + 1) / 2 + q * (K - p) * b + (i - p * b))] = m.at(i, j);
    }
  const std::vector<double> B2 = random_vector(m.n * 2, 5u);
  std::vector<double> C(B2.size()), want(B2.size(), 0.0);
  symm_sx2_panels(m.n, 2, 2.0, S.data(), B2.data(), m.n, C.data(), m.n, K, b);
  for (int32_t k = 0; k < 2; ++k)
    for (int32_t i = 0; i < m.n; ++i)
      for (int32_t j = 0; j < m.n; ++j) want[k * m.n + i] += 2.0 * m.at(i, j) * B2[k * m.n + j];
  EXPECT_LE(max_rel_diff(C, want), 1e-14);
}

TEST(VurlSolve, BlockSolveFromOneBlockIntoAnother) {
  for (int which = 0; which < 4; ++which) {
    const int32_t nrhs = which < 2 ? 4 : 20;  // 20: wide supernodes through the level-3 calls
    const SymMatrix m = which % 2 == 0 ? test_matrix() : laplacian();
    const std::vector<double> B = random_vector(m.n * nrhs, 17u);
    for (const FactorCase& fc : kCases) {
      factorize(m, {{10, fc.panel}, {19, fc.type}});
      const std::vector<double> want = single_solves(m.n, nrhs, B);
      // plain, with one spare column that comes back zero
      std::vector<double> rhs(B), sol(static_cast<size_t>(m.n) * (nrhs + 1), 9.0);
      rhs.resize(sol.size(), 3.0);
      int32_t status = -1;
      vurl_msolve_b(false, nrhs, runtime::MatrixRef<const double>(rhs.data(), m.n, nrhs + 1),
                    runtime::MatrixRef<double>(sol.data(), m.n, nrhs + 1), status);
      ASSERT_EQ(status, 0);
      EXPECT_LE(max_rel_diff(std::vector<double>(sol.begin(), sol.begin() + m.n * nrhs), want), 1e-13);
      for (int32_t i = 0; i < m.n; ++i) EXPECT_EQ(sol[static_cast<size_t>(m.n * nrhs + i)], 0.0);
      // transposed
      const std::vector<double> T = transpose(B, m.n, nrhs);
      std::vector<double> TS(T.size());
      vurl_msolve_b(true, nrhs, runtime::MatrixRef<const double>(T.data(), nrhs, m.n),
                    runtime::MatrixRef<double>(TS.data(), nrhs, m.n), status);
      ASSERT_EQ(status, 0);
      EXPECT_LE(max_rel_diff(transpose(TS, nrhs, m.n), want), 1e-13);
      // extents
      std::vector<double> small(static_cast<size_t>(m.n - 1) * nrhs, 1.0);
      vurl_msolve_b(false, nrhs, runtime::MatrixRef<const double>(small.data(), m.n - 1, nrhs),
                    runtime::MatrixRef<double>(small.data(), m.n - 1, nrhs), status);
      EXPECT_EQ(status, 5);
      vurl_msolve_b(false, nrhs, runtime::MatrixRef<const double>(rhs.data(), m.n, nrhs + 1),
                    runtime::MatrixRef<double>(sol.data(), m.n, nrhs), status);
      EXPECT_EQ(status, 5);
      std::vector<double> untouched = sol;
      vurl_msolve_b(false, 0, runtime::MatrixRef<const double>(rhs.data(), m.n, 0),
                    runtime::MatrixRef<double>(sol.data(), m.n, 0), status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(sol, untouched);
    }
  }
}

// The block solve cuts the right-hand sides into slices (8 or 16 wide, or as
// wide as the block for a factor of wide supernodes, at most 104) and shares them among
// the run's threads: every count of right-hand sides
// around the slice widths equals single solves, in both layouts, on teams of
// 1, 2 and 8 with the same bits, with the block as its own solution, and
// with constrained equations.
// A block that fits one slice of a large, nearly dense factor: its BLAS
// calls are large enough for a threaded library to split them, and the
// solution still does not depend on the team.
TEST(VurlSolve, OneWideSliceGivesTheSameBitsOnAnyTeam) {
  const SymMatrix d = testing::random_spd(900, testing::random_edges(900, 0.3, 4u), 6u);
  factorize(d, {{10, 256}, {19, 2}});
  const int32_t n = d.n;
  for (int32_t nrhs : {3, 40}) {
    const std::vector<double> B = random_vector(n * nrhs, 31u);
    std::vector<double> one;
    for (int32_t team : {1, 8}) {
      runtime::set_run_threads(team);
      std::vector<double> X(B.size());
      int32_t status = -1;
      vurl_msolve_b(false, nrhs, runtime::MatrixRef<const double>(B.data(), n, nrhs),
                    runtime::MatrixRef<double>(X.data(), n, nrhs), status);
      ASSERT_EQ(status, 0);
      if (team == 1) one = X;
      else EXPECT_EQ(X, one) << "nrhs " << nrhs;
    }
    runtime::reset_thread_state();
  }
}

// The processor-build cap makes the solver's entries run each build in turn
// (the single sweeps, the narrow and the wide slices): every build gives the
// plain build's bits, on one thread and on a team.
TEST(VurlSolve, EveryBuildUnderTheCapGivesThePlainBits) {
  const SymMatrix sparse = test_matrix();
  const SymMatrix dense = testing::random_spd(150, testing::random_edges(150, 0.15, 4u), 6u);
  for (const SymMatrix* m : {&sparse, &dense})
    for (const FactorCase& fc : kCases) {
      factorize(*m, {{10, fc.panel}, {19, fc.type}});
      const int32_t n = m->n;
      const std::vector<double> b = random_vector(n, 5u);
      std::vector<double> plain_one;
      std::vector<std::vector<double>> plain_blocks;
      for (int cap : {0, 1, 2})
        for (int32_t team : {1, 3}) {
          runtime::cpu_state().build_cap = cap;
          runtime::set_run_threads(team);
          EXPECT_LE(solve_kernels::best_build(), cap);
          EXPECT_LE(slice_product_usable(-1), cap);
          std::vector<double> x(static_cast<size_t>(n));
          int32_t status = -1;
          vurl_solve(b, x, status);
          ASSERT_EQ(status, 0);
          if (cap == 0 && team == 1) plain_one = x;
          else EXPECT_EQ(x, plain_one) << "cap " << cap << " team " << team;
          size_t k = 0;
          for (int32_t nrhs : {3, 9, 17, 40}) {
            const std::vector<double> B = random_vector(n * nrhs, 29u);
            std::vector<double> X(B.size());
            vurl_msolve_b(false, nrhs, runtime::MatrixRef<const double>(B.data(), n, nrhs),
                          runtime::MatrixRef<double>(X.data(), n, nrhs), status);
            ASSERT_EQ(status, 0);
            if (cap == 0 && team == 1) plain_blocks.push_back(X);
            else EXPECT_EQ(X, plain_blocks[k]) << "cap " << cap << " team " << team << " nrhs " << nrhs;
            ++k;
          }
        }
      runtime::reset_thread_state();
      runtime::reset_cpu_state();
    }
}

TEST(VurlSolve, BlockSolveInSlicesOnAnyTeam) {
  const SymMatrix g = grid_matrix();
  const SymMatrix l = laplacian();
  // fill makes nearly all of this factor one wide supernode: the slices are
  // then as wide as the block (up to 104) and go through the wide passes
  const SymMatrix d = testing::random_spd(150, testing::random_edges(150, 0.15, 4u), 6u);
  for (const SymMatrix* m : {&g, &l, &d})
    for (const FactorCase& fc : kCases) {
      factorize(*m, {{10, fc.panel}, {19, fc.type}});
      const int32_t n = m->n;
      for (int32_t nrhs : {1, 3, 8, 9, 17, 45, 100, 300}) {
        // one wide slice, or on a team a slice a thread; three wide slices
        if ((nrhs == 100 || nrhs == 300) && m != &d) continue;
        const std::vector<double> B = random_vector(n * nrhs, 23u);
        const std::vector<double> want = single_solves(n, nrhs, B);
        std::vector<double> one;
        for (int32_t team : {1, 2, 8}) {
          runtime::set_run_threads(team);
          std::vector<double> X(B.size());
          int32_t status = -1;
          vurl_msolve_b(false, nrhs, runtime::MatrixRef<const double>(B.data(), n, nrhs),
                        runtime::MatrixRef<double>(X.data(), n, nrhs), status);
          ASSERT_EQ(status, 0);
          if (team == 1) {
            EXPECT_LE(max_rel_diff(X, want), 1e-13) << "nrhs " << nrhs;
            one = X;
          } else {
            EXPECT_EQ(X, one) << "team " << team << " nrhs " << nrhs;
          }
          const std::vector<double> T = transpose(B, n, nrhs);
          std::vector<double> TS(T.size());
          vurl_msolve_b(true, nrhs, runtime::MatrixRef<const double>(T.data(), nrhs, n),
                        runtime::MatrixRef<double>(TS.data(), nrhs, n), status);
          ASSERT_EQ(status, 0);
          EXPECT_EQ(transpose(TS, nrhs, n), one) << "transposed, team " << team << " nrhs " << nrhs;
          // the right-hand sides as their own solutions
          std::vector<double> same = B;
          vurl_msolve_b(false, nrhs, runtime::MatrixRef<const double>(same.data(), n, nrhs),
                        runtime::MatrixRef<double>(same.data(), n, nrhs), status);
          ASSERT_EQ(status, 0);
          EXPECT_EQ(same, one);
        }
        runtime::reset_thread_state();
      }
      // two constrained equations: zeros there, the rest as single solves
      VurlModuleState& s = vurl_module_state();
      s.IPARM(2) = 1;
      s.iszero[3] = kTrue;
      s.iszero[static_cast<size_t>(n - 2)] = kTrue;
      const int32_t nrhs = 11;
      const std::vector<double> B = random_vector(n * nrhs, 29u);
      const std::vector<double> want = single_solves(n, nrhs, B);
      std::vector<double> X(B.size());
      int32_t status = -1;
      runtime::set_run_threads(2);
      vurl_msolve_b(false, nrhs, runtime::MatrixRef<const double>(B.data(), n, nrhs),
                    runtime::MatrixRef<double>(X.data(), n, nrhs), status);
      runtime::reset_thread_state();
      ASSERT_EQ(status, 0);
      EXPECT_LE(max_rel_diff(X, want), 1e-13);
      for (int32_t k = 0; k < nrhs; ++k) {
        EXPECT_EQ(X[static_cast<size_t>(k) * n + s.perm[3] - 1], 0.0);
        EXPECT_EQ(X[static_cast<size_t>(k) * n + s.perm[n - 2] - 1], 0.0);
      }
    }
}

// A 3-D grid of side m: nested dissection gives wide separators above runs
// of one-column supernodes, a factor of mostly wide supernodes.
std::vector<std::pair<int32_t, int32_t>> grid3d_edges(int32_t m) {
  std::vector<std::pair<int32_t, int32_t>> e;
  auto at = [m](int32_t i, int32_t j, int32_t k) { return (i * m + j) * m + k; };
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j < m; ++j)
      for (int32_t k = 0; k < m; ++k) {
        if (i + 1 < m) e.emplace_back(at(i, j, k), at(i + 1, j, k));
        if (j + 1 < m) e.emplace_back(at(i, j, k), at(i, j + 1, k));
        if (k + 1 < m) e.emplace_back(at(i, j, k), at(i, j, k + 1));
      }
  return e;
}

// The graph Laplacian of those edges (rank n - 1: one flagged pivot).
SymMatrix grid3d_laplacian(int32_t m) {
  SymMatrix l;
  l.n = m * m * m;
  l.dense.assign(static_cast<size_t>(l.n) * l.n, 0.0);
  for (auto [i, j] : grid3d_edges(m)) {
    l.at(i, j) = l.at(j, i) = -1.0;
    l.at(i, i) += 1.0;
    l.at(j, j) += 1.0;
  }
  testing::compress(l);
  return l;
}

// The passes of a factor of mostly wide supernodes (diagonal blocks in
// steps, products over the rows below, runs of one-column supernodes, panel-
// packed roots, flagged pivots and constrained equations): every build, the
// runs through the general steps, ordinary or streamed moves give the same
// bits; a block equals single solves; a right-hand side solved alone (a
// slice of eight lanes) gives the bits it has among a hundred, so the lanes
// never mix.
TEST(VurlSolve, WideSlicesGiveTheSameBitsOnEveryRoad) {
  const SymMatrix g = testing::random_spd(1000, grid3d_edges(10), 41u);
  const SymMatrix l = grid3d_laplacian(9);
  for (const SymMatrix* m : {&g, &l})
    for (const FactorCase& fc : kCases) {
      factorize(*m, {{10, fc.panel}, {19, fc.type}});
      VurlModuleState& s = vurl_module_state();
      const int32_t n = m->n;
      const Sx2Factor f = state_factor(s);
      // the factor takes the wide road, with runs of one-column supernodes
      double wide = 0.0, all = 0.0;
      int32_t ones = 0;
      for (int32_t sn = 1; sn <= f.ns; ++sn) {
        const double w = f.snode[sn] - f.snode[sn - 1];
        const double e = w * (w + 1) / 2 + w * static_cast<double>(f.XBSUB[sn] - f.XBSUB[sn - 1]);
        all += e;
        wide += w >= 8 ? e : 0.0;
        ones += w == 1 ? 1 : 0;
      }
      ASSERT_GE(wide, 0.5 * all) << "n " << n;
      ASSERT_GE(ones, 20) << "n " << n;
      if (fc.panel <= 8) {
        EXPECT_TRUE(has_packed_supernode());
      }
      const bool ldl = s.IPARM(19) != type_CHOL;
      for (bool constrained : {false, true}) {
        if (constrained) {
          s.IPARM(2) = 1;
          s.iszero[5] = kTrue;
          s.iszero[static_cast<size_t>(n - 3)] = kTrue;
        }
        auto solve = [&](const std::vector<double>& B, int32_t nrhs, int build, int stream, bool runs) {
          std::vector<double> X(B.size());
          const SliceIo io =
              block_io(false, n, nrhs, B.data(), X.data(), s.perm.data(), constrained ? s.iszero.data() : nullptr);
          EXPECT_TRUE(solve_in_slices(f, io, ldl, 1, build, stream, runs));
          return X;
        };
        const int32_t nrhs = 100;
        const std::vector<double> B = random_vector(n * nrhs, 43u);
        const std::vector<double> plain = solve(B, nrhs, 0, 0, false);
        EXPECT_LE(max_rel_diff(plain, single_solves(n, nrhs, B)), 1e-13);
        // zeros at the flagged and constrained equations; the singular
        // Laplacian's columns as the dense solve without its flagged equation
        std::vector<int> drop;
        for (int32_t c = 1; c <= n; ++c) {
          int32_t pos = 0;
          const double d = vurl_get_factor_element(c, c, &pos);
          if (is_true(s.iszero[c - 1]) || !(d > 0.0)) drop.push_back(s.perm[c - 1] - 1);
        }
        ASSERT_EQ(drop.size(), (m == &l ? 1u : 0u) + (constrained ? 2u : 0u));
        for (int32_t k : {0, 63, 99}) {
          const std::vector<double> x(plain.begin() + k * n, plain.begin() + (k + 1) * n);
          for (int i : drop) EXPECT_EQ(x[static_cast<size_t>(i)], 0.0);
          if (m == &l && !constrained) {
            const std::vector<double> b(B.begin() + k * n, B.begin() + (k + 1) * n);
            EXPECT_LE(max_rel_diff(x, dense_solve(*m, b, drop)), 1e-10) << "column " << k;
          }
        }
        for (int build : {0, 1, 2})
          for (bool runs : {false, true}) {
            EXPECT_EQ(solve(B, nrhs, build, -1, runs), plain) << "build " << build << " runs " << runs;
          }
        EXPECT_EQ(solve(B, nrhs, -1, 0, true), plain) << "ordinary moves";
        for (int32_t k : {0, 37, 99}) {
          const std::vector<double> b(B.begin() + k * n, B.begin() + (k + 1) * n);
          EXPECT_EQ(solve(b, 1, -1, -1, true),
                    std::vector<double>(plain.begin() + k * n, plain.begin() + (k + 1) * n))
              << "column " << k;
        }
      }
    }
}

// The narrow slices built for AVX-512, for AVX2 and for the baseline give
// the same bits, constrained equations included.
TEST(VurlSolve, NarrowSlicesBuiltThriceAgree) {
  const SymMatrix g = grid_matrix();
  const SymMatrix l = laplacian();
  for (const SymMatrix* m : {&g, &l})
    for (const FactorCase& fc : kCases) {
      factorize(*m, {{10, fc.panel}, {19, fc.type}});
      VurlModuleState& s = vurl_module_state();
      const int32_t n = m->n;
      for (bool constrained : {false, true}) {
        if (constrained) {
          s.IPARM(2) = 1;
          s.iszero[2] = kTrue;
        }
        const Sx2Factor f = state_factor(s);
        for (int32_t nrhs : {5, 17}) {
          const std::vector<double> B = random_vector(n * nrhs, 37u);
          const std::vector<double> want = single_solves(n, nrhs, B);
          std::vector<double> base;
          for (int build : {0, 1, 2}) {
            std::vector<double> X(B.size());
            SliceIo io;
            io.nrhs = nrhs;
            io.rhs = runtime::MatrixRef<const double>(B.data(), n, nrhs);
            io.sol = runtime::MatrixRef<double>(X.data(), n, nrhs);
            io.perm = s.perm.data();
            io.zero = constrained ? s.iszero.data() : nullptr;
            ASSERT_TRUE(solve_in_slices(f, io, s.IPARM(19) != type_CHOL, 1, build));
            if (build == 0) {
              EXPECT_LE(max_rel_diff(X, want), 1e-13) << "nrhs " << nrhs;
              base = X;
            } else {
              EXPECT_EQ(X, base) << "build " << build << " nrhs " << nrhs;
            }
          }
        }
      }
    }
}

// The sweeps' loops built for AVX-512, AVX2 and the baseline give the same
// bits (the same operations lane by lane), and the dot product is within
// rounding of a plain sum, for runs around the sixteen lanes.
TEST(VurlSolve, VectorKernelsBuiltThriceAgree) {
  const std::vector<double> a = random_vector(200, 31u), b = random_vector(200, 32u);
  for (int64_t len : {0, 1, 5, 15, 16, 31, 32, 33, 47, 64, 100, 199}) {
    double plain = 0.0;
    for (int64_t k = 0; k < len; ++k) plain += a[k] * b[k];
    const double base = solve_kernels::dot(a.data(), b.data(), len, 0);
    EXPECT_NEAR(base, plain, 1e-13 * (1.0 + std::fabs(plain))) << len;
    std::vector<double> t1(a.begin(), a.begin() + len), t4 = t1;
    const double* l[4] = {b.data(), b.data() + 1, b.data() + 2, b.data() + 3};
    const double y[4] = {0.5, -1.25, 3.0, 0.125};
    solve_kernels::axpy(t1.data(), b.data(), 0.75, len, 0);
    solve_kernels::axpy4(t4.data(), l, y, len, 0);
    for (int64_t k = 0; k < len; ++k) {
      EXPECT_EQ(t1[k], a[k] - b[k] * 0.75);
      EXPECT_EQ(t4[k], (((a[k] - l[0][k] * y[0]) - l[1][k] * y[1]) - l[2][k] * y[2]) - l[3][k] * y[3]);
    }
    double four[4];
    solve_kernels::dot4(l, a.data(), len, four, 0);
    for (int q = 0; q < 4; ++q) {
      double p = 0.0;
      for (int64_t k = 0; k < len; ++k) p += l[q][k] * a[k];
      EXPECT_NEAR(four[q], p, 1e-13 * (1.0 + std::fabs(p))) << len;
    }
    for (int build = 1; build <= solve_kernels::best_build(); ++build) {
      EXPECT_EQ(solve_kernels::dot(a.data(), b.data(), len, build), base) << len << " build " << build;
      double four_v[4];
      solve_kernels::dot4(l, a.data(), len, four_v, build);
      for (int q = 0; q < 4; ++q) EXPECT_EQ(four_v[q], four[q]) << len << " build " << build;
      std::vector<double> v1(a.begin(), a.begin() + len), v4 = v1;
      solve_kernels::axpy(v1.data(), b.data(), 0.75, len, build);
      solve_kernels::axpy4(v4.data(), l, y, len, build);
      EXPECT_EQ(v1, t1) << len << " build " << build;
      EXPECT_EQ(v4, t4) << len << " build " << build;
    }
  }
}

TEST(VurlSolve, DenseBlocksTimesTheInverseFactor) {
  const int32_t nrhs = 3;
  for (int which = 0; which < 2; ++which) {
    const SymMatrix m = which == 0 ? test_matrix() : laplacian();
    const std::vector<double> T = transpose(random_vector(m.n * nrhs, 19u), m.n, nrhs);  // nrhs x n
    for (const FactorCase& fc : kCases) {
      factorize(m, {{10, fc.panel}, {19, fc.type}});
      for (bool pre : {false, true})
        for (bool post : {false, true}) {
          // a strided section: every second row of a taller block
          std::vector<double> big(static_cast<size_t>(2 * nrhs) * m.n, 0.0);
          for (int32_t j = 0; j < m.n; ++j)
            for (int32_t r = 0; r < nrhs; ++r) big[static_cast<size_t>(j) * 2 * nrhs + 2 * r] = T[j * nrhs + r];
          int32_t status = -1;
          vurl_mult_block_perm(nrhs, runtime::MatrixRef<double>(big.data(), nrhs, m.n, 2, 2 * nrhs), status, true,
                               false, pre, post);
          ASSERT_EQ(status, 0);
          for (int32_t r = 0; r < nrhs; ++r) {
            std::vector<double> x(static_cast<size_t>(m.n)), y(x.size());
            for (int32_t j = 0; j < m.n; ++j) x[j] = T[j * nrhs + r];
            vurl_mult_inv_factor(x, y, status, true, false, pre, post);
            std::vector<double> got(x.size());
            for (int32_t j = 0; j < m.n; ++j) got[j] = big[static_cast<size_t>(j) * 2 * nrhs + 2 * r];
            EXPECT_LE(max_rel_diff(got, y), 1e-13);
          }
        }
      // forms that are not built
      std::vector<double> Bk(T);
      int32_t status = -1;
      const std::string out = test::capture_stdout(
          [&] { vurl_mult_block_perm(nrhs, runtime::MatrixRef<double>(Bk.data(), nrhs, m.n), status); });
      EXPECT_EQ(out, "Not implemented yet.\n");
      EXPECT_EQ(status, 4);
      EXPECT_EQ(Bk, T);
      vurl_mult_block_perm(0, runtime::MatrixRef<double>(Bk.data(), 0, m.n), status, true);
      EXPECT_EQ(status, 13);
      vurl_module_state().IPARM(1) = STAT_SYM;
      vurl_mult_block_perm(nrhs, runtime::MatrixRef<double>(Bk.data(), nrhs, m.n), status, true);
      EXPECT_EQ(status, 3);
      EXPECT_EQ(Bk, T);
    }
  }
}

}  // namespace
}  // namespace orvex::supernodal

namespace orvex::supernodal {
namespace {

TEST(VurlSolve, StartColumnKernelsAndRefusedSizes) {
  const SymMatrix m = test_matrix();
  for (const FactorCase& fc : kCases) {
    factorize(m, {{10, fc.panel}, {19, fc.type}});
    const VurlModuleState& s = vurl_module_state();
    const Sx2Factor f = state_factor(s);
    const bool ldl = s.IPARM(19) != type_CHOL;
    std::vector<double> b = random_vector(m.n, 23u);
    // the loop kernels solve A x = b in factor order
    std::vector<double> x = b;
    int32_t err = -1;
    solve_sx2_forward(f, 1, x.data(), ldl, err);
    solve_sx2_diagonal_nz(f, x.data(), ldl, err);
    solve_sx2_backward(f, 1, x.data(), ldl, err);
    ASSERT_EQ(err, 0);
    std::vector<double> want = b;
    vurl_solve_lower(f, want.data(), ldl, err);
    vurl_solve_diag(f, want.data(), ldl, err);
    vurl_solve_upper(f, want.data(), ldl, err);
    EXPECT_LE(max_rel_diff(x, want), 1e-13);
    // the half-solves from column 1 give the same solution
    std::vector<double> h(b.size()), z(b.size());
    solve_sx2_forward_from(f, 1, b.data(), h.data(), ldl, err, 0);
    solve_sx2_backward_from(f, 1, h.data(), z.data(), ldl, err, m.n + 1);
    ASSERT_EQ(err, 0);
    EXPECT_LE(max_rel_diff(z, want), 1e-12);
    // a start inside the vector on a right-hand side that is zero before it
    const int32_t start = m.n / 2 + 1;
    std::vector<double> tail = b;
    std::fill(tail.begin(), tail.begin() + start - 1, 0.0);
    std::vector<double> h1(b.size()), h2(b.size());
    solve_sx2_forward_from(f, 1, tail.data(), h1.data(), ldl, err, 1);
    solve_sx2_forward_from(f, 1, tail.data(), h2.data(), ldl, err, start);
    EXPECT_EQ(h1, h2);
    std::vector<double> g1(b.size()), g2(b.size());
    solve_sx2_backward_from(f, 1, b.data(), g1.data(), ldl, err, 1);
    solve_sx2_backward_from(f, 1, b.data(), g2.data(), ldl, err, start);
    for (int32_t i = 0; i < m.n; ++i) ASSERT_EQ(g2[i], i < start - 1 ? b[i] : g1[i]);
    // refused sizes change nothing
    std::vector<double> keep = b;
    solve_sx2_forward(f, 2, keep.data(), ldl, err);
    EXPECT_EQ(err, 1);
    solve_sx2_forward_from(f, 2, b.data(), h.data(), ldl, err);
    EXPECT_EQ(err, 1);
    rhs_block blk{keep.data(), m.n, 0, false};
    solve_sx2_forward_blocked(f, blk, ldl, err);
    EXPECT_EQ(err, 1);
    solve_sx2_backward_block(f, blk, ldl, err);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(keep, b);
    Sx2Factor empty = f;
    empty.n = 0;
    solve_sx2_diagonal(empty, 1, keep.data(), false, err);
    EXPECT_EQ(err, 0);
  }
}

}  // namespace
}  // namespace orvex::supernodal

namespace orvex::supernodal {
namespace {

// A pedigree-like sparse matrix too large for a dense copy: every equation
// after the first few joined to one or two earlier ones (its parents), values in [-1, 1], each diagonal its row's
// absolute sum plus one. Upper rows only, with the products A x done on them.
struct SparseUpper {
  int32_t n = 0;
  std::vector<int32_t> ia{1}, ja;
  std::vector<double> a;
  std::vector<double> times(const std::vector<double>& x) const {
    std::vector<double> y(static_cast<size_t>(n), 0.0);
    for (int32_t i = 0; i < n; ++i)
      for (int32_t k = ia[i] - 1; k < ia[i + 1] - 1; ++k) {
        const int32_t j = ja[k] - 1;
        y[i] += a[k] * x[j];
        if (j != i) y[j] += a[k] * x[i];
      }
    return y;
  }
  // ||A x - b|| / ||b||
  double residual(const std::vector<double>& x, const std::vector<double>& b) const {
    const std::vector<double> r = times(x);
    double top = 0.0, bot = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      top += (r[i] - b[i]) * (r[i] - b[i]);
      bot += b[i] * b[i];
    }
    return std::sqrt(top / bot);
  }
};

// The matrix of the given upper off-diagonal rows, each diagonal its row's
// absolute sum plus one.
SparseUpper diagonally_dominant(const std::vector<std::map<int32_t, double>>& rows) {
  const auto n = static_cast<int32_t>(rows.size());
  std::vector<double> diag(static_cast<size_t>(n), 1.0);
  for (int32_t i = 0; i < n; ++i)
    for (auto [j, v] : rows[static_cast<size_t>(i)]) {
      diag[static_cast<size_t>(i)] += std::fabs(v);
      diag[static_cast<size_t>(j)] += std::fabs(v);
    }
  SparseUpper m;
  m.n = n;
  for (int32_t i = 0; i < n; ++i) {
    m.ja.push_back(i + 1);
    m.a.push_back(diag[static_cast<size_t>(i)]);
    for (auto [j, v] : rows[static_cast<size_t>(i)]) {
      m.ja.push_back(j + 1);
      m.a.push_back(v);
    }
    m.ia.push_back(static_cast<int32_t>(m.ja.size()) + 1);
  }
  return m;
}

SparseUpper pedigree_like(int32_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::map<int32_t, double>> rows(static_cast<size_t>(n));
  for (int32_t i = 4; i < n; ++i) {
    // one parent anywhere before (a tree: no fill), at times a second among
    // the few before it
    std::uniform_int_distribution<int32_t> pick(0, i - 1), near(std::max(0, i - 3), i - 1);
    rows[static_cast<size_t>(pick(gen))][i] = u(gen);
    if (i % 97 == 0) rows[static_cast<size_t>(near(gen))][i] = u(gen);
  }
  return diagonally_dominant(rows);
}

// A matrix shaped like the inverse of a relationship matrix: each animal
// after the first few joined to two earlier ones (its parents) and the two
// parents to each other, a few sires with many progeny, so that many
// one-column supernodes of the factor have more than 8 and more than 16
// rows below them.
SparseUpper two_parent_like(int32_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::map<int32_t, double>> rows(static_cast<size_t>(n));
  auto join = [&](int32_t i, int32_t j) {
    if (i != j) rows[static_cast<size_t>(std::min(i, j))][std::max(i, j)] = u(gen);
  };
  for (int32_t i = 10; i < n; ++i) {
    std::uniform_int_distribution<int32_t> any(0, i - 1), sire(0, 9);
    const int32_t s = i % 3 == 0 ? sire(gen) : any(gen), d = any(gen);
    join(s, i);
    join(d, i);
    join(s, d);
  }
  return diagonally_dominant(rows);
}

// The one right-hand side solve and the single-vector sweeps in every build
// the processor has against the baseline build: the same bits, on factors of
// one-column supernodes with up to and past 8 and 16 rows below them, on a
// grid's wide supernodes, on panel-packed ones, with a constrained equation
// and with a zeroed pivot, for both factor forms, every scaling of the
// sweeps and a start column inside the factor; the solve's residual is small.
TEST(VurlSolve, OneRightHandSideBuildsGiveTheBaselineBits) {
  const SparseUpper ped = two_parent_like(4000, 61u);
  const SymMatrix grid = grid_matrix(), small = test_matrix(), singular = laplacian();
  struct SparseCase {
    int32_t n;
    const int32_t* ia;
    const int32_t* ja;
    const double* a;
    int64_t panel;
  };
  const std::vector<SparseCase> cases = {
      {ped.n, ped.ia.data(), ped.ja.data(), ped.a.data(), 256},
      {grid.n, grid.ia.data(), grid.ja.data(), grid.a.data(), 256},
      {small.n, small.ia.data(), small.ja.data(), small.a.data(), 8},
      {small.n, small.ia.data(), small.ja.data(), small.a.data(), 3},
      {singular.n, singular.ia.data(), singular.ja.data(), singular.a.data(), 256}};
  int64_t past8 = 0, past16 = 0;
  for (const SparseCase& mc : cases)
    for (int64_t type : {type_LDL, type_CHOL})
      for (bool constrained : {false, true}) {
        struct View {
          int32_t n;
          std::vector<int32_t> ia, ja;
          std::vector<double> a;
        } m{mc.n, std::vector<int32_t>(mc.ia, mc.ia + mc.n + 1), {}, {}};
        m.ja.assign(mc.ja, mc.ja + mc.ia[mc.n] - 1);
        m.a.assign(mc.a, mc.a + mc.ia[mc.n] - 1);
        factorize(m, {{10, mc.panel}, {19, type}});
        VurlModuleState& s = vurl_module_state();
        if (constrained) {
          s.IPARM(2) = 1;
          s.iszero[static_cast<size_t>(m.n / 3)] = kTrue;
        }
        const Sx2Factor f = state_factor(s);
        for (int32_t k = 1; k <= f.ns; ++k)
          if (f.snode[k] - f.snode[k - 1] == 1) {
            past8 += f.XBSUB[k] - f.XBSUB[k - 1] > 8 ? 1 : 0;
            past16 += f.XBSUB[k] - f.XBSUB[k - 1] > 16 ? 1 : 0;
          }
        const bool ldl = s.IPARM(19) != type_CHOL;
        const std::vector<double> b = random_vector(m.n, 67u);
        std::vector<double> w(static_cast<size_t>(m.n));
        auto solve = [&](int build) {
          std::vector<double> x(static_cast<size_t>(m.n), -3.0);
          solve_one_rhs(f, s.perm.data(), constrained, ldl, b, x, w.data(), build);
          return x;
        };
        const std::vector<double> plain = solve(0);
        if (mc.n == ped.n && !constrained) {
          const std::vector<double> r = ped.times(plain);
          double top = 0.0, bot = 0.0;
          for (int32_t i = 0; i < m.n; ++i) {
            top += (r[i] - b[i]) * (r[i] - b[i]);
            bot += b[i] * b[i];
          }
          EXPECT_LE(std::sqrt(top / bot), 1e-10);
        }
        if (constrained) {
          EXPECT_EQ(plain[static_cast<size_t>(s.perm[static_cast<size_t>(m.n / 3)] - 1)], 0.0);
        }
        std::vector<double> fine(static_cast<size_t>(m.n));
        int32_t status = -1;
        vurl_solve(b, fine, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(fine, solve(-1));
        for (int build = 1; build <= solve_kernels::best_build(); ++build) {
          EXPECT_EQ(solve(build), plain) << "build " << build << " n " << m.n << " type " << type;
          // strided right-hand side and solution
          std::vector<double> spread(static_cast<size_t>(2 * m.n), 5.0), out(static_cast<size_t>(2 * m.n), 9.0);
          for (int32_t i = 0; i < m.n; ++i) spread[static_cast<size_t>(2 * i)] = b[i];
          solve_one_rhs(f, s.perm.data(), constrained, ldl, runtime::VectorRef<const double>(spread.data(), m.n, 2),
                        runtime::VectorRef<double>(out.data(), m.n, 2), w.data(), build);
          for (int32_t i = 0; i < m.n; ++i) {
            ASSERT_EQ(out[static_cast<size_t>(2 * i)], plain[i]) << i;
            ASSERT_EQ(out[static_cast<size_t>(2 * i + 1)], 9.0);
          }
          // every scaling of the sweeps, from the first column and from one inside
          for (int mode = 0; mode < 4; ++mode)
            for (int32_t start : {1, m.n / 2})
              for (bool skip : {false, true}) {
                std::vector<double> x0 = b, x1 = b;
                solve_kernels::forward_sweep(f, x0.data(), mode, skip, start, 0);
                solve_kernels::forward_sweep(f, x1.data(), mode, skip, start, build);
                EXPECT_EQ(x1, x0) << "forward mode " << mode << " start " << start << " build " << build;
                solve_kernels::backward_sweep(f, x0.data(), mode, start, 0);
                solve_kernels::backward_sweep(f, x1.data(), mode, start, build);
                EXPECT_EQ(x1, x0) << "backward mode " << mode << " start " << start << " build " << build;
              }
        }
      }
  EXPECT_GT(past8, 0);
  EXPECT_GT(past16, 0);
}

// A factor of one-column supernodes built by hand, whose columns have from
// 0 to 300 rows below them (past the 256 that an eight-bit count would
// wrap at), with a flagged column and a zero pivot: the sweeps of every
// build give the baseline's bits, and the forward sweep agrees with a plain
// column-by-column substitution.
TEST(VurlSolve, OneColumnRunsOfAnyLengthInEveryBuild) {
  const int32_t n = 400;
  std::mt19937 gen(71u);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  std::vector<int32_t> snode(static_cast<size_t>(n + 1)), BSUB, iszero(static_cast<size_t>(n), kFalse);
  std::vector<int64_t> XBSUB{1}, EXTLNZ{1};
  std::vector<double> ELNZ;
  const int32_t lengths[] = {300, 257, 256, 255, 17, 16, 9, 8, 5, 4, 3, 1, 0};
  for (int32_t c = 1; c <= n; ++c) {
    snode[static_cast<size_t>(c - 1)] = c;
    const int32_t want = lengths[(c - 1) % 13];
    std::vector<int32_t> rows;
    for (int32_t r = c + 1; r <= n && static_cast<int32_t>(rows.size()) < want; r += 1 + (c % 2)) rows.push_back(r);
    ELNZ.push_back(c == 40 ? 0.0 : 2.0 + u(gen));
    for (int32_t r : rows) {
      BSUB.push_back(r);
      ELNZ.push_back(u(gen));
    }
    XBSUB.push_back(static_cast<int64_t>(BSUB.size()) + 1);
    EXTLNZ.push_back(static_cast<int64_t>(ELNZ.size()) + 1);
  }
  snode[static_cast<size_t>(n)] = n + 1;
  iszero[17] = kTrue;
  BSUB.push_back(0);  // an array that is not empty for the last column
  Sx2Factor f;
  f.n = n;
  f.ns = n;
  f.b = 256;
  f.EXTLNZ = EXTLNZ.data();
  f.XBSUB = XBSUB.data();
  f.BSUB = BSUB.data();
  f.ELNZ = ELNZ.data();
  f.snode = snode.data();
  f.iszero = iszero.data();
  const std::vector<double> b = random_vector(n, 73u);
  // plain forward substitution, unit form
  std::vector<double> want = b;
  for (int32_t c = 1; c <= n; ++c) {
    const double* p0 = ELNZ.data() + (EXTLNZ[static_cast<size_t>(c - 1)] - 1);
    if (is_true(iszero[static_cast<size_t>(c - 1)]) || !(p0[0] > 0.0)) {
      want[static_cast<size_t>(c - 1)] = 0.0;
      continue;
    }
    const int64_t x0 = XBSUB[static_cast<size_t>(c - 1)] - 1, x1 = XBSUB[static_cast<size_t>(c)] - 1;
    for (int64_t k = x0; k < x1; ++k)
      want[static_cast<size_t>(BSUB[static_cast<size_t>(k)] - 1)] -=
          p0[1 + k - x0] * want[static_cast<size_t>(c - 1)];
  }
  for (int build = 0; build <= solve_kernels::best_build(); ++build)
    for (int mode = 0; mode < 4; ++mode)
      for (int32_t start : {1, 150}) {
        std::vector<double> x0 = b, x1 = b;
        solve_kernels::forward_sweep(f, x0.data(), mode, false, start, 0);
        solve_kernels::forward_sweep(f, x1.data(), mode, false, start, build);
        ASSERT_EQ(x1, x0) << "forward mode " << mode << " build " << build;
        if (mode == 1 && start == 1) {
          EXPECT_EQ(x0, want);
        }
        solve_kernels::backward_sweep(f, x0.data(), mode, start, 0);
        solve_kernels::backward_sweep(f, x1.data(), mode, start, build);
        ASSERT_EQ(x1, x0) << "backward mode " << mode << " build " << build;
        if (start == 1) {
          EXPECT_EQ(x0[17], 0.0);
          EXPECT_EQ(x0[39], 0.0);
        }
      }
}

// Supernodes of one to seven columns (the column loops of the narrow
// slices), several with hundreds of rows below, some columns flagged inside
// them and one constrained: every right-hand side of a block solve equals,
// bit for bit, plain substitution that takes each column's updates to the
// rows below it in column order (forward: x_r := x_r - l_rc y_c, y_c :=
// x_c / d_c in Cholesky form; backward: x_c := x_c - l_rc x_r over the rows
// r of column c in order, the LDL pivot applied first, the Cholesky one
// last), for slices of 8 to 40, in every build and on either road.
TEST(VurlSolve, NarrowSupernodesTakeTheirUpdatesInColumnOrder) {
  std::mt19937 gen(83u);
  std::uniform_real_distribution<double> u(-0.05, 0.05);
  const int32_t widths[] = {3, 1, 7, 2, 1, 1, 5, 4, 6, 1, 2, 7, 3, 1};
  std::vector<int32_t> snode{1}, BSUB;
  std::vector<int64_t> XBSUB{1}, EXTLNZ{1};
  for (int32_t rep = 0; rep < 30; ++rep)
    for (int32_t w : widths) snode.push_back(snode.back() + w);
  const int32_t n = snode.back() - 1, ns = static_cast<int32_t>(snode.size()) - 1;
  // column-major copies of the dense lower triangle for the reference
  std::vector<std::vector<std::pair<int32_t, double>>> col(static_cast<size_t>(n) + 1);
  std::vector<double> diag(static_cast<size_t>(n) + 1), ELNZ;
  for (int32_t s = 1; s <= ns; ++s) {
    const int32_t first = snode[static_cast<size_t>(s - 1)], w = snode[static_cast<size_t>(s)] - first;
    // rows below: a few near ones, and for one supernode in four hundreds of later ones
    std::vector<int32_t> rows;
    const int32_t last = first + w - 1;
    const int32_t many = s % 4 == 1 ? 300 : 3;
    for (int32_t r = last + 1 + s % 3; r <= n && static_cast<int32_t>(rows.size()) < many; r += 1 + (r % 3 == 0))
      rows.push_back(r);
    std::vector<double> block(static_cast<size_t>(w) * w + static_cast<size_t>(w) * rows.size());
    for (int32_t j = 0; j < w; ++j) {
      const int32_t c = first + j;
      const bool zero_pivot = c == 57 || c == 230;
      diag[static_cast<size_t>(c)] = zero_pivot ? 0.0 : 1.5 + u(gen);
      block[static_cast<size_t>(j) * (w + 1)] = diag[static_cast<size_t>(c)];
      for (int32_t t = 1; t < w - j; ++t) {
        const double l = u(gen);
        block[static_cast<size_t>(j) * (w + 1) + t] = l;
        col[static_cast<size_t>(c)].emplace_back(c + t, l);
      }
      for (size_t k = 0; k < rows.size(); ++k) {
        const double l = u(gen);
        block[static_cast<size_t>(w) * w + static_cast<size_t>(j) * rows.size() + k] = l;
        col[static_cast<size_t>(c)].emplace_back(rows[k], l);
      }
    }
    ELNZ.insert(ELNZ.end(), block.begin(), block.end());
    BSUB.insert(BSUB.end(), rows.begin(), rows.end());
    XBSUB.push_back(static_cast<int64_t>(BSUB.size()) + 1);
    EXTLNZ.push_back(static_cast<int64_t>(ELNZ.size()) + 1);
  }
  BSUB.push_back(0);
  std::vector<int32_t> iszero(static_cast<size_t>(n), kFalse), perm(static_cast<size_t>(n));
  iszero[100] = kTrue;
  for (int32_t i = 0; i < n; ++i) perm[static_cast<size_t>(i)] = i + 1;
  Sx2Factor f;
  f.n = n;
  f.ns = ns;
  f.b = 256;
  f.EXTLNZ = EXTLNZ.data();
  f.XBSUB = XBSUB.data();
  f.BSUB = BSUB.data();
  f.ELNZ = ELNZ.data();
  f.snode = snode.data();
  f.iszero = iszero.data();
  ASSERT_EQ(wide_top_start(f, true), 0);
  auto flagged = [&](int32_t c) {
    return is_true(iszero[static_cast<size_t>(c - 1)]) || !(diag[static_cast<size_t>(c)] > 0.0);
  };
  for (bool ldl : {true, false}) {
    auto reference = [&](std::vector<double> x) {
      for (int32_t c = 1; c <= n; ++c) {
        double& xc = x[static_cast<size_t>(c - 1)];
        if (flagged(c)) {
          xc = 0.0;
          continue;
        }
        if (!ldl) xc = xc / diag[static_cast<size_t>(c)];
        for (const auto& [r, l] : col[static_cast<size_t>(c)])
          x[static_cast<size_t>(r - 1)] = x[static_cast<size_t>(r - 1)] - l * xc;
      }
      for (int32_t c = n; c >= 1; --c) {
        double& xc = x[static_cast<size_t>(c - 1)];
        if (flagged(c)) {
          xc = 0.0;
          continue;
        }
        if (ldl) xc = xc / diag[static_cast<size_t>(c)];
        for (const auto& [r, l] : col[static_cast<size_t>(c)]) xc = xc - l * x[static_cast<size_t>(r - 1)];
        if (!ldl) xc = xc / diag[static_cast<size_t>(c)];
      }
      return x;
    };
    for (int32_t nrhs : {5, 37, 72}) {
      const std::vector<double> B = random_vector(n * nrhs, 89u);
      std::vector<double> want(B.size());
      for (int32_t k = 0; k < nrhs; ++k) {
        const std::vector<double> x = reference(std::vector<double>(B.begin() + static_cast<int64_t>(k) * n,
                                                                    B.begin() + static_cast<int64_t>(k + 1) * n));
        std::copy(x.begin(), x.end(), want.begin() + static_cast<int64_t>(k) * n);
      }
      for (int build = 0; build <= 2; ++build)
        for (bool runs : {true, false}) {
          std::vector<double> X(B.size());
          EXPECT_TRUE(solve_in_slices(f, block_io(false, n, nrhs, B.data(), X.data(), perm.data()), ldl, 1, build,
                                      -1, runs));
          EXPECT_EQ(X, want) << "ldl " << ldl << " nrhs " << nrhs << " build " << build << " runs " << runs;
        }
    }
  }
}

// Blocks large enough that a slice of the narrow kernels spans several
// megabytes, on a factor of mostly
// one-column supernodes: the residuals are small, the block equals single
// solves, any team gives the same bits, and a constrained equation is 0.
TEST(VurlSolve, LargeSparseBlocksOfNarrowSupernodes) {
  const SparseUpper m = pedigree_like(40000, 41u);
  for (int64_t type : {type_LDL, type_CHOL}) {
    factorize(m, {{19, type}});
    int32_t status = -1;
    const VurlModuleState& s = vurl_module_state();
    int64_t narrow = 0;
    for (int64_t k = 1; k <= s.IPARM(43); ++k) narrow += s.snode[k] - s.snode[k - 1] == 1 ? 1 : 0;
    EXPECT_GT(narrow, s.IPARM(43) / 2);
    const int32_t n = m.n;
    for (int32_t nrhs : {5, 19}) {
      const std::vector<double> B = random_vector(n * nrhs, 43u);
      const std::vector<double> want = single_solves(n, nrhs, B);
      std::vector<double> one;
      for (int32_t team : {1, 3}) {
        runtime::set_run_threads(team);
        std::vector<double> X(B.size());
        vurl_msolve_b(false, nrhs, runtime::MatrixRef<const double>(B.data(), n, nrhs),
                      runtime::MatrixRef<double>(X.data(), n, nrhs), status);
        runtime::reset_thread_state();
        ASSERT_EQ(status, 0);
        if (team == 1) {
          one = X;
        } else {
          EXPECT_EQ(X, one) << "team " << team;
        }
      }
      EXPECT_LE(max_rel_diff(one, want), 1e-13) << "nrhs " << nrhs;
      for (int32_t k = 0; k < nrhs; ++k) {
        const std::vector<double> x(one.begin() + static_cast<int64_t>(k) * n,
                                    one.begin() + static_cast<int64_t>(k + 1) * n);
        const std::vector<double> b(B.begin() + static_cast<int64_t>(k) * n,
                                    B.begin() + static_cast<int64_t>(k + 1) * n);
        EXPECT_LE(m.residual(x, b), 1e-10) << "rhs " << k;
      }
    }
    // a constrained equation: 0 there, the same as single solves elsewhere
    VurlModuleState& w = vurl_module_state();
    w.IPARM(2) = 1;
    w.iszero[100] = kTrue;
    const int32_t nrhs = 17;
    const std::vector<double> B = random_vector(n * nrhs, 47u);
    const std::vector<double> want = single_solves(n, nrhs, B);
    std::vector<double> X(B.size());
    vurl_msolve_b(false, nrhs, runtime::MatrixRef<const double>(B.data(), n, nrhs),
                  runtime::MatrixRef<double>(X.data(), n, nrhs), status);
    ASSERT_EQ(status, 0);
    EXPECT_LE(max_rel_diff(X, want), 1e-13);
    for (int32_t k = 0; k < nrhs; ++k) EXPECT_EQ(X[static_cast<size_t>(k) * n + w.perm[100] - 1], 0.0);
  }
}

// Runs of one-column supernodes (the bulk of a pedigree's factor) and
// solutions stored past the caches against the general loops and ordinary
// stores: the same bits, for slices of 32, 40, 24 and 16 whose widths are
// not all multiples of eight (the moves' padding), with and without a
// constrained equation, into solutions that start off a 64-byte boundary and
// whose columns lie a multiple of eight apart or not; what lies between the
// columns stays as it was. The transposed block, which moves in and out row
// by row, gives the same bits, also moved past the caches.
TEST(VurlSolve, ColumnRunsAndStreamedSolutionsGiveThePlainBits) {
  const SparseUpper m = pedigree_like(3001, 53u);
  const int32_t n = m.n;
  for (int64_t type : {type_LDL, type_CHOL}) {
    factorize(m, {{19, type}});
    VurlModuleState& s = vurl_module_state();
    for (bool constrained : {false, true}) {
      if (constrained) {
        s.IPARM(2) = 1;
        s.iszero[7] = kTrue;
      }
      const Sx2Factor f = state_factor(s);
      const bool ldl = s.IPARM(19) != type_CHOL;
      // a slice of 32 and one of 16 holding 12; one of 40 holding 37; one of
      // 24 holding 21; one of 32 and one of 40
      for (int32_t nrhs : {44, 37, 21, 72}) {
        const std::vector<double> B = random_vector(n * nrhs, 59u);
        std::vector<double> by_rows;
        {
          const std::vector<double> T = transpose(B, n, nrhs);
          std::vector<double> TS(T.size());
          SliceIo io;
          io.trans = true;
          io.nrhs = nrhs;
          io.rhs = runtime::MatrixRef<const double>(T.data(), nrhs, n);
          io.sol = runtime::MatrixRef<double>(TS.data(), nrhs, n);
          io.perm = s.perm.data();
          io.zero = constrained ? s.iszero.data() : nullptr;
          EXPECT_TRUE(solve_in_slices(f, io, ldl, 1));
          by_rows = transpose(TS, nrhs, n);
          // the rows moved in and out past the caches, rows ldr apart from
          // an offset (whole lines, masked heads and tails): the same bits,
          // and what lies between the rows stays as it was
          for (int64_t ldr : {int64_t{nrhs}, int64_t{nrhs} + 3, (int64_t{nrhs} + 7) / 8 * 8})
            for (int64_t offset : {0, 1, 5}) {
              std::vector<double> TA(static_cast<size_t>(offset + ldr * n), 2.5);
              for (int32_t i = 0; i < n; ++i)
                std::copy(T.begin() + int64_t{i} * nrhs, T.begin() + int64_t{i + 1} * nrhs,
                          TA.begin() + offset + i * ldr);
              std::vector<double> TX(TA.size() + 8, -7.5);
              io.rhs = runtime::MatrixRef<const double>(TA.data() + offset, nrhs, n, 1, ldr);
              io.sol = runtime::MatrixRef<double>(TX.data() + offset, nrhs, n, 1, ldr);
              EXPECT_TRUE(solve_in_slices(f, io, ldl, 1, -1, 1));
              std::vector<double> tight;
              for (int32_t i = 0; i < n; ++i)
                tight.insert(tight.end(), TX.begin() + offset + i * ldr, TX.begin() + offset + i * ldr + nrhs);
              EXPECT_EQ(transpose(tight, nrhs, n), by_rows) << "rows ld " << ldr << " offset " << offset;
              for (size_t i = 0; i < TX.size(); ++i) {
                const int64_t at = static_cast<int64_t>(i) - offset;
                if (at < 0 || at >= ldr * n || at % ldr >= nrhs) {
                  ASSERT_EQ(TX[i], -7.5) << "at " << i;
                }
              }
            }
        }
        for (int64_t ld : {int64_t{n}, int64_t{n} + 3, int64_t{n} + 7}) {
          for (int64_t offset : {0, 1, 3}) {
            auto solve = [&](int build, int stream, bool runs) {
              // a column's room past the block, which must stay as it was
              std::vector<double> X(static_cast<size_t>(offset + ld * (nrhs + 1)), -7.5);
              SliceIo io;
              io.nrhs = nrhs;
              io.rhs = runtime::MatrixRef<const double>(B.data(), n, nrhs);
              io.sol = runtime::MatrixRef<double>(X.data() + offset, n, nrhs, 1, ld);
              io.perm = s.perm.data();
              io.zero = constrained ? s.iszero.data() : nullptr;
              EXPECT_TRUE(solve_in_slices(f, io, ldl, 1, build, stream, runs));
              return X;
            };
            const std::vector<double> plain = solve(0, 0, false);
            std::vector<double> solution;
            for (int32_t k = 0; k < nrhs; ++k)
              solution.insert(solution.end(), plain.begin() + offset + k * ld, plain.begin() + offset + k * ld + n);
            EXPECT_LE(max_rel_diff(solution, single_solves(n, nrhs, B)), 1e-13);
            EXPECT_EQ(solution, by_rows) << "nrhs " << nrhs;
            for (int64_t i = 0; i < offset; ++i) EXPECT_EQ(plain[static_cast<size_t>(i)], -7.5);
            for (int32_t k = 0; k < nrhs; ++k)
              for (int64_t i = n; i < ld; ++i) EXPECT_EQ(plain[static_cast<size_t>(offset + k * ld + i)], -7.5);
            for (size_t i = static_cast<size_t>(offset + ld * nrhs); i < plain.size(); ++i)
              EXPECT_EQ(plain[i], -7.5);
            EXPECT_EQ(solve(0, 0, true), plain) << "runs, ld " << ld << " offset " << offset;
            EXPECT_EQ(solve(-1, 1, true), plain) << "streamed, ld " << ld << " offset " << offset;
            EXPECT_EQ(solve(-1, 0, true), plain) << "best build, ld " << ld << " offset " << offset;
            EXPECT_EQ(solve(1, 0, true), plain) << "AVX2 build, ld " << ld << " offset " << offset;
          }
        }
      }
    }
  }
}

// Few equations: solutions whose columns lie any number of values apart go
// out past the caches value by value around their whole lines (fewer than 8
// or 16 equations, a column's first line after its head), with the bits of
// the plain moves and nothing written past a column's n values.
TEST(VurlSolve, StreamedSolutionsOfFewEquations) {
  for (int32_t n : {3, 8, 13, 21}) {
    const SparseUpper m = pedigree_like(n, 61u + static_cast<unsigned>(n));
    factorize(m, {{19, type_LDL}});
    VurlModuleState& s = vurl_module_state();
    const Sx2Factor f = state_factor(s);
    for (int32_t nrhs : {5, 37}) {
      const std::vector<double> B = random_vector(n * nrhs, 67u);
      for (int64_t ld : {int64_t{n} + 1, int64_t{n} + 3}) {
        for (int64_t offset : {0, 1, 6}) {
          auto solve = [&](int stream) {
            std::vector<double> X(static_cast<size_t>(offset + ld * nrhs + 8), -7.5);
            SliceIo io;
            io.nrhs = nrhs;
            io.rhs = runtime::MatrixRef<const double>(B.data(), n, nrhs);
            io.sol = runtime::MatrixRef<double>(X.data() + offset, n, nrhs, 1, ld);
            io.perm = s.perm.data();
            EXPECT_TRUE(solve_in_slices(f, io, true, 1, -1, stream));
            return X;
          };
          const std::vector<double> plain = solve(0);
          EXPECT_EQ(solve(1), plain) << "n " << n << " ld " << ld << " offset " << offset;
          for (size_t i = 0; i < plain.size(); ++i) {
            const int64_t at = static_cast<int64_t>(i) - offset;
            if (at < 0 || at >= ld * nrhs || at % ld >= n) {
              ASSERT_EQ(plain[i], -7.5) << "at " << i;
            }
          }
          std::vector<double> solution;
          for (int32_t k = 0; k < nrhs; ++k)
            solution.insert(solution.end(), plain.begin() + offset + k * ld, plain.begin() + offset + k * ld + n);
          EXPECT_LE(max_rel_diff(solution, single_solves(n, nrhs, B)), 1e-13);
        }
      }
    }
  }
}

// A two-parent pedigree-like matrix whose last k equations are all joined
// to each other: its factor ends in one wide, dense root above runs of
// one-column supernodes.
SparseUpper dense_topped(int32_t n, int32_t k, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::map<int32_t, double>> rows(static_cast<size_t>(n));
  for (int32_t i = 10; i < n; ++i) {
    std::uniform_int_distribution<int32_t> any(0, i - 1);
    const int32_t s = any(gen), d = any(gen);
    if (s != i) rows[static_cast<size_t>(std::min(s, i))][std::max(s, i)] = u(gen);
    if (d != s) rows[static_cast<size_t>(std::min(s, d))][std::max(s, d)] = u(gen);
  }
  for (int32_t i = n - k; i < n; ++i)
    for (int32_t j = i + 1; j < n; ++j) rows[static_cast<size_t>(i)][j] = u(gen);
  return diagonally_dominant(rows);
}

// A wide top above narrow supernodes solved apart for groups of slices: the
// same bits for groups of one slice (each slice's top alone) and of several
// or all, for teams of 1, 2 and 8, every build, the transposed block and the
// right-hand sides as their own solutions; equal to single solves and to the
// solve without the stage; zeros at constrained equations below and inside
// the top and at a zero pivot; small residuals. The stage is taken by the
// factor's shape, and a panel-packed root is among the cases.
TEST(VurlSolve, WideTopApartGivesTheSameBitsForEveryGroup) {
  const SparseUpper m = dense_topped(3000, 320, 61u);
  const int32_t n = m.n;
  for (const FactorCase& fc : {FactorCase{type_LDL, 256}, FactorCase{type_CHOL, 64}, FactorCase{type_LDL, 24}}) {
    factorize(m, {{10, fc.panel}, {19, fc.type}});
    VurlModuleState& s = vurl_module_state();
    const bool ldl = s.IPARM(19) != type_CHOL;
    const Sx2Factor f0 = state_factor(s);
    const int32_t s_top = wide_top_start(f0);
    ASSERT_GT(s_top, 1);
    EXPECT_GE(f0.snode[f0.ns] - f0.snode[s_top - 1], 320);
    if (fc.panel < 256) {
      EXPECT_TRUE(has_packed_supernode());
    }
    for (int constrained : {0, 1, 2}) {
      if (constrained == 1) {
        // one equation below the top, one inside it
        s.IPARM(2) = 1;
        s.iszero[9] = kTrue;
        s.iszero[static_cast<size_t>(n - 7)] = kTrue;
      }
      if (constrained == 2) {
        // a zero pivot inside the top: flagged as a singular equation
        s.iszero[9] = s.iszero[static_cast<size_t>(n - 7)] = kFalse;
        s.IPARM(2) = 0;
        vurl_set_factor_element(n - 20, n - 20, 0.0);
        ASSERT_EQ(vurl_get_factor_element(n - 20, n - 20), 0.0);
      }
      const Sx2Factor f = state_factor(s);
      for (int32_t nrhs : {1, 37, 100}) {
        const std::vector<double> B = random_vector(n * nrhs, 67u);
        auto solve = [&](const std::vector<double>& rhs, int32_t threads, int build, int32_t group, bool trans) {
          std::vector<double> X(rhs.size());
          const SliceIo io = block_io(trans, n, nrhs, rhs.data(), X.data(), s.perm.data(),
                                      constrained == 1 ? s.iszero.data() : nullptr);
          EXPECT_TRUE(solve_in_slices(f, io, ldl, threads, build, -1, true, group));
          return X;
        };
        const std::vector<double> alone = solve(B, 1, -1, 1, false);
        const std::vector<double> want = single_solves(n, nrhs, B);
        EXPECT_LE(max_rel_diff(alone, want), 1e-13) << "nrhs " << nrhs;
        EXPECT_LE(max_rel_diff(solve(B, 1, -1, 0, false), want), 1e-13) << "nrhs " << nrhs;
        for (int32_t group : {2, 3, 4})
          EXPECT_EQ(solve(B, 1, -1, group, false), alone) << "group " << group << " nrhs " << nrhs;
        for (int32_t threads : {1, 2, 8})
          EXPECT_EQ(solve(B, threads, -1, -1, false), alone) << "team " << threads << " nrhs " << nrhs;
        for (int build : {0, 1, 2}) EXPECT_EQ(solve(B, 1, build, 3, false), alone) << "build " << build;
        EXPECT_EQ(transpose(solve(transpose(B, n, nrhs), 2, -1, 2, true), nrhs, n), alone) << "transposed";
        {
          // the right-hand sides as their own solutions
          std::vector<double> same = B;
          const SliceIo io = block_io(false, n, nrhs, same.data(), same.data(), s.perm.data(),
                                      constrained == 1 ? s.iszero.data() : nullptr);
          EXPECT_TRUE(solve_in_slices(f, io, ldl, 1, -1, -1, true, 2));
          EXPECT_EQ(same, alone);
        }
        for (int32_t k = 0; k < nrhs; k += 31) {
          const std::vector<double> x(alone.begin() + static_cast<int64_t>(k) * n,
                                      alone.begin() + static_cast<int64_t>(k + 1) * n);
          if (constrained == 1) {
            EXPECT_EQ(x[static_cast<size_t>(s.perm[9] - 1)], 0.0);
            EXPECT_EQ(x[static_cast<size_t>(s.perm[n - 7] - 1)], 0.0);
          }
          if (constrained == 2) {
            EXPECT_EQ(x[static_cast<size_t>(s.perm[n - 21] - 1)], 0.0);
            continue;
          }
          if (constrained != 0) continue;
          const std::vector<double> b(B.begin() + static_cast<int64_t>(k) * n,
                                      B.begin() + static_cast<int64_t>(k + 1) * n);
          EXPECT_LE(m.residual(x, b), 1e-10) << "rhs " << k;
        }
      }
    }
  }
}

// Below a wide top the updates between the narrow supernodes and the top's
// rows go apart from the passes, the columns in blocks and the top's rows in
// segments. Blocks of one column, of a few (cut inside supernodes of several
// columns) and of all, and segments of one row to the whole top, give the
// usual bits, with and without the column runs, in both forms, with a
// constrained column below the top that has rows in it and on 1 and 3
// threads; equal to single solves and to the solve without the stage.
TEST(VurlSolve, WideTopStageGivesTheSameBitsForEveryBlockAndSegment) {
  const SparseUpper m = dense_topped(2500, 300, 29u);
  const int32_t n = m.n, nrhs = 45;
  const std::vector<double> B = random_vector(n * nrhs, 31u);
  for (int64_t type : {type_LDL, type_CHOL}) {
    factorize(m, {{19, type}});
    VurlModuleState& s = vurl_module_state();
    const bool ldl = s.IPARM(19) != type_CHOL;
    const Sx2Factor f = state_factor(s);
    const int32_t s_top = wide_top_start(f);
    ASSERT_GT(s_top, 1);
    const int32_t first = f.snode[s_top - 1];
    // a one-column supernode below the top with rows in it, and one of several columns
    int32_t flag = 0, wide = 0;
    for (int32_t sn = 1; sn < s_top; ++sn) {
      if (f.XBSUB[sn] == f.XBSUB[sn - 1] || f.BSUB[f.XBSUB[sn] - 2] < first) continue;
      const int32_t w = f.snode[sn] - f.snode[sn - 1];
      if (w == 1 && flag == 0 && sn > s_top / 2) flag = f.snode[sn - 1];
      if (w > 1) wide = std::max(wide, w);
    }
    ASSERT_GT(flag, 0);
    EXPECT_GT(wide, 1);
    s.IPARM(2) = 1;
    s.iszero[static_cast<size_t>(flag - 1)] = kTrue;
    auto solve = [&](int32_t columns, int32_t rows, bool runs, int32_t threads, int32_t group) {
      set_top_stage_sizes(columns, rows);
      std::vector<double> X(B.size());
      EXPECT_TRUE(solve_in_slices(f, block_io(false, n, nrhs, B.data(), X.data(), s.perm.data(), s.iszero.data()),
                                  ldl, threads, -1, -1, runs, group));
      set_top_stage_sizes(0, 0);
      return X;
    };
    const std::vector<double> usual = solve(0, 0, true, 1, -1);
    const std::vector<double> want = single_solves(n, nrhs, B);
    EXPECT_LE(max_rel_diff(usual, want), 1e-13);
    EXPECT_LE(max_rel_diff(solve(0, 0, true, 1, 0), want), 1e-13);
    for (int32_t k = 0; k < nrhs; k += 11) EXPECT_EQ(usual[static_cast<size_t>(k) * n + s.perm[flag - 1] - 1], 0.0);
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {5, 7}, {64, 300}, {3000, 40}};
    for (const auto& [columns, rows] : sizes)
      for (bool runs : {true, false})
        EXPECT_EQ(solve(columns, rows, runs, runs ? 1 : 3, -1), usual)
            << "columns " << columns << " rows " << rows << " runs " << runs;
  }
}

// The top's block products with panels whose widths leave every remainder
// of the products' column groups (of 5 and 6 columns) and with lanes in
// blocks of 1 to 5 vectors: equal to single solves, the same bits in every
// build, for groups of one slice and of several, and for a right-hand side
// solved with 4 others or with 99.
TEST(VurlSolve, WideTopProductsOfEveryPanelRemainder) {
  const SparseUpper m = dense_topped(700, 150, 83u);
  const int32_t n = m.n;
  for (const FactorCase& fc : {FactorCase{type_CHOL, 13}, FactorCase{type_LDL, 14}, FactorCase{type_CHOL, 15},
                               FactorCase{type_LDL, 16}, FactorCase{type_CHOL, 22}, FactorCase{type_LDL, 29}}) {
    factorize(m, {{10, fc.panel}, {19, fc.type}});
    const VurlModuleState& s = vurl_module_state();
    const Sx2Factor f = state_factor(s);
    ASSERT_GT(wide_top_start(f), 1) << "panel " << fc.panel;
    EXPECT_TRUE(has_packed_supernode());
    const bool ldl = s.IPARM(19) != type_CHOL;
    std::vector<double> first5;
    for (int32_t nrhs : {5, 13, 19, 37, 100}) {
      const std::vector<double> B = random_vector(n * nrhs, 89u);
      auto solve = [&](int build, int32_t group) {
        std::vector<double> X(B.size());
        const SliceIo io = block_io(false, n, nrhs, B.data(), X.data(), s.perm.data());
        EXPECT_TRUE(solve_in_slices(f, io, ldl, 1, build, -1, true, group));
        return X;
      };
      const std::vector<double> one = solve(-1, 1);
      EXPECT_LE(max_rel_diff(one, single_solves(n, nrhs, B)), 1e-13) << "panel " << fc.panel << " nrhs " << nrhs;
      EXPECT_EQ(solve(-1, 3), one) << "panel " << fc.panel << " nrhs " << nrhs;
      // a right-hand side's values do not depend on how many go with it
      // (the lanes in other blocks, the columns in other groups)
      if (nrhs == 5) first5 = one;
      EXPECT_TRUE(std::equal(first5.begin(), first5.end(), one.begin()))
          << "panel " << fc.panel << " nrhs " << nrhs;
      for (int build : {0, 1, 2}) EXPECT_EQ(solve(build, 2), one) << "panel " << fc.panel << " build " << build;
    }
  }
}

// A top of several wide supernodes, some with rows below them inside the
// top, above a bottom of wide and narrow ones (a grid's factor, the stage
// asked for): groups of one, two and all slices give the same bits, equal to
// single solves.
TEST(VurlSolve, WideTopOfSeveralSupernodesApart) {
  const SymMatrix g = testing::random_spd(729, grid3d_edges(9), 71u);
  for (const FactorCase& fc : {FactorCase{type_LDL, 256}, FactorCase{type_CHOL, 16}}) {
    factorize(g, {{10, fc.panel}, {19, fc.type}});
    const VurlModuleState& s = vurl_module_state();
    const Sx2Factor f = state_factor(s);
    const int32_t s_top = wide_top_start(f, true);
    ASSERT_GT(s_top, 1);
    ASSERT_LT(s_top, f.ns - 1);
    bool below_inside = false;
    for (int32_t sn = s_top; sn < f.ns; ++sn) below_inside = below_inside || f.XBSUB[sn] > f.XBSUB[sn - 1];
    EXPECT_TRUE(below_inside);
    const int32_t n = g.n, nrhs = 72;
    const std::vector<double> B = random_vector(n * nrhs, 73u);
    auto solve = [&](int32_t group, int32_t threads) {
      std::vector<double> X(B.size());
      const SliceIo io = block_io(false, n, nrhs, B.data(), X.data(), s.perm.data());
      EXPECT_TRUE(solve_in_slices(f, io, s.IPARM(19) != type_CHOL, threads, -1, -1, true, group));
      return X;
    };
    const std::vector<double> one = solve(1, 1);
    EXPECT_LE(max_rel_diff(one, single_solves(n, nrhs, B)), 1e-13);
    EXPECT_EQ(solve(2, 1), one);
    EXPECT_EQ(solve(3, 2), one);
    EXPECT_EQ(solve(2, 8), one);
    // from every thread of a parallel loop at once, each asking for a team
    std::vector<std::vector<double>> each(6);
#pragma omp parallel for num_threads(6)
    for (int t = 0; t < 6; ++t) each[static_cast<size_t>(t)] = solve(t % 3 + 1, 4);
    for (const std::vector<double>& x : each) EXPECT_EQ(x, one);
  }
}

// The one right-hand side solve with g's factor, both forms, with and
// without column `flag` constrained, in the baseline build and the best:
// on teams of 2, 3 and 8 the one-thread bits, every team recorded being the
// one given (one of them labelled `label` where given); the sweeps alone in
// every scaling from each start column the same on 1 thread and on 8; the
// residual small. `shape` checks the factor and gives the start columns.
template <class Shape>
void expect_team_bits(const SparseUpper& g, int32_t flag, const char* label, const Shape& shape) {
  for (int64_t type : {type_LDL, type_CHOL})
    for (bool constrained : {false, true}) {
      factorize(g, {{19, type}});
      VurlModuleState& s = vurl_module_state();
      if (constrained) {
        s.IPARM(2) = 1;
        s.iszero[static_cast<size_t>(flag)] = kTrue;
      }
      const Sx2Factor f = state_factor(s);
      const std::vector<int32_t> starts = shape(f);
      const bool ldl = s.IPARM(19) != type_CHOL;
      const std::vector<double> b = random_vector(g.n, 73u);
      std::vector<double> w(static_cast<size_t>(g.n));
      for (int build : {0, solve_kernels::best_build()}) {
        auto solve = [&](int32_t team) {
          runtime::set_run_threads(team);
          std::vector<double> x(static_cast<size_t>(g.n), -3.0);
          solve_one_rhs(f, s.perm.data(), constrained, ldl, b, x, w.data(), build);
          return x;
        };
        const std::vector<double> one = solve(1);
        if (!constrained) {
          EXPECT_LE(g.residual(one, b), 1e-10);
        }
        for (int32_t team : {2, 3, 8}) {
          // the team is taken, and reported, by the shared-out sweeps
          runtime::thread_state().teams.clear();
          runtime::thread_state().record_teams = true;
          EXPECT_EQ(solve(team), one) << "team " << team << " build " << build;
          runtime::thread_state().record_teams = false;
          const auto& teams = runtime::thread_state().teams;
          EXPECT_FALSE(teams.empty()) << "team " << team;
          bool labelled = label == nullptr;
          for (const auto& r : teams) {
            EXPECT_EQ(r.team, team) << r.label;
            labelled = labelled || std::string(r.label) == label;
          }
          EXPECT_TRUE(labelled) << "team " << team;
        }
        for (int mode = 0; mode < 4; ++mode)
          for (int32_t start : starts)
            for (bool skip : {false, true}) {
              std::vector<double> x0 = b, x1 = b;
              runtime::set_run_threads(1);
              solve_kernels::forward_sweep(f, x0.data(), mode, skip, start, build);
              runtime::set_run_threads(8);
              solve_kernels::forward_sweep(f, x1.data(), mode, skip, start, build);
              EXPECT_EQ(x1, x0) << "forward mode " << mode << " start " << start << " build " << build;
              runtime::set_run_threads(1);
              solve_kernels::backward_sweep(f, x0.data(), mode, start, build);
              runtime::set_run_threads(8);
              solve_kernels::backward_sweep(f, x1.data(), mode, start, build);
              EXPECT_EQ(x1, x0) << "backward mode " << mode << " start " << start << " build " << build;
            }
        runtime::reset_thread_state();
      }
    }
}

// A 3-D grid whose separators are supernodes of hundreds of columns over
// hundreds of rows below: the single-vector sweeps share those rows (going
// forward) and columns (going backward) among the run's threads, and give
// the one-thread bits on any team, in every build and scaling, from the
// first column and from one inside, with a constrained equation too.
TEST(VurlSolve, OneRightHandSideSweepsGiveTheSameBitsOnAnyTeam) {
  const int32_t m = 28;
  std::vector<std::map<int32_t, double>> rows(static_cast<size_t>(m * m * m));
  std::mt19937 gen(71u);
  std::uniform_real_distribution<double> u(-1.0, -0.1);
  auto at = [m](int32_t i, int32_t j, int32_t k) { return (i * m + j) * m + k; };
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j < m; ++j)
      for (int32_t k = 0; k < m; ++k) {
        auto& r = rows[static_cast<size_t>(at(i, j, k))];
        if (i + 1 < m) r[at(i + 1, j, k)] = u(gen);
        if (j + 1 < m) r[at(i, j + 1, k)] = u(gen);
        if (k + 1 < m) r[at(i, j, k + 1)] = u(gen);
      }
  const SparseUpper g = diagonally_dominant(rows);
  expect_team_bits(g, g.n / 3, nullptr, [&](const Sx2Factor& f) {
    // supernodes large enough to be shared out (2^18 values)
    int64_t most = 0;
    for (int32_t k = 1; k <= f.ns; ++k)
      most = std::max<int64_t>(most, int64_t{f.snode[k] - f.snode[k - 1]} * (f.XBSUB[k] - f.XBSUB[k - 1]));
    EXPECT_GE(most, int64_t{1} << 18);
    return std::vector<int32_t>{1, g.n / 2};
  });
  // through the interface, on a team of three
  for (int64_t type : {type_LDL, type_CHOL})
    for (bool constrained : {false, true}) {
      factorize(g, {{19, type}});
      if (constrained) {
        vurl_module_state().IPARM(2) = 1;
        vurl_module_state().iszero[static_cast<size_t>(g.n / 3)] = kTrue;
      }
      const std::vector<double> b = random_vector(g.n, 73u);
      std::vector<double> x1(static_cast<size_t>(g.n)), x3(static_cast<size_t>(g.n));
      int32_t status = -1;
      runtime::set_run_threads(1);
      vurl_solve(b, x1, status);
      EXPECT_EQ(status, 0);
      runtime::set_run_threads(3);
      vurl_solve(b, x3, status);
      runtime::reset_thread_state();
      ASSERT_EQ(status, 0);
      EXPECT_EQ(x3, x1);
    }
}

// A wide dense block at the root under many narrow columns (the shape of a
// model with genotyped animals): its diagonal block is taken in chunks by a
// team going both ways, and gives the one-thread bits on any team, from any
// start column (inside the block and off the groups of four too), in every
// scaling, with a constrained column inside the block; the solve's residual
// is small.
TEST(VurlSolve, WideDiagonalBlockGivesTheSameBitsOnAnyTeam) {
  const int32_t dense = 1100, narrow = 3000, n = dense + narrow;
  std::vector<std::map<int32_t, double>> rows(static_cast<size_t>(n));
  std::mt19937 gen(83u);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  std::uniform_int_distribution<int32_t> in_dense(narrow, n - 1);
  for (int32_t i = narrow; i < n; ++i)
    for (int32_t j = i + 1; j < n; ++j) rows[static_cast<size_t>(i)][j] = u(gen);
  for (int32_t i = 0; i < narrow; ++i) {
    if (i > 0) rows[static_cast<size_t>(i - 1)][i] = u(gen);
    for (int k = 0; k < 3; ++k) rows[static_cast<size_t>(i)][in_dense(gen)] = u(gen);
  }
  const SparseUpper g = diagonally_dominant(rows);
  expect_team_bits(g, n - 301, "single solve of a wide diagonal block", [&](const Sx2Factor& f) {
    const int32_t top = f.snode[f.ns - 1];
    EXPECT_GT(f.snode[f.ns] - top, 2 * 256) << "the root is not wide";
    return std::vector<int32_t>{1, top + 3, n - 700 + 2};
  });
}

// The block solves keep their work room from one call to the next: a call
// that finds an earlier, wider block's values in it solves as in a fresh
// room (a wide factor's one slice and a narrow factor's slices, a team of one
// or four), callers from every thread of a parallel loop each take a room of
// their own, what is kept stays within its limit (with the 256 MB floor and
// with none, so that rooms are trimmed and buffers taken again), and the
// solver's release and its reset give all of it back.
TEST(VurlSolve, BlockSolvesKeepTheirRoomUntilTheSolverLetsGo) {
  const SymMatrix wide = testing::random_spd(900, testing::random_edges(900, 0.3, 4u), 6u);
  const SparseUpper narrow = pedigree_like(3001, 53u);
  for (size_t floor : {size_t{256} << 20, size_t{1}})
    for (int which = 0; which < 2; ++which) {
      set_slice_room_floor(floor);
      if (which == 0) factorize(wide, {{10, 256}, {19, type_LDL}});
      else factorize(narrow, {{19, type_CHOL}});
      const VurlModuleState& s = vurl_module_state();
      const Sx2Factor f = state_factor(s);
      const int32_t n = f.n;
      auto solve = [&](int32_t nrhs, unsigned seed, int32_t threads) {
        const std::vector<double> B = random_vector(n * nrhs, seed);
        std::vector<double> X(B.size(), -7.5);
        EXPECT_TRUE(solve_in_slices(f, block_io(false, n, nrhs, B.data(), X.data(), s.perm.data()),
                                    s.IPARM(19) != type_CHOL, threads));
        return X;
      };
      const std::string label = "floor " + std::to_string(floor) + " factor " + std::to_string(which);
      ASSERT_EQ(slice_room_bytes(), 0u) << label;
      const std::vector<double> fresh = solve(45, 7u, 1);
      EXPECT_GE(slice_room_bytes(), size_t{8} * n * 32) << label;
      const std::vector<double> fresh101 = solve(101, 8u, 1);
      release_slice_rooms();
      const std::vector<double> fresh4 = solve(45, 7u, 4);
      EXPECT_EQ(fresh4, fresh) << label;
      for (int32_t threads : {1, 4}) {
        EXPECT_EQ(solve(101, 8u, threads), fresh101) << label << " " << threads;
        EXPECT_LE(slice_room_bytes(), slice_room_limit(f, threads)) << label << " " << threads;
        EXPECT_EQ(solve(45, 7u, threads), fresh) << label << " " << threads;
        EXPECT_LE(slice_room_bytes(), slice_room_limit(f, threads)) << label << " " << threads;
      }
      std::vector<std::vector<double>> each(8);
#pragma omp parallel for num_threads(8)
      for (int t = 0; t < 8; ++t)
        each[static_cast<size_t>(t)] = solve(t % 2 == 0 ? 45 : 101, t % 2 == 0 ? 7u : 8u, 2);
      for (int t = 0; t < 8; ++t) EXPECT_EQ(each[static_cast<size_t>(t)], t % 2 == 0 ? fresh : fresh101) << label;
      EXPECT_GT(slice_room_bytes(), 0u) << label;
      EXPECT_LE(slice_room_bytes(), slice_room_limit(f, 1)) << label;
      if (which == 0) {
        vurl_release_all();
      } else {
        reset_vurl_module_state();
      }
      EXPECT_EQ(slice_room_bytes(), 0u) << label;
    }
  set_slice_room_floor(size_t{256} << 20);
}

// The single-vector solves keep their work room in the solver state: one
// after a solve on one thread, one for each caller that solved at once (each
// with the serial bits), and none once the solver lets go of its arrays.
TEST(VurlSolve, SingleSolvesKeepTheirRoomInTheSolver) {
  const SparseUpper g = pedigree_like(2001, 17u);
  factorize(g, {{19, type_LDL}});
  ASSERT_EQ(sweep_rooms_kept(), 0u);
  const int32_t n = g.n;
  const std::vector<double> rhs = random_vector(n, 3u);
  auto solve = [&] {
    std::vector<double> x(static_cast<size_t>(n), 0.0);
    int32_t status = -1;
    vurl_solve(rhs, x, status);
    EXPECT_EQ(status, 0);
    return x;
  };
  const std::vector<double> once = solve();
  EXPECT_EQ(sweep_rooms_kept(), 1u);
  EXPECT_EQ(solve(), once);
  EXPECT_EQ(sweep_rooms_kept(), 1u);
  // The products with the inverse factor hand their room down to the sweeps
  // they run, so they too keep one room, not one for each level of the call.
  for (const bool trans : {false, true}) {
    std::vector<double> y(static_cast<size_t>(n), 0.0);
    int32_t status = -1;
    vurl_mult_inv_factor(rhs, y, status, true, trans);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sweep_rooms_kept(), 1u) << trans;
  }
  std::vector<std::vector<double>> each(4);
#pragma omp parallel for num_threads(4)
  for (int t = 0; t < 4; ++t) each[static_cast<size_t>(t)] = solve();
  for (const auto& x : each) EXPECT_EQ(x, once);
  EXPECT_GE(sweep_rooms_kept(), 1u);
  EXPECT_LE(sweep_rooms_kept(), 4u);
  vurl_release_all();
  EXPECT_EQ(sweep_rooms_kept(), 0u);
}

}  // namespace
}  // namespace orvex::supernodal

namespace orvex::supernodal {
namespace {

// The long products of the block solves (factor columns copied, sums carried
// across them) work in rooms the solver state keeps: after a blocked solve
// and a solve in narrow slices the state holds them, a second call and
// callers from every thread of a parallel loop give the bits of the first,
// and the solver's release gives them back.
TEST(VurlSolve, LongProductsKeepTheirRoomInTheSolver) {
  // a tree of narrow supernodes beside a dense block of 160 equations: a
  // factor mostly narrow whose one wide supernode is panel-packed, long
  // enough across its panels for the products to copy them
  constexpr int32_t n = 20000, k = 160;
  std::mt19937 gen(19u);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::map<int32_t, double>> rows(static_cast<size_t>(n));
  for (int32_t i = 1; i < n - k; ++i)
    rows[static_cast<size_t>(std::uniform_int_distribution<int32_t>(0, i - 1)(gen))][i] = u(gen);
  for (int32_t i = n - k; i < n; ++i)
    for (int32_t j = i + 1; j < n; ++j) rows[static_cast<size_t>(i)][j] = u(gen);
  factorize(diagonally_dominant(rows), {{10, 64}, {19, type_LDL}});
  ASSERT_TRUE(has_packed_supernode());
  ASSERT_EQ(product_room_bytes(), 0u);
  const VurlModuleState& s = vurl_module_state();
  const Sx2Factor f = state_factor(s);
  const int32_t nrhs = 24;
  const std::vector<double> B = random_vector(n * nrhs, 5u);
  auto blocked = [&] {
    // the triangular solves of the linear-algebra library on one thread (a
    // threaded one may round otherwise)
    runtime::TeamScope one;
    one.set(1);
    std::vector<double> X = transpose(B, n, nrhs);
    blocked_solve(X, n, nrhs, true);
    return X;
  };
  auto slices = [&](int32_t threads) {
    std::vector<double> X(B.size(), -7.5);
    EXPECT_TRUE(solve_in_slices(f, block_io(false, n, nrhs, B.data(), X.data(), s.perm.data()), true, threads, -1,
                                -1, true, 0));
    return X;
  };
  const std::vector<double> once = blocked();
  EXPECT_EQ(sweep_rooms_kept(), 1u);
  const size_t after_blocked = product_room_bytes();
  EXPECT_GT(after_blocked, 0u);
  EXPECT_EQ(blocked(), once);
  const std::vector<double> sliced = slices(1);
  EXPECT_GT(product_room_bytes(), after_blocked);
  EXPECT_EQ(slices(1), sliced);
  EXPECT_EQ(slices(4), sliced);
  std::vector<std::vector<double>> each(8);
#pragma omp parallel for num_threads(8)
  for (int t = 0; t < 8; ++t) each[static_cast<size_t>(t)] = t % 2 == 0 ? blocked() : slices(2);
  for (int t = 0; t < 8; ++t) EXPECT_EQ(each[static_cast<size_t>(t)], t % 2 == 0 ? once : sliced) << t;
  EXPECT_LE(sweep_rooms_kept(), 4u);
  vurl_release_all();
  EXPECT_EQ(product_room_bytes(), 0u);
  EXPECT_EQ(sweep_rooms_kept(), 0u);
}

}  // namespace
}  // namespace orvex::supernodal

namespace orvex::supernodal {
namespace {

// The column copies by hand, and the block solve's permutation and three
// passes called one by one, in both layouts of the passes, against the block
// solve itself on a positive definite matrix and a singular Laplacian.
TEST(VurlSolve, BlockPassesAndColumnCopiesOnTheirOwn) {
  const std::vector<double> X{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 3 x 4
  const std::vector<int32_t> idx{4, 2};
  std::vector<double> Y(6, 0.0), Z(12, 0.0);
  gather_cols(2, idx.data(), 3, X.data(), Y.data());
  EXPECT_EQ(Y, (std::vector<double>{10, 11, 12, 4, 5, 6}));
  scatter_cols(2, idx.data(), 3, Z.data(), Y.data());
  EXPECT_EQ(Z, (std::vector<double>{0, 0, 0, 4, 5, 6, 0, 0, 0, 10, 11, 12}));

  const int32_t nrhs = 5;
  for (int which = 0; which < 2; ++which) {
    const SymMatrix m = which == 0 ? test_matrix() : laplacian();
    const int32_t n = m.n;
    const std::vector<double> B = random_vector(n * nrhs, 23u);
    const std::vector<double> T = transpose(B, n, nrhs);
    for (const FactorCase& fc : kCases) {
      factorize(m, {{10, fc.panel}, {19, fc.type}});
      const VurlModuleState& s = vurl_module_state();
      const Sx2Factor f = state_factor(s);
      const bool ldl = s.IPARM(19) != type_CHOL;
      std::vector<double> want(B.size());
      int32_t status = -1;
      vurl_msolve_b(false, nrhs, runtime::MatrixRef<const double>(B.data(), n, nrhs),
                    runtime::MatrixRef<double>(want.data(), n, nrhs), status);
      ASSERT_EQ(status, 0);
      for (bool trans : {false, true}) {
        const auto rhs = trans ? runtime::MatrixRef<const double>(T.data(), nrhs, n)
                               : runtime::MatrixRef<const double>(B.data(), n, nrhs);
        // An equation's nrhs values side by side, in factor order, whatever the layout read.
        std::vector<double> W(B.size(), -1.0);
        msolve_b_prepermute(trans, n, nrhs, s.perm.data(), rhs, W.data(), nrhs);
        for (int32_t i = 0; i < n; ++i)
          for (int32_t r = 0; r < nrhs; ++r)
            ASSERT_EQ(W[static_cast<size_t>(i) * nrhs + r], B[static_cast<size_t>(r) * n + s.perm[i] - 1]);
        // The passes on that layout (after the transposed read) or on the plain one.
        std::vector<double> V = trans ? W : transpose(W, nrhs, n);
        const rhs_block blk{V.data(), trans ? nrhs : n, nrhs, trans};
        int32_t info = -1;
        msolve_b_lower(f, blk, ldl, info);
        ASSERT_EQ(info, 0);
        msolve_b_diagonal(f, blk, ldl, info);
        ASSERT_EQ(info, 0);
        msolve_b_upper(f, blk, ldl, info);
        ASSERT_EQ(info, 0);
        if (trans) V = transpose(V, nrhs, n);
        EXPECT_LE(max_rel_diff(to_original_order(V, n, nrhs), want), 1e-13)
            << which << " " << fc.type << " " << fc.panel << " " << trans;
      }
      // No right-hand side: refused, except by a Cholesky factor's diagonal pass.
      std::vector<double> V(B);
      const rhs_block none{V.data(), n, 0, false};
      int32_t info = -1;
      msolve_b_lower(f, none, ldl, info);
      EXPECT_EQ(info, 1);
      msolve_b_diagonal(f, none, ldl, info);
      EXPECT_EQ(info, ldl ? 1 : 0);
      msolve_b_upper(f, none, ldl, info);
      EXPECT_EQ(info, 1);
      EXPECT_EQ(V, B);
    }
  }
}

}  // namespace
}  // namespace orvex::supernodal
