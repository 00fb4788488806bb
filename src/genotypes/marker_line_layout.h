// The layout of one marker line, read off the line itself: the identifier is
// the first word, the genotype string the last; integer genotypes are one
// character each, real genotypes fields of one shape laid end to end. The
// first-line checks of plain and gzip marker files and the text-matrix scan
// all measure their lines with it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace orvex::genotypes {

struct MarkerLineLayout {
  int32_t id_width = 0;         // characters of the identifier field
  int32_t leading_columns = 0;  // characters before the genotype string (the last blank's position)
  int32_t n_markers = 0;
  bool real_genotypes = false;
  int32_t genotype_width = 0;      // 1 for integer genotypes
  int32_t genotype_precision = 0;  // 1 for integer genotypes
  int32_t separator = 0;           // 1-based position of the first blank after the identifier
};

// Statuses of the analysis.
inline constexpr int kLayoutBlank = 1;      // no non-blank character
inline constexpr int kLayoutOneWord = 2;    // no blank after the identifier
inline constexpr int kLayoutNoString = 3;   // nothing after the identifier
inline constexpr int kLayoutBadChar = 4;    // a character outside "0123456789.+-" in the genotype string
inline constexpr int kLayoutIrregular = 5;  // real fields that break the real layout

// Analyses `line` (blanks as separators; the caller cuts it to the length
// that counts). Returns 0 or a status above. The outputs are set as the
// analysis goes, so on a failure they keep what it had measured: the
// identifier width after step 2, the leading columns after the blank search,
// the markers counted before an irregular field.
int analyse_marker_line(std::string_view line, MarkerLineLayout& layout);

// The steps shared with the older two-column rule: first non-blank p, first
// blank b after it, first non-blank j after b (0-based; npos when absent).
// Returns 0, or kLayoutBlank, kLayoutOneWord, kLayoutNoString.
struct LineWords {
  size_t p, b, j;
};
int find_line_words(std::string_view line, LineWords& words);
// The genotype string alone: integer genotypes (markers = its length, width
// and precision 1) or real fields; 0, kLayoutBadChar or kLayoutIrregular.
int analyse_genotype_string(std::string_view g, MarkerLineLayout& layout);

// True when all eight bytes of x are '0'..'9'.
inline bool all_digits8(uint64_t x) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t high = 0x8080808080808080ull;
  const uint64_t ge30 = ((x | high) - 0x30 * ones) & high;
  const uint64_t gt39 = ((x & ~high) + 0x46 * ones) & high;
  return (ge30 & ~gt39 & ~x & high) == high;
}

}  // namespace orvex::genotypes
