// Tests of the keyed record table: declaration and layout, insertion and
// growth points, field access and finds, the walk, printing and sorting, and
// the set-up and data files in text and binary form.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "../common/test_files.h"
#include "hashing/db_hash.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace h = orvex::hashing;
namespace rt = orvex::runtime;
namespace fs = std::filesystem;

namespace {

using orvex::test::captured_stdout;

// Right-justifies a number in 12 columns, as the printed messages do: 100 gets nine blanks in
// front. The length test comes before the subtraction because size() is unsigned and 12 - size
// would wrap for longer numbers.
std::string i12(long long v) {
  std::string s = std::to_string(v);
  return std::string(s.size() < 12 ? 12 - s.size() : 0, ' ') + s;
}

// Every test runs in a fresh working directory of its own: growth writes its
// scratch files there.
class DbHash : public testing::Test {
 protected:
  // Order matters: the old directory is saved before the change, and stops are turned into
  // exceptions so that expect_stop can catch them. The hash switches belong to no single table, so
  // each test starts from their reset state.
  void SetUp() override {
    old_ = fs::current_path();
    tmp_ = std::make_unique<orvex::test::TempDir>("orvex_db_hash_");
    dir_ = tmp_->path();
    fs::current_path(dir_);
    rt::set_stop_throws(true);
    h::reset_db_hash_state();
  }
  // Undoes SetUp. The working directory is restored before the temporary one is released, so the
  // process does not stand in a directory that is going away.
  void TearDown() override {
    rt::set_stop_throws(false);
    h::reset_db_hash_state();
    rt::reset_units_state();
    fs::current_path(old_);
    tmp_.reset();
  }
  // A table with "OrigID" (25 characters) as index and an "int" field "ren".
  static void id_table(h::db_hash& t, int32_t size) {
    // The calls must come in this order: fields, then index, then align_db, which closes the
    // declaration and sizes the table. The 25 characters take 7 words at 4 a word, and ren takes
    // the eighth.
    h::init_db(t);
    h::add_fields(t, "OrigID", "char", 25);
    h::add_fields(t, "ren", "int");
    h::set_index(t, "OrigID");
    h::align_db(t, size);
  }
  // Expects `call` to stop after printing exactly `message`.
  template <class F>
  void expect_stop(F call, const std::string& message) {
    // Capturing starts before the call, and the whole output is compared, so an extra line fails
    // as well as a different one. The throw needs the mode set in SetUp.
    testing::internal::CaptureStdout();
    EXPECT_THROW(call(), rt::StopCalled);
    EXPECT_EQ(captured_stdout(), message);
  }
  fs::path old_, dir_;
  std::unique_ptr<orvex::test::TempDir> tmp_;
};

}  // namespace

TEST_F(DbHash, LayoutPutsIndexFirst) {
  h::db_hash t;
  h::init_db(t);
  h::add_fields(t, "ren", "integer");
  h::add_fields(t, "OrigID", "character", 25);
  h::add_fields(t, "w", "real");
  h::set_index(t, "OrigID");
  testing::internal::CaptureStdout();
  // Before align_db the positions are still 0, and the type words are stored under short names:
  // integer prints as int, character as char.
  h::print_db_status(t);
  EXPECT_EQ(captured_stdout(),
            " db_hash: status:accepting field definitions\n"
            " field name  type   length   pos1  pos2\n"
            " ren      int        1       0       0\n"
            " OrigID   char      25       0       0\n"
            " w        real       1       0       0\n"
            "  index variable: OrigID  \n"
            " number of entries:" +
                i12(0) + "\n number of filled entries:" + i12(0) + "\n");
  // Positions are given out here, index first whatever the order of declaration: OrigID takes
  // words 1 to 7, then ren word 8 and w word 9. The table is one flat array, 9 words by 100
  // records = 900.
  h::align_db(t, 100);
  EXPECT_EQ(t.status, 2);
  EXPECT_EQ(t.nwords, 9);
  EXPECT_EQ(t.fields[1].first, 1);
  EXPECT_EQ(t.fields[1].last, 7);
  EXPECT_EQ(t.fields[0].first, 8);
  EXPECT_EQ(t.fields[2].first, 9);
  EXPECT_EQ(t.nrec, 100);
  EXPECT_EQ(t.table.size(), 900u);
  h::db_hash u;
  testing::internal::CaptureStdout();
  h::print_db_status(u);
  EXPECT_EQ(captured_stdout(), " db_hash:  uninitialized\n");
}

