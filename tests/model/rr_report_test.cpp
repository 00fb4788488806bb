// The random-regression report through a host driver: a 2-trait, 3-coefficient
// model with 4 animals, a solution vector and a PEV file; EBVs, reliabilities,
// heritabilities and phenotypic variances against direct computations on the
// full prediction-error matrices (z' P z with z the function's coefficient
// vector over all traits and coefficients).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "model/model_parameters.h"
#include "model/rr_module.h"
#include "model/rr_report.h"
#include "runtime/format.h"

namespace orvex::model {
namespace {

// kN = 2 x 3 = 6 is the order of the covariance and PEV matrices. Within them the trait runs
// fastest, so trait t of coefficient m sits at t + (m-1) * 2.
constexpr int kNt = 2, kNrr = 3, kN = kNt * kNrr, kLevels = 4;

struct Host {
  // Ordered by effect, then level, then trait: 3 x 4 x 2 = 24 values.
  std::vector<double> solutions;
  std::vector<std::vector<double>> pev;  // per level, N x N column-major
  std::string pev_file;
};

class RrReport : public ::testing::Test {
 protected:
  test::TempDir dir;
  Host host;

  // Some tests call this again after a reset. The fixed seed then reproduces the same numbers, and
  // the blocks appended to host.pev repeat the first four, so indexing by level stays right.
  void SetUp() override {
    reset_rr_state();
    reset_model_state();
    model_parameters& m = model_state();
    // The dimensions are set before allocate_model, which receives them through m.
    m.ntrait = kNt;
    m.neff = 3;
    allocate_model(m);
    for (int e = 1; e <= 3; ++e) m.nlev(e) = kLevels;
    // The first random effect spans three effects, one per coefficient, which is why G(1) is
    // filled as a 6 x 6 matrix.
    m.random_count(1) = kNrr;
    std::mt19937 g(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // G and the second covariance: A A' + 4 I; R diagonal-dominant.
    auto spd = [&](auto set) {
      std::vector<double> a(kN * kN);
      for (auto& v : a) v = u(g);
      for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j) {
          // A A' has no negative eigenvalue, so adding 4 to the diagonal makes the matrix positive
          // definite and keeps the variances used as divisors above zero.
          double s = i == j ? 4.0 : 0.0;
          for (int k = 0; k < kN; ++k) s += a[i + k * kN] * a[j + k * kN];
          set(i + 1, j + 1, s);
        }
    };
    spd([&](int i, int j, double v) { m.G(1, i, j) = v; });
    RrModuleState& s = rr_state();
    s.second_covariance.allocate(kN, kN);
    spd([&](int i, int j, double v) { s.second_covariance(i, j) = v; });
    m.R(1, 1) = 3.0;
    m.R(1, 2) = m.R(2, 1) = 0.5;
    m.R(2, 2) = 2.0;
    s.rr_effects = {1, 2, 3};
    // The span of 10 - 1 = 9 is the factor the tests expect on the residual variance of the user
    // function.
    s.mintime = 1.0;
    s.maxtime = 10.0;
    s.rr_nlevels = kLevels;
    s.rr_inbreeding.allocate(kLevels);
    // Gives 0, 0.05, 0.10 and 0.15, so a missing 1 + F factor would show from level 2 on.
    for (int l = 1; l <= kLevels; ++l) s.rr_inbreeding(l) = 0.05 * (l - 1);
    host.solutions.resize(3 * kLevels * kNt);
    for (auto& v : host.solutions) v = u(g);
    // PEV blocks: small SPD matrices; the file's leading integers are not the positions.
    host.pev_file = dir.file("pev.txt");
    std::ofstream f(host.pev_file);
    for (int l = 1; l <= kLevels; ++l) {
      std::vector<double> a(kN * kN), p(kN * kN);
      for (auto& v : a) v = 0.3 * u(g);
      for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j) {
          double sum = i == j ? 0.2 : 0.0;
          for (int k = 0; k < kN; ++k) sum += a[i + k * kN] * a[j + k * kN];
          p[i + j * kN] = sum;
        }
      host.pev.push_back(p);
      f << (100 + 7 * l);
      for (int i = 0; i < kN; ++i)
        for (int j = i; j < kN; ++j) f << (j % 4 == 3 ? "\n" : " ") << runtime::fmt("(ES24.16)", p[i + j * kN]);
      f << "\n";
    }
  }
  void TearDown() override {
    reset_rr_state();
    reset_model_state();
  }

