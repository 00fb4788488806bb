// Marker-file layout analysis, first-line and whole-file checks, and the
// marker reader with its three storages, gzip input and duplicated-ID report.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <string>
#include <vector>

#include "genotypes/packed_code.h"
#include "hashing/hash_table.h"
#include "qc/qc_marker_check.h"
#include "qc/qc_marker_format.h"
#include "qc/qc_marker_read.h"
#include "qc_test_support.h"
#include "runtime/big_alloc.h"
#include "runtime/units.h"

namespace orvex::qc {
namespace {

namespace rt = orvex::runtime;
using testing::TempDir;

// Runs `body` with messages going to a log file only; returns the log text.
using testing::capture;

// The ASSERT needs a void function and leaves just this helper, not the calling test. gzclose
// writes out what zlib still buffers, so the file is complete once the helper returns.
void write_gzip(const std::string& path, const std::string& text) {
  gzFile f = gzopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
  gzclose(f);
}

// Expected result for one text line. The fields after status are compared just when status is 0,
// so the numbers given for refused lines have no effect.
struct ClassifyCase {
  std::string line;
  int32_t status, id_width, leading, markers, width, precision;
  bool real;
};

TEST(QcMarkerLayout, ClassifiesLinesAsTheLayoutRuleSays) {
  // Without a middle column the blanks count into the ID width: "AN01  0125" gives 6 and 6. With
  // one, the ID ends at its last character: "  AN01 S2 012+-" gives 6 for the ID and 6 + 4 = 10
  // leading columns. Real fields must have equal width: "0.5001.2500.000" is 15 characters with
  // three points, so width 5, while "0.501.2" is 7 characters with two points and gives status 5.
  const ClassifyCase cases[] = {
      {"AN01  0125", 0, 6, 6, 4, 1, 1, false},
      {"AN01 abc 012", 0, 4, 9, 3, 1, 1, false},  // a letter in a middle column is allowed
      {"AN01 01a2", 4, 4, 0, 0, 0, 0, false},
      {"AN01 B12 012", 0, 4, 9, 3, 1, 1, false},
      {"AN01 0.5001.2500.000", 0, 5, 5, 3, 5, 3, true},
      {"AN01 -0.5+1.2", 0, 5, 5, 2, 4, 1, true},
      {"AN01 0.51.2", 0, 5, 5, 2, 3, 1, true},  // two fields of width 3
      {"AN01 0.501.2", 5, 5, 5, 1, 0, 0, false},
      {"AN01", 2, 0, 0, 0, 0, 0, false},
      {"AN01   ", 3, 4, 0, 0, 0, 0, false},
      {"      ", 1, 0, 0, 0, 0, 0, false},
      {"  AN01 S2 012+-", 0, 6, 10, 5, 1, 1, false},
      {"AN01 0123456789012+-4567801234567", 0, 5, 5, 28, 1, 1, false},
      {"AN01 0123456789012+-45678x1234567", 4, 4, 0, 0, 0, 0, false},
      {"AN01 0.5001.2500.0001.2500.0000.125", 0, 5, 5, 6, 5, 3, true},
  };
  for (const auto& c : cases) {
    MarkerLayout l;
    // No case expects -9, so a call that leaves the status unset fails the comparison.
    int32_t s = -9;
    qc_classify_genotype_text(static_cast<int32_t>(c.line.size()), c.line, l, s);
    EXPECT_EQ(s, c.status) << c.line;
    if (c.status != 0) continue;
    EXPECT_EQ(l.id_width, c.id_width) << c.line;
    EXPECT_EQ(l.leading_columns, c.leading) << c.line;
    EXPECT_EQ(l.n_markers, c.markers) << c.line;
    EXPECT_EQ(l.genotype_width, c.width) << c.line;
    EXPECT_EQ(l.genotype_precision, c.precision) << c.line;
    EXPECT_EQ(l.real_genotypes, c.real) << c.line;
  }
}

TEST(QcMarkerLayout, LineErrorTextsAreTheSystemsOwn) {
  EXPECT_EQ(qc_line_error_text(10, 3), "   [Error]   Different ID width compered with the first line; line = 3");
  EXPECT_EQ(qc_line_error_text(12, 7),
            "   [Error]   Different number of markers compared with the first line; line = 7");
  // Codes without a text of their own, here 8 and -1, share one message that still carries the
  // line number.
  EXPECT_EQ(qc_line_error_text(8, 1), "   [Error]   Unknown error; line = 1");
  EXPECT_EQ(qc_line_error_text(-1, 1), "   [Error]   Unknown error; line = 1");
}

// One file for the first-line check. The final message is compared as well as the status, because
// status -1 alone does not tell an empty file from one that does not exist.
struct FirstLineCase {
  std::string name;
  std::string text;
  int32_t header;
  int32_t status;
  std::string last_line;  // last line of the messages
};

TEST(QcMarkerLayout, FirstLineCheckOfAPlainFile) {
  TempDir dir;
  // A carriage return at the end of a line is dropped, but one inside the genotypes stays and
  // gives status 6. A tab or a byte above the ASCII range gives -2 before any layout is reported.
  // With two header lines the layout comes from the third line, so "h2 x" is not judged.
  const FirstLineCase cases[] = {
      {"ok", "AN01  0125\nAN02  0000\n", 0, 0, "   precision of genotype       = 1"},
      {"crlf", "AN01  0125\r\n", 0, 0, "   precision of genotype       = 1"},
      {"tab", "AN01\t0125\n", 0, -2, "   [Error]   Non-printable characters found; perhaps non-text file"},
      {"high", "AN01 01\xC3\xA9\n", 0, -2, "   [Error]   Non-printable characters found; perhaps non-text file"},
      {"empty", "", 0, -1, "   [Error]   Unknown error; line = 1"},
      {"only_id", "AN01\n", 0, 2, "   [Error]   No separator spaces; line = 1"},
      {"letter", "AN01 01x2\n", 0, 4, "   [Error]   White spaces or non-numeric characters; line = 1"},
      {"header", "h1\nh2 x\nAN01 012\n", 2, 0, "   precision of genotype       = 1"},
      {"inner_cr", "AN01 01\r2\n", 0, 6, "   [Error]   Different length of genotypes; line = 1"},
  };
  for (const auto& c : cases) {
    const std::string f = dir.file(c.name);
    testing::write_file(f, c.text);
    MarkerLayout l;
    int32_t s = -9;
    const std::string log = capture(dir, [&](int32_t u) { qc_genomic_parse_text_quick(f, l, 0, s, u, c.header); });
    EXPECT_EQ(s, c.status) << c.name;
    const auto lines = testing::split_lines(log);
    // back() on an empty vector is undefined, so the test must stop here if nothing was logged.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last_line) << c.name;
  }
  int32_t s = 0;
  MarkerLayout l;
  const std::string log =
      capture(dir, [&](int32_t u) { qc_genomic_parse_text_quick(dir.file("none"), l, 0, s, u); });
  EXPECT_EQ(s, -1);
  EXPECT_NE(log.find("   [Error]   No existing file = " + dir.file("none")), std::string::npos);
}

TEST(QcMarkerLayout, FirstLineCheckReportsTheLayout) {
  TempDir dir;
  testing::write_file(dir.file("g"), "h\nAN01 B12 012\n");
  MarkerLayout l;
  int32_t s = -9;
  const std::string log =
      capture(dir, [&](int32_t u) { qc_genomic_parse_text_quick(dir.file("g"), l, 0, s, u, 1); });
  // The whole log is compared, so order, spacing and labels are all fixed. The numbers fit
  // together: 9 leading columns plus 3 markers of width 1 make the 12 characters, and the header
  // line "h" is not counted in them.
  EXPECT_EQ(log,
            "\n* Checking the first line of marker file\n"
            "      number of header lines   = 1\n"
            "   number of characters        = 12\n"
            "   number of ID characters     = 4\n"
            "   number of leading header    = 9\n"
            "   number of markers           = 3\n"
            "   real genotypes (T=yes)      = F\n"
            "   width of genotype           = 1\n"
            "   precision of genotype       = 1\n");
}

// The plain and the gzip first-line checks are one check: the same status and
// layout for every first line, whichever form the file has. Only the heading,
// one label and the failure message differ.
TEST(QcMarkerLayout, FirstLineCheckIsTheSameForPlainAndGzipFiles) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string text;
    int32_t header;
    int32_t status;
    MarkerLayout layout;  // when the status is 0
  };
  // The layout values stand in the order line length, ID width, leading columns, markers, real
  // flag, width, precision. In the accepted cases leading columns + markers * width equals the
  // line length: "AN01 0.5001.2500.000" gives 5 + 3 * 5 = 20. The crlf line has length 10, without
  // its carriage return.
  const Case cases[] = {
      {"integer", "AN01  0125\nAN02  0000\n", 0, 0, {10, 6, 6, 4, false, 1, 1}},
      {"columns", "AN01 B12 012\n", 0, 0, {12, 4, 9, 3, false, 1, 1}},
      {"real_one", "A1 0.5\n", 0, 0, {6, 3, 3, 1, true, 3, 1}},
      {"real_three", "AN01 0.5001.2500.000\n", 0, 0, {20, 5, 5, 3, true, 5, 3}},
      {"signed", "AN01 -0.5+1.2\n", 0, 0, {13, 5, 5, 2, true, 4, 1}},
      {"crlf", "AN01  0125\r\n", 0, 0, {10, 6, 6, 4, false, 1, 1}},
      {"header", "h1\nh2 x\nAN01 012\n", 2, 0, {8, 5, 5, 3, false, 1, 1}},
      {"uneven_real", "AN01 0.501.2\n", 0, 5, {}},
      {"only_id", "AN01\n", 0, 2, {}},
      {"id_and_blanks", "AN01   \n", 0, 3, {}},
      {"blank", "      \n", 0, 1, {}},
      {"letter", "AN01 01x2\n", 0, 4, {}},
      {"tab", "AN01\t0125\n", 0, -2, {}},
      {"high_byte", "AN01 01\xC3\xA9\n", 0, -2, {}},
      {"inner_cr", "AN01 01\r2\n", 0, 6, {}},
      {"empty", "", 0, -1, {}},
  };
  for (const auto& c : cases) {
    const std::string plain = dir.file(c.name);
    const std::string gz = dir.file(c.name + ".gz");
    testing::write_file(plain, c.text);
    write_gzip(gz, c.text);
    // Each form gets its own layout and status, so a value left by the plain check cannot pass for
    // a result of the gzip check.
    MarkerLayout lp;
    MarkerLayout lg;
    int32_t sp = -9;
    int32_t sg = -9;
    capture(dir, [&](int32_t u) { qc_genomic_parse_text_quick(plain, lp, 0, sp, u, c.header); });
    const std::string log =
        capture(dir, [&](int32_t u) { qc_genomic_parse_gzip_text_quick(gz, lg, 0, sg, u, c.header); });
    EXPECT_EQ(sp, c.status) << c.name;
    EXPECT_EQ(sg, c.status) << c.name;
    // For a refused line the gzip log ends with one general message whatever the status, and the
    // layout in the case is just a placeholder, so the field checks are skipped.
    if (c.status != 0) {
      EXPECT_EQ(testing::split_lines(log).back(), "   [Error]   Invalid format") << c.name;
      continue;
    }
    for (const MarkerLayout* l : {&lp, &lg}) {
      EXPECT_EQ(l->line_length, c.layout.line_length) << c.name;
      EXPECT_EQ(l->id_width, c.layout.id_width) << c.name;
      EXPECT_EQ(l->leading_columns, c.layout.leading_columns) << c.name;
      EXPECT_EQ(l->n_markers, c.layout.n_markers) << c.name;
      EXPECT_EQ(l->real_genotypes, c.layout.real_genotypes) << c.name;
      EXPECT_EQ(l->genotype_width, c.layout.genotype_width) << c.name;
      EXPECT_EQ(l->genotype_precision, c.layout.genotype_precision) << c.name;
    }
    EXPECT_NE(log.find("   number of characters of ID  = " + std::to_string(c.layout.id_width)), std::string::npos)
        << c.name;
  }
}