TEST_F(DbHash, DefinitionMisuseStops) {
  struct Case {
    void (*call)(h::db_hash&);
    std::string message;
  };
  const Case cases[] = {
      {[](h::db_hash& t) { h::add_fields(t, "ninechars", "int"); },
       " dbhash: len of field name >8; name=ninechars\n"},
      {[](h::db_hash& t) { h::add_fields(t, "x", "CHAR", 5); }, " db_hash: unknown field type: CHAR\n"},
      {[](h::db_hash& t) { h::add_fields(t, "x", "char"); }, " db_hash: length of field missing for field x\n"},
      {[](h::db_hash& t) { h::add_fields(t, "x", "char", 41); },
       " db_hash: length of field greater that maximum allowed x" + i12(41) + i12(40) + "\n"},
      {[](h::db_hash& t) { h::set_index(t, "nope"); }, " db_hash: field nope does not exist\n"},
      {[](h::db_hash& t) { h::align_db(t, 10); }, " db_hash: index not defined\n"},
      {[](h::db_hash& t) {
         h::set_index(t, "a");
         h::set_index(t, "a");
       },
       " db_hash: index has already been set to: a       \n"},
      {[](h::db_hash& t) { h::add_fields(t, "x", "char", 0); },
       " ERROR: add_fields: length of field below 1 for field x\n"},
  };
  for (const Case& c : cases) {
    h::db_hash t;
    h::init_db(t);
    h::add_fields(t, "a", "int");
    expect_stop([&] { c.call(t); }, c.message);
  }
  h::db_hash t;
  h::init_db(t);
  expect_stop([&] { h::align_db(t, 10); }, "  db_hash: fields not defined\n");
  // f0 to f39 use up the 40 places, so g is the forty-first. The stop just above left the table
  // usable for this.
  for (int i = 0; i < 40; ++i) h::add_fields(t, "f" + std::to_string(i), "int");
  expect_stop([&] { h::add_fields(t, "g", "int"); }, " dbhash:maximum number of fields:" + i12(40) + "\n");
  // 8 characters followed by blanks are accepted; a 40-character field too.
  h::db_hash u;
  h::add_fields(u, "eightchr   ", "cha", 40);
  h::set_index(u, "eightchr");
  h::align_db(u, 4);
  expect_stop([&] { h::add_fields(u, "late", "int"); }, " add_fields: all fields already declared; name=late\n");
  expect_stop([&] { h::set_index(u, "eightchr"); }, " set_index: index already set\n");
}

TEST_F(DbHash, Pow2SwitchAndSecondModule) {
  testing::internal::CaptureStdout();
  h::select_db_hash_function("new");
  EXPECT_EQ(captured_stdout(), "\n Using Jenkins hash function\n");
  // Pairs of requested and resulting size: with the switch on a request is rounded up to a power
  // of two, 100 to 128, while 128 stays. A request of 1 gives 1 although next_pow2(1) below
  // returns 0.
  const int32_t sizes[][2] = {{100, 128}, {128, 128}, {1, 1}, {3, 4}};
  for (const auto& s : sizes) {
    h::db_hash t;
    h::add_fields(t, "k", "int");
    h::set_index(t, "k");
    h::align_db(t, s[0]);
    EXPECT_EQ(t.nrec, s[1]);
  }
  h::db_hash longer;
  h::add_fields(longer, "k", "cha", 41);  // long text fields are allowed with the switch on
  testing::internal::CaptureStdout();
  h::select_db_hash_function("old");
  EXPECT_EQ(captured_stdout(), "\n Using prime hash function\n");
  EXPECT_EQ(h::next_pow2(100), 128);
  EXPECT_EQ(h::next_pow2(2), 2);
  EXPECT_EQ(h::next_pow2(1), 0);
  expect_stop([] { h::select_db_hash_function("xyz"); }, " wrong parameter\n");

  h::db_hash second;
  second.second_module = true;
  // The flag on the table gives the long field and the power-of-two size although the old function
  // was selected again just above. 58 characters need 15 words, and these hold 60 characters,
  // hence the limit between 60 and 61 at the end.
  h::add_fields(second, "k", "cha", 58);
  h::set_index(second, "k");
  h::align_db(second, 100);
  EXPECT_EQ(second.nrec, 128);
  testing::internal::CaptureStdout();
  for (int i = 1; i <= 103; ++i) h::insert_el_char(second, "k", "key" + std::to_string(i));
  EXPECT_EQ(captured_stdout(), " table expanded from " + i12(128) + "  to " + i12(256) + "  records\n");
  EXPECT_TRUE(second.second_module);
  EXPECT_EQ(second.nrec, 256);
  EXPECT_TRUE(h::find_el_char(second, "key77"));
  // Up to the field's words is allowed there, beyond is refused.
  h::insert_el_char(second, "k", std::string(60, 'x'));
  expect_stop([&] { h::insert_el_char(second, "k", std::string(61, 'x')); },
              " insert_el_char: field \"k\"  value: \"" + std::string(61, 'x') +
                  "\" greater than field size: " + i12(58) + "\n");
}

