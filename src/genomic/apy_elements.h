// The matrix the APY blocks hold seen without their core-first layout: block
// averages from the block sums, the diagonal in genotype order, single
// elements G(i, j) by genotype index, and the table of centred genotype values.
#pragma once

#include <cstdint>
#include <span>

#include "genomic/apy_structure.h"
#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// avgG from sumG and the counts (IEEE results for one-animal groups).
void compute_apy_block_means(apy_structure& apy);

// Gdiag (nGen elements, made anew) from the diagonals of Gpp and Gyy; an
// animal outside the nCore + nYoung positions keeps 0. Blocks or iperm that
// do not match nCore, nYoung and nGen stop with a message.
void apy_g_diagonal(apy_structure& apy);

// Stops with "ERROR: Gpp allocated size mismatch", "ERROR: Gpy allocated size
// mismatch" and its extents, or "ERROR: gyy allocated size mismatch" when a
// block's extents differ from nCore and nYoung (an absent block has extents 0).
void check_apy_block_extents(int32_t nCore, int32_t nYoung, runtime::MatrixRef<const double> Gpp,
                             runtime::MatrixRef<const double> Gpy, std::span<const double> Gyy);

// G(i, j) for genotype indices i and j, from the lower triangle of Gpp, Gpy,
// or Gyy (0 between two different non-core animals). A record without core
// or non-core animals, blocks of the wrong extents or an index outside 1 to
// nCore + nYoung stop with a message.
double get_apy_g_element(int32_t i, int32_t j, const apy_structure& apy);
// The same on blocks passed one by one (no test of the counts being positive).
double get_apy_g_element_from_blocks(int32_t i, int32_t j, int32_t nCore, int32_t nYoung,
                                     std::span<const uint8_t> is_proven, std::span<const int32_t> perm,
                                     runtime::MatrixRef<const double> Gpp, runtime::MatrixRef<const double> Gpy,
                                     std::span<const double> Gyy);

// table(g, m) = g - 2 p(m) for genotypes g = 0, 1, 2 in rows 0 to 2 and 0 for
// a missing genotype in row 3, markers m = 0 to n - 1. The table needs 4 rows
// and n columns, p n values.
void build_centred_genotype_table(int32_t n, std::span<const double> p, runtime::MatrixRef<double> table);

}  // namespace orvex::genomic