// One line of gigabytes (a few megabytes as gzip) would grow the line buffer
// until the process is killed with nothing said: the line is refused, named
// with the file, before the buffer outgrows the memory available.
TEST(QcMarkerLayout, FirstLineLongerThanTheMemoryIsNamed) {
  TempDir dir;
  // The line takes 5 + 10 * 1048576 characters, more than the 8 MiB limit set below. Repeated
  // digits compress to a tiny file, so the refusal of the gzip form has to come from the length of
  // the unpacked line, not from the size of the file.
  const std::string text = "AN01 " + std::string(10u << 20, '1') + "\n";
  const std::string plain = dir.file("wide");
  const std::string gz = dir.file("wide.gz");
  testing::write_file(plain, text);
  write_gzip(gz, text);
  // This limit stays in force until the reset after the loop. The checks in between are EXPECTs,
  // which do not leave the test, so a failed one does not skip the reset and leave the small limit
  // to later tests.
  rt::memory_limit_state().override_bytes = int64_t{8} << 20;
  for (const bool compressed : {false, true}) {
    const std::string& file = compressed ? gz : plain;
    MarkerLayout l;
    int32_t s = -9;
    const std::string log = capture(dir, [&](int32_t u) {
      if (compressed) {
        qc_genomic_parse_gzip_text_quick(file, l, 0, s, u, 0);
      } else {
        qc_genomic_parse_text_quick(file, l, 0, s, u, 0);
      }
    });
    EXPECT_EQ(s, -1) << compressed;
    EXPECT_NE(log.find("   [Error]   Line 1 is longer than the memory available can hold; file = " + file + "\n"),
              std::string::npos)
        << log;
  }
  // The reset must come before the last read: with 8 MiB still in force the same line would be
  // refused again.
  rt::reset_memory_limit_state();
  // With the memory to hold it, the same line reads.
  MarkerLayout l;
  int32_t s = -9;
  capture(dir, [&](int32_t u) { qc_genomic_parse_gzip_text_quick(gz, l, 0, s, u, 0); });
  EXPECT_EQ(s, 0);
  EXPECT_EQ(l.n_markers, 10 << 20);
}

