// The model report's checks and layouts on hand-built models, the single
// weight rule and the console routines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "model/model_parameters.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::model {
namespace {

namespace rt = orvex::runtime;

// SetUp fills the shared model state by hand with two traits and two effects, and the tests change
// a few fields before they print the report. Normal output is caught with capture_stdout, while a
// model that fails a check ends in a stop, which expect_stop catches together with the text
// printed so far. TearDown resets the model and the report settings so that nothing carries over
// to the next test.
class ModelReport : public ::testing::Test {
 protected:
  // One trait, two effects, effect 1 a random group of type `code`; R = r.
  void SetUp() override {
    model_parameters& m = model_state();
    m.parfile = rt::fixed_length("p.par", kFileNameWidth);
    m.datafile = rt::fixed_length("d.txt", kFileNameWidth);
    m.ntrait = 2;
    m.neff = 2;
    // The trait and effect counts must be set before this call, and the array elements can be
    // filled after it.
    allocate_model(m);
    m.obs_pos(1) = 3;
    m.obs_pos(2) = 4;
    m.eff_pos(1, 1) = m.eff_pos(1, 2) = 1;
    // Effect 2 has a position for trait 1 alone. The 0 for trait 2 shows up in the covariable row
    // that the first test looks for.
    m.eff_pos(2, 1) = 2;
    m.nlev(1) = 9;
    m.nlev(2) = 1;
    m.effect_type(2) = 1;
    m.nested_pos(2, 2) = 5;  // nested for trait 2 only: no nested positions printed
    m.R(1, 1) = m.R(2, 2) = 1.0;
    m.random_count(1) = 1;
    m.random_type(1) = 8;
    m.random_file(1) = rt::fixed_length("user.txt", kFileNameWidth);
    // The first index of G is the random effect, the other two are row and column.
    m.G(1, 1, 1) = m.G(1, 2, 2) = 2.0;
  }
  void TearDown() override {
    reset_model_state();
    reset_report_settings_state();
  }
};

TEST_F(ModelReport, TypeLinesAndFileLabels) {
  struct Case {
    int32_t code;
    std::string type_line;
    std::string file_line;  // empty: none
  } cases[] = {
      {2, " Type of Random Effect:      diagonal", ""},
      {16, " Type of Random Effect:      AR(1)", ""},
      {8, " Type of Random Effect:      user defined from file", " User File:                  user.txt"},
      {9, " Type of Random Effect:      user defined from file and inverted",
       " User File:                  user.txt"},
      {4, " Type of Random Effect:      additive animal with unknown parent groups",
       " Pedigree File:              user.txt"},
  };
  for (const Case& c : cases) {
    model_state().random_type(1) = c.code;
    const std::string out = test::capture_stdout([] { print_model("t"); });
    // The newline matters: the line for type 8 is also the beginning of the line for type 9, so
    // without it the longer text would match too.
    EXPECT_NE(out.find(c.type_line + "\n"), std::string::npos) << out;
    // Matches both the user file and the pedigree label, so finding nothing proves that neither
    // was printed, although random_file is set.
    const size_t file = out.find(" File:");
    if (c.file_line.empty()) {
      EXPECT_EQ(file, std::string::npos);
    } else {
      // The name is printed at its padded width: 8 characters of "user.txt" and 242 blanks make
      // 250.
      EXPECT_NE(out.find(c.file_line + std::string(242, ' ') + "\n"), std::string::npos) << out;
    }
  }
  EXPECT_NE(test::capture_stdout([] { print_model("t"); }).find("    2  covariable             2    0         1\n"),
            std::string::npos);
}

TEST_F(ModelReport, CorrelatedEffectsAndRows) {
  model_parameters& m = model_state();
  m.random_count(1) = 2;
  m.random_type(1) = 3;
  // Two correlated effects times two traits give a 4 by 4 matrix. The diagonal 1 to 4 shows the
  // row order, in which the first printed column runs fastest.
  for (int i = 1; i <= 4; ++i) m.G(1, i, i) = i;
  const std::string out = test::capture_stdout([] { print_model("t"); });
  EXPECT_NE(out.find("\n correlated random effects     1  2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  1       1        1.0000      0.0000      0.0000      0.0000\n"
                     "  2       1        0.0000      2.0000      0.0000      0.0000\n"
                     "  1       2        0.0000      0.0000      3.0000      0.0000\n"
                     "  2       2        0.0000      0.0000      0.0000      4.0000\n"),
            std::string::npos)
      << out;
}

TEST_F(ModelReport, MatrixChecksStop) {
  // Off-diagonals of 2 with a diagonal of 1 give the determinant 1 - 4 = -3, so the matrix is not
  // positive definite. A difference of 0.0000001 between the two halves is already enough to count
  // as not symmetric.
  struct Case {
    bool residual;
    double diagonal, off_lower, off_upper;
    std::string last_line;
  } cases[] = {
      {true, 1.0, 2.0, 2.0, " R  Matrix not positive definite\n"},
      {true, 1.0, 0.5, 0.5000001, " R Matrix not symmetric\n"},
      {false, 1.0, 3.0, 3.0, " G  Matrix not positive definite\n"},
      {false, 1.0, 0.1, 0.2, " G Matrix not symmetric\n"},
      {true, -1.0, 0.0, 0.0, " R  Matrix not positive definite\n"},
  };
  for (const Case& c : cases) {
    // expect_stop returns to the loop, so the model is built anew here. Otherwise the bad R of one
    // case would still be there when a later case tests G.
    SetUp();
    Array<double>& a = c.residual ? model_state().R : model_state().G;
    if (c.residual) {
      a(1, 1) = a(2, 2) = c.diagonal;
      a(2, 1) = c.off_lower;
      a(1, 2) = c.off_upper;
    } else {
      a(1, 1, 1) = a(1, 2, 2) = c.diagonal;
      a(1, 2, 1) = c.off_lower;
      a(1, 1, 2) = c.off_upper;
    }
    const std::string out = test::expect_stop([] { print_model("t"); });
    ASSERT_GE(out.size(), c.last_line.size());
    // Only the end is compared, because other report text may come before the message.
    EXPECT_EQ(out.substr(out.size() - c.last_line.size()), c.last_line) << out;
  }
  SetUp();
  model_state().random_type(1) = 18;
  const std::string out = test::expect_stop([] { print_model("t"); });
  EXPECT_EQ(out.substr(out.size() - 21), " unknown RANDOM-TYPE\n");
}

TEST_F(ModelReport, SingleWeight) {
  model_parameters& m = model_state();
  m.weight_pos.allocate(3, 1, 1, 3);
  EXPECT_EQ(test::capture_stdout(check_single_weight), " This program uses same weight for all traits\n");
  // One position that differs from the others is enough to make the check stop.
  m.weight_pos(2) = 0;
  EXPECT_EQ(test::expect_stop(check_single_weight),
            " This program does not support separate weights per each trait\n"
            " Use a single weight or the same weight for all of them\n");
  // An empty list of weights passes as well, with the same message as equal positions.
  m.weight_pos.allocate(0);
  EXPECT_EQ(test::capture_stdout(check_single_weight), " This program uses same weight for all traits\n");
}

TEST(ConsoleLines, CompilerAndJoinedLines) {
  const std::string info = test::capture_stdout(print_compiler_info);
  EXPECT_EQ(info.rfind("GCC " + std::to_string(__GNUC__) + "\nCompiled on ", 0), 0u) << info;
  // The date and time change with the build, so only the length is checked: 12 for "Compiled on ",
  // then 11 and 8, the fixed lengths of __DATE__ and __TIME__, with a separator and a newline.
  EXPECT_EQ(info.size(), std::string("GCC ").size() + std::to_string(__GNUC__).size() + 1 + 12 + 11 + 1 + 8 + 1);
  // Trailing blanks are cut from the parts, which are then joined by a single blank.
  EXPECT_EQ(test::capture_stdout([] { print_joined_line("a   ", "b "); }), "a b\n");
  EXPECT_EQ(test::capture_stdout([] { print_joined_line("a", "b", "c  "); }), "a b c\n");
}

}  // namespace
}  // namespace orvex::model
