// Hybrid parallel inbreeding: shallow animals by the recursive tabular rules,
// deeper ones one generation at a time by ancestor tracing, spread over threads.
#pragma once

#include <cstdint>
#include <span>

namespace orvex::pedigree {

// ped: 2 x n parents-first table (0 unknown, no codes above n), rewritten with
// (larger, smaller) parent per column. lap: generation per animal (lap[i-1]).
// F: 0..n. threads: runtime::team_size of it. lapthr: animals with lap at most
// lapthr go by the recursive rules. Results do not depend on the thread count.
void hybrid_inbreeding_solver_standard(int32_t n, std::span<int32_t> ped, std::span<const int32_t> lap,
                                       std::span<double> F, int& status, int verbosity = 0, int threads = 1,
                                       int lapthr = 8);

}  // namespace orvex::pedigree
