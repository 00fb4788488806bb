// Canonical transformation: a small host builds R and G for a few traits and random
// effects, calls both entry points and checks the transformation; the kernels are
// checked against LAPACK and against their inline counterparts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../common/stop_capture.h"
#include "model/canonical_transform.h"
#include "runtime/blas_lapack.h"
#include "runtime/format.h"

namespace orvex::model {
namespace {

using Mat = std::vector<double>;  // column-major, leading dimension given beside it

// Rows and columns count from 1 as in the formulas. With ld = 5, element (2, 3) is at index 1 + 2
// * 5 = 11.
double& el(Mat& a, int ld, int i, int j) { return a[(i - 1) + (j - 1) * ld]; }
double el(const Mat& a, int ld, int i, int j) { return a[(i - 1) + (j - 1) * ld]; }

// C = A * B' (or A * B) for n x n matrices with leading dimension ld.
Mat mult(const Mat& a, const Mat& b, int n, int ld, bool transpose_b) {
  // The product goes into a new matrix, so the same matrix may be passed for both factors. Rows
  // beyond n stay 0.
  Mat c(static_cast<size_t>(ld) * ld, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k) s += el(a, ld, i, k) * (transpose_b ? el(b, ld, j, k) : el(b, ld, k, j));
      el(c, ld, i, j) = s;
    }
  return c;
}

// T M T' for n x n matrices.
Mat congruence(const Mat& t, const Mat& m, int n, int ld) { return mult(mult(t, m, n, ld, false), t, n, ld, true); }

// Each element is divided by the root of its two diagonal elements, which makes the limit
// independent of scale: 0.6 between diagonals 4 and 9 counts as 0.1. The diagonal has to be
// positive.
double max_offdiag_rel(const Mat& a, int n, int ld) {
  double worst = 0.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      if (i != j)
        worst = std::max(worst, std::fabs(el(a, ld, i, j)) / std::sqrt(el(a, ld, i, i) * el(a, ld, j, j)));
  return worst;
}

// Largest absolute difference from the identity, over the diagonal and both triangles.
double max_dev_identity(const Mat& a, int n, int ld) {
  double worst = 0.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) worst = std::max(worst, std::fabs(el(a, ld, i, j) - (i == j ? 1.0 : 0.0)));
  return worst;
}

// R and G of five traits (rounded random factors, scipy gave the ratios as
// 1 / the generalized eigenvalues of eigh(G, R)).
const Mat kR5 = {6.1653839999999995,
                 0.37026,
                 0.920288,
                 2.005072,
                 -0.03784499999999996,
                 0.37026,
                 8.409728000000001,
                 0.15158,
                 0.35129200000000016,
                 -0.11528800000000007,
                 0.920288,
                 0.15158,
                 6.244315,
                 1.617992,
                 -1.376093,
                 2.005072,
                 0.35129200000000016,
                 1.617992,
                 12.777026,
                 -1.101765,
                 -0.03784499999999996,
                 -0.11528800000000007,
                 -1.376093,
                 -1.101765,
                 10.151568000000001};
const Mat kG5 = {7.175948999999999,
                 2.176451,
                 -0.226359,
                 0.62846,
                 -1.6795459999999998,
                 2.176451,
                 5.808027000000001,
                 0.740202,
                 2.380798,
                 4.480376,
                 -0.226359,
                 0.740202,
                 2.289009,
                 -1.3704840000000003,
                 1.4771690000000002,
                 0.62846,
                 2.380798,
                 -1.3704840000000003,
                 3.8694780000000004,
                 2.408315,
                 -1.6795459999999998,
                 4.480376,
                 1.4771690000000002,
                 2.408315,
                 8.056132};
// These are in ascending order, while the routine returns the ratios in the order of its own
// transformed traits, so a computed set is sorted before it is compared.
const std::vector<double> kRatios5 = {0.6426474706793921, 0.7916725065194664, 1.674101918253866, 7.866719118443766,
                                      21.373602704983448};

TEST(CanonicalTransform, OneRandomEffectBothEntries) {
  const int n = 5, ld = 5;
  for (bool report : {false, true}) {
    SCOPED_TRACE(report ? "report" : "search");
    Mat T(25), Ti(25), ratio(5);
    // A measure can't be negative, so starting at -1 lets the later check for at least 0 prove
    // that it was written.
    double weight = 0.0, offdiag = -1.0;
    std::string out = test::capture_stdout([&] {
      if (report)
        multiple_diagonalization_report(ld, n, 1, kG5.data(), kR5.data(), T.data(), Ti.data(), ratio.data());
      else
        multiple_diagonalization(ld, n, 1, kG5.data(), kR5.data(), T.data(), Ti.data(), ratio.data(), &weight,
                                 &offdiag);
    });
    // T R T' must be the identity: the residual covariance matrix is not just made diagonal but
    // scaled to unit variances.
    EXPECT_LT(max_dev_identity(congruence(T, kR5, n, ld), n, ld), 1e-10);
    Mat tg = congruence(T, kG5, n, ld);
    EXPECT_LT(max_offdiag_rel(tg, n, ld), 1e-10);
    EXPECT_LT(max_dev_identity(mult(T, Ti, n, ld, false), n, ld), 1e-10);
    std::vector<double> got(ratio.begin(), ratio.end());
    // With residual variances of 1, the ratio of residual to random-effect variance is 1 over the
    // diagonal of T G T'. This is checked before sorting, since ratio i has to belong to row i of
    // T.
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(1.0 / el(tg, ld, i, i), got[i - 1], 1e-10 * got[i - 1]);
    std::sort(got.begin(), got.end());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(got[i], kRatios5[i], 1e-10 * kRatios5[i]);
    if (report) {
      // Searching backwards from position 0 can only match at the very start, so this is a prefix
      // test.
      EXPECT_EQ(out.rfind(" relative off-diagonals in G after diagonalization:\n", 0), 0u) << out;
    } else {
      EXPECT_EQ(out, "");
      // With a single random effect there is nothing to weigh against, so the weight is 1 and the
      // search prints nothing.
      EXPECT_EQ(weight, 1.0);
      EXPECT_GE(offdiag, 0.0);
      EXPECT_LT(offdiag, 1e-9);
    }
  }
}

