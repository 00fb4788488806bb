// Element access, the genotype-order diagonal, block averages and the centred
// genotype table, worked by hand on small blocks whose upper Gpp triangle is
// NaN (never read); and the stops on blocks, counts or permutations that do
// not fit together, in the order the tests run.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/apy_elements.h"

namespace orvex::genomic {
namespace {

using orvex::test::expect_stop;
// NaN compares unequal to everything, itself included, so a value read from the upper triangle
// would fail the equality checks.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// nCore 2, nYoung 2, perm (3, 1, 4, 2): animals 2 and 4 are core.
apy_structure four_animals() {
  // Gives a consistent structure that the tests then spoil in one place at a time. Its values name
  // their place: 21 is row 2, column 1 of Gpp, and 1.2 is row 1, column 2 of Gpy.
  apy_structure apy;
  apy.nGen = 4;
  apy.nCore = 2;
  apy.nYoung = 2;
  apy.is_proven = std::vector<uint8_t>{0, 1, 0, 1};
  apy.perm = std::vector<int32_t>{3, 1, 4, 2};
  // The inverse of perm: positions 1 and 2 hold the core animals 2 and 4, positions 3 and 4 the
  // animals 1 and 3.
  apy.iperm = std::vector<int32_t>{2, 4, 1, 3};
  apy.Gpp = runtime::Matrix<double>::from_rows({{11, kNaN}, {21, 22}});
  apy.Gpy.allocate(2, 2);
  apy.Gpy.ref()(0, 0) = 1.1;
  apy.Gpy.ref()(0, 1) = 1.2;
  apy.Gpy.ref()(1, 0) = 2.1;
  apy.Gpy.ref()(1, 1) = 2.2;
  apy.Gyy = std::vector<double>{7.0, 8.0};
  return apy;
}

TEST(ApyElements, LookupFollowsTheCoreFlagsSymmetrically) {
  const apy_structure apy = four_animals();
  struct Case {
    int32_t i, j;
    double g;
  };
  // For (2, 4) the positions are 1 and 2, and the lookup must turn them round to reach 21 in the
  // lower triangle. For (3, 2) animal 3 is the second non-core and animal 2 the first core, which
  // gives Gpy(1, 2) = 1.2. Two different non-core animals such as 1 and 3 have no stored element
  // and give 0.
  const Case cases[] = {{2, 4, 21.0}, {4, 2, 21.0}, {2, 2, 11.0}, {4, 4, 22.0}, {1, 2, 1.1},
                        {2, 1, 1.1},  {3, 4, 2.2},  {4, 3, 2.2},  {1, 4, 2.1},  {3, 2, 1.2},
                        {1, 1, 7.0},  {3, 3, 8.0},  {1, 3, 0.0},  {3, 1, 0.0}};
  for (const Case& c : cases) {
    EXPECT_EQ(get_apy_g_element(c.i, c.j, apy), c.g) << c.i << "," << c.j;
    // The form that takes the blocks one by one must agree with the one that takes the structure.
    EXPECT_EQ(get_apy_g_element_from_blocks(c.i, c.j, 2, 2, *apy.is_proven, *apy.perm, apy.Gpp->ref(),
                                            apy.Gpy.ref(), *apy.Gyy),
              c.g);
  }
}

TEST(ApyElements, IndexAndBlockFaultsStopInOrder) {
  struct Case {
    const char* name;
    void (*spoil)(apy_structure&);
    int32_t i, j;
    const char* expected;
  };
  // The expected texts also fix the order of the checks. A released Gpy is reported ahead of the
  // bad indices 0 and 9, and nCore = 0 is reported as a structure not set up although Gpy no
  // longer fits the counts either.
  const Case cases[] = {
      {"index 0", [](apy_structure&) {}, 0, 1, "ERROR: G index out of range:       0       1\n"},
      {"index 5", [](apy_structure&) {}, 1, 5, "ERROR: G index out of range:       1       5\n"},
      {"Gpy released", [](apy_structure& a) { a.Gpy.clear(); }, 1, 1,
       "ERROR: Gpy allocated size mismatch       0       0\n"},
      {"block before index", [](apy_structure& a) { a.Gpy.clear(); }, 0, 9,
       "ERROR: Gpy allocated size mismatch       0       0\n"},
      {"Gpp absent", [](apy_structure& a) { a.Gpp.reset(); }, 1, 1, "ERROR: Gpp allocated size mismatch\n"},
      {"Gpp 3 x 2", [](apy_structure& a) { a.Gpp.emplace(3, 2); }, 1, 1, "ERROR: Gpp allocated size mismatch\n"},
      {"Gyy short", [](apy_structure& a) { a.Gyy->pop_back(); }, 1, 1, "ERROR: gyy allocated size mismatch\n"},
      {"no core", [](apy_structure& a) { a.nCore = 0; }, 1, 1, "ERROR: APY structure not set-up\n"},
      // Beyond the documented tests: a permutation that sends a core animal
      // among the non-core positions, and flags shorter than the counts.
      {"perm against flags", [](apy_structure& a) { (*a.perm)[1] = 3; }, 2, 2, "ERROR: APY structure not set-up\n"},
      {"perm out of range", [](apy_structure& a) { (*a.perm)[0] = 9; }, 1, 1, "ERROR: APY structure not set-up\n"},
      {"short flags", [](apy_structure& a) { a.is_proven->resize(3); }, 1, 1, "ERROR: APY structure not set-up\n"},
  };
  for (const Case& c : cases) {
    // Each case spoils its own copy, so faults cannot add up.
    apy_structure apy = four_animals();
    c.spoil(apy);
    EXPECT_EQ(expect_stop([&] { get_apy_g_element(c.i, c.j, apy); }), c.expected) << c.name;
  }
}

TEST(ApyElements, DiagonalInGenotypeOrder) {
  apy_structure apy = four_animals();
  apy_g_diagonal(apy);
  // Animals 1 and 3 take their values from Gyy and animals 2 and 4 theirs from the diagonal of
  // Gpp, so the two sources alternate.
  EXPECT_EQ(*apy.Gdiag, (std::vector<double>{7.0, 11.0, 8.0, 22.0}));
  // A second call must replace the values and not add to them.
  apy_g_diagonal(apy);
  EXPECT_EQ(*apy.Gdiag, (std::vector<double>{7.0, 11.0, 8.0, 22.0}));

  // An animal in neither group keeps 0.
  apy_structure five = four_animals();
  five.nGen = 5;
  // The counts still cover four positions, so animal 4 at position 5 belongs to no group. Animal 5
  // now holds core position 2 and gets 22.
  five.iperm = std::vector<int32_t>{2, 5, 1, 3, 4};
  apy_g_diagonal(five);
  EXPECT_EQ(*five.Gdiag, (std::vector<double>{7.0, 11.0, 8.0, 0.0, 22.0}));

  struct Case {
    const char* name;
    void (*spoil)(apy_structure&);
    const char* expected;
  };
  // The count case has 2 + 2 positions for 3 animals, and the range case sends position 3 to
  // animal 5 of 4.
  const Case cases[] = {
      {"Gyy short", [](apy_structure& a) { a.Gyy->pop_back(); }, "ERROR: gyy allocated size mismatch\n"},
      {"Gpp absent", [](apy_structure& a) { a.Gpp.reset(); }, "ERROR: Gpp allocated size mismatch\n"},
      {"counts past nGen", [](apy_structure& a) { a.nGen = 3; }, "ERROR: APY structure not set-up\n"},
      {"iperm absent", [](apy_structure& a) { a.iperm.reset(); }, "ERROR: APY structure not set-up\n"},
      {"iperm out of range", [](apy_structure& a) { (*a.iperm)[2] = 5; }, "ERROR: APY structure not set-up\n"},
  };
  for (const Case& c : cases) {
    apy_structure bad = four_animals();
    c.spoil(bad);
    EXPECT_EQ(expect_stop([&] { apy_g_diagonal(bad); }), c.expected) << c.name;
  }
}

TEST(ApyElements, BlockMeans) {
  apy_structure apy;
  apy.nCore = 2;
  apy.nYoung = 3;
  // In the order diag_pp, diag_yy, offd_pp, offd_yy, offd_py. The divisors are 2, 3, 2 x 2 - 2 =
  // 2, 3 x 3 - 3 = 6 and 2 x 2 x 3 = 12.
  apy.sumG = {6.0, 3.0, 2.0, 6.0, 8.0};
  compute_apy_block_means(apy);
  EXPECT_EQ(apy.avgG[diag_pp], 3.0);
  EXPECT_EQ(apy.avgG[diag_yy], 1.0);
  EXPECT_EQ(apy.avgG[offd_pp], 1.0);
  EXPECT_EQ(apy.avgG[offd_yy], 1.0);
  EXPECT_EQ(apy.avgG[offd_py], 8.0 / 12.0);
  // One animal in a group: 0/0 and x/0 as IEEE gives them.
  apy.nCore = 1;
  apy.sumG[offd_pp] = 0.0;
  apy.nYoung = 1;
  compute_apy_block_means(apy);
  EXPECT_TRUE(std::isnan(apy.avgG[offd_pp]));
  EXPECT_TRUE(std::isinf(apy.avgG[offd_yy]));
}

TEST(ApyElements, CentredGenotypeTable) {
  // Filled with NaN so that an element the routine leaves out would show in the comparison.
  runtime::Matrix<double> t(4, 2, kNaN);
  // The first three rows are the genotypes 0, 1 and 2 less twice the frequency: 0.5 gives -1, 0
  // and 1, and 0.0 gives 0, 1 and 2. The fourth row is 0 for both markers.
  build_centred_genotype_table(2, std::vector<double>{0.5, 0.0}, t.ref());
  EXPECT_EQ(t, runtime::Matrix<double>::from_rows({{-1, 0}, {0, 1}, {1, 2}, {0, 0}}));
  runtime::Matrix<double> untouched(4, 1, 9.0);
  // No markers is valid input: the routine returns without a stop and leaves the table as it was.
  build_centred_genotype_table(0, {}, untouched.ref());
  EXPECT_EQ(untouched, runtime::Matrix<double>(4, 1, 9.0));
  // Three markers meet two frequencies and a table of two columns.
  EXPECT_EQ(expect_stop([&] {
              build_centred_genotype_table(3, std::vector<double>{0.5, 0.0}, t.ref());
            }),
            " ERROR: build_centred_genotype_table: 3 markers need as many frequencies and a table of 4 rows and as "
            "many columns.\n");
}

}  // namespace
}  // namespace orvex::genomic
