// The APY inverse kernels on small problems whose numbers are dyadic, so that
// every Mendelian sampling term is exact: their console output against golden
// files (tests/data/genomic/apy_inverse/make_golden.py), the stops and
// replacements of zero or negative terms, the empty partitions, the calls the
// blocked kernel refuses and the Cholesky variant.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "dense/blas_frame.h"
#include "genomic/apy_dense_inverse.h"
#include "genomic/apy_inverse_kernels.h"
#include "genomic/apy_partition.h"

namespace orvex::genomic {
namespace {

using runtime::Matrix;
using runtime::MatrixRef;
constexpr double kCaseNaN = std::numeric_limits<double>::quiet_NaN();

std::string read_file(const std::string& name) {
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/genomic/apy_inverse/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Timing lines masked as the golden files mask them.
std::string masked(const std::string& out) {
  std::istringstream in(out);
  std::string line, result;
  while (std::getline(in, line)) {
    const size_t t = line.find("#threads=");
    if (t != std::string::npos) line = line.substr(0, t + 9) + "<timing>";
    else if (line.find("elapsed time") != std::string::npos && line.size() >= 8)
      line = line.substr(0, line.size() - 8) + "<t>";
    result += line + "\n";
  }
  return result;
}

// The lines of `out` that begin with one of `starts`, in order.
std::string lines_starting(const std::string& out, std::initializer_list<std::string_view> starts) {
  std::istringstream in(out);
  std::string line, result;
  while (std::getline(in, line))
    for (std::string_view s : starts)
      if (line.rfind(s, 0) == 0) {
        result += line + "\n";
        break;
      }
  return result;
}

TEST(ApyInverseCases, DumpsOfBothKernelsAndTheDenseInverse) {
  // Genotype order: animals 2 and 4 core. The strict upper triangle of G
  // holds 100 + i + j and the off-diagonal non-core elements 9: neither may
  // reach the blocks.
  Matrix<double> G = Matrix<double>::from_rows(
      {{3.5, 101, 102, 103, 104}, {3, 4, 103, 104, 105}, {9, 2, 3, 105, 106}, {1, 2, 0, 2, 107}, {9, 0, 9, 2, 8}});
  apy_structure apy;
  apy.nGen = 5;
  apy.nCore = 2;
  apy.nYoung = 3;
  apy.is_proven = std::vector<uint8_t>{0, 1, 0, 1, 0};
  apy.perm = apy.iperm = std::vector<int32_t>(5);
  build_apy_perm(apy);
  Matrix<double> Gi(5, 5, 0.0);
  dense::reset_dense_wrapper_state();
  const std::string dense_out = test::capture_stdout([&] { compute_apy_gi_from_g(Gi.ref(), G.ref(), apy, 1); });
  EXPECT_EQ(masked(dense_out), read_file("dense_gi.txt"));
  // The non-core animals 1, 3 and 5 do not meet in the inverse.
  EXPECT_EQ(Gi(2, 0), 0.0);
  EXPECT_EQ(Gi(4, 2), 0.0);
  EXPECT_EQ(Gi(0, 4), 0.0);
  EXPECT_EQ(Gi(1, 1), 2.75);
  EXPECT_EQ(Gi(3, 1), -2.5);
  EXPECT_EQ(Gi(1, 3), -2.5);

  Matrix<double> Gpp = Matrix<double>::from_rows({{4, kCaseNaN}, {2, 2}});
  Matrix<double> Gpy = Matrix<double>::from_rows({{3, 2, 0}, {1, 0, 2}});
  std::vector<double> Gyy{3.5, 3, 8};
  dense::reset_dense_wrapper_state();
  const std::string blocked_out =
      test::capture_stdout([&] { apy_inverse_kernel_v1(2, 3, Gpp.ref(), Gpy.ref(), Gyy, 2, 1); });
  EXPECT_EQ(masked(blocked_out), read_file("blocked.txt"));
}

// nCore = 3 (Gpp = diag(1, 4, 1/4)), nYoung = 4200; every non-core term is 1
// except that of animal 4100 (column 4 of the second block of 4096), whose
// Gpy column is Gpp's second column: its term is exactly 0.
struct ZeroTerm {
  Matrix<double> Gpp{3, 3, kCaseNaN};
  Matrix<double> Gpy{3, 4200};
  std::vector<double> Gyy = std::vector<double>(4200);
  static constexpr int kOffending = 4099;  // 0-based
  ZeroTerm() {
    Gpp(0, 0) = 1.0;
    Gpp(1, 1) = 4.0;
    Gpp(2, 2) = 0.25;
    Gpp(1, 0) = Gpp(2, 0) = Gpp(2, 1) = 0.0;
    for (int k = 0; k < 4200; ++k) {
      const double a = k % 3, b = (k / 3) % 3 - 1, c = k % 5 - 2;
      Gpy(0, k) = a;
      Gpy(1, k) = b;
      Gpy(2, k) = c;
      Gyy[size_t(k)] = a * a + b * b / 4.0 + 4.0 * c * c + 1.0;
    }
    Gpy(0, kOffending) = 0.0;
    Gpy(1, kOffending) = 4.0;
    Gpy(2, kOffending) = 0.0;
    Gyy[kOffending] = 4.0;
  }
};

TEST(ApyInverseCases, AZeroMendelianTermStopsWithItsIndex) {
  {
    ZeroTerm z;
    const std::string out =
        test::expect_stop([&] { apy_inverse_kernel(3, 4200, z.Gpp.ref(), z.Gpy.ref(), z.Gyy); });
    EXPECT_EQ(lines_starting(out, {"zero", "This"}),
              "zero or negative Mendelian samplig=      4100  0.0000E+00\n"
              "This issue is most likely from a specific version of MKL (MKL 11.3 with compiler 15.0.3)\n");
  }
  for (std::optional<int32_t> method : {std::optional<int32_t>{}, std::optional<int32_t>{0}}) {
    ZeroTerm z;
    const std::string out = test::expect_stop(
        [&] { apy_inverse_kernel_v1(3, 4200, z.Gpp.ref(), z.Gpy.ref(), z.Gyy, 4096, std::nullopt, method); });
    EXPECT_EQ(lines_starting(out, {"zero", "This"}),
              "zero or negative Mendelian sampling=      4100  0.0000E+00\n"
              "This issue is most likely from a specific version of MKL (MKL 11.3 with compiler 15.0.3)\n");
  }
}

// A term that is not a number (a NaN in G) is no positive variance either:
// it stops the run as a zero term does rather than spreading through the
// inverse.
TEST(ApyInverseCases, ATermThatIsNotANumberStops) {
  for (int kernel : {0, 1}) {
    Matrix<double> Gpp(1, 1, 1.0), Gpy = Matrix<double>::from_rows({{1.0, 1.0}});
    std::vector<double> Gyy{2.0, kCaseNaN};
    const std::string out = test::expect_stop([&] {
      if (kernel == 0) apy_inverse_kernel(1, 2, Gpp.ref(), Gpy.ref(), Gyy);
      else apy_inverse_kernel_v1(1, 2, Gpp.ref(), Gpy.ref(), Gyy, 4096);
    });
    EXPECT_EQ(lines_starting(out, {"zero"}), kernel == 0
                                                 ? "zero or negative Mendelian samplig=         2         NaN\n"
                                                 : "zero or negative Mendelian sampling=         2         NaN\n");
  }
}

TEST(ApyInverseCases, ReplacedMendelianTermsAreSummarised) {
  struct Case {
    double value;
    double gyy;  // what the offending animal's Gyy becomes
    double gpy;  // its Gpy column's second element: -P(2, k) / value, or 0
    const char* summary;
  };
  const Case cases[] = {
      {1.0, 1.0, -1.0,
       "zero or negative Mendelian samplig; number of such young animals =         1\n"
       "gyy replaced with   1.0000E+00\n"
       "average of positive gyy (Mi)   1.0000E+00\n"
       "average of negative gyy (Mi)   0.0000E+00\n"},
      {0.0, 0.0, 0.0,
       "zero or negative Mendelian samplig; number of such young animals =         1\n"
       "gyy replaced with   0.0000E+00\n"
       "average of positive gyy (Mi)   1.0000E+00\n"
       "average of negative gyy (Mi)   0.0000E+00\n"},
      {4.0, 0.25, -0.25,
       "zero or negative Mendelian samplig; number of such young animals =         1\n"
       "gyy replaced with   4.0000E+00\n"
       "average of positive gyy (Mi)   1.0000E+00\n"
       "average of negative gyy (Mi)   0.0000E+00\n"},
  };
  for (const Case& c : cases) {
    ZeroTerm z;
    const std::string out = test::capture_stdout(
        [&] { apy_inverse_kernel_v1(3, 4200, z.Gpp.ref(), z.Gpy.ref(), z.Gyy, 4096, 0, 1, c.value); });
    EXPECT_EQ(lines_starting(out, {"zero", "gyy", "average"}), c.summary) << c.value;
    const int k = ZeroTerm::kOffending;
    EXPECT_EQ(z.Gyy[k], c.gyy) << c.value;
    EXPECT_EQ(z.Gpy(0, k), 0.0) << c.value;
    EXPECT_EQ(z.Gpy(1, k), c.gpy) << c.value;
    EXPECT_EQ(z.Gpy(2, k), 0.0) << c.value;
    // The other animals: m = 1, so Gyy 1 and Gpy = -P = -inv(Gpp) Gpy0.
    for (int j : {0, 1, 4098, 4100, 4199}) {
      ZeroTerm fresh;
      EXPECT_EQ(z.Gyy[size_t(j)], 1.0) << j;
      EXPECT_EQ(z.Gpy(0, j), -fresh.Gpy(0, j)) << j;
      EXPECT_EQ(z.Gpy(1, j), -fresh.Gpy(1, j) / 4.0) << j;
      EXPECT_EQ(z.Gpy(2, j), -4.0 * fresh.Gpy(2, j)) << j;
    }
  }

  // Every term zero or negative (0 and -1): no average of positive terms.
  Matrix<double> Gpp{1, 1, 1.0};
  Matrix<double> Gpy = Matrix<double>::from_rows({{1.0, 2.0}});
  std::vector<double> Gyy{1.0, 3.0};
  const std::string out =
      test::capture_stdout([&] { apy_inverse_kernel_v1(1, 2, Gpp.ref(), Gpy.ref(), Gyy, 1, 0, 1, 4.0); });
  EXPECT_EQ(lines_starting(out, {"zero", "gyy", "average"}),
            "zero or negative Mendelian samplig; number of such young animals =         2\n"
            "gyy replaced with   4.0000E+00\n"
            "average of negative gyy (Mi)  -5.0000E-01\n");
  EXPECT_EQ(Gyy, (std::vector<double>{0.25, 0.25}));
  EXPECT_EQ(Gpy(0, 0), -0.25);
  EXPECT_EQ(Gpy(0, 1), -0.5);
  EXPECT_EQ(Gpp(0, 0), 1.0 + 0.25 + 1.0);
}

TEST(ApyInverseCases, EmptyCoreOrNonCoreGroups) {
  // No core animals: every term is Gyy itself.
  for (int kernel : {0, 1}) {
    Matrix<double> Gpp(0, 0), Gpy(0, 3);
    std::vector<double> Gyy{2.0, 4.0, 0.5};
    test::capture_stdout([&] {
      if (kernel == 0) apy_inverse_kernel(0, 3, Gpp.ref(), Gpy.ref(), Gyy);
      else apy_inverse_kernel_v1(0, 3, Gpp.ref(), Gpy.ref(), Gyy, 2);
    });
    EXPECT_EQ(Gyy, (std::vector<double>{0.5, 0.25, 2.0})) << kernel;
  }
  // No non-core animals: Gpp holds the whole inverse of the core block,
  // [[4, 2], [2, 2]] -> [[1/2, -1/2], [-1/2, 1]].
  for (int kernel : {0, 1}) {
    Matrix<double> Gpp = Matrix<double>::from_rows({{4, kCaseNaN}, {2, 2}}), Gpy(2, 0), copy(2, 2, kCaseNaN);
    std::vector<double> Gyy;
    const std::string out = test::capture_stdout([&] {
      if (kernel == 0) apy_inverse_kernel(2, 0, Gpp.ref(), Gpy.ref(), Gyy, 0, copy.ref());
      else apy_inverse_kernel_v1(2, 0, Gpp.ref(), Gpy.ref(), Gyy, 4096, 0, 0, 1.0, copy.ref());
    });
    const Matrix<double> inv = Matrix<double>::from_rows({{0.5, -0.5}, {-0.5, 1.0}});
    EXPECT_EQ(Gpp, inv) << kernel;
    EXPECT_EQ(copy, inv) << kernel;
    if (kernel == 1) {
      EXPECT_NE(out.find(" Kernel of APY-inverse [v1] block size = 0\n"), std::string::npos) << out;
      EXPECT_EQ(out.find("DSYRK"), std::string::npos) << out;
      EXPECT_NE(out.find(" Components of blended matrix G_APY have been overwritten"), std::string::npos) << out;
    }
  }
  // Neither.
  for (int kernel : {0, 1}) {
    Matrix<double> Gpp(0, 0), Gpy(0, 0);
    std::vector<double> Gyy;
    test::capture_stdout([&] {
      if (kernel == 0) apy_inverse_kernel(0, 0, Gpp.ref(), Gpy.ref(), Gyy);
      else apy_inverse_kernel_v1(0, 0, Gpp.ref(), Gpy.ref(), Gyy, 1);
    });
  }
}

TEST(ApyInverseCases, RefusedCallsStopBeforeAnythingChanges) {
  struct Case {
    int32_t block_size;
    std::optional<int32_t> method;
    std::optional<double> value;
    const char* message;
  };
  const Case cases[] = {
      {0, 0, 1.0, "ERROR: APY inverse: the block size must be at least 1:0\n"},
      {-4096, 0, 1.0, "ERROR: APY inverse: the block size must be at least 1:-4096\n"},
      {4096, 2, 1.0, "ERROR: APY inverse: the method for zero or negative Mendelian sampling must be 0 or 1:2\n"},
      {4096, -1, 1.0, "ERROR: APY inverse: the method for zero or negative Mendelian sampling must be 0 or 1:-1\n"},
      {4096, 1, -1.0,
       "ERROR: APY inverse: the value replacing zero or negative Mendelian sampling must not be negative: "
       "-1.0000E+00\n"},
      {4096, 1, kCaseNaN,
       "ERROR: APY inverse: the value replacing zero or negative Mendelian sampling must not be negative:         "
       "NaN\n"},
  };
  for (const Case& c : cases) {
    Matrix<double> Gpp = Matrix<double>::from_rows({{4, kCaseNaN}, {2, 2}});
    Matrix<double> Gpy = Matrix<double>::from_rows({{3, 2, 0}, {1, 0, 2}});
    std::vector<double> Gyy{3.5, 3, 8};
    const std::string out = test::expect_stop(
        [&] { apy_inverse_kernel_v1(2, 3, Gpp.ref(), Gpy.ref(), Gyy, c.block_size, 0, c.method, c.value); });
    EXPECT_EQ(out, c.message);
    EXPECT_EQ(Gpp(0, 0), 4.0);
    EXPECT_EQ(Gpp(1, 0), 2.0);
    EXPECT_EQ(Gpy, Matrix<double>::from_rows({{3, 2, 0}, {1, 0, 2}}));
    EXPECT_EQ(Gyy, (std::vector<double>{3.5, 3, 8}));
  }
  // A negative value is not used under method 0 and is not refused there.
  Matrix<double> Gpp = Matrix<double>::from_rows({{4, kCaseNaN}, {2, 2}});
  Matrix<double> Gpy = Matrix<double>::from_rows({{3, 2, 0}, {1, 0, 2}});
  std::vector<double> Gyy{3.5, 3, 8};
  test::capture_stdout([&] { apy_inverse_kernel_v1(2, 3, Gpp.ref(), Gpy.ref(), Gyy, 2, 0, 0, -1.0); });
  EXPECT_EQ(Gyy, (std::vector<double>{1.0, 1.0, 0.25}));

  // Blocks of the wrong extents, in both kernels.
  Matrix<double> short_gpy(2, 2);
  EXPECT_EQ(test::expect_stop([&] { apy_inverse_kernel(2, 3, Gpp.ref(), short_gpy.ref(), Gyy); }),
            "ERROR: Gpy allocated size mismatch       2       2\n");
  EXPECT_EQ(test::expect_stop([&] { apy_inverse_kernel_v1(2, 3, Gpp.ref(), short_gpy.ref(), Gyy, 1); }),
            "ERROR: Gpy allocated size mismatch       2       2\n");
}

TEST(ApyInverseCases, CholeskyVariantPrintsWhyAndStops) {
  const std::string lines =
      " Kernel of APY-Cholesky \n"
      " This subroutine experimental. DPOTRF and DTRSM are temporality commented out.\n"
      " If you want to activate this subroutine, retrieve these 2 BLAS/LAPACK subroutiones\n"
      " and put a general interfece for the subroutines for non-MKL programs.\n";
  Matrix<double> Gpp = Matrix<double>::from_rows({{4, 1}, {2, 2}});
  Matrix<double> Gpy(2, 1, 3.0);
  std::vector<double> Gyy{5.0};
  EXPECT_EQ(test::expect_stop([&] { apy_cholesky_kernel(2, 1, Gpp.ref(), Gpy.ref(), Gyy, 1); }), lines);
  EXPECT_EQ(Gpp, Matrix<double>::from_rows({{4, 1}, {2, 2}}));
  EXPECT_EQ(Gpy, Matrix<double>(2, 1, 3.0));
  EXPECT_EQ(Gyy, std::vector<double>{5.0});
  EXPECT_EQ(test::expect_stop([&] { apy_cholesky_kernel(0, 0, {}, {}, {}); }), lines);
}

TEST(ApyInverseCases, DenseInverseRefusesWhatDoesNotFit) {
  apy_structure apy;
  apy.nGen = 3;
  apy.nCore = 1;
  apy.nYoung = 2;
  apy.is_proven = std::vector<uint8_t>{0, 1, 0};
  apy.perm = apy.iperm = std::vector<int32_t>(3);
  build_apy_perm(apy);
  Matrix<double> Gi(3, 3, 0.0);
  // G with too few rows: the first pair of the walk outside it is (3, 1).
  Matrix<double> G(2, 3, 1.0);
  std::string out = test::expect_stop([&] { compute_apy_gi_from_g(Gi.ref(), G.ref(), apy); });
  EXPECT_EQ(lines_starting(out, {"ERROR"}), "ERROR: G index out of range:       3       1\n");
  // Too few columns: (3, 3).
  Matrix<double> G2(3, 2, 1.0);
  out = test::expect_stop([&] { compute_apy_gi_from_g(Gi.ref(), G2.ref(), apy); });
  EXPECT_EQ(lines_starting(out, {"ERROR"}), "ERROR: G index out of range:       3       3\n");
  // A permutation that is not the inverse of iperm, and a Gi too small.
  Matrix<double> G3(3, 3, 1.0);
  apy_structure bad = apy;
  (*bad.perm)[0] = 3;
  (*bad.perm)[2] = 2;
  EXPECT_EQ(test::expect_stop([&] { compute_apy_gi_from_g(Gi.ref(), G3.ref(), bad); }),
            "ERROR: APY structure not set-up\n");
  Matrix<double> small(2, 3, 0.0);
  EXPECT_EQ(test::expect_stop([&] { compute_apy_gi_from_g(small.ref(), G3.ref(), apy); }),
            "ERROR: Gi allocated size mismatch       2       3\n");
}

}  // namespace
}  // namespace orvex::genomic
