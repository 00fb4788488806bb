// The A22-inverse components against dense inverses of the tabular relationship
// matrix (metafounders through Gamma; unknown parent groups with a Gamma-inverse
// through A + Q Gamma Q'), log-determinants against numpy's slogdet of the
// committed reference pedigrees, every product form, and the stops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/random_gamma.h"
#include "../common/stop_capture.h"
#include "dense/lapack_drivers.h"
#include "genomic/a22i_components.h"
#include "genomic/dense_a22_q2.h"
#include "pedigree/inbreeding_ml.h"

namespace orvex::genomic {
namespace {

using Mat = dense::Matrix<double>;

// One test pedigree of three possible kinds: metafounders, groups kept through a Gamma-inverse, or
// groups treated as unknown parents. Codes 1 to n are animals and n + 1 to n + g are groups or
// metafounders. The first fields are inputs; complete derives F and A22 from them.
struct Case {
  int32_t n = 0, g = 0;
  bool mf = false;       // metafounders (else groups: with Gamma-inverse, or removed)
  bool removed = false;  // groups become unknown parents
  std::vector<int32_t> ped, list;
  // Left empty when there are no groups or they are removed, and gamma_inverse then returns
  // nothing either.
  std::vector<double> gamma;  // g x g column-major
  std::vector<double> F;      // 0..n+g
  Mat A22;                    // the relationship matrix of the listed animals
};

// Inbreeding and the listed animals' relationships from the tabular matrix.
void complete(Case& c) {
  // Needs ped, list and the flags set, and gamma unless groups are removed or absent. Parents must
  // come before progeny in ped, as the tabular method requires.
  const int32_t N = c.n + c.g;
  std::vector<double> A(static_cast<size_t>(N) * N, 0.0);
  std::vector<int32_t> ped = c.ped;
  // Works on the local copy, because the builder and Q need the group codes in c.ped.
  if (!c.mf)
    for (int32_t& p : ped)
      if (p > c.n) p = 0;
  pedigree::tabular_relationship_matrix(ped, A, N, c.mf ? c.gamma : std::vector<double>{}, c.mf ? c.g : 0);
  c.F.assign(static_cast<size_t>(N) + 1, 0.0);
  for (int32_t i = 1; i <= N; ++i) c.F[i] = A[static_cast<size_t>(i - 1) * (N + 1)] - 1.0;
  // Plain groups carry no inbreeding of their own, so their entries are set to 0 whatever the
  // matrix holds in those rows.
  if (!c.mf)
    for (int32_t k = 1; k <= c.g; ++k) c.F[c.n + k] = 0.0;
  // F has been taken already and must be: the inbreeding given to the builder is that of A without
  // the group term, while A22 includes it.
  if (!c.mf && !c.removed && c.g > 0) {
    // Groups with covariance Gamma: A + Q Gamma Q' among the animals.
    Mat Q(c.n, c.g);
    compute_dense_q_all(c.ped, Q);
    for (int32_t i = 0; i < c.n; ++i)
      for (int32_t j = 0; j < c.n; ++j) {
        double s = 0.0;
        for (int32_t k = 0; k < c.g; ++k)
          for (int32_t l = 0; l < c.g; ++l) s += Q(i, k) * c.gamma[k + l * c.g] * Q(j, l);
        // An animal with both parents in group 1 has the shares (1, 0, ...), so its own
        // relationship grows by the first diagonal element of Gamma.
        A[i + static_cast<size_t>(j) * N] += s;
      }
  }
  const int32_t n22 = static_cast<int32_t>(c.list.size());
  c.A22 = Mat(n22, n22);
  // Rows and columns follow the order of the list, which is shuffled, so a builder that sorted its
  // animals would fail.
  for (int32_t i = 0; i < n22; ++i)
    for (int32_t j = 0; j < n22; ++j) c.A22(i, j) = A[(c.list[i] - 1) + static_cast<size_t>(c.list[j] - 1) * N];
}

// Returns a plain vector in column-major order so that the caller can own the storage its matrix
// view points to.
std::vector<double> gamma_inverse(const Case& c) {
  if (c.gamma.empty()) return {};
  Mat gi = dense::inverse_gesv_r8(dense::MatrixRef<const double>(c.gamma.data(), c.g, c.g));
  return std::vector<double>(gi.data(), gi.data() + static_cast<size_t>(c.g) * c.g);
}

Case random_case(unsigned seed, int32_t n, int32_t g, bool mf, bool removed, double fraction) {
  std::mt19937 rng(seed);
  Case c;
  c.n = n, c.g = g, c.mf = mf, c.removed = removed;
  c.ped.assign(2 * static_cast<size_t>(n), 0);
  for (int32_t i = 1; i <= n; ++i)
    for (int r = 0; r < 2; ++r) {
      const unsigned kind = rng() % 8;
      // From animal 4 on, five draws in eight give an animal among the 20 before it, held at 1 or
      // above. Otherwise the parent is a group if the case calls for one, else 0.
      int32_t p = 0;
      if (i > 3 && kind >= 3) p = std::max(1, i - 1 - static_cast<int32_t>(rng() % 20));
      else if (g > 0 && (mf || kind < 2 || i <= g)) p = n + 1 + static_cast<int32_t>((i <= g ? i - 1 : rng()) % g);
      c.ped[2 * (i - 1) + r] = p;
    }
  if (g > 0 && !removed) {
    c.gamma = test::random_gamma(rng, g, -0.3, 0.6, 0.5);
  }
  std::vector<int32_t> all(n);
  for (int32_t i = 0; i < n; ++i) all[i] = i + 1;
  std::shuffle(all.begin(), all.end(), rng);
  // At least one animal is listed, however small the fraction. The product is cut to an integer:
  // 0.15 * 250 = 37.5 gives 37.
  c.list.assign(all.begin(), all.begin() + std::max<int32_t>(1, static_cast<int32_t>(fraction * n)));
  complete(c);
  return c;
}

A22INV_COMPONENTS build(const Case& c, std::string* out = nullptr, std::vector<double>* gi_store = nullptr) {
  A22INV_COMPONENTS r;
  std::vector<double> local;
  // gamma_inv is a view into this vector, so the vector has to outlive the call of the builder.
  std::vector<double>& gi = gi_store ? *gi_store : local;
  gi = gamma_inverse(c);
  A22iBuildOptions o;
  o.mf = c.mf;
  o.remove_upg = c.removed;
  // Left unset when there is no Gamma, so the builder sees no Gamma-inverse instead of an empty
  // one.
  if (!gi.empty()) o.gamma_inv = dense::MatrixRef<const double>(gi.data(), c.g, c.g);
  const std::string text = test::capture_stdout([&] { get_a22_inverse_components(c.list, c.ped, c.F, r, o); });
  if (out) *out = text;
  return r;
}

Mat dense_a22_inverse(const Case& c) { return dense::inverse_gesv_r8(c.A22); }

Mat random_block(unsigned seed, int32_t rows, int32_t cols) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Mat X(rows, cols);
  for (int32_t j = 0; j < cols; ++j)
    for (int32_t i = 0; i < rows; ++i) X(i, j) = u(rng);
  return X;
}

void expect_close(const Mat& got, const Mat& want, double tol, const std::string& what) {
  // The tolerance grows with the largest expected element but never falls below tol itself: with a
  // largest element of 50, 1e-10 becomes 5e-9. Small elements are therefore judged on the scale of
  // the whole matrix.
  double scale = 0.0;
  for (int64_t j = 0; j < want.cols(); ++j)
    for (int64_t i = 0; i < want.rows(); ++i) scale = std::max(scale, std::fabs(want(i, j)));
  for (int64_t j = 0; j < want.cols(); ++j)
    for (int64_t i = 0; i < want.rows(); ++i)
      ASSERT_NEAR(got(i, j), want(i, j), tol * std::max(1.0, scale)) << what << " " << i << "," << j;
}

Mat multiply(const Mat& A, const Mat& X) {
  // The sums below accumulate into Y, so it has to start at zero.
  Mat Y(A.rows(), X.cols());
  for (int64_t j = 0; j < X.cols(); ++j)
    for (int64_t k = 0; k < A.cols(); ++k)
      for (int64_t i = 0; i < A.rows(); ++i) Y(i, j) += A(i, k) * X(k, j);
  return Y;
}

// Compares representations, not values, so it is stricter than ==: 0.0 and -0.0 count as
// different. It shows that two product forms do the same operations in the same order, which a
// tolerance could not. Both matrices must have the same shape.
bool same_bits(const Mat& a, const Mat& b) {
  for (int64_t j = 0; j < a.cols(); ++j)
    for (int64_t i = 0; i < a.rows(); ++i)
      if (std::memcmp(&a(i, j), &b(i, j), sizeof(double)) != 0) return false;
  return true;
}

// Every product form against the dense inverse, and the forms against each other.
void check_products(const Case& c, const A22INV_COMPONENTS& r, const std::string& what) {
  const int32_t n22 = static_cast<int32_t>(c.list.size());
  const Mat want_inv = dense_a22_inverse(c);
  const Mat X = random_block(5, n22, 64);
  const Mat want = multiply(want_inv, X);
  // The results start as NaN because a beta of 0 must overwrite them. Code that multiplied by beta
  // would keep them, since 0 * NaN is NaN.
  Mat one(n22, 64, std::numeric_limits<double>::quiet_NaN()),
      eight(n22, 64, std::numeric_limits<double>::quiet_NaN());
  // The last argument is 1 here and 8 in the next call, and the outcome must be the same to the
  // bit. One call takes the separate components and the other the record that holds them.
  A22I_TIMES_MATRIX(1.0, r.Ai11f, r.Ai21, r.Ai22, r.iperm, X, 0.0, one, 1);
  A22IC_TIMES_MATRIX(1.0, r, X, 0.0, eight, 8);
  expect_close(one, want, 1e-10, what + " block");
  EXPECT_TRUE(same_bits(one, eight)) << what;
  // Vector forms, column by column: the same bits as the block.
  Mat vec(n22, 64), rec(n22, 64), add(n22, 64), addr(n22, 64);
  for (int32_t j = 0; j < 64; ++j) {
    std::span<const double> x(&X(0, j), n22);
    a22i_times_vector(1.0, r.Ai11f, r.Ai21, r.Ai22, r.iperm, x, 0.0, std::span<double>(&vec(0, j), n22));
    a22ic_times_vector(1.0, r, x, 0.0, std::span<double>(&rec(0, j), n22));
    // The adding forms start from X itself, so with a factor of 2 the result should be X + 2 *
    // A22-inverse * X, as want_add spells out below.
    for (int32_t i = 0; i < n22; ++i) add(i, j) = addr(i, j) = X(i, j);
    a22i_times_vector_add(std::span<double>(&add(0, j), n22), 2.0, r.Ai11f, r.Ai21, r.Ai22, r.iperm, x);
    a22ic_times_vector_add(std::span<double>(&addr(0, j), n22), 2.0, r, x);
  }
  EXPECT_TRUE(same_bits(vec, one)) << what;
  EXPECT_TRUE(same_bits(rec, one)) << what;
  Mat want_add(n22, 64);
  for (int32_t j = 0; j < 64; ++j)
    for (int32_t i = 0; i < n22; ++i) want_add(i, j) = X(i, j) + 2.0 * want(i, j);
  expect_close(add, want_add, 1e-10, what + " vector add");
  EXPECT_TRUE(same_bits(add, addr)) << what;
  // The block forms that add must give the bits of the column-by-column ones, again with different
  // last arguments.
  Mat madd = X, maddr = X;
  a22i_times_matrix_add(madd, 2.0, r.Ai11f, r.Ai21, r.Ai22, r.iperm, X, 3);
  a22ic_times_matrix_add(maddr, 2.0, r, X, 8);
  EXPECT_TRUE(same_bits(madd, add)) << what;
  EXPECT_TRUE(same_bits(maddr, add)) << what;
}

// The builder's ordering step writes its ordering file in the working folder.
class A22iComponents : public orvex::test::InTempFolder {};

TEST_F(A22iComponents, ProductsMatchTheDenseInverse) {
  // Seed 1 has no groups, seeds 2 and 3 have metafounders, 4 and 6 have groups with a
  // Gamma-inverse, and in 5 the groups are removed. The builder meets each kind with a random
  // choice of listed animals.
  struct Spec {
    unsigned seed;
    int32_t n, g;
    bool mf, removed;
    double fraction;
  } specs[] = {
      {1, 30, 0, false, false, 0.4},  {2, 120, 3, true, false, 0.25}, {3, 300, 4, true, false, 0.1},
      {4, 200, 3, false, false, 0.3}, {5, 250, 5, false, true, 0.15}, {6, 90, 2, false, false, 0.4},
  };
  for (const Spec& s : specs) {
    const Case c = random_case(s.seed, s.n, s.g, s.mf, s.removed, s.fraction);
    const std::string what = "seed " + std::to_string(s.seed);
    A22INV_COMPONENTS r = build(c);
    EXPECT_EQ(r.n22, static_cast<int32_t>(c.list.size())) << what;
    // Groups that are kept are equations of block 1, next to the n11 animals that are not listed,
    // so they enlarge Ai11 and the columns of Ai21. Removed groups leave no trace there.
    EXPECT_EQ(r.nupg, s.removed ? 0 : s.g) << what;
    EXPECT_EQ(r.Ai11f.n, r.n11 + r.nupg) << what;
    EXPECT_EQ(r.Ai21.m, r.n11 + r.nupg) << what;
    check_products(c, r, what);
  }
}

// Reference pedigree written by tools/make_a22i_reference.py with numpy's slogdet.
struct Reference {
  // The determinants come from the file, while F and A22 are recomputed here by complete, so the
  // products can be checked on the same pedigree.
  Case c;
  double logdet_ainv = 0.0, logdet_a22 = 0.0;
};

Reference load_reference(const std::string& name) {
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/genomic/" + name);
  Reference r;
  int mf = 0, nlist = 0;
  in >> r.c.n >> r.c.g >> mf >> nlist;
  // A reference has either metafounders or removed groups; the format has no third kind.
  r.c.mf = mf != 0;
  r.c.removed = !r.c.mf;
  r.c.ped.resize(2 * static_cast<size_t>(r.c.n));
  for (auto& p : r.c.ped) in >> p;
  r.c.list.resize(nlist);
  for (auto& v : r.c.list) in >> v;
  if (r.c.mf) {
    // The file gives Gamma row by row, but it is stored column by column, hence i + j * g.
    r.c.gamma.resize(static_cast<size_t>(r.c.g) * r.c.g);
    for (int32_t i = 0; i < r.c.g; ++i)
      for (int32_t j = 0; j < r.c.g; ++j) in >> r.c.gamma[i + j * r.c.g];
  }
  in >> r.logdet_ainv >> r.logdet_a22;
  // Fails if the file cannot be opened or ends early. Reading the last number must not hit the end
  // of the file either, so the file has to go on after it, for instance with a line end.
  EXPECT_TRUE(in.good()) << name;
  complete(r.c);
  return r;
}

// Returns the number after the label on the first line whose first word is exactly that label. A
// longer word that merely starts with it does not match. Without such a line the test fails and 0
// comes back.
double printed_value(const std::string& out, const std::string& label) {
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string w;
    words >> w;
    if (w == label) {
      double v = 0.0;
      words >> v;
      return v;
    }
  }
  ADD_FAILURE() << "no line " << label << " in\n" << out;
  return 0.0;
}

