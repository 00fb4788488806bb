// Random-regression module: Legendre values, trait groups, and the timepoint,
// cumulative and user (co)variances of a 2-trait, 3-coefficient model against
// numpy (phi' B phi and w' A w computed at test-writing time), with the reports.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "model/model_parameters.h"
#include "model/rr_module.h"
#include "model/rr_variances.h"
#include "runtime/format.h"

namespace orvex::model {
namespace {

// Row-major and symmetric, with entry (r, c) at (r - 1) * 6 + (c - 1). The trait runs fastest, row
// = (coefficient - 1) * 2 + trait, so trait 1 owns rows 1, 3 and 5 and trait 2 rows 2, 4 and 6.
// The expected numbers below are derived from these digits.
const std::vector<double> kG = {4.933000000000001,
                                2.1392,
                                -2.3394000000000004,
                                1.4260000000000002,
                                -2.2587,
                                -0.35139999999999977,
                                2.1392,
                                6.7161,
                                -1.9847,
                                1.8022,
                                -2.5822000000000003,
                                0.3834000000000002,
                                -2.3394000000000004,
                                -1.9847,
                                8.8665,
                                -0.5835000000000001,
                                1.3318,
                                2.3294,
                                1.4260000000000002,
                                1.8022,
                                -0.5835000000000001,
                                2.7953,
                                0.5155,
                                0.9652999999999998,
                                -2.2587,
                                -2.5822000000000003,
                                1.3318,
                                0.5155,
                                5.6035,
                                0.7283,
                                -0.35139999999999977,
                                0.3834000000000002,
                                2.3294,
                                0.9652999999999998,
                                0.7283,
                                4.0186};
// Same layout as kG. The results whose names end in _p come from this matrix alone, without kG
// added: weights 1, 0.5 and -0.25 on rows 2, 4 and 6 give the 11.33441875 expected for
// user_var_p(2, 2).
const std::vector<double> kS = {7.205500000000001,
                                0.1515000000000002,
                                2.1991000000000005,
                                4.4923,
                                -0.8230000000000002,
                                0.35119999999999996,
                                0.1515000000000002,
                                10.2455,
                                1.517,
                                -2.3211000000000004,
                                0.06570000000000031,
                                -1.5508,
                                2.1991000000000005,
                                1.517,
                                5.1921,
                                2.1079,
                                0.5244,
                                0.5969,
                                4.4923,
                                -2.3211000000000004,
                                2.1079,
                                10.5564,
                                1.1173000000000006,
                                0.4225,
                                -0.8230000000000002,
                                0.06570000000000031,
                                0.5244,
                                1.1173000000000006,
                                4.7707,
                                -0.5026,
                                0.35119999999999996,
                                -1.5508,
                                0.5969,
                                0.4225,
                                -0.5026,
                                1.6183};

// Puts the process-wide model and module state into one known setting before a test and clears it
// afterwards. The tests change that state in place through rr_state() and model_state(), so they
// need this reset to stay independent of their order.
class RandomRegression : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_rr_state();
    reset_model_state();
    runtime::set_stop_throws(false);
    model_parameters& m = model_state();
    // allocate_model takes its sizes from m, so these two are set before it, and random_count and
    // G are written after it.
    m.ntrait = 2;
    m.neff = 3;
    allocate_model(m);
    m.random_count(1) = 3;
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 6; ++c) m.G(1, r, c) = kG[(r - 1) * 6 + (c - 1)];
    RrModuleState& s = rr_state();
    // Three effects hold the three polynomial coefficients, in line with neff and rr_ncoef. Three
    // coefficients times two traits give the order 6 of both matrices.
    s.rr_effects = {1, 2, 3};
    s.rr_ncoef = 3;
    s.second_covariance.allocate(6, 6);
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 6; ++c) s.second_covariance(r, c) = kS[(r - 1) * 6 + (c - 1)];
    s.mintime = 10.0;
    s.maxtime = 100.0;
  }
  void TearDown() override {
    reset_rr_state();
    reset_model_state();
  }
  // The groups cover reversed trait order, a trait listed twice, and a single trait. A group's
  // variance sums weight * weight * covariance over pairs of listed traits, so in "1_2_2" the two
  // weights of 0.5 act as one weight of 1 on trait 2.
  void add_groups() {
    // w is a copy without const, since add_trait_group rewrites the label text it is given. The
    // count includes the label word: {"2", "2.0"} passes 2 for a group of one trait.
    for (auto w :
         std::vector<std::vector<std::string>>{{"2_1", "0.6", "0.4"}, {"1_2_2", "1", "0.5", "0.5"}, {"2", "2.0"}})
      add_trait_group(w, static_cast<int32_t>(w.size()));
  }
};

