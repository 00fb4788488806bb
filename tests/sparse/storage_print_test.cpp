// Printers of the storage types, compared character for character.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "sparse/hash_matrix.h"
#include "sparse/storage_print.h"
#include "sparse_test_util.h"

namespace orvex::sparse {
namespace {

using testing::SparseTest;

// Feeds tiny matrices to the dense, hash, row-pointer and packed symmetric printers and compares
// the captured stdout with literal strings, so field widths, rounding and line breaks are all
// pinned. An optional mode string chooses between a table and an element listing, and an optional
// format string sets the number layout. lines_of cuts captured text at newlines where row counts,
// row widths or an order-free listing are compared; a final newline adds no empty entry.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

TEST_F(SparseTest, DenseTableDefaultFormat) {
  densem d;
  init_densem(d, 2);
  d.at(1, 1) = 1.5;
  d.at(1, 2) = 1e10;
  d.at(2, 1) = -0.25;
  // The integer format leaves the default layout in force, 12 characters with 4 decimals. 1e10
  // would need 16 characters, so its field fills with asterisks.
  const std::string out =
      testing::capture_stdout([&] { print_densem(d, std::nullopt, std::string_view("(2I3)")); });
  EXPECT_EQ(out, "      1.5000************\n     -0.2500      0.0000\n");
  // A format with one edit descriptor puts one value on a line. The tie -0.25 rounds to the even
  // digit and gives -0.2.
  const std::string custom =
      testing::capture_stdout([&] { print_densem_fmt(d, std::nullopt, std::string_view("(F6.1)")); });
  EXPECT_EQ(custom, "   1.5\n******\n  -0.2\n   0.0\n");

  densem big;
  init_densem(big, 25);
  const auto rows = lines_of(testing::capture_stdout([&] { print_densem(big); }));
  // A line holds 20 fields of 12 characters, so 25 columns take a line of 240 and one of 60, and
  // 25 rows make 50 lines.
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows[0].size(), 240u);
  EXPECT_EQ(rows[1].size(), 60u);
  densem none;
  EXPECT_EQ(testing::capture_stdout([&] { print_densem(none); }), "");
}

TEST_F(SparseTest, HashPrinters) {
  for (const char* storage : {"u", "f"}) {
    sparse_hashm h;
    init_hashm(h, 3, std::nullopt, std::string_view(storage));
    hashm_add(2.0, 1, 1, h);
    hashm_add(0.5, 1, 3, h);
    // The order of a hash listing is left open, so the rows are sorted before the comparison.
    auto listed = lines_of(testing::capture_stdout([&] { print_hashm(h, std::string_view("integer")); }));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"       1       1          2.000000000000000000",
                                                "       1       3          0.500000000000000000"}));
    // The mode is case-sensitive: "INT" does not select the listing and gives the table.
    const std::string table = testing::capture_stdout([&] { print_hashm(h, std::string_view("INT")); });
    // With 'u' the stored (1,3) also shows at (3,1); with 'f' these are separate elements and
    // (3,1) stays zero.
    const std::string mirrored = storage[0] == 'u' ? "      0.5000" : "      0.0000";
    EXPECT_EQ(table,
              "      2.0000      0.0000      0.5000\n"
              "      0.0000      0.0000      0.0000\n" +
                  mirrored + "      0.0000      0.0000\n");
  }
  sparse_hashm empty;
  EXPECT_EQ(testing::capture_stdout([&] { print_hashm(empty, std::string_view("int")); }), "");
}

TEST_F(SparseTest, IjaPrinters) {
  ija A;
  A.n = 2;
  A.nel = 3;
  A.ia = {1, 2, 4};
  A.ja = {1, 2, 1};  // row 2 holds a stray element in column 1
  A.a = {1.0, 2.0, 9.0};
  // The table leaves the stray (2,1) at zero, while the listing below shows it in stored order.
  EXPECT_EQ(testing::capture_stdout([&] { print_ija(A); }), "      1.0000      0.0000\n      0.0000      2.0000\n");
  EXPECT_EQ(testing::capture_stdout([&] { print_ija(A, std::string_view("int")); }),
            "       1       1      1.0000\n       2       2      2.0000\n       2       1      9.0000\n");
  ija8 B;
  B.n = 2;
  B.nel = 3;
  B.ia = {1, 2, 4};
  B.ja = A.ja;
  B.a = A.a;
  EXPECT_EQ(testing::capture_stdout([&] { print_ija8(B, std::string_view("int")); }),
            "       1       1      1.0000\n       2       2      2.0000\n       2       1      9.0000\n");
  dense_symm s;
  init_dense_symm(s, 2);
  // Packed upper triangle row by row: (1,1), (1,2), (2,2). The printer mirrors (1,2) into the
  // lower half.
  s.a = {1.0, 2.0, 3.0};
  EXPECT_EQ(testing::capture_stdout([&] { print_dense_symm(s, std::nullopt, std::string_view("(2F5.1)")); }),
            "  1.0  2.0\n  2.0  3.0\n");
  std::vector<float> cols = {1.0f, 2.0f, 3.0f, 4.0f};
  EXPECT_EQ(testing::capture_stdout([&] { print_real4_columns(dense::MatrixRef<const float>(cols.data(), 2, 2)); }),
            "    1.00    2.00\n    3.00    4.00\n");
  EXPECT_NE(testing::expect_stop([&] {
              print_ija(A, std::nullopt, std::string_view("(F6.1"));
            }).find("ERROR: invalid print format: "),
            std::string::npos);
}

}  // namespace
}  // namespace orvex::sparse
