// The numeric step on the solver state: factors of random SPD matrices under
// an ordering through both entries, its checks and statuses, the load rules
// (last value kept, constrained equations, entries outside the structure),
// the Kachman rank, the log-determinant and the step's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "runtime/blas_lapack.h"
#include "snll_test_util.h"
#include "supernodal/ordering_step.h"
#include "supernodal/sx2_positions.h"
#include "supernodal/vurl_numeric.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"

namespace orvex::supernodal {
namespace {

using testing::SymMatrix;

// Fresh state, IPARM words set, ordered by `method` and analysed.
void analyse_state(const SymMatrix& m, int32_t method, const std::vector<std::pair<int, int64_t>>& words = {}) {
  reset_vurl_module_state();
  vurl_first_call_reset();
  for (auto [k, v] : words) vurl_module_state().IPARM(k) = v;
  int32_t status = -1;
  vurl_order(m.n, m.ia.data(), m.ja.data(), method, status);
  ASSERT_EQ(status, 0);
  vurl_symbolic(m.n, m.ia.data(), m.ja.data(), status);
  ASSERT_EQ(status, 0);
}

struct NumericResult {
  int32_t rank = -1;
  int32_t status = -1;
  double logdet = 0.0;
};

NumericResult numeric(const SymMatrix& m, bool wide = false, int32_t verbosity = 0) {
  NumericResult r;
  if (wide) {
    const std::vector<int64_t> ia(m.ia.begin(), m.ia.end());
    vurl_numeric_ia8(m.n, ia.data(), m.ja.data(), m.a.data(), r.rank, r.status, &r.logdet, &verbosity);
  } else {
    vurl_numeric(m.n, m.ia.data(), m.ja.data(), m.a.data(), r.rank, r.status, &r.logdet, &verbosity);
  }
  return r;
}

testing::Layout state_layout() {
  const VurlModuleState& s = vurl_module_state();
  testing::Layout l;
  l.n = static_cast<int32_t>(s.IPARM(41));
  l.ns = static_cast<int32_t>(s.IPARM(43));
  l.b = s.IPARM(10);
  l.snode = s.snode;
  l.sol2snode = s.sol2snode;
  l.XBSUB = s.XBSUB;
  l.BSUB = s.BSUB;
  l.EXTLNZ = s.EXTLNZ;
  return l;
}

// ||P A P' - L D L'|| / ||A|| of the state's factor.
double state_residual(const SymMatrix& m, bool ldl) {
  const VurlModuleState& s = vurl_module_state();
  const int32_t n = m.n;
  std::vector<double> R(static_cast<size_t>(n) * n);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) R[static_cast<size_t>(s.iperm[j] - 1) * n + s.iperm[i] - 1] = m.at(i, j);
  return testing::rebuild_residual(R, m.dense, testing::unload(state_layout(), s.ELNZ), n, ldl);
}

double dense_logdet(const SymMatrix& m) {
  std::vector<double> L(m.dense);
  const BlasInt nn = m.n;
  BlasInt info = 0;
  const testing::OneBlasThread one;
  dpotrf_("L", &nn, L.data(), &nn, &info, 1);
  double s = 0.0;
  for (int32_t i = 0; i < m.n; ++i) s += 2.0 * std::log(L[static_cast<size_t>(i) * m.n + i]);
  return s;
}

TEST(VurlNumeric, RandomSpdUnderAnOrderingThroughBothEntries) {
  const SymMatrix m = testing::random_spd(400, testing::random_edges(400, 0.01, 3u), 4u);
  for (int64_t type : {type_LDL, type_CHOL})
    for (bool wide : {false, true})
      for (int64_t b : {256, 8, 0}) {  // 0: the symbolic step detects the panel size
        if (b > 0) {
          analyse_state(m, 1, {{10, b}, {19, type}, {14, 1}});
        } else {
          analyse_state(m, 1, {{3, 1}, {19, type}, {14, 1}});
        }
        const NumericResult r = numeric(m, wide);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.rank, m.n);
        const VurlModuleState& s = vurl_module_state();
        EXPECT_EQ(s.IPARM(1), STAT_FAC);
        EXPECT_EQ(s.IPARM(51), m.n);
        EXPECT_EQ(s.IPARM(53), 0);
        EXPECT_GT(s.IPARM(49), 0);
        EXPECT_LE(state_residual(m, type == type_LDL), 1e-12);
        EXPECT_NEAR(r.logdet, dense_logdet(m), 1e-10 * std::fabs(r.logdet));
        EXPECT_EQ(s.RPARM(41), r.logdet);
      }
}

