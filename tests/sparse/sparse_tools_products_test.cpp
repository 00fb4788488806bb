// Products, forms, traces, forward substitution, utilities and the dense
// conversion against plain dense computations, over array sections with
// strides 1, 2 and 3 (the subset and trace strides follow the same value).
#include <gtest/gtest.h>

#include <cmath>

#include "../common/stop_capture.h"
#include "sparse/sparse_tools_messages.h"
#include "sparse/sparse_tools_print.h"
#include "sparse/sparse_tools_products.h"
#include "sparse/sparse_tools_utilities.h"
#include "sparse_tools_test_util.h"

namespace orvex::sparse {
namespace {

using test::colmajor;
using test::view;

using test::Spread;
using test::Upper;

// Absolute bound for products, forms and traces. The substitution checks use a looser 1e-10, since
// there each unknown carries the rounding of the earlier ones.
constexpr double kTol = 1e-12;

// The parameter is the stride of every array section. It also shifts the random seeds, so each
// stride works on different data.
class DenseAgreement : public ::testing::TestWithParam<int> {};

TEST_P(DenseAgreement, EveryRoutineMatchesTheDenseComputation) {
  const int s = GetParam();
  // The order must be a multiple of each tested stride. The subset forms and the diagonal trace
  // below run over 1..n and stop when the range length leaves a remainder, as 1..5 does with
  // stride 2.
  const int n = 12;
  Upper m = test::random_upper(n, 0.35, 11 + s);
  std::vector<double> xv = test::random_vector(n, 100 + s), yv = test::random_vector(n, 200 + s);
  // The fillers make a wrong stride visible: -99 is no valid pointer or column, and NAN turns any
  // sum it enters into NaN, which fails every comparison.
  Spread<int32_t> ia(m.ia, s, -99), ja(m.ja, s, -99);
  Spread<int64_t> ia8(test::widen(m.ia), s, -99);
  Spread<double> a(m.a, s, NAN), x(xv, s, NAN), y(yv, s, NAN);

  // y = A x and the two forms.
  std::vector<double> ax(n, 0.0);
  // The reference sums run over both triangles, while the routines get only the stored upper one
  // and must count each off-diagonal entry for its mirror as well.
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) ax[i - 1] += m.at(i, j) * xv[j - 1];
  double xax = 0.0, xay = 0.0;
  for (int i = 0; i < n; ++i) xax += xv[i] * ax[i];
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) xay += xv[i - 1] * m.at(i, j) * yv[j - 1];
  std::vector<double> got = vurl_matmul(n, ia.c(), ja.c(), a.c(), x.c());
  std::vector<double> got8 = vurl_matmul_ia8(n, ia8.c(), ja.c(), a.c(), x.c());
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(got[i], ax[i], kTol) << i;
    // Exact equality is deliberate here and in the later comparisons between the two pointer
    // widths: only the pointer type differs, so the same operations in the same order must give
    // the same bits.
    EXPECT_EQ(got8[i], got[i]);
  }
  EXPECT_NEAR(vurl_quadform(n, ia.c(), ja.c(), a.c(), x.c()), xax, kTol);
  EXPECT_EQ(vurl_quadform_ia8(n, ia8.c(), ja.c(), a.c(), x.c()), vurl_quadform(n, ia.c(), ja.c(), a.c(), x.c()));
  EXPECT_NEAR(vurl_bilinear(n, ia.c(), ja.c(), a.c(), x.c(), y.c()), xay, kTol);
  EXPECT_EQ(vurl_bilinear_ia8(n, ia8.c(), ja.c(), a.c(), x.c(), y.c()),
            vurl_bilinear(n, ia.c(), ja.c(), a.c(), x.c(), y.c()));

  // Forms on the principal submatrix of indices 1, 1+s, ..
  double qs = 0.0, bs = 0.0;
  // With s = 3 the indices are 1, 4, 7 and 10, so only stored entries whose row and column both
  // fall on that grid may contribute.
  for (int i = 1; i <= n; i += s)
    for (int j = 1; j <= n; j += s) {
      qs += xv[i - 1] * m.at(i, j) * xv[j - 1];
      bs += xv[i - 1] * m.at(i, j) * yv[j - 1];
    }
  EXPECT_NEAR(vurl_quadform_subset(n, ia.c(), ja.c(), a.c(), x.c(), 1, 1, n, n, s), qs, kTol);
  EXPECT_NEAR(vurl_quadform_subset_ia8(n, ia8.c(), ja.c(), a.c(), x.c(), 1, 1, n, n, s), qs, kTol);
  EXPECT_NEAR(vurl_bilinear_subset(n, ia.c(), ja.c(), a.c(), x.c(), y.c(), 1, 1, n, n, s), bs, kTol);
  EXPECT_NEAR(vurl_bilinear_subset_ia8(n, ia8.c(), ja.c(), a.c(), x.c(), y.c(), 1, 1, n, n, s), bs, kTol);

  // trace(A B), B(p, q) = C(1 + (p-1)s, 2 + (q-1)s), with a small A of order 3.
  Upper small = test::random_upper(3, 0.9, 300 + s);
  Spread<int32_t> iaA(small.ia, s, -99), jaA(small.ja, s, -99);
  Spread<int64_t> iaA8(test::widen(small.ia), s, -99);
  Spread<double> aA(small.a, s, NAN);
  double tr = 0.0;
  for (int p = 1; p <= 3; ++p)
    for (int q = 1; q <= 3; ++q) tr += small.at(p, q) * m.at(1 + (q - 1) * s, 2 + (p - 1) * s);
  // A range of 3s indices with stride s gives exactly the three that the order of A asks for. For
  // s = 2 the rows are 1, 3, 5 out of 1..6 and the columns 2, 4, 6 out of 2..7.
  int last = 3 * s;
  EXPECT_NEAR(vurl_trace_ac(3, iaA.c(), jaA.c(), aA.c(), n, ia.c(), ja.c(), a.c(), 1, 2, last, last + 1, s), tr,
              kTol);
  EXPECT_NEAR(vurl_trace_ac_ia8(3, iaA8.c(), jaA.c(), aA.c(), n, ia8.c(), ja.c(), a.c(), 1, 2, last, last + 1, s),
              tr, kTol);
  double dsum = 0.0;
  for (int r = 1; r <= n; r += s) dsum += m.at(r, r);
  EXPECT_NEAR(vurl_trace_ac_diag(n, ia.c(), ja.c(), a.c(), 1, n, s), dsum, kTol);
  EXPECT_NEAR(vurl_trace_ac_diag_ia8(n, ia8.c(), ja.c(), a.c(), 1, n, s), dsum, kTol);

  // U'z = x with U the stored upper triangle; and with the root flag,
  // U1'z = x, result D^(-1/2) z.
  std::vector<double> z = xv, z1 = xv;
  for (int i = 1; i <= n; ++i) {
    for (int k = 1; k < i; ++k) z[i - 1] -= m.at(k, i) * z[k - 1];
    z[i - 1] /= m.at(i, i);
    for (int k = 1; k < i; ++k) z1[i - 1] -= m.at(k, i) * z1[k - 1];
  }
  // The solve overwrites its right-hand side, so each call needs its own copy of x.
  Spread<double> xs(xv, s, NAN), xr(xv, s, NAN), xr8(xv, s, NAN);
  sparse_forward_solve(n, ia.c(), ja.c(), a.c(), xs.m());
  sparse_forward_solve_ia8(n, ia8.c(), ja.c(), a.c(), xr8.m(), 1);
  sparse_forward_solve(n, ia.c(), ja.c(), a.c(), xr.m(), 1);
  for (int i = 1; i <= n; ++i) {
    EXPECT_NEAR(xs.get(i), z[i - 1], 1e-10) << i;
    EXPECT_NEAR(xr.get(i), z1[i - 1] / std::sqrt(m.at(i, i)), 1e-10) << i;
    EXPECT_EQ(xr8.get(i), xr.get(i));
  }

  // Gather then scatter with a permutation restores the vector.
  std::vector<int32_t> perm(n);
  // This is a permutation only because 5 and 12 have no common factor: it starts 1, 6, 11, 4, 9.
  // With an order divisible by 5 values would repeat, and the scatter could not restore the
  // vector.
  for (int i = 0; i < n; ++i) perm[i] = (i * 5) % n + 1;
  Spread<int32_t> ps(perm, s, -99);
  Spread<double> g(std::vector<double>(n, 0.0), s, NAN), back(std::vector<double>(n, 0.0), s, NAN);
  // Gathering reads x at perm(k) into place k, and scattering writes place k back to perm(k), so
  // the two undo each other.
  gather_by_index(n, ps.c(), x.c(), g.m());
  for (int k = 1; k <= n; ++k) EXPECT_EQ(g.get(k), xv[perm[k - 1] - 1]);
  scatter_by_index(n, ps.c(), g.c(), back.m());
  for (int k = 1; k <= n; ++k) EXPECT_EQ(back.get(k), xv[k - 1]);

  // Dense to compressed rows and back: the upper triangle of the same matrix.
  int32_t c = count_dense_upper_nonzeros(colmajor<const double>(m.dense.data(), n, n));
  EXPECT_EQ(c, static_cast<int32_t>(m.a.size()));
  Spread<int32_t> cia(std::vector<int32_t>(n + 1), s, -99), cja(std::vector<int32_t>(c), s, -99);
  Spread<int64_t> cia8(std::vector<int64_t>(n + 1), s, -99);
  Spread<double> ca(std::vector<double>(c), s, NAN);
  // The start value 9 is no status the conversions are expected to return, so a 0 afterwards shows
  // that the call set it.
  int32_t status = 9;
  dense_to_ija_upper(colmajor<const double>(m.dense.data(), n, n), cia.m(), cja.m(), ca.m(), status);
  EXPECT_EQ(status, 0);
  dense_to_ija8_upper(colmajor<const double>(m.dense.data(), n, n), cia8.m(), cja.m(), ca.m(), status);
  EXPECT_EQ(status, 0);
  // The loop covers n + 1 pointers; the last one points just past the final stored element.
  for (int i = 1; i <= n + 1; ++i) {
    EXPECT_EQ(cia.get(i), m.ia[i - 1]);
    EXPECT_EQ(cia8.get(i), m.ia[i - 1]);
  }
  for (int k = 1; k <= c; ++k) {
    EXPECT_EQ(cja.get(k), m.ja[k - 1]);
    EXPECT_EQ(ca.get(k), m.a[k - 1]);
  }
  // Lookup of every stored element and of the lower triangle.
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      // The start value -1 is neither a position nor the 0 that reports an element not found, so a
      // lookup that leaves its output alone is noticed.
      int32_t pos = -1;
      int64_t pos8 = -1;
      double v = ija_get_element(n, i, j, ia.c(), ja.c(), a.c(), pos);
      double v8 = ija8_get_element(n, i, j, ia8.c(), ja.c(), a.c(), pos8);
      // The lookup does not mirror: below the diagonal it returns 0 even where the symmetric
      // matrix has a value there.
      EXPECT_EQ(v, j >= i ? m.at(i, j) : 0.0);
      EXPECT_EQ(v8, v);
      EXPECT_EQ(pos8, pos);
      EXPECT_EQ(ija_find_element(n, i, j, ia.c(), ja.c()), pos);
      EXPECT_EQ(ija8_find_element(n, i, j, ia8.c(), ja.c()), pos8);
    }
}

