// The selected inversion against dense LAPACK inverses: grids, random SPD
// matrices with wide panel-packed roots, the caller's triangles, the forms of
// C and the recurrences, flagged equations, the statuses and their mends, the
// panel-packed root kernels, the position rule and the memory report.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "../common/test_files.h"
#include "runtime/blas_lapack.h"
#include "runtime/units.h"
#include "snll_test_util.h"
#include "supernodal/ordering_step.h"
#include "supernodal/selected_inverse.h"
#include "supernodal/selected_inverse_kernels.h"
#include "supernodal/selected_inverse_older.h"
#include "supernodal/sx2_access.h"
#include "supernodal/sx2_positions.h"
#include "supernodal/vurl_numeric.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"

namespace orvex::supernodal {
namespace {

using testing::SymMatrix;

// The dense references run on one thread: on a loaded machine a team of
// spinning threads costs far more than it gains.
class OneThread {
 public:
  OneThread() : saved_(omp_get_max_threads()) { omp_set_num_threads(1); }
  ~OneThread() { omp_set_num_threads(saved_); }
  OneThread(const OneThread&) = delete;
  OneThread& operator=(const OneThread&) = delete;

 private:
  int saved_;
};

Sx2Factor state_view() { return state_factor(vurl_module_state()); }

// Full inverse of the symmetric positive definite n x n matrix (column major).
std::vector<double> dense_inverse(std::vector<double> A, int32_t n) {
  const BlasInt nn = n;
  BlasInt info = 0;
  dpotrf_("L", &nn, A.data(), &nn, &info, 1);
  EXPECT_EQ(info, 0);
  dpotri_("L", &nn, A.data(), &nn, &info, 1);
  EXPECT_EQ(info, 0);
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < j; ++i) A[static_cast<size_t>(j) * n + i] = A[static_cast<size_t>(i) * n + j];
  return A;
}

struct TrianglePattern {
  std::vector<int32_t> ia, ja;
};

enum class Triangle { upper, lower, both };

TrianglePattern pattern_of(const SymMatrix& m, Triangle t) {
  TrianglePattern p;
  p.ia.push_back(1);
  for (int32_t i = 0; i < m.n; ++i) {
    for (int32_t j = 0; j < m.n; ++j) {
      const bool in = j == i || m.at(i, j) != 0.0;
      if (in && (t == Triangle::both || (t == Triangle::upper && j >= i) || (t == Triangle::lower && j <= i)))
        p.ja.push_back(j + 1);
    }
    p.ia.push_back(static_cast<int32_t>(p.ja.size()) + 1);
  }
  return p;
}

// Fresh state, IPARM words set, ordered by `method`, analysed and factorized
// from the given triangle of m (or both).
void factor_state(const SymMatrix& m, int32_t method, const std::vector<std::pair<int, int64_t>>& words = {},
                  Triangle t = Triangle::upper) {
  reset_vurl_module_state();
  vurl_first_call_reset();
  for (auto [k, v] : words) vurl_module_state().IPARM(k) = v;
  const TrianglePattern p = pattern_of(m, t);
  std::vector<double> a;
  for (int32_t i = 0; i < m.n; ++i)
    for (int32_t k = p.ia[i] - 1; k < p.ia[i + 1] - 1; ++k) a.push_back(m.at(i, p.ja[k] - 1));
  int32_t status = -1, rank = 0;
  vurl_order(m.n, p.ia.data(), p.ja.data(), method, status);
  ASSERT_EQ(status, 0);
  vurl_symbolic(m.n, p.ia.data(), p.ja.data(), status);
  ASSERT_EQ(status, 0);
  vurl_numeric(m.n, p.ia.data(), p.ja.data(), a.data(), rank, status);
  ASSERT_EQ(status, 0);
}

int32_t spinv(const TrianglePattern& p, std::vector<double>& a, int32_t verbosity = 0, bool wide = false) {
  int32_t status = -1;
  const int32_t n = static_cast<int32_t>(p.ia.size()) - 1;
  if (wide) {
    const std::vector<int64_t> ia(p.ia.begin(), p.ia.end());
    vurl_spinv_ia8(n, ia.data(), p.ja.data(), a.data(), status, &verbosity);
  } else {
    vurl_spinv(n, p.ia.data(), p.ja.data(), a.data(), status, &verbosity);
  }
  return status;
}

// Largest |a(k) - inv(i, j)| over the pattern, relative to the largest |inv|.
double pattern_error(const TrianglePattern& p, const std::vector<double>& a, const std::vector<double>& inv,
                     int32_t n) {
  double big = 0.0, err = 0.0;
  for (double v : inv) big = std::max(big, std::fabs(v));
  for (int32_t i = 0; i < n; ++i)
    for (int32_t k = p.ia[i] - 1; k < p.ia[i + 1] - 1; ++k) {
      const int32_t j = p.ja[k] - 1;
      err = std::max(err, std::fabs(a[k] - inv[static_cast<size_t>(j) * n + i]));
    }
  return err / big;
}

SymMatrix grid(int32_t k, double shift) {
  SymMatrix m;
  m.n = k * k;
  m.dense.assign(static_cast<size_t>(m.n) * m.n, 0.0);
  for (int32_t x = 0; x < k; ++x)
    for (int32_t y = 0; y < k; ++y) {
      const int32_t i = x * k + y;
      m.at(i, i) = 4.0 + shift;
      if (x + 1 < k) m.at(i, i + k) = m.at(i + k, i) = -1.0;
      if (y + 1 < k) m.at(i, i + 1) = m.at(i + 1, i) = -1.0;
    }
  testing::compress(m);
  return m;
}

SymMatrix random_matrix(int32_t n, double density, unsigned seed) {
  return testing::random_spd(n, testing::random_edges(n, density, seed), seed + 1);
}

// The widest root stored panel-packed in the state.
int64_t widest_packed_root() {
  const VurlModuleState& s = vurl_module_state();
  int64_t widest = 0;
  for (int32_t t = 1; t <= s.IPARM(43); ++t) {
    const int64_t w = s.snode[t] - s.snode[t - 1], nb = s.XBSUB[t] - s.XBSUB[t - 1];
    if (panel_packed(w, nb, s.IPARM(10))) widest = std::max(widest, w);
  }
  return widest;
}

TEST(SelectedInverse, GridEveryPatternEntryEqualsTheDenseInverse) {
  const OneThread single;
  const SymMatrix m = grid(60, 0.01);
  const std::vector<double> inv = dense_inverse(m.dense, m.n);
  factor_state(m, 1);
  const TrianglePattern p = pattern_of(m, Triangle::upper);
  std::vector<double> a(p.ja.size(), -7.0);
  ASSERT_EQ(spinv(p, a), 0);
  EXPECT_EQ(vurl_module_state().IPARM(1), STAT_INV);
  EXPECT_GT(vurl_module_state().IPARM(50), 0);
  EXPECT_LT(pattern_error(p, a, inv, m.n), 1e-10);
}

TEST(SelectedInverse, RandomSpdWithAWideRootInEveryTriangleAndBothEntries) {
  const OneThread single;
  const SymMatrix m = random_matrix(2000, 0.004, 11u);
  const std::vector<double> inv = dense_inverse(m.dense, m.n);
  for (Triangle t : {Triangle::upper, Triangle::lower, Triangle::both}) {
    factor_state(m, 1, {}, t);
    ASSERT_GT(widest_packed_root(), 256);
    const TrianglePattern p = pattern_of(m, t);
    std::vector<double> a(p.ja.size(), 0.0);
    ASSERT_EQ(spinv(p, a, 0, t == Triangle::lower), 0);
    EXPECT_LT(pattern_error(p, a, inv, m.n), 1e-10);
  }
}

TEST(SelectedInverse, FormsOfCAndThreadCountsAgree) {
  const OneThread single;
  // Natural order keeps the rows below many supernodes long enough for panels.
  const SymMatrix m = random_matrix(400, 0.02, 3u);
  const std::vector<double> inv = dense_inverse(m.dense, m.n);
  const TrianglePattern p = pattern_of(m, Triangle::both);
  factor_state(m, 8, {{10, 16}}, Triangle::both);
  std::vector<double> ref(p.ja.size(), 0.0);
  ASSERT_EQ(spinv(p, ref), 0);
  EXPECT_LT(pattern_error(p, ref, inv, m.n), 1e-10);
  const std::vector<std::vector<std::pair<int, int64_t>>> cases = {{{16, 2}, {18, 0}, {17, 2}},
                                                                   {{16, 2}, {18, 0}, {17, 3}},
                                                                   {{16, 2}, {18, 0}, {17, 256}},
                                                                   {{16, 2}, {18, 1}, {17, 2}},
                                                                   {{16, 2}, {18, 1}, {17, 3}},
                                                                   {{16, 2}, {18, 1}, {17, 256}},
                                                                   {{4, 1}},
                                                                   {{4, 3}}};
  for (const auto& words : cases) {
    std::vector<std::pair<int, int64_t>> all = {{10, 16}};
    all.insert(all.end(), words.begin(), words.end());
    factor_state(m, 8, all, Triangle::both);
    std::vector<double> a(p.ja.size(), 0.0);
    ASSERT_EQ(spinv(p, a), 0);
    double err = 0.0;
    for (size_t k = 0; k < a.size(); ++k) err = std::max(err, std::fabs(a[k] - ref[k]));
    EXPECT_LT(err, 1e-12) << words.front().first << " " << words.back().second;
  }
}

// The Cholesky form of an LDL' factor in place.
void ldl_to_chol_factor(const Sx2Factor& l, double* ELNZ) {
  for (int32_t t = 1; t <= l.ns; ++t) {
    const int64_t f = l.snode[t - 1], w = l.snode[t] - f, nb = l.XBSUB[t] - l.XBSUB[t - 1];
    double* V = ELNZ + (l.EXTLNZ[t - 1] - 1);
    const bool packed = panel_packed(w, nb, l.b);
    const int64_t K = (w + l.b - 1) / l.b;
    for (int64_t c = 0; c < w; ++c) {
      double& d = packed ? V[panel_offset(c, c, K, l.b)] : V[c * w + c];
      if (d <= 0.0) continue;
      const double r = std::sqrt(d);
      d = r;
      for (int64_t i = c + 1; i < w; ++i) (packed ? V[panel_offset(i, c, K, l.b)] : V[c * w + i]) *= r;
      if (!packed)
        for (int64_t q = 0; q < nb; ++q) V[w * w + c * nb + q] *= r;
    }
  }
}

// Copies of the state's factor inverted by one driver each.
struct DriverResults {
  std::vector<double> column_form, level3, older, chol;
};

DriverResults run_drivers(const InvmfParameters& base) {
  const VurlModuleState& s = vurl_module_state();
  const Sx2Factor l = state_view();
  DriverResults r;
  InvmfParameters p = base;
  int32_t info = -1;
  invmf_work_sizes(l, true, p.limC, p.blksz, p.spdopt, p.sizes, info);
  r.column_form.assign(s.ELNZ.begin(), s.ELNZ.end());
  p.level3 = false;
  invmf(l, r.column_form.data(), s.iszero.data(), true, p, info);
  EXPECT_EQ(info, 0);
  r.level3.assign(s.ELNZ.begin(), s.ELNZ.end());
  p.level3 = true;
  invmf(l, r.level3.data(), s.iszero.data(), true, p, info);
  EXPECT_EQ(info, 0);
  r.older.assign(s.ELNZ.begin(), s.ELNZ.end());
  invmf_older(l, r.older.data(), s.iszero.data(), kTrue, p, info);
  EXPECT_EQ(info, 0);
  // The Cholesky form of the same factor.
  r.chol.assign(s.ELNZ.begin(), s.ELNZ.end());
  ldl_to_chol_factor(l, r.chol.data());
  invmf_chol(l, r.chol.data(), s.iszero.data(), kFalse, p, info);
  EXPECT_EQ(info, 0);
  return r;
}

double max_diff_lower(const std::vector<double>& x, const std::vector<double>& y) {
  // Compares the defined entries: the whole block but the strict upper
  // triangles of the roots' diagonal blocks.
  const VurlModuleState& s = vurl_module_state();
  const Sx2Factor l = state_view();
  double err = 0.0;
  for (int32_t c = 1; c <= l.n; ++c)
    for (int32_t r = c; r <= l.n; ++r) {
      const int64_t pos = sx2_element_position(r, c, l.n, s.snode, s.sol2snode, s.XBSUB, s.BSUB, s.EXTLNZ, l.b);
      if (pos > 0)
        err = std::max(err, std::fabs(x[static_cast<size_t>(pos - 1)] - y[static_cast<size_t>(pos - 1)]));
    }
  return err;
}

TEST(SelectedInverse, RecurrenceFormsAndOlderDriversAgree) {
  const SymMatrix m = random_matrix(300, 0.03, 21u);
  for (int32_t spdopt : {0, 1}) {
    factor_state(m, 1, {{10, 8}});
    ASSERT_GT(widest_packed_root(), 8);
    InvmfParameters p;
    p.limC = 4;
    p.blksz = 3;
    p.spdopt = spdopt;
    const DriverResults r = run_drivers(p);
    EXPECT_LT(max_diff_lower(r.column_form, r.level3), 1e-12);
    EXPECT_LT(max_diff_lower(r.column_form, r.older), 1e-12);
    EXPECT_LT(max_diff_lower(r.column_form, r.chol), 1e-12);
  }
}

TEST(SelectedInverse, OlderDriversRefuseTheOtherFormAndTrtriStepFails) {
  const SymMatrix m = random_matrix(40, 0.1, 2u);
  factor_state(m, 1);
  const VurlModuleState& s = vurl_module_state();
  const Sx2Factor l = state_view();
  InvmfParameters p;
  int32_t info = -1;
  invmf_work_sizes(l, true, p.limC, p.blksz, p.spdopt, p.sizes, info);
  std::vector<double> e(s.ELNZ.begin(), s.ELNZ.end());
  invmf_older(l, e.data(), s.iszero.data(), kFalse, p, info);
  EXPECT_EQ(info, 1);
  invmf_chol(l, e.data(), s.iszero.data(), kTrue, p, info);
  EXPECT_EQ(info, 1);
  EXPECT_EQ(e, std::vector<double>(s.ELNZ.begin(), s.ELNZ.end()));
  EXPECT_EQ(get_one(), 1);
  // A singular diagonal block gives a status instead of ending the program.
  std::vector<double> A(static_cast<size_t>(2 * 2 * 3), 0.0);  // n = 3, b = 2: two panels
  A[0] = 1.0;
  A[1] = 0.5;
  A[5] = 0.0;  // (2, 2)
  A[8] = 1.0;  // (3, 3)
  EXPECT_GT(trtri_step(3, 2, 2, A.data()), 0);
}

// The panel-packed lower triangle of order n, panel size b, from a dense
// lower triangle (column major), and back.
std::vector<double> pack(const std::vector<double>& L, int64_t n, int64_t b) {
  const int64_t Z = (n + b - 1) / b;
  std::vector<double> A(static_cast<size_t>(b * b * Z * (Z + 1) / 2), 0.0);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = j; i < n; ++i) A[static_cast<size_t>(panel_offset(i, j, Z, b))] = L[j * n + i];
  return A;
}

