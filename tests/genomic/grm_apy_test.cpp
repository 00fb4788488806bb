// The APY road from packed genotypes: the minimal preparation against numpy
// (tests/data/genomic/grm_apy/make_reference.py draws the same genotypes), the
// APY blocks of methods 1 and 3 against the matching blocks of the dense G of
// the ordinary road on the same genotypes, the choices of frequencies and
// weights, the stops on bad files and options, and the inverse drivers with
// "Pmatrix" against P computed in numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/apy_g_blocks.h"
#include "genomic/apy_structure.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_apy.h"
#include "genomic/grm_build.h"
#include "genomic_qc_test_util.h"
#include "genotypes/packed_words.h"
#include "runtime/format.h"

namespace orvex::genomic {
namespace grm_apy_cases {

using ByAnimal = std::vector<std::vector<int8_t>>;  // 5 for missing

constexpr uint64_t kSeed = 2026;
constexpr int kAnimals = 40, kMarkers = 150;
// Compared with the low 16 bits of a draw, so about 1311 / 65536 = 2 percent of the genotypes are
// missing.
constexpr uint64_t kMissingBelow = 1311;

std::string reference_path(const std::string& name) {
  return std::string(ORVEX_TEST_DATA) + "/genomic/grm_apy/" + name;
}

// Computes the k-th number of a SplitMix64 sequence directly from seed and k. There is no running
// state, so draws may be taken in whatever order and still agree with the reference script. The
// products rely on unsigned arithmetic wrapping at 64 bits.
uint64_t road_splitmix(uint64_t seed, uint64_t k) {
  uint64_t z = seed + k * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The genotypes of make_reference.py: marker 5 monomorphic (0), marker 10
// fixed (2), animal 8 without calls.
ByAnimal road_genotypes() {
  ByAnimal g(kAnimals, std::vector<int8_t>(kMarkers));
  for (int i = 0; i < kAnimals; ++i)
    for (int j = 0; j < kMarkers; ++j) {
      // The marker's allele threshold, the top 24 bits of draw j + 1. It depends on the marker
      // alone, so it comes out the same for each animal.
      const uint64_t t = road_splitmix(kSeed, static_cast<uint64_t>(j) + 1) >> 40;
      // One draw per animal and marker, numbered after the kMarkers threshold draws so that none
      // is used twice: the first genotype takes draw 151, the last 150 + 39 * 150 + 150 = 6150.
      const uint64_t x =
          road_splitmix(kSeed, static_cast<uint64_t>(kMarkers) + static_cast<uint64_t>(i) * kMarkers + j + 1);
      // Two separate 24-bit fields of the draw stand for two alleles, each counted when below t,
      // which gives 0, 1 or 2. The low 16 bits are left for the missing test, so missing calls do
      // not depend on the genotype.
      int v = static_cast<int>(((x >> 16) & 0xFFFFFF) < t) + static_cast<int>(((x >> 40) & 0xFFFFFF) < t);
      if ((x & 0xFFFF) < kMissingBelow) v = 5;
      // Comes after the missing test and spares the missing calls, so markers 5 and 10 have gaps
      // as well. Animal 8 is blanked last, which also covers these two markers.
      if (j == 4 && v != 5) v = 0;
      if (j == 9 && v != 5) v = 2;
      if (i == 7) v = 5;
      g[i][j] = static_cast<int8_t>(v);
    }
  return g;
}

// Every third animal (from the first) is a core animal.
bool is_core(int a) { return a % 3 == 0; }

// The APY record of the genotypes: core animals first, each group in
// genotype order; Mp in that order.
apy_structure road_record(const ByAnimal& g) {
  // Builds by hand the record the APY routines work on. With 40 animals, indices 0, 3, .. 39 make
  // 14 core animals and leave 26 others. perm and iperm hold numbers from 1, while the C++ indices
  // start at 0.
  apy_structure apy;
  const int na = static_cast<int>(g.size()), nm = static_cast<int>(g[0].size());
  apy.nGen = na;
  apy.nSNP = nm;
  apy.nWords = genotypes::n_words32(nm);
  apy.is_proven.emplace(na, 0);
  apy.perm.emplace(na, 0);
  apy.iperm.emplace(na, 0);
  // The first pass places the core animals, the second the others, and perm and iperm are filled
  // as inverses. Animal index 3 is the second core animal: perm[3] = 2 and iperm[1] = 4. Animal
  // index 1 is the first after the core: perm[1] = 15 and iperm[14] = 2.
  int pos = 0;
  for (const bool core : {true, false})
    for (int a = 0; a < na; ++a)
      if (is_core(a) == core) {
        (*apy.is_proven)[a] = core ? 1 : 0;
        (*apy.perm)[a] = pos + 1;
        (*apy.iperm)[pos] = a + 1;
        ++pos;
        if (core) ++apy.nCore;
      }
  apy.nYoung = na - apy.nCore;
  apy.Mp.emplace(apy.nWords, na);
  for (int c = 0; c < na; ++c) {
    // Column c of Mp belongs to the animal at APY position c, so the genotypes are fetched through
    // iperm and not by c itself.
    const auto& col = g[(*apy.iperm)[c] - 1];
    // The address of row 0 with nWords elements covers one whole animal, since a column lies in
    // one piece. The packing works on unsigned words, hence the cast.
    genotypes::pack_genotypes32_i1(
        runtime::VectorRef<uint32_t>(reinterpret_cast<uint32_t*>(&(*apy.Mp)(0, c)), apy.nWords), apy.nWords,
        runtime::VectorRef<const int8_t>(col.data(), nm), nm);
  }
  return apy;
}

// Missing calls pass on as 5.0, the same code as in the integer table.
testing::GenotypeRows as_rows(const ByAnimal& g) {
  testing::GenotypeRows rows(g.size(), std::vector<double>(g[0].size()));
  for (size_t a = 0; a < g.size(); ++a)
    for (size_t j = 0; j < g[a].size(); ++j) rows[a][j] = g[a][j];
  return rows;
}

// The dense G of the ordinary road (quality control without checks).
sparse::densem dense_g(const ByAnimal& g, int32_t which_g, bool weighted) {
  // The reset must come first, as the store and the options set below would be lost to a later
  // one.
  reset_genomic_states();
  testing::fill_store(as_rows(g), false);
  GenomicOptions& o = genomic_options_state();
  // With the checks off no marker or animal is dropped, so row a of G is still animal a of g and
  // can be compared through iperm. A weighted call expects the caller to have written "weights" to
  // the working folder.
  o.use_callrate = o.use_callrate_anim = o.monomorphic = false;
  o.callrate = o.callrate_anim = o.minfreq = 0.0;
  o.verify_parentage = 0;
  o.weighted_g = weighted;
  o.snp_weight_file = "weights";
  int32_t w = which_g, f = 2;
  // PRECREATEG prepares the frequencies and scaling that calculate_g then uses, so the two calls
  // cannot change places.
  test::capture_stdout([&] { PRECREATEG(w, f, 2); });
  sparse::densem G;
  G.n = genomic_genotype_store().n_genotyped;
  G.a = runtime::Matrix<double>(G.n, G.n);
  test::capture_stdout([&] { calculate_g(G, which_g); });
  return G;
}

// Runs the preparation and returns what it printed. The results are left in apy and in
// genomic_setup_state(), where later calls and checks pick them up.
std::string prepare(apy_structure& apy, int32_t which_g, int32_t whichfreq = 2) {
  int32_t status = 0;
  return test::capture_stdout(
      [&] { calculate_g_apy_minimal(apy, which_g, whichfreq, genomic_setup_state(), status); });
}

std::string repeat_line(const std::string& line, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line + "\n";
  return s;
}

// The tests name files such as "weights", "freqdata" and "sum2pq" without a folder, so they rely
// on the temporary working folder of the base class.
class GrmApyRoad : public test::InTempFolderResetting<reset_genomic_states> {};

// "freqdata.count_apy" and the missing percentage against numpy; the
// statistics block, the monomorphic and fixed markers and the animal without
// calls in the record's vectors.
TEST_F(GrmApyRoad, MinimalPreparationAgainstNumpy) {
  const ByAnimal g = road_genotypes();
  for (const int32_t method : {1, 3}) {
    apy_structure apy = road_record(g);
    const std::string out = prepare(apy, method);
    EXPECT_EQ(test::read_file("freqdata.count_apy"), test::read_file(reference_path("freqdata.count_apy")));
    std::string pct = test::read_file(reference_path("missing_percent.txt"));
    // Drops the line end of the reference file, so that the number can be put in the middle of the
    // expected line.
    pct.pop_back();
    EXPECT_NE(out.find(" This routine supports minimal options and no quality control.\n"), std::string::npos);
    EXPECT_NE(out.find("\n\n Genotypes missings (%): " + pct + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n Statistics of alleles frequencies in the current population\n    N:            150\n"),
              std::string::npos)
        << out;
    // The two bounds come from marker 5, whose calls are all 0, and marker 10, whose calls are all
    // 2. Missing calls must stay out of the count, or neither 0 nor 1 would be reached.
    EXPECT_NE(out.find("    Min:        0.000\n    Max:        1.000\n"), std::string::npos) << out;

    const GenomicSetupState& s = genomic_setup_state();
    ASSERT_EQ(apy.freq->size(), 150u);
    double k = 0;
    // Compared for exact equality below, so the order of the sum and of the factors matters:
    // another grouping of 2p(1 - p) may differ in the last bit. Markers 5 and 10 add 0.
    for (const double p : *apy.freq) k += p * (2 * (1 - p));
    EXPECT_EQ(apy.sum2pq, k);
    EXPECT_EQ(s.centring_freq, *apy.freq);
    EXPECT_EQ(s.allele_freq, *apy.freq);
    EXPECT_EQ(s.scaling_freq, *apy.freq);
    EXPECT_EQ(s.D, std::vector<double>(150, 1.0));
    // The floor is a single-precision constant widened to double, which is not the same number as
    // the double 1.0e-5. The exact comparisons below need this form.
    const double floor = static_cast<double>(1.0e-5f);
    // Animal 8 has index 7, which is no multiple of 3, so it stands among the non-core animals:
    // after 14 core animals and indices 1, 2, 4 and 5, at position 18 counted from 0.
    const int animal8 = (*apy.perm)[7] - 1;
    // Without calls the denominator is a small positive number instead of 0, so the scale stays
    // finite: under method 3 it is sqrt(1 / 1e-8) = 1e4, as checked further down.
    EXPECT_NEAR((*apy.denomY)[animal8], 1e-8, 1e-15);
    for (int c = 0; c < kAnimals; ++c) {
      const auto& col = g[(*apy.iperm)[c] - 1];
      double want = 0;
      for (int j = 0; j < kMarkers; ++j)
        if (col[j] != 5) want += method == 1 ? 2 * (*apy.freq)[j] * (1 - (*apy.freq)[j]) : 1.0;
      // Here want is 0 for animal 8 and the scale would divide by it. Its values are checked on
      // their own.
      if (c == animal8) continue;
      EXPECT_NEAR((*apy.denomY)[c], want, 1e-12) << c;
      // Under method 1 an animal with no missing call has want equal to k and a scale of 1; gaps
      // make it larger. Under method 3 a full record gives sqrt(1 / 150), about 0.0816.
      const double scale = method == 1 ? std::sqrt(k / want) : std::sqrt(1.0 / want);
      EXPECT_NEAR((*apy.wjj)[c], scale, 1e-14) << c;
    }
    if (method == 3) {
      EXPECT_NEAR((*apy.wjj)[animal8], 1.0e4, 1e-6);
      // Markers 5 and 10 have a variance of 0, which the floor replaces, so the multiplier is 1 /
      // sqrt(1e-5) = 316.23 and not infinite.
      EXPECT_EQ((*apy.snp_weights)[4], std::sqrt(1.0 / floor));
      EXPECT_NEAR((*apy.snp_weights)[4], 316.23, 0.01);
      EXPECT_EQ((*apy.snp_weights)[9], std::sqrt(1.0 / floor));
      const double p0 = (*apy.freq)[0];
      EXPECT_NEAR((*apy.snp_weights)[0], 1 / std::sqrt(2 * p0 * (1 - p0)), 1e-14);
    } else {
      // Method 1 without weights needs no multiplier per marker, so the optional stays empty. The
      // floored variance of marker 5 is then looked for in the setup state.
      EXPECT_FALSE(apy.snp_weights.has_value());
      EXPECT_EQ(s.snp_weight[4], floor);
    }
  }
}

// The APY blocks of methods 1 and 3 (and both with weights) equal the
// matching blocks of the dense G built on the same genotypes, method 3's
// diagonal included; the scale in "sum2pq" is the dense road's.
TEST_F(GrmApyRoad, BlocksEqualTheDenseG) {
  const ByAnimal g = road_genotypes();
  for (const bool weighted : {false, true})
    for (const int32_t method : {1, 3}) {
      std::ostringstream w;
      // Weights run from 0.5 to 2.0 in steps of 0.25 and start again after seven markers. The same
      // expression is used again in the hand-summed diagonal and has to stay equal to this one.
      for (int j = 0; j < kMarkers; ++j) w << (0.5 + (j % 7) * 0.25) << "\n";
      test::write_file("weights", w.str());
      const sparse::densem G = dense_g(g, method, weighted);
      // Saved now because the reset below clears the state it is read from, and the APY run then
      // writes its own scale there.
      const double dense_scale = grm_build_state().scale;

      reset_genomic_states();
      // Set after the reset, which also clears the options that dense_g() left.
      GenomicOptions& o = genomic_options_state();
      o.weighted_g = weighted;
      o.snp_weight_file = "weights";
      apy_structure apy = road_record(g);
      // Fills the frequencies, multipliers and denominators of the record, which calculate_g_apy
      // needs for the blocks.
      prepare(apy, method);
      const std::string out = test::capture_stdout([&] { calculate_g_apy(apy, method); });
      // rfind with position 0 can match at the start alone, so this asks that the output begin
      // with the heading.
      EXPECT_EQ(out.rfind("\n Calculating G Matrix with APY\n", 0), 0u) << out;
      const auto& ip = *apy.iperm;
      const int nc = apy.nCore, ny = apy.nYoung;
      // The dense road's weighted method-3 diagonal adds the terms of
      // sqrt(w) z + 2p, which is no genotype; the diagonal here is checked
      // against the weighted unified diagonal summed directly instead.
      const bool own_diagonal = weighted && method == 3;
      // In APY order, as Gpp and Gyy are, so entry c belongs to genotype iperm[c].
      std::vector<double> diagonal(kAnimals);
      for (int c = 0; c < kAnimals; ++c) {
        const auto& col = g[ip[c] - 1];
        double sum = 0;
        for (int k = 0; k < kMarkers; ++k) {
          if (col[k] == 5) continue;
          const double p = (*apy.freq)[k], x = col[k];
          double v = 2 * p * (1 - p);
          // Keeps a marker without variance from giving 0 / 0. Its numerator is 0 for both fixed
          // markers: x = 0 with p = 0, and x = 2 with p = 1, where 4 - 6 + 2 = 0.
          if (v == 0) v = static_cast<double>(1.0e-5f);
          // The method 3 diagonal term of one marker times its weight. With p = 0.5 and so v =
          // 0.5, genotypes 0, 1 and 2 give 1, -1 and 1 before weighting.
          sum += (0.5 + (k % 7) * 0.25) * (x * x - (1 + 2 * p) * x + 2 * p * p) / v;
        }
        // The denominator is the animal's own count of calls. For animal 8 the sum is 0, so the
        // diagonal is 1 even though its denominator is tiny.
        diagonal[c] = own_diagonal ? 1 + sum / (*apy.denomY)[c] : G.a(ip[c] - 1, ip[c] - 1);
      }
      // Compares the diagonal and the lower triangle of the core block. Positions a and b go
      // through iperm to find the matching animals in the dense G.
      for (int b = 0; b < nc; ++b)
        for (int a = b; a < nc; ++a)
          ASSERT_NEAR((*apy.Gpp)(a, b), a == b ? diagonal[a] : G.a(ip[a] - 1, ip[b] - 1), 1e-10)
              << method << weighted << " " << a << b;
      // Non-core animal j stands at position nc + j. Of the block among non-core animals the
      // record keeps just the diagonal, so Gyy is a vector.
      for (int j = 0; j < ny; ++j) {
        for (int a = 0; a < nc; ++a)
          ASSERT_NEAR(apy.Gpy.ref()(a, j), G.a(ip[a] - 1, ip[nc + j] - 1), 1e-10) << method << weighted;
        ASSERT_NEAR((*apy.Gyy)[j], diagonal[nc + j], 1e-10) << method << weighted;
      }
      // Method 1's scale is the mean denominator as in the dense road;
      // method 3 records sum2pq itself.
      if (method == 1) {
        EXPECT_NEAR(grm_build_state().scale, dense_scale, 1e-9 * dense_scale);
      } else {
        EXPECT_EQ(grm_build_state().scale, apy.sum2pq);
      }
      // The file is written anew by each calculate_g_apy call and must hold the scale in the list
      // format, which is why the expected text is built from the state.
      EXPECT_EQ(test::read_file("sum2pq"), runtime::list_fmt(grm_build_state().scale) + "\n");
    }
}

// Weights of 4.0: multipliers 2.0 under method 1 and 2/sqrt(2pq) under
// method 3, which keeps its standardisation.
TEST_F(GrmApyRoad, WeightsOfFourGiveMultipliersOfTwo) {
  const ByAnimal g = road_genotypes();
  test::write_file("w4", repeat_line("4.0", kMarkers));
  for (const int32_t method : {1, 3}) {
    reset_genomic_states();
    genomic_options_state().weighted_g = true;
    genomic_options_state().snp_weight_file = "w4";
    apy_structure apy = road_record(g);
    const std::string out = prepare(apy, method);
    EXPECT_NE(
        out.find(" Weighting Z*= Z sqrt(D) => G = Z*Z*' = ZDZ'\n Read         150 weights (D) from file: w4\n"),
        std::string::npos)
        << out;
    // D holds the square roots of the weights read, 2.0 for 4.0, because it multiplies Z and
    // enters G twice.
    EXPECT_EQ(genomic_setup_state().D, std::vector<double>(150, 2.0));
    for (int j = 0; j < kMarkers; ++j) {
      const double p = (*apy.freq)[j];
      double v = 2 * p * (1 - p);
      if (v == 0) v = static_cast<double>(1.0e-5f);
      // For marker 5 under method 3 the expected value is 2 / sqrt(1e-5), about 632.46: the floor
      // applies before the weight.
      EXPECT_DOUBLE_EQ((*apy.snp_weights)[j], method == 1 ? 2.0 : 2.0 / std::sqrt(v)) << j;
    }
  }
}

// Frequency choices 0 (file), 3 (the mean), 4 (a fixed value) and 5 (0);
// whichfreqScale 0 reads the file under another whichfreq.
TEST_F(GrmApyRoad, FrequencyChoices) {
  const ByAnimal g = road_genotypes();
  std::ostringstream file;
  // Gives marker j the frequency 0.001 j, so a shift by one marker would show. The third word on
  // each line must be ignored.
  for (int j = 1; j <= kMarkers; ++j) file << j << " " << 0.001 * j << " extra\n";
  test::write_file("freqdata", file.str());
  GenomicOptions& o = genomic_options_state();

  apy_structure apy = road_record(g);
  const std::string out0 = prepare(apy, 1, 0);
  EXPECT_NE(out0.find("\n\n Reading alleles frequencies from file:freqdata\n         1  0.001000\n"),
            std::string::npos)
      << out0;
  EXPECT_NE(out0.find("        10  0.010000\n          150  records of allele frequencies read\n"),
            std::string::npos)
      << out0;
  // The first ten records are echoed and the rest are not, so the eleventh must be missing from
  // the output.
  EXPECT_EQ(out0.find("        11  0.011000"), std::string::npos);
  for (int j = 0; j < kMarkers; ++j) ASSERT_DOUBLE_EQ((*apy.freq)[j], 0.001 * (j + 1));

  // A new record for each choice, so nothing the preparation stored for the choice before can pass
  // for a result.
  apy = road_record(g);
  prepare(apy, 1, 3);
  double mean = 0;
  std::vector<double> q;
  // The loop has a single element, the whole text of the file, which the stream then splits into
  // pairs of marker number and frequency.
  for (const std::string& line : {test::read_file("freqdata.count_apy")}) {
    std::istringstream in(line);
    int i;
    double v;
    while (in >> i >> v) q.push_back(v);
  }
  for (const double v : q) mean += v / kMarkers;
  // The tolerance allows for the rounded digits in the file; the check after it asks that the 150
  // values be exactly alike.
  for (const double p : *apy.freq) ASSERT_NEAR(p, mean, 1e-6);
  EXPECT_EQ(*apy.freq, std::vector<double>(150, (*apy.freq)[0]));

  o.custom_freq_center = 0.3;
  // Centring and scaling are chosen apart: the fixed 0.3 goes to freq, while the file read above
  // fills scaling_freq. If one overwrote the other, one of the two checks below would fail.
  o.whichfreqScale = 0;
  apy = road_record(g);
  const std::string out4 = prepare(apy, 1, 4);
  EXPECT_NE(out4.find("Reading alleles frequencies from file:"), std::string::npos);
  EXPECT_EQ(*apy.freq, std::vector<double>(150, 0.3));
  for (int j = 0; j < kMarkers; ++j) ASSERT_DOUBLE_EQ(genomic_setup_state().scaling_freq[j], 0.001 * (j + 1));

  // whichfreq 5: every marker at the variance floor and a scale of 0, which
  // method 1 refuses instead of dividing by it.
  o.whichfreqScale = 2;
  o.msg = 1;
  apy = road_record(g);
  // With each p at 0 the variances 2p(1 - p) are 0, so all 150 markers are counted as without
  // variance and sum2pq is 0. The numerator of the animal scale is then 0, and so is wjj.
  const std::string out5 = prepare(apy, 1, 5);
  EXPECT_NE(out5.find("\n\n     Locus      Freq      0-2p      1-2p      2-2p\n !!! Locus with 0. variance,  "
                      "total=         150\n"),
            std::string::npos)
      << out5;
  EXPECT_EQ(apy.sum2pq, 0.0);
  EXPECT_EQ(*apy.wjj, std::vector<double>(kAnimals, 0.0));
  const std::string stop = test::expect_stop([&] { calculate_g_apy(apy, 1); });
  EXPECT_NE(stop.find(grm_apy_msg::kZeroSum2pq), std::string::npos) << stop;
  // This test calls calculate_g_apy nowhere else, so a file here could come only from the call
  // that stopped. The stop must happen before the scale is written.
  EXPECT_FALSE(std::ifstream("sum2pq").good());
}

// The stops: methods, options and files, each with its text.
TEST_F(GrmApyRoad, StopsWithTheirTexts) {
  const ByAnimal g = road_genotypes();
  std::ostringstream out_of_order;
  // Marker 3 stands in the second row. With the rows from 3 to 150 after it the file still has 150
  // rows, so the order is the one thing wrong with it.
  out_of_order << "1 0.5\n3 0.4\n";
  for (int j = 3; j <= kMarkers; ++j) out_of_order << j << " 0.5\n";
  test::write_file("disorder", out_of_order.str());
  std::ostringstream short_file;
  for (int j = 1; j < kMarkers; ++j) short_file << j << " 0.5\n";
  test::write_file("short", short_file.str());
  // The empty line is no weight but counts as a row, so -1.0 is the third weight and is reported
  // at row 4. With the 147 ones after it the file has its full 150 weights.
  test::write_file("negative", "1.0\n2.0\n\n-1.0\n" + repeat_line("1.0", kMarkers - 3));
  test::write_file("long", repeat_line("1.0", kMarkers + 1));

  struct Case {
    const char* what;
    int32_t method, whichfreq, whichfreq_scale;
    const char* freq_file;
    const char* weights;
    std::string want;
    // Text that must not appear, which shows how early the stop comes: method 2 stops before the
    // statistics are printed, and the row that is out of order is not echoed. Null means no such
    // check.
    const char* absent;
  };
  const std::vector<Case> cases = {
      {"method 2", 2, 2, 2, "", "", " G method not implemented           2\n", "Statistics"},
      {"whichfreq 6", 1, 6, 2, "", "", " Wrong value estfreq           6\n", nullptr},
      {"whichfreqScale 5", 1, 2, 5, "", "", " Wrong value estfreq           5\n", nullptr},
      {"out of order", 1, 0, 2, "disorder", "",
       "\n Reading alleles frequencies from file:disorder\n         1  0.500000\n frequency file not in order\n",
       "         3  0.400000"},
      {"short", 1, 0, 2, "short", "", " Error reading alle frequencies         149         150\n", nullptr},
      {"negative weight", 1, 2, 2, "", "negative",
       " Error: SNP weight negative or not a number in file at row                    4  -1.00000000000000     \n",
       nullptr},
      {"long weights", 1, 2, 2, "", "long",
       " More rows in weigth file than the number of SNP\n  multiple trait analysis with weights not yet "
       "implemented\n",
       nullptr},
  };
  for (const Case& c : cases) {
    reset_genomic_states();
    GenomicOptions& o = genomic_options_state();
    o.whichfreqScale = c.whichfreq_scale;
    // An empty name leaves the default file name in place. For the weights an empty name switches
    // weighting off.
    if (*c.freq_file) o.freq_file = c.freq_file;
    o.weighted_g = *c.weights != 0;
    o.snp_weight_file = c.weights;
    apy_structure apy = road_record(g);
    int32_t status = 0;
    const std::string out = test::expect_stop(
        [&] { calculate_g_apy_minimal(apy, c.method, c.whichfreq, genomic_setup_state(), status); });
    EXPECT_NE(out.find(c.want), std::string::npos) << c.what << "\n" << out;
    if (c.absent) {
      EXPECT_EQ(out.find(c.absent), std::string::npos) << c.what << "\n" << out;
    }
  }

  reset_genomic_states();
  apy_structure apy = road_record(g);
  prepare(apy, 1);
  // Methods 2, 4 and 5 are known to the program but not to APY, so they stop after the heading
  // with the APY text. Numbers 0 and 6 are no method at all and stop before the heading, which the
  // comparison of the whole output confirms.
  for (const int32_t m : {2, 4, 5}) {
    const std::string out = test::expect_stop([&] { calculate_g_apy(apy, m); });
    EXPECT_NE(out.find(" Calculating G Matrix with APY\n unsupported G_method in APY\n"), std::string::npos) << out;
  }
  for (const int32_t m : {0, 6}) {
    const std::string out = test::expect_stop([&] { calculate_g_apy(apy, m); });
    EXPECT_EQ(out, runtime::list_fmt(std::string(qc_msg::kGMethod), m) + "\n");
  }
}

// ---- the inverse drivers and "Pmatrix" --------------------------------------

std::vector<double> read_numbers(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// The blocks of make_reference.py (3 core, 4 non-core animals) with GenId
// 101..107 and iperm (5, 2, 7, 1, 3, 4, 6).
apy_structure numpy_blocks() {
  const std::vector<double> v = read_numbers(reference_path("pmatrix_blocks.txt"));
  // Gpp takes 3 x 3, Gpy 3 x 4 and Gyy 4 numbers, stored one after the other from 0, 9 and 21.
  // Both matrices are listed column by column, hence k % 3 for the row and k / 3 for the column.
  EXPECT_EQ(v.size(), 9u + 12u + 4u);
  apy_structure apy;
  apy.nCore = 3;
  apy.nYoung = 4;
  apy.nGen = 7;
  apy.Gpp.emplace(3, 3);
  apy.Gpy.allocate(3, 4);
  apy.Gyy.emplace(4);
  for (int k = 0; k < 9; ++k) (*apy.Gpp)(k % 3, k / 3) = v[k];
  for (int k = 0; k < 12; ++k) apy.Gpy.ref()(k % 3, k / 3) = v[9 + k];
  for (int k = 0; k < 4; ++k) (*apy.Gyy)[k] = v[21 + k];
  apy.iperm = std::vector<int32_t>{5, 2, 7, 1, 3, 4, 6};
  // Besides returning the record this fills the genotype store, which supplies the identifiers for
  // "Pmatrix". It must therefore be called after reset_genomic_states(), not before. Through iperm
  // the core animals are 105, 102 and 107.
  GenotypeStore& gs = genomic_genotype_store();
  gs.n_genotyped = 7;
  gs.GenId = {101, 102, 103, 104, 105, 106, 107};
  return apy;
}

// "Pmatrix" against numpy's P = inv(Gpp) Gpy through the plain and the
// blocked kernel; with snpapy the kept core block and its inverse are
// symmetric and multiply to the identity; no wall-time lines at msg 0.
TEST_F(GrmApyRoad, PmatrixAndKeptCoreBlocks) {
  const std::string want = test::read_file(reference_path("Pmatrix"));
  for (const bool blocked : {false, true}) {
    reset_genomic_states();
    GenomicOptions& o = genomic_options_state();
    o.save_pmatrix = true;
    o.snpapy = true;
    apy_structure apy = numpy_blocks();
    // Copied before the driver runs, so the comparison at the end does not depend on what the
    // driver leaves in Gpp.
    const runtime::Matrix<double> gpp0 = *apy.Gpp;
    // An older file of the same name must be replaced, not added to.
    test::write_file("Pmatrix", "old\n");
    const std::string out = test::capture_stdout([&] {
      if (blocked) create_apy_gi_with_pmatrix(apy, 0, 2, 1, 1.0);
      else create_apy_gi_with_pmatrix(apy, 0);
    });
    EXPECT_EQ(out.find("Wall time"), std::string::npos) << out;
    const std::string got = test::read_file("Pmatrix");
    std::istringstream gs(got), ws(want);
    std::string gl, wl;
    int lines = 0;
    while (std::getline(ws, wl)) {
      ASSERT_TRUE(std::getline(gs, gl));
      ++lines;
      if (lines == 1) {
        EXPECT_EQ(gl, wl);
        continue;
      }
      // Four integers of 12 characters and a value of 20 make 68. The first 48 characters must
      // agree exactly, the value within a tolerance.
      ASSERT_EQ(gl.size(), 68u);
      EXPECT_EQ(gl.substr(0, 48), wl.substr(0, 48));
      // Values have eight decimals, so two results that differ in the last bits can be rounded to
      // neighbouring numbers. The tolerance is one unit of the last decimal and a little more.
      EXPECT_NEAR(std::stod(gl.substr(48)), std::stod(wl.substr(48)), 1.01e-8) << gl;
    }
    EXPECT_FALSE(std::getline(gs, gl));
    // The header and one line for each of the 3 x 4 elements of P.
    EXPECT_EQ(lines, 13);

    const ApyCoreMatrices& core = apy_core_matrices_state();
    ASSERT_EQ(core.Gpp.n, 3);
    ASSERT_EQ(core.Gppi.n, 3);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        // Taking the larger index as the row reads the lower triangle of the original for both (i,
        // j) and (j, i), so the kept block must be filled on both sides. at() counts from 1, the
        // matrix from 0.
        EXPECT_EQ(core.Gpp.at(i, j), gpp0(std::max(i, j) - 1, std::min(i, j) - 1));
        EXPECT_EQ(core.Gppi.at(i, j), core.Gppi.at(j, i));
        double e = 0;
        for (int k = 1; k <= 3; ++k) e += core.Gppi.at(i, k) * core.Gpp.at(k, j);
        EXPECT_NEAR(e, i == j ? 1.0 : 0.0, 1e-13);
      }
  }
}

// The hand-worked blocks: Gpp = [2], Gpy = [1 1], Gyy = [1 1] give P = [0.5
// 0.5]; a non-core animal whose Gyy is 0 gets a P column of 0, counted.
TEST_F(GrmApyRoad, PmatrixHandWorkedAndZeroGyy) {
  GenomicOptions& o = genomic_options_state();
  o.save_pmatrix = true;
  apy_structure apy;
  apy.nCore = 1;
  apy.nYoung = 2;
  apy.nGen = 3;
  apy.Gpp.emplace(1, 1, 2.0);
  apy.Gpy.allocate(1, 2);
  apy.Gpy.ref()(0, 0) = apy.Gpy.ref()(0, 1) = 1.0;
  apy.Gyy = std::vector<double>{1.0, 1.0};
  // With GenId {7, 8, 9} the core animal is 8 and the others are 9 and 7, in that order. The file
  // must show these identifiers, not the positions.
  apy.iperm = std::vector<int32_t>{2, 3, 1};
  genomic_genotype_store().GenId = {7, 8, 9};
  test::capture_stdout([&] { create_apy_gi_with_pmatrix(apy, 0); });
  EXPECT_EQ(test::read_file("Pmatrix"),
            "ii    jj  ID_ii   ID_jj   val\n"
            "           1           1           8           9          0.50000000\n"
            "           1           2           8           7          0.50000000\n");

  (*apy.Gyy)[1] = 0.0;
  // Calls the printing routine directly on the record the driver has left, with Gyy of the second
  // non-core animal changed to 0. The first line must stay as it was.
  const std::string out = test::capture_stdout([&] { PRINTPMATRIX(apy); });
  EXPECT_EQ(test::read_file("Pmatrix"),
            "ii    jj  ID_ii   ID_jj   val\n"
            "           1           1           8           9          0.50000000\n"
            "           1           2           8           7          0.00000000\n");
  EXPECT_EQ(out, runtime::list_fmt(std::string(grm_apy_msg::kPmatrixZeroGyy), int64_t{1}) + "\n");

  // Genotype number 4 does not exist among three identifiers, so the record is refused instead of
  // reading past the end of GenId.
  apy.iperm = std::vector<int32_t>{2, 4, 1};
  const std::string bad = test::expect_stop([&] { PRINTPMATRIX(apy); });
  EXPECT_NE(bad.find(grm_apy_msg::kPmatrixRecord), std::string::npos) << bad;
}

// The APY inverse of a whole G whose animals are all core is inv(G), in
// genotype order; the Cholesky variant stops with the kernel's lines.
TEST_F(GrmApyRoad, InverseOfAWholeGAndTheCholeskyVariant) {
  const int n = 5;
  genomic_genotype_store().n_genotyped = n;
  sparse::densem G;
  sparse::init_densem(G, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) G.a(i, j) = (i == j ? 2.0 : 0.0) + 1.0 / (1 + i + j);
  apy_structure apy;
  apy.nGen = apy.nCore = n;
  apy.is_proven.emplace(n, 1);
  // A mixed order, so that Gi comes out right only if the routine maps its result back to genotype
  // order. perm and iperm must be inverses: perm[0] = 3 and iperm[2] = 1.
  apy.perm = std::vector<int32_t>{3, 1, 2, 5, 4};
  apy.iperm = std::vector<int32_t>{2, 3, 1, 5, 4};
  // With msg at 1 the wall-time lines are printed; the test of the kept core blocks checks that
  // they are absent at msg 0.
  genomic_options_state().msg = 1;
  sparse::densem Gi;
  const std::string out = test::capture_stdout([&] { apy_gi_from_g_timed(Gi, G, apy, 0); });
  EXPECT_NE(out.find("Wall time"), std::string::npos) << out;
  ASSERT_EQ(Gi.n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double e = 0;
      // The product uses G as it stands after the call, so it also shows that the routine leaves G
      // unchanged.
      for (int k = 0; k < n; ++k) e += Gi.a(i, k) * G.a(k, j);
      EXPECT_NEAR(e, i == j ? 1.0 : 0.0, 1e-12) << i << j;
    }

  apy.Gpp.emplace(n, n);
  const std::string chol = test::expect_stop([&] { apy_gi_cholesky_timed(apy, 0); });
  EXPECT_NE(chol.find(" Kernel of APY-Cholesky "), std::string::npos) << chol;
}

}  // namespace grm_apy_cases
}  // namespace orvex::genomic
