// The genomic pedigree reader: its notices and stops on small files (one table
// of cases, output compared byte for byte), original identifiers and the
// keyed table, and the once-per-process report of a broken parents-first order.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/get_ped.h"
#include "genomic/matrix_info.h"
#include "hashing/db_hash.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

// Runs GET_PED on small pedigree files written to a temporary folder and checks the captured text
// or stop, the table left in genomic_pedigree(), and the A22 mark in genomic_matrices_state(). The
// fixture's reader() writes the file, opens it and hands back a callable, which a test then runs
// under capture_stdout or expect_stop. The unit is still open after the read, so tests that read
// more than once close it before the next reader() call. Options, pedigree and matrices are
// process-wide: the fixture resets them around a test, and the looping tests reset again where a
// case must start empty. Later tests leave that reset out on purpose, to see what one read hands
// on to the next.
constexpr int kPedUnit = 31;
// The notice for a file of five records. Cases that print more append their own lines to it, so
// the whole output can be compared at once.
const std::string kRead5 = " Read 5 animals from pedigree file: \"ped.txt\"\n";

// The state is reset both before and after a test, so a test neither starts from what an earlier
// one left nor leaves its own options behind for other fixtures in the same process.
class GetPed : public test::InTempFolder {
 protected:
  void SetUp() override {
    InTempFolder::SetUp();
    reset_genomic_pedigree();
    reset_genomic_options_state();
    reset_genomic_matrices_state();
  }
  // Undoes SetUp in reverse: the genomic state goes first, the base class with its folder last.
  void TearDown() override {
    reset_genomic_pedigree();
    reset_genomic_options_state();
    reset_genomic_matrices_state();
    InTempFolder::TearDown();
  }
  // Writes the file, opens it on kPedUnit and reads it as the set-up driver does.
  std::function<void()> reader(const std::string& text, bool keep_groups = false) {
    // The file has to be there before the unit is opened, because it is opened as an old file.
    test::write_file("ped.txt", text);
    runtime::open_unit(kPedUnit, runtime::OpenOptions::old_for_reading("ped.txt"));
    // The flag is captured by value because the callable outlives this function. With std::nullopt
    // in place of a file name, GET_PED reads from the unit opened above.
    return [keep_groups] { GET_PED(std::nullopt, kPedUnit, keep_groups); };
  }
  // Takes the animal code k counted from 1 and returns the four columns of table row k - 1:
  // animal, sire, dam, genotype position. k must lie in 1 .. n(). The named readers take k itself
  // while ped() takes k - 1, so the expectations also catch a shift by one between the two.
  static std::vector<int32_t> row(int32_t k) {
    const GenomicPedigree& gp = genomic_pedigree();
    // The named readers of a row see the table's own columns.
    EXPECT_EQ(gp.sire(k), gp.ped(k - 1, 1));
    EXPECT_EQ(gp.dam(k), gp.ped(k - 1, 2));
    EXPECT_EQ(gp.genotype_position(k), gp.ped(k - 1, 3));
    return {gp.ped(k - 1, 0), gp.ped(k - 1, 1), gp.ped(k - 1, 2), gp.ped(k - 1, 3)};
  }
};

// One file with the options it is read under and the state it must leave. For a case that stops,
// maxcode and row3 are not looked at, but output and which still are.
struct Case {
  const char* name;
  const char* file;
  int msg;
  // Passed on to GET_PED. With false a parent code above the number of animals becomes 0, with
  // true it stays in the table: parent 7 among five animals gives row {3, 0, 2, 0} or {3, 7, 2,
  // 0}.
  bool keep_groups;
  bool stops;
  std::string output;
  int32_t maxcode;            // when it reads
  // 3 after the reads in the table below, except where a parent comes later than its offspring,
  // which gives 4. That mark does not depend on msg: the msg 0 case prints nothing about the order
  // and still expects 4.
  int which;                  // whichA22 afterwards
  std::vector<int32_t> row3;  // row of animal 3 when it reads
};