TEST(SelectedInverse, PanelPackedRootKernelsOnFiveByTwo) {
  const int64_t n = 5, b = 2, Z = 3;
  std::vector<double> L(static_cast<size_t>(n * n), 0.0);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = j; i < n; ++i) L[j * n + i] = i == j ? 1.5 + 0.25 * j : 0.1 * (i + 1) - 0.05 * j;
  std::vector<double> A = pack(L, n, b);
  std::vector<double> work(static_cast<size_t>(b * b));
  ASSERT_EQ(trtri_panel_packed(n, A.data(), Z, b, work.data()), 0);
  ASSERT_EQ(lauum_panel_packed(n, A.data(), Z, b), 0);
  // Dense: inv(L L') by DPOTRI on L.
  std::vector<double> D(L);
  const BlasInt nn = 5;
  BlasInt info = 0;
  dpotri_("L", &nn, D.data(), &nn, &info, 1);
  ASSERT_EQ(info, 0);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = j; i < n; ++i)
      EXPECT_NEAR(A[static_cast<size_t>(panel_offset(i, j, Z, b))], D[j * n + i], 1e-13) << i << "," << j;
  // trtri_step gives the same lower triangle (the padding holds zeros).
  std::vector<double> B = pack(L, n, b);
  ASSERT_EQ(trtri_step(n, Z, b, B.data()), 0);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = j; i < n; ++i)
      EXPECT_NEAR(B[static_cast<size_t>(panel_offset(i, j, Z, b))], D[j * n + i], 1e-13) << i << "," << j;
  // A zero in the middle panel's diagonal: the status of its DTRTRI, at once.
  std::vector<double> S = pack(L, n, b);
  S[static_cast<size_t>(panel_offset(3, 3, Z, b))] = 0.0;
  const double last_before = S[static_cast<size_t>(panel_offset(4, 4, Z, b))];
  EXPECT_EQ(trtri_panel_packed(n, S.data(), Z, b, work.data()), 2);
  EXPECT_DOUBLE_EQ(S[static_cast<size_t>(panel_offset(4, 4, Z, b))], 1.0 / last_before);
}

