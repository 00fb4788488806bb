// Reorderings, products and solves with the genomic factors: against numpy
// (tests/data/singlestep/hmatrix/make_reference.py) on 40 animals with 10
// core, hand-worked small cases, round trips and the shape stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "hmatrix_test_util.h"
#include "runtime/blas_lapack.h"
#include "runtime/matrix_ref.h"
#include "runtime/threads.h"
#include "singlestep/hmatrix_factors.h"
#include "singlestep/hmatrix_orders.h"
#include "singlestep/hmatrix_products.h"

namespace orvex::singlestep {
namespace {

using runtime::Matrix;

// nCore, nYoung and the three blocks of a small factor, with iperm the identity.
genomic::apy_structure small_factor(double gpp, double gpy, double gyy) {
  genomic::apy_structure a;
  a.nCore = 1;
  a.nYoung = 1;
  a.nGen = 2;
  a.iperm = std::vector<int32_t>{1, 2};
  a.Gpp.emplace(1, 1, gpp);
  a.Gpy.allocate(1, 1);
  a.Gpy.ref()(0, 0) = gpy;
  a.Gyy = std::vector<double>{gyy};
  return a;
}

genomic::apy_structure counts_only(int32_t nc, int32_t ny) {
  genomic::apy_structure a;
  a.nCore = nc;
  a.nYoung = ny;
  a.nGen = nc + ny;
  return a;
}

Matrix<double> column(std::vector<double> v) {
  Matrix<double> m(static_cast<int64_t>(v.size()), 1);
  for (size_t i = 0; i < v.size(); ++i) m(static_cast<int64_t>(i), 0) = v[i];
  return m;
}

class HmatrixProducts : public ::testing::Test {
 protected:
  void SetUp() override {
    int32_t info = -1;
    fg = hc.apy_g();
    CHOLESKY_APYG(fg, info);
    ASSERT_EQ(info, 0);
    // The inverse of G_apy, formed through the APY factor of G, in the
    // block form of the G-inverse (R R' itself is checked in the factor tests).
    fgi = apy_inverse_blocks();
    cholesky_ApyGi(fgi, info);
    ASSERT_EQ(info, 0);
  }

  // The G-inverse blocks of the APY matrix: with P = inv(Gpp) Gpy and the
  // Mendelian terms m, Gpp := inv(Gpp) + P inv(M) P', Gpy := -P inv(M),
  // Gyy := 1/m, all from dense 40-animal arithmetic on the APY factor.
  genomic::apy_structure apy_inverse_blocks() const {
    genomic::apy_structure a = hc.apy_g();
    const int nc = a.nCore, ny = a.nYoung, n = nc + ny;
    // inv(G_apy) in APY order, column by column: solve L L' x = e_i.
    Matrix<double> inv(n, n);
    for (int i = 0; i < n; ++i) {
      std::vector<double> e(static_cast<size_t>(n), 0.0);
      e[static_cast<size_t>(i)] = 1.0;
      // Forward solve with L, then back with L', written out on the factor's blocks.
      std::vector<double> y(e);
      for (int r = 0; r < n; ++r) {
        double s = y[static_cast<size_t>(r)];
        for (int c = 0; c < r; ++c) s -= factor_l(r, c) * y[static_cast<size_t>(c)];
        y[static_cast<size_t>(r)] = s / factor_l(r, r);
      }
      for (int r = n - 1; r >= 0; --r) {
        double s = y[static_cast<size_t>(r)];
        for (int c = r + 1; c < n; ++c) s -= factor_l(c, r) * y[static_cast<size_t>(c)];
        y[static_cast<size_t>(r)] = s / factor_l(r, r);
      }
      for (int r = 0; r < n; ++r) inv(r, i) = y[static_cast<size_t>(r)];
    }
    for (int c = 0; c < nc; ++c)
      for (int r = 0; r < nc; ++r) (*a.Gpp)(r, c) = inv(r, c);
    for (int j = 0; j < ny; ++j) {
      for (int k = 0; k < nc; ++k) a.Gpy.ref()(k, j) = inv(k, nc + j);
      (*a.Gyy)[static_cast<size_t>(j)] = inv(nc + j, nc + j);
    }
    return a;
  }

  // Element (r, c) of the APY factor L of G in APY order.
  double factor_l(int r, int c) const {
    const int nc = fg.nCore;
    if (c > r) return 0.0;
    if (r < nc) return (*fg.Gpp)(r, c);
    if (c < nc) return fg.Gpy.ref()(c, r - nc);
    return r == c ? (*fg.Gyy)[static_cast<size_t>(r - nc)] : 0.0;
  }