// Expected result of a whole-file check: the final status, the number of lines counted, bad ones
// included, and the error messages in file order.
struct WholeCase {
  std::string name;
  std::string text;
  int32_t status;
  int32_t lines;
  std::vector<std::string> errors;
};

TEST(QcMarkerCheck, WholeFileCheckFindsEveryBadLine) {
  TempDir dir;
  const WholeCase cases[] = {
      {"good", "AN01 0125\nAN02 0000\nAN03 1111\n", 0, 3, {}},
      {"short",
       "AN01 0125\nAN02 000\n",
       12,
       2,
       {"   [Error]   Different number of markers compared with the first line; line = 2"}},
      {"long", "AN01 0125\nAN02 00000\n", 6, 2, {"   [Error]   Different length of genotypes; line = 2"}},
      {"lead",
       "AN01  0125\nAN02 0125\n",
       11,
       2,
       {"   [Error]   Different leading columns compered with the first line; line = 2"}},
      {"lead_more",
       "AN01  0125\nAN02 01251\n",
       12,
       2,
       {"   [Error]   Different number of markers compared with the first line; line = 2"}},
      {"two_bad",
       "AN01 0125\nAN02 0125\nAN03 01x5\nAN04 0125\nAN05 0..5\n",
       5,
       5,
       {"   [Error]   White spaces or non-numeric characters; line = 3",
        "   [Error]   Illegal format for real genotypes; line = 5"}},
      {"blank", "AN01 0125\n\nAN03 0125\n", 1, 3, {"   [Error]   No ID column (or empty line); line = 2"}},
      {"precision",
       "AN01 0.501.250.75\nAN02 0.50001.2500\n",
       14,
       2,
       {"   [Error]   Different precision compared with the first line; line = 2"}},
      {"wider_id", "AN01   0125\nAN0222 0125\n", 0, 2, {}},
  };
  for (const auto& c : cases) {
    const std::string f = dir.file(c.name);
    testing::write_file(f, c.text);
    MarkerLayout l;
    int32_t n = 0;
    int32_t s = -9;
    const std::string log = capture(dir, [&](int32_t u) { qc_genomic_parse_text_all(f, l, n, 0, false, s, u); });
    EXPECT_EQ(s, c.status) << c.name;
    EXPECT_EQ(n, c.lines) << c.name;
    std::vector<std::string> errors;
    for (const auto& line : testing::split_lines(log)) {
      // rfind with start position 0 can match just at the beginning of the line, so this is a
      // prefix test.
      if (line.rfind("   [Error]", 0) == 0) errors.push_back(line);
    }
    EXPECT_EQ(errors, c.errors) << c.name;
    EXPECT_NE(log.find("   number of errors            = " + std::to_string(c.errors.size())), std::string::npos)
        << c.name;
  }
}

