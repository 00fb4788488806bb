// Reader of the allele-frequency file. Every marker needs its line: an empty
// or short file is refused, and so is a frequency outside 0..1.
#include "qc/qc_maf.h"

#include <string>

#include "qc/qc_marker_text.h"
#include "qc/qc_messages.h"
#include "qc/qc_xrefid.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

// The size of freq on entry is the number of markers expected, so the caller must size it first.
// Values are stored by line order: the marker number in word 1 is checked to be an integer but
// does not choose the place. Lines before a refused one have already changed freq.
void qc_genomic_read_maf(std::string_view file, std::vector<double>& freq, int32_t screen, int32_t& status,
                         int32_t log_unit) {
  const int32_t unit = qc_effective_unit(log_unit);
  const std::string name(rt::trim_right(file));
  qc_message("* Reading maf file", screen, unit, 1);
  status = -1;
  rt::LineReader r;
  if (r.open(name) != 0) {
    qc_message("   [Error]   File not opened; file = " + name, screen, unit);
    return;
  }
  const int64_t n = static_cast<int64_t>(freq.size());
  int64_t c = 0;
  std::string_view line;
  status = 0;
  // The first line is read ahead of the loop so that an empty file gets its own message.
  bool more = qc_next_line(r, line, 1024);
  if (!more) {
    qc_message("   [Error]   Illegal maf file - reading error. line = 0", screen, unit);
  } else {
    std::vector<std::string> words(2);
    // The lambda reports and sets the status but cannot leave the loop, so each call is followed
    // by a break.
    auto fail = [&](const char* text, int64_t at) {
      qc_message(std::string(text) + qc_i0(at), screen, unit);
      status = static_cast<int32_t>(at);
    };
    for (; more; more = qc_next_line(r, line, 1024)) {
      int32_t count = 0;
      qc_split_words(line, count, words, '\0', 10);
      if (count < 2) {
        // c has not yet been advanced for this line, hence c + 1: a short third line is met with c
        // = 2 and reported as 3.
        fail("   [Error]   Illegal maf file - A line must have at least 2 numbers. line = ", c + 1);
        break;
      }
      ++c;
      // Stopping here keeps the store below inside freq: with 3 markers a fourth line gives c = 4
      // and never reaches freq[3].
      if (c > n) {
        fail("   [Error]   Illegal maf file - More lines than the number of markers. line = ", c);
        break;
      }
      int32_t marker = 0;
      if (!qc_text_to_int(words[0], marker)) {
        fail("   [Error]   Illegal maf file - The 1st column (marker ID) should be integer. line = ", c);
        break;
      }
      double value = 0.0;
      // The negated comparison also refuses a NaN, for which value >= 0.0 is false. Zero passes.
      if (!qc_text_to_real(words[1], value) || !(value >= 0.0)) {
        fail("   [Error]   Illegal maf file - The 2nd column (MAF) should be positive real number. line = ", c);
        break;
      }
      if (!(value <= 1.0)) {
        fail("   [Error]   Illegal maf file - The 2nd column (MAF) should not be greater than 1. line = ", c);
        break;
      }
      freq[static_cast<size_t>(c - 1)] = value;
    }
  }
  r.close();
  if (c < n) {
    qc_message("   [Error]   Illegal maf file - Fewer lines than the number of markers.", screen, unit);
    status = static_cast<int32_t>(n);
  }
  qc_message("   number of lines             = " + qc_i0(c), screen, unit);
}

}  // namespace orvex::qc
