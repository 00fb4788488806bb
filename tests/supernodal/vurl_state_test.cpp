// The solver state's reset, status texts, status reports and parameter rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../common/stop_capture.h"
#include "supernodal/vurl_parameters.h"
#include "supernodal/vurl_state.h"

namespace orvex::supernodal {
namespace {

// The solver state is shared by the whole process, so each test resets it before and after. This
// reset brings back the process start, with reset_pending set, and not the defaults that
// vurl_release_all stores.
class VurlStateTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_vurl_module_state(); }
  void TearDown() override { reset_vurl_module_state(); }
};

TEST_F(VurlStateTest, StatusTextsAreSixtyCharacters) {
  // This prefix is 50 characters long and leaves 10 for the code. 95 is followed by 8 blanks,
  // while -2147483648 has 11 characters and loses its last digit.
  const std::string unknown = "Unknown error --- please contact the author; code=";
  struct Case {
    int32_t code;
    // Shorter texts are filled with blanks, as in 23 + 37 = 60 for code 0; a longer one is cut, as
    // the open bracket of code 13 shows.
    std::string text;
  } cases[] = {
      {0, "Completed successfully." + std::string(37, ' ')},
      {13, "A trouble in solution (unexpected modification on the factor"},
      {23, "A trouble in VURLPAK: unknwon task code." + std::string(20, ' ')},
      {95, unknown + "95" + std::string(8, ' ')},
      {-1, unknown + "-1" + std::string(8, ' ')},
      {18, unknown + "18" + std::string(8, ' ')},
      {-2147483647 - 1, unknown + "-214748364"},
  };
  for (const Case& c : cases) {
    const std::string t = vurl_status_text(c.code);
    EXPECT_EQ(t.size(), 60u) << c.code;
    EXPECT_EQ(t, c.text) << c.code;
  }
}

TEST_F(VurlStateTest, ProcessStartAndReset) {
  VurlModuleState& s = vurl_module_state();
  // Before any call the status word is 0 and a reset is still due. The release below clears the
  // flag and sets the status to STAT_INIT.
  EXPECT_TRUE(s.reset_pending);
  EXPECT_EQ(s.IPARM(1), 0);
  s.perm = {1};
  s.ELNZ = {1.0};
  s.IPARM(13) = 4;
  vurl_release_all();
  // A copy, whereas s refers to the live state. The second release has to leave the same parameter
  // words as the first.
  const VurlModuleState once = s;
  vurl_release_all();
  EXPECT_FALSE(s.reset_pending);
  EXPECT_TRUE(s.perm.empty());
  EXPECT_TRUE(s.ELNZ.empty());
  EXPECT_EQ(s.IPARM(1), STAT_INIT);
  EXPECT_EQ(s.IPARM(48), -1);
  EXPECT_EQ(s.IPARM(13), 1);
  EXPECT_EQ(s.IPARM.w, once.IPARM.w);
  EXPECT_EQ(s.RPARM.w, once.RPARM.w);
  EXPECT_EQ(vurl_version(), "1.1.5           ");
}

// The second reset entry leaves the state exactly as the first does.
TEST_F(VurlStateTest, SecondResetEntryDoesWhatTheFirstDoes) {
  VurlModuleState& s = vurl_module_state();
  // Run before each of the two resets, so both start from the same dirty state. It sets
  // reset_pending as well, which each reset then has to clear.
  auto spoil = [&] {
    s.perm = {2, 1};
    s.iperm = {2, 1};
    s.ELNZ = {1.0, 2.0};
    s.IPARM(13) = 4;
    s.IPARM(1) = STAT_FAC;
    s.RPARM(12) = 3.5;
    s.reset_pending = true;
  };
  spoil();
  vurl_release_all();
  const VurlModuleState once = s;
  spoil();
  vurl_release_all_b();
  EXPECT_FALSE(s.reset_pending);
  EXPECT_TRUE(s.perm.empty());
  EXPECT_TRUE(s.iperm.empty());
  EXPECT_TRUE(s.ELNZ.empty());
  EXPECT_EQ(s.IPARM(1), STAT_INIT);
  EXPECT_EQ(s.IPARM.w, once.IPARM.w);
  EXPECT_EQ(s.RPARM.w, once.RPARM.w);
}

