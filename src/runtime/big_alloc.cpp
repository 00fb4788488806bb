#include "runtime/big_alloc.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/threads.h"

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

namespace {

// Bytes in the free blocks that a buddyinfo text lists, of 2 MB or more
// (`huge`) or below; -1 when it lists no zone.
int64_t free_block_bytes(std::string_view buddyinfo, int64_t page_bytes, bool huge) {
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
      if ((block >= kHuge) != huge) continue;
      if (count > (INT64_MAX - total) / block) return INT64_MAX;
      total += count * block;
    }
  }
  return zones ? total : -1;
}

}  // namespace

int64_t huge_block_bytes(std::string_view buddyinfo, int64_t page_bytes) {
  return free_block_bytes(buddyinfo, page_bytes, true);
}

int64_t small_block_bytes(std::string_view buddyinfo, int64_t page_bytes) {
  return free_block_bytes(buddyinfo, page_bytes, false);
}

bool balloon_reports_free_pages(std::string_view features) {
  // Feature bit 5 of a virtio balloon: free page reporting.
  constexpr size_t kReporting = 5;
  return features.size() > kReporting && features[kReporting] == '1' &&
         features.find_first_not_of("01\n") == std::string_view::npos;
}

bool small_pages_first(std::size_t bytes, int64_t small_free_bytes, bool huge_blocks_reported) {
  return huge_blocks_reported && small_free_bytes >= 0 &&
         static_cast<double>(small_free_bytes) >= 2.0 * static_cast<double>(bytes);
}

namespace {

// MemFree and MemTotal of /proc/meminfo in bytes (-1 where not found); the
// free bytes are those in free blocks of 2 MB or more where /proc/buddyinfo
// tells them.
void free_and_total_memory(int64_t& free_bytes, int64_t& total_bytes, int64_t& small_bytes) {
  free_bytes = total_bytes = small_bytes = -1;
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
    const int64_t page = static_cast<int64_t>(sysconf(_SC_PAGESIZE));
    const std::string listing = text.str();
    const int64_t blocks = huge_block_bytes(listing, page);
    if (blocks >= 0 && (free_bytes < 0 || blocks < free_bytes)) free_bytes = blocks;
    small_bytes = small_block_bytes(listing, page);
  }
#endif
}

// Whether this machine's free blocks of 2 MB are handed back to a
// hypervisor: a virtio balloon with free page reporting, reporting blocks of
// 2 MB or smaller. Read once.
bool huge_blocks_reported() {
  static const bool reported = [] {
#if defined(__linux__)
    const long page = sysconf(_SC_PAGESIZE);
    int huge_order = 0;
    while (page > 0 && (static_cast<int64_t>(page) << huge_order) < (int64_t{2} << 20)) ++huge_order;
    int order = huge_order;  // the kernel's default: the page block order
    std::ifstream order_file("/sys/module/page_reporting/parameters/page_reporting_order");
    if (!(order_file >> order)) order = huge_order;
    if (order > huge_order) return false;
    std::error_code ec;
    const std::filesystem::path driver("/sys/bus/virtio/drivers/virtio_balloon");
    for (const auto& entry : std::filesystem::directory_iterator(driver, ec)) {
      if (entry.path().filename().string().rfind("virtio", 0) != 0) continue;
      std::ifstream features(entry.path() / "features");
      std::string bits;
      if (features >> bits && balloon_reports_free_pages(bits)) return true;
    }
#endif
    return false;
  }();
  return reported;
}

}  // namespace

void advise_huge_pages(void* p, std::size_t bytes, std::size_t least) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (p == nullptr || bytes < least) return;
  int64_t free_bytes = -1, total_bytes = -1, small_bytes = -1;
  free_and_total_memory(free_bytes, total_bytes, small_bytes);
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (start + bytes) & ~(kHuge - 1);
  if (small_pages_first(bytes, small_bytes, huge_blocks_reported())) {
    // Small pages, even where the kernel would make huge ones unasked.
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_NOHUGEPAGE);
    return;
  }
  if (!huge_pages_worth(bytes, free_bytes, total_bytes)) return;
  // A refusal (no transparent huge pages) leaves ordinary pages: nothing to report.
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
  (void)least;
#endif
}

