// Tests of the program stops and of the BLAS/LAPACK argument-error handler.
#include <gtest/gtest.h>

#include "runtime/blas_lapack.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "test_files.h"

namespace orvex::runtime {
namespace {

using testing::read_file;
using testing::TempDir;

// Checks which status a stop ends with and what text it leaves on unit 6 and in files still open.
// With set_stop_throws(true) a stop surfaces as a StopCalled exception, so one process can go
// through many stops, and the tests catch it to get the status back. Screen text is checked by
// pointing unit 6 at a file before the stop, then closing the unit and reading that file. The last
// test turns throwing off and looks at the exit codes of child processes instead.
class Stops : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_units_state();
    set_stop_throws(true);
  }
  void TearDown() override {
    set_stop_throws(false);
    reset_units_state();
  }
  // Sends unit 6 to a file for the duration of a check.
  void capture_screen() {
    OpenOptions o;
    o.file = screen_file();
    // Captures within one test share a file; replace drops the previous text, which the check for
    // an empty screen relies on.
    o.status = OpenStatus::replace;
    ASSERT_EQ(open_unit(6, o), 0);
  }
  std::string screen() {
    // Closing comes first so that buffered text reaches the file and the next capture can connect
    // unit 6 afresh.
    close_unit(6);
    return read_file(screen_file());
  }
  std::string screen_file() const { return dir.file("screen.txt"); }
  TempDir dir;
};

int stop_status(void (*f)()) {
  try {
    f();
  } catch (const StopCalled& s) {
    return s.status;
  }
  // Reached only when f returns; -100 matches no expected status, so a stop that fails to stop
  // fails the check.
  return -100;
}

TEST_F(Stops, StatusesAndMessage) {
  EXPECT_EQ(stop_status([] { fatal_stop(); }), 1);
  EXPECT_EQ(stop_status([] { normal_stop(); }), 0);
  capture_screen();
  EXPECT_EQ(stop_status([] { fatal_stop("Program halted."); }), 1);
  EXPECT_EQ(screen(), "Program halted.\n");
}

TEST_F(Stops, ListAndLinesBeforeTheStop) {
  capture_screen();
  EXPECT_EQ(stop_status([] { stop_with_list("count", 3, "of", 4); }), 1);
  // The integers stand right-aligned in 12 columns, so 11 blanks precede the 3.
  EXPECT_EQ(screen(), " count           3 of           4\n");
  capture_screen();
  // Each text is a line as it stands: no leading blank, trailing blanks kept.
  EXPECT_EQ(stop_status([] { stop_with_lines({"first line ", std::string("second") + " line"}); }), 1);
  EXPECT_EQ(screen(), "first line \nsecond line\n");
  capture_screen();
  EXPECT_EQ(stop_status([] { stop_with_lines({}); }), 1);
  EXPECT_EQ(screen(), "");
}

TEST_F(Stops, StopFlushesOpenUnits) {
  OpenOptions o;
  o.file = dir.file("report.txt");
  ASSERT_EQ(open_unit(33, o), 0);
  ASSERT_EQ(write_line(33, "buffered line"), 0);
  EXPECT_EQ(stop_status([] { fatal_stop(); }), 1);
  // Unit 33 is still connected here, so the line is in the file only if the stop flushed it.
  EXPECT_EQ(read_file(dir.file("report.txt")), "buffered line\n");
}

TEST_F(Stops, XerblaFromLapackReachesOurs) {
  struct Case {
    char uplo;
    BlasInt n, lda;
    const char* message;
  };
  // Parameters count from 1 as uplo, n, a, lda: n = -1 is number 2, and lda = 1 below n = 3 is
  // number 4.
  const Case cases[] = {
      {'U', -1, 1, " ** On entry to DPOTRF parameter number  2 had an illegal value\n"},
      {'X', 1, 1, " ** On entry to DPOTRF parameter number  1 had an illegal value\n"},
      {'L', 3, 1, " ** On entry to DPOTRF parameter number  4 had an illegal value\n"},
  };
  for (const auto& c : cases) {
    capture_screen();
    std::vector<double> a(9, 1.0);
    BlasInt info = 0;
    int status = -100;
    try {
      dpotrf_(&c.uplo, &c.n, a.data(), &c.lda, &info, 1);
    } catch (const StopCalled& s) {
      status = s.status;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(screen(), c.message);
  }
}

TEST_F(Stops, XerblaTrimsTheNameAndFormatsI2) {
  struct Case {
    std::string name;
    BlasInt info;
    const char* message;
  };
  // The number gets two columns: 3 is padded to " 3", and 123 does not fit and turns into two
  // asterisks.
  const Case cases[] = {
      {"DTRSM ", 11, " ** On entry to DTRSM parameter number 11 had an illegal value\n"},
      {"DGEMM", 3, " ** On entry to DGEMM parameter number  3 had an illegal value\n"},
      {"XYZ", 123, " ** On entry to XYZ parameter number ** had an illegal value\n"},
  };
  for (const auto& c : cases) {
    capture_screen();
    int status = -100;
    try {
      xerbla_(c.name.data(), &c.info, c.name.size());
    } catch (const StopCalled& s) {
      status = s.status;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(screen(), c.message);
  }
}

void call_dpotrf_with_negative_order() {
  const BlasInt n = -1;
  const BlasInt lda = 1;
  BlasInt info = 0;
  double a = 0;
  dpotrf_("U", &n, &a, &lda, &info, 1);
}

TEST(StopsForReal, ExitStatuses) {
  // The threadsafe style runs the test binary anew for each child instead of continuing from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  set_stop_throws(false);
  EXPECT_EXIT(fatal_stop("bye"), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(normal_stop(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(call_dpotrf_with_negative_order(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace orvex::runtime
