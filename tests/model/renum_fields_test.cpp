// The renumbering outputs read back: field, table and pedigree files, the
// lookups of original identifiers, the random-effect check and their messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "model/model_parameters.h"
#include "model/options.h"
#include "model/renum_fields.h"
#include "model_test_util.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::model {
namespace {

namespace rt = orvex::runtime;
namespace hs = orvex::hashing;
using testing::read_text;
using testing::write_text;

// Groups and columns here pair with the table headers in kTables: field 2 with group 1 column 1,
// field 5 with group 1234567890 column 4. Fields 3 and 4 name pedigree files instead. Group
// 1234567890 has ten digits yet stays below the int32 limit of 2147483647.
const std::string kFields =
    "field variable origfield group column random effect file\n"
    "1 R 3 0 0 * cr *\n"
    "2 C 1 1 1 * cross *\n"
    "3 C 2 2 2 A cross ped/animals.ped\n"
    "4 c 5 3 3 a cross 'ped/sires.ped'\n"
    "5 m 4 1234567890 4 * cov *\n";

// In a header, words 3, 6, 8 and 12 carry the group, column, level count and effect number. The
// next line is a caption, then comes one line per level with the original code, an integer and the
// level number. Herd C/1 needs quotes for its blank; Reg/1 shows that a slash needs none.
const std::string kTables =
    "Effect group 1 column is 1 with 3 levels effect # 2\n"
    " original code level\n"
    "HerdA 5 1\n"
    "HerdB 8 2\n"
    "\"Herd C/1\" 9 3\n"
    "Effect group 1234567890 column is 4 with 2 levels effect # 5\n"
    " original code level\n"
    "Reg/1 1 1\n"
    "Reg/2 2 2\n";

// Word 1 is the animal's code, words 2 and 3 its parents, word 10 the original identifier. With
// five animals, the parent codes 6 and 7 lie above the last animal and so stand for unknown parent
// groups, looked up later as UPG@0001 and UPG@0002.
const std::string kAnimals =
    "1 0 0 0 0 0 0 0 0 ANIM001\n"
    "2 0 0 0 0 0 0 0 0 ANIM002\n"
    "3 1 2 0 0 0 0 0 0 ANIM003\n"
    "4 1 6 0 0 0 0 0 0 ANIM004\n"
    "5 3 7 0 0 0 0 0 0 ANIM005\n";

// Parents stay within the two animals, so this pedigree yields no groups and level 3 of its effect
// has no identifier.
const std::string kSires = "1 0 0 0 0 0 0 0 0 SIRE/1\n2 1 0 0 0 0 0 0 0 'SIRE 2'\n";

// A model of one trait whose effects sit at fields 2, 3, 4 and 5 (effect 4 a
// covariable nested in field 2, effect 5 one without nesting).
struct SmallModel {
  // The first index is the effect and the second, where there is one, the trait; both start at 1.
  Array<int32_t> eff_pos, nested_pos, effect_type, random_type;
  Array<std::string> random_file;
  SmallModel() {
    eff_pos.allocate(5, 1);
    nested_pos.allocate(5, 1);
    effect_type.allocate(5);
    // The last argument is the fill value, so effects not set below keep random type 1 and a file
    // name of 250 blanks.
    random_type.allocate(5, 1, 1, 1);
    random_file.allocate(5, 1, 1, std::string(250, ' '));
    // Effects 1 to 4 take fields 2 to 5. Effect 5 shares field 5 with effect 4, so the two differ
    // only in nesting: a level of effect 4 is looked up in field 2, while effect 5 has no field to
    // look in.
    for (int e = 1; e <= 4; ++e) eff_pos(e, 1) = e + 1;
    eff_pos(5, 1) = 5;
    effect_type(4) = 1;
    nested_pos(4, 1) = 2;
    effect_type(5) = 1;
    random_type(2) = 3;
    random_file(2) = rt::fixed_length("ped/animals.ped", 250);
    random_type(3) = 2;
  }
};

// Each test starts from a fresh directory with one valid set of files, then overwrites or removes
// what it needs. The file names are relative, so the reader finds them only because the working
// directory is changed before SetUp runs.
class RenumOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir.file("ped"));
    write_text(dir.file("quenty.fields"), kFields);
    write_text(dir.file("quenty.tables"), kTables);
    write_text(dir.file("ped/animals.ped"), kAnimals);
    write_text(dir.file("ped/sires.ped"), kSires);
  }
  // Unit state lives outside the fixture, so it is cleared here to keep one test's units from
  // reaching the next.
  void TearDown() override { rt::reset_units_state(); }
  // Leaves the output uncaptured so that expect_stop can wrap it; read_all is the capturing form
  // for runs that should succeed. The trailing blanks after quenty.fields are deliberate: the
  // progress line expected in ReadAndLookUp shows the name without them.
  void run_reader() {
    read_original_ids_info(fields, 5, model.eff_pos, model.nested_pos, model.effect_type, model.random_file,
                           "quenty.fields  ", "quenty.tables", model.random_type);
  }
  void read_all() {
    out = test::capture_stdout([&] { run_reader(); });
  }
  test::TempDir dir{"orvex_model_"};
  // Built from dir.path(), so it must be declared after dir; it is then also destroyed before the
  // directory object.
  testing::ChangeDir cd{dir.path()};
  SmallModel model;
  std::vector<renum_field> fields;
  std::string out;
};

