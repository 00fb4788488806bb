// Pedigree pre-scans and loaders: unknown-parent rules, identifier widths,
// fields separated by blanks or tabs, long lines, duplicated animals, integer
// codes and the tables built from the identifier hash table.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "hashing/hash_table.h"
#include "qc/qc_pedigree_load.h"
#include "qc/qc_pedigree_rules.h"
#include "qc_pedigree_test_util.h"
#include "qc_test_support.h"
#include "runtime/units.h"

namespace orvex::qc::testing {
namespace {

namespace rt = orvex::runtime;
namespace hs = orvex::hashing;

// Each identifier is put to all three rules. A lone 0, with or without trailing blanks, is unknown
// under the zero rule, while 00 is an ordinary name. The negative rule takes a minus sign alone or
// followed by digits, so -1a is a name.
TEST(PedigreeRules, UnknownParentTable) {
  struct Case {
    const char* id;
    bool zero, negative, zero_or_negative;
  };
  // Empty and blank identifiers are unknown under the negative rule but not under the combined
  // one. The combined rule is therefore not the two others joined by or, and writing it that way
  // would fail on these two rows.
  const Case cases[] = {
      {"0", true, false, true},    {"-", false, true, true},     {"-12", false, true, true},
      {"-0", false, true, true},   {"00", false, false, false},  {"+1", false, false, false},
      {"0a", false, false, false}, {"-1a", false, false, false}, {"", false, true, false},
      {"   ", false, true, false}, {"0  ", true, false, true},   {"12", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("id '") + c.id + "'");
    EXPECT_EQ(is_upg_zero(c.id), c.zero);
    EXPECT_EQ(is_upg_negative(c.id), c.negative);
    EXPECT_EQ(is_upg_zero_or_negative(c.id), c.zero_or_negative);
  }
  // Rules are compared by function address, so the lookup has to return these very functions. A
  // name it does not recognise falls back to the zero rule.
  EXPECT_EQ(qc_unknown_parent_test_for("zero+negat"), &is_upg_zero_or_negative);
  EXPECT_EQ(qc_unknown_parent_test_for("negative"), &is_upg_negative);
  EXPECT_EQ(qc_unknown_parent_test_for("zero"), &is_upg_zero);
  EXPECT_EQ(qc_unknown_parent_test_for("whatever"), &is_upg_zero);
}

// One pre-scan and the values it must give back. In the failing rows status and lines both hold
// the number of the offending line, so the scan ends there: the short line case stops at 2
// although a third line follows.
struct ScanCase {
  const char* label;
  std::string text;
  PedigreePositions positions;
  int32_t widest, lines, status;
  std::string message;  // a line the scan must print ("" for none in particular)
};

TEST(PedigreeParseQuick, Table) {
  const std::string long_id(3000, 'x');
  // Width counts just the three requested fields. In the plain row the widest is dddd with 4
  // characters; extra has 5 but is the fourth field and is ignored. The positions row takes the
  // animal from field 2, so animal22 gives 8.
  const ScanCase cases[] = {
      {"plain", "a bb ccc\n dddd e f extra\n", {1, 2, 3}, 4, 2, 0, ""},
      {"tabs separate", "a\tbbbbb\tc\n", {1, 2, 3}, 5, 1, 0, ""},
      {"mixed separators", " \t a \t\t bb  c\t\n", {1, 2, 3}, 2, 1, 0, ""},
      {"positions", "x1 animal22 s d\n", {2, 1, 3}, 8, 1, 0, ""},
      {"widest first", "longestid s d\na b c\n", {1, 2, 3}, 9, 2, 0, ""},
      {"no line limit", long_id + " s d\n", {1, 2, 3}, 3000, 1, 0, ""},
      {"empty last line",
       "a b c\n\n",
       {1, 2, 3},
       1,
       2,
       2,
       "   [Error]   Line         2: too few number of fields = 0"},
      {"short line",
       "a b c\nd e\nf g h\n",
       {1, 2, 3},
       1,
       2,
       2,
       "   [Error]   Line         2: too few number of fields = 2"},
      {"far position",
       "a b c d e\n",
       {1, 2, 60},
       0,
       1,
       1,
       "   [Error]   Line         1: too few number of fields = 5"},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_file(dir.file("p.ped"), c.text);
    int32_t widest = -1, lines = -1, status = -9;
    const std::string out = capture_stdout(
        [&] { qc_pedigree_parse_text_quick(dir.file("p.ped"), c.positions, widest, lines, 1, status); });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(lines, c.lines);
    if (c.status == 0) {
      EXPECT_EQ(widest, c.widest);
    }
    EXPECT_NE(out.find("   pedigree file = " + dir.file("p.ped") + "\n"), std::string::npos);
    EXPECT_NE(out.find("   maximum width of ID = "), std::string::npos);
    if (!c.message.empty()) {
      EXPECT_NE(out.find(c.message + "\n"), std::string::npos) << out;
    }
  }
}

// Failures found before the first line is read give negative codes, which keeps them apart from
// line numbers: -1 for a file that cannot be opened, -2 for a position of 0, since positions count
// from 1.
TEST(PedigreeParseQuick, FailuresBeforeReading) {
  TempDir dir;
  int32_t widest = 0, lines = 0, status = 0;
  std::string out = capture_stdout([&] {
    qc_pedigree_parse_text_quick(dir.file("none.ped"), {1, 2, 3}, widest, lines, 1, status);
  });
  EXPECT_EQ(status, -1);
  write_file(dir.file("p.ped"), "a b c\n");
  out = capture_stdout([&] {
    qc_pedigree_parse_text_quick(dir.file("p.ped"), {0, 2, 3}, widest, lines, 1, status);
  });
  EXPECT_EQ(status, -2);
  EXPECT_EQ(out, "");
}

TEST(PedigreeParseQuick, IntegerCodes) {
  struct Case {
    std::string text;
    int32_t largest, lines, status;
    std::string message;
  };
  const Case cases[] = {
      {"1 0 0\n2 1 0\n17 2 1\n", 17, 3, 0, ""},
      {"1 0 0\n2 x 0\n", 1, 2, 2, "   [Error]   Line         2: non integer ID = x"},
      {"1 0 0\n2 1.5 0\n", 1, 2, 2, "   [Error]   Line         2: non integer ID = 1.5"},
      // Codes are read whole: twelve digits do not fit and are not cut.
      {"123456789012 0 0\n", 0, 1, 1, "   [Error]   Line         1: non integer ID = 123456789012"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("i.ped"), c.text);
    int32_t largest = -1, lines = -1, status = -9;
    const std::string out = capture_stdout([&] {
      qc_pedigree_parse_integer_quick(dir.file("i.ped"), {1, 2, 3}, largest, lines, 1, status);
    });
    EXPECT_EQ(status, c.status) << c.text;
    EXPECT_EQ(lines, c.lines) << c.text;
    EXPECT_EQ(largest, c.largest) << c.text;
    if (!c.message.empty()) {
      EXPECT_NE(out.find(c.message + "\n"), std::string::npos) << out;
    }
  }
}

// Loads `text` into a fresh table; returns the screen output and the log.
struct Loaded {
  hs::hash_table table;
  int32_t status = -9;
  std::string screen;
  std::string log;
};

// Genotyped identifiers enter the table before the pedigree and so take the first codes, in the
// order given. The key length counts 4-byte words while the loader is told the width in
// characters: a length of 1 allows identifiers of up to 4 characters.
Loaded load_text(const std::string& text, int32_t keylen, UnknownParentTest test,
                 const std::vector<std::string>& genotyped = {}) {
  Loaded r;
  TempDir dir;
  write_file(dir.file("p.ped"), text);
  hs::hash_table_init(r.table, keylen, 64, 4, "mem", false);
  for (const std::string& id : genotyped) {
    int32_t entry = 0;
    int64_t slot = 0;
    hs::hash_find_or_insert(hs::pack_string_i4(4 * keylen, id), r.table, entry, slot);
    hs::hash_find(hs::pack_string_i4(4 * keylen, id), r.table, entry, slot);
    // Lowering both parent rows by one marks a genotyped animal. Without a pedigree line it then
    // reads -2, where an entry met just as a parent reads -1; a line of its own replaces the mark
    // with parent codes.
    r.table.data(2, slot) -= 1;
    r.table.data(3, slot) -= 1;
  }
  rt::OpenOptions o;
  o.file = dir.file("p.log");
  o.status = rt::OpenStatus::replace;
  EXPECT_EQ(rt::open_unit(93, o), 0);
  r.screen = capture_stdout([&] {
    qc_pedigree_load(dir.file("p.ped"), r.table, {1, 2, 3}, 4 * keylen, 1, r.status, "mem", 93, test);
  });
  rt::close_unit(93);
  r.log = read_file(dir.file("p.log"));
  return r;
}

// code, sire code, dam code of an identifier (0, 0, 0 when absent).
std::array<int32_t, 3> entry_of(const hs::hash_table& t, const std::string& id) {
  int32_t entry = 0;
  int64_t slot = 0;
  hs::hash_find(hs::pack_string_i4(4 * t.keylen, id), t, entry, slot);
  if (entry <= 0) return {0, 0, 0};
  return {entry, t.data(2, slot), t.data(3, slot)};
}

TEST(PedigreeLoad, UnknownParentsUnderDefaultRule) {
  const Loaded r = load_text("A 0 -\nB - -7\nC 00 A\n", 1, &is_upg_zero_or_negative);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(entry_of(r.table, "A"), (std::array<int32_t, 3>{1, 0, 0}));
  EXPECT_EQ(entry_of(r.table, "B"), (std::array<int32_t, 3>{2, 0, 0}));
  // "00" is an identifier of its own, entered as a parent only.
  EXPECT_EQ(entry_of(r.table, "C"), (std::array<int32_t, 3>{3, 4, 1}));
  EXPECT_EQ(entry_of(r.table, "00"), (std::array<int32_t, 3>{4, -1, -1}));
  EXPECT_EQ(r.table.nfilled, 4);
  // The leading-zero warning goes to the log only.
  const std::string warning = "   [Warning] Line         3: sire ID starting with 0 = 00\n";
  EXPECT_NE(r.log.find(warning), std::string::npos) << r.log;
  EXPECT_EQ(r.screen.find("starting with 0"), std::string::npos);
  EXPECT_NE(r.screen.find("   number of lines = 3\n"), std::string::npos);
  EXPECT_NE(r.screen.find("   hash table mamory usage = .0 MB\n"), std::string::npos);
}

// Here the sire 0 is a real name: it takes code 2 after A and, lacking a line of its own, has -1
// in both parent rows. The dam -3 is still unknown.
TEST(PedigreeLoad, ZeroIsAnIdentifierUnderNegativeRule) {
  const Loaded r = load_text("A 0 -3\n", 1, &is_upg_negative);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(entry_of(r.table, "A"), (std::array<int32_t, 3>{1, 2, 0}));
  EXPECT_EQ(entry_of(r.table, "0"), (std::array<int32_t, 3>{2, -1, -1}));
}

// A short line is reported but still stored. S and D took codes 2 and 3 on the first line, so B
// becomes 4 with sire 2 and an unknown dam. The status is the number of the faulty line.
TEST(PedigreeLoad, LackingParentFieldIsUnknown) {
  const Loaded r = load_text("A S D\nB S\n", 1, &is_upg_zero_or_negative);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.screen.find("   [Error]   Line         2: too few number of fields = 2\n"), std::string::npos);
  EXPECT_EQ(entry_of(r.table, "B"), (std::array<int32_t, 3>{4, 2, 0}));
}

TEST(PedigreeLoad, EveryRepeatedAnimalIsReported) {
  // The first repeat had unknown parents on its first line; the second had
  // both known. Both are reported and the later line's parents stand.
  const Loaded r = load_text("A 0 0\nS 0 0\nD 0 0\nA S D\nB S D\nB S 0\n", 1, &is_upg_zero_or_negative);
  const std::string head = "   [Error]   Line";
  EXPECT_NE(r.screen.find(head + "         4: Animal already stored (duplicated line) = A\n"), std::string::npos);
  EXPECT_NE(r.screen.find(head + "         6: Animal already stored (duplicated line) = B\n"), std::string::npos);
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(entry_of(r.table, "A"), (std::array<int32_t, 3>{1, 2, 3}));
  EXPECT_EQ(entry_of(r.table, "B"), (std::array<int32_t, 3>{4, 2, 0}));
}

// S is met first as a sire and takes code 2 with -1 in both parent rows. Its own line turns these
// into 0 and is no duplicate, so -1 (no line yet) and 0 (unknown parent) must stay distinct.
TEST(PedigreeLoad, ParentFirstKeepsItsCode) {
  const Loaded r = load_text("K S D\nS 0 0\n", 1, &is_upg_zero_or_negative);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(entry_of(r.table, "S"), (std::array<int32_t, 3>{2, 0, 0}));
}

// G1, G2 and G3 hold codes 1 to 3 before loading, so S gets 4. G2 has a line and receives its
// parents; G1 is just named as a dam, which leaves its -2 mark in place.
TEST(PedigreeLoad, GenotypedAnimalsKeepTheirCodes) {
  const Loaded r = load_text("G2 S G1\n", 1, &is_upg_zero_or_negative, {"G1", "G2", "G3"});
  EXPECT_EQ(entry_of(r.table, "G2"), (std::array<int32_t, 3>{2, 4, 1}));
  EXPECT_EQ(entry_of(r.table, "G1"), (std::array<int32_t, 3>{1, -2, -2}));
  EXPECT_EQ(entry_of(r.table, "S"), (std::array<int32_t, 3>{4, -1, -1}));
}

TEST(PedigreeLoad, LongTabSeparatedIdentifiersAreKeptWhole) {
  // Two identifiers that agree in their first 1500 characters stay apart.
  const std::string a = std::string(1500, 'q') + "A";
  const std::string b = std::string(1500, 'q') + "B";
  // The key has 376 words, or 1504 characters, enough for names of 1501. Cut at 1500, the two
  // names would merge and the second line would look like a repeat of the first animal.
  const Loaded r = load_text(a + "\t0\t0\n" + b + "\t" + a + "\t0\n", 376, &is_upg_zero_or_negative);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(entry_of(r.table, b), (std::array<int32_t, 3>{2, 1, 0}));
}

TEST(PedigreeLoad, IdentifierWiderThanKeyIsAnError) {
  const Loaded r = load_text("ABCD 0 0\nABCDE 0 0\nX ABCDEF 0\n", 1, &is_upg_zero_or_negative);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.screen.find("   [Error]   Line         2: ID longer than the identifier key = ABCDE\n"),
            std::string::npos);
  EXPECT_NE(r.screen.find("   [Error]   Line         3: ID longer than the identifier key = ABCDEF\n"),
            std::string::npos);
  EXPECT_EQ(r.table.nfilled, 1);  // nothing cut to "ABCD" was merged into it
}

