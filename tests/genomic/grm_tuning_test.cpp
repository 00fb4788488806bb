// Tuning G to A22 on a six-animal pedigree (animal 4 and 5 inbred, animal 6
// with one known parent), against means, coefficients and report lines
// computed with numpy; the mean rules each method promises, checked on the
// tuned G; the selections; the APY form against the dense form on the same
// G; the stops that keep G from filling with infinities; larger orders
// (lengths off the eight-wide blocks, a G large enough to be written past
// the caches, columns not aligned) against long-double sums and the element
// rule.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/apy_structure.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_tuning.h"
#include "grm_test_util.h"
#include "runtime/threads.h"

namespace orvex::genomic {
namespace {

// Symmetric, with a diagonal sum of 8.347 and an upper triangle sum of 7.972, so the mean diagonal
// is 8.347 / 6 = 1.391, the mean off-diagonal 7.972 / 15 = 0.531 and the overall mean 24.291 / 36
// = 0.675. The expected reports and coefficients below rest on these figures, so a changed element
// means recomputing them.
sparse::densem tuning_g() {
  sparse::densem g;
  g.a = runtime::Matrix<double>::from_rows({{1.32, -0.04, 0.614, 0.956, 0.768, -0.028},
                                            {-0.04, 1.206, 0.564, 0.259, 0.42, 0.629},
                                            {0.614, 0.564, 1.248, 0.95, 1.057, 0.298},
                                            {0.956, 0.259, 0.95, 1.543, 1.237, 0.094},
                                            {0.768, 0.42, 1.057, 1.237, 1.734, 0.194},
                                            {-0.028, 0.629, 0.298, 0.094, 0.194, 1.296}});
  g.n = 6;
  return g;
}

// The tuning reads and writes process-wide options, genotype store and pedigree, so they are reset
// on both sides of each test; coefficients or a selection left by one test would otherwise reach
// the next. A test that sets no selection works with method 1, which the reset leaves.
class GrmTuning : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_genomic_options_state();
    reset_genomic_genotype_store();
    reset_genomic_pedigree();
    GenotypeStore& s = genomic_genotype_store();
    s.n_genotyped = 6;
    s.GenId = {1, 2, 3, 4, 5, 6};
    // A row holds the animal, its two parents and the same number again, with 0 for an unknown
    // parent. Animals 3, 4 and 5 have both parents, 6 has one, 1 and 2 have none, which is what
    // tells the selection methods apart.
    genomic_pedigree().ped = runtime::Matrix<int32_t>::from_rows(
        {{1, 0, 0, 1}, {2, 0, 0, 2}, {3, 1, 2, 3}, {4, 1, 3, 4}, {5, 3, 4, 5}, {6, 0, 2, 6}});
  }
  void TearDown() override {
    reset_genomic_options_state();
    reset_genomic_genotype_store();
    reset_genomic_pedigree();
  }
};

TEST_F(GrmTuning, DefaultMethodReportAndMeansOfA22) {
  sparse::densem g = tuning_g();
  const sparse::densem a = testing::six_animal_a22();
  // Tuning works in place: g holds the tuned matrix afterwards, and a and b are left in the
  // options state, where the checks below read them.
  const std::string out = test::capture_stdout([&] { tune_g_to_a22(g, a, 2); });
  // The whole text is compared, so spacing and line order count. Differences are formed from
  // unrounded means: 0.4458 - 0.5315 prints as -0.086, although the printed 0.446 and 0.531 would
  // give -0.085.
  EXPECT_EQ(out,
            " \n"
            " Tuning: Scale G matrix according to A22 -  Method: 2\n"
            "    Diagonal A:    1.104    Offdiagonal A:    0.446    All A:    0.556    Difference:   0.658\n"
            "    Diagonal G:    1.391    Offdiagonal G:    0.531    All G:    0.675    Difference:   0.860\n"
            "    Diff G Diag - G OffDiag:    0.860    (da-oa)/(dg-og):    0.766\n"
            "    Diff A OffDiag - G OffDiag:   -0.086\n"
            "    Diff A all - G all:   -0.119\n"
            "    a + G*b; a:  0.039       b:  0.766\n"
            " Method to select individuals: 1\n"
            " Number of individual selected: 6\n");
  // numpy: b = (da - oa)/(dg - og), a = da - b dg over all six animals.
  EXPECT_NEAR(genomic_options_state().tuned_g_b, 0.765771005389477, 1e-13);
  EXPECT_NEAR(genomic_options_state().tuned_g_a, 0.03885156966900616, 1e-13);
  std::vector<int32_t> all = {1, 2, 3, 4, 5, 6};
  // A linear map carries a mean m to a + b m, so with these a and b both means of the tuned G must
  // land on those of A22: 0.0389 + 0.7658 * 1.3912 = 1.104.
  const SelectionMeans tg = selection_means(g, all, 1), ta = selection_means(a, all, 1);
  EXPECT_NEAR(tg.diagonal, ta.diagonal, 1e-12);
  EXPECT_NEAR(tg.off_diagonal, ta.off_diagonal, 1e-12);
}

