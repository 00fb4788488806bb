// The A22-inverse and APY-inverse group products against the dense genomic
// block product with the same inverse formed: numpy's inverse of the tabular
// A22 of a 300-animal pedigree (tests/data/genomic_iod_products), and the APY
// inverse assembled from its blocks and permuted back.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "genomic/a22i_apy_group_products.h"
#include "genomic/a22i_components.h"
#include "genomic/genotyped_block_products.h"
#include "iod_products_test_util.h"
#include "runtime/threads.h"

namespace orvex::genomic {
namespace {

using namespace iod_testing;

// Compares matrix-free group products, which add a matrix times x into y, with
// ax_g_usr_add_densem_mt_2 on the same matrix held densely. One route takes the A22 inverse as
// sparse components, the other an APY inverse as its blocks. The fixture loads the pedigree and
// reference matrices, and a test must call set_program with its genotyped animals before any
// product, because the products are set up through program-wide state. Each comparison starts both
// sides from copies of the same y0, so a wrong overwrite of y shows up as well as a wrong product.
const std::vector<int32_t> kOff300 = {0, 3, 303};
// 603 is the last offset, 303, plus 300 animals; the doubled value is the 1206 that the expected
// messages print as the sizes of y and x.
constexpr int64_t kEquations300 = 2 * 603;

// Reads records of a name, two dimensions and the values until no further header can be read. A
// file that cannot be opened gives an empty map, and the fixture's first refs.at then throws.
std::map<std::string, runtime::Matrix<double>> pedigree_references() {
  std::map<std::string, runtime::Matrix<double>> b;
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/genomic_iod_products/a22i_pedigree.txt");
  std::string name;
  int64_t rows = 0, cols = 0;
  while (in >> name >> rows >> cols) {
    runtime::Matrix<double> m(rows, cols);
    // The file lists values column by column, so the column loop must stay outermost.
    for (int64_t j = 0; j < cols; ++j)
      for (int64_t i = 0; i < rows; ++i) in >> m(i, j);
    b.emplace(name, std::move(m));
  }
  return b;
}

// The order is taken from the rows alone, so m has to be square.
sparse::densem densem_of(const runtime::Matrix<double>& m) {
  sparse::densem d;
  sparse::init_densem(d, static_cast<int32_t>(m.rows()));
  for (int64_t j = 0; j < m.cols(); ++j)
    for (int64_t i = 0; i < m.rows(); ++i) d.a(i, j) = m(i, j);
  return d;
}

// The full symmetric matrix of an upper-stored compressed-row matrix.
runtime::Matrix<double> expand_upper(const sparse::ija& A) {
  // ia and ja count from 1, hence the subtractions below. Each stored element is written to both
  // triangles, and positions not stored keep the value the matrix was constructed with.
  runtime::Matrix<double> m(A.n, A.n);
  for (int32_t i = 0; i < A.n; ++i)
    for (int32_t k = A.ia[static_cast<size_t>(i)] - 1; k < A.ia[static_cast<size_t>(i) + 1] - 1; ++k) {
      const int32_t j = A.ja[static_cast<size_t>(k)] - 1;
      m(i, j) = m(j, i) = A.a[static_cast<size_t>(k)];
    }
  return m;
}

// The factor M = U'DU of a symmetric matrix in its natural order, dense, in
// the rows of the exported factor: pivot first, then the elements of U.
sparse::ija natural_factor(const runtime::Matrix<double>& M) {
  // Row i of U needs the pivots and rows above it, so rows are finished in order. For {{4, 2}, {2,
  // 5}}: D1 = 4, U12 = 2 / 4 = 0.5, D2 = 5 - 0.5 * 0.5 * 4 = 4. There is no pivoting, so every
  // pivot must be nonzero.
  const int64_t n = M.rows();
  runtime::Matrix<double> U(n, n);
  std::vector<double> D(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    double d = M(i, i);
    for (int64_t k = 0; k < i; ++k) d -= U(k, i) * U(k, i) * D[static_cast<size_t>(k)];
    D[static_cast<size_t>(i)] = d;
    for (int64_t j = i + 1; j < n; ++j) {
      double v = M(i, j);
      for (int64_t k = 0; k < i; ++k) v -= U(k, i) * D[static_cast<size_t>(k)] * U(k, j);
      U(i, j) = v / d;
    }
  }
  // The unit diagonal of U is not stored; its place at the head of each row holds the pivot. The 2
  // x 2 example above becomes ia {1, 3, 4}, ja {1, 2, 2}, a {4, 0.5, 4}.
  sparse::ija f;
  f.n = static_cast<int32_t>(n);
  f.ia.push_back(1);
  for (int64_t i = 0; i < n; ++i) {
    f.ja.push_back(static_cast<int32_t>(i + 1));
    f.a.push_back(D[static_cast<size_t>(i)]);
    for (int64_t j = i + 1; j < n; ++j)
      if (U(i, j) != 0.0) {
        f.ja.push_back(static_cast<int32_t>(j + 1));
        f.a.push_back(U(i, j));
      }
    // One past the row's last element, counted from 1, which is also where the next row starts.
    f.ia.push_back(static_cast<int32_t>(f.ja.size()) + 1);
  }
  f.nel = static_cast<int32_t>(f.ja.size());
  return f;
}

// The fixed seed makes a failure repeatable; x and y0 use different seeds so that they are not the
// same vector.
std::vector<double> random_vector(int64_t n, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(static_cast<size_t>(n));
  for (double& e : v) e = u(gen);
  return v;
}

// The bound is absolute near zero and relative for large values: with tolerance 1e-9 an expected 9
// allows 1e-8. The size assertion leaves this helper before a mismatch could index past the end,
// but does not end the calling test.
void expect_group_close(const std::vector<double>& got, const std::vector<double>& expected, double tolerance,
                        const std::string& what) {
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], expected[i], tolerance * (1.0 + std::fabs(expected[i]))) << what << " " << i + 1;
}

