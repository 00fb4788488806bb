// The quality status file: its writer (header, counts, one line per marker
// and per animal) and its reader (counts and flags back into the record).
#include "qc/qc_status_file.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "qc/qc_marker_text.h"
#include "qc/qc_messages.h"
#include "qc/qc_stat_labels.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// An index past the end of the vector reads as 0, the OK flag, so flags that were never allocated
// are reported as OK.
int32_t flag_of(const std::vector<int32_t>& flags, int64_t i) {
  return i < static_cast<int64_t>(flags.size()) ? flags[static_cast<size_t>(i)] : 0;
}

// n may exceed the vector; the entries beyond it then add to the count of code 0.
int64_t count_equal(const std::vector<int32_t>& flags, int64_t n, int32_t code) {
  int64_t c = 0;
  for (int64_t i = 0; i < n; ++i) c += flag_of(flags, i) == code ? 1 : 0;
  return c;
}

// Any nonzero mark counts, whatever its sign.
int64_t count_marks(const std::vector<int32_t>& marks) {
  int64_t c = 0;
  for (int32_t m : marks) c += m != 0 ? 1 : 0;
  return c;
}

// Writes lines through one status so that the first failure is kept.
struct LineSink {
  int32_t unit;
  int status = 0;
  void operator()(std::string_view text) {
    // Later lines are still tried after a failure; the caller looks at status once, at the end.
    const int st = rt::write_line(unit, text);
    if (st != 0 && status == 0) status = st;
  }
};

// The next integer of `s` from `pos` in free form (blanks, tabs or a comma
// before it, a blank, tab, comma or the end after it). False when there is
// none or it does not fit 32 bits.
bool next_int(std::string_view s, size_t& pos, int32_t& value) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  // One comma at most is passed over, so an empty field as in "3,,4" finds no digit and fails.
  if (pos < s.size() && s[pos] == ',') {
    ++pos;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  }
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  const size_t start = pos;
  int64_t v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    v = v * 10 + (s[pos] - '0');
    // Tested after each digit, so a long run of digits cannot overflow the 64-bit sum. 2147483648
    // must pass here because it is valid with a minus sign; the check after the sign is applied
    // refuses it when positive.
    if (v > 2147483648LL) return false;
    ++pos;
  }
  if (pos == start) return false;
  // The number has to end at a separator, so "12a" and "1.5" are refused rather than read as 12
  // and 1.
  if (pos < s.size() && s[pos] != ' ' && s[pos] != '\t' && s[pos] != ',') return false;
  if (negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  // value is set on success only, whereas pos may have moved on failure too.
  value = static_cast<int32_t>(v);
  return true;
}

// The count of a "NUMBER_OF_..." line: its second word as an integer >= 1.
bool count_of_line(std::string_view line, int32_t& value) {
  const auto words = rt::split_words(line, true, false);
  if (words.size() < 2) return false;
  size_t pos = 0;
  int32_t v = 0;
  // The whole word has to be the number, so trailing characters make the line invalid.
  if (!next_int(words[1], pos, v) || pos != words[1].size() || v < 1) return false;
  value = v;
  return true;
}

// Reads one status block of n lines into `flags`. Returns 0, `bad_line`
// for a line without two integers (or the end of the file), `bad_index` for
// an index outside 1..n, given twice, or a flag that is neither in
// 0..max_flag nor the skip code.
int32_t read_block(int32_t unit, int32_t n, int32_t max_flag, int32_t skip_code, std::vector<int32_t>& flags,
                   int32_t bad_line, int32_t bad_index, std::string& detail) {
  // Lines may come in any order. Since exactly n lines are read, each index lies in 1..n and none
  // may repeat, a block that passes has set every flag once.
  std::vector<char> seen(static_cast<size_t>(n), 0);
  std::string line;
  for (int32_t k = 1; k <= n; ++k) {
    int32_t i = 0;
    int32_t f = 0;
    // Each of the n lines must carry numbers, so a blank or "#" line inside a block is an error,
    // unlike between blocks.
    if (rt::read_line(unit, line) != rt::kIostatOk || !qc_status_line_numbers(line, i, f)) {
      detail = "   [Error]   status line " + qc_i0(k) + " of the block is missing or unreadable";
      return bad_line;
    }
    if (i < 1 || i > n || seen[static_cast<size_t>(i - 1)] != 0) {
      detail = "   [Error]   status line " + qc_i0(k) + " of the block has a wrong or repeated index";
      return bad_index;
    }
    // The skip code is tested apart because it need not lie within 0..max_flag.
    if ((f < 0 || f > max_flag) && f != skip_code) {
      detail = "   [Error]   status line " + qc_i0(k) + " of the block has an unknown flag";
      return bad_index;
    }
    seen[static_cast<size_t>(i - 1)] = 1;
    // Stored line by line, so after a failure the flags of the earlier lines are already changed;
    // the caller must not use them.
    flags[static_cast<size_t>(i - 1)] = f;
  }
  return 0;
}

}  // namespace

