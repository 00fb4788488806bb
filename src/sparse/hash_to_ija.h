// Conversion of an assembled hash matrix into compressed rows (whole, mirrored
// or one block), with the diagonal first in every row, and the hash matrix copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "sparse/storage_types.h"

namespace orvex::sparse {

// Upper triangle in compressed rows; every row starts with its diagonal (0.0
// when not stored), then the row's other elements in table-slot order. Full
// storage, or a result whose last row pointer would not fit 4 bytes, stops
// the run with a message (the 8-byte forms take such matrices).
void CONVERT_HASH_IJA(ija& target, const sparse_hashm& source);
// The same; mirror = 1 also places every off-diagonal element in its column's row.
void CONVERT_HASH_IJA_GENERAL(ija& target, const sparse_hashm& source, std::optional<int32_t> mirror = {});
// 8-byte row pointers and element count: no element limit.
void CONVERT_HASH_IJA8(ija8& target, const sparse_hashm& source);
void CONVERT_HASH_IJA_GENERAL8(ija8& target, const sparse_hashm& source, std::optional<int32_t> mirror = {});
// Rows ifst..ilst and columns jfst..jlst renumbered from 1: a diagonal block
// (same ranges) has the square layout; any other block holds only its
// elements above the diagonal, m = number of columns, no diagonal positions.
void CONVERT_HASH_IJA_BLOCK(ija& target, const sparse_hashm& source, int32_t ifst, int32_t ilst, int32_t jfst,
                            int32_t jlst, std::optional<std::string_view> context_text = {});
// The target becomes a usable (hashed) copy of the source; a source without
// table stops with "sparse_hashm matrix empty".
void copy_hashm(sparse_hashm& target, const sparse_hashm& source);

}  // namespace orvex::sparse
