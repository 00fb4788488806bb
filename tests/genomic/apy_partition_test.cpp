// The core and non-core partition: the condition language case by case, the
// comparison table of both subjects, the permutation and its printout, and the
// set-up on cross-reference files with its reports and its stops (the line
// numbers of the column errors, lines the count did not take).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "../common/test_files.h"
#include "genomic/apy_partition.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

namespace rt = orvex::runtime;
using orvex::test::capture_stdout;
using orvex::test::expect_stop;

// The text for a refused condition, whether the parser is called directly or through the set-up;
// comparing all of it holds the wording and line breaks fixed.
const std::string kFiveLines =
    "ERROR: invalid condition specified\n"
    " condition: (core|noncore|proven|young)(.ge.|.gt.|.eq.|.ne.|.lt.|.le.)number\n"
    " example 1: core.eq.1   = core animal has the number equals to 1.\n"
    " example 2: young.ge.20 = noncore animal has the number greater than or equal to 20.\n"
    " example 3: proven.ne.0 = core animal has the any number except 0.\n";

TEST(ApyPartition, ConditionsAreReadAsTheLanguageSays) {
  // The subject has two characters, padded with a blank: "p " for core and "y " for non-core, the
  // form that apy_condition_holds is given below.
  struct Case {
    const char* condition;
    const char* subject;
    const char* relation;
    int32_t value;
  };
  // Long and one-letter keywords lead to the same two subjects. Both def forms give "y ", eq and
  // 0, so the relation and number in def.gt.5 are ignored. The number ends at a comma (20,5 gives
  // 20), blanks around the relation pass, and 2147483647 is the largest int32_t.
  const Case cases[] = {
      {"core.eq.1", "p ", "eq", 1},      {"p.eq.1", "p ", "eq", 1},
      {"c.eq.1", "p ", "eq", 1},         {"proven.ne.0", "p ", "ne", 0},
      {"young.ge.20", "y ", "ge", 20},   {"y.ge.20", "y ", "ge", 20},
      {"noncore.ge.20", "y ", "ge", 20}, {"non-core.ge.20", "y ", "ge", 20},
      {"nocore.ge.20", "y ", "ge", 20},  {"n.ge.20", "y ", "ge", 20},
      {"default", "y ", "eq", 0},        {"def.gt.5", "y ", "eq", 0},
      {"young.ge.20,5", "y ", "ge", 20}, {"core .eq. 1", "p ", "eq", 1},
      {"core.eq.1    ", "p ", "eq", 1},  {"young.lt.-3", "y ", "lt", -3},
      {"core.le.+7", "p ", "le", 7},     {"c.gt.2147483647", "p ", "gt", 2147483647},
  };
  for (const Case& c : cases) {
    // Starting values that no case expects, so an output the parser leaves unset is noticed.
    std::string subject = "??", relation = "??";
    int32_t value = -99;
    const std::string out = capture_stdout([&] { parse_apy_condition(c.condition, subject, relation, value); });
    EXPECT_EQ(out, "") << c.condition;
    EXPECT_EQ(subject, c.subject) << c.condition;
    EXPECT_EQ(relation, c.relation) << c.condition;
    EXPECT_EQ(value, c.value) << c.condition;
  }

  // Keywords are lower-case prefixes; the relation needs a number after it.
  for (const char* bad : {"core.eq.", "core.xx.1", "Core.eq.1", " core.eq.1", "", "    ", "core", "core.eq.x",
                          "core.eq.1.5", "c.eq.2147483648", "x.eq.1", "corexeq.1"}) {
    // A leading blank is refused although a blank after the keyword is accepted above, and
    // 2147483648 is one more than an int32_t can hold.
    std::string subject, relation;
    int32_t value = 0;
    EXPECT_EQ(expect_stop([&] { parse_apy_condition(bad, subject, relation, value); }), kFiveLines)
        << "[" << bad << "]";
  }
}

