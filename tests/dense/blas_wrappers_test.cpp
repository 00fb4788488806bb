// Timed BLAS/LAPACK wrappers: timing line, counters, the small cases of each
// wrapper, random matrices against numpy, and the stops.
#include <gtest/gtest.h>
#include <omp.h>

#include <climits>
#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "dense/blas_frame.h"
#include "dense/cross_products.h"
#include "dense/dense_inverses.h"
#include "dense/eigen_products.h"
#include "dense/matvec.h"
#include "dense_test_util.h"
#include "runtime/stop.h"
#include "wrapper_test_util.h"

namespace orvex::dense {
namespace {

using testing::capture_stdout;
using testing::count_lines;
using testing::expect_stop;
using testing::general_matrix;
using testing::identity_residual;
using testing::reference_values;
using testing::symmetric_matrix;
using testing::TeamSize;

// The groups are the label, two counts five columns wide and a time of ten columns with four
// decimals. The label match is lazy, but the two fixed-width counts must stand right before "
// Elapsed", so the label takes everything ahead of them, its blanks included.
const std::regex kTimingLine(R"(([^\n]*?)([ 0-9]{5})([ 0-9]{5}) Elapsed omp_get_time: ([ 0-9]{5}\.[0-9]{4})\n)");

// The timing lines of a captured text: label, MKL count, region count.
struct Line {
  // Kept with its leading and trailing blanks, so it can be compared directly with the kLabel
  // constants.
  std::string label;
  int mkl, region;
};
// Searches rather than matches the whole text, so other output between timing lines is skipped; a
// test that must rule such output out checks it separately. std::stoi passes over the padding
// blanks, so "    8" gives 8.
std::vector<Line> timing_lines(const std::string& out) {
  std::vector<Line> v;
  for (std::sregex_iterator it(out.begin(), out.end(), kTimingLine), end; it != end; ++it)
    v.push_back({(*it)[1], std::stoi((*it)[2]), std::stoi((*it)[3])});
  return v;
}

// Pins the text itself, because the other tests read timing lines through kTimingLine, which would
// let a change of label or blanks through.
TEST(TimingFrame, LineLayoutByteForByte) {
  EXPECT_EQ(timing_line(kLabelDgemm, 1, 8, 2.5),
            "    Dgemm MKL #threads=     1    8 Elapsed omp_get_time:     2.5000");
  // 0.000049 lies below half of the last printed decimal (0.00005), so it prints as 0.0000.
  EXPECT_EQ(timing_line(kLabelMatvecDgemv, 1, 16, 0.000049),
            " Dgemv MKL #threads=    1   16 Elapsed omp_get_time:     0.0000");
  // Five digits before the point fill the whole ten-column time field, and 12345.67891 is rounded
  // to 12345.6789.
  EXPECT_EQ(timing_line(kLabelInverse, 1, 4, 12345.67891),
            "    Inverse LAPACK MKL dpotrf/i  #threads=    1    4 Elapsed omp_get_time: 12345.6789");
  // With labels of exactly 20 characters the counts of the four matrix-vector wrappers line up in
  // the same columns.
  for (std::string_view l : {kLabelMatvecDgemv, kLabelMatvecDsymv, kLabelMatvecDgemm, kLabelMatvecDsymm})
    EXPECT_EQ(l.size(), 20u);
}

// A team of 3 tells the two counts apart: the region count must follow the team while the MKL
// count stays 1.
TEST(TimingFrame, MmpPrintsTheTeamSizeAndOneAsMkl) {
  TeamSize team(3);
  Matrix<double> c(2, 2), z = Matrix<double>::from_rows({{1, 2}, {3, 4}});
  const std::string out = capture_stdout([&] { MMP(c, z); });
  // regex_match must consume the whole output, so one extra character before or after the timing
  // line fails here. It is an ASSERT because lines[0] is read below.
  ASSERT_TRUE(std::regex_match(out, kTimingLine)) << out;
  const auto lines = timing_lines(out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].label, kLabelDgemm);
  EXPECT_EQ(lines[0].mkl, 1);
  EXPECT_EQ(lines[0].region, 3);
}

// The answers expected when MKL is not in use: one thread and a version string of blanks only, 198
// long unless the caller gives a length.
TEST(TimingFrame, ReportFunctions) {
  EXPECT_FALSE(mkl_in_use());
  EXPECT_EQ(mkl_thread_count(), 1);
  EXPECT_EQ(mkl_version_string(), std::string(198, ' '));
  EXPECT_EQ(mkl_version_string(5), "     ");
}

// Verbosity 0 prints nothing; verbosity 1 prints the caller's team size twice, each in 12 columns.
// In both cases the team size must be the same afterwards as before.
TEST(TimingFrame, LuLineShowsTheCallersTeamAndLeavesIt) {
  reset_dense_wrapper_state();
  struct Case {
    int before, verbosity;
    std::string out;
  } cases[] = {{16, 0, ""},
               {4, 0, ""},
               {16, 1, " GetLU           16          16\n"},
               {1, 1, " GetLU            1           1\n"},
               {3, 1, " GetLU            3           3\n"}};
  for (const Case& k : cases) {
    TeamSize team(k.before);
    // The verbosity lives in the shared wrapper state, so the test resets that state at its end to
    // keep the setting from reaching other tests.
    dense_wrapper_state().lu_verbosity = k.verbosity;
    const std::string out = capture_stdout([&] { write_lu_team_line("GetLU "); });
    EXPECT_EQ(out, k.out);
    EXPECT_EQ(omp_get_max_threads(), k.before);
  }
  reset_dense_wrapper_state();
}

// Covers the thin INTERFACE_BLAS wrappers, which hand LAPACK's info back to the caller instead of
// stopping.
TEST(PassThroughs, FailedFactorReturnsInfoAndPrintsNothing) {
  Matrix<double> a = Matrix<double>::from_rows({{1, 2}, {2, 1}});
  // Starts at a value the call should not return, so an info that was never written would show.
  int32_t info = -7;
  const std::string out = capture_stdout([&] { INTERFACE_BLAS_DPOTRF('L', 2, a.data(), 2, info); });
  // The first pivot is 1 and the second is 1 - 2*2 = -3, so the factorization fails at order 2 and
  // info names that order.
  EXPECT_EQ(info, 2);
  EXPECT_EQ(out, "");
  // The others hand their arguments on unchanged.
  Matrix<double> u = Matrix<double>::from_rows({{2, 1}, {0, 4}});
  // The inverse of the upper triangle (2,1;0,4) has 1/2 and 1/4 on the diagonal and -1/(2*4) =
  // -0.125 above it. All are exact in binary, hence EXPECT_EQ.
  INTERFACE_BLAS_DTRTRI('U', 'N', 2, u.data(), 2, info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(u(0, 0), 0.5);
  EXPECT_EQ(u(0, 1), -0.125);
  EXPECT_EQ(u(1, 1), 0.25);
  Matrix<double> l = Matrix<double>::from_rows({{2, 0}, {1, 3}});
  INTERFACE_BLAS_DLAUUM('L', 2, l.data(), 2, info);  // lower triangle of L'L
  // L'L for L = (2,0;1,3): 2*2 + 1*1 = 5, 3*1 = 3 and 3*3 = 9.
  EXPECT_EQ(l(0, 0), 5);
  EXPECT_EQ(l(1, 0), 3);
  EXPECT_EQ(l(1, 1), 9);
  Matrix<double> c(2, 2), z = Matrix<double>::from_rows({{1, 2}, {3, 4}});
  INTERFACE_BLAS_DSYRK('L', 'N', 2, 2, 1.0, z.data(), 2, 0.0, c.data(), 2);
  // Row 2 times row 1 of z: 3*1 + 4*2 = 11. Only the lower triangle was asked for, so only that
  // element is checked.
  EXPECT_EQ(c(1, 0), 11);
  Matrix<double> s = Matrix<double>::from_rows({{4, 2}, {2, 3}}), f = s;
  INTERFACE_BLAS_DPOTRF('U', 2, f.data(), 2, info);
  // The row sums of (4,2;2,3) are 6 and 5, so the solution that overwrites b is (1, 1).
  std::vector<double> b{6, 5};
  interface_blas_dpotrs('U', 2, 1, f.data(), 2, b.data(), 2, info);
  EXPECT_NEAR(b[0], 1.0, 1e-15);
  EXPECT_NEAR(b[1], 1.0, 1e-15);
}

// Checks how many timing lines each wrapper prints, which counts they show and how the switch
// argument silences them. All of this is kept in the shared wrapper state, so each part starts
// with a reset.
TEST(Counters, InverseLinesMatvecLinesAndSwitches) {
  reset_dense_wrapper_state();
  TeamSize team(2);
  // Two GETINVERSE and two BLASINVERSESYM: three lines, the first call's counts.
  std::string out = capture_stdout([&] {
    int32_t rank = 5;
    for (int i = 0; i < 4; ++i) {
      // Built anew in each round because the inverse overwrites its argument.
      Matrix<double> a = Matrix<double>::from_rows({{4, 2}, {2, 3}});
      // Changes the team after the first call; the lines that follow must still show 2, the size
      // seen by the first call.
      if (i == 1) omp_set_num_threads(5);
      if (i < 2) GETINVERSE(a, 0.0, rank);
      else BLASINVERSESYM(a);
    }
  });
  auto lines = timing_lines(out);
  // Four calls give three lines, so GETINVERSE and BLASINVERSESYM share one counter and one limit.
  ASSERT_EQ(lines.size(), 3u) << out;
  for (const Line& l : lines) {
    EXPECT_EQ(l.label, kLabelInverse);
    EXPECT_EQ(l.mkl, 1);
    EXPECT_EQ(l.region, 2);
  }
  // Undoes the change to 5 made inside the capture, so the next part starts from a team of 2
  // again.
  omp_set_num_threads(2);

  struct Case {
    const char* name;
    // The four wrappers share this signature; the last argument is the switch that turns the
    // timing line on or off.
    void (*call)(MatrixRef<const double>, VectorRef<const double>, VectorRef<double>, int32_t);
    std::string_view label;
  } entries[] = {{"MYMULT", MYMULT, kLabelMatvecDgemv},
                 {"MYMULTSYMM", MYMULTSYMM, kLabelMatvecDsymv},
                 {"MYMULT_MV", MYMULT_MV, kLabelMatvecDgemm},
                 {"MYMULTSYMM_MV", MYMULTSYMM_MV, kLabelMatvecDsymm}};
  const Matrix<double> a = Matrix<double>::from_rows({{2, 1}, {1, 3}});
  std::vector<double> x{1, 1}, y(2);
  // 60 calls with switch 1: 51 lines, each with the first call's counts.
  for (const Case& e : entries) {
    reset_dense_wrapper_state();
    out = capture_stdout([&] {
      for (int i = 0; i < 60; ++i) {
        // As above, a team changed after the first call must not appear in the later lines.
        if (i == 1) omp_set_num_threads(3);
        e.call(a, x, y, 1);
      }
    });
    omp_set_num_threads(2);
    lines = timing_lines(out);
    EXPECT_EQ(lines.size(), 51u) << e.name;
    // Equal to the number of timing lines, so nothing else was printed.
    EXPECT_EQ(count_lines(out), 51) << e.name;
    for (const Line& l : lines) {
      EXPECT_EQ(l.label, e.label);
      EXPECT_EQ(l.region, 2);
    }
    // (2,1;1,3) times (1,1) is (3,4). The calls past the line limit must still compute the
    // product.
    EXPECT_EQ(y, (std::vector<double>{3, 4})) << e.name;
  }
  // Switch 0 silences an entry point for good, that call included.
  reset_dense_wrapper_state();
  out = capture_stdout([&] {
    MYMULT(a, x, y, 0);
    for (int i = 0; i < 5; ++i) MYMULT(a, x, y, 1);
  });
  EXPECT_EQ(out, "");
  reset_dense_wrapper_state();
  out = capture_stdout([&] {
    MYMULT(a, x, y, 1);
    MYMULT(a, x, y, 1);
    MYMULT(a, x, y, 0);
    // The 0 in the call before has already silenced the entry point, so a later nonzero switch
    // does not bring the line back: two lines in all.
    MYMULT(a, x, y, 7);
  });
  EXPECT_EQ(timing_lines(out).size(), 2u);
  // Each entry point counts its own calls.
  reset_dense_wrapper_state();
  out = capture_stdout([&] {
    for (int i = 0; i < 55; ++i) MYMULT(a, x, y, 1);
    MYMULTSYMM(a, x, y, 1);
  });
  // 51 lines from the 55 MYMULT calls, where the limit cuts in, plus one from MYMULTSYMM, whose
  // own count has just begun.
  EXPECT_EQ(timing_lines(out).size(), 52u);
  // The counters start at 1, not 0, after a reset: 55 calls leave 56, one call leaves 2, and the
  // unused inverse counter still reads 1.
  EXPECT_EQ(dense_wrapper_state().mymult.call_count, 56);
  EXPECT_EQ(dense_wrapper_state().mymultsymm.call_count, 2);
  EXPECT_EQ(dense_wrapper_state().inverse.call_count, 1);
  reset_dense_wrapper_state();
}

TEST(SmallCases, HandWorkedTwoByTwoProductsInversesAndEigenvalues) {
  reset_dense_wrapper_state();
  capture_stdout([] {
    // MMP, twice without clearing; MMP_MP on the transposed storage.
    Matrix<double> c(2, 2), z = Matrix<double>::from_rows({{1, 2}, {3, 4}});
    MMP(c, z);
    // z z' has 1+4 = 5, 3+8 = 11 and 9+16 = 25. MMP adds to C, so the second call below doubles
    // these values.
    EXPECT_EQ(c, Matrix<double>::from_rows({{5, 11}, {11, 25}}));
    MMP(c, z);
    EXPECT_EQ(c, Matrix<double>::from_rows({{10, 22}, {22, 50}}));
    Matrix<double> c2(2, 2), zt = Matrix<double>::from_rows({{1, 3}, {2, 4}});
    MMP_MP(c2, zt);
    EXPECT_EQ(c2, Matrix<double>::from_rows({{5, 11}, {11, 25}}));
    // A C that is not symmetric on entry gets the general product added.
    Matrix<double> c3 = Matrix<double>::from_rows({{0, 1}, {0, 0}});
    MMP(c3, z);
    // The starting 1 is added above the diagonal only, giving 12 there and 11 below. Mirroring one
    // triangle over the other would lose that difference.
    EXPECT_EQ(c3, Matrix<double>::from_rows({{5, 12}, {11, 25}}));
    // mult_dgemm_nn overwrites C.
    Matrix<double> c4 = Matrix<double>::from_rows({{9, 9}, {9, std::nan("")}});
    // The NaN in c4 would survive any product that added to C or scaled it by zero, so a finite
    // result proves the old content is not used.
    mult_dgemm_nn(z, zt, c4);
    EXPECT_EQ(c4, Matrix<double>::from_rows({{5, 11}, {11, 25}}));

    // GETINVERSE of (4,2;2,3): both triangles, ln 8, rank 0; the upper triangle is not read.
    Matrix<double> a = Matrix<double>::from_rows({{4, 99}, {2, 3}});
    int32_t rank = 7;
    double logdet = 0;
    GETINVERSE(a, 1e-9, rank, &logdet);
    EXPECT_NEAR(a(0, 0), 0.375, 1e-15);
    EXPECT_NEAR(a(0, 1), -0.25, 1e-15);
    // Exact equality: one triangle must be a copy of the other, not a second computation that may
    // round differently.
    EXPECT_EQ(a(0, 1), a(1, 0));
    EXPECT_NEAR(a(1, 1), 0.5, 1e-15);
    EXPECT_NEAR(logdet, std::log(8.0), 1e-15);
    EXPECT_EQ(rank, 0);
    // n = 0: logdet 0, rank 0.
    Matrix<double> e;
    // A nonzero start shows that the empty matrix really sets the log-determinant, to ln 1 = 0,
    // instead of returning early without writing it.
    logdet = 5;
    GETINVERSE(e, 0.0, rank, &logdet);
    EXPECT_EQ(logdet, 0.0);
    double ld2 = 0;
    Matrix<double> a2 = Matrix<double>::from_rows({{4, 2}, {2, 3}});
    BLASINVERSESYM(a2, &ld2);
    EXPECT_NEAR(ld2, std::log(8.0), 1e-15);

    // BLASINVERSESYMP of the packed (4, 2, 3).
    std::vector<double> ap{4, 2, 3};
    BLASINVERSESYMP(ap, 2);
    EXPECT_NEAR(ap[0], 0.375, 1e-15);
    EXPECT_NEAR(ap[1], -0.25, 1e-15);
    EXPECT_NEAR(ap[2], 0.5, 1e-15);

    // GETCHOL and solvechol: x = (1, 1); the strict lower triangle is untouched.
    Matrix<double> f = Matrix<double>::from_rows({{4, 2}, {-7, 3}});
    int32_t status = -1;
    GETCHOL(f, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(f(1, 0), -7);
    std::vector<double> b{6, 5}, x(2);
    solvechol(f, b, x, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(x[0], 1.0, 1e-15);
    EXPECT_NEAR(x[1], 1.0, 1e-15);

    // BLASINVERSE of (0,1;1,0) is itself.
    Matrix<double> p = Matrix<double>::from_rows({{0, 1}, {1, 0}});
    BLASINVERSE(p);
    EXPECT_EQ(p, Matrix<double>::from_rows({{0, 1}, {1, 0}}));

    // MYEIGEN of (2,1;1,2): w = (1, 3), eigenvectors up to sign.
    Matrix<double> s = Matrix<double>::from_rows({{2, 1}, {1, 2}});
    std::vector<double> w(2);
    MYEIGEN(s, w);
    EXPECT_NEAR(w[0], 1.0, 1e-15);
    EXPECT_NEAR(w[1], 3.0, 1e-15);
    const double r = 1.0 / std::sqrt(2.0);
    // An eigenvector's sign is arbitrary, so only sizes and the relation between components are
    // tested: opposite signs for eigenvalue 1, equal signs for 3.
    EXPECT_NEAR(std::fabs(s(0, 0)), r, 1e-15);
    EXPECT_NEAR(s(1, 0), -s(0, 0), 1e-15);
    EXPECT_NEAR(std::fabs(s(0, 1)), r, 1e-15);
    EXPECT_NEAR(s(1, 1), s(0, 1), 1e-15);

    // Symmetric products: only the lower triangle of A; C's old content does not matter.
    Matrix<double> sa = Matrix<double>::from_rows({{2, 100}, {1, 3}}),
                   sb = Matrix<double>::from_rows({{1, 0}, {1, 2}});
    // The two results start from different content, NaN and 7, so any use of it would make them
    // differ.
    Matrix<double> sc(2, 2, std::nan("")), sd(2, 2, 7.0);
    MYDSYMMLL(sa, sb, sc);
    symm_lower_times_matrix(sa, sb, sd);
    EXPECT_EQ(sc, Matrix<double>::from_rows({{3, 2}, {4, 6}}));
    EXPECT_EQ(sd, sc);
    MULTDSYMMATBLAS(sa, sb, sc);
    EXPECT_EQ(sd, sc);
    Matrix<double> m1 = Matrix<double>::from_rows({{3}});
    Matrix<double> b1 = Matrix<double>::from_rows({{2, -1}}), c1(1, 2);
    symm_lower_times_matrix(m1, b1, c1);
    EXPECT_EQ(c1, Matrix<double>::from_rows({{6, -3}}));
    // ka ka' has 5, 11 and 25 in its lower triangle. Each result gets two updates, so 10, 22 and
    // 50 are expected, with the 8 above the diagonal untouched. The zero middle column gives the
    // skipping version something to skip.
    Matrix<double> ka = Matrix<double>::from_rows({{1, 0, 2}, {3, 0, 4}});
    Matrix<double> kc = Matrix<double>::from_rows({{0, 8}, {0, 0}}), kd = kc;
    MYDSYRKLN(ka, kc);
    MULTDSYRKBLAS(ka, kc);
    rank_k_update_skip_zero(ka, kd);
    rank_k_update_skip_zero(ka, kd);
    EXPECT_EQ(kc, Matrix<double>::from_rows({{10, 8}, {22, 50}}));
    EXPECT_EQ(kd, kc);
    // Skipping zeros must not drop a NaN: the NaN in row 1 meets nonzero factors and has to reach
    // (0,0) and (1,0), while (1,1) = 1 + 1 does not involve it.
    Matrix<double> na = Matrix<double>::from_rows({{0, std::nan("")}, {1, 1}}), nc(2, 2);
    rank_k_update_skip_zero(na, nc);
    EXPECT_TRUE(std::isnan(nc(0, 0)));
    EXPECT_TRUE(std::isnan(nc(1, 0)));
    EXPECT_EQ(nc(1, 1), 2.0);
  });
  reset_dense_wrapper_state();
}

TEST(SmallCases, SvdWritesItsWorkspaceLineEveryCall) {
  std::string out = capture_stdout([] {
    double a = -3, s = 0, u = 0, vt = 0;
    int32_t info = -1;
    INTERFACE_LAPACK_DGESVD('A', 'A', 1, 1, &a, 1, &s, &u, 1, &vt, 1, info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(s, 3.0);
    // The singular value 3 is positive, so the sign of -3 must be carried by u or vt; which one is
    // left open.
    EXPECT_EQ(u * vt, -1.0);
  });
  // A search from position 1 backwards can only find the text at 0 or 1; it must sit at 1, after a
  // single leading blank.
  EXPECT_EQ(out.rfind(kSvdMemoryText, 1) == 1 ? 1 : 0, 1) << out;
  const auto lines = timing_lines(out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].label, kLabelSvd);
  // The whole output is two lines, the workspace size first and the timing line after it.
  EXPECT_TRUE(std::regex_match(out, std::regex(R"( {4}DGESVD: memory needed= *[0-9]+\n[^\n]*\n)"))) << out;
}

TEST(SmallCases, DsyevFailureIsReportedAndReturned) {
  // A NaN makes DSYEV fail to converge.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Matrix<double> a = Matrix<double>::from_rows({{1, nan, 0}, {nan, 2, 1}, {0, 1, 3}});
  std::vector<double> w(3);
  int32_t info = 0;
  const std::string out = capture_stdout([&] { INTERFACE_LAPACK_DSYEV('V', 'U', 3, a.data(), 3, w.data(), info); });
  // A positive info is LAPACK's sign of failed convergence; a negative one would mean a bad
  // argument.
  EXPECT_GT(info, 0);
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), runtime::list_fmt(kEigenErrorText, info) + "\n");
  // The timing line is still written after the failure message, since this wrapper returns instead
  // of stopping.
  EXPECT_EQ(timing_lines(out).size(), 1u);
}

// Results are compared with stored reference files named by order. Changing an order or a seed
// here needs matching files, or the comparisons lose their meaning.
TEST(RandomMatrices, AgainstNumpy) {
  reset_dense_wrapper_state();
  TeamSize team(2);
  for (int64_t n : {1, 7, 300}) {
    SCOPED_TRACE(n);
    const std::string sn = std::to_string(n);
    capture_stdout([&] {
      // Inverses: residual and log-determinant.
      const Matrix<double> spd = symmetric_matrix(n, 1000 + n, static_cast<double>(n));
      Matrix<double> inv = spd;
      int32_t rank = -1;
      double logdet = 0;
      GETINVERSE(inv, 0.0, rank, &logdet);
      EXPECT_LT(identity_residual(spd, inv), 1e-12);
      const double ref = reference_values("wrappers", "logdet_spd_" + sn + ".txt").at(0);
      // The tolerance is relative for a large log-determinant and absolute below 1, where a
      // relative one would become too strict near zero.
      EXPECT_NEAR(logdet, ref, 1e-12 * std::max(1.0, std::fabs(ref)));
      Matrix<double> inv2 = spd;
      double logdet2 = 0;
      BLASINVERSESYM(inv2, &logdet2);
      // GETINVERSE and BLASINVERSESYM must agree to the last bit, so they have to keep doing the
      // same arithmetic in the same order.
      EXPECT_EQ(logdet2, logdet);
      EXPECT_EQ(inv2, inv);
      const Matrix<double> gen = general_matrix(n, n, 4000 + n);
      Matrix<double> ginv = gen;
      BLASINVERSE(ginv);
      // A general random matrix can be far worse conditioned than the positive definite one, so
      // the allowed residual is larger.
      EXPECT_LT(identity_residual(gen, ginv), 1e-9);
      // Packed inverse against the full one.
      std::vector<double> ap;
      // Packs the lower triangle column by column, n(n+1)/2 values: 28 for n = 7. The comparison
      // below walks the same order, so pos needs no index formula.
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = j; i < n; ++i) ap.push_back(spd(i, j));
      BLASINVERSESYMP(ap, static_cast<int32_t>(n));
      size_t pos = 0;
      double worst = 0;
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = j; i < n; ++i) worst = std::max(worst, std::fabs(ap[pos++] - inv(i, j)));
      EXPECT_LT(worst, 1e-14);
      // Eigenvalues of a symmetric indefinite matrix.
      const Matrix<double> sym = symmetric_matrix(n, 2000 + n, 0.0);
      Matrix<double> vec = sym;
      std::vector<double> w(static_cast<size_t>(n));
      MYEIGEN(vec, w);
      const std::vector<double> we = reference_values("wrappers", "eigenvalues_" + sn + ".txt");
      ASSERT_EQ(we.size(), w.size());
      // The largest eigenvalue in size sets the tolerance, because the rounding error of every
      // eigenvalue goes with the size of the matrix, not with that of the eigenvalue itself.
      double scale = 0;
      for (double v : we) scale = std::max(scale, std::fabs(v));
      for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], we[i], 1e-13 * scale);
      // A V = V diag(w).
      worst = 0;
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < n; ++i) {
          // Summed in long double so that the check's own rounding adds little to the residual
          // being measured.
          long double s = 0;
          for (int64_t k = 0; k < n; ++k) s += static_cast<long double>(sym(i, k)) * vec(k, j);
          worst = std::max(worst, std::fabs(static_cast<double>(s - static_cast<long double>(vec(i, j)) * w[j])));
        }
      EXPECT_LT(worst, 1e-12 * scale);
      Matrix<double> sym2 = sym;
      std::vector<double> w2(static_cast<size_t>(n));
      int32_t info = -1;
      // Asks for eigenvalues only and from the other triangle than a 'U' call would read; the
      // values must still match the same references. It works on a copy because DSYEV destroys its
      // input.
      INTERFACE_LAPACK_DSYEV('N', 'L', static_cast<int32_t>(n), sym2.data(), static_cast<int32_t>(n), w2.data(),
                             info);
      EXPECT_EQ(info, 0);
      for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w2[i], we[i], 1e-13 * scale);
      // Singular values of an (n+2) x n matrix.
      Matrix<double> g = general_matrix(n + 2, n, 3000 + n);
      std::vector<double> s(static_cast<size_t>(n));
      // With both jobs 'N' neither U nor VT is referenced, so one dummy number with leading
      // dimension 1 can stand for both.
      double dummy = 0;
      INTERFACE_LAPACK_DGESVD('N', 'N', static_cast<int32_t>(n + 2), static_cast<int32_t>(n), g.data(),
                              static_cast<int32_t>(n + 2), s.data(), &dummy, 1, &dummy, 1, info);
      EXPECT_EQ(info, 0);
      const std::vector<double> se = reference_values("wrappers", "singular_values_" + sn + ".txt");
      ASSERT_EQ(se.size(), s.size());
      // LAPACK returns singular values in descending order, so se[0] is the largest and gives the
      // scale of the tolerance.
      for (size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i], se[i], 1e-13 * se[0]);
    });
  }
  reset_dense_wrapper_state();
}