SymMatrix small_spd() { return testing::random_spd(6, {{0, 1}, {1, 2}, {3, 4}, {2, 5}}, 1u); }

TEST(VurlNumeric, ChecksComeBeforeAnyWork) {
  const SymMatrix m = small_spd();
  reset_vurl_module_state();
  vurl_first_call_reset();
  NumericResult r;
  const std::string out = test::capture_stdout([&] { r = numeric(m, false, -3); });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(out, "   ERR_STEP: status<STAT_ORD         1\n");
  analyse_state(m, 8);
  SymMatrix shorter = m;
  shorter.n = 5;
  shorter.ia.pop_back();
  const std::string out4 = test::capture_stdout([&] { r = numeric(shorter, true, 3); });
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(out4, "   ERR_PARAM: n/=neq.or.nnz/=ia(n+1)-1         5         6        10         9\n");
  EXPECT_EQ(vurl_module_state().IPARM(1), STAT_SYM);
}

TEST(VurlNumeric, MalformedMatricesGive91AndLeaveTheValues) {
  const SymMatrix m = small_spd();
  analyse_state(m, 8);
  auto& ELNZ = vurl_module_state().ELNZ;
  std::fill(ELNZ.begin(), ELNZ.end(), 7.0);
  SymMatrix bad = m;
  bad.ia[0] = 0;
  EXPECT_EQ(numeric(bad).status, 91);
  bad = m;
  bad.ja[3] = 7;
  EXPECT_EQ(numeric(bad, true).status, 91);
  bad = m;
  std::swap(bad.ia[2], bad.ia[3]);  // row pointers that go back: rows would read past the entries
  EXPECT_EQ(numeric(bad).status, 91);
  for (double v : vurl_module_state().ELNZ) EXPECT_EQ(v, 7.0);
}

TEST(VurlNumeric, EntriesOutsideTheStructureGive91InEveryLayout) {
  // Two dense blocks of 3 (panel size 2: both panel-packed), then a matrix
  // of the same entry count joining them.
  SymMatrix m;
  m.n = 6;
  m.dense.assign(36, 0.0);
  for (int32_t blk : {0, 3})
    for (int32_t i = 0; i < 3; ++i)
      for (int32_t j = 0; j < 3; ++j) m.at(blk + i, blk + j) = i == j ? 4.0 : 1.0;
  testing::compress(m);
  for (int64_t b : {2, 256}) {
    analyse_state(m, 8, {{10, b}});
    SymMatrix joined = m;
    joined.ja[1] = 5;  // row 1: (1, 5) in place of (1, 2)
    NumericResult r;
    EXPECT_NO_FATAL_FAILURE(r = numeric(joined));
    EXPECT_EQ(r.status, 91);
    EXPECT_EQ(vurl_module_state().IPARM(1), STAT_SYM);
  }
}

TEST(VurlNumeric, BothTrianglesKeepTheValueMetLast) {
  SymMatrix m;
  m.n = 2;
  m.ia = {1, 3, 5};
  m.ja = {1, 2, 1, 2};
  m.a = {4.0, 0.5, 0.3, 9.0};
  analyse_state(m, 8, {{19, type_CHOL}});
  ASSERT_EQ(numeric(m).status, 0);
  const auto& L = vurl_module_state().ELNZ;
  // One supernode of two columns: L(2,1) = 0.3 / 2.
  EXPECT_DOUBLE_EQ(L[0], 2.0);
  EXPECT_DOUBLE_EQ(L[1], 0.15);
}

// The straight load (input order, one thread) of the analysed state, then the
// load by runs of 1, 37, 2,000 and all values on teams of 1 and 3: the same
// status and the same values bit for bit.
void expect_runs_load_straight(int32_t n, const std::vector<int32_t>& ia, const std::vector<int32_t>& ja,
                               const std::vector<double>& a, int32_t status) {
  ASSERT_EQ(vurl_load_values(n, ia.data(), ja.data(), a.data(), 0, 1), status);
  const std::vector<double> straight(vurl_module_state().ELNZ.begin(), vurl_module_state().ELNZ.end());
  for (int64_t chunk : {int64_t{1}, int64_t{37}, int64_t{2000}, int64_t{1} << 40})
    for (int team : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << "chunk " << chunk << " team " << team);
      std::fill(vurl_module_state().ELNZ.begin(), vurl_module_state().ELNZ.end(), -1.0);
      EXPECT_EQ(vurl_load_values(n, ia.data(), ja.data(), a.data(), chunk, team), status);
      EXPECT_TRUE(std::equal(straight.begin(), straight.end(), vurl_module_state().ELNZ.begin(),
                             vurl_module_state().ELNZ.end()));
    }
}

