// The differences s·(a·X + b·Y) in the three storages against the element
// formula worked by hand on small non-symmetric matrices; the order
// mismatch's lines; pedigree codes that do not increase; repeated calls.
#include <gtest/gtest.h>

#include <string>

#include "../common/stop_capture.h"
#include "genomic/difference_matrices.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "sparse/hash_matrix.h"

namespace orvex::genomic {
namespace {

// Only the array comes from the rows. The order n is set separately from the row count, so the
// rows must form a square.
sparse::densem difference_operand(std::initializer_list<std::initializer_list<double>> rows) {
  sparse::densem d;
  d.a = runtime::Matrix<double>::from_rows(rows);
  d.n = static_cast<int32_t>(d.a.rows());
  return d;
}

class DifferenceMatrices : public ::testing::Test {
 protected:
  // Tests put GenId and msg into state that outlives the fixture, so it is reset before the next
  // test can read it.
  void TearDown() override { reset_genomic_states(); }
  // X and Y differ above and below the diagonal, so the triangle members
  // show that they read the upper triangles only.
  sparse::densem X = difference_operand({{4, 1, 2}, {7, 5, 3}, {8, 9, 6}});
  // Every entry is a small multiple of 0.25, so the products and sums below are exact in binary
  // and EXPECT_EQ needs no tolerance.
  sparse::densem Y = difference_operand({{1, 0.5, 0.25}, {-3, 2, 1.5}, {-4, -5, 3}});
};

TEST_F(DifferenceMatrices, ThreeStoragesAgreeWithTheFormula) {
  genomic_genotype_store().GenId = {10, 20, 30};
  struct Case {
    DifferenceFactors f;
    double s, a, b;
  };
  // Each case pairs the factors passed in with the s, a and b they must act as. Empty factors, or
  // a first factor alone, leave a = 1 and b = -1, which gives X - Y.
  const Case cases[] = {{{}, 1.0, 1.0, -1.0}, {{2.0, 1.0, 1.0}, 2.0, 1.0, 1.0}, {{1.0, {}, {}}, 1.0, 1.0, -1.0}};
  for (const Case& c : cases) {
    sparse::densem R;
    sparse::dense_symm P;
    sparse::sparse_hashm H;
    create_gma22_densem(X, Y, R, c.f);
    create_gma22_dense_symm(X, Y, P, c.f);
    create_gma22_sparse_hashm(X, Y, H, c.f);
    ASSERT_EQ(R.n, 3);
    ASSERT_EQ(P.n, 3);
    // Three animals give 3·4/2 = 6 pairs, diagonal included, so the hash holds one triangle only.
    EXPECT_EQ(H.nel, 6);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        const double want = c.s * (c.a * X.at(i, j) + c.b * Y.at(i, j));
        EXPECT_EQ(R.at(i, j), want) << i << j;
        if (i <= j) {
          EXPECT_EQ(sparse::get_dense_symm(i, j, P), want) << i << j;
          // The hash is addressed by animal code, not position. Codes 10, 20, 30 equal 10·i, and
          // they rise with position, so i <= j already puts the smaller code in the row.
          EXPECT_EQ(sparse::get_hashm(10 * i, 10 * j, H), want) << i << j;
        }
      }
  }
  // Worked by hand: X - Y and 2(X + Y) at (2, 1) and (1, 3).
  sparse::densem R;
  create_gma22_densem(X, Y, R);
  EXPECT_EQ(R.at(2, 1), 10.0);
  EXPECT_EQ(R.at(1, 3), 1.75);
  create_gma22_densem(X, Y, R, {2.0, 1.0, 1.0});
  EXPECT_EQ(R.at(2, 1), 8.0);
  EXPECT_EQ(R.at(1, 3), 4.5);
}

TEST_F(DifferenceMatrices, OrderMismatchPrintsFourLinesAndStops) {
  sparse::densem Y4;
  sparse::init_densem(Y4, 4);
  sparse::densem R;
  sparse::dense_symm P;
  sparse::sparse_hashm H;
  // The comparison is for the whole output. No GenId is set in this test, so the hash member must
  // report the order mismatch without any message about codes.
  const std::string want =
      "\n Dimension of G(i) and A22(i) not match !!!! \n  G(i)   N=           3\n  A22(i) N=           4\n";
  EXPECT_EQ(test::expect_stop([&] { create_gma22_densem(X, Y4, R, {2.0, 1.0, 1.0}); }), want);
  EXPECT_EQ(test::expect_stop([&] { create_gma22_dense_symm(X, Y4, P); }), want);
  EXPECT_EQ(test::expect_stop([&] { create_gma22_sparse_hashm(X, Y4, H); }), want);
  EXPECT_EQ(R.n, 0);
}

TEST_F(DifferenceMatrices, DecreasingCodesKeepEveryPairWithTheSmallerCodeAsRow) {
  genomic_genotype_store().GenId = {30, 20, 10};
  sparse::sparse_hashm H;
  create_gma22_sparse_hashm(X, Y, H);
  EXPECT_EQ(H.nel, 6);
  const int code[] = {30, 20, 10};
  for (int i = 1; i <= 3; ++i)
    for (int j = i; j <= 3; ++j) {
      const int lo = std::min(code[i - 1], code[j - 1]), hi = std::max(code[i - 1], code[j - 1]);
      // The value still comes from the upper triangle by position. Pair (1, 2) has codes 30 and 20
      // and is found at row 20, column 30, with 1 - 0.5 = 0.5, not the 7 + 3 = 10 of position (2,
      // 1).
      EXPECT_EQ(sparse::get_hashm(lo, hi, H), X.at(i, j) - Y.at(i, j)) << i << j;
    }
  // Slots are numbered from 1, and a row of 0 marks a free one, so only occupied slots are
  // compared.
  for (int64_t k = 1; k <= H.size; ++k)
    if (H.row(k) != 0.0) {
      EXPECT_LE(H.row(k), H.col(k));
    }
}

TEST_F(DifferenceMatrices, ZeroDifferencesKeepTheirSlotsAndCodesAreChecked) {
  genomic_genotype_store().GenId = {1, 2, 3};
  sparse::sparse_hashm H;
  // X - X is zero everywhere, yet all six pairs must occupy slots.
  create_gma22_sparse_hashm(X, X, H);
  EXPECT_EQ(H.nel, 6);
  genomic_genotype_store().GenId = {1, 2};
  EXPECT_NE(test::expect_stop([&] { create_gma22_sparse_hashm(X, Y, H); }).find(difference_msg::kFewCodes),
            std::string::npos);
  genomic_genotype_store().GenId = {1, 0, 3};
  EXPECT_NE(test::expect_stop([&] { create_gma22_sparse_hashm(X, Y, H); }).find(difference_msg::kBadCode),
            std::string::npos);
}

TEST_F(DifferenceMatrices, SecondCallStartsFromZero) {
  genomic_genotype_store().GenId = {3, 1, 2};
  sparse::densem R;
  sparse::dense_symm P;
  sparse::sparse_hashm H;
  // If the second round added to the first, the values below would double: 9 + 5 = 14 would read
  // 28, and 3 - 1.5 = 1.5 would read 3. Codes 1 and 2 sit at positions 2 and 3, so the hash and
  // the packed triangle show the same element.
  for (int round = 0; round < 2; ++round) {
    create_gma22_densem(X, Y, R);
    create_gma22_dense_symm(X, Y, P);
    create_gma22_sparse_hashm(X, Y, H);
  }
  EXPECT_EQ(R.at(3, 2), 14.0);
  EXPECT_EQ(sparse::get_dense_symm(2, 3, P), 1.5);
  EXPECT_EQ(sparse::get_hashm(1, 2, H), 1.5);
  EXPECT_EQ(H.nel, 6);
}

TEST_F(DifferenceMatrices, OrderZeroStillPrintsBothLines) {
  genomic_options_state().msg = 1;
  sparse::densem Z0, R;
  // R starts at order 2, so order 0 afterwards shows that the call resized it.
  sparse::init_densem(R, 2);
  const std::string out = test::capture_stdout([&] { create_gma22_densem(Z0, Z0, R); });
  EXPECT_EQ(R.n, 0);
  // Only the start of the output is compared, because the elapsed time after it varies.
  EXPECT_EQ(
      out.rfind(
          " Calculating GmA22/GimA22i Matrix Densem storage\n Calculating GmA22/GimA22i Matrix...elapsed time", 0),
      0u)
      << out;
  sparse::sparse_hashm H;
  test::capture_stdout([&] { create_gma22_sparse_hashm(Z0, Z0, H); });
  EXPECT_EQ(H.nel, 0);
  EXPECT_EQ(H.n, 0);
}

TEST_F(DifferenceMatrices, ShortArrayRefusedBeforeReading) {
  sparse::densem bad = X;
  // The order claims 4 while the array stays 3 x 3. Y4 also has order 4, so the order comparison
  // passes and the array check is the one that stops.
  bad.n = 4;
  sparse::densem Y4;
  sparse::init_densem(Y4, 4);
  sparse::densem R;
  EXPECT_NE(test::expect_stop([&] { create_gma22_densem(bad, Y4, R); }).find(difference_msg::kShortArray),
            std::string::npos);
}

TEST_F(DifferenceMatrices, NegativeZeroDifferenceIsStoredAsPlusZero) {
  sparse::densem A = difference_operand({{-0.0}}), B = difference_operand({{0.0}}), R;
  create_gma22_densem(A, B, R);
  // -0.0 - 0.0 is -0.0, which compares equal to 0.0, so only the sign bit can tell the two apart.
  EXPECT_FALSE(std::signbit(R.at(1, 1)));
}

}  // namespace
}  // namespace orvex::genomic
