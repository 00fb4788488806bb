// Whole-file reads and writes and the lines of a text, for the tests of every
// area. Plain POSIX calls: independent of the unit layer
// that many of the tests check.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "temp_dir.h"  // ChangeDir

namespace orvex::test {

// The whole file as bytes ("" when it cannot be opened).
inline std::string read_file(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// Writes `bytes` as the whole file (created or truncated).
inline void write_file(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// The lines of a text without their line feeds; a last line without one counts.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// The last line of a text, without its end of line; empty for an empty text.
inline std::string last_line(const std::string& text) {
  const auto lines = split_lines(text);
  return lines.empty() ? std::string() : lines.back();
}

}  // namespace orvex::test
