// Printers against outputs written by gfortran with the same formats (golden
// files), on an open unit and on standard output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../common/temp_dir.h"
#include "dense/matrix_print.h"
#include "dense_test_util.h"
#include "runtime/units.h"

namespace orvex::dense {
namespace {

using testing::capture_stdout;
using testing::golden;
using testing::read_file;

// Fixture for printers that write to a numbered unit. Each test gets its own temporary directory,
// and on_unit runs one printer against a file there and hands back the bytes written, ready to
// compare with a golden file.
class PrintToUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<orvex::test::TempDir>("orvex_dense_print_");
    dir_ = tmp_->path();
  }
  // Drops the directory object while dir_ still holds its path, so dir_ is of no use after this
  // point.
  void TearDown() override { tmp_.reset(); }

  // Runs `print` with an open unit and returns the file's contents.
  std::string on_unit(const std::function<int(int)>& print) {
    const std::string path = (dir_ / "out.txt").string();
    const int unit = runtime::first_free_unit();
    runtime::OpenOptions o;
    o.file = path;
    // A test calls on_unit several times with the same file name; replace discards the previous
    // output, so each result holds one print only.
    o.status = runtime::OpenStatus::replace;
    EXPECT_EQ(runtime::open_unit(unit, o), 0);
    EXPECT_EQ(print(unit), 0);
    // The unit is closed before the file is read back, so that records still held in a buffer are
    // in the file by then.
    EXPECT_EQ(runtime::close_unit(unit), 0);
    return read_file(path);
  }

  std::filesystem::path dir_;

  std::unique_ptr<orvex::test::TempDir> tmp_;
};

Matrix<double> a2() { return Matrix<double>::from_rows({{1.5, -2.25}, {1e-3, 12345.678}}); }

TEST_F(PrintToUnit, GoldenFiles) {
  EXPECT_EQ(on_unit([](int u) { return print_matrix_r8(a2(), {}, {}, u); }), golden("r8_2x2_default.txt"));
  EXPECT_EQ(on_unit([](int u) { return print_matrix_r8(a2(), "A", {}, u); }), golden("r8_2x2_title.txt"));

  // The values differ in every element, so swapped rows and columns would show: a10(0, 1) is 12 +
  // 0.5 * 1 / 2 = 12.25 and a10(1, 0) is 21 + 0.5 * 2 / 1 = 22.
  Matrix<double> a10(10, 10);
  for (int i = 1; i <= 10; ++i)
    for (int j = 1; j <= 10; ++j) a10(i - 1, j - 1) = static_cast<double>(i * 10 + j) + 0.5 * i / j;
  EXPECT_EQ(on_unit([&](int u) { return print_matrix_r8(a10, {}, {}, u); }), golden("r8_10x10_default.txt"));

  // Covers both signs and several widths: from -5 * 12000 + 12 = -59988 in the first row to 6 *
  // 12000 + 12 = 72012 in the last, with row 6 holding just j.
  Matrix<int32_t> i12(12, 12);
  for (int i = 1; i <= 12; ++i)
    for (int j = 1; j <= 12; ++j) i12(i - 1, j - 1) = (i - 6) * 1000 * j + j;
  EXPECT_EQ(on_unit([&](int u) { return print_matrix_i4(i12, {}, {}, u); }), golden("i4_12x12_default.txt"));

  // Three of these values do not fit in 32 bits, so a printer that narrowed them would be caught.
  const Matrix<int64_t> k2 = Matrix<int64_t>::from_rows({{12345678901LL, 7}, {-9999999999LL, 123456789012LL}});
  EXPECT_EQ(on_unit([&](int u) { return print_matrix_i8(k2, {}, {}, u); }), golden("i8_2x2_default.txt"));

  Matrix<float> f3(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) f3(i - 1, j - 1) = 0.1f * static_cast<float>(i) + 1.0f / static_cast<float>(i + j);
  EXPECT_EQ(on_unit([&](int u) { return print_matrix_r4(f3, {}, {}, u); }), golden("r4_3x3_default.txt"));

  // Packed: the symmetric 3 x 3 matrix, title and a format of our own.
  std::vector<double> packed;
  // Six values, the upper triangle row by row: (1,1), (1,2), (1,3), (2,2), (2,3), (3,3). The first
  // is 0.1 + 0.5 - 0.4 = 0.2.
  for (int i = 1; i <= 3; ++i)
    for (int j = i; j <= 3; ++j) packed.push_back(0.1 * std::min(i, j) + 1.0 / (i + j) - 0.4);
  EXPECT_EQ(on_unit([&](int u) { return print_packed_r8(packed, "Packed matrix", "(3F8.3)", u); }),
            golden("r8_3x3_f83.txt"));
  // Rounding to float does not show in three decimals, so the double golden file serves here as
  // well.
  std::vector<float> packedf(packed.begin(), packed.end());
  EXPECT_EQ(on_unit([&](int u) { return print_packed_r4(packedf, "Packed matrix", "(3F8.3)", u); }),
            golden("r8_3x3_f83.txt"));
}