// A table that starts tiny grows many times while loading, in memory and
// through its scratch file; codes and parents are checked against a map.
TEST(PedigreeLoad, GrowingTableMatchesMap) {
  std::mt19937 rng(99);
  std::string text;
  std::map<std::string, int32_t> code;
  std::map<std::string, std::array<int32_t, 2>> parents;
  // Mirrors the numbering of the loader: a new name gets the count of names so far plus one. The
  // calls below must keep the order animal, sire, dam, or new names would be numbered differently.
  auto code_of = [&](const std::string& id) {
    auto it = code.find(id);
    if (it != code.end()) return it->second;
    const int32_t c = static_cast<int32_t>(code.size()) + 1;
    code[id] = c;
    return c;
  };
  for (int i = 0; i < 400; ++i) {
    const std::string a = "A" + std::to_string(i);
    // Draws below 60 out of 0 to 600 give an unknown parent, roughly one in ten. Other sires are
    // A60 to A600: earlier animals, later ones or, from A400 up, names without a line. Dams start
    // with D and have no line.
    const int r1 = std::uniform_int_distribution<int>(0, 600)(rng);
    const int r2 = std::uniform_int_distribution<int>(0, 600)(rng);
    const std::string s = r1 < 60 ? "0" : "A" + std::to_string(r1);
    const std::string d = r2 < 60 ? "-" : "D" + std::to_string(r2);
    text += a + " " + s + " " + d + "\n";
    code_of(a);
    const int32_t sc = s == "0" ? 0 : code_of(s);
    const int32_t dc = d == "-" ? 0 : code_of(d);
    parents[a] = {sc, dc};
  }
  for (const char* storage : {"mem", "fil"}) {
    SCOPED_TRACE(storage);
    TempDir dir;
    write_file(dir.file("p.ped"), text);
    hs::hash_table t;
    hs::hash_table_init(t, 1, 4, 4, storage, false);
    int32_t status = -9;
    capture_stdout([&] {
      qc_pedigree_load(dir.file("p.ped"), t, {1, 2, 3}, 4, 0, status, storage, -1, &is_upg_zero_or_negative);
    });
    ASSERT_EQ(status, 0);
    // Shows that the table really grew, without which the comparison below would say nothing about
    // entries being moved correctly.
    EXPECT_GT(t.nentry, 512);
    ASSERT_EQ(t.nfilled, static_cast<int64_t>(code.size()));
    for (const auto& [id, c] : code) {
      const auto it = parents.find(id);
      const std::array<int32_t, 3> want = it == parents.end()
                                              ? std::array<int32_t, 3>{c, -1, -1}
                                              : std::array<int32_t, 3>{c, it->second[0], it->second[1]};
      EXPECT_EQ(entry_of(t, id), want) << id;
    }
  }
}