TEST_F(GetPed, EdgeCases) {
  const std::string five = "1 0 0\n2 0 0\n3 1 2\n4 3 0\n5 3 4\n";
  // An animal code above the record count stops the read, while a parent code above it is taken as
  // a group and counts in maxcode (7 in the group cases). The count comes from lines and the codes
  // from reads of three values, so the two can differ: in "short record" four lines are counted,
  // but "2" and "0 0" join into one record, the highest code is 3, and the remark says nrows=4
  // maxid=3.
  const Case cases[] = {
      {"renumbered parents first",
       "1 0 0\n2 0 0\n3 1 2\n4 3 0\n5 3 4\n",
       0,
       false,
       false,
       kRead5,
       5,
       3,
       {3, 1, 2, 0}},
      {"code above the records",
       "1 0 0\n2 0 0\n3 1 2\n7 3 0\n5 3 4\n",
       0,
       false,
       true,
       kRead5 + " Inconsistent pedigree: The pedigree file is edited by user or it is broken.\n"
                " If you would like to run GBLUP, please create dummy pedigree.\n",
       0,
       3,
       {}},
      {"made by a user",
       "1 0 0\n2 0 0\n3 1 2\n4 3 0\n4 3 0\n",
       0,
       false,
       false,
       kRead5 + " Remark: The pedigree file is created by user. nrows=5 maxid=4\n",
       4,
       3,
       {3, 1, 2, 0}},
      {"empty",
       "",
       0,
       false,
       true,
       " Read 0 animals from pedigree file: \"ped.txt\"\n GET_PED: no animals in pedigree file\n",
       0,
       3,
       {}},
      // Only the parent that is the animal itself is removed.
      {"self parent",
       "1 0 0\n2 0 0\n3 3 1\n4 3 0\n5 3 4\n",
       0,
       false,
       false,
       kRead5 + " Animal Id equal to Sire/Dam Id - relationships removed !!           3           3           1\n",
       5,
       3,
       {3, 0, 1, 0}},
      {"order break, msg 1",
       "1 0 0\n2 4 0\n3 1 2\n4 0 0\n5 3 4\n",
       1,
       false,
       false,
       kRead5 + " Pedigree was in not chronological order (parent first), reodering will be performed!!!\n",
       5,
       4,
       {3, 1, 2, 0}},
      {"order break, msg 0", "1 0 0\n2 4 0\n3 1 2\n4 0 0\n5 3 4\n", 0, false, false, kRead5, 5, 4, {3, 1, 2, 0}},
      {"group code",
       "1 0 0\n2 0 0\n3 7 2\n4 3 0\n5 3 4\n",
       0,
       false,
       false,
       kRead5 + "\n Pedigree with UPG - setting to zero to create A22\n",
       7,
       3,
       {3, 0, 2, 0}},
      {"group code kept", "1 0 0\n2 0 0\n3 7 2\n4 3 0\n5 3 4\n", 0, true, false, kRead5, 7, 3, {3, 7, 2, 0}},
      {"negative parent",
       "1 0 0\n2 0 0\n3 -1 2\n4 3 0\n5 3 4\n",
       0,
       false,
       true,
       kRead5 + " GET_PED: animal code outside 1 ..           5 or negative parent code in record:           3"
                "          -1           2\n",
       0,
       3,
       {}},
      // A read of three codes continues into the next record.
      {"short record",
       "1 0 0\n2\n0 0\n3 1 2\n",
       0,
       false,
       false,
       " Read 4 animals from pedigree file: \"ped.txt\"\n"
       " Remark: The pedigree file is created by user. nrows=4 maxid=3\n",
       3,
       3,
       {3, 1, 2, 0}},
      // A record that does not start with an integer ends the passes.
      {"unreadable record",
       "1 0 0\n2 0 0\n3 1 2\nx 3 0\n5 3 4\n",
       0,
       false,
       false,
       " Read 3 animals from pedigree file: \"ped.txt\"\n",
       3,
       3,
       {3, 1, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share one process, so the table and the A22 mark of the case before must go. Of the
    // options the loop changes msg alone, and it is set anew for each case.
    reset_genomic_pedigree();
    reset_genomic_matrices_state();
    genomic_options_state().msg = c.msg;
    const auto run = reader(c.file, c.keep_groups);
    // A case that is to stop needs expect_stop, which returns the text up to the stop just as
    // capture_stdout returns that of a normal read, so both are compared in the same way.
    const std::string out = c.stops ? test::expect_stop(run) : test::capture_stdout(run);
    // Done for stopped reads too, since the next case opens the same unit number again.
    runtime::close_unit(kPedUnit);
    EXPECT_EQ(out, c.output);
    // Checked before the continue, so a stopped read must also leave the mark as expected.
    EXPECT_EQ(genomic_matrices_state().A22.which, c.which);
    if (c.stops) continue;
    const GenomicPedigree& gp = genomic_pedigree();
    EXPECT_EQ(gp.maxcode, c.maxcode);
    // One zero more than there are records. The size follows n(), not maxcode: the file made by a
    // user has 5 records and highest code 4, and needs 6 entries.
    EXPECT_EQ(gp.f, std::vector<double>(static_cast<size_t>(gp.n()) + 1, 0.0));
    EXPECT_EQ(row(3), c.row3);
  }
  (void)five;
}

// The forms a code field may take, each as record k of one file. Read as the
// file stands, records of three plain codes take the reader's quick path;
// with one more record holding a single code the second pass's reads of three
// values read every record, so both give the table written by hand here.
TEST_F(GetPed, FieldFormsAgainstTheGeneralReads) {
  // A record as written and the three codes it must give. The fourth column is added in the check,
  // as it is 0 throughout.
  struct Form {
    const char* record;
    std::vector<int32_t> row;
  };
  // Blanks, tabs and commas part the fields, and blanks around a comma belong to it: "7 , 5 ,6 9"
  // gives 7, 5, 6 and the 9 is left over. What follows the third code is ignored, whether words, a
  // comma or a carriage return. Leading zeros and a plus sign are allowed, and 2147483647 is the
  // largest value an int32_t holds.
  const Form forms[] = {
      {"1 0 0", {1, 0, 0}},
      {"  2\t0 0  extra 5 x", {2, 0, 0}},
      {"3 1 2\r", {3, 1, 2}},
      {"00000004 00000001 00000003", {4, 1, 3}},  // eight digits
      {"000000005 000000004 3", {5, 4, 3}},       // nine
      {"6,4,5", {6, 4, 5}},
      {"7 , 5 ,6 9", {7, 5, 6}},
      {"+8 6 +7", {8, 6, 7}},
      {"9 7 8,x", {9, 7, 8}},
      {"\t10\t\t8 9", {10, 8, 9}},
      {"11 9 10 ", {11, 9, 10}},
      {"12 99999999 11", {12, 99999999, 11}},
      {"0000013 2147483647 0012", {13, 2147483647, 12}},
      {"14 100000000 13", {14, 100000000, 13}},
      {"15 13 14", {15, 13, 14}},  // the last, without a line end
  };
  std::string file;
  // An empty line follows each record but the last and must not count as an animal, since n() is
  // expected to be 15. The address comparison finds the last form, which ends the file without a
  // line end.
  for (const Form& f : forms) file += std::string(f.record) + (&f == &forms[14] ? "" : "\n\n");
  // The first line end closes record 15, the rest adds a record with the code 16 alone. It is
  // counted, so n() becomes 16, but the loop below compares rows 1 to 15, which must match the
  // first run.
  const std::string with_single = file + "\n16\n";
  for (const auto& [text, records] : {std::pair{file, 15}, std::pair{with_single, 16}}) {
    SCOPED_TRACE(records);
    reset_genomic_pedigree();
    // Groups are kept because parents such as 99999999 lie far above the record count and would
    // otherwise be set to 0.
    test::capture_stdout(reader(text, true));
    runtime::close_unit(kPedUnit);
    const GenomicPedigree& gp = genomic_pedigree();
    ASSERT_EQ(gp.n(), records);
    // The highest code comes from a sire, that of record 13, so parents count towards maxcode.
    EXPECT_EQ(gp.maxcode, 2147483647);
    for (int32_t k = 1; k <= 15; ++k) {
      std::vector<int32_t> want = forms[k - 1].row;
      want.push_back(0);
      EXPECT_EQ(row(k), want) << forms[k - 1].record;
    }
  }
}

TEST_F(GetPed, TableAndUserRows) {
  // Records four and five both carry code 4. Rows are filled by animal code and not by record
  // number, so both land in row 4 and row 5 stays empty, while n() still counts five records.
  test::capture_stdout(reader("1 0 0\n2 0 0\n3 1 2\n4 3 0\n4 3 0\n"));
  // Row 5 is defined by no record: animal code 0.
  EXPECT_EQ(row(5), (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(row(4), (std::vector<int32_t>{4, 3, 0, 0}));
  EXPECT_EQ(genomic_pedigree().n(), 5);
}

// Reads the same broken order twice with no reset in between, as the mark that the report was made
// has to survive from the first read to the second.
TEST_F(GetPed, OrderBreakReportedOncePerProcess) {
  genomic_options_state().msg = 1;
  const std::string file = "1 0 0\n2 4 0\n3 1 2\n4 0 0\n5 3 4\n";
  EXPECT_EQ(test::capture_stdout(reader(file)),
            kRead5 + " Pedigree was in not chronological order (parent first), reodering will be performed!!!\n");
  runtime::close_unit(kPedUnit);
  // Set by hand so that the second read can be seen to leave it alone; otherwise the 4 of the
  // first read would still stand here.
  genomic_matrices_state().A22.which = 3;
  EXPECT_EQ(test::capture_stdout(reader(file)), kRead5);
  EXPECT_EQ(genomic_matrices_state().A22.which, 3);
}

// Uses records of ten words: codes in the first three, year in the fifth, two numbers in the
// eighth and ninth, identifier in the tenth. Words after the tenth are ignored, as record 3 shows.
TEST_F(GetPed, OriginalIdentifiers) {
  GenomicOptions& opt = genomic_options_state();
  opt.lorigID = true;
  opt.lorigid_db = true;
  opt.msg = 101;
  const std::string file =
      "1 0 0 0 1980 0 0 3 0 BULL_A\n"
      "2 0 0 0 -1985 0 0 0 2 COW_B\n"
      "3 1 2 0 1990 0 0 1 1 CALF_C extra words\n"
      "4 7 3 0 0 0 0 0 0 X4\n"
      "5 6 3 0 1991 0 0 0 0 X5\n";
  const std::string out = test::capture_stdout(reader(file));
  EXPECT_EQ(out, kRead5 +
                     "\n Pedigree with UPG - setting to zero to create A22\n"
                     "\n Reading Original IDs from pedigree file \n"
                     " Original IDs read:            5\n"
                     "         1         0         0         0      1980         1 BULL_A                   \n"
                     "         2         0         0         0      1985         2 COW_B                    \n"
                     "         3         1         2         0      1990         3 CALF_C                   \n"
                     "         4         0         3         0         0         0 X4                       \n"
                     "         5         0         3         0      1991         0 X5                       \n");
  const GenomicPedigree& gp = genomic_pedigree();
  EXPECT_EQ(gp.maxcode, 7);
  // Indexed by code, with "0" for the unknown parent. Codes 1 to 5 are animals; 6 and 7 occur as
  // parents only and get the made-up names UPG@-1 and UPG@-2, so there are maxcode + 1 = 8 entries
  // although the table itself has these parents set to 0.
  EXPECT_EQ(gp.origid,
            (std::vector<std::string>{"0", "BULL_A", "COW_B", "CALF_C", "X4", "X5", "UPG@-1", "UPG@-2"}));
  // Indexed by record from 0, unlike origid. The sign of the year is dropped: -1985 is stored as
  // 1985.
  EXPECT_EQ(gp.yob, (std::vector<int32_t>{1980, 1985, 1990, 0, 1991}));
  // Worked out from the eighth and ninth words: a positive eighth gives 1, a positive ninth 2,
  // both together 3. Records 1 to 3 have (3, 0), (0, 2) and (1, 1), hence 1, 2, 3.
  EXPECT_EQ(gp.parent_role, (std::vector<int32_t>{1, 2, 3, 0, 0}));
  hashing::db_hash& db = genomic_pedigree().origid_db;
  // The lookup has to come before get_el_int, which takes no key and reads from the element found
  // here.
  ASSERT_TRUE(hashing::find_el_char(db, "CALF_C"));
  int32_t ren = 0;
  hashing::get_el_int(db, "ren", ren);
  EXPECT_EQ(ren, 3);
  // The made-up group names are in origid but not in the keyed table.
  EXPECT_FALSE(hashing::find_el_char(db, "UPG@-1"));
}

// A pedigree read after another fills the arrays the first one left: the
// state must be what a read into an empty state gives, whatever came before.
TEST_F(GetPed, ReadAfterAnotherEqualsAFreshRead) {
  // Holds copies rather than references, because the next read overwrites the arrays they are
  // taken from. The default comparison covers each member, with the doubles compared exactly.
  struct Snapshot {
    std::vector<int32_t> ped;
    std::vector<double> f;
    int32_t maxcode = 0;
    std::vector<std::string> origid;
    std::vector<int32_t> yob, parent_role, db_table;
    int32_t db_nrec = 0, db_nfilled = 0, db_status = 0;
    bool operator==(const Snapshot&) const = default;
  };
  auto snapshot = [] {
    const GenomicPedigree& gp = genomic_pedigree();
    return Snapshot{gp.ped.values(),
                    gp.f,
                    gp.maxcode,
                    gp.origid,
                    gp.yob,
                    gp.parent_role,
                    gp.origid_db.table,
                    gp.origid_db.nrec,
                    gp.origid_db.nfilled,
                    gp.origid_db.status};
  };
  struct Read {
    std::string file;
    bool ids, db;
  };
  // Forty animals against the three to five of the other files, so arrays have to shrink after it
  // and grow before it. Sire is k - 2 and dam k - 3 where these are positive: record 4 reads "4 2
  // 1 0 1974 0 0 0 1 ID_4000".
  std::string big;
  for (int k = 1; k <= 40; ++k)
    big += std::to_string(k) + " " + std::to_string(k > 2 ? k - 2 : 0) + " " + std::to_string(k > 3 ? k - 3 : 0) +
           " 0 " + std::to_string(1970 + k) + " 0 0 " + std::to_string(k % 2) + " " + std::to_string(k % 3) +
           " ID_" + std::to_string(1000 * k) + "\n";
  const Read with_groups{
      "1 0 0 0 1980 0 0 3 0 BULL_A\n2 0 0 0 -1985 0 0 0 2 COW_B\n3 1 2 0 1990 0 0 1 1 CALF_C\n"
      "4 7 3 0 0 0 0 0 0 X4\n5 6 3 0 1991 0 0 0 0 X5\n",
      true, true};
  // Records without their three codes: the second integer pass.
  const Read short_records{"1 0 0 0 1 0 0 0 0 A\n2\n0 0 0 1 0 0 0 0 B\n3 1 2 0 1 0 0 1 1 C\n", false, false};
  const Read big_db{big, true, true}, big_plain{big, false, false}, big_ids{big, true, false};
  // Reads before the one checked: a read without identifiers keeps the
  // storage of the identifiers before it for a later read with them.
  const std::pair<std::vector<Read>, Read> cases[] = {{{big_db}, with_groups},
                                                      {{with_groups}, big_db},
                                                      {{big_db}, big_plain},
                                                      {{big_plain}, big_ids},
                                                      {{big_ids}, big_db},
                                                      {{big_db}, short_records},
                                                      {{short_records}, big_db},
                                                      {{big_db}, big_db},
                                                      {{big_db, big_plain}, with_groups},
                                                      {{big_db, short_records}, big_ids},
                                                      {{with_groups, big_plain, big_plain}, big_db},
                                                      {{big_ids, big_plain}, big_db}};
  for (const auto& [before, second] : cases) {
    SCOPED_TRACE(before.front().file.substr(0, 12) + " and " + std::to_string(before.size() - 1) + " more, then " +
                 second.file.substr(0, 12));
    // Sets both identifier options for its own file, as the read before may have left others, and
    // closes the unit for the next one. It does not reset the pedigree, which is the point of the
    // test.
    auto read = [&](const Read& r) {
      genomic_options_state().lorigID = r.ids;
      genomic_options_state().lorigid_db = r.db;
      test::capture_stdout(reader(r.file));
      runtime::close_unit(kPedUnit);
    };
    reset_genomic_pedigree();
    read(second);
    const Snapshot fresh = snapshot();
    // Two empty states would also be equal, so the reference must hold something.
    ASSERT_GT(fresh.ped.size(), 0U);
    // From here the earlier reads and the checked one follow each other with no further reset.
    reset_genomic_pedigree();
    for (const Read& r : before) read(r);
    read(second);
    // Compares the whole state but can report no more than true or false; the two checks after it
    // repeat the likeliest parts so that a failure shows values.
    EXPECT_TRUE(snapshot() == fresh);
    EXPECT_EQ(snapshot().origid, fresh.origid);
    EXPECT_EQ(snapshot().ped, fresh.ped);
  }
}

// The identifiers' storage passes through a read without them to the next
// read with them: the same strings and table, no allocation.
TEST_F(GetPed, ReadWithoutIdentifiersKeepsTheirStorage) {
  std::string file;
  for (int k = 1; k <= 30; ++k)
    file += std::to_string(k) + " 0 0 0 1990 0 0 0 0 IDENTIFIER_" + std::to_string(k) + "\n";
  GenomicOptions& opt = genomic_options_state();
  auto read = [&](bool ids) {
    opt.lorigID = opt.lorigid_db = ids;
    test::capture_stdout(reader(file));
    runtime::close_unit(kPedUnit);
  };
  read(true);
  GenomicPedigree& gp = genomic_pedigree();
  // Addresses of the two buffers after the first read. They are compared later, not followed:
  // equal addresses show that the storage was handed on rather than allocated anew.
  const std::string* strings = gp.origid.data();
  const int32_t* table = gp.origid_db.table.data();
  read(false);
  EXPECT_TRUE(gp.origid.empty());
  EXPECT_TRUE(gp.origid_db.table.empty());
  // While the pedigree has no identifiers, their buffer waits in reader_id_room. The next read
  // with identifiers takes it back and leaves the room empty.
  EXPECT_EQ(gp.reader_id_room.origid.data(), strings);
  read(true);
  EXPECT_EQ(gp.origid.data(), strings);
  EXPECT_EQ(gp.origid_db.table.data(), table);
  EXPECT_EQ(gp.origid[30], "IDENTIFIER_30");
  EXPECT_TRUE(gp.reader_id_room.origid.empty());
}

TEST_F(GetPed, OriginalIdentifierStops) {
  // One character more than the 25 an identifier may have.
  const std::string long_id(26, 'Q');
  struct Stop {
    const char* name;
    std::string file;
    bool db;
    std::string last_line;
  };
  const Stop stops[] = {
      {"nine words", "1 0 0 0 1980 0 0 3 0 A\n2 0 0 0 1 0 0 0 0\n", false,
       " Wrong pedigree file, should be from TOLBERIX with original IDs in the 10th column\n"},
      // Cut to 25 characters, two identifiers could meet: both forms stop.
      {"long identifier", "1 0 0 0 1980 0 0 3 0 A\n2 0 0 0 1 0 0 0 0 " + long_id + "\n", false,
       " GET_PED: original ID longer than 25 characters:" + long_id + "\n"},
      {"long identifier, keyed", "1 0 0 0 1980 0 0 3 0 A\n2 0 0 0 1 0 0 0 0 " + long_id + "\n", true,
       " GET_PED: original ID longer than 25 characters:" + long_id + "\n"},
  };
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.name);
    reset_genomic_pedigree();
    genomic_options_state().lorigID = true;
    genomic_options_state().lorigid_db = s.db;
    const std::string out = test::expect_stop(reader(s.file));
    runtime::close_unit(kPedUnit);
    // Sizes are unsigned, so without this check a short output would wrap the subtraction below
    // and make substr throw instead of failing cleanly.
    ASSERT_GE(out.size(), s.last_line.size());
    // Looks at the end of the output alone, as the lines before the stop are checked in other
    // tests.
    EXPECT_EQ(out.substr(out.size() - s.last_line.size()), s.last_line);
  }
}

TEST_F(GetPed, NeedsAFileOrAUnit) {
  EXPECT_EQ(test::expect_stop([] { GET_PED(); }), " GET_PED: either filename or unit has to be present\n");
}

TEST_F(GetPed, ByFileName) {
  test::write_file("p.txt", "1 0 0\n2 1 0\n");
  EXPECT_EQ(test::capture_stdout([] { GET_PED("p.txt"); }), " Read 2 animals from pedigree file: \"p.txt\"\n");
  // Given a name, GET_PED opens the file itself, here on unit 1, and leaves it open after the
  // read.
  EXPECT_TRUE(runtime::unit_is_open(1));
  EXPECT_EQ(genomic_pedigree().sire(2), 1);
}

}  // namespace
}  // namespace orvex::genomic