std::string qc_marker_status_line(int64_t i, int32_t flag) {
  // A skipped marker is written with 0 and told apart only by its remark. As the reader takes just
  // the two numbers, it comes back as flag 0.
  if (flag == kMarkerSkipCode) return qc_int_field(i, 7) + qc_int_field(0, 3) + " Skipped";
  // Marker 12 with flag 2 gives "     12  2 MAF", followed by the label's padding.
  return qc_int_field(i, 7) + qc_int_field(flag, 3) + " " + std::string(qc_marker_flag_label(flag));
}

bool qc_status_line_numbers(std::string_view line, int32_t& i, int32_t& flag) {
  size_t pos = 0;
  // The index comes first and the flag second; the rest of the line, an identifier or a label, is
  // not looked at.
  return next_int(line, pos, i) && next_int(line, pos, flag);
}

// Both texts are 14 characters long, so the lines of the header table end at the same column.
std::string_view qc_checked_remark(bool checked) { return checked ? " (checked)    " : " (not checked)"; }

std::string qc_status_date_text(const rt::DateTime& t) {
  // A month outside 1..12 shows as "Jan" instead of reading outside the table.
  const int m = (t.month >= 1 && t.month <= 12) ? t.month - 1 : 0;
  // The day is not padded, while the time parts have two digits each: 7, 4 and 9 become 07:04:09.
  return std::string(kMonths[static_cast<size_t>(m)]) + " " + qc_i0(t.day) + ", " + rt::fmt("(I4.4)", t.year) +
         " " + rt::fmt("(I2.2,':',I2.2,':',I2.2)", t.hour, t.minute, t.second);
}

std::string qc_int_field(int64_t value, int width) {
  std::string s = qc_i0(value);
  // Only short numbers are padded. One wider than the field is kept whole, which shifts the
  // columns but loses no digit; the reader splits on blanks and does not depend on columns.
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
  return s;
}

std::string qc_status_command_hint(const QC_PARAMETERS& p) {
  // The leading "#" makes the hint a comment line in the status file. Optional input files are
  // named only when the run used them, so the command repeats the same inputs.
  std::string c = "#   --statfile " + std::string(rt::trim(p.status_file)) + " --save-clean" + " --snpfile " +
                  std::string(rt::trim(p.snpfile));
  if (p.lpedfile) c += " --pedfile " + std::string(rt::trim(p.pedfile));
  if (p.lxrefid) c += " --xrefid " + std::string(rt::trim(p.xrefid));
  if (p.lmapfile) c += " --mapfile " + std::string(rt::trim(p.mapfile));
  return std::string(rt::trim_right(c));
}

