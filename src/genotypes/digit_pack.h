// Runs of genotype digits ("0", "1", "2", any other digit missing) packed
// sixteen to a 32-bit word, as a text marker line's genotype string is
// stored. The packing and the digit test are one pass over the text: 64
// characters at a time with AVX-512, 32 with AVX2 (chosen when the processor
// has them), else a plain loop; all give the same words. Lines of the one
// shape a marker file's lines mostly share (identifier field, blank, digits,
// line end) are checked and packed whole in the same pass.
#pragma once

#include <cstdint>

namespace orvex::genotypes {

// Packs the n characters at s into words 0 .. words-1 of column: character
// i goes to bits 2(i mod 16) and up of word i/16 as its genotype code
// (genotype_code of the digit's value: 0 -> 2, 1 -> 3, 2 -> 1, other digits
// 0); the slots after the last character and the words after its word are 0.
// words must be at least (n+15)/16. False when a character is no digit; the
// column then holds no meaningful values.
bool pack_digit_codes(const char* s, int64_t n, uint32_t* column, int64_t words);

// One text line of the shape `q` and `n` give: an identifier field of q - 1
// characters without control bytes (below 32, or 127) and not all blank, a
// blank, n digits, then the line's end ("\r\n" when crlf, else "\n"); the
// q + n + (crlf ? 2 : 1) characters at s are read, no more. The digits are
// packed into column as pack_digit_codes packs them and -1 returned; else
// the column (from 0) of the first character out of that shape (0 for a
// field of blanks only, or when q < 2 or n < 1), the column then holding no
// meaningful values.
int64_t pack_shaped_line(const char* s, int32_t q, int64_t n, bool crlf, uint32_t* column, int64_t words);

// Where a run of lines left the shape: the line (from 0) and its column.
struct ShapeFault {
  int64_t line = -1;
  int64_t column = -1;
};

// `lines` consecutive lines of that shape, each `record` = q + n + (crlf ? 2
// : 1) characters from text: line i packed into store + i*words and its first
// p <= q characters copied to ids + i*p. The first line out of shape stops
// the run (lines before it are done; it and the lines after are not); no
// fault (line -1) when every line had the shape. With `highest` below '9' a
// digit above it is out of shape too ('5': the genotype codes 0 to 5 only).
ShapeFault pack_shaped_lines(const char* text, int64_t lines, int32_t q, int64_t n, bool crlf, int32_t p,
                             uint32_t* store, int64_t words, char* ids, char highest = '9');

// The process-wide choice of build, for tests that compare the builds: the
// plain loop only, or AVX2 at most (the run-time layer's build cap applies
// as well).
struct DigitPackState {
  bool plain_only = false;
  bool avx2_only = false;
};
DigitPackState& digit_pack_state();
void reset_digit_pack_state();

// The build pack_digit_codes takes now: 2 AVX-512, 1 AVX2, 0 plain.
int digit_pack_build();

}  // namespace orvex::genotypes
