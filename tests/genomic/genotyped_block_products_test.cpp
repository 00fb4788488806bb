// The genomic block products and the product with extra equations against
// numpy's y0 + w·(C ⊗ M)·x (tests/data/genomic_iod_products/make_expected.py).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "dense/blas_frame.h"
#include "genomic/extra_equation_products.h"
#include "genomic/genotyped_block_products.h"
#include "iod_products_test_util.h"

namespace orvex::genomic {
namespace {

using namespace iod_testing;

// Compares several ways of adding a weighted Kronecker product to y with stored reference vectors,
// and pins the texts and stops of their special cases. The fixture sets up the model and resets
// the dense wrappers before each test, and undoes both afterwards. Tests take a block and vectors
// from the reference data, change the multiply option or the coefficients G in the shared state
// where needed, and call one form. The products add to y, so each call that is checked starts from
// a fresh copy of y0.
class GenotypedBlockProducts : public ::testing::Test {
 protected:
  void SetUp() override {
    set_iod_program();
    dense::reset_dense_wrapper_state();
  }
  void TearDown() override {
    reset_iod_program();
    dense::reset_dense_wrapper_state();
  }
};

using Form = std::function<void(const sparse::densem&, std::vector<double>&, const std::vector<double>&,
                                std::optional<bool>)>;
// Gives the three forms one signature, so that a test can loop over them and name the failing one.
struct NamedForm {
  const char* name;
  Form call;
};
// The order matters: the table of skipped lines in the solve test is indexed by position here. The
// final 0 in each call keeps the label lines quiet.
const NamedForm kForms[] = {
    {"pairwise",
     [](const sparse::densem& B, std::vector<double>& y, const std::vector<double>& x, std::optional<bool> solve) {
       Ax_g_usr_add_densem_mt(B, y, x, kIeff, kOff, kNe, kNtr, kW, solve, 0);
     }},
    {"gathered",
     [](const sparse::densem& B, std::vector<double>& y, const std::vector<double>& x, std::optional<bool> solve) {
       ax_g_usr_add_densem_mt_2(B, y, x, kIeff, kOff, kNe, kNtr, kW, solve, 0);
     }},
    {"selector 00",
     [](const sparse::densem& B, std::vector<double>& y, const std::vector<double>& x, std::optional<bool> solve) {
       // This form takes the selector before the solve switch, unlike the other two.
       ax_g_usr_add_densem_mt_4(B, y, x, kIeff, kOff, kNe, kNtr, kW, "00", solve, 0);
     }},
};

TEST_F(GenotypedBlockProducts, EveryFormAndMultiplyRoutineAddsTheKroneckerProduct) {
  const sparse::densem B = ref_densem("B");
  const std::vector<double> x = ref_vector("v_x"), y0 = ref_vector("v_y0");
  // Five multiply routines times three forms give 15 products, all held to the same reference
  // vector.
  for (int32_t which = 1; which <= 5; ++which)
    for (const auto& form : kForms) {
      genomic_options_state().whichMatVecMult = which;
      std::vector<double> y = y0;
      const std::string out = test::capture_stdout([&] { form.call(B, y, x, std::nullopt); });
      EXPECT_EQ(out, "");
      expect_product(y, ref_vector("v_multiply"), y0, 1e-12,
                     std::string(form.name) + " whichMatVecMult " + std::to_string(which));
    }
}

TEST_F(GenotypedBlockProducts, SolveModeAppliesTheInverseAndSkipsOnlyAnAllZeroBlock) {
  const sparse::densem B = ref_densem("B");
  const std::vector<double> y0 = ref_vector("v_y0");
  // Block (effect 1, trait 2) of xz is zero at every genotyped animal: the
  // pairwise forms meet it in the four pairs it feeds, the gathered form once.
  const std::vector<std::pair<const char*, const char*>> cases = {{"v_x", "v_solve"},
                                                                  {"v_xz", "v_solve_zero_block"}};
  // The first index is the input vector, the second the form in the order of kForms. Without a
  // zero block no line is expected; with one, the selector form reports it four times like the
  // pairwise form.
  const int skipped_lines[2][3] = {{0, 0, 0}, {4, 1, 4}};
  for (size_t c = 0; c < cases.size(); ++c)
    for (size_t f = 0; f < 3; ++f) {
      std::vector<double> y = y0;
      const std::vector<double> x = ref_vector(cases[c].first);
      const std::string out = test::capture_stdout([&] { kForms[f].call(B, y, x, true); });
      // The tolerance is wider than the 1e-12 used for plain multiplication.
      expect_product(y, ref_vector(cases[c].second), y0, 1e-9, std::string(kForms[f].name) + " " + cases[c].second);
      int lines = 0;
      // Counts the report lines by their two right-aligned numbers. Each search starts one
      // character after the last hit, so the loop moves on and ends when nothing more is found.
      for (size_t p = out.find("           6           6\n"); p != std::string::npos;
           p = out.find("           6           6\n", p + 1))
        ++lines;
      EXPECT_EQ(lines, skipped_lines[c][f]) << kForms[f].name << "\n" << out;
    }
}

TEST_F(GenotypedBlockProducts, EachSelectorChoosesTheCodesOfYAndX) {
  const sparse::densem B = ref_densem("B");
  const std::vector<double> x = ref_vector("v_x"), y0 = ref_vector("v_y0");
  // Each selector has a reference vector of its own, and mixed ones appear in both orders, so
  // swapping the sides of y and x would be noticed.
  for (const char* sel : {"AA", "GG", "0A", "A0", "0G", "G0", "00"}) {
    std::vector<double> y = y0;
    ax_g_usr_add_densem_mt_4(B, y, x, kIeff, kOff, kNe, kNtr, kW, sel, std::nullopt, 0);
    expect_product(y, ref_vector(std::string("v_selector_") + sel), y0, 1e-12, sel);
  }
  std::vector<double> y = y0;
  EXPECT_EQ(test::expect_stop([&] { ax_g_usr_add_densem_mt_4(B, y, x, kIeff, kOff, kNe, kNtr, kW, "0X"); }),
            " ax_g_usr_add_densem_mt_4: unknown block selector 0X\n");
  // The unknown selector is refused before anything is added to y.
  EXPECT_EQ(y, y0);
}

TEST_F(GenotypedBlockProducts, EmptyBlockAndUnknownOptionStop) {
  const sparse::densem empty;
  std::vector<double> y = ref_vector("v_y0");
  const std::vector<double> x = ref_vector("v_x");
  const std::string label = " Ax_g_usr_add_densem_mt           0\n";
  const std::string sizes = " Ay=z size y, z          94          94\n";
  const std::string stop = " Ax_g_usr_add_densem_mt: n=0\n";
  // The last argument sets how much is printed before the stop. At 3 the pairwise form already
  // prints its label; at 10 the gathered form adds the sizes of y and x, but the selector form
  // does not; at 0 only the stop line remains.
  EXPECT_EQ(test::expect_stop([&] { Ax_g_usr_add_densem_mt(empty, y, x, kIeff, kOff, kNe, kNtr, kW, {}, 3); }),
            label + stop);
  EXPECT_EQ(test::expect_stop([&] { ax_g_usr_add_densem_mt_2(empty, y, x, kIeff, kOff, kNe, kNtr, kW, {}, 10); }),
            label + sizes + stop);
  EXPECT_EQ(
      test::expect_stop([&] { ax_g_usr_add_densem_mt_4(empty, y, x, kIeff, kOff, kNe, kNtr, kW, "00", {}, 10); }),
      label + stop);
  EXPECT_EQ(test::expect_stop([&] { Ax_g_usr_add_densem_mt(empty, y, x, kIeff, kOff, kNe, kNtr, kW, {}, 0); }),
            stop);
  // The gathered form refuses an unknown routine before its products, also
  // when no block is active; the pairwise form only at a product.
  const sparse::densem B = ref_densem("B");
  // The option accepts 1 to 5, so 7 is unknown to every form.
  genomic_options_state().whichMatVecMult = 7;
  EXPECT_EQ(test::expect_stop([&] { ax_g_usr_add_densem_mt_2(B, y, x, kIeff, kOff, kNe, kNtr, kW); }),
            " Matrix- Vector multiplication option not available (1-5)           7\n");
  auto& G = model::model_state().G;
  // Clearing all 4 by 4 coefficients, two effects times two traits, leaves no block active. The
  // pairwise form then never reaches a product and returns with y unchanged, while the gathered
  // form still stops.
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) G(kIeff, i, j) = 0.0;
  EXPECT_EQ(test::capture_stdout([&] { Ax_g_usr_add_densem_mt(B, y, x, kIeff, kOff, kNe, kNtr, kW); }), "");
  EXPECT_EQ(y, ref_vector("v_y0"));
  EXPECT_EQ(test::expect_stop([&] { ax_g_usr_add_densem_mt_2(B, y, x, kIeff, kOff, kNe, kNtr, kW); }),
            " Matrix- Vector multiplication option not available (1-5)           7\n");
}

TEST_F(GenotypedBlockProducts, ZeroDiagonalMakesABlockInactiveAndNotANumberCounts) {
  auto& G = model::model_state().G;
  EXPECT_EQ(count_nonzero_g_diagonal(kIeff, kNe, kNtr, G), 4);
  // No effects or no traits means an empty diagonal, so the count is 0.
  EXPECT_EQ(count_nonzero_g_diagonal(kIeff, 0, kNtr, G), 0);
  EXPECT_EQ(count_nonzero_g_diagonal(kIeff, kNe, 0, G), 0);
  G(kIeff, 2, 2) = 0.0;
  // A value that is not a number compares unequal to zero, so it counts as active: of four entries
  // only the zeroed one drops out, leaving 3.
  G(kIeff, 4, 4) = std::nan("");
  EXPECT_EQ(count_nonzero_g_diagonal(kIeff, kNe, kNtr, G), 3);
  // G counts from 1 and C from 0, so this puts the original value back. It must happen before the
  // products, because a result holding a value that is not a number would never equal itself in
  // the comparison of a and b.
  G(kIeff, 4, 4) = ref("C")(3, 3);
  // Block (effect 0, trait 2) is inactive: the gathered form never reads its
  // x, the pairwise form still does through its off-diagonal coefficients.
  const sparse::densem B = ref_densem("B");
  const std::vector<double> y0 = ref_vector("v_y0");
  std::vector<double> x = ref_vector("v_x"), changed = x;
  // Two traits lie side by side for each level, so this is the second trait of each genotyped
  // animal. With offset 0 and code 1 the index is 2 * (0 + 1 - 1) + 2 - 1 = 1, the second entry.
  for (int32_t code : kIds) changed[static_cast<size_t>(2 * (kOff[1] + code - 1) + 2 - 1)] += 1.0;
  std::vector<double> a = y0, b = y0, c = y0, d = y0;
  ax_g_usr_add_densem_mt_2(B, a, x, kIeff, kOff, kNe, kNtr, kW);
  ax_g_usr_add_densem_mt_2(B, b, changed, kIeff, kOff, kNe, kNtr, kW);
  // Exact equality is meant here: x was changed only in the inactive block, so the gathered form
  // must give identical results.
  EXPECT_EQ(a, b);
  Ax_g_usr_add_densem_mt(B, c, x, kIeff, kOff, kNe, kNtr, kW);
  Ax_g_usr_add_densem_mt(B, d, changed, kIeff, kOff, kNe, kNtr, kW);
  EXPECT_NE(c, d);
  // Its y equations still receive the active blocks' terms.
  EXPECT_NE(a[static_cast<size_t>(2 * (kOff[1] + kIds[0] - 1) + 2 - 1)],
            y0[static_cast<size_t>(2 * (kOff[1] + kIds[0] - 1) + 2 - 1)]);
  // A coefficient that is not a number reaches y.
  G(kIeff, 1, 3) = std::nan("");
  std::vector<double> e = y0;
  ax_g_usr_add_densem_mt_2(B, e, x, kIeff, kOff, kNe, kNtr, kW);
  // Row 1 of G belongs to effect 0, trait 1, hence the + 1 - 1 in the index where the checks above
  // have + 2 - 1.
  EXPECT_TRUE(std::isnan(e[static_cast<size_t>(2 * (kOff[1] + kIds[0] - 1) + 1 - 1)]));
}

TEST_F(GenotypedBlockProducts, ExtraEquationsAddTheCouplingAndExtraBlocksOnBothPaths) {
  const auto& T = ref("T");
  const auto& S = ref("S");
  const std::vector<double> x = ref_vector("v_x"), y0 = ref_vector("v_y0");
  // One option value for each of the two paths, both held to the same reference vector.
  for (int32_t which : {2, 5}) {
    genomic_options_state().whichMatVecMult = which;
    std::vector<double> y = y0;
    // The 3 is the number of extra levels and must match the three columns of T.
    ax_g_usr_add_densem_mt_3(T.ref(), S.ref(), y, x, kIeff, kOff, kNe, kNtr, kW, 19, 3);
    expect_product(y, ref_vector("v_extra"), y0, 1e-12, "whichMatVecMult " + std::to_string(which));
  }
  // The BLAS path reads the lower triangle of S only.
  runtime::Matrix<double> lower = S;
  // These are the three entries above the diagonal of S. If any of them were read, 99 would carry
  // y far outside the tolerance.
  lower(0, 1) = lower(0, 2) = lower(1, 2) = 99.0;
  // The loop above left the option at 5, so the BLAS path has to be chosen again.
  genomic_options_state().whichMatVecMult = 2;
  std::vector<double> y = y0;
  ax_g_usr_add_densem_mt_3(T.ref(), lower.ref(), y, x, kIeff, kOff, kNe, kNtr, kW, 19, 3);
  expect_product(y, ref_vector("v_extra"), y0, 1e-12, "lower triangle");
  // No extra level: the label lines, and y untouched.
  y = y0;
  // Six rows and no columns: the animals are there but no extra level is, so the label reports 0
  // elements.
  const runtime::Matrix<double> none(6, 0);
  EXPECT_EQ(test::capture_stdout([&] {
              ax_g_usr_add_densem_mt_3(none.ref(), none.ref(), y, x, kIeff, kOff, kNe, kNtr, kW, 19, 0, 10);
            }),
            " Ax_g_usr_add_densem_mt           0\n Ay=z size y, z          94          94\n");
  EXPECT_EQ(y, y0);
  // T has three columns but 2 extra levels are passed, so the call stops after printing the size
  // of T, 6 * 3 = 18, in its label. The print level is left out here and the labels still appear,
  // unlike with the gathered form above.
  EXPECT_EQ(test::expect_stop(
                [&] { ax_g_usr_add_densem_mt_3(T.ref(), S.ref(), y, x, kIeff, kOff, kNe, kNtr, kW, 19, 2); }),
            " Ax_g_usr_add_densem_mt          18\n Ay=z size y, z          94          94\n"
            " ax_g_usr_add_densem_mt_3: T is not ngen by q                    6                    3\n");
  const sparse::dense_symm packed;
  EXPECT_EQ(test::expect_stop([&] { Ax_g_usr_add_mt_dense_symm(packed, y, x, kIeff, kOff, kNe, kNtr, kW); }),
            " Ax_g_usr_add_mt_dense_symm  NOT implemeted\n");
}

}  // namespace
}  // namespace orvex::genomic
