// Frequencies, denominators and the APY blocks of G from packed genotypes,
// against numpy (tests/data/genomic/apy_g_blocks/make_reference.py draws the
// same genotypes with the same SplitMix64 words and computes the references),
// plink1.9 --freq on the same genotypes written as a .bed file, and direct
// sums over the genotypes; with the team-independence of the counts, the
// block boundaries, the doubling of a second call, the unified additive
// relationship diagonal and the stops on records that do not fit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../common/run_program.h"
#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "genomic/apy_frequencies.h"
#include "genomic/apy_g_blocks.h"
#include "genotypes/packed_words.h"
#include "genotypes/plink_bed.h"
#include "runtime/clock.h"
#include "runtime/threads.h"

namespace orvex::genomic {
namespace {

namespace og = orvex::genotypes;
using test::run_plink;
using Genotypes = std::vector<std::vector<int8_t>>;  // by animal, 5 for missing

// SplitMix64 output k (1-based) of a seed.
uint64_t splitmix(uint64_t seed, uint64_t k) {
  // The state after k steps is seed plus k times the increment, modulo 2^64, so any word can be
  // computed directly without drawing those before it. Unsigned wraparound is intended here.
  uint64_t z = seed + k * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The generator of make_reference.py: word j is marker j's 24-bit threshold,
// word nmark + i*nmark + j + 1 genotype (i, j).
Genotypes draw_genotypes(uint64_t seed, int nanim, int nmark, uint64_t missing, int het_every) {
  // Rows are animals and columns markers. Words are addressed by index rather than drawn in
  // sequence, so the numbering must stay exactly as the generator has it: one shifted index
  // changes all later genotypes and no stored reference fits any more.
  Genotypes g(static_cast<size_t>(nanim), std::vector<int8_t>(static_cast<size_t>(nmark)));
  for (int i = 0; i < nanim; ++i)
    for (int j = 0; j < nmark; ++j) {
      // The shift by 40 keeps the top 24 of 64 bits. The threshold depends on j alone, so it is
      // the same for each animal and t / 2^24 is the chance that one allele is counted.
      const uint64_t t = splitmix(seed, static_cast<uint64_t>(j) + 1) >> 40;
      const uint64_t x = splitmix(seed, static_cast<uint64_t>(nmark) + static_cast<uint64_t>(i) * nmark + j + 1);
      // Bits 16-39 and 40-63 of the one word serve as two independent 24-bit draws, one per
      // allele. With both below t the genotype is 2, with one it is 1, with neither 0.
      int v = static_cast<int>(((x >> 16) & 0xFFFFFF) < t) + static_cast<int>(((x >> 40) & 0xFFFFFF) < t);
      // With het_every = 10, markers 0, 10, 20 and so on are heterozygous in every animal, apart
      // from those the next step makes missing.
      if (het_every > 0 && j % het_every == 0) v = 1;
      // The low 16 bits, unused by the two allele draws, decide missingness: 3277 of 65536 is
      // about 5 percent, 6000 about 9 percent, and 0 makes nothing missing. This test comes last
      // so that it also reaches the forced heterozygotes.
      if ((x & 0xFFFF) < missing) v = 5;
      g[static_cast<size_t>(i)][static_cast<size_t>(j)] = static_cast<int8_t>(v);
    }
  return g;
}

// One column per animal, 16 genotypes of two bits to a 32-bit word: 30 markers take 2 words and 40
// take 3. The matrix stores signed words, and the packer writes through a pointer to their
// unsigned counterpart, an access that C++ allows.
runtime::Matrix<int32_t> pack32(const Genotypes& g, int nmark) {
  const int32_t nw = og::n_words32(nmark);
  runtime::Matrix<int32_t> Mp(nw, static_cast<int64_t>(g.size()));
  for (size_t a = 0; a < g.size(); ++a)
    og::pack_genotypes32_i1(runtime::VectorRef<uint32_t>(reinterpret_cast<uint32_t*>(&Mp(0, a)), nw), nw, g[a],
                            nmark);
  return Mp;
}

// Packs the same genotypes into 64-bit words, so that the two storage widths can be compared on
// identical data.
og::PackedMatrix64 pack64(const Genotypes& g, int nmark) {
  og::PackedMatrix64 P(og::n_words64(nmark), static_cast<int64_t>(g.size()));
  for (size_t a = 0; a < g.size(); ++a) og::pack_genotypes64_i1(P.col(static_cast<int64_t>(a)), 0, g[a], nmark);
  return P;
}

// One number per line. A file that cannot be opened yields an empty vector rather than an error,
// and a blank line reads as 0. Values compared for exact equality need enough digits in the file
// to give back the same double.
std::vector<double> read_values(const std::string& name) {
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/genomic/apy_g_blocks/" + name);
  std::vector<double> v;
  std::string line;
  while (std::getline(in, line)) v.push_back(std::strtod(line.c_str(), nullptr));
  return v;
}

// Only 0, 1 and 2 are genotypes; the code 5 that the generator writes for missing falls outside
// the range, as does any negative value.
bool called(int8_t g) { return g >= 0 && g <= 2; }

// ---- frequencies and denominators ------------------------------------------

TEST(ApyFrequencies, NumpyOnTheParallelPathOnOneAndFourThreads) {
  const int na = 6000, nm = 1000;
  const Genotypes g = draw_genotypes(87, na, nm, 3277, 0);
  const runtime::Matrix<int32_t> Mp = pack32(g, nm);
  const og::PackedMatrix64 P64 = pack64(g, nm);
  std::vector<double> want_p = read_values("freq_6000x1000.txt");
  // The reference file starts with the count of missing genotypes. It is taken off the front so
  // that entry j of want_p belongs to marker j.
  const auto want_missing = static_cast<int64_t>(want_p.front());
  want_p.erase(want_p.begin());
  const std::vector<double> want_d = read_values("denom_6000x1000.txt");
  ASSERT_EQ(want_p.size(), 1000u);
  ASSERT_EQ(want_d.size(), 6000u);

  std::vector<std::vector<double>> freqs, denoms;
  // The whole computation runs once per team size and the results are kept, so that the runs can
  // be compared with each other after the loop as well as with the references.
  for (const int team : {1, 4}) {
    runtime::TeamScope scope;
    scope.set(team);
    // Team records are cleared for each run; otherwise regions recorded in the run before could
    // satisfy the check on the team size.
    runtime::thread_state().record_teams = true;
    runtime::thread_state().teams.clear();
    std::vector<double> p(nm), d(na), p64(nm), d64(na);
    // Starting at -1, which no count can equal, shows that the routines really set these outputs.
    int64_t missing = -1, missing64 = -1;
    COMPUTE_FREQ_WITH_PACKED_GENOTYPES32(na, nm, Mp.rows(), packed_view(Mp), p);
    // The denominators use the frequencies just computed, so the frequency call must come first;
    // the 64-bit pair below has the same order.
    COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(na, nm, Mp.rows(), 5, packed_view(Mp), p, d, 0.0, missing, 1);
    COMPUTE_FREQ_WITH_PACKED_GENOTYPES64(na, nm, P64.nwords, P64.view(), p64);
    COMPUTE_DENOMY_WITH_PACKED_GENOTYPES64(na, nm, P64.nwords, 5, P64.view(), p64, d64, 0.0, missing64, 1);
    bool ran_on_team = false;
    // One recorded region of the requested size is enough. Without this check the comparison of 1
    // with 4 threads could pass although both runs were serial.
    for (const auto& t : runtime::thread_state().teams) ran_on_team = ran_on_team || t.team == team;
    runtime::thread_state().record_teams = false;
    EXPECT_TRUE(ran_on_team) << team;
    // Frequencies must match the reference bit for bit. The denominators are sums of rounded
    // terms, whose last digits may depend on the order of addition, and get a relative tolerance
    // of 1e-12.
    for (int j = 0; j < nm; ++j) ASSERT_EQ(p[static_cast<size_t>(j)], want_p[static_cast<size_t>(j)]) << j;
    for (int i = 0; i < na; ++i)
      ASSERT_NEAR(d[static_cast<size_t>(i)], want_d[static_cast<size_t>(i)], 1e-12 * want_d[static_cast<size_t>(i)])
          << i;
    EXPECT_EQ(missing, want_missing);
    // Between the two word widths no rounding difference is accepted, for the denominators either.
    EXPECT_EQ(p64, p);
    EXPECT_EQ(d64, d);
    EXPECT_EQ(missing64, missing);
    freqs.push_back(p);
    denoms.push_back(d);
  }
  // Exact equality again: the number of threads may not change a single bit of either result.
  EXPECT_EQ(freqs[0], freqs[1]);
  EXPECT_EQ(denoms[0], denoms[1]);
}

TEST(ApyFrequencies, EdgeCases) {
  // Markers: all missing; 0, 1, 2 and one missing; monomorphic 2. Animals in columns.
  const Genotypes g = {{5, 0, 2, 1}, {5, 1, 2, 1}, {5, 2, 2, 1}, {5, 5, 2, 1}, {5, 5, 5, 5}};
  const runtime::Matrix<int32_t> Mp = pack32(g, 4);
  // Two entries more than there are markers, filled with 7, show what happens past the end. Worked
  // values: marker 1 has calls 0, 1, 2, so 3 / (2 * 3) = 0.5; marker 2 has four calls of 2, so 8 /
  // 8 = 1; marker 0 has no call and gives 0 instead of 0 / 0.
  std::vector<double> p(6, 7.0);
  COMPUTE_FREQ_WITH_PACKED_GENOTYPES32(5, 4, 1, packed_view(Mp), p);
  EXPECT_EQ(p, (std::vector<double>{0.0, 0.5, 1.0, 0.5, 7.0, 7.0}));  // entries after nmark are left
  const og::PackedMatrix64 P64 = pack64(g, 4);
  std::vector<double> p64(6, 7.0);
  COMPUTE_FREQ_WITH_PACKED_GENOTYPES64(5, 4, 1, P64.view(), p64);
  EXPECT_EQ(p64, (std::vector<double>{0.0, 0.5, 1.0, 0.5, 0.0, 0.0}));  // the 64-bit form clears them

  // Method 1 sums 2pq over an animal's called markers: the first animal has 0.5 + 0 + 0.5 = 1, the
  // fourth 0 + 0.5. Methods 2, 3 and 5 count the called markers. An animal without calls gets 1e-8
  // in place of 0, and methods 0 and 6 give that value to all animals.
  struct Case {
    int method;
    std::vector<double> d;
  };
  // Called markers per animal: 3, 3, 3, 2, 0. 2pq: 0, 0.5, 0, 0.5.
  const Case cases[] = {
      {1, {1.0, 1.0, 1.0, 0.5, 1e-8}}, {2, {3.0, 3.0, 3.0, 2.0, 1e-8}},     {3, {3.0, 3.0, 3.0, 2.0, 1e-8}},
      {5, {3.0, 3.0, 3.0, 2.0, 1e-8}}, {0, {1e-8, 1e-8, 1e-8, 1e-8, 1e-8}}, {6, {1e-8, 1e-8, 1e-8, 1e-8, 1e-8}},
  };
  for (const Case& c : cases) {
    // Seven entries for five animals, prefilled with 9, so that both the values and the clearing
    // of the surplus are seen.
    std::vector<double> d(7, 9.0);
    int64_t missing = -1;
    COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(5, 4, 1, 5, packed_view(Mp), p, d, 0.0, missing, c.method);
    std::vector<double> want = c.d;
    want.resize(7, 0.0);  // the whole vector is cleared first
    EXPECT_EQ(d, want) << c.method;
    // Missing genotypes per animal are 1, 1, 1, 2 and 4, together 9, and the total does not depend
    // on the method.
    EXPECT_EQ(missing, 9) << c.method;
    std::vector<double> d64(5);
    int64_t missing64 = -1;
    COMPUTE_DENOMY_WITH_PACKED_GENOTYPES64(5, 4, 1, 5, P64.view(), p64, d64, 0.0, missing64, c.method);
    EXPECT_EQ(d64, c.d) << c.method;
    EXPECT_EQ(missing64, 9);
  }
  // Bits left in the slots after the last marker are no genotypes.
  runtime::Matrix<int32_t> dirty = Mp;
  // Four markers of two bits fill the low 8 bits of the word; the mask sets the other 24, which
  // are 12 unused slots. Method 3 follows because it counts called markers, so a stray slot taken
  // for a genotype would show as a wrong whole number.
  for (int64_t a = 0; a < 5; ++a) dirty(0, a) |= static_cast<int32_t>(0xFFFFFF00u);
  std::vector<double> dd(5);
  int64_t missing = -1;
  COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(5, 4, 1, 5, packed_view(dirty), p, dd, 0.0, missing, 3);
  EXPECT_EQ(dd, (std::vector<double>{3.0, 3.0, 3.0, 2.0, 1e-8}));
  EXPECT_EQ(missing, 9);
  // No animals: frequencies 0, denominators 0, no missing genotype.
  std::vector<double> p0(4, 3.0), d0(2, 3.0);
  // With no animals the view may be empty, as there is no column to read, yet the output must
  // still be overwritten: the 3.0 entries become 0.
  COMPUTE_FREQ_WITH_PACKED_GENOTYPES32(0, 4, 1, og::PackedView<const uint32_t>(), p0);
  EXPECT_EQ(p0, std::vector<double>(4, 0.0));
  // The variable still holds 9 from the call before, so the 0 expected below proves that the count
  // is reset.
  COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(0, 4, 1, 5, og::PackedView<const uint32_t>(), p0, d0, 0.0, missing, 1);
  EXPECT_EQ(d0, std::vector<double>(2, 0.0));
  EXPECT_EQ(missing, 0);
  std::array<double, 4> four{9, 9, 9, 9};
  // Entry 0 stays 0 and the other three take the given value; the 9s put in beforehand show that
  // all four are written.
  fill_four_values(four, 2.5);
  EXPECT_EQ(four, (std::array<double, 4>{0.0, 2.5, 2.5, 2.5}));
}

TEST(ApyFrequencies, MatricesTooSmallStop) {
  // Three animals of 40 markers, hence 3 words each. Each call below asks for more than one of its
  // arguments holds, and the message must name that argument with both sizes.
  const runtime::Matrix<int32_t> Mp = pack32(draw_genotypes(1, 3, 40, 0, 0), 40);
  std::vector<double> p(40), d(3);
  int64_t missing = 0;
  const std::string a =
      orvex::test::expect_stop([&] { COMPUTE_FREQ_WITH_PACKED_GENOTYPES32(4, 40, 3, packed_view(Mp), p); });
  EXPECT_NE(a.find("ERROR: COMPUTE_FREQ_WITH_PACKED_GENOTYPES32: the packed matrix holds 3 animals of 3 words; 4 "
                   "animals of 3 words are needed"),
            std::string::npos)
      << a;
  // The matrix does hold the 3 animals of 3 words stated in the call, so it is the length of p, 40
  // against 49, that stops it.
  const std::string b =
      orvex::test::expect_stop([&] { COMPUTE_FREQ_WITH_PACKED_GENOTYPES32(3, 49, 3, packed_view(Mp), p); });
  EXPECT_NE(b.find("the frequency vector has 40 entries; 49 are needed"), std::string::npos) << b;
  // The reference is deliberately cut to 2 of the 3 entries of d, which tests the length passed in
  // and not the size of the vector behind it.
  const std::string c = orvex::test::expect_stop([&] {
    COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(3, 40, 3, 5, packed_view(Mp), p, runtime::VectorRef<double>(d.data(), 2),
                                           0.0, missing, 1);
  });
  EXPECT_NE(c.find("the denominator vector has 2 entries; 3 are needed"), std::string::npos) << c;
}

// Runs plink1.9 without a shell; its exit status, or -1 when it is absent.
TEST(ApyFrequencies, AgreeWithPlink19Freq) {
  if (access("/usr/bin/plink1.9", X_OK) != 0) GTEST_SKIP() << "plink1.9 not installed";
  const int na = 6000, nm = 1000;
  const Genotypes g = draw_genotypes(87, na, nm, 3277, 0);
  const runtime::Matrix<int32_t> Mp = pack32(g, nm);
  std::vector<double> p(nm);
  COMPUTE_FREQ_WITH_PACKED_GENOTYPES32(na, nm, Mp.rows(), packed_view(Mp), p);
  orvex::test::TempDir dir;
  // Every animal a founder of family 1; the first allele of the .bim is the
  // one not counted, so its frequency is 1 - p.
  ASSERT_EQ(og::write_plink_bed(nm, na, packed_view(Mp), true, dir.file("g.bed")), 0);
  og::write_plink_bim(nm, dir.file("g.bim"));
  og::write_plink_fam(na, dir.file("g.fam"));
  // By default plink 1.9 makes the rarer allele the first one and would report its frequency. With
  // --keep-allele-order the order in the .bim file stands, so the reported value can be compared
  // with 1 - p for every marker, also where it exceeds 0.5.
  ASSERT_EQ(run_plink({"--bfile", dir.file("g"), "--freq", "--keep-allele-order", "--allow-no-sex", "--out",
                       dir.file("f")}),
            0);
  std::ifstream in(dir.file("f.frq"));
  std::string line, chr, snp, a1, a2;
  // Skips the header line of the .frq table.
  std::getline(in, line);
  int j = 0;
  double maf = 0;
  int nobs = 0;
  // Extraction stops at the end of the file, but also at a field that is no number; the comparison
  // of j with nm after the loop catches such an early end.
  while (in >> chr >> snp >> a1 >> a2 >> maf >> nobs) {
    ASSERT_LT(j, nm);
    int calls = 0;
    for (int i = 0; i < na; ++i) calls += called(g[static_cast<size_t>(i)][static_cast<size_t>(j)]) ? 1 : 0;
    // The last column counts observed alleles, two for each called genotype, so it checks the
    // handling of missing genotypes separately from the frequency.
    EXPECT_EQ(nobs, 2 * calls) << j;
    // plink prints four significant digits.
    EXPECT_NEAR(1.0 - p[static_cast<size_t>(j)], maf, 5e-5) << j;
    ++j;
  }
  EXPECT_EQ(j, nm);
}

// ---- blocks ------------------------------------------------------------------

constexpr double kSentinel = 123.5;  // the strictly upper triangle of Gpp, never written

// An APY record of the genotypes: core animals first, frequencies from the
// genotypes, g_scale 1/sum2pq, unit wjj, denominators by method 1, zero blocks
// with the sentinel above the diagonal of Gpp.
apy_structure make_record(const Genotypes& g, int n_core, int nm) {
  // The fields are filled in order of dependence: the packed matrix gives the word count, both
  // give the frequencies, and these give the denominators and sum2pq. Tests that change a field
  // afterwards must also reset what was derived from it, where that matters to them.
  apy_structure apy;
  apy.nGen = static_cast<int32_t>(g.size());
  apy.nCore = n_core;
  apy.nYoung = apy.nGen - n_core;
  apy.nSNP = nm;
  apy.Mp = pack32(g, nm);
  apy.nWords = static_cast<int32_t>(apy.Mp->rows());
  apy.freq.emplace(static_cast<size_t>(nm));
  COMPUTE_FREQ_WITH_PACKED_GENOTYPES32(apy.nGen, nm, apy.nWords, packed_view(*apy.Mp), *apy.freq);
  apy.denomY.emplace(static_cast<size_t>(apy.nGen));
  int64_t missing = 0;
  COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(apy.nGen, nm, apy.nWords, 5, packed_view(*apy.Mp), *apy.freq, *apy.denomY,
                                         0.0, missing, 1);
  apy.sum2pq = 0.0;
  // At least one marker must vary among the animals; otherwise the sum is 0 and the scale in the
  // next step is infinite.
  for (const double p : *apy.freq) apy.sum2pq += (2.0 * p) * (1.0 - p);
  apy.g_scale = 1.0 / apy.sum2pq;
  apy.wjj.emplace(static_cast<size_t>(apy.nGen), 1.0);
  // The blocks have to start at zero because the block builders add their products to what is
  // already there.
  apy.Gpp.emplace(n_core, n_core);
  // Only elements with i < j get the sentinel. The diagonal and the lower triangle, which receive
  // the products, stay zero.
  for (int j = 0; j < n_core; ++j)
    for (int i = 0; i < j; ++i) (*apy.Gpp)(i, j) = kSentinel;
  apy.Gpy.allocate(n_core, apy.nYoung);
  apy.Gyy.emplace(static_cast<size_t>(apy.nYoung), 0.0);
  return apy;
}

// G = g_scale Z'Z by direct sums over the genotypes, Z(j, a) = (g - 2p(j)) f(a) w(j), 0 when missing.
struct DenseG {
  // Stored by columns as a full square. G is symmetric, so the tests may read either triangle, and
  // a non-core animal j is found at index nc + j.
  int n = 0;
  std::vector<double> v;
  double operator()(int i, int k) const { return v[static_cast<size_t>(i + k * n)]; }
};
// An independent reference that uses neither packed words nor matrix products. Its cost grows with
// the square of the number of animals times the markers, so it suits small cases only.
DenseG direct_g(const Genotypes& g, const std::vector<double>& p, const std::vector<double>& f,
                const std::vector<double>* w, double scale) {
  DenseG G;
  G.n = static_cast<int>(g.size());
  G.v.assign(static_cast<size_t>(G.n) * G.n, 0.0);
  const size_t nm = p.size();
  for (int a = 0; a < G.n; ++a)
    for (int b = 0; b < G.n; ++b) {
      double s = 0;
      for (size_t j = 0; j < nm; ++j) {
        const int8_t x = g[static_cast<size_t>(a)][j], y = g[static_cast<size_t>(b)][j];
        // A missing genotype decodes to 0, so a marker missing in either animal adds nothing to
        // the pair's product.
        if (!called(x) || !called(y)) continue;
        const double wj = w != nullptr ? (*w)[j] : 1.0;
        // The marker weight enters once through each animal, so an element of G carries the weight
        // squared.
        s +=
            (x - 2.0 * p[j]) * f[static_cast<size_t>(a)] * wj * ((y - 2.0 * p[j]) * f[static_cast<size_t>(b)] * wj);
      }
      G.v[static_cast<size_t>(a + b * G.n)] = scale * s;
    }
  return G;
}

// Behaves as an absolute tolerance of 1e-12 near zero and as a relative one for large values: for
// x = 1000 it is about 1e-9. A purely relative tolerance would demand exact zeros.
double tol(double x) { return 1e-12 * (1.0 + std::fabs(x)); }

TEST(ApyGBlocks, StatsBlocksEqualNumpyAndASecondCallDoubles) {
  const int nc = 12, ny = 30, nm = 200;
  apy_structure apy = make_record(draw_genotypes(4242, nc + ny, nm, 3277, 10), nc, nm);
  const std::vector<double> ref = read_values("blocks_12x30x200.txt");
  // Layout of the reference: 78 values of the lower triangle of Gpp by columns, 360 of Gpy, 30 of
  // Gyy, the sum of G, and 84 rescaled diagonal values that another test reads; 553 in all.
  ASSERT_EQ(ref.size(), static_cast<size_t>(nc * (nc + 1) / 2 + nc * ny + ny + 1 + 2 * (nc + ny)));
  const std::string out = orvex::test::capture_stdout([&] { compute_apy_g_blocks_stats(apy); });
  // k walks through the reference once and is shared by the loops that follow, so these must keep
  // the order of the file.
  size_t k = 0;
  // lower counts each off-diagonal element of Gpp once, which is why the checks on the sums double
  // it; trace holds the diagonal.
  double lower = 0, trace = 0;
  for (int j = 0; j < nc; ++j)
    for (int i = j; i < nc; ++i, ++k) {
      EXPECT_NEAR((*apy.Gpp)(i, j), ref[k], tol(ref[k])) << i << " " << j;
      (i == j ? trace : lower) += ref[k];
    }
  for (int j = 0; j < nc; ++j)
    for (int i = 0; i < j; ++i) EXPECT_EQ((*apy.Gpp)(i, j), kSentinel);
  double py = 0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nc; ++i, ++k) {
      EXPECT_NEAR(apy.Gpy.ref()(i, j), ref[k], tol(ref[k]));
      py += ref[k];
    }
  double dyy = 0;
  for (int j = 0; j < ny; ++j, ++k) {
    EXPECT_NEAR((*apy.Gyy)[static_cast<size_t>(j)], ref[k], tol(ref[k]));
    dyy += ref[k];
  }
  // k is now 78 + 360 + 30 = 468, the position of the sum over all of G.
  const double sum_g = ref[k];
  EXPECT_NEAR(apy.sum_all_G, sum_g, 1e-10);
  EXPECT_NEAR(apy.sumG[diag_pp], trace, 1e-10);
  EXPECT_NEAR(apy.sumG[offd_pp], 2 * lower, 1e-10);
  EXPECT_NEAR(apy.sumG[offd_py], 2 * py, 1e-10);
  EXPECT_NEAR(apy.sumG[diag_yy], dyy, 1e-10);
  // The blocks hold only the diagonal of the non-core part, so its off-diagonal sum is expected as
  // what remains of the total after the core part, Gpy counted twice for its mirror image, and the
  // non-core diagonal are taken off.
  EXPECT_NEAR(apy.sumG[offd_yy], sum_g - trace - 2 * lower - 2 * py - dyy, 1e-10);

  // The lines in their order: texts as they stand, times as F8.1.
  const std::regex shape(
      "^ sum2pq= .*\n"
      "   decoding Zp\n"
      "     elapsed time = [ 0-9.]{8}\n"
      " sumG\\(pp\\) .* meanG\\(pp\\)  .*\n"
      "   computing Gpp = Zp\\*Zp'\n"
      "     elapsed time = [ 0-9.]{8}\n"
      "   decoding Zy' and computing Gpy & \\[diagonal of\\] Gyy\n"
      "     elapsed time = [ 0-9.]{8} \\(expansion:[ 0-9.-]{8} \\+ dgemm:[ 0-9.]{8}\\)\n"
      " weight,sumG\\(all\\) .*\n"
      " Gpp sumG\\(diag\\),sumG\\(offdiag\\) .*\n"
      " Gpy            sumG\\(offdiag\\)                  .*\n"
      " Gyy sumG\\(diag\\),sumG\\(offdiag\\) .*\n"
      " mean all  Gpp .*\n"
      " mean diag Gpp .*\n"
      " mean Gpy .*\n"
      " mean all  Gyy .*\n"
      " mean diag Gyy .*\n$");
  // regex_match must cover the whole output, so an added, missing or reordered line fails the
  // test.
  EXPECT_TRUE(std::regex_match(out, shape)) << out;

  // A second call on the same blocks adds the same products again.
  const runtime::Matrix<double> gpp1 = *apy.Gpp;
  // These are copies, taken before the second call changes the record in place.
  const std::vector<double> gyy1 = *apy.Gyy;
  std::vector<double> gpy_first(apy.Gpy.ref().data, apy.Gpy.ref().data + nc * ny);
  orvex::test::capture_stdout([&] { compute_apy_g_blocks_stats(apy); });
  // Full columns are visited, so the sentinels above the diagonal are checked as well: they must
  // be neither doubled nor overwritten.
  for (int j = 0; j < nc; ++j)
    for (int i = 0; i < nc; ++i) EXPECT_NEAR((*apy.Gpp)(i, j), i < j ? kSentinel : 2 * gpp1(i, j), tol(gpp1(i, j)));
  for (int j = 0; j < ny; ++j)
    EXPECT_NEAR((*apy.Gyy)[static_cast<size_t>(j)], 2 * gyy1[static_cast<size_t>(j)], 1e-12);
  for (int k2 = 0; k2 < nc * ny; ++k2)
    EXPECT_NEAR(apy.Gpy.ref().data[k2], 2 * gpy_first[static_cast<size_t>(k2)], 1e-12);
  // The sums describe the blocks as they stand: everything doubled but sum_G,
  // which only this call's products give.
  EXPECT_NEAR(apy.sumG[diag_pp], 2 * trace, 1e-10);
  EXPECT_NEAR(apy.sum_all_G, sum_g, 1e-10);
}

TEST(ApyGBlocks, HandWorkedSumsOfTwoAnimals) {
  // One core and one non-core animal, two markers, centres 0: decoded columns
  // (1, 0) and (0, 1) give Gpp = 1, Gpy = 0, Gyy = 1, sum_G = 2 and no
  // non-core off-diagonal sum.
  apy_structure apy = make_record({{1, 0}, {0, 1}}, 1, 2);
  *apy.freq = {0.0, 0.0};
  // The frequencies and the scale are replaced after the record was built, so that each decoded
  // value is the genotype itself and the sums can be done by hand.
  apy.g_scale = 1.0;
  orvex::test::capture_stdout([&] { compute_apy_g_blocks_stats(apy); });
  EXPECT_EQ((*apy.Gpp)(0, 0), 1.0);
  EXPECT_EQ(apy.Gpy.ref()(0, 0), 0.0);
  EXPECT_EQ((*apy.Gyy)[0], 1.0);
  EXPECT_EQ(apy.sum_all_G, 2.0);
  EXPECT_EQ(apy.sumG, (std::array<double, 5>{1.0, 1.0, 0.0, 0.0, 0.0}));
  // No non-core animals: no block, the non-core sums 0.
  apy_structure core = make_record({{1, 0}, {2, 1}}, 2, 2);
  *core.freq = {0.0, 0.0};
  core.g_scale = 1.0;
  orvex::test::capture_stdout([&] { compute_apy_g_blocks_stats(core); });
  EXPECT_EQ(core.sumG[diag_yy], 0.0);
  EXPECT_EQ(core.sumG[offd_yy], 0.0);
  // The columns (1, 0) and (2, 1) have the squares 1 and 5 and the product 2, which counts on both
  // sides of the diagonal: 1 + 5 + 4 = 10.
  EXPECT_EQ(core.sum_all_G, 1.0 + 5.0 + 2 * 2.0);
}

TEST(ApyGBlocks, WeightedBlocks) {
  // 61 markers do not fill their last word: 4 words have 64 slots, so 3 are left over. The core
  // and non-core counts are odd and small, and about 9 percent of the genotypes are missing.
  const int nc = 7, ny = 9, nm = 61;
  const Genotypes g = draw_genotypes(5, nc + ny, nm, 6000, 0);
  // Without weights in the record: exactly the unweighted blocks.
  apy_structure plain = make_record(g, nc, nm);
  apy_structure weighted = make_record(g, nc, nm);
  // Both records get the same factors, from 0.5 to 2.0 over the 16 animals, so a factor applied to
  // the wrong animal shows up in the blocks.
  for (size_t a = 0; a < plain.wjj->size(); ++a) (*plain.wjj)[a] = (*weighted.wjj)[a] = 0.5 + 0.1 * a;
  orvex::test::capture_stdout([&] { compute_apy_g_blocks_stats(plain); });
  const std::string out = orvex::test::capture_stdout([&] { compute_apy_g_blocks_weighted(weighted); });
  // Exact comparison: with no weights present, the weighted routine has to reproduce every bit of
  // the other one's blocks and sums.
  EXPECT_EQ(*weighted.Gpp, *plain.Gpp);
  EXPECT_EQ(weighted.Gpy, plain.Gpy);
  EXPECT_EQ(*weighted.Gyy, *plain.Gyy);
  EXPECT_EQ(weighted.sumG, plain.sumG);
  EXPECT_EQ(weighted.sum_all_G, plain.sum_all_G);
  EXPECT_NE(out.find("\n   decoding Zp with marker weights\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n   decoding Zy' with weights and computing Gpy & [diagonal of] Gyy\n"), std::string::npos);
  EXPECT_EQ(out.find("Gpp sumG(diag)"), std::string::npos);  // only the first line of the statistics
  EXPECT_NE(out.find(" weight,sumG(all) "), std::string::npos);

  // With weights: every decoded value times its marker's weight.
  apy_structure w = make_record(g, nc, nm);
  *w.wjj = *plain.wjj;
  w.snp_weights.emplace();
  // Weights rise from 0.3 to 1.5 and are all different, so a weight applied to the wrong marker
  // changes the result.
  for (int j = 0; j < nm; ++j) w.snp_weights->push_back(0.3 + 0.02 * j);
  orvex::test::capture_stdout([&] { compute_apy_g_blocks_weighted(w); });
  const DenseG G = direct_g(g, *w.freq, *w.wjj, &*w.snp_weights, w.g_scale);
  double sum_g = 0;
  for (const double x : G.v) sum_g += x;
  for (int j = 0; j < nc; ++j)
    for (int i = j; i < nc; ++i) EXPECT_NEAR((*w.Gpp)(i, j), G(i, j), tol(G(i, j)));
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nc; ++i) EXPECT_NEAR(w.Gpy.ref()(i, j), G(i, nc + j), tol(G(i, nc + j)));
    EXPECT_NEAR((*w.Gyy)[static_cast<size_t>(j)], G(nc + j, nc + j), tol(G(nc + j, nc + j)));
  }
  EXPECT_NEAR(w.sum_all_G, sum_g, 1e-10);
}

