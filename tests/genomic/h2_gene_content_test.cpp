// The heritability-of-gene-content test: log|C|, the means, SSE, the
// solutions and the three log-likelihoods of a simulated data set against
// numpy (tests/data/genomic/h2gc/make_reference.py repeats the simulation draw
// for draw), the decision rule on constructed log-likelihoods, the masking of
// sex-chromosome SNPs, the line layout byte for byte, the team and layout
// independence, and the refusal without a dense A22.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/a22i_builder.h"
#include "genomic/dense_a22.h"
#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/h2_gene_content.h"
#include "genomic/matrix_info.h"
#include "genomic/relationship_inverses.h"
#include "genomic_qc_test_util.h"
#include "runtime/format.h"
#include "stats/critical_values.h"

namespace orvex::genomic {
namespace {

namespace rt = orvex::runtime;
using testing::fill_store;
using testing::GenotypeRows;

// Simulates a pedigree with inherited genotypes, puts the genotypes and their A22 into the
// library's global states, and compares H2GC and the functions beneath it with numpy results read
// from disk. Simulations and reference values are cached by configuration name, while the
// library's states belong to the running test and must be loaded before H2GC is called. The start
// flags decide which SNPs are tested, and H2GC writes its verdicts back into the same vector.
// Further tests feed constructed log-likelihoods to the decision rule, fix the printed line, and
// follow the masking and stop paths.
constexpr int kSimAnimals = 200, kSimGenotyped = 150, kSimSnps = 300;
// The genotyped animals are the youngest ones: 200 - 150 + 1 = 51, so row k of the genotypes and
// of A22 is animal 51 + k.
constexpr int kSimFirst = kSimAnimals - kSimGenotyped + 1;
// Columns counted from 0, whereas the reference and the output file number SNPs from 1: column 30
// here is SNP 31 there.
constexpr int kSimMono = 20, kSimAllMissing = 10, kSimRandom1 = 30, kSimRandom2 = 31;

// The two pedigrees of the reference script: "related" keeps A22 well
// conditioned for tight comparisons; "inbred" is close enough for random
// genotypes to be told from inherited ones.
struct H2gcConfig {
  // Serves as the cache key and as part of the reference file name, so two configurations must not
  // share it.
  const char* name;
  // Animals 1 to this number have no parents; drawing of parents starts with the next one.
  int founders;
  // Parents come from at most this many animals directly before the offspring; a small window
  // makes close relatives mate.
  int window;
  // Probability, applied separately to sire and dam, that a drawn parent is replaced by 0, meaning
  // unknown.
  double unknown;
};
constexpr H2gcConfig kRelated{"related", 30, 60, 0.1};
constexpr H2gcConfig kInbred{"inbred", 4, 6, 0.02};
// Rounding of a log-likelihood relative to the terms it sums (see
// h2gc_tolerances): the explicit inverses of the equations (condition about
// 1e5 on the related pedigree at h 0.99, 6e5 on the inbred one) against
// numpy's solves.
constexpr double kRelatedRel = 2e-9;
// A hundred times wider than on the related pedigree, because A22 of the inbred one is ill
// conditioned and the inversions lose more digits.
constexpr double kInbredRel = 2e-7;

// splitmix64, as the reference script draws.
struct H2gcSplitMix {
  uint64_t x;
  // The arithmetic relies on unsigned 64-bit wraparound; a signed or wider type would give another
  // stream and break the match with the reference.
  uint64_t next() {
    x += 0x9E3779B97F4A7C15ULL;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Keeps the upper 53 bits, which a double holds exactly, and scales them by 2^-53, so the result
  // lies in [0, 1) and cannot reach 1.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Gives 0 to k - 1 and needs k above 0, since the remainder by zero is undefined.
  int below(int k) { return static_cast<int>(next() % static_cast<uint64_t>(k)); }
};

struct H2gcSimulation {
  std::vector<int> sire, dam;
  GenotypeRows rows;  // rows[k][i]
};

// The number and order of the draws are part of the result: one draw added, dropped or moved
// shifts the rest of the stream, and the numpy values no longer belong to these data.
H2gcSimulation simulate_h2gc(const H2gcConfig& cfg) {
  H2gcSimulation s;
  H2gcSplitMix rng{20261216};
  s.sire.assign(kSimAnimals + 1, 0);
  s.dam.assign(kSimAnimals + 1, 0);
  for (int a = cfg.founders + 1; a <= kSimAnimals; ++a) {
    // With a window of 60, animal 31 has lo = 1 and draws parents from 1 to 30, while animal 200
    // has lo = 140 and draws from 140 to 199. A parent's number is therefore below its
    // offspring's, which both the gene dropping and the tabular method depend on.
    const int lo = std::max(1, a - cfg.window);
    s.sire[a] = lo + rng.below(a - lo);
    s.dam[a] = lo + rng.below(a - lo);
    // The unknown-parent draws follow both parent draws and happen whatever was drawn, so each
    // non-founder uses four numbers. Sire and dam may also be the same animal.
    if (rng.uniform() < cfg.unknown) s.sire[a] = 0;
    if (rng.uniform() < cfg.unknown) s.dam[a] = 0;
  }
  s.rows.assign(kSimGenotyped, std::vector<double>(kSimSnps, 0.0));
  // Two alleles per animal, indexed from 1 and overwritten for each SNP; parents are filled before
  // their offspring within one SNP.
  std::vector<std::array<int, 2>> al(kSimAnimals + 1);
  for (int i = 0; i < kSimSnps; ++i) {
    // Frequency of allele 1 among unknown parents, between 0.1 and 0.9, which keeps most SNPs away
    // from being monomorphic.
    const double p = 0.1 + 0.8 * rng.uniform();
    for (int a = 1; a <= kSimAnimals; ++a) {
      int g[2];
      const int parents[2] = {s.sire[a], s.dam[a]};
      for (int t = 0; t < 2; ++t) {
        // An unknown parent contributes a fresh allele with probability p; a known one passes on
        // one of its two alleles at random. This makes the gene content follow the pedigree.
        if (parents[t] == 0) g[t] = rng.uniform() < p ? 1 : 0;
        else g[t] = al[static_cast<size_t>(parents[t])][static_cast<size_t>(rng.below(2))];
      }
      al[static_cast<size_t>(a)] = {g[0], g[1]};
    }
    for (int k = 0; k < kSimGenotyped; ++k) {
      const auto& x = al[static_cast<size_t>(kSimFirst + k)];
      s.rows[k][i] = x[0] + x[1];
    }
    // Overwrites the inherited genotypes with two coin flips per animal, unrelated to the
    // pedigree, so these SNPs should show low heritability. The two operands may be evaluated in
    // either order, but their sum is the same.
    if (i == kSimRandom1 || i == kSimRandom2)
      for (int k = 0; k < kSimGenotyped; ++k)
        s.rows[k][i] = (rng.uniform() < 0.5 ? 1.0 : 0.0) + (rng.uniform() < 0.5 ? 1.0 : 0.0);
    // About 3 percent of the genotypes become 5, the missing code, and the draw is made for the
    // special SNPs too.
    for (int k = 0; k < kSimGenotyped; ++k)
      if (rng.uniform() < 0.03) s.rows[k][i] = 5.0;
    // The two constant columns are set after the draws of their SNP, so they leave the random
    // stream untouched. The monomorphic column also loses the missing codes it had just received.
    if (i == kSimAllMissing)
      for (int k = 0; k < kSimGenotyped; ++k) s.rows[k][i] = 5.0;
    if (i == kSimMono)
      for (int k = 0; k < kSimGenotyped; ++k) s.rows[k][i] = 2.0;
  }
  return s;
}

// Simulates a configuration on first use and keeps it for later tests. The reference stays valid
// because a std::map does not move its entries when others are added.
const H2gcSimulation& h2gc_simulation(const H2gcConfig& cfg) {
  static std::map<std::string, H2gcSimulation> cache;
  auto it = cache.find(cfg.name);
  if (it == cache.end()) it = cache.emplace(cfg.name, simulate_h2gc(cfg)).first;
  return it->second;
}

// A22 of the genotyped animals by the tabular method.
rt::Matrix<double> h2gc_tabular_a22(const H2gcSimulation& s) {
  const int n = kSimAnimals;
  // Row and column 0 stand for the unknown parent and are not used; animal numbers index the
  // matrix directly.
  rt::Matrix<double> a(n + 1, n + 1);
  for (int i = 1; i <= n; ++i) {
    const int si = s.sire[i], di = s.dam[i];
    // The relationship with an older animal j is half the sum of j's relationships with the two
    // parents. For founders 1 and 2 as parents of 3, a(1, 3) = 0.5 * 1 + 0.5 * 0 = 0.5. Both
    // triangles are written because j may be older or younger than the parent.
    for (int j = 1; j < i; ++j) {
      double v = 0.0;
      if (si) v += 0.5 * a(j, si);
      if (di) v += 0.5 * a(j, di);
      a(i, j) = a(j, i) = v;
    }
    // The diagonal is 1 plus the inbreeding, half the relationship between the parents. A
    // non-inbred animal used as both sire and dam gives 1 + 0.5 * 1 = 1.5.
    a(i, i) = 1.0 + (si && di ? 0.5 * a(si, di) : 0.0);
  }
  // Relationships are computed over the whole pedigree and cut afterwards, so ungenotyped
  // ancestors still count in A22.
  rt::Matrix<double> a22(kSimGenotyped, kSimGenotyped);
  for (int k = 0; k < kSimGenotyped; ++k)
    for (int j = 0; j < kSimGenotyped; ++j) a22(j, k) = a(kSimFirst + j, kSimFirst + k);
  return a22;
}

// SNPs with one genotype only: removed by the monomorphism filter first.
std::vector<int8_t> h2gc_start_flags(const H2gcSimulation& s) {
  std::vector<int8_t> flags(kSimSnps, 0);
  for (int i = 0; i < kSimSnps; ++i) {
    std::set<double> seen;
    for (const auto& r : s.rows)
      if (r[i] != 5.0) seen.insert(r[i]);
    // The SNP with no observed genotype leaves an empty set and keeps flag 0. It therefore enters
    // the test, where its values come out as not a number.
    if (seen.size() == 1) flags[static_cast<size_t>(i)] = 3;
  }
  return flags;
}

struct H2gcReferenceSnp {
  // Indexed by heritability in the order of kH2gcHeritabilities.
  std::array<double, 3> mu, sse, logl;
  double lr = 0.0, h2_max = 0.0;
  // The script's own mark, used to take failing SNPs out beforehand; check_h2gc_run applies the
  // rule afresh to the numbers instead.
  bool fails = false;
};
struct H2gcReference {
  std::array<double, 3> logdet{};
  std::map<int, H2gcReferenceSnp> snps;                  // by SNP number from 1
  std::map<std::pair<int, int>, std::vector<double>> u;  // (SNP, heritability) from 1
};

H2gcReference read_h2gc_reference(const H2gcConfig& cfg) {
  H2gcReference r;
  {
    std::istringstream in(
        test::read_file(std::string(ORVEX_TEST_DATA) + "/genomic/h2gc/reference_" + cfg.name + ".txt"));
    std::string line;
    // strtod also reads "nan", which the all-missing SNP needs and stream extraction into a double
    // does not reliably accept.
    auto num = [](const std::string& w) { return std::strtod(w.c_str(), nullptr); };
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::vector<std::string> w;
      for (std::string x; ls >> x;) w.push_back(x);
      if (w.empty()) continue;
      // The first word tells the line kinds apart: "logdet" with heritability and value, "u" with
      // SNP, heritability and solutions, otherwise a SNP number. Heritabilities count from 1 in
      // the file, hence the shift here.
      if (w[0] == "logdet") {
        r.logdet[static_cast<size_t>(std::stoi(w[1]) - 1)] = num(w[2]);
      } else if (w[0] == "u") {
        std::vector<double>& v = r.u[{std::stoi(w[1]), std::stoi(w[2])}];
        for (size_t j = 3; j < w.size(); ++j) v.push_back(num(w[j]));
      } else {
        H2gcReferenceSnp s;
        // After the SNP number come three means, three SSE and three log-likelihoods, so word 4 +
        // v is the SSE at heritability v; LR, h2_max and the mark follow as words 10 to 12.
        for (size_t v = 0; v < 3; ++v) {
          s.mu[v] = num(w[1 + v]);
          s.sse[v] = num(w[4 + v]);
          s.logl[v] = num(w[7 + v]);
        }
        s.lr = num(w[10]);
        s.h2_max = num(w[11]);
        s.fails = w[12] == "***";
        r.snps[std::stoi(w[0])] = s;
      }
    }
  }
  return r;
}

const H2gcReference& h2gc_reference(const H2gcConfig& cfg) {
  static std::map<std::string, H2gcReference> cache;
  auto it = cache.find(cfg.name);
  if (it == cache.end()) it = cache.emplace(cfg.name, read_h2gc_reference(cfg)).first;
  return it->second;
}

// A reference that is not a number demands the same of the result. A result that is not a number
// against a finite reference fails, since the comparison is then false; a reference of 0 demands
// exact equality.
void expect_near_relative(double actual, double expected, double tol, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual;
    return;
  }
  EXPECT_LE(std::fabs(actual - expected), tol * std::fabs(expected))
      << what << ": " << actual << " vs " << expected;
}

// The simulated data in the store and A22 in the library, in either layout.
void load_h2gc_simulation(const H2gcConfig& cfg, bool transposed) {
  const H2gcSimulation& s = h2gc_simulation(cfg);
  fill_store(s.rows, transposed, kSimFirst);
  // A22 is written straight into the state H2GC reads, with n set alongside the matrix so that the
  // two agree.
  sparse::densem& a22 = genomic_a22_state().A22;
  a22.n = kSimGenotyped;
  a22.a = h2gc_tabular_a22(s);
}

struct H2gcFileLine {
  int snp = 0;
  // L1, L2, L3, LR and h2_max in file order.
  std::array<double, 5> x{};
  std::string status;
  // The untouched line, needed because the screen repeats it after "H2_Test".
  std::string text;
};

std::vector<H2gcFileLine> h2gc_file_lines(const std::string& text, std::string& header) {
  std::istringstream in(text);
  std::getline(in, header);
  std::vector<H2gcFileLine> out;
  for (std::string line; std::getline(in, line);) {
    H2gcFileLine l;
    l.text = line;
    std::istringstream ls(line);
    std::string w;
    ls >> l.snp;
    // Numbers are read as words first, so that a printed NaN does not put the stream into a failed
    // state and lose the status behind it.
    for (double& x : l.x) {
      ls >> w;
      x = std::strtod(w.c_str(), nullptr);
    }
    ls >> l.status;
    out.push_back(l);
  }
  return out;
}

class H2GeneContent : public test::InTempFolderResetting<reset_genomic_states> {};

// Tolerances of one SNP's L(1..3), LR and h2_max. A log-likelihood is a sum
// of terms far larger than itself (log|C|, n·ln σu²), so its rounding follows
// their scale: `rel` times the sum of their magnitudes. LR and h2_max take
// theirs from the log-likelihoods (h2_max to first order through the fit).
std::array<double, 5> h2gc_tolerances(const H2gcReference& ref, const H2gcReferenceSnp& r, double rel) {
  // The inverse belongs to the fit through the three fixed heritabilities and not to the data, so
  // one copy serves all SNPs.
  static const rt::Matrix<double> minv = h2gc_fit_inverse();
  const double n = kSimGenotyped;
  std::array<double, 5> tol{};
  for (size_t v = 0; v < 3; ++v) {
    const double h = kH2gcHeritabilities[v];
    // Rebuilds the variances behind the log-likelihood: SSE over 149 for the residual, then
    // divided by (1 - h) / h for the genetic one, about 32 times larger at h 0.97.
    const double ve = r.sse[v] / (n - 1.0);
    const double va = ve / ((1.0 - h) / h);
    tol[v] = rel * (std::fabs(ref.logdet[v]) + n + 1.0 + std::fabs(std::log(ve)) + n * std::fabs(std::log(va)));
  }
  // LR is twice the difference of the first two log-likelihoods, so in the worst case their errors
  // add up and double.
  tol[3] = 2.0 * (tol[0] + tol[1]);
  // Estimates by a step of 1e-6 how strongly h2_max reacts to each log-likelihood, then weights
  // that slope with its tolerance. Where h2_max is held at 0 or 1 and the step does not free it,
  // the slope is 0.
  const double base = h2gc_judge(r.logl, minv).h2_max;
  for (size_t v = 0; v < 3; ++v) {
    std::array<double, 3> moved = r.logl;
    moved[v] += 1e-6;
    tol[4] += std::fabs(h2gc_judge(moved, minv).h2_max - base) / 1e-6 * tol[v];
  }
  return tol;
}

void expect_near_absolute(double actual, double expected, double tol, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual;
    return;
  }
  EXPECT_LE(std::fabs(actual - expected), tol) << what << ": " << actual << " vs " << expected;
}

