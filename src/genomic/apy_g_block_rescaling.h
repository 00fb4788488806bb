// Work on the APY G block files without genotypes: a constant added to the
// diagonal and to every element of G, or every element x made x·b + a, in
// place (Gpy block by block at the byte position it came from), and a print
// of the three files. The units are the caller's, connected for unformatted
// stream access; the files hold raw doubles (Gpp nCore x nCore by columns,
// Gpy nCore x nYoung by columns, the Gyy diagonal).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvex::genomic {

// d added to every diagonal element (Gpp's diagonal and Gyy), c to every
// element; nothing happens when both are 0. R columns of Gpy per block.
void rescale_apy_g_files(int32_t nCore, int32_t nYoung, int32_t gpp_unit, int32_t gpy_unit, int32_t gyy_unit,
                         int32_t R, double d, double c, std::optional<int32_t> verbosity = {});
// x := x·b + a for every stored value; nothing happens for a = 0 and b = 1.
void rescale_apy_g_files_linear(int32_t nCore, int32_t nYoung, int32_t gpp_unit, int32_t gpy_unit, int32_t gyy_unit,
                                int32_t R, double a, double b, std::optional<int32_t> verbosity = {});
// Gpp under "Gpp", "Gyy" and its values one a line (ES13.5), then Gpy block
// by block under "Gpy block" (mode 1 or less) or whole under "Gpy".
void print_apy_g_block_files(int32_t nCore, int32_t nYoung, int32_t gpp_unit, int32_t gpy_unit, int32_t gyy_unit,
                             int32_t R, int32_t mode);

// The block files hold what the counts imply and R can cut Gpy into blocks;
// otherwise the run stops with a message naming `who` before any value is
// read or written.
void check_apy_g_block_files(std::string_view who, int32_t nCore, int32_t nYoung, int32_t gpp_unit,
                             int32_t gpy_unit, int32_t gyy_unit, int32_t R, bool blocks);

}  // namespace orvex::genomic