TEST(ApyGBlocks, TwoNonCoreBlocksAndTheColumnBlockBuilder) {
  // 1,025 non-core animals: blocks of 1,024 and 1 column in memory; 300-column
  // and 2,048-column blocks (and 0, which means 2,048) by COMPUTE_DENSE_APYG.
  const int nc = 3, ny = 1025, nm = 37;
  const Genotypes g = draw_genotypes(77, nc + ny, nm, 3277, 5);
  apy_structure apy = make_record(g, nc, nm);
  // Factors other than 1, so that the rows of Z do not sum to 0 and sum_G is no trivial 0.
  for (size_t a = 0; a < apy.wjj->size(); ++a) (*apy.wjj)[a] = 0.5 + 0.001 * static_cast<double>(a);
  orvex::test::capture_stdout([&] { compute_apy_g_blocks_stats(apy); });
  const DenseG G = direct_g(g, *apy.freq, *apy.wjj, nullptr, apy.g_scale);
  // The columns at both ends of the first block and the one column of the second; an error in the
  // block offsets would appear at 1023 or 1024.
  for (const int j : {0, 1, 1022, 1023, 1024}) {
    for (int i = 0; i < nc; ++i) EXPECT_NEAR(apy.Gpy.ref()(i, j), G(i, nc + j), tol(G(i, nc + j))) << j;
    EXPECT_NEAR((*apy.Gyy)[static_cast<size_t>(j)], G(nc + j, nc + j), tol(G(nc + j, nc + j))) << j;
  }
  double trace = 0, sum_g = 0;
  for (int a = 0; a < nc + ny; ++a) trace += G(a, a);
  for (const double x : G.v) sum_g += x;
  // Makes sure that the relative tolerance of the next check is not taken from a total near zero.
  ASSERT_GT(std::fabs(sum_g), 1.0);
  EXPECT_NEAR(apy.sum_all_G, sum_g, 1e-9 * std::fabs(sum_g));

  // The starts are 1-based. In the second example the last block begins at 901 and holds the
  // remaining 100 of 1000 columns.
  EXPECT_EQ(column_block_starts(ny, kApyGBlockColumns), (std::vector<int64_t>{1, 1025}));
  EXPECT_EQ(column_block_starts(1000, 300), (std::vector<int64_t>{1, 301, 601, 901}));
  EXPECT_TRUE(column_block_starts(0, 300).empty());
  // The negative width must give the same blocks as the valid ones.
  for (const int R : {300, 2048, 0, -5}) {
    // New zero blocks for each width, since the builder adds to its arguments and would otherwise
    // pile up the results of earlier rounds.
    runtime::Matrix<double> gpp(nc, nc), gpy(nc, ny);
    std::vector<double> gyy(ny, 0.0);
    double mean_diag = 0, mean_offd = 0;
    std::array<double, 3> dsums{}, osums{};
    // The extras hold pointers to the local variables above, which must therefore stay alive until
    // the call returns.
    DenseApygExtras extras;
    extras.mean_diag = &mean_diag;
    extras.mean_offd = &mean_offd;
    extras.diag_sums = &dsums;
    extras.offd_sums = &osums;
    extras.verbosity = 0;
    const std::string out = orvex::test::capture_stdout([&] {
      COMPUTE_DENSE_APYG(nc, ny, nm, apy.nWords, packed_view(*apy.Mp), *apy.freq, apy.g_scale, *apy.wjj, R, gpp,
                         gpy, gyy, extras);
    });
    for (int j = 0; j < nc; ++j)
      for (int i = j; i < nc; ++i) EXPECT_NEAR(gpp(i, j), (*apy.Gpp)(i, j), tol(gpp(i, j))) << R;
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nc; ++i) ASSERT_NEAR(gpy(i, j), apy.Gpy.ref()(i, j), tol(gpy(i, j))) << R << " " << j;
      // The diagonal values must be identical to the last bit for each width, whereas elements of
      // Gpy, which come from matrix products, may differ by rounding.
      ASSERT_EQ(gyy[static_cast<size_t>(j)], (*apy.Gyy)[static_cast<size_t>(j)]) << R << " " << j;
    }
    const int n = nc + ny;
    EXPECT_NEAR(mean_diag, trace / n, 1e-12);
    // The off-diagonal mean is taken over all ordered pairs, n(n - 1) = 1028 * 1027, and so both
    // triangles are in the numerator.
    EXPECT_NEAR(mean_offd, (sum_g - trace) / (static_cast<double>(n) * (n - 1)), 1e-12);
    double dpp = 0, dyy = 0, spp = 0, syy = 0;
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) {
        if (a < nc && b < nc) spp += G(a, b);
        if (a >= nc && b >= nc) syy += G(a, b);
      }
    for (int a = 0; a < nc; ++a) dpp += G(a, a);
    for (int a = nc; a < n; ++a) dyy += G(a, a);
    EXPECT_NEAR(dsums[0], dpp, 1e-10);
    EXPECT_EQ(dsums[1], 0.0);
    EXPECT_NEAR(dsums[2], dyy, 1e-10);
    EXPECT_NEAR(osums[0], spp - dpp, 1e-10);
    // What is left of the total without the two square parts is Gpy together with its transpose,
    // so this sum counts each element of Gpy twice.
    EXPECT_NEAR(osums[1], sum_g - spp - syy, 1e-9);
    EXPECT_NEAR(osums[2], syy - dyy, 1e-9);
    // Verbosity 0: only the line with the sum of the new diagonal values, twice.
    std::istringstream line(out);
    double a = 0, b = 0;
    std::string rest;
    line >> a >> b;
    std::getline(line, rest);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(a, b);
    EXPECT_NEAR(a, dyy, 1e-10);
  }
}

