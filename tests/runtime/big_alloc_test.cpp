// Huge-page reservations: the vector is emptied, gets exactly the room asked
// for, and filling it up to that size never moves it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "runtime/big_alloc.h"
#include "runtime/threads.h"

namespace orvex::runtime {
namespace {

TEST(BigAlloc, ReservesRoomThatFillingKeeps) {
  // Below and above the size where huge pages are asked for.
  for (size_t n : {size_t{0}, size_t{1000}, size_t{40} << 20}) {
    std::vector<uint32_t> v(17, 5u);
    reserve_huge(v, n);
    EXPECT_TRUE(v.empty());
    EXPECT_GE(v.capacity(), n);
    const uint32_t* room = v.data();
    v.assign(n, 7u);
    if (n > 0) {
      EXPECT_EQ(v.data(), room);
      EXPECT_EQ(v.front(), 7u);
      EXPECT_EQ(v.back(), 7u);
    }
  }
}

// The zero-page allocator: its room starts at zero, a count past the address
// space is refused before calloc sees it, and its room goes back through
// deallocate (a released vector grows again from zero pages).
TEST(BigAlloc, ZeroedRoomAllocatedAndGivenBack) {
  ZeroedAllocator<double> alloc;
  double* p = alloc.allocate(1000);
  ASSERT_NE(p, nullptr);
  bool all_zero = true;
  for (int i = 0; i < 1000; ++i) all_zero &= p[i] == 0.0;
  EXPECT_TRUE(all_zero);
  alloc.deallocate(p, 1000);
  EXPECT_THROW(alloc.allocate(std::size_t(-1) / 4), std::bad_alloc);
  ZeroedVector<int64_t> v;
  for (int round = 0; round < 2; ++round) {
    v.resize(5000);
    EXPECT_EQ(std::count(v.begin(), v.end(), int64_t{0}), 5000) << round;
    std::fill(v.begin(), v.end(), int64_t{-1});
    ZeroedVector<int64_t>().swap(v);
  }
}

TEST(BigAlloc, AdviceOnOddRangesIsHarmless) {
  // Unaligned starts, ranges shorter than one huge page, null pointers.
  std::vector<char> block((size_t{70} << 20) + 3, 'x');
  advise_huge_pages(block.data() + 1, block.size() - 1);
  advise_huge_pages(block.data() + 5, 100);
  advise_huge_pages(nullptr, size_t{1} << 30);
  EXPECT_EQ(block[block.size() / 2], 'x');
  EXPECT_EQ(block.back(), 'x');
}

TEST(BigAlloc, HugePagesOnlyWhileMemoryIsFree) {
  // Twice the range and an eighth of the memory free: huge pages; less (the
  // page cache holding the rest): ordinary pages; unknown memory: huge pages.
  constexpr int64_t kGiB = int64_t{1} << 30;
  struct Case {
    std::size_t bytes;
    int64_t free_bytes, total_bytes;
    bool worth;
  };
  const Case cases[] = {
      {std::size_t{625} << 20, 20 * kGiB, 24 * kGiB, true}, {std::size_t{625} << 20, 3 * kGiB, 24 * kGiB, false},
      {std::size_t{1} << 30, 5 * kGiB, 24 * kGiB, true},    {std::size_t{1} << 30, 5 * kGiB - 1, 24 * kGiB, false},
      {std::size_t{12} << 30, 20 * kGiB, 24 * kGiB, false}, {std::size_t{625} << 20, -1, 24 * kGiB, true},
      {std::size_t{625} << 20, 3 * kGiB, -1, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(huge_pages_worth(c.bytes, c.free_bytes, c.total_bytes), c.worth) << c.bytes << " " << c.free_bytes;
}

TEST(BigAlloc, FreeHugeBlocksFromTheBuddyLists) {
  // Orders 0..10 of 4 KB pages: blocks of 2 MB (order 9) and 4 MB (order 10) count.
  const char* text =
      "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 \n"
      "Node 0, zone    DMA32    374    599    706    494    338    235     74    112     92    102    628 \n"
      "Node 0, zone   Normal   1581   1107   1685    866    596    381    364    205    158    109     97 \n";
  constexpr int64_t kMiB = int64_t{1} << 20;
  EXPECT_EQ(huge_block_bytes(text, 4096), (1 + 102 + 109) * 2 * kMiB + (3 + 628 + 97) * 4 * kMiB);
  // Memory free only in small pieces: none of it counts.
  EXPECT_EQ(huge_block_bytes("Node 0, zone Normal 827 89 687 851 259 54 5 1 0 0 0\n", 4096), 0);
  // 64 KB pages: order 5 is 2 MB.
  EXPECT_EQ(huge_block_bytes("Node 0, zone Normal 9 9 9 9 9 1 2\n", 65536), 2 * kMiB + 2 * 4 * kMiB);
  EXPECT_EQ(huge_block_bytes("", 4096), -1);
  EXPECT_EQ(huge_block_bytes("no zones here\n", 4096), -1);
  EXPECT_EQ(huge_block_bytes("Node 0, zone Normal 1 1 1\n", 0), -1);
}

TEST(BigAlloc, FreeSmallBlocksFromTheBuddyLists) {
  constexpr int64_t kKiB = 1024;
  // Orders 0..8 of 4 KB pages count, 2 MB and up do not.
  EXPECT_EQ(small_block_bytes("Node 0, zone Normal 3 2 1 0 0 0 0 0 1 7 9\n", 4096),
            (3 * 4 + 2 * 8 + 1 * 16 + 1 * 1024) * kKiB);
  EXPECT_EQ(small_block_bytes("Node 0, zone DMA 1 0 0 0 0 0 0 0 0 0 3\nNode 0, zone Normal 0 1\n", 4096),
            (4 + 8) * kKiB);
  EXPECT_EQ(small_block_bytes("Node 0, zone Normal 0 0 0 0 0 0 0 0 0 4 4\n", 4096), 0);
  EXPECT_EQ(small_block_bytes("no zones here\n", 4096), -1);
}

TEST(BigAlloc, BalloonFreePageReportingFromItsFeatureBits) {
  EXPECT_TRUE(balloon_reports_free_pages("0110010000000000000000000000000010000000\n"));
  EXPECT_TRUE(balloon_reports_free_pages("000001"));
  EXPECT_FALSE(balloon_reports_free_pages("0110000000000000000000000000000010000000"));
  EXPECT_FALSE(balloon_reports_free_pages("01100"));
  EXPECT_FALSE(balloon_reports_free_pages(""));
  EXPECT_FALSE(balloon_reports_free_pages("00000x"));
}

TEST(BigAlloc, SmallPagesWhereHugeBlocksGoBackToTheHost) {
  constexpr std::size_t kGiB = std::size_t{1} << 30;
  EXPECT_TRUE(small_pages_first(kGiB, 2 * static_cast<int64_t>(kGiB), true));
  EXPECT_FALSE(small_pages_first(kGiB, 2 * static_cast<int64_t>(kGiB) - 1, true));  // would split reported blocks
  EXPECT_FALSE(small_pages_first(kGiB, 8 * static_cast<int64_t>(kGiB), false));     // no host takes them
  EXPECT_FALSE(small_pages_first(kGiB, -1, true));
}

// The resident pages among the whole pages of [p, p + bytes).
int64_t resident_pages(const void* p, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
  if (last <= first) return 0;
  std::vector<unsigned char> in((last - first) / page);
  if (mincore(reinterpret_cast<void*>(first), last - first, in.data()) != 0) return -1;
  return std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; });
}

// Populating maps every page of the range on the team it is given, each
// thread once under the label, and changes no byte: fresh zero room stays
// zero, a filled block keeps its bytes at unaligned ends.
TEST(BigAlloc, PopulatingMapsEveryPageAndKeepsTheBytes) {
  struct Case {
    std::size_t bytes, offset;
    int team;
  };
  const Case cases[] = {{std::size_t{24} << 20, 0, 1},
                        {std::size_t{24} << 20, 0, 3},
                        {(std::size_t{5} << 20) + 77, 13, 3},
                        {4096 * 3, 1, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " " + std::to_string(c.team));
    reset_thread_state();
    thread_state().record_teams = true;
    // Fresh room: calloc takes it from the kernel untouched.
    ZeroedVector<char> fresh;
    fresh.resize(c.bytes + c.offset);
    const int64_t whole = static_cast<int64_t>(c.bytes - 8192) / static_cast<int64_t>(sysconf(_SC_PAGESIZE));
    populate_on_team(fresh.data() + c.offset, c.bytes, c.team, "populate test");
    EXPECT_GE(resident_pages(fresh.data() + c.offset, c.bytes), whole);
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), char{0}), static_cast<std::ptrdiff_t>(fresh.size()));
    std::vector<char> block(c.bytes + 2 * c.offset + 5);
    for (std::size_t k = 0; k < block.size(); ++k) block[k] = static_cast<char>(k * 131 + 7);
    const std::vector<char> before = block;
    populate_on_team(block.data() + c.offset, c.bytes, c.team, "populate test");
    EXPECT_EQ(block, before);
    ASSERT_EQ(thread_state().teams.size(), 2u);
    for (const TeamRecord& r : thread_state().teams) {
      EXPECT_EQ(r.label, "populate test");
      EXPECT_EQ(r.team, c.team);
    }
  }
  reset_thread_state();
  populate_on_team(nullptr, 4096, 2, "populate test");
  std::vector<char> one(1, 'z');
  populate_on_team(one.data(), 0, 2, "populate test");
  EXPECT_EQ(one[0], 'z');
}