// A larger stride needs a larger order: the columns of the trace block run to 3s + 1, which is 10
// for stride 3 but 13, beyond n, for stride 4.
INSTANTIATE_TEST_SUITE_P(Strides, DenseAgreement, ::testing::Values(1, 2, 3));

// The hand-worked cases: one off-diagonal entry (1, 2) of value v.
TEST(Products, SingleOffDiagonalEntry) {
  // Row 2 is empty, its pointers being equal, so its result can come only from the mirrored entry.
  std::vector<int32_t> ia = {1, 2, 2}, ja = {2};
  std::vector<double> a = {3.0}, x = {2.0, 5.0}, y = {7.0, 11.0};
  std::vector<double> r = vurl_matmul(2, view(ia), view(ja), view(a), view(x));
  // Each end of the entry takes the other's x: 3 * 5 = 15 and 3 * 2 = 6.
  EXPECT_EQ(r, (std::vector<double>{15.0, 6.0}));
  // The entry counts once for each triangle: 2 * 3 * 2 * 5 = 60.
  EXPECT_EQ(vurl_quadform(2, view(ia), view(ja), view(a), view(x)), 60.0);
  EXPECT_EQ(vurl_bilinear(2, view(ia), view(ja), view(a), view(x), view(y)), 3.0 * (2.0 * 11.0 + 5.0 * 7.0));
}

