// The version report, the default OpenMP thread count from a request or from
// OMP_NUM_THREADS (one table of values, with the texts each verbosity prints),
// the thread-count setters, the processor clock and the mean.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_version.h"
#include "model/model_parameters.h"
#include "runtime/threads.h"

namespace orvex::genomic {
namespace {

// Sets (or with nullopt removes) an environment variable for one test and
// puts the old value back afterwards.
class EnvVar {
 public:
  // Copies the old value into a std::string before changing anything, since the pointer getenv
  // returns may no longer hold it after setenv or unsetenv. Only the pointer to the name is kept,
  // so the name must outlive the object, as the string literals passed here do.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~EnvVar() {
    // An empty old_ means the variable was not set before, so it is removed again rather than left
    // as an empty string, which a reader of the environment could tell from an absent one.
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The whole output expected at verbosity 2 when the variable is absent. It is compared byte for
// byte, and the 4 in its text must agree with the thread count of the rows for the unset variable.
const std::string kAdvice =
    "\n"
    " NOTE: An environment variable \"OMP_NUM_THREADS\" is not found.\n"
    "       This program will use only 4 thread(s) to avoid the use\n"
    "       of all computing cores. This number should be enough in many cases.\n"
    "       If you still need more threads, set a environmental variable.\n"
    "       (example with 8 threads)\n"
    "           export OMP_NUM_THREADS=8   (Bash in Linux/macOS)\n"
    "           setenv OMP_NUM_THREADS 8   (Csh)\n"
    "       You can put this command in your start-up script (e.g. \".bash_profile\").\n"
    "\n";

// Each row runs from the same starting maximum and checks three results: the returned count, the
// maximum left in the runtime and the printed text.
TEST(SetDefaultOmpNumThreads, EnvironmentAndRequests) {
  // Every case starts from this OpenMP default, which no answer but "keep
  // the current maximum" gives.
  const int base = 7;
  // Differs from 7 (the starting maximum), 4 (no variable) and 8 (the variable in that row), so an
  // answer of 3 can come from the request alone.
  const int other = 3;
  const std::string by_env = " * The default number of OpenMP threads by \"OMP_NUM_THREADS\" = ";
  struct Case {
    const char* name;
    std::optional<std::string> env;  // nullopt: not set
    // An empty optional is no request, which is not the same as a request of 0: with the variable
    // at 8 the first gives 8 and the second keeps 7.
    std::optional<int32_t> requested;
    int32_t verbosity;
    int32_t threads;
    std::string printed;
  };
  // Text that gives no positive number keeps the maximum of 7. The length matters too: sixteen
  // characters ending in 6 give 6, while seventeen give 4, the same answer as an absent variable.
  const Case cases[] = {
      {"not set", std::nullopt, {}, 0, 4, ""},
      {"not set, verbosity 1", std::nullopt, {}, 1, 4, "\n * The limited number of OpenMP threads = 4\n\n"},
      {"not set, verbosity 2", std::nullopt, {}, 2, 4, kAdvice},
      {"8", "8", {}, 1, 8, "\n" + by_env + "8\n\n"},
      {"abc", "abc", {}, 1, base, "\n" + by_env + std::to_string(base) + "\n\n"},
      {"0", "0", {}, 0, base, ""},
      {"negative", "-2", {}, 0, base, ""},
      {"blank", "   ", {}, 0, base, ""},
      {"16 characters", "0000000000000006", {}, 0, 6, ""},
      {"17 characters", "00000000000000006", {}, 0, 4, ""},
      {"request 0 keeps the maximum", "8", 0, 1, base,
       "\n * The default number of OpenMP threads = " + std::to_string(base) + "\n\n"},
      {"request", "8", other, 0, other, ""},
  };
  for (const auto& c : cases) {
    // The case before changed the maximum, so the state is reset and set to 7 again. The EnvVar
    // below lives for one turn of the loop, so the old environment is back before the next case
    // starts.
    runtime::reset_thread_state();
    runtime::set_run_threads(base);
    EnvVar env("OMP_NUM_THREADS", c.env);
    int32_t got = 0;
    const std::string out = orvex::test::capture_stdout([&] {
      // Rows of verbosity 0 leave the argument out, so they also check that the default verbosity
      // prints nothing.
      got = c.verbosity == 0 ? SET_DEFAULT_OMP_NUM_THREADS(c.requested)
                             : SET_DEFAULT_OMP_NUM_THREADS(c.requested, c.verbosity);
    });
    EXPECT_EQ(got, c.threads) << c.name;
    EXPECT_EQ(runtime::max_threads(), c.threads) << c.name;
    EXPECT_EQ(out, c.printed) << c.name;
  }
  runtime::reset_thread_state();
}

TEST(ThreadSetters, CountsBelowTwoStoreOne) {
  reset_genomic_services_state();
  // The first pair is spelled out to give the list its element type, which the braces after it
  // then take.
  for (const auto& [given, stored] : {std::pair{0, 1}, {-4, 1}, {1, 1}, {2, 2}, {6, 6}}) {
    set_genomic_num_threads(given);
    EXPECT_EQ(genomic_services_state().nthreads, stored) << given;
    set_second_num_threads(given);
    EXPECT_EQ(genomic_services_state().nthreadsiod, stored) << given;
  }
  reset_genomic_services_state();

  runtime::reset_thread_state();
  const int base = runtime::max_threads();
  // A count no call can report as the earlier maximum, so a call that left it alone would fail the
  // check.
  int32_t previous = -1;
  // The second argument receives the maximum from before the call. Counts of 0 and -1 only report
  // it, while 3 also becomes the new maximum, as the following call sees.
  exchange_num_threads(0, previous);
  EXPECT_EQ(previous, base);
  EXPECT_EQ(runtime::max_threads(), base);
  exchange_num_threads(3, previous);
  EXPECT_EQ(previous, base);
  EXPECT_EQ(runtime::max_threads(), 3);
  exchange_num_threads(-1, previous);
  EXPECT_EQ(previous, 3);
  EXPECT_EQ(runtime::max_threads(), 3);
  runtime::reset_thread_state();
}

// Both numbers are right-aligned in twelve columns, and the old level printed by one call is the
// level stored by the call before. A negative level is stored as given.
TEST(SetMsgLevel, PrintsTheChangeAndStoresTheLevel) {
  reset_genomic_options_state();
  EXPECT_EQ(orvex::test::capture_stdout([] { set_msg_level(0); }),
            " ** Setting MSG - old msg:           0 new msg:           0\n");
  EXPECT_EQ(orvex::test::capture_stdout([] { set_msg_level(101); }),
            " ** Setting MSG - old msg:           0 new msg:         101\n");
  EXPECT_EQ(genomic_options_state().msg, 101);
  EXPECT_EQ(orvex::test::capture_stdout([] { set_msg_level(-5); }),
            " ** Setting MSG - old msg:         101 new msg:          -5\n");
  EXPECT_EQ(genomic_options_state().msg, -5);
  reset_genomic_options_state();
}

TEST(ShowGenomicVersion, Report) {
  // This text depends on the build, so it is captured here and expected at the end of the report
  // instead of being written out.
  const std::string compiler = orvex::test::capture_stdout([] { model::print_compiler_info(); });
  struct Case {
    std::optional<std::string> stacksize;
    std::string shown;  // eight characters
  };
  // The value fills exactly eight columns: 64M gets five blanks after it, 1234567890 loses its
  // last two characters, and an unset variable shows as eight blanks.
  const Case cases[] = {{std::nullopt, "        "}, {"64M", "64M     "}, {"1234567890", "12345678"}};
  for (const auto& c : cases) {
    runtime::reset_thread_state();
    runtime::set_run_threads(3);
    // With recording on, the thread state lists the teams that were started. The checks below
    // expect the report to have run exactly one, of three threads.
    runtime::thread_state().record_teams = true;
    EnvVar env("OMP_STACKSIZE", c.stacksize);
    const std::string out = orvex::test::capture_stdout([] { SHOW_GENOMIC_VERSION(); });
    EXPECT_EQ(out,
              "Genomic module 1.316 no MKL  \n"
              "  OMP_NUM_THREADS=3 (supposed to be changed by options)\n"
              "  OMP_STACKSIZE=" +
                  c.shown + "\n" + compiler);
    ASSERT_EQ(runtime::thread_state().teams.size(), 1u);
    EXPECT_EQ(runtime::thread_state().teams[0].team, 3);
  }
  runtime::reset_thread_state();
}

TEST(GenomicCpuSeconds, SinglePrecisionProcessorTime) {
  static_assert(std::is_same_v<decltype(genomic_cpu_seconds()), float>);
  const float before = genomic_cpu_seconds();
  // Volatile keeps the compiler from dropping the loop, so processor time really passes between
  // the readings. The check still allows equal readings, as a coarse clock may not advance.
  volatile double sink = 0.0;
  for (int i = 0; i < 2000000; ++i) sink = sink + i * 0.5;
  const float after = genomic_cpu_seconds();
  EXPECT_GE(before, 0.0f);
  EXPECT_GE(after, before);
}

TEST(MeanReal8, ContiguousStridedAndEmpty) {
  std::vector<double> v;
  double sum = 0.0;
  for (int i = 1; i <= 21; ++i) {
    v.push_back(i * 0.25);
    sum += i * 0.25;
  }
  // The values run from 0.25 to 5.25 in steps of 0.25, so the mean is the middle one, 2.75.
  EXPECT_DOUBLE_EQ(mean_real8(v), sum / 21.0);  // 11 * 0.25
  // An empty input gives 0, not the NaN of 0 divided by 0.
  EXPECT_EQ(mean_real8(std::vector<double>{}), 0.0);
  // Column 2 of a 3 x 4 column-major matrix, then its row 2 (stride 3).
  runtime::Matrix<double> m(3, 4);
  // Tens digit for the row and units digit for the column: column index 2 holds 2, 12, 22 side by
  // side, and row index 1 holds 10 to 13, three elements apart in memory.
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 3; ++i) m(i, j) = 10.0 * i + j;
  EXPECT_DOUBLE_EQ(mean_real8(m.ref().col(2)), (2.0 + 12.0 + 22.0) / 3.0);
  EXPECT_DOUBLE_EQ(mean_real8(m.ref().row(1)), (10.0 + 11.0 + 12.0 + 13.0) / 4.0);
}

}  // namespace
}  // namespace orvex::genomic
