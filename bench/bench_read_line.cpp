// Throughput of the unit layer's text path: writes a generated text file
// (default 1 GB) with write_line, then reads it line by line with read_line
// and compares with a plain read() of the same bytes in 4 MiB blocks.
// Usage: bench_read_line [megabytes] [folder] [longest line]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/format.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(const char* what, double bytes, double secs, int64_t lines) {
  rt::write_fmt(rt::kStdoutUnit, "(A,T26,F10.1,A,F8.3,A,I12,A)", what, bytes / 1e6 / secs, " MB/s", secs, " s",
                lines, " lines");
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 1000;
  const std::string folder = argc > 2 ? argv[2] : ".";
  const std::string file = folder + "/bench_read_line.txt";
  const size_t longest = argc > 3 ? static_cast<size_t>(std::atoll(argv[3])) : 20000;
  if (megabytes <= 0 || longest < 20) {
    rt::write_line(rt::kStdoutUnit, "usage: bench_read_line [megabytes] [folder] [longest line, at least 20]");
    return 1;
  }
  const int64_t target = megabytes * 1000000;

  // Genotype-like lines: an identifier and a run of digits of varying length.
  rt::OpenOptions o;
  o.file = file;
  o.status = rt::OpenStatus::replace;
  if (rt::open_unit(10, o) != 0) {
    rt::write_line(rt::kStdoutUnit, "cannot create " + file);
    return 1;
  }
  // A pool of lines made beforehand, so that the timing is the unit layer's.
  std::vector<std::string> pool(512);
  uint32_t seed = 1;
  for (size_t k = 0; k < pool.size(); ++k) {
    seed = seed * 1664525u + 1013904223u;
    const size_t len = 10 + (seed >> 12) % (longest - 9);
    std::string& l = pool[k];
    l = "ANIMAL" + std::to_string(k) + " ";
    for (size_t i = l.size(); i < len; ++i) l += static_cast<char>('0' + (i * 7 + k) % 3);
  }
  std::string line;
  int64_t written = 0, lines = 0;
  auto t0 = std::chrono::steady_clock::now();
  while (written < target) {
    const std::string& l = pool[static_cast<size_t>(lines) % pool.size()];
    if (rt::write_line(10, l) != 0) {
      rt::write_line(rt::kStdoutUnit, "write failed");
      return 1;
    }
    written += static_cast<int64_t>(l.size()) + 1;
    ++lines;
  }
  if (rt::close_unit(10) != 0) {
    rt::write_line(rt::kStdoutUnit, "close failed");
    return 1;
  }
  report("write_line", static_cast<double>(written), seconds_since(t0), lines);

  // Plain write() of the same amount in 4 MiB blocks: the ceiling for writing.
  {
    const std::string raw = folder + "/bench_read_line.raw";
    std::vector<char> buf(size_t{4} << 20, '1');
    const int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int64_t total = 0;
    t0 = std::chrono::steady_clock::now();
    while (fd >= 0 && total < written) {
      const ssize_t n = ::write(fd, buf.data(), buf.size());
      if (n <= 0) break;
      total += n;
    }
    if (fd >= 0) ::close(fd);
    report("write() 4 MiB blocks", static_cast<double>(total), seconds_since(t0), 0);
    ::unlink(raw.c_str());
  }

  // Plain read() of the bytes: the ceiling.
  {
    std::vector<char> buf(size_t{4} << 20);
    const int fd = ::open(file.c_str(), O_RDONLY);
    int64_t total = 0;
    t0 = std::chrono::steady_clock::now();
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += n;
    ::close(fd);
    report("read() 4 MiB blocks", static_cast<double>(total), seconds_since(t0), 0);
  }

  // read_line over the same file.
  {
    o.status = rt::OpenStatus::old;
    rt::open_unit(10, o);
    int64_t total = 0, count = 0;
    t0 = std::chrono::steady_clock::now();
    while (rt::read_line(10, line) == rt::kIostatOk) {
      total += static_cast<int64_t>(line.size()) + 1;
      ++count;
    }
    const double secs = seconds_since(t0);
    rt::close_unit(10, true);
    report("read_line", static_cast<double>(total), secs, count);
  }
  return 0;
}
