// Text matrices are read a line at a time into memory and their fields
// checked there; a short line or a character that is not a value is an error
// of that line, never a silent zero.
#include "genotypes/text_matrix.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "runtime/format.h"
#include "runtime/line_reader.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genotypes {
namespace {

// Finds the column layout of text matrices, loads them into memory and prints matrices back. A
// layout scan takes the first line of the file, splits it into identifier, gap and genotype
// string, and for real values measures the field width from the decimal points. Those numbers are
// what the readers expect as prefix length, field width and count; the readers share one line loop
// and differ in the converter they pass to it. Functions given a file name open it themselves on
// each call, while those given a unit read from that unit and move its position.
bool sign_or_digit(char c) { return runtime::is_ascii_digit(c) || c == '+' || c == '-'; }

// A line as the first-line analysis sees it: a control character empties it.
std::string_view visible(std::string_view line) {
  // One tab is enough to empty the line, which the scans then treat like a line without a matrix.
  // The cast keeps bytes of 128 and above from looking negative, and so like control characters,
  // where char is signed.
  for (char c : line)
    if (static_cast<unsigned char>(c) < 32) return {};
  return line;
}

bool first_line(std::string_view file, std::string& line) {
  runtime::LineReader f;
  if (f.open(file) != 0) return false;
  std::string_view first;
  // Copied into a string because the reader goes out of scope on return. A file that opens but has
  // no line still gives true, with an empty line.
  line = f.next(first) ? std::string(first) : std::string();
  return true;
}

bool accepted(const TextLineLayout& t) {
  // Something must follow the first word: lead plus first_end has to stop short of the trimmed
  // length, and the genotype string must not be empty.
  return t.trimmed_length != 0 && t.lead < t.trimmed_length && t.lead + t.first_end < t.trimmed_length &&
         t.string_length != 0;
}

// Real fields of the genotype string measured from its first two points.
bool real_fields_of(std::string_view s, int32_t fields, int32_t& width, int32_t& precision) {
  const size_t p1 = s.find('.');
  if (p1 == std::string_view::npos) return false;
  const size_t p2 = s.find('.', p1 + 1);
  if (p2 == std::string_view::npos) return false;
  const int64_t F = static_cast<int64_t>(p1);                                         // characters before the point
  // Two neighbouring points lie one field width apart, so D is that distance less F and the point
  // itself. For "0.981.00" the points are at 1 and 5: F is 1, D is 6 - 4 = 2 and the width 4,
  // which gives 8 / 4 = 2 fields. A string with a single field has no second point and was refused
  // above.
  const int64_t D = static_cast<int64_t>(p2 + 1) - 2 * static_cast<int64_t>(p1 + 1);  // digits after it
  if (F < 1 || D < 1) return false;
  const int64_t W = F + D + 1;
  const int64_t L = static_cast<int64_t>(s.size());
  if (L / W != fields) return false;
  for (int64_t k = 0; k * W < L; ++k) {
    const int64_t st = k * W;
    // The division above drops a remainder, so leftover characters are caught here: length 9 with
    // width 4 passes as 2 fields, but a third would start at 8 and run past the end.
    if (st + W > L) return false;
    if (!sign_or_digit(s[static_cast<size_t>(st)])) return false;
    for (int64_t i = 1; i < F; ++i)
      if (!runtime::is_ascii_digit(s[static_cast<size_t>(st + i)])) return false;
    if (s[static_cast<size_t>(st + F)] != '.') return false;
    for (int64_t i = 0; i < D; ++i)
      if (!runtime::is_ascii_digit(s[static_cast<size_t>(st + F + 1 + i)])) return false;
  }
  width = static_cast<int32_t>(W);
  precision = static_cast<int32_t>(D);
  return true;
}

// Value of a fixed-point input field: leading blanks, a sign, digits and a
// point; without a point the last d digits are decimals. False for a blank
// field or any other character.
bool real_input(std::string_view f, int32_t d, double& v) {
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  f.remove_prefix(i);
  if (f.empty()) return false;
  bool neg = false;
  std::string_view body = f;
  // from_chars accepts no leading plus, so the sign is taken off here and applied at the end.
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  size_t points = 0, digits = 0;
  for (char c : body) {
    if (c == '.') ++points;
    else if (runtime::is_ascii_digit(c)) ++digits;
    else return false;
  }
  // Refuses a lone sign or point. Blanks after the number have already failed in the loop, as has
  // an exponent letter.
  if (digits == 0 || points > 1) return false;
  double x = 0.0;
  if (points == 1) {
    std::string t(body);
    if (t[0] == '.') t.insert(t.begin(), '0');
    if (t.back() == '.') t.push_back('0');
    const auto r = std::from_chars(t.data(), t.data() + t.size(), x);
    if (r.ec != std::errc()) return false;
  } else {
    const auto r = std::from_chars(body.data(), body.data() + body.size(), x);
    if (r.ec != std::errc()) return false;
    // Only a field without a point is scaled: "125" with d = 2 gives 1.25, while "1.5" stays 1.5
    // whatever d is.
    x /= std::pow(10.0, d);
  }
  v = neg ? -x : x;
  return true;
}

template <class T, class Convert>
int read_lines(std::string_view file, int lay, int32_t k, int64_t width, int32_t n, int32_t m, MatrixRef<T> matrix,
               Convert convert) {
  // Layout 0 stores each line as a matrix row, the other layout as a column, so the required shape
  // swaps. It is checked before the file is opened.
  const int64_t need_r = lay == 0 ? m : n, need_c = lay == 0 ? n : m;
  if (matrix.rows < need_r || matrix.cols < need_c) return kTextMatSmall;
  runtime::LineReader f;
  if (f.open(file) != 0) return kTextMatOpen;
  std::string_view line;
  // A line is converted here in full before it reaches the matrix, so a failing line leaves its
  // own row or column untouched while earlier lines stay stored.
  std::vector<T> work(static_cast<size_t>(std::max(n, 0)));
  for (int32_t i = 1; i <= m; ++i) {
    if (!f.next(line)) return i;
    // Computed in 64 bits so that wide lines do not overflow. With k = 10, width 4 and n = 3 a
    // line needs 22 characters, the last field starting at 18; anything beyond that is ignored.
    const int64_t need = static_cast<int64_t>(std::max(k, 0)) + width * n;
    if (static_cast<int64_t>(line.size()) < need) return i;
    for (int64_t j = 0; j < n; ++j)
      if (!convert(line.substr(static_cast<size_t>(k + j * width), static_cast<size_t>(width)),
                   work[static_cast<size_t>(j)]))
        return i;
    const VectorRef<T> t = lay == 0 ? matrix.row(i - 1) : matrix.col(i - 1);
    for (int64_t j = 0; j < n; ++j) t[j] = work[static_cast<size_t>(j)];
  }
  return 0;
}

}  // namespace