// In a folder of its own: the components' factorization writes its ordering file.
class GroupInverseProducts : public test::InTempFolder {
 protected:
  void SetUp() override {
    test::InTempFolder::SetUp();
    refs = pedigree_references();
    const auto& p = refs.at("pedigree");
    // Flattens the first two pedigree columns into consecutive pairs, one pair per animal, as
    // get_a22_inverse_components receives them.
    for (int64_t a = 0; a < p.rows(); ++a) {
      ped.push_back(static_cast<int32_t>(p(a, 0)));
      ped.push_back(static_cast<int32_t>(p(a, 1)));
    }
    F = refs.at("v_F").values();
    for (double g : refs.at("v_gen60").values()) gen60.push_back(static_cast<int32_t>(g));
  }
  // Call this before a product, with ids in the same order as the rows of the matrix being
  // applied. The pedigree matrix gets its 300 x 4 shape here but no parents; the real parents go
  // to the components through ped.
  void set_program(const std::vector<int32_t>& ids) {
    set_iod_program(ids);
    genomic_pedigree().ped = runtime::Matrix<int32_t>(300, 4);
  }
  void TearDown() override {
    // The program state outlives the fixture object, so it is reset here to keep one test's
    // animals out of the next.
    reset_iod_program();
    test::InTempFolder::TearDown();
  }
  std::map<std::string, runtime::Matrix<double>> refs;
  std::vector<int32_t> ped, gen60;
  std::vector<double> F;
  // Constant, because the products add into their target: a test copies y0 for each call and never
  // accumulates into it.
  const std::vector<double> x = random_vector(kEquations300, 1), y0 = random_vector(kEquations300, 2);
};

