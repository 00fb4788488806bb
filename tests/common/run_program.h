// Runs a program of the build (fork and exec, no shell) in a folder and
// returns its standard output and exit status: the tests that check what a
// whole program prints and how it ends.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"

namespace orvex::test {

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

// Runs plink1.9 from Debian's package, an oracle of several tests, with `args`
// in the current folder: its exit status, -1 when it is not installed and -2
// when it did not exit normally.
inline int run_plink(const std::vector<std::string>& args) {
  const std::string exe = "/usr/bin/plink1.9";
  if (access(exe.c_str(), X_OK) != 0) return -1;
  const RunResult r = run_program(exe, args, std::filesystem::current_path().string());
  return r.status < 0 ? -2 : r.status;
}

}  // namespace orvex::test
