// The checks that remove redundant SNPs: high correlation against counts made
// by hand, linkage disequilibrium against plink1.9 --r2 and against a
// one-thread walk of the ranks written here, and identical map positions;
// files and screen lines byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/correlation_helpers.h"
#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/marker_redundancy.h"
#include "genomic_qc_test_util.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/format.h"

namespace orvex::genomic {
namespace {

using testing::fill_store;
using testing::GenotypeRows;
using testing::stored;

double widened_995() { return static_cast<double>(0.995f); }

class MarkerRedundancy : public test::InTempFolderResetting<reset_genomic_states> {};

// Animals in rows from SNP columns.
GenotypeRows from_snps(const std::vector<std::vector<double>>& snps) {
  GenotypeRows rows(snps.empty() ? 0 : snps[0].size(), std::vector<double>(snps.size()));
  for (size_t i = 0; i < snps.size(); ++i)
    for (size_t k = 0; k < snps[i].size(); ++k) rows[k][i] = snps[i][k];
  return rows;
}

// A map given by the user: rows {rank, chromosome, position}.
void set_map(const std::vector<std::array<int32_t, 3>>& rows) {
  genomic_options_state().use_map = true;
  GenomicMapState& m = genomic_map_state();
  m.present = true;
  m.map_table = rows;
}

// ---------------------------------------------------------------- high correlation

// a (frequency 0.5), b = 2 - a, c = a except a 1.9 (truncates to 1) and a
// 3.7 (no code: out of the table and of n), d unrelated with the same
// frequency. b mirrors a and c copies it: both go, a stays.
TEST_F(MarkerRedundancy, HighCorrelationRemovesMirrorAndCopyKeepsFirst) {
  const std::vector<std::vector<double>> snps{
      {0, 2, 1, 1, 0, 2}, {2, 0, 1, 1, 2, 0}, {0, 2, 1, 1.9, 0, 3.7}, {0, 0, 1, 2, 2, 1}};
  for (const bool transposed : {false, true}) {
    reset_genomic_states();
    fill_store(from_snps(snps), transposed);
    genomic_options_state().output_high_correlation = true;
    std::vector<int8_t> flag{0, 0, 0, 0};
    const std::vector<double> freq{0.5, 0.5, 0.5, 0.5};
    int32_t removed = -1;
    const std::string out =
        test::capture_stdout([&] { removed = qc_high_correlation(genomic_genotype_view(), freq, flag); });
    EXPECT_EQ(out,
              "\n Quality Control - High Correlations SNPs\n"
              " Quality Control - High Correlations SNPs - deleted:            2\n");
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(flag, (std::vector<int8_t>{0, 7, 7, 0}));
    for (int32_t k = 0; k < 6; ++k) {
      EXPECT_EQ(stored(k, 0), snps[0][static_cast<size_t>(k)]);
      EXPECT_EQ(stored(k, 1), 5.0);
      EXPECT_EQ(stored(k, 2), 5.0);
      EXPECT_EQ(stored(k, 3), snps[3][static_cast<size_t>(k)]);
    }
    // (a,b): T02 = T20 = T11 = 2, n = 6; (a,c): T00 = 2, T11 = 2, T22 = 1, n = 5.
    EXPECT_EQ(test::read_file("high_correlated_snps"),
              "SNPs HIGH Correlation i,j,n allele freqs         1         2         6   0.50000   0.50000"
              "   0.33333   1.00000\n"
              "SNPs HIGH Correlation i,j,n allele freqs         1         3         5   0.50000   0.50000"
              "   1.00000   0.40000\n");
  }
}

TEST_F(MarkerRedundancy, HighCorrelationThresholdsAreInclusiveAndEmptyPairsStay) {
  GenomicOptions& o = genomic_options_state();
  // SNP 2 agrees with SNP 1 on 3 of 4 animals, frequencies 0.25 apart:
  // exactly at both thresholds, so it goes. SNP 3 agrees as well but its
  // frequency is a hair further away. SNP 4 and SNP 5 share no animal
  // (n = 0), SNP 6 is already flagged.
  const std::vector<std::vector<double>> snps{{0, 1, 2, 2}, {0, 1, 2, 0}, {0, 1, 2, 0},
                                              {0, 5, 5, 5}, {5, 1, 1, 1}, {0, 1, 2, 2}};
  fill_store(from_snps(snps), false);
  o.highcorr_freq_range = 0.25;
  o.highcorr_other_share = 0.75;
  std::vector<int8_t> flag{0, 0, 0, 0, 0, 1};
  const std::vector<double> freq{0.625, 0.375, std::nextafter(0.375, 0.0),
                                 0.9,   0.9,   std::numeric_limits<double>::quiet_NaN()};
  int32_t removed = -1;
  test::capture_stdout([&] { removed = qc_high_correlation(genomic_genotype_view(), freq, flag); });
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(flag, (std::vector<int8_t>{0, 7, 0, 0, 0, 1}));
  EXPECT_EQ(stored(0, 5), 0.0);  // a flagged SNP is not blanked again
  // Neither asked for nor at message level 11: no file.
  EXPECT_FALSE(std::filesystem::exists("high_correlated_snps"));
}

TEST_F(MarkerRedundancy, HighCorrelationDocumentsEveryComparedPairAtLevelEleven) {
  GenomicOptions& o = genomic_options_state();
  o.msg = 11;
  // n = 3 (animal 4 missing in SNP 1): same 2/3, opposite 1/3; the pair stays.
  fill_store(from_snps({{0, 1, 2, 5}, {0, 1, 1, 1}}), true);
  std::vector<int8_t> flag{0, 0};
  const std::vector<double> freq{0.5, 0.5};
  test::capture_stdout([&] { qc_high_correlation(genomic_genotype_view(), freq, flag); });
  EXPECT_TRUE(o.output_high_correlation);
  EXPECT_EQ(flag, (std::vector<int8_t>{0, 0}));
  EXPECT_EQ(test::read_file("high_correlated_snps"),
            "SNPs HIGH Correlation i,j,n allele freqs - CHECK         1         2         3   0.50000   0.50000"
            "   0.66667   0.33333\n"
            "            1           0           0\n"
            "            0           1           0\n"
            "            0           1           0\n");
}

// Near-copies with 1 to 16 changed genotypes and some missing ones, on both
// sides of the agreement threshold, against the rule applied to full counts.
TEST_F(MarkerRedundancy, HighCorrelationMatchesFullCountsOnNearCopies) {
  std::mt19937 rng(42);
  const int na = 400, ns = 60;
  GenotypeRows rows(na, std::vector<double>(ns));
  for (int s = 0; s < ns; ++s) {
    const int base = s - s % 6, changes = s % 6 == 0 ? 0 : 1 << (s % 6 - 1);
    for (int k = 0; k < na; ++k) {
      double v =
          s == base ? static_cast<double>(rng() % 3) : rows[static_cast<size_t>(k)][static_cast<size_t>(base)];
      if (s % 12 == 7 && v != 5.0) v = 2.0 - v;  // mirrored
      rows[static_cast<size_t>(k)][static_cast<size_t>(s)] = v;
    }
    for (int c = 0; c < changes; ++c) {
      double& v = rows[rng() % na][static_cast<size_t>(s)];
      v = v == 5.0 ? 1.0 : std::fmod(v + 1.0, 3.0);
    }
    for (int c = 0; c < 3; ++c) rows[rng() % na][static_cast<size_t>(s)] = 5.0;
  }
  for (const double y : {widened_995(), 0.98}) {
    for (const bool transposed : {false, true}) {
      reset_genomic_states();
      fill_store(rows, transposed);
      genomic_options_state().highcorr_other_share = y;
      genomic_options_state().highcorr_freq_range = 1.0;
      const std::vector<double> freq(ns, 0.5);
      // The rule on full counts, in the same order.
      std::vector<int8_t> want(ns, 0);
      for (int i = 0; i < ns; ++i)
        for (int j = i + 1; j < ns; ++j) {
          if (want[static_cast<size_t>(i)] != 0 || want[static_cast<size_t>(j)] != 0) continue;
          int n = 0, same = 0, opposite = 0;
          for (int k = 0; k < na; ++k) {
            const double a = rows[static_cast<size_t>(k)][static_cast<size_t>(i)];
            const double b = rows[static_cast<size_t>(k)][static_cast<size_t>(j)];
            if (a == 5.0 || b == 5.0) continue;
            ++n;
            same += a == b;
            opposite += a == 2.0 - b;
          }
          if (static_cast<double>(same) / n >= y || static_cast<double>(opposite) / n >= y)
            want[static_cast<size_t>(j)] = 7;
        }
      std::vector<int8_t> flag(ns, 0);
      test::capture_stdout([&] { qc_high_correlation(genomic_genotype_view(), freq, flag); });
      EXPECT_EQ(flag, want) << y << transposed;
      const auto removed = std::count(want.begin(), want.end(), 7);
      EXPECT_GE(removed, 10);
      EXPECT_LT(removed, 45);
    }
  }
}

// ---------------------------------------------------------------- linkage disequilibrium

// S1 = (0,1,1,2), S2 = (0,1,2,1), S3 = 2 - S1, S4 = S1: r²(S1,S2) = 0.25
// exactly, r²(S1,S3) = r²(S1,S4) = r²(S3,S4) = 1, the rest 0.25.
const std::vector<std::vector<double>> kFourSnps{{0, 1, 1, 2}, {0, 1, 2, 1}, {2, 1, 1, 0}, {0, 1, 1, 2}};

void four_snp_map() {
  set_map({{{1, 3, 1000}, {2, 3, 1500}, {3, 3, 2500}, {4, 3, 2600}}});
  genomic_setup_state().allele_freq = {0.25, 0.333, 0.5, 0.126};
}

std::string ld_line(int32_t ru, int32_t cu, int32_t pu, const char* fu, int32_t rs, int32_t cs, int32_t ps,
                    const char* fs, int64_t dist, const char* r2) {
  auto w = [](int64_t v, int width) {
    std::string t = std::to_string(v);
    return std::string(static_cast<size_t>(width) - t.size(), ' ') + t;
  };
  return w(ru, 12) + w(cu, 12) + w(pu, 12) + fu + w(rs, 12) + w(cs, 12) + w(ps, 12) + fs + " " + w(dist, 12) + r2 +
         "\n";
}

TEST_F(MarkerRedundancy, LdLinesByHandWithAndWithoutFilter) {
  const std::string l12 = ld_line(1, 3, 1000, " 0.25", 2, 3, 1500, " 0.33", 500, " 0.25");
  const std::string l13 = ld_line(1, 3, 1000, " 0.25", 3, 3, 2500, " 0.50", 1500, " 1.00");
  const std::string l23 = ld_line(2, 3, 1500, " 0.33", 3, 3, 2500, " 0.50", 1000, " 0.25");
  const std::string l14 = ld_line(1, 3, 1000, " 0.25", 4, 3, 2600, " 0.13", 1600, " 1.00");
  const std::string l24 = ld_line(2, 3, 1500, " 0.33", 4, 3, 2600, " 0.13", 1100, " 0.25");
  const std::string l34 = ld_line(3, 3, 2500, " 0.50", 4, 3, 2600, " 0.13", 100, " 1.00");
  ASSERT_EQ(l12.size(), 101u);
  for (const bool filter : {false, true}) {
    for (const int team : {1, 2, 4}) {
      reset_genomic_states();
      fill_store(from_snps(kFourSnps), team == 2);
      four_snp_map();
      genomic_options_state().filter_by_ld = filter;
      std::vector<int8_t> flag(4, 0);
      const std::string out = test::capture_stdout([&] { CALCULATELD(genomic_genotype_view(), flag, team); });
      EXPECT_EQ(out,
                " Calculating LD\n     Getting variances\n      Getting R2\n LD done\n"
                " LD information stored in file: ld_results\n");
      // With the filter, row 3 flags S1 (so row 4 does not pair it) and
      // row 4 flags S3; S2 and S4 stay.
      if (filter) {
        EXPECT_EQ(test::read_file("ld_results"), l12 + l13 + l23 + l24 + l34) << team;
        EXPECT_EQ(flag, (std::vector<int8_t>{9, 0, 9, 0}));
      } else {
        EXPECT_EQ(test::read_file("ld_results"), l12 + l13 + l23 + l14 + l24 + l34) << team;
        EXPECT_EQ(flag, (std::vector<int8_t>{0, 0, 0, 0}));
      }
    }
  }
}

TEST_F(MarkerRedundancy, LdStrictThresholdsFlaggedSnpsAndEmptyResults) {
  GenomicOptions& o = genomic_options_state();
  fill_store(from_snps(kFourSnps), false);
  four_snp_map();
  // r² = 0.25 equals both thresholds: neither written nor flagged; the pairs
  // with r² = 1 are both. S3 already flagged takes no part.
  o.thr_output_ld = 0.25;
  o.filter_by_ld = true;
  o.ld_filter_threshold = 0.25;
  std::vector<int8_t> flag{0, 0, 4, 0};
  test::capture_stdout([&] { CALCULATELD(genomic_genotype_view(), flag, 2); });
  EXPECT_EQ(test::read_file("ld_results"), ld_line(1, 3, 1000, " 0.25", 4, 3, 2600, " 0.13", 1600, " 1.00"));
  EXPECT_EQ(flag, (std::vector<int8_t>{9, 0, 4, 0}));

  // No pair above the threshold, and no pair at all: an empty file (an old
  // one is replaced).
  o.filter_by_ld = false;
  o.thr_output_ld = 1.0;
  test::write_file("ld_results", "old\n");
  std::vector<int8_t> none(4, 0);
  test::capture_stdout([&] { CALCULATELD(genomic_genotype_view(), none, 2); });
  EXPECT_EQ(test::read_file("ld_results"), "");
  reset_genomic_states();
  fill_store(from_snps({{0, 1, 2, 1}}), false);
  std::vector<int8_t> one(1, 0);
  test::write_file("ld_results", "old\n");
  test::capture_stdout([&] { CALCULATELD(genomic_genotype_view(), one, 1); });
  EXPECT_EQ(test::read_file("ld_results"), "");
}

TEST_F(MarkerRedundancy, LdWithoutMapAndWithOneGenotype) {
  GenomicOptions& o = genomic_options_state();
  // SNP 2 has one genotype (variance 0/0, not 0): it is paired and gives 0;
  // SNP 3 is constant (variance 0) and never paired. Without a map every SNP
  // sits at chromosome 1, position 1 and the window takes every pair.
  fill_store(from_snps({{0, 1, 2, 1}, {5, 2, 5, 5}, {1, 1, 5, 1}, {0, 1, 2, 2}}), true);
  o.thr_output_ld = -1.0;
  o.ld_by_chr = o.ld_by_pos = true;
  genomic_setup_state().allele_freq = {0.5, 1.0, 0.5, 0.6};
  std::vector<int8_t> flag(4, 0);
  test::capture_stdout([&] { CALCULATELD(genomic_genotype_view(), flag, 3); });
  // S1 and S4: dx = (-1,0,1,0), dy = (-1.25,-.25,.75,.75), Sxy = 2, Sxx = 2,
  // Syy = 2.75, r² = 4/5.5; S2 shares one animal with each: r = 0.
  EXPECT_EQ(test::read_file("ld_results"), ld_line(1, 1, 1, " 0.50", 2, 1, 1, " 1.00", 0, " 0.00") +
                                               ld_line(1, 1, 1, " 0.50", 4, 1, 1, " 0.60", 0, " 0.73") +
                                               ld_line(2, 1, 1, " 1.00", 4, 1, 1, " 0.60", 0, " 0.00"));
  const auto& t = genomic_map_state().map_table;
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[3], (std::array<int32_t, 3>{4, 1, 1}));
}

TEST_F(MarkerRedundancy, LdRefusesAnOrderThatIsNotAPermutation) {
  fill_store(from_snps(kFourSnps), false);
  set_map({{{1, 1, 10}, {2, 1, 20}, {2, 1, 30}, {4, 1, 40}}});
  std::vector<int8_t> flag(4, 0);
  EXPECT_EQ(test::expect_stop([&] { CALCULATELD(genomic_genotype_view(), flag, 1); }),
            " CALCULATELD: map order index is not a permutation of 1..nSNP; SNP, order index, nSNP:           3"
            "           2           4\n");
  set_map({{{1, 1, 10}, {2, 1, 20}, {5, 1, 30}, {4, 1, 40}}});
  test::expect_stop([&] { CALCULATELD(genomic_genotype_view(), flag, 1); });
  // Codes for fewer SNPs than the store holds.
  std::vector<int8_t> short_flags(3, 0);
  EXPECT_EQ(test::expect_stop([&] { CALCULATELD(genomic_genotype_view(), short_flags, 1); }),
            " ERROR: SNP codes or frequencies differ from the number of SNPs:                    3                 "
            "   4\n");
  EXPECT_FALSE(std::filesystem::exists("ld_results"));
}

// At message level 1 every computed pair prints the correlation helper's
// four trace lines, kept together whatever the team.
TEST_F(MarkerRedundancy, LdTracesEveryPairInWholeGroups) {
  fill_store(from_snps(kFourSnps), false);
  four_snp_map();
  genomic_options_state().msg = 1;
  std::vector<int8_t> flag(4, 0);
  const std::string out = test::capture_stdout([&] { CALCULATELD(genomic_genotype_view(), flag, 4); });
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u + 6 * 4 + 2);
  for (size_t p = 0; p < 6; ++p) {
    const size_t i = 3 + 4 * p;
    EXPECT_EQ(lines[i], " Correlation ");
    EXPECT_EQ(lines[i + 1].substr(0, 35), "     Mean, Var x  -9999999.00000000");
    EXPECT_EQ(lines[i + 2].substr(0, 16), "     Mean, Var y");
    EXPECT_EQ(lines[i + 3].substr(0, 14), "     corr(x,y)");
  }
  EXPECT_EQ(test::read_file("ld_results").size(), 6u * 101);
}