TEST(Products, SizeChecksStopWithTheirMessages) {
  // This is the identity of order 6. With x all ones a form or trace equals the number of indices
  // it visits, which is how the values 3 and 6 below arise.
  std::vector<int32_t> ia = {1, 2, 3, 4, 5, 6, 7}, ja = {1, 2, 3, 4, 5, 6};
  // x5 is one value short of the order, the smallest shortfall the size checks must catch.
  std::vector<double> a(6, 1.0), x(6, 1.0), x5(5, 1.0);
  auto I = view(ia);
  auto J = view(ja);
  auto A = view(a);
  auto X = view(x);
  EXPECT_EQ(orvex::test::expect_stop([&] { vurl_matmul(6, I, J, A, view(x5)); }),
            std::string(msg::kMatmulSize) + "\n");
  EXPECT_EQ(orvex::test::expect_stop([&] { vurl_quadform(6, I, J, A, view(x5)); }),
            std::string(msg::kQuadformSize) + "\n");
  EXPECT_EQ(orvex::test::expect_stop([&] { vurl_bilinear(6, I, J, A, X, view(x5)); }),
            std::string(msg::kBilinearSize) + "\n");
  // Stride 2 over 1..5: a positive remainder.
  EXPECT_EQ(orvex::test::expect_stop([&] { vurl_quadform_subset(6, I, J, A, X, 1, 1, 5, 5, 2); }),
            std::string(msg::kQuadformSubsetSize) + "\n");
  EXPECT_EQ(orvex::test::expect_stop([&] { vurl_bilinear_subset(6, I, J, A, X, X, 1, 1, 5, 5, 2); }),
            std::string(msg::kBilinearSubsetSize) + "\n");
  EXPECT_EQ(orvex::test::expect_stop([&] { vurl_trace_ac_diag(6, I, J, A, 1, 5, 2); }),
            std::string(msg::kTraceSize) + "\n");
  // With stride 2 over 1..6 the subset uses 1, 3 and 5; strides 0 and -1 mean 1.
  EXPECT_EQ(vurl_quadform_subset(6, I, J, A, X, 1, 1, 6, 6, 2), 3.0);
  EXPECT_EQ(vurl_quadform_subset(6, I, J, A, X, 1, 1, 6, 6, 0), 6.0);
  EXPECT_EQ(vurl_quadform_subset(6, I, J, A, X, 1, 1, 6, 6, -1), 6.0);
  EXPECT_EQ(vurl_trace_ac_diag(6, I, J, A, 1, 6, 2), 3.0);
  // An empty range of an order-0 A gives 0; any other length stops.
  EXPECT_EQ(vurl_trace_ac(0, I, J, A, 6, I, J, A, 3, 3, 2, 2), 0.0);
  // The range 3..3 holds one index while A has order 0; the range 3..2 above holds none and
  // matches.
  EXPECT_EQ(orvex::test::expect_stop([&] { vurl_trace_ac(0, I, J, A, 6, I, J, A, 3, 3, 3, 3); }),
            std::string(msg::kTraceSize) + "\n");
}