TEST_F(VurlStateTest, ClearFactorZeroFillsFromSymbolicOn) {
  VurlModuleState& s = vurl_module_state();
  vurl_release_all();
  s.ELNZ = {1, 2, 3};
  // Word 44 is the number of factor values and has to agree with the size of ELNZ.
  s.IPARM(44) = 3;
  s.IPARM(1) = STAT_ORD;
  vurl_clear_factor();
  // At STAT_ORD the call leaves the values as they are. From STAT_INV it zeroes them and takes the
  // status back to STAT_SYM, so the storage and the structure can serve another factorization.
  EXPECT_EQ(s.ELNZ[0], 1.0);
  s.IPARM(1) = STAT_INV;
  vurl_clear_factor();
  EXPECT_EQ(s.IPARM(1), STAT_SYM);
  EXPECT_EQ(std::vector<double>(s.ELNZ.begin(), s.ELNZ.end()), (std::vector<double>{0, 0, 0}));
}

TEST_F(VurlStateTest, ReportStatusLines) {
  // The sign of the verbosity matters. Success is silent at 2 but printed at -3; an error at 1 is
  // printed and control returns, while at -1 the text is printed and the program stops.
  EXPECT_EQ(test::capture_stdout([] { vurlpak_report_status(0, 2, "[init  ]"); }), "");
  EXPECT_EQ(test::capture_stdout([] { vurlpak_report_status(0, -3, "[init  ]"); }),
            " VURLPAK: [init  ] Completed successfully.\n");
  EXPECT_EQ(test::capture_stdout([] { vurlpak_report_status(4, 1); }),
            " VURLPAK: Abnormal parameters or arguments.\n");
  EXPECT_EQ(test::expect_stop([] { vurlpak_report_status(3, -1, "[order ]"); }),
            " VURLPAK: [order ] Invalid step of operation: ordering>symfac>numfac>sol>spinv.\n");
  EXPECT_EQ(test::capture_stdout([] { vurlpak_progress(1, "x"); }), "");
  // Blanks at both ends of the note are dropped, and the line appears for the negative verbosity
  // but not for 1.
  EXPECT_EQ(test::capture_stdout([] { vurlpak_progress(-2, "   note  "); }), " VURLPAK: note\n");
  const int32_t code = 14;
  EXPECT_EQ(test::expect_stop([&] { vurl_print_status("bad   ", &code); }),
            "bad\nERROR: A trouble in saving the current state to file.\n");
}

// One row per set request: the word checked afterwards and its value, and a
// second word where the rule touches one.
struct RuleCase {
  // Codes and words count from 1, so 0 in word2 can mean that no second word is checked.
  int32_t code;
  int64_t value;
  int32_t word;
  int64_t expect;
  int32_t word2 = 0;
  int64_t expect2 = 0;
};