TEST_F(GrmTuning, MethodsMapEveryElementAsStated) {
  const sparse::densem a = testing::six_animal_a22();
  const sparse::densem g0 = tuning_g();
  std::vector<int32_t> all = {1, 2, 3, 4, 5, 6};
  {  // method 1: mean diagonal 1, mean off-diagonal 0; numpy a, b.
    sparse::densem g = g0;
    test::capture_stdout([&] { tune_g_to_a22(g, a, 1); });
    const SelectionMeans m = selection_means(g, all, 1);
    EXPECT_NEAR(m.diagonal, 1.0, 1e-12);
    EXPECT_NEAR(m.off_diagonal, 0.0, 1e-12);
    // With a mean diagonal less mean off-diagonal of 0.8597, b = 1 / 0.8597 = 1.1632 and a =
    // -0.5315 * 1.1632 = -0.6182. The targets are 1 and 0, so the means of A22 play no part in
    // them.
    EXPECT_NEAR(genomic_options_state().tuned_g_b, 1.1631964638827497, 1e-12);
    EXPECT_NEAR(genomic_options_state().tuned_g_a, -0.6182001473382186, 1e-12);
  }
  {  // method 3: overall means agree, b 1.
    sparse::densem g = g0;
    const std::string out = test::capture_stdout([&] { tune_g_to_a22(g, a, 3); });
    EXPECT_NE(out.find("    a + G*b; a: -0.119       b:  1.000\n"), std::string::npos) << out;
    // A pure shift, a = 0.556 - 0.675 = -0.119, leaves the gap between diagonal and off-diagonal
    // as it was, so the overall mean is the one that can be made to agree.
    EXPECT_NEAR(selection_means(g, all, 1).all, selection_means(a, all, 1).all, 1e-12);
  }
  {  // method 4 with allA - allG = 0.2: x -> 0.2 + 0.9 x, stored b 1.
    sparse::densem g = g0;
    // Taking one constant off A22 makes the overall means differ by 0.2 whatever the elements are,
    // so the expected map needs no outside reference.
    for (int64_t j = 0; j < 6; ++j)
      for (int64_t i = 0; i < 6; ++i) g.a(i, j) = a.a(i, j) - 0.2;
    const sparse::densem before = g;
    const std::string out = test::capture_stdout([&] { tune_g_to_a22(g, a, 4); });
    EXPECT_NE(out.find("    Diff A all - G all:    0.200\n    a + G*b; a:  0.200       b:  1.000\n"),
              std::string::npos)
        << out;
    for (int64_t j = 0; j < 6; ++j)
      for (int64_t i = 0; i < 6; ++i) EXPECT_NEAR(g.a(i, j), 0.2 + 0.9 * before.a(i, j), 1e-12);
    // The stored b is 1 although the elements were multiplied by 0.9. The kept a and b therefore
    // do not reproduce method 4 by themselves; the method number is needed as well, which is why
    // tuned_value takes it.
    EXPECT_EQ(genomic_options_state().tuned_g_b, 1.0);
    EXPECT_NEAR(genomic_options_state().tuned_g_a, 0.2, 1e-12);
  }
  {  // method 9 applies the coefficients given and keeps them.
    sparse::densem g = g0;
    // Method 9 finds its coefficients in the same two option fields in which the other methods
    // leave theirs, so they must be set after the blocks above and before the call.
    genomic_options_state().tuned_g_a = 0.1;
    genomic_options_state().tuned_g_b = 0.9;
    const std::string out = test::capture_stdout([&] { tune_g_to_a22(g, a, 9); });
    EXPECT_NE(out.find("    a + G*b; a:  0.100       b:  0.900\n"), std::string::npos) << out;
    for (int64_t j = 0; j < 6; ++j)
      for (int64_t i = 0; i < 6; ++i) EXPECT_EQ(g.a(i, j), 0.9 * g0.a(i, j) + 0.1);
    EXPECT_EQ(genomic_options_state().tuned_g_a, 0.1);
    EXPECT_EQ(genomic_options_state().tuned_g_b, 0.9);
  }
}