// The load sorted into runs of factor columns, each run stored by one
// thread, gives the straight load's values bit for bit: both triangles given
// with different values (the value met last is kept), runs of one column
// and up, teams of 1 and 3, elements given twice in a row; an entry outside
// the structure gives 91 with the other entries loaded alike.
TEST(VurlNumeric, LoadByRunsGivesTheStraightLoad) {
  // Two independent parts, each with a few dense rows.
  const int32_t half = 300, n = 2 * half;
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t part : {0, half}) {
    for (auto [i, j] : testing::random_edges(half, 0.01, 5u + part)) e.emplace_back(part + i, part + j);
    for (int32_t i = part; i < part + half; i += 50)
      for (int32_t j = part; j < part + half; j += 3)
        if (i != j) e.emplace_back(std::min(i, j), std::max(i, j));
  }
  const SymMatrix m = testing::random_spd(n, e, 6u);
  // Both triangles, the lower one with other values, in row order; every
  // seventh row gives its first element once more at its end, valued apart.
  std::vector<int32_t> ia{1}, ja;
  std::vector<double> a;
  for (int32_t i = 0; i < n; ++i) {
    const size_t row_start = ja.size();
    for (int32_t j = 0; j < n; ++j)
      if (m.at(i, j) != 0.0 || i == j) {
        ja.push_back(j + 1);
        a.push_back(j < i ? m.at(i, j) + 0.25 : m.at(i, j));
      }
    if (i % 7 == 3) {
      ja.push_back(ja[row_start]);
      a.push_back(a[row_start] + 0.5);
    }
    ia.push_back(static_cast<int32_t>(ja.size()) + 1);
  }
  reset_vurl_module_state();
  vurl_first_call_reset();
  int32_t status = -1;
  vurl_order(n, ia.data(), ja.data(), 1, status);
  ASSERT_EQ(status, 0);
  vurl_symbolic(n, ia.data(), ja.data(), status);
  ASSERT_EQ(status, 0);
  for (bool outside : {false, true}) {
    std::vector<int32_t> cols = ja;
    if (outside) cols[static_cast<size_t>(ia[5] - 2)] = half + 150;  // row 5 joins the other part
    SCOPED_TRACE(::testing::Message() << "outside " << outside);
    expect_runs_load_straight(n, ia, cols, a, outside ? 91 : 0);
  }
  // An element given in both triangles keeps its value from the later row.
  const VurlModuleState& st = vurl_module_state();
  const auto [i0, j0] = e.front();
  const int32_t p1 = st.iperm[static_cast<size_t>(i0)], p2 = st.iperm[static_cast<size_t>(j0)];
  const int64_t pos = sx2_element_position(std::max(p1, p2), std::min(p1, p2), n, st.snode, st.sol2snode, st.XBSUB,
                                           st.BSUB, st.EXTLNZ, st.IPARM(10));
  ASSERT_GT(pos, 0);
  EXPECT_EQ(st.ELNZ[static_cast<size_t>(pos - 1)], m.at(i0, j0) + 0.25);
}

