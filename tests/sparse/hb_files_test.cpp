// Harwell-Boeing files: the writer's header byte for byte, round trips, a file
// written by SciPy's hb_write, the readers' statuses and the text form.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "../common/test_files.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "sparse/hb_files.h"
#include "sparse_tools_test_util.h"

namespace orvex::sparse {
namespace {

using test::colmajor;
using test::view;

using test::slurp;

void spit(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

std::string pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

class HbFiles : public ::testing::Test {
 protected:
  void TearDown() override { runtime::reset_units_state(); }
  orvex::test::TempDir dir;
};

TEST_F(HbFiles, OrderThreeHeaderByteForByte) {
  std::vector<int32_t> ia = {1, 3, 5, 6}, ja = {1, 2, 2, 3, 3};
  std::vector<double> a = {4.0, -1.0, 4.0, -1.0, 4.0};
  std::string path = dir.file("m3.rsa");
  int32_t st = 9;
  write_hb_matrix(path, "order three", "KEY3", view(ia), view(ja), view(a), st);
  ASSERT_EQ(st, 0);
  std::string expected = pad("order three", 72) + pad("KEY3", 8) + "\n" +
                         "             4             1             1             2             0\n" +
                         "RSA                        3             3             5             0\n" +
                         pad("(16I5)", 16) + pad("(16I5)", 16) + pad("(4E20.12)", 20) + std::string(20, ' ') +
                         "\n" + "    1    3    5    6\n" + "    1    2    2    3    3\n" +
                         "  0.400000000000E+01 -0.100000000000E+01  0.400000000000E+01 -0.100000000000E+01\n" +
                         "  0.400000000000E+01\n";
  EXPECT_EQ(slurp(path), expected);

  // The 8-byte twin writes the same text.
  std::vector<int64_t> ia8 = {1, 3, 5, 6};
  write_hb_matrix_ia8(dir.file("m3b.rsa"), "order three", "KEY3", view(ia8), view(ja), view(a), st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(slurp(dir.file("m3b.rsa")), expected);

  // Sizes back from the header, then the matrix, with the name's blanks ignored.
  int32_t nrow, ncol, nrhs;
  int64_t nnz;
  read_hb_header("  " + path + "  ", nrow, ncol, nnz, nrhs, st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(nrow, 3);
  EXPECT_EQ(ncol, 3);
  EXPECT_EQ(nnz, 5);
  EXPECT_EQ(nrhs, 0);
  std::vector<int32_t> ria(4), rja(5);
  std::vector<double> ra(5);
  std::string title, key;
  read_hb_matrix(" " + path, view(ria), view(rja), view(ra), st, {}, &title, &key);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(ria, ia);
  EXPECT_EQ(rja, ja);
  EXPECT_EQ(ra, a);
  EXPECT_EQ(title, pad("order three", 72));
  EXPECT_EQ(key, "KEY3    ");
}

TEST_F(HbFiles, FormatThresholdsAndCardCounts) {
  // One row holding 99999 or 100000 - 1 entries: the last pointer decides.
  for (int32_t last : {99999, 100000}) {
    std::vector<int32_t> ia = {1, last}, ja(static_cast<size_t>(last - 1), 1);
    std::vector<double> a(ja.size(), 1.0);
    std::string path = dir.file("wide.rsa");
    int32_t st = 9;
    write_hb_matrix(path, "", "", view(ia), view(ja), view(a), st);
    ASSERT_EQ(st, 0);
    std::string text = slurp(path);
    std::string line4 = text.substr(81 + 71 + 71, 72);
    EXPECT_EQ(line4.substr(0, 16), pad(last >= 100000 ? "(8I10)" : "(16I5)", 16)) << last;
    EXPECT_EQ(line4.substr(16, 16), pad("(16I5)", 16));
  }
  // A column index of 100000 switches the index block alone.
  std::vector<int32_t> ia = {1, 2}, ja = {100000};
  std::vector<double> a = {1.0};
  int32_t st = 9;
  write_hb_matrix(dir.file("col.rsa"), "", "", view(ia), view(ja), view(a), st);
  std::string text = slurp(dir.file("col.rsa"));
  EXPECT_EQ(text.substr(81 + 71 + 71, 32), pad("(16I5)", 16) + pad("(8I10)", 16));
  // 16 indices take one line, 17 two.
  for (int nnz : {16, 17}) {
    std::vector<int32_t> ia2 = {1, nnz + 1}, ja2(nnz, 1);
    std::vector<double> a2(nnz, 1.0);
    write_hb_matrix(dir.file("n.rsa"), "", "", view(ia2), view(ja2), view(a2), st);
    std::string t = slurp(dir.file("n.rsa"));
    EXPECT_EQ(t.substr(81 + 28, 14), nnz == 16 ? "             1" : "             2");
  }
}

TEST_F(HbFiles, EmptyMatrixWritesEmptyBlocksAndReadsBack) {
  std::vector<int32_t> ia = {1}, ja;
  std::vector<double> a;
  int32_t st = 9;
  std::string path = dir.file("empty.rsa");
  write_hb_matrix(path, "", "", view(ia), view(ja), view(a), st);
  ASSERT_EQ(st, 0);
  std::string text = slurp(path);
  EXPECT_EQ(text.substr(81, 71), "             3             1             1             1             0\n");
  EXPECT_EQ(text.substr(text.size() - 8), "    1\n\n\n");
  std::vector<int32_t> ria(1, 0);
  read_hb_matrix(path, view(ria), view(ja), view(a), st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(ria[0], 1);
}

struct RoundTrip {
  const char* descriptor;
  bool any_double;  // false: values whose shortest decimal form has at most 16 digits
};

// E25.16 carries 16 significant digits: exact for values that need no more;
// ES25.16 carries 17 and brings back any double.
TEST_F(HbFiles, RoundTripsAreBitExact) {
  for (const RoundTrip& c : {RoundTrip{"E25.16  ", false}, RoundTrip{"ES25.16", true}}) {
    std::vector<int32_t> ia = {1, 4, 6, 7, 9, 10}, ja = {1, 2, 5, 2, 4, 3, 4, 5, 5};
    std::vector<double> a = {1.0 / 3.0, -2.0e-300, 6.02214076e23, 0.1, -0.0, 1e300, 4.9e-324, -7.25, 1.0};
    std::vector<double> rhs = {0.5, -1.25, 1e-5, 3.0e10, 0.1, 0.2, 0.7, 1.0 / 3.0, 2.0 / 3.0, -0.3};
    if (c.any_double) {
      for (int k = 1; k <= 10; ++k) rhs[k - 1] = 1.0 / k - 0.3 * k;
      a[2] = 1.0 / 7.0;
    }
    std::string path = dir.file("rt.rsa");
    int32_t st = 9;
    // Order 5 with two right-hand sides: one block of 10 values on lines of 4, 4 and 2.
    write_hb_matrix(path, "round trip", "RT", view(ia), view(ja), view(a), st, 2, view(rhs), c.descriptor);
    ASSERT_EQ(st, 0);
    std::string text = slurp(path);
    std::string vf = std::string("(4") + std::string(runtime::trim_right(c.descriptor)) + ")";
    EXPECT_NE(text.find(pad(vf, 20) + pad(vf, 20) + "\n"), std::string::npos);
    EXPECT_NE(text.find("F                          2             0\n"), std::string::npos);
    int32_t nrow, ncol, nrhs;
    int64_t nnz;
    read_hb_header(path, nrow, ncol, nnz, nrhs, st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(nrhs, 2);
    std::vector<int32_t> ria(6), rja(9);
    std::vector<int64_t> ria8(6);
    std::vector<double> ra(9), rr(10, -1.0);
    read_hb_matrix(path, view(ria), view(rja), view(ra), st, colmajor(rr.data(), 5, 2));
    ASSERT_EQ(st, 0);
    EXPECT_EQ(ria, ia);
    EXPECT_EQ(rja, ja);
    EXPECT_EQ(std::memcmp(ra.data(), a.data(), a.size() * sizeof(double)), 0) << c.descriptor;
    EXPECT_EQ(std::memcmp(rr.data(), rhs.data(), rhs.size() * sizeof(double)), 0) << c.descriptor;
    std::fill(ra.begin(), ra.end(), 0.0);
    read_hb_matrix_ia8(path, view(ria8), view(rja), view(ra), st, colmajor(rr.data(), 5, 2));
    EXPECT_EQ(st, 0);
    EXPECT_EQ(ria8, (std::vector<int64_t>{1, 4, 6, 7, 9, 10}));
    EXPECT_EQ(std::memcmp(ra.data(), a.data(), a.size() * sizeof(double)), 0);
    // Without right-hand sides the rhs argument is left alone.
    std::vector<double> untouched(10, 5.0);
    read_hb_matrix_norhs(path, view(ria), view(rja), view(ra), st, colmajor(untouched.data(), 5, 2));
    EXPECT_EQ(st, 0);
    EXPECT_EQ(untouched, std::vector<double>(10, 5.0));
  }
}

TEST_F(HbFiles, FileWrittenByScipyReadsBack) {
  const std::string path = std::string(ORVEX_TEST_DATA) + "/sparse/scipy_unsym.rb";
  int32_t nrow, ncol, nrhs, st;
  int64_t nnz;
  read_hb_header(path, nrow, ncol, nnz, nrhs, st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(nrow, 6);
  EXPECT_EQ(ncol, 6);
  EXPECT_EQ(nnz, 19);
  std::vector<int32_t> ia(7), ja(19);
  std::vector<double> a(19);
  read_hb_matrix_norhs(path, view(ia), view(ja), view(a), st);
  ASSERT_EQ(st, 0);
  // SciPy's compressed columns, 0-based, as it held them before writing.
  const std::vector<int32_t> indptr = {0, 4, 5, 9, 13, 16, 19};
  const std::vector<int32_t> indices = {0, 1, 4, 5, 1, 1, 2, 3, 5, 0, 3, 4, 5, 2, 3, 4, 3, 4, 5};
  const char* data[] = {"1.0",
                        "0.5578407623884509",
                        "0.5446490180318447",
                        "0.37799404132888914",
                        "1.0",
                        "0.9028341085383981",
                        "1.0",
                        "0.9759954224729338",
                        "0.38797125755564876",
                        "0.30636353237617975",
                        "1.0",
                        "0.2219578839321814",
                        "0.9363836498604304",
                        "0.780314764511367",
                        "0.6723836759128137",
                        "1.0",
                        "0.8457508712931793",
                        "0.6534109025235362",
                        "1.0922170088717242"};
  for (size_t k = 0; k < indptr.size(); ++k) EXPECT_EQ(ia[k], indptr[k] + 1);
  for (size_t k = 0; k < indices.size(); ++k) {
    EXPECT_EQ(ja[k], indices[k] + 1);
    EXPECT_EQ(a[k], std::strtod(data[k], nullptr)) << k;
  }
}

// The reader without right-hand sides fills 8-byte pointers as the 4-byte form
// fills its own, and refuses a pointer array shorter than the header's count.
TEST_F(HbFiles, EightBytePointersWithoutRightHandSides) {
  const std::string path = std::string(ORVEX_TEST_DATA) + "/sparse/scipy_unsym.rb";
  std::vector<int32_t> ia(7), ja4(19), ja8(19, -1);
  std::vector<int64_t> ia8(7, -1);
  std::vector<double> a4(19), a8(19, -1.0), rhs(6, 5.0);
  std::string title4, key4, title8, key8;
  int32_t st4 = 9, st8 = 9;
  read_hb_matrix_norhs(path, view(ia), view(ja4), view(a4), st4, {}, &title4, &key4);
  read_hb_matrix_norhs_ia8(path, view(ia8), view(ja8), view(a8), st8, colmajor(rhs.data(), 6, 1), &title8, &key8);
  ASSERT_EQ(st4, 0);
  ASSERT_EQ(st8, 0);
  EXPECT_EQ(ia8, std::vector<int64_t>(ia.begin(), ia.end()));
  EXPECT_EQ(ia8.back(), 20);
  EXPECT_EQ(ja8, ja4);
  EXPECT_EQ(std::memcmp(a8.data(), a4.data(), a4.size() * sizeof(double)), 0);
  EXPECT_EQ(title8, title4);
  EXPECT_EQ(key8, key4);
  EXPECT_EQ(rhs, std::vector<double>(6, 5.0));
  std::vector<int64_t> short_ia(6);
  read_hb_matrix_norhs_ia8(path, view(short_ia), view(ja8), view(a8), st8);
  EXPECT_EQ(st8, 1);
}

TEST_F(HbFiles, ReaderStatuses) {
  int32_t nrow, ncol, nrhs, st;
  int64_t nnz;
  std::vector<int32_t> ia(4), ja(5);
  std::vector<double> a(5, 7.0), rhs(3);
  read_hb_header(dir.file("missing"), nrow, ncol, nnz, nrhs, st);
  EXPECT_EQ(st, -2);
  read_hb_matrix(dir.file("missing"), view(ia), view(ja), view(a), st);
  EXPECT_EQ(st, -2);

  const std::string head = pad("t", 80) + "\n";
  // Header lines: each missing line gives its own status in the header reader.
  spit(dir.file("h1"), "");
  read_hb_header(dir.file("h1"), nrow, ncol, nnz, nrhs, st);
  EXPECT_EQ(st, -3);
  spit(dir.file("h2"), head + "           abc\n");
  read_hb_header(dir.file("h2"), nrow, ncol, nnz, nrhs, st);
  EXPECT_EQ(st, -4);
  const std::string line2 = "             3             1             1             1             1\n";
  const std::string line3 = "RSA                        3             3             5             0\n";
  const std::string line4 =
      pad("(16I5)", 16) + pad("(16I5)", 16) + pad("(4E20.12)", 20) + pad("(4E20.12)", 20) + "\n";
  spit(dir.file("h3"), head + line2);
  read_hb_header(dir.file("h3"), nrow, ncol, nnz, nrhs, st);
  EXPECT_EQ(st, -5);
  spit(dir.file("h4"), head + line2 + line3);
  read_hb_header(dir.file("h4"), nrow, ncol, nnz, nrhs, st);
  EXPECT_EQ(st, -6);
  EXPECT_EQ(nrow, 0);
  spit(dir.file("h5"), head + line2 + line3 + line4);
  read_hb_header(dir.file("h5"), nrow, ncol, nnz, nrhs, st);
  EXPECT_EQ(st, -7);
  read_hb_matrix(dir.file("h5"), view(ia), view(ja), view(a), st);
  EXPECT_EQ(st, -3);

  // An entry count beyond the 4-byte range: the header reader takes it, the matrix readers stop at -3.
  const std::string big3 = "RSA                        3             3    3000000000             0\n";
  spit(dir.file("big"), head + line2 + big3 + line4 + "F                          1             0\n");
  read_hb_header(dir.file("big"), nrow, ncol, nnz, nrhs, st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(nnz, 3000000000LL);
  read_hb_matrix(dir.file("big"), view(ia), view(ja), view(a), st);
  EXPECT_EQ(st, -3);

  // A pattern file (no values) leaves a alone; a lower-case "f" reads no rhs.
  const std::string body = "    1    3    5    6\n    1    2    2    3    3\n";
  const std::string pattern_line2 = "             2             1             1             0             0\n";
  spit(dir.file("pat"), head + pattern_line2 + line3 + line4 + body);
  read_hb_matrix(dir.file("pat"), view(ia), view(ja), view(a), st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(ia, (std::vector<int32_t>{1, 3, 5, 6}));
  EXPECT_EQ(a, std::vector<double>(5, 7.0));
  const std::string vals =
      "  0.100000000000E+01  0.200000000000E+01  0.300000000000E+01  0.400000000000E+01\n"
      "  0.500000000000E+01\n";
  spit(dir.file("lowf"), head + line2 + line3 + line4 + "f                          1             0\n" + body +
                             vals + "  0.900000000000E+01\n");
  rhs.assign(3, -1.0);
  read_hb_matrix(dir.file("lowf"), view(ia), view(ja), view(a), st, colmajor(rhs.data(), 3, 1));
  EXPECT_EQ(st, 0);
  EXPECT_EQ(rhs, std::vector<double>(3, -1.0));
  EXPECT_EQ(a, (std::vector<double>{1, 2, 3, 4, 5}));

  // Mend: an index block cut short is status 2, not zeros.
  spit(dir.file("cut"), head + pattern_line2 + line3 + line4 + "    1    3    5    6\n    1    2    2\n");
  read_hb_matrix(dir.file("cut"), view(ia), view(ja), view(a), st);
  EXPECT_EQ(st, 2);
  // Mend: a value block with fewer values than nnzero (last line short) is status 3.
  const std::string values_line2 = "             3             1             1             1             0\n";
  spit(dir.file("short"), head + values_line2 + line3 + line4 + body +
                              "  0.100000000000E+01  0.200000000000E+01  0.300000000000E+01  0.400000000000E+01\n");
  read_hb_matrix(dir.file("short"), view(ia), view(ja), view(a), st);
  EXPECT_EQ(st, 3);
  // Mend: arrays smaller than the header's counts fail with the block's status.
  std::vector<int32_t> small_ia(3), small_ja(4);
  std::vector<double> small_a(4), small_rhs(2);
  std::string good = head + line2 + line3 + line4 + "F                          1             0\n" + body + vals +
                     "  0.700000000000E+01  0.800000000000E+01  0.900000000000E+01\n";
  spit(dir.file("good"), good);
  read_hb_matrix(dir.file("good"), view(small_ia), view(ja), view(a), st);
  EXPECT_EQ(st, 1);
  read_hb_matrix(dir.file("good"), view(ia), view(small_ja), view(a), st);
  EXPECT_EQ(st, 2);
  read_hb_matrix(dir.file("good"), view(ia), view(ja), view(small_a), st);
  EXPECT_EQ(st, 3);
  read_hb_matrix(dir.file("good"), view(ia), view(ja), view(a), st, colmajor(small_rhs.data(), 2, 1));
  EXPECT_EQ(st, 4);
  read_hb_matrix(dir.file("good"), view(ia), view(ja), view(a), st, colmajor(rhs.data(), 3, 1));
  EXPECT_EQ(st, 0);
  EXPECT_EQ(rhs, (std::vector<double>{7, 8, 9}));
}

// Blank fields inside a line read as zero; the usual forms of the standard
// (D exponents, implied decimals, a scale factor, blanks in the format) are read.
TEST_F(HbFiles, FieldFormsOfTheStandard) {
  const std::string head = pad("t", 80) + "\n";
  const std::string line2 = "             3             1             1             1             0\n";
  const std::string line3 = "RSA                        3             3             4             0\n";
  const std::string line4 = pad("( 8I4 )", 16) + pad("(8 I3)", 16) + pad("(1P,4D10.3)", 20) + pad("", 20) + "\n";
  const std::string body =
      "   1   3   4   5\n  1    3  3\n" + std::string("  1.500D+0") + "          " + "     12345" + "   -2.5   \n";
  spit(dir.file("forms"), head + line2 + line3 + line4 + body);
  std::vector<int32_t> ia(4), ja(4);
  std::vector<double> a(4, 9.0);
  int32_t st = 9;
  read_hb_matrix_norhs(dir.file("forms"), view(ia), view(ja), view(a), st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(ia, (std::vector<int32_t>{1, 3, 4, 5}));
  EXPECT_EQ(ja, (std::vector<int32_t>{1, 0, 3, 3}));
  EXPECT_EQ(a[0], 1.5);
  EXPECT_EQ(a[1], 0.0);
  EXPECT_DOUBLE_EQ(a[2], 1.2345);  // three implied decimals, scale 1P: 12.345 / 10
  EXPECT_DOUBLE_EQ(a[3], -0.25);   // no exponent: the scale factor divides
}

// A format's repeat count says how many values a line may hold, not how many
// it holds: the buffers follow the lines read, so "(999999999I5)" reads a
// small matrix without asking for gigabytes, and a count of more than nine
// digits is left to the general reader, which refuses what it cannot parse.
TEST_F(HbFiles, RepeatCountsAreBoundedByTheLines) {
  const std::string head = pad("t", 80) + "\n";
  const std::string line2 = "             3             1             1             1             0\n";
  const std::string line3 = "RSA                        3             3             5             0\n";
  const std::string body =
      "    1    3    5    6\n    1    2    2    3    3\n"
      "  0.100000000000E+01  0.200000000000E+01  0.300000000000E+01  0.400000000000E+01"
      "  0.500000000000E+01\n";
  std::vector<int32_t> ia(4), ja(5);
  std::vector<double> a(5);
  int32_t st = 9;
  const std::string wide =
      pad("(999999999I5)", 16) + pad("(999999999I5)", 16) + pad("(999999999E20.12)", 20) + pad("", 20) + "\n";
  spit(dir.file("wide"), head + line2 + line3 + wide + body);
  read_hb_matrix_norhs(dir.file("wide"), view(ia), view(ja), view(a), st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(ia, (std::vector<int32_t>{1, 3, 5, 6}));
  EXPECT_EQ(ja, (std::vector<int32_t>{1, 2, 2, 3, 3}));
  EXPECT_EQ(a, (std::vector<double>{1, 2, 3, 4, 5}));
  // A line shorter than the values it must hold is a cut block.
  spit(dir.file("short"), head + line2 + line3 + wide + "    1    3    5\n");
  read_hb_matrix_norhs(dir.file("short"), view(ia), view(ja), view(a), st);
  EXPECT_EQ(st, 1);
  // Eleven digits: beyond any count a reader can hold.
  const std::string huge =
      pad("(99999999999I5)", 16) + pad("(16I5)", 16) + pad("(5E20.12)", 20) + pad("", 20) + "\n";
  spit(dir.file("huge"), head + line2 + line3 + huge + body);
  read_hb_matrix_norhs(dir.file("huge"), view(ia), view(ja), view(a), st);
  EXPECT_EQ(st, 1);
}

TEST_F(HbFiles, WriterStatusesAndStandardOutput) {
  std::vector<int32_t> ia = {1, 2}, ja = {1};
  std::vector<double> a = {2.0};
  int32_t st = 9;
  // Mend: a descriptor of 18 characters is refused before any file exists.
  write_hb_matrix(dir.file("long.rsa"), "", "", view(ia), view(ja), view(a), st, 0, {}, "ES25.16E3         X");
  EXPECT_EQ(st, -3);
  EXPECT_FALSE(runtime::file_exists(dir.file("long.rsa")));
  write_hb_matrix(dir.file("no/such/dir.rsa"), "", "", view(ia), view(ja), view(a), st);
  EXPECT_EQ(st, -2);
  std::string out =
      orvex::test::capture_stdout([&] { write_hb_matrix("*", "to screen", "K", view(ia), view(ja), view(a), st); });
  EXPECT_EQ(st, 0);
  EXPECT_EQ(out.substr(0, 9), "to screen");
  EXPECT_EQ(out.substr(out.size() - 21), "  0.200000000000E+01\n");

  // With every unit from 10 to 1000 taken, nothing is written or read.
  for (int u = 10; u <= 1000; ++u) {
    runtime::OpenOptions o;
    o.status = runtime::OpenStatus::scratch;
    ASSERT_EQ(runtime::open_unit(u, o), 0) << u;
  }
  EXPECT_EQ(hb_find_free_unit(), -1);
  EXPECT_EQ(hb_find_free_unit_from(5), 7);  // 5 and 6 are the standard units
  EXPECT_EQ(hb_find_free_unit_from(5, 1001), -1);
  write_hb_matrix(dir.file("x.rsa"), "", "", view(ia), view(ja), view(a), st);
  EXPECT_EQ(st, -1);
  EXPECT_FALSE(runtime::file_exists(dir.file("x.rsa")));
  out = orvex::test::capture_stdout([&] { write_hb_matrix("-", "", "", view(ia), view(ja), view(a), st); });
  EXPECT_EQ(st, -1);
  EXPECT_EQ(out, "");
  int32_t n, nnz;
  read_ija_text_header(dir.file("x"), n, nnz, st);
  EXPECT_EQ(st, -1);
  runtime::reset_units_state();
  EXPECT_EQ(hb_find_free_unit(), 10);
  EXPECT_EQ(hb_find_free_unit_from(), 10);
  EXPECT_EQ(hb_find_free_unit_from(20, 30), 30);
}

// A block that cannot be written (a descriptor that parses but does not suit
// the values) leaves nothing under the name, and an older file stays whole.
TEST_F(HbFiles, FailedWriteLeavesNoHalfFile) {
  std::vector<int32_t> ia = {1, 3, 4}, ja = {1, 2, 2};
  std::vector<double> a = {2.0, -1.0, 3.0};
  int32_t st = 9;
  write_hb_matrix(dir.file("new.rsa"), "", "", view(ia), view(ja), view(a), st, 0, {}, "A8");
  EXPECT_EQ(st, 3);
  EXPECT_FALSE(runtime::file_exists(dir.file("new.rsa")));
  orvex::test::write_file(dir.file("old.rsa"), "an older matrix\n");
  write_hb_matrix(dir.file("old.rsa"), "", "", view(ia), view(ja), view(a), st, 0, {}, "A8");
  EXPECT_EQ(st, 3);
  EXPECT_EQ(slurp(dir.file("old.rsa")), "an older matrix\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
            1);
  for (int u = 10; u <= 1000; ++u) EXPECT_FALSE(runtime::unit_is_open(u)) << u;
  // The same call with a descriptor that suits writes the file over the old one.
  write_hb_matrix(dir.file("old.rsa"), "", "", view(ia), view(ja), view(a), st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(slurp(dir.file("old.rsa")).substr(0, 3), "   ");
}

TEST_F(HbFiles, TextFormReader) {
  // Two values on the pointer lines: only the first counts.
  spit(dir.file("m.txt"), "2 3 0\n1 9\n3 9\n4\n1 4.0\n2, 1.5\n2 5.0\n0.5\n-1\n");
  int32_t n, nnz, st, done = 7;
  read_ija_text_header(dir.file("m.txt"), n, nnz, st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(nnz, 3);
  std::vector<int32_t> ia(3), ja(3);
  std::vector<double> a(3), rhs(2);
  read_ija_text(dir.file("m.txt"), view(ia), view(ja), view(a), &done, view(rhs), st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(ia, (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(ja, (std::vector<int32_t>{1, 2, 2}));
  EXPECT_EQ(a, (std::vector<double>{4.0, 1.5, 5.0}));
  EXPECT_EQ(rhs, (std::vector<double>{0.5, -1.0}));
  spit(dir.file("cut.txt"), "2 3 0\n1\n3\n4\n1 4.0\n");
  read_ija_text(dir.file("cut.txt"), view(ia), view(ja), view(a), &done, view(rhs), st);
  EXPECT_EQ(st, -4);
  EXPECT_EQ(done, 0);
  spit(dir.file("bad.txt"), "x\n");
  read_ija_text_header(dir.file("bad.txt"), n, nnz, st);
  EXPECT_EQ(st, -2);
  read_ija_text(dir.file("bad.txt"), view(ia), view(ja), view(a), nullptr, view(rhs), st);
  EXPECT_EQ(st, -3);
}

}  // namespace
}  // namespace orvex::sparse
