// Helpers of the model tests: small text files in a private folder, and units
// opened on them for reading.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../common/temp_dir.h"
#include "runtime/units.h"

namespace orvex::model::testing {

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Opens `path` on `unit` for formatted sequential reading.
inline void open_for_reading(int unit, const std::string& path) {
  runtime::OpenOptions o;
  o.file = path;
  o.status = runtime::OpenStatus::old;
  o.action = runtime::OpenAction::read;
  ASSERT_EQ(runtime::open_unit(unit, o), 0) << path;
}

inline std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

using orvex::test::ChangeDir;

}  // namespace orvex::model::testing
