// Tiled cross-product kernels, diagonal kernels, distance matrices and the
// plain BLAS-style products.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dense/blas_frame.h"
#include "dense/cross_products.h"
#include "dense/distances.h"
#include "dense/simple_blas.h"
#include "dense/tiled_products.h"
#include "dense_test_util.h"
#include "runtime/blas_lapack.h"
#include "wrapper_test_util.h"

namespace orvex::dense {
namespace {

using testing::capture_stdout;
using testing::expect_stop;
using testing::general_matrix;
using testing::reference_values;
using testing::rows;
using testing::SplitMix64;
using testing::TeamSize;

// Turns 'N' storage, with animals in rows and markers in columns, into the 'T' storage that the _t
// and _MP routines take, so that both kinds can be run on the same data.
Matrix<double> transpose(const Matrix<double>& a) {
  Matrix<double> t(a.cols(), a.rows());
  for (int64_t j = 0; j < a.cols(); ++j)
    for (int64_t i = 0; i < a.rows(); ++i) t(j, i) = a(i, j);
  return t;
}

// The genotypes of kernels/make_reference.py: frequencies, counts, centred values, missing flags.
struct Genotypes {
  std::vector<double> p;
  // x holds the raw counts 0, 1 or 2; z holds the count minus 2p, with 0 where the genotype is
  // flagged missing.
  Matrix<double> x, z;
  std::vector<bool> missing;  // column-major, n x m
};
// The numbers have to match those behind the stored reference values, so the order of the draws is
// part of the contract: for each marker one draw for the frequency, then for each animal the count
// followed by the missing flag. An added, dropped or reordered draw shifts everything after it.
Genotypes genotypes(int64_t n, int64_t m, uint64_t seed) {
  SplitMix64 g{seed};
  // Keeps the top 53 bits and scales by 2^-53, giving an exact double in [0, 1). As 1 is never
  // reached, the count formed from 3 * unit() stays at 2 or less.
  auto unit = [&] { return static_cast<double>(g.next() >> 11) * 0x1.0p-53; };
  Genotypes s{std::vector<double>(static_cast<size_t>(m)), Matrix<double>(n, m), Matrix<double>(n, m),
              std::vector<bool>(static_cast<size_t>(n * m))};
  for (int64_t k = 0; k < m; ++k) {
    // Drawn for every marker, even where the frequency is then fixed at 0.5, so that the sequence
    // stays in step.
    const double u = unit();
    s.p[static_cast<size_t>(k)] = k % 4 == 0 ? 0.5 : 0.05 + 0.9 * u;
    for (int64_t i = 0; i < n; ++i) {
      s.x(i, k) = static_cast<double>(static_cast<int>(3.0 * unit()));
      s.missing[static_cast<size_t>(i + k * n)] = unit() < 0.1;
    }
  }
  // Centring draws no numbers, so it can run as a pass of its own. With p = 0.5 a count of 2
  // becomes 1, and a missing genotype becomes 0 whatever its count.
  for (int64_t k = 0; k < m; ++k)
    for (int64_t i = 0; i < n; ++i)
      s.z(i, k) = s.missing[static_cast<size_t>(i + k * n)] ? 0.0 : s.x(i, k) - 2.0 * s.p[static_cast<size_t>(k)];
  return s;
}

// The plain triple loop: each element its terms (Z(i,k) Z(j,k)) w(k) in marker order.
Matrix<double> plain_weighted(const Matrix<double>& z, const std::vector<double>& w) {
  Matrix<double> c(z.rows(), z.rows());
  for (int64_t j = 0; j < z.rows(); ++j)
    for (int64_t i = 0; i < z.rows(); ++i)
      for (int64_t k = 0; k < z.cols(); ++k) c(i, j) += (z(i, k) * z(j, k)) * w[static_cast<size_t>(k)];
  return c;
}

TEST(TiledKernels, BitIdenticalAtEveryTileEdge) {
  // From 128 animals the 'T' storage goes through the 'N' kernel in panels of
  // markers (see TStorageInSeveralPanels for more than one panel).
  for (auto [n, m] :
       {std::pair<int64_t, int64_t>{5, 7}, {130, 3}, {3, 130}, {130, 131}, {1, 1}, {130, 300}, {200, 513}}) {
    SCOPED_TRACE(std::to_string(n) + " x " + std::to_string(m));
    const Matrix<double> z = general_matrix(n, m, 31 + n + m);
    std::vector<double> w(static_cast<size_t>(m)), ones(w.size(), 1.0);
    SplitMix64 g{7};
    for (double& v : w) v = 1.5 + g.uniform();
    // ref1 uses weights of exactly 1, which change no bit of a product, so it serves as the
    // reference for the unweighted kernels.
    const Matrix<double> ref = plain_weighted(z, w), ref1 = plain_weighted(z, ones);
    const Matrix<double> zt = transpose(z);
    // The bits may not depend on the number of threads, so each shape runs with teams of one and
    // four.
    for (int t : {1, 4}) {
      TeamSize team(t);
      // The result matrices start with NaN, 5, 0 and -1: a kernel that added to old contents
      // instead of replacing them would fail.
      Matrix<double> c(n, n, std::nan("")), c1(n, n, 5.0), c2(n, n), ct(n, n, -1.0);
      weighted_cross_product_n(c, z, w);
      EXPECT_EQ(c, ref);
      const std::string out = capture_stdout([&] {
        OPTML(c1, z);
        OPTMLP(c2, z);
      });
      EXPECT_EQ(out, " MMP - OPTML\n MMP - OPTMLP\n");
      EXPECT_EQ(c1, ref1);
      EXPECT_EQ(c2, c1);
      weighted_cross_product_t(ct, zt, w);
      // Below 128 animals the 'T' kernel may add its terms in another order, so bit equality is
      // asked for only from there on; smaller shapes rely on the bound below.
      if (n >= 128) {
        EXPECT_EQ(ct, ref);
      }
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < n; ++i) {
          // The error allowed grows with the sum of the absolute terms, not with the result,
          // because terms of opposite sign can cancel to a small value that still carries the
          // rounding of large ones.
          double scale = 0;
          for (int64_t k = 0; k < m; ++k) scale += std::fabs(z(i, k) * z(j, k) * w[static_cast<size_t>(k)]);
          EXPECT_LE(std::fabs(ct(i, j) - ref(i, j)), 1e-12 * scale);
          // Symmetry is exact at every size, even where the values match the reference only within
          // the bound.
          EXPECT_EQ(ct(i, j), ct(j, i));
        }
    }
  }
}

TEST(TiledKernels, TStorageInSeveralPanels) {
  // 130 animals take panels of 64512 markers: 64600 markers end the second
  // panel part-way. The 'N' kernel is the triple loop to the bit (above).
  const int64_t n = 130, m = 64600;
  const Matrix<double> z = general_matrix(n, m, 77);
  const Matrix<double> zt = transpose(z);
  std::vector<double> w(static_cast<size_t>(m));
  SplitMix64 g{8};
  for (double& v : w) v = 0.5 + g.uniform();
  for (int t : {1, 4}) {
    TeamSize team(t);
    Matrix<double> c(n, n), ct(n, n, 3.0);
    weighted_cross_product_n(c, z, w);
    // Here 64600 - 64512 = 88 markers remain for the second panel. The start value 3 must
    // disappear in the first panel, while the second has to add to the first and not replace it.
    weighted_cross_product_t(ct, zt, w);
    EXPECT_EQ(ct, c);
  }
}

TEST(TiledKernels, EmptyCounts) {
  Matrix<double> c(3, 3, 7.0);
  Matrix<double> z0(3, 0);
  std::vector<double> w;
  weighted_cross_product_n(c, z0, w);
  // With no markers each element is an empty sum, so the 7s have to be overwritten with zeros.
  EXPECT_EQ(c, Matrix<double>(3, 3));
  // With no animals nothing may be written: the 1 x 1 matrix handed in keeps its 7, though the
  // line naming the routine is still printed.
  Matrix<double> keep(1, 1, 7.0);
  Matrix<double> none(0, 4);
  EXPECT_EQ(capture_stdout([&] { OPTML(keep, none); }), " MMP - OPTML\n");
  EXPECT_EQ(keep(0, 0), 7.0);
}

TEST(DiagonalKernels, UarAgainstNumpyBothStoragesWithAndWithoutMask) {
  const int64_t n = 9, m = 13;
  const Genotypes s = genotypes(n, m, 8000);
  std::vector<double> d(static_cast<size_t>(m)), c(static_cast<size_t>(n), static_cast<double>(m));
  // Each divisor d(k) is 2p(1 - p), for example 0.5 at p = 0.5, while every c(i) is the full
  // marker count 13, with or without the mask.
  for (int64_t k = 0; k < m; ++k)
    d[static_cast<size_t>(k)] = 2.0 * s.p[static_cast<size_t>(k)] * (1 - s.p[static_cast<size_t>(k)]);
  // The flags are packed without a gap between columns: 9 * 13 = 117 bits take (117 + 63) / 64 = 2
  // words.
  std::vector<uint64_t> mask_n((n * m + 63) / 64), mask_t(mask_n.size());
  for (int64_t k = 0; k < m; ++k)
    for (int64_t i = 0; i < n; ++i)
      if (s.missing[static_cast<size_t>(i + k * n)]) {
        // A mask follows the storage of its matrix. Animal 1 at marker 7 is bit 1 + 7 * 9 = 64 for
        // 'N', so word 1, bit 0; for 'T' it is bit 7 + 1 * 13 = 20 of word 0.
        mask_n[static_cast<size_t>((i + k * n) / 64)] |= uint64_t{1} << ((i + k * n) % 64);
        mask_t[static_cast<size_t>((k + i * m) / 64)] |= uint64_t{1} << ((k + i * m) % 64);
      }
  const Matrix<double> zt = transpose(s.z);
  for (bool masked : {true, false}) {
    const std::vector<double> ref = reference_values("kernels", masked ? "uar_masked.txt" : "uar_unmasked.txt");
    Matrix<double> gn(n, n, 3.0), gt(n, n, 3.0);
    const std::string out = capture_stdout([&] {
      // An empty span means no mask. The same z is used in both rounds, so flagged genotypes then
      // enter as ordinary zeros.
      uar_diagonal_n(gn, s.z, d, s.p, c, masked ? std::span<const uint64_t>(mask_n) : std::span<const uint64_t>());
      uar_diagonal_t(gt, zt, d, s.p, c, masked ? std::span<const uint64_t>(mask_t) : std::span<const uint64_t>());
    });
    EXPECT_EQ(out, " UAR\n UAR\n");
    for (int64_t i = 0; i < n; ++i) {
      EXPECT_NEAR(gn(i, i), ref[static_cast<size_t>(i)], 1e-13);
      EXPECT_NEAR(gt(i, i), ref[static_cast<size_t>(i)], 1e-13);
      for (int64_t j = 0; j < n; ++j) {
        // The kernels write the diagonal alone; the 3s elsewhere must survive.
        if (j != i) {
          EXPECT_EQ(gn(i, j), 3.0);
        }
      }
    }
  }
}

TEST(KernelSmallCases, EmptyShapesDistancesAndScalingByHand) {
  // n = 0 and m = 0 for the diagonal kernels.
  Matrix<double> g0;
  Matrix<double> z00(0, 2);
  std::vector<double> two{1, 1}, none;
  EXPECT_EQ(capture_stdout([&] { uar_diagonal_n(g0, z00, two, two, none, {}); }), " UAR\n");
  // With no markers the sums are empty and each diagonal element becomes 1, while 6 and 7 off the
  // diagonal stay.
  Matrix<double> g2 = rows({{5, 6}, {7, 8}});
  Matrix<double> z20(2, 0);
  std::vector<double> c2{3, 4};
  capture_stdout([&] { uar_diagonal_n(g2, z20, none, none, c2, {}); });
  EXPECT_EQ(g2, rows({{1, 6}, {7, 1}}));
  // Distances of rows (0, 0) and (3, 4).
  const Matrix<double> z = rows({{0, 0}, {3, 4}});
  const Matrix<double> zt = transpose(z);
  // The starting values matter: OPTDIST and OPTDIST_MP work from what d holds on entry, so those
  // matrices start at zero, while distance_matrix_direct overwrites everything, even NaN.
  Matrix<double> d(2, 2), dmp(2, 2), dd(2, 2, std::nan(""));
  capture_stdout([&] { OPTDIST(d, z); });
  OPTDIST_MP(dmp, zt);
  // OPTDIST leaves squared distances, 9 + 16 = 25; the direct routine and row_distance return the
  // root, 5.
  EXPECT_EQ(d, rows({{0, 25}, {25, 0}}));
  EXPECT_EQ(dmp, d);
  distance_matrix_direct(dd, z);
  EXPECT_EQ(dd, rows({{0, 5}, {5, 0}}));
  // row_distance counts rows from 1, unlike the element access of Matrix.
  EXPECT_EQ(row_distance(z, 1, 2), 5.0);
  EXPECT_EQ(row_distance(Matrix<double>(2, 0), 1, 2), 0.0);
  // EDM types 1 and 2.
  Matrix<double> e1(2, 2), e2(2, 2), e2mp(2, 2);
  const std::string out = capture_stdout([&] {
    EDM(e1, z, 1.0, 1);
    EDM(e2, z, 1.0, 2);
  });
  EDM_MP(e2mp, zt, 1.0, 2);
  EXPECT_EQ(testing::count_lines(out), 2);
  // A distance of 0 gives exp(0), so the diagonal is exactly 1 for either type.
  EXPECT_EQ(e1(0, 0), 1.0);
  EXPECT_EQ(e1(1, 1), 1.0);
  EXPECT_NEAR(e1(0, 1), std::exp(-25.0 / 8.0), 1e-15);
  EXPECT_EQ(e1(1, 0), e1(0, 1));
  EXPECT_NEAR(e2(0, 1), std::exp(-2.0), 1e-15);
  EXPECT_EQ(e2(0, 0), 1.0);
  EXPECT_EQ(e2mp, e2);
  // D = 0.5 on entry: the squared distances minus 1.
  Matrix<double> half(2, 2, 0.5);
  // The old contents enter with the factor -2, so 0.5 turns into -1 everywhere: 0 - 1 and 25 - 1.
  // A caller who wants plain squared distances has to pass zeros.
  capture_stdout([&] { OPTDIST(half, z); });
  EXPECT_EQ(half, rows({{-1, 24}, {24, -1}}));
  // Scaling by the square roots of (4, 1).
  Matrix<double> s = rows({{4, 2}, {2, 1}});
  // Each element is divided by the square roots for its row and its column: 4 / (2 * 2), 2 / (2 *
  // 1) and 1 / (1 * 1) all give 1.
  scale_by_sqrt_diagonals(s, std::vector<double>{4, 1});
  EXPECT_EQ(s, rows({{1, 1}, {1, 1}}));
}

TEST(Distances, RowSumsInBlocksOfRows) {
  // Above 256 animals the squared row sums of Z stored 'N' are formed in blocks
  // of rows: still s(i) + s(j) - 2 z_i.z_j with each sum in marker order.
  const int64_t n = 600, m = 37;
  const Matrix<double> z = general_matrix(n, m, 4242);
  for (int t : {1, 4}) {
    TeamSize team(t);
    Matrix<double> p(n, n), d(n, n);
    capture_stdout([&] {
      MMP(p, z);
      OPTDIST(d, z);
    });
    // The expected row sums are built one marker after another, because the exact comparison below
    // leaves no room for another order of addition.
    std::vector<double> sq(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
      for (int64_t k = 0; k < m; ++k) sq[static_cast<size_t>(i)] += z(i, k) * z(i, k);
    // The brackets follow the kernel's own order, column sum first and row sum second. Swapping
    // them could change the last bit and fail the exact check.
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i)
        ASSERT_EQ(d(i, j), (-2.0 * p(i, j) + sq[static_cast<size_t>(j)]) + sq[static_cast<size_t>(i)]);
  }
}

TEST(Distances, AgainstScipyCdist) {
  TeamSize team(3);
  const int64_t n = 11, m = 17;
  const Genotypes s = genotypes(n, m, 9000);
  // Both files hold n x n values for the genotypes drawn with this n, m and seed; changing one of
  // the three makes them useless as a reference.
  const std::vector<double> sq = reference_values("kernels", "sqeuclidean.txt");
  const std::vector<double> eu = reference_values("kernels", "euclidean.txt");
  Matrix<double> d(n, n), dmp(n, n), dd(n, n);
  capture_stdout([&] { OPTDIST(d, s.z); });
  OPTDIST_MP(dmp, transpose(s.z));
  distance_matrix_direct(dd, s.z);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      const size_t k = static_cast<size_t>(i + j * n);
      // The squared distances come from subtracting a product from two row sums, which loses some
      // digits to cancellation. The direct distances add squares of differences, so they are held
      // to a tighter bound.
      EXPECT_NEAR(d(i, j), sq[k], 1e-12);
      EXPECT_NEAR(dmp(i, j), sq[k], 1e-12);
      EXPECT_NEAR(dd(i, j), eu[k], 1e-13);
      EXPECT_NEAR(row_distance(s.z, i + 1, j + 1), eu[k], 1e-13);
    }
}

