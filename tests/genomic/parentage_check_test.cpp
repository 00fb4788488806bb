// The parent-progeny check against plink1.9 on the same 470 animals: the
// per-SNP error totals of 300 complete trios equal plink's --mendel per-locus
// counts, every pair's opposing homozygotes equal plink's --genome IBS0 and a
// brute-force count, and a pair is "No_Match" exactly when its count over
// the SNPs is above 1%; the files are the same on any team.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <utility>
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

class ParentagePlink : public test::InTempFolderResetting<reset_genomic_states> {};

using testing::data_path;
using testing::PlinkData;
using testing::read_plink_data;

TEST_F(ParentagePlink, TrioTotalsPairCountsAndVerdictsMatchPlinkOnAnyTeamAndLayout) {
  const PlinkData d = read_plink_data();
  ASSERT_EQ(d.rows.size(), 470u);
  ASSERT_EQ(d.genotypes.size(), 470u);
  const int32_t ns = static_cast<int32_t>(d.genotypes[0].size());
  std::map<std::string, std::string> first;
  for (const bool transposed : {false, true}) {
    for (const int team : {1, 4}) {
      reset_genomic_states();
      testing::set_parentage_data(d.rows, d.genotypes, transposed);
      GenomicOptions& o = genomic_options_state();
      o.trio = true;
      o.out_snp_exclusion_error_rate = true;
      o.out_parent_progeny = true;
      std::vector<int8_t> flags(static_cast<size_t>(ns), 0);
      test::capture_stdout([&] { check_parent_progeny_conflicts(1, flags, team); });
      for (const std::string name : {"Gen_conflicts", "Gen_conflicts_all", "SNP_Mendelian_error_rate"}) {
        const std::string text = test::read_file(name);
        if (first.count(name) == 0) first[name] = text;
        else EXPECT_EQ(text, first[name]) << name << " team " << team << " transposed " << transposed;
      }
      // Option 1 changes nothing.
      for (const int8_t f : flags) EXPECT_EQ(f, 0);
      for (const int32_t f : genomic_genotype_store().GenFlag) EXPECT_EQ(f, 0);
    }
  }

  // Per-SNP totals against plink's per-locus Mendel errors.
  const auto rates = testing::words_of_lines(first["SNP_Mendelian_error_rate"]);
  std::ifstream lm(data_path("plink_lmendel_n.txt"));
  ASSERT_EQ(rates.size(), static_cast<size_t>(ns));
  int32_t with_errors = 0;
  for (int32_t j = 0; j < ns; ++j) {
    int32_t plink_n = -1;
    lm >> plink_n;
    ASSERT_EQ(rates[static_cast<size_t>(j)].size(), 5u);
    EXPECT_EQ(rates[static_cast<size_t>(j)][1], std::to_string(j + 1));
    EXPECT_EQ(std::stoi(rates[static_cast<size_t>(j)][2]), plink_n) << "SNP " << j + 1;
    EXPECT_EQ(rates[static_cast<size_t>(j)][3], "300");  // one evaluation per complete trio
    with_errors += plink_n > 0 ? 1 : 0;
  }
  EXPECT_GT(with_errors, 20);

  // Pair counts against plink's IBS0 and a brute-force count.
  std::map<std::pair<int32_t, int32_t>, int32_t> ibs0;
  std::ifstream pairs(data_path("plink_ibs0_pairs.txt"));
  int32_t a, p, v;
  while (pairs >> a >> p >> v) ibs0[{a, p}] = v;
  const auto all = testing::words_of_lines(first["Gen_conflicts_all"]);
  ASSERT_EQ(all.size(), ibs0.size());
  ASSERT_EQ(all.size(), 600u);
  int32_t no_match = 0;
  for (const auto& w : all) {
    // "Animal - Sire|Dam" progeny parent count rate verdict
    ASSERT_EQ(w.size(), 8u);
    const int32_t prog = std::stoi(w[3]), par = std::stoi(w[4]), count = std::stoi(w[5]);
    EXPECT_EQ(count, ibs0.at({prog, par})) << prog << " " << par;
    const auto& gp = d.genotypes[static_cast<size_t>(d.rows[static_cast<size_t>(prog - 1)].pos - 1)];
    const auto& gq = d.genotypes[static_cast<size_t>(d.rows[static_cast<size_t>(par - 1)].pos - 1)];
    int32_t brute = 0;
    for (int32_t j = 0; j < ns; ++j)
      brute += std::abs(gp[static_cast<size_t>(j)] - gq[static_cast<size_t>(j)]) == 2;
    EXPECT_EQ(count, brute);
    const bool above = count * 100 > ns;
    EXPECT_EQ(w[7], above ? "No_Match" : "Match");
    no_match += above ? 1 : 0;
  }
  EXPECT_GE(no_match, 10);  // at least the ten wrong sires
}

}  // namespace
}  // namespace orvex::genomic