// Reads a whitespace-separated table of integers or reals.
template <class T>
std::vector<std::vector<T>> read_table(const std::string& path) {
  std::istringstream in(test::read_file(path));
  std::vector<std::vector<T>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::vector<T> row;
    for (T v; w >> v;) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// 80 animals, 50 SNPs on 2 chromosomes with some missing genotypes; plink1.9
// --r2 --ld-window-kb 200 --ld-window 999999 --ld-window-r2 0.1 on the same
// genotypes (tests/data/genomic/ld).
TEST_F(MarkerRedundancy, LdAgreesWithPlink) {
  const std::string dir = std::string(ORVEX_TEST_DATA) + "/genomic/ld/";
  const auto rows = read_table<double>(dir + "genotypes.txt");
  const auto map = read_table<int32_t>(dir + "map.txt");
  ASSERT_EQ(rows.size(), 80u);
  ASSERT_EQ(map.size(), 50u);
  std::map<std::tuple<int, int, int>, double> plink;
  {
    std::istringstream in(test::read_file(dir + "plink_r2.ld"));
    std::string line;
    std::getline(in, line);
    int ca = 0, cb = 0, pa = 0, pb = 0;
    std::string na, nb;
    double r2 = 0;
    while (in >> ca >> pa >> na >> cb >> pb >> nb >> r2) plink[{ca, pa, pb}] = r2;
  }
  ASSERT_EQ(plink.size(), 87u);
  for (const bool transposed : {false, true}) {
    reset_genomic_states();
    fill_store(rows, transposed);
    std::vector<std::array<int32_t, 3>> t;
    for (size_t s = 0; s < map.size(); ++s) t.push_back({static_cast<int32_t>(s + 1), map[s][0], map[s][1]});
    set_map(t);
    GenomicOptions& o = genomic_options_state();
    o.calculate_ld = o.ld_by_chr = o.ld_by_pos = true;
    o.ld_window_bp = 200000;
    std::vector<int8_t> flag(50, 0);
    test::capture_stdout([&] { CALCULATELD(genomic_genotype_view(), flag, 4); });
    std::istringstream in(test::read_file("ld_results"));
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
      ASSERT_EQ(line.size(), 100u) << line;
      const int cu = std::stoi(line.substr(12, 12)), pu = std::stoi(line.substr(24, 12));
      const int cs = std::stoi(line.substr(53, 12)), ps = std::stoi(line.substr(65, 12));
      EXPECT_EQ(cu, cs);
      const auto it = plink.find({cu, pu, ps});
      ASSERT_NE(it, plink.end()) << line;
      // plink prints six decimals; ours is the same value to two.
      EXPECT_EQ(line.substr(95), runtime::fmt("(f5.2)", it->second)) << line;
      ++n;
    }
    EXPECT_EQ(n, plink.size());
  }
}