  // z' P z for level l, z over (trait, coefficient) positions t + (m-1)*nt.
  double pev_form(int l, const std::vector<double>& z) const {
    double v = 0.0;
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j) v += z[i] * host.pev[l - 1][i + j * kN] * z[j];
    return v;
  }
  // Builds z for a weighted sum of traits: each coefficient is multiplied by the trait's weight
  // and added at that trait's position. Trait 0 marks an unused slot and is skipped.
  static std::vector<double> spread(const std::vector<double>& a, const std::vector<std::pair<int, double>>& tw) {
    std::vector<double> z(kN, 0.0);
    for (auto [t, w] : tw)
      if (t > 0)
        for (int m = 1; m <= kNrr; ++m) z[(t - 1) + (m - 1) * kNt] += w * a[m - 1];
    return z;
  }
  double ebv(int l, const std::vector<double>& a, int t) const {
    double e = 0.0;
    // For level 2, trait 1 and coefficient 3 the zero-based index is 2 x 8 + 2 x 1 + 0 = 18, the
    // same place as equation address 19 below.
    for (int m = 1; m <= kNrr; ++m) e += a[m - 1] * host.solutions[(m - 1) * kLevels * kNt + kNt * (l - 1) + t - 1];
    return e;
  }

  struct Out {
    Array<double> ebv, rel, h2, phen;
    std::string screen;
  };
  // Runs the report without capturing its output (for expect_stop).
  void run_plain() {
    Out o;
    rr_variance_functions(host.solutions, o.ebv, o.rel, 0, host.pev_file, o.h2, o.phen);
  }
  Out run() {
    Out o;
    o.screen = test::capture_stdout(
        [&] { rr_variance_functions(host.solutions, o.ebv, o.rel, 0, host.pev_file, o.h2, o.phen); });
    return o;
  }
};

// The arguments are effect, level and trait. Effect 3, level 2, trait 1 gives 16 + 2 x 1 + 1 = 19.
TEST_F(RrReport, EquationAddressesByHand) {
  // effect starts 0, 8, 16 (ntrait 2 x 4 levels)
  EXPECT_EQ(equation_address(1, 1, 1), 1);
  EXPECT_EQ(equation_address(1, 4, 2), 8);
  EXPECT_EQ(equation_address(2, 1, 1), 9);
  EXPECT_EQ(equation_address(3, 2, 1), 19);
}

// Without a function the arrays still get their shape: rows 0 to 4, one column per trait and two
// planes.
TEST_F(RrReport, NoFunctionSelected) {
  Out o = run();
  EXPECT_EQ(o.ebv.extent(0), kLevels + 1);
  EXPECT_EQ(o.ebv.extent(1), kNt);
  EXPECT_EQ(o.ebv.extent(2), 2);
  for (double v : o.h2.elements()) EXPECT_EQ(v, 0.0);
  for (double v : o.phen.elements()) EXPECT_EQ(v, 0.0);
}

