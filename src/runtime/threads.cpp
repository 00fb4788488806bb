// Thread and processor counts as the OpenMP run time reports them.
#include "runtime/threads.h"

#include <omp.h>

namespace orvex::runtime {

int max_threads() { return omp_get_max_threads(); }

int num_procs() { return omp_get_num_procs(); }

}  // namespace orvex::runtime
