// Cholesky factor with pivot zeroing, generalized inverse, solves, determinants
// and ranks: hand-worked cases, exact integer cases across block boundaries,
// and random matrices against LAPACK and an unblocked long double factorization.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "dense/cholesky.h"
#include "dense/symm_storage.h"
#include "dense_test_util.h"
#include "runtime/blas_lapack.h"

namespace orvex::dense {
namespace {

using testing::convert;
using testing::exact_case;
using testing::expect_stop;
using testing::max_abs_diff;
using testing::random_spd;
using testing::reference_cholesky;
using testing::widen_ld;

using M = Matrix<double>;

// Walks the upper triangle one row at a time, so order 3 gives a00, a01, a02, a11, a12, a22, and
// order n gives n(n+1)/2 values. Entries below the diagonal are not read, so a lower triangular
// factor has to be transposed before its elements can be compared with packed output.
std::vector<double> pack_upper(const M& a) {
  std::vector<double> p;
  for (int64_t i = 0; i < a.rows(); ++i)
    for (int64_t j = i; j < a.rows(); ++j) p.push_back(a(i, j));
  return p;
}

// ---- hand-worked factors ----

struct FactorCase {
  const char* name;
  M a;
  // Expected lower factor, written out with zeros above the diagonal. A row whose pivot is dropped
  // has zeros in its whole row and its whole column.
  M l;
  // Number of pivots kept, which is the order minus the dropped rows.
  int32_t rank;
};

// For 4_2_5 the factor is l00 = sqrt(4) = 2, l10 = 2 / 2 = 1, l11 = sqrt(5 - 1) = 2. In
// dependent_third the last pivot is 2 - 1 - 1 = 0, so that row is zeroed and the rank is 2. The
// one-element cases sit on both sides of the tolerance: 1e-10 is kept, while -5e-11 is dropped
// without a stop although it is negative.
std::vector<FactorCase> factor_cases() {
  return {
      {"empty", M(0, 0), M(0, 0), 0},
      {"4_2_5", M::from_rows({{4, 2}, {2, 5}}), M::from_rows({{2, 0}, {1, 2}}), 2},
      {"ones", M::from_rows({{1, 1}, {1, 1}}), M::from_rows({{1, 0}, {0, 0}}), 1},
      {"zero_first_row", M::from_rows({{0, 0, 0}, {0, 4, 2}, {0, 2, 5}}),
       M::from_rows({{0, 0, 0}, {0, 2, 0}, {0, 1, 2}}), 2},
      {"tiny_negative_dropped", M::from_rows({{-5e-11}}), M::from_rows({{0}}), 0},
      {"tolerance_kept", M::from_rows({{1e-10}}), M::from_rows({{std::sqrt(1e-10)}}), 1},
      {"dependent_third", M::from_rows({{1, 0, 1}, {0, 1, 1}, {1, 1, 2}}),
       M::from_rows({{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}), 2},
      {"zero", M(3, 3), M(3, 3), 0},
  };
}

TEST(CholeskyFactor, HandWorkedCasesAllForms) {
  for (const auto& c : factor_cases()) {
    SCOPED_TRACE(c.name);
    const int64_t n = c.a.rows();
    // In place, double; garbage in the strict upper triangle must not matter.
    M a = c.a;
    // The values start at 1e6, far from anything in the small matrices, so a single read from
    // above the diagonal would show in the factor or the rank.
    for (int64_t j = 1; j < n; ++j)
      for (int64_t i = 0; i < j; ++i) a(i, j) = 1e6 + static_cast<double>(i + j);
    // Starts at a value no factorization can return, so a call that fails to store the rank is
    // noticed even where the expected rank is 0.
    int32_t rank = -1;
    cholesky_inplace_r8(a, &rank);
    EXPECT_EQ(rank, c.rank);
    EXPECT_LE(max_abs_diff(a, c.l), 1e-15);
    // Function form leaves its argument unchanged.
    const M before = c.a;
    const M f = cholesky_factor_r8(c.a);
    EXPECT_EQ(c.a, before);
    EXPECT_LE(max_abs_diff(f, c.l), 1e-15);
    // Single precision.
    Matrix<float> af = convert<float>(c.a);
    int32_t rank4 = -1;
    cholesky_inplace_r4(af, &rank4);
    EXPECT_EQ(rank4, c.rank);
    EXPECT_LE(max_abs_diff(af, c.l), 1e-6);
    // Packed forms give U = L' row by row.
    std::vector<double> p = pack_upper(c.a), expect;
    // Packed output holds U = L', so element (i, j) of U with j >= i is taken from l(j, i).
    // Calling pack_upper on c.l would pick up the zeros above its diagonal instead.
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = i; j < n; ++j) expect.push_back(c.l(j, i));
    // The -7 filler is not an expected value in these cases, so an output element left unwritten
    // fails the comparison.
    std::vector<double> out(p.size(), -7.0);
    // The copying form has to run before the in-place one below, because that call replaces the
    // matrix in p by its factor.
    cholesky_packed_r8(out, p);
    for (size_t k = 0; k < p.size(); ++k) EXPECT_NEAR(out[k], expect[k], 1e-15);
    int32_t rankp = -1;
    cholesky_packed_inplace_r8(p, &rankp);
    EXPECT_EQ(rankp, c.rank);
    for (size_t k = 0; k < p.size(); ++k) EXPECT_NEAR(p[k], expect[k], 1e-15);
    std::vector<float> pf;
    // Packs c.a afresh, since p holds the double factor by now and no longer the matrix.
    for (double v : pack_upper(c.a)) pf.push_back(static_cast<float>(v));
    int32_t rankpf = -1;
    cholesky_packed_inplace_r4(pf, &rankpf);
    EXPECT_EQ(rankpf, c.rank);
    for (size_t k = 0; k < pf.size(); ++k) EXPECT_NEAR(pf[k], expect[k], 1e-6);
    EXPECT_EQ(cholesky_rank_r8(c.a), c.rank);
    EXPECT_EQ(cholesky_rank_r4(convert<float>(c.a)), c.rank);
  }
}

TEST(CholeskyFactor, ExactIntegerCasesAcrossBlocks) {
  // Orders and dependent rows chosen to put drops inside, at the edge of and
  // after the 96-wide blocks.
  struct Case {
    int64_t n;
    // Zero-based rows that depend on earlier ones. With 96-wide blocks, 95 is the last row of the
    // first block and 96 the first of the second, and 191 and 192 straddle the next edge. In the
    // order 600 case 255, 256, 257, 511 and 512 do the same for the 256-column steps, while 0 and
    // 599 are the two ends.
    std::vector<int64_t> dependent;
  } cases[] = {{5, {}},
               {5, {2}},
               {97, {0, 95, 96}},
               {250, {10, 96, 191, 192, 249}},
               {300, {}},
               // Past the 256-column steps of large matrices too.
               {600, {0, 255, 256, 257, 400, 511, 512, 599}}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.n);
    // The generator supplies the matrix together with its factor and rank, so no second
    // factorization is needed as a reference. The factors are compared for equality in both
    // precisions, which works only while the integers involved stay exactly representable in
    // float.
    const auto c = exact_case(cs.n, cs.dependent, 17 + static_cast<uint64_t>(cs.n));
    M a = c.a;
    int32_t rank = -1;
    cholesky_inplace_r8(a, &rank);
    EXPECT_EQ(rank, c.rank);
    EXPECT_EQ(a, c.factor);
    Matrix<float> af = convert<float>(c.a);
    cholesky_inplace_r4(af, &rank);
    EXPECT_EQ(rank, c.rank);
    EXPECT_EQ(af, convert<float>(c.factor));
    EXPECT_EQ(cholesky_rank_r8(c.a), c.rank);
  }
}

TEST(CholeskyFactor, RandomAgainstLapackAndReference) {
  for (int64_t n : {1, 7, 96, 97, 250}) {
    SCOPED_TRACE(n);
    const M a = random_spd(n, 5 + static_cast<uint64_t>(n));
    // LAPACK
    M l = a;
    // The Fortran interface takes its arguments by address, so the order needs a variable of the
    // BLAS integer type. The trailing 1 in the calls is the hidden length of the character
    // argument "L".
    BlasInt bn = static_cast<BlasInt>(n), info = 0;
    dpotrf_("L", &bn, l.data(), &bn, &info, 1);
    ASSERT_EQ(info, 0);
    // With "L" LAPACK neither reads nor writes the strict upper triangle, so l still has the
    // entries of a there. They are cleared because the factor under test has zeros in those
    // places.
    for (int64_t j = 1; j < n; ++j)
      for (int64_t i = 0; i < j; ++i) l(i, j) = 0;
    const M f = cholesky_factor_r8(a);
    EXPECT_LE(max_abs_diff(f, l), 1e-12);
    // Single precision against spotrf.
    Matrix<float> af = convert<float>(a), lf = af;
    spotrf_("L", &bn, lf.data(), &bn, &info, 1);
    ASSERT_EQ(info, 0);
    for (int64_t j = 1; j < n; ++j)
      for (int64_t i = 0; i < j; ++i) lf(i, j) = 0;
    const Matrix<float> ff = cholesky_factor_r4(af);
    // The allowance grows with the square root of the order: 1e-4 for n = 1 and about 1.6e-3 for n
    // = 250.
    EXPECT_LE(max_abs_diff(ff, lf), 1e-4 * std::sqrt(static_cast<double>(n)));
  }
  // Rank-deficient random Gram matrix against the unblocked reference.
  const int64_t n = 200;
  const M base = random_spd(n, 3);
  // Only the leading 100 x 100 part of base is used, repeated in four tiles. Row 100 equals row 0,
  // so its pivot is a(0,0) minus the squares of the factor's row 0, which is zero up to rounding
  // and falls under the tolerance. The same happens for each later row, which leaves rank 100.
  M a(n, n);
  // Rows 100..199 repeat rows 0..99: A = S S' with duplicated rows of S.
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) a(i, j) = base(i % 100, j % 100);
  // The reference works in place: ref enters as the widened matrix and leaves as its factor, with
  // the rank returned. The assertion on that rank comes first, because comparing factors means
  // little unless the reference dropped the expected 100 rows.
  auto ref = widen_ld(a);
  const int64_t rref = reference_cholesky(ref);
  ASSERT_EQ(rref, 100);
  M f = a;
  int32_t rank = -1;
  cholesky_inplace_r8(f, &rank);
  EXPECT_EQ(rank, 100);
  EXPECT_LE(max_abs_diff(f, ref), 1e-10);
}

