// Throughput of the format engine: formatted writes and reads of numeric
// records, list-directed parsing of integers and a marker-file style line.
// Usage: bench_format [records]   (default 10000000)
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace {

using orvex::runtime::Format;
using orvex::runtime::OutItem;
using Clock = std::chrono::steady_clock;

using orvex::bench::seconds_since;

// Both rates are in units of 1e6: bytes per second as MB/s and count per second as M/s, where
// count may be records, values or fields.
void report(const char* what, int64_t count, const char* unit, double bytes, double secs) {
  orvex::runtime::write_line(orvex::runtime::kStdoutUnit,
                             orvex::runtime::fmt("(A,T44,I12,1X,A,F10.3,' s',F12.1,' MB/s',F10.2,' M/s')", what,
                                                 count, unit, secs, bytes / secs / 1e6, count / secs / 1e6));
}

}  // namespace

int main(int argc, char** argv) {
  int64_t n = argc > 1 ? std::atoll(argv[1]) : 10'000'000;
  if (n < 1) n = 1;
  // Parsed values are added to this volatile, so the compiler cannot discard the reads that
  // produce them.
  volatile double sink = 0;

  // 1. Formatted output through the allocation-free append, flushed in blocks.
  {
    // Looked up once outside the loop, so this part times the formatting without the cache lookup
    // that part 2 includes.
    const Format& f = orvex::runtime::cached_format("(I10,F12.4)");
    std::string buf;
    buf.reserve(1 << 20);
    std::vector<OutItem> items(2);
    double bytes = 0;
    auto t0 = Clock::now();
    for (int64_t k = 0; k < n; ++k) {
      items[0] = orvex::runtime::out_item(static_cast<int>(k));
      items[1] = orvex::runtime::out_item(static_cast<double>(k) * 0.3217 - 12345.678);
      orvex::runtime::format_append(buf, f, items);
      buf.push_back('\n');
      // A record takes 10 + 12 characters plus the line end, 23 bytes. Emptying the buffer above
      // 1048512 bytes therefore keeps it below the 1048576 reserved, and it does not grow.
      if (buf.size() > (1 << 20) - 64) {
        bytes += static_cast<double>(buf.size());
        buf.clear();
      }
    }
    // Adds the last block, which never reached the limit and so was not counted in the loop.
    bytes += static_cast<double>(buf.size());
    report("write (I10,F12.4) format_append", n, "records", bytes, seconds_since(t0));
  }
  // 2. The convenience form: format text looked up in the cache every time.
  {
    int64_t m = n / 4;
    double bytes = 0;
    auto t0 = Clock::now();
    for (int64_t k = 0; k < m; ++k) {
      std::string s = orvex::runtime::fmt("(I10,F12.4)", static_cast<int>(k), static_cast<double>(k) * 0.3217);
      // The extra byte stands for a line end, which keeps the MB/s comparable with part 1.
      bytes += static_cast<double>(s.size() + 1);
    }
    report("write (I10,F12.4) fmt()", m, "records", bytes, seconds_since(t0));
  }
  // 3. Formatted input of the same records.
  {
    // The reads cycle through 1000 records built beforehand, so producing the text stays out of
    // the time.
    const int64_t distinct = 1000;
    std::vector<std::string> recs;
    for (int64_t k = 0; k < distinct; ++k)
      recs.push_back(
          orvex::runtime::fmt("(I10,F12.4)", static_cast<int>(k * 7919), static_cast<double>(k) * 1.37 - 500.0));
    const Format& f = orvex::runtime::cached_format("(I10,F12.4)");
    int32_t i = 0;
    double x = 0;
    // The references are bound to i and x once; each read then stores into these same variables,
    // which must outlive refs.
    std::vector<orvex::runtime::InRef> refs = orvex::runtime::in_refs(i, x);
    double bytes = 0;
    auto t0 = Clock::now();
    for (int64_t k = 0; k < n; ++k) {
      const std::string& r = recs[static_cast<size_t>(k % distinct)];
      if (orvex::runtime::read_formatted(r, f, refs) != 0) return 1;
      sink = sink + x + i;
      bytes += static_cast<double>(r.size() + 1);
    }
    report("read (I10,F12.4) read_formatted", n, "records", bytes, seconds_since(t0));
  }
  // 4. List-directed parse of integers, 1000 per line.
  {
    std::string line;
    // Spreads the values over -500000 to 500002 with mixed signs and lengths: k = 1 gives -492081,
    // and k = 127 gives 1005713 % 1000003 - 500000 = -494290.
    for (int k = 0; k < 1000; ++k) line += " " + std::to_string((k * 7919) % 1000003 - 500000);
    std::vector<int32_t> v(1000);
    std::vector<orvex::runtime::InRef> refs = orvex::runtime::in_refs(v);
    // At least one line is parsed even when n is below 1000; the report counts lines * 1000, which
    // can differ from n.
    int64_t lines = std::max<int64_t>(n / 1000, 1);
    auto t0 = Clock::now();
    for (int64_t k = 0; k < lines; ++k) {
      if (orvex::runtime::list_read_string(line, refs) != 0) return 1;
      sink = sink + v[7];
    }
    report("list-directed integers", lines * 1000, "values",
           static_cast<double>(lines) * static_cast<double>(line.size() + 1), seconds_since(t0));
  }
  // 5. A marker-file line: identifier and 50000 one-digit genotypes.
  {
    std::string line = "ANIMAL0001";
    // As 31 % 3 is 1, the digits simply repeat 0, 1, 2. With the ten-character identifier the line
    // exactly fills the format below.
    for (int k = 0; k < 50000; ++k) line.push_back(static_cast<char>('0' + (k * 31) % 3));
    const Format& f = orvex::runtime::cached_format("(A10,50000I1)");
    std::string id;
    std::vector<int32_t> g(50000);
    std::vector<orvex::runtime::InRef> refs = orvex::runtime::in_refs(id, g);
    int64_t lines = std::max<int64_t>(n / 50000, 1);
    auto t0 = Clock::now();
    for (int64_t k = 0; k < lines; ++k) {
      if (orvex::runtime::read_formatted(line, f, refs) != 0) return 1;
      sink = sink + g[11];
    }
    // Only the genotypes count as fields, while the bytes include the identifier and a line end.
    report("read (A10,50000I1)", lines * 50000, "fields",
           static_cast<double>(lines) * static_cast<double>(line.size() + 1), seconds_since(t0));
  }
  return sink == 12345.0 ? 2 : 0;
}
