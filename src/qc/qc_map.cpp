// Map file check, reader and sex-chromosome check. Only the first four words
// of a map line, each cut to 10 characters, are looked at.
#include "qc/qc_map.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "qc/qc_marker_text.h"
#include "qc/qc_messages.h"
#include "qc/qc_xrefid.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

// The first line decides everything: a keyword in it makes it the header, otherwise it counts as a
// map line. A column number is written only when its keyword is seen, so for a map without a
// header the caller's values stand.
void qc_genomic_check_map(std::string_view file, int32_t& count, bool& header, int32_t& chr_column,
                          int32_t& pos_column, int32_t& name_column, int32_t screen, int32_t& status,
                          int32_t log_unit) {
  const int32_t unit = qc_effective_unit(log_unit);
  const std::string name(rt::trim_right(file));
  status = -1;
  count = 0;
  header = false;
  qc_message("* Quick check for map file", screen, unit, 1);
  rt::LineReader r;
  if (r.open(name) != 0) {
    qc_message("   [Error]   File not opened; file = " + name, screen, unit);
    return;
  }
  std::string_view first_line;
  const bool have_first = qc_next_line(r, first_line, 128);
  const std::string first(have_first ? first_line : std::string_view());
  bool found_name = false;
  bool found_pos = false;
  bool found_chr = false;
  if (have_first) {
    std::vector<std::string> words(4);
    int32_t n = 0;
    qc_split_words(first, n, words, '\0', 10);
    for (int32_t k = 1; k <= n; ++k) {
      // Upper case makes the keywords match in any case. The line "SnpID Chr Pos" gives name
      // column 1, chromosome column 2 and position column 3; if two words mean the same column,
      // the later one wins.
      const std::string w = qc_to_upper(words[static_cast<size_t>(k - 1)]);
      if (w == "SNPID" || w == "SNP_ID" || w == "NAME") {
        found_name = true;
        name_column = k;
      } else if (w == "POS" || w == "BPPOS" || w == "LOCATION") {
        found_pos = true;
        pos_column = k;
      } else if (w == "CHR") {
        found_chr = true;
        chr_column = k;
      }
    }
    // One keyword is enough for a header; an incomplete one is turned into status -2 further down.
    header = found_name || found_pos || found_chr;
  }
  int64_t lines = 0;
  if (header) {
    qc_message("   Header found (map_info): " + std::string(rt::trim_right(first)), screen, unit);
    qc_message("      Chromosome position: " + qc_i0(chr_column), screen, unit);
    qc_message("      Location   position: " + qc_i0(pos_column), screen, unit);
    qc_message("      SNP Name   position: " + qc_i0(name_column), screen, unit);
  } else {
    // The first line has already been consumed, so without a header it is counted here. Six lines
    // give 1 + 5 = 6 without a header and 0 + 5 = 5 with one.
    lines = have_first ? 1 : 0;
    qc_message("   No header found (chrinfo).", screen, unit);
  }
  // Skipping with the largest possible limit runs to the end of the file, and the number of lines
  // skipped is the count.
  if (have_first) lines += r.skip(INT64_MAX);
  r.close();
  count = static_cast<int32_t>(std::min<int64_t>(lines, 2147483647));
  // The empty case is tested first, so a file holding only an incomplete header gives 1, not -2.
  if (count == 0) {
    status = 1;
  } else if (header && !(found_name && found_pos && found_chr)) {
    status = -2;
  } else {
    status = 0;
  }
  qc_message("   number of lines             = " + qc_i0(count), screen, unit);
}