// The one-thread walk of the ranks, written from the description: flags
// read as they change, r from the correlation helper on the kept animals.
std::string serial_ld(std::vector<int8_t>& flag) {
  const GenomicOptions& o = genomic_options_state();
  const GenotypeMatrixView g = genomic_genotype_view();
  const auto& t = genomic_map_state().map_table;
  const auto& freq = genomic_setup_state().allele_freq;
  const int64_t ns = g.n_snp(), na = g.n_anim();
  std::vector<int64_t> order(static_cast<size_t>(ns));
  for (int64_t s = 0; s < ns; ++s) order[static_cast<size_t>(t[static_cast<size_t>(s)][0] - 1)] = s;
  std::vector<double> var(static_cast<size_t>(ns));
  for (int64_t s = 0; s < ns; ++s) {
    std::vector<double> v;
    for (int64_t k = 0; k < na; ++k)
      if (g(s, k) != 5.0) v.push_back(g(s, k));
    var[static_cast<size_t>(s)] = centered_variance(v);
  }
  std::string text;
  for (int64_t r = 1; r < ns; ++r) {
    const int64_t s = order[static_cast<size_t>(r)];
    const size_t ss = static_cast<size_t>(s);
    if (flag[ss] != 0 || var[ss] == 0.0) continue;
    for (int64_t q = 0; q < r; ++q) {
      const int64_t u = order[static_cast<size_t>(q)];
      const size_t uu = static_cast<size_t>(u);
      if (flag[uu] != 0 || var[uu] == 0.0) continue;
      if (o.ld_by_chr && t[uu][1] != t[ss][1]) continue;
      if (o.ld_by_pos && int64_t{t[ss][2]} - t[uu][2] > o.ld_window_bp) continue;
      std::vector<double> x, y;
      for (int64_t k = 0; k < na; ++k)
        if (g(s, k) != 5.0 && g(u, k) != 5.0) {
          x.push_back(g(s, k));
          y.push_back(g(u, k));
        }
      const double c = correlation_xy(x, y, 0, var[ss], var[uu]);
      const double r2 = c * c;
      if (o.filter_by_ld && r2 > o.ld_filter_threshold) flag[uu] = 9;
      if (r2 > o.thr_output_ld)
        text += runtime::fmt("(3i12,f5.2,3i12,f5.2,1x,i12,f5.2)", t[uu][0], t[uu][1], t[uu][2], freq[uu], t[ss][0],
                             t[ss][1], t[ss][2], freq[ss], int64_t{t[ss][2]} - t[uu][2], r2) +
                "\n";
    }
  }
  return text;
}