TEST(SelectedInverse, FlaggedEquationsHaveZeroRowsAndColumns) {
  // 2 x 2 all ones: the second pivot is flagged, the inverse is [1 0; 0 0].
  SymMatrix ones;
  ones.n = 2;
  ones.dense = {1.0, 1.0, 1.0, 1.0};
  testing::compress(ones);
  factor_state(ones, 8, {}, Triangle::both);
  TrianglePattern p = pattern_of(ones, Triangle::both);
  std::vector<double> a(p.ja.size(), 5.0);
  ASSERT_EQ(spinv(p, a), 0);
  EXPECT_EQ(a, (std::vector<double>{1.0, 0.0, 0.0, 0.0}));
  // A path Laplacian: one flagged equation; the rest is the reduced inverse.
  const int32_t n = 30;
  SymMatrix lap;
  lap.n = n;
  lap.dense.assign(static_cast<size_t>(n) * n, 0.0);
  for (int32_t i = 0; i + 1 < n; ++i) {
    lap.at(i, i + 1) = lap.at(i + 1, i) = -1.0;
    lap.at(i, i) += 1.0;
    lap.at(i + 1, i + 1) += 1.0;
  }
  testing::compress(lap);
  factor_state(lap, 1, {}, Triangle::both);
  const VurlModuleState& s = vurl_module_state();
  int32_t z = -1, count = 0;
  for (int32_t i = 0; i < n; ++i)
    if (is_true(s.iszero[static_cast<size_t>(s.iperm[i] - 1)])) {
      z = i;
      ++count;
    }
  ASSERT_EQ(count, 1);
  std::vector<double> R;
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i)
      if (i != z && j != z) R.push_back(lap.at(i, j));
  const std::vector<double> rinv = dense_inverse(R, n - 1);
  std::vector<double> inv(static_cast<size_t>(n) * n, 0.0);
  for (int32_t j = 0, jj = 0; j < n; ++j) {
    if (j == z) continue;
    for (int32_t i = 0, ii = 0; i < n; ++i) {
      if (i == z) continue;
      inv[static_cast<size_t>(j) * n + i] = rinv[static_cast<size_t>(jj) * (n - 1) + ii];
      ++ii;
    }
    ++jj;
  }
  p = pattern_of(lap, Triangle::both);
  a.assign(p.ja.size(), 5.0);
  ASSERT_EQ(spinv(p, a), 0);
  EXPECT_LT(pattern_error(p, a, inv, n), 1e-10);
  for (int32_t k = p.ia[z] - 1; k < p.ia[z + 1] - 1; ++k) EXPECT_EQ(a[k], 0.0);
}

