#include "runtime/big_alloc.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace orvex::runtime {

bool huge_pages_worth(std::size_t bytes, int64_t free_bytes, int64_t total_bytes) {
  if (free_bytes < 0 || total_bytes <= 0) return true;
  const double need = 2.0 * static_cast<double>(bytes) + static_cast<double>(total_bytes) / 8.0;
  return static_cast<double>(free_bytes) >= need;
}

int64_t huge_block_bytes(std::string_view buddyinfo, int64_t page_bytes) {
  constexpr int64_t kHuge = int64_t{2} << 20;
  if (page_bytes <= 0 || page_bytes > kHuge) return -1;
  int64_t total = 0;
  bool zones = false;
  std::istringstream in{std::string(buddyinfo)};
  for (std::string line; std::getline(in, line);) {
    const size_t zone = line.find(", zone ");
    if (line.rfind("Node ", 0) != 0 || zone == std::string::npos) continue;
    std::istringstream fields(line.substr(zone + 7));
    std::string name;
    if (!(fields >> name)) continue;
    zones = true;
    int64_t block = page_bytes;  // bytes of a block of this order
    for (int64_t count = 0; fields >> count; block *= 2) {
      if (count < 0 || block > (int64_t{1} << 40)) break;
      if (block < kHuge) continue;
      if (count > (INT64_MAX - total) / block) return INT64_MAX;
      total += count * block;
    }
  }
  return zones ? total : -1;
}

namespace {

// MemFree and MemTotal of /proc/meminfo in bytes (-1 where not found); the
// free bytes are those in free blocks of 2 MB or more where /proc/buddyinfo
// tells them.
void free_and_total_memory(int64_t& free_bytes, int64_t& total_bytes) {
  free_bytes = total_bytes = -1;
  std::ifstream in("/proc/meminfo");
  std::string key, unit;
  int64_t kb = 0;
  while (in >> key >> kb) {
    std::getline(in, unit);
    if (kb < 0 || kb > INT64_MAX / 1024) continue;
    if (key == "MemFree:") free_bytes = kb * 1024;
    if (key == "MemTotal:") total_bytes = kb * 1024;
  }
#if defined(__linux__)
  std::ifstream buddy("/proc/buddyinfo");
  if (buddy) {
    std::ostringstream text;
    text << buddy.rdbuf();
    const int64_t blocks = huge_block_bytes(text.str(), static_cast<int64_t>(sysconf(_SC_PAGESIZE)));
    if (blocks >= 0 && (free_bytes < 0 || blocks < free_bytes)) free_bytes = blocks;
  }
#endif
}

}  // namespace

void advise_huge_pages(void* p, std::size_t bytes, std::size_t least) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (p == nullptr || bytes < least) return;
  int64_t free_bytes = -1, total_bytes = -1;
  free_and_total_memory(free_bytes, total_bytes);
  if (!huge_pages_worth(bytes, free_bytes, total_bytes)) return;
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