TEST_F(A22iComponents, LogDeterminantsMatchNumpy) {
  for (const char* name : {"a22i_groups_removed.txt", "a22i_metafounders.txt"}) {
    const Reference ref = load_reference(name);
    std::string out;
    A22INV_COMPONENTS r = build(ref.c, &out);
    EXPECT_NEAR(r.logdetAinv, ref.logdet_ainv, 1e-9 * std::max(1.0, std::fabs(ref.logdet_ainv))) << name;
    // The log-determinant of A22 is taken from the printed output, whereas that of A-inverse is
    // read from the record.
    const double a22 = printed_value(out, "logdetA22");
    EXPECT_NEAR(a22, ref.logdet_a22, 1e-9 * std::max(1.0, std::fabs(ref.logdet_a22))) << name;
    EXPECT_NE(out.find("logdetAi11,rankAi11"), std::string::npos);
    check_products(ref.c, r, name);
  }
}

TEST_F(A22iComponents, EdgeCases) {
  // 1, 2 founders; 3 = 1 x 2; 4 = 3 x 3 (one parent as sire and dam); 5 = 3 x group 6.
  const std::vector<int32_t> ped = {0, 0, 0, 0, 1, 2, 3, 3, 3, 6};
  // Entry 0 belongs to the unknown parent and entry 6 to the group. Animal 4 has both parents
  // equal to 3, so its inbreeding is half of 3's own relationship of 1, which is 0.5.
  const std::vector<double> F = {0, 0, 0, 0, 0.5, 0, 0};
  struct Row {
    const char* name;
    std::vector<int32_t> list;
    bool remove_upg;
    int32_t n11, nupg;
  } rows[] = {
      {"all genotyped, group kept", {1, 2, 3, 4, 5}, false, 0, 1},  // groups only in block 1
      {"all genotyped, remove_upg", {5, 4, 3, 2, 1}, true, 0, 0},   // no block 1 at all
      {"some genotyped, remove_upg", {4, 5}, true, 3, 0},
  };
  for (const Row& row : rows) {
    A22INV_COMPONENTS r;
    r.logdetAi11 = 7.0;  // a stale value of an earlier build must not survive
    const std::vector<double> gi = {2.0};
    A22iBuildOptions o;
    o.remove_upg = row.remove_upg;
    if (!row.remove_upg) o.gamma_inv = dense::MatrixRef<const double>(gi.data(), 1, 1);
    const std::string out = test::capture_stdout([&] { get_a22_inverse_components(row.list, ped, F, r, o); });
    EXPECT_EQ(r.n11, row.n11) << row.name;
    EXPECT_EQ(r.nupg, row.nupg) << row.name;
    EXPECT_EQ(static_cast<int32_t>(r.iperm.size()), row.n11 + row.nupg) << row.name;
    // Without block 1 there is no Schur complement: A22-inverse is the whole A-inverse, so the two
    // log-determinants differ in sign alone and that of Ai11 must be exactly 0.
    if (row.n11 + row.nupg == 0) {
      EXPECT_EQ(r.Ai11f.n, 0);
      EXPECT_EQ(r.Ai21.n, 0);
      EXPECT_EQ(r.logdetAi11, 0.0) << row.name;
      EXPECT_NEAR(printed_value(out, "logdetA22"), -r.logdetAinv, 1e-13);
    } else {
      EXPECT_NE(r.logdetAi11, 7.0) << row.name;
    }
  }
  // Animal 4 of parents 3 and 3 (F3 = 0): alpha = 2 adds 4 x 1/2 on 3's diagonal
  // and 2 x -1 between 3 and 4.
  A22INV_COMPONENTS r;
  A22iBuildOptions o;
  o.remove_upg = true;
  // Animal 5 is a progeny of 3 but neither listed nor an ancestor of a listed animal, so it must
  // not contribute. If it did, the diagonal of 3 below would exceed 4.
  const std::vector<int32_t> list = {3, 4};
  test::capture_stdout([&] { get_a22_inverse_components(list, ped, F, r, o); });
  // Ai22 without the Schur part: 3's own 2 (two known founders) + 2 from 4; 4's own 2.
  EXPECT_DOUBLE_EQ(sparse::get_ija(1, 1, r.Ai22), 4.0);
  EXPECT_DOUBLE_EQ(sparse::get_ija(1, 2, r.Ai22), -2.0);
  EXPECT_DOUBLE_EQ(sparse::get_ija(2, 2, r.Ai22), 2.0);
  // A pedigree without groups (largest code below the animals) needs no group inbreeding.
  const std::vector<int32_t> small = {0, 0, 0, 0, 1, 2};
  const std::vector<int32_t> one = {3};
  A22INV_COMPONENTS s;
  // F has entries 0 to 3 and no more, which is enough when the largest code in the pedigree is an
  // animal.
  test::capture_stdout([&] { get_a22_inverse_components(one, small, std::vector<double>{0, 0, 0, 0}, s); });
  EXPECT_EQ(s.nupg, 0);
  EXPECT_EQ(s.n11, 2);
  std::vector<double> y(1);
  a22ic_times_vector(1.0, s, std::vector<double>{1.0}, 0.0, y);
  // Animal 3 has unrelated founders as parents, so A22 is 1 and so is its inverse.
  EXPECT_NEAR(y[0], 1.0, 1e-14);
  // No genotyped animal: an empty record, and products of length 0.
  A22INV_COMPONENTS none;
  test::capture_stdout([&] {
    get_a22_inverse_components(std::vector<int32_t>{}, small, std::vector<double>{0, 0, 0, 0}, none);
  });
  EXPECT_EQ(none.n22 + none.n11 + none.nupg, 0);
  a22ic_times_vector(1.0, none, std::vector<double>{}, 0.0, std::span<double>());
  // free keeps the log-determinants.
  const double ld = s.logdetAinv, ld11 = s.logdetAi11;
  free_a22i_components(s);
  EXPECT_EQ(s.logdetAinv, ld);
  EXPECT_EQ(s.logdetAi11, ld11);
  EXPECT_EQ(s.n22 + s.n11 + s.nupg, 0);
  EXPECT_EQ(s.omega, 1.0);
}

