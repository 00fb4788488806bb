// Conversions between the dense, packed, compressed-row and hash forms of a
// symmetric matrix (each held once as its upper triangle outside the dense
// square form), whole-matrix row sorts and the power-of-two rounding.
#pragma once

#include <cstdint>

#include "sparse/storage_types.h"

namespace orvex::sparse {

// Upper triangle of a dense matrix in compressed rows: diagonal always stored
// and first, off-diagonal zeros left out, columns ascending. A result whose
// last row pointer would not fit 4 bytes stops the run (use the 8-byte form).
void convert_densem_ija(ija& target, const densem& source);
void convert_densem_ija8(ija8& target, const densem& source);
// Upper triangle packed.
void convert_densem_dense_symm(dense_symm& target, const densem& source);
// Non-zero upper elements in a new (upper-stored) hash matrix.
void convert_densem_hashm(sparse_hashm& target, const densem& source);
// Full symmetric dense matrix from the upper elements (column < row ignored).
void convert_ija_densem(densem& target, const ija& source);
void convert_ija8_densem(densem& target, const ija8& source);
// Stored upper elements (stored zeros included) in a new hash matrix.
void convert_ija_hashm(sparse_hashm& target, const ija& source);
void convert_ija8_hashm(sparse_hashm& target, const ija8& source);
// Widening copy.
void convert_ija_ija8(ija8& target, const ija& source);
// Narrowing copy; an element count whose last row pointer does not fit 4
// bytes (above 2147483646) prints the limit lines and stops.
void CONVERT_IJA8_IJA(ija& target, const ija8& source);
// Every row sorted by column (values move along); rows_sorted becomes true.
void sort_ija_matrix(ija& A);
void sort_ija8_matrix(ija8& A);
// Smallest power of two not below p for p >= 2; 0 for p <= 1; -1 when no
// 8-byte power of two is that large (p > 2^62).
int64_t next_power_of_two(int64_t p);

}  // namespace orvex::sparse
