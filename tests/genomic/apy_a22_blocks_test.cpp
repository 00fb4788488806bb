// The APY blocks of A22 and their statistics against a brute-force A22 from
// the tabular rules of the pedigree area (an independent computation): every
// builder's blocks, the five block sums, the report byte for byte, team
// independence, the hand cases, and the metafounder twins against A with Gamma.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "genomic/apy_a22_blocks.h"
#include "genomic/dense_a22.h"
#include "genomic/genomic_inbreeding.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/matrix_info.h"
#include "pedigree/inbreeding_ml.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

namespace rt = orvex::runtime;

using ApyParents = std::vector<std::pair<int32_t, int32_t>>;

// Pedigree, genotyped codes (genotype order) and core flags of one case.
struct ApyCase {
  // Entry k - 1 holds the two parent codes of animal k, and 0 stands for an unknown parent. In the
  // metafounder test the codes above the number of animals are metafounders.
  ApyParents parents;
  // These are animal codes from 1. The place in this list, also counted from 1, is the genotype
  // position that perm and iperm speak of.
  std::vector<int32_t> genid;
  // Runs parallel to genid and not to parents: flag i belongs to the animal with code genid[i].
  std::vector<uint8_t> core;
};

// The builders take the pedigree, genotype codes and options from global states, so the fixture
// resets those states before and after each test. A case is put in place by set_case for the
// states and make_apy for the blocks, and both must get the same core flags and genotype count.
// The reference values come from a22_apy, which uses the tabular relationship matrix instead of
// the builders, and block_sums and block_misfit then compare against it.
class ApyA22Blocks : public ::testing::Test {
 protected:
  void SetUp() override { reset_genomic_states(); }
  // Closing the unit here also covers a test body that returned early at a failed ASSERT.
  void TearDown() override {
    rt::close_unit(kUnit);
    reset_genomic_states();
  }
  static constexpr int kUnit = 78;

  static void set_case(const ApyCase& c) {
    GenomicPedigree& gp = genomic_pedigree();
    const int32_t n = static_cast<int32_t>(c.parents.size());
    // One row per animal: its code, its two parents and its genotype position. The last column
    // stays 0 for animals that are not genotyped.
    gp.ped = rt::Matrix<int32_t>(n, 4, 0);
    for (int32_t k = 1; k <= n; ++k) {
      gp.ped(k - 1, 0) = k;
      gp.ped(k - 1, 1) = c.parents[static_cast<size_t>(k - 1)].first;
      gp.ped(k - 1, 2) = c.parents[static_cast<size_t>(k - 1)].second;
    }
    // Inverts genid into the last column. With genid {3, 5, 4}, animal 3 gets 1, animal 5 gets 2
    // and animal 4 gets 3. A code that occurred twice would keep just its later position.
    for (size_t i = 0; i < c.genid.size(); ++i) gp.ped(c.genid[i] - 1, 3) = static_cast<int32_t>(i + 1);
    // One slot more than there are animals, so that the codes 1..n can index the vector directly.
    gp.f.assign(static_cast<size_t>(n) + 1, 0.0);
    GenotypeStore& gs = genomic_genotype_store();
    gs.n_genotyped = static_cast<int32_t>(c.genid.size());
    gs.GenId = c.genid;
    gs.n_non_genotyped = n - gs.n_genotyped;
  }

