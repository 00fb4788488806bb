// The APY matrix held in the blocks of the APY record written as a relationship
// matrix of ijval triplets in genotype order: each element of the upper
// triangle once, sorted by column and row (the two non-core animals' elements
// are not held and not written), or the older form with the core block whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "genomic/apy_structure.h"

namespace orvex::genomic {

// Writes the triplets (i <= j) column by column; with print_level above 0
// prints the counts of core, core by non-core and non-core diagonal elements,
// their total and the expected total.
void save_apy_g_blocks(const apy_structure& apy, std::string_view file_name, bool binary,
                       std::string_view value_format, std::optional<int32_t> print_level = {});
// The older form: the core block whole, then core by non-core, then the
// non-core diagonal, each triplet with its first index not below the second.
void save_apy_g_blocks_full(const apy_structure& apy, std::string_view file_name, bool binary,
                            std::string_view value_format);

// perm and iperm of `apy` are a permutation of 1..nCore + nYoung and its
// inverse; otherwise the run stops with a message naming `who`.
void check_apy_permutation(const apy_structure& apy, std::string_view who);

}  // namespace orvex::genomic