int qc_write_status_lines(const QC_PARAMETERS& p, int32_t unit, const rt::DateTime& when) {
  LineSink w{unit};
  // Negative counts are written as 0. The reader accepts only counts of at least 1, so such a file
  // cannot be read back.
  const int64_t nm = std::max<int64_t>(p.nmarker, 0);
  const int64_t na = std::max<int64_t>(p.nanimal, 0);
  w("# Quality-control status");
  w("# " + qc_status_date_text(when));
  w("#");
  w("# marker file   = " + std::string(rt::trim_right(p.snpfile)));
  if (p.lpedfile) w("# pedigree file = " + std::string(rt::trim_right(p.pedfile)));
  if (p.lxrefid) w("# XrefID file   = " + std::string(rt::trim_right(p.xrefid)));
  if (p.lmapfile) w("# map file      = " + std::string(rt::trim_right(p.mapfile)));
  w("#");
  w("# marker quality:");
  // The bound is included, as code 0 is listed too. The skip code gets its own lines below, since
  // its entries are written with status 0.
  for (int32_t f = 0; f <= kMarkerFlagCodes; ++f) {
    w("#    flag" + qc_int_field(f, 2) + " = " + std::string(qc_marker_flag_label(f)) + " : " +
      qc_int_field(count_equal(p.marker_flag, nm, f), 10) + " markers" +
      std::string(qc_checked_remark(p.marker_flag_checked[static_cast<size_t>(f)])));
  }
  if (p.lskip_marker_list || p.nskip_chr > 0) {
    // This number comes from the user's skip marks and not from the flags, so it can differ from
    // the number of "Skipped" lines in the block.
    const int64_t s = count_marks(p.skip_marker_ids);
    w("#    flag" + qc_int_field(0, 2) + " = Skipped              : " + qc_int_field(s, 10) + " markers (skipped)");
    w("# There are " + qc_i0(s) + " markers skipped in QC by user request.");
    w("# Those markers have status 0 with a \"Skipped\" remark.");
  }
  w("#");
  w("# animal quality:");
  for (int32_t f = 0; f <= kAnimalFlagCodes; ++f) {
    w("#    flag" + qc_int_field(f, 2) + " = " + std::string(qc_animal_flag_label(f)) + " : " +
      qc_int_field(count_equal(p.animal_flag, na, f), 10) + " animals" +
      std::string(qc_checked_remark(p.animal_flag_checked[static_cast<size_t>(f)])));
  }
  // Animals have a single condition here, while the marker part above also appears when nskip_chr
  // is positive.
  if (p.lskip_animal_list) {
    const int64_t s = count_marks(p.skip_animal_ids);
    w("#    flag" + qc_int_field(0, 2) + " = Skipped              : " + qc_int_field(s, 10) + " animals (skipped)");
    w("# There are " + qc_i0(s) + " animals skipped in QC by user request.");
    w("# Those animals have status 0 with a \"Skipped\" remark.");
  }
  w("#");
  w("#");
  w("# If you want to create clean files by removing all unqualified markers and animals,");
  w("# run orvex with the following options.");
  w("#");
  const std::string hint = qc_status_command_hint(p);
  w(hint);
  w("#");
  w("# If you want to create clean files by removing markers and animals with secific flags,");
  w("# run orvex with the above options plus 2 more options. For example, the following options");
  w("# will remove the markers with flags 1, 2, and 5 as well as the animals with flag 2.");
  w("#");
  // The same hint with two options added; the codes in it are only an example.
  w(hint + " --cleanup-marker-flags 1,2,5 --cleanup-animal-flags 2");
  w("#");
  // The two counts have to come before the blocks, and these keywords must start in the first
  // column without "#", because the reader compares the first 12 characters of a line and refuses
  // a block whose count it has not seen.
  w("NUMBER_OF_MARKERS   " + qc_i0(nm));
  w("NUMBER_OF_GENOTYPES " + qc_i0(na));
  w("# marker flag description");
  w("MARKER_STATUS");
  std::string line;
  // Lines count from 1 and the flag vector from 0, hence i - 1.
  for (int64_t i = 1; i <= nm; ++i) w(qc_marker_status_line(i, flag_of(p.marker_flag, i - 1)));
  w("# animal flag ID description");
  w("ANIMAL_STATUS");
  for (int64_t i = 1; i <= na; ++i) {
    const int32_t f = flag_of(p.animal_flag, i - 1);
    // Trailing blanks are cut so that one blank separates the identifier from the label. The
    // identifier stands after both numbers, so one made of digits cannot be mistaken for the flag.
    const std::string id(rt::trim_right(qc_animal_id_text(static_cast<int32_t>(i), p)));
    line = qc_int_field(i, 7);
    // As with markers, a skipped animal gets 0 and the remark "Skipped".
    if (f == kAnimalSkipCode) {
      line += qc_int_field(0, 3) + " " + id + " Skipped";
    } else {
      line += qc_int_field(f, 3) + " " + id + " " + std::string(qc_animal_flag_label(f));
    }
    w(line);
  }
  return w.status;
}