TEST(QcMarkerCheck, HeaderLinesAreNotCounted) {
  TempDir dir;
  testing::write_file(dir.file("g"), "head 1\nhead 2\nAN01 012\nAN02 01\n");
  MarkerLayout l;
  int32_t n = 0;
  int32_t s = 0;
  const std::string log =
      capture(dir, [&](int32_t u) { qc_genomic_parse_text_all(dir.file("g"), l, n, 0, false, s, u, 2); });
  // The short line is the fourth in the file but the second after the two headers, and both the
  // count and the line number in the message leave the headers out.
  EXPECT_EQ(s, 12);
  EXPECT_EQ(n, 2);
  EXPECT_NE(log.find("compared with the first line; line = 2"), std::string::npos);
}

// ---- reader ----

struct ReadResult {
  int32_t status = -99;
  std::string log;
  std::vector<double> real64;
  std::vector<int8_t> int8;
  std::vector<int32_t> pack32;
  orvex::hashing::hash_table table;
};

// Runs the two steps in the order they depend on: the layout check fills l, then the reader gets
// its column numbers from it. With fast set, both steps use their gzip form. The status returned
// is the reader's; that of the layout check stays local, so the file given must have a layout that
// parses.
ReadResult read_file_as(const TempDir& dir, const std::string& file, const std::string& storage, int32_t N,
                        int32_t header = 0, bool fast = false) {
  ReadResult r;
  MarkerLayout l;
  int32_t n = 0;
  int32_t s = 0;
  capture(dir, [&](int32_t u) {
    if (fast) {
      qc_genomic_parse_gzip_text_quick(file, l, 0, s, u, header);
    } else {
      qc_genomic_parse_text_all(file, l, n, 0, false, s, u, header);
    }
  });
  // A word holds 16 markers of 2 bits, rounded up per animal: 16 markers take 15 / 16 + 1 = 1
  // word, 20 take 19 / 16 + 1 = 2.
  const int64_t words = (l.n_markers - 1) / 16 + 1;
  MarkerStores stores;
  if (storage == "real64") {
    // No genotype in these tests is -7, so an element that the reader skipped stays visible.
    r.real64.assign(static_cast<size_t>(N) * l.n_markers, -7.0);
    stores.real64 = &r.real64;
  } else if (storage == "int8") {
    r.int8.assign(static_cast<size_t>(N) * l.n_markers, -7);
    stores.int8 = &r.int8;
  } else {
    // -7 has nearly all its bits set, so the reader must set whole words. Bits merely added to the
    // old content, or unused high bits left as they were, would differ from the expected words.
    r.pack32.assign(static_cast<size_t>(N * words), -7);
    stores.pack32 = &r.pack32;
  }
  r.log = capture(dir, [&](int32_t u) {
    qc_genomic_read_text_markers(file, r.table, l.id_width, l.leading_columns, l.n_markers, l.real_genotypes,
                                 l.genotype_width, l.genotype_precision, N, 0, r.status, stores, fast, u, header);
  });
  return r;
}

