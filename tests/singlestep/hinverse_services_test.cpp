// The single-step matrix printer byte for byte (default row format, a given
// edit descriptor of any length, titles) and the module's interval timer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "../common/stop_capture.h"
#include "runtime/clock.h"
#include "runtime/matrix_ref.h"
#include "singlestep/hinverse_services.h"

namespace orvex::singlestep {
namespace {

using runtime::Matrix;

TEST(MatrixPrinter, MembersByteForByte) {
  const Matrix<double> id = Matrix<double>::from_rows({{1.0, 0.0}, {0.0, 1.0}});
  const Matrix<double> r = Matrix<double>::from_rows({{1.5, -2.25, 1234567.0}, {0.001, 0.0, -1.0}});
  struct Case {
    const char* name;
    std::function<void()> print;
    const char* expected;
  };
  const Case cases[] = {
      // Two lines of two 12-character G12.4 fields.
      {"plain identity", [&] { print_matrix_rows(2, id); }, "   1.000       0.000    \n   0.000       1.000    \n"},
      {"titled, blanks cut", [&] { print_matrix_rows(2, id, "Sigma inv:   "); },
       "Sigma inv:\n   1.000       0.000    \n   0.000       1.000    \n"},
      {"rectangular G12.4", [&] { print_matrix_rows_plain(2, 3, r); },
       "   1.500      -2.250      0.1235E+07\n  0.1000E-02   0.000      -1.000    \n"},
      {"edit descriptor, trailing blanks cut", [&] { print_matrix_rows_format(2, 3, r, "F8.2  "); },
       "    1.50   -2.25********\n    0.00    0.00   -1.00\n"},
      // Longer than the 11 characters a 16-character row format would hold.
      {"long edit descriptor", [&] { print_matrix_rows(2, id, "T", "1X,ES12.4E3,','"); },
       "T\n  1.0000E+000,  0.0000E+000,\n  0.0000E+000,  1.0000E+000,\n"},
      {"no rows: title only", [&] { print_matrix_rows_titled_format(0, 3, r, "empty", "F4.1"); }, "empty\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(test::capture_stdout(c.print), c.expected) << c.name;
  EXPECT_EQ(row_format("G12.4   "), "(*(G12.4))");
}

TEST(MatrixPrinter, UnusableEditDescriptorIsAStatus) {
  const Matrix<double> id = Matrix<double>::from_rows({{1.0}});
  int st = 0;
  const std::string out = test::capture_stdout([&] { st = print_matrix_rows(1, id, "t", "Q9"); });
  EXPECT_NE(st, 0);
  EXPECT_EQ(out, "t\n");
}

TEST(HinverseTimer, StartsReadingsAndWrap) {
  using namespace std::chrono_literals;
  reset_hinverse_state();
  double s = -1.0;
  hinverse_timer_stop("end", &s);  // the first use starts the timer
  EXPECT_GE(s, 0.0);
  EXPECT_LT(s, 1.0);
  hinverse_timer_start("start");
  std::this_thread::sleep_for(30ms);
  hinverse_timer_stop("stop", &s);
  EXPECT_GE(s, 0.03);
  hinverse_timer_start("end");  // not a restart
  hinverse_timer_stop("end", &s);
  EXPECT_GE(s, 0.03);
  hinverse_timer_stop("begin", &s);  // two starts in a row measure from the second
  EXPECT_EQ(s, 0.0);
  hinverse_timer_start("start");
  hinverse_timer_stop("stop", &s);
  EXPECT_LT(s, 0.03);

  struct Case {
    int32_t saved, current, rate, max;
    double seconds;
  };
  const Case cases[] = {
      {100, 350, 1000, 2147483647, 0.25},
      {2147483000, 353, 1000, 2147483647, 1.0},  // across the wrap: (647 + 353) / 1000
      {900, 100, 10, 1000, 20.0},
      {7, 7, 1000, 1000, 0.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(runtime::Stopwatch::seconds_between(c.saved, c.current, c.rate, c.max), c.seconds) << c.saved;
}

}  // namespace
}  // namespace orvex::singlestep