namespace {

// The bytes of a page of this machine.
std::uintptr_t page_bytes() {
  std::uintptr_t page = 4096;
#if defined(__linux__)
  if (const long sz = sysconf(_SC_PAGESIZE); sz > 0) page = static_cast<std::uintptr_t>(sz);
#endif
  return page;
}

// Maps pages [a, b) of those from `start` (page-aligned), `page` bytes each.
void populate_page_run(std::uintptr_t start, std::uintptr_t page, int64_t a, int64_t b) {
  // Pages per request: a request maps its pages in one call; a refusal
  // (an old kernel) leaves the touch of one byte a page.
  constexpr int64_t kStep = 2048;
  for (int64_t x = a; x < b; x += kStep) {
    const int64_t y = std::min(b, x + kStep);
    char* from = reinterpret_cast<char*>(start + static_cast<std::uintptr_t>(x) * page);
    bool mapped = false;
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    mapped = madvise(from, static_cast<std::size_t>(y - x) * page, MADV_POPULATE_WRITE) == 0;
#endif
    if (!mapped)
      for (int64_t q = 0; q < y - x; ++q)
        std::atomic_ref<char>(from[static_cast<std::uintptr_t>(q) * page]).fetch_or(0, std::memory_order_relaxed);
  }
}

}  // namespace

void populate_pages(void* p, std::size_t bytes) {
  if (p == nullptr || bytes == 0) return;
  const std::uintptr_t page = page_bytes();
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
  if (end > start) populate_page_run(start, page, 0, static_cast<int64_t>((end - start) / page));
}

void populate_lower_triangle(double* a, int64_t m) {
  if (a == nullptr || m < 1) return;
  const std::uintptr_t page = page_bytes();
  // Column j's part from its diagonal down, widened to whole pages; runs of
  // them that meet or overlap go in one request.
  std::uintptr_t from = 0, to = 0;
  for (int64_t j = 0; j < m; ++j) {
    const std::uintptr_t lo = reinterpret_cast<std::uintptr_t>(a + j * m + j) & ~(page - 1);
    const std::uintptr_t hi = (reinterpret_cast<std::uintptr_t>(a + (j + 1) * m) + page - 1) & ~(page - 1);
    if (j > 0 && lo <= to) {
      to = std::max(to, hi);
      continue;
    }
    if (j > 0) populate_page_run(from, page, 0, static_cast<int64_t>((to - from) / page));
    from = lo;
    to = hi;
  }
  populate_page_run(from, page, 0, static_cast<int64_t>((to - from) / page));
}

void zero_pages(void* p, std::size_t bytes) {
  if (p == nullptr || bytes == 0) return;
  char* const c = static_cast<char*>(p);
#if defined(__linux__) && defined(MADV_DONTNEED)
  const std::uintptr_t page = page_bytes();
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
  if (end > start) {
    const std::size_t pages = (end - start) / page;
    std::vector<unsigned char> resident(pages);
    auto* first = reinterpret_cast<void*>(start);
    std::size_t in_use = pages;  // unknown: as if every page were in use
    if (mincore(first, end - start, resident.data()) == 0) {
      in_use = 0;
      for (unsigned char r : resident) in_use += r & 1u;
    }
    if (2 * in_use < pages && madvise(first, end - start, MADV_DONTNEED) == 0) {
      std::fill(c, reinterpret_cast<char*>(start), char{0});
      std::fill(reinterpret_cast<char*>(end), c + bytes, char{0});
      populate_page_run(start, page, 0, static_cast<int64_t>(pages));
      return;
    }
  }
#endif
  populate_pages(p, bytes);
  std::fill(c, c + bytes, char{0});
}

void populate_on_team(void* p, std::size_t bytes, int team, const char* label) {
  if (p == nullptr || bytes == 0) return;
  const std::uintptr_t page = page_bytes();
  // Every page holding a byte of the range is mapped: the whole pages around it may be asked for.
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes + page - 1) & ~(page - 1);
  const int64_t pages = static_cast<int64_t>((end - start) / page);
  const int n = team_size(team);
#pragma omp parallel num_threads(n) if (n > 1)
  {
    const int t = omp_get_thread_num();
    const int nt = omp_get_num_threads();
    if (t == 0) note_team(label);
    populate_page_run(start, page, pages * t / nt, pages * (t + 1) / nt);
  }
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
