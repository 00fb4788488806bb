// SNP text file checks, read layouts and genotype-code checks.
#include "genomic/snp_file_checks.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "genomic/genomic_options.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_store.h"
#include "genotypes/line_ranges.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;
namespace gt = orvex::genotypes;

namespace {

// Shares fault_kind with the faults that measure_snp_line sets, so its value must differ from each
// of those and from 0, which means no fault.
constexpr int32_t kLineWrongFormat = 100;  // column or count differ from the first line's
// Columns the twin check looks in for the blank before the genotype field.
constexpr int32_t kFirstColumns = 250;

constexpr std::string_view kCautionLines[] = {
    "*--------------------------------------------------------------------*",
    "* CAUTION Real values for SNP content were found - Under Testing !!! *",
    "*--------------------------------------------------------------------*",
    " Default assumption len of decimal part: 2  (Fx.2)",
};
constexpr std::string_view kFirstDot = " First \"dot\" and total len";
constexpr std::string_view kQcOff = "   QC turn off for Parent-Progeny conflicts and HWE !!!";
constexpr std::string_view kWrongFormat = "Genotype file with wrong format !!!";
constexpr std::string_view kWrongFormatBasic = "Genotype file with wrong format or different numbers of SNP !!!";
constexpr std::string_view kWrongFormatExplained[] = {
    "",
    "The format should be fixed-width. The second field (genotype sequence) must start",
    "at the same position in different lines. The fields must be separated with at least",
    "one space character. See the following examples.",
    "(Example for integer genotypes)",
    " HOL001   121112120001121122020112122010202121010100022002021",
    " 804B     121202011100121121200010200120202220111200011002010",
    "  WW9     212202021000022111111111201001110001111200020200211",
    "(Example for real genotypes)",
    " HOL001   2.001.000.002.002.001.000.000.000.002.001.001.00",
    " 804B     0.002.000.002.000.002.000.002.001.001.000.000.00",
    "  WW9     1.001.000.001.002.001.001.002.000.002.002.001.00",
    "",
};

// The line as its buffer of maxsnp characters holds it (blanks beyond).
struct Buffer {
  // A view into the caller's line, not a copy: the Buffer may be used only while that line is
  // unchanged.
  std::string_view text;           // the first min(length, maxsnp) characters
  int32_t size;                    // maxsnp
  char at(int64_t column) const {  // 1-based; blank past the text
    return column >= 1 && column <= static_cast<int64_t>(text.size()) ? text[static_cast<size_t>(column - 1)] : ' ';
  }
  // First column in [from, to] holding c (or not holding it, with `other`); 0 when none.
  int64_t first(char c, int64_t from, int64_t to, bool other = false) const {
    // Columns are 1-based, so a start below 1 is raised to 1 and 0 is free to mean not found. The
    // stored text is searched first and the blank tail is considered only after that. With text
    // "AB" and a range of 1 to 5, a blank is found at column 3, the first column past the text.
    from = std::max<int64_t>(from, 1);
    const int64_t stop = std::min<int64_t>(to, static_cast<int64_t>(text.size()));
    if (!other && from <= stop) {
      const void* at = std::memchr(text.data() + (from - 1), c, static_cast<size_t>(stop - from + 1));
      if (at != nullptr) return static_cast<const char*>(at) - text.data() + 1;
    } else if (other) {
      for (int64_t k = from; k <= stop; ++k)
        if (text[static_cast<size_t>(k - 1)] != c) return k;
    }
    // Past the text the buffer holds blanks.
    if (to > stop && std::max(from, stop + 1) <= to && ((c == ' ') != other)) return std::max(from, stop + 1);
    return 0;
  }
  // Last column in [from, to] holding c; 0 when none.
  int64_t last(char c, int64_t from, int64_t to) const {
    from = std::max<int64_t>(from, 1);
    // A range that reaches past the text ends in a blank, so its own end is the answer and no
    // search is needed. Other characters can only be in the stored text, which is searched
    // backwards.
    if (c == ' ' && to > static_cast<int64_t>(text.size()) && to >= from) return to;
    const int64_t stop = std::min<int64_t>(to, static_cast<int64_t>(text.size()));
    if (stop < from) return 0;
    const void* at = memrchr(text.data() + (from - 1), c, static_cast<size_t>(stop - from + 1));
    return at != nullptr ? static_cast<const char*>(at) - text.data() + 1 : 0;
  }
};

}  // namespace