// R and G_l built from one T0 and diagonal matrices, so an exact joint
// diagonalization exists: R = inv(T0) inv(T0)', G_l = inv(T0) D_l inv(T0)'.
struct JointCase {
  // The sizes: n traits and nrand random effects. G holds the nrand matrices of n * n elements one
  // after another.
  int n, nrand;
  Mat R, G;
};

JointCase make_joint_case(int n, int nrand, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), pos(0.2, 3.0);
  // Adding 2.5 puts the diagonal between 1.5 and 3.5 with the other elements between -1 and 1,
  // which keeps the matrix well away from singular.
  Mat s(n * n);  // inv(T0): a well-conditioned random matrix
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) el(s, n, i, j) = u(gen) + (i == j ? 2.5 : 0.0);
  JointCase c{n, nrand, mult(s, s, n, n, true), Mat(static_cast<size_t>(n) * n * nrand)};
  for (int l = 0; l < nrand; ++l) {
    Mat d(n * n, 0.0);
    // Positive diagonal values make each G_l positive definite, so none of the repairs for
    // indefinite input is set off.
    for (int i = 1; i <= n; ++i) el(d, n, i, i) = pos(gen);
    Mat g = congruence(s, d, n, n);
    std::copy(g.begin(), g.end(), c.G.begin() + static_cast<long>(l) * n * n);
    // exact symmetry, as a covariance matrix read from a file has
    for (int i = 1; i <= n; ++i)
      for (int j = i + 1; j <= n; ++j)
        c.G[l * n * n + (j - 1) + (i - 1) * n] = c.G[l * n * n + (i - 1) + (j - 1) * n];
  }
  // The two triangles of a computed product can differ in the last bit. Copying the upper one over
  // the lower gives exact symmetry, and the joint diagonalization refuses asymmetric input.
  for (int i = 1; i <= n; ++i)
    for (int j = i + 1; j <= n; ++j) el(c.R, n, j, i) = el(c.R, n, i, j);
  return c;
}

TEST(CanonicalTransform, SeveralRandomEffectsSearchAndReport) {
  for (int nrand : {2, 3}) {
    SCOPED_TRACE(nrand);
    JointCase c = make_joint_case(4, nrand, 11u + nrand);
    const int n = c.n;
    Mat T(n * n), Ti(n * n), ratio(n * nrand);
    std::vector<double> weight(nrand, -1.0), offdiag(nrand, -1.0);
    // The counter runs on over all calls in the program, so only the difference across one call
    // means something. For two effects that is 2 * 1 * 1000 + 1 = 2001, for three 6001.
    const auto before = joint_diagonalization_calls();
    std::string out = test::capture_stdout([&] {
      multiple_diagonalization(n, n, nrand, c.G.data(), c.R.data(), T.data(), Ti.data(), ratio.data(),
                               weight.data(), offdiag.data());
    });
    EXPECT_EQ(out, "");
    // nrand (nrand - 1) 1000 candidates and the final run with the best weights
    EXPECT_EQ(joint_diagonalization_calls() - before,
              static_cast<unsigned long long>(nrand * (nrand - 1) * 1000 + 1));
    EXPECT_LT(max_dev_identity(congruence(T, c.R, n, n), n, n), 1e-10);
    for (int l = 0; l < nrand; ++l) {
      // Takes out block l so that the helpers for a single matrix can be used on it.
      Mat g(c.G.begin() + l * n * n, c.G.begin() + (l + 1) * n * n);
      Mat tg = congruence(T, g, n, n);
      EXPECT_LT(max_offdiag_rel(tg, n, n), 1e-8);
      for (int i = 1; i <= n; ++i)
        EXPECT_NEAR(ratio[l * n + i - 1], 1.0 / el(tg, n, i, i), 1e-8 * ratio[l * n + i - 1]);
      // Together these three checks say that the chosen weight is a whole number from 1 to 1000,
      // one of the candidates tried.
      EXPECT_GE(weight[l], 1.0);
      EXPECT_LE(weight[l], 1000.0);
      EXPECT_EQ(weight[l], std::floor(weight[l]));
      EXPECT_GE(offdiag[l], 0.0);
      EXPECT_LT(offdiag[l], 1e-8);
    }
    // One effect keeps weight 1 as the reference while another one's weight is varied.
    EXPECT_TRUE(std::count(weight.begin(), weight.end(), 1.0) >= 1);

    // The report variant: equal weights, the measure line in (20G10.2).
    Mat T2(n * n), Ti2(n * n), ratio2(n * nrand);
    out = test::capture_stdout([&] {
      multiple_diagonalization_report(n, n, nrand, c.G.data(), c.R.data(), T2.data(), Ti2.data(), ratio2.data());
    });
    const std::string head = " relative off-diagonals in G after diagonalization:\n";
    ASSERT_EQ(out.rfind(head, 0), 0u) << out;
    std::string values = out.substr(head.size());
    // Each value fills 10 columns and a newline ends the line, so two effects give 21 characters
    // and three give 31.
    EXPECT_EQ(values.size(), static_cast<size_t>(10 * nrand + 1)) << values;
    EXPECT_LT(max_dev_identity(congruence(T2, c.R, n, n), n, n), 1e-10);
  }
}