// Independent packing: marker m of an animal in word m/16 at bits 2(m%16).
std::vector<int32_t> pack_by_hand(const std::vector<std::string>& rows) {
  // The first row sets the marker count for the whole set, so there must be at least one row and
  // the rows must have equal length.
  const size_t n = rows[0].size();
  const size_t words = (n - 1) / 16 + 1;
  std::vector<int32_t> out(words * rows.size(), 0);
  for (size_t a = 0; a < rows.size(); ++a) {
    for (size_t m = 0; m < n; ++m) {
      const char c = rows[a][m];
      // Digits other than 0, 1 and 2 become code 0. The row "0125" gives 2 + (3 << 2) + (1 << 4) +
      // (0 << 6) = 30.
      const uint32_t code = c == '0' ? 2u : c == '1' ? 3u : c == '2' ? 1u : 0u;
      // The word is changed through an unsigned reference because the sixteenth marker reaches the
      // top two bits, which include the sign bit of an int32_t.
      uint32_t& w = reinterpret_cast<uint32_t&>(out[a * words + m / 16]);
      w |= code << (2 * (m % 16));
    }
  }
  return out;
}

// Twenty markers spill into a second word, which then uses 8 of its 32 bits. Besides 5, the last
// row holds a 3 at marker 17, counted from 0, to cover a digit that has no code of its own.
const std::vector<std::string> kRows = {"01252101201012010212", "22222000001111155555", "10101201210210120312"};

std::string marker_text(const std::vector<std::string>& rows) {
  std::string t;
  // Numbering from 10 keeps the identifiers at two digits for up to 90 rows, so the columns line
  // up. "  AN10 x " gives an ID width of 6 and 9 leading columns.
  for (size_t a = 0; a < rows.size(); ++a) t += "  AN" + std::to_string(a + 10) + " x " + rows[a] + "\n";
  return t;
}

