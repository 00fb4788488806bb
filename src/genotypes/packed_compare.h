// Comparisons of two or three animals on packed words: loci called in both,
// identical loci, opposing homozygotes, and the parent-progeny conflict rules
// for duos and trios, each a few logical operations and one population count.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace orvex::genotypes {

// Trio rule, indexed 16*code(parent1) + 4*code(parent2) + code(progeny): 1 when
// the progeny is called and a called parent excludes it.
extern const std::array<int32_t, 64> packed_trio_table;
extern const std::array<int64_t, 64> packed_trio_table64;
// The same with every entry that has a missing parent set to 0.
extern const std::array<int32_t, 64> packed_trio_table_both_parents;
extern const std::array<int64_t, 64> packed_trio_table_both_parents64;

// Whole rows. The number of words is a.size(); a shorter b counts only its
// words (the missing words of b read as missing).
void compare_rows32(std::span<const uint32_t> a, std::span<const uint32_t> b, int32_t& n_equal, int32_t& n_both);
void compare_rows64(std::span<const uint64_t> a, std::span<const uint64_t> b, int32_t& n_equal, int32_t& n_both);
// Whether more than `limit` slots are called in both rows with different
// codes. The count is taken eight words at a time and stops as soon as it
// passes the limit, so rows that differ early cost little.
// Uses 512-bit vector instructions where the machine has them.
bool mismatches_exceed64(std::span<const uint64_t> a, std::span<const uint64_t> b, int64_t limit);
// The same answer with plain 64-bit operations, on any machine.
bool mismatches_exceed64_scalar(std::span<const uint64_t> a, std::span<const uint64_t> b, int64_t limit);
void compare_rows_opposing32(std::span<const uint32_t> a, std::span<const uint32_t> b, int32_t& n_opposing,
                             int32_t& n_both);
// Rows in bit planes: slots come in steps of 256, each step eight words,
// the low code bits of its slots in words 0-3 and the high bits in words
// 4-7 (slot s of a step: bit s % 64 of word s / 64 and of word 4 + s / 64).
// A comparison then reads 64 slots per word and plane, half the work of the
// packed two-bit words. The number of words is a multiple of eight.
inline constexpr int64_t kPlaneStepSlots = 256;
inline constexpr int64_t kPlaneStepWords = 8;
// Words of a plane row of n slots (whole steps).
inline int64_t plane_row_words(int64_t slots) {
  return (slots + kPlaneStepSlots - 1) / kPlaneStepSlots * kPlaneStepWords;
}
// Puts the two-bit code of slot s into a plane row that holds 0 there.
inline void set_plane_code(uint64_t* row, int64_t s, uint64_t code) {
  uint64_t* step = row + (s / kPlaneStepSlots) * kPlaneStepWords;
  const int64_t w = (s % kPlaneStepSlots) / 64;
  const int bit = static_cast<int>(s % 64);
  step[w] |= (code & 1u) << bit;
  step[4 + w] |= ((code >> 1) & 1u) << bit;
}
// Whether more than `limit` slots of two plane rows are called in both with
// different codes (code 00: not called). The count is taken a step at a
// time and stops as soon as it passes the limit. Uses 256-bit vectors where
// the machine has them; the answer is the same on every build.
bool mismatches_exceed_planes(std::span<const uint64_t> a, std::span<const uint64_t> b, int64_t limit);
void compare_rows_opposing64(std::span<const uint64_t> a, std::span<const uint64_t> b, int32_t& n_opposing,
                             int32_t& n_both);

// One word each.
int count_both_called32(uint32_t a, uint32_t b);
int count_both_called64(uint64_t a, uint64_t b);
int count_equal_called32(uint32_t a, uint32_t b);
int count_equal_called64(uint64_t a, uint64_t b);
int count_opposing_homozygotes32(uint32_t a, uint32_t b);
int count_opposing_homozygotes64(uint64_t a, uint64_t b);
// Opposing homozygotes of p AND r and q AND r (r a slot mask).
int count_opposing_homozygotes_masked32(uint32_t p, uint32_t q, uint32_t r);
int count_opposing_homozygotes_masked64(uint64_t p, uint64_t q, uint64_t r);
// Flag word of the same rule: bit 2s set where slot s satisfies it.
uint32_t flag_opposing_homozygotes_masked32(uint32_t p, uint32_t q, uint32_t r);
uint64_t flag_opposing_homozygotes_masked64(uint64_t p, uint64_t q, uint64_t r);
// Trio conflicts of progeny r with parents p and q.
int count_trio_conflicts32(uint32_t p, uint32_t q, uint32_t r);
int count_trio_conflicts64(uint64_t p, uint64_t q, uint64_t r);
int count_trio_conflicts_masked32(uint32_t p, uint32_t q, uint32_t r, uint32_t mask);
int count_trio_conflicts_masked64(uint64_t p, uint64_t q, uint64_t r, uint64_t mask);
int count_trio_conflicts_both_parents32(uint32_t p, uint32_t q, uint32_t r);
int count_trio_conflicts_both_parents64(uint64_t p, uint64_t q, uint64_t r);
int count_trio_conflicts_both_parents_masked32(uint32_t p, uint32_t q, uint32_t r, uint32_t mask);
int count_trio_conflicts_both_parents_masked64(uint64_t p, uint64_t q, uint64_t r, uint64_t mask);
uint32_t flag_trio_conflicts_masked32(uint32_t p, uint32_t q, uint32_t r, uint32_t mask);
uint64_t flag_trio_conflicts_masked64(uint64_t p, uint64_t q, uint64_t r, uint64_t mask);
// Flag word of the trio rule where both parents are called.
uint64_t flag_trio_conflicts_both_parents_masked64(uint64_t p, uint64_t q, uint64_t r, uint64_t mask);

}  // namespace orvex::genotypes