// Mend: the subset forms read x and y at matrix indices; an index beyond a
// vector stops with the routine's message instead of reading past it.
TEST(Products, SubsetFormsCheckEveryIndexAgainstTheirVectors) {
  // Four ones on the diagonal and a single off-diagonal one at (1, 4), so the last column is
  // reached already from row 1.
  std::vector<int32_t> ia = {1, 3, 4, 5, 6}, ja = {1, 4, 2, 3, 4};
  // Three values is the telling length: the range 2..4 also has three indices, so a check that
  // only compared counts would accept it although index 4 lies beyond the vector.
  std::vector<double> a(5, 1.0), x3(3, 1.0), x4(4, 1.0);
  EXPECT_EQ(
      orvex::test::expect_stop([&] { vurl_quadform_subset(4, view(ia), view(ja), view(a), view(x3), 1, 1, 4, 4); }),
      std::string(msg::kQuadformSubsetSize) + "\n");
  // Ranges from 2: x and y hold 3 values each, the indices run to 4.
  EXPECT_EQ(orvex::test::expect_stop(
                [&] { vurl_bilinear_subset(4, view(ia), view(ja), view(a), view(x3), view(x3), 2, 2, 4, 4); }),
            std::string(msg::kBilinearSubsetSize) + "\n");
  // Rows beyond ia stop too.
  EXPECT_EQ(
      orvex::test::expect_stop([&] { vurl_quadform_subset(4, view(ia), view(ja), view(a), view(x4), 3, 3, 6, 6); }),
      std::string(msg::kQuadformSubsetSize) + "\n");
  // The diagonal gives 4 and the entry (1, 4) counts twice, which makes 6.
  EXPECT_EQ(vurl_quadform_subset(4, view(ia), view(ja), view(a), view(x4), 1, 1, 4, 4), 6.0);
}

