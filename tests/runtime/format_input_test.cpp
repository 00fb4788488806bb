// Formatted and list-directed input: field rules, records taken from a
// source, null values, repeats, quotes and the statuses of bad input.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/format.h"

namespace orvex::runtime {
namespace {

// Records from a vector; counts how many were taken.
class VectorSource : public RecordSource {
 public:
  explicit VectorSource(std::vector<std::string> recs) : recs_(std::move(recs)) {}
  int next(std::string& line) override {
    if (taken_ >= recs_.size()) return kIostatEnd;
    line = recs_[taken_++];
    return kIostatOk;
  }
  size_t taken() const { return taken_; }

 private:
  std::vector<std::string> recs_;
  size_t taken_ = 0;
};

TEST(FormattedInput, Fields) {
  int32_t i = -1, j = -1;
  double x = -1, y = -1;
  EXPECT_EQ(read_fmt("  125", "(F5.2)", x), kIostatOk);
  EXPECT_EQ(x, 1.25);
  EXPECT_EQ(read_fmt("     ", "(F5.2)", x), kIostatOk);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(read_fmt("1 2 3 4", "(I3,I4)", i, j), kIostatOk);  // "1 2" and " 3 4"
  EXPECT_EQ(i, 12);
  EXPECT_EQ(j, 34);
  EXPECT_EQ(read_fmt("1 2 3 4", "(BZ,I3,I4)", i, j), kIostatOk);
  EXPECT_EQ(i, 102);
  EXPECT_EQ(j, 304);
  EXPECT_EQ(read_fmt("12", "(I5,I5)", i, j), kIostatOk);  // short record: blanks
  EXPECT_EQ(i, 12);
  EXPECT_EQ(j, 0);
  EXPECT_EQ(read_fmt("1.5+3 2.5D-1", "(F5.0,F7.3)", x, y), kIostatOk);
  EXPECT_EQ(x, 1500.0);
  EXPECT_EQ(y, 0.25);
  EXPECT_EQ(read_fmt("abcde   42", "(5X,I5)", i), kIostatOk);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(read_fmt("abcde   42", "(T9,I2,TL4,I2)", i, j), kIostatOk);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(j, 0);  // "  " is a blank field
  EXPECT_EQ(read_fmt("  1.5", "(G5.0)", x), kIostatOk);
  EXPECT_EQ(x, 1.5);
  EXPECT_EQ(read_fmt("   17", "(G5.0)", i), kIostatOk);
  EXPECT_EQ(i, 17);
  float f = 0;
  EXPECT_EQ(read_fmt(" 0.1", "(F4.1)", f), kIostatOk);
  EXPECT_EQ(f, 0.1f);  // rounded once, to single precision
}

TEST(FormattedInput, BadFieldsAreErrors) {
  int32_t i = 5;
  int64_t k = 5;
  double x = 5;
  bool l = false;
  EXPECT_EQ(read_fmt(" 1x3", "(I4)", i), kIostatError);
  EXPECT_EQ(read_fmt(" 1.5", "(I4)", i), kIostatError);
  EXPECT_EQ(read_fmt("2147483648", "(I10)", i), kIostatError);  // too large for 4 bytes
  EXPECT_EQ(read_fmt("2147483648", "(I10)", k), kIostatOk);
  EXPECT_EQ(k, 2147483648LL);
  EXPECT_EQ(read_fmt("99999999999999999999", "(I20)", k), kIostatError);
  EXPECT_EQ(read_fmt("1.2.3", "(F5.0)", x), kIostatError);
  EXPECT_EQ(read_fmt("1,5", "(F3.0)", x), kIostatError);
  EXPECT_EQ(read_fmt("1.5e", "(F4.0)", x), kIostatError);
  EXPECT_EQ(read_fmt("  e5", "(F4.0)", x), kIostatError);
  EXPECT_EQ(read_fmt("1\t2", "(I3)", i), kIostatError);
  EXPECT_EQ(read_fmt(" X", "(L2)", l), kIostatError);
  EXPECT_EQ(read_fmt("  ", "(L2)", l), kIostatError);
  EXPECT_EQ(x, 5.0);
  // An item whose kind does not suit the edit descriptor.
  EXPECT_EQ(read_fmt("  1", "(I3)", x), kIostatError);
  EXPECT_EQ(read_fmt("1.0", "(F3.0)", i), kIostatError);
  EXPECT_EQ(read_fmt("abc", "(A3)", i), kIostatError);
}

TEST(FormattedInput, TextWidthsAndDeclaredLengths) {
  std::string s;
  EXPECT_EQ(read_formatted("abcdefg", Format("(A5)"), {in_ref_text(s, 3)}), kIostatOk);
  EXPECT_EQ(s, "cde");  // w >= len: the rightmost len characters
  EXPECT_EQ(read_formatted("abcdefg", Format("(A2)"), {in_ref_text(s, 4)}), kIostatOk);
  EXPECT_EQ(s, "ab  ");  // w < len: padded on the right
  EXPECT_EQ(read_formatted("abcdefg", Format("(A)"), {in_ref_text(s, 4)}), kIostatOk);
  EXPECT_EQ(s, "abcd");
  EXPECT_EQ(read_formatted("ab", Format("(A)"), {in_ref_text(s, 4)}), kIostatOk);
  EXPECT_EQ(s, "ab  ");
  EXPECT_EQ(read_fmt("ab", "(A4)", s), kIostatOk);  // no declared length: w characters
  EXPECT_EQ(s, "ab  ");
  EXPECT_EQ(read_fmt("ab cd ", "(A)", s), kIostatOk);  // no declared length: rest of record
  EXPECT_EQ(s, "ab cd ");
}

TEST(FormattedInput, LongRepeatedLine) {
  // The shape of a marker-file line: an identifier and many one-digit codes.
  std::string line = "ID001";
  for (int k = 0; k < 5000; ++k) line.push_back(static_cast<char>('0' + k % 3));
  std::string id;
  std::vector<int32_t> g(5000, -1);
  EXPECT_EQ(read_formatted(line, Format("(A5,5000I1)"), in_refs(id, g)), kIostatOk);
  EXPECT_EQ(id, "ID001");
  for (int k = 0; k < 5000; ++k) ASSERT_EQ(g[k], k % 3);
}

// Repeat counts of slashes and of groups without data edit descriptors would
// make a format loop for minutes (found by fuzzing): past a million steps
// without data the format is refused as faulty, in input and output alike.
TEST(FormattedInput, EndlessRepeatsWithoutDataAreFormatFaults) {
  int32_t i = 0, j = 0;
  EXPECT_THROW(read_formatted("1", Format("(/121121112/I1112/I1)"), in_refs(i, j)), std::invalid_argument);
  EXPECT_THROW(read_formatted("1", Format("(I1,99999(99999(1X)),I1)"), in_refs(i, j)), std::invalid_argument);
  EXPECT_THROW(format_records(Format("(I1,20000(1000/),I1)"), out_items(1, 2)), std::invalid_argument);
  // Many repeats with data in between, or below the bound, still work.
  EXPECT_EQ(read_formatted("7", Format("(I1,99(999(1X)),I1)"), in_refs(i, j)), kIostatOk);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(j, 0);
  std::vector<int32_t> many(3000000, 0);
  EXPECT_EQ(format_records(Format("(10(1X,I1))"), out_items(many)).size(), 300000u);
}

// Position edits and literals in nested repeats take few steps but write a
// column each: past ten million columns without data the format is refused,
// before the blanks are made.
TEST(FormattedOutput, NestedPositionRepeatsAreBounded) {
  EXPECT_THROW(format_records(Format("(9998((999991X)),I1)"), out_items(1)), std::invalid_argument);
  EXPECT_THROW(format_records(Format("(I1,9998((999991TR1)),I1)"), out_items(1, 2)), std::invalid_argument);
  EXPECT_THROW(format_records(Format("(I1,200000('" + std::string(60, 'a') + "'),I1)"), out_items(1, 2)),
               std::invalid_argument);
  EXPECT_THROW(format_records(Format("(I1,2(T9999999,TL9999998),I1)"), out_items(1, 2)), std::invalid_argument);
  // Long moves with data between them, and one move up to the width bound, still write.
  const std::vector<std::string> wide = format_records(Format("(I1,9999999X,I1)"), out_items(1, 2));
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0].size(), 10000001u);
  EXPECT_EQ(wide[0].front(), '1');
  EXPECT_EQ(wide[0].back(), '2');
  EXPECT_EQ(wide[0].find_first_not_of(' ', 1), 10000000u);
  std::vector<int32_t> three(3, 7);
  EXPECT_EQ(format_records(Format("(3(5000000X,I1))"), out_items(three))[0].size(), 15000003u);
}

