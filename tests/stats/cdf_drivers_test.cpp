// Distribution drivers: mode 1 against scipy.stats references, every searching
// mode as a round trip (a quantity from P, then P from it), statuses and bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "reference_table.h"
#include "stats/cdf_drivers.h"
#include "stats/chi_square_cdf.h"

namespace orvex::stats {
namespace {

using test::read_reference;
using test::rel_diff;

// One driver call on a vector of its arguments (p, q, then the quantities).
using Driver = std::function<void(int, std::vector<double>&, int&, double&)>;

// Pairs a lookup name with a wrapper that spreads one argument vector over a driver's parameters.
// The driver writes through references into that vector, so a test reads p from v[0], q from v[1]
// and a computed quantity from its own position.
struct DriverInfo {
  std::string name;
  Driver call;
};

// The table is a function-local static, built on the first call, so the returned reference stays
// valid for the rest of the run. The wrappers index v without a size check: beta, binomial, ncf
// and negbin need six elements, ncchisq, f, gamma and normal five, and poisson, t and chisq four.
const DriverInfo& driver(const std::string& name) {
  static const std::vector<DriverInfo> drivers = {
      {"beta", [](int w, std::vector<double>& v, int& s,
                  double& b) { cdf_beta(w, v[0], v[1], v[2], v[3], v[4], v[5], s, b); }},
      {"binomial", [](int w, std::vector<double>& v, int& s,
                      double& b) { cdf_binomial(w, v[0], v[1], v[2], v[3], v[4], v[5], s, b); }},
      {"ncchisq", [](int w, std::vector<double>& v, int& s,
                     double& b) { cdf_noncentral_chi_square(w, v[0], v[1], v[2], v[3], v[4], s, b); }},
      {"f", [](int w, std::vector<double>& v, int& s, double& b) { cdf_f(w, v[0], v[1], v[2], v[3], v[4], s, b); }},
      {"ncf", [](int w, std::vector<double>& v, int& s,
                 double& b) { cdf_noncentral_f(w, v[0], v[1], v[2], v[3], v[4], v[5], s, b); }},
      {"gamma",
       [](int w, std::vector<double>& v, int& s, double& b) { cdf_gamma(w, v[0], v[1], v[2], v[3], v[4], s, b); }},
      {"negbin", [](int w, std::vector<double>& v, int& s,
                    double& b) { cdf_negative_binomial(w, v[0], v[1], v[2], v[3], v[4], v[5], s, b); }},
      {"normal",
       [](int w, std::vector<double>& v, int& s, double& b) { cdf_normal(w, v[0], v[1], v[2], v[3], v[4], s, b); }},
      {"poisson",
       [](int w, std::vector<double>& v, int& s, double& b) { cdf_poisson(w, v[0], v[1], v[2], v[3], s, b); }},
      {"t", [](int w, std::vector<double>& v, int& s, double& b) { cdf_t(w, v[0], v[1], v[2], v[3], s, b); }},
      {"chisq",
       [](int w, std::vector<double>& v, int& s, double& b) { cdf_chi_square(w, v[0], v[1], v[2], v[3], s, b); }},
  };
  for (const auto& d : drivers) {
    if (d.name == name) return d;
  }
  // A misspelt name must fail the test that used it; GoogleTest turns the exception into a failure
  // of that test.
  throw std::runtime_error("no driver " + name);
}

// Each reference row holds the distribution kind in r[0], its arguments from r[1] on, and the
// expected lower and upper tails in r[5] and r[6]. The switch places the arguments behind two
// slots for p and q, which mode 1 fills.
TEST(CdfDrivers, ModeOneMatchesScipy) {
  for (const auto& r : read_reference("distributions.txt")) {
    const int kind = static_cast<int>(r[0]);
    std::vector<double> v;
    std::string name;
    // There is no default branch: a kind outside 1 to 8 leaves the name unset, and driver() then
    // throws, so a new kind in the table cannot be skipped silently.
    switch (kind) {
      case 1:
        name = "ncchisq";
        v = {0, 0, r[1], r[2], r[3]};
        break;
      case 2:
        name = "ncf";
        v = {0, 0, r[1], r[2], r[3], r[4]};
        break;
      case 3:
        name = "binomial";
        // The driver takes the success probability and its complement as separate arguments and
        // rejects a pair that does not sum to 1, so the complement is derived here from the one
        // value in the table.
        v = {0, 0, r[1], r[2], r[3], 1.0 - r[3]};
        break;
      case 4:
        name = "negbin";
        v = {0, 0, r[1], r[2], r[3], 1.0 - r[3]};
        break;
      case 5:
        name = "poisson";
        v = {0, 0, r[1], r[2]};
        break;
      case 6:
        name = "t";
        v = {0, 0, r[1], r[2]};
        break;
      case 7:
        name = "f";
        v = {0, 0, r[1], r[2], r[3]};
        break;
      case 8:
        name = "gamma";
        v = {0, 0, r[1], r[2], r[3]};
        break;
    }
    int status = -9;
    double bound = 0;
    driver(name).call(1, v, status, bound);
    ASSERT_EQ(status, 0) << name;
    // A zero here selects the relative comparison below. The two non-central kinds get an absolute
    // tolerance instead, because their series stop at a fraction of the running sum, which bounds
    // the absolute error and not the relative error of a tiny tail.
    const double tol = kind == 1 ? 5e-5 : kind == 2 ? 5e-4 : 0.0;
    if (tol > 0.0) {
      EXPECT_NEAR(v[0], r[5], tol) << name << " " << r[1];
    } else {
      // Compare the smaller tail, since the larger one hides errors: if the tails are 1e-10 and 1
      // - 1e-10, an error of one part in a thousand in the small one moves the large one by only
      // 1e-13, which would pass the 1e-12 limit.
      const bool lower_small = r[5] <= r[6];
      EXPECT_LT(rel_diff(lower_small ? v[0] : v[1], lower_small ? r[5] : r[6]), 1e-12) << name << " " << r[1];
    }
  }
}

// A searching mode: which, the index of the computed quantity, starting arguments.
struct RoundTrip {
  std::string name;
  int which;
  // Position in args of the quantity that mode solves for. It equals the mode number except for
  // beta, where the complement of x sits at position 3 and pushes modes 3 and 4 to positions 4 and
  // 5.
  int index;
  std::vector<double> args;  // p and q are filled from mode 1
  double tol;                // relative tolerance on the recovered quantity
};

// For each case mode 1 turns the full arguments into p and q, the searching mode recovers one
// erased argument from them, and a second mode 1 call checks that the recovered value leads back
// to the same p.
TEST(CdfDrivers, EverySearchRoundTrips) {
  const RoundTrip cases[] = {
      {"beta", 2, 2, {0, 0, 0.3, 0.7, 2.5, 4.0}, 1e-7},
      {"beta", 2, 2, {0, 0, 0.8, 0.2, 2.5, 4.0}, 1e-7},
      {"beta", 3, 4, {0, 0, 0.3, 0.7, 2.5, 4.0}, 1e-6},
      {"beta", 4, 5, {0, 0, 0.3, 0.7, 2.5, 4.0}, 1e-6},
      {"binomial", 2, 2, {0, 0, 6.5, 20.0, 0.3, 0.7}, 1e-6},
      {"binomial", 2, 2, {0, 0, 1.5, 3.0, 0.4, 0.6}, 1e-6},
      {"binomial", 3, 3, {0, 0, 6.0, 20.0, 0.3, 0.7}, 1e-6},
      {"binomial", 4, 4, {0, 0, 6.0, 20.0, 0.3, 0.7}, 1e-6},
      {"binomial", 4, 4, {0, 0, 6.0, 20.0, 0.8, 0.2}, 1e-6},
      {"ncchisq", 2, 2, {0, 0, 7.0, 4.0, 3.0}, 1e-6},
      {"ncchisq", 3, 3, {0, 0, 7.0, 4.0, 3.0}, 1e-5},
      {"ncchisq", 4, 4, {0, 0, 7.0, 4.0, 3.0}, 1e-4},
      {"f", 2, 2, {0, 0, 2.2, 4.0, 11.0}, 1e-7},
      {"f", 3, 3, {0, 0, 0.5, 4.0, 11.0}, 1e-6},
      {"f", 4, 4, {0, 0, 2.2, 4.0, 11.0}, 1e-6},
      {"ncf", 2, 2, {0, 0, 2.2, 4.0, 11.0, 2.0}, 1e-6},
      {"ncf", 3, 3, {0, 0, 2.2, 4.0, 11.0, 2.0}, 1e-4},
      {"ncf", 4, 4, {0, 0, 2.2, 4.0, 11.0, 2.0}, 1e-4},
      {"ncf", 5, 5, {0, 0, 2.2, 4.0, 11.0, 2.0}, 1e-4},
      {"gamma", 2, 2, {0, 0, 3.0, 2.5, 1.5}, 1e-9},
      {"gamma", 3, 3, {0, 0, 3.0, 2.5, 1.5}, 1e-6},
      {"gamma", 4, 4, {0, 0, 3.0, 2.5, 1.5}, 1e-9},
      {"negbin", 2, 2, {0, 0, 4.5, 3.0, 0.4, 0.6}, 1e-6},
      {"negbin", 3, 3, {0, 0, 4.5, 3.0, 0.4, 0.6}, 1e-6},
      {"negbin", 4, 4, {0, 0, 4.5, 3.0, 0.4, 0.6}, 1e-6},
      {"normal", 2, 2, {0, 0, 13.92, 10.0, 2.0}, 1e-12},
      {"normal", 3, 3, {0, 0, 13.92, 10.0, 2.0}, 1e-12},
      {"normal", 4, 4, {0, 0, 13.92, 10.0, 2.0}, 1e-12},
      {"poisson", 2, 2, {0, 0, 4.5, 3.2}, 1e-6},
      {"poisson", 3, 3, {0, 0, 4.5, 3.2}, 1e-6},
      {"t", 2, 2, {0, 0, -2.7, 6.0}, 1e-7},
      {"t", 2, 2, {0, 0, 40.0, 1.5}, 1e-7},
      {"t", 3, 3, {0, 0, 2.7, 6.0}, 1e-5},
      {"chisq", 2, 2, {0, 0, 1e4, 1e4}, 1e-7},
      {"chisq", 3, 3, {0, 0, 50.0, 3.0}, 1e-6},
  };
  for (const auto& c : cases) {
    std::vector<double> v = c.args;
    int status = -9;
    double bound = 0;
    const auto& d = driver(c.name);
    d.call(1, v, status, bound);
    ASSERT_EQ(status, 0) << c.name << " mode 1";
    const double want = v[c.index];
    std::vector<double> u = v;
    // Erase the answer, so that a driver which leaves the argument untouched fails the comparison
    // with the wanted value.
    u[c.index] = 0.0;
    // These modes solve for a probability whose complement is the next argument. Setting it to 1
    // keeps the erased pair consistent: for binomial mode 4 the pair 0.3 and 0.7 becomes 0 and 1.
    if ((c.name == "beta" && c.which == 2) || ((c.name == "binomial" || c.name == "negbin") && c.which == 4)) {
      u[c.index + 1] = 1.0;  // the complement is an output too
    }
    d.call(c.which, u, status, bound);
    ASSERT_EQ(status, 0) << c.name << " mode " << c.which;
    EXPECT_LT(rel_diff(u[c.index], want), c.tol) << c.name << " mode " << c.which;
    // P from the found quantity again.
    std::vector<double> back = u;
    d.call(1, back, status, bound);
    // This also checks the complement written by the search, because mode 1 answers status 4 when
    // the pair does not sum to 1.
    ASSERT_EQ(status, 0);
    // The tolerance is absolute and the same for all cases, while the one on the quantity itself
    // varies by case from 1e-12 to 1e-4.
    EXPECT_NEAR(back[0], v[0], 1e-6) << c.name << " mode " << c.which;
  }
}

TEST(CdfDrivers, WorkedValues) {
  std::vector<double> v = {0, 0, 1.96, 0.0, 1.0};
  int status = -1;
  double bound = 0;
  driver("normal").call(1, v, status, bound);
  EXPECT_NEAR(v[0], 0.9750021048517795, 1e-15);
  v = {0.975, 0.025, 0, 10.0, 2.0};
  driver("normal").call(2, v, status, bound);
  // The quantile scales linearly: the standard normal point 1.95996 times sd 2 plus mean 10 gives
  // about 13.92.
  EXPECT_NEAR(v[2], 10.0 + 2.0 * 1.959963984540054, 1e-12);
  v = {0, 0, 0.0, 5.0};
  driver("t").call(1, v, status, bound);
  // Symmetry puts exactly half of the probability on each side of t = 0, so the comparison is
  // exact.
  EXPECT_EQ(v[0], 0.5);
  EXPECT_EQ(v[1], 0.5);
  v = {0, 0, 4.0, 4.0, 0.3, 0.7};
  driver("binomial").call(1, v, status, bound);
  // With 4 successes in 4 trials the lower tail covers every outcome, so the tails must be exactly
  // 1 and 0.
  EXPECT_EQ(v[0], 1.0);
  EXPECT_EQ(v[1], 0.0);
  v = {0, 0, 3.0, 0.0};
  driver("poisson").call(1, v, status, bound);
  // A Poisson mean of 0 puts all probability on the count 0, so any count from 0 up has a lower
  // tail of 1.
  EXPECT_EQ(v[0], 1.0);
  EXPECT_EQ(v[1], 0.0);
  v = {0, 0, 0.4, 0.6, 2.0, 3.0};
  driver("beta").call(1, v, status, bound);
  // For shapes 2 and 3 the ratio is the polynomial 6x^2 - 8x^3 + 3x^4; at x = 0.4 that is 0.96 -
  // 0.512 + 0.0768 = 0.5248.
  EXPECT_NEAR(v[0], 0.5248, 1e-15);
  v = {0, 0, 3.3, 4.0, 0.0};
  driver("ncchisq").call(1, v, status, bound);
  std::vector<double> w = {0, 0, 3.3, 4.0};
  driver("chisq").call(1, w, status, bound);
  // Exact equality requires a non-centrality of 0 to give the very same result as the central
  // distribution, not merely a close one.
  EXPECT_EQ(v[0], w[0]);
}

// A negative status names the offending argument by position, counting the mode as 1, p as 2 and q
// as 3, so the sd of the normal driver is -6. Status 3 means p and q do not sum to 1, and 4 means
// the same for a probability and its complement.
TEST(CdfDrivers, ArgumentStatuses) {
  struct Case {
    std::string name;
    int which;
    std::vector<double> v;
    int status;
    // The limit that the rejected argument broke. It can depend on another argument: 3 successes
    // in 2 trials reports 2.
    double bound;
  };
  // Range checks come before the sum check: gamma with p = 0.5 and q = 0 reports q (-3), not the
  // bad sum (3). A NaN counts as below the range and reports the lower limit. For ncf, 1.0 - 1e-16
  // rounds to the largest double below 1, so p = 1 itself is refused.
  const Case cases[] = {
      {"normal", 1, {0, 0, 1.0, 0.0, 0.0}, -6, 0.0},
      {"normal", 0, {0, 0, 1.0, 0.0, 1.0}, -1, 1.0},
      {"normal", 5, {0, 0, 1.0, 0.0, 1.0}, -1, 4.0},
      {"normal", 2, {0.0, 1.0, 0, 0.0, 1.0}, -2, 0.0},
      {"ncf", 6, {0, 0, 1, 1, 1, 1}, -1, 5.0},
      {"ncf", 2, {1.0, 0.0, 1, 1, 1, 1}, -2, 1.0 - 1e-16},
      {"ncf", 1, {0, 0, 1, 1, 1, -1}, -7, 0.0},
      {"binomial", 1, {0, 0, 3.0, 2.0, 0.3, 0.7}, -4, 2.0},
      {"binomial", 1, {0, 0, 1.0, 0.0, 0.3, 0.7}, -5, 0.0},
      {"binomial", 1, {0, 0, 1.0, 3.0, 0.3, 0.6}, 4, 1.0},
      {"binomial", 1, {0, 0, 1.0, 3.0, 1.3, -0.3}, -6, 1.0},
      {"beta", 1, {0, 0, 0.4, 0.5, 2, 3}, 4, 1.0},
      {"beta", 1, {0, 0, 1.4, -0.4, 2, 3}, -4, 1.0},
      {"beta", 1, {0, 0, 0.4, 0.6, 2, 0}, -7, 0.0},
      {"beta", 2, {0.3, 0.6, 0, 0, 2, 3}, 3, 1.0},
      {"gamma", 1, {0, 0, 1, 1, -1}, -6, 0.0},
      {"gamma", 2, {0.5, 0.0, 0, 1, 1}, -3, 0.0},
      {"poisson", 1, {0, 0, -1, 1}, -4, 0.0},
      {"t", 1, {0, 0, 1, 0}, -5, 0.0},
      {"t", 4, {0, 0, 1, 1}, -1, 3.0},
      {"t", 1, {0, 0, NAN, 1}, -4, 0.0},
      {"normal", 1, {0, 0, NAN, 0.0, 1.0}, -4, 0.0},
      {"normal", 1, {0, 0, 1.0, NAN, 1.0}, -5, 0.0},
      {"f", 1, {0, 0, 1, 1, NAN}, -6, 0.0},
      {"negbin", 1, {0, 0, 1, -2, 0.5, 0.5}, -5, 0.0},
      {"ncchisq", 1, {0, 0, 1, 1, -0.5}, -6, 0.0},
  };
  for (const auto& c : cases) {
    std::vector<double> v = c.v;
    int status = 99;
    double bound = -99;
    driver(c.name).call(c.which, v, status, bound);
    EXPECT_EQ(status, c.status) << c.name << " which " << c.which;
    EXPECT_EQ(bound, c.bound) << c.name << " which " << c.which;
  }
}

// Status 1 means the answer would lie below the search range and status 2 above it; bound then
// holds that end of the range.
TEST(CdfDrivers, SearchesReportRangeEnds) {
  int status = -1;
  double bound = 0;
  // No non-centrality up to 1e4 gives so small a lower tail at x = 1e6.
  std::vector<double> v = {0.5, 0.5, 1e6, 3.0, 0.0};
  driver("ncchisq").call(4, v, status, bound);
  // The mean is the degrees of freedom plus the non-centrality, at most 10003 here, so at x = 1e6
  // the lower tail is still practically 1 at the top of the range and never comes down to 0.5.
  EXPECT_EQ(status, 2);
  EXPECT_EQ(bound, 1e4);
  // A lower tail above what pnonc = 0 gives needs a negative non-centrality.
  v = {0.99, 0.01, 3.0, 3.0, 0.0};
  driver("ncchisq").call(4, v, status, bound);
  // With 3 degrees of freedom the central lower tail at x = 3 is about 0.61, and raising the
  // non-centrality only lowers it, so 0.99 is out of reach.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(bound, 0.0);
  // With few trials the count search starts inside [0, xn] and does not stop the run.
  v = {0.9, 0.1, 0, 3.0, 0.5, 0.5};
  driver("binomial").call(2, v, status, bound);
  // The count is treated as continuous: P(at most 2) is 7/8 and P(at most 3) is 1, so a lower tail
  // of 0.9 falls between 2 and 3.
  EXPECT_EQ(status, 0);
  EXPECT_GT(v[2], 0.0);
  EXPECT_LT(v[2], 3.0);
  // P(0 successes) is 1/8 here: a lower tail of 0.01 lies below the range.
  v = {0.01, 0.99, 0, 3.0, 0.5, 0.5};
  driver("binomial").call(2, v, status, bound);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(bound, 0.0);
}

TEST(CdfDrivers, TinyDegreesOfFreedomKeepTheTSearchInRange) {
  // The Cornish-Fisher start overflows for df near 0; the search must still run.
  std::vector<double> v = {0.9, 0.1, 0.0, 1e-300};
  int status = -1;
  double bound = 0;
  driver("t").call(2, v, status, bound);
  // Which of the three search outcomes occurs is left open; an argument error or an unwritten
  // status fails.
  EXPECT_TRUE(status == 0 || status == 1 || status == 2) << status;
  // The two comparisons also reject a NaN, for which both are false.
  EXPECT_GE(v[2], -1e300);
  EXPECT_LE(v[2], 1e300);
}

// These modes solve by formula, so an impossible request yields the failure status and not the
// range-end statuses 1 and 2 of a search.
TEST(CdfDrivers, ClosedFormsReportFailures) {
  int status = -1;
  double bound = 0;
  // P = 1/2 fixes no standard deviation.
  std::vector<double> v = {0.5, 0.5, 3.0, 1.0, 0.0};
  // The sd is (x - mean) / z, and z is 0 at P = 1/2, which leaves 2 / 0. The sd passed in is 0,
  // which mode 1 would refuse, but here it is only an output.
  driver("normal").call(4, v, status, bound);
  EXPECT_EQ(status, kCdfComputationFailed);
  // x below the mean with P above 1/2 admits no positive sd.
  v = {0.9, 0.1, 0.0, 1.0, 0.0};
  // P = 0.9 has z of about 1.28 while x - mean is -1, so the formula would give an sd near -0.78.
  driver("normal").call(4, v, status, bound);
  EXPECT_EQ(status, kCdfComputationFailed);
  // No scale puts probability at x = 0.
  v = {0.5, 0.5, 0.0, 2.0, 0.0};
  // The scale multiplies x, so at x = 0 the product is 0 for every scale and the lower tail stays
  // 0 instead of 0.5.
  driver("gamma").call(4, v, status, bound);
  EXPECT_EQ(status, kCdfComputationFailed);
}

}  // namespace
}  // namespace orvex::stats
