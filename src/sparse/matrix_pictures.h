// Pictures of sparse structures: an elimination tree as a Graphviz DOT file,
// and the pattern of a compressed-row matrix as an XBM bitmap or as XPM
// density and group pictures, drawn on a grid of at most max_size pixels per
// side. Each pixel covers a square cell of matrix positions; an entry and its
// mirror image fall into the same cell, so every picture is symmetric.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/matrix_ref.h"

namespace orvex::sparse {

// Position of cell (a, b) in the packed upper-triangle counters of an m x m
// grid; 0 (or below) outside the grid.
int64_t packed_cell_index(int64_t a, int64_t b, int64_t m);

// The writers draw on `unit`, opened by the caller, and leave it open.
// Entries whose (renumbered) indices lie outside 1..n, or whose group lies
// outside 1..ngroups, are skipped; max_size or n below 1 draws nothing.
void write_sparsity_xbm(int32_t unit, int32_t max_size, int32_t n, runtime::VectorRef<const int32_t> ia,
                        runtime::VectorRef<const int32_t> ja, const void* unused = nullptr,
                        std::optional<runtime::VectorRef<const int32_t>> renum = {});
void write_sparsity_xbm_ia8(int32_t unit, int32_t max_size, int32_t n, runtime::VectorRef<const int64_t> ia,
                            runtime::VectorRef<const int32_t> ja, const void* unused = nullptr,
                            std::optional<runtime::VectorRef<const int32_t>> renum = {});
// How full each cell is, in tenths.
void write_density_xpm(int32_t unit, int32_t max_size, int32_t n, runtime::VectorRef<const int32_t> ia,
                       runtime::VectorRef<const int32_t> ja,
                       std::optional<runtime::VectorRef<const int32_t>> renum = {},
                       std::optional<int32_t> palette = {}, std::optional<bool> lower_only = {});
void write_density_xpm_ia8(int32_t unit, int32_t max_size, int32_t n, runtime::VectorRef<const int64_t> ia,
                           runtime::VectorRef<const int32_t> ja,
                           std::optional<runtime::VectorRef<const int32_t>> renum = {},
                           std::optional<int32_t> palette = {}, std::optional<bool> lower_only = {});
// The most frequent group of each cell (group(k) for the entry at ja(k)).
void write_group_xpm(int32_t unit, int32_t max_size, int32_t n, runtime::VectorRef<const int32_t> ia,
                     runtime::VectorRef<const int32_t> ja, int32_t ngroups, runtime::VectorRef<const int32_t> group,
                     std::optional<runtime::VectorRef<const int32_t>> renum = {},
                     std::optional<int32_t> palette = {}, std::optional<bool> lower_only = {});
void write_group_xpm_ia8(int32_t unit, int32_t max_size, int32_t n, runtime::VectorRef<const int64_t> ia,
                         runtime::VectorRef<const int32_t> ja, int32_t ngroups,
                         runtime::VectorRef<const int32_t> group,
                         std::optional<runtime::VectorRef<const int32_t>> renum = {},
                         std::optional<int32_t> palette = {}, std::optional<bool> lower_only = {});

}  // namespace orvex::sparse
