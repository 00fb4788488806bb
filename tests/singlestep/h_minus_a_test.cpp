// (H - A) x through the Colleau products and the genotyped blocks, and the
// dense H - A, against numpy's dense H - A = K D K' with K = [A12 A22^-1 ; I]
// (tests/data/singlestep/h_minus_a/make_reference.py): a 400-animal pedigree
// with 80 genotyped animals in shuffled order, one and two effects, one and
// two traits, layouts that change between calls, the library's release, a
// stop on an empty A22-inverse and refused blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/a22i_builder.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_setup.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/h_equation_mask.h"
#include "hmatrix_test_util.h"
#include "model/model_parameters.h"
#include "runtime/matrix_ref.h"
#include "runtime/threads.h"
#include "singlestep/conditional_h_products.h"
#include "singlestep/dense_h_minus_a.h"

namespace orvex::singlestep {
namespace {

namespace rt = orvex::runtime;

constexpr int32_t kHmaAnimals = 400, kHmaGenotyped = 80, kHmaSnp = 50;

// The inputs of make_reference.py, drawn in its order.
struct HmaCase {
  // Indexed by animal code 1 to 400, with element 0 unused; a parent of 0 means unknown. Animals 1
  // to 30 get no draw and stay founders.
  std::vector<int32_t> sire = std::vector<int32_t>(kHmaAnimals + 1), dam = std::vector<int32_t>(kHmaAnimals + 1);
  std::vector<int32_t> gen, ungen;
  // Rows and columns follow the order of `gen`, not the animal codes; A22i below does the same,
  // while A is in code order.
  rt::Matrix<double> D{kHmaGenotyped, kHmaGenotyped};
  rt::Matrix<double> A{kHmaAnimals, kHmaAnimals};
  rt::Matrix<double> A22i{kHmaGenotyped, kHmaGenotyped};
  std::vector<double> x1, x3, y3, x4, y4;
  // One stream feeds the pedigree, the shuffle, W and the vectors, so an added, dropped or
  // reordered draw shifts the values after it and the stored reference no longer applies.
  hmx::HmatrixSplitMix rng{117};

  // The remainder 0 to 16 becomes -2 to 2 in steps of 0.25, for example 11 gives (11 - 8) / 4 =
  // 0.75. These values are exact in binary, so the inputs carry no rounding.
  double value() { return (static_cast<double>((rng.next() >> 33) % 17) - 8.0) / 4.0; }
  std::vector<double> vector(size_t n) {
    std::vector<double> v(n);
    for (double& e : v) e = value();
    return v;
  }