// Animals by SNPs in blocks of linked SNPs; every third SNP complete, the
// others with a tenth missing.
GenotypeRows linked_genotypes(int na, int ns, uint32_t seed) {
  std::mt19937 rng(seed);
  GenotypeRows rows(static_cast<size_t>(na), std::vector<double>(static_cast<size_t>(ns)));
  for (int k = 0; k < na; ++k) {
    int prev = 0;
    for (int s = 0; s < ns; ++s) {
      int gtype = static_cast<int>(rng() % 3);
      if (s % 10 != 0 && rng() % 10 < 8) gtype = prev;
      prev = gtype;
      const bool missing = s % 3 != 0 && rng() % 10 == 0;
      rows[static_cast<size_t>(k)][static_cast<size_t>(s)] = missing ? 5.0 : gtype;
    }
  }
  return rows;
}

// The pair kernels give the bits of the correlation helper on the kept
// animals, for complete SNPs, SNPs with missing genotypes and constant ones.
TEST_F(MarkerRedundancy, LdKernelsGiveTheCorrelationHelpersBits) {
  GenotypeRows rows = linked_genotypes(97, 40, 7);
  for (auto& r : rows) r[4] = 1.0;  // constant: variance 0
  // The plain and the widest vector build of the group kernel.
  for (const int cap : {0, -1}) {
    for (const bool transposed : {false, true}) {
      reset_genomic_states();
      runtime::cpu_state().build_cap = cap;
      fill_store(rows, transposed);
      const GenotypeMatrixView g = genomic_genotype_view();
      // Every SNP (three complete ones in each group of eight ranks), and
      // every other one (runs of one or two complete partners).
      std::vector<int32_t> all(40), evens(20);
      for (int32_t i = 0; i < 40; ++i) all[static_cast<size_t>(i)] = i;
      for (int32_t i = 0; i < 20; ++i) evens[static_cast<size_t>(i)] = 2 * i;
      size_t nonzero = 0;
      for (const auto* list : {&all, &evens}) {
        // The rows in tiles of four, and one at a time.
        const std::vector<std::vector<double>> tiled = ld_rows_r2(g, all, *list);
        for (int64_t s = 0; s < 40; ++s) {
          const std::vector<double> got = ld_rows_r2(g, std::vector<int32_t>{static_cast<int32_t>(s)}, *list)[0];
          EXPECT_EQ(got, tiled[static_cast<size_t>(s)]);
          for (size_t j = 0; j < list->size(); ++j) {
            const int64_t u = (*list)[j];
            std::vector<double> x, y, vs, vu;
            for (int64_t k = 0; k < 97; ++k) {
              if (g(s, k) != 5.0) vs.push_back(g(s, k));
              if (g(u, k) != 5.0) vu.push_back(g(u, k));
              if (g(s, k) != 5.0 && g(u, k) != 5.0) {
                x.push_back(g(s, k));
                y.push_back(g(u, k));
              }
            }
            const double c = correlation_xy(x, y, 0, centered_variance(vs), centered_variance(vu));
            EXPECT_EQ(got[j], c * c) << s << " " << u;
            nonzero += c != 0.0;
          }
        }
      }
      EXPECT_GT(nonzero, 1000u);
    }
  }
  runtime::reset_cpu_state();
}

