// The dense APY G-inverse of a full G: the APY blocks taken out of G through
// the core-first permutation, turned into the blocks of the inverse by the
// plain kernel, and scattered back into a dense matrix in genotype order.
// Elements between two different non-core animals are neither read from G nor
// written into Gi.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "genomic/apy_structure.h"
#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// Gi := the APY inverse of G (both of order nCore + nYoung of `apy`, genotype
// order) at the positions the blocks give; Gi comes cleared from the caller.
// The blocks of `apy` are neither read nor changed. Stops with "ERROR:
// apy%is_proven, apy%perm, apy%iperm are not associated." without a
// partition, and with a message when the partition or the sizes do not fit.
void compute_apy_gi_from_g(runtime::MatrixRef<double> Gi, runtime::MatrixRef<const double> G,
                           const apy_structure& apy, std::optional<int32_t> print_level = std::nullopt);

// Gpp (lower triangle), Gpy and Gyy := zero, then the lower triangle of G
// walked column by column into them by the animals' core flags and
// core-first positions. Prints "np" and "ny" always, each element moved with
// print_level at least 1. Stops on blocks of the wrong extents, a G smaller
// than nCore + nYoung ("ERROR: G index out of range:" with the first pair
// outside it) or a flag and position that disagree.
void extract_apy_blocks_from_g(runtime::MatrixRef<const double> G, int32_t nCore, int32_t nYoung,
                               std::span<const uint8_t> is_proven, std::span<const int32_t> perm,
                               runtime::MatrixRef<double> Gpp, runtime::MatrixRef<double> Gpy,
                               std::span<double> Gyy, std::optional<int32_t> print_level = std::nullopt);

// Gi(iperm(a), iperm(b)) and its mirror := the block element of core-first
// positions a, b (lower triangle of Gpp, Gpy, Gyy on the diagonal); with
// print_level at least 1 every element written is listed afterwards. Stops
// when Gi or iperm cannot hold nCore + nYoung animals.
void apy_blocks_to_dense_gi(runtime::MatrixRef<double> Gi, int32_t nCore, int32_t nYoung,
                            std::span<const int32_t> iperm, runtime::MatrixRef<const double> Gpp,
                            runtime::MatrixRef<const double> Gpy, std::span<const double> Gyy,
                            std::optional<int32_t> print_level = std::nullopt);

}  // namespace orvex::genomic