TEST(CanonicalTransform, SingleTraitClosedFormWithManyEffects) {
  // The leading dimension of 2 is larger than the single trait, so each G_l begins 4 elements
  // after the one before, although only its first element is used.
  const int ld = 2, nrand = 7;
  Mat R = {4.0, 0.0, 0.0, 0.0};
  Mat G(ld * ld * nrand, 0.0);
  for (int l = 0; l < nrand; ++l) G[l * ld * ld] = 0.5 * (l + 1);
  Mat T(4, 9.0), Ti(4, 9.0), ratio(ld * nrand, 9.0);
  for (bool report : {false, true}) {
    std::string out = test::capture_stdout([&] {
      if (report)
        multiple_diagonalization_report(ld, 1, nrand, G.data(), R.data(), T.data(), Ti.data(), ratio.data());
      else multiple_diagonalization(ld, 1, nrand, G.data(), R.data(), T.data(), Ti.data(), ratio.data());
    });
    EXPECT_EQ(out, "");
    // The closed form is T = 1 / sqrt(4) = 0.5 and its inverse 2. The ratios are R / G, so the
    // first is 4 / 0.5 = 8. All of these are compared exactly, since no iteration is involved.
    EXPECT_EQ(T[0], 0.5);
    EXPECT_EQ(Ti[0], 2.0);
    for (int l = 0; l < nrand; ++l) EXPECT_EQ(ratio[l * ld], 4.0 / (0.5 * (l + 1)));
  }
}

TEST(CanonicalTransform, SizesThatStop) {
  struct Case {
    // The first two cases exceed the limits on traits and on effects. The others have no traits,
    // more traits than the leading dimension holds, or no effects.
    int ld, n, nrand;
    std::string message;
  } cases[] = {
      {21, 21, 1, " nscr too low or too many random effects\n"},
      {3, 3, 6, " nscr too low or too many random effects\n"},
      {3, 0, 1, ""},  // refused sizes: a message of our own
      {2, 3, 1, ""},
      {3, 3, 0, ""},
  };
  for (const Case& c : cases) {
    // At least one block is allocated, so the case with 0 effects still passes buffers of a real
    // size.
    Mat G(static_cast<size_t>(c.ld) * c.ld * std::max(c.nrand, 1), 0.0), R(static_cast<size_t>(c.ld) * c.ld, 0.0);
    for (int i = 0; i < c.ld; ++i) R[i * c.ld + i] = 1.0;
    // The value -7 marks output that was not touched, which is how the last check sees that the
    // stop came first.
    Mat T(R.size(), -7.0), Ti(R.size(), -7.0), ratio(static_cast<size_t>(c.ld) * std::max(c.nrand, 1), -7.0);
    for (bool report : {false, true}) {
      std::string out = test::expect_stop([&] {
        if (report)
          multiple_diagonalization_report(c.ld, c.n, c.nrand, G.data(), R.data(), T.data(), Ti.data(),
                                          ratio.data());
        else multiple_diagonalization(c.ld, c.n, c.nrand, G.data(), R.data(), T.data(), Ti.data(), ratio.data());
      });
      if (!c.message.empty()) EXPECT_EQ(out, c.message);
      else EXPECT_NE(out.find("invalid sizes"), std::string::npos) << out;
      // stopped before any output was written
      EXPECT_TRUE(std::all_of(T.begin(), T.end(), [](double v) { return v == -7.0; }));
    }
  }
}

TEST(CanonicalTransform, IndefiniteInputsWarnAndRepair) {
  const int n = 3;
  // The upper 2 x 2 block is positive definite and the third trait stands alone with -0.5, which
  // is therefore an eigenvalue.
  Mat R = {2.0, 0.5, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0, -0.5};  // one negative eigenvalue
  Mat G = {1.0, 0.2, 0.0, 0.2, -1.0, 0.1, 0.0, 0.1, 1.0};  // indefinite
  Mat T(9), Ti(9), ratio(3);
  std::string out = test::capture_stdout(
      [&] { multiple_diagonalization_report(n, n, 1, G.data(), R.data(), T.data(), Ti.data(), ratio.data()); });
  // The expected text goes through list_fmt, so the number in it gets the same width and blanks as
  // list output has.
  EXPECT_NE(out.find(runtime::list_fmt("g(", 1, ") not positive definite") + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" r not positive definite\n"), std::string::npos) << out;
  EXPECT_NE(out.find(runtime::list_fmt("y(", 1, ") not positive definite") + "\n"), std::string::npos) << out;
  // An unrepaired negative eigenvalue would reach a square root and show up as NaN in T.
  for (double v : T) EXPECT_TRUE(std::isfinite(v));

  // An eigenvalue of R that is exactly 0 is repaired too: no 1/sqrt(0) in T.
  Mat Rz = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 2.0};
  Mat Gp = {1.0, 0.2, 0.1, 0.2, 1.0, 0.3, 0.1, 0.3, 1.0};
  out = test::capture_stdout(
      [&] { multiple_diagonalization(n, n, 1, Gp.data(), Rz.data(), T.data(), Ti.data(), ratio.data()); });
  EXPECT_NE(out.find(" r not positive definite\n"), std::string::npos) << out;
  for (double v : T) EXPECT_TRUE(std::isfinite(v));
  double tmax = 0.0;
  for (double v : T) tmax = std::max(tmax, std::fabs(v));
  // The zero eigenvalue is replaced by 1e-10, whose scale factor 1 / sqrt(1e-10) is about 100000
  // and dwarfs the other elements of T. The constant is in single precision, but the tolerance is
  // far wider than that difference.
  EXPECT_NEAR(tmax, 1.0 / std::sqrt(static_cast<double>(1e-10f)), 1e-3 * tmax);
}