// The two values give log-determinants of opposite sign: log 0.5 = -0.693 and log 2 = 0.693. The
// Henderson part is 2 * 0.916 + 0.799 = 2.631, so the totals are 1.938 and 3.324.
TEST_F(A22iComponents, GammaLogDeterminantIsAddedWhateverItsSign) {
  const std::vector<int32_t> ped = {4, 4, 4, 4, 1, 2};  // 1, 2 of metafounder 4; 3 = 1 x 2
  const std::vector<double> F = {0, 0.1, 0.1, 0.05, 0.2};
  for (double gi : {0.5, 2.0}) {
    const std::vector<double> g = {gi};
    A22INV_COMPONENTS r;
    A22iBuildOptions o;
    o.mf = true;
    o.gamma_inv = dense::MatrixRef<const double>(g.data(), 1, 1);
    const std::vector<int32_t> list = {3};
    const std::string out = test::capture_stdout([&] { get_a22_inverse_components(list, ped, F, r, o); });
    // alpha of 1 and 2: 4 / (2 (1 - 0.2)); of 3: 4 / (2 (1 - 0.1)).
    const double henderson = 2.0 * std::log(2.5) + std::log(4.0 / 1.8);
    EXPECT_NE(out.find("logdetAinv after Gamma="), std::string::npos) << out;
    EXPECT_EQ(out.find("not included"), std::string::npos);
    EXPECT_NEAR(r.logdetAinv, henderson + std::log(gi), 1e-14);
  }
}

