// Tests of the integer-key hash table: placement against an independent
// lookup3 computation, entry numbering, growth points and messages in memory
// and through the scratch file, text packing, the report and the free units.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "hashing/hash_table.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace h = orvex::hashing;
namespace rt = orvex::runtime;

namespace {

using orvex::test::captured_stdout;

// Ten characters in a 12-character field give three words, the last one ending in two blanks,
// which is the key length the growth test sets up its tables with. For i = 1 the text is
// "ID00000001" and the words are 808469577, 808464432 and 538980656.
std::vector<int32_t> id_key(int64_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "ID%08lld", static_cast<long long>(i));
  return h::pack_string_i4(12, buf);
}

}  // namespace

// Values from an independent lookup3 hashword2 written in another language
// (checked against the published lookup3 vectors "Four score and seven years
// ago" -> 0x17770551 / 0xcd628161), with byte-reversed words and the seed split.
TEST(HashKeySeeded, MatchesIndependentLookup3) {
  struct Case {
    std::vector<int32_t> key;
    int64_t seed;
    int64_t expect;
  };
  // The fourth case takes the second case's result as its seed, so the full 64-bit range of the
  // seed matters and not just small values. The last four rows hold one key fixed and change only
  // the seed, down to INT64_MIN.
  const Case cases[] = {
      {{1145258561, 1212630597}, 2, 8494143146222356921LL},
      {{1835626081, 808479841, 825241648}, 3, 5568442280752731428LL},
      {{538976344}, 1, 3844396217814234412LL},
      {{1835626081, 808479841, 825241648}, 5568442280752731428LL, 1827501675525756843LL},
      {{1, 2, 3, 4, 5}, 0, 2006532253774181479LL},
      {{1, 2, 3, 4, 5}, -1, 4140397029190271036LL},
      {{1, 2, 3, 4, 5}, INT64_MIN, 3199512266981435164LL},
      {{1, 2, 3, 4, 5}, 123456789012345LL, 1532246029450810334LL},
  };
  for (const Case& c : cases) {
    const int64_t got = h::hash_key_seeded(static_cast<int32_t>(c.key.size()), c.key, c.seed);
    EXPECT_EQ(got, c.expect);
    // Slots are computed as (hash mod slots) + 1, and in C++ the remainder of a negative number is
    // not positive, so a negative hash would give a slot below 1.
    EXPECT_GE(got, 0);
  }
  // A strided key gives the same value as the contiguous one.
  const int32_t strided[] = {1, 99, 2, 99, 3, 99, 4, 99, 5};
  // The arguments after the array are the step and the seed. Step 2 reads 1, 2, 3, 4, 5 and passes
  // over the 99s, so the result must equal the row with that key and seed 0 above.
  EXPECT_EQ(h::hash_key_seeded(5, strided, 2, 0), 2006532253774181479LL);
}

TEST(HashTable, InitAndResetFields) {
  h::hash_table t;
  // A count of -1 marks a table that has not been set up. The hash calls refuse such a table, as
  // the bad-init test shows.
  EXPECT_EQ(t.nentry, -1);
  ASSERT_EQ(h::hash_table_init(t, 3), 0);
  EXPECT_EQ(t.storage, "fil");
  EXPECT_TRUE(t.verbose);
  EXPECT_EQ(t.nentry, 65536);
  // The fill limit is int(0.8 * slots): 0.8 * 65536 = 52428.8, cut to 52428.
  EXPECT_EQ(t.maxfill, 52428);
  EXPECT_EQ(t.datalen, 4);
  // Each slot takes keylen + datalen words, here 3 + 4 = 7, all held in one array.
  EXPECT_EQ(t.table.size(), size_t{7} * 65536);
  // A table in use may be set up again without a reset. The storage name is kept as its first
  // three letters, so "memory" becomes "mem".
  ASSERT_EQ(h::hash_table_init(t, 2, 100, 6, "memory", false), 0);
  EXPECT_EQ(t.storage, "mem");
  EXPECT_EQ(t.maxfill, 80);
  h::hash_table_reset(t);
  EXPECT_EQ(t.nentry, -1);
  EXPECT_EQ(t.keylen, 0);
  // Reset does not bring back every default: datalen keeps the 6 from the last setup, while the
  // storage goes back to "fil" and the slot array is released.
  EXPECT_EQ(t.datalen, 6);
  EXPECT_EQ(t.storage, "fil");
  EXPECT_TRUE(t.table.empty());
}

