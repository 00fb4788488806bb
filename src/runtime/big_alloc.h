// Large arrays backed by huge pages. A store of several gigabytes touched for
// the first time costs one page fault per 4 KB page, which on virtual machines
// can take longer than reading the data; asking the kernel for 2 MB pages
// cuts the faults by a factor of 512. Where the kernel has no such pages (or
// the platform no such request) the arrays are ordinary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex::runtime {

// Asks for huge pages on the whole 2 MB pages inside [p, p + bytes); does
// nothing for ranges below 64 MB or where the request is not available.
void advise_huge_pages(void* p, std::size_t bytes);

// Empties v, gives it room for exactly n elements and advises huge pages for
// that room before anything touches it. The caller then fills v (assign or
// resize up to n keep the room).
template <class T>
void reserve_huge(std::vector<T>& v, std::size_t n) {
  std::vector<T>().swap(v);
  v.reserve(n);
  advise_huge_pages(v.data(), n * sizeof(T));
}

// Memory a run can use, in bytes: the smaller of the physical memory and the
// memory limit of the process's control group (version 2 or 1), or -1 when
// neither can be found. Under overcommit an allocation never fails, so a
// run compares its needs with this before it touches its arrays.
int64_t memory_available_bytes();

// The process-wide memory state: a limit set here (0 or more) replaces the
// one found on the machine, so that tests can provoke the shortage.
struct MemoryLimitState {
  int64_t override_bytes = -1;
};
MemoryLimitState& memory_limit_state();
void reset_memory_limit_state();

}  // namespace orvex::runtime
