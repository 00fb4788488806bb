// Animal step: call rates over the effective markers, the call-rate
// criterion at its limits, the low-call-rate log and the removal of flagged
// animals from the genotyped pedigree.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qc/qc_stat_animals.h"
#include "qc/qc_stat_markers.h"
#include "qc/qc_steps.h"
#include "qc_stat_fixture.h"
#include "qc_test_support.h"

namespace orvex::qc {
namespace {

using testing::Codes;

// 100 markers, markers 90..99 removed by the marker step (genotypes still in
// the store, as for skipped markers). Animal a is called at `calls[a]` of the
// 90 effective markers and missing at every removed marker when odd.
Codes call_rate_codes(const std::vector<int>& calls) {
  Codes c(calls.size(), std::vector<int>(100, 1));
  for (size_t a = 0; a < calls.size(); ++a) {
    for (int j = calls[a]; j < 90; ++j) c[a][j] = 5;
    if (a % 2 == 1)
      for (int j = 90; j < 100; ++j) c[a][j] = 5;
  }
  return c;
}

TEST(QcStatAnimals, CallRatesAtTheLimitsInEveryStorage) {
  // Called out of 90: 90 (1.0), 89 (0.9889 < 0.99), 86 (0.9556), 85 (0.9444
  // < 0.95), 81 (exactly 0.9: not below the single-precision 0.9), 80, 0.
  const std::vector<int> calls = {90, 89, 86, 85, 81, 80, 0};
  for (const auto& storage : testing::storages()) {
    SCOPED_TRACE(storage);
    testing::TempDir dir;
    QC_PARAMETERS p = testing::make_record(call_rate_codes(calls), storage);
    p.marker_flag.assign(100, 0);
    p.marker_skip.assign(100, 0);
    for (int j = 90; j < 100; ++j) {
      p.marker_flag[j] = 11;
      p.marker_skip[j] = -1;
    }
    p.lskip_animal_list = true;
    p.skip_animal_ids.assign(7, 0);
    p.skip_animal_ids[5] = -1;  // skipped: keeps flag 6 below the criterion
    p.outcallrate = true;
    p.callrate_a_file = dir.file("callrate_a");
    p.gen_call_rate_file = dir.file("Gen_call_rate");
    testing::set_ids(p, {"a1", "a2", "a3", "a4", "a5", "a6", "a7"});
    std::vector<int32_t> called;
    EXPECT_EQ(qc_stat_called_per_animal(p, called), 90);
    EXPECT_EQ(called, (std::vector<int32_t>{90, 89, 86, 85, 81, 80, 0}));
    qc_animal_statistics(p);
    EXPECT_EQ(p.animal_flag, (std::vector<int32_t>{0, 0, 0, 0, 0, 6, 1}));
    EXPECT_EQ(p.animal_skip, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, -1}));
    EXPECT_TRUE(p.animal_flag_checked[1]);
    const auto rates = testing::split_lines(testing::read_file(p.callrate_a_file));
    ASSERT_EQ(rates.size(), 7u);
    for (size_t a = 0; a < 7; ++a) {
      int idx = 0;
      float r = 0;
      ASSERT_EQ(std::sscanf(rates[a].c_str(), "%d %f", &idx, &r), 2);
      EXPECT_EQ(idx, static_cast<int>(a + 1));
      EXPECT_FLOAT_EQ(r, static_cast<float>(calls[a] / 90.0));
      EXPECT_EQ(rates[a].size(), 1u + 12 + 15);
    }
    // Every animal below the criterion is logged; REMOVED only for the one removed.
    EXPECT_EQ(testing::read_file(p.gen_call_rate_file),
              " Genotyped Animal with low call rate a6  0.89\n"
              " Genotyped Animal with low call rate REMOVED a7  0.00\n");
  }
}