// Runs the test on `flags` and checks "h2_gc_test" against the reference:
// the five numbers within the tolerances of `rel`, the status by numpy's
// values and the rule, the flags, and the screen lines of the failing SNPs.
// Returns the count of failing SNPs.
int check_h2gc_run(const H2gcReference& ref, std::vector<int8_t>& flags, int team, double rel) {
  // H2GC changes the caller's flags and writes its file during this call, so the checks below see
  // both results of one run.
  const std::string screen = test::capture_stdout([&] { H2GC(flags, team); });
  std::string header;
  const std::vector<H2gcFileLine> lines = h2gc_file_lines(test::read_file(std::string(kH2gcFile)), header);
  EXPECT_EQ(header, h2gc_msg::kHeader);
  EXPECT_EQ(lines.size(), ref.snps.size());
  // The lines are paired with the reference by position, so a different count ends the check; -1
  // also fails a caller that demands a minimum of failing SNPs.
  if (lines.size() != ref.snps.size()) return -1;
  std::string expected_screen_lines;
  int failed = 0;
  size_t at = 0;
  for (const auto& [snp, r] : ref.snps) {
    const H2gcFileLine& l = lines[at++];
    EXPECT_EQ(l.snp, snp);
    const std::string where = "SNP " + std::to_string(snp);
    const std::array<double, 5> tol = h2gc_tolerances(ref, r, rel);
    const std::array<double, 5> want{r.logl[0], r.logl[1], r.logl[2], r.lr, r.h2_max};
    const char* names[] = {"L1 ", "L2 ", "L3 ", "LR ", "h2_max "};
    // The file holds ten significant digits.
    for (size_t f = 0; f < 5; ++f)
      expect_near_absolute(l.x[f], want[f], tol[f] + 5e-10 * std::fabs(want[f]), names[f] + where);
    // "***" exactly where the rule holds on numpy's values.
    const bool fails = r.h2_max < 0.9800000190734863 && r.lr > 4.867771148681641;
    EXPECT_EQ(l.status, fails ? "***" : "ok") << where;
    EXPECT_EQ(flags[static_cast<size_t>(snp - 1)], fails ? 10 : 0) << where;
    if (fails) {
      // The header appears on the screen once, ahead of the first failing SNP, and not at all when
      // none fails.
      if (failed == 0) expected_screen_lines += "             " + std::string(h2gc_msg::kHeader) + "\n";
      expected_screen_lines += "   H2_Test" + l.text + "\n";
      ++failed;
    }
  }
  EXPECT_NE(screen.find("\n Test of heritability of gene content\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find(expected_screen_lines), std::string::npos) << screen;
  const std::string count =
      "   Number of SNP with low heritability of gene content(<0.98) " + std::to_string(failed) + " elapsed time:";
  const size_t c = screen.find(count);
  EXPECT_NE(c, std::string::npos) << screen;
  if (c != std::string::npos) {
    // The elapsed time varies, so only its shape is checked: ten characters with the point at
    // index 6, leaving three decimals, followed by 33 characters of fixed text.
    const std::string tail = screen.substr(c + count.size(), 10 + 33);
    EXPECT_EQ(tail.substr(10), " see file h2_gc_test for details\n") << screen;
    EXPECT_EQ(tail[6], '.') << tail;
  }
  return failed;
}

TEST_F(H2GeneContent, PassPiecesAgainstNumpy) {
  const H2gcReference& ref = h2gc_reference(kRelated);
  load_h2gc_simulation(kRelated, false);
  const std::vector<int8_t> flags = h2gc_start_flags(h2gc_simulation(kRelated));
  ASSERT_EQ(flags[kSimMono], 3);
  sparse::densem a22i;
  // A22 is inverted once; the loop below changes only lambda, so the same inverse serves the three
  // heritabilities.
  create_inverse(a22i, genomic_a22_state().A22, genomic_matrices_state().A22i.which);
  const GenotypeMatrixView g = genomic_genotype_view();
  rt::Matrix<double> c;
  for (int v = 0; v < 3; ++v) {
    const double h = kH2gcHeritabilities[static_cast<size_t>(v)];
    // The variance ratio added to the equations: about 0.031 at h 0.97 and 0.010 at h 0.99.
    const double lambda = (1.0 - h) / h;
    double logdet = 0.0;
    test::capture_stdout([&] { h2gc_equations(a22i.a.ref(), lambda, c, logdet); });
    expect_near_relative(logdet, ref.logdet[static_cast<size_t>(v)], 1e-10, "log|C|");
    H2gcSnpValues values;
    h2gc_snp_pass(g, flags, c.ref(), logdet, lambda, 2, values);
    for (const auto& [snp, r] : ref.snps) {
      const size_t i = static_cast<size_t>(snp - 1);
      const std::string at = "SNP " + std::to_string(snp) + " h " + std::to_string(v + 1);
      expect_near_relative(values.mu[i], r.mu[static_cast<size_t>(v)], 1e-8, "mu " + at);
      expect_near_relative(values.sse[i], r.sse[static_cast<size_t>(v)], 1e-8, "SSE " + at);
      expect_near_absolute(values.logl[i], r.logl[static_cast<size_t>(v)],
                           h2gc_tolerances(ref, r, kRelatedRel)[static_cast<size_t>(v)], "L " + at);
    }
    for (const auto& [key, u] : ref.u) {
      if (key.second != v + 1) continue;
      const std::vector<double> s = h2gc_solutions(g, key.first - 1, c.ref());
      ASSERT_EQ(s.size(), u.size() + 1);
      // Solutions near 0 have no useful relative error, so the bound follows the largest one of
      // the SNP. The result has one element more than the reference, in front, hence s[j + 1].
      double scale = 0.0;
      for (double x : u) scale = std::max(scale, std::fabs(x));
      for (size_t j = 0; j < u.size(); ++j)
        EXPECT_LE(std::fabs(s[j + 1] - u[j]), 1e-8 * scale) << "u SNP " << key.first << " animal " << j + 1;
    }
  }
  // The all-missing SNP has values that are not finite.
  EXPECT_TRUE(std::isnan(ref.snps.at(kSimAllMissing + 1).logl[0]));
}

TEST_F(H2GeneContent, FileAgainstNumpyOnAnyTeamAndLayout) {
  const H2gcReference& ref = h2gc_reference(kRelated);
  load_h2gc_simulation(kRelated, false);
  const std::vector<int8_t> before = h2gc_start_flags(h2gc_simulation(kRelated));
  std::vector<int8_t> flags = before;
  check_h2gc_run(ref, flags, 1, kRelatedRel);
  EXPECT_EQ(flags[kSimMono], 3);

  // The library's dense A22-inverse is left as the inverse of A22.
  const rt::Matrix<double>& a22i = dense_a22i_state().dense_A22i;
  const rt::Matrix<double>& a22 = genomic_a22_state().A22.a;
  ASSERT_EQ(a22i.rows(), kSimGenotyped);
  // Takes the largest deviation of A22-inverse times A22 from the identity, so one wrong element
  // is enough to fail.
  double worst = 0.0;
  for (int i = 0; i < kSimGenotyped; ++i)
    for (int j = 0; j < kSimGenotyped; ++j) {
      double x = 0.0;
      for (int k = 0; k < kSimGenotyped; ++k) x += a22i(i, k) * a22(k, j);
      worst = std::max(worst, std::fabs(x - (i == j ? 1.0 : 0.0)));
    }
  EXPECT_LT(worst, 1e-10);

  // The same file, byte for byte, from the transposed store; on a team of
  // four the inversions round differently, within the same tolerances.
  const std::string first = test::read_file(std::string(kH2gcFile));
  // The reset clears A22 as well as the genotypes, so both are loaded again. The flags also
  // restart from the copy, because the first run wrote its 10s into them.
  reset_genomic_states();
  load_h2gc_simulation(kRelated, true);
  std::vector<int8_t> again = before;
  test::capture_stdout([&] { H2GC(again, 1); });
  EXPECT_EQ(test::read_file(std::string(kH2gcFile)), first);
  EXPECT_EQ(again, flags);
  again = before;
  check_h2gc_run(ref, again, 4, kRelatedRel);
  EXPECT_EQ(again, flags);
}

TEST_F(H2GeneContent, RandomGenotypesFailInheritedOnesPass) {
  // A22 of the inbred pedigree is ill conditioned (about 3e4): the explicit
  // inverses of the equations agree with numpy's solves a hundred times less
  // closely than on the related pedigree.
  const H2gcReference& ref = h2gc_reference(kInbred);
  load_h2gc_simulation(kInbred, false);
  std::vector<int8_t> flags = h2gc_start_flags(h2gc_simulation(kInbred));
  const std::vector<int8_t> before = flags;
  EXPECT_GE(check_h2gc_run(ref, flags, 3, kInbredRel), 2);
  EXPECT_EQ(flags[kSimRandom1], 10);
  EXPECT_EQ(flags[kSimRandom2], 10);
  // Counts SNPs that entered with flag 0 and kept it, leaving out the two random ones. The bound
  // of 240 out of at most 297 allows for some chance failures.
  int inherited_passing = 0;
  for (int i = 0; i < kSimSnps; ++i)
    if (i != kSimRandom1 && i != kSimRandom2 && before[static_cast<size_t>(i)] == 0)
      inherited_passing += flags[static_cast<size_t>(i)] == 0 ? 1 : 0;
  EXPECT_GT(inherited_passing, 240);
  EXPECT_EQ(flags[kSimAllMissing], 0);
  EXPECT_EQ(flags[kSimMono], 3);
}

TEST_F(H2GeneContent, DecisionRule) {
  const double crit = stats::kGeneContentCriticalValue;
  const double thr = kH2gcMaxThreshold;
  // Exact equality is intended: these are the single-precision values widened to double, so 0.98
  // reads 0.9800000190734863, and a plain double 0.98 would move the decision at the boundary.
  EXPECT_EQ(crit, 4.867771148681641);
  EXPECT_EQ(thr, 0.9800000190734863);
  EXPECT_EQ(kH2gcHeritabilities[0], 0.9700000286102295);
  EXPECT_EQ(kH2gcHeritabilities[2], 0.9900000095367432);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double h2_max, lr;
    bool fails;
  };
  const Case cases[] = {
      {0.5, crit, false},                       // LR at the critical value
      {0.5, std::nextafter(crit, 10.0), true},  // just above
      {thr, 100.0, false},                      // h2_max at the threshold
      {std::nextafter(thr, 0.0), 100.0, true},  // just below
      {0.0, 100.0, true},
      {1.0, 100.0, false},
      {0.5, 1.0, false},
      {nan, 100.0, false},
      {0.5, nan, false},
  };
  for (const Case& c : cases) EXPECT_EQ(h2gc_fails(c.h2_max, c.lr), c.fails) << c.h2_max << " " << c.lr;

  // Parabolas through the three heritabilities: the vertex inside, beyond 1
  // and below 0; a value that is not a number passes.
  const rt::Matrix<double> minv = h2gc_fit_inverse();
  // Three points determine a parabola, so the fit must return this vertex. With the vertex at 0.95
  // the value at h 0.97 is about top - 5000 * 0.02 * 0.02 = top - 2, and at h 0.99 about top - 8.
  auto parabola = [](double vertex, double top) {
    std::array<double, 3> l{};
    for (size_t v = 0; v < 3; ++v) {
      const double d = kH2gcHeritabilities[v] - vertex;
      l[v] = top - 5000.0 * d * d;
    }
    return l;
  };
  H2gcVerdict in = h2gc_judge(parabola(0.975, -10.0), minv);
  EXPECT_NEAR(in.h2_max, 0.975, 1e-7);
  EXPECT_DOUBLE_EQ(in.lr, 2.0 * (parabola(0.975, -10.0)[0] - parabola(0.975, -10.0)[1]));
  EXPECT_FALSE(in.fails);  // LR about 0.0024
  H2gcVerdict low = h2gc_judge(parabola(0.95, -10.0), minv);
  EXPECT_NEAR(low.h2_max, 0.95, 1e-7);
  EXPECT_GT(low.lr, crit);
  EXPECT_TRUE(low.fails);
  // A vertex outside the range of a heritability is brought back to its end: 1.2 becomes 1, which
  // cannot fail, and -0.3 becomes 0, which fails here with its large LR.
  EXPECT_EQ(h2gc_judge(parabola(1.2, 3.0), minv).h2_max, 1.0);
  const H2gcVerdict below = h2gc_judge(parabola(-0.3, 3.0), minv);
  EXPECT_EQ(below.h2_max, 0.0);
  EXPECT_TRUE(below.fails);
  const H2gcVerdict n = h2gc_judge({nan, nan, nan}, minv);
  EXPECT_TRUE(std::isnan(n.h2_max));
  EXPECT_TRUE(std::isnan(n.lr));
  EXPECT_FALSE(n.fails);
}

TEST_F(H2GeneContent, LineLayout) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The values cover the switch of notation at ten significant digits: 0.05 and 1.0e10 need an
  // exponent, while 0 stays in fixed form.
  const std::string line =
      rt::format_string(rt::cached_format(kH2gcLineFormat),
                        rt::out_items(int64_t{7}, -26.858183454653201, 0.05, 0.0, 1.0e10, nan, h2gc_msg::kFail));
  EXPECT_EQ(line,
            "         7     -26.85818345         0.5000000000E-01      0.000000000         0.1000000000E+11 "
            "                 NaN ***");
  // The other side of the switch: 0.1 and 9999999999 still fit the fixed form, but -0.09999999999
  // just misses it. 123456789.0123 loses the decimals beyond ten digits.
  const std::string big = rt::format_string(
      rt::cached_format(kH2gcLineFormat),
      rt::out_items(int64_t{12345}, 123456789.0123, 9999999999.0, 0.1, -0.09999999999, 1.0, h2gc_msg::kPass));
  EXPECT_EQ(big,
            "     12345      123456789.0          9999999999.         0.1000000000        -0.9999999999E-01 "
            "     1.000000000     ok");
}