TEST_F(A22iComponents, BetaZeroOverwritesAndScalingDoubles) {
  const Case c = random_case(9, 80, 2, true, false, 0.3);
  A22INV_COMPONENTS r = build(c);
  const int32_t n22 = r.n22;
  // A marker value, to show that scaling the components does not touch the diagonal. Code that
  // scales A22-inverse has to deal with A22iD itself.
  r.A22iD.assign(static_cast<size_t>(n22), 0.75);
  const Mat X = random_block(8, n22, 3);
  Mat Y(n22, 3, std::numeric_limits<double>::quiet_NaN()), Z(n22, 3);
  A22IC_TIMES_MATRIX(1.0, r, X, 0.0, Y, 2);
  std::vector<double> y(n22, std::numeric_limits<double>::quiet_NaN());
  a22ic_times_vector(1.0, r, std::span<const double>(&X(0, 0), n22), 0.0, y);
  for (int32_t i = 0; i < n22; ++i) {
    EXPECT_FALSE(std::isnan(y[i]));
    EXPECT_FALSE(std::isnan(Y(i, 0)));
  }
  scale_a22i_components(2.0, r);
  // omega starts at 1 and records the factor applied, so it reads 2 after one scaling by 2.
  EXPECT_EQ(r.omega, 2.0);
  for (double d : r.A22iD) EXPECT_EQ(d, 0.75);
  A22IC_TIMES_MATRIX(1.0, r, X, 0.0, Z, 1);
  for (int32_t j = 0; j < 3; ++j)
    for (int32_t i = 0; i < n22; ++i)
      EXPECT_NEAR(Z(i, j), 2.0 * Y(i, j), 1e-12 * std::max(1.0, std::fabs(Y(i, j))));
  // A block of zero columns leaves Y as it is.
  Mat empty_x(n22, 0), empty_y(n22, 0);
  A22IC_TIMES_MATRIX(1.0, r, empty_x, 0.0, empty_y, 4);
}

