// The xorshift32 step from its published seed.
#include <gtest/gtest.h>

#include "runtime/xorshift128.h"

namespace orvex::runtime {
namespace {

TEST(Xorshift32, FirstOutputsOfThePublishedSeed) {
  // Marsaglia's generator from 2463534242 (values by an independent 32-bit computation).
  Xorshift32 g;
  EXPECT_EQ(g.next(), 723471715u);
  EXPECT_EQ(g.next(), 2497366906u);
  EXPECT_EQ(g.next(), 2064144800u);
  EXPECT_EQ(g.s, 2064144800u);
}

}  // namespace
}  // namespace orvex::runtime
