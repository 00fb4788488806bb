// The adders against numpy's Kronecker assembly of (covariance ⊗ block) at the
// group's equations (tests/data/genomic_equation_adders/make_expected.py), on
// a small model: effect 1 fixed, effects 2 and 3 a correlated group, two
// traits, effect 3 absent for trait 2, three genotyped animals among five.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../sparse/densem_rows.h"
#include "genomic/equation_adders.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "model/model_parameters.h"
#include "sparse/hash_matrix.h"

namespace orvex::genomic {
namespace {

using sparse::densem;
using sparse::sparse_hashm;

// The three effects have 2 + 7 + 7 = 16 levels, and two traits for each level give 32 equations.
constexpr int32_t kEquations = 32;
// Each entry is the number of levels before that effect. Level l of an effect, trait t, has
// equation 2·(offset + l - 1) + t, so animal 4 of effect 2, trait 1, is 2·(2 + 3) + 1 = 11.
const std::vector<int32_t> kOffsets = {0, 2, 9};

// The calling program's set-up: the model description and the genotyped animals.
void set_driver_model() {
  reset_genomic_options_state();
  auto& gs = genomic_genotype_store();
  gs = GenotypeStore{};
  // Codes are deliberately out of order: block element (1, 2) belongs to animals 4 and 2 and so
  // falls below the diagonal of the target.
  gs.GenId = {4, 2, 5};
  gs.n_genotyped = 3;
  auto& m = model::model_state();
  model::reset_model_state();
  // The numbers of traits and effects must be set before allocate_model, since the arrays filled
  // afterwards are indexed by them.
  m.ntrait = 2;
  m.neff = 3;
  model::allocate_model(m);
  m.nlev(1) = 2;
  m.nlev(2) = 7;
  // Seven levels are five animals plus two extra levels, 6 and 7, which the extra-equation adders
  // use.
  m.nlev(3) = 7;
  for (int e = 1; e <= 3; ++e)
    for (int t = 1; t <= 2; ++t) m.eff_pos(e, t) = (e == 3 && t == 2) ? 0 : e;
  // The group is recorded under its first effect, 2, and covers effects 2 and 3. Its covariance
  // therefore has order 2 effects x 2 traits = 4, including the row for effect 3 with trait 2,
  // which the model does not use.
  m.random_count(2) = 2;
  const double c[4][4] = {{4.0, 1.0, 0.5, 0.2}, {1.0, 3.0, 0.3, 0.4}, {0.5, 0.3, 2.0, 0.6}, {0.2, 0.4, 0.6, 5.0}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.G(2, i + 1, j + 1) = c[i][j];
}

const std::vector<std::vector<double>> kBlock = {{1.5, -0.25, 0.75}, {-0.25, 2.0, 0.125}, {0.75, 0.125, 1.25}};
// kT has a row per genotyped animal and a column per extra level; kS is the symmetric block among
// the two extra levels.
const runtime::Matrix<double> kT = runtime::Matrix<double>::from_rows({{0.3, -0.2}, {0.1, 0.4}, {-0.5, 0.6}});
const runtime::Matrix<double> kS = runtime::Matrix<double>::from_rows({{2.0, 0.5}, {0.5, 3.0}});

// Each line becomes one row. stod reports how many characters it used, blanks before the number
// included, and that moves pos to the next number, so a line must end right after its last number.
// A file that cannot be opened gives no rows, which expect_matrix reports.
std::vector<std::vector<double>> read_expected(const std::string& name) {
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/genomic_equation_adders/" + name);
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<double> row;
    size_t pos = 0;
    while (pos < line.size()) {
      size_t used = 0;
      row.push_back(std::stod(line.substr(pos), &used));
      pos += used;
    }
    rows.push_back(row);
  }
  return rows;
}

void expect_matrix(const std::vector<std::vector<double>>& expected, const std::function<double(int, int)>& got,
                   const std::string& what) {
  ASSERT_FALSE(expected.empty()) << what;
  const int n = static_cast<int>(expected.size());
  // The getter takes 1-based indices while the expected rows are 0-based. The tolerance grows with
  // the value: it is 1e-13 at zero and 5e-13 for an expected 4.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      EXPECT_NEAR(got(i + 1, j + 1), expected[i][j], 1e-13 * (1.0 + std::fabs(expected[i][j])))
          << what << " (" << i + 1 << "," << j + 1 << ")";
}

// Upper hash: the upper triangle of the full result, nothing below it, one slot per non-zero.
void expect_upper_hash(const std::vector<std::vector<double>>& full, const sparse_hashm& h,
                       const std::string& what) {
  // Each comparison adds 0 or 1. The count must equal nel, so a stored zero or a second slot for
  // one pair fails the test even when every value reads back correctly.
  int64_t nonzero_upper = 0;
  for (size_t i = 0; i < full.size(); ++i)
    for (size_t j = i; j < full.size(); ++j) nonzero_upper += full[i][j] != 0.0;
  for (int64_t s = 1; s <= h.size; ++s)
    if (h.row(s) != 0.0) {
      EXPECT_LE(h.row(s), h.col(s)) << what;
    }
  EXPECT_EQ(h.nel, nonzero_upper) << what;
  // The lower triangle is expected to read as zero, which shows that a lookup below the diagonal
  // does not return the mirrored element.
  std::vector<std::vector<double>> upper = full;
  for (size_t i = 0; i < full.size(); ++i)
    for (size_t j = 0; j < i; ++j) upper[i][j] = 0.0;
  expect_matrix(
      upper, [&](int i, int j) { return sparse::get_hashm(i, j, h); }, what);
}

class EquationAdders : public ::testing::Test {
 protected:
  void SetUp() override { set_driver_model(); }
  // The model, the genotype store and the options are shared between tests, and some tests replace
  // the codes or the message level, so all three are cleared.
  void TearDown() override {
    model::reset_model_state();
    reset_genomic_genotype_store();
    reset_genomic_options_state();
  }
};

TEST_F(EquationAdders, GimA22iLandsOncePerPairInUpperHashAndTwiceInDense) {
  const auto expected = read_expected("gima22i_5.txt");
  const densem block = test::densem_from_rows(kBlock);
  densem dense;
  sparse::init_densem(dense, 5);
  // Element (1, 2) gives 0.7·(-0.25) = -0.175, which the dense target must hold at both (4, 2) and
  // (2, 4), while the upper hash below keeps it only at (2, 4).
  add_gima22i_ainv_densem(block, 0.7, dense);
  expect_matrix(
      expected, [&](int i, int j) { return dense.at(i, j); }, "densem");
  sparse_hashm upper;
  sparse::init_hashm(upper, 5);
  add_gima22i_ainv_sparse_hashm(block, 0.7, upper);
  expect_upper_hash(expected, upper, "upper hash");
  EXPECT_EQ(upper.nel, 6);  // three animals: six pairs
  sparse_hashm full;
  sparse::init_hashm(full, 5, std::nullopt, "f");
  add_gima22i_ainv_sparse_hashm(block, 0.7, full);
  expect_matrix(
      expected, [&](int i, int j) { return sparse::get_hashm(i, j, full); }, "full hash");

  // skip_zero keeps zero products out of the table; without it they take slots.
  const densem sparse_block = test::densem_from_rows({{1.0, 0.0, 0.0}, {0.0, 2.0, 0.0}, {0.0, 0.0, 3.0}});
  sparse_hashm skipping, keeping;
  sparse::init_hashm(skipping, 5);
  sparse::init_hashm(keeping, 5);
  // The diagonal block has three non-zero products and three zero pairs, hence 3 slots when
  // skipping and 6 when not.
  add_gima22i_ainv_sparse_hashm(sparse_block, 1.0, skipping, true);
  add_gima22i_ainv_sparse_hashm(sparse_block, 1.0, keeping);
  EXPECT_EQ(skipping.nel, 3);
  EXPECT_EQ(keeping.nel, 6);
}

TEST_F(EquationAdders, GimA22iGoesInRowByRowOverSeveralTiles) {
  // 150 genotyped animals in a shuffled order (more rows than one tile of
  // the adder's buffer), a block that is not symmetric and holds zeros:
  // every hash target, skipping zeros or not, ends slot for slot as a plain
  // loop of hashm_add over the rows leaves it, and a dense target as the
  // element-by-element sum.
  const int32_t ng = 150, order = 400;
  auto& gs = genomic_genotype_store();
  gs.GenId.clear();
  // 97 and 400 share no factor, so the 150 codes are distinct; they begin 14, 111, 208 and are not
  // sorted.
  for (int32_t k = 0; k < ng; ++k) gs.GenId.push_back(1 + (k * 97 + 13) % order);
  gs.n_genotyped = ng;
  densem block;
  sparse::init_densem(block, ng);
  for (int32_t j = 1; j <= ng; ++j)
    for (int32_t i = 1; i <= ng; ++i)
      block.at(i, j) = (i * 7 + j * 3) % 11 == 0 ? 0.0 : std::sin(0.37 * i + 1.1 * j);
  for (const char* storage : {"u", "f"})
    for (bool skip : {false, true}) {
      sparse_hashm got, want;
      sparse::init_hashm(got, order, 2000, storage);
      sparse::init_hashm(want, order, 2000, storage);
      // Every third diagonal element is filled beforehand, so the adder meets occupied slots as
      // well as free ones. Code 208 = 1 + 69·3 is one of them, and its product must be added to
      // the 1.5 already there.
      for (int32_t a = 1; a <= order; a += 3) {
        sparse::hashm_add(1.5, a, a, got);
        sparse::hashm_add(1.5, a, a, want);
      }
      add_gima22i_ainv_sparse_hashm(block, 0.3, got, skip);
      // Rows are the outer loop because the slot an element gets can depend on what was inserted
      // before it. Another order could give equal values in different slots and fail the
      // comparison of x.
      for (int32_t i = 1; i <= ng; ++i)
        for (int32_t j = 1; j <= ng; ++j) {
          const double v = 0.3 * block.at(i, j);
          if (skip && v == 0.0) continue;
          sparse::hashm_add(v, gs.GenId[static_cast<size_t>(i - 1)], gs.GenId[static_cast<size_t>(j - 1)], want);
        }
      EXPECT_EQ(got.size, want.size) << storage << skip;
      EXPECT_EQ(got.nel, want.nel) << storage << skip;
      EXPECT_TRUE(got.x == want.x) << storage << skip;
    }
  densem dense;
  sparse::init_densem(dense, order);
  add_gima22i_ainv_densem(block, 0.3, dense);
  // The codes are distinct and the target starts at zero, so each position receives one product
  // and exact equality holds.
  for (int32_t j = 1; j <= ng; ++j)
    for (int32_t i = 1; i <= ng; ++i)
      EXPECT_EQ(dense.at(gs.GenId[static_cast<size_t>(i - 1)], gs.GenId[static_cast<size_t>(j - 1)]),
                0.3 * block.at(i, j));
}

TEST_F(EquationAdders, GroupBlockEqualsKroneckerAssembly) {
  const auto expected = read_expected("group_block_32.txt");
  const densem block = test::densem_from_rows(kBlock);
  densem dense;
  sparse::init_densem(dense, kEquations);
  // For animals 4 and 2, effect 2, trait 1, the element at (11, 7) is 0.7·(-0.25)·4 = -0.7: weight
  // times block element times covariance. The upper hash holds that pair at (7, 11).
  add_g_usr_densem_densem(dense, 2, kOffsets, 2, 2, block, 0.7);
  expect_matrix(
      expected, [&](int i, int j) { return dense.at(i, j); }, "densem");
  sparse_hashm upper;
  sparse::init_hashm(upper, kEquations);
  add_g_usr_gs_hash_densem(upper, 2, kOffsets, 2, 2, block, 0.7);
  expect_upper_hash(expected, upper, "upper hash");
  // Effect 3 is absent for trait 2: its equations 2·(9 + l − 1) + 2 stay empty.
  for (int l = 1; l <= 7; ++l)
    for (int c = 1; c <= kEquations; ++c) {
      EXPECT_EQ(dense.at(2 * (9 + l - 1) + 2, c), 0.0);
      EXPECT_EQ(dense.at(c, 2 * (9 + l - 1) + 2), 0.0);
    }
}

TEST_F(EquationAdders, ExtraEquationsAreSymmetricAndKeptByUpperHash) {
  const auto expected = read_expected("extra_blocks_32.txt");
  densem dense;
  sparse::init_densem(dense, kEquations);
  // The 7 counts the levels including the extra ones. kT has two columns, so the extra levels are
  // 6 and 7, and for effect 2 they take equations 2·(2 + 5) + 1 = 15 to 18.
  add_g_usr_extra_densem(dense, 2, kOffsets, 2, 2, 7, kT, kS, 1.1);
  expect_matrix(
      expected, [&](int i, int j) { return dense.at(i, j); }, "densem");
  sparse_hashm upper;
  sparse::init_hashm(upper, kEquations);
  add_g_usr_extra_hash(upper, 2, kOffsets, 2, 2, 7, kT, kS, 1.1);
  expect_upper_hash(expected, upper, "upper hash");
  // Effect 3's animals (equations 19..) against effect 2's extra levels
  // (equations 15..18) lie below the diagonal: the upper hash holds them transposed.
  EXPECT_NE(sparse::get_hashm(15, 2 * (9 + 4 - 1) + 1, upper), 0.0);
  sparse_hashm full;
  sparse::init_hashm(full, kEquations, std::nullopt, "f");
  add_g_usr_extra_hash(full, 2, kOffsets, 2, 2, 7, kT, kS, 1.1);
  expect_matrix(
      expected, [&](int i, int j) { return sparse::get_hashm(i, j, full); }, "full hash");
}

TEST_F(EquationAdders, SkippingSmallElementsCountsAndPrints) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The values sit on the edges of the test: -0.5 equals the threshold in size, 0.51 is just above
  // it, and the not-a-number compares false with everything.
  const densem block = test::densem_from_rows({{-0.5, 0.51, 0.0}, {0.51, nan, 0.2}, {0.0, 0.2, 1.0}});
  struct Case {
    std::optional<double> threshold;
    int64_t slots;  // per used combination of effects and traits: nine of them
    const char* line;
  };
  // With 0.5, only the two 0.51 and the 1.0 stay; 6 of 9 elements are skipped, and 6·9 = 54. With
  // no threshold, the two zeros and the not-a-number are skipped, and 3·9 = 27. The limit applies
  // to the block element itself, since 0.7·0.51 = 0.357 would fall below 0.5.
  const Case cases[] = {
      {0.5, 3, " add_g_usr_gs_hash_densem: total          54  elements skipped.\n"},
      {std::nullopt, 6, " add_g_usr_gs_hash_densem: total          27  elements skipped.\n"},
  };
  for (const Case& c : cases) {
    sparse_hashm h;
    sparse::init_hashm(h, kEquations, std::nullopt, "f");
    const std::string out = test::capture_stdout(
        [&] { add_g_usr_gs_hash_densem(h, 2, kOffsets, 2, 2, block, 0.7, true, c.threshold, 1); });
    EXPECT_EQ(out, c.line);
    // Effect 2 with both traits and effect 3 with trait 1 are the three used combinations, which
    // makes 3·3 = 9 pairs of them. Full storage gives each kept element its own slot.
    EXPECT_EQ(h.nel, 9 * c.slots);
    // 0.51 at animals 1 and 2 (codes 4 and 2), effect 2, trait 1: w·E·c with c = 4.
    EXPECT_EQ(sparse::get_hashm(11, 7, h), 0.7 * 0.51 * 4.0);
    // The last argument of the call stays behind as the message level, which set_driver_model had
    // reset.
    EXPECT_EQ(genomic_options_state().msg, 1);
  }
  // Without skip nothing is counted or printed, zeros and not-a-number included.
  sparse_hashm h;
  sparse::init_hashm(h, kEquations, std::nullopt, "f");
  EXPECT_EQ(
      test::capture_stdout([&] { add_g_usr_gs_hash_densem(h, 2, kOffsets, 2, 2, block, 0.7, false, 0.5, 1); }), "");
  // All nine elements for each of the nine combinations take slots, although a threshold of 0.5 is
  // passed: without skip it has no effect.
  EXPECT_EQ(h.nel, 81);
}

TEST_F(EquationAdders, EmptyBlockAndEmptyGroupAddNothing) {
  const densem empty;
  const densem block = test::densem_from_rows(kBlock);
  sparse_hashm h;
  sparse::init_hashm(h, kEquations);
  // The summary line appears even when nothing was visited, both for a block of order 0 and for a
  // group count of 0.
  EXPECT_EQ(test::capture_stdout([&] { add_g_usr_gs_hash_densem(h, 2, kOffsets, 2, 2, empty, 0.7, true, {}, 1); }),
            " add_g_usr_gs_hash_densem: total           0  elements skipped.\n");
  EXPECT_EQ(test::capture_stdout([&] { add_g_usr_gs_hash_densem(h, 2, kOffsets, 0, 2, block, 0.7, true, {}, 1); }),
            " add_g_usr_gs_hash_densem: total           0  elements skipped.\n");
  add_gima22i_ainv_sparse_hashm(empty, 1.0, h);
  EXPECT_EQ(h.nel, 0);
  densem d;
  sparse::init_densem(d, kEquations);
  add_g_usr_densem_densem(d, 2, kOffsets, -1, 2, block, 0.7);
  // A kT without columns means no extra levels, so kS must not be added either, although it still
  // has order 2.
  add_g_usr_extra_densem(d, 2, kOffsets, 2, 2, 7, runtime::Matrix<double>(3, 0), kS, 1.1);
  for (double v : d.a.values()) EXPECT_EQ(v, 0.0);
}

TEST_F(EquationAdders, ElementAdders) {
  densem d;
  sparse::init_densem(d, 5);
  add_g_elem_densem(2.5, 3, 1, d);  // positions, not codes
  EXPECT_EQ(d.at(3, 1), 2.5);
  sparse::dense_symm s;
  sparse::init_dense_symm(s, 5);
  add_g_elem_dense_symm(1.5, 2, 4, s);
  add_g_elem_dense_symm(9.0, 4, 2, s);  // below the diagonal: nothing
  EXPECT_EQ(sparse::get_dense_symm(2, 4, s), 1.5);
  // The sum over the packed array shows that the 9.0 was not stored at some other position, which
  // reading (2, 4) alone would miss.
  double total = 0.0;
  for (double v : s.a) total += v;
  EXPECT_EQ(total, 1.5);
  sparse_hashm h;
  sparse::init_hashm(h, 5, std::nullopt, "f");
  add_g_elem_hashm(0.25, 1, 3, h);  // codes 4 and 5
  EXPECT_EQ(sparse::get_hashm(4, 5, h), 0.25);
  EXPECT_EQ(h.nel, 1);
}

// Whatever falls outside the target or the model stops naming the routine
// before anything is added.
TEST_F(EquationAdders, OutsideTheTargetStopsUnchanged) {
  const densem block = test::densem_from_rows(kBlock);
  struct Case {
    const char* routine;
    std::function<void(densem&)> call;
  };
  const std::vector<int32_t> short_offsets = {0, 2};
  // With offset 20, even the smallest code, 2, gives effect 3 equation 2·(20 + 1) + 1 = 43, beyond
  // the 32 of the target, while effect 2 still fits.
  const std::vector<int32_t> far_offsets = {0, 2, 20};
  const Case cases[] = {
      {"add_gima22i_ainv_densem", [&](densem& t) { add_gima22i_ainv_densem(block, 1.0, t); }},
      {"add_g_usr_densem_densem",
       [&](densem& t) { add_g_usr_densem_densem(t, 2, short_offsets, 2, 2, block, 1.0); }},
      {"add_g_usr_densem_densem", [&](densem& t) { add_g_usr_densem_densem(t, 2, far_offsets, 2, 2, block, 1.0); }},
      {"add_g_usr_densem_densem", [&](densem& t) { add_g_usr_densem_densem(t, 2, kOffsets, 2, 3, block, 1.0); }},
      {"add_g_usr_densem_densem", [&](densem& t) { add_g_usr_densem_densem(t, 3, kOffsets, 2, 2, block, 1.0); }},
      {"add_g_usr_extra_densem", [&](densem& t) { add_g_usr_extra_densem(t, 2, kOffsets, 2, 2, 1, kT, kS, 1.0); }},
      {"add_g_usr_extra_densem",
       [&](densem& t) { add_g_usr_extra_densem(t, 2, far_offsets, 2, 2, 7, kT, kS, 1.0); }},
      {"add_g_elem_densem", [&](densem& t) { add_g_elem_densem(1.0, 0, 40, t); }},
  };
  for (const Case& c : cases) {
    densem target;
    // Order 4 holds animals 4 and 2 but not 5. Some elements would fit, so an untouched target
    // shows that all codes are checked before the first addition.
    sparse::init_densem(target, c.routine == std::string("add_gima22i_ainv_densem") ? 4 : kEquations);
    const std::string out = test::expect_stop([&] { c.call(target); });
    // The output must begin with a blank, the routine's name and a colon; the rest of the message
    // is left open.
    EXPECT_EQ(out.rfind(std::string(" ") + c.routine + ": ", 0), 0u) << out;
    for (double v : target.a.values()) EXPECT_EQ(v, 0.0) << c.routine;
  }
  sparse_hashm h;
  // Position 3 is animal 5, which lies outside a hash of order 4.
  sparse::init_hashm(h, 4);
  EXPECT_EQ(test::expect_stop([&] { add_g_elem_hashm(1.0, 3, 3, h); }).rfind(" add_g_elem_hashm: ", 0), 0u);
  // Two codes cannot cover a block of order 3, and the stop must come before any element enters
  // the hash.
  genomic_genotype_store().GenId = {4, 2};
  EXPECT_EQ(test::expect_stop([&] {
              add_gima22i_ainv_sparse_hashm(block, 1.0, h);
            }).rfind(" add_gima22i_ainv_sparse_hashm: ", 0),
            0u);
  EXPECT_EQ(h.nel, 0);
}

TEST(EquationAdderStubs, PrintTheirNameAndExitOne) {
  // EXPECT_EXIT runs the stub in a child process and checks exit code 1; its empty pattern accepts
  // any error text, so the printed line is checked by a separate call.
  EXPECT_EXIT(AddGimA22i_ainv_dense_symm(), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(test::expect_stop([] { AddGimA22i_ainv_dense_symm(); }),
            " AddGimA22i_ainv_dense_symm: not implemented\n");
  EXPECT_EXIT(add_g_usr_gs_densem_densem(), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(test::expect_stop([] { add_g_usr_gs_densem_densem(); }),
            " add_g_usr_gs_densem_densem: not implemented\n");
  EXPECT_EXIT(add_g_usr_gs_densem_dense_symm(), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(test::expect_stop([] { add_g_usr_gs_densem_dense_symm(); }),
            " add_g_usr_gs_densem_dense_symm: not implemented\n");
}

}  // namespace
}  // namespace orvex::genomic