TEST(QcMarkerRead, ThreeStoragesHoldTheSameGenotypes) {
  TempDir dir;
  testing::write_file(dir.file("g"), marker_text(kRows));
  const ReadResult p = read_file_as(dir, dir.file("g"), "pack32", 3);
  const ReadResult i = read_file_as(dir, dir.file("g"), "int8", 3);
  const ReadResult d = read_file_as(dir, dir.file("g"), "real64", 3);
  ASSERT_EQ(p.status, 0) << p.log;
  ASSERT_EQ(i.status, 0) << i.log;
  ASSERT_EQ(d.status, 0) << d.log;
  EXPECT_EQ(p.pack32, pack_by_hand(kRows));
  const size_t n = kRows[0].size();
  for (size_t a = 0; a < kRows.size(); ++a) {
    for (size_t m = 0; m < n; ++m) {
      const int v = kRows[a][m] - '0';
      // The stores differ in order: int8 keeps the markers of one animal together, real64 keeps
      // the animals of one marker together. Swapping the two index formulas would read other
      // cells.
      EXPECT_EQ(i.int8[a * n + m], v);
      EXPECT_EQ(d.real64[a + m * kRows.size()], static_cast<double>(v));
    }
  }
  // The same per-marker statistics from each storage: calls and allele sums.
  for (size_t m = 0; m < n; ++m) {
    int calls[3] = {0, 0, 0};
    int sums[3] = {0, 0, 0};
    for (size_t a = 0; a < kRows.size(); ++a) {
      const uint32_t w = static_cast<uint32_t>(p.pack32[a * ((n - 1) / 16 + 1) + m / 16]);
      const uint32_t code = (w >> (2 * (m % 16))) & 3u;
      // Turns the packed code back into a digit. Code 0 becomes 5, since the original digit is
      // lost when it is packed.
      const int gp = code == 2 ? 0 : code == 3 ? 1 : code == 1 ? 2 : 5;
      const int gi = i.int8[a * n + m];
      const int gd = static_cast<int>(d.real64[a + m * kRows.size()]);
      const int g[3] = {gp, gi, gd};
      for (int k = 0; k < 3; ++k) {
        // Values above 2 do not count as calls, which makes the storages comparable although int8
        // and real64 keep a 3 where the packed form has lost it. At marker 17 the rows hold 2, 5
        // and 3, so each storage gives one call and a sum of 2.
        if (g[k] <= 2) {
          ++calls[k];
          sums[k] += g[k];
        }
      }
    }
    EXPECT_EQ(calls[0], calls[1]);
    EXPECT_EQ(calls[0], calls[2]);
    EXPECT_EQ(sums[0], sums[1]);
    EXPECT_EQ(sums[0], sums[2]);
  }
  // Identifiers: entry numbers and line numbers agree, counters at -2.
  for (int a = 1; a <= 3; ++a) {
    // The lookup uses "AN10" without the two blanks that stand before it in the file, so leading
    // blanks must not matter to the stored key.
    const auto key = orvex::hashing::pack_string_i4(4 * p.table.keylen, "AN" + std::to_string(a + 9));
    int32_t e = 0;
    int64_t slot = 0;
    orvex::hashing::hash_find(key, p.table, e, slot);
    EXPECT_EQ(e, a);
    EXPECT_EQ(p.table.data(2, slot), -2);
    EXPECT_EQ(p.table.data(3, slot), -2);
    EXPECT_EQ(p.table.data(4, slot), a);
  }
  EXPECT_NE(p.log.find("   format                      = (A6,3X,20I1)"), std::string::npos) << p.log;
}

TEST(QcMarkerRead, GzipAndPlainCopiesGiveIdenticalStores) {
  TempDir dir;
  std::vector<std::string> rows;
  for (int a = 0; a < 40; ++a) {
    std::string r;
    // The digits run from 0 to 5, and 37 markers need three words with just 5 markers in the last,
    // so a partly filled word is covered too.
    for (int m = 0; m < 37; ++m) r += static_cast<char>('0' + (a * 7 + m * 3) % 6);
    rows.push_back(r);
  }
  testing::write_file(dir.file("g.txt"), marker_text(rows));
  write_gzip(dir.file("g.gz"), marker_text(rows));
  for (const std::string storage : {"pack32", "int8", "real64"}) {
    const ReadResult plain = read_file_as(dir, dir.file("g.txt"), storage, 40);
    const ReadResult gz = read_file_as(dir, dir.file("g.gz"), storage, 40, 0, true);
    ASSERT_EQ(plain.status, 0) << plain.log;
    ASSERT_EQ(gz.status, 0) << gz.log;
    // Two of these three comparisons set empty vectors against each other; the one for the current
    // storage does the work.
    EXPECT_EQ(plain.pack32, gz.pack32);
    EXPECT_EQ(plain.int8, gz.int8);
    EXPECT_EQ(plain.real64, gz.real64);
    EXPECT_NE(gz.log.find("   Reading mode                = fast with zlib"), std::string::npos);
  }
  // Ties the result to the independent packing, as two readings that were wrong in the same way
  // would still agree above.
  EXPECT_EQ(read_file_as(dir, dir.file("g.txt"), "pack32", 40).pack32, pack_by_hand(rows));
}

