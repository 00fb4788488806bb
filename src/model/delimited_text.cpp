// The delimited-text writers. Numbers take the run-time formats (I11 so that
// no 32-bit integer overflows its field, G14.6, G20.12) with the blanks of the
// field cut away.
#include "model/delimited_text.h"

#include <algorithm>

#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::model {

namespace {

// A failed write ends the program, as the unit layer's own errors do.
void check(int unit, int status) {
  if (status != 0) {
    runtime::stop_with_list("csv: write error on unit", unit, "status", status);
  }
}

// An item that does not end the line carries its own comma and leaves the record open, so the
// caller must finish the row with an item that has end_line set or with csv_end_line.
void write_item(int unit, const std::string& text, bool end_line) {
  if (end_line) {
    check(unit, runtime::write_line(unit, text));
  } else {
    check(unit, runtime::write_nonadvancing(unit, text + ","));
  }
}

template <class T>
void write_vector(int unit, std::span<const T> v, bool end_line) {
  // An empty vector writes no field, but a requested line end is still honoured, so a row begun by
  // earlier items gets closed. The comma after the last of those items stays.
  if (v.empty()) {
    if (end_line) csv_end_line(unit);
    return;
  }
  // Every element but the last is written with end_line false, so only the last one can close the
  // row. The bound i + 1 < size also avoids unsigned wrap-around.
  for (size_t i = 0; i + 1 < v.size(); ++i) csv_write_scalar(unit, v[i], false);
  csv_write_scalar(unit, v.back(), end_line);
}

template <class T>
void write_matrix(int unit, std::span<const T> a, int32_t m, int32_t c, int64_t ld) {
  // The last column needs only its m elements, not a full stride: m = 3, c = 2 and ld = 5 require
  // 8 values. Checking before the loop means that nothing is written when the array is too short.
  if (c > 0 && m > 0 && (ld < m || static_cast<int64_t>(a.size()) < (c - 1) * ld + m)) {
    runtime::stop_with_list("csv_write_matrix: array smaller than its extents", m, c, ld);
  }
  for (int32_t k = 0; k < c; ++k) {
    // Each column becomes one output line, so the text shows the matrix transposed. The clamp
    // keeps a negative m from turning into a huge unsigned length.
    const auto column = a.subspan(static_cast<size_t>(k * ld), static_cast<size_t>(std::max(m, 0)));
    csv_write_vector(unit, column, true);
  }
}

}  // namespace

std::string csv_number_text(int32_t value) { return std::string(runtime::trim(runtime::fmt("(I11)", value))); }
std::string csv_number_text(float value) { return std::string(runtime::trim(runtime::fmt("(G14.6)", value))); }
std::string csv_number_text(double value) { return std::string(runtime::trim(runtime::fmt("(G20.12)", value))); }

std::string csv_quoted_text(std::string_view text) {
  std::string doubled;
  // Worst case: every character is a quote and doubles, plus the two enclosing quotes.
  doubled.reserve(2 * text.size() + 2);
  for (char ch : text) {
    doubled.push_back(ch);
    if (ch == '"') doubled.push_back('"');
  }
  // Trailing blanks go before the closing quote is added, while leading ones stay. A text a"b
  // followed by blanks becomes "a""b".
  return "\"" + std::string(runtime::trim_right(doubled)) + "\"";
}

void csv_end_line(int unit) { check(unit, runtime::write_line(unit, "")); }

void csv_write_scalar(int unit, int32_t value, bool end_line) {
  write_item(unit, csv_number_text(value), end_line);
}
void csv_write_scalar(int unit, float value, bool end_line) { write_item(unit, csv_number_text(value), end_line); }
void csv_write_scalar(int unit, double value, bool end_line) { write_item(unit, csv_number_text(value), end_line); }

void csv_write_vector(int unit, std::span<const int32_t> v, bool end_line) { write_vector(unit, v, end_line); }
void csv_write_vector(int unit, std::span<const float> v, bool end_line) { write_vector(unit, v, end_line); }
void csv_write_vector(int unit, std::span<const double> v, bool end_line) { write_vector(unit, v, end_line); }

// Strings follow the same row rules as numbers, but each one is quoted, so a comma inside a text
// does not split the field.
void csv_write_vector(int unit, std::span<const std::string> v, bool end_line) {
  if (v.empty()) {
    if (end_line) csv_end_line(unit);
    return;
  }
  for (size_t i = 0; i + 1 < v.size(); ++i) csv_write_quoted_item(unit, v[i], false);
  csv_write_quoted(unit, v.back(), end_line);
}

void csv_write_matrix(int unit, std::span<const int32_t> a, int32_t m, int32_t c, int64_t ld) {
  write_matrix(unit, a, m, c, ld);
}
void csv_write_matrix(int unit, std::span<const float> a, int32_t m, int32_t c, int64_t ld) {
  write_matrix(unit, a, m, c, ld);
}
void csv_write_matrix(int unit, std::span<const double> a, int32_t m, int32_t c, int64_t ld) {
  write_matrix(unit, a, m, c, ld);
}
// The shared template calls csv_write_vector, and overload resolution on the span's element type
// brings strings to the quoting version.
void csv_write_matrix(int unit, std::span<const std::string> a, int32_t m, int32_t c, int64_t ld) {
  write_matrix(unit, a, m, c, ld);
}

void csv_write_quoted(int unit, std::string_view text, bool end_line) {
  write_item(unit, csv_quoted_text(text), end_line);
}

// The flag is ignored: the item is always followed by a comma and the line stays open, even when
// true is passed. Use csv_write_quoted for an item that may end the row.
void csv_write_quoted_item(int unit, std::string_view text, bool) {
  write_item(unit, csv_quoted_text(text), false);
}

}  // namespace orvex::model
