// Reading a text marker file (plain and gzip) into each genotype storage:
// int8, real64 and pack32, against the speed of reading the file's bytes.
// Usage: genotype_file_reading [animals markers [directory]]
// (default 50000 x 50000, about 2.5 GB of text, in $TMPDIR or /tmp).
// Stores that would not fit in memory are skipped.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genotypes/genotype_matrix.h"
#include "genotypes/marker_file_readers.h"
#include "genotypes/marker_file_scan.h"
#include "genotypes/packed_code.h"
#include "genotypes/stream_reader.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace og = orvex::genotypes;
namespace rt = orvex::runtime;

namespace {

using orvex::bench::now;

// MB is 10^6 bytes: 2.5e9 bytes in 5 s print as 500 MB/s. For gzip the caller passes the size of
// the uncompressed text, so the rates of both files compare directly. A nonzero status is only
// printed and does not stop the run.
void report(const std::string& what, int64_t bytes, double seconds, int status) {
  const double mb = static_cast<double>(bytes) / 1e6;
  rt::write_line(rt::kStdoutUnit,
                 rt::fmt("(A,T40,F10.1,' MB/s',F10.2,' s  status ',I0)", what, mb / seconds, seconds, status));
}

// Free physical memory at this moment. Both factors are widened before the product, which passes
// 32 bits at 4 GiB.
int64_t available_bytes() {
  return static_cast<int64_t>(sysconf(_SC_AVPHYS_PAGES)) * static_cast<int64_t>(sysconf(_SC_PAGE_SIZE));
}

// One line per animal: a 10-character prefix and one digit per marker.
void make_files(const std::string& plain, const std::string& gz, int32_t animals, int32_t markers) {
  // The fixed seed gives the same genotypes in every run of the same size.
  std::mt19937 rng(1);
  std::string line(static_cast<size_t>(10 + markers + 1), ' ');
  line.back() = '\n';
  std::FILE* f = std::fopen(plain.c_str(), "wb");
  gzFile z = gzopen(gz.c_str(), "wb1");
  // Drawn evenly from ten characters: 0, 1 and 2 three times each and 5 once, so about one
  // genotype in ten is 5.
  const char digits[] = "0120125012";
  for (int32_t a = 0; a < animals; ++a) {
    // Exactly 10 characters, "A00000001 " for the first animal, so the replacement keeps the line
    // length.
    const std::string id = rt::fmt("('A',I8.8,' ')", a + 1);
    line.replace(0, 10, id);
    for (int32_t m = 0; m < markers; ++m) line[static_cast<size_t>(10 + m)] = digits[rng() % 10];
    std::fwrite(line.data(), 1, line.size(), f);
    gzwrite(z, line.data(), static_cast<unsigned>(line.size()));
  }
  std::fclose(f);
  gzclose(z);
}

}  // namespace

int main(int argc, char** argv) {
  // The sizes count only as a pair; a single argument leaves both at their defaults.
  const int32_t animals = argc > 2 ? std::atoi(argv[1]) : 50000;
  const int32_t markers = argc > 2 ? std::atoi(argv[2]) : 50000;
  std::string dir = argc > 3 ? argv[3] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  const std::string plain = dir + "/orvex_bench_markers.txt";
  const std::string gz = dir + "/orvex_bench_markers.txt.gz";
  rt::write_line(rt::kStdoutUnit, rt::fmt("('animals ',I0,', markers ',I0)", animals, markers));
  double t = now();
  make_files(plain, gz, animals, markers);
  // Each line has 10 prefix characters, the markers and a newline: 50000 x 50011 = 2,500,550,000
  // bytes by default.
  const int64_t bytes = static_cast<int64_t>(animals) * (markers + 11);
  report("writing plain and gzip files", bytes, now() - t, 0);

  {  // the bytes alone
    // The file has just been written, so this normally measures the page cache rather than the
    // disk.
    t = now();
    const int fd = ::open(plain.c_str(), O_RDONLY);
    std::vector<char> buf(size_t{1} << 22);
    int64_t total = 0;
    ssize_t k;
    while ((k = ::read(fd, buf.data(), buf.size())) > 0) total += k;
    ::close(fd);
    report("read(2) of the plain file", total, now() - t, 0);
  }
  int32_t idw, pw, w, d, nm;
  // Scanned once, outside the timings; the readers below take pw and nm from it.
  og::scan_marker_file(plain, idw, pw, w, d, nm);
  // Sixteen genotypes to a 32-bit word, rounded up: 50000 markers take 3125 words, 50001 take
  // 3126.
  const int64_t words = (static_cast<int64_t>(nm) - 1) / 16 + 1;
  for (const std::string& file : {plain, gz}) {
    const std::string tag = file == plain ? "plain" : "gzip";
    {
      // Allocated before the clock starts, and freed at the end of its block, before the next
      // store's memory check.
      og::PackedMatrix32 p(words, animals);
      t = now();
      const int st = og::read_markers_pack32(file, 'T', 'N', pw, nm, animals, p.view());
      report("pack32 from " + tag, bytes, now() - t, st);
    }
    // One byte per genotype plus 1 GiB to spare, about 3.6e9 bytes at the default size.
    if (available_bytes() > static_cast<int64_t>(animals) * markers + (int64_t{1} << 30)) {
      og::Matrix<int8_t> s(markers, animals);
      t = now();
      const int st = og::read_markers_i1(file, 'T', 'N', pw, nm, animals, s.ref());
      report("int8 ('T') from " + tag, bytes, now() - t, st);
    } else {
      rt::write_line(rt::kStdoutUnit, "int8 store skipped: not enough memory");
    }
    // Eight bytes per genotype here, so about 21e9 bytes by default. This store has animals as its
    // first dimension, the int8 one markers.
    if (available_bytes() > 8 * static_cast<int64_t>(animals) * markers + (int64_t{1} << 30)) {
      og::Matrix<double> s(animals, markers);
      t = now();
      const int st = og::read_markers_r8(file, 'N', 'N', pw, nm, animals, s.ref());
      report("real64 ('N') from " + tag, bytes, now() - t, st);
    } else {
      rt::write_line(rt::kStdoutUnit, "real64 store skipped: not enough memory");
    }
  }
  {  // the byte-stream reader, one row at a time
    og::MARKER_FILE_POINTER r;
    std::vector<int8_t> row(static_cast<size_t>(markers));
    t = now();
    int st = og::stream_reader_open(r, plain, 20 * markers);
    // Every animal overwrites the same row, so memory stays at one row. The loop ends at the first
    // nonzero status, and the printed rate, which counts the whole file, then does not hold.
    for (int32_t a = 0; st == 0 && a < animals; ++a) st = og::stream_reader_read_genotypes_int8(r, pw, nm, row);
    report("stream reader rows (int8)", bytes, now() - t, st);
  }
  std::filesystem::remove(plain);
  std::filesystem::remove(gz);
  return 0;
}