// Mapping on the calling thread takes the whole pages inside the range only
// and notes no team: fresh room gets exactly those pages (the pages that
// hold the range's ends stay unmapped), and threads mapping disjoint ranges
// of one block while others write beside them change no byte.
TEST(BigAlloc, MappingPagesOnOneThreadTakesTheWholePagesInsideTheRange) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  reset_thread_state();
  thread_state().record_teams = true;
  struct Case {
    std::size_t start, bytes;  // from a page boundary of fresh room
    int64_t inside;            // whole pages inside the range
  };
  const Case cases[] = {{0, 8 * page, 8}, {1, 8 * page, 7}, {page - 1, 2 * page + 1, 2}, {5, page, 0}, {3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.bytes));
    // Fresh room of its own mapping: none of its pages is resident yet.
    void* room = mmap(nullptr, 10 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(room, MAP_FAILED);
    char* base = static_cast<char*>(room);
    ASSERT_EQ(resident_pages(base, 10 * page), 0);
    populate_pages(base + c.start, c.bytes);
    EXPECT_EQ(resident_pages(base, 10 * page), c.inside);
    EXPECT_EQ(std::count(base, base + 10 * page, char{0}), static_cast<std::ptrdiff_t>(10 * page));
    munmap(room, 10 * page);
  }
  EXPECT_TRUE(thread_state().teams.empty());
  // Eight threads each write their own run of a block while mapping it: the
  // runs end inside pages, so neighbours share a page that neither maps.
  const std::size_t run = 5 * page + 123;
  ZeroedVector<char> block;
  block.resize(8 * run);