TEST_F(DbHash, TextIndexEncodingAndLimits) {
  h::db_hash t;
  id_table(t, 100);
  h::insert_el_char(t, "OrigID", "abc");
  const int32_t slot = t.current;
  ASSERT_GT(slot, 0);
  const int32_t* rec = t.record(slot);
  // The first character sits in the lowest byte: a, b, c are 0x61, 0x62, 0x63, and a blank, 0x20,
  // fills the fourth. The other six words of the field are blanks too.
  EXPECT_EQ(rec[0], 0x20636261);
  for (int w = 1; w < 7; ++w) EXPECT_EQ(rec[w], 0x20202020);
  h::insert_el_int(t, "ren", 5);
  // Trailing blanks are not part of a key, so this selects the existing record instead of adding
  // one, and ren keeps its 5.
  h::insert_el_char(t, "OrigID", "abc      ");
  EXPECT_EQ(t.current, slot);
  EXPECT_EQ(t.nfilled, 1);
  int32_t ren = 0;
  h::get_el_int(t, "ren", ren);
  EXPECT_EQ(ren, 5);
  h::insert_el_char(t, "OrigID", " abc");
  EXPECT_NE(t.current, slot);
  EXPECT_EQ(t.nfilled, 2);
  // Length is measured without trailing blanks: 28 characters pass here because 25 remain, and 26
  // letters do not.
  h::insert_el_char(t, "OrigID", std::string(25, 'z') + "   ");
  expect_stop([&] { h::insert_el_char(t, "OrigID", std::string(26, 'z')); },
              " insert_el_char: field \"OrigID\"  value: \"" + std::string(26, 'z') +
                  "\" greater than field size: " + i12(25) + "\n");
  expect_stop([&] { h::insert_el_char(t, "ren", "x"); }, " insert_el_char: field \"ren\" not alphanumeric\n");
  expect_stop([&] { h::insert_el_real(t, "ren", 1.0f); }, " insert_el_char: field ren not real\n");
  expect_stop([&] { h::insert_el_int(t, "OrigID", 1); }, " insert_el_char: field OrigID not integer\n");
  expect_stop([&] { h::insert_el_int(t, "nope", 1); }, " db_hash: field nope nonexistent\n");
  expect_stop([&] { h::insert_el_char(t, "nope  ", "x"); }, " db_hash: field \"nope\" nonexistent\n");

  h::db_hash fresh;
  id_table(fresh, 10);
  expect_stop([&] { h::insert_el_int(fresh, "ren", 1); },
              " db_hash: insertion of non-index field before any index entry\n");
  h::db_hash undeclared;
  expect_stop([&] { h::insert_el_int(undeclared, "ren", 1); },
              " incorrect state for subroutine/function insert_el\n the status is " + i12(0) + "  and should be >" +
                  i12(-2) + "\n");
}

