// Debug printers of the supernodal solver: the factor as a dense matrix, the
// storage position or supernode of every factor element, the ordering, the
// supernode partition, the supernodal tree as a Graphviz file, the factor's
// blocks and its stored entries as triplets, and pattern pictures of a
// symmetric compressed-row matrix.
//
// Arrays are 1-based in meaning and stored from element 0. Value formats are
// edit descriptors ("F11.5", "(G13.5)"); a printer wraps them as
// "(100" + descriptor + ")". None of them returns a status.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/matrix_ref.h"
#include "runtime/units.h"
#include "supernodal/sx2_factor.h"

namespace orvex::supernodal {

using OptionalText = std::optional<std::string_view>;

// The run-time print format of the debug prints: "(100" + trimmed edit
// descriptor + ")" cut to 32 characters, or `fallback` without a descriptor.
std::string hundred_print_format(const OptionalText& descriptor, std::string_view fallback = "(100F10.5)");

// "digraph tree {" with one edge line per node that has a parent (parent from
// element 1 to n). Silent when no unit from 10 to 1000 is free or the file
// cannot be opened.
void write_etree_graphviz(std::string_view name, int32_t n, runtime::VectorRef<const int32_t> parent);

// The factor (order f.n, panel size f.b) as a dense lower triangle, one
// record of n values per row (100 values to a line); default format "(100F10.5)".
void print_factor_panel(const Sx2Factor& f, OptionalText title = {}, OptionalText value_format = {});

// The n x n map of storage positions (0 where nothing is stored), or of the
// supernode of each stored element; one line per row whatever its length.
// Default format "(I4)".
void print_factor_positions(const Sx2Factor& f, OptionalText title = {}, OptionalText descriptor = {});
void print_factor_snode_map(const Sx2Factor& f, OptionalText title = {}, OptionalText descriptor = {});

// An m x n column-major block (leading dimension lda) on `unit`, by rows or
// by columns; default format "(100F10.5)".
void print_dense_block(int32_t m, int32_t n, const double* a, int32_t lda, OptionalText title = {},
                       OptionalText descriptor = {}, std::optional<bool> by_columns = {},
                       int32_t unit = runtime::kStdoutUnit);

// Each supernode's blocks with a header line: "T" and "B" blocks of a column
// block supernode, "D" panels of a panel-packed one. The title goes to
// `unit`, everything else to standard output.
void print_snode_blocks(int32_t unit, const Sx2Factor& f, OptionalText title = {}, OptionalText value_format = {});

// One record (supernode, row, column, value) per stored entry, formatted
// "(I8,2I10,<value format>)" (default ES12.4) or unformatted. Returns the
// first write error (0 when every record was written).
int32_t print_sx2_factor_triplets(int32_t unit, const Sx2Factor& f, OptionalText title = {},
                                  OptionalText value_format = {}, std::optional<int32_t> unformatted = {});
// The same for supernode k alone, after a header record (k, nt, nb[, 0.0]).
// Rows and columns are matrix numbers in both forms.
int32_t print_sx2_snode_triplets(int32_t unit, int32_t k, const Sx2Factor& f, OptionalText title = {},
                                 OptionalText value_format = {}, std::optional<int32_t> unformatted = {});

// Pattern pictures of a symmetric compressed-row matrix: "o" stored (and, with
// values, non-zero or NaN), "z" stored zero, "." not stored, w columns a mark.
void print_pattern_view(int32_t n, const int32_t* ia, const int32_t* ja, const double* a, const int32_t* idx,
                        OptionalText title = {}, std::optional<int32_t> width = {});
void print_pattern_view_ia8(int32_t n, const int64_t* ia, const int32_t* ja, const double* a, const int32_t* idx,
                            OptionalText title = {}, std::optional<int32_t> width = {});
void print_pattern_view2(int32_t n, const int32_t* ia, const int32_t* ja, const double* a = nullptr,
                         const int32_t* idx = nullptr, OptionalText title = {}, std::optional<int32_t> width = {});
void print_pattern_view2_ia8(int32_t n, const int64_t* ia, const int32_t* ja, const double* a = nullptr,
                             const int32_t* idx = nullptr, OptionalText title = {},
                             std::optional<int32_t> width = {});

// ---- on the solver state ----
// The factor (default "F11.5"), or its position map or supernode map (default
// "I5"); status 30 needed.
void vurl_print_factor(OptionalText title = {}, OptionalText descriptor = {}, std::optional<bool> positions = {},
                       std::optional<bool> snode_map = {});
// perm and iperm with the given whole format (default "(30I3)"); status 20 needed.
void vurl_print_ordering(OptionalText title = {}, OptionalText format = {});
// "SuperNodes:", the numbers and the widths, for at most 20 supernodes.
void vurl_print_supernodes();
// The supernodal tree as a Graphviz file; nothing while the first-call reset
// is pending, below status 20, without a free unit or when the open fails.
void vurl_write_snode_tree_dot(std::string_view name);
// The block and triplet prints of the state's factor (status 30 needed).
void vurl_print_snode_blocks(int32_t unit, OptionalText title = {}, OptionalText descriptor = {});
void vurl_print_factor_triplets(int32_t unit, OptionalText title = {}, OptionalText descriptor = {},
                                std::optional<int32_t> unformatted = {});

}  // namespace orvex::supernodal