// Follows one successful read through to the lookups by effect and by field, then reads a second
// set of files into the same list.
TEST_F(RenumOutputs, ReadAndLookUp) {
  read_all();
  EXPECT_EQ(out,
            " Reading original IDs information\n"
            "  Reading the field file: quenty.fields\n"
            "  Reading the table file: quenty.tables\n"
            "  Reading the pedigree file\n"
            " \n");
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[0].var_type, 1);
  EXPECT_EQ(fields[3].var_type, 2);
  EXPECT_EQ(fields[4].var_type, 2);
  EXPECT_EQ(fields[4].group, 1234567890);  // the whole word
  EXPECT_EQ(fields[3].random_code, 3);
  EXPECT_EQ(fields[4].effect_code, 2);
  EXPECT_EQ(fields[2].file, "ped/animals.ped");  // unquoted, slash kept
  EXPECT_EQ(fields[3].file, "ped/sires.ped");    // quoted
  EXPECT_EQ(fields[0].ids.status, 0);            // no table: uninitialised

  // Effect 1 goes through field 2 to the herd table, where level 4 is past the last of three.
  // Effect 2 goes to the animal pedigree: 1 to 5 are animals, 6 and 7 groups, 8 nothing. Effect 4
  // resolves through its nesting field, so level 2 is HerdB. Effect 5 has no nesting and gives the
  // fixed word reg, even for level 99.
  struct Lookup {
    int32_t effect, level;
    std::string id;
    bool found;
  } lookups[] = {
      {1, 1, "HerdA", true},    {1, 3, "Herd C/1", true}, {1, 4, "NA", false},  {2, 5, "ANIM005", true},
      {2, 6, "UPG@0001", true}, {2, 7, "UPG@0002", true}, {2, 8, "NA", false},  {3, 2, "SIRE 2", true},
      {3, 1, "SIRE/1", true},   {4, 2, "HerdB", true},    {5, 99, "reg", true},
  };
  for (const Lookup& l : lookups) {
    // Both outputs start with values that would fail the checks, so a call that leaves either one
    // untouched is noticed. The caller's string length sets the width: the result must come back
    // blank-padded to 12.
    std::string id(12, 'x');
    bool found = !l.found;
    original_id_of_level(fields, l.effect, l.level, 1, model.eff_pos, model.nested_pos, model.effect_type, id,
                         found);
    EXPECT_EQ(id, rt::fixed_length(l.id, 12)) << l.effect << " " << l.level;
    EXPECT_EQ(found, l.found);
  }
  // Taken before the failing lookups, to compare with the count after code 77 has been looked up
  // in the same table.
  const int32_t filled = fields[1].ids.nfilled;
  std::string id(5, ' ');
  bool found = true;
  // Position 0 means the effect is absent for this trait; the lookup answers NA and does not stop.
  model.eff_pos(1, 1) = 0;
  original_id_of_level(fields, 1, 1, 1, model.eff_pos, model.nested_pos, model.effect_type, id, found);
  EXPECT_EQ(id, "NA   ");
  EXPECT_FALSE(found);
  // Field 0 is answered with NA, unlike 6 and -1 below, which fall outside the list of five and
  // stop the program.
  original_id_of_field(fields, 0, 1, id, found);
  EXPECT_EQ(id, "NA   ");
  // Asked by field, the table of field 5 is used and level 1 gives Reg/1, whereas effect 5 on the
  // same field gave reg.
  original_id_of_field(fields, 5, 1, id, found);
  EXPECT_EQ(id, "Reg/1");
  original_id_of_field(fields, 2, 77, id, found);  // no entry is added
  EXPECT_EQ(fields[1].ids.nfilled, filled);
  EXPECT_NE(test::expect_stop([&] { original_id_of_field(fields, 6, 1, id, found); }).find("not in the field list"),
            std::string::npos);
  EXPECT_NE(
      test::expect_stop([&] { original_id_of_field(fields, -1, 1, id, found); }).find("not in the field list"),
      std::string::npos);
  // A field without a table: the keyed table's state message.
  EXPECT_NE(test::expect_stop([&] { original_id_of_field(fields, 1, 1, id, found); }).find("incorrect state"),
            std::string::npos);

  // A second reading with other files replaces the list.
  write_text(dir.file("two.fields"), "h\n1 R 3 0 0 * cr *\n2 C 1 1 1 * cross *\n");
  // The table file must exist but may be empty: field 2 then simply gets no levels, and the read
  // still completes.
  write_text(dir.file("two.tables"), "");
  SmallModel one;
  Array<int32_t> pos;
  pos.allocate(1, 1);
  pos(1, 1) = 2;
  Array<int32_t> type;
  type.allocate(1, 1, 1, 1);
  test::capture_stdout([&] {
    read_original_ids_info(fields, 1, pos, one.nested_pos, one.effect_type, one.random_file, "two.fields",
                           "two.tables", type);
  });
  // The size follows the two records of the new file, not the five of the earlier read.
  EXPECT_EQ(fields.size(), 2u);
}

