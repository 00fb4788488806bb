// Genotype input for the single-step blocks against files written by
// plink1.9 --make-bed and their text equivalents, frequencies against
// plink1.9 --freq, the missing-genotype scales and tuning coefficients of
// worked examples, and the refusals that leave the outputs as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "genotypes/packed_code.h"
#include "singlestep/genotype_scaling.h"

namespace orvex::singlestep {
namespace {

using genotypes::PackedMatrix32;

std::string scaling_file(const std::string& name) {
  return std::string(ORVEX_TEST_DATA) + "/genotype_scaling/" + name;
}

constexpr int32_t kSmallMarkers = 37, kSmallAnimals = 20;

PackedMatrix32 packed_of_codes(const std::vector<std::vector<int8_t>>& rows, int32_t markers) {
  PackedMatrix32 m((markers - 1) / 16 + 1, static_cast<int64_t>(rows.size()));
  for (size_t j = 0; j < rows.size(); ++j)
    genotypes::pack_genotypes32(markers, rows[j], m.nwords, m.col(static_cast<int64_t>(j)));
  return m;
}

TEST(GenotypesForBlocks, BedAndTextGiveTheSameMatrix) {
  PackedMatrix32 bed((kSmallMarkers - 1) / 16 + 1, kSmallAnimals), text = bed, bed_idx = bed, text_idx = bed;
  int32_t status = 7;
  read_genotypes_for_blocks(scaling_file("small.bed"), kSmallMarkers, kSmallAnimals, bed, status);
  ASSERT_EQ(status, 0);
  read_genotypes_for_blocks(scaling_file("small.txt"), kSmallMarkers, kSmallAnimals, text, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(bed.words, text.words);
  // Line (individual) i into column column_of_line(i): a reversed order.
  std::vector<int32_t> col(kSmallAnimals);
  for (int32_t i = 0; i < kSmallAnimals; ++i) col[static_cast<size_t>(i)] = kSmallAnimals - i;
  read_genotypes_for_blocks(scaling_file("small.bed"), kSmallMarkers, kSmallAnimals, bed_idx, status, col);
  ASSERT_EQ(status, 0);
  read_genotypes_for_blocks(scaling_file("small.txt"), kSmallMarkers, kSmallAnimals, text_idx, status, col);
  ASSERT_EQ(status, 0);
  for (int32_t i = 0; i < kSmallAnimals; ++i) {
    const auto a = bed.col(i), b = bed_idx.col(kSmallAnimals - 1 - i), c = text_idx.col(kSmallAnimals - 1 - i);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << i;
    EXPECT_TRUE(std::equal(a.begin(), a.end(), c.begin())) << i;
  }
  // One code short on the first line: 1; another format: -1; untouched both.
  PackedMatrix32 untouched((kSmallMarkers - 1) / 16 + 1, kSmallAnimals);
  std::fill(untouched.words.begin(), untouched.words.end(), 0x12345678u);
  const std::vector<uint32_t> before = untouched.words;
  read_genotypes_for_blocks(scaling_file("small_short.txt"), kSmallMarkers, kSmallAnimals, untouched, status);
  EXPECT_EQ(status, 1);
  const std::string other = ::testing::TempDir() + "genotypes_other_format.bin";
  std::ofstream(other, std::ios::binary) << std::string("\x01\x02\x03\x04 not genotypes", 20);
  read_genotypes_for_blocks(other, kSmallMarkers, kSmallAnimals, untouched, status);
  EXPECT_EQ(status, -1);
  read_genotypes_for_blocks(scaling_file("no such file"), kSmallMarkers, kSmallAnimals, untouched, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(untouched.words, before);
  // A failing reader is reported by this routine's own codes.
  PackedMatrix32 narrow((kSmallMarkers - 1) / 16 + 1, 3);
  read_genotypes_for_blocks(scaling_file("small.bed"), kSmallMarkers, kSmallAnimals, narrow, status);
  EXPECT_EQ(status, 11);
}

TEST(GenotypesForBlocks, MinorAlleleFrequenciesAsPlink) {
  PackedMatrix32 g((kSmallMarkers - 1) / 16 + 1, kSmallAnimals);
  int32_t status = 7;
  read_genotypes_for_blocks(scaling_file("small.bed"), kSmallMarkers, kSmallAnimals, g, status);
  ASSERT_EQ(status, 0);
  for (const int32_t threads : {1, 4}) {
    std::vector<double> freq(kSmallMarkers, -1.0);
    allele_frequencies_packed32(kSmallMarkers, g, freq, status, threads);
    ASSERT_EQ(status, 0);
    std::ifstream frq(scaling_file("small.frq"));
    std::string line;
    std::getline(frq, line);
    for (int32_t i = 0; i < kSmallMarkers; ++i) {
      std::getline(frq, line);
      std::istringstream w(line);
      std::string chr, snp, a1, a2, maf;
      w >> chr >> snp >> a1 >> a2 >> maf;
      const double p = freq[static_cast<size_t>(i)];
      if (maf == "NA") {
        EXPECT_EQ(p, 0.0) << snp;  // missing everywhere
      } else {
        EXPECT_NEAR(std::min(p, 1.0 - p), std::stod(maf), 5e-5) << snp;
      }
    }
  }
  // One marker with 0, 1, 2 and missing: 0.5; freq shorter than the markers: refused.
  const PackedMatrix32 one = packed_of_codes({{0}, {1}, {2}, {5}}, 1);
  std::vector<double> f1(1, -1.0);
  allele_frequencies_packed32(1, one, f1, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(f1[0], 0.5);
  std::vector<double> short_freq(kSmallMarkers - 1, -1.0);
  allele_frequencies_packed32(kSmallMarkers, g, short_freq, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(short_freq, std::vector<double>(kSmallMarkers - 1, -1.0));
}

TEST(GenotypesForBlocks, MissingGenotypeScales) {
  // Called at both markers, at the first only, at none.
  const PackedMatrix32 g = packed_of_codes({{0, 1}, {2, 5}, {5, 5}}, 2);
  const std::vector<double> freq{0.5, 0.1};
  double sum = -1.0, mean = -1.0;
  std::vector<double> scales(3, -1.0);
  int32_t status = 7;
  missing_genotype_scales(2, 3, g, freq, sum, scales, status, &mean);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(sum, 0.68, 1e-15);
  EXPECT_DOUBLE_EQ(scales[0], 1.0);
  EXPECT_DOUBLE_EQ(scales[1], std::sqrt(1.36));
  EXPECT_DOUBLE_EQ(scales[2], std::sqrt(0.68 / 1e-8));
  EXPECT_DOUBLE_EQ(mean, (0.68 + 0.5 + 1e-8) / 3.0);
  // Monomorphic markers: sum 0, every scale 0.
  missing_genotype_scales(2, 3, g, std::vector<double>{0.0, 1.0}, sum, scales, status);
  EXPECT_EQ(sum, 0.0);
  EXPECT_EQ(scales, std::vector<double>(3, 0.0));
  // No animals: the mean denominator is 0, not 0/0.
  missing_genotype_scales(2, 0, g, freq, sum, scales, status, &mean);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(mean, 0.0);
  // Too few scales: refused, nothing written.
  std::vector<double> two(2, -1.0);
  sum = -1.0;
  missing_genotype_scales(2, 3, g, freq, sum, two, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(sum, -1.0);
  EXPECT_EQ(two, std::vector<double>(2, -1.0));
}

TEST(GenotypesForBlocks, TuningCoefficients) {
  struct Case {
    int32_t method, n;
    double dg, og, da, oa, alpha, beta;
  };
  const Case cases[] = {
      {1, 2, 1.2, 0.2, 1.05, 0.05, -0.2, 1.0},  {2, 2, 1.2, 0.2, 1.05, 0.05, -0.15, 1.0},
      {3, 2, 1.2, 0.2, 1.05, 0.05, -0.15, 1.0}, {4, 2, 1.2, 0.2, 1.05, 0.05, -0.15, 1.0},
      {0, 2, 1.2, 0.2, 1.05, 0.05, 0.0, 1.0},   {9, 0, 1.0, 1.0, 1.05, 0.05, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    double alpha = 7.0, beta = 7.0;
    int32_t status = 7;
    tuning_coefficients(c.method, c.n, c.dg, c.og, c.da, c.oa, alpha, beta, &status);
    EXPECT_EQ(status, 0) << c.method;
    EXPECT_NEAR(alpha, c.alpha, 1e-14) << c.method;
    EXPECT_NEAR(beta, c.beta, 1e-14) << c.method;
    if (c.method >= 3) {
      EXPECT_EQ(beta, 1.0);
    }
  }
  // Refused: dg equal to og (methods 1, 2), no animals (3, 4): status 1 and
  // alpha, beta unchanged; without a status, a stop.
  const Case refused[] = {
      {1, 2, 0.5, 0.5, 1.0, 0.0, 0, 0},
      {2, 2, 0.5, 0.5, 1.0, 0.0, 0, 0},
      {3, 0, 1.2, 0.2, 1.0, 0.0, 0, 0},
      {4, 0, 1.2, 0.2, 1.0, 0.0, 0, 0},
  };
  for (const Case& c : refused) {
    double alpha = 7.0, beta = 8.0;
    int32_t status = 7;
    tuning_coefficients(c.method, c.n, c.dg, c.og, c.da, c.oa, alpha, beta, &status);
    EXPECT_EQ(status, 1) << c.method;
    EXPECT_EQ(alpha, 7.0);
    EXPECT_EQ(beta, 8.0);
    const std::string out =
        test::expect_stop([&] { tuning_coefficients(c.method, c.n, c.dg, c.og, c.da, c.oa, alpha, beta); });
    EXPECT_NE(out.find(kTuningRefused), std::string::npos) << out;
  }
}

TEST(GenotypesForBlocks, FrequenciesAndScalesTogetherAsInTwoCalls) {
  // Random genotypes with missing codes (5) at a rate of one in eight and
  // markers missing everywhere or monomorphic; marker counts inside a word,
  // past the blocks of 512 and ending inside a word; more columns than
  // animals; more animals than the denominators' parallel threshold. The
  // combined call must give the two calls' bits on every team.
  struct Case {
    int32_t markers, columns, animals;
  } cases[] = {{1, 4, 4}, {17, 33, 33}, {37, 20, 19}, {1100, 300, 290}, {2049, 75, 75}, {40, 5100, 5100}};
  std::mt19937 rng(124);
  for (const Case& c : cases) {
    std::vector<std::vector<int8_t>> rows(static_cast<size_t>(c.columns));
    for (auto& r : rows) {
      r.resize(static_cast<size_t>(c.markers));
      for (int32_t i = 0; i < c.markers; ++i) {
        const uint32_t x = rng();
        int8_t v = static_cast<int8_t>(x % 8 == 0 ? 5 : (x >> 3) % 3);
        if (i % 97 == 5) v = 5;            // missing everywhere
        if (i % 89 == 7 && v != 5) v = 2;  // monomorphic
        r[static_cast<size_t>(i)] = v;
      }
    }
    const PackedMatrix32 g = packed_of_codes(rows, c.markers);
    std::vector<double> want_freq(static_cast<size_t>(c.markers)), want_scales(static_cast<size_t>(c.animals));
    double want_sum = 0.0, want_mean = 0.0;
    int32_t status = 7;
    allele_frequencies_packed32(c.markers, g, want_freq, status);
    ASSERT_EQ(status, 0);
    missing_genotype_scales(c.markers, c.animals, g, want_freq, want_sum, want_scales, status, &want_mean);
    ASSERT_EQ(status, 0);
    for (const int32_t threads : {1, 3, 8}) {
      std::vector<double> freq(want_freq.size(), -1.0), scales(want_scales.size(), -1.0);
      double sum = -1.0, mean = -1.0;
      status = 7;
      allele_frequencies_and_scales_packed32(c.markers, c.animals, g, freq, sum, scales, status, &mean, threads);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(freq, want_freq) << c.markers << " " << threads;
      EXPECT_EQ(sum, want_sum) << c.markers << " " << threads;
      EXPECT_EQ(scales, want_scales) << c.markers << " " << threads;
      EXPECT_EQ(mean, want_mean) << c.markers << " " << threads;
    }
  }
  // The worked genotypes: frequencies 0.5 and 0.5, scales 1, sqrt(2), and
  // sqrt(0.5 / 1e-8) for the animal without a called marker.
  const PackedMatrix32 g = packed_of_codes({{0, 1}, {2, 5}, {5, 5}}, 2);
  std::vector<double> freq(2), scales(3);
  double sum = 0.0, mean = 0.0;
  int32_t status = 7;
  allele_frequencies_and_scales_packed32(2, 3, g, freq, sum, scales, status, &mean, 3);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(freq, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(sum, 1.0);
  EXPECT_EQ(scales[0], 1.0);
  EXPECT_DOUBLE_EQ(scales[1], std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(scales[2], std::sqrt(1.0 / 1e-8));
  EXPECT_DOUBLE_EQ(mean, (1.0 + 0.5 + 1e-8) / 3.0);
  // The two calls' refusals: frequencies too short (-1, nothing written),
  // scales too short (-1 after the frequencies), no animals (mean 0).
  std::vector<double> short_freq(1, -1.0), short_scales(2, -1.0);
  sum = -1.0;
  allele_frequencies_and_scales_packed32(2, 3, g, short_freq, sum, scales, status, nullptr, 3);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(short_freq, std::vector<double>(1, -1.0));
  EXPECT_EQ(sum, -1.0);
  allele_frequencies_and_scales_packed32(2, 3, g, freq, sum, short_scales, status, nullptr, 3);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(short_scales, std::vector<double>(2, -1.0));
  EXPECT_EQ(sum, -1.0);
  allele_frequencies_and_scales_packed32(2, 0, g, freq, sum, scales, status, &mean, 3);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(mean, 0.0);
}

}  // namespace
}  // namespace orvex::singlestep