TEST(ApyGBlocks, ColumnBlockBuilderLinesThreadsAndNoNonCore) {
  const int nc = 5, nm = 20;
  const Genotypes g = draw_genotypes(3, nc, nm, 3277, 0);
  apy_structure apy = make_record(g, nc, nm);
  runtime::Matrix<double> gpp(nc, nc);
  // With no non-core animals an empty vector and an empty matrix reference are valid arguments.
  std::vector<double> gyy;
  // No non-core animals: no block, the statistics of Gpp alone.
  runtime::thread_state().record_teams = true;
  runtime::thread_state().teams.clear();
  const std::string out = orvex::test::capture_stdout([&] {
    runtime::TeamScope scope;
    scope.set(4);
    COMPUTE_DENSE_APYG(nc, 0, nm, apy.nWords, packed_view(*apy.Mp), *apy.freq, 1.0, *apy.wjj, 0, gpp,
                       runtime::MatrixRef<double>(), gyy);
  });
  // Without a thread count the core decoding runs on one thread whatever the team.
  bool decoded_alone = false;
  // The surrounding team has 4 threads, so a recorded size of 1 can only come from the builder's
  // own choice.
  for (const auto& t : runtime::thread_state().teams)
    decoded_alone = decoded_alone || (t.label == "decode Zp" && t.team == 1);
  runtime::thread_state().record_teams = false;
  EXPECT_TRUE(decoded_alone);
  // The headings of the non-core step are printed even without a block to compute, and the last
  // line shows the sum of the new diagonal values, 0, twice.
  const std::regex shape(
      "^   decoding Zp\n"
      "     elapsed time = [ 0-9.]{8}\n"
      "   computing Gpp = Zp\\*Zp'\n"
      "     elapsed time = [ 0-9.]{8}\n"
      "   decoding Zy' and computing Gpy & \\[diagonal of\\] Gyy\n"
      "     elapsed time = [ 0-9.]{8} \\(expansion:[ 0-9.-]{8} \\+ dgemm:[ 0-9.]{8}\\)\n"
      " +0\\.0+ +0\\.0+ *\n$");
  EXPECT_TRUE(std::regex_match(out, shape)) << out;
  // No markers: nothing to multiply, the blocks stay as they are.
  runtime::Matrix<double> g1(nc, nc, 3.0), y1(nc, 2, 4.0);
  std::vector<double> d1(2, 5.0);
  orvex::test::capture_stdout([&] {
    COMPUTE_DENSE_APYG(nc, 2, 0, 1, og::PackedView<const uint32_t>(), {}, 1.0, std::vector<double>(nc + 2, 1.0),
                       300, g1, y1, d1);
  });
  // The blocks were filled with 3, 4 and 5, not zeros, so the test tells blocks left alone from
  // blocks that were cleared.
  EXPECT_EQ(g1, runtime::Matrix<double>(nc, nc, 3.0));
  EXPECT_EQ(y1, runtime::Matrix<double>(nc, 2, 4.0));
  EXPECT_EQ(d1, std::vector<double>(2, 5.0));
  EXPECT_EQ(compute_dense_apyg_threads(1), 1);
  // A request above the available number of threads is cut down to that number, not refused.
  EXPECT_LE(compute_dense_apyg_threads(1000), runtime::max_threads());
  // Clock counts: one wrap of the counter is allowed.
  const runtime::SystemClock c = runtime::system_clock();
  EXPECT_DOUBLE_EQ(elapsed_seconds_apyg(100, 350), 250.0 / c.rate);
  // The start lies 10 counts before the maximum and the end is 40 counts after the wrap, so 50
  // counts have passed. A plain difference would be negative.
  EXPECT_DOUBLE_EQ(elapsed_seconds_apyg(c.max - 10, 40), (10.0 + 40.0) / c.rate);
}