TEST_F(GroupInverseProducts, A22InverseByComponentsEqualsTheDenseProductWithTheInverse) {
  set_program(gen60);
  A22INV_COMPONENTS c;
  test::capture_stdout([&] { get_a22_inverse_components(gen60, ped, F, c); });
  // A nonempty Ai11f means some animals are not genotyped, without which the factor route would
  // not be exercised at all.
  ASSERT_GT(c.Ai11f.n, 0);
  const sparse::densem B = densem_of(refs.at("A22i60"));
  std::vector<double> expected = y0;
  // The reference runs the dense routine on the inverse read from file, so it does not depend on
  // the components under test.
  ax_g_usr_add_densem_mt_2(B, expected, x, kIeff, kOff300, kNe, kNtr, kW, std::nullopt, 0);
  std::vector<double> y = y0;
  Ax_g_usr_add_densem_mt_noA22i_sparse1(c.Ai11f, c.Ai21, c.Ai22, c.iperm, y, x, kIeff, kOff300, kNe, kNtr, kW);
  expect_group_close(y, expected, 1e-9, "ordered factor");
  // A factor in the natural order: the identity ordering and none give the same bits.
  const sparse::ija natural = natural_factor(expand_upper(c.Ai11));
  // Orderings count from 1, so the identity is 1, 2, ..., n.
  std::vector<int32_t> identity(static_cast<size_t>(natural.n));
  std::iota(identity.begin(), identity.end(), 1);
  std::vector<double> y_identity = y0, y_none = y0;
  Ax_g_usr_add_densem_mt_noA22i_sparse1(natural, c.Ai21, c.Ai22, std::span<const int32_t>(identity), y_identity, x,
                                        kIeff, kOff300, kNe, kNtr, kW);
  Ax_g_usr_add_densem_mt_noA22i_sparse1(natural, c.Ai21, c.Ai22, std::nullopt, y_none, x, kIeff, kOff300, kNe, kNtr,
                                        kW);
  // Exact equality is meant: an identity ordering must leave the order of the arithmetic
  // unchanged, not just the result within rounding.
  EXPECT_EQ(y_identity, y_none);
  expect_group_close(y_none, expected, 1e-9, "natural factor");
  // Labels at level 3, and the note: the components' animals are not the pedigree's.
  y = y0;
  // The order is printed right-aligned in 12 columns, so the padding is 12 less its number of
  // digits; a three-digit order gets nine spaces.
  EXPECT_EQ(test::capture_stdout([&] {
              Ax_g_usr_add_densem_mt_noA22i_sparse1(c.Ai11f, c.Ai21, c.Ai22, c.iperm, y, x, kIeff, kOff300, kNe,
                                                    kNtr, kW, 3);
            }),
            " Ax_g_usr_add_densem_mt_noA22i_sparse1" + std::string(12 - std::to_string(c.Ai11f.n).size(), ' ') +
                std::to_string(c.Ai11f.n) + "\n All animals seem to be genotyped.\n");
  // An Ai22 of order 0 must stop the routine. At level 10 the label and the vector sizes come out
  // before the message.
  const sparse::ija empty;
  EXPECT_EQ(test::expect_stop([&] {
              Ax_g_usr_add_densem_mt_noA22i_sparse1(c.Ai11f, c.Ai21, empty, c.iperm, y, x, kIeff, kOff300, kNe,
                                                    kNtr, kW, 10);
            }),
            " Ax_g_usr_add_densem_mt_noA22i_sparse1" + std::string(12 - std::to_string(c.Ai11f.n).size(), ' ') +
                std::to_string(c.Ai11f.n) +
                "\n Ay=z size y, z        1206        1206\n Ax_g_usr_add_densem_mt_noA22i_sparse1: n=0\n");
}