// Works in 1-based columns: a is the start of the ID, b the first blank after it, g the start of
// the genotype field and h the last non-blank column, with 0 for one not found. The first fault
// met ends the work with s.fault set and no measurements stored. Otherwise column and count are
// filled, and for a real line width and dot as well.
SnpLineShape measure_snp_line(std::string_view line, int32_t maxsnp, bool basic) {
  SnpLineShape s;
  // A maxsnp of zero or less is taken as 1, so the buffer has at least one column. Characters past
  // m are cut before anything is measured and cannot affect the shape.
  const int32_t m = std::max<int32_t>(maxsnp, 1);
  if (static_cast<int64_t>(line.size()) > m) line = line.substr(0, static_cast<size_t>(m));
  const Buffer buf{line, m};
  // Trimmed length h: the last non-blank character.
  int64_t h = static_cast<int64_t>(line.size());
  while (h > 0 && line[static_cast<size_t>(h - 1)] == ' ') --h;
  const int64_t a = buf.first(' ', 1, h, true);
  const int64_t b = a >= 1 ? buf.first(' ', a, h) : 0;
  const int64_t g = b >= 1 ? buf.first(' ', b, h, true) : 0;
  // These tests run only in the full check. The basic one goes on without an ID or a delimiter: a
  // blank line there gives column 1 and count 0 rather than a fault.
  if (!basic) {
    // Catches a blank line, where a is 0, and a line whose only non-blank character is its last,
    // where a equals h and nothing can follow the ID.
    if (a < 1 || a >= h) {
      s.fault = kLineNoId;
      return s;
    }
    if (b < 1) {
      s.fault = kLineNoDelimiter;
      return s;
    }
    // A field of a single character, where g equals h, is refused in the same way as an absent
    // one.
    if (g < 1 || g == h) {
      s.fault = kLineNoGenotypes;
      return s;
    }
  }
  // In the full check only a dot from g on makes the line real, so a dot in the ID alone does not.
  // The basic check takes a dot anywhere in the buffer.
  s.real = basic ? buf.first('.', 1, m) > 0 : buf.first('.', g, h) > 0;
  if (!s.real) {
    // The blank in front of the genotype field, wherever the field starts
    // and whatever follows it; the twin takes the last blank of the first
    // 250 columns.
    const int64_t blank = basic ? buf.last(' ', 1, std::min<int64_t>(h, kFirstColumns)) : g - 1;
    s.column = static_cast<int32_t>(blank + 1);
    // The field ends at the next blank, which may be the blank tail past the text. With "A1  0120"
    // and maxsnp 20, g is 5, the next blank is column 9 and the count is 4. With maxsnp 8 the
    // field fills the buffer, no blank is left and the count is -1, on which
    // detect_snp_file_format_count stops.
    const int64_t next = blank + 1 <= m ? buf.first(' ', blank + 1, m) : 0;
    s.count = next > 0 ? static_cast<int32_t>(next - (blank + 1)) : -1;
    return s;
  }
  const int64_t d = basic ? buf.first('.', 1, m) : buf.first('.', g, h);
  const int64_t d2 = basic ? buf.first('.', d + 1, m) : buf.first('.', d + 1, h);
  if (d2 < 1) {
    s.fault = kLineDotNotReal;
    return s;
  }
  const int64_t w = d2 - d;
  const int64_t c = buf.first('.', 1, basic ? std::min<int64_t>(h, kFirstColumns) : h);
  const int64_t p = c - w + 3;
  if (p < 1) {
    // The field would start before the line: no real layout fits it.
    s.fault = kLineDotNotReal;
    return s;
  }
  // The last dot plus its two decimals closes the field, and dividing its length by the width
  // gives the count. In the example above e is 20, so (20 - 11 + 1 + 2) / 4 = 3 values.
  const int64_t e = buf.last('.', p, m);
  s.width = static_cast<int32_t>(w);
  s.dot = static_cast<int32_t>(d);
  s.column = static_cast<int32_t>(p);
  s.count = static_cast<int32_t>((e >= p ? e - p + 1 + 2 : 2) / w);
  return s;
}

