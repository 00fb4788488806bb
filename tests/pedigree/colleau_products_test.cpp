// Colleau products against the dense relationship matrix: the tabular matrix
// (with Gamma for metafounders) and a dense T D T' built row by row, on random
// pedigrees with unknown parents, groups, selfing and metafounders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <utility>
#include <vector>

#include "pedigree/colleau_products.h"
#include "pedigree/inbreeding_ml.h"

namespace orvex::pedigree {
namespace {

// Parents-first table of n animals; parents are earlier animals, unknown (0,
// only when !mf) or codes n+1..n+g (groups or metafounders).
std::vector<int32_t> random_table(std::mt19937& rng, int32_t n, int32_t g, bool mf) {
  std::vector<int32_t> ped(2 * static_cast<size_t>(n), 0);
  for (int32_t i = 1; i <= n; ++i) {
    for (int c = 0; c < 2; ++c) {
      const unsigned kind = rng() % 8;
      int32_t p = 0;
      if (i > 1 && kind >= 3) {
        // Mostly close relatives (recent animals), sometimes any earlier one.
        p = kind == 7 ? 1 + static_cast<int32_t>(rng() % (i - 1))
                      : std::max(1, i - 1 - static_cast<int32_t>(rng() % 6));
      } else if (g > 0 && (mf || kind < 2)) {
        p = n + 1 + static_cast<int32_t>(rng() % g);
      } else if (mf) {
        p = n + 1;
      }
      ped[2 * (i - 1) + c] = p;
    }
    if (i > 2 && rng() % 9 == 0) ped[2 * (i - 1) + 1] = ped[2 * (i - 1)];  // selfing
  }
  return ped;
}

std::vector<double> random_gamma(std::mt19937& rng, int32_t g) {
  std::uniform_real_distribution<double> u(-0.3, 0.6);
  std::vector<double> M(static_cast<size_t>(g) * g), G(static_cast<size_t>(g) * g, 0.0);
  for (auto& v : M) v = u(rng);
  for (int32_t i = 0; i < g; ++i)
    for (int32_t j = 0; j < g; ++j) {
      double s = i == j ? 0.3 : 0.0;
      for (int32_t k = 0; k < g; ++k) s += M[i + k * g] * M[j + k * g];
      G[i + j * g] = s / g;
    }
  return G;
}

// Dense A = T B T' of the standard configuration: T(i,:) = e_i + (T(s,:) + T(d,:))/2
// over known parents, B the Mendelian variances ((w - F(s)) - F(d))/4.
std::vector<double> dense_standard(const std::vector<int32_t>& ped, const std::vector<double>& F) {
  const int32_t n = static_cast<int32_t>(ped.size() / 2);
  std::vector<double> T(static_cast<size_t>(n) * n, 0.0), A(static_cast<size_t>(n) * n, 0.0);
  auto t = [&](int32_t i, int32_t j) -> double& { return T[static_cast<size_t>(i - 1) * n + (j - 1)]; };
  std::vector<double> B(n);
  for (int32_t i = 1; i <= n; ++i) {
    t(i, i) = 1.0;
    const int32_t s = ped[2 * (i - 1)], d = ped[2 * (i - 1) + 1];
    int unknown = 0;
    for (int32_t p : {s, d}) {
      if (p >= 1 && p <= n) {
        for (int32_t j = 1; j <= n; ++j) t(i, j) += 0.5 * t(p, j);
      } else {
        ++unknown;
      }
    }
    B[i - 1] = (2.0 + unknown - F[s] - F[d]) / 4.0;
  }
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= n; ++j) {
      double s = 0.0;
      for (int32_t k = 1; k <= n; ++k) s += t(i, k) * B[k - 1] * t(j, k);
      A[static_cast<size_t>(j - 1) * n + (i - 1)] = s;
    }
  return A;
}

std::vector<double> dense_times(const std::vector<double>& A, const std::vector<double>& x) {
  const size_t N = x.size();
  std::vector<double> y(N, 0.0);
  for (size_t j = 0; j < N; ++j)
    for (size_t i = 0; i < N; ++i) y[i] += A[j * N + i] * x[j];
  return y;
}

void expect_close(const std::vector<double>& got, const std::vector<double>& want, size_t count, const char* what) {
  for (size_t i = 0; i < count; ++i)
    ASSERT_NEAR(got[i], want[i], 1e-12 * (1.0 + std::abs(want[i]))) << what << " at " << i;
}

struct MfCase {
  std::vector<int32_t> ped;
  std::vector<double> gamma, A, F;
  int32_t n, g;
};

MfCase mf_case(std::mt19937& rng, int32_t n, int32_t g) {
  MfCase c{random_table(rng, n, g, true), random_gamma(rng, g), {}, {}, n, g};
  const int32_t N = n + g;
  c.A.assign(static_cast<size_t>(N) * N, 0.0);
  tabular_relationship_matrix(c.ped, c.A, N, c.gamma, g);
  c.F.assign(N + 1, 0.0);
  for (int32_t i = 1; i <= N; ++i) c.F[i] = c.A[static_cast<size_t>(i - 1) * (N + 1)] - 1.0;
  return c;
}

TEST(Colleau, StandardProductMatchesDenseWithGroups) {
  std::mt19937 rng(11);
  std::normal_distribution<double> z;
  for (int trial = 0; trial < 8; ++trial) {
    const int32_t n = 5 + static_cast<int32_t>(rng() % 60), g = trial % 3;
    const auto ped = random_table(rng, n, g, false);
    std::vector<double> F(n + g + 1, 0.0);
    // Animals' own F from the tabular matrix; groups get F = 0 on even trials.
    std::vector<double> At(static_cast<size_t>(n) * n);
    tabular_relationship_matrix(ped, At, n);
    for (int32_t i = 1; i <= n; ++i) F[i] = At[static_cast<size_t>(i - 1) * (n + 1)] - 1.0;
    for (int32_t j = 1; j <= g; ++j) F[n + j] = trial % 2 ? 0.1 * j : 0.0;
    const auto A = dense_standard(ped, F);
    if (trial % 2 == 0) expect_close(A, At, At.size(), "T B T' vs tabular");
    std::vector<double> x(n), y(n + 3, 7.0), work(n);
    for (auto& v : x) v = z(rng);
    ASSERT_EQ(colleau_a_times_vector(n, ped, F, y, x, work), kColleauOk);
    expect_close(y, dense_times(A, x), n, "A x");
    EXPECT_EQ(y[n], 7.0) << "beyond n untouched";
    // Columns through the precomputed variances.
    std::vector<double> D(n), col(n + g), w(n + g);
    ASSERT_EQ(colleau_mendelian_variances(n, ped, F, D, false), kColleauOk);
    for (int32_t k = 1; k <= n; ++k) {
      ASSERT_EQ(colleau_a_column(n, ped, D, k, col, w, 0, {}), kColleauOk);
      std::vector<double> want(A.begin() + static_cast<size_t>(k - 1) * n, A.begin() + static_cast<size_t>(k) * n);
      expect_close(col, want, n, "standard column");
    }
  }
}

TEST(Colleau, MetafounderProductsMatchTabularWithGamma) {
  std::mt19937 rng(12);
  std::normal_distribution<double> z;
  for (int trial = 0; trial < 8; ++trial) {
    const int32_t n = 4 + static_cast<int32_t>(rng() % 60), g = 1 + trial % 4, N = n + g;
    const auto c = mf_case(rng, n, g);
    std::vector<double> x(N), y(N + 2, 5.0), work(N);
    for (auto& v : x) v = z(rng);
    ASSERT_EQ(colleau_a_times_vector_mf(n, c.ped, c.F, y, x, work, c.gamma, g), kColleauOk);
    const auto want = dense_times(c.A, x);
    expect_close(y, want, N, "A x with metafounders");
    EXPECT_EQ(y[N], 0.0) << "cleared beyond the codes";

    // The same pedigree with the metafounders coded first.
    std::vector<int32_t> first(2 * static_cast<size_t>(N), 0);
    auto recode = [&](int32_t p) { return p > n ? p - n : (p >= 1 ? p + g : 0); };
    for (int32_t i = 1; i <= n; ++i)
      for (int k = 0; k < 2; ++k) first[2 * (g + i - 1) + k] = recode(c.ped[2 * (i - 1) + k]);
    std::vector<double> F1(N + 1, 0.0), x1(N), y1(N);
    for (int32_t i = 1; i <= N; ++i) {
      F1[recode(i)] = c.F[i];
      x1[recode(i) - 1] = x[i - 1];
    }
    ASSERT_EQ(colleau_a_times_vector_mf_first(first, F1, y1, x1, c.gamma, g), kColleauOk);
    for (int32_t i = 1; i <= N; ++i)
      ASSERT_NEAR(y1[recode(i) - 1], want[i - 1], 1e-12 * (1 + std::abs(want[i - 1]))) << i;

    // Single columns, lists of columns and blocks of vectors.
    std::vector<double> D(n), col(N), w(N);
    ASSERT_EQ(colleau_mendelian_variances(n, c.ped, c.F, D, true), kColleauOk);
    std::vector<int32_t> list;
    for (int32_t k = 1; k <= N; ++k) {
      ASSERT_EQ(colleau_a_column_mf(n, c.ped, D, k, col, w, g, c.gamma), kColleauOk);
      std::vector<double> want_col(c.A.begin() + static_cast<size_t>(k - 1) * N,
                                   c.A.begin() + static_cast<size_t>(k) * N);
      expect_close(col, want_col, N, "column");
      if (k % 3 != 1) list.push_back(k);
    }
    const int32_t ncol = static_cast<int32_t>(list.size());
    std::vector<double> Y(static_cast<size_t>(N) * ncol), W(Y.size());
    ASSERT_EQ(colleau_a_columns_mf(n, c.ped, D, ncol, list, Y, W, c.gamma, g), kColleauOk);
    for (int32_t q = 0; q < ncol; ++q)
      for (int32_t i = 1; i <= N; ++i)
        ASSERT_NEAR(Y[static_cast<size_t>(i - 1) * ncol + q], c.A[static_cast<size_t>(list[q] - 1) * N + (i - 1)],
                    1e-12)
            << "list column " << q;
    const int32_t nv = 11;
    std::vector<double> X(static_cast<size_t>(N) * nv), YM(X.size()), WM(X.size());
    for (auto& v : X) v = z(rng);
    ASSERT_EQ(colleau_a_times_matrix_mf(n, c.ped, D, nv, YM, X, WM, c.gamma, g), kColleauOk);
    for (int32_t q = 0; q < nv; ++q) {
      std::vector<double> xq(N);
      for (int32_t i = 0; i < N; ++i) xq[i] = X[static_cast<size_t>(i) * nv + q];
      const auto yq = dense_times(c.A, xq);
      for (int32_t i = 0; i < N; ++i)
        ASSERT_NEAR(YM[static_cast<size_t>(i) * nv + q], yq[i], 1e-12 * (1 + std::abs(yq[i])));
    }
    for (int threads : {1, 3}) {
      std::vector<double> YP(X.size(), -1.0);
      ASSERT_EQ(colleau_a_times_matrix_mf_parallel(n, c.ped, D, nv, YP, X, c.gamma, g, threads), kColleauOk);
      EXPECT_EQ(YP, YM) << "same bits on " << threads << " threads";
    }
  }
}

TEST(Colleau, HandCases) {
  // Animal 3 of unknown parents and nobody's parent: its column is D(3) at 3.
  const std::vector<int32_t> ped{0, 0, 0, 0, 0, 0, 1, 1};  // 4 is 1 selfed
  const std::vector<double> F{0, 0, 0, 0, 0.5};
  std::vector<double> D(4), y(4), w(4);
  ASSERT_EQ(colleau_mendelian_variances(4, ped, F, D, false), kColleauOk);
  EXPECT_EQ(D, (std::vector<double>{1, 1, 1, 0.5}));
  ASSERT_EQ(colleau_a_column(4, ped, D, 3, y, w, 0, {}), kColleauOk);
  EXPECT_EQ(y, (std::vector<double>{0, 0, 1, 0}));
  // Column of 1: a(1,4) = 1 (both halves), a(4,4) = 1.5.
  ASSERT_EQ(colleau_a_column(4, ped, D, 1, y, w, 0, {}), kColleauOk);
  EXPECT_EQ(y, (std::vector<double>{1, 0, 0, 1}));
  ASSERT_EQ(colleau_a_column(4, ped, D, 4, y, w, 0, {}), kColleauOk);
  EXPECT_EQ(y, (std::vector<double>{1, 0, 0, 1.5}));
  // A group parent with F = 0.4 lowers the progeny's variance by 0.1.
  const std::vector<int32_t> gped{0, 0, 3, 1};
  const std::vector<double> gF{0, 0, 0, 0.4};
  std::vector<double> x{0, 1}, gy(2), gw(2);
  ASSERT_EQ(colleau_a_times_vector(2, gped, gF, gy, x, gw), kColleauOk);
  EXPECT_DOUBLE_EQ(gy[1], 0.75 + 0.25 - 0.1);
  // The rule with F = 0 at every unknown parent: the group's F does not
  // enter, and a table ending at n serves.
  std::vector<double> gD(2);
  ASSERT_EQ(colleau_mendelian_variances(2, gped, gF, gD, MendelianRule::unknown_parents_zero), kColleauOk);
  EXPECT_EQ(gD, (std::vector<double>{1.0, 0.75}));
  ASSERT_EQ(colleau_mendelian_variances(2, gped, std::span<const double>(gF.data(), 3), gD,
                                        MendelianRule::unknown_parents_zero),
            kColleauOk);
  ASSERT_EQ(colleau_mendelian_variances(2, gped, gF, gD, MendelianRule::standard), kColleauOk);
  EXPECT_DOUBLE_EQ(gD[1], 0.75 - 0.1);
  // Range passes: the constant form passes v + c on; the others skip zeros.
  const std::vector<int32_t> rp{0, 0, 1, 0, 2, 1};
  std::vector<double> v{0, 0, 1};
  ASSERT_EQ(backward_pass_range(3, rp, 1, 3, v), 0);
  EXPECT_EQ(v, (std::vector<double>{0.75, 0.5, 1.0}));
  std::vector<double> vc{0, 0, 0};
  ASSERT_EQ(backward_pass_range_const(3, rp, 2, 3, 1.0, vc), 0);
  EXPECT_EQ(vc, (std::vector<double>{1.25, 1.5, 1.0}));
  std::vector<double> vh{4, 4, 4};
  ASSERT_EQ(backward_pass_range_mf(rp, 3, 2, vh), 0);
  EXPECT_EQ(vh, (std::vector<double>{4, 4, 4}));
}

TEST(Colleau, BadTablesAndSizesGiveStatus) {
  const std::vector<double> gamma{1.0};
  const std::vector<double> F(5, 0.0), x(4, 1.0);
  struct Case {
    std::vector<int32_t> ped;
    int want_std, want_mf;
  };
  const Case cases[] = {
      {{0, 0, 3, 0, 1, 2}, kColleauBadParent, kColleauBadParent},  // parent after progeny
      {{0, 0, 1, 9, 1, 2}, kColleauBadParent, kColleauBadParent},  // code beyond every table
      {{4, 4, 1, 4, 1, 2}, kColleauOk, kColleauOk},                // group/metafounder 4
      {{0, 0, 1, 0, 1, 2}, kColleauOk, kColleauBadParent},         // unknown parent with metafounders
  };
  for (const auto& c : cases) {
    std::vector<double> y(4, 9.0), w(4);
    EXPECT_EQ(colleau_a_times_vector(3, c.ped, F, y, x, w), c.want_std);
    if (c.want_std != kColleauOk) {
      EXPECT_EQ(y[0], 0.0);
    }
    std::vector<double> ym(4, 9.0);
    EXPECT_EQ(colleau_a_times_vector_mf(3, c.ped, F, ym, x, w, gamma, 1), c.want_mf);
    std::vector<double> D(3, 0.5);
    EXPECT_EQ(colleau_a_column_mf(3, c.ped, D, 3, ym, w, 1, gamma), c.want_mf);
    std::vector<double> Y(8), W(8), X(8, 1.0);
    EXPECT_EQ(colleau_a_times_matrix_mf(3, c.ped, D, 2, Y, X, W, gamma, 1), c.want_mf);
  }
  const std::vector<int32_t> ok{0, 0, 1, 0, 1, 2};
  std::vector<double> y(2), w(4), D(3, 1.0);
  EXPECT_EQ(colleau_a_times_vector(3, ok, F, y, x, w), kColleauBadSize);
  EXPECT_EQ(colleau_a_column(3, ok, D, 4, w, w, 0, {}), kColleauBadSize);              // code beyond n
  EXPECT_EQ(colleau_a_times_vector_mf(3, ok, F, w, x, w, gamma, 2), kColleauBadSize);  // Gamma too small
}

TEST(Colleau, ColumnFormGivesTheTableFormsBitsAndRefusesLateOrNegativeParents) {
  std::mt19937 rng(23);
  std::normal_distribution<double> z;
  const int32_t n = 300;
  const auto ped = random_table(rng, n, 0, false);
  std::vector<int32_t> sire(n), dam(n);
  for (int32_t i = 0; i < n; ++i) sire[i] = ped[2 * i], dam[i] = ped[2 * i + 1];
  std::vector<double> F(n + 1, 0.0), x(n);
  for (int32_t i = 1; i <= n; ++i) F[i] = 0.01 * (i % 7);
  for (auto& v : x) v = z(rng);
  std::vector<double> want(n), got(n + 1, 7.0), w(n), w2(n, 5.0);
  ASSERT_EQ(colleau_a_times_vector(n, ped, F, want, x, w), kColleauOk);
  ASSERT_EQ(colleau_a_times_vector_columns(n, sire, dam, F, got, x, w2), kColleauOk);
  EXPECT_EQ(std::vector<double>(got.begin(), got.begin() + n), want);
  EXPECT_EQ(got[n], 7.0) << "beyond n untouched";
  // Sire of animal 2 is animal 2 itself; dam of animal 3 is a negative code
  // (the table form takes it as unknown, the column form refuses it).
  const std::vector<double> F3(4, 0.0), x3(3, 1.0);
  struct Case {
    std::vector<int32_t> sire, dam;
    int want;
  };
  const Case cases[] = {{{0, 2, 1}, {0, 0, 2}, kColleauBadParent},
                        {{0, 1, 1}, {0, 0, -1}, kColleauBadParent},
                        {{0, 1, 1}, {0, 0, 2}, kColleauOk}};
  for (const Case& c : cases) {
    std::vector<double> y(3, 9.0), w3(3);
    EXPECT_EQ(colleau_a_times_vector_columns(3, c.sire, c.dam, F3, y, x3, w3), c.want);
  }
  std::vector<double> y(2), w3(3);
  EXPECT_EQ(colleau_a_times_vector_columns(3, cases[2].sire, cases[2].dam, F3, y, x3, w3), kColleauBadSize);
}

}  // namespace
}  // namespace orvex::pedigree