TEST_F(GroupInverseProducts, AllGenotypedPedigreeAppliesAi22) {
  std::vector<int32_t> all(300);
  std::iota(all.begin(), all.end(), 1);
  // Shuffled so that genotyped order differs from pedigree order; a product that confused the two
  // would fail.
  std::shuffle(all.begin(), all.end(), std::mt19937(7));
  set_program(all);
  A22INV_COMPONENTS c;
  test::capture_stdout([&] { get_a22_inverse_components(all, ped, F, c); });
  // With everyone genotyped there is no Ai11 part to eliminate, so the product reduces to Ai22 and
  // needs no ordering.
  ASSERT_EQ(c.Ai11f.n, 0);
  const sparse::densem B = densem_of(expand_upper(c.Ai22));
  std::vector<double> expected = y0, y = y0;
  ax_g_usr_add_densem_mt_2(B, expected, x, kIeff, kOff300, kNe, kNtr, kW, std::nullopt, 0);
  EXPECT_EQ(test::capture_stdout([&] {
              Ax_g_usr_add_densem_mt_noA22i_sparse1(c.Ai11f, c.Ai21, c.Ai22, std::nullopt, y, x, kIeff, kOff300,
                                                    kNe, kNtr, kW, 3);
            }),
            " Ax_g_usr_add_densem_mt_noA22i_sparse1           0\n");
  // Both sides use the same Ai22 values, with no factor solve and no reference file between them,
  // so the bound is tighter than in the test above.
  expect_group_close(y, expected, 1e-12, "all genotyped");
}

// An APY inverse of 50 core and 150 non-core animals in a random order.
struct ApyInverseCase {
  // Blocks are in core-first order; iperm gives, for each position in that order, the animal's
  // 1-based place among the genotyped.
  apy_structure apy;
  sparse::densem dense;  // the same inverse in the genotyped animals' order
};
// Draws the blocks of the inverse directly; nothing is inverted here. Seeding from both sizes
// gives each shape its own repeatable data.
ApyInverseCase make_apy_inverse(int64_t nc, int64_t ny) {
  ApyInverseCase k;
  const int64_t n = nc + ny;
  std::mt19937_64 gen(static_cast<uint64_t>(nc * 1000 + ny));
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto& a = k.apy;
  a.nGen = static_cast<int32_t>(n);
  a.nCore = static_cast<int32_t>(nc);
  a.nYoung = static_cast<int32_t>(ny);
  std::vector<int32_t> iperm(static_cast<size_t>(n));
  std::iota(iperm.begin(), iperm.end(), 1);
  std::shuffle(iperm.begin(), iperm.end(), gen);
  a.iperm = iperm;
  runtime::Matrix<double> gpp(nc, nc);
  // Visits the lower triangle and writes both halves, so Gpp is exactly symmetric. The diagonal
  // lies in [1, 3) and the rest within 0.1 of zero.
  for (int64_t j = 0; j < nc; ++j)
    for (int64_t i = j; i < nc; ++i) gpp(i, j) = gpp(j, i) = i == j ? 2.0 + u(gen) : 0.1 * u(gen);
  a.Gpp = gpp;
  a.Gpy.allocate(nc, ny);
  for (int64_t j = 0; j < ny; ++j)
    for (int64_t i = 0; i < nc; ++i) a.Gpy.ref()(i, j) = 0.1 * u(gen);
  std::vector<double> gyy(static_cast<size_t>(ny));
  for (double& v : gyy) v = 1.5 + u(gen);
  a.Gyy = gyy;
  // Assembles the blocks in core-first order. The non-core block is diagonal, so just Gyy is
  // written there and its other elements must be zero from construction.
  runtime::Matrix<double> m(n, n);
  for (int64_t i = 0; i < nc; ++i) {
    for (int64_t j = 0; j < nc; ++j) m(i, j) = gpp(i, j);
    for (int64_t j = 0; j < ny; ++j) m(i, nc + j) = m(nc + j, i) = a.Gpy.ref()(i, j);
  }
  for (int64_t j = 0; j < ny; ++j) m(nc + j, nc + j) = gyy[static_cast<size_t>(j)];
  sparse::init_densem(k.dense, static_cast<int32_t>(n));
  // Moves the matrix to genotyped order. With iperm {3, 1, 2}, element (0, 1) of m lands at (2, 0)
  // of dense.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j)
      k.dense.a(iperm[static_cast<size_t>(i)] - 1, iperm[static_cast<size_t>(j)] - 1) = m(i, j);
  return k;
}