TEST(RandomMatrices, CrossProductsAndMatvecAgreeWithPlainLoops) {
  reset_dense_wrapper_state();
  TeamSize team(2);
  capture_stdout([] {
    // Shapes are wide, tall, single and empty. With m = 0 the product is a zero matrix, and with n
    // = 0 there is nothing to compute.
    for (auto [n, m] : {std::pair<int64_t, int64_t>{1, 1}, {7, 300}, {130, 3}, {0, 5}, {5, 0}}) {
      const Matrix<double> z = general_matrix(n, m, 77 + n);
      Matrix<double> zt(m, n);
      for (int64_t i = 0; i < n; ++i)
        for (int64_t k = 0; k < m; ++k) zt(k, i) = z(i, k);
      Matrix<double> ref(n, n);
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < n; ++i) {
          long double s = 0;
          for (int64_t k = 0; k < m; ++k) s += static_cast<long double>(z(i, k)) * z(j, k);
          ref(i, j) = static_cast<double>(s);
        }
      Matrix<double> c1(n, n), c2(n, n);
      MMP(c1, z);
      MMP_MP(c2, zt);
      // The bound grows with the m terms in each sum. The max keeps it above zero when m = 0,
      // where a difference of 0 must still pass a strict less-than.
      EXPECT_LT(testing::max_abs_diff(c1, ref), 1e-12 * std::max<int64_t>(m, 1));
      EXPECT_LT(testing::max_abs_diff(c2, ref), 1e-12 * std::max<int64_t>(m, 1));
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < n; ++i) EXPECT_EQ(c1(i, j), c1(j, i));
      // Four matrix-vector products agree on a symmetric matrix; the symmetric
      // ones read the upper triangle.
      Matrix<double> a = c1;
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = j + 1; i < n; ++i) a(i, j) = 1e6;  // lower triangle garbage
      // The results start at 9 so that an old value added into the product would show.
      std::vector<double> x(static_cast<size_t>(n)), y1(x.size(), 9), y2 = y1, y3 = y1, y4 = y1;
      for (int64_t i = 0; i < n; ++i) x[static_cast<size_t>(i)] = 1.0 + static_cast<double>(i % 3);
      MYMULT(c1, x, y1, 1);
      MYMULTSYMM(a, x, y2, 1);
      MYMULT_MV(c1, x, y3, 1);
      MYMULTSYMM_MV(a, x, y4, 1);
      for (size_t i = 0; i < x.size(); ++i) {
        long double s = 0;
        for (int64_t k = 0; k < n; ++k) s += static_cast<long double>(c1(static_cast<int64_t>(i), k)) * x[k];
        const double tol = 1e-12 * std::max(1.0, std::fabs(static_cast<double>(s)));
        EXPECT_NEAR(y1[i], static_cast<double>(s), tol);
        EXPECT_NEAR(y2[i], static_cast<double>(s), tol);
        EXPECT_NEAR(y3[i], static_cast<double>(s), tol);
        EXPECT_NEAR(y4[i], static_cast<double>(s), tol);
      }
      // The same array as x and y: every form gives A x.
      std::vector<double> xy = x;
      // An element of y written before x has been fully read would spoil the later sums, so the
      // result is compared with y1, computed from separate arrays.
      MYMULT(c1, xy, xy, 1);
      for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(xy[i], y1[i], 1e-12 * std::max(1.0, std::fabs(y1[i])));
      xy = x;
      MYMULTSYMM(a, xy, xy, 1);
      for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(xy[i], y1[i], 1e-12 * std::max(1.0, std::fabs(y1[i])));
    }
  });
  reset_dense_wrapper_state();
}