// One file for the reader with its expected outcome. A positive status is the number of the line
// refused, -2 means more lines than N, and -3 means fewer entries than N.
struct ReadStatusCase {
  std::string name;
  std::string text;
  int32_t N;
  int32_t header;
  int32_t status;
  std::vector<std::string> errors;
};

TEST(QcMarkerRead, StatusesAndTheirMessages) {
  TempDir dir;
  const ReadStatusCase cases[] = {
      {"ok", "A1 012\nA2 120\nA3 555\n", 3, 0, 0, {}},
      {"too_many",
       "A1 012\nA2 120\nA3 555\n",
       2,
       0,
       -2,
       {"   [Error]   Too many genotyped animals (lines) than expected."}},
      {"too_few",
       "A1 012\nA2 120\n",
       3,
       0,
       -3,
       {"   [Error]   Too few genotyped animals (lines) than expected.",
        "             Probably duplicated IDs have found in genomic data."}},
      {"dup",
       "A1 012\nA2 120\nA1 555\nA4 000\n",
       4,
       0,
       -3,
       {"   [Error]   Too few genotyped animals (lines) than expected.",
        "             Probably duplicated IDs have found in genomic data.",
        "   [DUPLICATED ID] appeared 1 time(s); line=1; ID=\"A1\""}},
      {"letter",
       "A1 012\nA2 120\nA3 555\nA4 000\nA5 000\nA6 000\nA7 0x0\n",
       7,
       0,
       7,
       {"   [Error]   Illegal marker file format; line = 7"}},
      {"short_line", "A1 012\nA2 12\n", 2, 0, 2, {"   [Error]   Illegal marker file format; line = 2"}},
      {"blank_field", "A1 012\nA2 1 2\n", 2, 0, 2, {"   [Error]   Illegal marker file format; line = 2"}},
      {"header", "h1 x\nh2 y\nh3 z\nA1 012\n", 1, 3, 0, {}},
      {"header_ignored", "h1 x\nA1 012\n", 1, 0, 1, {"   [Error]   Illegal marker file format; line = 1"}},
      {"empty_zero", "", 0, 0, 0, {}},
      {"empty",
       "",
       2,
       0,
       -3,
       {"   [Error]   Too few genotyped animals (lines) than expected.",
        "             Probably duplicated IDs have found in genomic data."}},
  };
  for (const auto& c : cases) {
    const std::string f = dir.file(c.name);
    testing::write_file(f, c.text);
    orvex::hashing::hash_table t;
    // Three markers fit in one word, so the store needs N words, and at least one is kept for N =
    // 0. In "too_many" it has room for two animals, so the third line must be refused before it is
    // stored.
    std::vector<int32_t> store(static_cast<size_t>(std::max(c.N, 1)), 0);
    MarkerStores stores;
    stores.pack32 = &store;
    int32_t s = -99;
    const std::string log = capture(dir, [&](int32_t u) {
      qc_genomic_read_text_markers(f, t, 3, 3, 3, false, 1, 1, c.N, 0, s, stores, false, u, c.header);
    });
    EXPECT_EQ(s, c.status) << c.name << "\n" << log;
    std::vector<std::string> errors;
    for (const auto& line : testing::split_lines(log)) {
      // The 13 blanks pick up the second line of the "too few" message, which has no [Error] mark
      // of its own.
      if (line.find("[Error]") != std::string::npos || line.find("[DUPLICATED") != std::string::npos ||
          line.rfind("             ", 0) == 0) {
        errors.push_back(line);
      }
    }
    EXPECT_EQ(errors, c.errors) << c.name;
  }
}

TEST(QcMarkerRead, DuplicateReportGivesTheRealLineAfterAnEarlierRepeat) {
  TempDir dir;
  // B repeats at line 3, so C (line 4) gets entry 3; D repeats C's identifier
  // on line 6: the report must name C's own line, 4.
  testing::write_file(dir.file("g"), "A 0\nB 1\nB 2\nC 0\nD 1\nC 2\nB 0\n");
  // N is the number of lines, 7, though there are four distinct identifiers. A smaller N could end
  // the run with "too many" instead of the duplicate report.
  ReadResult r = read_file_as(dir, dir.file("g"), "pack32", 7);
  EXPECT_EQ(r.status, -3);
  EXPECT_NE(r.log.find("   [DUPLICATED ID] appeared 2 time(s); line=2; ID=\"B\""), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("   [DUPLICATED ID] appeared 1 time(s); line=4; ID=\"C\""), std::string::npos) << r.log;
}