TEST_F(GrmTuning, SelectionsOfKnownParents) {
  struct Case {
    int32_t method;
    std::vector<int32_t> list;
    // Null where the selection is listed but not used for tuning: method 7 selects nobody, and
    // tuning stops on fewer than two animals.
    const char* b_line;  // numpy over the selection
    double b;
  };
  // Method 2 takes animals with at least one known parent, so animal 6 is in; method 3 asks for
  // both parents and drops it. Losing that one animal moves b from 0.765 to 0.781.
  const Case cases[] = {{2, {3, 4, 5, 6}, "    a + G*b; a:  0.043       b:  0.765\n", 0.7650719167601753},
                        {3, {3, 4, 5}, "    a + G*b; a:  0.031       b:  0.781\n", 0.7806401249024193},
                        {7, {}, nullptr, 0.0}};
  for (const Case& c : cases) {
    genomic_options_state().msg = 1;
    std::vector<int32_t> got;
    const std::string line = test::capture_stdout([&] { got = select_individuals_a22(c.method); });
    EXPECT_EQ(got, c.list);
    EXPECT_EQ(line, " selectIndividualA22           " + std::to_string(c.method) + " #ind           " +
                        std::to_string(c.list.size()) + "\n");
    genomic_options_state().msg = 0;
    if (!c.b_line) continue;
    // The animals whose means are used come from this option, while the 2 passed to tune_g_to_a22
    // is the tuning method. The two numberings are independent, so selection 3 is tuned here with
    // method 2.
    genomic_options_state().select_ind_tunedG = c.method;
    sparse::densem g = tuning_g();
    const std::string out = test::capture_stdout([&] { tune_g_to_a22(g, testing::six_animal_a22(), 2); });
    EXPECT_NE(out.find(std::string(c.b_line) + " Method to select individuals: " + std::to_string(c.method) +
                       "\n Number of individual selected: " + std::to_string(c.list.size()) + "\n"),
              std::string::npos)
        << out;
    EXPECT_NEAR(genomic_options_state().tuned_g_b, c.b, 1e-13);
  }
}

TEST_F(GrmTuning, TunedAfterBlendingPrintsNewWeights) {
  // With this flag false the report gains the line of new weights just before the coefficients;
  // the exact report of the first test shows that it is absent otherwise. The test sets no weights
  // itself, so other starting weights than 0.95 and 0.05 would change the expected figures.
  genomic_options_state().tunedG_first = false;
  sparse::densem g = tuning_g();
  const std::string out = test::capture_stdout([&] { tune_g_to_a22(g, testing::six_animal_a22(), 2); });
  // 0.765771 * 0.95f and * 0.05f.
  EXPECT_NE(out.find("    New Alpha:   0.727   New Beta:   0.038\n    a + G*b;"), std::string::npos) << out;
}

