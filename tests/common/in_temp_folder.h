// A test that runs in its own temporary folder (files written on fixed units,
// such as fort.120 or the dumps, land there) and closes its units.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/units.h"
#include "temp_dir.h"

namespace orvex::test {

class InTempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
  }
  void TearDown() override {
    runtime::reset_units_state();
    std::filesystem::current_path(old_);
  }
  TempDir dir;

 private:
  std::filesystem::path old_;
};

// The same with the states a test uses put back to their start by `Reset`
// after entering the folder and again before leaving it.
template <void (*Reset)()>
class InTempFolderResetting : public InTempFolder {
 protected:
  void SetUp() override {
    InTempFolder::SetUp();
    Reset();
  }
  void TearDown() override {
    Reset();
    InTempFolder::TearDown();
  }
};

}  // namespace orvex::test