TEST(ApyGBlocks, RescaledDiagonalEqualsNumpyWithAndWithoutWeights) {
  const int nc = 12, ny = 30, nm = 200;
  const Genotypes g = draw_genotypes(4242, nc + ny, nm, 3277, 10);
  const std::vector<double> ref = read_values("blocks_12x30x200.txt");
  // The last 84 values are two runs of 42 diagonals, core animals before non-core: first those
  // without weights, then those with.
  const size_t first = ref.size() - 2 * (nc + ny);
  for (const bool weighted : {false, true}) {
    apy_structure apy = make_record(g, nc, nm);
    int64_t missing = 0;
    // Replaces the method 1 denominators of make_record by method 3, the number of called markers
    // per animal, on which these references rest.
    COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(apy.nGen, nm, apy.nWords, 5, packed_view(*apy.Mp), *apy.freq,
                                           *apy.denomY, 0.0, missing, 3);
    if (weighted) {
      apy.snp_weights.emplace();
      for (const double p : *apy.freq) {
        // The weight is 1 / sqrt(2pq). It enters G squared, so each marker's contribution is
        // divided by its own 2pq. A marker that does not vary gets weight 1, which avoids a
        // division by zero.
        const double v = (2.0 * p) * (1.0 - p);
        apy.snp_weights->push_back(v > 0 ? 1.0 / std::sqrt(v) : 1.0);
      }
    }
    const std::string out = orvex::test::capture_stdout([&] {
      compute_apy_g_blocks_weighted(apy);
      rescale_apy_g_diagonals(apy);
    });
    EXPECT_NE(out.find("\n   Rescaling diagonal elements of Gpp and gyy\n     elapsed time = "), std::string::npos);
    const size_t base = first + (weighted ? nc + ny : 0);
    for (int a = 0; a < nc + ny; ++a) {
      // Animals are numbered through both parts: the core diagonal lies inside Gpp, the non-core
      // one in Gyy from index 0.
      const double got = a < nc ? (*apy.Gpp)(a, a) : (*apy.Gyy)[static_cast<size_t>(a - nc)];
      EXPECT_NEAR(got, ref[base + a], tol(ref[base + a])) << weighted << " " << a;
    }
    // Off the diagonal nothing changes.
    EXPECT_EQ((*apy.Gpp)(0, 1), kSentinel);
  }
  // Homozygous for the counted allele everywhere at p = 0.5: 1 + n 0.5 / (0.5 n) = 2.
  apy_structure two = make_record({{2, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0}}, 1, 6);
  (*two.denomY)[0] = 0.5 * 6;
  // Each of the six markers adds 0.5 for this animal, 3 in all; divided by the denominator 3 and
  // added to 1 this gives 2.
  orvex::test::capture_stdout([&] { rescale_apy_g_diagonals(two); });
  EXPECT_EQ((*two.Gpp)(0, 0), 2.0);
  // A heterozygote at p = 0.5 adds its term, -2p(1 - p) = -0.5; a missing genotype adds nothing.
  apy_structure het = make_record({{1, 1, 5}, {1, 1, 5}}, 1, 3);
  (*het.denomY)[0] = 1.0;
  // The denominator was set to 1 so that the terms appear undivided in the result.
  orvex::test::capture_stdout([&] { rescale_apy_g_diagonals(het); });
  EXPECT_EQ((*het.Gpp)(0, 0), 1.0 - 0.5 - 0.5);
}