// The called counts per animal of a pack32 store, which the masking of
// flagged markers takes in its pass, against a count of the codes: right
// after the masking, after a marker was skipped since, and after the store
// was replaced by another.
TEST(QcStatAnimals, CalledCountsAfterMaskingMatchTheCodes) {
  constexpr int kAnimals = 30, kMarkers = 50;
  const Codes codes = testing::random_codes(kAnimals, kMarkers, 777);
  for (const char* change : {"none", "marker skipped since", "store replaced"}) {
    SCOPED_TRACE(change);
    QC_PARAMETERS p = testing::make_record(codes, "pack32");
    p.marker_flag.assign(kMarkers, 0);
    p.marker_skip.assign(kMarkers, 0);
    for (int j : {4, 17, 49}) {
      p.marker_flag[j] = 2;  // masked
      p.marker_skip[j] = -1;
    }
    p.marker_flag[20] = 11;  // skipped: left in the store, not counted
    p.marker_skip[20] = -1;
    ASSERT_EQ(qc_stat_mask_flagged_markers(p), 3);
    Codes now = codes;
    for (auto& row : now)
      for (int j : {4, 17, 49}) row[j] = 5;
    if (std::string(change) == "marker skipped since") p.marker_skip[30] = -1;
    if (std::string(change) == "store replaced") {
      for (auto& row : now) row[0] = row[0] == 5 ? 1 : 5;
      QC_PARAMETERS other = testing::make_record(now, "pack32");
      p.genotypes_pack32 = std::move(other.genotypes_pack32);
    }
    std::vector<int32_t> called;
    int64_t effective = 0;
    for (int j = 0; j < kMarkers; ++j) effective += p.marker_skip[j] == 0 ? 1 : 0;
    EXPECT_EQ(qc_stat_called_per_animal(p, called), effective);
    for (int a = 0; a < kAnimals; ++a) {
      int want = 0;
      for (int j = 0; j < kMarkers; ++j) want += p.marker_skip[j] == 0 && testing::called(now[a][j]) ? 1 : 0;
      EXPECT_EQ(called[static_cast<size_t>(a)], want) << "animal " << a;
    }
  }
}

TEST(QcStatAnimals, LogWithXrefidWord) {
  testing::TempDir dir;
  QC_PARAMETERS p = testing::make_record(call_rate_codes({90, 10, 90}), "pack32");
  p.marker_skip.assign(100, 0);
  for (int j = 90; j < 100; ++j) p.marker_skip[j] = -1;
  testing::set_ids(p, {"a1", "a2", "a3"});
  p.lxrefid = true;
  p.xrefid = dir.file("xref");
  testing::write_file(p.xrefid, "101 a1\n102 a2 extra\n103\n");
  p.gen_call_rate_file = dir.file("log");
  qc_animal_statistics(p);
  EXPECT_EQ(testing::read_file(p.gen_call_rate_file), " Genotyped Animal with low call rate  a2 102  0.11\n");
  EXPECT_EQ(qc_xrefid_first_word(p, 2, 6), "102   ");
  EXPECT_EQ(qc_xrefid_first_word(p, 3, 4), "    ");  // one word only
  EXPECT_EQ(qc_xrefid_first_word(p, 9, 4), "    ");  // past the end
}

TEST(QcStatAnimals, NoEffectiveMarkerSaysSo) {
  testing::TempDir dir;
  QC_PARAMETERS p = testing::make_record(Codes(2, std::vector<int>(3, 1)), "int8");
  p.marker_skip.assign(3, -1);
  p.outcallrate = true;
  p.callrate_a_file = dir.file("cra");
  p.gen_call_rate_file = dir.file("log");
  qc_animal_statistics(p);
  EXPECT_EQ(p.animal_flag, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(testing::read_file(p.callrate_a_file), "            1             NA\n            2             NA\n");
  EXPECT_EQ(testing::read_file(p.gen_call_rate_file), "");
}

TEST(QcStatAnimals, MarkRemovedParentsIsIdempotent) {
  QC_PARAMETERS p = testing::make_record(Codes(4, std::vector<int>(1, 1)), "int8");
  // Animal 3 = (1, 2), animal 4 = (3, 2); animals 2 and 3 removed.
  p.genotyped_ped = {0, 0, 0, 0, 1, 2, 3, 2};
  p.animal_skip = {0, -1, -1, 0};
  qc_mark_removed_parents(p);
  const std::vector<int32_t> once = {0, 0, 0, 0, -1, -2, -3, -2};
  EXPECT_EQ(p.genotyped_ped, once);
  qc_mark_removed_parents(p);
  EXPECT_EQ(p.genotyped_ped, once);
}

}  // namespace
}  // namespace orvex::qc
