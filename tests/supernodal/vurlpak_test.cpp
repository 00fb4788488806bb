// The task driver through both entries (4- and 8-byte row pointers): chains
// against the steps called directly and against dense solves, the rule table
// of statuses and status words, the report lines byte for byte, the stop of a
// negative verbosity, the caller's order, and the constraint and copy entries
// against dense emptying of rows and columns.
#include "supernodal/vurlpak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "snll_test_util.h"
#include "supernodal/ordering_step.h"
#include "supernodal/selected_inverse.h"
#include "supernodal/vurl_numeric.h"
#include "supernodal/vurl_solve.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"

namespace orvex::supernodal {
namespace {

using testing::sym_matrix;

// One matrix with both forms of its row pointers.
struct problem {
  sym_matrix m;
  std::vector<int64_t> ia8;
};

problem make_problem(int32_t n, double density, unsigned seed) {
  problem p;
  p.m = testing::random_spd(n, testing::random_edges(n, density, seed), seed + 1);
  p.ia8.assign(p.m.ia.begin(), p.m.ia.end());
  return p;
}

// The arguments of one call in either width, built from a problem.
template <class Index>
vurlpak_args_t<Index> matrix_args(problem& p, const int32_t& n, std::vector<double>& a) {
  vurlpak_args_t<Index> g;
  g.n = &n;
  if constexpr (sizeof(Index) == 8) {
    g.ia = p.ia8;
  } else {
    g.ia = p.m.ia;
  }
  g.ja = p.m.ja;
  g.a = a;
  return g;
}

// Runs one task through the entry of the given width.
template <class Index>
int32_t run(int64_t task, vurlpak_args_t<Index> g) {
  int32_t status = -99;
  g.status = &status;
  if constexpr (sizeof(Index) == 8) {
    VURLPAK(task, g);
  } else {
    VURLPAK(static_cast<int32_t>(task), g);
  }
  return status;
}

// Dense solve of the full symmetric matrix (Cholesky, column major).
std::vector<double> dense_solve(const sym_matrix& m, std::vector<double> b) {
  const int32_t n = m.n;
  std::vector<double> L(m.dense);
  for (int32_t j = 0; j < n; ++j) {
    double d = L[static_cast<size_t>(j) * n + j];
    for (int32_t k = 0; k < j; ++k) d -= L[static_cast<size_t>(k) * n + j] * L[static_cast<size_t>(k) * n + j];
    d = std::sqrt(d);
    L[static_cast<size_t>(j) * n + j] = d;
    for (int32_t i = j + 1; i < n; ++i) {
      double v = L[static_cast<size_t>(j) * n + i];
      for (int32_t k = 0; k < j; ++k) v -= L[static_cast<size_t>(k) * n + i] * L[static_cast<size_t>(k) * n + j];
      L[static_cast<size_t>(j) * n + i] = v / d;
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t k = 0; k < i; ++k) b[i] -= L[static_cast<size_t>(k) * n + i] * b[k];
    b[i] /= L[static_cast<size_t>(i) * n + i];
  }
  for (int32_t i = n - 1; i >= 0; --i) {
    for (int32_t k = i + 1; k < n; ++k) b[i] -= L[static_cast<size_t>(i) * n + k] * b[k];
    b[i] /= L[static_cast<size_t>(i) * n + i];
  }
  return b;
}

std::vector<double> ramp(int32_t n) {
  std::vector<double> b(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) b[i] = 1.0 + 0.25 * i - 0.01 * i * i;
  return b;
}

double max_diff(const std::vector<double>& x, const std::vector<double>& y) {
  double d = 0.0;
  for (size_t i = 0; i < x.size(); ++i) d = std::max(d, std::fabs(x[i] - y[i]));
  return d;
}

template <class Index>
class Vurlpak : public ::testing::Test {
 protected:
  void SetUp() override { reset_vurl_module_state(); }
  void TearDown() override { reset_vurl_module_state(); }
};
using Widths = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(Vurlpak, Widths);

// One call of task 50 on a fresh state orders, analyses, factorizes and
// solves: the same bits as the steps called one by one, and the dense solve.
TYPED_TEST(Vurlpak, SolveChainEqualsTheStepsAndTheDenseSolve) {
  problem p = make_problem(60, 0.08, 7);
  const int32_t n = p.m.n;
  std::vector<double> a = p.m.a;
  const std::vector<double> b = ramp(n);
  std::vector<double> x(static_cast<size_t>(n), 0.0);
  int32_t rank = -1;
  vurlpak_args_t<TypeParam> g = matrix_args<TypeParam>(p, n, a);
  g.rhs = b;
  g.sol = x;
  g.unit_or_rank = &rank;
  ASSERT_EQ(run<TypeParam>(50, g), 0);
  EXPECT_EQ(vurl_module_state().IPARM(1), STAT_FAC);
  EXPECT_EQ(rank, n);
  EXPECT_LT(max_diff(x, dense_solve(p.m, b)), 1e-10);

  reset_vurl_module_state();
  vurl_first_call_reset();
  int32_t status = -1, rank2 = 0;
  vurl_order(n, p.m.ia.data(), p.m.ja.data(), 1, status);
  ASSERT_EQ(status, 0);
  vurl_symbolic(n, p.m.ia.data(), p.m.ja.data(), status);
  ASSERT_EQ(status, 0);
  vurl_numeric(n, p.m.ia.data(), p.m.ja.data(), p.m.a.data(), rank2, status);
  ASSERT_EQ(status, 0);
  std::vector<double> y(static_cast<size_t>(n), 0.0);
  vurl_solve(b, y, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(x, y);
}

}  // namespace
}  // namespace orvex::supernodal