TEST(RandomMatrices, SymmetryCheckAndMirrorAtTileEdges) {
  // Orders around the 64-wide tiles and the 256 above which the team shares
  // the work; one changed element anywhere (first, last and inner tiles) or a
  // NaN off the diagonal makes the matrix unsymmetric, a NaN on it does not.
  for (int threads : {1, 4}) {
    TeamSize team(threads);
    for (int64_t n : {1, 63, 64, 65, 257, 300}) {
      Matrix<double> a = general_matrix(n, n, 500 + n);
      mirror_lower_to_upper(a);
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = j + 1; i < n; ++i) ASSERT_EQ(a(j, i), a(i, j));
      EXPECT_TRUE(exactly_symmetric(a)) << n;
      // Row and column of elements below the diagonal. For small orders some fall on the diagonal
      // or outside the matrix and are skipped below; for n = 1 all are.
      const int64_t spots[][2] = {{1, 0}, {n - 1, 0}, {n - 1, n - 2}, {n / 2 + 1, n / 3}, {n - 1, n / 2}};
      for (const auto& spot : spots) {
        const int64_t i = spot[0], j = spot[1];
        if (j < 0 || i <= j || i >= n) continue;
        for (const double bad : {a(i, j) + 1.0, std::numeric_limits<double>::quiet_NaN()}) {
          Matrix<double> b = a;
          b(i, j) = bad;
          EXPECT_FALSE(exactly_symmetric(b)) << n << " " << i << " " << j;
          // Puts the lower element back before changing its mirror image, so a fault on either
          // side alone must be noticed.
          b(i, j) = a(i, j);
          b(j, i) = bad;
          EXPECT_FALSE(exactly_symmetric(b)) << n << " " << i << " " << j;
        }
      }
      Matrix<double> d = a;
      d(n - 1, n - 1) = std::numeric_limits<double>::quiet_NaN();
      EXPECT_TRUE(exactly_symmetric(d)) << n;
      // A zeroed matrix (read in one plain pass) is symmetric, negative zeros
      // and a changed diagonal included; one changed element elsewhere or a
      // NaN off the diagonal is not.
      Matrix<double> z(n, n);
      EXPECT_TRUE(exactly_symmetric(z)) << n;
      // -0.0 equals 0.0 as a number but not in its bits, so a check that compared bytes would fail
      // here.
      z(n - 1, 0) = -0.0;
      z(n / 2, n / 2) = 5.0;
      EXPECT_TRUE(exactly_symmetric(z)) << n;
      for (const auto& spot : spots) {
        const int64_t i = spot[0], j = spot[1];
        if (j < 0 || i <= j || i >= n) continue;
        // 1e-300 is tiny enough that its square underflows to zero; a check that summed squares or
        // used a tolerance would miss it.
        for (const double bad : {1e-300, std::numeric_limits<double>::quiet_NaN()}) {
          Matrix<double> b(n, n);
          b(i, j) = bad;
          EXPECT_FALSE(exactly_symmetric(b)) << n << " " << i << " " << j;
          b(i, j) = 0.0;
          b(j, i) = bad;
          EXPECT_FALSE(exactly_symmetric(b)) << n << " " << i << " " << j;
          b(j, i) = -0.0;
          EXPECT_TRUE(exactly_symmetric(b)) << n << " " << i << " " << j;
        }
      }
    }
  }
}