  // The split of `core`, blocks zero except the upper triangle of Gpp, which
  // holds a mark that no block builder may change.
  static apy_structure make_apy(const std::vector<uint8_t>& core) {
    apy_structure apy;
    const int32_t ngen = static_cast<int32_t>(core.size());
    apy.nGen = ngen;
    apy.is_proven = core;
    apy.perm = std::vector<int32_t>(core.size());
    apy.iperm = std::vector<int32_t>(core.size());
    // Adds up the flags themselves, so they have to be 0 or 1. A flag of 2 would count twice here,
    // while the loop below gives that animal a single position.
    for (int32_t i = 0; i < ngen; ++i) apy.nCore += core[static_cast<size_t>(i)];
    apy.nYoung = ngen - apy.nCore;
    // The two counters hand out positions from 1: core animals take 1..nCore and the others nCore
    // + 1..nGen, with genotype order kept inside each group. Flags {0, 1, 1} give perm {3, 1, 2}
    // and iperm {2, 3, 1}.
    int32_t p = 0, y = apy.nCore;
    for (int32_t i = 0; i < ngen; ++i) {
      const int32_t pos = core[static_cast<size_t>(i)] != 0 ? ++p : ++y;
      (*apy.perm)[static_cast<size_t>(i)] = pos;
      (*apy.iperm)[static_cast<size_t>(pos - 1)] = i + 1;
    }
    apy.Gpp = rt::Matrix<double>(apy.nCore, apy.nCore, 0.0);
    for (int32_t j = 1; j < apy.nCore; ++j)
      for (int32_t i = 0; i < j; ++i) (*apy.Gpp)(i, j) = 7.0;
    apy.Gpy.allocate(apy.nCore, apy.nYoung);
    // Gyy has one value per non-core animal. The relationships between two different non-core
    // animals have no block at all, so they can be checked through the sums alone.
    apy.Gyy = std::vector<double>(static_cast<size_t>(apy.nYoung), 0.0);
    return apy;
  }

  // A22 in APY order from A by the tabular rules (with Gamma when given).
  static std::vector<double> a22_apy(const ApyCase& c, const apy_structure& apy,
                                     const std::vector<double>& gamma = {}, int32_t g = 0) {
    // Flattened to first parent, second parent, animal after animal, the form the tabular routine
    // takes.
    std::vector<int32_t> pairs;
    for (const auto& [s, d] : c.parents) {
      pairs.push_back(s);
      pairs.push_back(d);
    }
    // The g metafounders follow the animals and take the last g rows and columns. Eight animals
    // with two metafounders give N = 10, with the metafounders as codes 9 and 10.
    const int64_t N = static_cast<int64_t>(c.parents.size()) + g;
    std::vector<double> A(static_cast<size_t>(N * N));
    pedigree::tabular_relationship_matrix(pairs, A, N, gamma, g);
    const size_t m = c.genid.size();
    std::vector<double> out(m * m);
    for (size_t i = 0; i < m; ++i)
      for (size_t j = 0; j < m; ++j) {
        // Goes from APY position to genotype position by iperm, then to the animal code by genid,
        // and last to a row counted from 0. With genid {3, 5, 4} and core flags {1, 0, 1}, iperm
        // is {1, 3, 2}, so i = 1 leads to genotype 3, animal 4 and row 3.
        const int64_t a = c.genid[static_cast<size_t>((*apy.iperm)[i] - 1)] - 1;
        const int64_t b = c.genid[static_cast<size_t>((*apy.iperm)[j] - 1)] - 1;
        out[i + j * m] = A[static_cast<size_t>(a + b * N)];
      }
    return out;
  }

  // The five block sums in ApyBlock order, by plain loops over A22.
  static std::array<double, 5> block_sums(const std::vector<double>& a, int32_t ngen, int32_t nCore) {
    std::array<double, 5> s{};
    // Both triangles are visited, so each off-diagonal pair counts twice. A non-core son of a core
    // animal with relationship 0.5 adds 1.0 to offd_py, which is why the average of that block
    // divides by 2 nCore nYoung.
    for (int32_t i = 0; i < ngen; ++i)
      for (int32_t j = 0; j < ngen; ++j) {
        const double v = a[static_cast<size_t>(i + j * ngen)];
        // In APY order the core animals come first, so comparing a position with nCore is enough
        // to tell the group.
        const bool pi = i < nCore, pj = j < nCore;
        if (i == j) s[pi ? diag_pp : diag_yy] += v;
        else if (pi && pj) s[offd_pp] += v;
        else if (!pi && !pj) s[offd_yy] += v;
        else s[offd_py] += v;
      }
    return s;
  }