TEST(HashTable, RefusesBadInit) {
  struct Case {
    int32_t keylen;
    int64_t slots;
    int32_t datalen;
  };
  // Each row breaks one argument and keeps the others acceptable: no key words, no slots, three
  // data words, and one slot more than the maximum.
  const Case cases[] = {{0, 10, 4}, {2, 0, 4}, {2, 10, 3}, {2, h::kHashTableMaxSlots + 1, 4}};
  for (const Case& c : cases) {
    h::hash_table t;
    testing::internal::CaptureStdout();
    EXPECT_EQ(h::hash_table_init(t, c.keylen, c.slots, c.datalen), 1);
    captured_stdout();
    EXPECT_EQ(t.nentry, -1);
    // Both outputs start at 7 so that a call which returned without setting them would be noticed.
    // A refused call must report kHashBadCall and slot 0.
    int32_t entry = 7;
    int64_t slot = 7;
    const std::vector<int32_t> key{1, 2};
    h::hash_find_or_insert(key, t, entry, slot);
    EXPECT_EQ(entry, h::kHashBadCall);
    EXPECT_EQ(slot, 0);
  }
}

TEST(HashTable, InsertFindAndSlotsMatchIndependentHash) {
  h::hash_table t;
  ASSERT_EQ(h::hash_table_init(t, 3), 0);
  // First-probe slots computed independently: (hash mod 65536) + 1.
  struct Case {
    const char* id;
    int64_t slot;
  };
  // The four keys have four different first slots, so no probing past a collision takes place and
  // the final slot can be compared with the computed one.
  const Case cases[] = {{"ID00000001", 47428}, {"ID00000002", 53443}, {"animal000001", 21797}, {"zz", 12660}};
  int32_t expect_entry = 0;
  for (const Case& c : cases) {
    const auto key = h::pack_string_i4(12, c.id);
    int32_t entry = 0;
    int64_t slot = 0;
    // Looking up an absent key gives entry 0 together with the free slot where the key would go,
    // and the insert that follows must use that same slot.
    h::hash_find(key, t, entry, slot);
    EXPECT_EQ(entry, 0);
    EXPECT_EQ(slot, c.slot);
    h::hash_find_or_insert(key, t, entry, slot);
    // Entries are numbered 1, 2, 3 and so on in order of insertion, whatever slot they land in.
    EXPECT_EQ(entry, ++expect_entry);
    EXPECT_EQ(slot, c.slot);
    // Data words 2 to 4 of a new entry start at -1. Word 1 is left out here because it is nonzero
    // in a used slot and serves as the mark of use.
    for (int d = 2; d <= 4; ++d) EXPECT_EQ(t.data(d, slot), -1);
    // Again: same entry and slot, nothing added.
    int32_t e2 = 0;
    int64_t s2 = 0;
    // Inserting a key that is already there acts as a lookup. A second count in nfilled would
    // bring growth forward and leave gaps in the entry numbers.
    h::hash_find_or_insert(key, t, e2, s2);
    EXPECT_EQ(e2, entry);
    EXPECT_EQ(s2, slot);
    EXPECT_EQ(t.nfilled, expect_entry);
  }
  // A key made of zero words is an ordinary key.
  const std::vector<int32_t> zero{0, 0, 0};
  int32_t entry = 0;
  int64_t slot = 0;
  // The zero key gets number 5, after the four keys above. This works only if a free slot is told
  // by its entry word and not by key words that are all zero.
  h::hash_find_or_insert(zero, t, entry, slot);
  EXPECT_EQ(entry, 5);
  h::hash_find(zero, t, entry, slot);
  EXPECT_EQ(entry, 5);
  // Too short a key is refused, not read beyond its end.
  const std::vector<int32_t> short_key{1, 2};
  // The table was set up for three key words and this key has two, so the length has to be checked
  // before any hashing.
  h::hash_find(short_key, t, entry, slot);
  EXPECT_EQ(entry, h::kHashBadCall);
}

