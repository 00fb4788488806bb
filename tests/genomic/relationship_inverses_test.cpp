// Inverses of relationship matrices by method number against numpy (an SPD
// matrix of order 300, a singular G with its rank), the refused method
// numbers, a matrix of another order than the genotyped animals', and the
// inverse check byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "../common/stop_capture.h"
#include "dense/cholesky.h"
#include "dense/lapack_drivers.h"
#include "genomic/direct_inverse.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/matrix_info.h"
#include "genomic/relationship_inverses.h"
#include "runtime/threads.h"
#include "sparse/sparse_interface.h"

namespace orvex::genomic {
namespace {

class RelationshipInverses : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_genomic_states();
    // Two threads are set for each test; the teardown gives the thread state back, so a team size
    // changed within a test does not reach the next one.
    runtime::set_run_threads(2);
  }
  void TearDown() override {
    reset_genomic_states();
    sparse::reset_qordane_state();
    runtime::reset_thread_state();
  }
};

// The generator the numpy references were computed with.
struct Lcg64 {
  uint64_t s;
  uint64_t next() {
    // The product wraps modulo 2^64 as unsigned arithmetic does. The shift drops the low 33 bits,
    // whose periods are short in a generator with a power of two as modulus.
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return s >> 33;
  }
};

// B B' / n + I, B with entries k/1000 - 1 (k in 0..2000), filled column by column.
sparse::densem random_spd(int32_t n, uint64_t seed) {
  Lcg64 g{seed};
  runtime::Matrix<double> b(n, n);
  // The draws follow the column order of the references; swapping the two loops would give another
  // matrix and break the numpy values below.
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) b(i, j) = static_cast<double>(g.next() % 2001) / 1000.0 - 1.0;
  sparse::densem a;
  sparse::init_densem(a, n);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      double s = 0.0;
      for (int32_t k = 0; k < n; ++k) s += b(i, k) * b(j, k);
      a.a(i, j) = s / n + (i == j ? 1.0 : 0.0);
    }
  return a;
}

// Largest |A B - I|.
double identity_misfit(const sparse::densem& a, const sparse::densem& b) {
  // A plain triple loop, independent of the library routines under test. Both matrices must have
  // the order a.n.
  double worst = 0.0;
  for (int32_t i = 0; i < a.n; ++i)
    for (int32_t j = 0; j < a.n; ++j) {
      double s = 0.0;
      for (int32_t k = 0; k < a.n; ++k) s += a.a(i, k) * b.a(k, j);
      worst = std::max(worst, std::abs(s - (i == j ? 1.0 : 0.0)));
    }
  return worst;
}

TEST_F(RelationshipInverses, SpdMatrixOfOrder300AsNumpy) {
  genomic_genotype_store().n_genotyped = 300;
  const sparse::densem a = random_spd(300, 7);
  struct Entry {
    int i, j;
    double v;
  };
  const Entry want[] = {{0, 0, 0.77944038552559147},
                        {17, 250, -0.0037450505681247332},
                        {299, 3, -0.016191503682848243},
                        {123, 124, -0.012666128611768922},
                        {299, 299, 0.77445630122804654}};
  // Methods 3 and 4 are left out because they report a rank, which the output of the methods
  // listed here must not contain.
  for (const int method : {1, 2, 5, 6, 7, 8, 9}) {
    sparse::densem inv;
    const std::string out = test::capture_stdout([&] { create_inverse(inv, a, method); });
    ASSERT_EQ(inv.n, 300);
    // Comparing the two truth values checks both directions: method 8 must print the line and the
    // other methods must not.
    EXPECT_EQ(out.find(" QORDA inverse\n") != std::string::npos, method == 8) << method << out;
    EXPECT_EQ(out.find("rank"), std::string::npos) << method << out;
    double trace = 0.0, total = 0.0, asym = 0.0;
    for (int32_t i = 0; i < 300; ++i)
      for (int32_t j = 0; j < 300; ++j) {
        total += inv.a(i, j);
        if (i == j) trace += inv.a(i, j);
        asym = std::max(asym, std::abs(inv.a(i, j) - inv.a(j, i)));
      }
    // Trace and total take in entries that the five single values miss, so an error elsewhere in
    // the inverse shows up too.
    EXPECT_NEAR(trace, 237.28539757679602, 1e-9) << method;
    EXPECT_NEAR(total, 235.42113272367405, 1e-9) << method;
    for (const Entry& e : want) EXPECT_NEAR(inv.a(e.i, e.j), e.v, 1e-9) << method << " " << e.i << " " << e.j;
    // A routine that filled only one triangle of the result would fail here.
    EXPECT_LT(asym, 1e-12) << method;
    EXPECT_LT(identity_misfit(a, inv), 1e-9) << method;
  }
}