// The file is opened twice: a first pass proves that the header and one map line can be read, the
// second starts over and fills chr. The size of chr on entry is the number of markers expected,
// and line order decides which marker a chromosome belongs to.
void qc_genomic_read_map(std::string_view file, bool header, std::vector<int32_t>& chr, int32_t chr_column,
                         int32_t pos_column, int32_t screen, int32_t& status, int32_t log_unit,
                         bool* extra_columns) {
  const int32_t unit = qc_effective_unit(log_unit);
  const std::string name(rt::trim_right(file));
  qc_message("* Reading map file", screen, unit, 1);
  status = -1;
  rt::LineReader r;
  if (r.open(name) != 0) {
    qc_message("   [Error]   File not opened; file = " + name, screen, unit);
    return;
  }
  const int64_t n = static_cast<int64_t>(chr.size());
  int64_t c = 0;
  bool extra = false;
  std::string_view line;
  bool readable = true;
  if (header && !qc_next_line(r, line, 1024)) {
    qc_message("   [Error]   Illegal map file - reading error in header.", screen, unit);
    readable = false;
  } else if (!qc_next_line(r, line, 1024)) {
    qc_message("   [Error]   Illegal map file - reading error in the first map information", screen, unit);
    readable = false;
  }
  // A file that failed the first pass also gets 0 here; c is still 0 then, and the line count
  // check at the end sets the status.
  status = 0;
  if (readable) {
    // Clearing first means that markers after a refused line hold 0 and not values from before the
    // call.
    std::fill(chr.begin(), chr.end(), 0);
    r.open(name);  // from the first line again
    if (header) {
      qc_message("   Skip the first line as header.", screen, unit);
      r.skip(1);
    }
    std::vector<std::string> words(4);
    auto fail = [&](const char* text, int64_t at) {
      qc_message(std::string(text) + qc_i0(at), screen, unit);
      status = static_cast<int32_t>(at);
    };
    while (qc_next_line(r, line, 1024)) {
      int32_t count = 0;
      qc_split_words(line, count, words, '\0', 10);
      // This is noted before the line is checked, so a line refused below can still set it.
      if (count > 3) extra = true;
      if (!header && count < 3) {
        fail("   [Error]   Illegal map file - A line must have at least 3 integer numbers. line = ", c + 1);
        break;
      }
      ++c;
      // The test precedes the store, so c - 1 stays a valid index of chr.
      if (c > n) {
        fail("   [Error]   Illegal map file - More lines than the number of markers. line = ", c);
        break;
      }
      int32_t value = 0;
      if (!header && !qc_text_to_int(qc_word(words, count, 1), value)) {
        fail("   [Error]   Illegal map file - The 1st column (marker ID) should be integer. line = ", c);
        break;
      }
      int32_t chromosome = 0;
      // A negative chromosome is refused because qc_genomic_check_sex_chromosome later uses the
      // sign as its mark. Zero is accepted.
      if (!qc_text_to_int(qc_word(words, count, chr_column), chromosome) || chromosome < 0) {
        fail("   [Error]   Illegal map file - The 2nd column (chromosome ID) should be positive integer. line = ",
             c);
        break;
      }
      const std::string_view position = qc_word(words, count, pos_column);
      // The position is only checked here, not stored. A blank one passes, while "1200.5" is
      // refused for its point.
      if (position.find('.') != std::string_view::npos ||
          (!rt::trim(position).empty() && !qc_plain_integer_text(position))) {
        fail("   [Error]   Illegal map file - The 3rd column (physical location) must be integer. line = ", c);
        break;
      }
      chr[static_cast<size_t>(c - 1)] = chromosome;
    }
  }
  r.close();
  if (c < n) {
    qc_message("   [Error]   Illegal map file - Fewer lines than the number of markers.", screen, unit);
    status = static_cast<int32_t>(n);
  }
  // The caller's flag is set after a refused line too, but stays untouched when the file could not
  // be opened.
  if (extra_columns != nullptr) *extra_columns = extra;
  qc_message("   number of lines             = " + qc_i0(c), screen, unit);
}

// The chromosomes are changed in place, so a later reader has to drop the sign to get the number
// back. Changes made for codes that were found remain even when another code sets the status.
void qc_genomic_check_sex_chromosome(std::vector<int32_t>& chr, std::span<const int32_t> sex_chr, int32_t screen,
                                     int32_t& status, int32_t log_unit) {
  const int32_t unit = qc_effective_unit(log_unit);
  qc_message("* Check chromosomes", screen, unit, 1);
  status = 0;
  int64_t s = 0;
  for (size_t i = 0; i < sex_chr.size(); ++i) {
    const int32_t d = sex_chr[i];
    // A repeated code names markers already counted (and negated) for it.
    if (std::find(sex_chr.begin(), sex_chr.begin() + static_cast<std::ptrdiff_t>(i), d) !=
        sex_chr.begin() + static_cast<std::ptrdiff_t>(i)) {
      continue;
    }
    // For the list 23, 24, 23 the third entry never gets here. Searched again, 23 would meet only
    // -23 and be reported as missing.
    int64_t found = 0;
    for (int32_t& c : chr) {
      if (c == d) {
        c = -c;
        ++found;
      }
    }
    if (found > 0) {
      s += found;
    } else {
      qc_message("   [Error]   No such sex chromosome = " + qc_i0(d), screen, unit);
      // The loop goes on after a missing code, so each one gets its message.
      status = static_cast<int32_t>(i + 1);
    }
  }
  const int64_t n = static_cast<int64_t>(chr.size());
  // Every marker not matched above counts as autosomal, chromosome 0 included: of 10 markers with
  // 2 on listed codes, 8 are shown here.
  qc_message("   markers on autosomal chr.   = " + qc_i0(n - s), screen, unit);
  qc_message("   markers on sex chr.         = " + qc_i0(s), screen, unit);
}

}  // namespace orvex::qc