TEST_F(DbHash, AllZeroIndexValueIsRefused) {
  h::db_hash t;
  h::init_db(t);
  h::add_fields(t, "k", "int");
  h::add_fields(t, "r", "real");
  h::set_index(t, "k");
  h::align_db(t, 10);
  // An integer 0 fills the one-word key with zeros, which is also what an empty record holds, so
  // the value is refused and the count stays 0. Short text keys do not meet this, since blanks pad
  // them.
  expect_stop([&] { h::insert_el_int(t, "k", 0); },
              " ERROR: insert_el: an index value whose words are all zero cannot be stored\n");
  EXPECT_EQ(t.nfilled, 0);
  EXPECT_FALSE(h::find_el_int(t, 0));
}

TEST_F(DbHash, GrowthAtSeventyPercentWithMessageAndNoFilesLeft) {
  h::db_hash t;
  id_table(t, 100);
  testing::internal::CaptureStdout();
  for (int i = 1; i <= 70; ++i) {
    h::insert_el_char(t, "OrigID", "animal" + std::to_string(i));
    h::insert_el_int(t, "ren", i * 3);
  }
  EXPECT_EQ(captured_stdout(), "");
  EXPECT_EQ(t.nrec, 100);
  testing::internal::CaptureStdout();
  h::insert_el_char(t, "OrigID", "animal71");
  // The table was rebuilt by the insertion before this line, so current must point at the new
  // place of animal71 for ren to land there. The loop below would show a slip: 213 is expected for
  // 71.
  h::insert_el_int(t, "ren", 71 * 3);
  EXPECT_EQ(captured_stdout(), " table expanded from " + i12(100) + "  to " + i12(200) + "  records\n");
  EXPECT_EQ(t.nrec, 200);
  EXPECT_EQ(t.nfilled, 71);
  EXPECT_EQ(t.status, 2);
  EXPECT_FALSE(fs::exists("db_hash_expansion_setup"));
  EXPECT_FALSE(fs::exists("db_hash_expansion_data"));
  for (int i = 1; i <= 71; ++i) {
    ASSERT_TRUE(h::find_el_char(t, "animal" + std::to_string(i))) << i;
    int32_t ren = 0;
    h::get_el_int(t, "ren", ren);
    EXPECT_EQ(ren, i * 3);
  }
}

TEST_F(DbHash, IndexNotFirstSurvivesGrowth) {
  h::db_hash t;
  h::init_db(t);
  h::add_fields(t, "count", "int");
  h::add_fields(t, "code", "int");
  h::set_index(t, "code");
  // By the same seventy percent rule the table doubles at keys 8, 15 and 29, giving 20, 40 and 80
  // records. 80 has room for 56, so 50 keys end there. The field count was declared first but the
  // index takes word 1, and the rebuilt tables must keep that.
  h::align_db(t, 10);
  testing::internal::CaptureStdout();
  for (int i = 1; i <= 50; ++i) {
    h::insert_el_int(t, "code", 1000 + i);
    h::insert_el_int(t, "count", i);
  }
  captured_stdout();
  EXPECT_EQ(t.nrec, 80);
  for (int i = 1; i <= 50; ++i) {
    ASSERT_TRUE(h::find_el_int(t, 1000 + i));
    int32_t c = 0;
    h::get_el_int(t, "count", c);
    EXPECT_EQ(c, i);
  }
}