SnpLineCheckState& snp_line_check_state() {
  // One state for the whole process, handed out by reference. check_lines writes it on the calling
  // thread before the ranges are visited, and there is no lock, so two checks must not run at
  // once.
  static SnpLineCheckState state;
  return state;
}

void reset_snp_line_check_state() { snp_line_check_state() = SnpLineCheckState{}; }

namespace {

// What the pass over the data lines finds in one byte range or, where the
// file cannot be read so, in order through the unit.
struct RangeFindings {
  // Line numbers count data lines from 1 after the skipped ones, over the whole file and not per
  // range. A 0 in a line field means nothing of that kind was found, and merge relies on this.
  int64_t fault_line = 0;
  SnpLineShape fault;
  int32_t fault_kind = 0;
  int64_t last_line = 0;
  SnpLineShape last;
  int64_t last_real_line = 0;
  int32_t last_width = 0;
  int64_t read_fault_line = 0;
  int read_fault = 0;
};

// The whole pass: the ranges' findings merged, with the line count and the
// first data line every other line is measured against.
struct PassFindings : RangeFindings {
  int64_t lines = 0;
  SnpLineShape first;
};

// One line's part of the pass; false once the range has a check fault (the
// lines after it cannot change the outcome).
bool pass_line(int64_t L, std::string_view text, const SnpLineShape& first, int32_t maxsnp, bool basic, bool accept,
               SnpLineSink* sink, int thread, RangeFindings& r) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const SnpLineShape s = L == 1 ? first : measure_snp_line(text, maxsnp, basic);
  int32_t kind = s.fault;
  // With accept set, lines may differ in column and count, but the faults of measure_snp_line
  // still end the range. Without it, a line that starts at column 12 after a first line at column
  // 11 gets kLineWrongFormat.
  if (kind == 0 && !accept && (s.column != first.column || s.count != first.count)) kind = kLineWrongFormat;
  if (kind != 0) {
    r.fault_line = L;
    r.fault = s;
    r.fault_kind = kind;
    return false;
  }
  r.last_line = L;
  r.last = s;
  if (s.real) {
    r.last_real_line = L;
    r.last_width = s.width;
  }
  // After its first read fault the sink gets no more lines of this range, while the shape checks
  // go on, since a later check fault still has to stop the run. The sink sees the line without its
  // carriage return but not cut to maxsnp, and never sees a line that failed the check.
  if (sink != nullptr && r.read_fault_line == 0) {
    const int f = sink->line(thread, L, text);
    if (f != 0) {
      r.read_fault_line = L;
      r.read_fault = f;
    }
  }
  return true;
}

void merge(PassFindings& all, const RangeFindings& r) {
  if (r.fault_line > 0 && (all.fault_line == 0 || r.fault_line < all.fault_line)) {
    all.fault_line = r.fault_line;
    all.fault = r.fault;
    all.fault_kind = r.fault_kind;
  }
  if (r.last_line > all.last_line) {
    all.last_line = r.last_line;
    all.last = r.last;
  }
  if (r.last_real_line > all.last_real_line) {
    all.last_real_line = r.last_real_line;
    all.last_width = r.last_width;
  }
  if (r.read_fault_line > 0 && (all.read_fault_line == 0 || r.read_fault_line < all.read_fault_line)) {
    all.read_fault_line = r.read_fault_line;
    all.read_fault = r.read_fault;
  }
}

// An explicit thread count wins, then the configured nthreads if positive, then the team of the
// caller.
int pass_team(int threads) {
  if (threads > 0) return threads;
  const int32_t n = genomic_services_state().nthreads;
  return n > 0 ? n : rt::caller_team();
}