  HmaCase() {
    // Parents are drawn from 1 to k - 1, so a parent's code is below its progeny's. The tabular
    // recursion further down depends on that order.
    for (int32_t k = 31; k <= kHmaAnimals; ++k) {
      int32_t s = static_cast<int32_t>(1 + rng.next() % static_cast<uint64_t>(k - 1));
      int32_t d = static_cast<int32_t>(1 + rng.next() % static_cast<uint64_t>(k - 1));
      // Drawn even when neither parent is dropped, which keeps the count at three draws per
      // animal. About one animal in ten loses its sire and one in ten its dam.
      const uint64_t c = rng.next() % 10;
      if (c == 0) s = 0;
      if (c == 1) d = 0;
      // Tested after the drops: with s = d = 7, a c of 0 leaves dam 7 and no sire, while a c of 5
      // leaves sire 7 and no dam. No animal has the same parent twice.
      if (d == s) d = 0;
      sire[k] = s;
      dam[k] = d;
    }
    std::vector<int32_t> order(kHmaAnimals);
    for (int32_t k = 0; k < kHmaAnimals; ++k) order[k] = k + 1;
    // Fisher-Yates shuffle from the last position down, one draw per step, position i swapping
    // with one of 0 to i.
    for (int32_t i = kHmaAnimals - 1; i >= 1; --i)
      std::swap(order[i], order[rng.next() % static_cast<uint64_t>(i + 1)]);
    // The genotyped list keeps its shuffled order, so a mix-up between position in the list and
    // animal code shows in the results. Only the others are sorted by code.
    gen.assign(order.begin(), order.begin() + kHmaGenotyped);
    ungen.assign(order.begin() + kHmaGenotyped, order.end());
    std::sort(ungen.begin(), ungen.end());
    rt::Matrix<double> W(kHmaGenotyped, kHmaSnp);
    for (int32_t i = 0; i < kHmaGenotyped; ++i)
      for (int32_t k = 0; k < kHmaSnp; ++k) W(i, k) = static_cast<double>((rng.next() >> 33) % 3) - 1.0;
    for (int32_t i = 0; i < kHmaGenotyped; ++i)
      for (int32_t j = 0; j < kHmaGenotyped; ++j) {
        // D = (W W' + 8 I) / 64 is symmetric and positive definite. The sum is a small whole
        // number and 64 a power of two, so the entries are exact.
        double s = i == j ? 8.0 : 0.0;
        for (int32_t k = 0; k < kHmaSnp; ++k) s += W(i, k) * W(j, k);
        D(i, j) = s / 64.0;
      }
    x1 = vector(kHmaAnimals);
    // 803 equations per trait are 3 levels of a first effect plus 400 and 400 for two animal
    // effects; the factor 2 is for two traits.
    x3 = vector(2 * 803);
    y3 = vector(2 * 803);
    x4 = vector(803);
    y4 = vector(803);
    // Tabular A by code; column 0 of `a` stands for an unknown parent.
    rt::Matrix<double> a(kHmaAnimals + 1, kHmaAnimals + 1);
    for (int32_t k = 1; k <= kHmaAnimals; ++k) {
      // Both parents and j are below k, so the entries read are already filled. Row and column 0
      // are never written, so an unknown parent adds 0. Writing both triangles at once lets later
      // animals read either way round.
      for (int32_t j = 1; j < k; ++j) a(k, j) = a(j, k) = 0.5 * (a(j, sire[k]) + a(j, dam[k]));
      // One plus inbreeding, which is half the relationship of the parents: parents related by 0.5
      // give 1.25, and an unknown parent gives 1.
      a(k, k) = 1.0 + 0.5 * a(sire[k], dam[k]);
    }
    for (int32_t i = 0; i < kHmaAnimals; ++i)
      for (int32_t j = 0; j < kHmaAnimals; ++j) A(i, j) = a(i + 1, j + 1);
    // A22-inverse by Gauss-Jordan elimination with partial pivoting.
    rt::Matrix<double> m(kHmaGenotyped, kHmaGenotyped);
    // m starts as A22 in the order of `gen` and A22i as the identity; the row operations that turn
    // m into the identity turn A22i into the inverse.
    for (int32_t i = 0; i < kHmaGenotyped; ++i) {
      for (int32_t j = 0; j < kHmaGenotyped; ++j) m(i, j) = A(gen[i] - 1, gen[j] - 1);
      A22i(i, i) = 1.0;
    }
    for (int32_t c = 0; c < kHmaGenotyped; ++c) {
      // Picks the largest entry at or below the diagonal as pivot. The rows are swapped in both
      // matrices, which does nothing when p equals c.
      int32_t p = c;
      for (int32_t r = c + 1; r < kHmaGenotyped; ++r)
        if (std::fabs(m(r, c)) > std::fabs(m(p, c))) p = r;
      for (int32_t j = 0; j < kHmaGenotyped; ++j) {
        std::swap(m(c, j), m(p, j));
        std::swap(A22i(c, j), A22i(p, j));
      }
      // Held in a copy because the loop divides m(c, c) itself; reading it there would divide the
      // columns after c by 1.
      const double piv = m(c, c);
      for (int32_t j = 0; j < kHmaGenotyped; ++j) {
        m(c, j) /= piv;
        A22i(c, j) /= piv;
      }
      for (int32_t r = 0; r < kHmaGenotyped; ++r) {
        if (r == c) continue;
        // Copied for the same reason as the pivot: at j = c the loop turns m(r, c) into 0.
        const double f = m(r, c);
        for (int32_t j = 0; j < kHmaGenotyped; ++j) {
          m(r, j) -= f * m(c, j);
          A22i(r, j) -= f * A22i(c, j);
        }
      }
    }
  }
};

// Built on the first call and shared by the tests of this process, hence const: tests copy the
// vectors they want changed.
const HmaCase& hma_case() {
  static const HmaCase c;
  return c;
}

const std::map<std::string, std::vector<double>>& hma_reference() {
  static const auto r = hmx::read_hmatrix_reference("h_minus_a/reference.txt");
  return r;
}

// The bound is 1e-11 absolute near zero and relative for large values. A failed ASSERT leaves only
// this helper, so the calling test goes on; an unknown section name throws from `at`.
void hma_expect_close(const std::vector<double>& got, const std::string& section) {
  const std::vector<double>& want = hma_reference().at(section);
  ASSERT_EQ(got.size(), want.size()) << section;
  for (size_t e = 0; e < got.size(); ++e)
    ASSERT_NEAR(got[e], want[e], 1e-11 * (1.0 + std::fabs(want[e]))) << section << " equation " << e + 1;
}

class HMinusA : public ::testing::Test {
 protected:
  // The model stays empty here, so each test calls set_model before its first product.
  void SetUp() override {
    genomic::reset_genomic_states();
    model::reset_model_state();
    load_library();
  }
  void TearDown() override {
    genomic::reset_genomic_states();
    model::reset_model_state();
    rt::reset_thread_state();
  }