// legendre_coefficient overwrites its argument, a standardized time, with the normalised
// polynomial of the given degree, so x is set again before a further call. The exact checks pin
// the single-precision normaliser: 0.7071067690849304 is sqrt(0.5) rounded to float, where a
// double would give 0.7071067811865476.
TEST_F(RandomRegression, LegendreFactorialAndStandardizedTime) {
  double x = 0.3;
  legendre_coefficient(x, 0);
  EXPECT_EQ(x, 0.7071067690849304);
  x = 1.0;
  legendre_coefficient(x, 1);
  EXPECT_EQ(x, 1.2247449159622192);
  x = 1.0;
  legendre_coefficient(x, 2);
  EXPECT_EQ(x, 1.5811388492584229);
  x = 0.0;
  // The polynomial of degree 2 is (3 * x * x - 1) / 2, which is -0.5 at 0 and 1 at 1, hence the
  // factor on the same normaliser.
  legendre_coefficient(x, 2);
  EXPECT_EQ(x, -0.5 * 1.5811388492584229);
  // numpy's Legendre polynomials times sqrt((2n + 1) / 2)
  const double xs[5] = {-1.0, -0.3, 0.0, 0.45, 1.0};
  const std::vector<std::vector<double>> want = {
      {0.7071067811865476, 0.7071067811865476, 0.7071067811865476, 0.7071067811865476, 0.7071067811865476},
      {-1.224744871391589, -0.36742346141747667, 0.0, 0.5511351921262151, 1.224744871391589},
      {1.5811388300841898, -0.5771156729807293, -0.7905694150420949, -0.3102984954040222, 1.5811388300841898},
      {-1.8708286933869707, 0.7155919752205162, 0.0, -0.8366112063239859, 1.8708286933869707},
      {2.121320343559642, 0.15472380255838145, 0.795495128834866, -0.4348126655765826, 2.121320343559642},
      {-2.345207879911713, -0.8100025551131574, 0.0, 0.44962829326922843, 2.345207879911713},
      {2.5495097567963936, 0.329348697925794, -0.7967217989988726, 0.8387410834507224, 2.5495097567963936}};
  for (int n = 0; n <= 6; ++n)
    for (int k = 0; k < 5; ++k) {
      double v = xs[k];
      legendre_coefficient(v, n);
      EXPECT_NEAR(v, want[n][k], 1e-7) << n << " " << xs[k];
    }
  EXPECT_EQ(factorial(0), 1.0);
  EXPECT_EQ(factorial(5), 120.0);
  EXPECT_EQ(test::expect_stop([] { factorial(-1); }), " error in fact\n");
  // The mapping is linear, 2 * (t - min) / (max - min) - 1: 55 gives 2 * 45 / 90 - 1 = 0, and the
  // ends must land exactly on -1 and 1.
  for (auto [t, want_t] : {std::pair{10.0, -1.0}, std::pair{100.0, 1.0}, std::pair{55.0, 0.0}}) {
    double v = t;
    standardize_time(v, 10.0, 100.0);
    EXPECT_EQ(v, want_t);
  }
}