TEST_F(DbHash, ReadChangeFind) {
  h::db_hash t;
  h::init_db(t);
  h::add_fields(t, "code", "int");
  h::add_fields(t, "name", "char", 10);
  h::add_fields(t, "w", "real");
  h::set_index(t, "code");
  h::align_db(t, 16);
  h::insert_el_int(t, "code", 7);
  h::insert_el_char(t, "name", "abc");
  // A negative zero equals 0.0 in a comparison, so the sign bit is tested below to show that the
  // stored word is unchanged.
  h::set_el_real(t, "w", -0.0f);
  // A failed find clears current, so the read that follows has no record to use and stops. The
  // find of 7 afterwards sets it again.
  EXPECT_FALSE(h::find_el_int(t, 8));
  EXPECT_EQ(t.current, 0);
  expect_stop(
      [&] {
        int32_t v;
        h::get_el_int(t, "code", v);
      },
      " get_el_integer: current = 0\n");
  ASSERT_TRUE(h::find_el_int(t, 7));
  float w = 1.0f;
  h::get_el_real(t, "w", w);
  EXPECT_TRUE(std::signbit(w));
  h::set_el_real(t, "w", std::nanf("0x123"));
  h::get_el_real(t, "w", w);
  // A NaN differs from itself, so the bit patterns are compared; the payload must survive the
  // store and the read.
  EXPECT_EQ(std::bit_cast<uint32_t>(w), std::bit_cast<uint32_t>(std::nanf("0x123")));
  struct CharCase {
    int64_t length;
    std::string expect;
  };
  // A length of -1 means the field's own 10 characters; 20 pads with blanks and 2 cuts.
  const CharCase cc[] = {{-1, "abc       "}, {10, "abc       "}, {20, "abc" + std::string(17, ' ')}, {2, "ab"}};
  for (const CharCase& c : cc) {
    std::string v;
    h::get_el_char(t, "name  ", v, c.length);
    EXPECT_EQ(v, c.expect);
  }
  expect_stop(
      [&] {
        int32_t v;
        h::get_el_int(t, "name", v);
      },
      " get_el_char: field name not integer\n");
  expect_stop(
      [&] {
        float v;
        h::get_el_real(t, "code", v);
      },
      " insert_el_char: field code not real\n");
  expect_stop(
      [&] {
        int32_t v;
        h::get_el_int(t, "Code", v);
      },
      " get_el_int: field Code nonexistent\n");
  // A record is placed by its key, so changing the key in place would leave it where a find does
  // not look. The find of 7 afterwards shows the record untouched.
  expect_stop([&] { h::set_el_int(t, "code", 9); }, " ERROR: set_el_int: the index field code cannot be changed\n");
  EXPECT_TRUE(h::find_el_int(t, 7));
  // Finds by text: trailing blanks do not matter, a leading blank does.
  h::db_hash s;
  h::init_db(s);
  h::add_fields(s, "id", "char", 25);
  h::set_index(s, "id");
  h::align_db(s, 32);
  h::insert_el_char(s, "id", "abcd");
  EXPECT_TRUE(h::find_el_char(s, "abcd   "));
  EXPECT_FALSE(h::find_el_char(s, " abcd"));
  EXPECT_FALSE(h::find_el_char(s, std::string(30, 'q')));
  EXPECT_FALSE(h::find_el(s, std::vector<int32_t>{1, 2}));  // wrong width: no match
}