TEST_F(A22iComponents, Stops) {
  // Three animals with 3 = 1 x group 4. Animals 1 and 2 have unknown parents, which is allowed for
  // plain groups but is what stops the build with metafounders further down.
  const std::vector<int32_t> ped = {0, 0, 0, 0, 1, 4};  // group 4 as a parent
  const std::vector<int32_t> list = {3};
  // Four entries cover codes 0 to 3, but the pedigree also uses code 4.
  const std::vector<double> short_f = {0, 0, 0, 0};  // no inbreeding for the group
  const std::vector<double> f = {0, 0, 0, 0, 0};
  A22INV_COMPONENTS r;
  auto with = [](bool mf, bool remove) {
    A22iBuildOptions o;
    o.mf = mf;
    o.remove_upg = remove;
    return o;
  };
  struct Stop {
    std::function<void()> run;
    std::string text;
  } stops[] = {
      {[&] { get_a22_inverse_components(list, ped, short_f, r); },
       std::string(kA22iMissingInbreeding) + "\n" + std::string(kA22iAddInbreeding) + "\n"},
      {[&] { get_a22_inverse_components(list, ped, f, r, with(true, true)); },
       std::string(kA22iMfRemoveUpg) + "\n"},
      {[&] {
         // A code listed twice would give A22 two equal rows and make it singular. The next entry
         // lists 4, which is a group and not an animal.
         get_a22_inverse_components(std::vector<int32_t>{3, 3}, ped, f, r);
       },
       std::string(kA22iBadList) + "\n"},
      {[&] { get_a22_inverse_components(std::vector<int32_t>{4}, ped, f, r); }, std::string(kA22iBadList) + "\n"},
      {[&] {
         // Calls the inner step directly with both flags set. It has its own message, so it
         // refuses the combination even without the check in get_a22_inverse_components.
         sparse::sparse_hashm a, b, c;
         double l = 0;
         compute_sparse_ainverse(1, std::vector<int32_t>{0, 0}, std::vector<int32_t>{1}, std::vector<double>{0, 0},
                                 a, b, c, l, true, true);
       },
       std::string(kA22iMfRemoveUpgHenderson) + "\n"},
  };
  for (const Stop& s : stops) EXPECT_EQ(test::expect_stop(s.run), s.text);
  // With metafounders every parent must be known.
  const std::string mfout =
      test::expect_stop([&] { get_a22_inverse_components(list, ped, f, r, with(true, false)); });
  EXPECT_NE(mfout.find(kA22iUnknownParentMf), std::string::npos);
  // A Gamma-inverse of the wrong order.
  const std::vector<double> g2 = {1, 0, 0, 1};
  A22iBuildOptions og;
  og.gamma_inv = dense::MatrixRef<const double>(g2.data(), 2, 2);
  EXPECT_NE(test::expect_stop([&] { get_a22_inverse_components(list, ped, f, r, og); }).find(kA22iGammaSize),
            std::string::npos);
  // Products: vectors of the wrong length and components that do not fit.
  test::capture_stdout([&] { get_a22_inverse_components(std::vector<int32_t>{3, 1}, ped, f, r); });
  std::vector<double> x3(3), y2(2), x2(2);
  EXPECT_NE(test::expect_stop([&] { a22ic_times_vector(1.0, r, x3, 0.0, y2); }).find(kA22iMismatch),
            std::string::npos);
  A22INV_COMPONENTS bad = r;
  // iperm is now one entry shorter than the order of block 1.
  bad.iperm.pop_back();
  EXPECT_NE(test::expect_stop([&] { a22ic_times_vector(1.0, bad, x2, 0.0, y2); }).find(kA22iMismatch),
            std::string::npos);
  bad = r;
  // Column 99 lies far outside block 1. Used as an index, it would reach past the work vector, so
  // the product must stop instead.
  bad.Ai21.ja[0] = 99;
  Mat X(2, 2), Y(2, 2);
  EXPECT_NE(test::expect_stop([&] { A22IC_TIMES_MATRIX(1.0, bad, X, 0.0, Y, 2); }).find(kA22iMismatch),
            std::string::npos);
}

}  // namespace
}  // namespace orvex::genomic