TEST(PedigreeLoad, OpenAndTableFailures) {
  hs::hash_table t;
  int32_t status = 0;
  capture_stdout([&] { qc_pedigree_load("/nonexistent/p.ped", t, {1, 2, 3}, 4, 1, status, "fil"); });
  EXPECT_EQ(status, -1);
  TempDir dir;
  write_file(dir.file("p.ped"), "A 0 0\n");
  const std::string out = capture_stdout([&] {
    qc_pedigree_load(dir.file("p.ped"), t, {1, 2, 3}, 4, 1, status, "fil");
  });
  EXPECT_EQ(status, -2);  // the table was never set up
  EXPECT_NE(out.find("   [Error]   Line         1: hash failed\n"), std::string::npos);
}

struct IntegerCase {
  const char* label;
  std::string text;
  int32_t n;
  int32_t status;
  std::vector<int32_t> ped;
  std::string message;
};

TEST(PedigreeLoadInteger, Table) {
  // A rejected line leaves its animal at 0 0 even when one parent was valid: 2 1 -1 does not store
  // sire 1. A parent above n is no error and becomes 0. A repeated animal is reported and takes
  // the later parents, here 0 1 in place of 1 0.
  const IntegerCase cases[] = {
      {"parents beyond n are unknown", "1 0 0\n2 1 9\n3 1 2\n", 3, 0, {0, 0, 1, 0, 1, 2}, ""},
      {"negative dam stops",
       "1 0 0\n2 1 -1\n",
       2,
       2,
       {0, 0, 0, 0},
       "   [Error]   Line         2: negative dam ID = -1"},
      {"negative sire stops", "1 -4 0\n", 1, 1, {0, 0}, "   [Error]   Line         1: negative sire ID = -4"},
      {"non-integer sire", "1 x 0\n", 1, 1, {0, 0}, "   [Error]   Line         1: non-integer sire ID = x"},
      {"non-integer dam", "1 0 y\n", 1, 1, {0, 0}, "   [Error]   Line         1: non-integer dam ID = y"},
      {"animal 0", "0 0 0\n", 1, 1, {0, 0}, "   [Error]   Line         1: 0 or negative animal ID = 0"},
      {"animal beyond n",
       "1 0 0\n5 0 0\n",
       2,
       2,
       {0, 0, 0, 0},
       "   [Error]   Line         2: 0 or negative animal ID = 5"},
      {"twelve digits not cut",
       "1 0 0\n2 123456789012 0\n",
       2,
       2,
       {0, 0, 0, 0},
       "   [Error]   Line         2: non-integer sire ID = 123456789012"},
      {"repeated animal reported",
       "1 0 0\n2 1 0\n2 0 1\n",
       3,
       3,
       {0, 0, 0, 1, 0, 0},
       "   [Error]   Line         3: Animal already stored (duplicated line) = 2"},
      {"tabs separate", "1\t0\t0\n2\t1\t0\n", 2, 0, {0, 0, 1, 0}, ""},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_file(dir.file("i.ped"), c.text);
    // The filler 77 shows that the loader clears the table itself. In the repeated animal case
    // code 3 has no line, and its pair must still come out as 0 0.
    std::vector<int32_t> ped(2 * static_cast<size_t>(c.n), 77);
    int32_t status = -9;
    const std::string out = capture_stdout([&] {
      qc_pedigree_load_integer(dir.file("i.ped"), ped, {1, 2, 3}, 1, status);
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ped, c.ped);
    if (!c.message.empty()) {
      EXPECT_NE(out.find(c.message + "\n"), std::string::npos) << out;
    }
    EXPECT_EQ(out.rfind("\n* Loading pedigree to intager table in memory\n", 0), 0u);
  }
}

TEST(PedigreeLoadInteger, KeepsParentsBeyondTableWhenAsked) {
  TempDir dir;
  write_file(dir.file("i.ped"), "1 0 0\n2 1 9\n");
  std::vector<int32_t> ped(4, 0);
  int32_t status = -9;
  // The last argument turns off the replacement of parents beyond the table by 0. The table has
  // room for 2 animals, yet dam 9 is kept, so such a value must be checked before it is used as an
  // index.
  capture_stdout([&] { qc_pedigree_load_integer(dir.file("i.ped"), ped, {1, 2, 3}, 0, status, -1, false); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ped, (std::vector<int32_t>{0, 0, 1, 9}));
}

TEST(PedigreeTables, RowIndexAndSireDamTable) {
  const Loaded r = load_text("B A 0\nC B A\n", 1, &is_upg_zero_or_negative, {"G"});
  ASSERT_EQ(r.table.nfilled, 4);  // G 1, B 2, A 3, C 4
  // The row index is addressed by code and has an element 0 that is set to 0, so it needs one
  // element more than there are codes. The pedigree needs two numbers per code.
  std::vector<int64_t> rows(5, -3);
  std::vector<int32_t> ped(8, -3);
  qc_zero_vector(r.table, rows);
  qc_init_pedigree_table(r.table, ped);
  EXPECT_EQ(rows[0], 0);
  const char* names[] = {"", "G", "B", "A", "C"};
  for (int c = 1; c <= 4; ++c) {
    int32_t entry = 0;
    int64_t slot = 0;
    hs::hash_find(hs::pack_string_i4(4, names[c]), r.table, entry, slot);
    EXPECT_EQ(rows[static_cast<size_t>(c)], slot) << names[c];
  }
  // G (genotyped, no line) and A (parent only) get unknown parents.
  EXPECT_EQ(ped, (std::vector<int32_t>{0, 0, 3, 0, 0, 0, 2, 3}));
}

TEST(PedigreeTables, PrinterSkipsMiddleRows) {
  std::vector<int32_t> ped(20, 0);
  // Animal k gets sire k - 1, so each printed row can be told from the others. With 2 rows asked
  // for at each end, animals 3 to 8 give way to the skip line.
  for (int k = 1; k <= 10; ++k) ped[2 * static_cast<size_t>(k - 1)] = k - 1;
  const std::string out = capture_stdout([&] { qc_print_pedigree_table(ped, 2, 2); });
  EXPECT_EQ(out,
            "Pedigree with 10 entries:\n"
            "       1       0       0\n"
            "       2       1       0\n"
            " skip...\n"
            "       9       8       0\n"
            "      10       9       0\n");
}

}  // namespace
}  // namespace orvex::qc::testing