// The expected sizes fit the level count divided by 0.7, cut to an integer, plus one, with a
// minimum of 1000. So 700 gives 1000 + 1 = 1001, 1000 gives 1428 + 1 = 1429, and 10 would give 15
// but is raised to 1000.
TEST_F(RenumOutputs, TableSizes) {
  EXPECT_EQ(id_table_size(700), 1001);
  EXPECT_EQ(id_table_size(1000), 1429);
  EXPECT_EQ(id_table_size(10), 1000);
  EXPECT_EQ(id_table_size(0), 1000);
  // Only the first word and the numbers at words 3, 6, 8 and 12 matter; the words between them are
  // arbitrary here, and so is the caption line.
  std::string block = "Effect group 1 column x 1 y 700 a b c 2\nskip\n";
  // Level numbers run 1, 2, 3 and so on because the reader refuses a table whose levels are out of
  // sequence.
  for (int l = 1; l <= 700; ++l) block += "L" + std::to_string(l) + " 0 " + std::to_string(l) + "\n";
  write_text(dir.file("t700"), block);
  std::vector<renum_field> f(1);
  f[0].group = 1;
  f[0].column = 1;
  read_table_files("t700", f);
  // The table is sized from the header's 700 before filling; 700 filled entries then show that no
  // level was lost or merged.
  EXPECT_EQ(f[0].ids.nrec, 1001);
  EXPECT_EQ(f[0].ids.nfilled, 700);
}