// 120 animals by 300 SNPs, some SNPs flagged before the step; an unranked
// map (a shuffled order, so some distances are negative) on 3 chromosomes.
// A second map takes chromosomes 1, 2, 3 in runs of 50 ranks twice over, on
// genotypes with few missing (most partners go through the groups of eight):
// the groups a block of rows pairs with then move forward and jump back.
TEST_F(MarkerRedundancy, LdIsTheSameOnAnyTeamAndMatchesTheOneThreadWalk) {
  std::mt19937 rng(110);
  const int ns = 300;
  const GenotypeRows rows = linked_genotypes(120, ns, 110);
  GenotypeRows mostly_called = rows;
  for (auto& r : mostly_called)
    for (int s = 0; s < ns; ++s)
      if (s % 7 != 0 && r[static_cast<size_t>(s)] == 5.0) r[static_cast<size_t>(s)] = 1.0;
  std::vector<int32_t> rank(ns);
  for (int s = 0; s < ns; ++s) rank[static_cast<size_t>(s)] = s + 1;
  std::shuffle(rank.begin(), rank.begin() + 40, rng);
  std::vector<std::array<int32_t, 3>> t, runs;
  for (int s = 0; s < ns; ++s) t.push_back({rank[static_cast<size_t>(s)], 1 + s / 100, 1000 * (s % 100) + 7});
  for (int s = 0; s < ns; ++s) runs.push_back({s + 1, 1 + (s / 50) % 3, 1000 * s + 7});
  std::vector<int8_t> start(ns, 0);
  for (int s = 5; s < ns; s += 37) start[static_cast<size_t>(s)] = 2;
  std::vector<double> freq(ns);
  for (int s = 0; s < ns; ++s) freq[static_cast<size_t>(s)] = (s % 97) / 96.0;
  struct Setting {
    bool filter, by_chr, by_pos, in_runs;
  };
  for (const Setting st :
       {Setting{false, false, false, false}, Setting{true, false, false, false}, Setting{false, true, true, false},
        Setting{true, true, true, false}, Setting{false, true, false, true}, Setting{true, true, false, true},
        Setting{false, true, true, true}}) {
    std::string reference;
    std::vector<int8_t> reference_flags;
    for (const bool transposed : {false, true}) {
      for (const int team : {1, 2, 4}) {
        reset_genomic_states();
        fill_store(st.in_runs ? mostly_called : rows, transposed);
        set_map(st.in_runs ? runs : t);
        genomic_setup_state().allele_freq = freq;
        GenomicOptions& o = genomic_options_state();
        o.filter_by_ld = st.filter;
        o.ld_filter_threshold = 0.5;
        o.ld_by_chr = st.by_chr;
        o.ld_by_pos = st.by_pos;
        o.ld_window_bp = 30000;
        if (reference.empty()) {
          reference_flags = start;
          reference = serial_ld(reference_flags);
          ASSERT_GT(reference.size(), 100u * 50);
        }
        std::vector<int8_t> flag = start;
        // Blocks of about 6000 candidate pairs (8 blocks) on 4 threads.
        const int64_t block = team == 4 ? 6000 : kLdBlockPairs;
        test::capture_stdout([&] { CALCULATELD(genomic_genotype_view(), flag, team, block); });
        EXPECT_EQ(test::read_file("ld_results"), reference)
            << st.filter << st.by_chr << st.by_pos << st.in_runs << transposed << team;
        EXPECT_EQ(flag, reference_flags);
        if (st.filter) {
          EXPECT_NE(flag, start);
        }
      }
    }
  }
}

