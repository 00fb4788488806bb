// The parentage check's reports, screen and flags on a small pedigree worked
// by hand: a sire that cannot be the father at SNPs 1-4 (four opposing
// homozygotes), and a typing error at SNP 20 seen in two progeny of one dam.
// Each case's files and screen are compared byte for byte with a golden file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "genomic/genomic_states.h"
#include "genomic/parentage_checks.h"
#include "parentage_test_util.h"

namespace orvex::genomic {
namespace {

using testing::GenotypeRows;
using testing::PedRow;

class ParentageReports : public test::InTempFolderResetting<reset_genomic_states> {};

std::vector<double> codes(const std::string& s) {
  std::vector<double> v;
  for (const char c : s) v.push_back(c - '0');
  return v;
}

// Codes 1 S1, 2 D1, 3 S2 (the true sire of 5), 4 and 5 recorded S1 x D1, 6
// not genotyped, 7 of 6 x D1, 8 of 4; column 5 a birth year, roles 1 sire, 2 dam.
void set_hand_pedigree() {
  const std::vector<PedRow> rows = {{0, 0, 1, 2000, 1}, {0, 0, 2, 2001, 2}, {0, 0, 3, 2000, 1}, {1, 2, 4, 2010, 1},
                                    {1, 2, 5, 2010, 0}, {0, 0, 0, 2005, 0}, {6, 2, 6, 2012, 0}, {4, 0, 7, 2015, 0}};
  const std::string het(15, '1');
  const GenotypeRows g = {codes("0000" + het + "2"), codes("2222" + het + "0"), codes("2222" + het + "2"),
                          codes("1111" + het + "2"), codes("2222" + het + "1"), codes("1111" + het + "2"),
                          codes("1111" + het + "1")};
  testing::set_parentage_data(rows, g, false);
}

struct ReportCase {
  const char* golden;
  int32_t verify;
  bool ids;
  bool trio;
  int32_t min_evaluations;
  int32_t msg;
};

constexpr const char* kReportFiles[] = {"Gen_conflicts",  "Gen_conflicts_all", "SNP_Mendelian_error_rate",
                                        "Brolimandetyxs", "fort.878",          "fort.879"};

std::string run_case(const ReportCase& c, std::vector<int8_t>& flags) {
  set_hand_pedigree();
  GenomicOptions& o = genomic_options_state();
  o.lorigID = c.ids;
  o.trio = c.trio;
  o.out_parent_progeny = true;
  o.out_snp_exclusion_error_rate = true;
  o.exclusion_threshold_snp = static_cast<double>(0.3f);
  o.number_parent_progeny_evaluations = c.min_evaluations;
  o.msg = c.msg;
  flags.assign(20, 0);
  for (const char* name : kReportFiles) std::filesystem::remove(name);
  std::string all =
      "== screen ==\n" + test::capture_stdout([&] { check_parent_progeny_conflicts(c.verify, flags); });
  for (const char* name : kReportFiles) {
    if (!std::filesystem::exists(name)) continue;
    all += std::string("== ") + name + " ==\n" + test::read_file(name);
  }
  return all;
}

TEST_F(ParentageReports, OptionsOneTwoThreeWithAndWithoutOriginalIdentifiers) {
  const ReportCase cases[] = {
      {"report_v1_codes.txt", 1, false, false, 1, 0}, {"report_v2_codes.txt", 2, false, false, 1, 1},
      {"report_v2_ids.txt", 2, true, false, 1, 1},    {"report_v3_ids_trio.txt", 3, true, true, 1, 0},
      {"report_v3_few.txt", 3, false, false, 100, 0},
  };
  for (const ReportCase& c : cases) {
    reset_genomic_states();
    std::vector<int8_t> flags;
    const std::string out = run_case(c, flags);
    const std::string path = std::string(ORVEX_TEST_DATA) + "/genomic/parentage/" + c.golden;
    if (std::getenv("ORVEX_WRITE_GOLDEN") != nullptr) test::write_file(path, out);
    else EXPECT_EQ(out, test::read_file(path)) << c.golden;
    const auto& gf = genomic_genotype_store().GenFlag;
    if (c.verify == 3 && c.min_evaluations == 1) {
      // SNP 20 (errors in 2 of the evaluations) is removed and blanked; only
      // progeny 5 stays in conflict, with its sire.
      EXPECT_EQ(flags[19], 5);
      for (int32_t k = 0; k < 7; ++k) EXPECT_EQ(testing::stored(k, 19), 5.0);
      EXPECT_EQ(gf, (std::vector<int32_t>{0, 0, 0, 0, 2, 0, 0}));
    } else if (c.verify == 3) {
      // Without SNP statistics SNP 20 stays; progeny 4, 5 and 7 conflict.
      EXPECT_EQ(flags[19], 0);
      EXPECT_EQ(gf, (std::vector<int32_t>{0, 0, 0, 2, 2, 2, 0}));
    } else {
      for (const int8_t f : flags) EXPECT_EQ(f, 0);
      EXPECT_EQ(gf, (std::vector<int32_t>(7, 0)));
    }
  }
}

// Inside the quality control the check runs after the animal call rate: the
// SNP it removes carries its label into the after-check report, and the
// progeny it marks stays marked for G.
TEST_F(ParentageReports, TheDriverRunsTheCheckBeforeTheAfterCheckReport) {
  set_hand_pedigree();
  GenomicOptions& o = genomic_options_state();
  o.exclusion_threshold_snp = static_cast<double>(0.3f);
  o.number_parent_progeny_evaluations = 1;
  o.minfreq = 0.0;
  int32_t whichG = 1, whichfreq = 2;
  test::capture_stdout([&] { PRECREATEG(whichG, whichfreq, 2); });
  const auto lines = testing::words_of_lines(test::read_file("freqdata.count.after.clean"));
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[19].back(), "Mendelian_error");
  for (size_t i = 0; i < 19; ++i) EXPECT_EQ(lines[i].size(), 2u) << i;  // locus and frequency: in use
  EXPECT_EQ(genomic_genotype_store().GenFlag, (std::vector<int32_t>{0, 0, 0, 0, 2, 0, 0}));
  EXPECT_NE(test::read_file("Gen_conflicts").find("   Animal - Sire Conflict         5         1         4"),
            std::string::npos);
}

}  // namespace
}  // namespace orvex::genomic