#pragma omp parallel for num_threads(8) schedule(static, 1)
  for (int t = 0; t < 8; ++t) {
    char* mine = block.data() + static_cast<std::size_t>(t) * run;
    populate_pages(mine, run);
    for (std::size_t k = 0; k < run; ++k) mine[k] = static_cast<char>(t * 31 + k);
    populate_pages(mine, run);
  }
  for (int t = 0; t < 8; ++t)
    for (std::size_t k = 0; k < run; k += 97)
      ASSERT_EQ(block[static_cast<std::size_t>(t) * run + k], static_cast<char>(t * 31 + k)) << t << " " << k;
  populate_pages(nullptr, page);
  reset_thread_state();
}

// Mapping a block's lower triangle takes exactly the pages that hold one of
// its elements on or below the diagonal (found element by element here),
// whether the block starts on a page boundary or inside a page, and changes
// no byte.
TEST(BigAlloc, MappingALowerTriangleTakesThePagesOfItsElements) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  struct Case {
    int64_t m;
    std::size_t offset;  // bytes from a page boundary of fresh room
  };
  for (const Case& c : {Case{1, 0}, Case{7, 8}, Case{600, 0}, Case{1200, 24}, Case{1201, page - 8}}) {
    SCOPED_TRACE(std::to_string(c.m) + " " + std::to_string(c.offset));
    const std::size_t bytes = c.offset + static_cast<std::size_t>(c.m * c.m) * sizeof(double);
    const std::size_t pages = (bytes + page - 1) / page;
    void* room = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(room, MAP_FAILED);
    char* base = static_cast<char*>(room);
    ASSERT_EQ(resident_pages(base, pages * page), 0);
    populate_lower_triangle(reinterpret_cast<double*>(base + c.offset), c.m);
    std::vector<char> held(pages, 0);
    for (int64_t j = 0; j < c.m; ++j)
      for (int64_t i = j; i < c.m; ++i)
        held[(c.offset + static_cast<std::size_t>(j * c.m + i) * sizeof(double)) / page] = 1;
    for (std::size_t q = 0; q < pages; ++q) ASSERT_EQ(resident_pages(base + q * page, page), held[q]) << q;
    EXPECT_EQ(std::count(base, base + pages * page, char{0}), static_cast<std::ptrdiff_t>(pages * page));
    munmap(room, pages * page);
  }
  populate_lower_triangle(nullptr, 10);
}

// Zeroing a range clears its bytes, maps its whole pages and leaves every
// byte outside it, whether most of its pages were in use (written over) or
// only a few (handed back and mapped afresh, the written ones included).
TEST(BigAlloc, ZeroingPagesClearsTheRangeOnlyAndMapsItsWholePages) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t total = 40 * page, from = 3, bytes = 30 * page + 5;
  const std::size_t first_whole = 1, whole = 29;  // pages 1 .. 29 lie inside [3, 30 pages + 8)
  for (std::size_t written : {std::size_t{40}, std::size_t{3}}) {
    SCOPED_TRACE(written);
    void* room = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(room, MAP_FAILED);
    char* base = static_cast<char*>(room);
    // Every page, or the first, a middle and the last page of the range.
    for (std::size_t q = 0; q < 40; ++q)
      if (written == 40 || q == 0 || q == 15 || q == 30) std::fill(base + q * page, base + (q + 1) * page, 'x');
    zero_pages(base + from, bytes);
    for (std::size_t k = 0; k < total; ++k) {
      const bool inside = k >= from && k < from + bytes;
      const bool was_written = written == 40 || k / page == 0 || k / page == 15 || k / page == 30;
      ASSERT_EQ(base[k], inside || !was_written ? char{0} : 'x') << k;
    }
    EXPECT_EQ(resident_pages(base + first_whole * page, whole * page), static_cast<int64_t>(whole));
    munmap(room, total);
  }
  zero_pages(nullptr, page);
  std::vector<char> one(1, 'z');
  zero_pages(one.data(), 0);
  EXPECT_EQ(one[0], 'z');
}

}  // namespace
}  // namespace orvex::runtime