TEST_F(RenumOutputs, HeaderWordsKeptToSixteenCharacters) {
  // Each header word is read from its first 16 characters only: a 17th
  // character, digit or not, is not part of it.
  const std::string rest =
      " group 00000000000000012 x y 0000000000000001z w 00000000000000023 a b c 7\n"
      "skip\n"
      "Lone +4 1\nLtwo -0 2\n";
  std::vector<renum_field> f(1);
  f[0].group = 1;
  f[0].column = 1;
  // The first 16 characters are EffectAndMoreTex, which is not the word Effect, so the header is
  // refused.
  write_text(dir.file("cut"), "EffectAndMoreText" + rest);
  EXPECT_NE(test::expect_stop([&] { read_table_files("cut", f); }).find("invalid table file\n"), std::string::npos);
  rt::reset_units_state();
  // Now only the numbers are cut: 00000000000000012 becomes 1, 0000000000000001z becomes 1 and
  // 00000000000000023 becomes 2. Uncut, they would be group 12, an invalid column and 23 levels.
  // The signed middle values +4 and -0 must also read as integers.
  write_text(dir.file("cut"), "Effect" + rest);
  read_table_files("cut", f);  // group 1, column 1, two levels
  EXPECT_EQ(f[0].ids.nfilled, 2);
  std::string id(4, ' ');
  bool found = false;
  original_id_of_field(f, 1, 2, id, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(id, "Ltwo");
}

// The optional third argument is an open unit on which the reader echoes a heading and each record
// in fixed columns.
TEST_F(RenumOutputs, FieldEcho) {
  std::vector<renum_field> f(5);
  rt::OpenOptions o;
  o.file = dir.file("echo.txt");
  ASSERT_EQ(rt::open_unit(30, o), 0);
  read_field_file("quenty.fields", f, 30);
  // Closed before the file is read back, so that the comparison sees the complete echo.
  rt::close_unit(30);
  // The file column is 128 characters wide and an asterisk takes one of them. File names are
  // echoed without quotes, hence 128 - 15 for ped/animals.ped and 128 - 13 for ped/sires.ped.
  const std::string pad(128 - 1, ' ');
  EXPECT_EQ(read_text(dir.file("echo.txt")),
            "field     variable  origfield     group    column random    effect     file\n"
            "    1 R                     3         0         0 *         cr         *" +
                pad +
                "\n"
                "    2 C                     1         1         1 *         cross      *" +
                pad +
                "\n"
                "    3 C                     2         2         2 A         cross      ped/animals.ped" +
                std::string(128 - 15, ' ') +
                "\n"
                "    4 c                     5         3         3 a         cross      ped/sires.ped" +
                std::string(128 - 13, ' ') +
                "\n"
                "    5 m                     41234567890         4 *         cov        *" +
                pad + "\n");  // I10 filled
}

// Each case breaks one of the three files and expects the matching stop. Where a record has two
// faults, the earlier check decides: variable type X is reported although group a is not a number
// either.
TEST_F(RenumOutputs, MessagesOfBrokenFiles) {
  struct Case {
    std::string fields, tables, animals;
    std::string message;
  } cases[] = {
      {"", kTables, kAnimals, "Invalid field file"},
      {"h\n1 R 3 0 0 * cr *\n\n2 C 1 1 1 * cross *\n", kTables, kAnimals, "Invalid field file"},
      {"h\n1 R 3 0 0 * cr\n", kTables, kAnimals, "Invalid field file"},
      {"h\n1 X 3 a 0 * cr *\n", kTables, kAnimals, "Unknown variable type"},
      {"h\n1 R 3x 0 0 * cr *\n", kTables, kAnimals, "Invalid original field"},
      {"h\n1 R 3 g 0 * cr *\n", kTables, kAnimals, "Invalid group field"},
      {"h\n1 R 3 12345678901 0 * cr *\n", kTables, kAnimals, "Invalid group field"},
      {"h\n1 R 3 0 c * cr *\n", kTables, kAnimals, "Invalid column field"},
      {"h\n1 R 3 0 0 Q cr *\n", kTables, kAnimals, "Unknown random type"},
      {"h\n1 R 3 0 0 * CR *\n", kTables, kAnimals, "Unknown effect type"},
      {kFields, "effect group 1 column is 1 with 3 levels effect # 2\n", kAnimals, "invalid table file"},
      {kFields, "Effect group x column is 1 with 3 levels effect # 2\n", kAnimals, "invalid group number"},
      {kFields, "Effect group 1 column is y with 3 levels effect # 2\n", kAnimals, "invalid column number"},
      {kFields, "Effect group 1 column is 1 with z levels effect # 2\n", kAnimals, "invalid level number"},
      {kFields, "Effect group 1 column is 1 with 3 levels effect # e\n", kAnimals, "invalid effect number"},
      {kFields, "Effect group 9 column is 1 with 3 levels effect # 2\n", kAnimals,
       "table not conformable to the field-list"},
      {kFields, "Effect group 1 column is 1 with 3 levels effect # 2\nx\nA 1 1\nB 2 2\n", kAnimals,
       "table file too short"},
      {kFields, "Effect group 1 column is 1 with 3 levels effect # 2\nx\nA 1 1\nB 2 3\n", kAnimals,
       "table not sorted"},
      // The unused middle value of a level line must still read as an integer.
      {kFields, "Effect group 1 column is 1 with 3 levels effect # 2\nx\nA q 1\nB 2 2\nC 3 3\n", kAnimals,
       "table file too short"},
      {kFields, "Effect group 1 column is 1 with 3 levels effect # 2\nx\nA 1 1\nB 2 2\nC 3.5 3\n", kAnimals,
       "table file too short"},
      // A level count the file cannot hold stops before the table is sized.
      {kFields, "Effect group 1 column is 1 with 2000000000 levels effect # 2\nx\nA 1 1\n", kAnimals,
       "table file too short"},
      // Header words are cut to 16 characters before they are checked.
      {kFields, "Effect group 1 column is 1 with 3 levels effect # 0000000000000002x\nx\n", kAnimals,
       "table file too short"},
      {kFields, "Effect group 1 column is 1 with 3 levels effect # 1234567890123456x\n", kAnimals,
       "invalid effect number"},
      {kFields, "Effect group 1 column is 1 with 3 levels effect # 123456789012345x7\n", kAnimals,
       "invalid effect number"},
      {kFields, "Effect group 1 column is 1 with 0 levels effect # 2\nx\n", kAnimals, "internal error 1"},
      {kFields, kTables, "", "empty pedigree: ped/animals.ped"},
      {kFields, kTables, "\n  \n", "internal error 2"},
      {kFields, kTables, "1 0 0 0 0 0 0 0 0 A\n2 0 x 0 0 0 0 0 0 B\n",
       "pedigree file read error: ped/animals.ped, line 2"},
      {kFields, kTables, "0 0 0 0 0 0 0 0 0 A\n", "pedigree file read error: ped/animals.ped, line 1"},
      // One stray parent code cannot make a group entry for every code below it.
      {kFields, kTables, "1 0 0 0 0 0 0 0 0 A\n2 1 50000000 0 0 0 0 0 0 B\n",
       "parent code 50000000 in line 2 is above every unknown parent group of 2 animals: ped/animals.ped"},
      {kFields, kTables, "3 0 0 0 0 0 0 0 0 A\n1 2147483647 0 0 0 0 0 0 0 B\n",
       "parent code 2147483647 in line 2 is above every unknown parent group of 2 animals: ped/animals.ped"},
      {kFields, kTables, "1 0 0 0 0 0 0 0 0 " + std::string(41, 'L') + "\n",
       " insert_el_char: field \"orig\"  value: \"" + std::string(41, 'L') +
           "\" greater than field size:           40"},
  };
  // The three files are rewritten for each case, so no damage carries over from the case before;
  // ped/sires.ped stays as SetUp wrote it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    write_text(dir.file("quenty.fields"), c.fields);
    write_text(dir.file("quenty.tables"), c.tables);
    write_text(dir.file("ped/animals.ped"), c.animals);
    const std::string got = test::expect_stop([&] { run_reader(); });
    // The leading newline requires the message to begin a line after the progress output, rather
    // than appear somewhere inside another message.
    EXPECT_NE(got.find("\n" + c.message), std::string::npos) << got;
    rt::reset_units_state();
  }
  std::filesystem::remove(dir.file("quenty.fields"));
  EXPECT_NE(test::expect_stop([&] { run_reader(); }).find("\nNo field file found\n"), std::string::npos);
  // A file that opens but cannot be read (a directory) stops instead of
  // reading as an empty table.
  std::filesystem::create_directory(dir.file("quenty.fields"));
  EXPECT_NE(test::expect_stop([&] { run_reader(); }).find("\nError reading file "), std::string::npos);
  rt::reset_units_state();
  // The directory has to go before a regular file can be written under the same name.
  std::filesystem::remove(dir.file("quenty.fields"));
  write_text(dir.file("quenty.fields"), kFields);
  // From here one file is missing at a time, in the order of reading: the file removed before is
  // restored first, or its own message would come up instead.
  std::filesystem::remove(dir.file("quenty.tables"));
  EXPECT_NE(test::expect_stop([&] { run_reader(); }).find("\nno table file\n"), std::string::npos);
  write_text(dir.file("quenty.tables"), kTables);
  // The last case of the loop left an identifier of 41 characters here. It must be replaced, since
  // the animals are read before the sires and would stop the run first.
  write_text(dir.file("ped/animals.ped"), kAnimals);
  std::filesystem::remove(dir.file("ped/sires.ped"));
  EXPECT_NE(test::expect_stop([&] { run_reader(); }).find("\npedigree file not found: ped/sires.ped\n"),
            std::string::npos);
  // Room for one record against five in the file: the reader must stop rather than grow the list
  // or write past its end.
  std::vector<renum_field> small(1);
  write_text(dir.file("big.fields"), kFields);
  EXPECT_EQ(test::expect_stop([&] { read_field_file("big.fields", small); }), "Field file too big\n");
}

