// Genomic products for solvers that iterate on data through sparse or block
// forms of an inverse: y := y + w·(C ⊗ A22-inverse)·x with the A22-inverse
// applied through its components Ai22 − Ai21·Ai11⁻¹·Ai21', and
// y := y + w·(C ⊗ APY-inverse)·x through the APY blocks Gpp, Gpy and Gyy;
// neither inverse is ever formed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "genomic/apy_structure.h"
#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

inline constexpr std::string_view kA22iGroupProductLabel = "Ax_g_usr_add_densem_mt_noA22i_sparse1";
inline constexpr std::string_view kAllAnimalsGenotypedNote = "All animals seem to be genotyped.";
inline constexpr std::string_view kApyGroupProductLabel = "Ax_g_usr_add_mt_apy_blocks";

// The A22-inverse product for the active (effect, trait) blocks of the group,
// all columns through the components' matrix product on the calling thread.
// iperm is the factor's ordering (absent: the natural order). Without
// non-genotyped animals (Ai11f of order 0) the A22-inverse is Ai22; an empty
// Ai22 stops with "Ax_g_usr_add_densem_mt_noA22i_sparse1: n=0".
void Ax_g_usr_add_densem_mt_noA22i_sparse1(const sparse::ija& Ai11f, const sparse::ija& Ai21,
                                           const sparse::ija& Ai22, std::optional<std::span<const int32_t>> iperm,
                                           runtime::VectorRef<double> y, runtime::VectorRef<const double> x,
                                           int32_t ieff, std::span<const int32_t> off, int32_t ne, int32_t ntr,
                                           double w, std::optional<int32_t> msg = std::nullopt);

// The size in kilobytes of the processor's largest data or unified cache of
// levels 1 to 3 (from /sys/devices/system/cpu/cpu0/cache, else sysconf, which
// a virtual machine can answer with the host's figure), 0 when none is
// reported.
int64_t largest_cache_kilobytes();
// Columns of nc values that fit into `cache_kilobytes`, at most ny and at
// least 1 (0 only when ny is 0).
int64_t gpy_block_width(int64_t nc, int64_t ny, int64_t cache_kilobytes);

// The APY-inverse product for the active blocks of the group, all columns
// together, Gpp (its lower triangle) and Gpy each in one pass of the
// caller's team that reads it once (the same bits on any team). With the option gpy_in_memory
// off, Gpy is taken column block by column block, each sized to the largest
// cache (`cache_kilobytes` replaces the processor's figure when given), with
// the same results as the whole block. A structure
// without genotyped animals stops with "Ax_g_usr_add_mt_apy_blocks: n=0";
// absent or misfitting blocks stop naming the routine.
void Ax_g_usr_add_mt_apy_blocks(const apy_structure& apy, runtime::VectorRef<double> y,
                                runtime::VectorRef<const double> x, int32_t ieff, std::span<const int32_t> off,
                                int32_t ne, int32_t ntr, double w, std::optional<int32_t> msg = std::nullopt,
                                std::optional<int64_t> cache_kilobytes = std::nullopt);

}  // namespace orvex::genomic