int analyse_text_matrix_string(std::string_view line, int32_t& first_end, int32_t& last_blank, int32_t& count,
                               bool& real, int32_t& width, int32_t& precision) {
  // Cleared first, so a caller that gets a nonzero status finds zeros and not old values.
  first_end = last_blank = count = 0;
  real = false;
  width = precision = 0;
  MarkerLineLayout l;
  const int status = analyse_marker_line(line, l);
  if (status != 0) return status;
  first_end = l.id_width;
  last_blank = l.leading_columns;
  count = l.n_markers;
  real = l.real_genotypes;
  width = l.genotype_width;
  precision = l.genotype_precision;
  return 0;
}

TextLineLayout analyse_text_line(std::string_view line) {
  TextLineLayout t;
  const std::string_view v = visible(line);
  int32_t fe, P, count, w, d;
  bool real;
  if (analyse_text_matrix_string(v, fe, P, count, real, w, d) != 0) return t;
  t.first_end = fe;
  // P counts all columns before the genotype string. With fe = 4, P = 6 and a trimmed length of
  // 10, the gap is 2 and the string length 4. lead is not set here and keeps its default.
  t.gap = P - fe;
  t.trimmed_length = static_cast<int32_t>(runtime::trim_right(v).size());
  t.string_length = t.trimmed_length - P;
  t.real_fields = real ? count : 0;
  return t;
}

void analyse_text_matrix_line(int unit, TextLineLayout& layout) {
  layout = TextLineLayout{};
  std::string line;
  // Rewinding makes this the first line wherever the unit stood; afterwards the unit is past that
  // line. If the rewind fails, the default layout is returned.
  if (runtime::rewind_unit(unit) != 0) return;
  if (runtime::read_line(unit, line) != runtime::kIostatOk) line.clear();
  layout = analyse_text_line(line);
}

void scan_text_real_fields(std::string_view file, int32_t& pw, int32_t& width, int32_t& precision, int32_t& n,
                           int64_t* nlines) {
  pw = width = precision = n = 0;
  if (nlines) *nlines = 0;
  std::string line;
  if (!first_line(file, line)) return;
  const TextLineLayout t = analyse_text_line(line);
  if (!accepted(t)) return;
  const int32_t p = t.lead + t.first_end + t.gap;
  const std::string_view gs =
      std::string_view(line).substr(static_cast<size_t>(p), static_cast<size_t>(t.string_length));
  int32_t w = 0, d = 0;
  // The outputs are filled only after the whole string has passed as a regular grid of fields;
  // until then they stay 0.
  if (!real_fields_of(gs, t.real_fields, w, d)) return;
  pw = p;
  width = w;
  precision = d;
  n = t.real_fields;
  // Counting goes through the file a second time, so it is left until the layout is accepted and a
  // count is wanted.
  if (nlines) *nlines = count_file_lines(file);
}