TEST(HashTable, ProbeLimitLeavesTableUnchanged) {
  // One slot, already taken: the key finds neither itself nor a free slot.
  h::hash_table t;
  ASSERT_EQ(h::hash_table_init(t, 1, 2, 4, "mem", false), 0);
  // With 2 slots the limit would be int(1.6) = 1 and the first insert would already double the
  // table. A limit of 3 can't be reached with two slots, so the table can really become full.
  t.maxfill = 3;  // keep both slots fillable without growth
  int32_t entry = 0;
  int64_t slot = 0;
  h::hash_find_or_insert(std::vector<int32_t>{11}, t, entry, slot);
  h::hash_find_or_insert(std::vector<int32_t>{12}, t, entry, slot);
  ASSERT_EQ(t.nfilled, 2);
  const auto before = t.table;
  // Both slots hold other keys, so the probing has to end by itself. The outcome is an error code
  // and slot 0, with the count and the slot array as they were.
  h::hash_find_or_insert(std::vector<int32_t>{13}, t, entry, slot);
  EXPECT_EQ(entry, h::kHashProbeLimit);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(t.nfilled, 2);
  EXPECT_EQ(t.table, before);
}

// The growth point of the default table, with its message, in memory and on
// file; both must end with identical slot arrays.
TEST(HashTable, GrowthAt52428thKeyMemoryAndFile) {
  h::hash_table mem;
  h::hash_table fil;
  ASSERT_EQ(h::hash_table_init(mem, 3, 65536, 4, "mem"), 0);
  ASSERT_EQ(h::hash_table_init(fil, 3, 65536, 4, "fil"), 0);
  // The loop ends one key short of the limit of 52428, so the next insert is the one that causes
  // growth.
  for (int64_t i = 1; i <= 52427; ++i) {
    int32_t e1 = 0, e2 = 0;
    int64_t s1 = 0, s2 = 0;
    const auto key = id_key(i);
    h::hash_find_or_insert(key, mem, e1, s1);
    h::hash_find_or_insert(key, fil, e2, s2);
    ASSERT_EQ(e1, i);
    ASSERT_EQ(e2, i);
    // Both tables hash and probe alike before growth, so the slots must agree key by key; the
    // storage mode matters only when the table expands.
    ASSERT_EQ(s1, s2);
  }
  EXPECT_EQ(mem.nentry, 65536);
  // Data words written by the caller must survive the growth.
  {
    int32_t e = 0;
    int64_t s = 0;
    // Words are written through the slot that a fresh lookup returns, and the lookup is repeated
    // for the other table before its own words are set.
    h::hash_find(id_key(77), mem, e, s);
    mem.data(2, s) = 1234;
    mem.data(4, s) = -9;
    h::hash_find(id_key(77), fil, e, s);
    fil.data(2, s) = 1234;
    fil.data(4, s) = -9;
  }
  const auto key = id_key(52428);
  int32_t e = 0;
  int64_t s = 0;
  testing::internal::CaptureStdout();
  // This insert brings nfilled to 52428, the limit. The table doubles to 131072 slots within the
  // call, and the new limit is int(104857.6) = 104857.
  h::hash_find_or_insert(key, mem, e, s);
  EXPECT_EQ(captured_stdout(), "   hash expanded on memory: entries from 65536 to 131072\n");
  EXPECT_EQ(e, 52428);
  EXPECT_EQ(mem.nentry, 131072);
  EXPECT_EQ(mem.maxfill, 104857);
  int32_t ef = 0;
  int64_t sf = 0;
  // Doubling changes the divisor of the slot computation, so entries move and any slot number kept
  // from before the growth is stale. The lookup confirms that the insert returned the new
  // position.
  h::hash_find(key, mem, ef, sf);
  EXPECT_EQ(sf, s);  // the slot returned is the one after growth

  testing::internal::CaptureStdout();
  h::hash_find_or_insert(key, fil, ef, sf);
  EXPECT_EQ(captured_stdout(), "   hash expanded on file: entries from 65536 to 131072\n");
  EXPECT_EQ(ef, 52428);
  EXPECT_EQ(sf, s);
  EXPECT_EQ(fil.nentry, 131072);
  EXPECT_EQ(fil.maxfill, 104857);
  // Equal arrays, not just equal lookups, require both ways of growing to place the entries so
  // that collisions resolve alike.
  EXPECT_EQ(mem.table, fil.table);
  // The scratch file uses unit 999 and must be closed again, or a later growth would find the unit
  // taken.
  EXPECT_FALSE(rt::unit_is_open(999));

  for (int64_t i = 1; i <= 52428; i += 997) {
    h::hash_find(id_key(i), fil, ef, sf);
    EXPECT_EQ(ef, i);
  }
  h::hash_find(id_key(77), fil, ef, sf);
  EXPECT_EQ(fil.data(2, sf), 1234);
  // Word 3 was not written by the caller, so it must come back from the file as the initial -1,
  // next to the 1234 and -9 around it.
  EXPECT_EQ(fil.data(3, sf), -1);
  EXPECT_EQ(fil.data(4, sf), -9);
}