  // Largest misfit of lower Gpp, Gpy and Gyy against times x A22, with the
  // upper Gpp still the mark (or, for `full`, the mark plus times x A22).
  static double block_misfit(const apy_structure& apy, const std::vector<double>& a, double times, bool full) {
    const int32_t nc = apy.nCore, ng = apy.nCore + apy.nYoung;
    double worst = 0.0;
    // The expected element in APY order. The reference is stored by columns, so its column stride
    // is the whole ng and not the size of a block.
    const auto at = [&](int32_t i, int32_t j) { return times * a[static_cast<size_t>(i + j * ng)]; };
    for (int32_t j = 0; j < nc; ++j)
      for (int32_t i = 0; i < nc; ++i) {
        // A builder of both triangles adds to what it finds and does not overwrite it. With
        // relationship 0.5 and times = 2 the upper element must therefore be 7 + 1 = 8, and for
        // the other builders it must still be 7.
        const double want = i >= j ? at(i, j) : full ? 7.0 + at(i, j) : 7.0;
        worst = std::max(worst, std::abs((*apy.Gpp)(i, j) - want));
      }
    for (int32_t l = 0; l < apy.nYoung; ++l) {
      // Non-core animal l sits at APY position nc + l, both counted from 0, so column l of Gpy is
      // compared with column nc + l of the reference.
      for (int32_t j = 0; j < nc; ++j) worst = std::max(worst, std::abs(apy.Gpy.ref()(j, l) - at(j, nc + l)));
      worst = std::max(worst, std::abs((*apy.Gyy)[static_cast<size_t>(l)] - at(nc + l, nc + l)));
    }
    return worst;
  }
};

// 70 animals, parents first, with unknown parents, full-sib and parent-progeny
// matings and a selfing; 30 genotyped in scrambled order, a random core.
ApyCase generated_case() {
  ApyCase c;
  // The first eight animals are founders, which gives the later draws some parents to choose from.
  c.parents.assign(8, {0, 0});
  // The state starts from a constant and unsigned arithmetic wraps modulo 2^32, so the same case
  // comes out on each run. All draws share this state: one draw more or less anywhere shifts
  // everything that follows, including the core flags.
  uint32_t x = 2718281u;
  auto next = [&](uint32_t below) {
    x = x * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so they are shifted out before
    // the remainder is taken.
    return (x >> 9) % below;
  };
  for (int32_t k = 9; k <= 70; ++k) {
    // Drawing from 1..k - 1 keeps both parents ahead of their progeny, the order in which the
    // tabular rules can fill the matrix.
    const int32_t s = 1 + static_cast<int32_t>(next(static_cast<uint32_t>(k - 1)));
    const int32_t d = 1 + static_cast<int32_t>(next(static_cast<uint32_t>(k - 1)));
    if (k % 11 == 0) c.parents.push_back({0, d});
    else if (k == 33) c.parents.push_back({s, s});
    else c.parents.push_back({s, d});
  }
  std::vector<int32_t> codes(70);
  for (int32_t k = 0; k < 70; ++k) codes[static_cast<size_t>(k)] = k + 1;
  // A shuffle from the back that swaps elements within the list, so the codes remain a permutation
  // of 1..70 and the 30 taken below are distinct.
  for (int32_t k = 69; k > 0; --k)
    std::swap(codes[static_cast<size_t>(k)], codes[next(static_cast<uint32_t>(k + 1))]);
  c.genid.assign(codes.begin(), codes.begin() + 30);
  // About one animal in three becomes core. The number is not fixed, so the test that uses the
  // case asserts its range first.
  for (size_t i = 0; i < 30; ++i) c.core.push_back(next(3) == 0 ? 1 : 0);
  return c;
}

using Builder = std::function<void(apy_structure&, double, int)>;

// Wraps each routine to one signature of blocks, weight w and thread count, so a single loop can
// run them all. The two flags select what the loop may expect of the upper Gpp and of the sums.
struct NamedBuilder {
  std::string name;
  Builder run;
  bool full_gpp;  // both triangles of Gpp
  bool sums;      // writes the block statistics
};