TEST(ApyPartition, ConditionHoldsForCoreAndItsNegationForNonCore) {
  struct Case {
    const char* relation;
    int32_t v;
    int32_t value;
    bool holds;  // for subject "p "
  };
  // Each relation appears once true and once false, at or next to the limit, where taking ge for
  // gt would show: 20 against 20 holds for ge and fails for gt.
  const Case cases[] = {{"ge", 20, 20, true}, {"ge", 19, 20, false}, {"gt", 20, 20, false}, {"gt", 21, 20, true},
                        {"eq", 5, 5, true},   {"eq", 6, 5, false},   {"ne", 1, 0, true},    {"ne", 0, 0, false},
                        {"lt", 19, 20, true}, {"lt", 20, 20, false}, {"le", 20, 20, true},  {"le", 21, 20, false}};
  for (const Case& c : cases) {
    // The function answers whether the animal is core. A condition on core gives its own truth and
    // one on non-core the opposite, so one table serves both subjects.
    EXPECT_EQ(apy_condition_holds(c.v, "p ", c.relation, c.value), c.holds) << c.relation << " " << c.v;
    EXPECT_EQ(apy_condition_holds(c.v, "y ", c.relation, c.value), !c.holds) << c.relation << " " << c.v;
  }
  // young.ge.20: 20 is non-core, 19 core.
  EXPECT_FALSE(apy_condition_holds(20, "y ", "ge", 20));
  EXPECT_TRUE(apy_condition_holds(19, "y ", "ge", 20));
  // The parser refuses this relation with its five lines; called directly, the comparison has a
  // stop message of its own.
  EXPECT_EQ(expect_stop([] { apy_condition_holds(1, "p ", "xx", 1); }),
            "ERROR: invalid operator in the condition\n");
}

TEST(ApyPartition, WordsAreSplitAtBlanksOnlyAndCut) {
  int32_t count = -1;
  std::vector<std::string> words;
  // Two characters more than a word keeps. The excess is dropped and does not become a word of its
  // own, since "last" still comes fourth.
  const std::string long_word(130, 'w');
  apy_split_words("  12  ab\tc  " + long_word + " last ", count, words);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(words[0], "12");
  EXPECT_EQ(words[1], "ab\tc");
  EXPECT_EQ(words[2], std::string(128, 'w'));
  EXPECT_EQ(words[3], "last");
  // The last argument caps the number of words; c and d appear neither in the count nor in the
  // list.
  apy_split_words("a b c d", count, words, 2);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(words, (std::vector<std::string>{"a", "b"}));
  apy_split_words("    ", count, words);
  EXPECT_EQ(count, 0);
}

TEST(ApyPartition, PermutationPutsCoreFirstAndPrintsItsTable) {
  apy_structure apy;
  apy.nGen = 5;
  apy.nCore = 3;
  // Animals 2, 4 and 5 are core and take places 1 to 3; animals 1 and 3 take places 4 and 5. perm
  // gives the place of each animal and iperm the animal at each place, both counted from 1: animal
  // 4 has place 2, and place 2 holds animal 4.
  apy.is_proven = std::vector<uint8_t>{0, 1, 0, 1, 1};
  // 9 lies outside 1 to 5, so an element that is not overwritten shows up.
  apy.perm = std::vector<int32_t>(5, 9);
  apy.iperm = std::vector<int32_t>(5, 9);
  const std::string out = capture_stdout([&] { build_apy_perm(apy, 1); });
  EXPECT_EQ(*apy.perm, (std::vector<int32_t>{4, 1, 5, 2, 3}));
  EXPECT_EQ(*apy.iperm, (std::vector<int32_t>{2, 4, 5, 1, 3}));
  EXPECT_EQ(out,
            "  origstatus  perm iperm\n"
            "     1 young      4     2\n"
            "     2 proven     1     4\n"
            "     3 young      5     5\n"
            "     4 proven     2     1\n"
            "     5 proven     3     3\n"
            "perm:    4   1   5   2   3\n"
            "iperm:   2   4   5   1   3\n");
  // Without a level nothing is printed.
  EXPECT_EQ(capture_stdout([&] { build_apy_perm(apy); }), "");

  // 101 animals: the permutation lines go on under their first values.
  apy_structure big;
  // A partition with core animals alone is accepted here, while the set-up stops on it.
  big.nGen = 101;
  big.nCore = 101;
  big.is_proven = std::vector<uint8_t>(101, 1);
  big.perm = big.iperm = std::vector<int32_t>(101, 0);
  const std::vector<std::string> lines = orvex::test::split_lines(capture_stdout([&] { build_apy_perm(big, 1); }));
  // One title, 101 rows, and two lines each for perm and iperm, as a line takes 100 values.
  ASSERT_EQ(lines.size(), 1u + 101u + 4u);
  // Six characters of label and 100 values of width four; the next line has six blanks in place of
  // the label and then value 101.
  EXPECT_EQ(lines[102].size(), 6u + 400u);
  EXPECT_EQ(lines[103], "       101");

  apy_structure absent;
  EXPECT_EQ(expect_stop([&] { build_apy_perm(absent); }),
            " ERROR: apy%is_proven, apy%perm, apy%iperm are not associated.\n");
  // A count of core animals that the flags do not bear out would place
  // animals outside the arrays.
  apy.nCore = 4;
  EXPECT_EQ(expect_stop([&] { build_apy_perm(apy); }),
            " ERROR: apy%nCore = 4 but 3 animals are flagged core in apy%is_proven.\n");
  // Back to the count the flags bear out, so that the next stop comes from the array length: perm
  // is left with 4 elements for nGen = 5.
  apy.nCore = 3;
  apy.perm->pop_back();
  EXPECT_EQ(expect_stop([&] { build_apy_perm(apy); }),
            " ERROR: apy%is_proven, apy%perm, apy%iperm do not hold apy%nGen = 5 elements.\n");
}