TEST_F(GrmTuning, BadInputStopsAndLeavesGUntouched) {
  const sparse::densem a = testing::six_animal_a22();
  const sparse::densem g0 = tuning_g();
  struct Case {
    const char* what;
    int32_t method;
    int32_t selection;
    bool flat;
    int32_t order;
    const char* text;
  };
  // The flat G has 0.5 for both means, so b = 1 / (0.5 - 0.5) would be infinite. For the differing
  // orders n alone becomes 5 while the storage stays 6 by 6.
  const Case cases[] = {
      {"wrong method", 5, 1, false, 6, " wrong option\n"},
      {"one animal selected", 2, 3, false, 6, "fewer than two animals selected"},
      {"flat G", 1, 1, true, 6, "mean diagonal and mean off-diagonal of G are equal"},
      {"orders differ", 2, 1, false, 5, "tune_g_to_a22: error matrix dimension not match           6           5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sparse::densem g = g0;
    if (c.flat) g.a = runtime::Matrix<double>(6, 6, 0.5);
    g.n = c.order;
    const sparse::densem before = g;
    genomic_options_state().select_ind_tunedG = c.selection;
    // Row 4 is animal 5 and row 3 is animal 4, so after both edits animal 3 is the single one with
    // two known parents. The edits last into the later cases, which use selection 1 and so do not
    // depend on parents.
    if (c.selection == 3) genomic_pedigree().ped(4, 1) = 0;  // only 3 and 4 keep both parents
    if (c.selection == 3) genomic_pedigree().ped(3, 2) = 0;
    const std::string out = test::expect_stop([&] { tune_g_to_a22(g, a, c.method); });
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    // A refused call must stop before the report heading and before the first write to G. The byte
    // comparison covers 36 elements whatever g.n says, because the storage keeps its size.
    EXPECT_EQ(out.find("Tuning: Scale"), std::string::npos) << out;
    EXPECT_EQ(std::memcmp(before.a.data(), g.a.data(), 36 * sizeof(double)), 0);
  }
}

// The same G as APY blocks (core: animals 1 to 4, non-core 5 and 6), its
// sums gathered here element by element: the a and b of the dense form, and
// the stored blocks become the dense tuned G's blocks.
TEST_F(GrmTuning, ApyBlocksGiveTheDenseCoefficients) {
  const sparse::densem a = testing::six_animal_a22();
  const sparse::densem g0 = tuning_g();
  const int32_t p = 4, y = 2, n = 6;
  for (int32_t method : {1, 2, 3, 4}) {
    SCOPED_TRACE(method);
    // A new structure for each method, since the tuning rewrites the blocks, sums and means in
    // place.
    apy_structure apy;
    apy.nGen = n;
    apy.nCore = p;
    apy.nYoung = y;
    double da = 0, dg = 0;
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = 0; i < n; ++i) {
        const bool ci = i < p, cj = j < p;
        // Sorts an element into one of five classes. Element (0, 4) pairs a core with a non-core
        // animal and goes to offd_py, as does its mirror (4, 0); (4, 5) goes to offd_yy and (5, 5)
        // to diag_yy.
        const int b = i == j ? (ci ? diag_pp : diag_yy) : (ci && cj ? offd_pp : (!ci && !cj ? offd_yy : offd_py));
        apy.sumG[b] += g0.a(i, j);
        apy.sumA22[b] += a.a(i, j);
        apy.sum_all_G += g0.a(i, j);
        apy.sum_all_A22 += a.a(i, j);
        if (i == j) da += a.a(i, i), dg += g0.a(i, i);
      }
    apy.avg_diag_A22 = da / n;
    apy.avg_diag_G = dg / n;
    apy.avg_offd_A22 = (apy.sum_all_A22 - da) / (n * n - n);
    apy.avg_offd_G = (apy.sum_all_G - dg) / (n * n - n);
    // Element counts in the order of the class indices: 4, 2, 12, 2 and 16, together 36 = 6 * 6.
    // The 16 is twice 4 * 2 because the sums take both halves of the symmetric matrix. Renumbering
    // the classes would require reordering this list.
    const double sizes[5] = {double(p), double(y), double(p * p - p), double(y * y - y), 2.0 * p * y};
    // The class means of A22 are supplied here but those of G are not; the checks at the end
    // expect the tuning to leave avgG filled.
    for (int b = 0; b < 5; ++b) apy.avgA22[b] = apy.sumA22[b] / sizes[b];
    apy.Gpp.emplace(p, p);
    for (int32_t j = 0; j < p; ++j)
      for (int32_t i = 0; i < p; ++i) (*apy.Gpp)(i, j) = g0.a(i, j);
    apy.Gpy.allocate(p, y);
    for (int32_t j = 0; j < y; ++j)
      for (int32_t i = 0; i < p; ++i) apy.Gpy.ref()(i, j) = g0.a(i, p + j);
    // Of the non-core block the diagonal alone is stored. The 0.194 between animals 5 and 6 can
    // reach the tuning through the sums and nowhere else.
    apy.Gyy = std::vector<double>{g0.a(4, 4), g0.a(5, 5)};

    const std::string core_out = test::capture_stdout([&] { tune_g_to_a22_core(apy, method); });
    // Must be read before the dense run, which writes its own a and b to the same option fields;
    // read later, the comparison would set the dense values against themselves.
    const double core_a = genomic_options_state().tuned_g_a, core_b = genomic_options_state().tuned_g_b;
    sparse::densem g = g0;
    const std::string dense_out = test::capture_stdout([&] { tune_g_to_a22(g, a, method); });
    EXPECT_NEAR(core_a, genomic_options_state().tuned_g_a, 1e-13);
    EXPECT_NEAR(core_b, genomic_options_state().tuned_g_b, 1e-13);
    for (int32_t j = 0; j < p; ++j)
      for (int32_t i = 0; i < p; ++i) EXPECT_NEAR((*apy.Gpp)(i, j), g.a(i, j), 1e-13);
    for (int32_t j = 0; j < y; ++j)
      for (int32_t i = 0; i < p; ++i) EXPECT_NEAR(apy.Gpy.ref()(i, j), g.a(i, p + j), 1e-13);
    EXPECT_NEAR((*apy.Gyy)[1], g.a(5, 5), 1e-13);
    // The whole-population lines are the dense form's.
    const size_t from = dense_out.find("    Diagonal A:"), to = dense_out.find(" Method to select");
    EXPECT_NE(core_out.find(" Statistics for all genotyped animals:\n" + dense_out.substr(from, to - from) + " \n"),
              std::string::npos)
        << core_out;
    if (method == 2) {
      // numpy, core block: A22 off-diagonal 0.458333, all 0.609375, diagonal
      // less off-diagonal 0.604167; G 1.32925, 0.5505, 0.7451875, 0.77875.
      EXPECT_NE(core_out.find("   Statistics for proven (core) animals:\n    Diagonal A:    1.06"),
                std::string::npos)
          << core_out;
      EXPECT_NE(
          core_out.find(
              "    Offdiagonal A:    0.458    All A:    0.609    Difference:   0.604\n"
              "    Diagonal G:    1.329    Offdiagonal G:    0.551    All G:    0.745    Difference:   0.779\n"),
          std::string::npos)
          << core_out;
      // The eight stored core by non-core elements of G sum to 4.475, and 4.475 / 8 = 0.559;
      // counting the mirrored half as well gives the same mean.
      EXPECT_NE(core_out.find("   Statistics for relationship between proven and young animals:\n"
                              "    All A:    0.469\n    All G:    0.559\n"),
                std::string::npos)
          << core_out;
    }
    // The sums and means describe the tuned blocks: those of the tuned
    // dense G, the non-core off-diagonal elements (not stored) included.
    std::array<double, 5> tuned_sums{};
    double tuned_all = 0, tuned_diag = 0;
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = 0; i < n; ++i) {
        const bool ci = i < p, cj = j < p;
        const int b = i == j ? (ci ? diag_pp : diag_yy) : (ci && cj ? offd_pp : (!ci && !cj ? offd_yy : offd_py));
        tuned_sums[b] += g.a(i, j);
        tuned_all += g.a(i, j);
        if (i == j) tuned_diag += g.a(i, i);
      }
    EXPECT_NEAR(apy.sum_all_G, tuned_all, 1e-12);
    for (int b = 0; b < 5; ++b) {
      EXPECT_NEAR(apy.sumG[b], tuned_sums[b], 1e-12) << b;
      EXPECT_NEAR(apy.avgG[b], tuned_sums[b] / sizes[b], 1e-13) << b;
    }
    EXPECT_NEAR(apy.avg_diag_G, tuned_diag / n, 1e-13);
    EXPECT_NEAR(apy.avg_offd_G, (tuned_all - tuned_diag) / (n * n - n), 1e-13);
  }
}

