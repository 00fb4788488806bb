// XrefID, allele-frequency and map readers, the sex-chromosome check and the
// skip and exclude list parsers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hashing/hash_table.h"
#include "qc/qc_lists.h"
#include "qc/qc_maf.h"
#include "qc/qc_map.h"
#include "qc/qc_xrefid.h"
#include "qc_test_support.h"
#include "runtime/units.h"

namespace orvex::qc {
namespace {

namespace rt = orvex::runtime;
using testing::TempDir;

using testing::capture;

// Writes small text files into a temporary directory, runs one reader or list parser on each and
// compares status, filled values and log text with what is expected. The tests mostly walk a table
// of cases: the text goes to disk, vectors are sized to the expected number of records, and
// `capture` hands the call a unit and returns what was logged, from which this helper keeps the
// `[Error]` lines. The list tests turn the flag vector into positions through `flagged`. Status
// variables start at a value no check expects, so one left unset shows up as a mismatch.
std::vector<std::string> error_lines(const std::string& log) {
  std::vector<std::string> out;
  for (const auto& l : testing::split_lines(log)) {
    if (l.find("[Error]") != std::string::npos) out.push_back(l);
  }
  return out;
}

// `n` sizes the vector handed to the reader and so sets how many lines it expects; it may differ
// from the lines in `text`. An empty `errors` demands that no error was logged.
struct SideCase {
  std::string name;
  std::string text;
  int32_t n;
  int32_t status;
  std::vector<std::string> errors;
};

// A status of 0 means the file was accepted; otherwise it is the number of the refused line.
// `more` has n = 2 and three lines, so it ends with 3. A line holding only a code passes, as the
// identifier is not required.
TEST(QcXrefid, ReadsCodesAndStopsAtTheFirstBadLine) {
  TempDir dir;
  const SideCase cases[] = {
      {"ok", "101 AN001\n102 AN002\n", 2, 0, {}},
      {"more",
       "101 AN001\n102 AN002\n103 AN003\n",
       2,
       3,
       {"   [Error]   Illegal XrefID file; More lines than marker files = 3"}},
      {"swapped", "101 AN001\nAN003 103\n", 2, 2, {"   [Error]   Illegal XrefID file; wrong format; line = 2"}},
      {"empty_line",
       "101 AN001\n\n103 AN003\n",
       3,
       2,
       {"   [Error]   Illegal XrefID file; wrong format; line = 2"}},
      {"code_only", "101\n102\n", 2, 0, {}},
  };
  for (const auto& c : cases) {
    testing::write_file(dir.file(c.name), c.text);
    std::vector<int32_t> codes(static_cast<size_t>(c.n), 0);
    int32_t s = -9;
    const std::string log =
        capture(dir, [&](int32_t u) { qc_genomic_read_xrefid(dir.file(c.name), codes, 0, s, u); });
    EXPECT_EQ(s, c.status) << c.name;
    EXPECT_EQ(error_lines(log), c.errors) << c.name;
    EXPECT_EQ(codes[0], 101) << c.name;
  }
  // A code beyond 32 bits is refused with its line, not read as its first
  // ten digits; ten digits that fit still read.
  testing::write_file(dir.file("long"), "1234567890 X\n12345678901 Y\n");
  std::vector<int32_t> codes(2, 0);
  int32_t s = -9;
  const std::string log =
      capture(dir, [&](int32_t u) { qc_genomic_read_xrefid(dir.file("long"), codes, 0, s, u); });
  EXPECT_EQ(s, 2);
  EXPECT_EQ(error_lines(log), std::vector<std::string>{"   [Error]   Illegal XrefID file; wrong format; line = 2"});
  // 1234567890 is below the 32-bit limit of 2147483647 and is stored; 12345678901 is above it, so
  // its element keeps its initial 0.
  EXPECT_EQ(codes, (std::vector<int32_t>{1234567890, 0}));
}

TEST(QcMaf, EveryMarkerNeedsAFrequencyFromZeroToOne) {
  TempDir dir;
  const std::string fewer = "   [Error]   Illegal maf file - Fewer lines than the number of markers.";
  const SideCase cases[] = {
      {"ok", "1 0.25\n2 0.0\n", 2, 0, {}},
      {"negative",
       "1 0.25\n2 -0.1\n",
       2,
       2,
       {"   [Error]   Illegal maf file - The 2nd column (MAF) should be positive real number. line = 2"}},
      {"above_one",
       "1 0.25\n2 1.5\n",
       2,
       2,
       {"   [Error]   Illegal maf file - The 2nd column (MAF) should not be greater than 1. line = 2"}},
      {"one_word",
       "1 0.25\n0.25\n",
       2,
       2,
       {"   [Error]   Illegal maf file - A line must have at least 2 numbers. line = 2", fewer}},
      {"marker_word",
       "M1 0.25\n2 0.1\n",
       2,
       2,
       {"   [Error]   Illegal maf file - The 1st column (marker ID) should be integer. line = 1", fewer}},
      {"more",
       "1 0.1\n2 0.1\n3 0.1\n",
       2,
       3,
       {"   [Error]   Illegal maf file - More lines than the number of markers. line = 3"}},
      {"bad_then_fewer",
       "1 0.1\n2 0.1\n3 x\n",
       10,
       10,
       {"   [Error]   Illegal maf file - The 2nd column (MAF) should be positive real number. line = 3", fewer}},
      {"short", "1 0.1\n", 2, 2, {fewer}},
      {"empty", "", 2, 2, {"   [Error]   Illegal maf file - reading error. line = 0", fewer}},
  };
  for (const auto& c : cases) {
    testing::write_file(dir.file(c.name), c.text);
    std::vector<double> f(static_cast<size_t>(c.n), -1.0);
    int32_t s = -9;
    const std::string log = capture(dir, [&](int32_t u) { qc_genomic_read_maf(dir.file(c.name), f, 0, s, u); });
    EXPECT_EQ(s, c.status) << c.name;
    EXPECT_EQ(error_lines(log), c.errors) << c.name;
  }
  testing::write_file(dir.file("cut"), "1 0.123456789\n");
  std::vector<double> f(1, 0.0);
  int32_t s = -9;
  capture(dir, [&](int32_t u) { qc_genomic_read_maf(dir.file("cut"), f, 0, s, u); });
  EXPECT_EQ(s, 0);
  // The text is cut, not rounded: rounding 0.123456789 to eight decimals would give 0.12345679.
  // The comparison is exact, so keeping all nine decimals would fail too.
  EXPECT_EQ(f[0], 0.12345678);
}

// `count` is the number of lines apart from a recognised header. The last three fields are 1-based
// columns, and a `name_col` of 0 means that no name column was found.
struct MapCheckCase {
  std::string name;
  std::string text;
  int32_t status, count;
  bool header;
  int32_t chr, pos, name_col;
};

// Header words match in either case, and `bppos` serves as the position column, but `POSITION`
// does not: that case ends with -2, like `partial`, which has no position at all. In `far` the
// names start at column 5 and the line is not taken for a header, so it is counted as data. The
// blank last line of `plain` is counted too, giving 3.
TEST(QcMap, QuickCheckFindsTheHeader) {
  TempDir dir;
  const MapCheckCase cases[] = {
      {"h1", "SNP_ID Chr Pos\na 1 1\nb 1 2\n", 0, 2, true, 2, 3, 1},
      {"h2", "name bppos chr\na 1 1\n", 0, 1, true, 3, 2, 1},
      {"partial", "SNP_ID CHR\na 1\n", -2, 1, true, 2, 3, 1},
      {"position", "SNPID CHR POSITION\na 1 1\n", -2, 1, true, 2, 3, 1},
      {"far", "a b c d SNP_ID CHR POS\n1 1 1\n", 0, 2, false, 2, 3, 0},
      {"header_only", "SNP_ID CHR POS\n", 1, 0, true, 2, 3, 1},
      {"empty", "", 1, 0, false, 2, 3, 0},
      {"plain", "1 1 100\n2 1 200\n\n", 0, 3, false, 2, 3, 0},
  };
  for (const auto& c : cases) {
    testing::write_file(dir.file(c.name), c.text);
    // Columns 2 and 3 and name column 0 go in as defaults and must survive where no header word
    // replaces them, such as the position in `partial`.
    int32_t count = -1, chr = 2, pos = 3, name = 0, s = -9;
    bool header = false;
    capture(dir,
            [&](int32_t u) { qc_genomic_check_map(dir.file(c.name), count, header, chr, pos, name, 0, s, u); });
    EXPECT_EQ(s, c.status) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_EQ(header, c.header) << c.name;
    EXPECT_EQ(chr, c.chr) << c.name;
    EXPECT_EQ(pos, c.pos) << c.name;
    EXPECT_EQ(name, c.name_col) << c.name;
  }
}

struct MapReadCase {
  std::string name;
  std::string text;
  bool header;
  int32_t n;
  int32_t status;
  std::vector<std::string> errors;
};

TEST(QcMap, ReaderChecksEveryLine) {
  TempDir dir;
  const std::string fewer = "   [Error]   Illegal map file - Fewer lines than the number of markers.";
  const MapReadCase cases[] = {
      {"ok", "1 1 12345\n2 0 1\n3 1 12345 rs123\n", false, 3, 0, {}},
      {"point",
       "1 1 123.45\n",
       false,
       1,
       1,
       {"   [Error]   Illegal map file - The 3rd column (physical location) must be integer. line = 1"}},
      {"negative",
       "1 -1 12345\n",
       false,
       1,
       1,
       {"   [Error]   Illegal map file - The 2nd column (chromosome ID) should be positive integer. line = 1"}},
      {"marker",
       "X 1 12345\n",
       false,
       1,
       1,
       {"   [Error]   Illegal map file - The 1st column (marker ID) should be integer. line = 1"}},
      {"two_words",
       "1 1\n",
       false,
       1,
       1,
       {"   [Error]   Illegal map file - A line must have at least 3 integer numbers. line = 1", fewer}},
      {"extra_empty",
       "1 1 1\n2 1 1\n\n",
       false,
       2,
       3,
       {"   [Error]   Illegal map file - A line must have at least 3 integer numbers. line = 3"}},
      {"extra_header",
       "SNP CHR POS\na 1 1\nb 1 1\n\n",
       true,
       2,
       3,
       {"   [Error]   Illegal map file - More lines than the number of markers. line = 3"}},
      {"fewer", "1 1 1\n", false, 2, 2, {fewer}},
      {"bad_chr_5",
       "1 1 1\n2 1 1\n3 1 1\n4 1 1\n5 x 1\n",
       false,
       10,
       10,
       {"   [Error]   Illegal map file - The 2nd column (chromosome ID) should be positive integer. line = 5",
        fewer}},
      {"empty",
       "",
       false,
       2,
       2,
       {"   [Error]   Illegal map file - reading error in the first map information", fewer}},
      {"header_only",
       "SNP CHR POS\n",
       true,
       2,
       2,
       {"   [Error]   Illegal map file - reading error in the first map information", fewer}},
  };
  for (const auto& c : cases) {
    testing::write_file(dir.file(c.name), c.text);
    std::vector<int32_t> chr(static_cast<size_t>(c.n), 9);
    int32_t s = -9;
    const std::string log =
        capture(dir, [&](int32_t u) { qc_genomic_read_map(dir.file(c.name), c.header, chr, 2, 3, 0, s, u); });
    EXPECT_EQ(s, c.status) << c.name;
    EXPECT_EQ(error_lines(log), c.errors) << c.name;
  }
  testing::write_file(dir.file("chr"), "1 7 1\n2 0 1\n3 30 1\n");
  std::vector<int32_t> chr(3, 9);
  int32_t s = -9;
  capture(dir, [&](int32_t u) { qc_genomic_read_map(dir.file("chr"), false, chr, 2, 3, 0, s, u); });
  EXPECT_EQ(chr, (std::vector<int32_t>{7, 0, 30}));
}

// 30 stands twice in the list, and negating once per entry would turn -30 back into 30. The absent
// 32 is logged and gives a nonzero status, yet the 30s are negated all the same. The unlisted 31
// keeps its sign and counts with 1 and 2 as autosomal.
TEST(QcMap, SexChromosomesAreNegatedOnce) {
  TempDir dir;
  std::vector<int32_t> chr{1, 30, 30, 2, 31};
  const std::vector<int32_t> list{30, 32, 30};
  int32_t s = -9;
  const std::string log = capture(dir, [&](int32_t u) { qc_genomic_check_sex_chromosome(chr, list, 0, s, u); });
  EXPECT_EQ(s, 2);
  EXPECT_EQ(chr, (std::vector<int32_t>{1, -30, -30, 2, 31}));
  EXPECT_EQ(error_lines(log), (std::vector<std::string>{"   [Error]   No such sex chromosome = 32"}));
  EXPECT_NE(log.find("   markers on autosomal chr.   = 3\n   markers on sex chr.         = 2\n"),
            std::string::npos);
}

// ---- lists ----

std::vector<int32_t> flagged(const std::vector<int32_t>& flags) {
  // The parsers mark a chosen entry with -1. The result is i + 1 because the lists number markers
  // and animals from 1.
  std::vector<int32_t> out;
  for (size_t i = 0; i < flags.size(); ++i) {
    if (flags[i] == -1) out.push_back(static_cast<int32_t>(i + 1));
  }
  return out;
}

// The status is the number of the first refused line, and earlier lines keep their effect: 3 then
// 13, with 12 markers, gives status 2 and flag 3. Only the first number of a line is used, so `5,
// 7` flags 5 alone. The count includes repeats: 5, 12, 5 gives 3 with two flags.
TEST(QcLists, MarkerPositions) {
  TempDir dir;
  struct C {
    std::string text;
    int32_t status, count;
    std::vector<int32_t> flagged;
  } cases[] = {
      {"5\n12\n5\n", 0, 3, {5, 12}},
      {"5, 7\n\n0\n", 2, 1, {5}},
      {"3\n13\n", 2, 1, {3}},
      {"rs123\n", 1, 0, {}},
  };
  for (const auto& c : cases) {
    testing::write_file(dir.file("l"), c.text);
    std::vector<int32_t> flags(12, 0);
    int32_t count = -1, s = -9;
    capture(dir, [&](int32_t u) { qc_parse_marker_positions(dir.file("l"), 12, flags, count, 0, s, u); });
    EXPECT_EQ(s, c.status) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
    EXPECT_EQ(flagged(flags), c.flagged) << c.text;
  }
  std::vector<int32_t> flags(2, 0);
  int32_t count = 0, s = 0;
  // A file that cannot be opened gives -1, which is distinct from a refused line, as line numbers
  // are positive.
  qc_parse_marker_positions(dir.file("none"), 2, flags, count, 0, s);
  EXPECT_EQ(s, -1);
}

// A list line is matched by marker and chromosome: `2 2 999` flags nothing because the map puts
// marker 2 on chromosome 1, and this is no error. The location is not needed, since `4, 2` has
// none and still flags marker 4.
TEST(QcLists, MarkerListInTheMapsFormat) {
  TempDir dir;
  testing::write_file(dir.file("map"), "1 1 100\n2 1 200\n3 2 300\n4 2 400\n");
  testing::write_file(dir.file("l"), "3 2 300\n2 2 999\n4, 2\n");
  std::vector<int32_t> flags(4, 0);
  int32_t count = -1, s = -9;
  const std::string log = capture(dir, [&](int32_t u) {
    qc_parse_marker_list_map(dir.file("l"), dir.file("map"), false, 4, flags, count, 0, s, u);
  });
  EXPECT_EQ(s, 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(flagged(flags), (std::vector<int32_t>{3, 4}));
  EXPECT_NE(log.find("     Marker position 3: map entry 3 2\n"), std::string::npos) << log;
  testing::write_file(dir.file("bad"), "3 x\n");
  capture(dir, [&](int32_t u) {
    qc_parse_marker_list_map(dir.file("bad"), dir.file("map"), false, 4, flags, count, 0, s, u);
  });
  EXPECT_EQ(s, 4);
  capture(dir, [&](int32_t u) {
    qc_parse_marker_list_map(dir.file("l"), dir.file("none"), false, 4, flags, count, 0, s, u);
  });
  EXPECT_EQ(s, -2);
}

// Names are looked up in column 3 of the map, and positions count from the line after its header.
// A single word is taken as a name; `1 200` is neither a single name nor long enough to reach
// column 3, so it ends with -4.
TEST(QcLists, MarkerNames) {
  TempDir dir;
  testing::write_file(dir.file("map"), "chr pos SNP_ID\n1 100 rs1\n1 200 rs123\n2 300 rs1\n2 400 RS9\n");
  struct C {
    std::string text;
    int32_t status, count;
    std::vector<int32_t> flagged;
  } cases[] = {
      {"rs123\nrs9\nrs1\n", 0, 2, {1, 2}},         // case matters; a repeated name keeps its first line
      {"rs1234\n", 0, 0, {}},                      // longer than every map name: matches nothing
      {"1 200 rs123\n2 400 RS9\n", 0, 2, {2, 4}},  // the map's layout
      {"1 200\n", -4, 0, {}},
      {"", 0, 0, {}},
  };
  for (const auto& c : cases) {
    testing::write_file(dir.file("l"), c.text);
    std::vector<int32_t> flags(4, 0);
    int32_t count = -1, s = -9;
    capture(dir, [&](int32_t u) {
      qc_parse_marker_list_map_names(dir.file("l"), dir.file("map"), true, 3, 4, flags, count, 0, s, u);
    });
    EXPECT_EQ(s, c.status) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
    EXPECT_EQ(flagged(flags), c.flagged) << c.text;
  }
}

// The chromosomes hold -30, as the sex check leaves them, yet the list entry 30 matches and the
// log prints 30. The repeated 1 adds nothing to the count: three markers on 30 and two on 1 give
// 5, unlike the position list, where a repeat counts.
TEST(QcLists, MarkersOnChromosomesIgnoreTheSexSign) {
  TempDir dir;
  const std::vector<int32_t> chr{-30, -30, -30, 1, 2, 1};
  const std::vector<int32_t> list{1, 30, 1};
  std::vector<int32_t> flags(6, 0);
  int32_t count = -1, s = -9;
  const std::string log =
      capture(dir, [&](int32_t u) { qc_markers_on_chromosomes(list, chr, 6, flags, count, 0, s, u); });
  EXPECT_EQ(s, 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(flagged(flags), (std::vector<int32_t>{1, 2, 3, 4, 6}));
  EXPECT_NE(log.find("     Marker position 1 on chromosome 30\n"), std::string::npos);
}

TEST(QcLists, AnimalLists) {
  TempDir dir;
  orvex::hashing::hash_table t;
  orvex::hashing::hash_table_init(t, 2, 64, 4, "mem", false);
  // Insertion order gives the animals positions 1 to 3. PED9 comes fourth, past the three animals
  // passed to the parser, so it is in the table but outside the animal range.
  for (const std::string id : {"AN1", "AN2", "AN3", "PED9"}) {
    int32_t e = 0;
    int64_t slot = 0;
    orvex::hashing::hash_find_or_insert(orvex::hashing::pack_string_i4(8, id), t, e, slot);
  }
  testing::write_file(dir.file("ids"), "AN3\nPED9\nnone\n  AN1\n");
  std::vector<int32_t> flags(3, 0);
  int32_t count = -1, s = -9;
  std::string log =
      capture(dir, [&](int32_t u) { qc_parse_animal_ids(dir.file("ids"), 3, t, flags, count, 0, s, u); });
  // `PED9` and `none` are passed over without an error, and the blanks before AN1 are ignored, so
  // two of the four lines count.
  EXPECT_EQ(s, 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(flagged(flags), (std::vector<int32_t>{1, 3}));
  EXPECT_NE(log.find("     Animal position 3: ID AN3\n"), std::string::npos);

  // This layout needs a nonzero code and an identifier on each line: code 0 gives 7, a missing
  // identifier or a blank line gives 6. Reading ends there, so the last case counts AN2 but not
  // AN3.
  struct C {
    std::string text;
    int32_t status, count;
  } cases[] = {{"12 AN2\n13 AN3\n", 0, 2}, {"0 AN2\n", 7, 0}, {"12\n", 6, 0}, {"12 AN2\n\n13 AN3\n", 6, 1}};
  for (const auto& c : cases) {
    testing::write_file(dir.file("x"), c.text);
    std::vector<int32_t> f(3, 0);
    log = capture(dir, [&](int32_t u) { qc_parse_animal_xrefids(dir.file("x"), 3, t, f, count, 0, s, u); });
    EXPECT_EQ(s, c.status) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
  }
  testing::write_file(dir.file("x"), "12 AN2\n");
  std::vector<int32_t> f(3, 0);
  log = capture(dir, [&](int32_t u) { qc_parse_animal_xrefids(dir.file("x"), 3, t, f, count, 0, s, u); });
  EXPECT_NE(log.find("     Animal position 2: XrefID 12 AN2\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace orvex::qc