// Rows with many entries in their own factor column are stored straight
// into it when one triangle is given (the upper or the lower), the rest
// sorted into runs; with both triangles every entry is sorted, so that an
// element given in two rows keeps the value met last. Every chunk and team
// gives the straight load bit for bit, with elements given twice in a dense
// row (the later value kept) and an entry outside the structure in a dense
// row's own column (91, the other entries loaded alike).
TEST(VurlNumeric, DenseRowsLoadLikeTheStraightLoad) {
  const int32_t n = 400;
  enum Given { kUpper, kLower, kBoth };
  for (Given given : {kUpper, kLower, kBoth}) {
    SCOPED_TRACE(::testing::Message() << "triangles " << given);
    const bool low = given == kLower;
    // A dense block over 120 equations, a wider one over 140 and a sparse
    // part, each apart: the 120 first, or last when the lower triangle is
    // given, so that the other parts lie on the given side of their rows.
    const int32_t dense_from = low ? 280 : 0, dense_to = dense_from + 120;
    const int32_t wide_from = low ? 140 : 120, sparse_from = low ? 0 : 260;
    std::vector<std::pair<int32_t, int32_t>> e;
    for (auto [i, j] : testing::random_edges(140, 0.03, 17u)) e.emplace_back(sparse_from + i, sparse_from + j);
    for (auto [from, to] : {std::pair{dense_from, dense_to}, std::pair{wide_from, wide_from + 140}})
      for (int32_t i = from; i < to; ++i)
        for (int32_t j = i + 1; j < to; ++j) e.emplace_back(i, j);
    const SymMatrix m = testing::random_spd(n, e, 18u);
    // In row order; the lower triangle valued apart when both are given;
    // every fifth dense row gives its first element once more, valued apart.
    std::vector<int32_t> ia{1}, ja;
    std::vector<double> a;
    for (int32_t i = 0; i < n; ++i) {
      const size_t row_start = ja.size();
      for (int32_t j = given == kUpper ? i : 0; j < (given == kLower ? i + 1 : n); ++j)
        if (m.at(i, j) != 0.0 || i == j) {
          ja.push_back(j + 1);
          a.push_back(given == kBoth && j < i ? m.at(i, j) + 0.25 : m.at(i, j));
        }
      if (i >= dense_from && i < dense_to && i % 5 == 0) {
        ja.push_back(ja[row_start]);
        a.push_back(a[row_start] + 0.5);
      }
      ia.push_back(static_cast<int32_t>(ja.size()) + 1);
    }
    // Ordered by the graph partition (which numbers both blocks' equations
    // against their input order in places, so that rows of either triangle
    // have entries in their own column) on the upper triangle's structure.
    analyse_state(m, 0);
    const VurlModuleState& st = vurl_module_state();
    const std::vector<int32_t> ip = st.iperm;
    auto at = [&](int32_t i) { return ip[static_cast<size_t>(i)]; };
    // Rows with at least 32 entries in their own column, so that the case
    // is met; the entry put outside lies in one of them.
    int32_t straight_rows = 0, outside_row = -1;
    for (int32_t i = 0; i < n; ++i) {
      int32_t own = 0;
      for (int32_t k = ia[static_cast<size_t>(i)]; k < ia[static_cast<size_t>(i) + 1]; ++k)
        own += at(ja[static_cast<size_t>(k - 1)] - 1) >= at(i) ? 1 : 0;
      if (own < 32) continue;
      ++straight_rows;
      if (outside_row < 0 && i >= dense_from && i < dense_to && i % 5 != 0) outside_row = i;
    }
    ASSERT_GT(straight_rows, 10);
    ASSERT_GE(outside_row, 0);
    // An equation of the other parts ordered after the dense row (on the
    // given side of it): their element lies outside the structure, in the
    // row's own column.
    int32_t far = -1;
    for (int32_t j = 0; j < n && far < 0; ++j)
      if ((j < dense_from || j >= dense_to) && at(j) > at(outside_row) &&
          sx2_element_position(at(j), at(outside_row), n, st.snode, st.sol2snode, st.XBSUB, st.BSUB, st.EXTLNZ,
                               st.IPARM(10)) <= 0)
        far = j;
    ASSERT_GE(far, 0);
    for (bool outside : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "outside " << outside);
      std::vector<int32_t> cols = ja;
      // In place of the row's element farthest from its diagonal on the
      // given side, so that the given triangle is kept.
      if (outside)
        cols[static_cast<size_t>(low ? ia[static_cast<size_t>(outside_row)] - 1
                                     : ia[static_cast<size_t>(outside_row) + 1] - 2)] = far + 1;
      expect_runs_load_straight(n, ia, cols, a, outside ? 91 : 0);
    }
  }
}