// Matrices of more than 256 rows are factorized in right-looking steps; the
// one-sweep left-looking factorization is the reference they are held to.
TEST(CholeskyFactor, SteppedFactorizationMatchesLeftLooking) {
  const int64_t n = 600;
  const M spd = random_spd(n, 41);
  // A rank-deficient Gram matrix: rows 300.. repeat rows 0..299 (drops in both later steps).
  M gram(n, n);
  // Indices wrap at 300, so the first dropped row is 300, inside the second step (rows 256 to
  // 511). The third step, rows 512 to 599, consists of dropped rows alone.
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) gram(i, j) = spd(i % 300, j % 300);
  // The cast is needed because spd is const and gram is not: a braced list in a range-for must
  // have elements of one type, and the two addresses would otherwise differ.
  for (const M* a : {&spd, static_cast<const M*>(&gram)}) {
    M stepped = *a, plain = *a;
    int32_t rank_stepped = -1, rank_plain = -2;
    cholesky_inplace_r8(stepped, &rank_stepped);
    rank_plain = cholesky_inplace_left_looking_r8(plain);
    EXPECT_EQ(rank_stepped, rank_plain);
    EXPECT_EQ(rank_stepped, a == &spd ? 600 : 300);
    // The tolerance is relative to the largest element of the reference factor, because the two
    // methods add up the same terms in a different order and their rounding grows with the size of
    // the entries.
    double scale = 0;
    for (double v : plain.values()) scale = std::max(scale, std::fabs(v));
    EXPECT_LE(max_abs_diff(stepped, plain), 1e-12 * scale);
    // Both methods must drop the same rows. A closeness test alone could accept a tiny kept pivot
    // on one side against a zero on the other.
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(stepped(i, i) == 0.0, plain(i, i) == 0.0) << i;
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i) {
        // Dropped rows and columns are held to exact zero rather than to the tolerance, since a
        // residue there would be carried into later solves that use the factor.
        if (plain(i, i) == 0.0 || plain(j, j) == 0.0) {
          ASSERT_EQ(stepped(i, j), 0.0) << i << ' ' << j;
        }
      }
  }
  // A negative pivot in a later step stops with its own row.
  M bad = spd;
  // Index 400 lies in the second 256-column step. Its pivot is -1 minus a sum of squares and so is
  // certainly negative. The message counts rows from 1 and right-aligns the number in 12 places,
  // hence 401 after nine spaces.
  bad(400, 400) = -1.0;
  const std::string row401 = std::string(kNotSemipositiveText) + "         401\n";
  // The copy is made inside the closure, so each routine starts from the unfactored matrix and bad
  // stays as it was for the next call.
  EXPECT_EQ(expect_stop([&] {
              M a = bad;
              cholesky_inplace_r8(a);
            }),
            row401);
  EXPECT_EQ(expect_stop([&] {
              M a = bad;
              (void)cholesky_inplace_left_looking_r8(a);
            }),
            row401);
}

