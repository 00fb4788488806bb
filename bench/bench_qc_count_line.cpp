// Throughput of the quality-control line counts on a generated marker-like
// file (default 200 MB): the plain count through the unit layer and the count
// of the same lines compressed with gzip.
// Usage: bench_qc_count_line [megabytes] [folder] [markers per line]
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_util.h"
#include "qc/qc_messages.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;

namespace {

using orvex::bench::seconds_since;

// The rate is in units of 1e6 bytes per second, and the line count is printed beside it so that it
// can be compared with the number written.
void report(const char* what, double bytes, double secs, int32_t lines) {
  rt::write_fmt(rt::kStdoutUnit, "(A,T24,F10.1,A,F8.3,A,I12,A)", what, bytes / 1e6 / secs, " MB/s", secs, " s",
                lines, " lines");
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 200;
  const std::string folder = argc > 2 ? argv[2] : ".";
  const int64_t markers = argc > 3 ? std::atoll(argv[3]) : 50000;
  // atoll gives 0 for text that is not a number, so such arguments end here too.
  if (megabytes <= 0 || markers <= 0) {
    rt::write_line(rt::kStdoutUnit, "usage: bench_qc_count_line [megabytes] [folder] [markers per line]");
    return 1;
  }
  const std::string plain = folder + "/bench_qc_count_line.txt";
  const std::string packed = plain + ".gz";
  std::string line = "      ANIMAL0001 ";
  // The digits cycle 0, 1, 2, since 7 leaves remainder 1 on division by 3.
  for (int64_t m = 0; m < markers; ++m) line += static_cast<char>('0' + (m * 7) % 3);
  line += '\n';
  // With the defaults a line is 17 + 50000 + 1 = 50018 bytes, giving 3998 lines; a line longer
  // than the requested size still gives one.
  const int64_t nlines = std::max<int64_t>(1, megabytes * 1000000 / static_cast<int64_t>(line.size()));

  std::FILE* f = std::fopen(plain.c_str(), "wb");
  // Level 1 is zlib's fastest compression.
  gzFile gz = gzopen(packed.c_str(), "wb1");
  if (!f || !gz) {
    rt::write_line(rt::kStdoutUnit, "cannot create the files in " + folder);
    return 1;
  }
  for (int64_t i = 0; i < nlines; ++i) {
    std::fwrite(line.data(), 1, line.size(), f);
    gzwrite(gz, line.data(), static_cast<unsigned>(line.size()));
  }
  // Both closes must come before the counts: they flush buffered data, and gzclose also writes the
  // gzip trailer.
  std::fclose(f);
  gzclose(gz);
  // Uncompressed size, used for both passes, so the gzip rate is per byte of text, not per
  // compressed byte read.
  const double bytes = static_cast<double>(nlines) * static_cast<double>(line.size());
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,I0,A)", "lines: ", nlines,
                "  bytes per line: ", static_cast<int64_t>(line.size()), "");

  int32_t count = 0, status = 0;
  auto t0 = std::chrono::steady_clock::now();
  orvex::qc::qc_count_line(plain, count, 0, status);
  report("qc_count_line", bytes, seconds_since(t0), count);
  t0 = std::chrono::steady_clock::now();
  orvex::qc::qc_count_gzip_line(packed, count, 0, status);
  report("qc_count_gzip_line", bytes, seconds_since(t0), count);
  std::remove(plain.c_str());
  std::remove(packed.c_str());
  return 0;
}