TEST(FormattedInput, RecordsFromASource) {
  int32_t a = 0, b = 0, c = 0, d = 0, e = 0;
  {
    VectorSource src({"  1", "  2", "  3"});
    EXPECT_EQ(read_formatted_records(src, Format("(I3/I3)"), in_refs(a, b)), kIostatOk);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(src.taken(), 2u);
  }
  {
    // Reversion takes the next record for each pass.
    VectorSource src({"  1  2", "  3  4", "  5"});
    EXPECT_EQ(read_formatted_records(src, Format("(2I3)"), in_refs(a, b, c, d, e)), kIostatOk);
    EXPECT_EQ(std::vector<int32_t>({a, b, c, d, e}), std::vector<int32_t>({1, 2, 3, 4, 5}));
    EXPECT_EQ(src.taken(), 3u);
  }
  {
    VectorSource src({"  7"});
    EXPECT_EQ(read_formatted_records(src, Format("(I3/I3)"), in_refs(a, b)), kIostatEnd);
    EXPECT_EQ(a, 7);
  }
  {
    VectorSource src({});
    EXPECT_EQ(read_formatted_records(src, Format("(I3)"), in_refs(a)), kIostatEnd);
  }
  // A single record: later records read as blanks.
  EXPECT_EQ(read_fmt("  9", "(I3/I3)", a, b), kIostatOk);
  EXPECT_EQ(a, 9);
  EXPECT_EQ(b, 0);
}