TEST(CholeskyFactor, StridedViewFactorsTheSection) {
  // A 3 x 3 matrix held transposed inside a 4 x 5 array (row stride 5).
  const M a = M::from_rows({{4, 2, 0}, {2, 5, 1}, {0, 1, 3}});
  std::vector<double> store(40, 9.0);
  // The section starts one element into the array, and v(i, j) lies at store[1 + 5 i + j]. It
  // therefore occupies positions 1 to 3, 6 to 8 and 11 to 13, which leaves store[0] directly in
  // front of it as a guard.
  MatrixRef<double> v(store.data() + 1, 3, 3, 5, 1);
  for (int64_t i = 0; i < 3; ++i)
    for (int64_t j = 0; j < 3; ++j) v(i, j) = a(i, j);
  int32_t rank = 0;
  cholesky_inplace_r8(v, &rank);
  const M l = cholesky_factor_r8(a);
  EXPECT_EQ(rank, 3);
  // The comparison is exact and covers the upper triangle too, so the strided view must yield the
  // same values as contiguous storage, zeros above the diagonal included.
  for (int64_t i = 0; i < 3; ++i)
    for (int64_t j = 0; j < 3; ++j) EXPECT_EQ(v(i, j), l(i, j));
  EXPECT_EQ(store[0], 9.0);
  EXPECT_EQ(store[39], 9.0);
}

// ---- pivot rule stops ----

TEST(CholeskyFactor, NegativePivotStopsWithRow) {
  // Stop messages end in the one-based row number, right-aligned in 12 places.
  const std::string row2 = std::string(kNotSemipositiveText) + "           2\n";
  const std::string row1 = std::string(kNotSemipositiveText) + "           1\n";
  // The first pivot is 1 and the second is 1 - 2 * 2 = -3, so the routines given this matrix, or
  // its packed form {1, 2, 1}, must stop at row 2.
  const M indefinite = M::from_rows({{1, 2}, {2, 1}});
  EXPECT_EQ(expect_stop([&] {
              M a = indefinite;
              cholesky_inplace_r8(a);
            }),
            row2);
  EXPECT_EQ(expect_stop([&] { (void)cholesky_factor_r4(convert<float>(indefinite)); }), row2);
  EXPECT_EQ(expect_stop([&] {
              std::vector<double> p{1, 2, 1};
              cholesky_packed_inplace_r8(p);
            }),
            row2);
  EXPECT_EQ(expect_stop([&] { (void)cholesky_ginv_r8(indefinite); }), row2);
  EXPECT_EQ(expect_stop([&] { (void)cholesky_solve_r8(indefinite, std::vector<double>{1, 1}); }), row2);
  EXPECT_EQ(expect_stop([&] { (void)determinant_r8(indefinite); }), row2);
  EXPECT_EQ(expect_stop([&] { (void)cholesky_rank_r4(convert<float>(indefinite)); }), row2);
  // The lower bound belongs to the stop side: -1e-10 itself stops, while -5e-11 in the factor
  // cases is dropped. A pivot is thus dropped strictly between -1e-10 and 1e-10, and the NaN on
  // the next line, which lies in no range, has to stop as well.
  EXPECT_EQ(expect_stop([&] { (void)cholesky_rank_r8(M::from_rows({{-1e-10}})); }), row1);
  EXPECT_EQ(expect_stop([&] { (void)cholesky_rank_r8(M::from_rows({{std::nan("")}})); }), row1);
  // Single precision and packed members of every routine.
  const std::vector<float> pf{1, 2, 1};
  const std::vector<float> bf{1, 1};
  EXPECT_EQ(expect_stop([&] {
              std::vector<float> out(3);
              cholesky_packed_r4(out, pf);
            }),
            row2);
  EXPECT_EQ(expect_stop([&] {
              std::vector<float> p = pf;
              cholesky_ginv_packed_inplace_r4(p);
            }),
            row2);
  EXPECT_EQ(expect_stop([&] { (void)cholesky_solve_packed_r4(pf, bf); }), row2);
  EXPECT_EQ(expect_stop([&] { (void)determinant_packed_r4(pf); }), row2);
  EXPECT_EQ(expect_stop([&] { (void)determinant_packed_r8(std::vector<double>{1, 2, 1}); }), row2);
  EXPECT_EQ(expect_stop([&] {
              Matrix<float> a = convert<float>(indefinite);
              cholesky_ginv_inplace_r4(a);
            }),
            row2);
  EXPECT_EQ(expect_stop([&] {
              Matrix<float> a = convert<float>(indefinite);
              std::vector<float> b = bf;
              cholesky_solve_inplace_r4(a, b);
            }),
            row2);
  // Single-precision pivots are compared with the tolerance after widening:
  // -1e-10f is slightly below -1e-10 and stops; -9e-11f is dropped.
  EXPECT_EQ(expect_stop([&] { (void)cholesky_rank_r4(Matrix<float>::from_rows({{-1e-10f}})); }), row1);
  EXPECT_EQ(cholesky_rank_r4(Matrix<float>::from_rows({{-9e-11f}})), 0);
  // By the same rounding 1e-10f widens to slightly more than 1e-10, so it is kept and counts
  // towards the rank.
  EXPECT_EQ(cholesky_rank_r4(Matrix<float>::from_rows({{1e-10f}})), 1);
  // A negative pivot in row 3 of a larger matrix, past a dropped row.
  EXPECT_EQ(expect_stop([&] {
              (void)cholesky_rank_r8(M::from_rows({{1, 1, 0}, {1, 1, 0}, {0, 0, -1}}));
            }),
            std::string(kNotSemipositiveText) + "           3\n");
}

