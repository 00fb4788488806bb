// Single-precision left-looking Cholesky factorization on the compressed
// subscript structure of the classic symbolic factorization.
#pragma once

#include <cstdint>

namespace orvex::sparse {

// L L' = A in 4-byte reals. lnz: off-diagonal values of A at the structure in,
// of L out; diag: diagonal of A in, of L out. link, first: n words; temp: n
// reals. iflag := 1 at the first pivot that is not positive (left alone
// otherwise). Pointers address the first element of each 1-based vector.
void cholesky_compressed_r4(int32_t n, const int32_t* xlnz, float* lnz, const int32_t* xnzsub, const int32_t* nzsub,
                            float* diag, int32_t* link, int32_t* first, float* temp, int32_t& iflag);

}  // namespace orvex::sparse
