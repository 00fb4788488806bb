#include "runtime/big_alloc.h"

#include <cstdint>
#include <fstream>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace orvex::runtime {

void advise_huge_pages(void* p, std::size_t bytes, std::size_t least) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (p == nullptr || bytes < least) return;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (start + bytes) & ~(kHuge - 1);
  // A refusal (no transparent huge pages) leaves ordinary pages: nothing to report.
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
  (void)least;
#endif
}

namespace {

// The number in the first word of a control-group file, or -1 ("max", no file).
int64_t cgroup_limit(const char* file) {
  std::ifstream in(file);
  std::string word;
  if (!(in >> word) || word.empty()) return -1;
  int64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return -1;
    if (v > (INT64_MAX - 9) / 10) return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

MemoryLimitState& memory_limit_state() {
  static MemoryLimitState state;
  return state;
}

void reset_memory_limit_state() { memory_limit_state() = MemoryLimitState{}; }

int64_t memory_available_bytes() {
  if (memory_limit_state().override_bytes >= 0) return memory_limit_state().override_bytes;
  int64_t best = -1;
  auto take = [&best](int64_t v) {
    if (v > 0 && (best < 0 || v < best)) best = v;
  };
#if defined(__linux__)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0 && pages <= INT64_MAX / page) take(static_cast<int64_t>(pages) * page);
  take(cgroup_limit("/sys/fs/cgroup/memory.max"));
  // Version 1 reports "no limit" as a huge number, which the minimum ignores.
  take(cgroup_limit("/sys/fs/cgroup/memory/memory.limit_in_bytes"));
#endif
  return best;
}

}  // namespace orvex::runtime
