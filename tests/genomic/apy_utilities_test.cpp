// The memory account against lines written by gfortran with the same formats
// (tests/data/genomic/apy_print/make_golden.f90), its matching of actions on
// five characters and type codes on two, and the free-unit search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/apy_utilities.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

// The two account tests share one state that lasts between calls: they reset it, send actions
// through memory_usage_account with stdout captured, then check the printed text and the totals in
// apy_utilities_state. The first compares its output with a whole golden file read here, so a
// single differing blank fails it. The unit test works on the units open in the process instead,
// so it needs 10 and 10000 free and closes the one it opens.
std::string utilities_golden(const std::string& name) {
  return orvex::test::read_file(std::string(ORVEX_TEST_DATA) + "/genomic/apy_print/" + name);
}

constexpr double kGb = 1024.0 * 1024.0 * 1024.0;

TEST(MemoryUsageAccount, GoldenLines) {
  reset_apy_utilities_state();
  const std::vector<int32_t> square = {1024, 1024}, cube = {3000, 40, 50};
  const std::string out = orvex::test::capture_stdout([&] {
    memory_usage_account("alloc", "r8", 2, square, "Gpp   ");
    memory_usage_account("allocate", "zz", 3, cube, "cube");  // unknown type: 4 bytes
    // The upper-case type must still count 8 bytes, so this takes back exactly the 1024 * 1024 * 8
    // of the first call.
    memory_usage_account("deallocate", "R8", 2, square, "Gpp");
    memory_usage_account("show", "", 0, {}, "");
  });
  EXPECT_EQ(out, utilities_golden("memory.txt"));
  const ApyUtilitiesState& st = apy_utilities_state();
  EXPECT_EQ(st.memory_current, 3000.0 * 2000.0 * 4.0);
  // The peak falls while both arrays are held: 24000000 + 8388608 = 32388608 bytes. The release
  // lowers the current total but not the peak.
  EXPECT_EQ(st.memory_max, 3000.0 * 2000.0 * 4.0 + 1024.0 * 1024.0 * 8.0);
}

TEST(MemoryUsageAccount, ActionsTypesAndRanks) {
  struct Case {
    const char* action;
    const char* type;
    int32_t rank;
    std::vector<int32_t> extents;
    double bytes;  // change of the current total
    bool prints;
  };
  const Case cases[] = {
      {"add", "do", 1, {10}, 80, true},
      {"alloc", "double", 1, {10}, 80, true},  // the first two characters: "do"
      {"alloc", "real8", 1, {10}, 40, true},   // "re" is single precision
      {"alloc", "i1", 3, {2, 3, 4}, 24, true},
      {"alloc", "I2", 2, {5, 5}, 50, true},
      {"alloc", "i8", 1, {3}, 24, true},
      {"alloc", "Lo", 1, {3}, 12, true},
      {"alloc", "r8", 4, {2, 2, 2, 2}, 0, true},  // unsupported rank: 0 GB
      {"alloc", "r8", 3, {2, 2}, 0, true},        // fewer extents than the rank
      {"remov", "in", 1, {10}, -40, true},
      {"shows", "r8", 1, {10}, 0, false},  // five letters, not "show"
      {"sho", "r8", 1, {10}, 0, false},
      {"print", "r8", 1, {10}, 0, true},
      {"stat", "r8", 1, {10}, 0, true},
  };
  for (const auto& c : cases) {
    // Starting from zero makes the current total equal to this case's change alone. The remov case
    // therefore ends at -40: the total is not held at zero.
    reset_apy_utilities_state();
    const std::string out =
        orvex::test::capture_stdout([&] { memory_usage_account(c.action, c.type, c.rank, c.extents, "x"); });
    EXPECT_EQ(apy_utilities_state().memory_current, c.bytes) << c.action << " " << c.type;
    EXPECT_EQ(!out.empty(), c.prints) << c.action << " " << c.type << ": " << out;
  }
  // "new" and "reset" clear both totals silently.
  for (const char* word : {"new", "reset"}) {
    // 2^30 elements of 8 bytes make 2^33 bytes, or 8 GB, more than a 32-bit byte count could hold.
    const std::vector<int32_t> ext = {1024, 1024, 1024};
    orvex::test::capture_stdout([&] { memory_usage_account("add", "r8", 3, ext, "big"); });
    EXPECT_EQ(apy_utilities_state().memory_max / kGb, 8.0);
    EXPECT_EQ(orvex::test::capture_stdout([&] { memory_usage_account(word, "r8", 0, {}, ""); }), "");
    EXPECT_EQ(apy_utilities_state().memory_current, 0.0);
    EXPECT_EQ(apy_utilities_state().memory_max, 0.0);
  }
}

TEST(ApyFreeUnit, UpwardDownwardAndFull) {
  if (runtime::unit_is_open(10) || runtime::unit_is_open(10000)) GTEST_SKIP() << "units in use";
  EXPECT_EQ(apy_free_unit(), 10);
  EXPECT_EQ(apy_free_unit(10, 10000, true), 10000);
  // A lower bound above the upper one leaves no unit to try, which gives -1.
  EXPECT_EQ(apy_free_unit(20, 19), -1);
  runtime::OpenOptions o;
  // A scratch unit needs no file name. With 4321 taken, a search over it alone fails, one going up
  // gives 4322 and one going down gives 4320.
  o.status = runtime::OpenStatus::scratch;
  ASSERT_EQ(runtime::open_unit(4321, o), 0);
  EXPECT_EQ(apy_free_unit(4321, 4321), -1);
  EXPECT_EQ(apy_free_unit(4321, 4322), 4322);
  EXPECT_EQ(apy_free_unit(4320, 4321, true), 4320);
  runtime::close_unit(4321);
}

}  // namespace
}  // namespace orvex::genomic