namespace orvex::pedigree {
namespace {

TEST(Colleau, ListColumnsGatherRowsAtASecondList) {
  // Metafounder table of 30 animals and 3 metafounders: 21 columns (blocks of
  // 8, 8 and 5, with codes 0 and metafounder codes among them) gathered at 13
  // rows, on 1 and 3 threads, against the dense tabular matrix.
  std::mt19937 rng(95);
  const MfCase c = mf_case(rng, 30, 3);
  const int32_t N = c.n + c.g;
  std::vector<double> D(c.n);
  ASSERT_EQ(colleau_mendelian_variances(c.n, c.ped, c.F, D, true), kColleauOk);
  std::vector<int32_t> cols, rows = {33, 0, 1, 30, 12, 12, 7, 31, 0, 29, 5, 18, 2};
  for (int32_t k = 0; k < 21; ++k) cols.push_back(k % 7 == 3 ? 0 : 1 + (k * 11) % N);
  std::vector<std::vector<double>> results;
  for (const int threads : {1, 3}) {
    std::vector<double> out(rows.size() * cols.size(), -9.0);
    std::vector<int64_t> done;
    ASSERT_EQ(colleau_a_list_columns(c.n, c.ped, D, cols, rows, c.gamma, c.g,
                                     dense::MatrixRef<double>(out.data(), 13, 21), threads, "test",
                                     [&](int64_t k) { done.push_back(k); }),
              kColleauOk);
    for (size_t j = 0; j < rows.size(); ++j)
      for (size_t i = 0; i < cols.size(); ++i) {
        const int32_t r = rows[j], k = cols[i];
        const double want =
            r == 0 || k == 0 ? 0.0 : c.A[static_cast<size_t>(r - 1) + static_cast<size_t>(k - 1) * N];
        ASSERT_NEAR(out[j + i * rows.size()], want, 1e-13) << r << " " << k;
      }
    // Progress reports come with a team of one only.
    const std::vector<int64_t> want_done = threads == 1 ? std::vector<int64_t>{8, 16, 21} : std::vector<int64_t>{};
    EXPECT_EQ(done, want_done);
    results.push_back(out);
  }
  EXPECT_EQ(results[0], results[1]);
  // Codes outside 0..n+g and an output too small give a status, nothing written.
  std::vector<double> out(4, -9.0);
  const std::vector<int32_t> bad = {34}, one = {1};
  EXPECT_EQ(
      colleau_a_list_columns(c.n, c.ped, D, bad, one, c.gamma, c.g, dense::MatrixRef<double>(out.data(), 2, 2)),
      kColleauBadSize);
  EXPECT_EQ(
      colleau_a_list_columns(c.n, c.ped, D, one, bad, c.gamma, c.g, dense::MatrixRef<double>(out.data(), 2, 2)),
      kColleauBadSize);
  EXPECT_EQ(
      colleau_a_list_columns(c.n, c.ped, D, cols, one, c.gamma, c.g, dense::MatrixRef<double>(out.data(), 2, 2)),
      kColleauBadSize);
  EXPECT_EQ(out, std::vector<double>(4, -9.0));
}

}  // namespace
}  // namespace orvex::pedigree