// ---- generalized inverse ----

struct GinvCase {
  const char* name;
  M a;
  // Expected generalized inverse: the ordinary inverse on the kept rows and columns, zeros on the
  // dropped ones. It is not the Moore-Penrose inverse, which for the 2 x 2 matrix of ones would
  // have 0.25 in each place.
  M g;
  int32_t rank;
};

TEST(CholeskyGinv, HandWorkedCasesAllForms) {
  // For 4_2_5 the determinant is 4 * 5 - 2 * 2 = 16, so the inverse is {5, -2; -2, 4} / 16. In the
  // block case row 2 repeats row 1 and is dropped, leaving 1 / 1 and 1 / 2 on the diagonal for
  // rows 1 and 3.
  const std::vector<GinvCase> cases = {
      {"empty", M(0, 0), M(0, 0), 0},
      {"four", M::from_rows({{4}}), M::from_rows({{0.25}}), 1},
      {"tiny", M::from_rows({{1e-11}}), M::from_rows({{0}}), 0},
      {"4_2_5", M::from_rows({{4, 2}, {2, 5}}), M::from_rows({{0.3125, -0.125}, {-0.125, 0.25}}), 2},
      {"ones", M::from_rows({{1, 1}, {1, 1}}), M::from_rows({{1, 0}, {0, 0}}), 1},
      {"block", M::from_rows({{1, 1, 0}, {1, 1, 0}, {0, 0, 2}}), M::from_rows({{1, 0, 0}, {0, 0, 0}, {0, 0, 0.5}}),
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    M a = c.a;
    int32_t rank = -1;
    cholesky_ginv_inplace_r8(a, &rank);
    EXPECT_EQ(rank, c.rank);
    EXPECT_LE(max_abs_diff(a, c.g), 1e-15);
    EXPECT_LE(max_abs_diff(cholesky_ginv_r4(convert<float>(c.a)), c.g), 1e-6);
    std::vector<double> p = pack_upper(c.a), out(p.size());
    cholesky_ginv_packed_r8(out, p);
    const auto expect = pack_upper(c.g);
    for (size_t k = 0; k < p.size(); ++k) EXPECT_NEAR(out[k], expect[k], 1e-15);
    std::vector<float> pf;
    // Here p is still the matrix, because the copying form above wrote to out, so it can be
    // narrowed directly for the in-place call.
    for (double v : p) pf.push_back(static_cast<float>(v));
    cholesky_ginv_packed_inplace_r4(pf, &rank);
    EXPECT_EQ(rank, c.rank);
    for (size_t k = 0; k < pf.size(); ++k) EXPECT_NEAR(pf[k], expect[k], 1e-6);
  }
}

TEST(CholeskyGinv, RandomAgainstLapackAndSingularProperties) {
  for (int64_t n : {5, 96, 200}) {
    SCOPED_TRACE(n);
    const M a = random_spd(n, 11 + static_cast<uint64_t>(n));
    M inv = a;
    BlasInt bn = static_cast<BlasInt>(n), info = 0;
    dpotrf_("L", &bn, inv.data(), &bn, &info, 1);
    // Continues from the factor that dpotrf left in inv and replaces it by the inverse, in the
    // lower triangle only. That is why the loop below mirrors it before the full comparison.
    dpotri_("L", &bn, inv.data(), &bn, &info, 1);
    ASSERT_EQ(info, 0);
    for (int64_t j = 1; j < n; ++j)
      for (int64_t i = 0; i < j; ++i) inv(i, j) = inv(j, i);
    const M g = cholesky_ginv_r8(a);
    EXPECT_LE(max_abs_diff(g, inv), 1e-13);
    // A NaN is unequal to itself, so comparing g with itself turns false if one has crept in.
    EXPECT_TRUE(g == g) << "result not finite";
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i) ASSERT_EQ(g(i, j), g(j, i));
    const Matrix<float> gf = cholesky_ginv_r4(convert<float>(a));
    EXPECT_LE(max_abs_diff(gf, inv), 1e-5);
  }
  // Singular: exact integer case; G is the inverse on the kept rows, zero elsewhere, and A G A = A.
  const std::vector<int64_t> dep{3, 96, 150};
  // Three of the 160 rows are dependent, one of them the first row after the 96-wide block, so the
  // expected rank is 157.
  const auto c = exact_case(160, dep, 99);
  int32_t rank = -1;
  M g = c.a;
  cholesky_ginv_inplace_r8(g, &rank);
  EXPECT_EQ(rank, 157);
  for (int64_t d : dep)
    for (int64_t k = 0; k < 160; ++k) {
      EXPECT_EQ(g(d, k), 0.0);
      EXPECT_EQ(g(k, d), 0.0);
    }
  const int64_t n = 160;
  // The products are formed with plain loops in double, which keeps the check of A G A = A
  // independent of the library's own block code.
  M ag(n, n), aga(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      double s = 0;
      for (int64_t k = 0; k < n; ++k) s += c.a(i, k) * g(k, j);
      ag(i, j) = s;
    }
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      double s = 0;
      for (int64_t k = 0; k < n; ++k) s += ag(i, k) * c.a(k, j);
      aga(i, j) = s;
    }
  EXPECT_LE(max_abs_diff(aga, c.a), 1e-8);
}

