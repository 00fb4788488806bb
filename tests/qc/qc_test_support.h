// Helpers of the driver tests: a private temporary folder, whole-file reads
// and writes, and a run of the real orvex program (fork and exec, no shell)
// that returns its standard output and exit status.
#pragma once

#include <fcntl.h>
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

namespace orvex::qc::testing {

// A fresh folder under the system temporary directory, removed afterwards.
class TempDir : public orvex::test::TempDir {
 public:
  TempDir() : orvex::test::TempDir("orvex_qc_") {}
};

using orvex::test::read_file;
using orvex::test::split_lines;
using orvex::test::write_file;

using orvex::test::run_program;
using orvex::test::RunResult;

#ifdef ORVEX_BINARY
// Runs the orvex program with `args` in the folder `cwd`.
inline RunResult run_orvex(const std::vector<std::string>& args, const std::string& cwd) {
  return run_program(ORVEX_BINARY, args, cwd);
}
#endif

}  // namespace orvex::qc::testing
