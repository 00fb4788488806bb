// The steps after the animal statistics: frequencies recalculated over the
// markers and animals still in the quality control, and the reserved step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "qc/qc_stat_markers.h"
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

// The counts over the kept markers and animals of a pack32 store whose
// all-animal counts the marker step kept, against a count of the codes: with
// no animal, a few and most animals left out, after a later masking, and
// after the store was replaced by another.
TEST(QcStatRecalc, KeptCountsOfPack32MatchTheCodes) {
  constexpr int kAnimals = 40, kMarkers = 37;
  const Codes codes = testing::random_codes(kAnimals, kMarkers, 12345);
  struct Case {
    const char* what;
    int left_out;  // animals 1..left_out left out
    int masked;    // marker masked after the counts (0: none)
    bool replaced;
  };
  const Case cases[] = {{"none left out", 0, 0, false},
                        {"a few left out", 3, 0, false},
                        {"most left out", 30, 0, false},
                        {"a marker masked later", 5, 7, false},
                        {"store replaced", 5, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    QC_PARAMETERS p = testing::make_record(codes, "pack32");
    p.marker_flag.assign(kMarkers, 0);
    p.marker_skip.assign(kMarkers, 0);
    p.marker_skip[3] = -1;  // skipped: not selected, still in the store
    std::vector<int32_t> called, het;
    std::vector<double> sums;
    ASSERT_TRUE(qc_stat_marker_counts(p, called, sums, het));
    ASSERT_NE(p.store_counts.store, nullptr);
    Codes now = codes;
    if (c.masked > 0) {
      p.marker_flag[c.masked] = 5;
      p.marker_skip[c.masked] = -1;
      qc_stat_mask_flagged_markers(p);
      for (auto& row : now) row[c.masked] = 5;
    }
    if (c.replaced) {
      for (auto& row : now) std::reverse(row.begin(), row.end());
      QC_PARAMETERS other = testing::make_record(now, "pack32");
      p.genotypes_pack32 = std::move(other.genotypes_pack32);
    }
    p.animal_skip.assign(kAnimals, 0);
    for (int a = 0; a < c.left_out; ++a) p.animal_skip[static_cast<size_t>(a)] = -1;
    qc_stat_allele_counts_kept(p, called, sums);
    for (int j = 0; j < kMarkers; ++j) {
      int want_called = 0, want_sum = 0;
      for (int a = c.left_out; a < kAnimals && p.marker_skip[static_cast<size_t>(j)] == 0; ++a) {
        if (testing::called(now[a][j])) {
          ++want_called;
          want_sum += now[a][j];
        }
      }
      EXPECT_EQ(called[static_cast<size_t>(j)], want_called) << "marker " << j;
      EXPECT_EQ(sums[static_cast<size_t>(j)], want_sum) << "marker " << j;
    }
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