std::vector<NamedBuilder> builders() {
  return {
      {"APY1", [](apy_structure& a, double w, int t) { CREATEA22COLLEAU2_APY1(a, w, t); }, true, true},
      {"APY2", [](apy_structure& a, double w, int t) { CREATEA22COLLEAU2_APY2(a, w, t); }, true, true},
      {"APY", [](apy_structure& a, double w, int t) { CREATEA22COLLEAU2_APY(a, w, t); }, true, false},
      {"BLOCK_APY", [](apy_structure& a, double w, int t) { CREATEA22COLLEAU2_BLOCK_APY(a, w, t); }, false, true},
      {"BLOCK_APY2 empty",
       [](apy_structure& a, double w, int t) {
         // A new empty record for each call, so nothing computed by an earlier run can be taken
         // over.
         reduced_pedigree r;
         CREATEA22COLLEAU2_BLOCK_APY2(a, w, r, t);
       },
       false, false},
      {"BLOCK_APY2 after statistics",
       [](apy_structure& a, double w, int t) {
         reduced_pedigree& r = genomic_redped_state().redped;
         // The statistics go into a copy, because OBTAINVALUES_APY writes sums and averages. The
         // structure under test then shows just what the block builder did, while the record r
         // carries the reduced pedigree over to it.
         apy_structure stats = a;
         OBTAINVALUES_APY(stats, r, t);
         CREATEA22COLLEAU2_BLOCK_APY2(a, w, r, t);
       },
       false, false},
  };
}

TEST_F(ApyA22Blocks, EveryBuilderAddsA22IntoTheBlocksAndGivesItsSums) {
  const ApyCase c = generated_case();
  set_case(c);
  genomic_options_state().msg = 1;
  // Kept unchanged as the template: each run starts from a copy, and the comparisons for "nothing
  // changed" go against it.
  const apy_structure fresh = make_apy(c.core);
  const int32_t ngen = 30, nc = fresh.nCore;
  // The bounds make sure that both groups have several animals. With fewer than two in a group,
  // the off-diagonal averages would divide by zero and become NaN.
  ASSERT_GT(nc, 3);
  ASSERT_LT(nc, 27);
  const std::vector<double> a = a22_apy(c, fresh);
  const std::array<double, 5> want = block_sums(a, ngen, nc);
  double total = 0.0;
  for (const double v : want) total += v;
  // The tolerance is relative for large values and absolute for small ones: a reference of 200
  // allows 2e-7, one of 0.5 allows 1e-9.
  const auto close = [](double got, double ref) {
    return std::abs(got - ref) <= 1e-9 * std::max(1.0, std::abs(ref));
  };
  const auto check_sums = [&](const apy_structure& apy) {
    for (int b = 0; b < 5; ++b)
      EXPECT_TRUE(close(apy.sumA22[static_cast<size_t>(b)], want[static_cast<size_t>(b)]))
          << b << " " << apy.sumA22[static_cast<size_t>(b)] << " " << want[static_cast<size_t>(b)];
    EXPECT_TRUE(close(apy.sum_all_A22, total));
    EXPECT_TRUE(close(apy.avg_diag_A22, (want[diag_pp] + want[diag_yy]) / ngen));
    // The five sums cover the whole matrix, so taking off the two diagonal sums leaves the
    // off-diagonal total over 30 x 30 - 30 = 870 elements.
    EXPECT_TRUE(close(apy.avg_offd_A22, (total - want[diag_pp] - want[diag_yy]) / (ngen * ngen - ngen)));
    EXPECT_TRUE(close(apy.avgA22[offd_py], want[offd_py] / (2.0 * nc * (ngen - nc))));
    EXPECT_TRUE(close(apy.avgA22[offd_yy], want[offd_yy] / (double(ngen - nc) * (ngen - nc) - (ngen - nc))));
  };
  {
    apy_structure apy = fresh;
    reduced_pedigree r;
    const std::string out = test::capture_stdout([&] { OBTAINVALUES_APY(apy, r, 3); });
    check_sums(apy);
    // The statistics pass must leave the blocks alone, here seen on Gpp with its zeros and marks.
    EXPECT_EQ(apy.Gpp, fresh.Gpp);
    EXPECT_EQ(r.genid.size(), 30u);
    // The report: the seven lines, from the brute-force sums.
    std::string report = std::string(kA22PreciseStatistics) + "\n";
    // Takes one value for the total and two for a block. The format allows two numbers and ends
    // after the first when there is no second.
    const auto line = [&](std::string_view label, auto... v) {
      report += rt::fmt("(a,2es14.6)", label, v...) + "\n";
    };
    line(kA22StatSum, apy.sum_all_A22);
    line(kA22StatDiagPp, apy.sumA22[diag_pp], apy.avgA22[diag_pp]);
    line(kA22StatOffdPp, apy.sumA22[offd_pp], apy.avgA22[offd_pp]);
    line(kA22StatOffdPy, apy.sumA22[offd_py], apy.avgA22[offd_py]);
    line(kA22StatDiagYy, apy.sumA22[diag_yy], apy.avgA22[diag_yy]);
    line(kA22StatOffdYy, apy.sumA22[offd_yy], apy.avgA22[offd_yy]);
    // The report is compared as the tail of the output, because timing lines with varying numbers
    // come before it. The size has to be asserted first: with a shorter output the unsigned
    // difference below would wrap.
    ASSERT_GE(out.size(), report.size());
    EXPECT_EQ(out.substr(out.size() - report.size()), report) << out;
  }
  for (const NamedBuilder& b : builders()) {
    SCOPED_TRACE(b.name);
    apy_structure one = fresh, eight = fresh;
    test::capture_stdout([&] { b.run(one, 1.0, 1); });
    test::capture_stdout([&] { b.run(eight, 1.0, 8); });
    EXPECT_LT(block_misfit(one, a, 1.0, b.full_gpp), 1e-12);
    // Exact equality, not a tolerance: the result may not depend on how the work is divided among
    // threads, not even in the last bit.
    EXPECT_EQ(one, eight);
    // Must come before the second call on the same structure, so that the sums are those of a
    // single run.
    if (b.sums) check_sums(one);
    // A second call adds A22 again; with w = 0 nothing changes.
    test::capture_stdout([&] { b.run(one, 1.0, 3); });
    EXPECT_LT(block_misfit(one, a, 2.0, b.full_gpp), 1e-12);
    // Starts again from the template, since by now the first structure holds A22 twice.
    apy_structure zero = fresh;
    test::capture_stdout([&] { b.run(zero, 0.0, 2); });
    EXPECT_EQ(zero.Gpp, fresh.Gpp);
    EXPECT_EQ(zero.Gpy, fresh.Gpy);
    EXPECT_EQ(zero.Gyy, fresh.Gyy);
  }
}