TEST(HashTable, QuietGrowthAndRepeatedDoubling) {
  h::hash_table t;
  // Ten slots give a limit of exactly 8, and the fifth data word lies outside the words 2 to 4
  // that start at -1.
  ASSERT_EQ(h::hash_table_init(t, 1, 10, 5, "fil", false), 0);
  EXPECT_EQ(t.maxfill, 8);
  testing::internal::CaptureStdout();
  for (int32_t i = 1; i <= 1000; ++i) {
    int32_t e = 0;
    int64_t s = 0;
    h::hash_find_or_insert(std::vector<int32_t>{i * 7919}, t, e, s);
    ASSERT_EQ(e, i);
  }
  EXPECT_EQ(captured_stdout(), "");
  // 10 -> 20 -> ... -> 1280 slots, each growth when nfilled reaches int(0.8 n).
  EXPECT_EQ(t.nentry, 1280);
  // At 640 slots the limit is 512, so the 512th key causes the last doubling. The new limit of
  // 1024 is above the 1000 keys inserted.
  EXPECT_EQ(t.maxfill, 1024);
  for (int32_t i = 1; i <= 1000; ++i) {
    int32_t e = 0;
    int64_t s = 0;
    h::hash_find(std::vector<int32_t>{i * 7919}, t, e, s);
    ASSERT_EQ(e, i);
    // A data word past the fourth starts at 0 instead of -1, and it must still be 0 after seven
    // doublings through the file.
    EXPECT_EQ(t.data(5, s), 0);
  }
}

TEST(HashTable, FileGrowthWithoutScratchUnitStopsInsteadOfLosingEntries) {
  // With this switch a stop throws StopCalled instead of ending the test program. It is a global
  // setting, so it is turned off again at the end.
  rt::set_stop_throws(true);
  h::hash_table t;
  // Four slots give a limit of int(3.2) = 3, so two inserts fit and the third needs to grow the
  // table.
  ASSERT_EQ(h::hash_table_init(t, 1, 4, 4, "fil", false), 0);
  rt::OpenOptions o;
  o.status = rt::OpenStatus::scratch;
  // Units 999 and 1000 are both taken, which leaves the growth no scratch unit to open.
  ASSERT_EQ(rt::open_unit(999, o), 0);
  ASSERT_EQ(rt::open_unit(1000, o), 0);
  const auto before = t.table;
  testing::internal::CaptureStdout();
  // A direct call reports the missing unit as status 3 and leaves the table usable; the inserts
  // below go on with it.
  EXPECT_EQ(h::hash_table_expand(t, "file"), 3);
  const std::string out = captured_stdout();
  EXPECT_NE(out.find("999"), std::string::npos);
  EXPECT_EQ(t.table, before);
  EXPECT_EQ(t.nentry, 4);
  int32_t e = 0;
  int64_t s = 0;
  h::hash_find_or_insert(std::vector<int32_t>{1}, t, e, s);
  h::hash_find_or_insert(std::vector<int32_t>{2}, t, e, s);
  testing::internal::CaptureStdout();
  // An insert has no status to hand back for a failed growth, so it stops the program instead of
  // going on with a table it can't enlarge.
  EXPECT_THROW(h::hash_find_or_insert(std::vector<int32_t>{3}, t, e, s), rt::StopCalled);
  captured_stdout();
  rt::close_unit(999, true);
  rt::close_unit(1000, true);
  rt::set_stop_throws(false);
}