  // What the genomic set-up and the calling program leave in the library.
  static void load_library() {
    // Also called within tests, to put the inputs back after a release or after one of them was
    // emptied.
    const HmaCase& c = hma_case();
    genomic::genomic_options_state().msg = 0;
    genomic::GenomicPedigree& gp = genomic::genomic_pedigree();
    // The columns are code, sire, dam and the 1-based position in the genotyped list, filled below
    // and left alone for animals without genotypes.
    gp.ped = rt::Matrix<int32_t>(kHmaAnimals, 4);
    gp.f.assign(kHmaAnimals + 1, 0.0);
    for (int32_t k = 1; k <= kHmaAnimals; ++k) {
      gp.ped(k - 1, 0) = k;
      gp.ped(k - 1, 1) = c.sire[k];
      gp.ped(k - 1, 2) = c.dam[k];
      // The inbreeding coefficient is the diagonal of A less 1, indexed by code with a spare
      // element 0.
      gp.f[k] = c.A(k - 1, k - 1) - 1.0;
    }
    // If gen[0] were 57, row 56 would get 1 in its last column: the link from code to position in
    // D and A22i.
    for (int32_t i = 0; i < kHmaGenotyped; ++i) gp.ped(c.gen[i] - 1, 3) = i + 1;
    auto& store = genomic::genomic_genotype_store();
    store.GenId = c.gen;
    store.NonGenId = c.ungen;
    store.n_genotyped = kHmaGenotyped;
    store.n_non_genotyped = kHmaAnimals - kHmaGenotyped;
    genomic::dense_a22i_state().dense_A22i = c.A22i;
    auto& e = genomic::genomic_entry_state();
    e.dense_GmA22.n = kHmaGenotyped;
    e.dense_GmA22.a = c.D;
    e.dense_A.n = kHmaAnimals;
    e.dense_A.a = c.A;
  }

  static void set_model(int32_t ntrait, std::vector<int32_t> nlev) {
    model::model_parameters& m = model::model_state();
    m.ntrait = ntrait;
    m.neff = static_cast<int32_t>(nlev.size());
    m.nlev.allocate(m.neff);
    // nlev is indexed from 1 in the model and from 0 in the argument.
    for (int32_t e = 1; e <= m.neff; ++e) m.nlev(e) = nlev[static_cast<size_t>(e - 1)];
  }

