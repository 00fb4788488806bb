// Large arrays backed by huge pages. A store of several gigabytes touched for
// the first time costs one page fault per 4 KB page, which on virtual machines
// can take longer than reading the data; asking the kernel for 2 MB pages
// cuts the faults by a factor of 512. Where the kernel has no such pages (or
// the platform no such request) the arrays are ordinary. On a guest that
// hands its free 2 MB blocks back to the host, a huge page is such a block
// and costs far more at its first touch than small pages taken from the
// smaller free blocks: there small pages are used while those blocks suffice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvex::runtime {

// Asks for huge pages on the whole 2 MB pages inside [p, p + bytes); does
// nothing for ranges below `least` bytes (64 MB unless given), where the
// request is not available, or where free memory is short (huge_pages_worth).
// Where the free 2 MB blocks are handed back to a hypervisor and smaller
// free blocks hold the range (small_pages_first), the range is marked for
// small pages instead.
void advise_huge_pages(void* p, std::size_t bytes, std::size_t least = std::size_t{64} << 20);

// Whether huge pages pay for a range of `bytes` given the machine's free and
// total memory (bytes; below 0: unknown, then they do). Where the page cache
// fills the memory, every 2 MB fault of an advised range waits while the
// kernel reclaims and compacts (seconds for a store of a few hundred MB on a
// busy machine, against a fraction of a second with ordinary pages), so
// huge pages are asked for only while twice the range and an eighth of the
// memory are free. `free_bytes` counts only free blocks of 2 MB or more where
// the kernel tells them (huge_block_bytes): free memory cut into small pieces
// would need the same compaction.
bool huge_pages_worth(std::size_t bytes, int64_t free_bytes, int64_t total_bytes);

// The bytes in free blocks of at least 2 MB that a text in the form of
// /proc/buddyinfo lists ("Node 0, zone Normal" and then the counts of free
// blocks of 1, 2, 4, ... pages of `page_bytes`); -1 when the text lists no zone.
int64_t huge_block_bytes(std::string_view buddyinfo, int64_t page_bytes);

// The bytes in free blocks below 2 MB of the same listing; -1 as above.
int64_t small_block_bytes(std::string_view buddyinfo, int64_t page_bytes);

// Whether the feature bits of a virtio balloon ("0110...", bit 0 first) include
// free page reporting: the guest then hands its free blocks of 2 MB back to
// the host, and the first touch of each such block waits while the host
// backs it again (measured on one such guest: 0.3-0.45 GB a second on 8
// threads, against 7 GB a second for small pages from smaller free blocks,
// which are never handed back).
bool balloon_reports_free_pages(std::string_view features);

// Whether a range of `bytes` should take small pages, not huge ones: where
// free 2 MB blocks are handed back to a host and the free blocks below 2 MB
// hold twice the range (`small_free_bytes`, below 0 unknown).
bool small_pages_first(std::size_t bytes, int64_t small_free_bytes, bool huge_blocks_reported);

// Empties v, gives it room for exactly n elements and advises huge pages for
// that room before anything touches it. The caller then fills v (assign or
// resize up to n keep the room).
template <class T, class A>
void reserve_huge(std::vector<T, A>& v, std::size_t n, std::size_t least = std::size_t{64} << 20) {
  std::vector<T, A>().swap(v);
  v.reserve(n);
  advise_huge_pages(v.data(), n * sizeof(T), least);
}

// An allocator whose elements start unset (no zero fill): a vector of it
// grown by resize is first touched by whoever fills it, so that a store
// filled by several threads lands in each thread's memory and nothing walks
// it beforehand. assign and value-giving constructors still set the values.
template <class T>
struct NoInitAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  NoInitAllocator() noexcept = default;
  template <class U>
  NoInitAllocator(const NoInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
template <class T, class U>
bool operator==(const NoInitAllocator<T>&, const NoInitAllocator<U>&) noexcept {
  return true;
}

// A vector whose resize leaves the new elements unset.
template <class T>
using UnsetVector = std::vector<T, NoInitAllocator<T>>;

// An allocator for large stores that start at zero. The room comes from
// calloc, which takes a large block straight from the kernel as zero pages
// without writing them, and growing by resize leaves the new elements as the
// room holds them: a store of gigabytes is ready at once and its pages are
// first touched by whoever fills it. No huge pages are asked for: a store
// that is filled piece by piece gains little from them, and on a machine
// whose memory is fragmented each 2 MB fault waits for the kernel to compact
// memory (tens of milliseconds), far more than the small pages' faults.
// The room is zero only when first obtained, so grow such a vector only from
// a released one (swap with an empty vector first); assign and value-giving
// constructors set the values as usual.
template <class T>
struct ZeroedAllocator : NoInitAllocator<T> {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                "zero pages stand for trivial values only");
  using value_type = T;
  template <class U>
  struct rebind {
    using other = ZeroedAllocator<U>;
  };
  ZeroedAllocator() noexcept = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = std::calloc(n > 0 ? n : 1, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
};

// A vector whose resize from empty gives zero elements without writing them.
template <class T>
using ZeroedVector = std::vector<T, ZeroedAllocator<T>>;

// Maps for writing the whole pages that lie inside [p, p + bytes), on the
// calling thread, and changes no byte: a few requests of many pages each
// where the kernel has them, else a touch of one byte a page. A page shared
// with bytes outside the range is left to its first write, so threads that
// fill disjoint ranges may each map theirs. Where a first-touch fault costs
// microseconds (a guest whose faults pass through its hypervisor), a store
// filled page after page takes its pages far faster this way.
void populate_pages(void* p, std::size_t bytes);

// Maps for writing, on the calling thread and in few requests, every page
// that holds an element of the lower triangle (diagonal included) of the
// m x m column-major block a, and changes no byte. The pages wholly above
// the diagonal (almost half of a large block's) stay unmapped, for a block
// whose upper part is never touched.
void populate_lower_triangle(double* a, int64_t m);

// Sets [p, p + bytes) to zero and maps it for writing, on the calling
// thread, for memory from the allocator (private anonymous pages, which
// read zero when the system maps them afresh). Where most of its whole
// pages have never been mapped (a large store just allocated) they are
// handed back and mapped afresh instead of written over, so the store is
// not cleared a second time after the system has cleared it; otherwise
// every byte is written.
void zero_pages(void* p, std::size_t bytes);

// Maps every page of [p, p + bytes) for writing, on team_size(team) threads
// each taking a contiguous share, and changes no byte. A store that is later
// filled in an order that visits its pages scattered (one row of a
// column-major matrix after another) takes its first-touch faults here, in
// the order and on the team of a parallel write, instead of one thread
// faulting pages far apart while the others wait on the same page tables.
// `label` names the region for note_team.
void populate_on_team(void* p, std::size_t bytes, int team, const char* label);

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