TEST(ApyGBlocks, AllocatingFormTakesItsOwnScaling) {
  const int nc = 4, ny = 6, nm = 50;
  const Genotypes g = draw_genotypes(9, nc + ny, nm, 3277, 0);
  apy_structure base = make_record(g, nc, nm);
  // The routine receives frequencies and denominators as arguments, so they are copied out of the
  // record here and used for the reference as well.
  std::vector<double> d = *base.denomY;
  const std::vector<double> p = *base.freq;
  double S = 0;
  for (const double x : p) S += 2.0 * x * (1.0 - x);
  std::vector<double> f;
  // The expected factor of an animal is sqrt(S / d). An animal with missing genotypes has a
  // smaller d and so a larger factor, which makes up for the markers it lacks.
  for (const double x : d) f.push_back(std::sqrt(S / x));
  for (const int32_t code : {5, 9, 0}) {
    // A copy for each code, with the three blocks removed, so that the routine has to allocate
    // them itself and no result carries over.
    apy_structure apy = base;
    apy.Gpp.reset();
    apy.Gpy.clear();
    apy.Gyy.reset();
    apy.blksize = code == 0 ? 0 : 4;  // two blocks of non-core columns; 0 means 2,048
    // The last argument multiplies the scale: the reference below uses 2 / S where the plain form
    // would have 1 / S.
    const std::string out = orvex::test::capture_stdout([&] { compute_apy_g_blocks(apy, p, d, code, 2.0); });
    EXPECT_NE(out.find("\n   computing Gpp = Zp*Zp\n"), std::string::npos) << out;
    // Genotypes equal to the code count as missing; missing genotypes always do.
    Genotypes gm = g;
    // Code 5 changes nothing, code 9 does not occur in the data, and code 0 turns the homozygotes
    // 0 into missing. The frequencies and factors remain those of the unchanged genotypes in all
    // three cases.
    for (auto& row : gm)
      for (auto& v : row)
        if (v == code) v = 5;
    const DenseG G = direct_g(gm, p, f, nullptr, 2.0 / S);
    ASSERT_TRUE(apy.Gpp.has_value());
    ASSERT_TRUE(apy.Gpy.owned());
    for (int j = 0; j < nc; ++j)
      for (int i = j; i < nc; ++i) EXPECT_NEAR((*apy.Gpp)(i, j), G(i, j), tol(G(i, j))) << code;
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nc; ++i) EXPECT_NEAR(apy.Gpy.ref()(i, j), G(i, nc + j), tol(G(i, nc + j))) << code;
      EXPECT_NEAR((*apy.Gyy)[static_cast<size_t>(j)], G(nc + j, nc + j), tol(G(nc + j, nc + j))) << code;
    }
    double sum_g = 0;
    for (const double x : G.v) sum_g += x;
    EXPECT_NEAR(apy.sum_all_G, sum_g, 1e-10);
  }
}