// ---------------------------------------------------------------- same position

TEST_F(MarkerRedundancy, SamePositionFlagsEverySnpOfAPlace) {
  // Three SNPs at chromosome 5 position 1000; a pair at the largest
  // chromosome and position, one of them removed before; the same position
  // number on another chromosome; enough places to make the table grow.
  std::vector<std::array<int32_t, 3>> t{{1, 5, 1000},
                                        {2, 5, 1000},
                                        {3, 6, 1000},
                                        {4, 5, 1000},
                                        {5, 2147483647, 2147483647},
                                        {6, 2147483647, 2147483647},
                                        {7, -2147483647 - 1, -2147483647 - 1}};
  for (int32_t s = 0; s < 400; ++s) t.push_back({8 + s, 9, 10 * s});
  t.push_back({408, 9, 3990});
  set_map(t);
  genomic_options_state().msg = 6;
  std::vector<int8_t> flag(t.size(), 0);
  flag[4] = 1;
  int32_t removed = -1;
  const std::string out = test::capture_stdout([&] { removed = qc_same_position(flag); });
  EXPECT_EQ(removed, 6);
  std::vector<int8_t> want(t.size(), 0);
  for (const size_t s : {0, 1, 3, 5, 406, 407}) want[s] = 8;
  want[4] = 1;
  EXPECT_EQ(flag, want);
  // The growth lines are the table's own.
  EXPECT_EQ(out,
            " table expanded from          100  to          200  records\n"
            " table expanded from          200  to          400  records\n"
            " table expanded from          400  to          800  records\n"
            " SNP at same position           3           1           5        1000\n"
            " SNP at same position           3           2           5        1000\n"
            " SNP at same position           3           4           5        1000\n"
            " SNP at same position           2           6  2147483647  2147483647\n"
            " SNP at same position           2         407           9        3990\n"
            " SNP at same position           2         408           9        3990\n"
            " Removed SNP at same position: 6\n");
}

