// The steps after the animal statistics: frequencies recalculated over the
// markers and animals still in the quality control, and the reserved step.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qc/qc_steps.h"
#include "qc_stat_fixture.h"
#include "qc_test_support.h"

namespace orvex::qc {
namespace {

using testing::Codes;

// Six animals, six markers; animal 6 has a low call rate; marker 2 is
// skipped, marker 3 fails the call rate, marker 5 is monomorphic.
Codes recalc_codes() {
  return {{0, 1, 5, 2, 0, 1}, {1, 1, 5, 2, 0, 1}, {2, 0, 5, 1, 0, 0},
          {1, 2, 1, 0, 0, 1}, {0, 1, 1, 1, 0, 2}, {5, 5, 5, 5, 0, 2}};
}

TEST(QcStatRecalc, FrequenciesAfterCleaningInEveryStorage) {
  const Codes codes = recalc_codes();
  for (const auto& storage : testing::storages()) {
    SCOPED_TRACE(storage);
    testing::TempDir dir;
    QC_PARAMETERS p = testing::make_record(codes, storage);
    p.lskip_marker_list = true;
    p.skip_marker_ids = {0, -1, 0, 0, 0, 0};
    p.crm_threshold = 0.5;
    p.freq_file = dir.file("freqdata.count");
    p.hwe_file = dir.file("hwe.count");
    p.gen_call_rate_file = dir.file("Gen_call_rate");
    p.freq_after_clean_file = dir.file("freqdata.count.after.clean");
    qc_marker_statistics(p);
    qc_animal_statistics(p);
    ASSERT_EQ(p.marker_flag, (std::vector<int32_t>{0, 11, 1, 0, 2, 0}));
    ASSERT_EQ(p.animal_flag, (std::vector<int32_t>{0, 0, 0, 0, 0, 1}));
    const std::vector<double> freq_before = p.allele_freq;
    qc_recalculate_allele_frequency(p);
    EXPECT_EQ(p.allele_freq, freq_before);
    const char* labels[6] = {"OK", "Skipped", "Call_Rate", "OK", "MAF", "OK"};
    std::string want;
    for (int j = 0; j < 6; ++j) {
      int c = 0, sum = 0;
      const bool kept = p.marker_skip[j] == 0;
      for (int a = 0; a < 5 && kept; ++a) {
        if (testing::called(codes[a][j])) {
          ++c;
          sum += codes[a][j];
        }
      }
      char line[64];
      std::snprintf(line, sizeof line, "%10d%10.6f %s\n", j + 1, c > 0 ? sum * 0.5 / c : 0.0, labels[j]);
      want += line;
    }
    EXPECT_EQ(testing::read_file(p.freq_after_clean_file), want);
  }
}

TEST(QcStatRecalc, DryRunWritesNothingAndReservedStepChangesNothing) {
  testing::TempDir dir;
  QC_PARAMETERS p = testing::make_record(recalc_codes(), "int8");
  p.dry_run = true;
  p.freq_after_clean_file = dir.file("after");
  qc_recalculate_allele_frequency(p);
  EXPECT_FALSE(std::filesystem::exists(p.freq_after_clean_file));
  const auto store = p.genotypes_int8;
  qc_reserved_step(p);
  EXPECT_EQ(p.genotypes_int8, store);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace orvex::qc