int32_t qc_read_status_lines(QC_PARAMETERS& p, int32_t unit, std::string& detail) {
  detail.clear();
  bool marker_count = false;
  bool animal_count = false;
  bool marker_block = false;
  bool animal_block = false;
  std::string line;
  // Any status other than ok ends the loop, so a read error is treated like the end of the file;
  // the checks after the loop then decide whether enough was read.
  while (rt::read_line(unit, line) == rt::kIostatOk) {
    // Twelve characters are enough to tell the four keywords apart. Lines that match none,
    // comments among them, are passed over.
    const std::string_view key = std::string_view(line).substr(0, 12);
    if (key == "NUMBER_OF_MA") {
      // A second count line would reset the flags already read.
      if (marker_count) {
        detail = "   [Error]   NUMBER_OF_MARKERS appears more than once in the status file.";
        return kStatusRepeatedCount;
      }
      int32_t m = 0;
      if (!count_of_line(line, m)) return 2;
      // The count has to equal the one already known from the marker file, because flags are
      // matched to markers by number alone.
      if (m != p.nmarker) {
        detail =
            "   [Error]   markers in the status file = " + qc_i0(m) + ", in the marker file = " + qc_i0(p.nmarker);
        return 1;
      }
      p.nmarker = m;
      // Sizes both vectors to the count. The block reader stores by index and the marks are filled
      // over the length of marker_flag, so neither may run before this.
      p.marker_flag.assign(static_cast<size_t>(m), 0);
      p.marker_skip.assign(static_cast<size_t>(m), 0);
      marker_count = true;
    } else if (key == "NUMBER_OF_GE") {
      if (animal_count) {
        detail = "   [Error]   NUMBER_OF_GENOTYPES appears more than once in the status file.";
        return kStatusRepeatedCount;
      }
      int32_t g = 0;
      if (!count_of_line(line, g)) return 3;
      // The same agreement is required for animals, whose flags are also matched by number.
      if (g != p.nanimal) {
        detail =
            "   [Error]   animals in the status file = " + qc_i0(g) + ", in the marker file = " + qc_i0(p.nanimal);
        return 1;
      }
      p.nanimal = g;
      p.animal_flag.assign(static_cast<size_t>(g), 0);
      p.animal_skip.assign(static_cast<size_t>(g), 0);
      animal_count = true;
    } else if (key == "MARKER_STATU") {
      // Without any markers in the record the block gives 9, before the order of the lines is
      // looked at.
      if (p.nmarker <= 0) return 9;
      if (!marker_count) {
        detail = "   [Error]   MARKER_STATUS is found before NUMBER_OF_MARKERS.";
        return kStatusMarkerBlockFirst;
      }
      // Code 8 stands for a missing or unreadable line, 7 for a wrong index or an unknown flag.
      const int32_t st =
          read_block(unit, p.nmarker, kMarkerFlagCodes, kMarkerSkipCode, p.marker_flag, 8, 7, detail);
      if (st != 0) return st;
      // Every nonzero flag becomes the removal mark -1, whatever its code: flags 0, 3, 1 give
      // marks 0, -1, -1. This runs only after the whole block has passed.
      for (size_t i = 0; i < p.marker_flag.size(); ++i) p.marker_skip[i] = p.marker_flag[i] != 0 ? -1 : 0;
      marker_block = true;
    } else if (key == "ANIMAL_STATU") {
      if (p.nanimal <= 0) return 6;
      if (!animal_count) {
        detail = "   [Error]   ANIMAL_STATUS is found before NUMBER_OF_GENOTYPES.";
        return kStatusAnimalBlockFirst;
      }
      // The animal block works the same way, with 5 for a bad line and 4 for a bad index or flag.
      const int32_t st =
          read_block(unit, p.nanimal, kAnimalFlagCodes, kAnimalSkipCode, p.animal_flag, 5, 4, detail);
      if (st != 0) return st;
      for (size_t i = 0; i < p.animal_flag.size(); ++i) p.animal_skip[i] = p.animal_flag[i] != 0 ? -1 : 0;
      animal_block = true;
    }
  }
  // Checked only at the end, because the marker and animal parts may come in either order as long
  // as each count precedes its own block.
  if (!marker_count || !marker_block) {
    detail = "   [Error]   The status file has no NUMBER_OF_MARKERS line or no MARKER_STATUS block.";
    return kStatusNoMarkerPart;
  }
  if (!animal_count || !animal_block) {
    detail = "   [Error]   The status file has no NUMBER_OF_GENOTYPES line or no ANIMAL_STATUS block.";
    return kStatusNoAnimalPart;
  }
  // After reading, "checked" reflects the flags chosen for clean-up, not the remarks in the file,
  // which are skipped as comments. The clean-up list has no entry for flag 0, so flag f is found
  // at f - 1 and the checked entry of flag 0 stays as it was.
  for (int32_t f = 1; f <= kMarkerFlagCodes; ++f) {
    p.marker_flag_checked[static_cast<size_t>(f)] = p.cleanup_marker_flags[static_cast<size_t>(f - 1)] != 0;
  }
  for (int32_t f = 1; f <= kAnimalFlagCodes; ++f) {
    p.animal_flag_checked[static_cast<size_t>(f)] = p.cleanup_animal_flags[static_cast<size_t>(f - 1)] != 0;
  }
  return 0;
}

}  // namespace orvex::qc