TEST_F(ApyA22Blocks, HandCases) {
  // 1, 2 unrelated founders; 3, 4 full sibs of them; 5 a founder; 6 son of core 3.
  const ApyParents parents = {{0, 0}, {0, 0}, {1, 2}, {1, 2}, {0, 0}, {3, 5}};
  // The total is the sum of the five values in sums, written out so that sum_all_A22 is checked by
  // itself.
  struct Case {
    std::string name;
    std::vector<int32_t> genid;
    std::vector<uint8_t> core;
    std::array<double, 5> sums;  // ApyBlock order
    double total;
  };
  const double nan = std::nan("");
  // The sums stand in the order diag_pp, diag_yy, offd_pp, offd_yy, offd_py. In "core full sibs"
  // animals 3 and 4 are core with relationship 0.5, counted in both triangles, so offd_pp is 1.
  // The diagonals give 2 for the core and 1 for animal 5, and the total is 4.
  const std::vector<Case> cases = {
      {"unrelated founders", {1, 2, 5}, {1, 0, 1}, {2.0, 1.0, 0.0, 0.0, 0.0}, 3.0},
      {"core full sibs", {3, 5, 4}, {1, 0, 1}, {2.0, 1.0, 1.0, 0.0, 0.0}, 4.0},
      {"noncore son of core", {3, 6}, {1, 0}, {1.0, 1.0, 0.0, 0.0, 1.0}, 3.0},
      {"noncore full sibs", {4, 3, 5}, {0, 0, 1}, {1.0, 2.0, 0.0, 1.0, 0.0}, 4.0},
      {"no core", {3, 4}, {0, 0}, {0.0, 2.0, 0.0, 1.0, 0.0}, 3.0},
  };
  for (const Case& hc : cases) {
    SCOPED_TRACE(hc.name);
    set_case({parents, hc.genid, hc.core});
    for (int b = 0; b < 3; ++b) {
      apy_structure apy = make_apy(hc.core);
      reduced_pedigree r;
      // The first routine runs with weight 0, which shows that the weight scales what goes into
      // the blocks but not the statistics.
      const double w = b == 0 ? 0.0 : 1.0;
      test::capture_stdout([&] {
        if (b == 0) CREATEA22COLLEAU2_BLOCK_APY(apy, w, 2);
        else if (b == 1) CREATEA22COLLEAU2_APY1(apy, w, 2);
        else OBTAINVALUES_APY(apy, r, 2);
      });
      for (int k = 0; k < 5; ++k)
        EXPECT_DOUBLE_EQ(apy.sumA22[static_cast<size_t>(k)], hc.sums[static_cast<size_t>(k)]) << b << k;
      EXPECT_DOUBLE_EQ(apy.sum_all_A22, hc.total);
      const apy_structure fresh = make_apy(hc.core);
      if (w == 0.0) {
        EXPECT_EQ(apy.Gpp, fresh.Gpp);
        EXPECT_EQ(apy.Gpy, fresh.Gpy);
        EXPECT_EQ(apy.Gyy, fresh.Gyy);
      }
      // One core animal has no core pair, so the average is 0 / 0 and NaN is the expected result.
      if (apy.nCore == 1) {
        EXPECT_TRUE(std::isnan(apy.avgA22[offd_pp]));
      }
      // Without core animals both the core diagonal and the core by non-core block are empty, and
      // both averages are 0 / 0.
      if (apy.nCore == 0) {
        EXPECT_TRUE(std::isnan(apy.avgA22[diag_pp]));
        EXPECT_TRUE(std::isnan(apy.avgA22[offd_py]));
      }
      (void)nan;
    }
  }
}

