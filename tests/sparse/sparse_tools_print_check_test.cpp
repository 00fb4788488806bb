// Structure checks and the debug prints, compared as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "sparse/sparse_tools_check.h"
#include "sparse/sparse_tools_messages.h"
#include "sparse/sparse_tools_print.h"
#include "sparse_tools_test_util.h"

namespace orvex::sparse {
namespace {

using test::colmajor;
using test::view;

// Each case is one upper-stored matrix with 1-based pointers and columns, plus the text the check
// must stop with. An empty message marks a structure that must pass without printing anything.
struct StructureCase {
  const char* name;
  int neq;
  std::vector<int32_t> ia, ja;
  std::string_view message;  // empty: passes
};

TEST(StructureCheck, FirstFaultStopsWithItsLine) {
  // The two-row cases together pin down what counts as a repeated column. Column 1 in row 2 is
  // refused when row 1 already holds column 1, yet accepted when row 1 holds only column 2. Column
  // 2 may stand in both rows, because in row 2 it is the diagonal. An empty row is refused too, as
  // its end pointer does not move past its start.
  const std::vector<StructureCase> cases = {
      {"order 0", 0, {1}, {}, msg::kNeqBelowOne},
      {"empty row", 2, {1, 2, 2}, {1}, msg::kRowBackwards},
      {"zero pointer", 2, {0, 3, 4}, {1, 2, 2}, msg::kNonPositiveIa},
      {"column twice in a row", 3, {1, 4, 5, 6}, {1, 3, 3, 2, 3}, msg::kJTwice},
      {"column of an earlier row", 2, {1, 3, 5}, {1, 2, 1, 2}, msg::kJTwice},
      {"lower column unused before", 2, {1, 2, 4}, {2, 1, 2}, {}},
      {"zero column", 2, {1, 2, 3}, {1, 0}, msg::kNonPositiveJ},
      // Mend: a column above the order is refused before it is counted.
      {"column above the order", 2, {1, 3, 4}, {1, 3, 2}, msg::kJAboveNeq},
      {"valid upper structure", 3, {1, 3, 5, 6}, {1, 2, 2, 3, 3}, {}},
  };
  for (const auto& c : cases) {
    // The wide pointers are copied from the same case, so both variants must give the same verdict
    // and the same text.
    std::vector<int64_t> ia8(c.ia.begin(), c.ia.end());
    for (int variant = 0; variant < 2; ++variant) {
      auto run = [&] {
        if (variant == 0) {
          check_ija_structure(c.neq, view(c.ia), view(c.ja));
        } else {
          check_ija_structure_ia8(c.neq, view(ia8), view(c.ja));
        }
      };
      if (c.message.empty()) {
        EXPECT_EQ(orvex::test::capture_stdout(run), "") << c.name;
      } else {
        // The whole captured text is compared, so output printed besides the one message line
        // fails the case.
        EXPECT_EQ(orvex::test::expect_stop(run), std::string(c.message) + "\n") << c.name;
      }
    }
  }
}

TEST(StructureCheck, VerboseListsEveryRow) {
  std::vector<int32_t> ia = {1, 3, 5, 6}, ja = {1, 2, 2, 3, 3};
  std::string out = orvex::test::capture_stdout([&] { check_ija_structure(3, view(ia), view(ja), nullptr, true); });
  // The second number after ia= is the last position of the row, one less than the next pointer:
  // row 2 has pointers 3 and 5 and prints 3 and 4.
  EXPECT_EQ(out,
            "ia=    1    2; ja=   1   2\n"
            "ia=    3    4; ja=   2   3\n"
            "ia=    5    5; ja=   3\n");
}

TEST(Prints, FormatsTitlesAndLayouts) {
  std::vector<double> third = {1.0 / 3.0};
  // Without a format argument a value takes ten characters with five decimals.
  EXPECT_EQ(orvex::test::capture_stdout([&] { print_vector(1, view(third)); }), "   0.33333\n");
  // Trailing blanks of the title and blanks around the format must not reach the output; the
  // number still fills its 12 columns.
  EXPECT_EQ(orvex::test::capture_stdout([&] { print_vector(1, view(third), "t  ", "  ES12.4 "); }),
            "t\n  3.3333E-01\n");
  // With no values the vector print still ends its line, which leaves a blank line after the
  // title. The matrix print below has no rows to end, so only the title appears.
  EXPECT_EQ(orvex::test::capture_stdout([&] { print_vector(0, view(third), "only"); }), "only\n\n");
  EXPECT_EQ(orvex::test::capture_stdout([&] { print_square_matrix(0, third.data(), "only"); }), "only\n");

  // 150 values: two lines per row with one write a row, one line with value-by-value output.
  std::vector<double> big(150 * 150, 1.0), v(150, 2.0);
  std::string sq = orvex::test::capture_stdout([&] { print_square_matrix(150, big.data(), {}, "F3.0"); });
  std::string row_text;
  for (int k = 0; k < 100; ++k) row_text += " 1.";
  row_text += "\n";
  for (int k = 0; k < 50; ++k) row_text += " 1.";
  row_text += "\n";
  // F3.0 makes each value three characters, so a row is 301 + 151 = 452 characters including both
  // line ends.
  EXPECT_EQ(sq.size(), 150u * row_text.size());
  EXPECT_EQ(sq.substr(0, row_text.size()), row_text);
  std::string line = orvex::test::capture_stdout([&] { print_vector(150, view(v), {}, "F3.0"); });
  std::string one_line;
  for (int k = 0; k < 150; ++k) one_line += " 2.";
  EXPECT_EQ(line, one_line + "\n");
  std::string col = orvex::test::capture_stdout([&] { print_vector(150, view(v), {}, "F3.0", true); });
  // The last argument puts each value on its own line: three characters and a line end, four in
  // all.
  EXPECT_EQ(col.size(), 150u * 4);

  std::vector<double> P = {1, 2, 3};
  // The three values fill (1,1), (2,1) and (2,2); the place above the diagonal prints as zero.
  EXPECT_EQ(orvex::test::capture_stdout([&] { print_packed_lower(2, P.data(), {}, "F4.1"); }),
            " 1.0 0.0\n 2.0 3.0\n");

  // Upper entries (1,1) = 4, (1,2) = 1, (2,2) = 5; a lower entry is never found.
  std::vector<int32_t> ia = {1, 3, 5}, ja = {1, 2, 1, 2};
  std::vector<int64_t> ia8 = {1, 3, 5};
  // The 7 stored at (2,1) must not show: the expected text has the 1 of (1,2) in both triangles.
  std::vector<double> a = {4, 1, 7, 5};
  EXPECT_EQ(orvex::test::capture_stdout([&] { print_ija_full(2, view(ia), view(ja), view(a), {}, "F4.1"); }),
            " 4.0 1.0\n 1.0 5.0\n");
  EXPECT_EQ(orvex::test::capture_stdout([&] { print_ija8_full(2, view(ia8), view(ja), view(a), {}, "F4.1"); }),
            " 4.0 1.0\n 1.0 5.0\n");

  // Panel-packed K = 2, b = 1 (a 2 x 2 lower triangle): positions 1, 2 and 3.
  std::vector<double> pp = {1, 2, 3};
  EXPECT_EQ(orvex::test::capture_stdout([&] { print_panel_packed(2, pp.data(), 2, 1, {}, "F4.1"); }),
            " 1.0 0.0\n 2.0 3.0\n");
}

// Place (i, j) shows the element at (perm(i), perm(j)), so with perm = {2, 1} the 3 of (2,2) comes
// first and the 4 of (1,1) last.
TEST(Prints, PermutedRowsAndAsterisks) {
  std::vector<int32_t> ia = {1, 3, 4}, ja = {1, 2, 2}, perm = {2, 1};
  std::vector<int64_t> ia8 = {1, 3, 4};
  std::vector<double> a = {4.0, 1.0, 3.0};
  EXPECT_EQ(
      orvex::test::capture_stdout([&] { print_ija_dense_perm(2, view(ia), view(ja), view(a), view(perm), "T"); }),
      "T\n   3.00000   1.00000\n   1.00000   4.00000\n");
  EXPECT_EQ(orvex::test::capture_stdout(
                [&] { print_ija8_dense_perm(2, view(ia8), view(ja), view(a), view(perm), {}, "F4.1"); }),
            " 3.0 1.0\n 1.0 4.0\n");
  // With five decimals 12345 and -1234 each need eleven characters, one more than the field, so
  // the field fills with asterisks. No permutation is passed, and the rows come in natural order.
  std::vector<double> D = {12345.0, -1234.0, 1.0, 2.0};
  EXPECT_EQ(orvex::test::capture_stdout([&] { print_dense_perm(2, colmajor<const double>(D.data(), 2, 2)); }),
            "**********   1.00000\n**********   2.00000\n");
  std::vector<double> v = {1.0, 2.0};
  EXPECT_EQ(orvex::test::capture_stdout([&] { print_vector_perm(2, view(v), view(perm), {}, "F4.1"); }),
            " 2.0\n 1.0\n");
  // A negative length prints the title and nothing after it, and the empty permutation is
  // accepted.
  EXPECT_EQ(orvex::test::capture_stdout([&] { print_vector_perm(-1, view(v), {}, "title"); }), "title\n");
}

}  // namespace
}  // namespace orvex::sparse