// ---- solves ----

TEST(CholeskySolve, HandWorkedAndSingular) {
  struct Case {
    const char* name;
    M a;
    // Only the first n elements of x are compared. For 4_2_5 the forward step gives y = {8 / 2, (9
    // - 1 * 4) / 2} = {4, 2.5}, and the backward step x1 = 2.5 / 2 = 1.25 and x0 = (4 - 1.25) / 2
    // = 1.375. For ones the second unknown is dropped and set to 0, so x0 = 2 carries the whole
    // solution.
    std::vector<double> b, x;
    int32_t rank;
  } cases[] = {
      {"empty", M(0, 0), {5, 6}, {0, 0}, 0},
      {"zero", M(2, 2), {1, 2}, {0, 0}, 0},
      {"ones", M::from_rows({{1, 1}, {1, 1}}), {2, 2}, {2, 0}, 1},
      {"4_2_5", M::from_rows({{4, 2}, {2, 5}}), {8, 9}, {1.375, 1.25}, 2},
      {"tiny_dropped", M::from_rows({{-5e-11}}), {3}, {0}, 0},
      {"tolerance", M::from_rows({{1e-10}}), {3}, {3e10}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t n = c.a.rows();
    // In place, with b longer than n: the tail comes back zero.
    M a = c.a;
    std::vector<double> b = c.b;
    // A nonzero value past the order, so the check for a zero tail has something to detect. In the
    // empty case the whole vector {5, 6, 42} is tail.
    b.push_back(42.0);
    int32_t rank = -1;
    cholesky_solve_inplace_r8(a, b, &rank);
    EXPECT_EQ(rank, c.rank);
    for (int64_t i = 0; i < n; ++i)
      EXPECT_NEAR(b[static_cast<size_t>(i)], c.x[static_cast<size_t>(i)],
                  1e-9 * std::max(1.0, std::fabs(c.x[static_cast<size_t>(i)])));
    for (size_t i = static_cast<size_t>(n); i < b.size(); ++i) EXPECT_EQ(b[i], 0.0);
    // Copying forms leave A and b unchanged.
    const std::vector<double> b0 = c.b;
    const auto x = cholesky_solve_r8(c.a, b0);
    // This form returns as many elements as the matrix has rows, even if b is longer: the empty
    // case gives none although b has two. The packed form further down returns the length of b
    // instead.
    ASSERT_EQ(static_cast<int64_t>(x.size()), n);
    for (int64_t i = 0; i < n; ++i)
      EXPECT_NEAR(x[static_cast<size_t>(i)], c.x[static_cast<size_t>(i)],
                  1e-9 * std::max(1.0, std::fabs(c.x[static_cast<size_t>(i)])));
    EXPECT_EQ(b0, c.b);
    std::vector<float> bf(c.b.begin(), c.b.end()), xf(c.b.size());
    cholesky_solve_into_r4(convert<float>(c.a), bf, xf, &rank);
    EXPECT_EQ(rank, c.rank);
    for (int64_t i = 0; i < n; ++i)
      EXPECT_NEAR(xf[static_cast<size_t>(i)], c.x[static_cast<size_t>(i)],
                  1e-5 * std::max(1.0, std::fabs(c.x[static_cast<size_t>(i)])));
    const auto xp = cholesky_solve_packed_r8(pack_upper(c.a), b0);
    EXPECT_EQ(xp.size(), b0.size());
    for (int64_t i = 0; i < n; ++i)
      EXPECT_NEAR(xp[static_cast<size_t>(i)], c.x[static_cast<size_t>(i)],
                  1e-9 * std::max(1.0, std::fabs(c.x[static_cast<size_t>(i)])));
  }
}

TEST(CholeskySolve, RandomAgainstLapackAndReuse) {
  const int64_t n = 150;
  const M a = random_spd(n, 21);
  std::vector<double> b(n);
  // A fixed, smooth right-hand side without random numbers. ref begins as a copy of it and is
  // overwritten by dpotrs with the LAPACK solution.
  for (int64_t i = 0; i < n; ++i) b[static_cast<size_t>(i)] = std::sin(static_cast<double>(i));
  M l = a;
  std::vector<double> ref = b;
  BlasInt bn = static_cast<BlasInt>(n), one = 1, info = 0;
  dpotrf_("L", &bn, l.data(), &bn, &info, 1);
  dpotrs_("L", &bn, &one, l.data(), &bn, ref.data(), &bn, &info, 1);
  ASSERT_EQ(info, 0);
  // Garbage above the diagonal must not matter.
  M a2 = a;
  for (int64_t j = 1; j < n; ++j)
    for (int64_t i = 0; i < j; ++i) a2(i, j) = -1e9;
  std::vector<double> x(n);
  int32_t rank = 0;
  cholesky_solve_into_r8(a2, b, x, &rank);
  EXPECT_EQ(rank, n);
  for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(x[static_cast<size_t>(i)], ref[static_cast<size_t>(i)], 1e-12);
  // Reuse the factor left by an in-place solve for a second right-hand side.
  M f = a;
  std::vector<double> b1 = b;
  // The call is made for its side effect: f now holds the factor. b1 is a throwaway copy, since
  // the solve overwrites the right-hand side and b is needed again below.
  cholesky_solve_inplace_r8(f, b1);
  const M factor = f;
  std::vector<double> b2(n);
  for (int64_t i = 0; i < n; ++i) b2[static_cast<size_t>(i)] = std::cos(static_cast<double>(i));
  const auto expect2 = cholesky_solve_r8(a, b2);
  rank = -1;
  // The final false says that f already holds a factor. No factorization takes place, so the rank
  // comes back as 0 rather than n, and f must keep its contents.
  cholesky_solve_reuse_r8(f, b2, &rank, false);
  EXPECT_EQ(rank, 0);
  EXPECT_EQ(f, factor);
  for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(b2[static_cast<size_t>(i)], expect2[static_cast<size_t>(i)], 1e-13);
  // A strided right-hand side (every second element) and single precision.
  std::vector<double> wide(2 * n, -3.0);
  for (int64_t i = 0; i < n; ++i) wide[static_cast<size_t>(2 * i)] = b[static_cast<size_t>(i)];
  M f2 = a;
  // Called without the flag, the same routine factorizes f2 first, so it can be given the plain
  // matrix. The odd positions of wide belong to no element of the view and must keep their -3.
  cholesky_solve_reuse_r8(f2, VectorRef<double>(wide.data(), n, 2));
  for (int64_t i = 0; i < n; ++i) {
    EXPECT_NEAR(wide[static_cast<size_t>(2 * i)], ref[static_cast<size_t>(i)], 1e-12);
    EXPECT_EQ(wide[static_cast<size_t>(2 * i + 1)], -3.0);
  }
  std::vector<float> bf(b.begin(), b.end());
  const auto xf = cholesky_solve_r4(convert<float>(a), bf);
  for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(xf[static_cast<size_t>(i)], ref[static_cast<size_t>(i)], 1e-5);
}

// Small systems take their own road through the in-place and copying solves;
// the factor, rank, solution and stop must be those of the general road
// (cholesky_inplace then a solve that reuses the factor) bit for bit, for
// every order of that road and one past it.
template <class T>
bool same_bits(const T* x, const T* y, int64_t n) {
  // Compares bytes, not values, so 0.0 and -0.0 count as different and two NaNs with the same bits
  // as equal. The count n is in elements and is scaled to bytes here.
  return std::memcmp(x, y, static_cast<size_t>(n) * sizeof(T)) == 0;
}

// Solves one system by the general road, giving factor f, rank and solution x, then repeats it
// through the in-place, copying and, in double, array forms and demands the same bits. The matrix
// arrives in double and is narrowed for float, so both precisions start from the same cases.
template <class T>
void expect_small_solve_as_general(const M& a0, uint64_t seed) {
  const int64_t n = a0.rows();
  const Matrix<T> a = convert<T>(a0);
  // One element longer than the order, so the treatment of the tail past n is compared between the
  // roads as well.
  std::vector<T> b(static_cast<size_t>(n + 1));
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  for (T& v : b) v = static_cast<T>(u(g));
  Matrix<T> f = a;
  int32_t rank = -1;
  // The routines are named by precision and not overloaded, so the compile-time branch picks the
  // one that accepts T. The branch not taken is never instantiated.
  if constexpr (std::is_same_v<T, double>) cholesky_inplace_r8(f, &rank);
  else cholesky_inplace_r4(f, &rank);
  std::vector<T> x = b;
  if constexpr (std::is_same_v<T, double>) cholesky_solve_reuse_r8(f, x, nullptr, false);
  else cholesky_solve_reuse_r4(f, x, nullptr, false);
  // The small road reads only the lower triangle: NaN above it.
  Matrix<T> in = a;
  // Arithmetic on a NaN gives a NaN, so one read from above the diagonal would spoil the factor or
  // solution and break the bit comparison.
  for (int64_t j = 1; j < n; ++j)
    for (int64_t i = 0; i < j; ++i) in(i, j) = std::numeric_limits<T>::quiet_NaN();
  // In place, with a strided right-hand side whose gaps stay as they are.
  Matrix<T> l = in;
  std::vector<T> wide(static_cast<size_t>(2 * (n + 1)), T(-7));
  for (int64_t i = 0; i <= n; ++i) wide[static_cast<size_t>(2 * i)] = b[static_cast<size_t>(i)];
  int32_t rank_inplace = -1, rank_into = -1;
  std::vector<T> into(static_cast<size_t>(n + 1), T(5));
  if constexpr (std::is_same_v<T, double>) {
    cholesky_solve_inplace_r8(l, VectorRef<double>(wide.data(), n + 1, 2), &rank_inplace);
    cholesky_solve_into_r8(in, b, into, &rank_into);
  } else {
    cholesky_solve_inplace_r4(l, VectorRef<float>(wide.data(), n + 1, 2), &rank_inplace);
    cholesky_solve_into_r4(in, b, into, &rank_into);
  }
  EXPECT_EQ(rank_inplace, rank);
  EXPECT_EQ(rank_into, rank);
  // Covers all n * n elements. l began with NaN above the diagonal, so the in-place solve must
  // also write the same zeros there as the general factorization.
  EXPECT_TRUE(same_bits(l.data(), f.data(), n * n));
  std::vector<T> strided, gaps;
  // Separates the elements of the view (even positions) from the gaps (odd positions), so each
  // group can be compared as one contiguous array.
  for (size_t i = 0; i < wide.size(); ++i) (i % 2 == 0 ? strided : gaps).push_back(wide[i]);
  EXPECT_TRUE(same_bits(strided.data(), x.data(), n + 1));
  EXPECT_EQ(gaps, std::vector<T>(static_cast<size_t>(n + 1), T(-7)));
  EXPECT_TRUE(same_bits(into.data(), x.data(), n + 1));
  if constexpr (std::is_same_v<T, double>) {
    // The array road, from a copy with a leading dimension above the order.
    const int64_t ld = n + 2;
    std::vector<double> padded(static_cast<size_t>(ld * n), std::nan(""));
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i) padded[static_cast<size_t>(i + j * ld)] = in(i, j);
    std::vector<double> small(static_cast<size_t>(n), 5.0);
    EXPECT_EQ(cholesky_solve_small_r8(padded.data(), ld, n, b.data(), small.data()), rank);
    EXPECT_TRUE(same_bits(small.data(), x.data(), n));
    // In place (x is b).
    std::vector<double> same(b.begin(), b.begin() + n);
    // This call reads the same padded array again, so it also shows that the first one left the
    // matrix unfactored.
    EXPECT_EQ(cholesky_solve_small_r8(padded.data(), ld, n, same.data(), same.data()), rank);
    EXPECT_TRUE(same_bits(same.data(), x.data(), n));
  }
}