TEST_F(RelationshipInverses, SingularGGetsAGeneralizedInverseWithItsRank) {
  // G = Z Z' of 40 animals and 15 markers: numpy's matrix_rank is 15.
  const int32_t na = 40, nm = 15;
  genomic_genotype_store().n_genotyped = na;
  Lcg64 g{11};
  runtime::Matrix<double> z(na, nm);
  for (int32_t j = 0; j < nm; ++j)
    for (int32_t i = 0; i < na; ++i) z(i, j) = static_cast<double>(g.next() % 3) - 1.0;
  // The products are added onto what init_densem leaves in G, so the sums count on a zeroed
  // matrix. With 15 columns in Z the rank cannot exceed 15, and G of order 40 has no ordinary
  // inverse.
  sparse::densem G;
  sparse::init_densem(G, na);
  for (int32_t i = 0; i < na; ++i)
    for (int32_t j = 0; j < na; ++j)
      for (int32_t k = 0; k < nm; ++k) G.a(i, j) += z(i, k) * z(j, k);
  for (const int method : {3, 4}) {
    sparse::densem gi;
    const std::string out = test::capture_stdout([&] { create_inverse(gi, G, method); });
    EXPECT_NE(out.find("\n    rank:           15\n"), std::string::npos) << method << out;
    double worst = 0.0;
    for (int32_t i = 0; i < na; ++i)
      for (int32_t j = 0; j < na; ++j) {
        // G Gi G = G is the defining property of a generalized inverse. Such an inverse is not
        // unique for a singular G, so the entries of Gi are not compared with fixed values.
        double s = 0.0;
        for (int32_t k = 0; k < na; ++k)
          for (int32_t l = 0; l < na; ++l) s += G.a(i, k) * gi.a(k, l) * G.a(l, j);
        worst = std::max(worst, std::abs(s - G.a(i, j)));
      }
    EXPECT_LT(worst, 1e-8) << method;
  }
}

TEST_F(RelationshipInverses, MethodsOutsideOneToNineStop) {
  genomic_genotype_store().n_genotyped = 3;
  const sparse::densem a = random_spd(3, 3);
  // 0 and 10 are the nearest numbers on either side of the valid range.
  for (const int method : {0, 10, -1}) {
    sparse::densem inv;
    EXPECT_EQ(test::expect_stop([&] { create_inverse(inv, a, method); }), " Wrong option Create Inverse\n");
    // The target already holds the copy.
    EXPECT_EQ(inv.n, 3);
    // The copy is made before the method number is examined, so the target is already changed when
    // the stop comes.
    EXPECT_EQ(inv.a(1, 2), a.a(1, 2));
  }
}

TEST_F(RelationshipInverses, EveryMethodInvertsAtTheMatrixOwnOrder) {
  // The genotyped animals' count differs from the matrix's order both ways.
  for (const int32_t genotyped : {2, 9}) {
    genomic_genotype_store().n_genotyped = genotyped;
    const sparse::densem a = random_spd(5, 21);
    for (int method = 1; method <= 9; ++method) {
      sparse::densem inv;
      test::capture_stdout([&] { create_inverse(inv, a, method); });
      ASSERT_EQ(inv.n, 5);
      EXPECT_LT(identity_misfit(a, inv), 1e-12) << genotyped << " " << method;
    }
  }
}