// Groups are rows of one rectangular table that widens to the longest group so far; shorter rows,
// older ones included, are filled up with trait 0 and weight 0.
TEST_F(RandomRegression, TraitGroupsGrow) {
  std::vector<std::string> w1 = {"2_1", "0.6", "0.4"};
  add_trait_group(w1, 3);
  EXPECT_EQ(w1[0], "2 1");  // the caller's text is changed
  RrModuleState& s = rr_state();
  ASSERT_EQ(s.trait_groups.extent(0), 1);
  ASSERT_EQ(s.trait_groups.extent(1), 2);
  EXPECT_EQ(s.trait_groups(1, 1), 2);
  EXPECT_EQ(s.group_weights(1, 2), 0.4);
  // w3 names trait 3 although the model has two traits, and it is accepted here. Trait numbers are
  // compared with ntrait when variances are computed, as EdgeCases shows.
  std::vector<std::string> w2 = {"1_2_3", "1", "2", "3"}, w3 = {"3", "1.5"}, w4 = {"x"};
  add_trait_group(w2, 4);
  add_trait_group(w3, 2);
  // A count of 1 means no weights and so no traits, which is why the label "x" is not refused as a
  // bad trait number.
  add_trait_group(w4, 1);  // a group without traits
  EXPECT_EQ(s.trait_groups.extent(0), 4);
  EXPECT_EQ(s.trait_groups.extent(1), 3);
  EXPECT_EQ(s.trait_groups(1, 3), 0);
  EXPECT_EQ(s.group_weights(1, 3), 0.0);
  EXPECT_EQ(s.trait_groups(3, 1), 3);
  EXPECT_EQ(s.trait_groups(3, 2), 0);
  EXPECT_EQ(trait_group_label(1), "2_1_0");
  EXPECT_EQ(trait_group_label(2), "1_2_3");
  EXPECT_EQ(trait_group_label(4), "0_0_0");
  // A refused group must stop before the tables grow, whether the trait word or a weight is at
  // fault.
  std::vector<std::string> bad = {"1_a", "1", "2"};
  EXPECT_NE(test::expect_stop([&] { add_trait_group(bad, 3); }).find("trait numbers that are not whole numbers"),
            std::string::npos);
  std::vector<std::string> badw = {"1_2", "1", "heavy"};
  EXPECT_NE(test::expect_stop([&] { add_trait_group(badw, 3); }).find("weights that are not numbers"),
            std::string::npos);
  EXPECT_EQ(s.trait_groups.extent(0), 4);  // unchanged by the refused words
}