  const hmx::HmatrixCase hc;
  const std::map<std::string, std::vector<double>> ref = hmx::read_hmatrix_reference();
  genomic::apy_structure fg, fgi;
};

TEST_F(HmatrixProducts, ApyFactorOfGAgainstNumpy) {
  const Matrix<double> x_apy = hc.rows_of_x(*fg.iperm, false, fg.nCore);
  Matrix<double> a = x_apy, b = x_apy, t = x_apy, in = hc.X;
  apyg_factor_times_mat(fg, a);
  hmx::expect_columns_near(a, ref.at("L_X"), 1e-13, "L X");
  apyg_times_mat_apy_order(fg, b);
  hmx::expect_columns_near(b, ref.at("L_X"), 1e-13, "L X through the copy");
  apyg_factor_t_times_mat(fg, t);
  hmx::expect_columns_near(t, ref.at("Lt_X"), 1e-13, "L' X");
  apyg_times_mat_input_order(fg, in);
  hmx::expect_columns_near(in, ref.at("L_X_input"), 1e-13, "L X in input order");
  // L' then L, one vector at a time, multiplies by G_apy.
  Matrix<double> g = x_apy;
  for (int64_t k = 0; k < g.cols(); ++k) {
    apyg_factor_t_times_vec(fg, g.ref().col(k));
    apyg_factor_times_vec(fg, g.ref().col(k));
  }
  hmx::expect_columns_near(g, ref.at("Gapy_X"), 1e-13, "G_apy X");
}

TEST_F(HmatrixProducts, ApyFactorOfTheInverseAgainstNumpy) {
  const Matrix<double> x_ncf = hc.rows_of_x(*fgi.iperm, true, fgi.nCore);
  Matrix<double> f = x_ncf, t = x_ncf, in = hc.X;
  apygi_solve_mat_young_first(fgi, f);
  hmx::expect_columns_near(f, ref.at("Rinv_X"), 1e-11, "inv(R) X");
  apygi_t_solve_mat_young_first(fgi, t);
  hmx::expect_columns_near(t, ref.at("Rtinv_X"), 1e-11, "inv(R') X");
  apygi_t_solve_mat_input_order(fgi, in);
  hmx::expect_columns_near(in, ref.at("Rtinv_X_input"), 1e-11, "inv(R') X in input order");
  // The forward then the transposed solve multiply by G_apy (non-core first);
  // the vector forms give what the matrix forms give.
  Matrix<double> g = x_ncf;
  for (int64_t k = 0; k < g.cols(); ++k) {
    apygi_solve_vec_young_first(fgi, g.ref().col(k));
    apygi_t_solve_vec_young_first(fgi, g.ref().col(k));
  }
  hmx::expect_columns_near(g, ref.at("Gapy_ncf_X"), 1e-11, "G_apy X");
  Matrix<double> v = x_ncf;
  for (int64_t k = 0; k < v.cols(); ++k) apygi_solve_vec_young_first(fgi, v.ref().col(k));
  for (int64_t k = 0; k < v.cols(); ++k)
    for (int64_t i = 0; i < v.rows(); ++i) EXPECT_NEAR(v(i, k), f(i, k), 1e-13 * std::abs(f(i, k)) + 1e-15);
}

TEST_F(HmatrixProducts, DenseFactorAgainstNumpy) {
  sparse::densem L;
  L.n = hc.n;
  L.a = hc.G;
  int32_t info = -1;
  cholesky_densem(L, info);
  ASSERT_EQ(info, 0);
  hmx::expect_lower_near(L.a, ref.at("dense_L_lower"), 1e-14, "dense L");
  // The strict upper triangle is not read: fill it with garbage.
  for (int c = 1; c < L.n; ++c)
    for (int r = 0; r < c; ++r) L.a(r, c) = 1e300;
  Matrix<double> p = hc.X, s = hc.X;
  densem_factor_times_mat(L, p);
  hmx::expect_columns_near(p, ref.at("dense_L_X"), 1e-13, "L X");
  densem_factor_t_solve_mat(L, s);
  hmx::expect_columns_near(s, ref.at("dense_Ltinv_X"), 1e-12, "inv(L') X");
  // A strided right-hand side (rows apart in memory) gives the same numbers.
  std::vector<double> rowmajor(static_cast<size_t>(hc.n * hc.ncol));
  runtime::MatrixRef<double> view(rowmajor.data(), hc.n, hc.ncol, hc.ncol, 1);
  for (int i = 0; i < hc.n; ++i)
    for (int k = 0; k < hc.ncol; ++k) view(i, k) = hc.X(i, k);
  densem_factor_t_solve_mat(L, view);
  for (int i = 0; i < hc.n; ++i)
    for (int k = 0; k < hc.ncol; ++k) EXPECT_EQ(view(i, k), s(i, k));
}

TEST(HmatrixSmallCases, HandWorked) {
  struct Case {
    const char* name;
    genomic::apy_structure a;
    void (*op)(const genomic::apy_structure&, runtime::MatrixRef<double>);
    std::vector<double> in, out;
  };
  const genomic::apy_structure g = small_factor(2.0, 1.0, 4.0);     // L = [2, 0; 1, 4]
  const genomic::apy_structure gi = small_factor(0.5, -0.25, 0.5);  // R = [0.5, 0; -0.25, 0.5]
  const Case cases[] = {
      {"swap core first", counts_only(2, 1), swap_mat_core_young, {1, 2, 3}, {3, 1, 2}},
      {"swap back", counts_only(2, 1), swap_mat_young_core, {3, 1, 2}, {1, 2, 3}},
      {"swap one core", counts_only(1, 2), swap_mat_core_young, {5, 6, 7}, {6, 7, 5}},
      {"swap one core back", counts_only(1, 2), swap_mat_young_core, {6, 7, 5}, {5, 6, 7}},
      {"extra rows kept", counts_only(1, 2), swap_mat_core_young, {5, 6, 7, 8}, {6, 7, 5, 8}},
      {"L X through the copy", g, apyg_times_mat_apy_order, {6, 10}, {12, 46}},
      {"L X", g, apyg_factor_times_mat, {6, 10}, {12, 46}},
      {"L X, extra row kept", g, apyg_factor_times_mat, {6, 10, -1}, {12, 46, -1}},
      {"L' X", g, apyg_factor_t_times_mat, {6, 10}, {22, 40}},
      {"inv(R') X", g, apygi_t_solve_mat_young_first, {10, 6}, {1.75, 3}},
      {"inv(R) X", g, apygi_solve_mat_young_first, {8, 7}, {2, 2.5}},
      {"inv(R) X of the inverse", gi, apygi_solve_mat_young_first, {1, 1}, {2, 3}},
      {"inv(R') X of the inverse", gi, apygi_t_solve_mat_young_first, {1, 1}, {3, 2}},
      {"inv(R') X of the inverse, G_apy (1, 1)", gi, apygi_t_solve_mat_young_first, {2, 3}, {7, 6}},
  };
  for (const Case& c : cases) {
    Matrix<double> x = column(c.in);
    c.op(c.a, x);
    EXPECT_EQ(x, column(c.out)) << c.name;
  }
  // The vector forms on the same cases.
  std::vector<double> v{10, 6};
  apygi_t_solve_vec_young_first(g, v);
  EXPECT_EQ(v, (std::vector<double>{1.75, 3}));
  v = {8, 7};
  apygi_solve_vec_young_first(g, v);
  EXPECT_EQ(v, (std::vector<double>{2, 2.5}));
  v = {6, 10};
  apyg_factor_times_vec(g, v);
  EXPECT_EQ(v, (std::vector<double>{12, 46}));
  v = {1, 2, 3};
  swap_vec_core_young(counts_only(2, 1), v);
  EXPECT_EQ(v, (std::vector<double>{3, 1, 2}));
  swap_vec_young_core(counts_only(2, 1), v);
  EXPECT_EQ(v, (std::vector<double>{1, 2, 3}));

  // Dense factor [2, 0; 1, 3], garbage above the diagonal.
  sparse::densem L;
  L.n = 2;
  L.a = Matrix<double>::from_rows({{2, 99}, {1, 3}});
  Matrix<double> x = column({1, 1});
  densem_factor_times_mat(L, x);
  EXPECT_EQ(x, column({2, 4}));
  x = column({1, 1});
  densem_factor_t_solve_mat(L, x);
  EXPECT_DOUBLE_EQ(x(0, 0), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(x(1, 0), 1.0 / 3.0);

  // No columns: nothing changes.
  Matrix<double> none(2, 0);
  apyg_factor_times_mat(g, none);
  apygi_t_solve_mat_young_first(g, none);
  apyg_times_mat_apy_order(g, none);
  EXPECT_EQ(none.rows(), 2);
}

// Blocks large enough for BLAS to split its sums and for the scalings to run
// on the team. On teams 1 and 3 every product and solve gives the bits of its
// formula written out with BLAS on the same team and plain loops (BLAS may
// round differently on another team; the loops never do). The APY-order
// product forms B' X_c whole, then adds the diagonal term; against long
// double its values agree to rounding.
TEST(HmatrixProductsAtSize, LoopsOnTeamsOneAndThreeKeepTheBits) {
  const int32_t nc = 700, ny = 2000;
  const int64_t n = nc + ny, cols = 40;
  genomic::apy_structure f = hmx::random_apy_blocks(nc, ny, 0.0, 7);
  int32_t info = -1;
  CHOLESKY_APYG(f, info, 2);
  ASSERT_EQ(info, 0);
  Matrix<double> x0(n, cols);
  hmx::HmatrixSplitMix rng{31};
  for (int64_t k = 0; k < cols; ++k)
    for (int64_t i = 0; i < n; ++i) x0(i, k) = static_cast<double>(rng.next() >> 11) * 0x1.0p-52 - 1.0;

  const BlasInt bnc = nc, bny = ny, bcols = static_cast<BlasInt>(cols), ld = static_cast<BlasInt>(n);
  const double one = 1.0, minus_one = -1.0, zero = 0.0;
  double* lpp = f.Gpp->data();
  double* b = f.Gpy.ref().data;
  const std::vector<double>& s = *f.Gyy;
  // Rows r0.. of every column times (or over) s.
  const auto scale = [&](Matrix<double>& x, int64_t r0, bool divide) {
    for (int64_t k = 0; k < cols; ++k)
      for (int64_t j = 0; j < ny; ++j) {
        double& v = x(r0 + j, k);
        v = divide ? v / s[static_cast<size_t>(j)] : v * s[static_cast<size_t>(j)];
      }
  };
  struct Case {
    const char* name;
    void (*op)(const genomic::apy_structure&, runtime::MatrixRef<double>);
    std::function<void(Matrix<double>&)> formula;
  };
  const Case cases[] = {
      {"L X in APY order", apyg_times_mat_apy_order,
       [&](Matrix<double>& x) {
         const Matrix<double> old = x;
         dtrmm_("L", "L", "N", "N", &bnc, &bcols, &one, lpp, &bnc, x.data(), &ld, 1, 1, 1, 1);
         dgemm_("T", "N", &bny, &bcols, &bnc, &one, b, &bnc, old.data(), &ld, &zero, x.data() + nc, &ld, 1, 1);
         for (int64_t k = 0; k < cols; ++k)
           for (int64_t j = 0; j < ny; ++j) x(nc + j, k) += s[static_cast<size_t>(j)] * old(nc + j, k);
       }},
      {"L X", apyg_factor_times_mat,
       [&](Matrix<double>& x) {
         scale(x, nc, false);
         dgemm_("T", "N", &bny, &bcols, &bnc, &one, b, &bnc, x.data(), &ld, &one, x.data() + nc, &ld, 1, 1);
         dtrmm_("L", "L", "N", "N", &bnc, &bcols, &one, lpp, &bnc, x.data(), &ld, 1, 1, 1, 1);
       }},
      {"L' X", apyg_factor_t_times_mat,
       [&](Matrix<double>& x) {
         dtrmm_("L", "L", "T", "N", &bnc, &bcols, &one, lpp, &bnc, x.data(), &ld, 1, 1, 1, 1);
         dgemm_("N", "N", &bnc, &bcols, &bny, &one, b, &bnc, x.data() + nc, &ld, &one, x.data(), &ld, 1, 1);
         scale(x, nc, false);
       }},
      {"inv(R') X", apygi_t_solve_mat_young_first,
       [&](Matrix<double>& x) {
         dtrsm_("L", "L", "T", "N", &bnc, &bcols, &one, lpp, &bnc, x.data() + ny, &ld, 1, 1, 1, 1);
         dgemm_("T", "N", &bny, &bcols, &bnc, &minus_one, b, &bnc, x.data() + ny, &ld, &one, x.data(), &ld, 1, 1);
         scale(x, 0, true);
       }},
      {"inv(R) X", apygi_solve_mat_young_first,
       [&](Matrix<double>& x) {
         scale(x, 0, true);
         dgemm_("N", "N", &bnc, &bcols, &bny, &minus_one, b, &bnc, x.data(), &ld, &one, x.data() + ny, &ld, 1, 1);
         dtrsm_("L", "L", "N", "N", &bnc, &bcols, &one, lpp, &bnc, x.data() + ny, &ld, 1, 1, 1, 1);
       }},
  };
  Matrix<double> apy_order;
  for (int team : {1, 3}) {
    runtime::TeamScope scope;
    scope.set(team);
    for (const Case& c : cases) {
      Matrix<double> got = x0, want = x0;
      c.op(f, got);
      c.formula(want);
      EXPECT_TRUE(got == want) << c.name << ", team " << team;
      if (team == 3 && c.op == apyg_times_mat_apy_order) apy_order = got;
    }
  }
  // L X in long double, from the factor's blocks.
  ASSERT_EQ(apy_order.rows(), n);
  double worst = 0.0, largest = 0.0;
  for (int64_t k = 0; k < cols; ++k)
    for (int64_t i = 0; i < n; ++i) {
      long double v = 0.0L;
      if (i < nc) {
        for (int64_t c = 0; c <= i; ++c) v += static_cast<long double>((*f.Gpp)(i, c)) * x0(c, k);
      } else {
        for (int64_t c = 0; c < nc; ++c) v += static_cast<long double>(f.Gpy.ref()(c, i - nc)) * x0(c, k);
        v += static_cast<long double>(s[static_cast<size_t>(i - nc)]) * x0(i, k);
      }
      worst = std::max(worst, std::abs(apy_order(i, k) - static_cast<double>(v)));
      largest = std::max(largest, std::abs(static_cast<double>(v)));
    }
  EXPECT_LT(worst, 1e-13 * largest);
}

TEST_F(HmatrixProducts, ReorderingsRoundTrip) {
  const Matrix<double> x = hc.X;
  Matrix<double> y = x;
  permute_mat_to_apy(fg, y);
  EXPECT_EQ(y, hc.rows_of_x(*fg.iperm, false, fg.nCore));
  swap_mat_core_young(fg, y);
  EXPECT_EQ(y, hc.rows_of_x(*fg.iperm, true, fg.nCore));
  swap_mat_young_core(fg, y);
  permute_mat_from_apy(fg, y);
  EXPECT_EQ(y, x);
  std::vector<double> v(x.data(), x.data() + hc.n);
  const std::vector<double> v0 = v;
  permute_vec_to_apy(fg, v);
  EXPECT_NE(v, v0);
  permute_vec_from_apy(fg, v);
  EXPECT_EQ(v, v0);
}

TEST(HmatrixShapes, RefusedWithALine) {
  const genomic::apy_structure g = small_factor(2.0, 1.0, 4.0);
  genomic::apy_structure bad_perm = g;
  (*bad_perm.iperm)[1] = 3;
  sparse::densem L;
  L.n = 2;
  L.a = Matrix<double>(2, 2, 1.0);
  struct Case {
    std::function<void()> call;
    const char* line;
  };
  Matrix<double> one_row(1, 1), three_rows(3, 1);
  std::vector<double> two{1, 2};
  const Case cases[] = {
      {[&] { apyg_factor_times_mat(g, one_row); }, "apyg_factor_times_mat: fewer rows than nCore + nYoung\n"},
      {[&] { swap_mat_core_young(g, one_row); }, "swap_mat_core_young: fewer rows than nCore + nYoung\n"},
      {[&] { permute_mat_to_apy(bad_perm, three_rows); }, "permute_mat_to_apy: iperm does not fit the rows\n"},
      {[&] { permute_mat_to_apy(g, three_rows); }, "permute_mat_to_apy: iperm does not fit the rows\n"},
      {[&] { permute_mat_from_apy(g, one_row); }, "permute_mat_from_apy: iperm does not fit the rows\n"},
      {[&] { permute_vec_to_apy(counts_only(1, 1), two); }, "permute_vec_to_apy: iperm is absent\n"},
      {[&] { densem_factor_times_mat(L, three_rows); },
       "densem_factor_times_mat: the order of the factor differs from the rows\n"},
      {[&] { apygi_solve_mat_young_first(counts_only(1, 1), three_rows); },
       "apygi_solve_mat_young_first: the APY blocks do not match nCore and nYoung\n"},
      // No core animal: the BLAS argument check.
      {[&] { apygi_t_solve_mat_young_first(counts_only(0, 0), three_rows); },
       " ** On entry to DTRSM parameter number  9 had an illegal value\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(orvex::test::expect_stop(c.call), c.line);
}

}  // namespace
}  // namespace orvex::singlestep
