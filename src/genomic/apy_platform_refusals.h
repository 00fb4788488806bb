// The APY routes this platform cannot run (a memory-mapped Gpy, version 3 of
// the ApyGi file, the Cholesky-based APY inverse): their texts, and the option
// rule that refuses a set of options that would reach one of them, so that the
// run stops before hours of work instead of after.
#pragma once

#include <array>
#include <string_view>

#include "genomic/apy_inverse_kernels.h"

namespace orvex::genomic {

// Reading an ApyGi file of version 3 (its Gpy mapped from the disk).
inline constexpr std::string_view kApyV3ReadRefusal = "Apy v3 only available in Unix";
// Saving an ApyGi file of version 3.
inline constexpr std::string_view kApyV3SaveRefusal = "Apy v3 only available in Unix systems";

// With the option state as the reader leaves it: when the set-up would build
// the block APY G-inverse on a mapped Gpy, make it by the Cholesky variant,
// save it for mapping or read it with Gpy on the disk, prints what that step
// would print and stops; otherwise does nothing.
void refuse_apy_routes_this_platform_lacks();

}  // namespace orvex::genomic
