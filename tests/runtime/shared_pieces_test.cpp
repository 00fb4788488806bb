// Small shared pieces of the run time: the xorshift128 step, the background
// start of a program without a shell, the thread rule with its state, and
// the 1-based views.
#include <gtest/gtest.h>

#include <cerrno>

#include "runtime/matrix_ref.h"
#include "runtime/process.h"
#include "runtime/threads.h"
#include "runtime/xorshift128.h"

namespace orvex::runtime {
namespace {

TEST(Xorshift128, FirstOutputsOfThePublishedSeeds) {
  // Marsaglia's generator from x=123456789, y=362436069, z=521288629, w=88675123.
  Xorshift128 g;
  EXPECT_EQ(g.next(), 3701687786u);
  EXPECT_EQ(g.next(), 458299110u);
  EXPECT_EQ(g.next(), 2500872618u);
  EXPECT_EQ(g.next(), 3633119408u);
}

TEST(StartProgram, ArgumentVectorWithoutShell) {
  EXPECT_EQ(start_program({"true"}), 0);
  // A shell would run this line; started directly it names no program.
  EXPECT_EQ(start_program({"true; touch /tmp/orvex_never_made"}), ENOENT);
  EXPECT_EQ(start_program({"orvex-no-such-program", "f1"}), ENOENT);
  EXPECT_EQ(start_program({}), EINVAL);
}

TEST(ThreadRule, CountsBelowOneMeanOneThread) {
  for (const auto& [given, team] : {std::pair{-2, 1}, {0, 1}, {1, 1}, {3, 3}}) EXPECT_EQ(team_size(given), team);
  reset_thread_state();
  const int before = max_threads();
  set_run_threads(3);
  EXPECT_EQ(run_threads(), 3);
  EXPECT_EQ(max_threads(), 3);
  set_run_threads(-2);
  EXPECT_EQ(run_threads(), 1);
  thread_state().record_teams = true;
#pragma omp parallel num_threads(2)
  note_team("two");
  ASSERT_EQ(thread_state().teams.size(), 1u);
  EXPECT_EQ(thread_state().teams[0].team, 2);
  reset_thread_state();
  EXPECT_TRUE(thread_state().teams.empty());
  EXPECT_FALSE(thread_state().record_teams);
  EXPECT_EQ(max_threads(), before);
}

TEST(OneBasedViews, ElementOneIsTheViewsFirst) {
  // A 3 by 2 section of a 4 by 3 column-major array, starting at (1, 1) from 0.
  std::vector<double> a(12);
  for (size_t k = 0; k < a.size(); ++k) a[k] = static_cast<double>(k);
  const MatrixRef<double> section(a.data() + 1 + 4, 3, 2, 1, 4);
  const auto m = one_based(section);
  EXPECT_EQ(m(1, 1), section(0, 0));
  EXPECT_EQ(m(3, 2), 11.0);  // 5 + 2 + 4
  EXPECT_EQ(m.rows(), 3);
  // Every second element of a vector.
  const auto v = one_based(VectorRef<double>(a.data(), 6, 2));
  EXPECT_EQ(v(1), 0.0);
  EXPECT_EQ(v(6), 10.0);
  EXPECT_EQ(v.size(), 6);
}

TEST(OneBasedViews, AStrideFixedWhenCompilingReadsTheSameElements) {
  std::vector<int64_t> a(12);
  for (size_t k = 0; k < a.size(); ++k) a[k] = static_cast<int64_t>(k * k);
  for (const int64_t stride : {1, 2}) {
    const VectorRef<int64_t> r(a.data() + 1, 5, stride);
    const auto any = one_based(r);
    for (int64_t i = 1; i <= 5; ++i) {
      const int64_t fixed = stride == 1 ? one_based<1>(r)(i) : one_based<2>(r)(i);
      EXPECT_EQ(fixed, any(i)) << "stride " << stride << " element " << i;
      EXPECT_EQ(fixed, a[static_cast<size_t>(1 + (i - 1) * stride)]);
    }
  }
  // Writes go to the viewed array.
  one_based<2>(VectorRef<int64_t>(a.data(), 6, 2))(3) = -7;
  EXPECT_EQ(a[4], -7);
}

}  // namespace
}  // namespace orvex::runtime
