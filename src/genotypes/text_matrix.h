// Numeric text-matrix files: a fixed-width prefix then one-digit codes or
// fixed-width real fields per line. The layout scan of the first line, line
// and word counts, whole-file readers into one-byte and double-precision
// matrices, and the printer of a small double-precision matrix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "genotypes/genotype_matrix.h"
#include "genotypes/marker_line_layout.h"
#include "runtime/units.h"

namespace orvex::genotypes {

// Layout of a first line (all zero when rejected); prefix width = lead + first_end + gap.
struct TextLineLayout {
  int32_t lead = 0;
  int32_t first_end = 0;
  int32_t gap = 0;
  int32_t string_length = 0;
  int32_t real_fields = 0;
  int32_t trimmed_length = 0;
};

// Status of analyse_text_matrix_string: those of the marker-line analysis.
inline constexpr int kTextLineBlank = kLayoutBlank;
inline constexpr int kTextLineOneWord = kLayoutOneWord;
inline constexpr int kTextLineNoString = kLayoutNoString;
inline constexpr int kTextLineBadChar = kLayoutBadChar;
inline constexpr int kTextLineIrregular = kLayoutIrregular;

// Analysis of a line in memory: first_end, the last blank P, count (codes:
// string length; reals: fields), real flag, field width and precision (1 and 1 for codes).
int analyse_text_matrix_string(std::string_view line, int32_t& first_end, int32_t& last_blank, int32_t& count,
                               bool& real, int32_t& width, int32_t& precision);
// First-line analysis of a line (a control character makes it empty).
TextLineLayout analyse_text_line(std::string_view line);
// The same on the first line of an open formatted unit (rewound first).
void analyse_text_matrix_line(int unit, TextLineLayout& layout);

// Prefix width, field width and precision (0 for codes), number of values
// and (when asked) the number of lines of a file.
void scan_text_matrix_file(std::string_view file, int32_t& pw, int32_t& width, int32_t& precision, int32_t& n,
                           int64_t* nlines = nullptr);
void scan_text_real_fields(std::string_view file, int32_t& pw, int32_t& width, int32_t& precision, int32_t& n,
                           int64_t* nlines = nullptr);
void scan_text_matrix_layout(std::string_view file, int32_t& pw, int32_t& string_length, int32_t& real_fields,
                             int64_t* nlines = nullptr);
// Characters before the second word and its length.
void scan_text_matrix_simple(std::string_view file, int32_t& before, int32_t& length, int64_t* nlines = nullptr);
// Four-state scan of the current line of a unit.
void classify_line_chars(int unit, int32_t& leading, int32_t& first_word, int32_t& after_first, int32_t& run,
                         int32_t& points, int32_t& taken);
// Words of the current line of a unit; returns the number of characters (0 after a control character).
int32_t count_line_words(int unit, int32_t& words, int32_t* chars = nullptr);
inline int32_t count_line_chars(int unit, int32_t& words, int32_t* chars = nullptr) {
  return count_line_words(unit, words, chars);
}
// Lines of a file (a last line without a line end counts); 0 when it cannot be opened.
int64_t count_file_lines(std::string_view file);

// Reader status: 0; -1 layout; -2 read mode; -3 formats; -4 cannot open; -5
// real read mode 'C'; -6 matrix too small; i > 0 line i is missing, short, or
// holds a value that is not a digit (a real field that is blank or malformed).
inline constexpr int kTextMatBadLayout = -1;
inline constexpr int kTextMatBadMode = -2;
inline constexpr int kTextMatOpen = -4;
inline constexpr int kTextMatRealC = -5;
inline constexpr int kTextMatSmall = -6;
int read_text_matrix_int1(std::string_view file, char layout, char mode, int32_t k, int32_t n, int32_t m,
                          MatrixRef<int8_t> matrix);
int read_text_matrix_r8(std::string_view file, char layout, char mode, int32_t k, int32_t n, int32_t m,
                        MatrixRef<double> matrix);
// Fields of w characters read as fixed-point input (a point in the field
// overrides d), stored as the double of the nearest single-precision value.
int read_real_text_matrix(std::string_view file, char layout, char mode, int32_t k, int32_t w, int32_t d, int32_t n,
                          int32_t m, MatrixRef<double> matrix);

// Prints rows (layout 'N') or columns as lines through "(c" + edit + ")".
void print_matrix(MatrixRef<const double> matrix, std::optional<std::string_view> title = std::nullopt,
                  int unit = runtime::kStdoutUnit, std::string_view edit = "F5.2", char layout = 'N');

}  // namespace orvex::genotypes