PassFindings run_pass(int unit, int32_t skip, int32_t maxsnp, bool basic, bool accept, int team, SnpLineSink* sink,
                      const std::function<void(const SnpLineShape&)>& on_first) {
  // A file with no line after the skipped ones returns with lines at 0, which check_lines turns
  // into n = 0.
  PassFindings all;
  rt::rewind_unit(unit);
  std::string line;
  for (int32_t k = 0; k < skip; ++k)
    if (rt::read_line(unit, line) == rt::kIostatEnd) break;
  if (rt::read_line(unit, line) != rt::kIostatOk) return all;  // no data line
  all.first = measure_snp_line(line, maxsnp, basic);
  all.lines = 1;
  // Returns before on_first and before the sink is started, so a bad first line leaves no layout
  // in the check state and changes no option.
  if (all.first.fault != 0) {
    all.fault_line = 1;
    all.fault = all.first;
    all.fault_kind = all.first.fault;
    return all;
  }
  // Must come before the visit: it records the first line's column and count, which stop_on_fault
  // prints when a later line differs.
  on_first(all.first);
  // A sink that declines at start is dropped for the whole pass, so it gets neither lines nor end
  // calls.
  if (sink != nullptr && !sink->start(all.first, team)) sink = nullptr;

  const std::string name = rt::unit_file_name(unit);
  gt::LineRangeFile file;
  if (!name.empty() && file.open(name, skip, team)) {
    // One slot per range, so the threads write their findings without a lock and they are merged
    // only after the visit. If the visit fails, these findings are discarded and the pass is done
    // again in order with fresh ones.
    std::vector<RangeFindings> found(static_cast<size_t>(file.ranges()));
    const bool read = file.visit(team, "check_snp_file_lines", [&](gt::DataLineCursor& c, int thread) {
      RangeFindings& r = found[static_cast<size_t>(c.range())];
      int64_t L = 0;
      std::string_view text;
      while (c.next(L, text))
        if (!pass_line(L, text, all.first, maxsnp, basic, accept, sink, thread, r)) break;
      // Called also when a fault broke the loop off, so the sink can close its work for the range
      // in either case.
      if (sink != nullptr) sink->end_range(thread);
    });
    if (read) {
      all.lines = file.data_lines();
      for (const RangeFindings& r : found) merge(all, r);
      if (sink != nullptr) sink->end_pass();
      rt::rewind_unit(unit);
      return all;
    }
  }
  // In order through the unit: the file is not one that can be cut in ranges.
  rt::rewind_unit(unit);
  for (int32_t k = 0; k < skip; ++k)
    if (rt::read_line(unit, line) == rt::kIostatEnd) break;
  RangeFindings r;
  int64_t L = 0;
  // Any status other than OK ends the loop, a read error as well as the end of the file. L counts
  // from 1 after the skipped lines, as in the ranges, so both ways report the same line numbers.
  while (rt::read_line(unit, line) == rt::kIostatOk) {
    if (!pass_line(++L, line, all.first, maxsnp, basic, accept, sink, 0, r)) break;
  }
  if (sink != nullptr) {
    sink->end_range(0);
    sink->end_pass();
  }
  all.lines = L;
  merge(all, r);
  rt::rewind_unit(unit);
  return all;
}

void stop_on_fault(const PassFindings& f, bool basic, const SnpLineCheckState& st) {
  // The messages take a 32-bit number, so a line number beyond that range is shown as the largest
  // one.
  const int32_t i = static_cast<int32_t>(std::min<int64_t>(f.fault_line, std::numeric_limits<int32_t>::max()));
  // The cases have no break and rely on their stop calls not returning. Only kLineWrongFormat
  // leaves the switch for the comparison below.
  switch (f.fault_kind) {
    case kLineNoId:
      rt::write_list(rt::kStdoutUnit, kNoAnimalId, i);
      rt::stop_with_list(kEmptyLineHint);
    case kLineNoDelimiter:
      rt::write_list(rt::kStdoutUnit, kNoDelimiter, i);
      rt::write_list(rt::kStdoutUnit, kTwoFields);
      rt::stop_with_list(kNoTabs);
    case kLineNoGenotypes:
      rt::stop_with_list(kNoGenotypes, i);
    case kLineDotNotReal:
      rt::stop_with_list(kDotNotReal, i);
    default:
      break;
  }
  // These are the first line's values. They are set by now, because a format mismatch can only
  // arise once the first line has passed and on_first has run.
  const int32_t column = basic ? st.basic_column : st.column;
  const int32_t count = basic ? st.basic_count : st.count;
  rt::write_line(rt::kStdoutUnit, basic ? kWrongFormatBasic : kWrongFormat);
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,I0)", " First gentoype SNP pos is: ", column, " numbers of SNP: ", count);
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,I0,A,I0)", " SNP pos at genotype: ", i, " is: ", f.fault.column,
                " numbers of SNP: ", f.fault.count);
  if (!basic)
    for (std::string_view text : kWrongFormatExplained) rt::write_line(rt::kStdoutUnit, text);
  rt::fatal_stop();
}

