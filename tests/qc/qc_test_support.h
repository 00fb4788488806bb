// Helpers of the driver tests: a private temporary folder, whole-file reads
// and writes, and a run of the real orvex program (fork and exec, no shell)
// that returns its standard output and exit status.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../common/run_program.h"
#include "../common/temp_dir.h"
#include "../common/test_files.h"
#include "runtime/units.h"

namespace orvex::qc::testing {

// A fresh folder under the system temporary directory, removed afterwards.
class TempDir : public orvex::test::TempDir {
 public:
  TempDir() : orvex::test::TempDir("orvex_qc_") {}
};

using orvex::test::last_line;
using orvex::test::read_file;
using orvex::test::split_lines;
using orvex::test::write_file;

using orvex::test::run_program;
using orvex::test::RunResult;

// What `body` writes to a unit of its own (opened on a file of `dir`).
template <class F>
std::string capture(const TempDir& dir, F body) {
  const std::string path = dir.file("capture.log");
  runtime::OpenOptions o;
  o.file = path;
  o.status = runtime::OpenStatus::replace;
  int u = -1;
  EXPECT_EQ(runtime::open_first_free_unit(o, u, 100, 999), 0);
  body(static_cast<int32_t>(u));
  runtime::close_unit(u);
  return read_file(path);
}

#ifdef ORVEX_BINARY
// Runs the orvex program with `args` in the folder `cwd`.
inline RunResult run_orvex(const std::vector<std::string>& args, const std::string& cwd) {
  return run_program(ORVEX_BINARY, args, cwd);
}
#endif

}  // namespace orvex::qc::testing