TEST(CholeskySolve, SmallOrdersMatchTheGeneralRoadBitForBit) {
  for (int64_t n = 1; n <= 9; ++n) {
    SCOPED_TRACE(n);
    std::vector<std::pair<const char*, M>> cases;
    for (uint64_t seed = 0; seed < 4; ++seed) {
      // X X' + I / 100: far less diagonally dominant than random_spd.
      M a = random_spd(n, 100 * n + seed);
      // Takes away all but 0.01 of the diagonal shift n, for instance 3.99 for order 4. The
      // smaller pivots make differences in rounding between the roads more likely to reach the
      // last bits.
      for (int64_t i = 0; i < n; ++i) a(i, i) -= static_cast<double>(n) - 0.01;
      cases.emplace_back("spd", a);
    }
    cases.emplace_back("diagonal_spd", random_spd(n, 7 * n));
    // Exactly zero pivots with entries left of them, first and last rows.
    cases.emplace_back("exact_zero_middle", exact_case(n, {n / 2}, n).a);
    // Order 1 is left out because its first and last rows are the same one.
    if (n > 1) cases.emplace_back("exact_zero_first_last", exact_case(n, {0, n - 1}, n + 1).a);
    // A repeated row and column: a pivot of rounding size, dropped (in
    // double precision; single precision keeps or rejects it, so that case
    // is left to double).
    if (n > 1) {
      M a = random_spd(n, 11 * n);
      const int64_t k = n - 1;
      // Makes the last row and column equal to the first, with a(0,0) in the corner. The last
      // pivot is then a(0,0) minus the square of its own root, which leaves only rounding.
      for (int64_t i = 0; i < n; ++i) a(i, k) = a(k, i) = a(i, 0);
      a(k, k) = a(0, 0);
      cases.emplace_back("repeated_row", a);
    }
    // Pivots at the tolerance: 1e-10 kept, just below it dropped.
    M edge = random_spd(n, 13 * n);
    // Even positions get 1e-10 and odd ones 0.99e-10, so kept and dropped pivots alternate: order
    // 5 has rank 3. The random entries are overwritten in full.
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) edge(i, j) = i == j ? (i % 2 == 0 ? 1e-10 : 0.99e-10) : 0.0;
    cases.emplace_back("tolerance", edge);
    cases.emplace_back("zero", M(n, n));
    for (const auto& [name, a] : cases) {
      SCOPED_TRACE(name);
      expect_small_solve_as_general<double>(a, static_cast<uint64_t>(n));
      // Wrapping the name in a string_view compares the text; two const char pointers would be
      // compared by address.
      if (std::string_view(name) != "repeated_row")
        expect_small_solve_as_general<float>(a, static_cast<uint64_t>(n));
    }
  }
}