TEST_F(PrintToUnit, LongFormatIsCutToFortyCharacters) {
  // 45 characters; the first 40 hold a complete format, the rest is cut away.
  const std::string fmt = "(2F8.2)                                 xxxxx";
  // Guards the literal itself: if an edit shortened the run of blanks, the cut at 40 would no
  // longer be what is tested.
  ASSERT_EQ(fmt.size(), 45u);
  const Matrix<double> a = Matrix<double>::from_rows({{1, 2}, {3, 4}});
  EXPECT_EQ(on_unit([&](int u) { return print_matrix_r8(a, {}, fmt, u); }), "    1.00    2.00\n    3.00    4.00\n");
}

// A title is written even when the matrix has no rows; without one an empty matrix leaves no
// output, not even a blank line. Leaving out the unit sends the print to standard output.
TEST(PrintStdout, TitleAndEmptyMatrix) {
  EXPECT_EQ(capture_stdout([] { print_matrix_r8(Matrix<double>(0, 0), "A"); }), " A\n");
  EXPECT_EQ(capture_stdout([] { print_matrix_r8(Matrix<double>(0, 0)); }), "");
  EXPECT_EQ(capture_stdout([] { print_matrix_r8(a2()); }), golden("r8_2x2_default.txt"));
  // More columns than rows: only the first n columns are written.
  const Matrix<double> wide = Matrix<double>::from_rows({{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(capture_stdout([&] { print_matrix_r8(wide, {}, "(2F4.0)"); }), "  1.  2.\n  4.  5.\n");
}

TEST(PrintStdout, Eigenvalues) {
  std::vector<double> ev(20);
  // Spreads sign and size over the format: the values run from -6.25e-9 to 12.75e10 and turn
  // positive at i = 8.
  for (int i = 1; i <= 20; ++i) ev[static_cast<size_t>(i - 1)] = (i - 7.25) * std::pow(10.0, i - 10);
  EXPECT_EQ(capture_stdout([&] { print_eigenvalues(ev); }), golden("eigenvalues_20.txt"));
  EXPECT_EQ(capture_stdout([] { print_eigenvalues(std::vector<double>{}); }), "");
  // A view of the first nine values; they must fit on a single record.
  const std::string nine = capture_stdout([&] { print_eigenvalues(VectorRef<const double>(ev.data(), 9)); });
  EXPECT_EQ(std::count(nine.begin(), nine.end(), '\n'), 1);
}

// The format lacks its closing parenthesis. Only the start of the message is checked, so its
// further wording may change.
TEST(PrintStdout, BadFormatStops) {
  const std::string out = testing::expect_stop([] { print_matrix_r8(a2(), {}, "(2F8.2"); });
  EXPECT_NE(out.find("ERROR: print_matrix_r8"), std::string::npos) << out;
}

}  // namespace
}  // namespace orvex::dense
