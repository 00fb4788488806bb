// Recursive relationship and inbreeding coefficients on pedigrees worked by
// hand, their printed lines, and pedigree completeness by counted ancestor
// slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/genomic_inbreeding.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/recursive_relationships.h"
#include "runtime/format.h"

namespace orvex::genomic {
namespace {

class Recursive : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_genomic_pedigree();
    reset_genomic_options_state();
  }
  void TearDown() override { SetUp(); }
  // Parents of animals 1..n; f all -1 (not computed), f(0) = 0.
  static void set_pedigree(const std::vector<std::pair<int32_t, int32_t>>& parents) {
    GenomicPedigree& gp = genomic_pedigree();
    const int32_t n = static_cast<int32_t>(parents.size());
    gp.ped = runtime::Matrix<int32_t>(n, 4, 0);
    for (int32_t k = 1; k <= n; ++k) {
      gp.ped(k - 1, 0) = k;
      gp.ped(k - 1, 1) = parents[static_cast<size_t>(k - 1)].first;
      gp.ped(k - 1, 2) = parents[static_cast<size_t>(k - 1)].second;
    }
    gp.f.assign(static_cast<size_t>(n) + 1, -1.0);
    gp.f[0] = 0.0;
  }
};

TEST_F(Recursive, CoefficientsByHand) {
  // 1, 2 founders; 3, 4 full sibs of 1 x 2; 5 = 3 x 4; 6 = 5 x 5 (selfing); 7 = 1 x 0.
  set_pedigree({{0, 0}, {0, 0}, {1, 2}, {1, 2}, {3, 4}, {5, 5}, {1, 0}});
  std::vector<double>& f = genomic_pedigree().f;
  EXPECT_EQ(CFFA(1, 1), 1.0);
  EXPECT_EQ(f[1], 0.0);
  EXPECT_EQ(CFFA(3, 3), 1.0);
  EXPECT_EQ(CFFA(3, 4), 0.5);
  EXPECT_EQ(CFFA(1, 3), 0.5);
  EXPECT_EQ(CFFA(0, 3), 0.0);
  // The progeny of a full-sib mating: 0.25, not stored.
  EXPECT_EQ(cffa_inbreeding(5), 0.25);
  EXPECT_EQ(f[5], -1.0);
  // Selfing: (1 + F(5)) / 2, and F(5) is stored on the way.
  EXPECT_EQ(cffa_inbreeding(6), 0.625);
  EXPECT_EQ(f[5], 0.25);
  EXPECT_EQ(cffa_inbreeding(7), 0.0);
  EXPECT_EQ(CFFA(6, 6), 1.625);
  EXPECT_EQ(CFFA(5, 6), 0.5 * (1.25 + 1.25));
}

TEST_F(Recursive, InbreedingMeanOverTheAnimals) {
  // f(1..4) = 0, 0, 0, 0.25: the mean over four animals is 0.0625.
  set_pedigree({{0, 0}, {0, 0}, {1, 2}, {3, 1}});
  const std::string out = test::capture_stdout([] { inbreeding_recursive(); });
  EXPECT_EQ(genomic_pedigree().f, (std::vector<double>{0, 0, 0, 0, 0.25}));
  const std::string mean = runtime::list_fmt("   Mean inbreeding: ", 0.0625, 4) + "\n";
  ASSERT_GE(out.size(), mean.size());
  EXPECT_EQ(out.substr(out.size() - mean.size()), mean);
  EXPECT_EQ(out.substr(0, 46), " Calculating Inbreeding by recursive function\n");
}

TEST_F(Recursive, ProgressLines) {
  std::vector<std::pair<int32_t, int32_t>> founders(100, {0, 0});
  set_pedigree(founders);
  const std::string out = test::capture_stdout([] { inbreeding_recursive(); });
  std::string lines;
  for (int k = 1; k <= 10; ++k)
    lines += runtime::fmt("(a,i5,a,i10,a)", " about", 10 * k, "% - ", 10 * k, " animals") + "\n";
  EXPECT_EQ(out.substr(46, lines.size()), lines);

  // Meuwissen and Luo with 25 animals: every second animal, 10 to 120 percent.
  std::vector<std::pair<int32_t, int32_t>> few(25, {0, 0});
  set_pedigree(few);
  genomic_options_state().msg = 1;
  const std::string ml = test::capture_stdout([] {
    const GenomicPedigree& gp = genomic_pedigree();
    inbreeding_meuwissen_luo(sire_column(gp.ped), dam_column(gp.ped));
  });
  std::string want;
  for (int j = 2; j <= 24; j += 2)
    want += runtime::fmt("(a,i5,a,i10,a)", " at", 10 * (j / 2), "% - ", j, " animals") + "\n";
  EXPECT_EQ(ml.substr(0, want.size()), want);
  EXPECT_EQ(ml.substr(want.size(), 47), "    Calculating Inbreeding by M&L, elapsed time");
}

TEST_F(Recursive, ResetAndMissingInbreeding) {
  set_pedigree({{0, 0}, {1, 0}});
  reset_inbreeding_array(0.5);
  EXPECT_EQ(genomic_pedigree().f, (std::vector<double>{0.0, 0.5, 0.5}));
  genomic_pedigree().f.clear();
  EXPECT_EQ(test::expect_stop([] { CFFA(1, 2); }), " CFFA: not allocated f\n");
}

TEST_F(Recursive, Completeness) {
  // 1..4 founders; 5 = 1 x 2, 6 = 3 x 4, 7 = 5 x 6; 8 = 5 x 0; 9 = 10 (above n) x 0.
  const std::vector<int32_t> sire = {0, 0, 0, 0, 1, 3, 5, 5, 10}, dam = {0, 0, 0, 0, 2, 4, 6, 0, 0};
  std::vector<double> pc(9);
  pedigree_completeness(9, sire, dam, 2, pc);
  EXPECT_EQ(pc[6], 1.0);                      // (2/2 + 4/4) / 2
  EXPECT_EQ(pc[7], (1.0 / 2 + 2.0 / 4) / 2);  // sire and its two parents
  EXPECT_EQ(pc[8], 0.0);                      // a group code is unknown
  EXPECT_EQ(pc[0], 0.0);
  // An ancestor met on two paths fills two slots: 10 = 7 x 7.
  const std::vector<int32_t> s2 = {0, 0, 0, 0, 1, 3, 5, 5, 10, 7}, d2 = {0, 0, 0, 0, 2, 4, 6, 0, 0, 7};
  std::vector<double> pc2(10);
  pedigree_completeness(10, s2, d2, 3, pc2);
  EXPECT_EQ(pc2[9], (2.0 / 2 + 4.0 / 4 + 8.0 / 8) / 3);
  EXPECT_EQ(test::expect_stop([&] { pedigree_completeness(9, sire, dam, 31, pc); }),
            " pedigree_completeness: generations outside 1 .. 30:          31\n");
}

}  // namespace
}  // namespace orvex::genomic
