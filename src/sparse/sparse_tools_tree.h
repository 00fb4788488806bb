// Depth statistics of a forest given by a parent vector (such as an
// elimination tree) and in-place integer sorts with explicit stacks. The tree
// searches use explicit stacks too, so a chain of any length is fine.
#pragma once

#include <cstdint>

#include "runtime/matrix_ref.h"

namespace orvex::sparse {

// Prints the levels, an example deepest node with its path to the root, and
// writes the children counts to unit 120 (fort.120 when nothing is open there).
void tree_statistics(int32_t n, runtime::VectorRef<const int32_t> parent);
// Children counts, child pointers and lists, levels (-1: not reached from a
// root), number of roots and the deepest level. verbose 1 prints the search.
void tree_levels(int32_t n, runtime::VectorRef<const int32_t> parent, runtime::VectorRef<int32_t> nchild,
                 runtime::VectorRef<int32_t> childptr, runtime::VectorRef<int32_t> children,
                 runtime::VectorRef<int32_t> level, int32_t& groups, int32_t& deepest, int32_t verbose = 0);
// Children of node i, in increasing number, at children(childptr(i)) ...
void build_child_lists(int32_t n, runtime::VectorRef<const int32_t> parent,
                       runtime::VectorRef<const int32_t> childptr, runtime::VectorRef<int32_t> children);
// Depth-first search from `node` at `current` level: silent, or printing each
// step (in the printing form a level counts branchings).
void tree_levels_dfs(int32_t n, runtime::VectorRef<const int32_t> childptr,
                     runtime::VectorRef<const int32_t> children, int32_t node, runtime::VectorRef<int32_t> level,
                     int32_t current, int32_t& deepest);
void tree_levels_dfs_verbose(int32_t n, runtime::VectorRef<const int32_t> childptr,
                             runtime::VectorRef<const int32_t> children, int32_t node,
                             runtime::VectorRef<int32_t> level, int32_t current, int32_t& deepest);

// Ascending sorts.
void quicksort_int4(int32_t n, runtime::VectorRef<int32_t> a);
void quicksort_int8_with_companion(int32_t n, runtime::VectorRef<int64_t> key, runtime::VectorRef<int64_t> comp);
void quicksort_int_range(int32_t first, int32_t last, runtime::VectorRef<int32_t> a);
void insertion_sort_int_range(int32_t first, int32_t last, runtime::VectorRef<int32_t> a);

}  // namespace orvex::sparse
