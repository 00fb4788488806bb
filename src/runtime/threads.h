// Thread counts for OpenMP regions, and the small queries the dense wrappers
// report beside them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orvex::runtime {

// omp_get_max_threads().
int max_threads();
// Number of processors.
int num_procs();

// Thread count of the linear-algebra library as the timing lines report it:
// always 1, whatever the OpenMP settings say.
int32_t get_num_threads();
// The same value stored into n.
void query_num_threads(int32_t& n);

// Every character of text becomes a blank; the length is kept.
void blank_string(std::string& text);
void blank_string(std::span<char> text);

}  // namespace orvex::runtime