TEST(KernelMends, EdmClampsRefusesAndStops) {
  // An invalid type stops with its line.
  const Matrix<double> z = rows({{0, 0}, {3, 4}});
  Matrix<double> d(2, 2);
  EXPECT_EQ(expect_stop([&] { EDM(d, z, 1.0, 3); }), runtime::list_fmt(kEdmInvalidText, 3) + "\n");
  // In this style the child process starts the test program afresh instead of going on from a
  // fork, which matters once a team of threads has been running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With throwing switched off a stop really ends the process with exit code 1. The switch is set
  // inside the statement, so it affects only the child.
  EXPECT_EXIT(
      {
        runtime::set_stop_throws(false);
        Matrix<double> e(2, 2);
        EDM_MP(e, transpose(z), 1.0, 0);
      },
      ::testing::ExitedWithCode(1), "");
  // Equal genotype vectors: every distance 0, no 0/0 for either type, also with m = 0.
  const Matrix<double> same = rows({{0.1, 0.7, -0.3}, {0.1, 0.7, -0.3}, {0.1, 0.7, -0.3}});
  // Values such as 0.1 and 0.7 have no exact binary form, so sum + sum - 2 * product can miss 0
  // slightly. The result must still be exactly 1, with neither a root of a negative number nor a
  // division by a largest distance of 0.
  for (int type : {1, 2}) {
    Matrix<double> e(3, 3);
    EDM_MP(e, transpose(same), 1.333, type);
    EXPECT_EQ(e, Matrix<double>(3, 3, 1.0));
    Matrix<double> e0(3, 3);
    EDM_MP(e0, Matrix<double>(0, 3), 1.333, type);
    EXPECT_EQ(e0, Matrix<double>(3, 3, 1.0));
  }
  // The diagonal kernels refuse zero divisors.
  Matrix<double> g(1, 1);
  const Matrix<double> z1 = rows({{0.5}});
  // dz is a zero divisor for a marker and cz a zero count for an animal; the two calls below each
  // get one of them, with the other divisor at 1.
  std::vector<double> p{0.25}, dz{0.0}, one{1.0}, cz{0.0};
  EXPECT_NE(expect_stop([&] { uar_diagonal_n(g, z1, dz, p, one, {}); }).find("ERROR: "), std::string::npos);
  EXPECT_NE(expect_stop([&] { uar_diagonal_t(g, z1, one, p, cz, {}); }).find("ERROR: "), std::string::npos);
  // A zero d(k) at a marker that adds nothing is fine.
  const Matrix<double> z0 = rows({{0.0}});
  capture_stdout([&] { uar_diagonal_n(g, z0, dz, p, one, {}); });
  EXPECT_EQ(g(0, 0), 1.0);
  Matrix<double> s = rows({{4, 2}, {2, 1}});
  EXPECT_NE(expect_stop([&] {
              scale_by_sqrt_diagonals(s, std::vector<double>{4, -1});
            }).find("ERROR: "),
            std::string::npos);
  // The negative diagonal is second in the list, yet the matrix is unchanged, so all values have
  // to be checked before the first element is scaled.
  EXPECT_EQ(s, rows({{4, 2}, {2, 1}}));
}

