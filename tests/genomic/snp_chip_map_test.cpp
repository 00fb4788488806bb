// The SNP map with chip columns: header forms, chip checks, duplicates, the
// choice of SNPs in use, the pair and triple tables against a brute-force
// count, and genotypes lined up on shared markers against direct indexing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "genomic/snp_chip_map.h"
#include "hashing/db_hash.h"
#include "runtime/big_alloc.h"
#include "runtime/cpu_dispatch.h"

namespace orvex::genomic {
namespace {

// Feeds small text maps to read_snp_map_info and checks its printed report, its stop messages, the
// lists it leaves in chip_map_state().info, and the genotype extraction built on those lists.
// Tests call read for a map that should pass and read_stops for one that should not; both write
// the text to "map" and refill the one shared info object. Extraction tests then put animals on
// top of that object, so the map has to be read before the animals are added.
class SnpChipMap : public test::InTempFolder {
 protected:
  // Options, genotype store and chip map state are shared by the whole process, so they are put
  // back here before a test as well as after it. The base set-up runs first, and the hash function
  // is chosen last, before a map is read.
  void SetUp() override {
    InTempFolder::SetUp();
    reset_genomic_options_state();
    reset_genomic_genotype_store();
    reset_chip_map_state();
    hashing::select_db_hash_function("new");
  }
  // Undoes SetUp in reverse order, with the base class last.
  void TearDown() override {
    hashing::reset_db_hash_state();
    reset_chip_map_state();
    reset_genomic_genotype_store();
    reset_genomic_options_state();
    InTempFolder::TearDown();
  }
  // Reads `text` as "map" into a fresh object set up by `setup`; returns the output.
  std::string read(const std::string& text, const std::function<void(snp_map_info&)>& setup = {}) {
    test::write_file("map", text);
    snp_map_info& info = chip_map_state().info;
    // A fresh object drops the lists and settings of an earlier read in the same test. It has to
    // come before setup, or the caller's settings would be wiped. Options outside this object,
    // such as maxsnp, stay as they are from one read to the next.
    info = snp_map_info{};
    if (setup) setup(info);
    // The reader fills the shared object through the reference, so after this returns a test finds
    // the result in chip_map_state().info.
    return test::capture_stdout([&] { read_snp_map_info(info, "map"); });
  }
  // Reads a random map of `nsnp` SNPs on `nc` chips and checks its tables.
  void check_random_map(int nsnp, int nc);
  // The twin of read for a map the reader must refuse: it returns the text that came with the
  // stop. Callers look at that text and at files written before the stop, not at the half-read
  // info object.
  std::string read_stops(const std::string& text, const std::function<void(snp_map_info&)>& setup = {}) {
    test::write_file("map", text);
    snp_map_info& info = chip_map_state().info;
    info = snp_map_info{};
    if (setup) setup(info);
    return test::expect_stop([&] { read_snp_map_info(info, "map"); });
  }
};

// Gives the fixed 50-character form in which SNP and chip names are compared here: "CHIP_50K" has
// 8 characters and gets 42 blanks. The argument may hold at most 50 characters; with 51 the
// unsigned difference wraps and the string constructor throws. Longer names are cut with substr
// first.
std::string pad50(const std::string& s) { return s + std::string(50 - s.size(), ' '); }

// Hand-worked report of a three-chip map with an X chromosome (30) and one
// SNP in both the include and the exclude list.
TEST_F(SnpChipMap, WholeReportOfAThreeChipMap) {
  // The list has 6 entries, as the report says, counting s1 twice and not_in_map but not the
  // comment line. Four distinct names, s1, s2, s3 and s5, are in the map, hence "Include : 4"; s3
  // is also excluded, which leaves 3.
  test::write_file("inc", "# wanted\ns1\ns2\ns3\ns5\nnot_in_map\ns1\n");
  test::write_file("exc", "s3\n");
  const std::string out = read(
      "# a map\n"
      "  # more\n"
      "snp_id Chr Pos Chip1 chip_50k Chips extra\n"
      "s1 1 100 1 1 0 a\n"
      "s2 1 200 2 0 1 a\n"
      "s3 2 100 3 2 2 a  # note\n"
      "s4 2 300 0 3 3 a\n"
      "s5 30 10 4 4 0 a\n"
      "s6 30 20 5 0 4 a\n",
      [](snp_map_info& m) {
        m.has_chr_x = true;
        m.chr_x = 30;
        m.has_include_snp = true;
        m.include_snp_file = "inc";
        m.has_exclude_snp = true;
        m.exclude_snp_file = "exc";
      });
  // The chip tables print the upper triangle, with zeros below it. Row 1 of the first table is 5 3
  // 3: chip 1 has s1, s2, s3, s5 and s6; it shares s1, s3 and s5 with chip 2, and s2, s3 and s6
  // with chip 3. The effective table counts the two SNPs in use, s1 and s2, so the same row
  // becomes 2 1 1.
  EXPECT_EQ(out,
            "\n Number of SNP from snp_info file: 6\n"
            "\n Read include_snp file \"inc\" - 6  SNP to use in calculations\n"
            "\n Read exclude_snp file \"exc\" - 1  SNP to use in calculations\n"
            "\n Include and Exclude files have SNP in common: 1\n"
            "    Include : 4\n    Exclude : 1\n"
            "    Exclude list will overrides Include list !!!\n"
            "\n Include and Exclude files have SNP in common: 0\n"
            "    Include : 3\n    Exclude : 1\n"
            "\n Chip identification\n"
            "   Chip   1: CHIP1\n   Chip   2: CHIP_50K\n   Chip   3: CHIPS\n \n"
            "\n Number of SNP by Chip\n"
            "   Chip   1:        5       3       3\n"
            "   Chip   2:        0       4       2\n"
            "   Chip   3:        0       0       4\n \n"
            " SNP in chr >= chrX: 2\n SNP in chrX: 2\n Include SNP: 3\n Exclude SNP: 1\n"
            " Maximum Available SNP for calculations: 2\n \n"
            "\n Number of effective SNP by Chip for parent-progeny conflicts\n"
            "   Chip   1:        2       1       1\n"
            "   Chip   2:        0       1       0\n"
            "   Chip   3:        0       0       1\n"
            "\n Number of effective SNP by Chip for sex determination by chrX\n"
            "  Chip   1:        2\n  Chip   2:        1\n  Chip   3:        1\n");
  const snp_map_info& m = chip_map_state().info;
  // s3 falls to the exclude list, s4 and s6 are not in the include list, and s5 is included but
  // lies on chromosome 30, the X, so s1 and s2 remain.
  EXPECT_EQ(m.snp_in_use, (std::vector<int32_t>{1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(m.chip_name[1], pad50("CHIP_50K"));
  // The two orders of a pair hold the same SNPs as seen from the first chip named. Chips 1 and 3
  // share s2 among the SNPs in use; it is number 2 on chip 1 and number 1 on chip 3.
  EXPECT_EQ(m.pair_index[m.at2(1, 3)].idx(), std::vector<int32_t>{2});
  EXPECT_EQ(m.pair_index[m.at2(3, 1)].idx(), std::vector<int32_t>{1});
  // The X lists do not follow the include list: s6 is missing from it, yet its index 5 stands here
  // for chip 1 and its index 4 for chip 3.
  EXPECT_EQ(m.chr_x_index[0].idx(), (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(m.chr_x_index[1].idx(), std::vector<int32_t>{4});
  EXPECT_EQ(m.chr_x_index[2].idx(), std::vector<int32_t>{4});
}

// One header form with its expected result. A stopping case with an empty output is compared by
// its last line alone, against the chip check message.
struct HeaderCase {
  const char* name;
  std::string map;
  bool map_only;
  bool stops;
  std::string output;  // whole output when it stops, else the column report
};

TEST_F(SnpChipMap, HeaderFormsAndChipChecks) {
  // SNP d has chip index 0, which means it is not on the chip. A successful read therefore gives 4
  // SNPs in the map but 3 on the chip.
  const std::string lines = "a 1 5 1\nb 1 6 2\nc 2 7 3\nd 2 8 0\n";
  // Seven words to match the seven header columns. The real values stand in columns 2, 3, 4 and 7;
  // POS2 and CHR_NUM, in columns 5 and 6, hold zeros and must not be taken for the position or the
  // chromosome.
  const std::string wide = "x a 1 5 0 0 1\nx b 1 6 0 0 2\nx c 2 7 0 0 3\nx d 2 8 0 0 0\n";
  const HeaderCase cases[] = {
      {"synonyms in any case, rightmost wins", "# c\nname Snp_Id chromosome bpPos POS2 CHR_NUM chip_x\n" + wide,
       false, false, "  Columns\n    SNP_ID 2\n    CHR    3\n    POS    4\n    Chip      1      7 \n"},
      {"header after # is not found", "# SNP_ID CHR POS CHIP\n" + lines, false, true, " CHIP column not found\n"},
      {"no chip column", "SNP_ID CHR POS\n", false, true, " CHIP column not found\n"},
      {"empty file", "", false, true, " CHIP column not found\n"},
      {"position missing", "SNP_ID CHR POS2 CHIP\n" + lines, false, true,
       " SNP_ID, CHR or POS  column not found\n"},
      {"chips with map_only", "SNP_ID CHR POS CHIP\n" + lines, true, true,
       "\n Chip Information present in mapfile. No valid with option --mapfile\n    Use the option --chips \n"},
      {"index larger than the count", "SNP_ID CHR POS CHIP\na 1 5 1\nb 1 6 5\nc 2 7 0\n", false, true, ""},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto setup = [&](snp_map_info& m) {
      m.map_only = c.map_only;
      // The column report is wanted from the passing case. The stopping cases run at level 0, so
      // that their whole output can be compared with the message.
      m.message_level = c.stops ? 0 : 1;
    };
    if (c.stops) {
      const std::string out = read_stops(c.map, setup);
      // The empty output belongs to the map with indexes 1, 5 and 0. Two SNPs have an index above
      // 0, so the largest allowed is 2, and the 5 is the one counted as too large.
      if (!c.output.empty()) EXPECT_EQ(out, c.output);
      else
        EXPECT_EQ(test::last_line(out),
                  " Chip:  1 numbers of SNP with index>0 (#snp):  2 numbers of snp with index > #snp in chip:  1");
    } else {
      const std::string out = read(c.map, setup);
      // The column report comes first and the rest of the report follows it, so just the leading
      // part is compared.
      EXPECT_EQ(out.substr(0, c.output.size()), c.output);
      EXPECT_EQ(chip_map_state().info.nsnp, 4);
      EXPECT_EQ(chip_map_state().info.nsnp_shared, std::vector<int32_t>{3});
    }
  }
}

// With map_only a map without chip columns is accepted, where the same header stops an ordinary
// read. The chip tables stay empty, but the chromosome rules still work: b on chromosome 31 is
// marked as X, which leaves one SNP available.
TEST_F(SnpChipMap, MapOnlyWithoutChips) {
  const std::string out = read("SNP_ID CHR POS\na 1 5\nb 31 6\n", [](snp_map_info& m) {
    m.map_only = true;
    m.has_chr_x = true;
    m.chr_x = 31;
  });
  const snp_map_info& m = chip_map_state().info;
  EXPECT_EQ(m.nchips, 0);
  EXPECT_TRUE(m.chip_name.empty());
  EXPECT_TRUE(m.pair_index.empty() && m.triple_index.empty() && m.chr_x_index.empty());
  EXPECT_EQ(m.snp_chr_x, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(out,
            "\n Number of SNP from snp_info file: 2\n\n Chip identification\n \n\n Number of SNP by Chip\n \n"
            " SNP in chr >= chrX: 1\n SNP in chrX: 1\n Maximum Available SNP for calculations: 1\n \n"
            "\n Number of effective SNP by Chip for parent-progeny conflicts\n"
            "\n Number of effective SNP by Chip for sex determination by chrX\n");
}

TEST_F(SnpChipMap, RefusedLines) {
  // A tab between the first two header words must make the read stop. The test asks for some
  // message without fixing its wording.
  EXPECT_FALSE(read_stops("SNP_ID\tCHR POS CHIP\na 1 5 1\n").empty());
  EXPECT_EQ(read_stops("SNP_ID CHR POS CHIP\na 1 5 1\nb X 6 2\n"),
            "ERROR: map file map, SNP line 2 after the header (SNP b): chromosome \"X\" is not an integer\n");
  EXPECT_EQ(read_stops("SNP_ID CHR POS CHIP\na chr1 5 1\n"),
            "ERROR: map file map, SNP line 1 after the header (SNP a): chromosome \"chr1\" is not an integer\n");
  EXPECT_EQ(read_stops("SNP_ID CHR POS CHIP\na 1 5 1\n\nb 1 6 2\n"),
            "ERROR: map file map, SNP line 2 after the header has 0 words; the header has 4\n");
  EXPECT_EQ(read_stops("SNP_ID CHR POS CHIP\na 1 5\n"),
            "ERROR: map file map, SNP line 1 after the header has 3 words; the header has 4\n");
  // This limit lives in the genomic options, not in the info object, so it also holds for the last
  // read of this test. There the third line is one word short, and that error must win over the
  // message about too many SNPs.
  genomic_options_state().maxsnp = 1;
  EXPECT_EQ(test::last_line(read_stops("SNP_ID CHR POS CHIP\na 1 5 1\nb 1 6 2\n")),
            "Number of SNPs greater than \"maxsnp\": 1");
  // Lines past "maxsnp" are still checked.
  EXPECT_EQ(read_stops("SNP_ID CHR POS CHIP\na 1 5 1\nb 1 6 2\nc 1 7\n"),
            "ERROR: map file map, SNP line 3 after the header has 3 words; the header has 4\n");
}

TEST_F(SnpChipMap, DuplicateNamesStopAndPositionsWarn) {
  const std::string out =
      read_stops("SNP_ID CHR POS CHIP\nA 1 5 1\nb 1 5 2\nA 2 5 3\nA 2 0 4\nsnp 3 0 5\nSNP 3 0 6\n");
  // Repeats are counted by name, not by line: A stands on three lines and counts once, with 3
  // written beside it in the file. "snp" and "SNP" differ in case and are two names.
  EXPECT_NE(out.find("\n Number of duplicate SNP: 1\n"), std::string::npos);
  EXPECT_EQ(test::last_line(out), "List of duplicate SNP: \"duplicate_snp\"");
  EXPECT_EQ(test::read_file("duplicate_snp"), "Duplicate SNP: " + pad50("A") + " 3\n");
  // A and b share chromosome 1 and position 5, yet no position file exists, because the stop for
  // repeated names comes before positions are reported.
  EXPECT_FALSE(std::filesystem::exists("duplicate_snp_chr_pos"));

  // The names differ here, so the read goes through and the repeated positions give just a
  // warning. The pairs 1_5 and -2_7 count; c and d share position 0, which takes no part. A
  // negative chromosome is compared like the others.
  const std::string warn = read("SNP_ID CHR POS CHIP\na 1 5 1\nb 1 5 2\nc 1 0 3\nd 1 0 4\ne -2 7 5\nf -2 7 6\n");
  EXPECT_NE(warn.find("\n ***** WARNING *****  Number of duplicate SNP by chr_pos: 2\n"
                      " ***** List of duplicate SNP: \"duplicate_snp_chr_pos\"\n"),
            std::string::npos);
  const std::string listed = test::read_file("duplicate_snp_chr_pos");
  // The order of the two lines in the file is left open: equal total length plus finding both
  // lines shows that the file holds them and nothing else.
  EXPECT_EQ(listed.size(), std::string("Duplicate SNP chr_pos: 1_5 2\nDuplicate SNP chr_pos: -2_7 2\n").size());
  EXPECT_NE(listed.find("Duplicate SNP chr_pos: 1_5 2\n"), std::string::npos);
  EXPECT_NE(listed.find("Duplicate SNP chr_pos: -2_7 2\n"), std::string::npos);
}

// A map text and the SNP names it must yield, in order. In these maps the chip index equals the
// line's place among the SNP lines.
struct LineCountCase {
  const char* name;
  std::string map;
  std::vector<std::string> names;
};

// SNP lines are kept as the splitter reads them: comment lines, carriage
// returns, a last line without its end and lines longer than the reader's
// buffer (4 MB); lines as short as a line with the header's number of words
// can be (the reader's room comes from the file's size) all fit.
TEST_F(SnpChipMap, SnpLinesCountedAsTheyAreSplit) {
  // 4.5 MB, just over the reader's 4 MB buffer, so one line cannot fit in it at once. The shift
  // comes before the division to keep the half: 9 MB / 2.
  const size_t beyond_buffer = (size_t{9} << 20) / 2;
  const std::string long_blank(beyond_buffer, ' ');
  const LineCountCase cases[] = {
      {"comments, carriage returns, no last line end",
       "SNP_ID CHR POS CHIP\na 1 5 1\r\n  # c\r\nb 1 6 2 # d\r\n#x\nc 2 7 3",
       {"a", "b", "c"}},
      {"a SNP line longer than the buffer",
       "SNP_ID CHR POS CHIP\na 1 5 1" + long_blank + "\nb 1 6 2\nc 2 7 3\n",
       {"a", "b", "c"}},
      {"the shortest lines", "SNP_ID CHR POS CHIP\na 1 5 1\nb 1 6 2\nc 2 7 3", {"a", "b", "c"}},
      {"the shortest lines, the last with its end",
       "SNP_ID CHR POS CHIP\na 1 5 1\nb 1 6 2\nc 2 7 3\n",
       {"a", "b", "c"}},
      {"a comment line longer than the buffer",
       "SNP_ID CHR POS CHIP\na 1 5 1\n  #" + std::string(beyond_buffer, 'x') + "\nb 1 6 2\nc 2 7 3\n",
       {"a", "b", "c"}},
  };
  for (const LineCountCase& c : cases) {
    SCOPED_TRACE(c.name);
    read(c.map);
    const snp_map_info& m = chip_map_state().info;
    // Has to end the test on a wrong count, since the loop below indexes snp_name by the expected
    // number of names.
    ASSERT_EQ(m.nsnp, static_cast<int32_t>(c.names.size()));
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(m.snp_name[i], pad50(c.names[i]));
      // Checks the values as well as the names: a line lost, split or read twice would shift the
      // index away from i + 1.
      EXPECT_EQ(m.chip_index(static_cast<int32_t>(i + 1), 1), static_cast<int32_t>(i + 1));
    }
  }
}

// A map read through a pipe (its size unknown) is read whole; a map whose
// lines need more memory than is available stops with a message, however
// its size bounds them.
TEST_F(SnpChipMap, MapFromAPipeAndAMemoryLimit) {
  const std::string text = "SNP_ID CHR POS CHIP\na 1 5 1\nb 1 6 2\nc 2 7 3\n";
  ASSERT_EQ(::mkfifo("map_pipe", 0600), 0);
  // Opening a pipe for writing waits until the other end is opened for reading, so the writer
  // needs its own thread. In a single thread the open would block and the read would not be
  // reached.
  std::thread writer([&] {
    std::ofstream out("map_pipe", std::ios::binary);
    out << text;
  });
  // Above the three SNP lines, so the limit does not stop this read. It stays set for the two
  // reads further down, which use the same three lines.
  genomic_options_state().maxsnp = 5;
  snp_map_info& info = chip_map_state().info;
  info.message_level = 0;
  test::capture_stdout([&] { read_snp_map_info(info, "map_pipe"); });
  writer.join();
  ASSERT_EQ(info.nsnp, 3);
  EXPECT_EQ(info.snp_name[2], pad50("c"));
  EXPECT_EQ(info.chip_index(3, 1), 3);

  // Room for two lines of a map with one chip: 4 + 8 + 8 + 50 bytes each.
  runtime::memory_limit_state().override_bytes = 2 * 70;
  // Three lines need 210 bytes and the limit grants 140, so the read must end with this message.
  EXPECT_EQ(test::last_line(read_stops(text)),
            "ERROR: map file map: its SNP lines need more memory than is available");
  // With the limit lifted the same text must read in full, which shows that the memory limit alone
  // caused the stop.
  runtime::reset_memory_limit_state();
  read(text);
  EXPECT_EQ(chip_map_state().info.nsnp, 3);
}

// Names compare over their first 50 characters, case included.
TEST_F(SnpChipMap, RepeatedNamesOverTheirFirstFiftyCharacters) {
  // With 49 characters in the stem, "a" and "b" are the 50th character and keep the names apart.
  // In "ab" and "ac" the difference is the 51st character, past the compared part, so the two
  // count as one name.
  const std::string stem(49, 'n');
  struct Case {
    std::string first, second;
    bool repeated;
  } const cases[] = {
      {stem + "a", stem + "b", false},
      {stem + "ab", stem + "ac", true},
      {"SNP1", "snp1", false},
      {"s", "s", true},
  };
  // Names are stored and hashed in one register where the processor allows
  // it, else by the portable steps: both builds.
  for (const int cap : {-1, 0}) {
    // -1 lets the widest build run and 0 holds the code to the portable one. Both must agree on
    // which names are equal and on how they are stored.
    runtime::cpu_state().build_cap = cap;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.first + " " + c.second + " cap " + std::to_string(cap));
      // The two positions differ, 5 and 6, so a stop can come from the names alone.
      const std::string map = "SNP_ID CHR POS CHIP\n" + c.first + " 1 5 1\n" + c.second + " 1 6 2\n";
      if (c.repeated) {
        EXPECT_EQ(test::last_line(read_stops(map)), "List of duplicate SNP: \"duplicate_snp\"");
      } else {
        read(map);
        const snp_map_info& m = chip_map_state().info;
        ASSERT_EQ(m.nsnp, 2);
        EXPECT_EQ(m.snp_name[0], pad50(c.first.substr(0, 50)));
        EXPECT_EQ(m.snp_name[1], pad50(c.second.substr(0, 50)));
      }
    }
  }
  // The build cap is not among the states that this fixture resets itself, so the test puts it
  // back.
  runtime::reset_cpu_state();
}

// Repeated chromosome and position pairs are found whatever the order of
// the lines: side by side in a map sorted by chromosome and position, apart
// in any other; positions of 0 or less take no part.
TEST_F(SnpChipMap, RepeatedPositionsInAnyOrder) {
  // repeated counts distinct chromosome and position pairs that occur more than once, not the
  // extra lines. "2 3,1 5,2 3,1 4,1 5,1 5" gives 2, although 1 5 stands there three times.
  struct Case {
    const char* name;
    std::string lines;  // "chr pos" per SNP
    int32_t repeated;
  } const cases[] = {
      {"sorted, none", "1 5,1 6,2 1,2 9", 0},
      {"sorted, side by side", "1 5,1 6,1 6,2 1", 1},
      {"sorted, apart past a position of 0", "1 5,1 0,1 5,2 1", 1},
      {"unsorted, none", "2 1,1 5,1 6,1 4", 0},
      {"unsorted, apart", "1 5,1 9,2 3,1 5", 1},
      {"unsorted, two repeats", "2 3,1 5,2 3,1 4,1 5,1 5", 2},
      {"falling, none", "3 9,3 8,2 9,1 1", 0},
      {"chromosome below 0", "-1 5,1 5,-1 5", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string map = "SNP_ID CHR POS CHIP\n";
    std::string lines = c.lines;
    int32_t k = 0;
    for (size_t at = 0; at <= lines.size();) {
      // After the last comma find returns npos, and min turns that into the end of the text. The
      // next start is then one past the size and ends the loop: in "1 5,1 6" the pieces start at 0
      // and 4, and 8 is beyond the size 7.
      const size_t end = std::min(lines.find(',', at), lines.size());
      ++k;
      // The running number gives each SNP its own name and a chip index no larger than the count,
      // so nothing but the positions can be reported.
      map += "s" + std::to_string(k) + " " + lines.substr(at, end - at) + " " + std::to_string(k) + "\n";
      at = end + 1;
    }
    // A file left by the previous case would make the check for a missing file fail. Removing a
    // file that is not there is no error.
    std::filesystem::remove("duplicate_snp_chr_pos");
    const std::string out = read(map);
    if (c.repeated == 0) {
      EXPECT_EQ(out.find("WARNING"), std::string::npos);
      EXPECT_FALSE(std::filesystem::exists("duplicate_snp_chr_pos"));
    } else {
      EXPECT_NE(out.find(" ***** WARNING *****  Number of duplicate SNP by chr_pos: " + std::to_string(c.repeated) +
                         "\n"),
                std::string::npos);
      EXPECT_TRUE(std::filesystem::exists("duplicate_snp_chr_pos"));
    }
  }
}

TEST_F(SnpChipMap, ChromosomeChoices) {
  const std::string out =
      read("SNP_ID CHR POS CHIP\na 1 1 1\nb 2 1 2\nc 2 2 3\nd 3 1 4\ne 4 1 5\n", [](snp_map_info& m) {
        // Exclusion wins over inclusion. Chromosomes 1, 2 and 9 take in a, b and c; chromosome 2
        // is then taken out, which leaves a. Chromosome 9 has no SNP in the map and is reported
        // with 0 rather than refused.
        m.has_include_chr = true;
        m.include_chr = {1, 2, 9};
        m.has_exclude_chr = true;
        m.exclude_chr = {2};
      });
  EXPECT_NE(out.find("\n Include Chr(s)\n   Chr:   1     1\n   Chr:   2     2\n   Chr:   9     0\n"
                     "\n Exclude Chr(s)\n   Chr:   2     2\n"),
            std::string::npos);
  EXPECT_EQ(chip_map_state().info.snp_in_use, (std::vector<int32_t>{1, 0, 0, 0, 0}));
  EXPECT_NE(out.find(" Include SNP: 1\n Exclude SNP: 2\n Maximum Available SNP for calculations: 1\n"),
            std::string::npos);
}

struct RandomMapCase {
  int nsnp;
  int nc;
};

// Random maps: counts and packs against a plain count, and the partner
// vectors of every pair and triple name the same map lines. The maps run
// within one word of 64 SNPs and across several, with a last word in part.
TEST_F(SnpChipMap, PairAndTripleTablesAgainstBruteForce) {
  // The sizes sit around the 64-SNP word: 60 leaves one word partly filled, 200 is three full
  // words and 8 more, and 128 fills two words exactly.
  for (const RandomMapCase& c : {RandomMapCase{60, 3}, RandomMapCase{200, 4}, RandomMapCase{128, 5}}) {
    SCOPED_TRACE(std::to_string(c.nsnp) + " SNPs on " + std::to_string(c.nc) + " chips");
    check_random_map(c.nsnp, c.nc);
  }
}

// The same maps read by the plain builds of every kernel (the word views,
// the chip bits and their counts) and by the widest this processor runs.
TEST_F(SnpChipMap, EveryProcessorBuildReadsTheSameTables) {
  for (const int cap : {0, -1}) {
    runtime::cpu_state().build_cap = cap;
    for (const RandomMapCase& c : {RandomMapCase{60, 3}, RandomMapCase{200, 4}, RandomMapCase{128, 5}}) {
      SCOPED_TRACE("build cap " + std::to_string(cap) + ", " + std::to_string(c.nsnp) + " SNPs on " +
                   std::to_string(c.nc) + " chips");
      check_random_map(c.nsnp, c.nc);
    }
  }
  runtime::reset_cpu_state();
}

void SnpChipMap::check_random_map(int nsnp, int nc) {
  // The seed depends on the map size alone, so a given size and chip number give the same map
  // under both build caps and on each run.
  std::mt19937 rng(static_cast<unsigned>(7 + nsnp));
  // The reference for the checks: val[k][i] is the index of SNP i on chip k, both from 0 here, and
  // 0 as a value means that the SNP is not on the chip.
  std::vector<std::vector<int32_t>> val(static_cast<size_t>(nc),
                                        std::vector<int32_t>(static_cast<size_t>(nsnp), 0));
  std::string text = "SNP_ID CHR POS";
  for (int k = 0; k < nc; ++k) text += " CHIP_" + std::string(1, static_cast<char>('A' + k));
  text += "\n";
  std::vector<int32_t> chr(static_cast<size_t>(nsnp));
  std::vector<int32_t> next(static_cast<size_t>(nc), 0);
  for (int i = 0; i < nsnp; ++i) {
    chr[static_cast<size_t>(i)] = 1 + static_cast<int32_t>(rng() % 4);
    text +=
        "s" + std::to_string(i) + " " + std::to_string(chr[static_cast<size_t>(i)]) + " " + std::to_string(i + 1);
    for (int k = 0; k < nc; ++k) {
      // About two SNPs in three go on a chip, numbered 1, 2, 3 and so on in map order. The largest
      // index thus equals the number of SNPs on the chip, which keeps the map within the reader's
      // index check.
      if (rng() % 3 != 0) val[static_cast<size_t>(k)][static_cast<size_t>(i)] = ++next[static_cast<size_t>(k)];
      text += " " + std::to_string(val[static_cast<size_t>(k)][static_cast<size_t>(i)]);
    }
    text += "\n";
  }
  read(text, [](snp_map_info& m) {
    m.has_chr_x = true;
    m.chr_x = 4;
  });
  {
    // The chips' columns and the chromosomes as the lines gave them.
    const snp_map_info& m = chip_map_state().info;
    ASSERT_EQ(m.nsnp, nsnp);
    for (int i = 0; i < nsnp; ++i) {
      ASSERT_EQ(m.snp_chr[static_cast<size_t>(i)], chr[static_cast<size_t>(i)]);
      for (int k = 0; k < nc; ++k)
        ASSERT_EQ(m.chip_index(i + 1, k + 1), val[static_cast<size_t>(k)][static_cast<size_t>(i)]);
    }
  }
  // Chromosomes run from 1 to 4 and chr_x is 4. With no include or exclude list, the SNPs in use
  // are those on chromosomes 1 to 3.
  auto used = [&](int i) { return chr[static_cast<size_t>(i)] < 4; };
  // Chips count from 1 here, as in the tables under test, while SNPs count from 0.
  auto on = [&](int k, int i) { return val[static_cast<size_t>(k - 1)][static_cast<size_t>(i)] > 0; };
  auto check = [&](const snp_map_info& m) {
    for (int j = 1; j <= nc; ++j)
      for (int k = 1; k <= nc; ++k) {
        // Shared map SNPs, in use or not.
        int32_t on_both = 0;
        for (int i = 0; i < nsnp; ++i) on_both += on(j, i) && on(k, i) ? 1 : 0;
        EXPECT_EQ(m.nsnp_shared[m.at2(j, k)], on_both);
        std::vector<int> lines;
        for (int i = 0; i < nsnp; ++i)
          if (used(i) && on(j, i) && on(k, i)) lines.push_back(i);
        ASSERT_EQ(m.nsnp_pair[m.at2(j, k)], static_cast<int32_t>(lines.size()));
        // Entry e of both lists must be the same map line, given as its index on chip j in one and
        // on chip k in the other. That is what lets two animals on different chips be compared
        // marker by marker.
        const auto& a = m.pair_index[m.at2(j, k)].idx();
        const auto& b = m.pair_index[m.at2(k, j)].idx();
        ASSERT_EQ(a.size(), lines.size());
        for (size_t e = 0; e < lines.size(); ++e) {
          EXPECT_EQ(a[e], val[static_cast<size_t>(j - 1)][static_cast<size_t>(lines[e])]);
          EXPECT_EQ(b[e], val[static_cast<size_t>(k - 1)][static_cast<size_t>(lines[e])]);
        }
        for (int l = 1; l <= nc; ++l) {
          std::vector<int> tl;
          for (int i = 0; i < nsnp; ++i)
            if (used(i) && on(j, i) && on(k, i) && on(l, i)) tl.push_back(i);
          ASSERT_EQ(m.nsnp_triple[m.at3(j, k, l)], static_cast<int32_t>(tl.size()));
          // A triple's list gives the indexes on its first chip. The loops run over all orders of
          // j, k and l, repeated chips included, so the other two chips' indexes are checked when
          // their turn comes first.
          const auto& t = m.triple_index[m.at3(j, k, l)].idx();
          ASSERT_EQ(t.size(), tl.size());
          for (size_t e = 0; e < tl.size(); ++e)
            EXPECT_EQ(t[e], val[static_cast<size_t>(j - 1)][static_cast<size_t>(tl[e])]);
        }
      }
    // The X positions of each chip, in map order.
    for (int k = 1; k <= nc; ++k) {
      std::vector<int32_t> x;
      for (int i = 0; i < nsnp; ++i)
        if (chr[static_cast<size_t>(i)] == 4 && on(k, i))
          x.push_back(val[static_cast<size_t>(k - 1)][static_cast<size_t>(i)]);
      EXPECT_EQ(m.chr_x_index[static_cast<size_t>(k - 1)].idx(), x);
    }
  };
  snp_map_info& m = chip_map_state().info;
  {
    SCOPED_TRACE("the reader's build");
    check(m);
  }
  // A copy shares the lists; building the original again must leave them
  // alone, and a build with no other holder refills the store in place.
  const snp_map_info copy = m;
  // The address of the list's data tells whether a build took new storage or refilled the old.
  // Here the copy still holds the old storage, so the address has to change.
  const int32_t* before = m.pair_index[0].idx().data();
  test::capture_stdout([&] { build_chip_sharing_tables(m); });
  EXPECT_NE(m.pair_index[0].idx().data(), before);
  {
    SCOPED_TRACE("the copy after the original was built again");
    check(copy);
  }
  {
    SCOPED_TRACE("built again beside a copy");
    check(m);
  }
  // After that build the original no longer shares its lists with the copy, so the next build may
  // write over them and the address must stay the same.
  const int32_t* shared_free = m.pair_index[0].idx().data();
  test::capture_stdout([&] { build_chip_sharing_tables(m); });
  EXPECT_EQ(m.pair_index[0].idx().data(), shared_free);
  {
    SCOPED_TRACE("built again in place");
    check(m);
  }
}

// Chip 1 lists s1..s4 at positions 1..4; chip 2 lists s4, s2, s5 at 1..3
// (a different order), chip 3 lists s2, s4 at 1, 2.
const char* kSmallMap =
    "SNP_ID CHR POS CHIP1 CHIP2 CHIP3\n"
    "s1 1 1 1 0 0\n"
    "s2 1 2 2 2 1\n"
    "s3 1 3 3 0 0\n"
    "s4 2 1 4 1 2\n"
    "s5 2 2 0 3 0\n";

// Store rows: animal 1 on chip 1, animal 2 on chip 2, animal 3 on chip 3.
void fill_three_animals() {
  // The store is laid out by columns, one SNP after another with the three animals side by side:
  // animal 2 at position 3 is element 1 + 3 * 2 = 7, which holds 5.
  GenotypeStore& gs = genomic_genotype_store();
  gs.n_genotyped = 3;
  gs.n_snp = 4;
  const double rows[3][4] = {{0, 1, 2, 1.9}, {2, 0, 5, 0}, {1, 2, 0, 0}};
  gs.genotypes.assign(12, 0.0);
  for (size_t a = 0; a < 3; ++a)
    for (size_t p = 0; p < 4; ++p) gs.genotypes[a + 3 * p] = rows[a][p];
  // Goes into the info object that read replaces, so this function has to be called after the map
  // is read.
  chip_map_state().info.animal_chip = {1, 2, 3};
  // One vector per animal, as long as its chip's list: 4, 3 and 2. The tens digit is the animal
  // and the units digit the position less one, so a wrong pick can be seen from its value.
  chip_map_state().chip_genotypes = {{10, 11, 12, 13}, {20, 21, 22}, {30, 31}};
}

TEST_F(SnpChipMap, GenotypesOnSharedMarkers) {
  read(kSmallMap);
  fill_three_animals();
  const snp_map_info& m = chip_map_state().info;
  // Longer than the two shared markers and filled with 9, to show that the places after the last
  // shared marker are set to 5 and not left as they were.
  std::vector<int8_t> g1(6, 9), g2(6, 9), g3(6, 9);
  int32_t count = -1;
  // Shared by chips 1 and 2: s2 and s4 (animal 1 at 2 and 4, animal 2 at 2 and 1).
  extract_common_chip_genotypes(m, count, 1, g1, 2, g2);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(g1, (std::vector<int8_t>{1, 1, 5, 5, 5, 5}));  // 1.9 truncates to 1
  EXPECT_EQ(g2, (std::vector<int8_t>{0, 2, 5, 5, 5, 5}));
  // The animals may come in any order: output follows the map, s2 before s4, whichever animal is
  // named first. Animal 3 has these two at positions 1 and 2 of its chip.
  extract_common_chip_genotypes(m, count, 2, g2, 1, g1, 3, g3);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(g2, (std::vector<int8_t>{0, 2, 5, 5, 5, 5}));
  EXPECT_EQ(g1, (std::vector<int8_t>{1, 1, 5, 5, 5, 5}));
  EXPECT_EQ(g3, (std::vector<int8_t>{1, 2, 5, 5, 5, 5}));
  count_common_snps(m, count, 1);
  EXPECT_EQ(count, 4);
  count_common_snps(m, count, 2, 3);
  EXPECT_EQ(count, 2);

  std::string n1, n3;
  std::vector<int8_t> h1(3, 9), h3(3, 9);
  // This form reads chip_genotypes, not the store. s2 and s4 are positions 1 and 2 for animal 3,
  // giving 30 and 31, and positions 2 and 4 for animal 1, giving 11 and 13.
  extract_common_chip_genotypes_named(m, count, {3, h3, &n3}, NamedAnimal{1, h1, &n1});
  EXPECT_EQ(count, 2);
  EXPECT_EQ(h3, (std::vector<int8_t>{30, 31, 5}));
  EXPECT_EQ(h1, (std::vector<int8_t>{11, 13, 5}));
  EXPECT_EQ(n3, pad50("CHIP3"));
  EXPECT_EQ(n1, pad50("CHIP1"));
  std::string made;
  make_chip_name(made, 12);
  EXPECT_EQ(made, pad50("Chip_12"));

  // A third animal without a second is refused.
  EXPECT_EQ(test::expect_stop([&] { count_common_snps(m, count, 1, std::nullopt, 2); }), " Error in parameters\n");
}

TEST_F(SnpChipMap, ExtractionRefusesWhatItCannotRead) {
  read(kSmallMap);
  fill_three_animals();
  snp_map_info& m = chip_map_state().info;
  std::vector<int8_t> g1(6), g2(6), shorter(1);
  int32_t count = 0;
  EXPECT_EQ(test::expect_stop([&] { extract_common_chip_genotypes(m, count, 1, g1, 4, g2); }),
            "ERROR: extract_common_chip_genotypes: animal 4 has no chip in animal_chip (1 .. 3)\n");
  // Chips 1 and 2 share two markers in use, so an output vector with room for one is refused.
  EXPECT_EQ(
      test::expect_stop([&] { extract_common_chip_genotypes(m, count, 1, shorter, 2, g2); }),
      "ERROR: extract_common_chip_genotypes: the output vector of animal 1 holds 1 genotypes; 2 are needed\n");
  m.animal_chip[1] = 4;
  EXPECT_EQ(test::expect_stop([&] { count_common_snps(m, count, 2); }),
            "ERROR: count_common_snps: animal 2 is on chip 4, not one of 1 .. 3\n");
  m.animal_chip[1] = 2;
  // Chip 1 lists four positions; a store row of three genotypes cannot hold them.
  GenotypeStore& gs = genomic_genotype_store();
  // Four SNPs become three. With storage by columns, cutting 12 values to 9 drops the last SNP and
  // leaves the others in place. Pairing animal 1 with itself asks for all four positions of chip
  // 1, and the fourth is now outside.
  gs.n_snp = 3;
  gs.genotypes.resize(9);
  EXPECT_EQ(test::expect_stop([&] { extract_common_chip_genotypes(m, count, 1, g1, 1, g2); }),
            "ERROR: extract_common_chip_genotypes: position 4 of animal 1 is outside its genotypes (1 .. 3)\n");
  chip_map_state().chip_genotypes[1].clear();
  EXPECT_EQ(test::expect_stop([&] {
              extract_common_chip_genotypes_named(m, count, {1, g1}, NamedAnimal{2, g2});
            }),
            "ERROR: extract_common_chip_genotypes_named: chip genotypes of animal 2 were never filled\n");
  // One genotype is no longer an empty vector, so the position check answers instead. The first
  // shared marker, s2, is position 2 on chip 2, beyond the single value.
  chip_map_state().chip_genotypes[1] = {20};
  EXPECT_EQ(
      test::expect_stop([&] {
        extract_common_chip_genotypes_named(m, count, {1, g1}, NamedAnimal{2, g2});
      }),
      "ERROR: extract_common_chip_genotypes_named: position 2 of animal 2 is outside its genotypes (1 .. 1)\n");
}

TEST_F(SnpChipMap, SexChromosomeGenotypes) {
  // The list narrows the X markers: s2 and s3 are on chromosome 30 too, but only s5 is both listed
  // and on it. Its indexes are 4 on chip 1 and 3 on chip 2.
  test::write_file("xlist", "s5\ns1\n");
  read("SNP_ID CHR POS CHIP1 CHIP2\ns1 5 1 1 0\ns2 30 1 2 1\ns3 30 2 0 2\ns4 31 1 3 0\ns5 30 3 4 3\n",
       [](snp_map_info& m) {
         m.has_chr_x = true;
         m.chr_x = 30;
         m.has_include_snp_chr_x = true;
         m.include_snp_chr_x_file = "xlist";
       });
  snp_map_info& m = chip_map_state().info;
  // s1 is listed but on chromosome 5: counted as listed, in no X vector.
  EXPECT_EQ(m.chr_x_index[0].idx(), std::vector<int32_t>{4});
  EXPECT_EQ(m.chr_x_index[1].idx(), std::vector<int32_t>{3});
  m.animal_chip = {2};
  chip_map_state().chip_genotypes = {{0, 1, 2}};
  std::vector<int8_t> g(3, 9);
  std::string name;
  int32_t count = 0;
  extract_chrx_genotypes(m, count, 1, g, &name);
  EXPECT_EQ(count, 1);
  // Animal 1 is on chip 2, where s5 is position 3, so its third genotype, 2, comes out. Unlike the
  // shared-marker extraction, this one leaves the rest of the vector untouched, and the 9s remain.
  EXPECT_EQ(g, (std::vector<int8_t>{2, 9, 9}));
  EXPECT_EQ(name, pad50("CHIP2"));
  // A default object has no chips, and the Y extraction must stop on it.
  snp_map_info none;
  EXPECT_EQ(test::expect_stop([&] { extract_chry_genotypes(none, count, 1, g); }),
            " Extract chr_y with chips not availalble\n");
}

}  // namespace
}  // namespace orvex::genomic
