// Progeny lists and generation order of a sire/dam table: parents come before
// their progeny, and animals that no ordering can place (pedigree loops) are
// reported through the completion flags.
#pragma once

#include <cstdint>
#include <span>

namespace orvex::pedigree {

// `ped` holds 2*n codes, column j (0-based j-1) = sire, dam of animal j.
// A parent counts as known only when its code lies in 1..n.
// first: n+1 entries (1-based progeny index, first[0] = 1);
// progeny: at least the number of known parent links (2n always suffices).
// Within one parent's stretch the progeny codes ascend; a selfed animal stands
// twice in its parent's stretch.
void count_progeny(int32_t n, std::span<const int32_t> ped, std::span<int32_t> first, std::span<int32_t> progeny);

// Gives every animal a generation: 0 for animals without known parents, -1 for
// animals no pass reached, otherwise one more than the last pass that processed
// one of its parents. `loop` receives 0, or the number of the pass after which
// no further animal was completed. `complete` (when not empty, n+1 entries,
// position 0 = unknown parent) receives the completion flags: an animal stays
// incomplete when it is in or below a loop.
void order_by_generation(int32_t n, std::span<const int32_t> ped, std::span<const int32_t> first,
                         std::span<const int32_t> progeny, std::span<int32_t> generation, int32_t& loop,
                         std::span<bool> complete = {});

}  // namespace orvex::pedigree
