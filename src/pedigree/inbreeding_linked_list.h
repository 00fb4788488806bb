// Inbreeding by the linked-list method of Tier (1990): only the relationships
// that some coefficient needs are collected (youngest animal back to the
// oldest) and evaluated once (oldest forward), as elements of per-animal lists.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvex::pedigree {

// ped: 2 x n parents-first table, 0 unknown, no codes above n. F: 0..n.
// status: 0 on success, 1 when work storage could not be allocated.
// verbosity > 0 prints the step and memory lines. An animal whose sire and dam
// are the same animal gets (1 + F(parent))/2.
void subped_inbreeding_linked_list(int32_t n, std::span<const int32_t> ped, std::span<double> F, int& status,
                                   int verbosity = 0);

// Uncalled variant that repeats the evaluation in rounds: an animal with a
// missing parent takes 1 + the mean inbreeding of its class (klass[i-1]) in the
// previous round as its diagonal, until the mean change falls below 1e-8 (at
// most 100 rounds).
void subped_inbreeding_linked_list_rounds(int32_t n, std::span<const int32_t> ped, std::span<const int32_t> klass,
                                          std::span<double> F, int& status, int verbosity = 0);

// General doubling of two linked integer arrays (1-based, same extent `size`):
// status -1 when an array is empty, -2 when their extents differ, 2 when the
// new size would exceed 2147483648, 1 on allocation failure (a negative size
// included), else 0 and `size` takes the new extent: entries 1..old size
// kept, the rest zero.
void grow_linked_arrays(std::vector<int32_t>& first, std::vector<int32_t>& second, int64_t& size, int& status);

}  // namespace orvex::pedigree
