// Products and columns of the APY block matrix against numpy: random blocks
// define a dense matrix (tests/data/genomic/apy_products/make_reference.py),
// whose products in genotype and core-first order, with beta 0 over a Y of
// NaN and with beta nonzero, are the references. Gpp's upper triangle holds
// NaN throughout: it must never be read.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/apy_elements.h"
#include "genomic/apy_partition.h"
#include "genomic/apy_products.h"

namespace orvex::genomic {
namespace {

using runtime::Matrix;
using runtime::MatrixRef;
// NaN carries through sums and products, so one stray read of a cell holding it spoils the result,
// and EXPECT_NEAR and EXPECT_EQ both fail on NaN.
constexpr double kProductNaN = std::numeric_limits<double>::quiet_NaN();

// The two scalars and every named matrix of the reference file; the tests look matrices up with
// at(), so a missing name throws instead of giving an empty matrix.
struct ProductReference {
  double alpha = 0, beta = 0;
  std::map<std::string, Matrix<double>> a;
};

// Reads two label and number pairs, dropping the labels, then matrices as a name, two extents and
// the values. The loop ends when no further header can be read. If the file cannot be opened, both
// scalars stay 0 and the map stays empty, so the first at() throws.
ProductReference load_reference() {
  ProductReference r;
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/genomic/apy_products/reference.txt");
  std::string word;
  in >> word >> r.alpha >> word >> r.beta;
  std::string name;
  int64_t rows = 0, cols = 0;
  while (in >> name >> rows >> cols) {
    Matrix<double> m(rows, cols);
    // The values stand row by row in the file, so the row loop has to be the outer one.
    for (int64_t i = 0; i < rows; ++i)
      for (int64_t j = 0; j < cols; ++j) in >> m(i, j);
    r.a[name] = m;
  }
  return r;
}

// The record the reference's blocks describe, permutation from its flags.
apy_structure record_of(const ProductReference& r) {
  // One row with a column per animal; a nonzero entry marks a core animal, and the number of
  // columns gives nGen.
  const Matrix<double>& flags = r.a.at("flags");
  apy_structure apy;
  apy.nGen = static_cast<int32_t>(flags.cols());
  apy.is_proven = std::vector<uint8_t>(static_cast<size_t>(apy.nGen));
  for (int32_t i = 0; i < apy.nGen; ++i) {
    (*apy.is_proven)[static_cast<size_t>(i)] = flags(0, i) != 0.0;
    apy.nCore += flags(0, i) != 0.0;
  }
  apy.nYoung = apy.nGen - apy.nCore;
  // Both index arrays get their nGen entries here, after the flags and counts are set and before
  // build_apy_perm is called on the record.
  apy.perm = apy.iperm = std::vector<int32_t>(static_cast<size_t>(apy.nGen));
  build_apy_perm(apy);
  const Matrix<double>& lower = r.a.at("gpp_lower");
  // Only i >= j is taken from the reference: element (2,0) is real, while (0,2) is NaN and has to
  // be obtained from (2,0).
  apy.Gpp.emplace(apy.nCore, apy.nCore);
  for (int32_t j = 0; j < apy.nCore; ++j)
    for (int32_t i = 0; i < apy.nCore; ++i) (*apy.Gpp)(i, j) = i >= j ? lower(i, j) : kProductNaN;
  apy.Gpy.allocate(apy.nCore, apy.nYoung);
  for (int32_t j = 0; j < apy.nYoung; ++j)
    for (int32_t i = 0; i < apy.nCore; ++i) apy.Gpy.ref()(i, j) = r.a.at("gpy")(i, j);
  // For the non-core animals the record keeps one number each, the diagonal, which the reference
  // stores as a single row.
  apy.Gyy = std::vector<double>(static_cast<size_t>(apy.nYoung));
  for (int32_t k = 0; k < apy.nYoung; ++k) (*apy.Gyy)[static_cast<size_t>(k)] = r.a.at("gyy")(0, k);
  return apy;
}

// The tolerance is absolute near zero and relative for large values: 1e-14 for an expected 0,
// 1e-12 for an expected 99. The extent checks come first because the loops index got by want's
// extents; a failed ASSERT leaves this helper only, and the calling test goes on.
void expect_near_matrix(MatrixRef<const double> got, const Matrix<double>& want, const std::string& what) {
  ASSERT_EQ(got.rows, want.rows()) << what;
  ASSERT_EQ(got.cols, want.cols()) << what;
  for (int64_t j = 0; j < want.cols(); ++j)
    for (int64_t i = 0; i < want.rows(); ++i)
      EXPECT_NEAR(got(i, j), want(i, j), 1e-14 * (1.0 + std::fabs(want(i, j))))
          << what << " (" << i << "," << j << ")";
}

TEST(ApyProducts, MatchTheDenseMatrixInBothOrders) {
  const ProductReference r = load_reference();
  const apy_structure apy = record_of(r);
  struct Case {
    bool genotype_order;
    bool beta_zero;
    const char* expected;
  };
  const Case cases[] = {{true, false, "genotype_beta"},
                        {true, true, "genotype_beta0"},
                        {false, false, "corefirst_beta"},
                        {false, true, "corefirst_beta0"}};
  // Each case runs the same product three ways, through column-major matrices, row-major views and
  // plain vectors, against one expected matrix. Y is overwritten by a product, so every form
  // starts from its own fresh copy.
  for (const Case& c : cases) {
    const double beta = c.beta_zero ? 0.0 : r.beta;
    const Matrix<double>& want = r.a.at(c.expected);
    // Column-major Y; with beta 0 it holds NaN, which must not show.
    Matrix<double> y = c.beta_zero ? Matrix<double>(7, 2, kProductNaN) : r.a.at("y0");
    apy_g_times_matrix(r.alpha, apy, r.a.at("x").ref(), beta, y.ref(), c.genotype_order);
    expect_near_matrix(y.ref(), want, c.expected);

    // Row-major views of X and Y (not BLAS-shaped) give the same.
    std::vector<double> xs(14), ys(14);
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 2; ++j) {
        // Row i starts at 2 * i, so element (3,1) lands at position 7.
        xs[static_cast<size_t>(2 * i + j)] = r.a.at("x")(i, j);
        ys[static_cast<size_t>(2 * i + j)] = c.beta_zero ? kProductNaN : r.a.at("y0")(i, j);
      }
    // The last two arguments are the strides: 2 from row to row, 1 from column to column. The view
    // writes into ys, so the result is read back through yv.
    const MatrixRef<double> yv(ys.data(), 7, 2, 2, 1);
    apy_g_times_matrix(r.alpha, apy, MatrixRef<const double>(xs.data(), 7, 2, 2, 1), beta, yv, c.genotype_order);
    expect_near_matrix(yv, want, std::string(c.expected) + " row-major");

    // The vector form on the first column.
    std::vector<double> xv(7), yvec(7);
    for (int i = 0; i < 7; ++i) {
      xv[static_cast<size_t>(i)] = r.a.at("x")(i, 0);
      yvec[static_cast<size_t>(i)] = c.beta_zero ? kProductNaN : r.a.at("y0")(i, 0);
    }
    // The plain vectors hold column 0 of X and Y, so the result must equal column 0 of the same
    // expected matrix.
    apy_g_times_vector(r.alpha, apy, xv, beta, yvec, c.genotype_order);
    for (int i = 0; i < 7; ++i)
      EXPECT_NEAR(yvec[static_cast<size_t>(i)], want(i, 0), 1e-14 * (1.0 + std::fabs(want(i, 0))))
          << c.expected << " vector " << i;
  }
}

// Equality is exact here, without a tolerance. Animal indices are 1-based in genotype order, hence
// the shifts by one against bg. Running over all 49 pairs asks for core pairs in both orders, so a
// value taken from the NaN triangle would fail.
TEST(ApyProducts, ColumnsAndElementsAreTheDenseMatrixExactly) {
  const ProductReference r = load_reference();
  const apy_structure apy = record_of(r);
  const Matrix<double>& bg = r.a.at("bg");
  std::vector<double> col(7);
  for (int32_t i = 1; i <= 7; ++i) {
    get_apy_g_column(apy, i, col);
    for (int32_t j = 1; j <= 7; ++j) {
      EXPECT_EQ(col[static_cast<size_t>(j - 1)], bg(j - 1, i - 1)) << i << "," << j;
      EXPECT_EQ(get_apy_g_element(i, j, apy), bg(i - 1, j - 1)) << i << "," << j;
    }
  }
  // 0 and 8 are the nearest indices outside the valid range 1 to 7.
  EXPECT_EQ(orvex::test::expect_stop([&] { get_apy_g_column(apy, 0, col); }), "index 0: out of range\n");
  EXPECT_EQ(orvex::test::expect_stop([&] { get_apy_g_column(apy, 8, col); }), "index 8: out of range\n");
}

// The stored products belong to the file's own flags and do not apply once these are replaced, so
// the two orders are compared with each other, exactly, instead of with a reference.
TEST(ApyProducts, IdentityPermutationGivesOneAnswerInEveryForm) {
  ProductReference r = load_reference();
  // Core animals already first: both orders are one.
  r.a["flags"] = Matrix<double>::from_rows({{1, 1, 1, 0, 0, 0, 0}});
  const apy_structure apy = record_of(r);
  // The comparison below means something only if the permutation really is the identity, so the
  // test ends here otherwise.
  ASSERT_EQ(*apy.perm, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  for (double beta : {0.0, r.beta}) {
    Matrix<double> a = r.a.at("y0"), b = r.a.at("y0");
    apy_g_times_matrix(r.alpha, apy, r.a.at("x").ref(), beta, a.ref(), true);
    apy_g_times_matrix(r.alpha, apy, r.a.at("x").ref(), beta, b.ref(), false);
    EXPECT_EQ(a, b) << beta;
  }
}

TEST(ApyProducts, TwoAnimals) {
  apy_structure apy;
  apy.nGen = 2;
  apy.nCore = 1;
  apy.nYoung = 1;
  apy.is_proven = std::vector<uint8_t>{1, 0};
  apy.perm = std::vector<int32_t>{1, 2};
  apy.iperm = std::vector<int32_t>{1, 2};
  apy.Gpp.emplace(1, 1, 2.0);
  apy.Gpy.allocate(1, 1);
  apy.Gpy.ref()(0, 0) = 0.5;
  apy.Gyy = std::vector<double>{3.0};
  std::vector<double> x{1.0, 1.0}, y{kProductNaN, kProductNaN};
  apy_g_times_vector(1.0, apy, x, 0.0, y);
  EXPECT_EQ(y, (std::vector<double>{2.5, 3.5}));
}

// Each block builds a good record and spoils one thing, so the message can be traced to that one
// change.
TEST(ApyProducts, InconsistentRecordsAndShapesStop) {
  const ProductReference r = load_reference();
  Matrix<double> y(7, 2);
  {
    apy_structure apy = record_of(r);
    // The cleared block has extents 0 and 0, the two numbers in the message.
    apy.Gpy.clear();
    EXPECT_EQ(orvex::test::expect_stop([&] { apy_g_times_matrix(1.0, apy, r.a.at("x").ref(), 0.0, y.ref()); }),
              "ERROR: Gpy allocated size mismatch       0       0\n");
  }
  {
    apy_structure apy = record_of(r);
    Matrix<double> x6(6, 2);
    EXPECT_EQ(orvex::test::expect_stop([&] { apy_g_times_matrix(1.0, apy, x6.ref(), 0.0, y.ref()); }),
              " ERROR: APY product: X is 6 x 2 and Y 7 x 2, both need nGen = 7\n");
  }
  {
    apy_structure apy = record_of(r);
    // The swapped iperm still holds each animal once, but no longer undoes perm.
    std::swap((*apy.iperm)[0], (*apy.iperm)[1]);
    EXPECT_EQ(orvex::test::expect_stop([&] { apy_g_times_matrix(1.0, apy, r.a.at("x").ref(), 0.0, y.ref()); }),
              " ERROR: apy%perm and apy%iperm are not inverse permutations.\n");
  }
  {
    apy_structure apy = record_of(r);
    // The counts still add up to 7, and perm and iperm still have 7 entries, so nGen = 8
    // contradicts the rest of the record.
    apy.nGen = 8;
    EXPECT_EQ(orvex::test::expect_stop([&] { apy_g_times_matrix(1.0, apy, r.a.at("x").ref(), 0.0, y.ref()); }),
              "ERROR: APY structure not set-up\n");
  }
  apy_structure apy;
  EXPECT_EQ(orvex::test::expect_stop([&] { create_mmap_gpy(apy); }),
            " create_mmap_gpy only available in Unix systems\n");
}

}  // namespace
}  // namespace orvex::genomic