namespace orvex::genomic {
namespace {

// Uses the pedigree of the edge cases with its group kept through a Gamma-inverse, so the steps
// that add it to Ai11 are reached and printed. The numbers themselves are checked by the other
// tests; here the labels must appear.
TEST_F(A22iComponents, VerboseBuildPrintsItsMapsAndBlocks) {
  const std::vector<int32_t> ped = {0, 0, 0, 0, 1, 2, 3, 3, 3, 6};
  const std::vector<double> F = {0, 0, 0, 0, 0.5, 0, 0};
  const std::vector<double> gi = {2.0};
  A22iBuildOptions o;
  o.gamma_inv = dense::MatrixRef<const double>(gi.data(), 1, 1);
  o.verbosity = 2;
  A22INV_COMPONENTS r;
  const std::string out = test::capture_stdout([&] {
    get_a22_inverse_components(std::vector<int32_t>{5, 4}, ped, F, r, o);
  });
  for (const char* label :
       {"oldID", "newID = iperm(oldPedID)", "newGenID", "ped2gen(newPedID)=GenID+x", "Ai11h", "Ai21h", "Ai22h",
        "Add Gammainv to Ai11", "Ai11h + gammainv", "IJA Ai11", "IJA Ai21", "IJA Ai22", "logdetAi11,rankAi11"})
    EXPECT_NE(out.find(label), std::string::npos) << label;
  EXPECT_NE(out.find("\n   0 0.000000\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace orvex::genomic