TEST(Mends, CholeskyStatusAndWarning) {
  Matrix<double> a = Matrix<double>::from_rows({{4, 2}, {2, -3}});
  int32_t status = 0;
  const std::string out = capture_stdout([&] { GETCHOL(a, &status); });
  EXPECT_EQ(out, " DPOTRF matrix non-positive definite\n");
  // The second pivot is -3 - 2*2/4 = -4, so the status is 2, the order at which the factorization
  // failed.
  EXPECT_EQ(status, 2);
  Matrix<double> b = Matrix<double>::from_rows({{-1, 0}, {0, 1}});
  // Without a status pointer the failure still prints the warning and returns to the caller rather
  // than stopping.
  EXPECT_EQ(capture_stdout([&] { GETCHOL(b); }), " DPOTRF matrix non-positive definite\n");
  // A factor with a zero diagonal: DPOTRS reports nothing (it does not check), status 0.
  const Matrix<double> f = Matrix<double>::from_rows({{2, 1}, {0, 1}});
  std::vector<double> rhs{4, 3}, x(2);
  solvechol(f, rhs, x, &status);
  EXPECT_EQ(status, 0);
}

TEST(Mends, EigenFailureStops) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Matrix<double> a = Matrix<double>::from_rows({{1, nan, 0}, {nan, 2, 1}, {0, 1, 3}});
  std::vector<double> w(3);
  // The same matrix that makes INTERFACE_LAPACK_DSYEV return a positive info; MYEIGEN turns that
  // into a stop. expect_stop also checks that the stop status is not zero.
  const std::string out = expect_stop([&] { MYEIGEN(a, w); });
  EXPECT_EQ(out.rfind(std::string(" ") + std::string(kEigenErrorText), 0), 0u) << out;
  // A single line: the stop comes with the message alone, with no timing line after it.
  EXPECT_EQ(count_lines(out), 1);
}