TEST_F(GrmTuning, SameBitsOnAnyTeam) {
  const sparse::densem a = testing::six_animal_a22();
  sparse::densem g1 = tuning_g(), g8 = tuning_g();
  std::string o1, o8;
  {
    runtime::TeamScope scope;
    scope.set(1);
    o1 = test::capture_stdout([&] { tune_g_to_a22(g1, a, 2); });
  }
  {
    runtime::TeamScope scope;
    scope.set(8);
    o8 = test::capture_stdout([&] { tune_g_to_a22(g8, a, 2); });
  }
  EXPECT_EQ(o1, o8);
  // Floating-point sums depend on the order of addition, so equal bytes require that the grouping
  // of the terms does not change with the team size. A tolerance would hide such a change.
  EXPECT_EQ(std::memcmp(g1.a.data(), g8.a.data(), 36 * sizeof(double)), 0);
}

// A pseudo-random symmetric-looking G of order n with a larger diagonal
// (values need not be a relationship matrix for the sums and the map).
sparse::densem tuning_random(int32_t n, uint64_t seed, double scale) {
  // For u between 0 and 1 the diagonal is at least scale and the rest stays below 0.7 * scale, so
  // the two means stay apart and methods 1 and 2 have a nonzero divisor.
  return testing::pseudo_random_densem(
      n, seed, [&](int64_t i, int64_t j, double u) { return scale * (i == j ? 1.0 + 0.2 * u : u - 0.3); });
}