TEST(ApyGBlocks, RecordsThatDoNotFitStop) {
  const Genotypes g = draw_genotypes(2, 5, 30, 0, 0);
  // Each case spoils one field of a valid record through a lambda without captures, which converts
  // to a plain function pointer. A count of -1 in a message stands for a vector that is not
  // allocated.
  struct Case {
    const char* name;
    void (*spoil)(apy_structure&);
    const char* message;
  };
  const Case cases[] = {
      {"counts", [](apy_structure& a) { a.nYoung = 4; }, "inconsistent counts: nGen 5, nCore 2, nYoung 4, nSNP 30"},
      {"no Mp", [](apy_structure& a) { a.Mp.reset(); }, "the packed genotypes Mp are not allocated"},
      {"narrow Mp", [](apy_structure& a) { a.nSNP = 33; },
       "the packed genotypes hold 5 animals of 2 words; 5 animals of 3 words are needed"},
      {"short freq", [](apy_structure& a) { a.freq->resize(29); }, "freq holds 29 values where 30 are needed"},
      {"no wjj", [](apy_structure& a) { a.wjj.reset(); }, "wjj holds -1 values where 5 are needed"},
      {"short weights", [](apy_structure& a) { a.snp_weights.emplace(3, 1.0); },
       "snp_weights holds 3 values where 30 are needed"},
      {"Gpp", [](apy_structure& a) { a.Gpp.emplace(2, 3); }, "Gpp is 2 x 3 or not by columns; it must be 2 x 2"},
      {"Gpy", [](apy_structure& a) { a.Gpy.clear(); }, "Gpy is not allocated"},
      {"Gyy", [](apy_structure& a) { a.Gyy->pop_back(); }, "Gyy holds 2 values where 3 are needed"},
  };
  // The record is rebuilt for each case, so the expected message can only come from that case's
  // own change.
  for (const Case& c : cases) {
    apy_structure apy = make_record(g, 2, 30);
    c.spoil(apy);
    const std::string out = orvex::test::expect_stop([&] { compute_apy_g_blocks_stats(apy); });
    // The message must name the routine that was called, not just the field that does not fit.
    EXPECT_NE(out.find(std::string("ERROR: compute_apy_g_blocks_stats: ") + c.message), std::string::npos)
        << c.name << ": " << out;
  }
  // The rescaling uses the denominators, so here denomY is the field made too short.
  apy_structure apy = make_record(g, 2, 30);
  apy.denomY->resize(4);
  const std::string out = orvex::test::expect_stop([&] { rescale_apy_g_diagonals(apy); });
  EXPECT_NE(out.find("ERROR: rescale_apy_g_diagonals: denomY holds 4 values where 5 are needed"), std::string::npos)
      << out;
}

}  // namespace
}  // namespace orvex::genomic
