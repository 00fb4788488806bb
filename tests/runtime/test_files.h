// Helpers of the run-time tests: a private temporary folder, the shared
// whole-file reads and writes, and byte strings.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "../common/temp_dir.h"
#include "../common/test_files.h"

namespace orvex::runtime::testing {

// A fresh folder under the system temporary directory, removed afterwards.
class TempDir : public orvex::test::TempDir {
 public:
  TempDir() : orvex::test::TempDir("orvex_rt_") {}
};

using orvex::test::ChangeDir;
using orvex::test::read_file;
using orvex::test::write_file;

inline std::string bytes_of(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

}  // namespace orvex::runtime::testing