// A negative or non-finite pivot stops the small road at the row the general
// road stops at, with its text, and exits 1.
TEST(CholeskySolve, SmallOrdersStopAsTheGeneralRoad) {
  for (int64_t n = 1; n <= 9; ++n) {
    SCOPED_TRACE(n);
    std::vector<M> cases;
    M first = random_spd(n, 17 * n);
    first(0, 0) = -1.0;
    cases.push_back(first);
    M last = random_spd(n, 19 * n);
    // For n > 1 the zero diagonal becomes negative once the squares are subtracted. Order 1 has
    // nothing to subtract and needs a value of its own below -1e-10.
    last(n - 1, n - 1) = n > 1 ? 0.0 : -2e-10;  // the pivot is minus the row's squares
    cases.push_back(last);
    M nan = random_spd(n, 23 * n);
    nan(n / 2, n / 2) = std::nan("");
    cases.push_back(nan);
    // Past a dropped row.
    M dropped = exact_case(n, {0}, n).a;
    dropped(n - 1, n - 1) -= 5.0;
    // Order 1 has no row after the dropped one, so the case would not test what it is meant to.
    if (n > 1) cases.push_back(dropped);
    for (const M& a : cases) {
      // The message of the general road, row number included, serves as the expected text for the
      // other calls, so no row has to be worked out by hand for each matrix.
      const std::string general = expect_stop([&] {
        M f = a;
        cholesky_inplace_r8(f);
      });
      // A search from the back limited to position 0 tests for a prefix. It makes sure the shared
      // text is the pivot message, and not merely something on which the calls agree.
      EXPECT_EQ(general.rfind(std::string(kNotSemipositiveText), 0), 0u) << general;
      std::vector<double> b(static_cast<size_t>(n), 1.0), x(static_cast<size_t>(n));
      EXPECT_EQ(expect_stop([&] {
                  M f = a;
                  cholesky_solve_inplace_r8(f, b);
                }),
                general);
      EXPECT_EQ(expect_stop([&] { cholesky_solve_into_r8(a, b, x); }), general);
      EXPECT_EQ(expect_stop([&] { (void)cholesky_solve_small_r8(a.data(), n, n, b.data(), x.data()); }), general);
      EXPECT_EQ(
          expect_stop([&] { (void)cholesky_solve_r4(convert<float>(a), std::vector<float>(b.begin(), b.end())); }),
          general);
    }
  }
  // In this style googletest runs the death test in a freshly started process instead of a bare
  // fork, which is more reliable if the program already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  M a = random_spd(5, 29);
  // The fourth pivot becomes minus the squares of its row. Only the exit code is checked here, as
  // the empty pattern accepts whatever is written.
  a(3, 3) = 0.0;
  std::vector<double> b(5, 1.0);
  EXPECT_EXIT(cholesky_solve_inplace_r8(a, b), ::testing::ExitedWithCode(1), "");
}