// Orders around the eight-wide blocks, and one whose G (over 32 MB, odd
// order so that columns start off the cache lines) is written by streaming
// stores: the means against long-double sums over every and over every third
// animal, the tuned G element by element against tuned_value with the kept
// coefficients, bit for bit, the same on a team of one and of eight.
TEST_F(GrmTuning, LargerOrdersMeansAndElementRule) {
  struct Case {
    int32_t n;
    int32_t method;
  };
  // Order 2 is the smallest that can be tuned. 2053 * 2053 * 8 bytes is 33.7 million, just over 32
  // MB (33.6 million), so a smaller order may no longer reach the streaming stores.
  const Case cases[] = {{2, 2}, {7, 2}, {8, 4}, {9, 1}, {17, 3}, {61, 2}, {2053, 2}, {2053, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " method " << c.method);
    const int32_t n = c.n;
    GenotypeStore& st = genomic_genotype_store();
    // The store must match the order of G, as selection 1 lists all genotyped animals. The
    // pedigree keeps its six rows, which does no harm because this selection ignores parents.
    st.n_genotyped = n;
    st.GenId.resize(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) st.GenId[static_cast<size_t>(k)] = k + 1;
    const sparse::densem a = tuning_random(n, 11 + static_cast<uint64_t>(n), 0.5);
    const sparse::densem g0 = tuning_random(n, 7 + static_cast<uint64_t>(n), 0.7);

    std::vector<int32_t> all, third;
    for (int32_t k = 1; k <= n; ++k) {
      all.push_back(k);
      // Leaves out 2, 5, 8 and so on, keeping 1, 3, 4, 6, 7: a list with gaps, so elements have to
      // be picked by number and not read as one run.
      if (k % 3 != 2) third.push_back(k);
    }
    for (const std::vector<int32_t>* sel : {&all, &third}) {
      const int64_t m = static_cast<int64_t>(sel->size());
      // For n = 2 the second list is just animal 1, and m * m - m = 0 would divide the
      // off-diagonal sum by zero.
      if (m < 2) continue;
      long double sum = 0, diag = 0;
      for (int32_t j : *sel) {
        for (int32_t i : *sel) sum += g0.a(i - 1, j - 1);
        diag += g0.a(j - 1, j - 1);
      }
      const long double md = static_cast<long double>(m);
      const SelectionMeans got = selection_means(g0, *sel, 3);
      EXPECT_NEAR(got.all, static_cast<double>(sum / (md * md)), 1e-13);
      EXPECT_NEAR(got.diagonal, static_cast<double>(diag / md), 1e-13);
      EXPECT_NEAR(got.off_diagonal, static_cast<double>((sum - diag) / (md * md - md)), 1e-13);
    }

    sparse::densem g1 = g0, g8 = g0;
    std::string o1, o8;
    {
      runtime::TeamScope scope;
      scope.set(1);
      o1 = test::capture_stdout([&] { tune_g_to_a22(g1, a, c.method); });
    }
    // Taken after the run on one thread and used for both matrices, so the run on eight must have
    // arrived at the same coefficients to the last bit.
    const TuningCoefficients kept{genomic_options_state().tuned_g_a, genomic_options_state().tuned_g_b};
    {
      runtime::TeamScope scope;
      scope.set(8);
      o8 = test::capture_stdout([&] { tune_g_to_a22(g8, a, c.method); });
    }
    EXPECT_EQ(o1, o8);
    int64_t differ = 0;
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i) {
        const double want = tuned_value(c.method, kept, g0.a(i, j));
        // Differences are counted and asserted once, since a failing order of 2053 could otherwise
        // report millions of elements.
        differ += std::memcmp(&want, &g1.a(i, j), sizeof want) != 0 ? 1 : 0;
        differ += std::memcmp(&want, &g8.a(i, j), sizeof want) != 0 ? 1 : 0;
      }
    EXPECT_EQ(differ, 0);
  }
}

}  // namespace
}  // namespace orvex::genomic