TEST(SelectedInverse, ARootThatCannotBeInvertedGives8AndClearsTheFactor) {
  for (int64_t panel : {256, 2}) {
    const SymMatrix m = random_matrix(12, 0.3, 4u);
    factor_state(m, 8, {{10, panel}});
    VurlModuleState& s = vurl_module_state();
    const int32_t ns = static_cast<int32_t>(s.IPARM(43));
    const int32_t n = m.n;
    // The last column's pivot: the last supernode is a root.
    vurl_set_factor_element(n, n, 0.0);
    ASSERT_EQ(s.XBSUB[ns] - s.XBSUB[ns - 1], 0);
    const TrianglePattern p = pattern_of(m, Triangle::upper);
    std::vector<double> a(p.ja.size(), 3.0);
    EXPECT_EQ(spinv(p, a), 8);
    EXPECT_EQ(s.IPARM(1), STAT_SYM);
    for (double v : s.ELNZ) EXPECT_EQ(v, 0.0);
    for (double v : a) EXPECT_EQ(v, 3.0);
  }
}

// A panel size far above every supernode's width packs nothing, so the
// inversion needs no panel work array: it must not size one of b * b.
TEST(SelectedInverse, AHugePanelSizeNeedsNoPanelWork) {
  const OneThread single;
  const SymMatrix m = grid(12, 0.01);
  const std::vector<double> inv = dense_inverse(m.dense, m.n);
  for (int64_t panel : {int64_t{1} << 30, int64_t{65535}}) {
    factor_state(m, 1, {{10, panel}});
    EXPECT_EQ(widest_packed_root(), 0);
    const TrianglePattern p = pattern_of(m, Triangle::upper);
    std::vector<double> a(p.ja.size(), 0.0);
    ASSERT_EQ(spinv(p, a), 0) << panel;
    EXPECT_LT(pattern_error(p, a, inv, m.n), 1e-10);
  }
}