TEST(JointDiagonalization, Statuses) {
  const int blk = kJointLd * kJointLd;
  // Fills the first k of six blocks with symmetric matrices of order p. For block 0 the diagonal
  // is 2.0 and element (1, 2) is 0.1 * 3 = 0.3; the diagonal rises by 1 with each block.
  auto fresh = [&](int k, int p) {
    Mat a(static_cast<size_t>(blk) * 6, 0.0);
    for (int m = 0; m < k; ++m)
      for (int i = 1; i <= p; ++i)
        for (int j = 1; j <= p; ++j) a[m * blk + (i - 1) + (j - 1) * kJointLd] = i == j ? 2.0 + m : 0.1 * (i + j);
    return a;
  };
  struct Case {
    int k, p;
    double w2;
    bool asymmetric;
    // Status 1 stands for too many matrices, 2 for an order out of range, 3 for a weight that is
    // not positive, and -2 for the second matrix not being symmetric.
    int status;
  } cases[] = {{6, 3, 1.0, false, 1},
               {2, 1, 1.0, false, 2},
               {2, 21, 1.0, false, 2},
               {2, 3, 0.0, false, 3},
               {2, 3, 1.0, true, -2}};
  for (const Case& c : cases) {
    // The sizes are capped for filling only, because order 21 would run past a block. The call
    // below still gets the refused sizes.
    Mat a = fresh(std::min(c.k, 5), std::min(c.p, 20));
    if (c.asymmetric) a[blk + 2 + 0 * kJointLd] += 1e-3;  // A_2(3,1) != A_2(1,3)
    const Mat a0 = a;
    Mat B(blk, -3.0);
    std::vector<double> w(6, 1.0);
    w[1] = c.w2;
    int status = 99, nsweep = 99;
    joint_diagonalization(a.data(), w.data(), B.data(), c.p, c.k, status, nsweep);
    EXPECT_EQ(status, c.status) << c.k << " " << c.p;
    // The checks come before any work, so neither the matrices nor B may change on a refused call.
    EXPECT_EQ(a, a0);
    EXPECT_TRUE(std::all_of(B.begin(), B.end(), [](double v) { return v == -3.0; }));
  }
}

