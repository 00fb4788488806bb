// G from the centred genotypes of the quality control: methods 1 to 5 and the
// four scalings against plain sums written here (the textbook formulas), the
// standardised G against plink1.9 --make-rel, both layouts; the checks of
// finished matrices as one table of cases, their lines byte for byte.
#include <gtest/gtest.h>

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
#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_build.h"
#include "genomic_qc_test_util.h"

namespace orvex::genomic {
namespace {

using testing::fill_store;
using testing::GenotypeRows;

// These tests read and write files by bare names such as sum2pq, g.bed and pl.rel, and they set
// options and flags through accessors to shared state. Both would carry over from one test to the
// next, hence a fixture with a folder and a state reset; a new test here should use it too.
class GrmBuild : public test::InTempFolderResetting<reset_genomic_states> {};

// Genotypes 0, 1, 2 at frequencies over 0.05..0.95 (every tenth marker at
// exactly 0.5 in the draw), with a share of missing codes.
GenotypeRows draw(int32_t na, int32_t ns, double missing, uint64_t seed) {
  // The engine's sequence is fixed by the C++ standard, so a seed gives the same genotypes on each
  // platform. The standard distributions carry no such guarantee, which is why the uniform numbers
  // are made by hand below.
  std::mt19937_64 gen(seed);
  // Keeps the upper 53 bits, as many as a double holds exactly, and multiplies by 2^-53, so the
  // result lies in [0, 1) and never reaches 1.
  auto u = [&gen] { return static_cast<double>(gen() >> 11) * 0x1.0p-53; };
  std::vector<double> p(static_cast<size_t>(ns));
  // Markers 0, 10, 20 and so on take 0.5 without drawing a number; the others consume one each.
  for (int32_t i = 0; i < ns; ++i) p[i] = i % 10 == 0 ? 0.5 : 0.05 + 0.9 * u();
  GenotypeRows rows(static_cast<size_t>(na), std::vector<double>(static_cast<size_t>(ns)));
  for (auto& row : rows)
    for (int32_t i = 0; i < ns; ++i) {
      // Two independent allele draws at the marker's frequency give 0, 1 or 2. Both compare with
      // the same p, so it does not matter which one is evaluated first.
      double g = (u() < p[i] ? 1 : 0) + (u() < p[i] ? 1 : 0);
      // The third number is drawn even when missing is 0, so the same seed gives the same
      // underlying genotypes whatever the missing share. With missing = 0 the comparison can never
      // hold and no 5 appears.
      if (u() < missing) g = 5;
      row[i] = g;
    }
  return rows;
}

// Quality control without checks: centring and weights only.
void centre(const GenotypeRows& rows, bool transposed, int32_t whichG) {
  // The reset comes first, so options set by an earlier case do not survive. For the same reason a
  // test that wants another whichScale has to set it after this call, not before.
  reset_genomic_states();
  fill_store(rows, transposed);
  GenomicOptions& o = genomic_options_state();
  // The expected values are indexed by position in the drawn rows. A marker or animal dropped by a
  // filter would shift those positions or change the sums.
  o.use_callrate = o.use_callrate_anim = o.monomorphic = false;
  o.callrate = o.callrate_anim = o.minfreq = 0.0;
  o.verify_parentage = 0;
  int32_t g = whichG, f = 2;
  // The output is captured only to keep it off the test log. The centred state left behind is what
  // build works on, and the callers pass the same method number to both.
  test::capture_stdout([&] { PRECREATEG(g, f, 2); });
}

// Runs calculate_g on a square matrix allocated here and hands back the printed text if asked. The
// size comes from the genotype store, so centre has to run first.
sparse::densem build(int32_t whichG, std::string* screen = nullptr) {
  sparse::densem G;
  G.n = genomic_genotype_store().n_genotyped;
  G.a = runtime::Matrix<double>(G.n, G.n);
  const std::string out = test::capture_stdout([&] { calculate_g(G, whichG); });
  if (screen) *screen = out;
  return G;
}

// Frequencies, counts and the centred genotypes computed here from the rows.
struct Plain {
  // p is half the mean genotype over the called animals. sum2pq_animal adds 2p(1-p) over the
  // markers called in that one animal, so it differs between animals only through their missing
  // genotypes.
  std::vector<double> p, sum2pq_animal;
  std::vector<int32_t> called;
  std::vector<std::vector<double>> z;  // missing 0
};
// Needs at least one row, because the marker count is taken from the first.
Plain plain(const GenotypeRows& rows) {
  const size_t na = rows.size(), ns = rows[0].size();
  Plain r;
  r.p.assign(ns, 0.0);
  for (size_t i = 0; i < ns; ++i) {
    double s = 0, n = 0;
    for (const auto& row : rows)
      if (row[i] != 5) s += row[i], n += 1;
    // Genotypes 0, 1, 2 and 5 give s = 3 and n = 3, so p = 0.5. A marker with no called genotype
    // gets 0 instead of 0/0.
    r.p[i] = n > 0 ? 0.5 * (s / n) : 0.0;
  }
  r.z.assign(na, std::vector<double>(ns, 0.0));
  r.called.assign(na, 0);
  r.sum2pq_animal.assign(na, 0.0);
  for (size_t k = 0; k < na; ++k)
    for (size_t i = 0; i < ns; ++i)
      if (rows[k][i] != 5) {
        // A missing genotype keeps the 0 from the assign above, which is the same as putting the
        // marker mean in its place: it adds nothing to any product.
        r.z[k][i] = rows[k][i] - 2 * r.p[i];
        r.called[k] += 1;
        r.sum2pq_animal[k] += 2 * r.p[i] * (1 - r.p[i]);
      }
  return r;
}

// With w all ones this is one element of ZZ'; with w = 1/(2pq) it is the standardised product.
double dot(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& w) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * w[i] * b[i];
  return s;
}

// Method 1, scaling 1: G = ZZ'/Σ2pq without missing genotypes, and
// (ZZ')_ij / sqrt(d_i d_j) with them; both layouts.
TEST_F(GrmBuild, MethodOneAgainstPlainSums) {
  for (const double missing : {0.0, 0.02}) {
    const GenotypeRows rows = draw(150, 500, missing, 3);
    const Plain e = plain(rows);
    const std::vector<double> one(500, 1.0);
    for (const bool t : {false, true}) {
      centre(rows, t, 1);
      std::string screen;
      const sparse::densem G = build(1, &screen);
      double sum2pq = 0;
      for (const double p : e.p) sum2pq += 2 * p * (1 - p);
      for (int a = 0; a < 150; ++a)
        for (int b = 0; b < 150; ++b) {
          const double zz = dot(e.z[a], e.z[b], one);
          // Without missing genotypes each animal's sum equals Σ2pq, so the two formulas agree.
          // With them, sums of 100 and 144 give the divisor sqrt(14400) = 120.
          const double want = missing == 0 ? zz / sum2pq : zz / std::sqrt(e.sum2pq_animal[a] * e.sum2pq_animal[b]);
          // ASSERT ends the test at the first wrong element, where EXPECT could print up to 22,500
          // failures for one layout.
          ASSERT_NEAR(G.a(a, b), want, 1e-10) << a << " " << b;
        }
      // The recorded scale is a single number even when each pair has its own divisor: it is the
      // mean of the animals' sums, and equals Σ2pq when nothing is missing.
      double mean_d = 0;
      for (const double d : e.sum2pq_animal) mean_d += d / 150;
      EXPECT_NEAR(grm_build_state().scale, mean_d, 1e-9);
      EXPECT_NE(screen.find("\n Calculating G Matrix \n"), std::string::npos) << screen;
      EXPECT_NE(screen.find("\n Scale by Sum(2pq). Average:"), std::string::npos) << screen;
      // Compared as text, so the number format and the closing newline of the file are checked
      // along with the value.
      EXPECT_EQ(test::read_file("sum2pq"), runtime::list_fmt(grm_build_state().scale) + "\n");
    }
  }
}

// Method 1 on 1,500 animals by 5,000 markers, without and with 2 % missing
// genotypes, in both layouts: every diagonal element and 4,000 sampled
// off-diagonal ones against dot products written here.
TEST_F(GrmBuild, MethodOneOnFifteenHundredAnimalsSampled) {
  const int32_t na = 1500, ns = 5000;
  for (const double missing : {0.0, 0.02}) {
    const GenotypeRows rows = draw(na, ns, missing, 11);
    const Plain e = plain(rows);
    const std::vector<double> one(static_cast<size_t>(ns), 1.0);
    double sum2pq = 0;
    for (const double p : e.p) sum2pq += 2 * p * (1 - p);
    std::vector<std::pair<int, int>> pairs;
    std::mt19937_64 pick(5);
    // Checking all 2.25 million elements at 5,000 products each would be slow; the 1,500 diagonal
    // and 4,000 sampled pairs keep it to 5,500 dot products per layout.
    for (int a = 0; a < na; ++a) pairs.emplace_back(a, a);
    // The two picks may be evaluated in either order, which can swap a and b. The expected value
    // is symmetric, so the check is the same.
    for (int k = 0; k < 4000; ++k) pairs.emplace_back(static_cast<int>(pick() % na), static_cast<int>(pick() % na));
    for (const bool t : {false, true}) {
      centre(rows, t, 1);
      const sparse::densem G = build(1);
      for (const auto& [a, b] : pairs) {
        const double zz = dot(e.z[a], e.z[b], one);
        const double want = missing == 0 ? zz / sum2pq : zz / std::sqrt(e.sum2pq_animal[a] * e.sum2pq_animal[b]);
        ASSERT_NEAR(G.a(a, b), want, 1e-10) << a << " " << b << " missing " << missing << " transposed " << t;
      }
    }
  }
}

// Method 2 (standardised) equals method 4 (weights in the product), and
// method 3's diagonal is the UAR formula in which every called genotype
// counts, a heterozygote at p = 0.5 (centred 0) adding -1.
TEST_F(GrmBuild, StandardisedWeightedAndUarAgainstPlainSums) {
  const GenotypeRows rows = draw(80, 300, 0.02, 9);
  const Plain e = plain(rows);
  std::vector<double> w(300);
  // Needs 0 < p < 1 at each marker. One that is fixed in the sample would give an infinite weight,
  // and 0 times infinity would turn the expected values into NaN.
  for (int i = 0; i < 300; ++i) w[i] = 1.0 / (2 * e.p[i] * (1 - e.p[i]));
  for (const bool t : {false, true}) {
    // Each method is centred afresh right before its build, as the method number also goes into
    // the quality control and the reset wipes the previous state.
    centre(rows, t, 2);
    const sparse::densem G2 = build(2);
    centre(rows, t, 4);
    const sparse::densem G4 = build(4);
    centre(rows, t, 3);
    const sparse::densem G3 = build(3);
    for (int a = 0; a < 80; ++a) {
      for (int b = 0; b < 80; ++b) {
        // The divisor uses the markers called in each animal: 290 and 300 called give sqrt(87000),
        // about 294.96.
        const double want = dot(e.z[a], e.z[b], w) / std::sqrt(double(e.called[a]) * e.called[b]);
        EXPECT_NEAR(G2.a(a, b), want, 1e-10);
        EXPECT_NEAR(G4.a(a, b), want, 1e-10);
        // Method 3 shares its off-diagonal elements with method 2; its diagonal is checked on its
        // own below.
        if (a != b) {
          EXPECT_NEAR(G3.a(a, b), want, 1e-10);
        }
      }
      double s = 0;
      for (int i = 0; i < 300; ++i) {
        const double x = rows[a][i], p = e.p[i];
        // Missing is recognised by the code 5 and not by a centred value of 0, because a
        // heterozygote at p = 0.5 is centred to 0 as well and must still count.
        if (x == 5) continue;
        // At p = 0.5 the genotypes 0 and 2 give 0.5/0.5 = 1, and genotype 1 gives (1 - 2 +
        // 0.5)/0.5 = -1.
        s += (x * x - (1 + 2 * p) * x + 2 * p * p) / (2 * p * (1 - p));
      }
      EXPECT_NEAR(G3.a(a, a), 1 + s / e.called[a], 1e-10) << a;
    }
  }
}

// Method 5: the Gaussian kernel exp(-(D/mean D)/h) of the squared distances
// between the centred rows (whichEDM 2), then scaling 1.
TEST_F(GrmBuild, GaussianKernelAgainstPlainSums) {
  const GenotypeRows rows = draw(40, 120, 0.0, 21);
  const Plain e = plain(rows);
  for (const bool t : {false, true}) {
    centre(rows, t, 5);
    const sparse::densem G = build(5);
    std::vector<double> dist(40 * 40);
    double mean = 0;
    for (int a = 0; a < 40; ++a)
      for (int b = 0; b < 40; ++b) {
        double s = 0;
        for (int i = 0; i < 120; ++i) s += (e.z[a][i] - e.z[b][i]) * (e.z[a][i] - e.z[b][i]);
        dist[a * 40 + b] = s;
        // The mean runs over all 1,600 ordered pairs, including the 40 zero distances of an animal
        // to itself. Averaging over the 1,560 others would give a different kernel.
        mean += s / 1600;
      }
    const double h = genomic_options_state().bandwidth;
    // The kernel is divided by the marker count, 120. On the diagonal the distance is 0, so the
    // element is exp(0)/120, about 0.00833.
    for (int a = 0; a < 40; ++a)
      for (int b = 0; b < 40; ++b)
        EXPECT_NEAR(G.a(a, b), std::exp(-(dist[a * 40 + b] / mean) / h) / 120.0, 1e-12) << a << " " << b;
  }
}

// Method 2, scaling 1, on data without missing genotypes equals plink1.9's
// --make-rel square (all animals founders) to the printed precision.
void standardised_against_plink(int32_t na, int32_t ns) {
  const GenotypeRows rows = draw(na, ns, 0.0, 77);
  {
    // The first two bytes identify a PLINK .bed file; the third says that the data are stored
    // marker by marker, which the loop below follows.
    std::string fam, bim, bed{'\x6c', '\x1b', '\x01'};
    // Both parents are 0, which makes each animal a founder. plink takes allele frequencies from
    // founders, so its frequencies rest on all animals, as ours do.
    for (int k = 1; k <= na; ++k) fam += "f" + std::to_string(k) + " a" + std::to_string(k) + " 0 0 0 -9\n";
    for (int i = 1; i <= ns; ++i) bim += "1 s" + std::to_string(i) + " 0 " + std::to_string(i) + " A C\n";
    for (int i = 0; i < ns; ++i) {
      // Four genotypes share a byte and each marker starts a new one: 60 animals take 15 bytes, 61
      // would take 16.
      std::string row((na + 3) / 4, '\0');
      for (int k = 0; k < na; ++k) {
        const double g = rows[k][i];
        // The codes are 0 and 3 for the homozygotes and 2 for the heterozygote; 1 means missing in
        // this format. A 5 would be written as 3, so the draw must have no missing genotypes.
        // Which allele is counted does not matter, since swapping it flips the sign of both
        // factors in each product.
        const unsigned code = g == 0 ? 0u : g == 1 ? 2u : 3u;
        // The first animal of a group takes the lowest two bits: genotypes 0, 1, 2, 1 give 0 + 8 +
        // 48 + 128 = 184.
        row[k / 4] = static_cast<char>(static_cast<unsigned char>(row[k / 4]) | (code << (2 * (k % 4))));
      }
      bed += row;
    }
    test::write_file("g.fam", fam);
    test::write_file("g.bim", bim);
    test::write_file("g.bed", bed);
  }
  const int status = test::run_plink({"--bfile", "g", "--make-rel", "square", "--out", "pl"});
  // The skip, like the ASSERTs, returns from this helper only, so the calling test goes on to its
  // next size.
  if (status == -1) GTEST_SKIP() << "plink1.9 is not installed";
  ASSERT_EQ(status, 0);
  centre(rows, false, 2);
  const sparse::densem G = build(2);
  std::istringstream in(test::read_file("pl.rel"));
  for (int a = 0; a < na; ++a)
    for (int b = 0; b < na; ++b) {
      double v = 0;
      ASSERT_TRUE(static_cast<bool>(in >> v));
      // The tolerance is relative above 1 and absolute below: 2e-5 at v = 2, but 1e-5 at v = 0.01,
      // where rounding in the frequencies and sums matters more than the last printed digit.
      ASSERT_NEAR(G.a(a, b), v, 1e-5 * std::max(1.0, std::fabs(v))) << a << " " << b << " of " << na;
    }
}

TEST_F(GrmBuild, StandardisedAgainstPlinkMakeRel) {
  // The second size overwrites the g.* input and pl.* output of the first.
  for (const auto& [na, ns] : {std::pair<int32_t, int32_t>{60, 400}, {1500, 5000}})
    standardised_against_plink(na, ns);
}

// Scalings 2 to 4 on one G, and the stops.
TEST_F(GrmBuild, ScalingsAndStops) {
  const GenotypeRows rows = draw(30, 90, 0.0, 5);
  centre(rows, false, 1);
  // Scaling 4 records a scale of 1, so this G serves as the undivided reference for the other
  // scalings.
  genomic_options_state().whichScale = 4;
  const sparse::densem raw = build(1);
  EXPECT_EQ(grm_build_state().scale, 1.0);
  double trace = 0;
  for (int i = 0; i < 30; ++i) trace += raw.a(i, i);
  // Taken as a copy, because the next call of centre resets the state it comes from.
  const std::vector<double> q = genomic_setup_state().scaling_freq;
  const double gianola = scale_gianola(q);
  struct Case {
    int32_t scale;
    // The divisor expected for the scaling: the mean diagonal for 2, Gianola's scale for 3.
    double by;
  } cases[] = {{2, trace / 30}, {3, gianola}};
  for (const Case& c : cases) {
    centre(rows, false, 1);
    genomic_options_state().whichScale = c.scale;
    std::string screen;
    const sparse::densem G = build(1, &screen);
    for (int a = 0; a < 30; ++a)
      for (int b = 0; b < 30; ++b) EXPECT_NEAR(G.a(a, b), raw.a(a, b) / c.by, 1e-12);
    // Exact equality, so the trace summed above in ascending order must round just as it does in
    // calculate_g.
    EXPECT_EQ(grm_build_state().scale, c.by);
    const std::string line = c.scale == 2 ? runtime::list_fmt("Scale by Trace: ", c.by, c.by / 90)
                                          : runtime::list_fmt("Scale by Gianola et al. 2009", c.by, c.by / 90);
    EXPECT_NE(screen.find("\n" + line + "\n"), std::string::npos) << screen;
  }
  centre(rows, false, 1);
  genomic_options_state().whichScale = 5;
  // The builds above left this file behind. Removing it lets the later check show that a stop on a
  // wrong scaling writes none.
  std::filesystem::remove("sum2pq");
  sparse::densem G;
  G.n = 30;
  G.a = runtime::Matrix<double>(30, 30);
  std::string out = test::expect_stop([&] { calculate_g(G, 1); });
  EXPECT_NE(out.find(" wrong whichscale           5\n"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists("sum2pq"));
  // 0 and 6 lie just outside the valid methods. whichScale is still 5 here, yet the whole output
  // is the method message, so the method has to be checked before the scaling and before anything
  // is printed.
  for (const int32_t m : {0, 6}) {
    out = test::expect_stop([&] { calculate_g(G, m); });
    EXPECT_EQ(out, runtime::list_fmt("G method not implemented", m) + "\n");
  }
}

// The scale of Gianola et al. on four frequencies worked by hand: e = 0.4,
// u = 0.1/3, H = 0.215, c = 6.2, α = 2.48, β = 3.72, p0 = 0.4, q0 = 0.6,
// x = 0.04 + 0.43·8.2/6.2; the lines at message level 11.
TEST_F(GrmBuild, GianolaScaleByHand) {
  genomic_options_state().msg = 11;
  double s = 0;
  const std::string out = test::capture_stdout([&] { s = scale_gianola(std::vector<double>{0.2, 0.3, 0.5, 0.6}); });
  // 0.04 equals (p0 - q0)², 0.43 is 2H and 8.2 is c + 2. The scale returned is x times the four
  // markers, 2.4348, against a plain Σ2pq of 1.72.
  const double x = 0.04 + 0.43 * 8.2 / 6.2;
  EXPECT_NEAR(s, 4 * x, 1e-12);
  EXPECT_EQ(out,
            "   Computing scale (not necessarily applied) using correction by Gianola et al 2009\n"
            "      Mean Freq:               0.4000\n"
            "      Var Freq:                0.0333\n"
            "      Alpha & Beta:            2.4800      3.7200\n"
            "      p0 & q0;                 0.4000      0.6000\n"
            "      H: (sum(p*(1-p)/k):      0.2150      1.7200\n"
            "      Scale x & x*k:           0.6087      2.4348\n");
}

// Elapsed times vary from run to run, so lines with that prefix are replaced by a fixed text and
// the rest can be compared exactly.
std::string masked_times(const std::string& s) {
  std::string r;
  for (const std::string& l : test::split_lines(s))
    r += (l.rfind("    elapsed time=", 0) == 0 ? std::string("    elapsed time=<t>") : l) + "\n";
  return r;
}

// The checks of a finished G on a 4 x 4 matrix: diagonals exactly at the
// thresholds, both report forms, duplicates listed with the later animal
// first, a flagged animal left out, and the removal of flagged animals.
TEST_F(GrmBuild, ChecksOfFinishedMatrices) {
  auto matrix = [] {
    sparse::densem G;
    G.n = 4;
    // The first diagonal is 1.6 in single precision widened to double. The expected reports list
    // genotype 2 as high but not genotype 1, so a value equal to the threshold must pass.
    G.a = runtime::Matrix<double>::from_rows(
        {{1.6000000238418579, 0.1, 0.2, 0.99}, {0.1, 1.7, 0.0, 0.3}, {0.2, 0.0, 0.5, 0.1}, {0.99, 0.3, 0.1, 1.0}});
    return G;
  };
  struct Case {
    bool orig, remove_high, remove_low;
    std::string expected;
    // GenFlag expected after the check. Only a removed animal is flagged: in the second case the
    // low diagonal is reported but its flag stays 0.
    std::vector<int32_t> flags;
  } cases[] = {
      {false,
       false,
       false,
       "\n Check for diagonal of genomic relationship matrix\n\n"
       " ** High Diagonal of genotype 2  1.70 Not Removed\n"
       " ** Low Diagonal of genotype 3  0.50 Not Removed\n\n"
       " Check for diagonal of genomic relationship matrix, genotypes not removed: 2\n",
       {0, 0, 0, 0}},
      {true,
       true,
       false,
       "\n Check for diagonal of genomic relationship matrix\n\n"
       " ** High Diagonal of genotype (#genotype, renumber ID, original ID) 2 4 ID_4  1.70 Removed\n"
       " ** Low Diagonal of genotype (#genotype, renumber ID, original ID) 3 5 ID_5  0.50 not Removed\n\n"
       " Check for diagonal of genomic relationship matrix, genotypes removed: 1\n",
       {0, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    reset_genomic_states();
    // The reports need ids and flags but no real genotypes, so one marker is enough. In this store
    // genotype k has renumber ID k + 2, as in "2 4 ID_4".
    fill_store(GenotypeRows(4, std::vector<double>(1, 0.0)), false);
    GenomicOptions& o = genomic_options_state();
    o.lorigID = c.orig;
    o.use_high_diag_threshold = c.remove_high;
    o.use_low_diag_threshold = c.remove_low;
    o.low_diag_threshold = 0.7;
    const sparse::densem G = matrix();
    EXPECT_EQ(test::capture_stdout([&] { check_diagonal_g(G); }), c.expected);
    EXPECT_EQ(genomic_genotype_store().GenFlag, c.flags);
  }
  // Duplicates: only r(1,4) = 0.99/sqrt(1.6) = 0.7827 passes a threshold of
  // 0.7 (none passes the default 0.9); animal 4 is listed first.
  reset_genomic_states();
  fill_store(GenotypeRows(4, std::vector<double>(1, 0.0)), false);
  const sparse::densem G = matrix();
  EXPECT_EQ(masked_times(test::capture_stdout([&] { detect_duplicate_samples(G); })),
            "\n Detecting samples with similar genotypes\n    elapsed time=<t>\n");
  // Both animals' diagonals enter the ratio, so 0.99 shrinks to 0.7827. The next highest pair, 2
  // and 4, reaches only 0.3/sqrt(1.7) = 0.23.
  genomic_options_state().threshold_duplicate_samples = 0.7;
  EXPECT_EQ(masked_times(test::capture_stdout([&] { detect_duplicate_samples(G); })),
            "\n Detecting samples with similar genotypes\n    elapsed time=<t>\n\n"
            " *****************************************\n *  Possible genotype duplicates samples *\n"
            " *****************************************\n\n"
            "    i-j number of sample , i-j renumber Id, G(i,j), G(i,i), G(j,j), r(i,j) \n"
            "           4       1       6       3  0.9900  1.0000  1.6000  0.7827\n"
            "    elapsed time=<t>\n");
  genomic_options_state().lorigID = true;
  EXPECT_EQ(
      masked_times(test::capture_stdout([&] { detect_duplicate_samples(G); })),
      "\n Detecting samples with similar genotypes\n    elapsed time=<t>\n\n"
      " *****************************************\n *  Possible genotype duplicates samples *\n"
      " *****************************************\n\n"
      "    i-j number of sample , i-j renumber Id, i-j original Id,  G(i,j), G(i,i),G(j,j), r(i,j) \n"
      "       4       1       6       3 ID_6                      ID_3                        0.9900  1.0000  "
      "1.6000  0.7827\n"
      "    elapsed time=<t>\n");
  // Animal 1 belongs to the only reported pair, so flagging it empties the list and the header
  // goes too. The flag stays set for the removal checks below.
  genomic_genotype_store().GenFlag[0] = 1;
  EXPECT_EQ(masked_times(test::capture_stdout([&] { detect_duplicate_samples(G); })),
            "\n Detecting samples with similar genotypes\n    elapsed time=<t>\n");

  // Removal: row and column of animal 1 zeroed, diagonal 1.
  sparse::densem M = matrix();
  genomic_options_state().msg = 1;
  EXPECT_EQ(test::capture_stdout([&] { RemoveFromGenotyped(M); }), " Zero out in flaged samples:           1\n");
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(M.a(0, j), j == 0 ? 1.0 : 0.0);
    EXPECT_EQ(M.a(j, 0), j == 0 ? 1.0 : 0.0);
  }
  // An element between two unflagged animals keeps its value.
  EXPECT_EQ(M.a(1, 3), 0.3);
  // Three rows against four animals in the store. The stop message gives the matrix size first,
  // then the store's, and follows the count of flagged samples.
  sparse::densem small;
  small.n = 3;
  small.a = runtime::Matrix<double>(3, 3);
  EXPECT_EQ(
      test::expect_stop([&] { RemoveFromGenotyped(small); }),
      " Zero out in flaged samples:           1\n RemoveFromGenotyped: Error matrices not match!!!           3   "
      "        4\n");

  // Gi below A22i on the diagonal: animals 2 and 4 into the file.
  sparse::densem Gi = matrix(), A22i = matrix();
  // 1.70 - 1.75 = -0.05 for animal 2 and 1.0 - 1.5 = -0.5 for animal 4. Animals 1 and 3 have equal
  // diagonals in both matrices and are not listed.
  A22i.a(1, 1) = 1.75;
  A22i.a(3, 3) = 1.5;
  genomic_options_state().lorigID = false;
  EXPECT_EQ(test::capture_stdout([&] { check_diagonal_gima22i(Gi, A22i); }),
            "\n Check for diagonal of Inverse Genomic - Inverse of pedigree relationship matrix\n\n"
            " Number of genotypes with G^ii < A22^ii: 2\n"
            " Genotype number, renumber id and Gi-A22i print in file: \"Check_Diagonal_GimA22i\"\n");
  EXPECT_EQ(test::read_file("Check_Diagonal_GimA22i"),
            " ** G Inverse lower than A22 Inverse - Diagonal of genotype 2 4   -0.05000\n"
            " ** G Inverse lower than A22 Inverse - Diagonal of genotype 4 6   -0.50000\n");
  // Removed first, so that its absence afterwards proves something: comparing a matrix with itself
  // finds no lower diagonal, and then no file may be created.
  std::filesystem::remove("Check_Diagonal_GimA22i");
  test::capture_stdout([&] { check_diagonal_gima22i(Gi, Gi); });
  EXPECT_FALSE(std::filesystem::exists("Check_Diagonal_GimA22i"));
}

}  // namespace
}  // namespace orvex::genomic
