// The genomic quality control: every report and screen line of one fixture
// byte for byte (missing genotypes, monomorphic and all-missing SNPs, SNPs
// and animals exactly at their thresholds, an all-missing animal, with and
// without original identifiers), the choice of frequencies and the stops, the
// after-check conditions, and the centred matrix, weights and denominators
// against independent computations in both layouts on 1 and 4 threads.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/run_program.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/dense_a22.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic_qc_test_util.h"
#include "genotypes/genotype_matrix.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

using testing::fill_store;
using testing::GenotypeRows;
using testing::stored;

class GenomicQc : public test::InTempFolderResetting<reset_genomic_states> {};

// Eight animals by eight SNPs. SNP 1 and 5 have a call rate of exactly 0.75,
// SNP 2 falls below it, SNP 3 is monomorphic, SNP 4 all missing, SNP 6 has
// a minor-allele frequency of exactly 1/14, SNP 7 (a real genotype) lies
// below it; animal 3 has a call rate of exactly 0.75 on the SNPs left,
// animal 5 one of 0.5, animal 8 has no genotype at all.
const GenotypeRows kFixture = {
    {0, 2, 0, 5, 1, 1, 0, 0}, {1, 5, 0, 5, 1, 0, 0, 2}, {5, 2, 0, 5, 0, 0, 0, 1},   {1, 1, 0, 5, 2, 0, 0, 1},
    {1, 5, 0, 5, 5, 0, 0, 5}, {0, 0, 0, 5, 1, 0, 0, 1}, {2, 1, 0, 5, 0, 0, 0.5, 1}, {5, 5, 5, 5, 5, 5, 5, 5},
};

void fixture_options(bool orig) {
  GenomicOptions& o = genomic_options_state();
  o.callrate = 0.75;
  o.callrate_anim = 0.75;
  o.minfreq = 1.0 / 14.0;
  o.out_callrate = true;
  o.hete = true;
  o.msg = 1;
  o.lorigID = orig;
}

// The screen without the processor time of the centring.
std::string without_elapsed(const std::string& out) {
  std::string r;
  for (const std::string& line : test::split_lines(out)) {
    if (line.rfind(" Center Matrix elapsed:", 0) == 0) r += " Center Matrix elapsed: <time>\n";
    else r += line + "\n";
  }
  return r;
}

