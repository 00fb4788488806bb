// Tests of the fixed-length text helpers.
#include <gtest/gtest.h>

#include "runtime/text.h"

namespace orvex::runtime {
namespace {

// Tables of inputs and expected results for the text helpers: trimming and left adjustment,
// padding or cutting to a length, case change, and word splitting with tab and comma as optional
// separators.
TEST(Text, TrimAndAdjust) {
  struct Case {
    std::string in, right, both, left_adjusted;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"   ", "", "", "   "},
      {"ab", "ab", "ab", "ab"},
      {"  ab  ", "  ab", "ab", "ab    "},
      {"a b ", "a b", "a b", "a b "},
      {"\tx ", "\tx", "\tx", "\tx "},  // only blanks count, as in Fortran
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_right(c.in), c.right) << '[' << c.in << ']';
    EXPECT_EQ(trim(c.in), c.both) << '[' << c.in << ']';
    EXPECT_EQ(adjustl(c.in), c.left_adjusted) << '[' << c.in << ']';
    // Left adjustment moves the leading blanks to the end instead of dropping them: "  ab  " stays
    // 6 characters long as "ab" and four blanks.
    EXPECT_EQ(adjustl(c.in).size(), c.in.size());
  }
}

TEST(Text, FixedLengthAndCase) {
  EXPECT_EQ(fixed_length("abc", 5), "abc  ");
  EXPECT_EQ(fixed_length("abcdef", 3), "abc");
  EXPECT_EQ(fixed_length("", 2), "  ");
  EXPECT_EQ(fixed_length("abc", 0), "");
  EXPECT_EQ(to_upper("Gen_call_rate 1.5x"), "GEN_CALL_RATE 1.5X");
  EXPECT_EQ(to_lower("OPTION SNP_File"), "option snp_file");
  EXPECT_EQ(to_upper("\xe9t\xe9"), "\xe9T\xe9");  // bytes beyond ASCII are left alone
}

TEST(Text, SplitWords) {
  struct Case {
    std::string line;
    bool tab, comma;
    std::vector<std::string> words;
  };
  // Blanks separate in every row, tabs and commas only when their flag is set. A run of separators
  // counts as one, so "a,,b" gives two words and no empty one between them.
  const Case cases[] = {
      {"", true, false, {}},
      {"   ", true, false, {}},
      {"a bb  ccc", true, false, {"a", "bb", "ccc"}},
      {"  a\tb  ", true, false, {"a", "b"}},
      {"a\tb", false, false, {"a\tb"}},
      {"a,b, c", true, true, {"a", "b", "c"}},
      {"a,,b", true, true, {"a", "b"}},
      {"a,b", true, false, {"a,b"}},
  };
  for (const auto& c : cases) {
    const auto got = split_words(c.line, c.tab, c.comma);
    // A wrong count ends the test here, before the loop could index past the end of the expected
    // words.
    ASSERT_EQ(got.size(), c.words.size()) << '[' << c.line << ']';
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.words[i]);
  }
}

}  // namespace
}  // namespace orvex::runtime