TEST_F(DbHash, WalkSortPrintAndNumber) {
  h::db_hash t;
  h::init_db(t);
  h::add_fields(t, "code", "int");
  h::add_fields(t, "name", "char", 10);
  h::add_fields(t, "w", "real");
  h::add_fields(t, "num", "int");
  h::set_index(t, "code");
  h::align_db(t, 64);
  EXPECT_FALSE(h::move_rec(t, "first"));
  EXPECT_EQ(t.current, 0);
  EXPECT_FALSE(h::move_rec(t, "last"));
  EXPECT_EQ(t.current, 0);
  const int32_t codes[] = {42, -3, 17, 1000, 5};
  for (int32_t c : codes) {
    h::insert_el_int(t, "code", c);
    h::insert_el_char(t, "name", "n" + std::to_string(c));
    h::insert_el_real(t, "w", static_cast<float>(c) / 4.0f);
  }
  int count = 0;
  // The short form n works like next. The walk visits the 5 filled records and skips the empty
  // ones of the 64.
  for (bool m = h::move_rec(t, "first"); m; m = h::move_rec(t, "n")) ++count;
  EXPECT_EQ(count, 5);
  const int32_t last = t.current;
  // At the end of a walk current stays on the last record, unlike after a failed find, which sets
  // it to 0.
  EXPECT_FALSE(h::move_rec(t, "next"));
  EXPECT_EQ(t.current, last);
  ASSERT_TRUE(h::move_rec(t, "first"));
  EXPECT_FALSE(h::move_rec(t, "previous"));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(h::move_rec(t, "First"));
  EXPECT_EQ(captured_stdout(), " move_rec: unknown direction:First\n");

  ASSERT_TRUE(h::find_el_int(t, 42));
  testing::internal::CaptureStdout();
  h::print_entry(t);
  // Reals print with four significant digits, 42 / 4 as 10.50, and num, which has not been set
  // yet, prints as 0.
  EXPECT_EQ(captured_stdout(), "42 n42 10.50 0 \n");

  expect_stop([&] { h::sort_db(t, std::string_view("code nope")); }, " sort_db: field nope not found\n");
  EXPECT_EQ(t.status, 2);
  // Without further arguments the sort is ascending by the index. It sets status 3, and in that
  // state finds are refused, as tested below; walks go on in sorted order.
  h::sort_db(t);
  EXPECT_EQ(t.status, 3);
  std::vector<int32_t> seen;
  for (bool m = h::move_rec(t, "first"); m; m = h::move_rec(t, "next")) {
    seen.push_back(t.record(t.current)[0]);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{-3, 5, 17, 42, 1000}));
  seen.clear();
  for (bool m = h::move_rec(t, "last"); m; m = h::move_rec(t, "previous")) {
    seen.push_back(t.record(t.current)[0]);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1000, 42, 17, 5, -3}));
  expect_stop([&] { h::find_el_int(t, 42); },
              " incorrect state for subroutine/function insert_el\n the status is " + i12(3) + "  and should be " +
                  i12(2) + "\n");
  // Sorting by the text field, descending.
  h::sort_db(t, std::string_view("name"), std::string_view("d"));
  seen.clear();
  for (bool m = h::move_rec(t, "first"); m; m = h::move_rec(t, "next")) {
    seen.push_back(t.record(t.current)[0]);
  }
  // The names compare as text, not as numbers: after the common n, 5 is above 4, 4 above 1, n17
  // above n1000 by its second digit, and the minus sign comes last.
  EXPECT_EQ(seen, (std::vector<int32_t>{5, 42, 17, 1000, -3}));  // n5 n42 n17 n1000 n-3
  testing::internal::CaptureStdout();
  // The table was just sorted by name; the word sorted makes the numbering follow the index order
  // instead, so code -3 gets 1 and code 1000 gets 5.
  h::number_db(t, "num", std::string_view("sorted"));
  EXPECT_EQ(captured_stdout(), " table with " + i12(5) + "  elements sorted\n");
  testing::internal::CaptureStdout();
  h::print_db(t, std::nullopt, std::nullopt, true);
  EXPECT_EQ(captured_stdout(),
            "code name w num \n-3 n-3 -0.7500 1 \n5 n5 1.250 2 \n17 n17 4.250 3 \n"
            "42 n42 10.50 4 \n1000 n1000 250.0 5 \n");
}

