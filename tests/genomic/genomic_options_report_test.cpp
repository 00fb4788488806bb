// The "Current OPTIONS" report, byte for byte against files written from its
// layout rules: the static defaults, a set of switches that shows "Read" over
// "Make", a blank method after a made record, method 12 as "*", a file name of
// full length and reals too wide for their fields; and the stop on a record of
// the dense set that names another storage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_options_report.h"
#include "genomic/genomic_states.h"
#include "genomic/matrix_info.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

namespace rt = orvex::runtime;

std::string golden(const std::string& name) {
  return test::read_file(std::string(ORVEX_TEST_DATA) + "/genomic/" + name);
}

class GenomicOptionsReportTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all(); }
  void TearDown() override { reset_all(); }
  static void reset_all() {
    rt::reset_units_state();
    reset_genomic_states();
  }
};

TEST_F(GenomicOptionsReportTest, StaticDefaults) {
  const std::string out = test::capture_stdout([] { print_genomic_options(); });
  EXPECT_EQ(out, golden("current_options_default.txt"));
}

TEST_F(GenomicOptionsReportTest, SwitchesMethodsAndWideValues) {
  GenomicMatrices& m = genomic_matrices_state();
  m.G.make = m.G.read = m.G.save = true;
  m.A22.make = true;
  m.Gi.make = m.Gi.test = true;
  m.Gi.which = 12;
  m.GmA22.make = m.GmA22.save = m.GmA22.test = true;
  m.GmA22.which = 9;
  m.GmA22.name = "my_gma22";
  GenomicOptions& o = genomic_options_state();
  o.freq_file = std::string(100, 'f');
  o.whichfreq = 1;
  o.whichfreqScale = 3;
  o.whichScale = 4;
  o.reg_g_on_a = true;
  o.tunedG = 9;
  o.alpha = 10000.0;
  o.beta = -999.5;
  o.gamma = -1000.0;
  o.delta = 0.0005;
  o.tau = 2.25;
  o.omega = 1e-4;
  const std::string out = test::capture_stdout([] { print_genomic_options(); });
  EXPECT_EQ(out, golden("current_options_set.txt"));
}

// A22 in another storage stops right after its own block; G is not checked.
TEST_F(GenomicOptionsReportTest, DenseStorageGuard) {
  const std::string all = golden("current_options_default.txt");
  const std::string a22_block_end = "   A22  densem\n";
  const size_t cut = all.find(a22_block_end);
  ASSERT_NE(cut, std::string::npos);
  std::string expected = all.substr(0, cut) + "   A22  sparse\n Wrong Type: Rel. Matrix A22 A22 sparse\n";
  genomic_matrices_state().A22.storage = "sparse";
  genomic_matrices_state().G.storage = "r8";
  EXPECT_EQ(test::expect_stop([] { print_genomic_options(); }),
            expected.replace(expected.find("G  densem"), 9, "G  r8"));
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        print_genomic_options();
      },
      ::testing::ExitedWithCode(1), "");

  reset_all();
  genomic_matrices_state().G.storage = "r8";
  const std::string out = test::capture_stdout([] { print_genomic_options(); });
  std::string with_r8 = all;
  EXPECT_EQ(out, with_r8.replace(with_r8.find("G  densem"), 9, "G  r8"));
}

}  // namespace
}  // namespace orvex::genomic
