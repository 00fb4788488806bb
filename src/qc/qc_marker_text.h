// Small helpers that the quality-control input readers share: the effective log unit, minimal-width numbers, the
// elapsed-time line and the CPU-time progress lines of long scans.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/line_reader.h"

namespace orvex::qc {

// Opens an existing file for formatted reading on the first free unit from
// 10; 0 and the unit, or non-zero (unit -1).
int qc_open_old_formatted(std::string_view file, int32_t& unit);
// Next line of a reader cut to `max_chars`; false at the end or on error.
bool qc_next_line(orvex::runtime::LineReader& reader, std::string_view& line, size_t max_chars);
// Word k (1-based) of a list filled by qc_split_words, or a blank word when
// the line has fewer than k words.
std::string_view qc_word(const std::vector<std::string>& words, int32_t count, int32_t k);

// The unit itself when it is 0 or more and open, else -1 (screen only).
int32_t qc_effective_unit(int32_t unit);
// An integer in its minimal width.
std::string qc_i0(int64_t value);
// "   elapsed time                = " seconds with one decimal " sec.".
std::string qc_elapsed_text(double seconds);

// Progress of a long scan: a line "   elapsed " minutes " min. " lines " read"
// on standard output only, whenever more than 60 s of processor time passed
// since the previous one.
class QcProgress {
 public:
  QcProgress();
  void tick(int64_t lines);

 private:
  double mark_;
  double total_ = 0.0;
};

}  // namespace orvex::qc
