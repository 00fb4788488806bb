// Z (hexadecimal) editing, written and read.
#include <gtest/gtest.h>

#include "runtime/format.h"

namespace orvex::runtime {
namespace {

TEST(FormatHex, WritesTheBitsOfTheIntegerKind) {
  EXPECT_EQ(fmt("(A2,Z2.2)", "0x", 10), "0x0A");
  EXPECT_EQ(fmt("(Z4)", 255), "  FF");
  // The item's own width sets the digit count: a 32-bit -1 gives eight F's, the 64-bit one below
  // sixteen.
  EXPECT_EQ(fmt("(Z8)", -1), "FFFFFFFF");
  EXPECT_EQ(fmt("(Z16)", int64_t{-1}), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(fmt("(Z1)", 255), "*");
  // With a minimum of zero digits, the value 0 leaves the field blank.
  EXPECT_EQ(fmt("(Z3.0)", 0), "   ");
  EXPECT_THROW(fmt("(Z4)", 1.5), std::invalid_argument);
}

TEST(FormatHex, ReadsHexFields) {
  int32_t i = 0, j = 7;
  int64_t k = 0;
  // Columns split as " 0a ", eight F's, then sixteen digits; the blank after 0a is skipped, giving
  // 10 rather than 160.
  EXPECT_EQ(read_fmt(" 0a FFFFFFFF7fffffffffffffff", "(Z4,Z8,Z16)", i, j, k), kIostatOk);
  EXPECT_EQ(i, 10);
  // Eight F's are taken as a bit pattern, not rejected as above INT32_MAX.
  EXPECT_EQ(j, -1);
  EXPECT_EQ(k, INT64_MAX);
  EXPECT_EQ(read_fmt("    ", "(Z4)", i), kIostatOk);  // blank field
  EXPECT_EQ(i, 0);
  EXPECT_EQ(read_fmt("0G", "(Z2)", i), kIostatError);
}

}  // namespace
}  // namespace orvex::runtime