TEST_F(ApyA22Blocks, ReportOfTheFullSibsByteForByte) {
  // Full sibs 3 and 4 are core and founder 5 is the one non-core animal, so the last line of the
  // report has the sum 0 and the average NaN.
  set_case({{{0, 0}, {0, 0}, {1, 2}, {1, 2}, {0, 0}}, {3, 5, 4}, {1, 0, 1}});
  genomic_options_state().msg = 1;
  apy_structure apy = make_apy({1, 0, 1});
  // The weight 0.05 must not show in the report, which is about A22 itself, but it does show in
  // the blocks checked below.
  const std::string out = test::capture_stdout([&] { CREATEA22COLLEAU2_BLOCK_APY(apy, 0.05, 1); });
  const std::string report =
      "   precise statistics of A22\n"
      "   sum_A22                    4.000000E+00\n"
      "   sum_diag_pp & avg_diag_pp  2.000000E+00  1.000000E+00\n"
      "   sum_offd_pp & avg_offd_pp  1.000000E+00  5.000000E-01\n"
      "   sum_offd_py & avg_offd_py  0.000000E+00  0.000000E+00\n"
      "   sum_diag_yy & avg_diag_yy  1.000000E+00  1.000000E+00\n"
      "   sum_offd_yy & avg_offd_yy  0.000000E+00           NaN\n";
  ASSERT_GE(out.size(), report.size());
  EXPECT_EQ(out.substr(out.size() - report.size()), report) << out;
  EXPECT_NE(out.find(kA22StoredBlocks), std::string::npos);
  EXPECT_NE(out.find(kA22InbreedingTime), std::string::npos);
  // Core position 2 is animal 4 and position 1 is animal 3, so the lower element is the weight
  // times their relationship of 0.5.
  EXPECT_DOUBLE_EQ((*apy.Gpp)(1, 0), 0.05 * 0.5);
  EXPECT_DOUBLE_EQ((*apy.Gpp)(0, 1), 7.0);
}

