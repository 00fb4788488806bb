// Huge-page reservations: the vector is emptied, gets exactly the room asked
// for, and filling it up to that size never moves it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/big_alloc.h"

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

TEST(BigAlloc, AdviceOnOddRangesIsHarmless) {
  // Unaligned starts, ranges shorter than one huge page, null pointers.
  std::vector<char> block((size_t{70} << 20) + 3, 'x');
  advise_huge_pages(block.data() + 1, block.size() - 1);
  advise_huge_pages(block.data() + 5, 100);
  advise_huge_pages(nullptr, size_t{1} << 30);
  EXPECT_EQ(block[block.size() / 2], 'x');
  EXPECT_EQ(block.back(), 'x');
}

}  // namespace
}  // namespace orvex::runtime