TEST_F(DbHash, FilesRoundTripTextAndBinary) {
  h::db_hash t;
  id_table(t, 64);
  std::map<std::string, int32_t> expect;
  for (int i = 1; i <= 30; ++i) {
    const std::string id = "ID" + std::to_string(i * 37);
    h::insert_el_char(t, "OrigID", id);
    h::insert_el_int(t, "ren", i);
    expect[id] = i;
  }
  h::write_setup(t, "tab.setup");
  h::write_data(t, "tab.data");
  h::write_data_form(t, "tab.bin", "binary");
  EXPECT_FALSE(fs::exists("tab.setup.tmp"));
  const std::string setup = orvex::test::read_file("tab.setup");
  // Numbers take ten columns. Each of the last two lines describes a field by type, length, first
  // and last word: 25 characters in words 1 to 7, then one integer in word 8.
  EXPECT_EQ(setup,
            "         2        64         8         2         1\n"
            "OrigID  ren     \n"
            "         1        25         1         7\n"
            "         2         1         8         8\n");
  const std::string data = orvex::test::read_file("tab.data");
  // The count takes ten columns and a line end, 11 characters. A record adds 72 + 1 + 24 + 1 = 98,
  // so 30 of them bring the file to 2951.
  EXPECT_EQ(data.substr(0, 11), "        30\n");
  // 8 words a record: a line of six and a line of two, 12 columns each.
  EXPECT_EQ(data.size(), 11u + 30u * (6 * 12 + 1 + 2 * 12 + 1));
  for (const char* form : {"", "binary"}) {
    h::db_hash u;
    h::read_setup(u, "tab.setup");
    EXPECT_EQ(u.status, 1);
    EXPECT_EQ(u.nfields, 2);
    EXPECT_EQ(u.nwords, 8);
    EXPECT_EQ(u.index_field, 1);
    for (int f = 0; f < 2; ++f) {
      EXPECT_EQ(u.names[f], t.names[f]);
      EXPECT_EQ(u.fields[f].type, t.fields[f].type);
      EXPECT_EQ(u.fields[f].length, t.fields[f].length);
      EXPECT_EQ(u.fields[f].first, t.fields[f].first);
      EXPECT_EQ(u.fields[f].last, t.fields[f].last);
    }
    // The records come from a table of 64 but go into one of 128, so they must be placed anew, and
    // the finds below check that.
    h::read_data(u, std::string(form).empty() ? "tab.data" : "tab.bin", form, 128);
    EXPECT_EQ(u.status, 2);
    EXPECT_EQ(u.nrec, 128);
    EXPECT_EQ(u.nfilled, 30);
    for (const auto& [id, ren] : expect) {
      ASSERT_TRUE(h::find_el_char(u, id)) << id;
      int32_t r = 0;
      h::get_el_int(u, "ren", r);
      EXPECT_EQ(r, ren);
    }
  }
  // A data file that holds fewer records than announced.
  {
    std::ofstream out("short.data");
    out << "         3\n           1           2\n           3           4\n";
  }
  h::db_hash v;
  h::init_db(v);
  h::add_fields(v, "a", "int");
  h::add_fields(v, "b", "int");
  h::set_index(v, "a");
  h::align_db(v, 8);
  h::write_setup(v, "short.setup");
  // v was already aligned; reading the setup prepares it for data again. Its two integers make a
  // record of 2 words, so the file holds two records where it announces 3.
  h::read_setup(v, "short.setup");
  expect_stop([&] { h::read_data(v, "short.data", "", 8); },
              "  read_data unsuccessful\n read " + i12(2) + "  instead of " + i12(3) + "  entries\n");
  // A count far beyond what the file can hold stops before the table is sized.
  {
    std::ofstream out("huge.data");
    out << "  65000000\n           1           2\n";
  }
  h::db_hash big;
  h::read_setup(big, "short.setup");
  testing::internal::CaptureStdout();
  // Just a part of the output is checked, so expect_stop with its exact match does not fit here.
  // The empty table shows that no space was taken for 65000000 records.
  EXPECT_THROW(h::read_data(big, "huge.data", "", 8), rt::StopCalled);
  const std::string huge = captured_stdout();
  EXPECT_NE(huge.find("the count of records is more than the file can hold"), std::string::npos) << huge;
  EXPECT_TRUE(big.table.empty());
  h::db_hash w;
  h::read_setup(w, "short.setup");
  expect_stop([&] { h::read_data(w, "short.data"); }, " nel must be presented.\n");
  h::db_hash x;
  expect_stop([&] { h::read_data(x, "short.data", "", 8); }, " read_setup: setup not read\n");
  expect_stop([&] { h::write_data(x, "x.data"); }, " write_setup: status < 2\n");
}

TEST_F(DbHash, EmptyTableWritesOnlyItsCountAndAlignEmpties) {
  h::db_hash t;
  id_table(t, 16);
  h::write_data_form(t, "empty.data");
  EXPECT_EQ(orvex::test::read_file("empty.data"), "         0\n");
  h::insert_el_char(t, "OrigID", "x");
  // Aligning a table in use is allowed and discards its records: 8 words by 16 records, all zero
  // again. A smaller size works too, 4 records giving 32 words.
  h::align_db(t, 16);
  EXPECT_EQ(t.nfilled, 0);
  EXPECT_EQ(t.current, 0);
  EXPECT_EQ(t.table, std::vector<int32_t>(8 * 16, 0));
  h::align_db(t, 4);
  EXPECT_EQ(t.nrec, 4);
  EXPECT_EQ(t.table.size(), 32u);
}