void check_lines(bool basic, int unit, int32_t& n, int32_t* column, int32_t* width, std::optional<int32_t> skip,
                 std::optional<bool> accept, int threads, SnpLineSink* sink, SnpPassResult* result) {
  GenomicOptions& o = genomic_options_state();
  SnpLineCheckState& st = snp_line_check_state();
  // The first-line flag stays true when there is no data line or the first one is faulty, as only
  // on_first clears it. The basic check does not reset real_genotypes, though it may set it below.
  if (basic) {
    st.basic_first_line = true;
  } else {
    st.first_line = true;
    genomic_genotype_store().real_genotypes = false;
  }
  const int32_t nh = std::max<int32_t>(skip.value_or(0), 0);
  const auto on_first = [&](const SnpLineShape& s) {
    (basic ? st.basic_column : st.column) = s.column;
    (basic ? st.basic_count : st.count) = s.count;
    (basic ? st.basic_first_line : st.first_line) = false;
    if (!s.real) return;
    rt::write_list(rt::kStdoutUnit);
    for (std::string_view text : kCautionLines) rt::write_list(rt::kStdoutUnit, text);
    rt::write_list(rt::kStdoutUnit, kFirstDot, s.dot, s.width);
    rt::write_list(rt::kStdoutUnit);
    rt::write_list(rt::kStdoutUnit, kQcOff);
    // Real genotypes switch off the parentage and HWE checks in the shared options, and nothing
    // here turns them on again after the pass.
    o.verify_parentage = 0;
    o.hwe = false;
  };
  // accept counts by being given at all: its value is not looked at.
  const PassFindings f =
      run_pass(unit, nh, o.maxsnp, basic, accept.has_value(), pass_team(threads), sink, on_first);
  if (f.last_real_line > 0 || (f.lines > 0 && f.first.real && f.first.fault == 0))
    genomic_genotype_store().real_genotypes = true;
  if (f.fault_line > 0) stop_on_fault(f, basic, st);
  if (f.lines == 0) {
    n = 0;
  } else {
    // The results come from the last line, which can differ from the first when accept is given.
    // With no data line column and width keep the caller's values, and width is written only when
    // a real line was seen.
    if (column != nullptr) *column = f.last.column;
    n = f.last.count;
    if (width != nullptr && f.last_real_line > 0) *width = f.last_width;
  }
  if (result != nullptr) {
    result->lines = f.lines;
    result->read_fault_line = f.read_fault_line;
    result->read_fault = f.read_fault;
  }
}

// Fixes the length at 50 characters: shorter text is filled with blanks and longer text is cut.
std::string pad50(std::string text) {
  text.resize(50, ' ');
  return text;
}

}  // namespace

void check_snp_file_lines(int unit, int32_t& n, int32_t* column, int32_t* width, std::optional<int32_t> skip,
                          std::optional<bool> accept, int threads, SnpLineSink* sink, SnpPassResult* result) {
  check_lines(false, unit, n, column, width, skip, accept, threads, sink, result);
}

void check_snp_file_lines_basic(int unit, int32_t& n, int32_t* column, int32_t* width, std::optional<int32_t> skip,
                                std::optional<bool> accept, int threads) {
  check_lines(true, unit, n, column, width, skip, accept, threads, nullptr, nullptr);
}

