// Bracketing search and zero finder driven by reverse communication on simple
// functions whose zeros and trial points are known.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "runtime/stop.h"
#include "stats/root_search.h"

namespace orvex::stats {
namespace {

struct SearchResult {
  int status;
  double x;
  bool qleft, qhi;
  std::vector<double> trials;
};

SearchResult run_invr(double small, double big, double start, const std::function<double(double)>& f) {
  invr_setup(small, big, 0.5, 0.5, 5.0, 1e-50, 1e-8);
  SearchResult r{0, start, false, false, {}};
  double fx = 0.0;
  INVR(r.status, r.x, fx, r.qleft, r.qhi);
  while (r.status == 1) {
    r.trials.push_back(r.x);
    fx = f(r.x);
    INVR(r.status, r.x, fx, r.qleft, r.qhi);
  }
  return r;
}

TEST(RootSearch, FindsZeroAfterStepsFromStart) {
  const auto r = run_invr(0.0, 1e300, 5.0, [](double v) { return v - 3.0; });
  ASSERT_EQ(r.status, 0);
  EXPECT_NEAR(r.x, 3.0, 3e-8);
  // Both ends first, then the start, then one step down.
  ASSERT_GE(r.trials.size(), 4u);
  EXPECT_EQ(r.trials[0], 0.0);
  EXPECT_EQ(r.trials[1], 1e300);
  EXPECT_EQ(r.trials[2], 5.0);
  EXPECT_EQ(r.trials[3], 2.5);
}

TEST(RootSearch, ExactZeroAtStart) {
  const auto r = run_invr(0.0, 10.0, 5.0, [](double v) { return v - 5.0; });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.x, 5.0);
  EXPECT_EQ(r.trials.size(), 3u);
}

TEST(RootSearch, NoBracketReportsSide) {
  struct Case {
    std::function<double(double)> f;
    bool qleft, qhi;
  };
  const Case cases[] = {
      {[](double v) { return v + 1.0; }, true, true},     // increasing, positive everywhere
      {[](double v) { return v - 20.0; }, false, false},  // increasing, negative everywhere
      {[](double v) { return -v - 1.0; }, true, false},   // decreasing, negative everywhere
      {[](double v) { return 20.0 - v; }, false, true},   // decreasing, positive everywhere
  };
  for (const auto& c : cases) {
    const auto r = run_invr(0.0, 10.0, 5.0, c.f);
    EXPECT_EQ(r.status, kSearchNoBracket);
    EXPECT_EQ(r.qleft, c.qleft);
    EXPECT_EQ(r.qhi, c.qhi);
  }
}

TEST(RootSearch, DecreasingFunctionAndWideSteps) {
  const auto r = run_invr(1e-300, 1e300, 5.0, [](double v) { return 1e6 / v - 1.0; });
  ASSERT_EQ(r.status, 0);
  EXPECT_NEAR(r.x, 1e6, 1e6 * 2e-8);
}

TEST(RootSearch, StartOutsideRangeStops) {
  runtime::set_stop_throws(true);
  invr_setup(0.0, 10.0, 0.5, 0.5, 5.0, 1e-50, 1e-8);
  int status = 0;
  double x = 11.0;
  bool ql = false, qh = false;
  EXPECT_THROW(INVR(status, x, 0.0, ql, qh), runtime::StopCalled);
  runtime::set_stop_throws(false);
}

TEST(ZeroFinder, SameSignEnds) {
  zero_finder_setup(0.0, 1.0, 1e-50, 1e-8);
  int status = 0;
  double x = 0.0, xlo = 0.0, xhi = 0.0;
  bool ql = false, qh = true;
  zero_finder(status, x, 0.0, xlo, xhi, ql, qh);
  ASSERT_EQ(status, 1);
  zero_finder(status, x, -0.2, xlo, xhi, ql, qh);  // F(0)
  ASSERT_EQ(status, 1);
  zero_finder(status, x, -0.5, xlo, xhi, ql, qh);  // F(1) < F(0) < 0
  EXPECT_EQ(status, kSearchNoBracket);
  EXPECT_TRUE(ql);
  EXPECT_FALSE(qh);
}

TEST(ZeroFinder, BracketsZeroOfCubic) {
  zero_finder_setup(0.0, 1.0, 1e-50, 1e-8);
  int status = 0;
  double x = 0.0, xlo = 0.0, xhi = 0.0, fx = 0.0;
  bool ql = false, qh = false;
  int evaluations = 0;
  zero_finder(status, x, fx, xlo, xhi, ql, qh);
  while (status == 1) {
    fx = x * x * x - 0.2;
    ++evaluations;
    zero_finder(status, x, fx, xlo, xhi, ql, qh);
  }
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(xlo, std::cbrt(0.2), 1e-8);
  EXPECT_LE(std::min(xlo, xhi), std::cbrt(0.2) + 1e-8);
  EXPECT_LT(evaluations, 60);
}

TEST(ZeroFinder, LostSignChangeIsAFailureNotAnAnswer) {
  // Signs differ at the ends but every interior value is not a number: the search
  // must end as a failure instead of handing back its last point as a zero.
  const auto r = run_invr(0.0, 10.0, 5.0, [](double v) {
    if (v == 0.0) return -1.0;
    if (v == 10.0) return 1.0;
    return std::nan("");
  });
  EXPECT_EQ(r.status, kSearchFailed);
}

TEST(RootSearch, ResetClearsState) {
  reset_search_state();
  const auto r = run_invr(0.0, 100.0, 5.0, [](double v) { return v * v - 50.0; });
  ASSERT_EQ(r.status, 0);
  EXPECT_NEAR(r.x, std::sqrt(50.0), 1e-7);
}

}  // namespace
}  // namespace orvex::stats
