// The thread-count query and the blanking of texts.
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <string>

#include "runtime/threads.h"

namespace orvex::runtime {
namespace {

TEST(ThreadCountQuery, IsOneWhateverTheTeam) {
  const int saved = omp_get_max_threads();
  for (int t : {1, 3, 8}) {
    omp_set_num_threads(t);
    EXPECT_EQ(get_num_threads(), 1);
    int inside = 0;
#pragma omp parallel
    {
#pragma omp master
      inside = get_num_threads();
    }
    EXPECT_EQ(inside, 1);
    int32_t n = -5;
    query_num_threads(n);
    EXPECT_EQ(n, 1);
  }
  omp_set_num_threads(saved);
}

// A scope changes the default team only while it lasts, on every way out,
// and the caller's team is what it set; the large-work rule gives the whole
// allowance from kLargeFlops on and one thread below.
TEST(TeamScope, SetsTheCallersTeamAndGivesTheDefaultBack) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(5);
  EXPECT_EQ(caller_team(), 5);
  {
    TeamScope team(3);
    EXPECT_EQ(team.noted(), 5);
    EXPECT_EQ(caller_team(), 5);
    team.set(2);
    EXPECT_EQ(caller_team(), 2);
    team.set(0);
    EXPECT_EQ(caller_team(), 1);
    struct Case {
      double flops;
      int team;
    } cases[] = {{TeamScope::kLargeFlops, 3}, {TeamScope::kLargeFlops - 1, 1}, {1e12, 3}, {0.0, 1}};
    for (const Case& k : cases) {
      team.for_work(k.flops);
      EXPECT_EQ(caller_team(), k.team) << k.flops;
      int inside = 0;
#pragma omp parallel
      {
#pragma omp master
        inside = omp_get_num_threads();
      }
      EXPECT_EQ(inside, k.team) << k.flops;
    }
  }
  EXPECT_EQ(omp_get_max_threads(), 5);
  try {
    TeamScope team;
    team.set(4);
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(omp_get_max_threads(), 5);
  // the run's count is the caller's team
  set_run_threads(3);
  EXPECT_EQ(caller_team(), 3);
  reset_thread_state();
  omp_set_num_threads(saved);
}

TEST(BlankString, KeepsLengthAndBlanksEveryCharacter) {
  std::string s(198, 'x');
  s.replace(0, 5, "MKL 1");
  blank_string(s);
  EXPECT_EQ(s, std::string(198, ' '));
  std::string empty;
  blank_string(empty);
  EXPECT_TRUE(empty.empty());
  std::array<char, 4> a{'a', 'b', '\0', 'c'};
  blank_string(std::span<char>(a));
  EXPECT_EQ(std::string(a.data(), a.size()), "    ");
}

}  // namespace
}  // namespace orvex::runtime
