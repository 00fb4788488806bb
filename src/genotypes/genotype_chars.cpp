// Allele-coded lines are read whole, however long, and split into words at
// blanks and commas as list-directed input does.
#include "genotypes/genotype_chars.h"

#include <string_view>

#include "runtime/format.h"
#include "runtime/units.h"

namespace orvex::genotypes {
namespace {

// The identifier and the allele string (the first two words), or false.
bool two_words(std::string_view line, std::string_view& id, std::string_view& alleles) {
  // The views point into the caller's line, which must outlive them. A run of blanks and commas
  // acts as one separator, so two commas in a row give no empty word, and anything after the
  // second word is ignored.
  std::string_view words[2];
  int found = 0;
  size_t i = 0;
  while (found < 2 && i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == ',')) ++i;
    if (i >= line.size()) break;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != ',') ++i;
    words[found++] = line.substr(start, i - start);
  }
  if (found < 2) return false;
  id = words[0];
  alleles = words[1];
  return true;
}

// Allele string cut or blank-padded to 2n characters.
std::string allele_field(std::string_view a, int32_t n) {
  // The doubling is done in 64 bits because 2n can exceed the int32_t range.
  std::string s(a.substr(0, static_cast<size_t>(2 * static_cast<int64_t>(n))));
  s.resize(static_cast<size_t>(2 * static_cast<int64_t>(n)), ' ');
  return s;
}

}  // namespace

// Without the cast, bytes of 128 and more would be negative where char is signed and would fail
// the test.
bool is_printable_char(char c) { return static_cast<unsigned char>(c) >= 32; }
bool is_digit_char(char c) { return c >= '0' && c <= '9'; }
bool is_digit_or_sign_char(char c) { return is_digit_char(c) || is_sign_char(c); }
bool is_sign_char(char c) { return c == '+' || c == '-'; }
bool is_decimal_point_char(char c) { return c == '.'; }
int32_t genotype_char_to_int(char c) { return (c >= '0' && c <= '5') ? c - '0' : -1; }
double genotype_char_to_real(char c) { return (c >= '0' && c <= '5') ? static_cast<double>(c - '0') : -1.0; }

// The table carries each marker's allele order between lines, so pass the same one for all lines
// of a file. If a marker's first line has AG, its table entry becomes AG and the genotype 1; a
// later AA gives 0 and GG gives 2, while a C returns kAlleleThird. On that return, earlier markers
// of the line have already been stored and may have added alleles to the table.
int parse_genotype_text(const std::string& line, int32_t n, std::string& table, VectorRef<int8_t> genotypes) {
  std::string_view id, a;
  if (!two_words(line, id, a)) return kAlleleNoWords;
  if (n < 1) return 0;
  if (genotypes.size < n) return kAlleleShortRow;
  const size_t tlen = 2 * static_cast<size_t>(n);
  if (table.size() < tlen) table.resize(tlen, ' ');
  const std::string s = allele_field(a, n);
  for (int64_t k = 0; k < n; ++k) {
    const char c1 = s[static_cast<size_t>(2 * k)], c2 = s[static_cast<size_t>(2 * k + 1)];
    // One missing allele makes the whole genotype missing, and the other allele is not entered in
    // the table.
    if (c1 == '0' || c2 == '0') {
      genotypes[k] = 5;
      continue;
    }
    char* t = table.data() + 2 * k;
    int value = 0;
    for (char c : {c1, c2}) {
      if (t[0] == c) continue;  // first allele: 0
      if (t[1] == c) {
        value += 1;
        continue;
      }
      if (t[0] == ' ') {
        t[0] = c;
      } else if (t[1] == ' ') {
        t[1] = c;
        value += 1;
      } else {
        return kAlleleThird;
      }
    }
    genotypes[k] = static_cast<int8_t>(value);
  }
  return 0;
}

// Two passes over the allele string: the first counts the line's two characters, the second codes
// the markers, so genotypes is written only once the line has been accepted. With n = 3, AAAGAA
// has five A and one G, so G is counted and the genotypes are 0, 1, 0.
int parse_genotype_text_minor(const std::string& line, int32_t n, VectorRef<int8_t> genotypes) {
  std::string_view id, a;
  if (!two_words(line, id, a)) return kAlleleNoWords;
  if (n < 1) return 0;
  if (genotypes.size < n) return kAlleleShortRow;
  const std::string s = allele_field(a, n);
  // A word holds no blanks itself, so a blank here comes from the padding of a string shorter than
  // 2n.
  if (s.find(' ') != std::string::npos) return kAlleleBlank;
  char A = 0, B = 0;
  int64_t na = 0, nb = 0, other = 0;
  for (char c : s) {
    if (c == '0') continue;
    ++other;
    if (A == 0) A = c;
    if (c == A) {
      ++na;
    } else {
      if (B == 0) B = c;
      if (c == B) ++nb;
    }
  }
  // A third character raises other but neither na nor nb, so the sums differ.
  if (na + nb != other) return kAlleleThreeChars;
  // With a single allele on the line B stays 0 and A is counted, so its homozygotes are coded 2.
  const char counted = (B != 0 && nb < na) ? B : A;
  for (int64_t k = 0; k < n; ++k) {
    const char c1 = s[static_cast<size_t>(2 * k)], c2 = s[static_cast<size_t>(2 * k + 1)];
    if (c1 == '0' || c2 == '0') genotypes[k] = 5;
    else if (c1 != c2) genotypes[k] = 1;
    else genotypes[k] = c1 == counted ? 2 : 0;
  }
  return 0;
}

// Any read status other than success gives kAlleleEnd, with table and genotypes untouched.
int parse_genotype_line(int unit, int32_t n, std::string& table, VectorRef<int8_t> genotypes) {
  std::string line;
  if (runtime::read_line(unit, line) != runtime::kIostatOk) return kAlleleEnd;
  return parse_genotype_text(line, n, table, genotypes);
}

int parse_genotype_line_minor(int unit, int32_t n, VectorRef<int8_t> genotypes) {
  std::string line;
  if (runtime::read_line(unit, line) != runtime::kIostatOk) return kAlleleEnd;
  return parse_genotype_text_minor(line, n, genotypes);
}

}  // namespace orvex::genotypes
