// The solver's statistics report (task 80) and the most frequent supernode width.
#pragma once

#include <cstdint>

namespace orvex::supernodal {

// Title of the banner line; " VURL: ", the title and "  Version " fill 39 characters.
inline constexpr const char* kVurlTitle = "Supernodal LDL' solver";

// Prints the report of the current state on standard output. `ia_width`
// (the caller's row-pointer width in bytes) may be null: its line is then left out.
void vurl_statistics(const int32_t* ia_width = nullptr);

// The most frequent width among the ns supernodes of snode (ns + 1 first
// columns at element stride `stride`) and how many have it; ties go to the
// smaller width. ns <= 0 gives 0 and 0.
void snode_width_histogram(int32_t ns, const int32_t* snode, int32_t& mode, int32_t& count, int64_t stride = 1);

}  // namespace orvex::supernodal
