// The parent search: the sequences of matching candidates and what they leave
// in the new pedigree and on the screen, the report file, and the rules that
// keep an animal from being a candidate.
#include <gtest/gtest.h>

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

class ParentSearch : public test::InTempFolderResetting<reset_genomic_states> {};

constexpr int32_t kSnps = 1000;

// All 0 but `k` SNPs at 2 against a progeny with all 0 (1 elsewhere).
std::vector<double> with_opposing(int32_t k) {
  std::vector<double> v(static_cast<size_t>(kSnps), 1.0);
  for (int32_t i = 0; i < k; ++i) v[static_cast<size_t>(i)] = 2.0;
  return v;
}

// Code 1 the progeny (recorded sire 2, 100 opposing homozygotes), codes 3..
// the candidates with the given counts; every code genotyped at its own
// position. Runs the sire search and returns the screen.
std::string search(const std::vector<int32_t>& counts, runtime::Matrix<int32_t>& new_ped, bool ids = false,
                   const std::vector<PedRow>& extra_rows = {}, int32_t progeny_col5 = 0, int32_t flag3 = 0) {
  std::vector<PedRow> rows = {{2, 0, 1, progeny_col5, 0}, {0, 0, 2, 0, 0}};
  GenotypeRows g = {std::vector<double>(static_cast<size_t>(kSnps), 0.0), with_opposing(100)};
  for (size_t j = 0; j < counts.size(); ++j) {
    PedRow r = j < extra_rows.size() ? extra_rows[j] : PedRow{};
    r.pos = static_cast<int32_t>(j) + 3;
    rows.push_back(r);
    g.push_back(with_opposing(counts[j]));
  }
  testing::set_parentage_data(rows, g, false);
  if (counts.size() > 0) genomic_genotype_store().GenFlag[2] = flag3;
  genomic_options_state().lorigID = ids;
  const int32_t n = static_cast<int32_t>(rows.size());
  new_ped = runtime::Matrix<int32_t>(n, 6);
  for (int32_t i = 0; i < n; ++i) {
    for (int j = 0; j < 4; ++j) new_ped(i, j) = genomic_pedigree().ped(i, j);
    new_ped(i, 4) = new_ped(i, 5) = kNoBestCount;
  }
  const std::vector<int8_t> flags(static_cast<size_t>(kSnps), 0);
  std::string out;
  {
    QcReportFile report(kParentSearchFile, kParentSearchUnit);
    out = test::capture_stdout([&] { seek_parent(1, flags, 2, new_ped, report, 2); });
    report.close();
  }
  return out;
}

TEST_F(ParentSearch, SequencesOfMatchingCandidates) {
  struct Case {
    std::vector<int32_t> counts;  // of codes 3, 4, 5
    int32_t parent, best;
    const char* screen;
  };
  const Case cases[] = {
      {{5, 3}, 4, 3, "assign parent  1 3 1 3 2 5 2147483647\nassign parent  1 4 1 4 2 3 5\n"},
      {{3, 5}, 3, 3, "assign parent  1 3 1 3 2 3 2147483647\nother parent assigned with lower nc 1 4 3 2 5 3\n"},
      {{3, 3},
       0,
       kNoBestCount,
       "assign parent  1 3 1 3 2 3 2147483647\ncan not assign parent both same # conflicts 1 4 3 2 3 3\n"
       "            1 1           2 Parent found but can not be assigned\n"},
      {{3, 3, 5},
       5,
       5,
       "assign parent  1 3 1 3 2 3 2147483647\ncan not assign parent both same # conflicts 1 4 3 2 3 3\n"
       "assign parent  1 5 1 5 2 5 2147483647\n"},
      {{50, 11}, 0, kNoBestCount, "            1 1           2 Parent NOT found\n"},
      {{}, 0, kNoBestCount, "            1 1           2 Parent NOT found\n"},
  };
  for (const Case& c : cases) {
    reset_genomic_states();
    runtime::Matrix<int32_t> np;
    EXPECT_EQ(search(c.counts, np), c.screen);
    EXPECT_EQ(np(0, 1), c.parent);
    EXPECT_EQ(np(0, 4), c.best);
    EXPECT_EQ(np(0, 2), 0);  // the dam's columns are left alone
    EXPECT_EQ(np(0, 5), kNoBestCount);
  }
  // The report holds the header and the match lines only (the recorded sire
  // and the candidate above 1% do not match).
  reset_genomic_states();
  runtime::Matrix<int32_t> np;
  search({5, 50, 3}, np);
  EXPECT_EQ(test::read_file(std::string(kParentSearchFile)),
            " Seek for parent:            1           1           2           0\n"
            "    Match:            3           0           0           5  0.5000000E-02\n"
            "    Match:            5           0           0           3  0.3000000E-02\n");
}

TEST_F(ParentSearch, RolesBirthYearsAndOwnProgenyKeepCandidatesOut) {
  struct Case {
    bool ids;
    int32_t role, col5_candidate, col5_progeny;
    int32_t candidate_sire;  // 1: the candidate is the progeny's own offspring (as sire)
    bool considered;
  };
  const Case cases[] = {
      {true, 0, 0, 0, 0, true},        {true, 1, 0, 0, 0, true},        {true, 2, 0, 0, 0, false},
      {true, 3, 0, 0, 0, false},       {false, 3, 0, 0, 0, true},       {true, 0, 2000, 2010, 0, true},
      {true, 0, 2010, 2010, 0, false}, {true, 0, 2015, 2010, 0, false}, {true, 0, 0, 2010, 0, true},
      {true, 0, 2015, 0, 0, true},     {false, 0, 2015, 2010, 0, true}, {false, 0, 0, 0, 1, false},
  };
  for (const Case& c : cases) {
    reset_genomic_states();
    runtime::Matrix<int32_t> np;
    search({0}, np, c.ids, {{c.candidate_sire, 0, 0, c.col5_candidate, c.role}}, c.col5_progeny);
    // Only code 3 can match: it is assigned exactly when it is considered.
    EXPECT_EQ(np(0, 1), c.considered ? 3 : 0)
        << c.ids << " role " << c.role << " col5 " << c.col5_candidate << "/" << c.col5_progeny;
  }
  // An animal flagged by an earlier check is no candidate; one flagged
  // below 0 is.
  for (const int32_t flag : {1, 2, -1}) {
    reset_genomic_states();
    runtime::Matrix<int32_t> np;
    search({0}, np, false, {}, 0, flag);
    EXPECT_EQ(np(0, 1), flag > 0 ? 0 : 3) << flag;
  }
}

}  // namespace
}  // namespace orvex::genomic
