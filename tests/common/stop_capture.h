// Captures what code writes to standard output (every unit flushed first):
// plainly, or under the run-time layer's throwing stops for tests of messages
// and fatal stops.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::test {

// Runs `f`, expecting a stop; returns what it wrote to standard output.
inline std::string expect_stop(const std::function<void()>& f) {
  runtime::set_stop_throws(true);
  ::testing::internal::CaptureStdout();
  bool stopped = false;
  try {
    f();
  } catch (const runtime::StopCalled& s) {
    stopped = true;
    EXPECT_NE(s.status, 0);
  }
  runtime::flush_unit(6);
  std::string out = ::testing::internal::GetCapturedStdout();
  runtime::set_stop_throws(false);
  EXPECT_TRUE(stopped) << "no stop; output: " << out;
  return out;
}

// Runs `f` and returns what it wrote to standard output.
inline std::string capture_stdout(const std::function<void()>& f) {
  runtime::set_stop_throws(true);
  ::testing::internal::CaptureStdout();
  try {
    f();
  } catch (const runtime::StopCalled&) {
    ADD_FAILURE() << "unexpected stop";
  }
  runtime::flush_unit(6);
  std::string out = ::testing::internal::GetCapturedStdout();
  runtime::set_stop_throws(false);
  return out;
}

// Ends a capture begun with ::testing::internal::CaptureStdout(): flushes every
// unit and the C stream, and returns what was written.
inline std::string captured_stdout() {
  runtime::flush_all_units();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// Runs `body` and returns what it wrote to standard output; a stop ends the
// test program as it would end the run.
inline std::string output_of(const std::function<void()>& body) {
  ::testing::internal::CaptureStdout();
  body();
  return captured_stdout();
}

}  // namespace orvex::test