TEST_F(VurlStateTest, IntegerSetRules) {
  // Several rows sit at the edge of a range: code 11 keeps 2 but turns 1 into 256, and code 19
  // cuts 3 down to 2. Codes without a rule still return status 0 and keep the default, so setting
  // 41 to 100 reads back 0.
  const RuleCase cases[] = {
      {1, 30, 1, 1},  // status word: no rule
      {2, 1, 2, 0},   // constraints flag: no rule
      {3, 5, 3, 1},
      {3, -2, 3, 1},  // any nonzero stores 1
      {4, 6, 4, 6},
      {4, -3, 4, 0},           // v > 0 else 0
      {10, 0, 10, 256, 3, 1},  // 0: default panel, detection on
      {10, 512, 10, 512, 3, 0},
      {11, 1, 11, 256},
      {11, 2, 11, 2},
      {12, 1, 12, 2147483647},
      {12, 64, 12, 64},
      {13, 6, 13, 1},
      {13, 7, 13, 1},
      {13, 10, 13, 1},
      {13, -1, 13, 1},
      {13, 64, 13, 1},
      {13, 11, 13, 11},
      {13, 0, 13, 0},
      {13, 4, 13, 4},
      {14, -1, 14, 0},
      {14, 1, 14, 1},
      {15, -1, 15, 1},
      {15, 0, 15, 0},
      {16, 1, 16, 8192},
      {16, 100, 16, 100},
      {17, 0, 17, 256},
      {17, 2, 17, 2},
      {18, -5, 18, 0},
      {18, 3, 18, 3},
      {19, 3, 19, 2},
      {19, 1, 19, 1},
      {20, -1, 20, 2},
      {20, 4, 20, 4},
      {21, -1, 21, 3},
      {21, 0, 21, 0},
      {22, 1, 22, 1},
      {23, -7, 23, -7},
      {29, -1, 29, -1},
      {30, 1, 30, 0},
      {33, 2, 33, 2},
      {37, 9, 37, 9},
      {41, 100, 41, 0},
      {48, 4, 48, -1},
      {90, 0, 90, 1},
      {128, 5, 128, 0},
  };
  for (const RuleCase& c : cases) {
    // Each row starts from the defaults, so a word changed by one row, such as word 3 through code
    // 10, cannot reach the next.
    vurl_release_all();
    int32_t status = -9;
    vurl_set_parameter(c.code, nullptr, &c.value, &status);
    EXPECT_EQ(status, 0) << c.code;
    int64_t got = 0;
    vurl_get_parameter(c.word, nullptr, &got, &status);
    EXPECT_EQ(got, c.expect) << "code " << c.code << " value " << c.value;
    if (c.word2 != 0) {
      EXPECT_EQ(vurl_module_state().IPARM(c.word2), c.expect2) << c.code;
    }
  }
}

TEST_F(VurlStateTest, SetGetArgumentsAndCodes) {
  int32_t status = -9;
  const int32_t one = 1;
  // The first call of the process resets.
  vurl_set_parameter(3, &one, nullptr, &status);
  // The pending reset runs before the value is stored; in the other order it would wipe the 1
  // again.
  EXPECT_FALSE(vurl_module_state().reset_pending);
  EXPECT_EQ(vurl_module_state().IPARM(3), 1);
  const int32_t zero = 0;
  vurl_set_parameter(3, &zero, nullptr, &status);
  // A zero does not switch word 3 off: it still reads 1.
  EXPECT_EQ(vurl_module_state().IPARM(3), 1);
  // The 8-byte value is taken first.
  const int64_t big = 300;
  vurl_set_parameter(10, &one, &big, &status);
  EXPECT_EQ(vurl_module_state().IPARM(10), 300);
  // With neither a 4-byte nor an 8-byte value there is nothing to store, which gives 22, the same
  // status as a code outside 1 to 128.
  vurl_set_parameter(10, nullptr, nullptr, &status);
  EXPECT_EQ(status, 22);
  for (int32_t code : {0, 129, -1}) {
    status = -9;
    vurl_set_parameter(code, &one, nullptr, &status);
    EXPECT_EQ(status, 22);
    vurl_set_parameter(code, &one, nullptr);  // no status: silently nothing
    int32_t v = 0;
    vurl_get_parameter(code, &v, nullptr, &status);
    EXPECT_EQ(status, 22);
    double r = 0;
    vurl_get_real_parameter(code, &r, &status);
    EXPECT_EQ(status, 22);
    vurl_set_real_parameter(code, 1.0, &status);
    EXPECT_EQ(status, 22);
  }
  int32_t v4 = 0;
  vurl_get_parameter(12, &v4, nullptr, &status);
  EXPECT_EQ(v4, 2147483647);
  int64_t v8 = 0;
  vurl_get_parameter(48, nullptr, &v8, &status);
  EXPECT_EQ(v8, -1);
  // A 4-byte get truncates to the low 32 bits.
  const int64_t wide = (int64_t{1} << 32) + 5;
  vurl_set_parameter(29, nullptr, &wide, &status);
  vurl_get_parameter(29, &v4, nullptr, &status);
  EXPECT_EQ(v4, 5);
}

