// Snapshots of the solver state in memory and on file, and the constraint flags.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../common/temp_dir.h"
#include "runtime/units.h"
#include "supernodal/vurl_snapshots.h"

namespace orvex::supernodal {
namespace {

// A factorized state of order 5 built by hand: supernode 1 is columns 1-2
// with rows 4 and 5 below (column blocks), supernode 2 columns 3-5 with no
// rows below, panel size 2, so panel-packed with two panels.
void build_factorized_state() {
  // Clearing first matters: arrays and words not set below keep their released values, so the
  // fixture does not depend on what an earlier step left.
  vurl_release_all();
  VurlModuleState& s = vurl_module_state();
  // perm and iperm are inverse to each other and 1-based: perm(2) = 3 and iperm(3) = 2. Changing
  // one means changing the other.
  s.perm = {5, 3, 1, 2, 4};
  s.iperm = {3, 4, 2, 5, 1};
  s.snode = {1, 3, 6};
  s.sol2snode = {1, 1, 2, 2, 2};
  s.snode_etree = {2, 0};
  // Supernode 1 takes 2 x 2 diagonal values plus 2 x 2 below, positions 1 to 8. Supernode 2 takes
  // three 2 x 2 blocks, 12 values in positions 9 to 20, hence the end mark 21 and the 20 values of
  // ELNZ.
  s.EXTLNZ = {1, 9, 21};
  s.XBSUB = {1, 3, 3};
  s.BSUB = {4, 5};
  s.ELNZ.resize(20);
  // Distinct values, exact in binary, so a shifted or swapped element shows up under plain
  // equality.
  for (size_t i = 0; i < s.ELNZ.size(); ++i) s.ELNZ[i] = 0.5 + static_cast<double>(i) * 1.25;
  s.iszero = {kFalse, kTrue, kFalse, kFalse, kFalse};
  // Diagonal positions counted from each supernode's own start. In supernode 2 the first panel is
  // 4 rows by 2 columns, so its second diagonal is at 4 + 2 = 6 and the second panel starts at 9.
  s.EXIDIAG = {1, 4, 1, 6, 9};
  s.IPARM(1) = STAT_FAC;
  s.IPARM(10) = 2;
  s.IPARM(41) = 5;
  s.IPARM(42) = 9;
  s.IPARM(43) = 2;
  s.IPARM(44) = 20;
  s.IPARM(46) = 2;
  s.IPARM(51) = 4;
  s.RPARM(55) = 0.25;
}

// Everything but EXIDIAG and the unsaved last parameter value.
void expect_same_state(const VurlModuleState& a, const VurlModuleState& b) {
  EXPECT_EQ(a.perm, b.perm);
  EXPECT_EQ(a.iperm, b.iperm);
  EXPECT_EQ(a.snode, b.snode);
  EXPECT_EQ(a.sol2snode, b.sol2snode);
  EXPECT_EQ(a.snode_etree, b.snode_etree);
  EXPECT_EQ(a.EXTLNZ, b.EXTLNZ);
  EXPECT_EQ(a.XBSUB, b.XBSUB);
  EXPECT_EQ(a.BSUB, b.BSUB);
  EXPECT_EQ(a.ELNZ, b.ELNZ);
  EXPECT_EQ(a.iszero, b.iszero);
  EXPECT_EQ(a.IPARM.w, b.IPARM.w);
  EXPECT_EQ(a.RPARM.w, b.RPARM.w);
  EXPECT_EQ(a.reset_pending, b.reset_pending);
}

// A file that cannot be opened yields an empty vector, which the size check of the layout test
// then catches.
std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Truncation keeps the tail of a longer earlier case from surviving, and the stream closes on
// return, before the loader opens the file.
void write_bytes(const std::string& path, const std::vector<unsigned char>& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// Copies the bytes because an offset into the file need not be aligned for an int32_t. There is no
// bounds check: the caller must have established the size.
int32_t i32_at(const std::vector<unsigned char>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

class VurlSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_vurl_module_state();
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    // Units a test left open are dealt with while the temporary directory is still current; dir_
    // is destroyed only after the old path is restored.
    runtime::reset_units_state();
    runtime::set_subrecord_limit(2147483647);
    std::filesystem::current_path(old_);
    reset_vurl_module_state();
  }
  test::TempDir dir_;
  std::filesystem::path old_;
};

TEST_F(VurlSnapshotTest, ResetStateFileLayout) {
  vurl_release_all();
  int32_t status = -9;
  vurl_save_state_file(12, status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(runtime::unit_is_open(12));
  const auto b = file_bytes("fort.12");
  // 24 bytes of version record, ten 12-byte records for absent arrays, two parameter records of
  // 1032 bytes and a last one of 12: 24 + 120 + 2064 + 12 = 2220. Each record carries its byte
  // length before and after its data.
  ASSERT_EQ(b.size(), 2220u);
  EXPECT_EQ(i32_at(b, 0), 16);
  EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 20), "1.1.5           ");
  EXPECT_EQ(i32_at(b, 20), 16);
  for (size_t k = 0; k < 10; ++k) {
    EXPECT_EQ(i32_at(b, 24 + 12 * k), 4);
    // A length of 0 marks an absent array, and no data record follows it.
    EXPECT_EQ(i32_at(b, 28 + 12 * k), 0);
    EXPECT_EQ(i32_at(b, 32 + 12 * k), 4);
  }
  EXPECT_EQ(i32_at(b, 144), 1024);
  int64_t w1, w48;
  std::memcpy(&w1, b.data() + 148, 8);
  std::memcpy(&w48, b.data() + 148 + 47 * 8, 8);
  EXPECT_EQ(w1, 1);
  EXPECT_EQ(w48, -1);
  EXPECT_EQ(i32_at(b, 1172), 1024);
  EXPECT_EQ(i32_at(b, 1176), 1024);
  double r10;
  std::memcpy(&r10, b.data() + 1180 + 9 * 8, 8);
  EXPECT_EQ(r10, 1e-10);
  EXPECT_EQ(i32_at(b, 2204), 1024);
  EXPECT_EQ(i32_at(b, 2208), 4);
  EXPECT_EQ(i32_at(b, 2212), 0);
  EXPECT_EQ(i32_at(b, 2216), 4);
  // Saving again replaces the file.
  vurl_save_state_file(12, status);
  EXPECT_EQ(file_bytes("fort.12").size(), 2220u);
  // Loaded into a solver that holds a factor: the arrays stored as absent
  // are absent afterwards, status 1.
  build_factorized_state();
  vurl_load_state_file(12, status);
  EXPECT_EQ(status, 0);
  const VurlModuleState& s = vurl_module_state();
  EXPECT_EQ(s.IPARM(1), STAT_INIT);
  EXPECT_TRUE(s.ELNZ.empty());
  EXPECT_TRUE(s.perm.empty());
  EXPECT_TRUE(s.EXIDIAG.empty());
}

TEST_F(VurlSnapshotTest, FileRoundTripRebuildsDiagonals) {
  // With the limit at 24, the 160 bytes of ELNZ and the 1024-byte parameter records exceed one
  // subrecord, so splitting and joining are exercised too.
  for (int64_t limit : {int64_t{2147483647}, int64_t{24}}) {
    runtime::set_subrecord_limit(limit);
    build_factorized_state();
    const VurlModuleState saved = vurl_module_state();
    int32_t status = -9;
    vurl_save_state_file(12, status);
    ASSERT_EQ(status, 0);
    vurl_release_all();
    vurl_load_state_file(12, status);
    ASSERT_EQ(status, 0);
    expect_same_state(vurl_module_state(), saved);
    // Compared with literals because EXIDIAG is not among the ten stored arrays and has to be
    // worked out again from the loaded structure.
    EXPECT_EQ(vurl_module_state().EXIDIAG, (std::vector<int64_t>{1, 4, 1, 6, 9}));
  }
}

TEST_F(VurlSnapshotTest, CallerOpenedUnitIsRewoundAndLeftOpen) {
  build_factorized_state();
  const VurlModuleState saved = vurl_module_state();
  runtime::OpenOptions o;
  o.file = "state.bin";
  o.form = runtime::OpenForm::unformatted;
  ASSERT_EQ(runtime::open_unit(30, o), 0);
  // Leaves the unit positioned after a foreign record; without a rewind the load would meet this
  // one first.
  ASSERT_EQ(runtime::write_record(30, {{"junk", 4}}), 0);
  int32_t status = -9;
  vurl_save_state_file(30, status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(runtime::unit_is_open(30));
  vurl_release_all();
  vurl_load_state_file(30, status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(runtime::unit_is_open(30));
  expect_same_state(vurl_module_state(), saved);
}

TEST_F(VurlSnapshotTest, RefusedUnits) {
  build_factorized_state();
  const VurlModuleState before = vurl_module_state();
  int32_t status = 0;
  for (int32_t unit : {0, -3}) {
    vurl_save_state_file(unit, status);
    EXPECT_EQ(status, 14);
    vurl_load_state_file(unit, status);
    EXPECT_EQ(status, 15);
  }
  runtime::OpenOptions o;
  // The form is left at its default, which gives a formatted unit that both directions must
  // refuse.
  o.file = "text.txt";
  ASSERT_EQ(runtime::open_unit(31, o), 0);
  vurl_save_state_file(31, status);
  EXPECT_EQ(status, 14);
  vurl_load_state_file(31, status);
  EXPECT_EQ(status, 15);
  runtime::close_unit(31);
  EXPECT_EQ(std::filesystem::file_size("text.txt"), 0u);
  vurl_load_state_file(13, status);  // fort.13 does not exist
  EXPECT_EQ(status, 15);
  expect_same_state(vurl_module_state(), before);
  EXPECT_TRUE(std::filesystem::directory_iterator(".") != std::filesystem::directory_iterator());
  // A refused load must not create the file it looked for.
  EXPECT_FALSE(std::filesystem::exists("fort.13"));
}

TEST_F(VurlSnapshotTest, FailingWriteGives14) {
  // The Linux device /dev/full opens normally but fails writes for lack of space, so the error
  // arises after the open has succeeded.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  build_factorized_state();
  runtime::OpenOptions o;
  o.file = "/dev/full";
  o.form = runtime::OpenForm::unformatted;
  ASSERT_EQ(runtime::open_unit(32, o), 0);
  int32_t status = 0;
  vurl_save_state_file(32, status);
  EXPECT_EQ(status, 14);
}

TEST_F(VurlSnapshotTest, DamagedFilesLeaveTheStateUnchanged) {
  build_factorized_state();
  int32_t status = -9;
  vurl_save_state_file(12, status);
  ASSERT_EQ(status, 0);
  const auto good = file_bytes("fort.12");
  // A different, hand-built state in the solver that must survive every bad load.
  vurl_release_all();
  VurlModuleState& s = vurl_module_state();
  s.perm = {2, 1};
  s.iperm = {2, 1};
  s.IPARM(1) = STAT_ORD;
  s.IPARM(41) = 2;
  const VurlModuleState before = s;

  std::vector<std::vector<unsigned char>> bad;
  auto version = good;
  version[4] = '2';  // "2.1.5"
  bad.push_back(version);
  // The cuts fall inside the version text, inside the first array length, midway, ahead of the
  // parameter records, inside the last value and one byte short of the closing length.
  for (size_t cut :
       {size_t{10}, size_t{30}, good.size() / 2, good.size() - 2100, good.size() - 5, good.size() - 1}) {
    bad.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
  }
  // IPARM(43) says 3 supernodes while snode holds 3 entries.
  auto ns = good;
  // Counted from the end, since the arrays ahead vary in size while the part from IPARM on is
  // fixed: 148 is where its data starts in the 2220-byte file without arrays.
  const size_t iparm_at = good.size() - 2220 + 148;
  const int64_t three = 3;
  std::memcpy(ns.data() + iparm_at + 42 * 8, &three, 8);
  bad.push_back(ns);
  // The perm block claims a length far beyond the file.
  auto huge = good;
  // Two billion 4-byte entries would need 8 GB; the load has to end in status 15 with the state
  // kept.
  const int32_t big = 2000000000;
  std::memcpy(huge.data() + 28, &big, 4);
  bad.push_back(huge);
  for (size_t k = 0; k < bad.size(); ++k) {
    write_bytes("fort.12", bad[k]);
    vurl_load_state_file(12, status);
    EXPECT_EQ(status, 15) << "case " << k;
    expect_same_state(vurl_module_state(), before);
    EXPECT_FALSE(runtime::unit_is_open(12));
  }
}

TEST_F(VurlSnapshotTest, MemoryRoundTrip) {
  build_factorized_state();
  const VurlModuleState saved = vurl_module_state();
  vurl_state snap;
  int32_t status = -9;
  vurl_save_state_memory(snap, status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(snap.reset_pending);
  // Another matrix in the solver, then back.
  vurl_release_all();
  vurl_module_state().perm = {1};
  vurl_module_state().IPARM(1) = STAT_ORD;
  // The second round shows that loading copies out of the snapshot and leaves it usable again.
  for (int round = 0; round < 2; ++round) {
    vurl_load_state_memory(snap, status);
    EXPECT_EQ(status, 0);
    expect_same_state(vurl_module_state(), saved);
    EXPECT_EQ(vurl_module_state().EXIDIAG, saved.EXIDIAG);
  }
  EXPECT_EQ(snap.ELNZ, saved.ELNZ);
}

TEST_F(VurlSnapshotTest, FreshAndPreparedSnapshots) {
  vurl_release_all();
  vurl_state snap;
  int32_t status = -9;
  vurl_save_state_memory(snap, status);
  EXPECT_TRUE(snap.perm.empty());
  // Saving clears the pending flag, unlike the prepared object further down, whose flag reaches
  // the solver on load.
  EXPECT_FALSE(snap.reset_pending);
  EXPECT_EQ(snap.IPARM(1), 1);
  build_factorized_state();
  vurl_load_state_memory(snap, status);
  EXPECT_TRUE(vurl_module_state().ELNZ.empty());
  EXPECT_TRUE(vurl_module_state().EXIDIAG.empty());
  EXPECT_EQ(vurl_module_state().IPARM(1), 1);
  // A prepared, never saved snapshot: no arrays, status 1, reset pending.
  vurl_state prepared;
  vurl_init_state_object(prepared);
  build_factorized_state();
  vurl_load_state_memory(prepared, status);
  EXPECT_TRUE(vurl_module_state().perm.empty());
  EXPECT_TRUE(vurl_module_state().reset_pending);
  EXPECT_EQ(vurl_module_state().IPARM(1), 1);
}

TEST_F(VurlSnapshotTest, Constraints) {
  vurl_release_all();
  std::vector<int32_t> getc(10, 7);
  int32_t status = -9;
  // These statuses come before a factor exists, so the call gives 3 and leaves the output alone.
  for (int64_t st : {STAT_INIT, STAT_ORD, STAT_SYM}) {
    vurl_module_state().IPARM(1) = st;
    vurl_get_constraints(5, getc.data(), status);
    EXPECT_EQ(status, 3);
  }
  EXPECT_EQ(getc, std::vector<int32_t>(10, 7));
  build_factorized_state();
  vurl_get_constraints(4, getc.data(), status);
  EXPECT_EQ(status, 4);
  vurl_get_constraints(6, getc.data(), status);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(getc, std::vector<int32_t>(10, 7));
  // Equation i was eliminated at iperm(i); pivot 2 is flagged, so equation 3.
  vurl_get_constraints(5, getc.data(), status, 2);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(getc, (std::vector<int32_t>{0, 7, 0, 7, kTrue, 7, 0, 7, 0, 7}));
}

}  // namespace
}  // namespace orvex::supernodal