TEST_F(RenumOutputs, RandomFieldChecks) {
  std::vector<renum_field> f(5);
  read_field_file("quenty.fields", f);
  // The cases alter effect 2 only. Position 3 leads to the field that names ped/animals.ped. An
  // empty name, the word FILE and trailing blanks pass, but a difference in letter case does not.
  // Position 9 is beyond the five fields.
  struct Case {
    int32_t type, effect_type;
    std::string random_file;
    int32_t position;     // of effect 2
    std::string message;  // empty: passes
  } cases[] = {
      {3, 0, "ped/animals.ped", 3, ""},
      {3, 0, "", 3, ""},
      {3, 0, "FILE", 3, ""},
      {3, 0, "ped/animals.ped  ", 3, ""},
      {3, 0, "other.ped", 2, ""},  // field 2 names no file
      {3, 0, "PED/animals.ped", 3,
       "  Pedigree file not match between parameter file and quenty.fields \n     ped/animals.ped "
       "PED/animals.ped\n"},
      {7, 0, "", 3, " unimplemented random type           7 for effect:           2\n"},
      {16, 0, "", 3, " unimplemented random type          16 for effect:           2\n"},
      {0, 0, "", 3, " unimplemented random type           0 for effect:           2\n"},
      {3, 2, "", 3, " unknown\n"},
      {1, 0, "", 0, " Error getting column number for random effect           0\n"},
      {3, 0, "x", 9, " Field           9 of random effect           2 is not in quenty.fields\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh model for each case, so that effects 1 and 3, which are checked in the same call,
    // keep valid settings.
    SmallModel m;
    m.random_type(2) = c.type;
    m.effect_type(2) = c.effect_type;
    m.random_file(2) = rt::fixed_length(c.random_file, 250);
    m.eff_pos(2, 1) = c.position;
    auto run = [&] {
      check_random_fields(f, 3, m.eff_pos, m.nested_pos, m.effect_type, m.random_file, m.random_type);
    };
    if (c.message.empty()) {
      // A passing check must also be silent.
      EXPECT_EQ(test::capture_stdout(run), "");
    } else {
      EXPECT_EQ(test::expect_stop(run), c.message);
    }
  }
  // The largest position over the traits is the effect's field.
  Array<int32_t> pos, nested, type, rtype;
  Array<std::string> files;
  pos.allocate(1, 2);
  // Field 2 names no file and would pass with any name, as the other.ped case above shows. Only by
  // taking the larger position, 3, does the check meet ped/animals.ped and report the mismatch.
  pos(1, 1) = 2;
  pos(1, 2) = 3;
  nested.allocate(1, 2);
  type.allocate(1);
  rtype.allocate(1, 1, 1, 3);
  files.allocate(1, 1, 1, rt::fixed_length("ped/other.ped", 20));
  EXPECT_EQ(
      test::expect_stop([&] { check_random_fields(f, 1, pos, nested, type, files, rtype); }),
      "  Pedigree file not match between parameter file and quenty.fields \n     ped/animals.ped ped/other.ped\n");
}

// A mixed-model program's use of the library: the parameter file, its report
// and options, then the renumbering outputs and results reported by code.
TEST_F(RenumOutputs, MixedModelDriver) {
  write_text(dir.file("data.txt"), "1 1 1 1 1\n");
  // The level counts agree with the fixture's files: 3 herds, 7 for five animals plus two groups,
  // and 2 sires. The two options carry the names of the renumbering files to the reader.
  write_text(dir.file("model.par"),
             "DATAFILE\ndata.txt\nNUMBER_OF_TRAITS\n1\nNUMBER_OF_EFFECTS\n3\nOBSERVATION(S)\n1\nWEIGHT(S)\n\n"
             "EFFECTS:\n2 3 cross\n3 7 cross\n4 2 cross\nRANDOM_RESIDUAL\n1.0\n"
             "RANDOM_GROUP\n2\nRANDOM_TYPE\nadd_animal\nFILE\nped/animals.ped\n(CO)VARIANCES\n0.5\n"
             "RANDOM_GROUP\n3\nRANDOM_TYPE\nadd_sire\nFILE\nped/sires.ped\n(CO)VARIANCES\n0.2\n"
             "OPTION fieldfile quenty.fields\nOPTION tablefile quenty.tables\n");
  std::string report;
  std::string field_file, table_file;
  const std::string log = test::capture_stdout([&] {
    read_parameter_file("model.par", 0);
    print_model("driver");
    WordList w(1, 100);
    int32_t count = 0;
    get_option("fieldfile", count, std::nullopt, &w);
    // Inside a lambda a failed ASSERT leaves only the lambda; the checks after the capture still
    // run.
    ASSERT_EQ(count, 1);
    // Copied out at once, because the same word list is passed again for the next option.
    field_file = w[0];
    get_option("tablefile", count, std::nullopt, &w);
    table_file = w[0];
    check_options_valid({"fieldfile", "tablefile"});
    const model_parameters& m = model_state();
    read_original_ids_info(fields, m.neff, m.eff_pos, m.nested_pos, m.effect_type, m.random_file, field_file,
                           table_file, m.random_type);
  });
  EXPECT_NE(log.find(" Type of Random Effect:      additive sire\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  Reading the table file: quenty.tables\n"), std::string::npos);
  const model_parameters& m = model_state();
  struct Result {
    int32_t effect, level;
    std::string id;
  } results[] = {{1, 2, "HerdB"}, {2, 5, "ANIM005"}, {2, 6, "UPG@0001"}, {3, 2, "SIRE 2"}, {3, 3, "NA"}};
  for (const Result& r : results) {
    std::string id(20, ' ');
    bool found = false;
    original_id_of_level(fields, r.effect, r.level, 1, m.eff_pos, m.nested_pos, m.effect_type, id, found);
    EXPECT_EQ(rt::trim_right(id), r.id);
  }
  // The model state is global and the fixture's TearDown does not reset it, so the test does so
  // itself.
  reset_model_state();
}

// Blanks, tabs and commas separate words, and a slash is an ordinary character. Blanks around a
// comma belong to that separator, two commas in a row give an empty word, and a doubled quote
// inside quotes stands for one.
TEST(ListWords, QuotesCommasAndSlashes) {
  EXPECT_EQ(list_words("  a/b, 'c d' ,\"e\"\"f\",,g\th"),
            (std::vector<std::string>{"a/b", "c d", "e\"f", "", "g", "h"}));
  // A blank line gives no words at all, not one empty word.
  EXPECT_EQ(list_words("   "), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvex::model
