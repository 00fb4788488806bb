// Delimited-text writers: number and quoted texts, open lines, vectors and
// matrices, compared byte for byte with the file they write.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../common/temp_dir.h"
#include "model/delimited_text.h"
#include "runtime/units.h"

namespace orvex::model {
namespace {

TEST(DelimitedText, NumberTexts) {
  struct IntCase {
    int32_t v;
    const char* text;
  };
  // The smallest int32_t is spelled as a subtraction because 2147483648 does not itself fit a
  // 32-bit int.
  for (const IntCase& c : std::vector<IntCase>{{2147483647, "2147483647"},
                                               {-999999999, "-999999999"},
                                               {-1000000000, "-1000000000"},
                                               {-2147483647 - 1, "-2147483648"},
                                               {0, "0"}}) {
    EXPECT_EQ(csv_number_text(c.v), c.text);
  }
  struct FloatCase {
    float v;
    const char* text;
  };
  for (const FloatCase& c : std::vector<FloatCase>{{1.5f, "1.50000"},
                                                   {0.05f, "0.500000E-01"},
                                                   {1234567.f, "0.123457E+07"},
                                                   {0.f, "0.00000"},
                                                   {-2.25f, "-2.25000"},
                                                   {100000.f, "100000."},
                                                   {123.25f, "123.250"},
                                                   {0.5f, "0.500000"}}) {
    EXPECT_EQ(csv_number_text(c.v), c.text);
  }
  EXPECT_EQ(csv_number_text(1.5), "1.50000000000");
  // With a three-digit exponent the letter E gives up its place: 1e100 is 0.1 times ten to the
  // 101, so "+101" follows the digits directly.
  EXPECT_EQ(csv_number_text(1e100), "0.100000000000+101");
  EXPECT_EQ(csv_number_text(-1.5e-5), "-0.150000000000E-04");
}

TEST(DelimitedText, QuotedTexts) {
  EXPECT_EQ(csv_quoted_text("\""), "\"\"\"\"");
  EXPECT_EQ(csv_quoted_text("\"\""), "\"\"\"\"\"\"");
  EXPECT_EQ(csv_quoted_text("   "), "\"\"");
  EXPECT_EQ(csv_quoted_text(""), "\"\"");
  // Leading blanks are kept and trailing ones dropped; each inner quote is doubled before the
  // outer pair goes on.
  EXPECT_EQ(csv_quoted_text("  a,b \"c\"  "), "\"  a,b \"\"c\"\"\"");
}

TEST(DelimitedText, LinesOnAUnit) {
  test::TempDir dir;
  const std::string path = dir.file("out.csv");
  runtime::OpenOptions o;
  o.file = path;
  o.status = runtime::OpenStatus::replace;
  ASSERT_EQ(runtime::open_unit(30, o), 0);
  // False leaves the line open after a separating comma, so the next scalar completes it as "1,2".
  csv_write_scalar(30, 1, false);
  csv_write_scalar(30, 2, true);
  csv_write_vector(30, std::vector<int32_t>{1, 2, 3});
  csv_write_vector(30, std::vector<int32_t>{1, 2, 3}, false);
  // The first call ends the open line, whose trailing comma stays; the second writes an empty
  // line.
  csv_end_line(30);
  csv_end_line(30);
  csv_write_scalar(30, 1.5f, false);
  csv_write_scalar(30, 1.5, false);
  csv_write_quoted_item(30, "x", true);
  csv_write_quoted(30, "say \"hi\"", true);
  csv_write_vector(30, std::vector<std::string>{"a", " b ", "\""}, true);
  csv_write_vector(30, std::vector<double>{0.25, -1e-3});
  // An empty vector still ends its line, whereas the matrix without rows of output further down
  // writes nothing.
  csv_write_vector(30, std::vector<float>{}, true);
  // A 2 x 3 matrix by columns: three lines of two items.
  csv_write_matrix(30, std::vector<int32_t>{1, 2, 3, 4, 5, 6}, 2, 3, 2);
  csv_write_matrix(30, std::vector<double>{}, 2, 0, 2);
  csv_write_matrix(30, std::vector<std::string>{"p", "q", "r", "s"}, 2, 2, 2);
  // The last argument is the stride between columns: with 3, the two items 1,2 are written and the
  // 9 is skipped.
  csv_write_matrix(30, std::vector<float>{1, 2, 9, 3, 4, 9}, 2, 2, 3);
  ASSERT_EQ(runtime::close_unit(30), 0);
  // Binary mode keeps line ends untranslated, so the comparison covers them too.
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text,
            "1,2\n"
            "1,2,3\n"
            "1,2,3,\n"
            "\n"
            "1.50000,1.50000000000,\"x\",\"say \"\"hi\"\"\"\n"
            "\"a\",\" b\",\"\"\"\"\n"
            "0.250000000000,-0.100000000000E-02\n"
            "\n"
            "1,2\n3,4\n5,6\n"
            "\"p\",\"q\"\n\"r\",\"s\"\n"
            "1.00000,2.00000\n3.00000,4.00000\n");
}

}  // namespace
}  // namespace orvex::model