// The sweep engine written one element at a time, as the routine was first
// built: transform B'AB in full, rotate the columns, set the (j, l) pair, mirror
// the rows, Gram-Schmidt on B. The library's sweeps must agree bit for bit.
void plain_sweeps(double* A, const double* w, double* B, int p, int k, int& status, int& nsweep) {
  const int ld = kJointLd, blk = kJointLd * kJointLd;
  auto at = [ld](double* a, int i, int j) -> double& { return a[(i - 1) + (j - 1) * ld]; };
  // The single-precision value of pi is needed here. The exact one would change the angles in
  // their last digits and the results would no longer agree bit for bit.
  const double pi = static_cast<double>(3.14159265f);
  // B may start as something other than the identity, so the matrices are first brought to that
  // basis: A times B into tmp, then B' times tmp back into A.
  for (int m = 0; m < k; ++m) {
    double* Am = A + m * blk;
    Mat tmp(blk, 0.0);
    for (int i = 1; i <= p; ++i)
      for (int j = 1; j <= p; ++j) {
        double s = 0.0;
        for (int q = 1; q <= p; ++q) s += at(Am, i, q) * at(B, q, j);
        tmp[(i - 1) + (j - 1) * ld] = s;
      }
    for (int i = 1; i <= p; ++i)
      for (int j = 1; j <= p; ++j) {
        double s = 0.0;
        for (int q = 1; q <= p; ++q) s += at(B, q, i) * tmp[(q - 1) + (j - 1) * ld];
        at(Am, i, j) = s;
      }
  }
  status = 0;
  nsweep = 1;
  for (;;) {
    // The basis at the start of the sweep is kept, since convergence is judged by how far a whole
    // sweep moves B.
    const Mat b_old(B, B + blk);
    for (int j = 1; j < p; ++j)
      for (int l = j + 1; l <= p; ++l) {
        double c = 0.0, b = 0.0;
        for (int m = 0; m < k; ++m) {
          double* Am = A + m * blk;
          // Rotating by theta turns the off-diagonal v into v cos(2 theta) + u sin(2 theta), with
          // u half the difference of the diagonals. Both sums below come from squaring this over
          // all matrices.
          const double u = (at(Am, l, l) - at(Am, j, j)) / 2.0, v = at(Am, j, l);
          c += w[m] * (u * u - v * v);
          b += w[m] * u * v;
        }
        double theta;
        // With b or c near zero the quotient is useless, and the angle is set directly. For u = 0
        // and v = 1, c is -w and b is 0, so theta is -pi / 4 and the new off-diagonal is cos(-pi /
        // 2) = 0. If both sums are tiny the angle stays 0.
        if (std::fabs(b) < 1e-14 || std::fabs(c) < 1e-14) {
          theta = 0.0;
          if (c <= -1e-14) theta = -pi / 4.0;
          if (b >= 1e-14) theta = -pi / 8.0;
          if (b <= -1e-14) theta = pi / 8.0;
        } else {
          // The smallest weighted sum of squared off-diagonals satisfies tan(4 theta) = -2b / c.
          // That equation also holds at the largest sum, so for negative c the angle is moved by
          // pi / 4, which is pi in 4 theta, to reach the smallest.
          theta = std::atan(-2.0 * b / c) / 4.0;
          if (b > 0.0 && c < 0.0) theta -= pi / 4.0;
          if (b < 0.0 && c < 0.0) theta += pi / 4.0;
        }
        // Since 1 - s * tau equals the cosine, bj + s * (bl - tau * bj) is co * bj + s * bl in
        // another form. The form has to stay as it is, because a different one would round
        // differently.
        const double s = std::sin(theta), co = std::cos(theta), tau = s / (1.0 + co);
        for (int i = 1; i <= p; ++i) {
          // Both old values are read first, as each new one needs both.
          const double bj = at(B, i, j), bl = at(B, i, l);
          at(B, i, j) = bj + s * (bl - tau * bj);
          at(B, i, l) = bl - s * (bj + tau * bl);
        }
        const double t = s / co, co2 = co * co;
        for (int m = 0; m < k; ++m) {
          double* Am = A + m * blk;
          // The pair's own elements are saved before the column loop below overwrites them; the
          // closed formulas need the old values.
          const double ajj = at(Am, j, j), all = at(Am, l, l), ajl = at(Am, j, l);
          for (int i = 1; i <= p; ++i) {
            const double aij = at(Am, i, j), ail = at(Am, i, l);
            at(Am, i, j) = aij + s * (ail - tau * aij);
            at(Am, i, l) = ail - s * (aij + tau * ail);
          }
          // The column loop applied the rotation from one side only. Elements (j, j), (l, l) and
          // (j, l) are changed from both sides, so they are set here from the saved values.
          at(Am, j, j) = co2 * (ajj + 2.0 * t * ajl + t * t * all);
          at(Am, l, l) = co2 * (t * t * ajj - 2.0 * t * ajl + all);
          at(Am, j, l) = at(Am, l, j) = co2 * ((1.0 - t * t) * ajl + t * (all - ajj));
          // For the other rows the second side follows from symmetry, so the two new columns are
          // copied into rows j and l.
          for (int i = 1; i <= p; ++i) {
            at(Am, j, i) = at(Am, i, j);
            at(Am, l, i) = at(Am, i, l);
          }
        }
      }
    // Rounding slowly makes B lose its orthogonality. Each column is scaled to length 1 and at
    // once removed from the columns after it, so a later column is projected in its already
    // corrected state.
    for (int j = 1; j <= p; ++j) {
      double norm = 0.0;
      for (int i = 1; i <= p; ++i) norm += at(B, i, j) * at(B, i, j);
      norm = std::sqrt(norm);
      for (int i = 1; i <= p; ++i) at(B, i, j) /= norm;
      for (int c = j + 1; c <= p; ++c) {
        double proj = 0.0;
        for (int i = 1; i <= p; ++i) proj += at(B, i, j) * at(B, i, c);
        for (int i = 1; i <= p; ++i) at(B, i, c) -= proj * at(B, i, j);
      }
    }
    double diff = 0.0;
    for (int i = 0; i < blk; ++i) diff = std::max(diff, std::fabs(B[i] - b_old[i]));
    // The test comes after at least one sweep, so an input that is already diagonal ends with
    // nsweep = 1.
    if (diff < 1e-10) return;
    // After the fifteenth sweep without convergence the status is 4, and A and B hold what has
    // been reached so far.
    if (nsweep >= 15) {
      status = 4;
      return;
    }
    ++nsweep;
  }
}

