// Compressed-row copies of hash matrices: a copy kept in step with its hash
// matrix through a slot map (built once, then refreshed by one gather), and
// the conversions to full symmetric compressed rows with 4- and 8-byte row
// pointers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "sparse/storage_types.h"

namespace orvex::singlestep {

inline constexpr std::string_view kLinkReinitialized = " link_hash_ija: reinitialized";
inline constexpr std::string_view kLinkConversionProblem = "link_hash_ija: hash conversion problem";

// First call: S becomes the compressed rows of `hash` (diagonal first in each
// row), `hash` is rebuilt from S (so it holds the missing diagonals as 0) and
// the slot map of S's positions is built. Later calls gather S's values from
// the mapped slots. A map that no longer fits the pair (another order, table
// size or fill count, or a mapped slot holding another element) prints
// kLinkReinitialized and is built again, so the values are always those of
// `hash`. An element of S not found in the rebuilt hash matrix stops with
// kLinkConversionProblem; a full-stored hash matrix stops in the conversion.
void link_hash_ija(sparse::sparse_hashm& hash, sparse::ija& S);

// The slot of every position of S in the table of `hash`, found by the
// storage module's search without inserting (map[k] for position k from 0).
// A position whose (row, column) the table does not hold, or a table or count
// beyond 32 bits, stops with kLinkConversionProblem.
std::vector<int32_t> hash_ija_slot_map(sparse::sparse_hashm& hash, const sparse::ija& S);

// S (previous content dropped) = both triangles of the upper-stored `hash`,
// each row led by its diagonal (0 when not stored), the others in slot order.
void convert_hash_ija_full(sparse::ija& S, const sparse::sparse_hashm& hash);
void convert_hash_ija8_full(sparse::ija8& S, const sparse::sparse_hashm& hash);

}  // namespace orvex::singlestep