TEST(SelectedInverse, ChecksAndTheirStatuses) {
  const SymMatrix m = random_matrix(20, 0.2, 8u);
  const TrianglePattern good = pattern_of(m, Triangle::upper);
  factor_state(m, 1);
  const std::vector<double> factor(vurl_module_state().ELNZ.begin(), vurl_module_state().ELNZ.end());
  std::vector<double> a(good.ja.size(), 2.0);
  // A column index outside 1..n: 91, the factor and a as they were.
  TrianglePattern bad = good;
  bad.ja[3] = 0;
  EXPECT_EQ(spinv(bad, a), 91);
  bad = good;
  bad.ia[5] = 1000;  // a pointer past the entries
  EXPECT_EQ(spinv(bad, a), 91);
  // An entry the factor does not store: 5.
  // Row 1's last entry moved to a column whose pair the structure lacks.
  {
    const VurlModuleState& s = vurl_module_state();
    int32_t absent = -1;
    for (int32_t j = 2; j <= m.n && absent < 0; ++j) {
      const int32_t p1 = s.iperm[0], p2 = s.iperm[j - 1];
      if (sx2_element_position(std::max(p1, p2), std::min(p1, p2), m.n, s.snode, s.sol2snode, s.XBSUB, s.BSUB,
                               s.EXTLNZ, s.IPARM(10)) == 0)
        absent = j;
    }
    ASSERT_GT(absent, 0);
    bad = good;
    bad.ja[static_cast<size_t>(good.ia[1] - 2)] = absent;
    EXPECT_EQ(spinv(bad, a), 5);
  }
  EXPECT_EQ(vurl_module_state().IPARM(1), STAT_FAC);
  EXPECT_EQ(std::vector<double>(vurl_module_state().ELNZ.begin(), vurl_module_state().ELNZ.end()), factor);
  for (double v : a) EXPECT_EQ(v, 2.0);
  // Not an LDL' factor: 11, with its line at verbosity 3.
  vurl_module_state().IPARM(19) = type_CHOL;
  std::string out = test::capture_stdout([&] { EXPECT_EQ(spinv(good, a, 3), 11); });
  EXPECT_EQ(out, "   ERR_FACTTYPE: type/=type_LDL         1         2\n");
  vurl_module_state().IPARM(19) = type_LDL;
  // n or the count differ: 4.
  TrianglePattern shorter = good;
  shorter.ia.back() -= 1;
  shorter.ja.pop_back();
  out = test::capture_stdout([&] { EXPECT_EQ(spinv(shorter, a, -3), 4); });
  EXPECT_EQ(out, "   ERR_PARAM: n/=neq.or.nnz/=ia(n+1)-1        20        20" +
                     runtime::fmt("(2I10)", static_cast<int32_t>(good.ja.size()),
                                  static_cast<int32_t>(good.ja.size()) - 1) +
                     "\n");
  // Success, then the state holds the inverse: 3, printed only at 3.
  ASSERT_EQ(spinv(good, a), 0);
  out = test::capture_stdout([&] {
    EXPECT_EQ(spinv(good, a, 2), 3);
    EXPECT_EQ(spinv(good, a, -3), 3);
  });
  EXPECT_EQ(out, "   ERR_STEP: status<STAT_ORD        40\n");
}