TEST(JointDiagonalization, SweepsMatchThePlainEngineBitForBit) {
  // Orders around the four-wide steps of the rotation, starts from the identity
  // (with zeros of both signs) and from a rotated basis, related and unrelated
  // matrices.
  const int blk = kJointLd * kJointLd;
  std::mt19937_64 gen(46);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int p : {2, 3, 4, 5, 7, 8, 9, 13, 16, 17, 20}) {
    for (int k : {1, 3, 5}) {
      for (int start = 0; start < 2; ++start) {
        Mat a(static_cast<size_t>(blk) * k, 0.0);
        for (int m = 0; m < k; ++m)
          for (int j = 0; j < p; ++j)
            for (int i = 0; i <= j; ++i) {
              // From the identity start, the elements with (i + j) % 5 == 1 get no random part, so
              // off the diagonal they are exactly 0 and the branches for tiny sums are reached.
              double v = (i == j ? 3.0 + m : 0.0) + (start == 0 && (i + j) % 5 == 1 ? 0.0 : 0.3 * u(gen));
              // Negative zeros are put in on purpose: their sign survives only if the fast engine
              // does the same operations in the same order.
              if ((i + j) % 7 == 3 && i != j) v = -0.0;
              a[m * blk + i + j * kJointLd] = a[m * blk + j + i * kJointLd] = v;
            }
        Mat b(blk, 0.0);
        for (int i = 0; i < p; ++i) b[i * (kJointLd + 1)] = 1.0;
        // Each step turns two neighbouring rows with the factors 0.8 and 0.6. As 0.64 + 0.36 = 1,
        // the columns stay orthonormal up to rounding.
        if (start == 1)
          for (int x = 0; x < p; ++x)
            for (int i = 0; i + 1 < p; ++i) {
              const double c0 = b[i + x * kJointLd], c1 = b[i + 1 + x * kJointLd];
              b[i + x * kJointLd] = 0.8 * c0 + 0.6 * c1;
              b[i + 1 + x * kJointLd] = 0.8 * c1 - 0.6 * c0;
            }
        const double w[5] = {1.0, 2.0, 7.0, 1.5, 3.0};
        // Both engines overwrite their matrices and the basis, so each one gets its own copy.
        Mat a1 = a, a2 = a, b1 = b, b2 = b;
        int s1 = 0, n1 = 0, s2 = 0, n2 = 0;
        joint_diagonalization_sweeps(a1.data(), w, b1.data(), p, k, s1, n1);
        plain_sweeps(a2.data(), w, b2.data(), p, k, s2, n2);
        EXPECT_EQ(s1, s2);
        EXPECT_EQ(n1, n2);
        // Comparing vectors treats 0.0 and -0.0 as equal, so the signs are checked separately
        // before the values.
        for (int i = 0; i < blk * k; ++i) ASSERT_EQ(std::signbit(a1[i]), std::signbit(a2[i])) << p << " " << k;
        EXPECT_EQ(a1, a2) << p << " " << k << " " << start;
        EXPECT_EQ(b1, b2) << p << " " << k << " " << start;
      }
    }
  }
}

TEST(JointDiagonalization, UnrelatedMatricesStopAfterFifteenSweeps) {
  // Five unrelated random matrices of order 20 have no common diagonalizing basis:
  // the rotation does not settle within 15 sweeps.
  const int n = 20, k = 5, blk = kJointLd * kJointLd;
  std::mt19937_64 gen(2026);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Mat a(blk * k, 0.0);
  for (int m = 0; m < k; ++m)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i)
        a[m * blk + i + j * kJointLd] = a[m * blk + j + i * kJointLd] = u(gen) + (i == j ? 3.0 : 0.0);
  double w[5] = {1.0, 1.0, 1.0, 1.0, 1.0};
  Mat B(blk, 0.0);
  int status = 0, nsweep = 0;
  joint_diagonalization(a.data(), w, B.data(), n, k, status, nsweep);
  // Not converging is reported by a status and does not stop the program, and nsweep shows that
  // the limit was used up.
  EXPECT_EQ(status, 4);
  EXPECT_EQ(nsweep, 15);
}

TEST(JointDiagonalization, DiagonalInputRestartsFromRotatedStart) {
  const int p = 3, blk = kJointLd * kJointLd;
  Mat a(blk * 2, 0.0);
  for (int i = 1; i <= p; ++i) {
    // The two diagonals are 1, 2, 3 and 3, 2, 1, so the identity already solves the problem.
    a[(i - 1) * (kJointLd + 1)] = i;
    a[blk + (i - 1) * (kJointLd + 1)] = 4.0 - i;
  }
  Mat B(blk, 0.0);
  double w[2] = {1.0, 2.0};
  int status = -9, nsweep = -9;
  joint_diagonalization(a.data(), w, B.data(), p, 2, status, nsweep);
  EXPECT_EQ(status, 0);
  // The first run from the identity ends after one sweep; what is returned is the
  // run from the rotated start, which needs more.
  EXPECT_GT(nsweep, 1);
  // Copies the order-3 part of B out of its wider storage, so that the product below can use p as
  // leading dimension.
  Mat bsq(p * p);
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= p; ++j) bsq[(i - 1) + (j - 1) * p] = B[(i - 1) + (j - 1) * kJointLd];
  // Multiplying B by its own transpose must give the identity, that is, the restart must end in an
  // orthonormal basis as well.
  EXPECT_LT(max_dev_identity(mult(bsq, bsq, p, p, true), p, p), 1e-12);
  for (int m = 0; m < 2; ++m)
    for (int i = 1; i <= p; ++i)
      for (int j = 1; j <= p; ++j)
        if (i != j) {
          EXPECT_LT(std::fabs(a[m * blk + (i - 1) + (j - 1) * kJointLd]), 1e-6);
        }
}

TEST(JacobiEigen, DiagonalMatrixNeedsNoRotation) {
  Mat a = {3.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 2.0};
  // Starting from 5 shows that the routine sets V to the identity itself, even when it has nothing
  // to rotate.
  Mat v(9, 5.0);
  double d[3];
  int nrot = -1;
  jacobi_eigen(a.data(), 3, 3, d, v.data(), nrot);
  EXPECT_EQ(nrot, 0);
  // The eigenvalues stay in the order of the diagonal, 3, -1, 2, and are not sorted. Callers that
  // need an order have to sort them together with the vectors.
  EXPECT_EQ(d[0], 3.0);
  EXPECT_EQ(d[1], -1.0);
  EXPECT_EQ(d[2], 2.0);
  EXPECT_EQ(max_dev_identity(v, 3, 3), 0.0);
}

