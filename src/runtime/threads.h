// Thread counts for OpenMP regions.
#pragma once

namespace orvex::runtime {

// omp_get_max_threads().
int max_threads();
// Number of processors.
int num_procs();

}  // namespace orvex::runtime