TEST_F(ApyA22Blocks, MetafounderTwinsAgainstAWithGamma) {
  // Animals 1..8, metafounders 9 and 10.
  const std::string file = "1 9 9\n2 9 10\n3 10 10\n4 1 2\n5 4 3\n6 4 5\n7 2 3\n8 6 7\n";
  const ApyParents parents = {{9, 9}, {9, 10}, {10, 10}, {1, 2}, {4, 3}, {4, 5}, {2, 3}, {6, 7}};
  const std::vector<double> gamma = {0.6, 0.2, 0.2, 0.4};
  // The flags follow genotype order, so animals 2, 6 and 7 are core and 8, 5 and 3 are non-core.
  const ApyCase c{parents, {8, 2, 6, 5, 7, 3}, {0, 1, 1, 0, 1, 0}};
  // The global pedigree gets a lone founder, because the animals of this test reach the builders
  // through subp. The call also empties the genotype store, so the count and codes have to be set
  // after it.
  set_case({{{0, 0}}, {}, {}});
  genomic_genotype_store().n_genotyped = 6;
  genomic_genotype_store().GenId = c.genid;
  metafounder_setup mf;
  mf.n = 8;
  mf.Gamma = rt::Matrix<double>::from_rows({{0.6, 0.2}, {0.2, 0.4}});
  const apy_structure fresh = make_apy(c.core);
  std::vector<int32_t> pairs;
  for (const auto& [s, d] : parents) {
    pairs.push_back(s);
    pairs.push_back(d);
  }
  std::vector<double> A(100);
  pedigree::tabular_relationship_matrix(pairs, A, 10, gamma, 2);
  // The step of 11 walks down the diagonal of the 10 x 10 matrix, and F is the diagonal less 1.
  // Animal 1 has metafounder 9 as both parents, so its diagonal is 1 + 0.6 / 2 = 1.3 and F is 0.3.
  // Metafounder 9 has 0.6 and gets -0.4. Slot 0 is a filler that lets codes index the vector.
  for (int32_t k = 0; k <= 10; ++k) mf.F.push_back(k == 0 ? 0.0 : A[static_cast<size_t>((k - 1) * 11)] - 1.0);
  const std::vector<double> a = a22_apy(c, fresh, gamma, 2);
  const std::array<double, 5> want = block_sums(a, 6, fresh.nCore);
  test::TempDir dir;
  std::ofstream(dir.file("ped")) << file;
  ASSERT_EQ(rt::open_unit(kUnit, rt::OpenOptions::old_for_reading(dir.file("ped"))), 0);
  pedigree::SUBPEDIGREE subp;
  // Needs the open unit and the finished mf.F. The subpedigree is extracted once and then shared
  // by all four runs below.
  test::capture_stdout([&] { extract_subpedigree_mf(kUnit, 8, c.genid, mf.F, subp, &mf.Gamma); });
  for (const bool block : {false, true}) {
    SCOPED_TRACE(block);
    apy_structure one = fresh, eight = fresh;
    const auto run = [&](apy_structure& apy, int t) {
      test::capture_stdout([&] {
        if (block) CREATEA22COLLEAU2_BLOCK_APYMF(mf, subp, apy, 1.0, t);
        else CREATEA22COLLEAU2_APY1MF(mf, subp, apy, 1.0, t);
      });
    };
    run(one, 1);
    run(eight, 8);
    EXPECT_EQ(one, eight);
    // The APY1 twin fills both triangles of Gpp and the block twin just the lower one, hence the
    // negated flag.
    EXPECT_LT(block_misfit(one, a, 1.0, !block), 1e-12);
    for (int b = 0; b < 5; ++b)
      EXPECT_NEAR(one.sumA22[static_cast<size_t>(b)], want[static_cast<size_t>(b)], 1e-12) << b;
  }
}

// Lines of the runs at message levels 0 and 151: BLOCK_APY2 on a filled
// record writes only its timing and team lines; the statistics write the
// banner and one line per reduced animal before the inbreeding timing.
TEST_F(ApyA22Blocks, LinesAtMessageLevels) {
  set_case({{{0, 0}, {0, 0}, {1, 2}, {1, 2}, {0, 0}}, {3, 5, 4}, {1, 0, 1}});
  apy_structure apy = make_apy({1, 0, 1});
  genomic_options_state().msg = 151;
  // The shared record is filled here and handed to the block builder further down, so the order of
  // the two calls matters.
  const std::string stats = test::capture_stdout([&] { OBTAINVALUES_APY(apy, genomic_redped(), 2); });
  const size_t banner = stats.find(std::string(kA22StatsAlternative) + "\n");
  const size_t timing = stats.find(kA22InbreedingTime);
  ASSERT_NE(banner, std::string::npos) << stats;
  ASSERT_NE(timing, std::string::npos) << stats;
  // Reduced animals 1..4 (the parents first), each line: old code, F, code, sire, dam.
  EXPECT_NE(stats.find(rt::list_fmt(4, 0.0, 4, 1, 2)), std::string::npos) << stats;
  EXPECT_LT(banner, timing);
  EXPECT_NE(stats.find(kA22StatsOpenMpTime), std::string::npos);
  EXPECT_NE(stats.find(rt::fmt("(a,2(i0,1x))", kA22Threads, 1, 2)), std::string::npos) << stats;
  genomic_options_state().msg = 0;
  const std::string blend =
      test::capture_stdout([&] { CREATEA22COLLEAU2_BLOCK_APY2(apy, 1.0, genomic_redped(), 2); });
  // Two line ends mean that nothing was printed besides the timing and team lines, in particular
  // no inbreeding lines.
  ASSERT_EQ(std::count(blend.begin(), blend.end(), '\n'), 2) << blend;
  // A reverse search limited to position 0 succeeds just when the output begins with this text.
  EXPECT_EQ(blend.rfind(kA22OpenMpTime, 0), 0u) << blend;
  EXPECT_NE(blend.find("\n" + rt::fmt("(a,2(i0,1x))", kA22Threads, 1, 2) + "\n"), std::string::npos) << blend;
  // The statistics did not add to the blocks, so this is one blend with weight 1 of the full sib
  // relationship 0.5.
  EXPECT_DOUBLE_EQ((*apy.Gpp)(1, 0), 0.5);
}

