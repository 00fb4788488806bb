// Fields of pedigree lines and integer animal codes.
#include <gtest/gtest.h>

#include "pedigree/pedigree_fields.h"

namespace orvex::pedigree {
namespace {

// Splits lines at blanks and tabs into wanted positions and converts codes to 32-bit integers,
// refusing whatever does not fit.
TEST(PedigreeFields, FieldsAtPositionsWithBlanksAndTabs) {
  std::array<std::string_view, 3> f;
  EXPECT_EQ(pedigree_fields("  a\tb  c d", {1, 2, 3}, f), 3);
  EXPECT_EQ(f[0], "a");
  EXPECT_EQ(f[1], "b");
  EXPECT_EQ(f[2], "c");
  EXPECT_EQ(pedigree_fields("x y", {3, 1, 2}, f), 2);  // fewer fields than the largest position
  // Results follow the order of the requested positions: the missing third field leaves f[0]
  // empty, and fields 1 and 2 go to f[1] and f[2].
  EXPECT_EQ(f[0], "");
  EXPECT_EQ(f[1], "x");
  EXPECT_EQ(f[2], "y");
}

TEST(PedigreeFields, IntegerCodesWithin32Bits) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {{"17", true, 17},
                        {"+5", true, 5},
                        {"-3", true, -3},
                        {"2147483647", true, 2147483647},
                        {"-2147483648", true, INT32_MIN},
                        {"2147483648", false, 0},
                        {"1.0", false, 0},
                        {"12a", false, 0},
                        {"", false, 0},
                        {"-", false, 0},
                        {"99999999999", false, 0}};
  for (const Case& c : cases) {
    // The 42 must survive a refusal, for example 2147483648, one above the largest value.
    int32_t v = 42;
    EXPECT_EQ(parse_pedigree_code(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 42) << c.text;
  }
}

}  // namespace
}  // namespace orvex::pedigree