TEST(ListDirectedInput, Values) {
  int32_t a = -1, b = -1, c = -1;
  EXPECT_EQ(list_read_str("1 2 3", a, b, c), kIostatOk);
  EXPECT_EQ(std::vector<int32_t>({a, b, c}), std::vector<int32_t>({1, 2, 3}));
  a = b = c = -1;
  EXPECT_EQ(list_read_str("4,,6", a, b, c), kIostatOk);  // null leaves b unchanged
  EXPECT_EQ(std::vector<int32_t>({a, b, c}), std::vector<int32_t>({4, -1, 6}));
  a = b = c = -1;
  EXPECT_EQ(list_read_str(" , 5", a, b), kIostatOk);
  EXPECT_EQ(std::vector<int32_t>({a, b}), std::vector<int32_t>({-1, 5}));
  EXPECT_EQ(list_read_str("3*7", a, b, c), kIostatOk);
  EXPECT_EQ(std::vector<int32_t>({a, b, c}), std::vector<int32_t>({7, 7, 7}));
  a = b = c = -1;
  EXPECT_EQ(list_read_str("2* 9", a, b, c), kIostatOk);  // r* skips r items
  EXPECT_EQ(std::vector<int32_t>({a, b, c}), std::vector<int32_t>({-1, -1, 9}));
  a = b = c = -1;
  EXPECT_EQ(list_read_str("1 2 / 3", a, b, c), kIostatOk);  // slash ends the read
  EXPECT_EQ(std::vector<int32_t>({a, b, c}), std::vector<int32_t>({1, 2, -1}));
  a = b = c = -1;
  EXPECT_EQ(list_read_str("1\t2,\t3 ", a, b, c), kIostatOk);
  EXPECT_EQ(std::vector<int32_t>({a, b, c}), std::vector<int32_t>({1, 2, 3}));
  EXPECT_EQ(list_read_str("+8 -9", a, b), kIostatOk);
  EXPECT_EQ(std::vector<int32_t>({a, b}), std::vector<int32_t>({8, -9}));

  double x = 0, y = 0, z = 0, w = 0;
  float f = 0;
  EXPECT_EQ(list_read_str("1.5d0 2 -3e2 1.5+3 0.1", x, y, z, w, f), kIostatOk);
  EXPECT_EQ(x, 1.5);
  EXPECT_EQ(y, 2.0);
  EXPECT_EQ(z, -300.0);
  EXPECT_EQ(w, 1500.0);
  EXPECT_EQ(f, 0.1f);

  bool p = false, q = true, r = false, s = true;
  EXPECT_EQ(list_read_str(".true. f T .False.", p, q, r, s), kIostatOk);
  EXPECT_TRUE(p);
  EXPECT_FALSE(q);
  EXPECT_TRUE(r);
  EXPECT_FALSE(s);

  std::string t1, t2, t3, t4;
  EXPECT_EQ(list_read_str("'it''s' \"a, b\" word,next", t1, t2, t3, t4), kIostatOk);
  EXPECT_EQ(t1, "it's");
  EXPECT_EQ(t2, "a, b");
  EXPECT_EQ(t3, "word");
  EXPECT_EQ(t4, "next");
  EXPECT_EQ(list_read_str("2*'x y' z", t1, t2, t3), kIostatOk);
  EXPECT_EQ(t1, "x y");
  EXPECT_EQ(t2, "x y");
  EXPECT_EQ(t3, "z");
  std::string fixed;
  EXPECT_EQ(list_read_string("abcdef", {in_ref_text(fixed, 3)}), kIostatOk);
  EXPECT_EQ(fixed, "abc");
  EXPECT_EQ(list_read_string("ab", {in_ref_text(fixed, 4)}), kIostatOk);
  EXPECT_EQ(fixed, "ab  ");
}