TEST_F(RrReport, TimepointsWithTheCumulativeFunction) {
  rr_state().timepoints.allocate(2);
  rr_state().timepoints(1) = 2.0;
  rr_state().timepoints(2) = 7.5;
  rr_state().cumulative_mintime = 1.0;
  rr_state().cumulative_maxtime = 3.0;
  Out o = run();
  const RrModuleState& s = rr_state();
  const model_parameters& m = model_state();
  // Two traits at two timepoints take columns 1 to 4, and the cumulative function adds 5 and 6.
  ASSERT_EQ(o.ebv.extent(1), kNt * 3);
  for (int l = 1; l <= kLevels; ++l) {
    const double scale = 1.0 + s.rr_inbreeding(l);
    for (int t = 1; t <= kNt; ++t) {
      for (int p = 1; p <= 2; ++p) {
        std::vector<double> a = {s.tp_coeff(1, p), s.tp_coeff(2, p), s.tp_coeff(3, p)};
        // Timepoints run fastest within a trait: trait 2 at its first timepoint is column 3.
        const int j = (t - 1) * 2 + p;
        EXPECT_NEAR(level_value(o.ebv, l, j), ebv(l, a, t), 1e-12);
        // Reliability is one minus the prediction error variance over the genetic variance, the
        // latter scaled by 1 + F of the level.
        EXPECT_NEAR(level_value(o.rel, l, j),
                    1.0 - pev_form(l, spread(a, {{t, 1.0}})) / (scale * trait_cov(s.tp_var, t, t, p)), 1e-12);
        if (l == 1) {
          // At a single timepoint the residual variance enters once. The heritability does not
          // depend on the level, so one pass is enough.
          EXPECT_NEAR(o.h2(1, j), trait_cov(s.tp_var, t, t, p) / (trait_cov(s.tp_var_p, t, t, p) + m.R(t, t)),
                      1e-14);
        }
      }
      // the cumulative function in the columns after the timepoints
      const std::vector<double> c = s.cum_coeff.elements();
      const int j = kNt * 2 + t;
      EXPECT_NEAR(level_value(o.ebv, l, j), ebv(l, c, t), 1e-12);
      EXPECT_NEAR(level_value(o.rel, l, j),
                  1.0 - pev_form(l, spread(c, {{t, 1.0}})) / (scale * trait_cov(s.cum_var, t, t)), 1e-12);
    }
  }
  // range 1..3 sums three whole times: 3 R
  for (int t = 1; t <= kNt; ++t) {
    // Both ends count: times 1, 2 and 3 give a factor of 3, not the difference 2.
    EXPECT_NEAR(o.phen(kNt * 2 + t), 3.0 * m.R(t, t) + trait_cov(s.cum_var_p, t, t), 1e-12);
    EXPECT_NEAR(o.h2(1, kNt * 2 + t), trait_cov(s.cum_var, t, t) / o.phen(kNt * 2 + t), 1e-14);
  }
  // row 0 and plane 2 stay zero
  for (int j = 1; j <= kNt * 3; ++j) {
    EXPECT_EQ(level_value(o.ebv, 0, j), 0.0);
    EXPECT_EQ(level_value(o.rel, 2, j, 2), 0.0);
  }
}

TEST_F(RrReport, UserFunctionAndEqualTimes) {
  rr_state().user_coeff.allocate(3);
  rr_state().user_coeff(1) = 1.0;
  rr_state().user_coeff(2) = 0.2;
  rr_state().user_coeff(3) = -0.1;
  Out o = run();
  const RrModuleState& s = rr_state();
  const model_parameters& m = model_state();
  for (int t = 1; t <= kNt; ++t) {
    // The user function has no time range of its own, so the residual is multiplied by maxtime -
    // mintime = 9.
    EXPECT_NEAR(o.phen(t), m.R(t, t) * 9.0 + trait_cov(s.user_var_p, t, t), 1e-12);
    EXPECT_NEAR(level_value(o.ebv, 3, t), ebv(3, s.user_coeff.elements(), t), 1e-12);
  }
  EXPECT_EQ(o.screen.find("*** Warning ***"), std::string::npos);  // no warning without weights
  // mintime = maxtime: the residual enters unscaled
  reset_rr_state();
  SetUp();
  rr_state().user_coeff.allocate(3, 1, 1, 0.5);
  // The span is now 0, and multiplying by it would remove the residual altogether; the expected
  // value keeps R as it is.
  rr_state().maxtime = rr_state().mintime;
  o = run();
  for (int t = 1; t <= kNt; ++t) EXPECT_NEAR(o.phen(t), m.R(t, t) + trait_cov(rr_state().user_var_p, t, t), 1e-12);
}