// A scratch file that cannot take the entries (here a file-size limit stands
// in for a full disk) leaves the table as it was and reports the failure.
TEST(HashTable, FailingScratchWriteKeepsTheTable) {
  h::hash_table t;
  // The limit for 4096 slots is int(3276.8) = 3276, so the 3000 inserts cause no growth and the
  // only expansion is the explicit one below.
  ASSERT_EQ(h::hash_table_init(t, 2, 4096, 4, "fil", false), 0);
  for (int32_t i = 1; i <= 3000; ++i) {
    int32_t e = 0;
    int64_t s = 0;
    h::hash_find_or_insert(std::vector<int32_t>{i, -i}, t, e, s);
    ASSERT_EQ(e, i);
  }
  const auto before = t.table;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. When it is ignored, the write that passes the limit
  // returns an error, which is the path to be tested.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered, so the old value can be set again without privileges. The keys
  // alone take 3000 * 8 = 24000 bytes, far above 4096.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int status = h::hash_table_expand(t, "file");
  // The limit and the handler are put back before anything is checked, so no failure message or
  // later file is written under the small limit.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(t.nentry, 4096);
  EXPECT_EQ(t.table, before);
  EXPECT_FALSE(rt::unit_is_open(999));
  // With room again the same growth goes through.
  testing::internal::CaptureStdout();
  EXPECT_EQ(h::hash_table_expand(t, "file"), 0);
  captured_stdout();
  EXPECT_EQ(t.nentry, 8192);
  for (int32_t i = 1; i <= 3000; i += 7) {
    int32_t e = 0;
    int64_t s = 0;
    h::hash_find(std::vector<int32_t>{i, -i}, t, e, s);
    EXPECT_EQ(e, i);
  }
}

TEST(HashTable, PrintReport) {
  h::hash_table t;
  testing::internal::CaptureStdout();
  // Printing a table that was not set up is allowed: it shows the header with -1 entries and no
  // slot rows.
  h::hash_table_print(t);
  EXPECT_EQ(captured_stdout(),
            "Hashtable\n nentry  =        -1\n keylen  =         0\n nfilled =         0\n"
            " maxfill =         0\n datalen =         4\n");
  ASSERT_EQ(h::hash_table_init(t, 1, 2, 4, "mem", false), 0);
  int32_t e = 0;
  int64_t s = 0;
  h::hash_find_or_insert(std::vector<int32_t>{-5}, t, e, s);
  // The single entry grew the table to 4 slots (fill limit 1 reached).
  std::string expect =
      "Hashtable\n nentry  =         4\n keylen  =         1\n nfilled =         1\n"
      " maxfill =         3\n datalen =         4\n";
  // Which of the four slots the key lands in depends on its hash, so the expected rows are built
  // from the slot whose first data word is nonzero.
  for (int64_t slot = 1; slot <= 4; ++slot) {
    std::string line = std::string(4, ' ') + std::to_string(slot) + ":";
    const bool used = t.data(1, slot) != 0;
    // Right-aligns a number in 11 columns, so -5 becomes nine blanks followed by the two
    // characters.
    auto field = [](int v) {
      std::string x = std::to_string(v);
      return std::string(11 - x.size(), ' ') + x;
    };
    line += field(used ? -5 : 0) + "  " + field(used ? 1 : 0) + field(used ? -1 : 0) + field(used ? -1 : 0) +
            field(used ? -1 : 0);
    expect += line + "\n";
  }
  testing::internal::CaptureStdout();
  h::hash_table_print(t);
  EXPECT_EQ(captured_stdout(), expect);
}

