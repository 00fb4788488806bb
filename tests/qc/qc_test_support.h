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

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;  // standard output
};

// Runs `program` with `args` in the folder `cwd` (fork and exec, no shell);
// returns its standard output (and standard error when `with_stderr`) and its
// exit status.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd, bool with_stderr = false) {
  const std::string out_path = cwd + "/.stdout_capture";
  std::vector<std::string> argv_s;
  argv_s.push_back(program);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  RunResult r;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(127);
    dup2(fd, 1);
    if (with_stderr) {
      dup2(fd, 2);
    } else {
      const int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd >= 0) dup2(null_fd, 2);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
    r.status = WEXITSTATUS(wstatus);
  }
  r.out = read_file(out_path);
  std::filesystem::remove(out_path);
  return r;
}

#ifdef ORVEX_BINARY
// Runs the orvex program with `args` in the folder `cwd`.
inline RunResult run_orvex(const std::vector<std::string>& args, const std::string& cwd) {
  return run_program(ORVEX_BINARY, args, cwd);
}
#endif

}  // namespace orvex::qc::testing