TEST_F(DbHash, PrintEntryWithFormatAndLongRecords) {
  h::db_hash t;
  h::init_db(t);
  h::add_fields(t, "id", "char", 8);
  h::add_fields(t, "a", "int");
  for (int i = 0; i < 9; ++i) h::add_fields(t, "v" + std::to_string(i), "int");
  h::add_fields(t, "a", "real");  // a repeated name: lookups take the first
  h::set_index(t, "id");
  h::align_db(t, 8);
  // 2 words for the 8 characters, 1 for a, 9 for v0 to v8 and 1 for the second a.
  ASSERT_EQ(t.nwords, 13);
  h::insert_el_char(t, "id", "abcdefgh");
  h::insert_el_int(t, "a", -7);
  testing::internal::CaptureStdout();
  // A given format prints the raw words, text included: abcd appears as the integer 0x64636261.
  // The format is used again for further lines, so 13 words make four lines of three and one of
  // one.
  h::print_entry(t, std::string_view("(3I12)"));
  EXPECT_EQ(captured_stdout(), i12(0x64636261) + i12(0x68676665) + i12(-7) + "\n" + i12(0) + i12(0) + i12(0) +
                                   "\n" + i12(0) + i12(0) + i12(0) + "\n" + i12(0) + i12(0) + i12(0) + "\n" +
                                   i12(0) + "\n");
  h::write_data(t, "t12.data");
  const std::string data = orvex::test::read_file("t12.data");
  EXPECT_EQ(data, "         1\n" + i12(0x64636261) + i12(0x68676665) + i12(-7) + i12(0) + i12(0) + i12(0) + "\n" +
                      i12(0) + i12(0) + i12(0) + i12(0) + i12(0) + i12(0) + "\n" + i12(0) + "\n");
}

TEST_F(DbHash, RealKeysFoundByTheirBitsUnderBothHashes) {
  // A real index is found by its bit pattern: find_el_real, find_el_int of
  // the same bits and find_el of the one-word key agree, under the old and
  // the new hash; the switches read back as selected.
  for (const char* word : {"old", "new"}) {
    testing::internal::CaptureStdout();
    h::select_db_hash_function(word);
    captured_stdout();
    const bool fresh = std::string(word) == "new";
    EXPECT_EQ(h::db_hash_state().db_hash_murmur, fresh) << word;
    EXPECT_EQ(h::db_hash_state().db_hash_pow2, fresh) << word;
    h::db_hash t;
    h::init_db(t);
    h::add_fields(t, "w", "real");
    h::add_fields(t, "n", "int");
    h::set_index(t, "w");
    h::align_db(t, 8);
    testing::internal::CaptureStdout();
    for (int i = 1; i <= 30; ++i) {
      // For i = 12 the value would be 0.25 * 12 - 3 = 0, an all-zero index that is refused. Adding
      // 0.125 avoids it and hits no other key, as those are multiples of 0.25. The finding loop
      // must use the same formula.
      h::insert_el_real(t, "w", 0.25f * static_cast<float>(i) - 3.0f + (i == 12 ? 0.125f : 0.0f));
      h::insert_el_int(t, "n", i);
    }
    captured_stdout();
    for (int i = 1; i <= 30; ++i) {
      const float key = 0.25f * static_cast<float>(i) - 3.0f + (i == 12 ? 0.125f : 0.0f);
      const int32_t bits = std::bit_cast<int32_t>(key);
      const int32_t words[1] = {bits};
      ASSERT_TRUE(h::find_el_real(t, key)) << word << " " << i;
      int32_t n = 0;
      h::get_el_int(t, "n", n);
      EXPECT_EQ(n, i);
      EXPECT_TRUE(h::find_el_int(t, bits));
      EXPECT_TRUE(h::find_el(t, words));
    }
    // -0.0 is not 0.0 bit for bit, and a value between keys is absent.
    EXPECT_FALSE(h::find_el_real(t, 0.1f));
    EXPECT_FALSE(h::find_el_real(t, -0.0f));
    EXPECT_EQ(t.current, 0);
  }
  h::reset_db_hash_state();
  EXPECT_FALSE(h::db_hash_state().db_hash_murmur);
  EXPECT_FALSE(h::db_hash_state().db_hash_pow2);
}