void scan_text_matrix_file(std::string_view file, int32_t& pw, int32_t& width, int32_t& precision, int32_t& n,
                           int64_t* nlines) {
  pw = width = precision = n = 0;
  if (nlines) *nlines = 0;
  std::string line;
  if (!first_line(file, line)) return;
  const TextLineLayout t = analyse_text_line(line);
  if (!accepted(t)) return;
  n = t.string_length;
  pw = t.lead + t.first_end + t.gap;
  if (nlines) *nlines = count_file_lines(file);
  // Up to here n is the number of characters, one code each. For real values the second scan
  // replaces it with the number of fields and adds width and precision. That scan clears all four
  // outputs first, so they come back 0 if the fields are irregular, while nlines keeps its count;
  // the null pointer avoids counting twice.
  if (pw >= 1 && n >= 1 && t.real_fields != 0) scan_text_real_fields(file, pw, width, precision, n, nullptr);
}

void scan_text_matrix_layout(std::string_view file, int32_t& pw, int32_t& string_length, int32_t& real_fields,
                             int64_t* nlines) {
  pw = string_length = real_fields = 0;
  if (nlines) *nlines = 0;
  std::string line;
  if (!first_line(file, line)) return;
  const TextLineLayout t = analyse_text_line(line);
  if (!accepted(t)) return;
  pw = t.lead + t.first_end + t.gap;
  string_length = t.string_length;
  // Passed on without the grid check that scan_text_real_fields makes, so a nonzero value does not
  // prove that the fields are regular.
  real_fields = t.real_fields;
  if (nlines) *nlines = count_file_lines(file);
}

void scan_text_matrix_simple(std::string_view file, int32_t& before, int32_t& length, int64_t* nlines) {
  before = length = 0;
  if (nlines) *nlines = 0;
  std::string line;
  if (!first_line(file, line) || line.empty()) return;
  // Drops a carriage return and what follows, which would otherwise count towards the length of
  // the second word.
  const size_t cut = line.find('\r');
  if (cut != std::string::npos) line.resize(cut);
  const size_t f = line.find_first_not_of(' ');
  if (f == std::string::npos) return;
  const size_t b = line.find(' ', f);
  if (b == std::string::npos) return;
  const size_t s2 = line.find_first_not_of(' ', b);
  if (s2 == std::string::npos) return;
  const size_t e2 = line.find(' ', s2);
  // In "  A1  0120 x" the first word starts at 2 and ends before 4, and the second runs from 6 to
  // 9, giving before = 6 and length = 4. Leading blanks are part of before.
  before = static_cast<int32_t>(s2);
  length = static_cast<int32_t>((e2 == std::string::npos ? line.size() : e2) - s2);
  if (nlines) *nlines = count_file_lines(file);
}

void classify_line_chars(int unit, int32_t& leading, int32_t& first_word, int32_t& after_first, int32_t& run,
                         int32_t& points, int32_t& taken) {
  leading = first_word = after_first = run = points = taken = 0;
  std::string line;
  if (runtime::read_line(unit, line) != runtime::kIostatOk) return;
  int state = 1;
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 32) {
      // A zero here marks a line with a control character; the other counts keep what was found
      // before it.
      taken = 0;
      return;
    }
    // Counted before the character is classified, so the one that ends the run is included. " A
    // 0.51 x" gives leading, first_word and after_first 1 each, run 4, points 1 and taken 8.
    ++taken;
    const bool blank = c == ' ';
    if (state == 1) {
      if (blank) ++leading;
      else {
        ++first_word;
        state = 2;
      }
    } else if (state == 2) {
      if (blank) {
        ++after_first;
        state = 3;
      } else {
        ++first_word;
      }
    } else if (state == 3) {
      if (blank) ++after_first;
      else {
        // Whatever follows the gap starts the run, even a letter; only the characters after it
        // must be signs, digits or points.
        ++run;
        if (c == '.') ++points;
        state = 4;
      }
    } else {
      if (sign_or_digit(c)) ++run;
      else if (c == '.') {
        ++run;
        ++points;
      } else {
        return;
      }
    }
  }
}

