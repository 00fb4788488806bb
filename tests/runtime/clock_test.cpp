// Tests of the clocks, the date, the environment and the command line.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "runtime/clock.h"

namespace orvex::runtime {
namespace {

// Checks clock readings against hand-worked tick counts, real sleeps, getrusage and localtime_r,
// then the environment lookup and the stored command line. Real-time checks use lower bounds just
// under the sleep, so a slow machine passes. The last two tests change state of the whole process:
// the variable is unset again, while the last command line set stays in place.
TEST(Clock, ElapsedHandlesOneWrap) {
  constexpr int32_t kMax = 2147483647;
  struct Case {
    int32_t start, end;
    double seconds;
  };
  // Worked by hand: ticks are milliseconds and the count runs 0..kMax.
  const Case cases[] = {
      {100, 1100, 1.0},       {0, 0, 0.0},
      {kMax - 499, 500, 1.0},  // 499 ticks to kMax, 1 to wrap to 0, 500 more
      {kMax, 0, 0.001},       {5, 4, (static_cast<double>(kMax) + 1.0 - 1.0) / 1000.0},  // almost a whole period
  };
  for (const auto& c : cases) {
    // A period is max + 1 ticks, so an end below its start gains 2147483648 before the division by
    // the rate: 5 to 4 is 2147483647 ticks, or 2147483.647 seconds.
    SystemClock a{c.start, 1000, kMax};
    SystemClock b{c.end, 1000, kMax};
    EXPECT_DOUBLE_EQ(clock_elapsed(a, b), c.seconds) << c.start << " " << c.end;
  }
}

TEST(Clock, SystemClockIsAMillisecondCounter) {
  const SystemClock a = system_clock();
  EXPECT_EQ(a.rate, 1000);
  EXPECT_EQ(a.max, 2147483647);
  EXPECT_GE(a.count, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const SystemClock b = system_clock();
  const double e = clock_elapsed(a, b);
  // One tick under the 30 ms sleep, so a reading that falls a tick short still passes.
  EXPECT_GE(e, 0.029);
  EXPECT_LT(e, 60.0);
  const double w0 = wall_time();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(wall_time() - w0, 0.009);
}

TEST(Clock, CpuTimeCountsEveryThread) {
  auto burn = [] {
    // volatile keeps the compiler from dropping a loop whose result is unused.
    volatile double x = 0;
    for (int i = 0; i < 20'000'000; ++i) x = x + 1e-9 * i;
  };
  const double before = cpu_time();
  std::thread t1(burn), t2(burn);
  // Both threads must end before the second reading. A clock of the calling thread alone would
  // hardly move during the joins and would miss the getrusage total.
  t1.join();
  t2.join();
  const double after = cpu_time();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const double rusage_total = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                              static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  EXPECT_GT(after, before);
  // getrusage is an independent account of the same processor time.
  EXPECT_NEAR(after, rusage_total, 0.05);
}

TEST(Clock, LocalDateTimeAgreesWithTheCLibrary) {
  // The date is read between two C library times, so it may match either one when a minute turns
  // over in between.
  const time_t t0 = time(nullptr);
  const DateTime d = local_date_time();
  const time_t t1 = time(nullptr);
  tm a{}, b{};
  localtime_r(&t0, &a);
  localtime_r(&t1, &b);
  const bool matches_a = d.year == a.tm_year + 1900 && d.month == a.tm_mon + 1 && d.day == a.tm_mday &&
                         d.hour == a.tm_hour && d.minute == a.tm_min;
  const bool matches_b = d.year == b.tm_year + 1900 && d.month == b.tm_mon + 1 && d.day == b.tm_mday &&
                         d.hour == b.tm_hour && d.minute == b.tm_min;
  EXPECT_TRUE(matches_a || matches_b);
  EXPECT_GE(d.second, 0);
  // 60 is the value of a leap second.
  EXPECT_LE(d.second, 60);
  EXPECT_GE(d.millisecond, 0);
  EXPECT_LE(d.millisecond, 999);
}

TEST(Clock, EnvironmentLookup) {
  ::setenv("ORVEX_RT_TEST_VAR", "a b", 1);
  bool found = false;
  EXPECT_EQ(get_env("ORVEX_RT_TEST_VAR", &found), "a b");
  EXPECT_TRUE(found);
  ::setenv("ORVEX_RT_TEST_VAR", "", 1);
  // A variable set to nothing and an unset one both return an empty string; only the flag tells
  // them apart.
  EXPECT_EQ(get_env("ORVEX_RT_TEST_VAR", &found), "");
  EXPECT_TRUE(found);
  ::unsetenv("ORVEX_RT_TEST_VAR");
  EXPECT_EQ(get_env("ORVEX_RT_TEST_VAR", &found), "");
  EXPECT_FALSE(found);
  EXPECT_EQ(get_env("", &found), "");
  EXPECT_FALSE(found);
}

TEST(Clock, CommandLineJoinsWordsWithOneBlank) {
  struct Case {
    std::vector<const char*> argv;
    std::string line;
    int count;
  };
  // The count leaves out the program name: an empty word still counts as 1 and leaves a trailing
  // blank, and an empty argv gives 0, not -1.
  const Case cases[] = {
      {{"orvex", "--snpfile", "a b.txt", "-x"}, "orvex --snpfile a b.txt -x", 3},
      {{"orvex"}, "orvex", 0},
      {{"orvex", ""}, "orvex ", 1},
      {{}, "", 0},
  };
  for (const auto& c : cases) {
    set_command_line(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(command_line(), c.line);
    EXPECT_EQ(command_argument_count(), c.count);
    for (size_t i = 0; i < c.argv.size(); ++i) EXPECT_EQ(command_argument(static_cast<int>(i)), c.argv[i]);
    // Index 0 is the program name, so argv.size() is the first index past the end.
    EXPECT_EQ(command_argument(static_cast<int>(c.argv.size())), "");
    EXPECT_EQ(command_argument(-1), "");
  }
}

}  // namespace
}  // namespace orvex::runtime