TEST(SelectedInverse, PositionInAPanelPackedRootAndTheMemoryReport) {
  // A dense 5 x 5 matrix in natural order with panel size 2: one root of
  // width 5 in three panels. Element (5, 3) lies at base + 14.
  SymMatrix m;
  m.n = 5;
  m.dense.assign(25, 0.0);
  for (int32_t i = 0; i < 5; ++i)
    for (int32_t j = 0; j < 5; ++j) m.at(i, j) = i == j ? 6.0 : 1.0 / (1.0 + i + j);
  testing::compress(m);
  factor_state(m, 8, {{10, 2}}, Triangle::both);
  const VurlModuleState& s = vurl_module_state();
  ASSERT_EQ(s.IPARM(43), 1);
  const TrianglePattern p = pattern_of(m, Triangle::both);
  std::vector<double> a(p.ja.size(), 0.0);
  ASSERT_EQ(spinv(p, a), 0);
  const int32_t k53 = p.ia[4] - 1 + 2;  // row 5, column 3
  ASSERT_EQ(p.ja[k53], 3);
  EXPECT_EQ(a[k53], s.ELNZ[static_cast<size_t>(s.EXTLNZ[0] - 1 + 14)]);
  EXPECT_LT(pattern_error(p, a, dense_inverse(m.dense, 5), 5), 1e-12);

  // An arrow in natural order: columns 1 and 2 each with row 4 below, then
  // the root {3, 4}; the report at verbosity 3.
  SymMatrix arrow;
  arrow.n = 4;
  arrow.dense = {4, 0, 0, 1, 0, 4, 0, 1, 0, 0, 4, 1, 1, 1, 1, 4};
  testing::compress(arrow);
  factor_state(arrow, 8, {{4, 3}});
  const TrianglePattern q = pattern_of(arrow, Triangle::upper);
  std::vector<double> b(q.ja.size(), 0.0);
  const std::string out = test::capture_stdout([&] { ASSERT_EQ(spinv(q, b, 3), 0); });
  // Supernodes {1} and {2} (one row below each), root {3, 4}; |Lx| = 8:
  // B = 1 * (1 + 1) = 2, full = 2 + max(1, 1) = 3; spd and mem with
  // K = 1: 2 + 256^2; the root needs B + w = 2 * 2 + 2 = 6.
  EXPECT_EQ(out,
            "   maxnd    =          2\n"
            "   maxnc    =          1\n"
            "   maxTMP   =          6\n"
            "       MB   =      0.000\n"
            "maxTMP/|Lx|=      0.750\n"
            "size: full, panel-spd, panel-mem          6      65538      65538\n"
            "MB  : full, panel-spd, panel-mem      0.000      0.500      0.500\n"
            "   limC     =       8192\n"
            "   blksz    =        256\n"
            "   spdopt   =          0\n"
            "nthreads  =          3\n");
  EXPECT_EQ(vurl_module_state().IPARM(50), 6);
  EXPECT_LT(pattern_error(q, b, dense_inverse(arrow.dense, 4), 4), 1e-13);
}

TEST(SelectedInverse, TimedWalkWritesItsLines) {
  const SymMatrix m = random_matrix(60, 0.1, 6u);
  factor_state(m, 1);
  const VurlModuleState& s = vurl_module_state();
  const Sx2Factor l = state_view();
  InvmfParameters p;
  int32_t info = -1;
  invmf_work_sizes(l, true, p.limC, p.blksz, p.spdopt, p.sizes, info);
  std::vector<double> plain(s.ELNZ.begin(), s.ELNZ.end()), timed = plain;
  invmf(l, plain.data(), s.iszero.data(), true, p, info);
  test::TempDir dir;
  test::ChangeDir cd(dir.path());
  std::string out =
      test::capture_stdout([&] { supernodal_sx2_invmf_omp(l, timed.data(), s.iszero.data(), true, p, info); });
  EXPECT_EQ(info, 0);
  EXPECT_EQ(plain, timed);
  const std::vector<std::string> lines = test::split_lines(out);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "start supernodal_sx2_invmf_omp()");
  EXPECT_EQ(lines[1].substr(0, 29), "tpanel  (root panel potri)   ");
  EXPECT_EQ(lines[9].substr(0, 29), "tstep5  (adjust Z1 )         ");
  EXPECT_EQ(lines[9].size(), 39u);
  runtime::close_unit(100);
  const std::vector<std::string> unit = test::split_lines(test::read_file(dir.path() + "/fort.100"));
  ASSERT_EQ(unit.size(), static_cast<size_t>(l.ns));
  EXPECT_EQ(unit[0].size(), 10u + 14u + 90u);
  EXPECT_EQ(unit[0].substr(0, 10), runtime::fmt("(I10)", l.ns));
  // Not an LDL' factor: info 1; work storage out of reach: info 2 (each
  // driver); nothing changed.
  std::vector<double> e(s.ELNZ.begin(), s.ELNZ.end());
  invmf(l, e.data(), s.iszero.data(), false, p, info);
  EXPECT_EQ(info, 1);
  p.sizes.maxTMP = int64_t{1} << 62;
  invmf(l, e.data(), s.iszero.data(), true, p, info);
  EXPECT_EQ(info, 2);
  invmf_older(l, e.data(), s.iszero.data(), kTrue, p, info);
  EXPECT_EQ(info, 2);
  invmf_chol(l, e.data(), s.iszero.data(), kFalse, p, info);
  EXPECT_EQ(info, 2);
  EXPECT_EQ(e, std::vector<double>(s.ELNZ.begin(), s.ELNZ.end()));
}

}  // namespace
}  // namespace orvex::supernodal

