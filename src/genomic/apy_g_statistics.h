// The statistics of the APY blocks of G (sum_all_G, the five block sums and
// the means) kept equal to the blocks as each pass changes them: a change of
// every element by a x + c (plus d on the diagonal) or a blend with A22 moves
// every sum by its exact formula, so elements that are not stored (the
// off-diagonal non-core block) stay accounted for.
#pragma once

#include <array>

#include "genomic/apy_structure.h"

namespace orvex::genomic {

// Elements of each block (ApyBlock order) for the record's nCore and nYoung.
std::array<double, 5> apy_block_sizes(const apy_structure& apy);

// The sums after every element x became scale x + shift and every diagonal
// element gained diagonal_shift besides.
void apy_g_sums_affine(apy_structure& apy, double scale, double shift, double diagonal_shift);

// The sums after every element became alpha G + beta A22, from the A22 sums
// of the record.
void apy_g_sums_blend(apy_structure& apy, double alpha, double beta);

// With D = trace(Gpp) + sum(Gyy) and n = nGen: avg_diag_G = D / n,
// avg_offd_G = (sum_all_G - D) / (n^2 - n), and the block means from the
// block sums.
void recompute_apy_g_means(apy_structure& apy);

}  // namespace orvex::genomic
