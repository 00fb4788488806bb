// Character tests and conversions of genotype text, and readers of one
// allele-coded genotype line (an identifier, then two allele characters per
// marker in one word, '0' a missing allele).
#pragma once

#include <cstdint>
#include <string>

#include "genotypes/genotype_matrix.h"

namespace orvex::genotypes {

bool is_printable_char(char c);        // byte value (unsigned) 32 or more
bool is_digit_char(char c);            // '0'..'9'
bool is_digit_or_sign_char(char c);    // '0'..'9', '+', '-'
bool is_sign_char(char c);             // '+', '-'
bool is_decimal_point_char(char c);    // '.'
int32_t genotype_char_to_int(char c);  // '0'..'5' as 0..5, else -1
double genotype_char_to_real(char c);  // '0'..'5' as 0.0..5.0, else -1.0

// Line statuses.
inline constexpr int kAlleleEnd = -1;        // no line could be read
inline constexpr int kAlleleNoWords = 1;     // identifier or allele string missing
inline constexpr int kAlleleBlank = 2;       // the allele string is shorter than 2n (minor form)
inline constexpr int kAlleleThreeChars = 3;  // more than two allele characters on the line (minor form)
inline constexpr int kAlleleThird = 4;       // a marker meets a third allele character
inline constexpr int kAlleleShortRow = 5;    // the genotype vector or table holds fewer than n entries

// Reads the next line of a formatted unit (any length). `table` holds 2n
// characters, two per marker (blank = free), carried from line to line: the
// first allele met at a marker counts 0, the second 1; the genotype is their sum.
int parse_genotype_line(int unit, int32_t n, std::string& table, VectorRef<int8_t> genotypes);
// Codes each marker by the allele with fewer copies on the line (the first seen on a tie).
int parse_genotype_line_minor(int unit, int32_t n, VectorRef<int8_t> genotypes);
// The same on a line already in memory.
int parse_genotype_text(const std::string& line, int32_t n, std::string& table, VectorRef<int8_t> genotypes);
int parse_genotype_text_minor(const std::string& line, int32_t n, VectorRef<int8_t> genotypes);

}  // namespace orvex::genotypes