TEST(JacobiEigen, AgreesWithLapackOnRandomMatrices) {
  std::mt19937 gen(5);
  std::normal_distribution<double> nd;
  for (int n : {1, 2, 5, 12, 20}) {
    // Two spare rows make a mix-up of order and leading dimension give wrong numbers for every n
    // but 1, where a single element is read.
    const int ld = n + 2;
    Mat a(static_cast<size_t>(ld) * ld, 0.0);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= j; ++i) el(a, ld, i, j) = el(a, ld, j, i) = nd(gen);
    Mat lap(a);
    std::vector<double> wl(n), work(64 * n + 64);
    BlasInt nn = n, lda = ld, lwork = static_cast<BlasInt>(work.size()), info = 0;
    // LAPACK replaces the matrix with the eigenvectors and returns the eigenvalues in ascending
    // order. The last two arguments are the lengths of the two character arguments, which Fortran
    // passes out of sight.
    dsyev_("V", "U", &nn, lap.data(), &lda, wl.data(), work.data(), &lwork, &info, 1, 1);
    ASSERT_EQ(info, 0);
    Mat keep(a), v(static_cast<size_t>(ld) * ld);
    std::vector<double> d(n);
    int nrot = 0;
    jacobi_eigen(a.data(), n, ld, d.data(), v.data(), nrot);
    // the diagonal and lower triangle are kept
    for (int j = 1; j <= n; ++j)
      for (int i = j; i <= n; ++i) EXPECT_EQ(el(a, ld, i, j), el(keep, ld, i, j));
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    // Sorts indexes instead of the values, so that eigenvalue d[order[k]] can still be matched
    // with its own column of V.
    std::sort(order.begin(), order.end(), [&](int x, int y) { return d[x] < d[y]; });
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(d[order[k]], wl[k], 1e-12 * (1.0 + std::fabs(wl[k])));
      double dot = 0.0;
      // An eigenvector is fixed only up to its sign, so two unit vectors agree when their product
      // is 1 or -1. The 1 is added to order[k] because el counts from 1.
      for (int i = 1; i <= n; ++i) dot += el(v, ld, i, order[k] + 1) * el(lap, ld, i, k + 1);
      EXPECT_NEAR(std::fabs(dot), 1.0, 1e-10);
    }
    int nneg = -1;
    // Works on the state that jacobi_eigen left behind, so the matrix, d and v have to be passed
    // on unchanged.
    remove_negative_eigenvalues(a.data(), n, ld, d.data(), v.data(), nneg);
    EXPECT_EQ(nneg, static_cast<int>(std::count_if(wl.begin(), wl.end(), [](double x) { return x < 0.0; })));
    // what is left is positive semi-definite with the positive part unchanged
    Mat rebuilt(static_cast<size_t>(ld) * ld, 0.0);
    // Rebuilds the matrix from LAPACK's positive eigenvalues alone, as the sum of value times
    // vector times its transpose. If all eigenvalues are negative the sum is the zero matrix.
    for (int k = 0; k < n; ++k)
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
          if (wl[k] > 0.0) el(rebuilt, ld, i, j) += wl[k] * el(lap, ld, i, k + 1) * el(lap, ld, j, k + 1);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) EXPECT_NEAR(el(a, ld, i, j), el(rebuilt, ld, i, j), 1e-10);
  }
}

