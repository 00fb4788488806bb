// Background start of another program through posix_spawnp.
#include "runtime/process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace orvex::runtime {

int start_program(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return EINVAL;
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (std::string& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  const int st = ::posix_spawnp(&pid, words[0].c_str(), nullptr, nullptr, pointers.data(), environ);
  if (st != 0) return st;
  // Reap it if it has already ended; a running program is left to itself.
  int status = 0;
  ::waitpid(pid, &status, WNOHANG);
  return 0;
}

}  // namespace orvex::runtime