TEST(ListDirectedInput, BadValuesAndEnd) {
  int32_t a = 0, b = 0;
  int64_t k = 0;
  double x = 0;
  bool l = false;
  EXPECT_EQ(list_read_str("1.5", a), kIostatError);
  EXPECT_EQ(list_read_str("abc", a), kIostatError);
  EXPECT_EQ(list_read_str("1e3", a), kIostatError);
  EXPECT_EQ(list_read_str("'5'", a), kIostatError);
  EXPECT_EQ(list_read_str("3000000000", a), kIostatError);
  EXPECT_EQ(list_read_str("3000000000", k), kIostatOk);
  EXPECT_EQ(k, 3000000000LL);
  EXPECT_EQ(list_read_str("x1", x), kIostatError);
  EXPECT_EQ(list_read_str("yes", l), kIostatError);
  EXPECT_EQ(list_read_str("0*5", a), kIostatError);
  EXPECT_EQ(list_read_str("1", a, b), kIostatEnd);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(list_read_str("", a), kIostatEnd);
  std::string s;
  EXPECT_EQ(list_read_str("'open", s), kIostatEnd);
}

TEST(ListDirectedInput, ContinuesOverRecords) {
  int32_t a = 0, b = 0, c = 0, d = 0;
  {
    VectorSource src({"1 2", "", "   ", "3", "4 5", "6"});
    EXPECT_EQ(list_read_records(src, in_refs(a, b, c)), kIostatOk);
    EXPECT_EQ(std::vector<int32_t>({a, b, c}), std::vector<int32_t>({1, 2, 3}));
    EXPECT_EQ(src.taken(), 4u);  // nothing beyond the record that completed the read
  }
  {
    // A comma before or after a record end is one separator, not a null.
    a = b = c = d = -1;
    VectorSource src({"1,", "2", ",3", "4"});
    EXPECT_EQ(list_read_records(src, in_refs(a, b, c, d)), kIostatOk);
    EXPECT_EQ(std::vector<int32_t>({a, b, c, d}), std::vector<int32_t>({1, 2, 3, 4}));
  }
  {
    std::string s;
    VectorSource src({"'first", "second'"});
    EXPECT_EQ(list_read_records(src, in_refs(s)), kIostatOk);
    EXPECT_EQ(s, "firstsecond");
  }
  {
    VectorSource src({"1 2"});
    EXPECT_EQ(list_read_records(src, in_refs(a, b, c)), kIostatEnd);
  }
  {
    // An empty list still takes one record.
    VectorSource src({"x", "y"});
    EXPECT_EQ(list_read_records(src, {}), kIostatOk);
    EXPECT_EQ(src.taken(), 1u);
  }
}

}  // namespace
}  // namespace orvex::runtime