namespace orvex::genomic {
namespace {

// Sires (codes 1-20) may be sires, dams (21-170) dams; the progeny, born
// later, are no candidates. The search finds the true sire of each of the ten
// progeny whose recorded sire is wrong, with the trio rule on or off.
TEST_F(ParentagePlink, WrongSiresAreReplacedByTheTrueOnesWithTrioOnAndOff) {
  PlinkData d = read_plink_data();
  for (size_t k = 0; k < d.rows.size(); ++k) {
    d.rows[k].role = k < 20 ? 1 : k < 170 ? 2 : 0;
    d.rows[k].col5 = k < 170 ? 2000 : 2010;
  }
  std::map<int32_t, std::pair<int32_t, int32_t>> wrong;  // progeny -> recorded, true sire
  std::ifstream t(data_path("true_sires.txt"));
  int32_t a, recorded, truth;
  while (t >> a >> recorded >> truth) wrong[a] = {recorded, truth};
  ASSERT_EQ(wrong.size(), 10u);
  std::string first879;
  for (const bool trio : {false, true}) {
    reset_genomic_states();
    testing::set_parentage_data(d.rows, d.genotypes, false);
    GenomicOptions& o = genomic_options_state();
    o.trio = trio;
    o.lorigID = true;
    o.use_exclusion_threshold_nb = true;
    o.exclusion_threshold_nb = 6;
    const int32_t ns = static_cast<int32_t>(d.genotypes[0].size());
    std::vector<int8_t> flags(static_cast<size_t>(ns), 0);
    const std::string screen = test::capture_stdout([&] { check_parent_progeny_conflicts(2, flags, 3); });
    const auto lines = testing::words_of_lines(test::read_file("fort.879"));
    ASSERT_EQ(lines.size(), 470u);
    for (int32_t k = 1; k <= 470; ++k) {
      const auto& w = lines[static_cast<size_t>(k - 1)];
      ASSERT_EQ(w.size(), 3u);
      const int32_t sire = d.rows[static_cast<size_t>(k - 1)].sire;
      const auto it = wrong.find(k);
      const std::string expected = it != wrong.end() ? "ANIMAL_" + std::to_string(it->second.second)
                                   : sire > 0        ? "ANIMAL_" + std::to_string(sire)
                                                     : "0";
      EXPECT_EQ(w[1], expected) << "animal " << k << " trio " << trio;
      const int32_t dam = d.rows[static_cast<size_t>(k - 1)].dam;
      EXPECT_EQ(w[2], dam > 0 ? "ANIMAL_" + std::to_string(dam) : "0") << "animal " << k;
    }
    for (const auto& [k, s] : wrong)
      EXPECT_NE(
          screen.find("assign parent  ANIMAL_" + std::to_string(k) + " ANIMAL_" + std::to_string(s.second) + " "),
          std::string::npos)
          << k;
    const std::string f879 = test::read_file("fort.879");
    if (first879.empty()) first879 = f879;
    else EXPECT_EQ(f879, first879);
  }
}

}  // namespace
}  // namespace orvex::genomic
