// Cost of the marker-file part of a quality-control run on a generated text
// file: the quick checks' line count and first-line check, the whole-file
// format check and the read into the "pack32" store, against one plain pass
// over the same bytes. Default 5,000 animals x 50,000 markers (250 MB);
// --full makes it 50,000 x 50,000 (2.5 GB).
// Usage: bench_qc_read [--full] [animals markers] [folder]
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "hashing/hash_table.h"
#include "qc/qc_marker_check.h"
#include "qc/qc_marker_format.h"
#include "qc/qc_marker_read.h"
#include "qc/qc_marker_text.h"
#include "qc/qc_messages.h"
#include "runtime/line_reader.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;
using namespace orvex::qc;

namespace {

using orvex::bench::seconds_since;

// MB means 10^6 bytes here, so 250 MB in 0.5 s prints as 500.0 MB/s. The seconds start at column
// 34, so a label may take at most 33 characters.
void report(const char* what, double bytes, double secs) {
  rt::write_fmt(rt::kStdoutUnit, "(A,T34,F9.3,A,F10.1,A)", what, secs, " s", bytes / 1e6 / secs, " MB/s");
}

// Identifier field of 10 characters, one blank, then the genotype digits.
bool write_marker_file(const std::string& path, int64_t animals, int64_t markers) {
  rt::OpenOptions o;
  o.file = path;
  o.status = rt::OpenStatus::replace;
  o.form = rt::OpenForm::unformatted;
  o.access = rt::OpenAccess::stream;
  o.action = rt::OpenAction::write;
  int u = -1;
  if (rt::open_first_free_unit(o, u) != 0) return false;
  // One buffer serves every animal: 10 identifier bytes, the blank at index 10, the digits from
  // index 11 and one byte for the newline. The blank is set here and never overwritten.
  std::string line(static_cast<size_t>(11 + markers + 1), ' ');
  // The fixed start value gives the same genotypes in each run. It must not be zero, because the
  // shifts and xors below would then yield zero for ever.
  uint64_t x = 88172645463325252ull;
  const char digits[4] = {'0', '1', '2', '5'};
  for (int64_t a = 1; a <= animals; ++a) {
    std::string id = std::to_string(a);
    // Right-justifies the number in the 10 columns: 123 lands at indexes 7 to 9. Numbers only grow
    // from line to line, so no digit of an earlier, longer one can be left in front.
    line.replace(10 - id.size(), id.size(), id);
    // One 64-bit draw supplies 32 genotypes of two bits each. With 50000 markers, the 1563rd draw
    // fills just the last 16.
    for (int64_t m = 0; m < markers; m += 32) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // A copy is shifted, so that the generator's own state stays whole for the next draw.
      uint64_t bits = x;
      for (int64_t k = m; k < markers && k < m + 32; ++k, bits >>= 2)
        line[static_cast<size_t>(11 + k)] = digits[bits & 3u];
    }
    line.back() = '\n';
    if (rt::stream_write(u, line.data(), line.size()) != 0) return false;
  }
  return rt::close_unit(u) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t animals = 5000;
  int64_t markers = 50000;
  std::string folder = std::filesystem::temp_directory_path().string();
  int pos = 1;
  if (argc > pos && std::string(argv[pos]) == "--full") {
    animals = 50000;
    ++pos;
  }
  // Two or more remaining arguments are read as the sizes and override --full; a single one is the
  // folder. Text in place of a number becomes 0 and ends in the usage message.
  if (argc > pos + 1) {
    animals = std::atoll(argv[pos]);
    markers = std::atoll(argv[pos + 1]);
    pos += 2;
  }
  if (argc > pos) folder = argv[pos];
  if (animals <= 0 || markers <= 0) {
    rt::write_line(rt::kStdoutUnit, "usage: bench_qc_read [--full] [animals markers] [folder]");
    return 1;
  }
  std::string templ = folder + "/orvex_bench_qc_read_XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer ending in a null
  // character.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return 1;
  const std::string dir = buf.data();
  const std::string file = dir + "/markers.txt";
  if (!write_marker_file(file, animals, markers)) {
    rt::write_line(rt::kStdoutUnit, "cannot write the marker file in " + dir);
    std::filesystem::remove_all(dir);
    return 1;
  }
  // Each step's rate is based on the full file size, which makes the rates directly comparable.
  const double bytes = static_cast<double>(std::filesystem::file_size(file));
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,I0,A,F0.1,A)", "marker file: ", static_cast<long long>(animals),
                " animals x ", static_cast<long long>(markers), " markers, ", bytes / 1e6, " MB");

  // One plain pass: every line cut out of the blocks, nothing else.
  auto t0 = std::chrono::steady_clock::now();
  int64_t lines = 0;
  {
    orvex::runtime::LineReader r;
    std::string_view line;
    r.open(file);
    while (r.next(line)) ++lines;
  }
  const double t_pass = seconds_since(t0);
  report("one pass over the bytes", bytes, t_pass);

  int32_t status = 0;
  int32_t count = 0;
  t0 = std::chrono::steady_clock::now();
  qc_count_line(file, count, 0, status);
  MarkerLayout first;
  qc_genomic_parse_text_quick(file, first, 0, status);
  const double t_quick = seconds_since(t0);
  report("quick checks (count, first line)", bytes, t_quick);

  t0 = std::chrono::steady_clock::now();
  // The read further down takes its identifier width, leading columns and marker count from this
  // layout, so the check has to run first.
  MarkerLayout layout;
  int32_t nlines = 0;
  qc_genomic_parse_text_all(file, layout, nlines, 0, false, status);
  const double t_check = seconds_since(t0);
  report("whole-file format check", bytes, t_check);
  if (status != 0 || nlines != animals) rt::write_line(rt::kStdoutUnit, "unexpected check status");

  // Three 4-byte words hold the 10-character identifiers. 5000 animals get 7142 slots, about 70 %
  // filled. Table and store are set up before the clock starts, so their allocation is not timed.
  orvex::hashing::hash_table table;
  orvex::hashing::hash_table_init(
      table, 3, static_cast<int64_t>(static_cast<double>(animals) / static_cast<double>(0.7f)), 4, "mem", false);
  // Sixteen genotypes share a 32-bit word, rounded up per animal: 50000 markers take 3125 words,
  // 17 would take 2.
  std::vector<int32_t> store(static_cast<size_t>((markers - 1) / 16 + 1) * static_cast<size_t>(animals));
  MarkerStores stores;
  stores.pack32 = &store;
  t0 = std::chrono::steady_clock::now();
  qc_genomic_read_text_markers(file, table, layout.id_width, layout.leading_columns, layout.n_markers, false, 1, 1,
                               static_cast<int32_t>(animals), 0, status, stores);
  const double t_read = seconds_since(t0);
  report("read into pack32", bytes, t_read);
  if (status != 0) rt::write_line(rt::kStdoutUnit, "unexpected read status");

  const double total = t_quick + t_check + t_read;
  report("checks + read, total", bytes, total);
  // The plain pass is not part of the total: 0.35 s of checks and read against a 0.10 s pass
  // prints 3.50.
  rt::write_fmt(rt::kStdoutUnit, "(A,F0.2,A)", "total / one pass = ", total / t_pass, " passes");
  std::filesystem::remove_all(dir);
  return 0;
}