TEST(PackString, FourAndEightCharactersPerWord) {
  struct Case {
    const char* text;
    // The number of characters to take, which may be more or less than the text has. With n = 3,
    // "abcdefgh" gives the bytes a, b, c and a blank, or 0x20636261.
    int32_t n;
    std::vector<int32_t> words;
  };
  // Words are the little-endian loads of the blank-padded text.
  const Case cases[] = {
      {"ABCDEFGHIJ", 10, {1145258561, 1212630597, 538987081}},
      {"ID00000001", 12, {808469577, 808464432, 538980656}},
      {"X", 1, {538976344}},
      {"abcd", 4, {0x64636261}},
      {"abcdefgh", 3, {0x20636261}},
  };
  for (const Case& c : cases) {
    const auto w = h::pack_string_i4(c.n, c.text);
    EXPECT_EQ(w, c.words) << c.text;
    const std::string back = h::unpack_string_i4(c.n, w);
    std::string expect(c.text);
    expect = expect.substr(0, std::min<size_t>(expect.size(), static_cast<size_t>(c.n)));
    // Unpacking returns exactly n characters and does not trim, so "ID00000001" with n = 12 comes
    // back with two trailing blanks.
    expect.resize(static_cast<size_t>(c.n), ' ');
    EXPECT_EQ(back, expect);
  }
  std::vector<int32_t> small(2);
  // Ten characters need three words and only two are supplied. The call returns 1 and must not
  // leave a partly packed text behind.
  EXPECT_EQ(h::pack_string_i4(10, "ABCDEFGHIJ", small), 1);
  EXPECT_EQ(small, (std::vector<int32_t>{0, 0}));
  EXPECT_TRUE(h::pack_string_i4(0, "abc").empty());

  const auto w8 = h::pack_string_i8(10, "ABCDEFGHIJ");
  ASSERT_EQ(w8.size(), 2u);
  EXPECT_EQ(static_cast<uint64_t>(w8[0]), 0x4847464544434241ull);
  // The second word holds I (0x49) and J (0x4a) in its lowest bytes and six blanks above them.
  EXPECT_EQ(static_cast<uint64_t>(w8[1]), 0x2020202020204a49ull);
  EXPECT_EQ(h::unpack_string_i8(10, w8), "ABCDEFGHIJ");
  EXPECT_EQ(h::unpack_string_i8(12, w8), "ABCDEFGHIJ  ");
}

TEST(FindFreeUnit, StartsAtTenOrGivenUnit) {
  // Units left open by an earlier test would shift the numbers found, so the state is cleared
  // first and again at the end.
  rt::reset_units_state();
  EXPECT_EQ(h::find_free_unit(), 10);
  EXPECT_EQ(h::find_free_unit(20), 20);
  // When both arguments are given, the search begins at the second one.
  EXPECT_EQ(h::find_free_unit(20, 30), 30);
  rt::OpenOptions o;
  o.status = rt::OpenStatus::scratch;
  ASSERT_EQ(rt::open_unit(10, o), 0);
  ASSERT_EQ(rt::open_unit(11, o), 0);
  // A search does not reserve what it finds: unit 10 was returned above and was still free to
  // open. With 10 and 11 open the answer moves on to 12.
  EXPECT_EQ(h::find_free_unit(), 12);
  ASSERT_EQ(rt::open_unit(1000, o), 0);
  // Unit 1000 is the end of the search range, so when it is taken the result is -1 and not 1001.
  EXPECT_EQ(h::find_free_unit(1000), -1);
  rt::reset_units_state();
}