TEST_F(MarkerRedundancy, SamePositionNeedsAMapAndPrintsNothingWithoutDuplicates) {
  std::vector<int8_t> flag(3, 0);
  EXPECT_EQ(test::expect_stop([&] { qc_same_position(flag); }),
            " Map file not given, no information to check same position of SNPS\n");
  set_map({{{1, 1, 5}, {2, 1, 6}, {3, 2, 5}}});
  EXPECT_EQ(test::capture_stdout([&] { qc_same_position(flag); }), "");
  EXPECT_EQ(flag, (std::vector<int8_t>{0, 0, 0}));
}

// ---------------------------------------------------------------- in the driver

// s2 = 2 - s1 goes for high correlation; then LD (r²(s1,s5) = 0.85 over the
// filter's 0.8) takes s1, the earlier SNP; s3 and s4 share a position. Only
// s5 is left.
TEST_F(MarkerRedundancy, DriverRunsTheThreeChecksInOrder) {
  fill_store(from_snps({{0, 1, 2, 0, 1, 2, 0, 2},
                        {2, 1, 0, 2, 1, 0, 2, 0},
                        {0, 0, 1, 1, 2, 2, 1, 0},
                        {1, 0, 0, 2, 2, 1, 0, 1},
                        {0, 1, 2, 0, 1, 2, 1, 2}}),
             true);
  test::write_file("map.txt", "SNP_ID CHR POS\ns1 1 100\ns2 1 200\ns4 1 300\ns3 1 300\ns5 1 400\n");
  GenomicOptions& o = genomic_options_state();
  o.map_file = "map.txt";
  o.use_map = o.map_has_header = true;
  o.high_correlation = o.calculate_ld = o.filter_by_ld = o.check_same_position = true;
  o.monomorphic = true;
  int32_t g = 1, f = 2;
  const std::string out = test::capture_stdout([&] { PRECREATEG(g, f, 3); });
  const size_t hc = out.find(" Quality Control - High Correlations SNPs - deleted:            1\n");
  const size_t ld = out.find(" Calculating LD\n");
  const size_t sp = out.find(" Removed SNP at same position: 2\n");
  const size_t eff = out.find(" Number of effective SNPs (after QC): 1\n");
  ASSERT_NE(hc, std::string::npos) << out;
  ASSERT_NE(eff, std::string::npos) << out;
  EXPECT_LT(hc, ld);
  EXPECT_LT(ld, sp);
  EXPECT_LT(sp, eff);
  // The map names SNP 3 "s4" and SNP 4 "s3": ranks 4 and 3.
  EXPECT_EQ(test::read_file("ld_results"), ld_line(3, 1, 300, " 0.44", 4, 1, 300, " 0.44", 0, " 0.15") +
                                               ld_line(1, 1, 100, " 0.50", 5, 1, 400, " 0.56", 300, " 0.85") +
                                               ld_line(3, 1, 300, " 0.44", 5, 1, 400, " 0.56", 100, " 0.15"));
  // Blanked by the high-correlation check: missing genotypes centre to 0.
  for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(stored(k, 1), 0.0) << k;
}

}  // namespace
}  // namespace orvex::genomic