TEST(Products, ForwardSolveSkipsLeadingZerosAndZeroPivots) {
  // U = [[2, 1, 1], [0, 0, 1], [0, 0, 4]]: row 2 has a zero pivot.
  std::vector<int32_t> ia = {1, 4, 6, 7}, ja = {1, 2, 3, 2, 3, 3};
  // The zero pivot is stored explicitly as the fourth value, so row 2 does have its diagonal
  // element.
  std::vector<double> a = {2.0, 1.0, 1.0, 0.0, 1.0, 4.0};
  std::vector<double> x = {0.0, 3.0, 8.0};
  sparse_forward_solve(3, view(ia), view(ja), view(a), view(x));
  // The leading zero stays zero, and the zero pivot gives 0 in place of 3 / 0. That 0 is also what
  // later rows use: the last unknown is 8 / 4 = 2, whereas carrying the 3 on would give (8 - 3) /
  // 4 = 1.25.
  EXPECT_EQ(x, (std::vector<double>{0.0, 0.0, 2.0}));
}

TEST(Traces, TwoByTwoBlockAndDuplicateColumns) {
  // A = [[a, b], [b, d]]; C of order 3, the block at rows/columns 2..3.
  std::vector<int32_t> iaA = {1, 3, 4}, jaA = {1, 2, 2};
  std::vector<double> aA = {2.0, 3.0, 5.0};
  // Row 2 of C stores column 3 twice: the first counts.
  std::vector<int32_t> iaC = {1, 2, 5, 6}, jaC = {1, 2, 3, 3, 3};
  // The 9 at (1, 1) lies outside the block and must not enter. The 100 is the second value for (2,
  // 3); adding it would raise the result by 2 * 3 * 100 = 600.
  std::vector<double> aC = {9.0, 7.0, 11.0, 100.0, 13.0};
  double t = vurl_trace_ac(2, view(iaA), view(jaA), view(aA), 3, view(iaC), view(jaC), view(aC), 2, 2, 3, 3);
  // The off-diagonal product counts for both triangles: 14 + 66 + 65 = 145.
  EXPECT_EQ(t, 2.0 * 7.0 + 2.0 * 3.0 * 11.0 + 5.0 * 13.0);
}

