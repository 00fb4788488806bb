// The three module timers (APY, genomic, set-up) and the clock arithmetic as
// one table: which words restart a timer, a reading before any start, one
// wrap of the clock counter, and timers that keep their own starts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#include "genomic/apy_utilities.h"
#include "genomic/genomic_version.h"

namespace orvex::genomic {
namespace {

struct Timer {
  const char* name;
  std::function<void(std::string_view)> start;
  std::function<void(std::string_view, double*)> stop;
};

const Timer kTimers[] = {
    {"APY", timer_start, timer_stop},
    {"genomic", genomic_timer_start, genomic_timer_stop},
    {"set-up", setup_timer_start, setup_timer_stop},
};

constexpr double kPause = 0.03;
void pause() { std::this_thread::sleep_for(std::chrono::duration<double>(kPause)); }

TEST(ModuleTimers, WordsThatRestartAndWordsThatRead) {
  struct Word {
    const char* word;
    bool restarts;
  };
  // Only the first three characters count, with regard to case.
  const Word words[] = {{"stop", false},    {"begin", true}, {"Start", false}, {"end", false},
                        {"elapsed", false}, {"start", true}, {"beg", true},    {"sta", true}};
  for (const Timer& t : kTimers) {
    reset_apy_utilities_state();
    reset_genomic_services_state();
    // A reading before any start starts the timer at that call.
    double s = -1.0;
    t.stop("stop", &s);
    EXPECT_GE(s, 0.0) << t.name;
    EXPECT_LT(s, 1.0) << t.name;
    t.start("start");
    pause();
    for (const Word& w : words) {
      s = -1.0;
      t.stop(w.word, &s);
      if (w.restarts) {
        EXPECT_EQ(s, 0.0) << t.name << " " << w.word;
        pause();
      } else {
        EXPECT_GE(s, kPause) << t.name << " " << w.word;
      }
    }
    // The start form with a reading word leaves the start where it was.
    t.start("stop");
    t.stop("stop", &s);
    EXPECT_GE(s, kPause) << t.name;
  }
}

TEST(ModuleTimers, EachTimerKeepsItsOwnStart) {
  reset_apy_utilities_state();
  reset_genomic_services_state();
  for (const Timer& t : kTimers) t.start("start");
  pause();
  genomic_timer_start("begin");
  double apy = 0.0, genomic = -1.0, setup = 0.0;
  timer_stop("stop", &apy);
  genomic_timer_stop("stop", &genomic);
  setup_timer_stop("stop", &setup);
  EXPECT_GE(apy, kPause);
  EXPECT_GE(setup, kPause);
  EXPECT_LT(genomic, kPause);
}

TEST(ApyClockSeconds, Table) {
  struct Case {
    int32_t start, end;
    std::optional<int32_t> rate, max;
    double seconds;
  };
  const Case cases[] = {
      {100, 50, 10, 1000, 95.0},  // the counter wrapped once: (1000 + 50 - 100) / 10
      {50, 100, 10, 1000, 5.0},
      {7, 7, 1000, 1000, 0.0},
      // A wrapped difference past 2^31 ticks.
      {2147483000, 100, 1000, 2147483647, 0.747},
      {0, 2147483647, 1000, 2147483647, 2147483.647},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(apy_clock_seconds(c.start, c.end, c.rate, c.max), c.seconds) << c.start << " " << c.end;
  // Without rate and maximum the clock's own are used (1000 ticks a second).
  EXPECT_DOUBLE_EQ(apy_clock_seconds(1000, 3500), 2.5);
}

}  // namespace
}  // namespace orvex::genomic
