// Decompression speed of the gzip layer's reader against zlib's gzread (the
// reader before it): a gzip file streamed on one thread, and a BGZF file
// (bgzip) on 1, 2 and 8 threads; MB of text per second. The files are given.
// --no-zlib leaves zlib out (the ratios are then to the reader itself).
// Usage: bench_gzip_input FILE.gz [FILE.bgz] [--threads "1 2 8"] [--repeat R] [--no-zlib]
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genotypes/gzip_inflate.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;

namespace {

using orvex::bench::seconds_since;

double with_zlib(const std::string& file, int64_t& bytes) {
  const auto t0 = std::chrono::steady_clock::now();
  gzFile f = gzopen(file.c_str(), "rb");
  gzbuffer(f, 131072);
  std::vector<char> buf(size_t{1} << 20);
  bytes = 0;
  for (int k; (k = gzread(f, buf.data(), static_cast<unsigned>(buf.size()))) > 0;) bytes += k;
  gzclose(f);
  return seconds_since(t0);
}

double with_reader(const std::string& file, int threads, int64_t& bytes) {
  const auto t0 = std::chrono::steady_clock::now();
  orvex::genotypes::InflateReader r;
  r.open(file, threads);
  std::vector<char> buf(size_t{1} << 20);
  bytes = 0;
  for (int64_t k; (k = r.read(buf.data(), static_cast<int64_t>(buf.size()))) > 0;) bytes += k;
  return seconds_since(t0);
}

void report(const std::string& what, int64_t bytes, double secs, double base) {
  rt::write_line(rt::kStdoutUnit,
                 rt::fmt("(A,T40,F8.3,A,F9.1,A,F7.2,A)", what, secs, " s", static_cast<double>(bytes) / 1e6 / secs,
                         " MB/s", base / secs, " x zlib"));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::vector<int> threads = {1, 2, 8};
  int repeat = 2;
  bool zlib_too = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) {
      threads.clear();
      std::istringstream in(argv[++i]);
      for (int t; in >> t;) threads.push_back(t);
    } else if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--no-zlib") {
      zlib_too = false;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    rt::write_line(rt::kStdoutUnit,
                   "usage: bench_gzip_input FILE.gz [FILE.bgz] [--threads \"1 2 8\"] [--repeat R] [--no-zlib]");
    return 1;
  }
  for (const std::string& file : files) {
    rt::write_line(rt::kStdoutUnit, file + " (best of " + std::to_string(repeat) + ")");
    int64_t bytes = 0;
    double zlib = 1e30;
    if (zlib_too) {
      for (int r = 0; r < repeat; ++r) zlib = std::min(zlib, with_zlib(file, bytes));
      report("  zlib gzread, 1 thread", bytes, zlib, zlib);
    }
    for (int t : threads) {
      double best = 1e30;
      for (int r = 0; r < repeat; ++r) best = std::min(best, with_reader(file, t, bytes));
      report("  reader, " + std::to_string(t) + " thread(s)", bytes, best, zlib_too ? zlib : best);
    }
  }
  return 0;
}
