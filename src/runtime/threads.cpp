// Thread and processor counts as the OpenMP run time reports them.
#include "runtime/threads.h"

#include <omp.h>

#include <algorithm>

namespace orvex::runtime {

int max_threads() { return omp_get_max_threads(); }

int num_procs() { return omp_get_num_procs(); }

int32_t get_num_threads() { return 1; }

void query_num_threads(int32_t& n) { n = get_num_threads(); }

void blank_string(std::string& text) { std::fill(text.begin(), text.end(), ' '); }

void blank_string(std::span<char> text) { std::fill(text.begin(), text.end(), ' '); }

}  // namespace orvex::runtime
