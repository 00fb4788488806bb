// Runs a piece of code under the run-time layer's throwing stops and captures
// what it writes to standard output: for tests of messages and fatal stops.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace orvex::test