TEST_F(GenomicQc, FixtureReportsByteForByte) {
  for (const bool orig : {false, true}) {
    reset_genomic_states();
    fill_store(kFixture, false);
    fixture_options(orig);
    int32_t whichG = 1, whichfreq = 2;
    const std::string out = test::capture_stdout([&] { PRECREATEG(whichG, whichfreq, 2); });
    const std::string suffix = orig ? ".orig" : "";
    testing::expect_golden("screen" + suffix, without_elapsed(out));
    for (const char* f : {"freqdata.count", "hete.count", "callrate", "callrate_a", "freqdata.count.after.clean"})
      if (!orig) {
        testing::expect_golden(f, test::read_file(f));
      }
    testing::expect_golden(std::string("hete.count.anim") + suffix, test::read_file("hete.count.anim"));
    testing::expect_golden(std::string("Gen_call_rate") + suffix, test::read_file("Gen_call_rate"));
    // The flags the filters leave: animal 5 and 8 below the animal threshold.
    EXPECT_EQ(genomic_genotype_store().GenFlag, (std::vector<int32_t>{0, 0, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(genomic_setup_state().low_callrate_animals, 2);
  }
}

// Random genotypes 0, 1, 2 with `missing` share of missing codes, animal by
// animal; allele frequencies of the markers spread over 0.05..0.95.
GenotypeRows random_rows(int32_t na, int32_t ns, double missing, uint64_t seed) {
  std::mt19937_64 gen(seed);
  auto uniform = [&gen] { return static_cast<double>(gen() >> 11) * 0x1.0p-53; };
  std::vector<double> p(static_cast<size_t>(ns));
  for (double& x : p) x = 0.05 + 0.9 * uniform();
  GenotypeRows rows(static_cast<size_t>(na), std::vector<double>(static_cast<size_t>(ns)));
  for (auto& row : rows)
    for (int32_t i = 0; i < ns; ++i) {
      const double pi = p[static_cast<size_t>(i)];
      double g = (uniform() < pi ? 1 : 0) + (uniform() < pi ? 1 : 0);
      if (uniform() < missing) g = 5;
      row[static_cast<size_t>(i)] = g;
    }
  return rows;
}

// What a run leaves: Z animal by animal, the vectors, the files and the screen.
struct RunResult {
  std::vector<double> z;
  std::vector<double> centring, scaling, weight, denominator;
  std::vector<uint64_t> mask;
  std::string screen, files;
};

RunResult run_driver(const GenotypeRows& rows, bool transposed, int threads, int32_t whichG,
                     void (*options)() = nullptr) {
  reset_genomic_states();
  fill_store(rows, transposed);
  if (options) options();
  int32_t g = whichG, f = 2;
  RunResult r;
  r.screen = test::capture_stdout([&] { PRECREATEG(g, f, threads); });
  const int32_t na = static_cast<int32_t>(rows.size()), ns = static_cast<int32_t>(rows[0].size());
  for (int32_t k = 0; k < na; ++k)
    for (int32_t i = 0; i < ns; ++i) r.z.push_back(stored(k, i));
  const GenomicSetupState& s = genomic_setup_state();
  r.centring = s.centring_freq;
  r.scaling = s.scaling_freq;
  r.weight = s.snp_weight;
  r.denominator = s.animal_denominator;
  // The mask in the animal-by-SNP order, whatever the layout.
  const GenotypeStore& gs = genomic_genotype_store();
  r.mask.assign(gs.missing_mask.size(), 0);
  for (int32_t k = 0; k < na; ++k)
    for (int32_t i = 0; i < ns; ++i) {
      const int64_t e = transposed ? i + static_cast<int64_t>(k) * ns : k + static_cast<int64_t>(i) * na;
      const int64_t out = k + static_cast<int64_t>(i) * na;
      if ((gs.missing_mask[static_cast<size_t>(e / 64)] >> (e % 64)) & 1)
        r.mask[static_cast<size_t>(out / 64)] |= uint64_t{1} << (out % 64);
    }
  for (const char* name : {"freqdata.count", "freqdata.count.after.clean", "callrate", "callrate_a", "hete.count",
                           "hete.count.anim", "Gen_call_rate"})
    r.files += std::string(name) + "\n" + test::read_file(name);
  return r;
}

void all_reports() {
  GenomicOptions& o = genomic_options_state();
  o.out_callrate = true;
  o.hete = true;
  o.callrate = 0.97;
  o.callrate_anim = 0.97;
}

// Codes only, and codes with a few real values (fractions, values that
// truncate to the missing code or next to it) in some SNPs.
TEST_F(GenomicQc, LayoutsAndTeamsGiveTheSameBits) {
  const GenotypeRows codes = random_rows(150, 301, 0.02, 7);
  GenotypeRows reals = codes;
  const double odd[] = {0.3, 1.7, 5.5, 4.9, 6.0, 2.0000000000000004};
  for (size_t j = 0; j < 40; ++j) reals[(j * 37) % 150][(j * 53) % 301] = odd[j % std::size(odd)];
  for (const GenotypeRows* rows : {&codes, static_cast<const GenotypeRows*>(&reals)})
    for (const int32_t whichG : {1, 2, 4}) {
      const RunResult base = run_driver(*rows, true, 1, whichG, all_reports);
      for (const bool t : {false, true})
        for (const int threads : {1, 4}) {
          const RunResult r = run_driver(*rows, t, threads, whichG, all_reports);
          EXPECT_EQ(r.z, base.z) << (rows == &reals) << t << threads;
          EXPECT_EQ(r.weight, base.weight);
          EXPECT_EQ(r.denominator, base.denominator);
          EXPECT_EQ(r.mask, base.mask);
          EXPECT_EQ(r.files, base.files);
          EXPECT_EQ(r.screen, base.screen);
        }
    }
}

void no_checks() {
  GenomicOptions& o = genomic_options_state();
  o.use_callrate = o.use_callrate_anim = o.monomorphic = false;
  o.callrate = o.callrate_anim = o.minfreq = 0.0;
  o.verify_parentage = 0;
}

// Z = M - 2p with missing genotypes 0; weights 1/(2p(1-p)) (the floor for
// p 0 or 1); denominators by method; all from the genotypes directly.
TEST_F(GenomicQc, CentringWeightsAndDenominatorsAgainstDirectSums) {
  GenotypeRows rows = random_rows(40, 60, 0.05, 11);
  for (auto& row : rows) row[3] = 2;  // a fixed SNP: p = 1 for the called ones
  const int32_t na = 40, ns = 60;
  std::vector<double> p(ns), sum(ns, 0.0), called(ns, 0.0);
  for (const auto& row : rows)
    for (int32_t i = 0; i < ns; ++i)
      if (row[i] != 5) {
        sum[i] += row[i];
        called[i] += 1;
      }
  for (int32_t i = 0; i < ns; ++i) p[i] = 0.5 * (sum[i] / called[i]);
  for (const int32_t whichG : {1, 2, 3, 4, 5}) {
    const RunResult r = run_driver(rows, whichG % 2 == 0, 3, whichG, no_checks);
    for (int32_t i = 0; i < ns; ++i) {
      const double v = 2 * p[i] * (1 - p[i]);
      double w = 1.0 / (v == 0 ? 9.999999747378752e-06 : v);
      if (whichG == 2 || whichG == 3) w = std::sqrt(w);
      EXPECT_EQ(r.weight[i], w) << i;
      for (int32_t k = 0; k < na; ++k) {
        const double g = rows[k][i];
        double z = g == 5 ? 0.0 : g - 2 * p[i];
        if (g != 5 && (whichG == 2 || whichG == 3)) z *= w;
        EXPECT_EQ(r.z[k * ns + i], z);
      }
    }
    for (int32_t k = 0; k < na; ++k) {
      double d = 0;
      for (int32_t i = 0; i < ns; ++i)
        if (rows[k][i] != 5) d += whichG == 1 ? 2 * p[i] * (1 - p[i]) : 1.0;
      EXPECT_EQ(r.denominator[k], d) << k;
    }
    EXPECT_EQ(r.weight[3],
              whichG == 2 || whichG == 3 ? std::sqrt(1.0 / 9.999999747378752e-06) : 1.0 / 9.999999747378752e-06);
  }
  // The counting kernels of the real64 store agree where their rules agree
  // (codes 0, 1, 2 and 5): the method-1 denominators are their weighted calls.
  const RunResult r = run_driver(rows, false, 1, 1, no_checks);
  std::vector<double> m(static_cast<size_t>(na) * ns), w(ns), calls(na);
  for (int32_t k = 0; k < na; ++k)
    for (int32_t i = 0; i < ns; ++i) m[k + static_cast<size_t>(i) * na] = rows[k][i];
  for (int32_t i = 0; i < ns; ++i) w[i] = 2 * p[i] * (1 - p[i]);
  ASSERT_EQ(genotypes::weighted_calls_r8(runtime::MatrixRef<const double>(m.data(), na, ns), 'N', w, calls), 0);
  for (int32_t k = 0; k < na; ++k) EXPECT_EQ(r.denominator[k], calls[k]);
}

// Above message level 150 the centred genotypes are printed before they are
// scaled, in a second sweep over the store: Z ends the same as in one sweep.
TEST_F(GenomicQc, CentringPrintedBeforeScalingEndsWithTheSameZ) {
  const GenotypeRows rows = random_rows(30, 40, 0.05, 3);
  for (const int32_t whichG : {2, 3})
    for (const bool t : {false, true}) {
      const RunResult once = run_driver(rows, t, 2, whichG, no_checks);
      const RunResult printed = run_driver(rows, t, 2, whichG, [] {
        no_checks();
        genomic_options_state().msg = 151;
      });
      EXPECT_EQ(printed.z, once.z) << whichG << t;
      EXPECT_EQ(printed.mask, once.mask) << whichG << t;
    }
}

// A weights file makes G = Z D Z': the product of the weighted Z with itself
// equals Z D Z' formed from the plain centred Z.
TEST_F(GenomicQc, WeightsFileGivesZDZt) {
  const GenotypeRows rows = random_rows(12, 20, 0.03, 5);
  const RunResult plain = run_driver(rows, false, 2, 1, no_checks);
  std::string text;
  std::vector<double> d(20);
  for (int i = 0; i < 20; ++i) {
    d[i] = 0.25 + 0.5 * i;
    text += runtime::list_fmt(d[i]) + "\n";
  }
  test::write_file("weights.txt", text);
  const RunResult weighted = run_driver(rows, true, 2, 1, [] {
    no_checks();
    genomic_options_state().weighted_g = true;
    genomic_options_state().snp_weight_file = "weights.txt";
  });
  EXPECT_NE(weighted.screen.find(" Weighting Z*= Z sqrt(D) => G = Z*Z*' = ZDZ'\n Read          20 weights (D) "
                                 "from file: weights.txt\n"),
            std::string::npos)
      << weighted.screen;
  for (int a = 0; a < 12; ++a)
    for (int b = 0; b < 12; ++b) {
      double zdz = 0, ww = 0;
      for (int i = 0; i < 20; ++i) {
        zdz += plain.z[a * 20 + i] * d[i] * plain.z[b * 20 + i];
        ww += weighted.z[a * 20 + i] * weighted.z[b * 20 + i];
      }
      EXPECT_NEAR(ww, zdz, 1e-12 * (1 + std::fabs(zdz)));
    }
  EXPECT_EQ(genomic_setup_state().snp_weight_file, d);
}

TEST_F(GenomicQc, WeightsFileErrorsStopBeforeZ) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"1\n2\n", "\n Number of rows in the weight file not match the number of SNP: 2 3\n"},
      {"1\n2\n3\n4\n",
       " More rows in weigth file than the number of SNP\n  multiple trait analysis with weights not yet "
       "implemented\n"},
      {"1\n-2\n3\n",
       " Error: SNP weight negative or not a number in file at row           2  -2.00000000000000     \n"},
  };
  for (const Case& c : cases) {
    test::write_file("w.txt", c.text);
    reset_genomic_states();
    fill_store({{0, 1, 2}, {1, 1, 5}}, false);
    no_checks();
    genomic_options_state().weighted_g = true;
    genomic_options_state().snp_weight_file = "w.txt";
    int32_t g = 1, f = 2;
    const std::string out = test::expect_stop([&] { PRECREATEG(g, f, 1); });
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    EXPECT_EQ(stored(1, 2), 5.0);  // the genotypes were not centred
  }
  genomic_options_state().snp_weight_file = "absent.txt";
  int32_t g = 1, f = 2;
  const std::string out = test::expect_stop([&] { PRECREATEG(g, f, 1); });
  EXPECT_NE(out.find("Error in open \"absent.txt\" file not exist\n"), std::string::npos) << out;
}

