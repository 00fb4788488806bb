// OPTION lookup on unit 40 and the validity check of option names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "model/options.h"
#include "model_test_util.h"
#include "runtime/units.h"

namespace orvex::model {
namespace {

namespace rt = orvex::runtime;

// Looks up OPTION lines by name in a small parameter file and checks the names found there against
// a list. The fixture writes the file to a temporary folder and opens it on the parameter-file
// unit, from which the lookups and the check read without being handed a path. Unit position and
// option settings are shared state: a lookup starts at the top unless told not to rewind, and
// TearDown resets both. The long-line tests stand outside the fixture, so they open their own file
// and reset the units themselves.
class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_text(dir.file("par"),
                        "DATAFILE\n"
                        "data.txt\n"
                        "OPTION first 1 2\n"
                        "OPTION\n"
                        "option small 3\n"
                        "OPTION repeat 1\n"
                        "OPTION bare\n"
                        "OPTION remark 4 5 # two values and a remark\n"
                        "# OPTION hidden 6\n"
                        "OPTION repeat 2 file.txt\n"
                        "OPTION alpha 0.05 3\n"
                        "OPTION MixedCase 7\n");
    testing::open_for_reading(kParameterFileUnit, dir.file("par"));
  }
  void TearDown() override {
    rt::reset_units_state();
    reset_option_settings_state();
  }
  test::TempDir dir{"orvex_model_"};
};

TEST_F(Options, LookupTable) {
  struct Case {
    const char* name;
    int32_t count;
    std::vector<float> values;
    std::vector<std::string> words;
  } cases[] = {
      {"first", 2, {1, 2, 0}, {"1", "2", ""}},
      {"bare", 0, {0, 0, 0}, {"", "", ""}},
      {"small", -1, {}, {}},  // keyword in small letters
      {"remark", 2, {4, 5, 0}, {"4", "5", ""}},
      {"hidden", -1, {}, {}},
      {"repeat", 1, {1, 0, 0}, {"1", "", ""}},
      {"mixedcase", -1, {}, {}},
      {"OPTION", -1, {}, {}},
  };
  for (const Case& c : cases) {
    // Old contents in the values, the first word and the count show what a lookup overwrites. A
    // name that is found clears unused places to 0 or blank, as "bare" does with count 0; one that
    // is not found sets only the count, to -1.
    std::vector<float> v(3, -9.0f);
    WordList w(3, 20);
    w.set(0, "old");
    int32_t count = 99;
    get_option(c.name, count, std::span<float>(v), &w);
    EXPECT_EQ(count, c.count) << c.name;
    if (c.count < 0) {
      EXPECT_EQ(v, std::vector<float>(3, -9.0f)) << c.name;
      EXPECT_EQ(w.trimmed(0), "old");
      continue;
    }
    EXPECT_EQ(v, c.values) << c.name;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(w.trimmed(i), c.words[i]) << c.name;
  }
}

TEST_F(Options, NoRewindWalksRepeatedLines) {
  std::vector<float> v(3);
  WordList w(3, 20);
  int32_t count = 0;
  get_option("repeat", count, std::span<float>(v), &w);
  EXPECT_EQ(count, 1);
  // With the last argument true the search goes on after the line found before, so the second
  // "repeat" line is reached, and the next such call runs to the end of the file and gives -1.
  get_option("repeat", count, std::span<float>(v), &w, true);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(v[1], 0.0f);  // a word that gives no number
  EXPECT_EQ(w.trimmed(1), "file.txt");
  get_option("repeat", count, std::span<float>(v), &w, true);
  EXPECT_EQ(count, -1);
  // The unit is now at its end, so this succeeds only by going back to the top.
  get_option_from_start("repeat", count, std::span<float>(v), &w);
  EXPECT_EQ(count, 1);
}

TEST_F(Options, DoubleValuesAreWidenedSinglePrecision) {
  std::vector<double> d(2, -1.0);
  int32_t count = 0;
  get_option_double("alpha", count, d);
  EXPECT_EQ(count, 2);
  // The text is converted to float first and then widened, so 0.05 arrives as about 0.0500000007;
  // 3 is exact in both types.
  EXPECT_EQ(d[0], static_cast<double>(0.05f));
  EXPECT_NE(d[0], 0.05);
  EXPECT_EQ(d[1], 3.0);
  get_option_double("absent", count, d);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(d[1], 3.0);
}

TEST_F(Options, IgnoreCaseSwitch) {
  int32_t count = 0;
  option_settings_state().option_ignore_case = true;
  get_option("mixedcase", count);
  EXPECT_EQ(count, 1);
  get_option("small", count);  // the keyword itself is compared exactly
  EXPECT_EQ(count, -1);
  // The switch also governs the check: MIXEDCASE covers the MixedCase line.
  check_options_valid({"first", "repeat", "bare", "remark", "alpha", "MIXEDCASE"});
}

TEST_F(Options, CheckAcceptsListedNames) {
  check_options_valid({"first", "repeat", "bare", "remark", "alpha", "MixedCase"});
  // The check reads through to the end of the unit and leaves it there. The line with the bare
  // keyword, the small-letter one and the remark line do not trip it.
  std::string line;
  EXPECT_EQ(rt::read_line(kParameterFileUnit, line), rt::kIostatEnd);
}

TEST_F(Options, CheckStopsOnFirstInvalidName) {
  // Neither alpha nor MixedCase is listed either, but remark comes first in the file and ends the
  // check.
  const std::string out = test::expect_stop([] { check_options_valid({"first", "repeat", "bare"}); });
  EXPECT_EQ(out,
            "\n"
            " ***** OPTION NOT valid for this program !!!! \n"
            "       \"remark\"\n"
            "       Check for typing errors (e.g. upper/lower cases) in the key\n");
}

TEST(OptionsLongLine, WholeLineIsRead) {
  test::TempDir dir{"orvex_model_"};
  std::string line = "OPTION long";
  // 11 + 1001 * 6 = 6017 characters; with the keyword and the name the line has 1003 words, the
  // most that is accepted.
  for (int k = 0; k < 1001; ++k) line += " 12345";  // beyond 5,000 characters
  testing::write_text(dir.file("par"), line + "\n");
  testing::open_for_reading(kParameterFileUnit, dir.file("par"));
  std::vector<float> v(1001);
  int32_t count = 0;
  get_option("long", count, std::span<float>(v));
  EXPECT_EQ(count, 1001);
  EXPECT_EQ(v[1000], 12345.0f);
  rt::reset_units_state();
}

TEST(OptionsLongLine, TooManyWordsStop) {
  test::TempDir dir{"orvex_model_"};
  std::string line = "OPTION long";
  // One word more, 1004 in all, exceeds the 1003 places named in the message. The caller passes no
  // buffers, so the limit does not depend on them.
  for (int k = 0; k < 1002; ++k) line += " 1";
  testing::write_text(dir.file("par"), line + "\n");
  testing::open_for_reading(kParameterFileUnit, dir.file("par"));
  int32_t count = 0;
  const std::string out = test::expect_stop([&] { get_option("long", count); });
  EXPECT_NE(out.find("Error in nums2 splitting string starting: "), std::string::npos);
  EXPECT_NE(out.find(" into m:        1003 items"), std::string::npos) << out;
  rt::reset_units_state();
}

}  // namespace
}  // namespace orvex::model
