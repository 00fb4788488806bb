// Block-buffered line source and shared helpers of the quality-control input
// readers. Lines are cut out of multi-megabyte blocks with memchr, so a scan
// costs about one copy of the file's bytes.
#include "qc/qc_marker_text.h"

#include <algorithm>
#include <cstring>

#include "genotypes/gzip_layer.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;
namespace gt = orvex::genotypes;

int qc_open_old_formatted(std::string_view file, int32_t& unit) {
  unit = -1;
  const rt::OpenOptions o = rt::OpenOptions::old_for_reading(rt::trim_right(file));
  // A name that is blank after trimming is refused before any unit is tried, and the caller's unit
  // stays at -1.
  if (o.file.empty()) return -1;
  int u = -1;
  const int st = rt::open_first_free_unit(o, u, 10, 1000);
  if (st != 0) return st;
  unit = u;
  return 0;
}

bool qc_next_line(rt::LineReader& reader, std::string_view& line, size_t max_chars) {
  if (!reader.next(line)) return false;
  // Only the view is shortened, so no characters are copied. An empty line still returns true, and
  // false is left to the reader's own end or error.
  if (line.size() > max_chars) line = line.substr(0, max_chars);
  return true;
}

std::string_view qc_word(const std::vector<std::string>& words, int32_t count, int32_t k) {
  // The list may hold more or fewer entries than count, so k must pass both bounds; k = 1 gives
  // words[0].
  if (k < 1 || k > count || static_cast<size_t>(k) > words.size()) return {};
  return words[static_cast<size_t>(k - 1)];
}

int32_t qc_effective_unit(int32_t unit) { return (unit >= 0 && rt::unit_is_open(unit)) ? unit : -1; }

std::string qc_i0(int64_t value) { return rt::fmt("(I0)", static_cast<long long>(value)); }

std::string qc_elapsed_text(double seconds) {
  return "   elapsed time                = " + rt::fmt("(F0.1)", seconds) + " sec.";
}

QcProgress::QcProgress() : mark_(rt::cpu_time()) {}

void QcProgress::tick(int64_t lines) {
  const double now = rt::cpu_time();
  if (now - mark_ <= 60.0) return;
  // The mark moves only when a line is written, so shorter intervals add up until they pass 60 s.
  // Minutes are cut, not rounded: a total of 130 s prints 2.
  total_ += now - mark_;
  mark_ = now;
  rt::write_line(rt::kStdoutUnit,
                 "   elapsed " + qc_i0(static_cast<int64_t>(total_ / 60.0)) + " min. " + qc_i0(lines) + " read");
}

}  // namespace orvex::qc