// Runs three computations on one state and checks their tables, then their text. In all three a
// coefficient vector w turns a 6 x 6 matrix M into a 2 x 2 trait matrix, whose entry for two
// traits sums w(k) * w(l) * M over the coefficient pairs of those traits. They differ in where w
// comes from.
TEST_F(RandomRegression, VariancesAgainstNumpyAndReports) {
  RrModuleState& s = rr_state();
  s.timepoints.allocate(3);
  // The two ends of the range and a fractional time near the middle: 55.5 standardizes to 2 * 45.5
  // / 90 - 1 = 0.0111, and times 1.2247 this is the 0.0136 in the report.
  s.timepoints(1) = 10.0;
  s.timepoints(2) = 55.5;
  s.timepoints(3) = 100.0;
  // The cumulative coefficients are sums over the whole times in the range, here 20, 21, 22 and
  // 23, so the first one is 4 * 0.7071 = 2.8284.
  s.cumulative_mintime = 20.0;
  s.cumulative_maxtime = 23.0;
  s.user_coeff.allocate(3);
  s.user_coeff(1) = 1.0;
  s.user_coeff(2) = 0.5;
  s.user_coeff(3) = -0.25;
  add_groups();
  std::string tp_out, cum_out, user_out;
  tp_out = test::capture_stdout([] { rr_timepoint_variances(); });
  cum_out = test::capture_stdout([] { rr_cumulative_variances(); });
  user_out = test::capture_stdout([] { rr_user_variances(); });
  // the normaliser carries single-precision rounding: relative agreement
  auto near = [](double got, double want) { return std::fabs(got - want) <= 2e-7 * std::fabs(want) + 1e-12; };
  const std::vector<std::vector<double>> tpvar = {{23.618313697968823, -6.290041277115067, 11.59471567307877},
                                                  {8.418436850547002, 3.127696194838767, 5.453758157977143},
                                                  {25.83047282047363, 3.7605122583216826, 25.31490125206807}};
  const std::vector<std::vector<double>> tpvarp = {{15.637420656841785, -6.0765321150863745, 23.919333446168807},
                                                   {7.534034517768542, -0.43133038381550787, 7.814841282867882},
                                                   {27.31731145219356, 10.970948854906036, 19.151478114817838}};
  // Rows are time points and columns are groups, the reverse of tp_var_group(g, i). The third
  // group is trait 2 with weight 2, so at day 10 it gives 2 * 2 * 11.5947 = 46.3789.
  const std::vector<std::vector<double>> tpgroup = {{4.9338080209681365, 22.63294681681746, 46.37886269231508},
                                                    {4.811597006481899, 20.127587398201676, 21.815032631908572},
                                                    {15.051285986014692, 58.666398589185064, 101.25960500827227}};
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(near(trait_cov(s.tp_var, 1, 1, i), tpvar[i - 1][0]));
    EXPECT_TRUE(near(trait_cov(s.tp_var, 1, 2, i), tpvar[i - 1][1]));
    EXPECT_EQ(trait_cov(s.tp_var, 2, 1, i), trait_cov(s.tp_var, 1, 2, i));
    EXPECT_TRUE(near(trait_cov(s.tp_var, 2, 2, i), tpvar[i - 1][2]));
    EXPECT_TRUE(near(trait_cov(s.tp_var_p, 1, 1, i), tpvarp[i - 1][0]));
    EXPECT_TRUE(near(trait_cov(s.tp_var_p, 1, 2, i), tpvarp[i - 1][1]));
    EXPECT_TRUE(near(trait_cov(s.tp_var_p, 2, 2, i), tpvarp[i - 1][2]));
    // Trait 0 is the filler in short groups, so its covariance has to read as 0.
    EXPECT_EQ(trait_cov(s.tp_var, 0, 1, i), 0.0);
    for (int g = 1; g <= 3; ++g) EXPECT_TRUE(near(s.tp_var_group(g, i), tpgroup[i - 1][g - 1]));
  }
  const double cum[3] = {2.8284271247461903, -3.647018061477176, 2.1011578230896566};
  for (int k = 1; k <= 3; ++k) EXPECT_TRUE(near(s.cum_coeff(k), cum[k - 1]));
  EXPECT_TRUE(near(trait_cov(s.cum_var, 1, 1), 183.13920863765975));
  EXPECT_TRUE(near(trait_cov(s.cum_var, 1, 2), -20.903523084609645));
  EXPECT_TRUE(near(trait_cov(s.cum_var, 2, 2), 61.2323362736034));
  EXPECT_TRUE(near(trait_cov(s.cum_var_p, 2, 2), 252.49439219516836));
  const double cg[3] = {41.312223359910156, 202.5644987420439, 244.9293450944136};
  // These come from second_covariance. The cumulative report has no lines for them, so they are
  // checked in the table.
  const double cgp[3] = {82.53441548246785, 245.83848924436168, 1009.9775687806734};
  for (int g = 1; g <= 3; ++g) {
    EXPECT_TRUE(near(s.cum_var_group(g), cg[g - 1]));
    EXPECT_TRUE(near(s.cum_var_group_p(g), cgp[g - 1]));
  }
  // User coefficients are weights without a Legendre step, so no single-precision rounding enters
  // and the checks can be tight: 4.933 + 2.216625 + 0.35021875 - 1.543 = 5.95684375, the last term
  // being the doubled cross products.
  EXPECT_DOUBLE_EQ(trait_cov(s.user_var, 1, 1), 5.95684375);
  EXPECT_DOUBLE_EQ(trait_cov(s.user_var, 1, 2), 2.13728125);
  EXPECT_DOUBLE_EQ(trait_cov(s.user_var_p, 2, 2), 11.33441875);
  // Group 1 puts 0.6 on trait 2 and 0.4 on trait 1: 0.36 * 9.0352625 + 0.16 * 5.95684375 + 0.48 *
  // 2.13728125 = 5.2316845.
  const double ug[3] = {5.2316845, 19.26666875, 36.14105}, ugp[3] = {7.48532375, 29.2820375, 45.337675};
  for (int g = 1; g <= 3; ++g) {
    EXPECT_NEAR(s.user_var_group(g), ug[g - 1], 1e-12);
    EXPECT_NEAR(s.user_var_group_p(g), ugp[g - 1], 1e-12);
  }
  // Reports byte for byte.
  EXPECT_EQ(tp_out,
            " Timepoint coefficients\n"
            " Day    10.00 Coefficients      0.7071     -1.2247      1.5811\n"
            " Day    55.50 Coefficients      0.7071      0.0136     -0.7903\n"
            " Day   100.00 Coefficients      0.7071      1.2247      1.5811\n"
            " Timepoint variances\n"
            " Day    10.00\n"
            "        23.6183     -6.2900\n"
            "        -6.2900     11.5947\n"
            " Day    55.50\n"
            "         8.4184      3.1277\n"
            "         3.1277      5.4538\n"
            " Day   100.00\n"
            "        25.8305      3.7605\n"
            "         3.7605     25.3149\n"
            "\n"
            " Weighted timepoint variances for trait group 2_1_0\n"
            " Day    10.00 Variance      4.9338\n"
            " Day    55.50 Variance      4.8116\n"
            " Day   100.00 Variance     15.0513\n"
            " Weighted timepoint variances for trait group 1_2_2\n"
            " Day    10.00 Variance     22.6329\n"
            " Day    55.50 Variance     20.1276\n"
            " Day   100.00 Variance     58.6664\n"
            " Weighted timepoint variances for trait group 2_0_0\n"
            " Day    10.00 Variance     46.3789\n"
            " Day    55.50 Variance     21.8150\n"
            " Day   100.00 Variance    101.2596\n");
  // Here an empty line follows each group, while the timepoint report has one empty line before
  // its groups and none after them.
  EXPECT_EQ(cum_out,
            " Cumulative coefficients\n"
            "      2.8284      -3.6470       2.1012\n"
            " Cumulative variances\n"
            "    183.1392     -20.9035\n"
            "    -20.9035      61.2323\n"
            "\n"
            " Weighted cumulative variance for trait group 2_1_0\n"
            "     41.3122\n"
            "\n"
            " Weighted cumulative variance for trait group 1_2_2\n"
            "    202.5645\n"
            "\n"
            " Weighted cumulative variance for trait group 2_0_0\n"
            "    244.9293\n"
            "\n");
  // The 67 characters are the heading (16), two rows of 25 and the empty line (1). Of the group
  // lines, one is searched for below.
  EXPECT_EQ(user_out.substr(0, 67),
            " User variances\n"
            "      5.9568      2.1373\n"
            "      2.1373      9.0353\n"
            "\n");
  EXPECT_NE(user_out.find(" Weighted user variance for trait group 1_2_2\n     19.2667\n\n"), std::string::npos);
  // The parts can run again in one process.
  const double before = s.tp_var_group(2, 2);
  // A second run has to rebuild the tables and not add to them, or the exact comparison below
  // fails.
  test::capture_stdout([] {
    rr_timepoint_variances();
    rr_cumulative_variances();
    rr_user_variances();
  });
  EXPECT_EQ(s.tp_var_group(2, 2), before);
}