TEST_F(VurlStateTest, RealSetRules) {
  vurl_release_all();
  int32_t status = -9;
  // Codes 1 and 20 have no rule and stay 0.0 with status 0. Code 10 replaces -1.0 by the default
  // 1e-10, whereas code 12 accepts 0.0. NaN, which fails every ordered comparison, ends at the
  // default too.
  struct Case {
    int32_t code;
    double value;
    double expect;
  } cases[] = {{10, -1.0, 1e-10},
               {10, 0.5, 0.5},
               {11, 2.0, 2.0},
               {12, 0.0, 0.0},
               {20, 5.0, 0.0},
               {1, 3.0, 0.0},
               {11, std::numeric_limits<double>::quiet_NaN(), 1e-10}};
  for (const Case& c : cases) {
    vurl_release_all();
    vurl_set_real_parameter(c.code, c.value, &status);
    EXPECT_EQ(status, 0);
    double got = -1;
    vurl_get_real_parameter(c.code, &got, &status);
    EXPECT_EQ(got, c.expect) << c.code;
  }
}

TEST_F(VurlStateTest, SetAllAndGetAll) {
  std::vector<int32_t> i4(128), got4(128);
  std::vector<int64_t> got8(128);
  std::vector<double> gotr(128);
  // Right after the process start: the defaults with status 1.
  vurl_get_all_parameters(got4.data(), gotr.data(), got8.data());
  // The arrays count from 0 and the words from 1: index 9 is word 10, index 47 is word 48.
  EXPECT_EQ(got8[0], 1);
  EXPECT_EQ(got8[9], 256);
  EXPECT_EQ(got4[11], 2147483647);
  EXPECT_EQ(got8[47], -1);
  EXPECT_EQ(gotr[9], 1e-10);
  EXPECT_EQ(gotr[11], 1.0);
  // Written directly, since no set rule reaches word 41. It has to come through the bulk set below
  // unchanged.
  vurl_module_state().IPARM(41) = 55;
  // The same 7 goes to each word and its rule decides the result: 13 falls back to 1, 19 is cut to
  // 2, 4 keeps 7. Word 3 ends at 1, although setting code 10 alone to 512 clears it.
  std::fill(i4.begin(), i4.end(), 7);
  vurl_set_all_parameters(i4.data(), nullptr, nullptr);
  vurl_get_all_parameters(nullptr, nullptr, got8.data());
  auto w = [&](int k) { return got8[static_cast<size_t>(k - 1)]; };
  EXPECT_EQ(w(1), 1);
  EXPECT_EQ(w(2), 0);
  EXPECT_EQ(w(3), 1);
  EXPECT_EQ(w(4), 7);
  EXPECT_EQ(w(10), 7);
  EXPECT_EQ(w(13), 1);
  EXPECT_EQ(w(19), 2);
  for (int k : {11, 12, 14, 15, 16, 17, 18, 20, 21, 22, 23, 29, 30, 31, 32, 33, 34, 35, 36, 37})
    EXPECT_EQ(w(k), 7) << k;
  EXPECT_EQ(w(41), 55);
  EXPECT_EQ(w(48), -1);
  EXPECT_EQ(w(90), 1);
  std::vector<double> r(128, 3.0);
  // Null arrays are skipped, so this call touches the real words alone. Words 10 to 12 take the
  // 3.0; words 1 and 51 stay 0.
  vurl_set_all_parameters(nullptr, nullptr, nullptr, r.data());
  vurl_get_all_parameters(nullptr, gotr.data(), nullptr);
  EXPECT_EQ(gotr[9], 3.0);
  EXPECT_EQ(gotr[10], 3.0);
  EXPECT_EQ(gotr[11], 3.0);
  EXPECT_EQ(gotr[0], 0.0);
  EXPECT_EQ(gotr[50], 0.0);
}

TEST_F(VurlStateTest, InitStateObject) {
  vurl_state s;
  s.perm = {2, 1};
  s.ELNZ = {1.0};
  s.reset_pending = false;
  s.IPARM(13) = 4;
  vurl_init_state_object(s);
  EXPECT_TRUE(s.perm.empty());
  EXPECT_TRUE(s.ELNZ.empty());
  // Unlike vurl_release_all, this leaves the reset pending although the defaults are already
  // stored.
  EXPECT_TRUE(s.reset_pending);
  EXPECT_EQ(s.IPARM(1), 1);
  EXPECT_EQ(s.IPARM(13), 1);
  EXPECT_EQ(s.RPARM(10), 1e-10);
}

}  // namespace
}  // namespace orvex::supernodal
