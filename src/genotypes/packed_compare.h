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
