// Dense A22 and its APY blocks by Colleau columns: the two-sibs example, a
// 5000-animal pedigree with inbreeding and unknown parent groups against the
// tabular A of numpy, metafounders against numpy, the same bits on any team,
// refusals that touch nothing and the message lines at each level.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "a22_blocks_test_util.h"
#include "runtime/matrix_ref.h"
#include "singlestep/a22_block_files.h"
#include "singlestep/a22_colleau_blocks.h"
#include "singlestep/singlestep_states.h"

namespace orvex::singlestep {
namespace {

using runtime::Matrix;
using runtime::MatrixRef;
using test_a22::load_a22_reference;
using test_a22::load_pedigree_5000;
using test_a22::no_gamma;
using test_a22::TwoSibs;

// Runs the dense and APY forms of the A22 computation on small and large pedigrees and compares
// them with hand values, numpy references and each other. The singlestep states are process-wide,
// so they are reset on both sides of each test. ProgressLinesAtLevelTwoOnly relies on this: it
// installs a clock that refers to a local variable and does not take it out itself.
class A22Columns : public ::testing::Test {
 protected:
  void SetUp() override { reset_singlestep_states(); }
  void TearDown() override { reset_singlestep_states(); }
};

// By the tabular rule, animals 3 and 4 with unrelated parents 1 and 2 have diagonal 1 + 0.5 * 0 =
// 1 and share 0.25 * (1 + 0 + 0 + 1) = 0.5. These values are exact in binary, hence EXPECT_EQ and
// no tolerance.
TEST_F(A22Columns, TwoSibsDenseAndApy) {
  const TwoSibs t;
  // A larger output than needed: the extra elements are zero afterwards.
  Matrix<double> a22(3, 3, 9.0);
  // Starts at a value that is neither success (0) nor refusal (1), so the check below proves that
  // the call wrote it.
  int32_t status = 7;
  double md = -1.0, mo = -1.0;
  const std::string out = test::capture_stdout(
      [&] { COMPUTE_DENSE_A22_EX(2, t.gen, t.ped, t.F, 0, no_gamma(), a22.ref(), status, &md, &mo); });
  EXPECT_EQ(out, " configuration = standard\n Number of threads = 1\n");
  EXPECT_EQ(status, 0);
  const double expected[3][3] = {{1.0, 0.5, 0.0}, {0.5, 1.0, 0.0}, {0.0, 0.0, 0.0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(a22(i, j), expected[i][j]) << i << "," << j;
  EXPECT_EQ(md, 1.0);
  EXPECT_EQ(mo, 0.5);

  // With one core animal out of two, pp is core x core, py is core x non-core and yy holds one
  // diagonal element per non-core animal, so each has a single element.
  Matrix<double> pp(1, 1, 9.0), py(1, 1, 9.0);
  std::vector<double> yy(1, 9.0);
  md = mo = -1.0;
  const std::string apy = test::capture_stdout([&] {
    // apy_order holds 1-based positions in gen, not animal codes. {2, 1} makes gen[1] = animal 4
    // the core and leaves animal 3 as the non-core one, so pp is A(4,4), py is A(4,3) and yy is
    // A(3,3).
    COMPUTE_APYBLOCK_A22_EX(2, 1, t.apy_order, t.gen, t.ped, t.F, 0, no_gamma(), pp.ref(), yy, py.ref(), status,
                            &md, &mo);
  });
  EXPECT_EQ(apy,
            " configuration = standard\n Number of threads = 1\n Building App and Apy\n"
            " Computing remaining elements just for statistics\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(pp(0, 0), 1.0);
  EXPECT_EQ(py(0, 0), 0.5);
  EXPECT_EQ(yy[0], 1.0);
  // The means cover both genotyped animals, not just the core: (1 + 1) / 2 on the diagonal and 0.5
  // off it. That is why the remaining elements had to be computed.
  EXPECT_EQ(md, 1.0);
  EXPECT_EQ(mo, 0.5);
  // Without a mean only the core columns are made: no statistics line.
  const std::string quiet = test::capture_stdout([&] {
    COMPUTE_APYBLOCK_A22_EX(2, 1, t.apy_order, t.gen, t.ped, t.F, 0, no_gamma(), pp.ref(), yy, py.ref(), status);
  });
  EXPECT_EQ(quiet, " configuration = standard\n Number of threads = 1\n Building App and Apy\n");
}

// With no animals there is no diagonal to average, and with one animal there are 1 * 0 = 0
// off-diagonal elements. Both means must come out as 0 and not as 0/0. gen keeps its two entries
// throughout; n_gen says how many count.
TEST_F(A22Columns, MeansWithNothingToAverageAreZero) {
  const TwoSibs t;
  Matrix<double> a22(1, 1);
  int32_t status = 7;
  double md = -1.0, mo = -1.0;
  COMPUTE_DENSE_A22_EX(0, t.gen, t.ped, t.F, 0, no_gamma(), a22.ref(), status, &md, &mo, 1, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(md, 0.0);
  EXPECT_EQ(mo, 0.0);
  COMPUTE_DENSE_A22_EX(1, t.gen, t.ped, t.F, 0, no_gamma(), a22.ref(), status, &md, &mo, 1, 0);
  EXPECT_EQ(md, 1.0);
  EXPECT_EQ(mo, 0.0);
}

TEST_F(A22Columns, PedigreeOf5000AgainstNumpyOnAnyTeam) {
  const auto p = load_pedigree_5000();
  const auto r = load_a22_reference();
  // The loaders do not check that their files opened, and a missing file gives empty vectors.
  // Without these size checks the loops below would run zero times and the test would pass on
  // nothing.
  ASSERT_EQ(p.n, 5000);
  const int32_t ng = static_cast<int32_t>(r.gen.size());
  ASSERT_EQ(ng, 500);
  Matrix<double> first;
  double md1 = 0.0, mo1 = 0.0;
  // Team 1 has to come first: its run is checked against numpy and then kept in first, md1 and
  // mo1, which the larger teams must reproduce exactly.
  for (const int32_t team : {1, 2, 4}) {
    Matrix<double> a22(ng, ng);
    int32_t status = 7;
    double md = 0.0, mo = 0.0;
    COMPUTE_DENSE_A22_EX(ng, r.gen, p.ped, p.F, 0, no_gamma(), a22.ref(), status, &md, &mo, team, 0);
    ASSERT_EQ(status, 0);
    if (team == 1) {
      for (int32_t l = 0; l < ng; ++l) {
        double s = 0.0;
        for (int32_t k = 0; k < ng; ++k) s += a22(k, l);
        EXPECT_NEAR(a22(l, l), r.diag[static_cast<size_t>(l)], 1e-12) << l;
        // A column sum gathers the rounding of 500 additions, so its tolerance is wider than the
        // 1e-12 used for single elements. The sums also cover the columns that the reference does
        // not list whole.
        EXPECT_NEAR(s, r.colsums[static_cast<size_t>(l)], 1e-10) << l;
      }
      for (size_t c = 0; c < r.cols.size(); ++c)
        for (int32_t k = 0; k < ng; ++k)
          EXPECT_NEAR(a22(k, r.cols[c] - 1), r.columns[c][static_cast<size_t>(k)], 1e-12);
      EXPECT_NEAR(md, r.mean_diag, 1e-12);
      EXPECT_NEAR(mo, r.mean_offdiag, 1e-12);
      first = a22;
      md1 = md;
      mo1 = mo;
    } else {
      for (int32_t l = 0; l < ng; ++l)
        for (int32_t k = 0; k < ng; ++k) ASSERT_EQ(a22(k, l), first(k, l)) << team;
      EXPECT_EQ(md, md1);
      EXPECT_EQ(mo, mo1);
    }
  }

  // APY blocks for a random order: the dense columns reordered, to the bit.
  std::vector<int32_t> order(static_cast<size_t>(ng));
  std::iota(order.begin(), order.end(), 1);
  // The seed fixes the generator, but the standard leaves the way std::shuffle uses it open, so
  // the order can differ between libraries. Nothing below depends on a particular order, as the
  // checks go through pos.
  std::shuffle(order.begin(), order.end(), std::mt19937(12));
  const int32_t nc = 150, nn = ng - nc;
  Matrix<double> pp1;
  std::vector<double> yy1;
  for (const int32_t team : {1, 2, 4}) {
    Matrix<double> pp(nc, nc), py(nc, nn);
    std::vector<double> yy(static_cast<size_t>(nn));
    int32_t status = 7;
    double md = 0.0, mo = 0.0;
    COMPUTE_APYBLOCK_A22_EX(ng, nc, order, r.gen, p.ped, p.F, 0, no_gamma(), pp.ref(), yy, py.ref(), status, &md,
                            &mo, team, 0);
    ASSERT_EQ(status, 0);
    // Turns a 0-based place in the APY order into the 0-based row of the dense matrix. If
    // order[150] were 37, the first non-core animal would be row 36 of first.
    auto pos = [&](int32_t k) { return order[static_cast<size_t>(k)] - 1; };
    for (int32_t l = 0; l < nc; ++l) {
      for (int32_t k = 0; k < nc; ++k) ASSERT_EQ(pp(k, l), first(pos(k), pos(l)));
      // py is stored core by non-core, while the dense element is read from the core animal's
      // column, at the non-core animal's row. The mirrored element is not the one held to bit
      // equality here.
      for (int32_t m = 0; m < nn; ++m) ASSERT_EQ(py(l, m), first(pos(nc + m), pos(l)));
    }
    for (int32_t m = 0; m < nn; ++m)
      EXPECT_NEAR(yy[static_cast<size_t>(m)], first(pos(nc + m), pos(nc + m)), 1e-12);
    // The means refer to all 500 animals although the blocks store columns for just 150, so they
    // must match the same reference values as the dense run.
    EXPECT_NEAR(md, r.mean_diag, 1e-12);
    EXPECT_NEAR(mo, r.mean_offdiag, 1e-12);
    if (team == 1) {
      pp1 = pp;
      yy1 = yy;
    }
    EXPECT_EQ(yy, yy1);
  }
}

TEST_F(A22Columns, MeansAlikeInBatchesAndInEveryLayout) {
  // The column sums are formed while the columns are written (contiguous
  // columns, in batches when progress is reported) or read back afterwards
  // (rows side by side): the same means, to the bit, as one batch on one thread.
  const auto p = load_pedigree_5000();
  const auto r = load_a22_reference();
  const int32_t ng = static_cast<int32_t>(r.gen.size());
  // Column after column: element (k, l) sits at l * ng + k, the index used in the final
  // comparison. The cast comes first so that the product is formed in size_t.
  std::vector<double> want(static_cast<size_t>(ng) * ng);
  double md1 = 0.0, mo1 = 0.0;
  int32_t status = 7;
  COMPUTE_DENSE_A22_EX(ng, r.gen, p.ped, p.F, 0, no_gamma(), MatrixRef<double>(want.data(), ng, ng), status, &md1,
                       &mo1, 1, 0);
  ASSERT_EQ(status, 0);
  // At 128 columns a thread, one thread takes the 500 columns as 128 + 128 + 128 + 116, and three
  // threads take them as 384 + 116. The last batch is thus a partial one in both cases.
  for (const int32_t team : {1, 3}) {
    for (const bool by_rows : {false, true}) {
      std::vector<double> got(want.size(), -1.0);
      // Strides ng and 1 keep each row contiguous, so neighbours within a column lie ng doubles
      // apart. The other view has contiguous columns. Both are read through a22(k, l), which hides
      // the layout from the comparison.
      const MatrixRef<double> a22 =
          by_rows ? MatrixRef<double>(got.data(), ng, ng, ng, 1) : MatrixRef<double>(got.data(), ng, ng);
      double md = 0.0, mo = 0.0;
      // Verbosity 2: batches of 128 columns a thread, so 500 columns take several.
      test::capture_stdout(
          [&] { COMPUTE_DENSE_A22_EX(ng, r.gen, p.ped, p.F, 0, no_gamma(), a22, status, &md, &mo, team, 2); });
      ASSERT_EQ(status, 0);
      EXPECT_EQ(md, md1) << team << by_rows;
      EXPECT_EQ(mo, mo1) << team << by_rows;
      for (int32_t l = 0; l < ng; ++l)
        for (int32_t k = 0; k < ng; ++k) ASSERT_EQ(a22(k, l), want[static_cast<size_t>(l) * ng + k]) << team;
    }
  }
}

TEST_F(A22Columns, MetafoundersAgainstNumpy) {
  // Metafounders 13 and 14; their inbreeding entries are gamma's diagonal - 1.
  const std::vector<int32_t> ped{13, 14, 13, 13, 14, 14, 1, 2, 1, 3, 2, 3, 4, 5, 4, 14, 6, 7, 8, 9, 13, 10, 11, 7};
  // Indexed by code with entry 0 unused: 12 animals, then metafounders 13 and 14. Animal 1 has
  // parents 13 and 14, so its inbreeding is half of gamma's off-diagonal, 0.5 * 0.25 = 0.125.
  const std::vector<double> F{0.0,
                              0.125,
                              0.30000000000000004,
                              0.19999999999999996,
                              0.21249999999999991,
                              0.16250000000000009,
                              0.125,
                              0.265625,
                              0.14375000000000004,
                              0.28125,
                              0.26210937500000009,
                              0.20156250000000009,
                              0.29531250000000009,
                              0.6 - 1.0,
                              0.4 - 1.0};
  const Matrix<double> gamma = Matrix<double>::from_rows({{0.6, 0.25}, {0.25, 0.4}});
  // Deliberately out of code order: rows and columns of the result follow gen. expected[0][0] is
  // therefore animal 12, 1 + 0.2953125, and expected[1][1] is animal 3, 1 + 0.2.
  const std::vector<int32_t> gen{12, 3, 9, 5, 11};
  const double expected[5][5] = {
      {1.2953125000000001, 0.44609374999999996, 0.78896484374999998, 0.65097656250000002, 0.89609375000000002},
      {0.44609374999999996, 1.2, 0.625, 0.76249999999999996, 0.3671875},
      {0.78896484374999998, 0.625, 1.28125, 0.69843750000000004, 0.66386718749999996},
      {0.65097656250000002, 0.76249999999999996, 0.69843750000000004, 1.1625000000000001, 0.45507812500000006},
      {0.89609375000000002, 0.3671875, 0.66386718749999996, 0.45507812500000006, 1.2015625000000001}};
  Matrix<double> a22(5, 5);
  int32_t status = 7;
  const std::string out =
      test::capture_stdout([&] { COMPUTE_DENSE_A22_EX(5, gen, ped, F, 2, gamma.ref(), a22.ref(), status); });
  EXPECT_EQ(out, " configuration = metafounders\n Number of threads = 1\n");
  ASSERT_EQ(status, 0);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(a22(i, j), expected[i][j], 1e-14) << i << "," << j;
}

// Each case breaks one rule, and both routines must answer with status 1, print nothing and leave
// matrices, vector and means at their starting values.
TEST_F(A22Columns, RefusalsTouchNothing) {
  const TwoSibs t;
  const Matrix<double> g23(2, 3), g11(1, 1);
  const std::vector<double> F4(4, 0.0);
  const std::vector<int32_t> not_first{0, 0, 0, 0, 1, 4, 1, 2};  // animal 3's dam comes after it
  const std::vector<int32_t> beyond_f{0, 0, 0, 0, 1, 9, 1, 2};   // a group code without an inbreeding entry
  // One row serves both routines. gamma is only a view, so g23 and g11 are declared before the
  // table and must outlive it.
  struct Case {
    const char* name;
    int32_t n_gen, n_core, n_mf;
    std::vector<int32_t> gen, order, ped;
    std::vector<double> F;
    MatrixRef<const double> gamma;
  };
  // The rows with six inbreeding values have the right length for four animals and one
  // metafounder, 4 + 1 plus the unused entry 0. That leaves the gamma shape, or the parents coded
  // 0, as the reason for the refusal.
  const Case cases[] = {
      {"inbreeding of n + n_mf entries", 2, 1, 0, t.gen, t.apy_order, t.ped, F4, no_gamma()},
      {"gamma 2 x 3", 2, 1, 0, t.gen, t.apy_order, t.ped, t.F, g23.ref()},
      {"negative n_mf", 2, 1, -1, t.gen, t.apy_order, t.ped, t.F, no_gamma()},
      {"gamma not n_mf x n_mf", 2, 1, 1, t.gen, t.apy_order, t.ped, std::vector<double>(6, 0.0), no_gamma()},
      {"code 0", 2, 1, 0, {3, 0}, t.apy_order, t.ped, t.F, no_gamma()},
      {"code above n", 2, 1, 0, {3, 5}, t.apy_order, t.ped, t.F, no_gamma()},
      {"parent after progeny", 2, 1, 0, t.gen, t.apy_order, not_first, t.F, no_gamma()},
      {"parent without inbreeding", 2, 1, 0, t.gen, t.apy_order, beyond_f, t.F, no_gamma()},
      {"metafounder config, unknown parent", 2, 1, 1, t.gen, t.apy_order, t.ped, std::vector<double>(6, 0.0),
       g11.ref()},
      {"apy_order repeats", 2, 1, 0, t.gen, {1, 1}, t.ped, t.F, no_gamma()},
      {"apy_order outside 1..n_gen", 2, 1, 0, t.gen, {3, 1}, t.ped, t.F, no_gamma()},
      {"n_core above n_gen", 2, 3, 0, t.gen, t.apy_order, t.ped, t.F, no_gamma()},
      {"negative n_core", 2, -1, 0, t.gen, t.apy_order, t.ped, t.F, no_gamma()},
  };
  for (const Case& c : cases) {
    // The dense routine takes neither an order nor a core size, so these cases go to the APY
    // routine alone. The choice is made from the case name, so renaming a case or adding one must
    // keep these words in step.
    const bool apy_only = std::string(c.name).find("apy_order") != std::string::npos ||
                          std::string(c.name).find("n_core") != std::string::npos;
    Matrix<double> a22(2, 2, 9.0), pp(2, 2, 9.0), py(2, 2, 9.0);
    std::vector<double> yy(2, 9.0);
    double md = 5.0, mo = 5.0;
    int32_t status = 7;
    std::string out;
    if (!apy_only) {
      out = test::capture_stdout([&] {
        COMPUTE_DENSE_A22_EX(c.n_gen, c.gen, c.ped, c.F, c.n_mf, c.gamma, a22.ref(), status, &md, &mo, 1, 2);
      });
      EXPECT_EQ(status, 1) << c.name;
    }
    int32_t apy_status = 7;
    // Appends to the text of the dense call, so the one check for empty output covers both
    // routines. Level 2 is asked for because it prints the most.
    out += test::capture_stdout([&] {
      COMPUTE_APYBLOCK_A22_EX(c.n_gen, c.n_core, c.order, c.gen, c.ped, c.F, c.n_mf, c.gamma, pp.ref(), yy,
                              py.ref(), apy_status, &md, &mo, 1, 2);
    });
    EXPECT_EQ(apy_status, 1) << c.name;
    EXPECT_EQ(out, "") << c.name;
    EXPECT_EQ(md, 5.0) << c.name;
    EXPECT_EQ(mo, 5.0) << c.name;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(yy[static_cast<size_t>(i)], 9.0) << c.name;
      for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(a22(i, j), 9.0) << c.name;
        EXPECT_EQ(pp(i, j), 9.0) << c.name;
        EXPECT_EQ(py(i, j), 9.0) << c.name;
      }
    }
  }
}

TEST_F(A22Columns, ProgressLinesAtLevelTwoOnly) {
  const TwoSibs t;
  // Each reading of the clock is 31 seconds after the one before.
  double tick = 0.0;
  // Returns the time before the step: 0, 31, 62 and so on. tick runs on from one call to the next,
  // yet the expected lines start again at 31.0, so they show time since the start of the call.
  a22_blocks_state().clock = [&] { return (tick += 31.0) - 31.0; };
  Matrix<double> a22(2, 2), pp(1, 1), py(1, 1);
  std::vector<double> yy(1);
  int32_t status = 7;
  double md = 0.0;
  EXPECT_EQ(test::capture_stdout([&] {
              COMPUTE_DENSE_A22_EX(2, t.gen, t.ped, t.F, 0, no_gamma(), a22.ref(), status, nullptr, nullptr, 0, 0);
            }),
            "");
  EXPECT_EQ(test::capture_stdout([&] {
              // Three threads are reported although there are just two columns; the line gives the
              // team asked for.
              COMPUTE_DENSE_A22_EX(2, t.gen, t.ped, t.F, 0, no_gamma(), a22.ref(), status, nullptr, nullptr, 3, 1);
            }),
            " configuration = standard\n Number of threads = 3\n");
  EXPECT_EQ(test::capture_stdout([&] {
              COMPUTE_DENSE_A22_EX(2, t.gen, t.ped, t.F, 0, no_gamma(), a22.ref(), status, nullptr, nullptr, 1, 2);
            }),
            " configuration = standard\n Number of threads = 1\n Done 2 columns in     31.0 sec.\n");
  EXPECT_EQ(test::capture_stdout([&] {
              // One mean is enough to bring on the statistics pass, here the diagonal with a null
              // off-diagonal. The count carries on from the core column, 1 and then 2, and the
              // time too, 31 and then 62 seconds.
              COMPUTE_APYBLOCK_A22_EX(2, 1, t.apy_order, t.gen, t.ped, t.F, 0, no_gamma(), pp.ref(), yy, py.ref(),
                                      status, &md, nullptr, 1, 2);
            }),
            " configuration = standard\n Number of threads = 1\n Building App and Apy\n"
            " Done 1 columns in     31.0 sec.\n Computing remaining elements just for statistics\n"
            " Done 2 columns in     62.0 sec.\n");
}

}  // namespace
}  // namespace orvex::singlestep