  // (H - A) x1 with one effect and one trait, y = 0.
  static std::vector<double> one_effect_product() {
    std::vector<double> y(kHmaAnimals, 0.0);
    h_operations_conditional(y, hma_case().x1, 1, std::vector<int32_t>{0}, 1, 1);
    return y;
  }
  static std::vector<double> two_effects_product() {
    std::vector<double> y = hma_case().y3;
    // Effects 2 and 3 start after 3 and 403 levels, so with two traits they cover equations 7 to
    // 806 and 807 to 1606. The product is added to y3.
    h_operations_conditional(y, hma_case().x3, 2, std::vector<int32_t>{0, 3, 403}, 2, 2);
    return y;
  }
};

TEST_F(HMinusA, ProductsMatchDenseHMinusAAcrossLayoutsAndRelease) {
  set_model(1, {kHmaAnimals});
  std::vector<double> y;
  // The header is compared exactly and appears on the first call only; the captures further down
  // expect an empty string, even after the release.
  EXPECT_EQ(test::capture_stdout([&] { y = one_effect_product(); }), std::string(kConditionalHHeader) + "\n");
  hma_expect_close(y, "hma_x1");

  // y = A x gives H x; the header is not written again.
  const HmaCase& c = hma_case();
  std::vector<double> h(kHmaAnimals, 0.0);
  for (int32_t j = 0; j < kHmaAnimals; ++j)
    for (int32_t i = 0; i < kHmaAnimals; ++i) h[i] += c.A(i, j) * c.x1[j];
  EXPECT_EQ(test::capture_stdout([&] { h_operations_conditional(h, c.x1, 1, std::vector<int32_t>{0}, 1, 1); }), "");
  hma_expect_close(h, "h_x1");

  // Two effects and two traits: each (effect, trait) block separately, the
  // equations of the first effect untouched; then the first layout again.
  set_model(2, {3, kHmaAnimals, kHmaAnimals});
  hma_expect_close(two_effects_product(), "y3");
  // The mask must follow the layout: animal 1 is equation 1 here but equations 7 and 8 in the
  // first block of the layout before. A kept mask would pick the wrong ones.
  set_model(1, {kHmaAnimals});
  hma_expect_close(one_effect_product(), "hma_x1");

  // The release frees the mask; the next set-up's call builds it again.
  genomic::free_genomic_storage();
  EXPECT_FALSE(genomic::h_equation_mask_state().built);
  EXPECT_TRUE(genomic::h_equation_mask_state().mask.empty());
  EXPECT_TRUE(genomic::h_equation_mask_state().layout.genotyped.empty());
  // Only the genomic inputs are loaded again; the one-trait model set above is still in place.
  load_library();
  EXPECT_EQ(test::capture_stdout([&] { y = one_effect_product(); }), "");
  hma_expect_close(y, "hma_x1");
}

TEST_F(HMinusA, ListsTheMaskedEquationsWhenBuildingIt) {
  // Three genotyped animals in a pedigree of five, two traits: the lines of
  // the mask come at message levels above 10 and 15, once per layout.
  genomic::reset_genomic_states();
  genomic::genomic_options_state().msg = 16;
  genomic::GenomicPedigree& gp = genomic::genomic_pedigree();
  gp.ped = rt::Matrix<int32_t>(5, 4);
  gp.f.assign(6, 0.0);
  for (int32_t k = 1; k <= 5; ++k) gp.ped(k - 1, 0) = k;
  auto& store = genomic::genomic_genotype_store();
  store.GenId = {4, 2};
  store.NonGenId = {1, 3, 5};
  store.n_genotyped = 2;
  genomic::dense_a22i_state().dense_A22i = rt::Matrix<double>::from_rows({{1.0, 0.0}, {0.0, 1.0}});
  auto& e = genomic::genomic_entry_state();
  e.dense_GmA22.n = 2;
  e.dense_GmA22.a = rt::Matrix<double>::from_rows({{0.5, 0.25}, {0.25, -0.5}});
  set_model(2, {1, 5});
  // x on genotyped animal 2 (first trait) only: unrelated founders give
  // y2 = (G - A22) x2 and nothing at the animals without genotypes.
  std::vector<double> x(12, 0.0), y(12, 0.0);
  // The zero-based index is 2 * (1 + 2 - 1) = 4, so equation 5: one level of the first effect
  // comes before, with two traits per level.
  x[2 * (1 + 2 - 1)] = 4.0;
  const std::string out = test::capture_stdout([&] {
    h_operations_conditional(y, x, 2, std::vector<int32_t>{0, 1}, 1, 2, 0);
  });
  // Text from "after colleau" on is left out of the comparison. If it were absent, find would
  // return npos and substr would keep the whole output.
  const std::string head = out.substr(0, out.find("after colleau"));
  // Each line gives the position in its list, the equation and the animal code. Animal 4 is first
  // in GenId and its equations are 2 * (1 + 4 - 1) + 1 = 9 and 10.
  EXPECT_EQ(head, std::string(kConditionalHHeader) + "\n" + std::string(kConditionalHUngenotyped) + "\n" +
                      "            1           3           1\n            1           4           1\n"
                      "            2           7           3\n            2           8           3\n"
                      "            3          11           5\n            3          12           5\n" +
                      std::string(kConditionalHGenotyped) + "\n" +
                      "            1           9           4\n            1          10           4\n"
                      "            2           5           2\n            2           6           2\n");
  std::vector<double> want(12, 0.0);
  // Animal 2 is second in GenId, so x meets the second column of the block: 0.25 * 4 = 1 for
  // animal 4 and -0.5 * 4 = -2 for animal 2. The values are exact, which allows plain equality.
  want[2 * (1 + 4 - 1)] = 0.25 * 4.0;
  want[2 * (1 + 2 - 1)] = -0.5 * 4.0;
  EXPECT_EQ(y, want);
  // The same layout again: no mask lines (msg 0 was stored by the products).
  genomic::genomic_options_state().msg = 16;
  const std::string again = test::capture_stdout([&] {
    h_operations_conditional(y, x, 2, std::vector<int32_t>{0, 1}, 1, 2, 0);
  });
  EXPECT_EQ(again.find(std::string(kConditionalHUngenotyped)), std::string::npos);
}

TEST_F(HMinusA, StopsOnAnEmptyA22InverseAndOnEquationsOutsideX) {
  set_model(1, {kHmaAnimals});
  // With no rows in the inverse the dense product stops with its own n=0 message. The search is
  // for a part of the output because other lines may come before it.
  genomic::dense_a22i_state().dense_A22i = {};
  std::vector<double> y(kHmaAnimals, 0.0);
  const std::string out = test::expect_stop([&] { y = one_effect_product(); });
  EXPECT_NE(out.find("\n ADelta_times_y_densem: n=0\n"), std::string::npos) << out;

  load_library();
  // One element short: animal 400 has equation 400, and the vectors end at 399.
  std::vector<double> short_x(kHmaAnimals - 1, 1.0), short_y(kHmaAnimals - 1, 0.0);
  const std::string outside =
      test::expect_stop([&] { h_operations_conditional(short_y, short_x, 1, std::vector<int32_t>{0}, 1, 1); });
  EXPECT_NE(outside.find("h_operations_conditional: equation outside x"), std::string::npos) << outside;
  // The refused layout left the mask of the earlier one as it was.
  EXPECT_EQ(genomic::h_equation_mask_state().layout.n, kHmaAnimals);
}

TEST_F(HMinusA, DenseBlocksMatchNumpyOnAnyTeam) {
  set_model(1, {3, kHmaAnimals, kHmaAnimals});
  const HmaCase& c = hma_case();
  std::vector<std::vector<double>> got;
  for (int team : {1, 4}) {
    rt::TeamScope scope;
    scope.set(team);
    std::vector<double> y = c.y4;
    // The offsets are passed empty, so the block bounds come from the model's levels: 3 + 1 = 4 to
    // 403, then 404 to 803. The setting lines come once, the calculating and end lines once per
    // block.
    const std::string out = test::capture_stdout([&] { H_TIMES_X_DENSE(y, c.x4, 2, {}, 2, 1); });
    EXPECT_EQ(out, std::string(kDenseHSetting) +
                       "\n          400 animals\n          400   1.00000000000000               80\n"
                       "            2\n block of equations           4         403\n" +
                       std::string(kDenseHCalculating) + "\n" + std::string(kDenseHEnd) +
                       "\n block of equations         404         803\n" + std::string(kDenseHCalculating) + "\n" +
                       std::string(kDenseHEnd) + "\n");
    got.push_back(y);
  }
  hma_expect_close(got[0], "y4");
  // Compares bytes, so one thread and four must agree to the last bit, even in the sign of a zero;
  // the tolerance above applies to the reference only.
  EXPECT_EQ(std::memcmp(got[0].data(), got[1].data(), got[0].size() * sizeof(double)), 0);
  const rt::Matrix<double> d1 = [] {
    rt::Matrix<double> m;
    test::capture_stdout([&] { m = dense_h_minus_a(1); });
    return m;
  }();
  rt::Matrix<double> d4;
  test::capture_stdout([&] { d4 = dense_h_minus_a(4); });
  EXPECT_EQ(d1.values(), d4.values());

  // One effect of the animals: the product of the conditional routine.
  set_model(1, {kHmaAnimals});
  // Starting from 9 shows that this routine replaces y in the block, unlike the conditional one,
  // which adds to it: the expected section is the bare product.
  std::vector<double> y(kHmaAnimals, 9.0);
  test::capture_stdout([&] { H_TIMES_X_DENSE(y, c.x1, 1, {}, 1, 1); });
  hma_expect_close(y, "hma_x1");
}

TEST_F(HMinusA, DenseRefusesBlocksThatAreNotOneEquationPerAnimal) {
  const HmaCase& c = hma_case();
  struct Refused {
    int32_t ntrait;
    std::vector<int32_t> nlev;
    int32_t ntr;
    size_t size;
    const char* message;
  };
  // In turn: 399 levels for 400 animals; two traits, making a block of 400 * 2 = 800 equations;
  // and vectors of 700, where effect 2 ends at 403 but effect 3 would need 803.
  const Refused cases[] = {
      {1,
       {3, 399, 400},
       1,
       803,
       " H_TIMES_X_DENSE: block of effect not one equation per animal           2                  399         "
       "400\n"},
      {2,
       {3, 400, 400},
       2,
       1606,
       " H_TIMES_X_DENSE: block of effect not one equation per animal           2                  800         "
       "400\n"},
      {1,
       {3, 400, 400},
       1,
       700,
       " H_TIMES_X_DENSE: block of effect outside x or y           3                  404                  803\n"},
  };
  for (const Refused& r : cases) {
    set_model(r.ntrait, r.nlev);
    std::vector<double> x(r.size, 1.0), y(r.size, 2.0);
    // At most 803 values are copied, since x4 holds no more; for 1606 equations the rest stay 1.
    std::copy(c.x4.begin(), c.x4.begin() + static_cast<long>(std::min<size_t>(r.size, 803)), x.begin());
    const std::string out = test::expect_stop([&] { H_TIMES_X_DENSE(y, x, 2, {}, 2, r.ntr); });
    EXPECT_EQ(out, r.message);
    // In the last case the block of effect 2 fits, yet y keeps its 2s there too: the blocks are
    // checked before the first result is written.
    EXPECT_EQ(y, std::vector<double>(r.size, 2.0));
  }
}

}  // namespace
}  // namespace orvex::singlestep
