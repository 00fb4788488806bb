// Runs of genotype digits ("0", "1", "2", any other digit missing) packed
// sixteen to a 32-bit word, as a text marker line's genotype string is
// stored. The packing and the digit test are one pass over the text: 64
// characters at a time with AVX-512, 32 with AVX2 (chosen when the processor
// has them), else a plain loop; all give the same words.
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

// The process-wide choice of build, for tests that compare the builds: the
// plain loop only, or AVX2 at most.
struct DigitPackState {
  bool plain_only = false;
  bool avx2_only = false;
};
DigitPackState& digit_pack_state();
void reset_digit_pack_state();

// The build pack_digit_codes takes now: 2 AVX-512, 1 AVX2, 0 plain.
int digit_pack_build();

}  // namespace orvex::genotypes