// The weights file of the runs below (none when null), message level 1, no checks.
const char* g_weights_file = nullptr;
void weighted_without_checks() {
  no_checks();
  genomic_options_state().msg = 1;
  if (g_weights_file == nullptr) return;
  genomic_options_state().weighted_g = true;
  genomic_options_state().snp_weight_file = g_weights_file;
}

uint64_t bits_of(double x) { return std::bit_cast<uint64_t>(x); }

// The store as filled, bit for bit.
void expect_genotypes(const GenotypeRows& rows) {
  for (size_t k = 0; k < rows.size(); ++k)
    for (size_t i = 0; i < rows[k].size(); ++i)
      EXPECT_EQ(bits_of(stored(static_cast<int32_t>(k), static_cast<int32_t>(i))), bits_of(rows[k][i]))
          << k << " " << i;
}

// The denominators, Z and mask of the preparation's one sweep against the
// walk that reads the store alone (taken when the weights file is bad: the
// run stops after the denominators' lines with the genotypes as they were)
// and against their definitions; both layouts, teams 1, 3 and 4, with and
// without standardisation and a weights file; real values and an animal
// without genotypes among the codes. A bad file's screen is that of a good
// run up to the centring, then the failure's lines.
TEST_F(GenomicQc, OneSweepGivesTheWalksDenominatorsAndTheDefinedZ) {
  test::write_file("bad_weights.txt", "1\n-1\n");
  const char* failure =
      " Weighting Z*= Z sqrt(D) => G = Z*Z*' = ZDZ'\n"
      " Error: SNP weight negative or not a number in file at row           2  -1.00000000000000     \n";
  struct Shape {
    int32_t na, ns;
  } shapes[] = {{150, 301}, {37, 70}, {70, 37}, {9, 5}, {128, 64}};
  const double odd[] = {0.3, 5.5, 4.999, 6.0, -1.0, -0.0, 2.0000000000000004};
  for (const Shape& sh : shapes) {
    GenotypeRows rows = random_rows(sh.na, sh.ns, 0.03, 100 + static_cast<uint64_t>(sh.na));
    for (size_t j = 0; j < 30; ++j)
      rows[(j * 37) % rows.size()][(j * 53) % rows[0].size()] = odd[j % std::size(odd)];
    for (double& g : rows[1]) g = 5;
    std::vector<double> d(static_cast<size_t>(sh.ns));
    std::string text;
    for (size_t i = 0; i < d.size(); ++i) {
      d[i] = 0.25 + 0.125 * static_cast<double>(i);  // printed and read back exactly
      text += runtime::list_fmt(d[i]) + "\n";
    }
    test::write_file("weights.txt", text);
    for (const int32_t whichG : {1, 2})
      for (const bool weighted : {false, true}) {
        std::string base_screen;
        for (const bool t : {false, true}) {
          // The walk, on the store as filled.
          reset_genomic_states();
          fill_store(rows, t);
          g_weights_file = "bad_weights.txt";
          weighted_without_checks();
          int32_t g = whichG, f = 2;
          const std::string walk_screen = test::expect_stop([&] { PRECREATEG(g, f, 3); });
          const std::vector<double> walk = genomic_setup_state().animal_denominator;
          expect_genotypes(rows);
          g_weights_file = weighted ? "weights.txt" : nullptr;
          for (const int threads : {1, 3, 4}) {
            const std::string where = std::to_string(sh.na) + "x" + std::to_string(sh.ns) + " G" +
                                      std::to_string(whichG) + " w" + std::to_string(weighted) + " t" +
                                      std::to_string(t) + " " + std::to_string(threads);
            const RunResult r = run_driver(rows, t, threads, whichG, weighted_without_checks);
            const GenomicSetupState& s = genomic_setup_state();
            ASSERT_EQ(r.denominator.size(), walk.size()) << where;
            for (size_t k = 0; k < walk.size(); ++k) {
              EXPECT_EQ(bits_of(r.denominator[k]), bits_of(walk[k])) << where << " " << k;
              double want = 0.0;
              for (size_t i = 0; i < rows[k].size(); ++i)
                if (rows[k][i] != 5) want += whichG == 1 ? 2 * s.scaling_freq[i] * (1 - s.scaling_freq[i]) : 1.0;
              EXPECT_EQ(r.denominator[k], want == 0 ? 9.99999993922529e-09 : want) << where << " " << k;
            }
            for (int32_t k = 0; k < sh.na; ++k)
              for (int32_t i = 0; i < sh.ns; ++i) {
                const double gt = rows[k][i];
                double z = 0.0;
                if (gt != 5) {
                  z = gt - 2 * s.centring_freq[i];
                  if (whichG == 2) z = z * s.snp_weight[i];
                  if (weighted) z = z * std::sqrt(d[i]);
                }
                EXPECT_EQ(bits_of(r.z[k * sh.ns + i]), bits_of(z)) << where << " " << k << " " << i;
                const int64_t e = k + static_cast<int64_t>(i) * sh.na;
                EXPECT_EQ((r.mask[static_cast<size_t>(e / 64)] >> (e % 64)) & 1, gt == 5 ? 1u : 0u) << where;
              }
            const std::string screen = without_elapsed(r.screen);
            if (base_screen.empty()) base_screen = screen;
            EXPECT_EQ(screen, base_screen) << where;
            // The bad file's run printed what this one printed before the centring, then its failure.
            const size_t centring = screen.find(" Center Matrix elapsed:");
            ASSERT_NE(centring, std::string::npos) << screen;
            EXPECT_EQ(walk_screen, screen.substr(0, centring) + failure) << where;
          }
        }
      }
  }
  g_weights_file = nullptr;
}