TEST(Utilities, HandWorkedCases) {
  // Rows of a 2 x 3 matrix swapped.
  std::vector<double> A = {1, 2, 3, 4, 5, 6}, B(6, 0.0);
  std::vector<int32_t> swap = {2, 1};
  scatter_rows_or_columns(false, 2, 3, view(swap), colmajor<const double>(A.data(), 2, 3),
                          colmajor(B.data(), 2, 3));
  EXPECT_EQ(B, (std::vector<double>{2, 1, 4, 3, 6, 5}));
  // The clearing matters for the next check: the index list names two columns, the third is not
  // written, and its expected zeros come from this fill.
  std::fill(B.begin(), B.end(), 0.0);
  scatter_rows_or_columns_ld(true, 2, 2, 3, view(swap), A.data(), B.data());
  EXPECT_EQ(B, (std::vector<double>{3, 4, 1, 2, 0, 0}));
  // A nonzero flag selects a column to clear. With none set the matrix must come back unchanged;
  // the second flag clears only the values 3 and 4.
  std::vector<int32_t> none = {0, 0, 0}, second = {0, 1, 0};
  std::vector<double> Z = A;
  zero_flagged_rows_or_columns(true, 3, 2, Z.data(), 2, view(none));
  EXPECT_EQ(Z, A);
  zero_flagged_rows_or_columns(true, 3, 2, Z.data(), 2, view(second));
  EXPECT_EQ(Z, (std::vector<double>{1, 2, 0, 0, 5, 6}));

  // (3, 2) is never found even when (2, 3) is stored.
  std::vector<int32_t> ia = {1, 4, 5, 5}, ja = {1, 2, 3, 2};
  std::vector<double> a = {1, 2, 3, 4};
  // Starting from 7 shows that the lookup itself writes the 0 for an element not found.
  int32_t pos = 7;
  EXPECT_EQ(ija_get_element(3, 3, 2, view(ia), view(ja), view(a), pos), 0.0);
  EXPECT_EQ(pos, 0);

  // Index checks: ia(1) = 0; a column n+1 in row 2.
  int32_t r = 9;
  std::vector<int32_t> bad_ia = {0, 2, 3, 4}, okia = {1, 2, 4, 5}, badja = {1, 2, 4, 3};
  // The column list is out of range as well, so the -1 shows that the pointers are judged before
  // the columns.
  ija_check_indices(3, view(bad_ia), view(badja), r);
  EXPECT_EQ(r, -1);
  ija_check_indices(3, view(okia), view(badja), r);
  // The result is the position in ja, not the row: the column 4 stands at position 3, which
  // belongs to row 2.
  EXPECT_EQ(r, 3);
  std::vector<int32_t> freeja = {1, 2, 0, 3};
  // A zero column marks a free slot, and the result is again its position in ja.
  ija_first_free_slot(3, view(okia), view(freeja), r);
  EXPECT_EQ(r, 3);

  // Graphs of the upper-stored (1,1), (1,2), (1,3), (2,2).
  std::vector<int64_t> ia8 = {1, 4, 5, 5};
  std::vector<int32_t> gja = {1, 2, 3, 2}, xadj(4), adj(4, -1);
  int32_t st = 9;
  // Diagonal entries are left out and each off-diagonal one appears under both of its ends, so the
  // two entries (1,2) and (1,3) fill four places: 1 has neighbours 2 and 3, while 2 and 3 each
  // have 1.
  build_graph_ia8_p4(3, ia8.data(), view(gja), xadj.data(), view(adj), &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(xadj, (std::vector<int32_t>{1, 3, 4, 5}));
  EXPECT_EQ(adj, (std::vector<int32_t>{2, 3, 1, 1}));
  // A 0 in the map drops index 2, and index 3 becomes 2. Only (1, 3) survives, renumbered (1, 2),
  // which needs two places in the adjacency.
  std::vector<int32_t> ia4 = {1, 4, 5, 5}, map = {1, 0, 2};
  std::vector<int64_t> rx(3);
  std::vector<int32_t> radj(2);
  build_reduced_graph_p8(3, ia4.data(), view(gja), view(map), view(rx), view(radj));
  EXPECT_EQ(rx, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(radj, (std::vector<int32_t>{2, 1}));
  // Reversing the order puts every entry in the row of its smaller new index.
  std::vector<int32_t> rev = {3, 2, 1}, nia(4), nja(4);
  // The old (1, 2) becomes (3, 2) and is stored as (2, 3); the old (1, 3) lands in row 1. Columns
  // within a row need not ascend: row 2 holds 3 before 2, in the order the old entries are read.
  permute_upper_structure(3, ia4.data(), view(gja), view(rev), nia.data(), view(nja));
  EXPECT_EQ(nia, (std::vector<int32_t>{1, 2, 4, 5}));
  EXPECT_EQ(nja, (std::vector<int32_t>{3, 3, 2, 3}));

  // The values 0 and -1 are no valid indices; they are tallied apart and must leave the counts
  // untouched.
  std::vector<int32_t> v = {2, 0, 2, -1}, cnt(4), ptr(5);
  int32_t nonpos = 0;
  EXPECT_EQ(count_index_occurrences(4, view(v), view(cnt), &nonpos), 2);
  EXPECT_EQ(nonpos, 2);
  EXPECT_EQ(cnt, (std::vector<int32_t>{0, 2, 0, 0}));
  // The pointers are running sums that start at 1, so equal neighbours mark an empty row: only
  // index 2 has a count, and the pointer jumps from 1 to 3 after it.
  counts_to_pointers(4, 0, view(cnt), view(ptr));
  EXPECT_EQ(ptr, (std::vector<int32_t>{1, 1, 3, 3, 3}));
}

TEST(Conversion, IdentityZeroAndStatuses) {
  std::vector<double> I = {1, 0, 0, 0, 1, 0, 0, 0, 1}, Z(9, 0.0), R(6, 1.0);
  std::vector<int32_t> ia(4, -5), ja(3, -5);
  std::vector<double> a(3, -5.0);
  int32_t st = 9;
  dense_to_ija_upper(colmajor<const double>(I.data(), 3, 3), view(ia), view(ja), view(a), st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(ia, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(ja, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(a, (std::vector<double>{1, 1, 1}));
  // With nothing to store, every pointer stays at 1, so all rows are empty.
  dense_to_ija_upper(colmajor<const double>(Z.data(), 3, 3), view(ia), view(ja), view(a), st);
  EXPECT_EQ(ia, (std::vector<int32_t>{1, 1, 1, 1}));
  // The last argument keeps the diagonal even where it is zero, so each row gets one entry. The
  // values still held ones from the identity, so the zeros expected below must be written by this
  // call.
  dense_to_ija_upper(colmajor<const double>(Z.data(), 3, 3), view(ia), view(ja), view(a), st, true);
  EXPECT_EQ(ia, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(a, (std::vector<double>{0, 0, 0}));
  // 2 x 3: not square, yet counted over its columns 1 and 2.
  EXPECT_EQ(count_dense_upper_nonzeros(colmajor<const double>(R.data(), 2, 3)), 3);
  // The count accepts a matrix that is not square, but the conversion refuses it with status -1.
  dense_to_ija_upper(colmajor<const double>(R.data(), 2, 3), view(ia), view(ja), view(a), st);
  EXPECT_EQ(st, -1);
  // Order 3 needs four pointers. With room for three the call must report -2 before writing any,
  // which the untouched -5 values show.
  std::vector<int32_t> short_ia(3, -5);
  dense_to_ija_upper(colmajor<const double>(I.data(), 3, 3), view(short_ia), view(ja), view(a), st);
  EXPECT_EQ(st, -2);
  EXPECT_EQ(short_ia, (std::vector<int32_t>{-5, -5, -5}));
}

}  // namespace
}  // namespace orvex::sparse