class ApySetup : public ::testing::Test {
 protected:
  // Units a test opened, such as 77 and 78 below, must not carry over into the next test.
  void TearDown() override { rt::reset_units_state(); }
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = dir_.path() + "/" + name;
    orvex::test::write_file(path, text);
    return path;
  }
  orvex::test::TempDir dir_;
};

TEST_F(ApySetup, ClassifiesPermutesReportsAndAllocatesTheBlocks) {
  const std::string xref = file("xref", "1 A1 0\n2 A2 1\n3 A3 0\r\n4 LongIdentifier123456789 1\n5 A5 1\n");
  apy_structure apy;
  apy.TauGpp = 3.0;  // reset by the set-up
  // No print level is passed, so this shows that the default one prints the rows, the counts and
  // the table. The last number of a row counts within its group: animal 4 is the second proven
  // one.
  const std::string out = capture_stdout([&] { setup_apy_from_condition(xref, 3, "core.eq.1", true, true, apy); });
  EXPECT_EQ(out,
            "     1:         1              A1; young      1\n"
            "     2:         2              A2; proven     1\n"
            "     3:         3              A3; young      2\n"
            "     4:         4LongIdentifier12; proven     2\n"
            "     5:         5              A5; proven     3\n"
            " Algorithm P&Y (APY) condition = core.eq.1; position=3\n"
            "   core/proven animals    =         3\n"
            "   non-core/young animals =         2\n"
            "  origstatus  perm iperm\n"
            "     1 young      4     2\n"
            "     2 proven     1     4\n"
            "     3 young      5     5\n"
            "     4 proven     2     1\n"
            "     5 proven     3     3\n"
            "perm:    4   1   5   2   3\n"
            "iperm:   2   4   5   1   3\n");
  // The fourth argument selects the method: true gives 2 with the blocks allocated, false gives 1
  // without them, as m1 shows below.
  EXPECT_EQ(apy.method, 2);
  EXPECT_EQ(apy.position, 3);
  EXPECT_EQ(apy.TauGpp, 1.0);
  EXPECT_EQ(apy.nGen, 5);
  EXPECT_EQ(apy.nCore, 3);
  EXPECT_EQ(apy.nYoung, 2);
  EXPECT_EQ(*apy.is_proven, (std::vector<uint8_t>{0, 1, 0, 1, 1}));
  // An ASSERT, because the next lines dereference the blocks. Their sizes follow the counts: 3 x 3
  // for Gpp, 3 x 2 for Gpy and 2 for Gyy.
  ASSERT_TRUE(apy.Gpp && apy.Gyy && apy.Gpy.owned());
  EXPECT_EQ(*apy.Gpp, runtime::Matrix<double>(3, 3));
  EXPECT_EQ(apy.Gpy.rows(), 3);
  EXPECT_EQ(apy.Gpy.cols(), 2);
  EXPECT_EQ(*apy.Gyy, std::vector<double>(2, 0.0));
  EXPECT_EQ(rt::unit_of_file(xref), -1);  // opened here, so closed again

  // Method 1: no blocks; young.ge.1 in column 3 flags the same animals as core.eq.1's complement.
  apy_structure m1;
  const std::string quiet =
      capture_stdout([&] { setup_apy_from_condition(xref, 3, "young.ge.1", false, true, m1, 0); });
  EXPECT_EQ(quiet, "");
  EXPECT_EQ(m1.method, 1);
  // Column 3 holds 0, 1, 0, 1, 1; values of 1 or more make an animal non-core, which leaves
  // animals 1 and 3 as core.
  EXPECT_EQ(*m1.is_proven, (std::vector<uint8_t>{1, 0, 1, 0, 0}));
  EXPECT_FALSE(m1.Gpp || m1.Gyy || m1.Gpy.present());

  // Gpy not loaded: the note at level 1, no Gpy.
  apy_structure m2;
  const std::string noted =
      capture_stdout([&] { setup_apy_from_condition(xref, 3, "p.eq.1", true, false, m2, 1); });
  EXPECT_NE(noted.find("iperm:   2   4   5   1   3\n NOTE: Gpy will not be loaded in memory.\n"),
            std::string::npos);
  EXPECT_FALSE(m2.Gpy.present());
  EXPECT_TRUE(m2.Gpp && m2.Gyy);
}