const GenotypeRows kSmall = {{0, 1, 2}, {1, 1, 5}, {2, 0, 0}};

TEST_F(GenomicQc, ChoiceOfFrequenciesAndItsStops) {
  const double mean = (0.5 + 1.0 / 3.0 + 0.5) / 3.0;
  const std::vector<double> computed{0.5, 1.0 / 3.0, 0.5}, file{0.2, 0.3, 0.4};
  struct Case {
    int32_t whichfreq, scale;
    double custom_centre;
    std::vector<double> centring, scaling;
    const char* stop;
  } cases[] = {
      {0, 0, 0.5, file, file, nullptr},
      {1, 1, 0.5, {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, nullptr},
      {2, 2, 0.5, computed, computed, nullptr},
      {3, 3, 0.5, {mean, mean, mean}, {mean, mean, mean}, nullptr},
      // The fixed value of whichfreq centres; scaling keeps its own 0.5.
      {4, 4, 0.3, {0.3, 0.3, 0.3}, {0.5, 0.5, 0.5}, nullptr},
      {5, 2, 0.5, {0, 0, 0}, computed, nullptr},
      {2, 0, 0.5, computed, file, nullptr},  // the file is read for scaling alone too
      {5, 5, 0.5, {}, {}, " Wrong value estfreq           5\n"},
      {6, 6, 0.5, {}, {}, " Wrong value estfreq           6\n"},
      {-1, 2, 0.5, {}, {}, " Wrong value estfreq          -1\n"},
  };
  test::write_file("freqdata", "1 0.2\n2 0.3\n3 0.4\n");
  for (const Case& c : cases) {
    reset_genomic_states();
    fill_store(kSmall, false);
    no_checks();
    GenomicOptions& o = genomic_options_state();
    o.whichfreqScale = c.scale;
    o.custom_freq_center = c.custom_centre;
    int32_t g = 1, f = c.whichfreq;
    if (c.stop) {
      const std::string out = test::expect_stop([&] { PRECREATEG(g, f, 1); });
      EXPECT_NE(out.find(c.stop), std::string::npos) << out;
      continue;
    }
    const std::string out = test::capture_stdout([&] { PRECREATEG(g, f, 1); });
    const GenomicSetupState& s = genomic_setup_state();
    EXPECT_EQ(s.centring_freq, c.centring) << c.whichfreq;
    EXPECT_EQ(s.scaling_freq, c.scaling) << c.whichfreq;
    EXPECT_EQ(s.allele_freq, c.centring);
    // Z = M - 2c, missing 0 (with centring frequencies 0: the genotypes).
    EXPECT_EQ(stored(1, 0), 1.0 - 2 * c.centring[0]);
    EXPECT_EQ(stored(1, 2), 0.0);
  }
  for (const int32_t whichG : {0, 6}) {
    reset_genomic_states();
    std::filesystem::remove("freqdata.count");
    fill_store(kSmall, false);
    int32_t g = whichG, f = 2;
    const std::string out = test::expect_stop([&] { PRECREATEG(g, f, 1); });
    EXPECT_EQ(out,
              whichG == 0 ? " G method not implemented           0\n" : " G method not implemented           6\n");
    EXPECT_FALSE(std::filesystem::exists("freqdata.count"));
  }
}

// With whichfreq 0 the checks see the file frequencies: a SNP at p = 0.5 in
// the data but 0.01 in the file goes for its minor-allele frequency.
TEST_F(GenomicQc, FileFrequenciesDriveTheChecks) {
  test::write_file("freqdata", "1 0.5\n2 0.01\n3 0.5\n");
  fill_store(kSmall, false);
  int32_t g = 1, f = 0;
  genomic_options_state().whichfreqScale = 0;
  genomic_options_state().callrate = 0.0;
  genomic_options_state().callrate_anim = 0.0;
  test::capture_stdout([&] { PRECREATEG(g, f, 1); });
  EXPECT_EQ(test::read_file("freqdata.count.after.clean"),
            "         1  0.500000                     \n         2  0.000000 MAF                 \n"
            "         3  0.500000                     \n");
}

TEST_F(GenomicQc, FrequencyFileReading) {
  const GenotypeRows rows(2, std::vector<double>(12, 1.0));
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += std::to_string(i) + " 0." + std::to_string(i + 10) + "\n";
  struct Case {
    std::string text;
    std::string expected;  // the end of the screen
    bool stops;
  } cases[] = {
      // Only the first ten records are echoed.
      {twelve,
       "\n Reading alleles frequencies from file:freqdata\n         1  0.110000\n         2  0.120000\n"
       "         3  0.130000\n         4  0.140000\n         5  0.150000\n         6  0.160000\n"
       "         7  0.170000\n         8  0.180000\n         9  0.190000\n        10  0.200000\n"
       "           12  records of allele frequencies read\n",
       false},
      {"1 0.1\n2 0.2\n4 0.4\n", "         2  0.200000\n frequency file not in order\n", true},
      {"1 0.1\n2 0.2\n", "         2  0.200000\n Error reading alle frequencies           2          12\n", true},
      {twelve + "13 0.5\n", " Error reading alle frequencies          13          12\n", true},
      {"1 0.1\n2 x\n", "         1  0.100000\n Error reading alle frequencies           1          12\n", true},
      {"1 0.1\n2 1.5\n",
       "         2  1.500000\n Error: allele frequency outside 0..1 in file at SNP           2   "
       "1.50000000000000     \n",
       true},
  };
  for (const Case& c : cases) {
    reset_genomic_states();
    test::write_file("freqdata", c.text);
    fill_store(rows, true);
    no_checks();
    genomic_options_state().whichfreqScale = 0;
    int32_t g = 1, f = 0;
    const std::string out = c.stops ? test::expect_stop([&] { PRECREATEG(g, f, 1); })
                                    : test::capture_stdout([&] { PRECREATEG(g, f, 1); });
    const size_t at = out.find(c.expected);
    EXPECT_NE(at, std::string::npos) << c.text << out;
    if (c.stops) {
      EXPECT_EQ(at + c.expected.size(), out.size()) << out;
    }
  }
  reset_genomic_states();
  std::filesystem::remove("freqdata");
  fill_store(rows, false);
  int32_t g = 1, f = 0;
  const std::string out = test::expect_stop([&] { PRECREATEG(g, f, 1); });
  EXPECT_NE(out.find("Error in open \"freqdata\" file not exist\n"), std::string::npos) << out;
}

// The after-check block runs when any removing check, imputation, the clean
// files or the gene-content test asks for it.
TEST_F(GenomicQc, AfterCheckConditions) {
  struct Case {
    const char* name;
    void (*set)(GenomicOptions&);
    bool runs;
  } cases[] = {
      {"none", [](GenomicOptions&) {}, false},
      {"simpleImputation", [](GenomicOptions& o) { o.simple_imputation = true; }, true},
      {"hwe", [](GenomicOptions& o) { o.hwe = true; }, true},
      {"monomorphic", [](GenomicOptions& o) { o.monomorphic = true; }, true},
      {"minfreq", [](GenomicOptions& o) { o.minfreq = 0.01; }, true},
      {"callrate", [](GenomicOptions& o) { o.use_callrate = true; }, true},
      {"callrateAnim", [](GenomicOptions& o) { o.use_callrate_anim = true; }, true},
      {"verify_parentage", [](GenomicOptions& o) { o.verify_parentage = 1; }, true},
      {"saveCleanSNPs",
       [](GenomicOptions& o) {
         o.save_clean_snps = true;
         o.snp_file = "snp.txt";
         o.xref_file = "xref.txt";
         test::write_file("snp.txt", "a 012\nb 115\nc 200\n");
         test::write_file("xref.txt", "3 a\n4 b\n5 c\n");
       },
       true},
      // The gene-content test needs the dense A22: unrelated animals here.
      {"h2_gene_content",
       [](GenomicOptions& o) {
         o.h2_gene_content = true;
         sparse::densem& a22 = genomic_a22_state().A22;
         a22.n = genomic_genotype_store().n_genotyped;
         a22.a = runtime::Matrix<double>(a22.n, a22.n);
         for (int32_t k = 0; k < a22.n; ++k) a22.a(k, k) = 1.0;
       },
       true},
  };
  for (const Case& c : cases) {
    reset_genomic_states();
    std::filesystem::remove("freqdata.count.after.clean");
    fill_store(kSmall, false);
    no_checks();
    c.set(genomic_options_state());
    int32_t g = 1, f = 2;
    const std::string out = test::capture_stdout([&] { PRECREATEG(g, f, 1); });
    EXPECT_EQ(std::filesystem::exists("freqdata.count.after.clean"), c.runs) << c.name;
    EXPECT_EQ(out.find(" Number of effective SNPs (after QC): ") != std::string::npos, c.runs) << c.name;
    if (genomic_options_state().save_clean_snps) {
      EXPECT_EQ(test::read_file("snp.txt_clean"), "a 012\nb 115\nc 200\n") << c.name;
    }
  }
}

// No SNP left: the second statistics block prints N 0 and the largest finite
// value, which does not fit, as asterisks.
TEST_F(GenomicQc, StatisticsOfNoSnpPrintAsterisks) {
  fill_store({{0, 2}, {0, 2}}, false);
  int32_t g = 1, f = 2;
  const std::string out = test::capture_stdout([&] { PRECREATEG(g, f, 1); });
  EXPECT_NE(out.find(" Quality Control (MAF, monomorphic, call rate, HWE, Mendelian conflicts)\n"
                     "    N:              0\n    Mean:       0.000\n    Min:   **********\n"
                     "    Max:   **********\n    Var:        0.000\n"),
            std::string::npos)
      << out;
}

// The trace of message level 500 prints the frequency just computed.
TEST_F(GenomicQc, TraceLinePrintsTheFrequency) {
  fill_store(kSmall, false);
  no_checks();
  genomic_options_state().msg = 500;
  // Flags not allocated yet: every animal is in use.
  genomic_genotype_store().GenFlag.clear();
  int32_t g = 1, f = 2;
  const std::string out = test::capture_stdout([&] { PRECREATEG(g, f, 1); });
  EXPECT_EQ(genomic_genotype_store().GenFlag, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_NE(
      out.find("@ snp 1 errors in file (5):      0 mu:     0.5000\n@ snp 2 errors in file (5):      0 mu:     "
               "0.3333\n@ snp 3 errors in file (5):      1 mu:     0.5000\n"),
      std::string::npos)
      << out;
}

// Missing genotypes of animals and SNPs in use take the integer part of 2p:
// 0.49 gives 0, 0.5 gives 1, 1 gives 2; removed animals and SNPs keep theirs.
TEST_F(GenomicQc, SimpleImputationTruncatesTwiceTheFrequency) {
  for (const bool t : {false, true}) {
    fill_store({{5, 5, 5, 5, 1}, {5, 5, 5, 5, 5}}, t);
    genomic_genotype_store().GenFlag[1] = 4;
    QcWork w;
    w.g = genomic_genotype_view();
    w.n_snp = 5;
    w.n_anim = 2;
    w.team = 2;
    w.freq_computed = {0.49, 0.5, 1.0, 0.3, 0.5};
    w.snpflag = {0, 0, 0, 2, 0};
    qc_simple_imputation(w);
    EXPECT_EQ(stored(0, 0), 0.0);
    EXPECT_EQ(stored(0, 1), 1.0);
    EXPECT_EQ(stored(0, 2), 2.0);
    EXPECT_EQ(stored(0, 3), 5.0);
    EXPECT_EQ(stored(0, 4), 1.0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(stored(1, i), 5.0);
  }
}

// Real genotypes are truncated for the animal call rate: 5.7 counts as
// missing, 4.9 as called; an animal excluded by the user and below the
// threshold ends with code 1.
TEST_F(GenomicQc, AnimalCallRateTruncatesRealGenotypes) {
  for (const bool transposed : {true, false}) {
    reset_genomic_states();
    fill_store({{5.7, 1, 1, 1}, {4.9, 1, 1, 1}, {5, 5, 1, 1}}, transposed);
    genomic_genotype_store().GenFlag[2] = 4;
    GenomicOptions& o = genomic_options_state();
    no_checks();
    o.callrate_anim = 0.8;
    o.use_callrate_anim = true;
    QcWork w;
    w.g = genomic_genotype_view();
    w.n_snp = 4;
    w.n_anim = 3;
    w.snpflag.assign(4, 0);
    const std::string out = test::capture_stdout([&] { qc_animal_call_rate(w); });
    EXPECT_EQ(genomic_genotype_store().GenFlag, (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(out, "\n Quality Control - Removed Animals with Call rate < callrate ( 0.80): 2\n");
  }
}

// The SNP call rate takes the frequency pass's missing counts for the SNPs in
// use and counts the flagged ones again: SNPs blanked in between (a few, or
// half of them) give the rates of the store as it is, in both layouts and on
// 1 and 4 threads, as a count from the genotypes says.
TEST_F(GenomicQc, SnpCallRateAfterBlankedSnps) {
  const int32_t na = 50, ns = 40;
  const GenotypeRows rows = random_rows(na, ns, 0.1, 21);
  for (const int32_t blanked : {2, 20})
    for (const bool t : {false, true})
      for (const int threads : {1, 4}) {
        reset_genomic_states();
        fill_store(rows, t);
        no_checks();
        genomic_options_state().callrate = 0.92;
        genomic_options_state().out_callrate = true;
        QcWork w;
        w.g = genomic_genotype_view();
        w.n_snp = ns;
        w.n_anim = na;
        w.team = threads;
        w.freq_computed.assign(ns, 0.0);
        w.snpflag.assign(ns, 0);
        test::capture_stdout([&] { qc_frequencies(w); });
        std::vector<int64_t> gone;
        for (int32_t i = 0; i < blanked; ++i) gone.push_back(2 * i);
        fill_snps(w.g, gone, kMissingGenotype, threads, "test blanking");
        for (const int64_t i : gone) w.snpflag[static_cast<size_t>(i)] = 4;
        int32_t low = 0;
        std::string want;
        for (int32_t i = 0; i < ns; ++i) {
          int32_t called = 0;
          if (i % 2 != 0 || i >= 2 * blanked)
            for (int32_t k = 0; k < na; ++k) called += rows[k][i] != 5 ? 1 : 0;
          const double rate = static_cast<double>(called) / na;
          low += 0.92 > rate ? 1 : 0;
          want += runtime::list_fmt(i + 1, rate, na - called, na) + "\n";
        }
        const std::string out = test::capture_stdout([&] { qc_snp_call_rate(w); });
        EXPECT_EQ(test::read_file("callrate"), want) << blanked << t << threads;
        EXPECT_EQ(out, "\n Quality Control - SNPs with Call Rate < callrate ( 0.92) Exist - NOT REMOVED: " +
                           std::to_string(low) + "\n");
      }
}

// Against plink1.9 on the same genotypes written as .ped and .map (all
// animals founders by default, counted with --nonfounders anyway): the minor
// allele frequency and its allele count, and the missing counts and F_MISS =
// 1 - call rate of every SNP, to the printed precision.
TEST_F(GenomicQc, FrequenciesAndCallRatesAgreeWithPlink) {
  const int32_t na = 1000, ns = 5000;
  const GenotypeRows rows = random_rows(na, ns, 0.02, 2026);
  {
    std::string ped, map;
    for (int32_t k = 0; k < na; ++k) {
      ped += "f" + std::to_string(k) + " a" + std::to_string(k) + " 0 0 0 -9";
      for (int32_t i = 0; i < ns; ++i) {
        const double g = rows[k][i];
        ped += g == 5 ? " 0 0" : g == 0 ? " A A" : g == 1 ? " A C" : " C C";
      }
      ped += "\n";
    }
    for (int32_t i = 0; i < ns; ++i) map += "1 s" + std::to_string(i + 1) + " 0 " + std::to_string(i + 1) + "\n";
    test::write_file("g.ped", ped);
    test::write_file("g.map", map);
  }
  const int status =
      test::run_plink({"--file", "g", "--freq", "--missing", "--nonfounders", "--allow-no-sex", "--out", "pl"});
  if (status == -1) GTEST_SKIP() << "plink1.9 is not installed";
  ASSERT_EQ(status, 0);
  reset_genomic_states();
  fill_store(rows, true);
  no_checks();
  genomic_options_state().out_callrate = true;
  genomic_options_state().callrate = 0.5;
  int32_t g = 1, f = 2;
  test::capture_stdout([&] { PRECREATEG(g, f, 4); });
  const std::vector<double> p = genomic_setup_state().centring_freq;
  const std::vector<std::string> frq = test::split_lines(test::read_file("pl.frq"));
  const std::vector<std::string> lmiss = test::split_lines(test::read_file("pl.lmiss"));
  const std::vector<std::string> ours = test::split_lines(test::read_file("callrate"));
  ASSERT_EQ(frq.size(), static_cast<size_t>(ns) + 1);
  ASSERT_EQ(lmiss.size(), static_cast<size_t>(ns) + 1);
  ASSERT_EQ(ours.size(), static_cast<size_t>(ns));
  for (int32_t i = 0; i < ns; ++i) {
    std::istringstream a(frq[static_cast<size_t>(i) + 1]), b(lmiss[static_cast<size_t>(i) + 1]),
        c(ours[static_cast<size_t>(i)]);
    std::string chr, snp, a1, a2;
    double maf = 0, fmiss = 0, rate = 0;
    int64_t nchrobs = 0, nmiss = 0, ngeno = 0, idx = 0, missing = 0, nanim = 0;
    a >> chr >> snp >> a1 >> a2 >> maf >> nchrobs;
    b >> chr >> snp >> nmiss >> ngeno >> fmiss;
    c >> idx >> rate >> missing >> nanim;
    const double mine = std::min(p[i], 1.0 - p[i]);
    EXPECT_NEAR(maf, mine, 5.001e-4 * mine + 1e-12) << i;
    EXPECT_EQ(nchrobs, 2 * (na - missing)) << i;
    EXPECT_EQ(nmiss, missing) << i;
    EXPECT_EQ(ngeno, nanim);
    EXPECT_NEAR(fmiss, 1.0 - rate, 5.001e-4 * (1.0 - rate) + 1e-12) << i;
  }
}

}  // namespace
}  // namespace orvex::genomic