TEST_F(H2GeneContent, SexChromosomeSnpsSkippedAndRestored) {
  const H2gcSimulation& sim = h2gc_simulation(kInbred);
  load_h2gc_simulation(kInbred, false);
  GenomicMapState& m = genomic_map_state();
  // Puts the two random SNPs on chromosome 30 and the others on 1, so declaring 30 the sex
  // chromosome masks exactly the SNPs known to fail.
  for (int32_t i = 0; i < kSimSnps; ++i)
    m.map_table.push_back({i + 1, (i == kSimRandom1 || i == kSimRandom2) ? 30 : 1, i + 1});
  genomic_options_state().sex_chr = 30;
  std::vector<int8_t> flags = h2gc_start_flags(sim);
  const std::string screen = test::capture_stdout([&] { H2GC(flags, 2); });
  // Without masking these SNPs end with 10, as the test on random genotypes shows; 0 here means
  // they were skipped and their mask was taken off again.
  EXPECT_EQ(flags[kSimRandom1], 0);
  EXPECT_EQ(flags[kSimRandom2], 0);
  EXPECT_NE(screen.find("SNPs from sex chr were MASKED for checks on Parentage conflicts or HWE: 2\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("SNPs from sex chr were UNMASKED for checks on Parentage conflicts or HWE: 2\n"),
            std::string::npos)
      << screen;
  std::string header;
  const std::vector<H2gcFileLine> lines = h2gc_file_lines(test::read_file(std::string(kH2gcFile)), header);
  EXPECT_EQ(lines.size(), h2gc_reference(kInbred).snps.size() - 2);
  for (const H2gcFileLine& l : lines) {
    EXPECT_NE(l.snp, kSimRandom1 + 1);
    EXPECT_NE(l.snp, kSimRandom2 + 1);
  }
}

TEST_F(H2GeneContent, NoFailingSnp) {
  const H2gcReference& ref = h2gc_reference(kInbred);
  load_h2gc_simulation(kInbred, false);
  std::vector<int8_t> flags = h2gc_start_flags(h2gc_simulation(kInbred));
  size_t in_use = 0;
  for (const auto& [snp, r] : ref.snps) {
    // A nonzero flag from another check keeps a SNP out of the test and of the file, which is why
    // the file is expected to hold in_use lines.
    if (r.fails) flags[static_cast<size_t>(snp - 1)] = 1;  // removed by an earlier check
    else ++in_use;
  }
  const std::vector<int8_t> before = flags;
  const std::string screen = test::capture_stdout([&] { H2GC(flags, 3); });
  EXPECT_EQ(flags, before);
  EXPECT_EQ(screen.find("H2_Test"), std::string::npos) << screen;
  EXPECT_EQ(screen.find(std::string(h2gc_msg::kHeader)), std::string::npos) << screen;
  EXPECT_NE(screen.find("   Number of SNP with low heritability of gene content(<0.98) 0 elapsed time:"),
            std::string::npos)
      << screen;
  std::string header;
  const std::vector<H2gcFileLine> lines = h2gc_file_lines(test::read_file(std::string(kH2gcFile)), header);
  EXPECT_EQ(lines.size(), in_use);
  for (const H2gcFileLine& l : lines) EXPECT_EQ(l.status, "ok") << l.text;
}

TEST_F(H2GeneContent, StopsWithoutDenseA22BeforeAnyChange) {
  const H2gcSimulation& sim = h2gc_simulation(kRelated);
  fill_store(sim.rows, false, kSimFirst);  // genotypes but no A22
  std::vector<int8_t> flags = h2gc_start_flags(sim);
  const std::vector<int8_t> before = flags;
  const std::string out = test::expect_stop([&] { H2GC(flags, 1); });
  // The message starts at position 1, after a single leading character of the output.
  EXPECT_EQ(out.find(std::string(h2gc_msg::kNoA22)), 1u) << out;
  EXPECT_NE(out.find("h2_gene_content"), std::string::npos);
  EXPECT_EQ(flags, before);
  EXPECT_FALSE(std::filesystem::exists(std::string(kH2gcFile)));
  // An inverse without rows shows that the stop came before the matrix was built, just as the
  // flags and the missing file show that nothing else was begun.
  EXPECT_EQ(dense_a22i_state().dense_A22i.rows(), 0);
}

}  // namespace
}  // namespace orvex::genomic
