// Small shared pieces of the run time: the xorshift128 step, the background
// start of a program without a shell, and the thread rule with its state.
#include <gtest/gtest.h>

#include <cerrno>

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

}  // namespace
}  // namespace orvex::runtime
