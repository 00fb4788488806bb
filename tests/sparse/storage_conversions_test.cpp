// Conversions between dense, packed, compressed-row and hash forms, whole
// matrix sorts, the 4/8-byte boundary and the power-of-two rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "sparse/dense_fill.h"
#include "sparse/hash_matrix.h"
#include "sparse/hash_to_ija.h"
#include "sparse/storage_conversions.h"
#include "sparse/storage_print.h"
#include "sparse_test_util.h"

namespace orvex::sparse {
namespace {

using testing::Ref;
using testing::SparseTest;

// The 5 sits below the diagonal, and every target here keeps only the upper triangle, so it
// vanishes.
TEST_F(SparseTest, DenseToOtherFormsLosesLowerTriangle) {
  densem d;
  init_densem(d, 2);
  d.at(2, 1) = 5.0;
  d.at(2, 2) = 3.0;
  ija A;
  convert_densem_ija(A, d);
  // Compressed rows store the diagonal even when it is zero: row 1 holds only (1, 1) = 0. The hash
  // form below leaves that zero out and counts one element.
  EXPECT_EQ(A.ia, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(A.ja, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(A.a, (std::vector<double>{0.0, 3.0}));
  sparse_hashm h;
  convert_densem_hashm(h, d);
  EXPECT_EQ(h.nel, 1);
  EXPECT_EQ(get_hashm(2, 2, h), 3.0);
  dense_symm s;
  convert_densem_dense_symm(s, d);
  EXPECT_EQ(s.a, (std::vector<double>{0.0, 0.0, 3.0}));

  // A NaN off the diagonal counts as not zero.
  d.at(1, 2) = std::numeric_limits<double>::quiet_NaN();
  convert_densem_ija(A, d);
  // The three elements are the zero at (1, 1), the NaN at (1, 2) and the 3 at (2, 2). `A` and `h`
  // still held the earlier result, so the conversions must replace it and not add to it.
  EXPECT_EQ(A.nel, 3);
  EXPECT_TRUE(std::isnan(get_ija(1, 2, A)));
  convert_densem_hashm(h, d);
  EXPECT_TRUE(std::isnan(get_hashm(1, 2, h)));
}

// Row 2 holds its diagonal 4 and then a lower element, (2, 1) = 7. That 7 is ignored, and the
// dense (2, 1) is filled from the upper (1, 2) = 1 instead. The hash likewise takes three of the
// four elements.
TEST_F(SparseTest, RowsToDenseIgnoresLowerElements) {
  ija A;
  A.n = 2;
  A.nel = 4;
  A.ia = {1, 3, 5};
  A.ja = {1, 2, 2, 1};
  A.a = {2.0, 1.0, 4.0, 7.0};
  densem d;
  convert_ija_densem(d, A);
  EXPECT_EQ(testing::from_densem(d).v, (std::vector<double>{2.0, 1.0, 1.0, 4.0}));
  sparse_hashm h;
  convert_ija_hashm(h, A);
  EXPECT_EQ(h.nel, 3);
  EXPECT_EQ(get_hashm(1, 2, h), 1.0);
}

TEST_F(SparseTest, RoundTripsThroughEveryForm) {
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 20; ++trial) {
    // The orders run 1, 5, 9 up to 77, so the smallest case is a single element.
    const int32_t n = 1 + trial * 4;
    const Ref ref = testing::random_symmetric(n, 0.25, rng);
    const densem d = testing::to_densem(ref);

    ija A;
    convert_densem_ija(A, d);
    testing::expect_square_layout(A, true);
    for (int32_t i = 1; i <= n; ++i)
      for (int32_t k = A.ia[static_cast<size_t>(i - 1)] + 1; k < A.ia[static_cast<size_t>(i)]; ++k)
        EXPECT_LT(A.ja[static_cast<size_t>(k - 2)], A.ja[static_cast<size_t>(k - 1)]);
    densem back;
    convert_ija_densem(back, A);
    EXPECT_EQ(testing::from_densem(back).v, ref.v);

    ija8 A8;
    convert_densem_ija8(A8, d);
    ija8 W;
    // Widening the 4-byte rows must give the same arrays as converting the dense matrix straight
    // to 8-byte rows.
    convert_ija_ija8(W, A);
    EXPECT_EQ(W.ia, A8.ia);
    EXPECT_EQ(W.ja, A8.ja);
    EXPECT_EQ(W.a, A8.a);
    ija N;
    CONVERT_IJA8_IJA(N, A8);
    EXPECT_EQ(N.ia, A.ia);
    EXPECT_EQ(N.ja, A.ja);
    EXPECT_EQ(N.a, A.a);
    EXPECT_EQ(N.nel, A.nel);

    sparse_hashm h;
    testing::capture_stdout([&] { convert_ija_hashm(h, A); });
    ija B;
    CONVERT_HASH_IJA(B, h);
    // The rows have to be sorted before the arrays can be compared element by element, because the
    // hash form does not promise ascending columns.
    sort_ija_matrix(B);
    EXPECT_TRUE(B.rows_sorted);
    EXPECT_EQ(B.ia, A.ia);
    EXPECT_EQ(B.ja, A.ja);
    EXPECT_EQ(B.a, A.a);

    sparse_hashm h8;
    testing::capture_stdout([&] { convert_ija8_hashm(h8, A8); });
    densem dh;
    convert_hashm_densem(dh, h8);
    EXPECT_EQ(testing::from_densem(dh).v, ref.v);

    dense_symm s;
    convert_densem_dense_symm(s, d);
    densem ds;
    convert_dense_symm_densem(ds, s);
    EXPECT_EQ(testing::from_densem(ds).v, ref.v);

    sparse_hashm hd;
    testing::capture_stdout([&] { convert_densem_hashm(hd, d); });
    ija8 H8;
    CONVERT_HASH_IJA8(H8, hd);
    sort_ija8_matrix(H8);
    EXPECT_EQ(H8.ja, A8.ja);
    EXPECT_EQ(H8.a, A8.a);
  }
}

TEST_F(SparseTest, CopiesBetweenWidthsCarryInverse) {
  ija A;
  A.n = 1;
  A.nel = 1;
  A.ia = {1, 2};
  A.ja = {1};
  A.a = {3.0};
  A.inverse = true;
  ija8 B;
  // The flag travels with the matrix in both directions, while the tag follows the type of the
  // target.
  convert_ija_ija8(B, A);
  EXPECT_TRUE(B.inverse);
  EXPECT_EQ(B.tag, "IJA8");
  ija C;
  CONVERT_IJA8_IJA(C, B);
  EXPECT_TRUE(C.inverse);
  EXPECT_EQ(C.tag, "IJA4");
}

TEST_F(SparseTest, NarrowingBoundary) {
  struct Case {
    int64_t nel;
    bool refused;
  };
  // The last row pointer is the element count plus one. With 2147483647 elements it would be
  // 2147483648, one more than 4 bytes can hold, so 2147483646 is the largest count accepted.
  const Case cases[] = {{2147483648LL, true}, {2147483647LL, true}, {2147483646LL, false}};
  for (const Case& c : cases) {
    ija8 big;
    big.n = 1;
    // Only the count claims to be huge; the arrays hold one element, so the boundary is tested
    // without the memory.
    big.nel = c.nel;
    big.ia = {1, 2};
    big.ja = {1};
    big.a = {1.0};
    ija target;
    // Gives the target old contents, so that the check after the refusal can tell whether it was
    // emptied.
    target.ia = {1};
    if (c.refused) {
      const std::string out = testing::expect_stop([&] { CONVERT_IJA8_IJA(target, big); });
      EXPECT_NE(out.find(" CONVERT_IJA8_IJA: too many elements found in a ija8 matrix\n"), std::string::npos);
      EXPECT_NE(out.find("The upper limit & actual number of elements"), std::string::npos);
      EXPECT_FALSE(target.allocated());  // emptied before the check
    } else {
      CONVERT_IJA8_IJA(target, big);
      EXPECT_EQ(target.nel, 2147483646);
    }
  }
  // Row pointers that do not fit 4 bytes are refused whatever the count says.
  ija8 bad;
  bad.n = 1;
  bad.nel = 1;
  // The count of 1 passes the limit, but the pointer 3000000000 would wrap to a negative number in
  // 4 bytes.
  bad.ia = {1, 3000000000LL};
  ija t;
  testing::expect_stop([&] { CONVERT_IJA8_IJA(t, bad); });
}

// Powers of two map to themselves and other values round up: 4097 gives 8192. Values of 1 or less
// give 0. Above 2^62 the result would be 2^63, which a signed 64-bit integer cannot hold, so -1 is
// returned.
TEST_F(SparseTest, NextPowerOfTwo) {
  const std::pair<int64_t, int64_t> cases[] = {{2, 2},
                                               {4096, 4096},
                                               {4097, 8192},
                                               {5000, 8192},
                                               {1, 0},
                                               {0, 0},
                                               {-3, 0},
                                               {3, 4},
                                               {int64_t{1} << 48, int64_t{1} << 48},
                                               {(int64_t{1} << 48) + 1, int64_t{1} << 49},
                                               {(int64_t{1} << 62) + 1, -1}};
  for (const auto& [p, r] : cases) EXPECT_EQ(next_power_of_two(p), r) << p;
  // Independent check against the logarithm rule where it is exact.
  for (int64_t p = 2; p < 70000; p += 37) {
    // The exponent is the whole part of log2(p - 1) plus one. For p = 5000 that is 12 + 1, hence
    // 8192. Subtracting 1 first keeps an exact power from rounding up to the next one.
    const int64_t e = static_cast<int64_t>(std::log(static_cast<double>(p - 1)) / 0.6931471805599453) + 1;
    EXPECT_EQ(next_power_of_two(p), int64_t{1} << e) << p;
  }
}

TEST_F(SparseTest, DenseFill) {
  dense_symm s;
  init_dense_symm(s, 3);
  s.a = {1, 2, 3, 4, 5, 6};
  densem d;
  init_densem(d, 5);
  d.at(1, 1) = 99.0;
  // The target starts with order 5 and a 99 in it; both must be replaced. The packed values run
  // along the upper rows: 1 2 3, then 4 5, then 6.
  convert_dense_symm_densem(d, s);
  EXPECT_EQ(d.n, 3);
  EXPECT_EQ(testing::from_densem(d).v, (std::vector<double>{1, 2, 3, 2, 4, 5, 3, 5, 6}));

  densem m;
  init_densem(m, 3);
  m.at(1, 1) = 7.0;
  m.at(1, 2) = 1.0;
  m.at(1, 3) = 2.0;
  m.at(2, 3) = 3.0;
  densem u = m;
  makeitspinv("U", u);  // lower pattern all zero: the upper triangle is cleared
  EXPECT_EQ(testing::from_densem(u).v, (std::vector<double>{7, 0, 0, 0, 0, 0, 0, 0, 0}));
  // For "U" the nonzero lower positions are only a pattern. Each takes the upper value mirrored
  // across the diagonal, so (3, 1) gets 2 and (3, 2) gets 3. (2, 1) is not in the pattern and
  // stays 0, and the upper triangle is cleared.
  densem v = m;
  v.at(3, 1) = std::numeric_limits<double>::quiet_NaN();  // NaN counts as pattern
  v.at(3, 2) = 1.0;
  makeitspinv("Upper", v);
  EXPECT_EQ(v.at(3, 1), 2.0);
  EXPECT_EQ(v.at(3, 2), 3.0);
  EXPECT_EQ(v.at(1, 2), 0.0);
  EXPECT_EQ(v.at(2, 1), 0.0);
  densem l;
  init_densem(l, 2);
  l.at(2, 1) = 4.0;
  l.at(1, 2) = 1.0;
  // With "L" the roles swap: the nonzero at (1, 2) marks the position and receives the 4 from (2,
  // 1).
  makeitspinv("L", l);
  EXPECT_EQ(l.at(1, 2), 4.0);
  // Lowercase "u" is refused although "Upper" is accepted, and the matrix must be left unchanged.
  const std::string out = testing::expect_stop([&] { makeitspinv("u", m); });
  EXPECT_EQ(out, "Wrong uplo parameter makeitspinv\n");
  EXPECT_EQ(m.at(1, 2), 1.0);
}

}  // namespace
}  // namespace orvex::sparse