TEST(CholeskySolve, ShortVectorsStop) {
  const M a = M::from_rows({{4, 2}, {2, 5}});
  const std::string out = expect_stop([&] { (void)cholesky_solve_r8(a, std::vector<double>{1}); });
  EXPECT_NE(out.find("ERROR: cholesky_solve_r8"), std::string::npos) << out;
  // Here the right-hand side is long enough and the solution vector is one element short.
  std::vector<double> b{1, 2}, x(1);
  expect_stop([&] { cholesky_solve_into_r8(a, b, x); });
  expect_stop([&] {
    // A packed matrix of order 2 needs three elements, so an output of two must stop.
    std::vector<double> out1(2);
    cholesky_packed_r8(out1, std::vector<double>{1, 2, 3});
  });
}

TEST(CholeskySolve, SingularConsistentSystemsBothPrecisionsAndStorages) {
  // b = A x0 lies in the range of A, so the generalized solution solves A x = b
  // exactly and is zero on the dependent rows.
  const std::vector<int64_t> dep{2, 97, 130};
  const int64_t n = 140;
  const auto c = exact_case(n, dep, 7);
  std::vector<double> x0(n), b(n, 0.0);
  // Small integers from -3 to 3, so with the integer matrix b is computed without rounding and
  // lies exactly in the range of A.
  for (int64_t i = 0; i < n; ++i) x0[static_cast<size_t>(i)] = static_cast<double>((i % 7) - 3);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) b[static_cast<size_t>(i)] += c.a(i, j) * x0[static_cast<size_t>(j)];
  // Tests the solution through its residual and not against x0, since a singular system has many
  // solutions and the generalized one differs from x0 on the dependent rows. Elements are widened
  // before summing, so for float the tolerance measures the solve and not the check itself.
  auto check = [&](const auto& x, double tol) {
    for (int64_t d : dep) EXPECT_EQ(x[static_cast<size_t>(d)], 0);
    for (int64_t i = 0; i < n; ++i) {
      double s = 0;
      for (int64_t j = 0; j < n; ++j) s += c.a(i, j) * static_cast<double>(x[static_cast<size_t>(j)]);
      EXPECT_NEAR(s, b[static_cast<size_t>(i)], tol) << i;
    }
  };
  check(cholesky_solve_r8(c.a, b), 1e-9);
  check(cholesky_solve_packed_r8(pack_upper(c.a), b), 1e-9);
  const std::vector<float> bf(b.begin(), b.end());
  check(cholesky_solve_r4(convert<float>(c.a), bf), 2e-2);
  std::vector<float> pf;
  for (double v : pack_upper(c.a)) pf.push_back(static_cast<float>(v));
  std::vector<float> xf(n);
  int32_t rank = 0;
  cholesky_solve_packed_into_r4(pf, bf, xf, &rank);
  EXPECT_EQ(rank, c.rank);
  check(xf, 2e-2);
  // The single-precision generalized inverse agrees with the double one.
  const M g8 = cholesky_ginv_r8(c.a);
  EXPECT_LE(max_abs_diff(cholesky_ginv_r4(convert<float>(c.a)), g8), 1e-3);
}

// ---- determinants ----

TEST(CholeskyDeterminant, HandWorkedCases) {
  struct Case {
    const char* name;
    M a;
    // Product of the squares of the kept diagonal elements of the factor; dropped pivots are left
    // out instead of making it zero. So 4_2_5 gives 4 * 4 = 16, tiny_first gives 4, and a matrix
    // with no kept pivot gives the empty product 1.
    double det;
  } cases[] = {
      {"empty", M(0, 0), 1.0},
      {"zero", M(4, 4), 1.0},
      {"4_2_5", M::from_rows({{4, 2}, {2, 5}}), 16.0},
      {"ones", M::from_rows({{1, 1}, {1, 1}}), 1.0},
      {"tiny_first", M::from_rows({{1e-11, 0}, {0, 4}}), 4.0},
      {"tiny_negative", M::from_rows({{-5e-11, 0}, {0, 4}}), 4.0},
      {"tolerance_kept", M::from_rows({{1e-10, 0}, {0, 4}}), 4e-10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tolerance is relative to the determinant, because an absolute 1e-12 would be loose for
    // the 4e-10 case.
    EXPECT_NEAR(determinant_r8(c.a), c.det, 1e-12 * c.det);
    EXPECT_NEAR(determinant_packed_r8(pack_upper(c.a)), c.det, 1e-12 * c.det);
    const auto af = convert<float>(c.a);
    std::vector<float> pf;
    for (double v : pack_upper(c.a)) pf.push_back(static_cast<float>(v));
    // The single-precision members compute in double and round the result.
    const Matrix<double> widened = convert<double>(convert<float>(c.a));
    EXPECT_EQ(determinant_r4(af), static_cast<float>(determinant_r8(widened)));
    EXPECT_EQ(determinant_packed_r4(pf), static_cast<float>(determinant_r8(widened)));
  }
}

TEST(CholeskyDeterminant, RandomAgainstLapack) {
  const int64_t n = 120;
  M a = random_spd(n, 8);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) a(i, j) /= static_cast<double>(n);  // keep the product in range
  M l = a;
  BlasInt bn = static_cast<BlasInt>(n), info = 0;
  dpotrf_("L", &bn, l.data(), &bn, &info, 1);
  ASSERT_EQ(info, 0);
  // The determinant is the product of the squared diagonal of L, so its logarithm is the sum of 2
  // log l(i, i), which cannot overflow.
  double logdet = 0;
  for (int64_t i = 0; i < n; ++i) logdet += 2 * std::log(l(i, i));
  // Comparing logarithms turns a relative error of the determinant into an absolute one. The added
  // 1e-10 keeps the tolerance usable if logdet happens to be close to zero.
  EXPECT_NEAR(std::log(determinant_r8(a)), logdet, 1e-10 * std::fabs(logdet) + 1e-10);
}

}  // namespace
}  // namespace orvex::dense