TEST_F(GroupInverseProducts, ApyBlocksEqualTheAssembledInverseOnEveryPath) {
  std::vector<int32_t> codes(300);
  std::iota(codes.begin(), codes.end(), 1);
  std::shuffle(codes.begin(), codes.end(), std::mt19937(11));
  // The expected widths equal the columns of 50 doubles, 400 bytes each, that fit the cache, held
  // between 1 and ny: 3 kB is 3072 / 400, cut to 7, and 59 kB would fit 151, so 150 is used.
  // Without non-core animals the width is 0.
  EXPECT_EQ(gpy_block_width(50, 150, 0), 1);
  EXPECT_EQ(gpy_block_width(50, 150, 3), 7);
  EXPECT_EQ(gpy_block_width(50, 150, 59), 150);
  EXPECT_EQ(gpy_block_width(50, 0, 59), 0);
  // 200 core animals: Gpy's pass cuts them into two strips.
  for (const auto& [nc, ny] : {std::pair<int64_t, int64_t>{50, 150}, {200, 0}, {200, 100}}) {
    // The number of codes must equal nc + ny, the order of the inverse made next.
    set_program(std::vector<int32_t>(codes.begin(), codes.begin() + nc + ny));
    const ApyInverseCase k = make_apy_inverse(nc, ny);
    std::vector<double> expected = y0;
    ax_g_usr_add_densem_mt_2(k.dense, expected, x, kIeff, kOff300, kNe, kNtr, kW, std::nullopt, 0);
    // Set again for each shape, since the end of the loop body leaves it off for the blockwise
    // runs.
    genomic_options_state().gpy_in_memory = true;
    std::vector<double> whole = y0;
    Ax_g_usr_add_mt_apy_blocks(k.apy, whole, x, kIeff, kOff300, kNe, kNtr, kW);
    expect_group_close(whole, expected, 1e-12, "whole Gpy, ny " + std::to_string(ny));
    for (const int team : {3, 4}) {
      runtime::TeamScope scope;
      scope.set(team);
      std::vector<double> on_team = y0;
      Ax_g_usr_add_mt_apy_blocks(k.apy, on_team, x, kIeff, kOff300, kNe, kNtr, kW);
      // The result must not depend on the team size, down to the last bit.
      EXPECT_EQ(on_team, whole) << "team " << team << ", ny " << ny;
    }
    genomic_options_state().gpy_in_memory = false;
    // For the 50-core shape these sizes give the widths checked above: single columns, blocks of 7
    // and one block of all 150. Different blocks may round differently, so the comparison has a
    // tolerance.
    for (int64_t kb : {0, 3, 59}) {
      std::vector<double> blocks = y0;
      Ax_g_usr_add_mt_apy_blocks(k.apy, blocks, x, kIeff, kOff300, kNe, kNtr, kW, std::nullopt, kb);
      expect_group_close(blocks, whole, 1e-13, "cache " + std::to_string(kb) + " kB, ny " + std::to_string(ny));
    }
  }
  // The loop ended with 300 animals, so the program is set back to 200 to match this 50 + 150
  // case; the stop then comes from the cleared Gpy.
  set_program(std::vector<int32_t>(codes.begin(), codes.begin() + 200));
  ApyInverseCase k = make_apy_inverse(50, 150);
  k.apy.Gpy.clear();
  std::vector<double> y = y0;
  EXPECT_EQ(test::expect_stop([&] { Ax_g_usr_add_mt_apy_blocks(k.apy, y, x, kIeff, kOff300, kNe, kNtr, kW, 3); }),
            " Ax_g_usr_add_mt_apy_blocks         200\n Ax_g_usr_add_mt_apy_blocks: Gpy is absent\n");
  // A default structure has order 0, which must stop the routine after the level-10 sizes are
  // printed.
  const apy_structure none;
  EXPECT_EQ(test::expect_stop([&] { Ax_g_usr_add_mt_apy_blocks(none, y, x, kIeff, kOff300, kNe, kNtr, kW, 10); }),
            " Ax_g_usr_add_mt_apy_blocks           0\n Ay=z size y, z        1206        1206\n"
            " Ax_g_usr_add_mt_apy_blocks: n=0\n");
  // y was the target of both stopped calls and must still equal y0 exactly.
  EXPECT_EQ(y, y0);
}

}  // namespace
}  // namespace orvex::genomic
