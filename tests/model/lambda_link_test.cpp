// The lambda file's factors applied by the identity and product links.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "model/lambda_link.h"
#include "model/model_parameters.h"
#include "model_test_util.h"
#include "runtime/units.h"

namespace orvex::model {
namespace {

namespace rt = orvex::runtime;

// Runs the link functions against a small binary file of factors, with one group holding a factor
// per trait. lambda_configure sets the switch and the link name, lambda_open opens the file, and a
// link call then takes the next group, so the order of calls decides which factors apply.
// Configuration, file position and trait count live in shared state, which the fixture resets
// after a test.
class Lambda : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sets the group size: the six doubles below are read as three groups of two.
    model_state().ntrait = 2;
    // Three groups of two factors.
    const std::vector<double> groups = {1.5, 3.0, 0.05, 2.0, 4.0, 1.0e7};
    std::FILE* f = std::fopen(dir.file("lambda").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(groups.data(), sizeof(double), groups.size(), f);
    std::fclose(f);
  }
  void TearDown() override {
    reset_lambda_state();
    reset_model_state();
    rt::reset_units_state();
  }
  test::TempDir dir{"orvex_model_"};
  // lambda_open takes no path, so the test has to run inside the folder that holds the file. The
  // member must stay below dir, whose path it needs when it is constructed.
  testing::ChangeDir cd{dir.path()};
  const int32_t missing = -999;
};

TEST_F(Lambda, ProductAndIdentity) {
  lambda_configure(true, "product");
  const std::string opened = test::capture_stdout(lambda_open);
  EXPECT_EQ(opened, " lambda file exists\n io_lambda          48\n");
  std::vector<float> y = {2.0f, -999.0f};
  std::string out = test::capture_stdout([&] { lambda_link(y, missing); });
  // Product multiplies, 2.0 * 1.5 = 3.0, and leaves the missing value alone, yet both factors of
  // the group are echoed.
  EXPECT_EQ(y, (std::vector<float>{3.0f, -999.0f}));
  EXPECT_EQ(out, "         1.50000             3.00000    \n");  // 20 characters each
  lambda_configure(true, "identity");
  y = {2.0f, -999.0f};
  out = test::capture_stdout([&] { lambda_link(y, missing); });
  // Identity puts the factor in place of the observation, so 2.0 becomes 0.05 from the second
  // group.
  EXPECT_EQ(y, (std::vector<float>{0.05f, -999.0f}));
  EXPECT_EQ(out, "        0.500000E-01         2.00000    \n");
  y = {std::numeric_limits<float>::quiet_NaN(), 1.0f};
  out = test::capture_stdout([&] { lambda_identity(y, missing); });
  EXPECT_EQ(y, (std::vector<float>{4.0f, 1.0e7f}));  // a not-a-number is transformed
  EXPECT_EQ(out, "         4.00000            0.100000E+08\n");
  // The three calls above used up the three groups, so a fourth finds no record and stops.
  EXPECT_EQ(test::expect_stop([&] { lambda_product(y, missing); }), " file lambda run out of records\n");
  // Back at the first group, the factors 1.5 and 3.0 turn 2.0 and 2.0 into 3.0 and 6.0.
  lambda_rewind();
  y = {2.0f, 2.0f};
  test::capture_stdout([&] { lambda_product(y, missing); });
  EXPECT_EQ(y, (std::vector<float>{3.0f, 6.0f}));
  lambda_close();
  EXPECT_FALSE(lambda_state().lambda_is_open);
  y = {2.0f, 2.0f};
  // After closing, a link call does nothing: no echo, no stop, and y keeps its values.
  EXPECT_EQ(test::capture_stdout([&] { lambda_product(y, missing); }), "");
  EXPECT_EQ(y, (std::vector<float>{2.0f, 2.0f}));
}

TEST_F(Lambda, OnlyTenGroupsAreEchoed) {
  lambda_configure(true, "product");
  test::capture_stdout(lambda_open);
  std::vector<float> y = {1.0f, 1.0f};
  size_t echoed = 0;
  for (int k = 0; k < 12; ++k) {
    // The file holds three groups, so a rewind before calls 0, 3, 6 and 9 keeps twelve reads
    // within it. The rewinds do not restart the count of groups, so the echo still ends after ten.
    if (k % 3 == 0) lambda_rewind();
    if (!test::capture_stdout([&] { lambda_link(y, missing); }).empty()) ++echoed;
  }
  EXPECT_EQ(echoed, 10u);
  EXPECT_EQ(lambda_state().lambda_groups_read, 12);
}

TEST_F(Lambda, SwitchOffMissingFileAndNames) {
  std::vector<float> y = {2.0f, 5.0f};
  // With the switch off the name is not checked and the four calls below print nothing.
  lambda_configure(false, "whatever");
  EXPECT_EQ(test::capture_stdout([&] {
              lambda_open();
              lambda_link(y, missing);
              lambda_rewind();
              lambda_close();
            }),
            "");
  EXPECT_EQ(y, (std::vector<float>{2.0f, 5.0f}));

  std::remove(dir.file("lambda").c_str());
  lambda_configure(true, "product");
  EXPECT_EQ(test::capture_stdout(lambda_open),
            "file lambda does not seem to exist\nlambda will be set to 1: no transformation\n");
  // With the file missing, link calls leave y unchanged, as if all factors were 1.
  EXPECT_EQ(test::capture_stdout([&] { lambda_link(y, missing); }), "");
  EXPECT_EQ(y, (std::vector<float>{2.0f, 5.0f}));

  lambda_configure(true, "Identity");  // names are case-sensitive, checked before the file
  EXPECT_EQ(test::expect_stop([&] { lambda_link(y, missing); }), " link function not available: Identity  \n");
}

TEST_F(Lambda, ObservationVectorMustHoldEveryTrait) {
  lambda_configure(true, "identity");
  test::capture_stdout(lambda_open);
  // Three observations against two traits: the call stops before it changes any of them.
  std::vector<float> y = {1.0f, 2.0f, 3.0f};
  const std::string out = test::expect_stop([&] { lambda_link(y, missing); });
  EXPECT_NE(out.find("lambda: observation vector of"), std::string::npos) << out;
  EXPECT_EQ(y, (std::vector<float>{1.0f, 2.0f, 3.0f}));
}

}  // namespace
}  // namespace orvex::model