TEST_F(RrReport, WeightsModeWithThreeGroups) {
  // The first word joins the trait numbers with underscores and the weights follow in that order,
  // so 2_1 gives 0.7 to trait 2 and 0.3 to trait 1. The count passed includes the first word.
  for (auto w : std::vector<std::vector<std::string>>{{"1_2", "1", "1"}, {"2", "0.5"}, {"2_1", "0.7", "0.3"}})
    add_trait_group(w, static_cast<int32_t>(w.size()));
  rr_state().cumulative_mintime = 2.0;
  rr_state().cumulative_maxtime = 5.0;
  rr_state().user_coeff.allocate(3);
  rr_state().user_coeff(1) = 0.9;
  rr_state().user_coeff(2) = -0.3;
  rr_state().user_coeff(3) = 0.2;
  Out o = run();
  const RrModuleState& s = rr_state();
  const model_parameters& m = model_state();
  EXPECT_NE(o.screen.find("\n\n *** Warning ***\n h2 for user_coeff is calculated using resvar *(maxtime-mintime)\n"
                          " use OPTION minmaxrr mintime maxtime to specify cumulative residual variance\n\n"),
            std::string::npos)
      << o.screen;
  // With groups there is one column per group, not per trait.
  ASSERT_EQ(o.ebv.extent(1), 3);
  const std::vector<std::vector<std::pair<int, double>>> groups = {
      {{1, 1.0}, {2, 1.0}}, {{2, 0.5}, {0, 0.0}}, {{2, 0.7}, {1, 0.3}}};
  const std::vector<double> u = s.user_coeff.elements();
  for (int l = 1; l <= kLevels; ++l)
    for (int g = 1; g <= 3; ++g) {
      double e = 0.0;
      for (auto [t, w] : groups[g - 1])
        if (t > 0) e += w * ebv(l, u, t);
      EXPECT_NEAR(level_value(o.ebv, l, g), e, 1e-12);  // the user function wins over the cumulative
      // Putting both traits of a group into one z brings in the prediction error covariances
      // between them, which separate sums per trait would miss.
      EXPECT_NEAR(level_value(o.rel, l, g),
                  1.0 - pev_form(l, spread(u, groups[g - 1])) / ((1.0 + s.rr_inbreeding(l)) * s.user_var_group(g)),
                  1e-12);
    }
  for (int g = 1; g <= 3; ++g) {
    // The residual variance of the weighted sum, covariances included. Group 1 gives 3 + 2 + 2 x
    // 0.5 = 6, so its phenotypic variance contains 6 x 9 = 54.
    double resvar = 0.0;
    for (auto [ti, wi] : groups[g - 1])
      for (auto [tk, wk] : groups[g - 1])
        if (ti > 0 && tk > 0) resvar += wi * wk * m.R(tk, ti);
    EXPECT_NEAR(o.phen(g), resvar * 9.0 + s.user_var_group_p(g), 1e-12);
    EXPECT_NEAR(o.h2(1, g), s.user_var_group(g) / o.phen(g), 1e-14);
  }
}

TEST_F(RrReport, RefusalsAndEmptyRuns) {
  // weights mode with time points stops after the first record
  std::vector<std::string> w = {"1", "1"};
  add_trait_group(w, 2);
  rr_state().timepoints.allocate(1, 1, 1, 5.0);
  std::string out = test::expect_stop([&] { run_plain(); });
  EXPECT_NE(out.find(" funcebv not implemented for timepoints\n"), std::string::npos);
  // no levels: one row, never filled, and no record read
  reset_rr_state();
  SetUp();
  // With zero levels an empty PEV file is enough, and the result holds row 0 alone.
  rr_state().rr_nlevels = 0;
  rr_state().cumulative_mintime = 2.0;
  rr_state().cumulative_maxtime = 4.0;
  host.pev_file = dir.file("empty.txt");
  std::ofstream(host.pev_file).close();
  Out o = run();
  EXPECT_EQ(o.ebv.extent(0), 1);
  // a missing file, a short record and a word that is not a number
  reset_rr_state();
  SetUp();
  rr_state().cumulative_mintime = 2.0;
  rr_state().cumulative_maxtime = 4.0;
  for (const std::string& body : {std::string("missing"), std::string("1 0.5 0.5\n"), std::string("1 x\n")}) {
    host.pev_file = dir.file("bad.txt");
    // The three bodies share one file name, so the old file is removed to make the missing case
    // certain.
    std::filesystem::remove(host.pev_file);
    if (body != "missing") std::ofstream(host.pev_file) << body;
    // The second body holds 2 of the 21 values and the third a word in place of the first; both
    // must name level 1.
    out = test::expect_stop([&] { run_plain(); });
    EXPECT_NE(out.find(body == "missing" ? "cannot open PEV file" : "record of level 1"), std::string::npos) << out;
    reset_rr_state();
    SetUp();
    rr_state().cumulative_mintime = 2.0;
    rr_state().cumulative_maxtime = 4.0;
  }
  // inbreeding not covering every level
  rr_state().rr_inbreeding.allocate(2);
  // The last SetUp restored the good PEV file, so two inbreeding values for four levels are the
  // only fault left.
  EXPECT_NE(test::expect_stop([&] { run_plain(); }).find("rr_inbreeding does not cover every level"),
            std::string::npos);
}

}  // namespace
}  // namespace orvex::model