TEST(QcMarkerRead, MissingFileAndRealFields) {
  TempDir dir;
  orvex::hashing::hash_table t;
  std::vector<double> store(6, 0.0);
  MarkerStores stores;
  stores.real64 = &store;
  int32_t s = 0;
  std::string log = capture(dir, [&](int32_t u) {
    qc_genomic_read_text_markers(dir.file("none"), t, 3, 3, 3, true, 5, 2, 2, 0, s, stores, false, u);
  });
  EXPECT_EQ(s, -1);
  EXPECT_NE(log.find("   [Error]   File not opened; file = " + dir.file("none")), std::string::npos);
  // A file that cannot be opened ends the run before the closing time message.
  EXPECT_EQ(log.find("elapsed time"), std::string::npos);

  // The fields are 5 columns wide with 2 implied decimals. "  125" has no point, so its last two
  // digits are the decimals and it reads as 1.25; a written point overrides this, as in " 0.50".
  testing::write_file(dir.file("r"), "A1  1.25 0.50  125\nA2 -1.00 2.00 0.01\n");
  log = capture(dir, [&](int32_t u) {
    qc_genomic_read_text_markers(dir.file("r"), t, 3, 3, 3, true, 5, 2, 2, 0, s, stores, false, u);
  });
  ASSERT_EQ(s, 0) << log;
  EXPECT_NE(log.find("   format                      = (A3,3F5.2)"), std::string::npos) << log;
  // Both animals of marker 1 come first, then those of markers 2 and 3. The comparison is exact,
  // so 0.01 must be read as the same double that the compiler makes of the literal.
  const double expect[6] = {1.25, -1.0, 0.5, 2.0, 1.25, 0.01};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(store[static_cast<size_t>(k)], expect[k]) << k;
}

TEST(QcMarkerRead, LineFormats) {
  // When the ID width equals the leading columns there is no skip; 8 against 10 adds "2X". The
  // last argument turns integer fields into F1.0 but leaves fields that are already real
  // unchanged.
  EXPECT_EQ(qc_marker_line_format(10, 10, 50000, false, 1, 1, false), "(A10,50000I1)");
  EXPECT_EQ(qc_marker_line_format(8, 10, 5, false, 1, 1, false), "(A8,2X,5I1)");
  EXPECT_EQ(qc_marker_line_format(8, 10, 5, false, 1, 1, true), "(A8,2X,5F1.0)");
  EXPECT_EQ(qc_marker_line_format(5, 5, 3, true, 5, 2, true), "(A5,3F5.2)");
}

}  // namespace
}  // namespace orvex::qc

namespace orvex::qc {
namespace {

// Every digit 0..9 at every place of a word, against the packing kernel.
TEST(QcMarkerRead, PackedStoreAgreesWithThePackingKernel) {
  TempDir dir;
  std::vector<std::string> rows;
  // A fixed start value gives the same rows on every run. The unsigned product wraps by
  // definition, and the digit is taken from the upper bits because the low bits of such a
  // generator repeat after short cycles.
  uint32_t x = 12345;
  for (int a = 0; a < 50; ++a) {
    std::string r;
    for (int m = 0; m < 45; ++m) {
      x = x * 1103515245u + 12345u;
      r += static_cast<char>('0' + (x >> 16) % 10);
    }
    rows.push_back(r);
  }
  testing::write_file(dir.file("g"), marker_text(rows));
  const ReadResult p = read_file_as(dir, dir.file("g"), "pack32", 50);
  ASSERT_EQ(p.status, 0) << p.log;
  // 44 / 16 + 1 = 3 words for 45 markers; the last holds 13 of them and leaves 6 bits unused.
  const int64_t words = 3;
  for (size_t a = 0; a < rows.size(); ++a) {
    std::vector<int8_t> codes;
    for (char c : rows[a]) codes.push_back(static_cast<int8_t>(c - '0'));
    // Starting from all ones shows whether the kernel sets whole words: unused bits that it left
    // alone would stay 1 and enter the comparison with the reader's words.
    std::vector<uint32_t> expect(words, 0xFFFFFFFFu);
    orvex::genotypes::pack_genotypes32(45, codes, words, expect);
    for (int64_t k = 0; k < words; ++k) {
      EXPECT_EQ(static_cast<uint32_t>(p.pack32[a * words + static_cast<size_t>(k)]), expect[static_cast<size_t>(k)])
          << a << " " << k;
    }
  }
}

}  // namespace
}  // namespace orvex::qc
