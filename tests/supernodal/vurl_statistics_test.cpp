// The statistics report as golden text, and the most frequent supernode width.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../common/stop_capture.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_statistics.h"

namespace orvex::supernodal {
namespace {

std::string golden(const std::string& name) {
  // Binary mode keeps the line ends as they are in the file. If the file cannot be opened the
  // result is an empty string, and the comparison with the report fails.
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/supernodal/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class VurlStatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_vurl_module_state(); }
  void TearDown() override { reset_vurl_module_state(); }
};

TEST_F(VurlStatisticsTest, ShortReportAfterReset) {
  const std::string out = test::capture_stdout([] { vurl_statistics(); });
  EXPECT_EQ(out, "\n VURL: Supernodal LDL' solver  Version 1.1.5           \n" + std::string(62, '-') +
                     "\n  No sparse matrix is given.\n");
  EXPECT_EQ((std::string(" VURL: ") + kVurlTitle + "  Version ").size(), 39u);
}

TEST_F(VurlStatisticsTest, FullReportOfAHandBuiltState) {
  vurl_release_all();
  VurlModuleState& s = vurl_module_state();
  // Widths 1, 1, 2, 2, 3 over nine columns.
  s.snode = {1, 2, 3, 5, 7, 10};
  s.IPARM(1) = STAT_FAC;
  s.IPARM(41) = 1000;
  s.IPARM(42) = 4321;
  s.IPARM(48) = 1;
  s.IPARM(43) = 5;
  s.IPARM(51) = 998;
  s.IPARM(54) = 20000;
  // 1048576 values of 8 bytes are 8388608 bytes, the 8.0 MB expected below.
  s.IPARM(44) = 1048576;
  s.IPARM(46) = 777;
  s.IPARM(49) = 262144;
  s.IPARM(50) = 0;
  s.RPARM(51) = 1.26;
  s.RPARM(52) = 2.0;
  s.RPARM(55) = 12345678.0;
  s.RPARM(56) = 1.0e15;  // too wide: asterisks
  const int32_t width = 8;
  const std::string out = test::capture_stdout([&] { vurl_statistics(&width); });
  EXPECT_EQ(out, golden("statistics_full.txt"));
  // Widths 1 and 2 both occur twice; the report names 1, and 2 of 5 supernodes give the 40
  // percent.
  EXPECT_NE(out.find("   Frequent No. of Cols.           =             1\n"), std::string::npos);
  EXPECT_NE(out.find("   Its Count                       =             2\n"), std::string::npos);
  EXPECT_NE(out.find("   Its Ratio (%)                   =      40.00000\n"), std::string::npos);
  EXPECT_NE(out.find("   Tolerances for Kachman mod.     =     1.000E-10     1.000E-10\n"), std::string::npos);
  EXPECT_NE(out.find("   Storage for L              (MB) =           8.0\n"), std::string::npos);
  EXPECT_NE(out.find("   No. of Equations                =          1000\n"), std::string::npos);
  EXPECT_NE(out.find("   Ordering Method                 =           AMD\n"), std::string::npos);
}

TEST_F(VurlStatisticsTest, OrderedOnlyLeavesOutTheWidthLines) {
  vurl_release_all();
  VurlModuleState& s = vurl_module_state();
  s.IPARM(1) = STAT_ORD;
  s.IPARM(41) = 3;
  s.IPARM(48) = 11;
  const std::string out = test::capture_stdout([] { vurl_statistics(); });
  EXPECT_EQ(out, golden("statistics_ordered.txt"));
  // After the ordering alone there are no supernodes yet, so the report has no widths to describe.
  EXPECT_EQ(out.find("Last SN"), std::string::npos);
  EXPECT_EQ(out.find("IA byte type"), std::string::npos);
  EXPECT_NE(out.find("       AMDpre0\n"), std::string::npos);
}

TEST_F(VurlStatisticsTest, MethodNames) {
  vurl_release_all();
  VurlModuleState& s = vurl_module_state();
  s.IPARM(1) = STAT_ORD;
  // None of these codes has a name of its own, though 11, between two of them, prints as AMDpre0.
  for (int64_t code : {6, 7, 10, -1, 12}) {
    s.IPARM(48) = code;
    EXPECT_NE(
        test::capture_stdout([] { vurl_statistics(); }).find("Ordering Method                 =       Unknown"),
        std::string::npos);
  }
}

TEST(SnodeWidthHistogram, ModeAndCount) {
  int32_t mode = -1, count = -1;
  const int32_t a[] = {1, 2, 3, 5, 7, 10};
  // Five widths need six starts. Widths 1 and 2 tie at two each, and 1 is returned.
  snode_width_histogram(5, a, mode, count);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(count, 2);
  const int32_t one[] = {1, 8};
  snode_width_histogram(1, one, mode, count);
  EXPECT_EQ(mode, 7);
  EXPECT_EQ(count, 1);
  // With no supernodes both results are set to 0, so the values of the call before do not linger.
  snode_width_histogram(0, one, mode, count);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(count, 0);
  // Element stride 2; widths 3, 1, 3, 1, 1 over more than 11 entries once repeated.
  std::vector<int32_t> strided;
  int32_t col = 1;
  for (int rep = 0; rep < 4; ++rep) {
    for (int32_t wdt : {3, 1, 3, 1, 1}) {
      strided.push_back(col);
      // A filler between two starts: reading it would give a wrong width, so the stride has to be
      // kept.
      strided.push_back(-5);
      col += wdt;
    }
  }
  // The closing start, without which the 20th width could not be formed. Four rounds of three 1s
  // and two 3s give 12 against 8.
  strided.push_back(col);
  snode_width_histogram(20, strided.data(), mode, count, 2);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(count, 12);
}

}  // namespace
}  // namespace orvex::supernodal