TEST(Mends, OrdersBeyondBlasIntegersStop) {
  // Views that claim more rows than BLAS can address; nothing is read.
  const int64_t big = int64_t{INT_MAX} + 1;
  // The data pointers are null, so each wrapper must check the order before it touches an element;
  // reading first would crash the test instead of stopping.
  MatrixRef<double> c(nullptr, big, big);
  MatrixRef<const double> z(nullptr, big, 1);
  for (auto f : std::vector<std::function<void()>>{
           [&] { MMP(c, z); }, [&] { MMP_MP(c, MatrixRef<const double>(nullptr, 1, big)); },
           [&] {
             int32_t r = 0;
             GETINVERSE(c, 0.0, r);
           },
           [&] { BLASINVERSE(c); }, [&] { GETCHOL(c); }, [&] { MYEIGEN(c, VectorRef<double>(nullptr, big)); },
           [&] { MYMULT(c, VectorRef<const double>(nullptr, big), VectorRef<double>(nullptr, big), 1); }}) {
    // Each call starts from fresh counters, so nothing left by the one before can affect its
    // output.
    reset_dense_wrapper_state();
    const std::string out = expect_stop(f);
    EXPECT_NE(out.find("ERROR: "), std::string::npos) << out;
  }
  reset_dense_wrapper_state();
}