TEST(CanonicalKernels, MatchTheirInlineCounterparts) {
  // eigen_rotation_2x2: column 1 is the eigenvector of the larger eigenvalue
  double a2[4] = {1.0, 99.0, 0.5, 3.0};  // A2(2,1) is not read
  double q2[4];
  eigen_rotation_2x2(a2, q2);
  // The larger eigenvalue is the mean of the diagonal plus a root: 2 + sqrt(1 + 0.25), about
  // 3.118, where 1 is half the difference of 1 and 3, squared, and 0.25 is 0.5 squared.
  const double lmax = 2.0 + std::sqrt(1.0 + 0.25);
  // The two rows of A q = lambda q. The off-diagonal 0.5 is used in both, since the 99 in the
  // lower triangle must not count.
  EXPECT_NEAR(1.0 * q2[0] + 0.5 * q2[1], lmax * q2[0], 1e-14);
  EXPECT_NEAR(0.5 * q2[0] + 3.0 * q2[1], lmax * q2[1], 1e-14);
  // Equal diagonal elements and opposite off-diagonal ones make Q a pure rotation, without a
  // reflection.
  EXPECT_EQ(q2[0], q2[3]);
  EXPECT_EQ(q2[2], -q2[1]);
  double diag[4] = {2.0, 0.0, 0.0, 1.0};
  eigen_rotation_2x2(diag, q2);
  EXPECT_EQ(q2[0], 1.0);
  EXPECT_EQ(q2[3], 1.0);
  // The element is the negated sine, so for an angle of zero it must be -0.0. Only the sign bit
  // shows this.
  EXPECT_TRUE(std::signbit(q2[2]));

  // joint_rotation_2x2 gives the rotation the sweep engine applies for p = 2
  const int blk = kJointLd * kJointLd;
  // Here the matrix index runs fastest, with room for five matrices: elements (1,1), (2,1), (1,2)
  // and (2,2) of matrix m are at m, m + 5, m + 10 and m + 15. The sweep engine takes whole blocks
  // instead, so both layouts are filled.
  double blocks[20] = {};
  Mat a(blk * 2, 0.0);
  const double m1[3] = {2.0, 0.7, 1.0}, m2[3] = {1.5, -0.4, 3.0};  // a11, a12, a22
  for (int m = 0; m < 2; ++m) {
    const double* s = m == 0 ? m1 : m2;
    blocks[m + 0] = s[0];
    blocks[m + 5] = s[1];
    blocks[m + 10] = s[1];
    blocks[m + 15] = s[2];
    a[m * blk] = s[0];
    a[m * blk + 1] = a[m * blk + kJointLd] = s[1];
    a[m * blk + kJointLd + 1] = s[2];
  }
  double w[2] = {1.0, 3.0};
  joint_rotation_2x2(blocks, q2, w, 2);
  EXPECT_NEAR(q2[0] * q2[0] + q2[1] * q2[1], 1.0, 1e-15);
  Mat bb(blk, 0.0);
  bb[0] = bb[kJointLd + 1] = 1.0;
  int status = 0, nsweep = 0;
  joint_diagonalization_sweeps(a.data(), w, bb.data(), 2, 2, status, nsweep);
  // first sweep of the engine from the identity rotates by exactly this angle:
  // check by rotating the inputs with Q2 and comparing the weighted off-diagonal
  double off = 0.0;
  for (int m = 0; m < 2; ++m) {
    const double* s = m == 0 ? m1 : m2;
    const double c = q2[0], sn = q2[1];
    // The off-diagonal of Q' A Q written out, with first column (c, sn) and second column (-sn,
    // c): c * sn * (a22 - a11) + (c * c - sn * sn) * a12.
    const double n12 = c * sn * (s[0] - s[2]) * -1.0 + (c * c - sn * sn) * s[1];
    off += w[m] * n12 * n12;
  }
  double off_engine = 0.0;
  for (int m = 0; m < 2; ++m) off_engine += w[m] * a[m * blk + kJointLd] * a[m * blk + kJointLd];
  // The angles themselves are not compared, only the remaining weighted sum of squares, which both
  // methods are meant to make as small as possible.
  EXPECT_NEAR(off, off_engine, 1e-12);

  // congruence_transform against the explicit product
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Mat s(blk, 0.0), p(blk, 0.0);
  const int n = 4, mcols = 3;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) s[(i - 1) + (j - 1) * kJointLd] = s[(j - 1) + (i - 1) * kJointLd] = u(gen);
  for (int j = 1; j <= mcols; ++j)
    for (int i = 1; i <= n; ++i) p[(i - 1) + (j - 1) * kJointLd] = u(gen);
  // The expected product P' S P has order 3 although S has order 4. It is worked out first because
  // the call overwrites S.
  Mat expect(blk, 0.0);
  for (int i = 1; i <= mcols; ++i)
    for (int j = 1; j <= mcols; ++j)
      for (int k = 1; k <= n; ++k)
        for (int l = 1; l <= n; ++l)
          expect[(i - 1) + (j - 1) * kJointLd] +=
              p[(k - 1) + (i - 1) * kJointLd] * s[(k - 1) + (l - 1) * kJointLd] * p[(l - 1) + (j - 1) * kJointLd];
  congruence_transform(s.data(), p.data(), n, mcols);
  for (int i = 1; i <= mcols; ++i)
    for (int j = 1; j <= mcols; ++j)
      EXPECT_NEAR(s[(i - 1) + (j - 1) * kJointLd], expect[(i - 1) + (j - 1) * kJointLd], 1e-14);

  // gram_schmidt_qr: Q orthonormal, QR the input
  Mat g = {2.0, 1.0, 0.0, 1.0, 3.0, 1.0, 0.0, 1.0, 4.0}, g0(g), q(9), r(9, -5.0);
  gram_schmidt_qr(g.data(), q.data(), r.data(), 3, 3);
  Mat qtq(9, 0.0);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int k = 1; k <= 3; ++k)
        qtq[(i - 1) + (j - 1) * 3] += q[(k - 1) + (i - 1) * 3] * q[(k - 1) + (j - 1) * 3];
  EXPECT_LT(max_dev_identity(qtq, 3, 3), 1e-14);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double v = 0.0;
      // The sum ends at k = j, since R is upper triangular and the places below its diagonal still
      // hold the filler -5.
      for (int k = 1; k <= j; ++k) v += q[(i - 1) + (k - 1) * 3] * r[(k - 1) + (j - 1) * 3];
      // Compared with the copy g0 and not with g, so the check holds even if the routine uses its
      // input as workspace.
      EXPECT_NEAR(v, g0[(i - 1) + (j - 1) * 3], 1e-14);
    }
  EXPECT_EQ(r[1], -5.0);  // strict lower triangle of R not written

  // copy_lower_to_upper and print_matrix_rows_fmt
  Mat low = {1.0, 2.0, 3.0, 0.0};
  copy_lower_to_upper(low.data(), 2, 2);
  // In column order the matrix is (1, 2), (3, 0), so the lower element 2 replaces the 3 above the
  // diagonal.
  EXPECT_EQ(low[2], 2.0);
  std::string out = test::capture_stdout([&] { print_matrix_rows_fmt(low.data(), 2, 2, 6, "(2F6.2)"); });
  // Each row is printed on its own line with six columns per value, and an empty line closes the
  // matrix.
  EXPECT_EQ(out, "  1.00  2.00\n  2.00  0.00\n\n");
}

}  // namespace
}  // namespace orvex::model