// The steps build on each other: later checks use the time point, range and counts left by earlier
// ones, so moving or removing a step changes what the following ones test.
TEST_F(RandomRegression, EdgeCases) {
  RrModuleState& s = rr_state();
  // Nothing selected: no output, no tables.
  std::string out = test::capture_stdout([] {
    rr_timepoint_variances();
    rr_cumulative_variances();
    rr_user_variances();
  });
  EXPECT_EQ(out, "");
  EXPECT_FALSE(s.tp_var.allocated());
  EXPECT_FALSE(s.cum_var.allocated());
  // ntp = 0
  s.timepoints.allocate(0);
  // A list allocated with length 0 counts as selected, unlike the unallocated list above, so the
  // headings and the empty line still appear.
  out = test::capture_stdout([] { rr_timepoint_variances(); });
  EXPECT_EQ(out, " Timepoint coefficients\n Timepoint variances\n\n");
  // A range holding one whole time equals that time point's variances; the
  // range 1.9 .. 3.2 style rounding: 54.5 .. 55.9 holds only 55.
  s.timepoints.allocate(1);
  s.timepoints(1) = 55.0;
  s.cumulative_mintime = 54.5;
  s.cumulative_maxtime = 55.9;
  test::capture_stdout([] {
    rr_timepoint_variances();
    rr_cumulative_variances();
  });
  // A sum over one time has the same coefficients as the time point itself, so the results must
  // match exactly.
  EXPECT_EQ(trait_cov(s.cum_var, 1, 2), trait_cov(s.tp_var, 1, 2, 1));
  EXPECT_EQ(trait_cov(s.cum_var_p, 2, 2), trait_cov(s.tp_var_p, 2, 2, 1));
  // A range holding no whole time: zero coefficients.
  s.cumulative_mintime = 55.2;
  s.cumulative_maxtime = 55.7;
  test::capture_stdout([] { rr_cumulative_variances(); });
  EXPECT_EQ(s.cum_coeff(1), 0.0);
  EXPECT_EQ(trait_cov(s.cum_var, 1, 1), 0.0);
  // The whole time range passes; slightly above it stops.
  s.cumulative_mintime = 10.0;
  s.cumulative_maxtime = 100.0;
  test::capture_stdout([] { rr_cumulative_variances(); });
  // Both ends of the time range count as inside, but an excess of 0.0001 is already too much.
  s.cumulative_maxtime = 100.0001;
  EXPECT_EQ(test::expect_stop([] { rr_cumulative_variances(); }), " Cumulative values outside of minmax range\n");
  // nc below nrr: the coefficients beyond nc add nothing.
  s.cumulative_maxtime = 0.0;
  model_state().random_count(1) = 2;
  test::capture_stdout([] { rr_timepoint_variances(); });
  const double two = trait_cov(s.tp_var, 1, 1, 1);
  // Before this line effect 1 had two coefficients against an rr_ncoef of 3. Lowering rr_ncoef to
  // 2 drops the third polynomial, and the variance must stay the same.
  s.rr_ncoef = 2;
  test::capture_stdout([] { rr_timepoint_variances(); });
  EXPECT_DOUBLE_EQ(trait_cov(s.tp_var, 1, 1, 1), two);
  // nrr = 0: records end after "Coefficients", variances 0.
  s.rr_ncoef = 0;
  out = test::capture_stdout([] { rr_timepoint_variances(); });
  // The 51 characters are the heading line (24) and the day line (27), newlines included.
  EXPECT_EQ(out.substr(0, 51), " Timepoint coefficients\n Day    55.00 Coefficients\n");
  EXPECT_EQ(trait_cov(s.tp_var, 1, 1, 1), 0.0);
  // Sizes the parts trust are checked.
  s.rr_ncoef = 3;
  model_state().random_count(1) = 4;
  EXPECT_NE(test::expect_stop([] { rr_timepoint_variances(); }).find("exceeds rr_ncoef"), std::string::npos);
  model_state().random_count(1) = 3;
  s.user_coeff.allocate(2);
  EXPECT_NE(test::expect_stop([] { rr_user_variances(); }).find("user_coeff length"), std::string::npos);
  // Standardizing a time divides by the length of the range, which is zero here.
  s.maxtime = s.mintime;
  EXPECT_NE(test::expect_stop([] { rr_timepoint_variances(); }).find("mintime equals maxtime"), std::string::npos);
  // Restored so that the next call gets past the time range and reaches the check of the trait
  // numbers.
  s.maxtime = 100.0;
  std::vector<std::string> w = {"1_7", "1", "1"};
  add_trait_group(w, 3);
  EXPECT_NE(test::expect_stop([] { rr_timepoint_variances(); }).find("outside 0..ntrait"), std::string::npos);
  // ntrait = 0: the heading and the empty line.
  reset_rr_state();
  // s is still used after the reset above, so this relies on reset_rr_state clearing the state
  // object in place.
  s.rr_effects = {1};
  s.rr_ncoef = 3;
  s.mintime = 0.0;
  s.maxtime = 1.0;
  s.user_coeff.allocate(3);
  model_state().ntrait = 0;
  out = test::capture_stdout([] { rr_user_variances(); });
  EXPECT_EQ(out, " User variances\n\n");
}

}  // namespace
}  // namespace orvex::model