// With the external inbreeding file the non-core diagonal comes from it
// (non-core animal 3 given F = 0.25, core founder 5 none), and the timing
// line still names Meuwissen and Luo.
TEST_F(ApyA22Blocks, ExternalInbreedingFile) {
  // Genotype 1 is animal 3, non-core, and genotype 2 is founder 5, core.
  set_case({{{0, 0}, {0, 0}, {1, 2}, {1, 2}, {0, 0}}, {3, 5}, {0, 1}});
  test::TempDir dir;
  std::ofstream(dir.file("inb")) << "3 0.25\n";
  GenomicOptions& o = genomic_options_state();
  o.read_external_inbreeding = true;
  o.inbreeding_file = dir.file("inb");
  for (int b = 0; b < 2; ++b) {
    apy_structure apy = make_apy({0, 1});
    reduced_pedigree r;
    const std::string out = test::capture_stdout([&] {
      if (b == 0) CREATEA22COLLEAU2_BLOCK_APY(apy, 1.0, 1);
      else OBTAINVALUES_APY(apy, r, 1);
    });
    // Closed after each round so that the second routine starts with the unit free.
    rt::close_unit(kInbreedingUnit);
    EXPECT_NE(out.find(std::string(kA22ExternalInbreeding) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(kA22InbreedingTime), std::string::npos) << out;
    // Founder 5 is not in the file and counts with F = 0, while animal 3 counts with 1 + 0.25.
    EXPECT_DOUBLE_EQ(apy.sumA22[diag_pp], 1.0);
    EXPECT_DOUBLE_EQ(apy.sumA22[diag_yy], 1.25);
    if (b == 0) {
      EXPECT_DOUBLE_EQ((*apy.Gyy)[0], 1.25);
    }
  }
}

TEST_F(ApyA22Blocks, BadInputStopsWithAMessage) {
  set_case({{{0, 0}, {0, 0}, {1, 2}}, {3, 1}, {1, 0}});
  apy_structure apy = make_apy({1, 0});
  // One core and two non-core animals make 3, against nGen = 2.
  apy.nYoung = 2;
  EXPECT_NE(test::expect_stop([&] { CREATEA22COLLEAU2_BLOCK_APY(apy, 1.0, 1); }).find("do not add up"),
            std::string::npos);
  // Rebuilt before each fault, so that each message answers to a single defect.
  apy = make_apy({1, 0});
  // The vector is still present but has no elements, although there is one non-core animal.
  apy.Gyy->clear();
  EXPECT_NE(test::expect_stop([&] { CREATEA22COLLEAU2_APY1(apy, 1.0, 1); }).find("not allocated"),
            std::string::npos);
  // Position 1 is made to point at genotype 9, outside 1..2, before anything is looked up through
  // it.
  apy = make_apy({1, 0});
  (*apy.iperm)[0] = 9;
  EXPECT_NE(test::expect_stop([&] { CREATEA22COLLEAU2_APY1(apy, 1.0, 1); }).find("permutation"), std::string::npos);
}

}  // namespace
}  // namespace orvex::genomic
