// Helpers of the run-time tests: a private temporary folder and whole-file
// reads and writes done with plain POSIX calls, independent of the unit layer.
#pragma once

#include "../common/temp_dir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvex::runtime::testing {

// A fresh folder under the system temporary directory, removed afterwards.
class TempDir : public orvex::test::TempDir {
 public:
  TempDir() : orvex::test::TempDir("orvex_rt_") {}
};

using orvex::test::ChangeDir;

inline std::string slurp(const std::string& name) {
  std::string out;
  const int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) return out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

inline void spit(const std::string& name, const std::string& bytes) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

inline std::string bytes_of(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

}  // namespace orvex::runtime::testing
