// The loose-word xorshift steps: the published streams, the zero fixed point
// and single-bit states whose successors are worked out by hand (a left shift
// drops the bits that leave the word, a right shift brings in zeros).
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "genomic/genomic_options.h"
#include "genomic/xorshift_steps.h"

namespace orvex::genomic {
namespace {

struct Case128 {
  const char* name;
  std::array<uint32_t, 4> state;
  std::vector<uint32_t> outputs;
};

TEST(Xorshift128Step, Table) {
  const Case128 cases[] = {
      {"published seeds", {123456789u, 362436069u, 521288629u, 88675123u}, {3701687786u, 458299110u, 2500872618u}},
      {"zero state", {0, 0, 0, 0}, {0, 0, 0}},
      // t = 1 ^ (1 << 11); w = t ^ (t >> 8): bits 0, 3 and 11.
      {"x = 1", {1, 0, 0, 0}, {(1u << 0) | (1u << 3) | (1u << 11)}},
      // x << 11 drops the top bit, so t = x; t >> 8 brings zeros in: bits 31 and 23.
      {"top bit", {0x80000000u, 0, 0, 0}, {(1u << 31) | (1u << 23)}},
  };
  for (const auto& c : cases) {
    auto [x, y, z, w] = c.state;
    for (uint32_t expected : c.outputs) {
      const uint32_t old_y = y, old_z = z, old_w = w;
      EXPECT_EQ(xorshift128_step(x, y, z, w), expected) << c.name;
      EXPECT_EQ(w, expected) << c.name;
      // The state moves down one word.
      EXPECT_EQ(x, old_y) << c.name;
      EXPECT_EQ(y, old_z) << c.name;
      EXPECT_EQ(z, old_w) << c.name;
    }
  }
}

TEST(Xorshift32Step, Table) {
  struct Case {
    const char* name;
    uint32_t state;
    std::vector<uint32_t> outputs;
  };
  const Case cases[] = {
      {"published seed", 2463534242u, {723471715u, 2497366906u, 2064144800u}},
      {"zero state", 0, {0, 0}},
      {"s = 1", 1, {(1u << 0) | (1u << 5) | (1u << 13) | (1u << 18)}},
  };
  for (const auto& c : cases) {
    uint32_t s = c.state;
    for (uint32_t expected : c.outputs) {
      EXPECT_EQ(xorshift32_step(s), expected) << c.name;
      EXPECT_EQ(s, expected) << c.name;
    }
  }
}

TEST(XorshiftSteps, SignedWordsFromTheLibrarySeedsGiveTheSameBits) {
  int32_t x, y, z, w;
  xorshift128_default_seeds(x, y, z, w);
  for (uint32_t expected : {3701687786u, 458299110u, 2500872618u})
    EXPECT_EQ(xorshift128_step(x, y, z, w), static_cast<int32_t>(expected));
  uint32_t u = 0;
  xorshift32_default_seed(u);
  auto s = static_cast<int32_t>(u);
  for (uint32_t expected : {723471715u, 2497366906u, 2064144800u})
    EXPECT_EQ(xorshift32_step(s), static_cast<int32_t>(expected));
}

}  // namespace
}  // namespace orvex::genomic