TEST(VurlNumeric, ConstrainedEquationsAreUnitRowsOutsideTheRank) {
  // Equation 3 is constrained and its diagonal is not given.
  SymMatrix m = small_spd();
  m.at(2, 2) = 0.0;
  testing::compress(m);
  std::vector<int32_t> ia, ja;
  std::vector<double> a;
  ia.push_back(1);
  for (int32_t i = 1; i <= m.n; ++i) {
    for (int32_t k = m.ia[i - 1]; k < m.ia[i]; ++k)
      if (!(i == 3 && m.ja[k - 1] == 3)) {
        ja.push_back(m.ja[k - 1]);
        a.push_back(m.a[k - 1]);
      }
    ia.push_back(static_cast<int32_t>(ja.size()) + 1);
  }
  m.ia = ia;
  m.ja = ja;
  m.a = a;
  analyse_state(m, 8);
  VurlModuleState& s = vurl_module_state();
  s.iszero[static_cast<size_t>(s.iperm[2] - 1)] = kTrue;
  s.IPARM(2) = 1;
  NumericResult r;
  const std::string out = test::capture_stdout([&] { r = numeric(m, false, 3); });
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.rank, 5);
  EXPECT_EQ(s.IPARM(51), 5);
  EXPECT_EQ(s.IPARM(53), 1);
  EXPECT_NE(out.find("   rank     =          5\n   lost     =          1\n"), std::string::npos) << out;
  const testing::Layout l = state_layout();
  const std::vector<double> L = testing::unload(l, s.ELNZ);
  const int32_t c = s.iperm[2] - 1;
  for (int32_t i = 0; i < m.n; ++i) {
    EXPECT_EQ(L[static_cast<size_t>(c) * m.n + i], i == c ? 1.0 : 0.0);
    if (i < c) {
      EXPECT_EQ(L[static_cast<size_t>(i) * m.n + c], 0.0);
    }
  }
}

TEST(VurlNumeric, KachmanRankOfALaplacianAndTheToleranceWords) {
  const int32_t n = 300;
  const SymMatrix m = testing::connected_laplacian(n, 0.01, 5u);
  analyse_state(m, 1);
  NumericResult r;
  const std::string out = test::capture_stdout([&] { r = numeric(m, true, 3); });
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.rank, n - 1);
  EXPECT_EQ(vurl_module_state().IPARM(53), 1);
  EXPECT_NE(out.find("   lost     =          1\n"), std::string::npos);
  // Word 10 is the absolute tolerance: 1e-8 replaces a 1 x 1 value of 1e-9.
  SymMatrix tiny;
  tiny.n = 1;
  tiny.dense = {1e-9};
  testing::compress(tiny);
  analyse_state(tiny, 8);
  EXPECT_EQ(numeric(tiny).rank, 1);
  vurl_module_state().IPARM(1) = STAT_SYM;
  vurl_module_state().RPARM(10) = 1e-8;
  EXPECT_EQ(numeric(tiny).rank, 0);
  EXPECT_TRUE(is_true(vurl_module_state().iszero[0]));
}

TEST(VurlNumeric, StepLinesAndAPreloadedMatrix) {
  SymMatrix m;
  m.n = 3;
  m.dense = {4.0, 0.0, 0.0, 0.0, 9.0, 0.0, 0.0, 0.0, 16.0};
  testing::compress(m);
  analyse_state(m, 8, {{19, type_CHOL}});
  vurl_module_state().RPARM(41) = -5.0;
  NumericResult r;
  std::string out = test::capture_stdout([&] { r = numeric(m, false, 3); });
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(out,
            "VURL_FAC_SNLL\n"
            "simulation supernodal left-looking\n"
            "size: maxMEM, TMP, LJ          1          1          0\n"
            "MB  : maxMEM, TMP, LJ      0.000      0.000      0.000\n"
            "maxMEM/|Lx|=      0.333\n"
            "   rank     =          3\n"
            "   lost     =          0\n");
  EXPECT_EQ(vurl_module_state().RPARM(41), -5.0);
  EXPECT_EQ(r.logdet, 0.0);
  // Preloaded values are factorized as they stand.
  VurlModuleState& s = vurl_module_state();
  s.IPARM(1) = STAT_SYM;
  s.IPARM(22) = 1;
  s.ELNZ = {25.0, 36.0, 49.0};
  EXPECT_EQ(test::capture_stdout([&] { r = numeric(m, false, 1); }), "");
  EXPECT_EQ(std::vector<double>(s.ELNZ.begin(), s.ELNZ.end()), std::vector<double>({5.0, 6.0, 7.0}));
  s.IPARM(1) = STAT_SYM;
  s.ELNZ = {25.0, 36.0, 49.0};
  out = test::capture_stdout([&] { r = numeric(m, false, -2); });
  EXPECT_EQ(out, "NOTE: The sparse matrix is not loaded to the internal storage.\n");
  EXPECT_EQ(std::vector<double>(s.ELNZ.begin(), s.ELNZ.end()), std::vector<double>({5.0, 6.0, 7.0}));
}

}  // namespace
}  // namespace orvex::supernodal