namespace orvex::supernodal {
namespace {

TEST(SelectedInverseKernels, MaskingTouchesOnlyTheZeroedEquations) {
  // Natural order, panel size 4: columns 1-4 a clique joined to 7 and 8 (one
  // column block with rows 7 and 8 below), 5-6-7-8 a path closing into a
  // clique on 7 and 8. Zeroed: column 3 (inside the block) and 7 (a row below it).
  std::vector<std::pair<int32_t, int32_t>> edges = {{4, 5}, {5, 6}, {6, 7}};
  for (int32_t i = 0; i < 4; ++i) {
    for (int32_t j = i + 1; j < 4; ++j) edges.emplace_back(i, j);
    edges.emplace_back(i, 6);
    edges.emplace_back(i, 7);
  }
  testing::SymMatrix m = testing::random_spd(8, edges, 10u);
  const testing::Layout l = testing::analyse(m, 4);
  ASSERT_EQ(l.snode[1], 5);
  ASSERT_EQ(l.XBSUB[1] - l.XBSUB[0], 2);
  std::vector<double> E = testing::load(l, m);
  std::vector<int32_t> iszero(8, kFalse);
  iszero[2] = kTrue;
  iszero[6] = kTrue;
  const std::vector<double> before = testing::unload(l, E);
  mask_zeroed_equations(l.view(), E.data(), iszero.data(), 1.0);
  const std::vector<double> after = testing::unload(l, E);
  for (int32_t c = 0; c < 8; ++c)
    for (int32_t r = c; r < 8; ++r) {
      const bool zr = r == 2 || r == 6, zc = c == 2 || c == 6;
      const double want = r == c && zr ? 1.0 : (zr || zc) ? 0.0 : before[c * 8 + r];
      EXPECT_EQ(after[c * 8 + r], want) << r << "," << c;
    }
  set_zeroed_diagonal(l.view(), E.data(), iszero.data(), 0.0);
  EXPECT_EQ(testing::unload(l, E)[2 * 8 + 2], 0.0);
  EXPECT_EQ(testing::unload(l, E)[6 * 8 + 6], 0.0);
  // No zeroed equation: nothing changes.
  const std::vector<double> copy = E;
  std::vector<int32_t> none(8, kFalse);
  mask_zeroed_equations(l.view(), E.data(), none.data(), 1.0);
  set_zeroed_diagonal(l.view(), E.data(), none.data(), 5.0);
  EXPECT_EQ(E, copy);
}

TEST(SelectedInverseKernels, DiagonalRootsTakeReciprocalsAndKeepZeros) {
  // Four 1 x 1 roots as a factor holds them: 1/d, and 0 stays 0.
  testing::SymMatrix m;
  m.n = 4;
  m.dense = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 8};
  testing::compress(m);
  const testing::Layout l = testing::analyse(m, 256);
  ASSERT_EQ(l.ns, 4);
  std::vector<double> E = testing::load(l, m);
  E[2] = 0.0;
  std::vector<int32_t> iszero(4, kFalse);
  InvmfParameters p;
  int32_t info = -1;
  invmf_work_sizes(l.view(), true, p.limC, p.blksz, p.spdopt, p.sizes, info);
  EXPECT_EQ(p.sizes.maxTMP, 2);  // B + w of a 1 x 1 root
  invmf(l.view(), E.data(), iszero.data(), true, p, info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(E, (std::vector<double>{0.5, 0.25, 0.0, 0.125}));
  // The work sizes of an empty structure are zero; a Cholesky factor gives 1.
  testing::Layout empty;
  empty.snode = {1};
  empty.XBSUB = {1};
  empty.EXTLNZ = {1};
  InvmfSizes z;
  z.maxTMP = 9;
  invmf_work_sizes(empty.view(), true, 8192, 256, 0, z, info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(z.maxTMP, 0);
  invmf_work_sizes(empty.view(), false, 8192, 256, 0, z, info);
  EXPECT_EQ(info, 1);
}

}  // namespace
}  // namespace orvex::supernodal

namespace orvex::supernodal {
namespace {

// The second entries of the gathers and of the panel-by-panel product give
// the bits of their namesakes and of the older formula-addressed forms, and
// the values of the stored matrix read back densely: C over the rows below
// the supernode with the most of them, Z2 = C T2 with C symmetric.
TEST(SelectedInverseKernels, SecondEntriesMatchTheirNamesakesAndTheDenseBlock) {
  const testing::OneBlasThread one;
  const testing::SymMatrix m = testing::random_spd(16, testing::random_edges(16, 0.3, 41u), 42u);
  for (int32_t b : {2, 256}) {
    const testing::Layout l = testing::analyse(m, b);
    const Sx2Factor f = l.view();
    const std::vector<double> E = testing::load(l, m);
    const std::vector<double> L = testing::unload(l, E);
    std::vector<int64_t> diag;
    find_diagonal_positions(f, diag);
    int32_t s = 1;
    for (int32_t t = 2; t <= l.ns; ++t)
      if (l.XBSUB[t] - l.XBSUB[t - 1] > l.XBSUB[s] - l.XBSUB[s - 1]) s = t;
    const std::vector<int32_t> rows(l.BSUB.begin() + (l.XBSUB[s - 1] - 1), l.BSUB.begin() + (l.XBSUB[s] - 1));
    const auto nr = static_cast<int32_t>(rows.size());
    ASSERT_GE(nr, 4) << b;
    std::vector<double> want(static_cast<size_t>(nr) * nr, 0.0);
    for (int32_t i = 0; i < nr; ++i)
      for (int32_t k = i; k < nr; ++k)
        want[static_cast<size_t>(i) * nr + k] = want[static_cast<size_t>(k) * nr + i] =
            L[static_cast<size_t>(rows[i] - 1) * m.n + rows[k] - 1];
    std::vector<double> C(want.size(), 0.0), C_named(want.size(), 0.0), C_older(want.size(), 0.0);
    gather_inverse_block_b(f, E.data(), diag.data(), nr, rows.data(), C.data());
    gather_inverse_block(f, E.data(), diag.data(), nr, rows.data(), C_named.data());
    gather_inverse_block_older(f, E.data(), nr, rows.data(), C_older.data());
    EXPECT_EQ(C, C_named) << b;
    EXPECT_EQ(C, C_older) << b;
    for (int32_t i = 0; i < nr; ++i)
      for (int32_t k = i; k < nr; ++k)
        EXPECT_EQ(C[static_cast<size_t>(i) * nr + k], want[static_cast<size_t>(i) * nr + k]) << b;
    const int32_t w = 3;
    std::vector<double> T2(static_cast<size_t>(nr) * w);
    for (size_t k = 0; k < T2.size(); ++k) T2[k] = 0.25 * static_cast<double>(k % 7) - 0.5;
    std::vector<double> Z_want(T2.size(), 0.0);
    for (int32_t j = 0; j < w; ++j)
      for (int32_t i = 0; i < nr; ++i)
        for (int32_t k = 0; k < nr; ++k)
          Z_want[static_cast<size_t>(j) * nr + i] +=
              want[static_cast<size_t>(k) * nr + i] * T2[static_cast<size_t>(j) * nr + k];
    for (int32_t blksz : {2, 3}) {
      const int32_t Zc = (nr + blksz - 1) / blksz;
      const size_t packed_size = static_cast<size_t>(blksz) * blksz * Zc * (Zc + 1) / 2;
      std::vector<int64_t> pos(static_cast<size_t>(nr));
      panel_packed_diagonal_positions(nr, Zc, blksz, pos.data());
      std::vector<double> P(packed_size, 0.0), P_named(packed_size, 0.0), P_older(packed_size, 0.0);
      gather_inverse_block_packed_b(f, E.data(), diag.data(), nr, rows.data(), P.data(), pos.data());
      gather_inverse_block_packed(f, E.data(), diag.data(), nr, rows.data(), P_named.data(), pos.data());
      gather_inverse_block_packed_older(f, E.data(), nr, rows.data(), P_older.data(), Zc, blksz);
      EXPECT_EQ(P, P_named) << b << " " << blksz;
      EXPECT_EQ(P, P_older) << b << " " << blksz;
      for (int32_t i = 0; i < nr; ++i)
        for (int32_t k = i; k < nr; ++k)
          EXPECT_EQ(P[static_cast<size_t>(panel_offset(k, i, Zc, blksz))], want[static_cast<size_t>(i) * nr + k]);
      std::vector<double> buffer(packed_size, 0.0), buffer2(packed_size, 0.0);
      std::vector<double> Z(T2.size(), -1.0), Z_named(T2.size(), -2.0), Z_packed(T2.size(), -3.0);
      mult_c_t2_by_panels_b(f, E.data(), w, nr, rows.data(), buffer.data(), Zc, blksz, Z.data(), T2.data());
      mult_c_t2_by_panels(f, E.data(), w, nr, rows.data(), buffer2.data(), Zc, blksz, Z_named.data(), T2.data());
      mult_c_t2_packed(nr, w, Z_packed.data(), nr, P.data(), pos.data(), Zc, blksz, T2.data());
      EXPECT_EQ(Z, Z_named) << b << " " << blksz;
      EXPECT_EQ(Z, Z_packed) << b << " " << blksz;
      for (size_t k = 0; k < Z.size(); ++k) EXPECT_NEAR(Z[k], Z_want[k], 1e-12) << b << " " << blksz << " " << k;
    }
  }
}

}  // namespace
}  // namespace orvex::supernodal