// The copy made for the in-place methods, and method 1 working on it in
// place, leave the bits of the routines the methods name on any team:
// method 1 is the generalized Cholesky inverse, method 2 the LU solve, the
// others the direct dispatch on a copy of the matrix.
TEST_F(RelationshipInverses, MethodsGiveTheBitsOfTheirRoutinesOnEveryTeam) {
  genomic_genotype_store().n_genotyped = 70;
  sparse::densem a = random_spd(70, 5);
  // Arbitrary marks that must arrive in the inverse along with the matrix.
  a.aux1 = 3;
  a.aux2 = -4;
  for (const int team : {1, 3}) {
    runtime::set_run_threads(team);
    for (const int method : {1, 2, 5, 6, 7, 9}) {
      runtime::Matrix<double> want;
      if (method == 1) {
        want = dense::cholesky_ginv_r8(a.a.ref());
      } else if (method == 2) {
        want = dense::inverse_gesv_r8(a.a.ref());
      } else {
        // The direct routine overwrites its argument, so it gets a copy and a stays intact for
        // create_inverse.
        want = a.a;
        test::capture_stdout([&] {
          invert_by_direct_method(want.ref(), method, genomic_options_state().tol_ginv, "create_inverse");
        });
      }
      sparse::densem inv;
      // The target starts at order 4, so create_inverse also has to replace an existing matrix of
      // another size.
      sparse::init_densem(inv, 4);
      test::capture_stdout([&] { create_inverse(inv, a, method); });
      ASSERT_EQ(inv.n, 70);
      EXPECT_EQ(inv.aux1, 3);
      EXPECT_EQ(inv.aux2, -4);
      ASSERT_EQ(inv.a.rows(), 70);
      ASSERT_EQ(inv.a.cols(), 70);
      // Comparing bytes is stricter than comparing values, as 0.0 and -0.0 differ. Both sides run
      // with the same team size, so equality is asked within a team, not between teams. The
      // asserted dimensions come first because the comparison reads 70 * 70 entries.
      EXPECT_EQ(std::memcmp(inv.a.data(), want.data(), sizeof(double) * 70 * 70), 0) << team << " " << method;
    }
  }
}

TEST_F(RelationshipInverses, CheckOfAnExactAndARoundedInverse) {
  sparse::densem x, xinv;
  sparse::init_densem(x, 3);
  sparse::init_densem(xinv, 3);
  const double xv[3][3] = {{2, 1, 0}, {1, 2, 1}, {0, 1, 2}};
  // The determinant is 4 and the entries are quarters, exact in binary. The products are exact as
  // well, for example 0.75 * 2 - 0.5 * 1 = 1 in the first corner, so the deviation prints as a
  // true zero.
  const double iv[3][3] = {{0.75, -0.5, 0.25}, {-0.5, 1, -0.5}, {0.25, -0.5, 0.75}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      x.a(i, j) = xv[i][j];
      xinv.a(i, j) = iv[i][j];
    }
  // Working on a copy keeps the new title out of the shared record. Its trailing blanks do not
  // appear in the printed heading.
  matrix_info record = genomic_matrices_state().A22i;
  record.title = "Inv. Rel. Matrix A22     ";
  EXPECT_EQ(test::capture_stdout([&] { TESTINVERSE(x, xinv, record); }),
            "  Check Inverse as Xinv*X=I of Inv. Rel. Matrix A22\n"
            "              maxval:   1.000    \n"
            "              minval:   0.000    \n"
            "               trace:   3.000    \n"
            "    sum off-diagonal:   0.000    \n"
            "  max[abs(Xinv*X-I)]:   0.000    \n");
  // An inverse by method 9 of a matrix without an exact binary inverse.
  genomic_genotype_store().n_genotyped = 3;
  const sparse::densem a = random_spd(3, 5);
  sparse::densem ai;
  create_inverse(ai, a, 9);
  const std::string out = test::capture_stdout([&] { TESTINVERSE(a, ai, genomic_matrices_state().Gi); });
  EXPECT_NE(out.find("  Check Inverse as Xinv*X=I of Inv. Genomic Matrix\n"), std::string::npos) << out;
  EXPECT_NE(out.find("               trace:   3.000    \n"), std::string::npos) << out;
  const size_t at = out.find("  max[abs(Xinv*X-I)]: ");
  ASSERT_NE(at, std::string::npos);
  // The label is 22 characters long, so the number is read from just behind it; stod skips leading
  // blanks.
  const double deviation = std::stod(out.substr(at + 22));
  // Rounding must remain visible: a printed zero would mean that the small deviation was lost on
  // its way to the report.
  EXPECT_GT(deviation, 0.0);
  EXPECT_LT(deviation, 1e-14);
}

}  // namespace
}  // namespace orvex::genomic
