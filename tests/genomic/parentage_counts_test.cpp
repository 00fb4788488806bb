// The genotype-level parentage primitives: opposing homozygotes with and
// without a SNP mask, the trio table against the alleles parents can pass on,
// the conflict threshold at its edges, and the packed copy the checks count on
// against the byte counts for any stored value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "genomic/genomic_states.h"
#include "genomic/parentage_checks.h"
#include "parentage_test_util.h"

namespace orvex::genomic {
namespace {

class ParentageCounts : public test::InTempFolderResetting<reset_genomic_states> {};

TEST_F(ParentageCounts, OpposingHomozygotesWithMaskAndPerSnpResult) {
  const std::vector<int8_t> x = {0, 2, 1, 5}, y = {2, 0, 1, 0};
  EXPECT_EQ(count_opposing_homozygotes(x, y), 2);
  int32_t n = -1;
  std::vector<int32_t> per(4, 7);
  const std::vector<int8_t> mask = {0, 1, 0, 0};
  EXPECT_EQ(count_pair_conflicts(x, y, n, per, mask), 1);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(per, (std::vector<int32_t>{1, 0, 0, 0}));
  // A mask or result shorter than the genotypes stops instead of reading past it.
  const std::vector<int8_t> short_mask = {0, 0};
  const std::string out = test::expect_stop([&] { count_pair_conflicts(x, y, n, per, short_mask); });
  EXPECT_NE(out.find(parentage_msg::kShortVector), std::string::npos);
}

TEST_F(ParentageCounts, TrioTableIsEveryProgenyTheCalledParentsCannotPassOn) {
  std::string out = test::capture_stdout([] { build_trio_conflict_table(); });
  EXPECT_EQ(out, " Set trio conflict table\n");
  // Alleles a parent with 0, 1, 2 copies can pass on.
  const std::vector<std::vector<int>> gametes = {{0}, {0, 1}, {1}};
  int ones = 0;
  for (int p1 = -2; p1 <= 8; ++p1)
    for (int p2 = -2; p2 <= 8; ++p2)
      for (int c = -2; c <= 8; ++c) {
        bool impossible = false;
        if (p1 >= 0 && p1 <= 2 && p2 >= 0 && p2 <= 2 && c >= 0 && c <= 2) {
          impossible = true;
          for (const int a : gametes[static_cast<size_t>(p1)])
            for (const int b : gametes[static_cast<size_t>(p2)]) impossible = impossible && a + b != c;
        }
        EXPECT_EQ(trio_conflict(p1, p2, c), impossible ? 1 : 0) << p1 << " " << p2 << " " << c;
        ones += impossible ? 1 : 0;
      }
  EXPECT_EQ(ones, 12);
  // The message once per run, whichever member builds the table.
  reset_parentage_state();
  const std::vector<int8_t> s = {0, 0, 0, 5, 7, -1}, d = {0, 2, 2, 0, 0, 0}, c = {1, 1, 2, 2, 2, 2};
  out = test::capture_stdout([&] {
    EXPECT_EQ(count_trio_conflicts(s, d, c), 2);  // (0,0)->1 and (0,2)->2; missing and stray codes never
    int32_t n = 0;
    std::vector<int32_t> per(6, 9);
    const std::vector<int8_t> mask = {1, 0, 0, 0, 0, 0};
    set_trio_conflict_table(s, d, c, n, per, mask);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(per, (std::vector<int32_t>{0, 0, 1, 0, 0, 0}));
  });
  EXPECT_EQ(out, " Set trio conflict table\n");
}

TEST_F(ParentageCounts, ConflictThresholdEdges) {
  struct Case {
    bool by_count;
    int32_t nb;
    int32_t n_conflicts, n_snp;
    bool conflict;
  };
  // Rate rule (default 1%): strict, so 10 of 1,000 is no conflict and 11 is;
  // count rule: strict as well; no SNPs: a positive count is a conflict.
  const Case cases[] = {{false, 1, 10, 1000, false}, {false, 1, 11, 1000, true}, {true, 1, 1, 1000, false},
                        {true, 1, 2, 1000, true},    {true, 2, 2, 5, false},     {true, 2, 3, 5, true},
                        {false, 1, 1, 0, true},      {false, 1, 0, 0, false},    {false, 1, 5, 500, false}};
  for (const Case& c : cases) {
    GenomicOptions& o = genomic_options_state();
    o.use_exclusion_threshold_nb = c.by_count;
    o.exclusion_threshold_nb = c.nb;
    EXPECT_EQ(exceeds_conflict_threshold(c.n_conflicts, c.n_snp), c.conflict) << c.n_conflicts << "/" << c.n_snp;
    EXPECT_EQ(exceeds_conflict_threshold_alt(c.n_conflicts, c.n_snp), c.conflict);
  }
  // The alternative values replace the option's with a kind beginning "f".
  genomic_options_state().use_exclusion_threshold_nb = true;
  genomic_options_state().exclusion_threshold_nb = 5;
  parentage_state().alt_threshold_nb = 2;
  EXPECT_FALSE(exceeds_conflict_threshold_alt(3, 100, "v"));
  EXPECT_TRUE(exceeds_conflict_threshold_alt(3, 100, "fixed"));
}

TEST_F(ParentageCounts, PackedCopyCountsAsTheTruncatedBytesInBothLayouts) {
  EXPECT_EQ(parentage_code(1.7), 1);
  EXPECT_EQ(parentage_code(-0.5), 0);
  EXPECT_EQ(parentage_code(5.9), 5);
  EXPECT_EQ(parentage_code(1e300), 6);
  EXPECT_EQ(parentage_code(std::numeric_limits<double>::quiet_NaN()), 6);
  const std::vector<double> values = {
      0, 1, 2, 0, 2, 5, 3, 4, 1.7, 2.5, -1, 7, -0.5, 300.0, std::numeric_limits<double>::quiet_NaN()};
  std::mt19937 rng(7);
  const int32_t na = 37, ns = 101;
  testing::GenotypeRows rows(static_cast<size_t>(na), std::vector<double>(static_cast<size_t>(ns)));
  for (auto& r : rows)
    for (double& v : r) v = values[rng() % values.size()];
  std::vector<int8_t> flags(static_cast<size_t>(ns));
  for (int8_t& f : flags) f = static_cast<int8_t>(rng() % 4 == 0 ? 3 : 0);
  for (const bool transposed : {false, true}) {
    testing::fill_store(rows, transposed, 1);
    std::vector<uint8_t> wanted(static_cast<size_t>(na), 1);
    wanted[5] = 0;  // a column not asked for reads as missing
    const ParentagePack pack = pack_parentage_genotypes(genomic_genotype_view(), wanted, 3);
    int32_t m = 0;
    const std::vector<uint64_t> mask = usable_snp_mask(flags, pack.words.nwords, m);
    EXPECT_EQ(m, static_cast<int32_t>(std::count(flags.begin(), flags.end(), 0)));
    for (int32_t a = 0; a < na; ++a)
      for (int32_t b = 0; b < na; ++b) {
        std::vector<int8_t> x(static_cast<size_t>(ns), 5), y(static_cast<size_t>(ns), 5);
        for (int32_t i = 0; i < ns; ++i) {
          if (a != 5)
            x[static_cast<size_t>(i)] = parentage_code(rows[static_cast<size_t>(a)][static_cast<size_t>(i)]);
          if (b != 5)
            y[static_cast<size_t>(i)] = parentage_code(rows[static_cast<size_t>(b)][static_cast<size_t>(i)]);
        }
        int32_t n = 0;
        EXPECT_EQ(packed_opposing_count(pack, mask, a, b), count_pair_conflicts(x, y, n, {}, flags))
            << a << " " << b;
      }
  }
}

}  // namespace
}  // namespace orvex::genomic