int32_t count_line_words(int unit, int32_t& words, int32_t* chars) {
  words = 0;
  int32_t n = 0;
  std::string line;
  if (runtime::read_line(unit, line) == runtime::kIostatOk) {
    // Starting as if after a blank lets a word in the first column count. "A1  012" gives 2 words
    // and 7 characters.
    bool prev_blank = true;
    for (char c : line) {
      if (static_cast<unsigned char>(c) < 32) {
        // Only the character count is reset; words keeps those found before the control character.
        n = 0;
        break;
      }
      ++n;
      const bool blank = c == ' ';
      if (!blank && prev_blank) ++words;
      prev_blank = blank;
    }
  }
  if (chars) *chars = n;
  return n;
}

int64_t count_file_lines(std::string_view file) {
  runtime::LineReader f;
  // A file that cannot be opened gives 0, the same as one without lines.
  if (f.open(file) != 0) return 0;
  return f.skip(INT64_MAX);
}

int read_text_matrix_int1(std::string_view file, char layout, char mode, int32_t k, int32_t n, int32_t m,
                          MatrixRef<int8_t> matrix) {
  const int lay = matrix_layout_of(layout);
  if (lay < 0) return kTextMatBadLayout;
  // Both letters are accepted in either case and lead to the same reading.
  if (!(mode == 'N' || mode == 'n' || mode == 'C' || mode == 'c')) return kTextMatBadMode;
  return read_lines<int8_t>(file, lay, std::max(k, 0), 1, std::max(n, 0), std::max(m, 0), matrix,
                            [](std::string_view f, int8_t& v) {
                              // The field is one character wide, so f[0] exists. Digits 6 to 9 are
                              // stored as they are, and a blank makes the reader return this
                              // line's number.
                              if (!runtime::is_ascii_digit(f[0])) return false;
                              v = static_cast<int8_t>(f[0] - '0');
                              return true;
                            });
}

int read_text_matrix_r8(std::string_view file, char layout, char mode, int32_t k, int32_t n, int32_t m,
                        MatrixRef<double> matrix) {
  const int lay = matrix_layout_of(layout);
  if (lay < 0) return kTextMatBadLayout;
  if (!(mode == 'N' || mode == 'n' || mode == 'C' || mode == 'c')) return kTextMatBadMode;
  return read_lines<double>(file, lay, std::max(k, 0), 1, std::max(n, 0), std::max(m, 0), matrix,
                            [](std::string_view f, double& v) {
                              if (!runtime::is_ascii_digit(f[0])) return false;
                              v = static_cast<double>(f[0] - '0');
                              return true;
                            });
}

int read_real_text_matrix(std::string_view file, char layout, char mode, int32_t k, int32_t w, int32_t d, int32_t n,
                          int32_t m, MatrixRef<double> matrix) {
  const int lay = matrix_layout_of(layout);
  if (lay < 0) return kTextMatBadLayout;
  // Tested before the general mode check so that this letter gets its own status and not the one
  // for an unknown mode.
  if (mode == 'C' || mode == 'c') return kTextMatRealC;
  if (!(mode == 'N' || mode == 'n')) return kTextMatBadMode;
  if (w < 1) return -3;
  return read_lines<double>(file, lay, std::max(k, 0), w, std::max(n, 0), std::max(m, 0), matrix,
                            [d](std::string_view f, double& v) {
                              double x;
                              if (!real_input(f, d, x)) return false;
                              // Rounds to single precision and widens again, so 0.1 is stored as
                              // about 0.100000001 and not as the nearest double.
                              v = static_cast<double>(static_cast<float>(x));
                              return true;
                            });
}

void print_matrix(MatrixRef<const double> matrix, std::optional<std::string_view> title, int unit,
                  std::string_view edit, char layout) {
  std::string ed(runtime::trim(edit));
  if (ed.size() > 32) ed.resize(32);
  if (ed.empty()) ed = "F5.2";
  if (title) runtime::write_line(unit, *title);
  // Letters other than N, valid or not, select printing by columns.
  const bool by_rows = layout == 'N' || layout == 'n';
  const int64_t lines = by_rows ? matrix.rows : matrix.cols;
  const int64_t per_line = std::max<int64_t>(by_rows ? matrix.cols : matrix.rows, 0);
  if (per_line == 0) return;
  // The count in front repeats the edit descriptor for each value of a line: three values with the
  // default give "(3F5.2)". An empty line length has returned above, after the title was written.
  const std::string format = "(" + runtime::fmt("(I0)", static_cast<long long>(per_line)) + ed + ")";
  std::vector<double> values(static_cast<size_t>(per_line));
  for (int64_t i = 0; i < lines; ++i) {
    const VectorRef<const double> v = by_rows ? matrix.row(i) : matrix.col(i);
    for (int64_t j = 0; j < per_line; ++j) values[static_cast<size_t>(j)] = v[j];
    runtime::write_fmt(unit, format, values);
  }
}

}  // namespace orvex::genotypes