TEST_F(ApySetup, AFileOpenBeforeStaysOpenAndRewound) {
  const std::string xref = file("xref", "7 a 1\n\n8 b 0\n");  // a blank line: skipped by the count
  ASSERT_EQ(rt::open_unit(77, rt::OpenOptions::old_for_reading(xref)), 0);
  std::string line;
  // Moves the unit past the first line, so the set-up has to rewind before it counts.
  ASSERT_EQ(rt::read_line(77, line), 0);
  apy_structure apy;
  // The blank second line stops the classification at line 2.
  EXPECT_EQ(expect_stop([&] { setup_apy_from_condition(xref, 3, "core.eq.1", true, true, apy, 0); }),
            "ERROR: The XrefID has no enough columns.\n       At line         2\n");
  // Animals 7 and 8: a count that went on from the second line would have found one. It is stored
  // before the classification begins, so it can still be read after the stop.
  EXPECT_EQ(apy.nGen, 2);

  const std::string good = file("good", "7 a 1\n8 b 0\n");
  ASSERT_EQ(rt::open_unit(78, rt::OpenOptions::old_for_reading(good)), 0);
  // Both lines are read, which leaves the unit behind the last record when the set-up takes it
  // over.
  ASSERT_EQ(rt::read_line(78, line), 0);
  ASSERT_EQ(rt::read_line(78, line), 0);
  apy_structure ok;
  capture_stdout([&] { setup_apy_from_condition(good, 3, "core.eq.1", true, true, ok, 0); });
  EXPECT_EQ(rt::unit_of_file(good), 78);
  ASSERT_EQ(rt::read_line(78, line), 0);
  EXPECT_EQ(line, "7 a 1");
}

TEST_F(ApySetup, BadFilesStopWithTheirMessagesAndLineNumbers) {
  struct Case {
    const char* name;
    const char* text;
    int32_t position;
    const char* condition;
    std::string expected;
  };
  const Case cases[] = {
      {"two fields", "1 a 1\n2 b\n3 c 1\n", 3, "core.eq.1",
       "ERROR: The XrefID has no enough columns.\n       At line         2\n"},
      {"not an integer", "1 a 1\n2 b 0\n3 c 1.5\n", 3, "core.eq.1",
       "ERROR: The column   3 is not an integer value.\n       At line         3\n"},
      {"column 1 only", "1\n2\nx\n", 2, "core.eq.1",
       "ERROR: The XrefID has no enough columns.\n       At line         1\n"},
      // The count stops at the line without a leading integer: that line has
      // no place among the animals.
      {"line the count skipped", "1 a 1\n2 b 0\nxx c 1\n4 d 0\n", 3, "core.eq.1",
       "ERROR: The XrefID has no enough columns.\n       At line         3\n"},
      {"all core", "1 a 1\n2 b 1\n", 3, "core.eq.1",
       "     1:         1               a; proven     1\n"
       "     2:         2               b; proven     2\n"
       " Algorithm P&Y (APY) condition = core.eq.1; position=3\n"
       "   core/proven animals    =         2\n"
       "   non-core/young animals =         0\n"
       " ERROR: No core (or noncore) animals found.\n"},
      {"no animals", "x 1 1\n", 3, "young.ge.20", " ERROR: apy%nGen is 0 or apy%is_proven is not associated.\n"},
      {"position 0", "1 a 1\n2 b 0\n", 0, "core.eq.1", "ERROR: Invalid apy position\n"},
      {"position 65", "1 a 1\n2 b 0\n", 65, "core.eq.1",
       "ERROR: The XrefID has no enough columns.\n       At line         1\n"},
      {"bad condition", "1 a 1\n2 b 0\n", 3, "core.eq.", kFiveLines},
  };
  for (const Case& c : cases) {
    const std::string xref = file("xref", c.text);
    apy_structure apy;
    // "all core" runs at level 1 because the rows and counts printed before its error are part of
    // the expected text; the other cases run silently, which leaves the error alone to compare.
    const int32_t level = std::string(c.name) == "all core" ? 1 : 0;
    EXPECT_EQ(expect_stop([&] { setup_apy_from_condition(xref, c.position, c.condition, true, true, apy, level); }),
              c.expected)
        << c.name;
    // The cases share one path, so a unit left open on it by a stop must not be picked up by the
    // next case.
    rt::reset_units_state();
  }
  // This record stays without animals through the first stop, which the second check relies on.
  // The missing file is noticed before anything is reported, even at the default level.
  apy_structure apy;
  EXPECT_EQ(expect_stop([&] { setup_apy_from_condition(dir_.path() + "/none", 3, "core.eq.1", true, true, apy); }),
            " ERROR: XrefID file not found.\n");
  // The classification alone on a record without animals.
  EXPECT_EQ(expect_stop([&] { classify_apy_from_xrefid(10, apy); }),
            " ERROR: apy%nGen is 0 or apy%is_proven is not associated.\n");
}

}  // namespace
}  // namespace orvex::genomic