namespace orvex::pedigree {
namespace {

TEST(Colleau, AncestorTableKeepsCodeOrder) {
  // Six animals and one extra code 7: the ancestors of 5 are 3 and 1.
  const std::vector<int32_t> ped = {7, 7, 7, 7, 1, 7, 2, 2, 3, 7, 4, 1};
  const std::vector<double> D = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  struct Case {
    std::vector<int32_t> cols, rows;
    bool reduced;
    int32_t n;
    std::vector<int32_t> table, code;
    std::vector<double> D;
  };
  const Case cases[] = {
      {{5}, {0, 5}, true, 3, {4, 4, 1, 4, 2, 4}, {0, 1, 0, 2, 0, 3, 0, 4}, {0.1, 0.3, 0.5}},
      {{7}, {3, 7}, true, 2, {3, 3, 1, 3}, {0, 1, 0, 2, 0, 0, 0, 3}, {0.1, 0.3}},
      {{4}, {}, true, 2, {3, 3, 1, 1}, {0, 0, 1, 0, 2, 0, 0, 3}, {0.2, 0.4}},
      {{6}, {5}, false, 6, {}, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
  };
  for (const Case& c : cases) {
    ColleauSubTable sub;
    EXPECT_EQ(colleau_ancestor_table(6, ped, D, 1, c.cols, c.rows, sub), c.reduced);
    EXPECT_EQ(sub.n, c.n);
    EXPECT_EQ(sub.table, c.table);
    EXPECT_EQ(sub.code, c.code);
    EXPECT_EQ(sub.D, c.D);
  }
}

TEST(Colleau, ListColumnsOnAncestorsGiveTheWholeTablesBits) {
  // Three lines of descent that never mix (parents from the animal's own
  // line, else an extra code): columns from one line gathered at rows of
  // another leave the third line out of the passes. Every element must equal,
  // to the bit, one column of the block product over the whole table, in both
  // forms (metafounders; unknown parents as one extra code related by 0), on
  // teams of 1, 3 and 4, with passes of every width.
  std::mt19937 rng(120);
  const int32_t n = 1500;
  for (const int32_t g : {3, 1}) {
    std::vector<int32_t> ped(2 * static_cast<size_t>(n));
    for (int32_t i = 1; i <= n; ++i)
      for (int c = 0; c < 2; ++c) {
        const int32_t back = 3 * (1 + static_cast<int32_t>(rng() % (rng() % 4 == 0 ? 200 : 5)));
        ped[2 * static_cast<size_t>(i - 1) + c] = i > back ? i - back : n + 1 + static_cast<int32_t>(rng() % g);
      }
    const std::vector<double> gamma = g == 3 ? random_gamma(rng, g) : std::vector<double>{0.0};
    std::vector<double> D(n);
    for (int32_t i = 0; i < n; ++i) D[i] = 0.3 + 0.001 * (i % 97);
    std::vector<int32_t> cols, rows;
    for (int32_t k = 0; k < 19; ++k) cols.push_back(k == 4 ? 0 : k == 9 ? n + g : n - 3 * k);  // line of n
    // More blocks than threads, so each thread's passes follow its own earlier
    // blocks: full blocks and short ones, a column twice in one block, a
    // metafounder column, columns far back in the line.
    for (int32_t k = 0; k < 45; ++k)
      cols.push_back(k % 13 == 5 ? cols.back() : k % 17 == 8 ? n + 1 : n - 3 * (k * k % 400));
    for (int32_t k = 0; k < 11; ++k) rows.push_back(k == 2 ? 0 : k == 6 ? n + 1 : n - 1 - 3 * k * k);
    rows.push_back(n);
    ColleauSubTable sub;
    ASSERT_TRUE(colleau_ancestor_table(n, ped, D, g, cols, rows, sub));
    EXPECT_LE(sub.n, 2 * n / 3 + 1) << "the third line is left out";
    std::vector<double> want(rows.size() * cols.size(), 0.0), Y(static_cast<size_t>(n + g)), W(Y.size());
    for (size_t i = 0; i < cols.size(); ++i) {
      if (cols[i] == 0) continue;
      ASSERT_EQ(colleau_a_columns_mf(n, ped, D, 1, std::span<const int32_t>(&cols[i], 1), Y, W, gamma, g),
                kColleauOk);
      for (size_t j = 0; j < rows.size(); ++j)
        if (rows[j] != 0) want[j + i * rows.size()] = Y[static_cast<size_t>(rows[j] - 1)];
    }
    // Every width of pass (0: the machine's choice) on each team, each
    // thread with its own array (layouts 0 and 1) or the team sharing one,
    // with a work room of the call's own or one kept through all
    // the calls (left by calls of other widths, layouts and teams).
    ColleauListRoom kept;
    for (const int32_t layout : {0, 1, 2})
      for (const int32_t width : {0, 1, 2, 4, 8}) {
        colleau_list_state().width = width;
        colleau_list_state().layout = layout;
        for (const int threads : {1, 3, 4})
          for (ColleauListRoom* room : {static_cast<ColleauListRoom*>(nullptr), &kept}) {
            std::vector<double> out(want.size(), -9.0);
            // Each pass's hook: every column handed over once, already finished.
            std::vector<int> handed(cols.size(), 0), finished(cols.size(), 0);
            const size_t nr = rows.size();
            const auto each_pass = [&](int64_t first, int64_t count) {
              for (int64_t c = first; c < first + count; ++c) {
                std::atomic_ref<int>(handed[static_cast<size_t>(c)]).fetch_add(1);
                finished[static_cast<size_t>(c)] =
                    std::equal(out.begin() + c * static_cast<std::ptrdiff_t>(nr),
                               out.begin() + (c + 1) * static_cast<std::ptrdiff_t>(nr),
                               want.begin() + c * static_cast<std::ptrdiff_t>(nr));
              }
            };
            ASSERT_EQ(colleau_a_list_columns(n, ped, D, cols, rows, gamma, g,
                                             dense::MatrixRef<double>(out.data(), static_cast<int64_t>(rows.size()),
                                                                      static_cast<int64_t>(cols.size())),
                                             threads, "test", {}, room, each_pass),
                      kColleauOk);
            EXPECT_EQ(out, want) << "g " << g << " threads " << threads << " width " << width << " layout "
                                 << layout << " kept room " << (room != nullptr);
            EXPECT_EQ(handed, std::vector<int>(cols.size(), 1)) << "threads " << threads << " layout " << layout;
            EXPECT_EQ(finished, std::vector<int>(cols.size(), 1)) << "threads " << threads << " layout " << layout;
          }
      }
    // A kept room through chunks of columns whose ancestors differ in number
    // (the room grows and is then larger than a call needs).
    for (const int32_t layout : {1, 2}) {
      colleau_list_state().layout = layout;
      ColleauListRoom chunks;
      const std::pair<size_t, size_t> first_and_count[] = {{60, 4}, {0, 64}, {9, 3}, {19, 45}};
      for (const auto& [c0, m] : first_and_count) {
        std::vector<double> out(rows.size() * m, -9.0);
        ASSERT_EQ(colleau_a_list_columns(n, ped, D, std::span<const int32_t>(cols).subspan(c0, m), rows, gamma, g,
                                         dense::MatrixRef<double>(out.data(), static_cast<int64_t>(rows.size()),
                                                                  static_cast<int64_t>(m)),
                                         3, "test", {}, &chunks),
                  kColleauOk);
        EXPECT_TRUE(
            std::equal(out.begin(), out.end(), want.begin() + static_cast<std::ptrdiff_t>(c0 * rows.size())))
            << "g " << g << " layout " << layout << " chunk " << c0;
      }
    }
    reset_colleau_list_state();
  }
}

TEST(Colleau, ListWidthFitsTheWorkArraysInTheSharedCache) {
  // Room: the cache less 16 + team bytes an animal; each thread's work array
  // takes 8 bytes an animal and column.
  struct Case {
    int64_t animals;
    int team;
    int64_t cache;
    int32_t width;
  };
  const Case cases[] = {
      {88796, 1, 32 << 20, 8},   // 5.7 MB of 32 MB
      {88796, 8, 32 << 20, 4},   // 8 x 2.8 MB of 31.4 MB
      {300000, 8, 32 << 20, 1},  // 8 x 2.4 MB of 26.4 MB
      {300000, 1, 32 << 20, 8},
      {450000, 8, 32 << 20, 8},  // one column per thread does not fit: 8
      {1000, 0, 0, 8},           // no cache known
      {0, 3, 1 << 20, 8},        // at least one animal counted
      // The edges: 100 animals on one thread leave the cache less 1700 bytes;
      // a width of 1 needs 800, 2 needs 1600, 4 needs 3200.
      {100, 1, 2499, 8},
      {100, 1, 2500, 1},
      {100, 1, 3299, 1},
      {100, 1, 3300, 2},
      {100, 1, 4900, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(colleau_list_width(c.animals, c.team, c.cache), c.width)
        << c.animals << " " << c.team << " " << c.cache;
}

}  // namespace
}  // namespace orvex::pedigree