TEST(SimpleBlas, AgainstOpenBlas) {
  TeamSize team(1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  SplitMix64 g{4242};
  // About one element in five is an exact zero, so that branches skipping zero factors are run
  // too. Each call moves the shared generator on, so operands differ from case to case.
  auto fill = [&](int64_t r, int64_t c) {
    Matrix<double> a(r, c);
    for (int64_t j = 0; j < c; ++j)
      for (int64_t i = 0; i < r; ++i) a(i, j) = (g.next() % 5 == 0) ? 0.0 : g.uniform();
    return a;
  };
  // A NaN in the reference must be matched by a NaN; elsewhere the values agree to 1e-13. Whole
  // matrices are compared, including parts the routine should leave alone.
  auto close = [](const Matrix<double>& a, const Matrix<double>& b) {
    for (int64_t j = 0; j < a.cols(); ++j)
      for (int64_t i = 0; i < a.rows(); ++i) {
        if (std::isnan(b(i, j))) {
          EXPECT_TRUE(std::isnan(a(i, j)));
          continue;
        }
        EXPECT_NEAR(a(i, j), b(i, j), 1e-13);
      }
  };
  const double values[] = {0.0, 1.0, 2.5};
  // The last two shapes are the degenerate ones: no rows in the result, and an inner size of 0,
  // where only the scaling by beta remains.
  for (auto [m, n, k] : {std::tuple<int, int, int>{3, 4, 5}, {1, 1, 1}, {7, 2, 3}, {0, 3, 2}, {3, 3, 0}}) {
    for (double alpha : values)
      for (double beta : values) {
        SCOPED_TRACE(std::to_string(m) + " " + std::to_string(n) + " " + std::to_string(k) + " alpha " +
                     std::to_string(alpha) + " beta " + std::to_string(beta));
        // DGEMM, every pair of letters ("C" and "x" act as "T").
        for (char ta : {'N', 'n', 'T', 'C', 'x'})
          for (char tb : {'N', 'T', 'c'}) {
            const bool na = ta == 'N' || ta == 'n', nb = tb == 'N';
            const Matrix<double> a = na ? fill(m, k) : fill(k, m);
            const Matrix<double> b = nb ? fill(k, n) : fill(n, k);
            Matrix<double> c = fill(m, n);
            // With beta 0 the old c may not be read, since 0 * NaN is still NaN. The reference
            // drops the NaN, so a routine that multiplied by beta would be found out.
            if (beta == 0.0 && m > 0 && n > 0) c(0, 0) = nan;
            Matrix<double> ref = c;
            // The reference library accepts only the standard letters, so the odd ones are
            // translated for it, while simple_dgemm gets them as they are.
            const char la = na ? 'N' : 'T', lb = nb ? 'N' : 'T';
            // BLAS requires a leading dimension of at least 1, even for a matrix without rows.
            const BlasInt lda = std::max<BlasInt>(1, static_cast<BlasInt>(a.rows()));
            const BlasInt ldb = std::max<BlasInt>(1, static_cast<BlasInt>(b.rows()));
            const BlasInt ldc = std::max<BlasInt>(1, m);
            simple_dgemm(ta, tb, m, n, k, alpha, a.data(), lda, b.data(), ldb, beta, c.data(), ldc);
            // The two trailing ones are the lengths of the character arguments, which the Fortran
            // calling convention passes by value at the end.
            dgemm_(&la, &lb, &m, &n, &k, &alpha, a.data(), &lda, b.data(), &ldb, &beta, ref.data(), &ldc, 1, 1);
            close(c, ref);
          }
        // DSYRK, lower triangle; the strict upper triangle keeps its values.
        for (char tr : {'N', 'n', 'T', 'z'}) {
          const bool nt = tr == 'N' || tr == 'n';
          const Matrix<double> a = nt ? fill(n, k) : fill(k, n);
          Matrix<double> c = fill(n, n);
          // Placed in the lower triangle, the part DSYRK writes; in the upper one a NaN would
          // rightly stay.
          if (beta == 0.0 && n > 0) c(n - 1, 0) = nan;
          Matrix<double> ref = c;
          const char lt = nt ? 'N' : 'T';
          const BlasInt lda = std::max<BlasInt>(1, static_cast<BlasInt>(a.rows()));
          const BlasInt ldc = std::max<BlasInt>(1, n);
          simple_dsyrk('L', tr, n, k, alpha, a.data(), lda, beta, c.data(), ldc);
          dsyrk_("L", &lt, &n, &k, &alpha, a.data(), &lda, &beta, ref.data(), &ldc, 1, 1);
          close(c, ref);
        }
        // DSYMM, both sides and triangles (unknown letters act as "R" and "L").
        for (char side : {'L', 'l', 'R', 'q'})
          for (char uplo : {'U', 'u', 'L', 'w'}) {
            const bool left = side == 'L' || side == 'l', up = uplo == 'U' || uplo == 'u';
            // The symmetric matrix stands on the side named, so its order is m on the left and n
            // on the right. Both triangles get unrelated values, which shows up a routine that
            // reads the wrong one.
            const int order = left ? m : n;
            const Matrix<double> a = fill(order, order);
            const Matrix<double> b = fill(m, n);
            Matrix<double> c = fill(m, n);
            if (beta == 0.0 && m > 0 && n > 0) c(m - 1, n - 1) = nan;
            Matrix<double> ref = c;
            const char ls = left ? 'L' : 'R', lu = up ? 'U' : 'L';
            const BlasInt lda = std::max(1, order), ldb = std::max(1, m);
            simple_dsymm(side, uplo, m, n, alpha, a.data(), lda, b.data(), ldb, beta, c.data(), ldb);
            dsymm_(&ls, &lu, &m, &n, &alpha, a.data(), &lda, b.data(), &ldb, &beta, ref.data(), &ldb, 1, 1);
            close(c, ref);
          }
      }
  }
  // Quick return with alpha 0 and beta 1: neither A nor B is read.
  Matrix<double> c = rows({{1, 2}, {3, 4}});
  // Null pointers stand in for the inputs, so reading A or B would crash. DSYRK reaches the same
  // early return through k = 0 with beta 1.
  simple_dgemm('N', 'N', 2, 2, 2, 0.0, nullptr, 2, nullptr, 2, 1.0, c.data(), 2);
  simple_dsymm('L', 'U', 2, 2, 0.0, nullptr, 2, nullptr, 2, 1.0, c.data(), 2);
  simple_dsyrk('L', 'N', 2, 0, 1.0, nullptr, 2, 1.0, c.data(), 2);
  EXPECT_EQ(c, rows({{1, 2}, {3, 4}}));
  // DSYMM side "R", lower, 1 x 1 A.
  const Matrix<double> a1 = rows({{3}});
  const Matrix<double> b1 = rows({{1}, {2}});
  Matrix<double> c1 = rows({{10}, {20}});
  // Each element is 0.5 * c + 2 * b * 3: 5 + 6 = 11 and 10 + 12 = 22.
  simple_dsymm('R', 'L', 2, 1, 2.0, a1.data(), 1, b1.data(), 2, 0.5, c1.data(), 2);
  EXPECT_EQ(c1, rows({{11}, {22}}));
}

TEST(SimpleBlas, UpperDsyrkStops) {
  for (char u : {'U', 'u'}) {
    // The sizes are 0, so the letter must be checked before any early return for empty input.
    const std::string out = expect_stop([&] { simple_dsyrk(u, 'N', 0, 0, 1.0, nullptr, 1, 1.0, nullptr, 1); });
    EXPECT_EQ(out, "This routine does not support \"U\" operations.\n");
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        runtime::set_stop_throws(false);
        simple_dsyrk('U', 'T', 2, 2, 1.0, nullptr, 2, 0.0, nullptr, 2);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace orvex::dense