void detect_snp_file_format_count(int32_t p, SnpReadLayouts& layouts, int32_t w, bool real_layouts,
                                  std::optional<int32_t> count) {
  const int32_t n = count.value_or(genomic_genotype_store().n_snp);
  const std::string m = std::to_string(genomic_options_state().maxsnp);
  // The layouts are Fortran formats that skip or read the p - 1 characters before the field. With
  // p = 11, maxsnp 5000 and w = 4 they are "(10x,5000i1)", "(a10,5000i1)" and "(10x,5000f4.2)".
  // The repeat count is maxsnp, not the number of SNPs found.
  const std::string k = std::to_string(p - 1);
  layouts.fmt_int = pad50("(" + k + "x," + m + "i1)");
  layouts.fmt_id_int = pad50("(a" + k + "," + m + "i1)");
  layouts.fmt_id = pad50("(a" + k + ")");
  if (real_layouts) {
    const std::string ws = std::to_string(w);
    layouts.fmt_real = pad50("(" + k + "x," + m + "f" + ws + ".2)");
    layouts.fmt_id_real = pad50("(a" + k + "," + m + "f" + ws + ".2)");
    layouts.fmt_id_2 = pad50("(a" + k + ")");
  }
  if (n == -1) {
    rt::stop_with_lines({rt::fmt("(A,I0,A)", "Number of SNPs greater than \"maxsnp\": ",
                                 genomic_options_state().maxsnp, ", or error in reading SNP file")});
  }
  rt::write_fmt(rt::kStdoutUnit, "(A,I0)", "    Column position in file for the first marker: ", p);
  // Chosen by the flag the line check left in the store, so that check has to run first. The real
  // layout is filled here only when real_layouts is set.
  const std::string& shown = genomic_genotype_store().real_genotypes ? layouts.fmt_real : layouts.fmt_int;
  rt::write_line(rt::kStdoutUnit, "    Format to read SNP file: " + pad50(shown));
  rt::write_fmt(rt::kStdoutUnit, "(A,I0)", "    Number of SNPs: ", n);
}

void detect_snp_file_format(int32_t p, SnpReadLayouts& layouts, int32_t w, bool real_layouts) {
  detect_snp_file_format_count(p, layouts, w, real_layouts, std::nullopt);
}

// ---- genotype codes -------------------------------------------------------------------------

namespace {

template <class T>
bool valid_code(T c) {
  return (c >= 0 && c <= 2) || c == missing_genotype_code;
}

template <class T>
void check_codes(rt::VectorRef<const T> codes, int64_t* missing) {
  int64_t valid = 0;
  int64_t five = 0;
  for (int64_t i = 0; i < codes.size; ++i) {
    const int32_t c = static_cast<int32_t>(codes[i]);
    valid += valid_code(c) ? 1 : 0;
    five += c == missing_genotype_code ? 1 : 0;
  }
  // The whole list is counted before the test, so one bad code anywhere stops the run, and missing
  // is written only for a list that passed. An empty list passes with 0 missing.
  if (valid != codes.size) rt::stop_with_list(kBadCodes);
  if (missing != nullptr) *missing = five;
}

template <class T>
void recode(rt::VectorRef<T> codes, T to) {
  for (int64_t i = 0; i < codes.size; ++i)
    if (codes[i] == 3 || codes[i] == 4) codes[i] = to;
}

}  // namespace

void check_genotype_codes(rt::VectorRef<const int32_t> codes) { check_codes(codes, nullptr); }

// Does not stop on a bad code: the caller can compare the result with the size of the list.
int64_t count_valid_genotype_codes(rt::VectorRef<const int32_t> codes) {
  int64_t valid = 0;
  for (int64_t i = 0; i < codes.size; ++i) valid += valid_code(codes[i]) ? 1 : 0;
  return valid;
}

void check_genotype_codes_count_missing(rt::VectorRef<const int32_t> codes, int64_t* missing) {
  check_codes(codes, missing);
}

void check_genotype_codes_i1_count_missing(rt::VectorRef<const int8_t> codes, int64_t* missing) {
  check_codes(codes, missing);
}

// Works in place and touches only 3 and 4: {0, 3, 4, 2} becomes {0, 5, 5, 2} here and {0, 1, 1, 2}
// in the heterozygous form.
void recode_3_4_to_missing(rt::VectorRef<int32_t> codes) { recode<int32_t>(codes, 5); }
void recode_3_4_to_heterozygous(rt::VectorRef<int32_t> codes) { recode<int32_t>(codes, 1); }
void recode_3_4_to_missing_i1(rt::VectorRef<int8_t> codes) { recode<int8_t>(codes, 5); }

}  // namespace orvex::genomic