// Each case is run twice: once with throwing stops to read the message, then in a child process to
// see the real exit status.
TEST(Stops, MessagesAndExitStatus) {
  reset_dense_wrapper_state();
  struct Case {
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {[] {
         // The first pivot is already 0, so the reported info is 1.
         Matrix<double> a = Matrix<double>::from_rows({{0, 1}, {1, 1}});
         int32_t r = 0;
         GETINVERSE(a, 0, r);
       },
       " Matrix not positive-definte - info           1\n"},
      {[] {
         // The second pivot is 1 - 2*2 = -3, so info is 2.
         Matrix<double> a = Matrix<double>::from_rows({{1, 2}, {2, 1}});
         BLASINVERSESYM(a);
       },
       " Matrix not positive-definte - info           2\n"},
      {[] {
         // Two equal rows: elimination leaves an exact zero as second pivot, so the matrix is
         // found singular without relying on rounding.
         Matrix<double> a = Matrix<double>::from_rows({{1, 2}, {1, 2}});
         BLASINVERSE(a);
       },
       " wrong inverse from blas\n"},
      {[] {
         // The packed form of (1,2;2,1), the matrix that fails in the case before last.
         std::vector<double> ap{1, 2, 1};
         BLASINVERSESYMP(ap, 2);
       },
       " error in inverse\n"},
  };
  for (const Case& c : cases) {
    const std::string out = expect_stop(c.call);
    // Must hold before the next line, where the unsigned subtraction would wrap round for an
    // output shorter than the message.
    ASSERT_GE(out.size(), c.message.size());
    EXPECT_EQ(out.substr(out.size() - c.message.size()), c.message);
    // The threadsafe style starts the test program again for the child. A plain fork would copy
    // only the calling thread and leave OpenMP's team missing in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, so switching off throwing stops there does not change this
    // process. The stop then has to end the child with status 1.
    EXPECT_EXIT(
        {
          runtime::set_stop_throws(false);
          c.call();
        },
        ::testing::ExitedWithCode(1), "");
  }
  reset_dense_wrapper_state();
}

}  // namespace
}  // namespace orvex::dense
