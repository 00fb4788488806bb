// The library's own A22-inverse builder from the genomic pedigree, for every
// working pedigree and diagonal method, against the inverse of the dense A22
// taken from the tabular relationship matrix; the all-genotyped placeholder;
// the "redped.ped" layout byte for byte; the builder through a record with
// metafounders; the debug lines against a planted dense A22-inverse; and the
// set-up's steps from a parameter file to a saved components file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "dense/lapack_drivers.h"
#include "genomic/a22i_builder.h"
#include "genomic/a22i_components.h"
#include "genomic/a22i_diagonals.h"
#include "genomic/a22i_file.h"
#include "genomic/dense_a22_q2.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/get_ped.h"
#include "genomic/matrix_info.h"
#include "model/options.h"
#include "pedigree/inbreeding_ml.h"
#include "runtime/units.h"
#include "sparse/classic_products.h"
#include "sparse/sparse_interface.h"

namespace orvex::genomic {
namespace {

namespace rt = orvex::runtime;
using Mat = dense::Matrix<double>;

// A pedigree in the library's codes with the relationships of its animals.
struct Ped {
  // Codes run from 1, and a 0 stands for an unknown parent. A parent's code may be larger than its
  // progeny's, since random_ped can shuffle them.
  std::vector<int32_t> sire, dam;  // animal k at [k-1]
  // The order matters: a22_inverse takes its rows and columns from it, and install numbers the
  // genotyped animals by it, so the builder's products and the dense ones line up.
  std::vector<int32_t> genid;      // genotyped codes in genotyped order
  Mat A;                           // n x n
  int32_t n() const { return static_cast<int32_t>(sire.size()); }
};

// A parents-first pedigree (parents of k among the twelve before it), its
// codes shuffled unless parents_first; ngen animals genotyped, younger ones
// more likely.
Ped random_ped(unsigned seed, int32_t n, int32_t ngen, bool parents_first) {
  // ped holds the parents in pairs, sire of k at 2(k-1) and dam right after it, with parents
  // before progeny because the tabular method needs that order. The relationships are computed
  // first in this order and only then carried over to the shuffled codes.
  std::mt19937 rng(seed);
  std::vector<int32_t> ped(2 * static_cast<size_t>(n), 0);
  // Animals 1 to 3 stay founders. For later ones a parent is unknown one time in five, else i - 1
  // minus a draw of 0 to 11, held at 1 or above: animal 4 can get 3, 2 or 1, and animal 20 any of
  // 8 to 19. Sire and dam may be the same animal.
  for (int32_t i = 4; i <= n; ++i)
    for (int r = 0; r < 2; ++r)
      if (rng() % 5 != 0) ped[2 * (i - 1) + r] = std::max(1, i - 1 - static_cast<int32_t>(rng() % 12));
  std::vector<double> A(static_cast<size_t>(n) * n);
  pedigree::tabular_relationship_matrix(ped, A, n);
  // code[k-1] is the final code of the animal generated as k. Without the shuffle it is the
  // identity, so the codes stay parents-first.
  std::vector<int32_t> code(n);
  std::iota(code.begin(), code.end(), 1);
  if (!parents_first) std::shuffle(code.begin(), code.end(), rng);
  Ped p;
  p.sire.assign(n, 0);
  p.dam.assign(n, 0);
  p.A = Mat(n, n);
  for (int32_t k = 1; k <= n; ++k) {
    // A parent is translated through code as well, but 0 has to stay 0, since code has no entry
    // for an unknown parent.
    const int32_t s = ped[2 * (k - 1)], d = ped[2 * (k - 1) + 1];
    p.sire[code[k - 1] - 1] = s > 0 ? code[s - 1] : 0;
    p.dam[code[k - 1] - 1] = d > 0 ? code[d - 1] : 0;
    for (int32_t j = 1; j <= n; ++j)
      p.A(code[k - 1] - 1, code[j - 1] - 1) = A[(k - 1) + static_cast<size_t>(j - 1) * n];
  }
  // young lists the final codes from the last generated animal to the first. Shuffling just the
  // first 2 * ngen and keeping ngen of them draws from the younger animals: with n = 70 and ngen =
  // 25 the oldest 20 are never genotyped, so there are ancestors for block 1. The minimum covers
  // ngen = n, where the whole list is shuffled.
  std::vector<int32_t> young(n);
  for (int32_t k = 0; k < n; ++k) young[k] = code[n - 1 - k];
  std::shuffle(young.begin(), young.begin() + std::min(n, 2 * ngen), rng);
  p.genid.assign(young.begin(), young.begin() + ngen);
  return p;
}

// The library's pedigree and genotyped animals as the readers leave them.
void install(const Ped& p) {
  // Replaces the shared pedigree and the list of genotyped animals, which the builder reads as
  // global state. It must run before build, which sizes the diagonal by n_genotyped.
  GenomicPedigree& gp = genomic_pedigree();
  gp = GenomicPedigree{};
  gp.ped = rt::Matrix<int32_t>(p.n(), 4, 0);
  for (int32_t k = 1; k <= p.n(); ++k) {
    gp.ped(k - 1, 0) = k;
    gp.ped(k - 1, 1) = p.sire[k - 1];
    gp.ped(k - 1, 2) = p.dam[k - 1];
  }
  // Column 3 holds the 1-based place in genid, and 0 for an animal that is not genotyped. With
  // genid = {5, 3}, row 4 gets 1 and row 2 gets 2.
  for (size_t i = 0; i < p.genid.size(); ++i) gp.ped(p.genid[i] - 1, 3) = static_cast<int32_t>(i + 1);
  // One entry more than there are animals, so that codes index it directly and 0 is valid for an
  // unknown parent. The zeros are also what a later test expects to find unchanged after a build.
  gp.f.assign(static_cast<size_t>(p.n()) + 1, 0.0);
  GenotypeStore& gs = genomic_genotype_store();
  gs.n_genotyped = static_cast<int32_t>(p.genid.size());
  gs.GenId = p.genid;
}

// Needs p.A filled. Tests that set up a pedigree by hand without its relationships compare with a
// hand-made inverse or fixed text instead.
Mat a22_inverse(const Ped& p) {
  const int32_t n22 = static_cast<int32_t>(p.genid.size());
  Mat A22(n22, n22);
  for (int32_t i = 0; i < n22; ++i)
    for (int32_t j = 0; j < n22; ++j) A22(i, j) = p.A(p.genid[i] - 1, p.genid[j] - 1);
  return dense::inverse_gesv_r8(A22);
}

// The module's components times a few random vectors against the dense inverse.
double product_misfit(const Mat& inv) {
  // Compares products because the components hold A22-inverse implicitly, as Ai22 - Ai21
  // inverse(Ai11) Ai21', and not as a matrix that could be read entry by entry. The result is the
  // largest absolute error over three vectors; the fixed seed makes them the same on each call
  // with the same order.
  const GenomicA22iComponents& m = genomic_a22i_components();
  const int32_t n22 = static_cast<int32_t>(inv.rows());
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double worst = 0.0;
  for (int t = 0; t < 3; ++t) {
    std::vector<double> x(n22), y(n22);
    for (double& v : x) v = u(rng);
    a22i_times_vector(1.0, m.Ai11f, m.Ai21, m.Ai22, m.iperm, x, 0.0, y);
    for (int32_t i = 0; i < n22; ++i) {
      double q = 0.0;
      for (int32_t j = 0; j < n22; ++j) q += inv(i, j) * x[j];
      worst = std::max(worst, std::abs(y[i] - q));
    }
  }
  return worst;
}

// Runs the builder into the module's components; returns its output.
std::string build(int32_t which, bool diagonal) {
  // The diagonal starts at -1, a value no diagonal of a positive definite inverse can take, so a
  // test can tell whether the builder wrote it. Call install first.
  GenomicA22iComponents& m = genomic_a22i_components();
  m.A22iD.assign(static_cast<size_t>(genomic_genotype_store().n_genotyped), -1.0);
  sparse::ija Ai11;
  const std::string out = test::capture_stdout([&] {
    // Both arms of the choice must be an optional: a filled one asks for the diagonal, an empty
    // one leaves A22iD alone.
    compute_a22i_components(which, Ai11, m.Ai22, m.Ai21,
                            diagonal ? std::optional<std::span<double>>(m.A22iD) : std::nullopt);
  });
  EXPECT_EQ(Ai11.n, 0) << "Ai11 is emptied";
  EXPECT_EQ(sparse::qordane_state().status, -1) << "the sparse package is reset";
  return out;
}

// The pedigree, genotypes, options, components and sparse package state are global, so they are
// reset on both sides of each test. The temporary folder is entered first and left last, because
// the builder can write files into the working folder.
class A22iBuilderTest : public test::InTempFolder {
 protected:
  void SetUp() override {
    InTempFolder::SetUp();
    reset_genomic_states();
    sparse::reset_qordane_state();
  }
  void TearDown() override {
    reset_genomic_states();
    sparse::reset_qordane_state();
    InTempFolder::TearDown();
  }
};

// which selects the working pedigree, 1 to 4; the table pairs 3 with parents-first codes alone.
// external hands the inbreeding over in a file. Diagonal methods 1 and 2 are held to 1e-10, the
// others to 5 percent.
struct BuildCase {
  bool parents_first;
  int32_t which;
  bool external;
  int32_t diag_method;
};

TEST_F(A22iBuilderTest, EveryWorkingPedigreeAndDiagonalAgainstDenseInverse) {
  const std::vector<BuildCase> cases = {
      {true, 1, false, 1}, {true, 2, false, 2},  {true, 3, false, 1},  {true, 3, true, 4},  {true, 4, false, 5},
      {false, 1, true, 1}, {false, 2, false, 4}, {false, 4, false, 2}, {false, 4, true, 1}, {false, 1, false, 5},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "parents first " << c.parents_first << ", whichA22 " << c.which
                                      << ", external " << c.external << ", diagonal " << c.diag_method);
    reset_genomic_states();
    // The seed depends on which alone, so two cases with the same which and code order share a
    // pedigree. The pair with which 3, for example, runs it once with computed and once with
    // external inbreeding.
    const Ped p = random_ped(11 + c.which, 70, 25, c.parents_first);
    install(p);
    GenomicOptions& o = genomic_options_state();
    o.whichA22iDiag = c.diag_method;
    // The 20000 rounds keep the error of the sampled diagonals inside the 5 percent allowed below.
    // Fewer rounds would need a wider tolerance.
    o.nMCrounds = 20000;
    o.nmRHS = 7;
    if (c.external) {
      std::ofstream f("inb.txt");
      // Seventeen significant digits carry a double through text unchanged. With the default six,
      // the coefficients would be rounded and the 1e-10 check on the products could fail.
      f.precision(17);
      for (int32_t k = 1; k <= p.n(); ++k) f << k << " " << p.A(k - 1, k - 1) - 1.0 << "\n";
      o.read_external_inbreeding = true;
      o.inbreeding_file = "inb.txt";
    }
    const std::string out = build(c.which, true);
    // The message has to appear exactly when the file is used, so a case that silently computes
    // its own inbreeding fails even though its numbers would agree.
    EXPECT_EQ(out.find("    Read external inbreeding coefficients\n") != std::string::npos, c.external);
    const Mat inv = a22_inverse(p);
    EXPECT_LT(product_misfit(inv), 1e-10);
    const GenomicA22iComponents& m = genomic_a22i_components();
    const bool exact = c.diag_method == 1 || c.diag_method == 2;
    for (int32_t i = 0; i < inv.rows(); ++i) {
      if (exact) EXPECT_NEAR(m.A22iD[i], inv(i, i), 1e-10) << i;
      else EXPECT_NEAR(m.A22iD[i], inv(i, i), 0.05 * inv(i, i)) << i;
    }
    // The coefficients the builder read or computed must not end up in the shared pedigree, whose
    // f was installed as zeros.
    EXPECT_EQ(genomic_pedigree().f, std::vector<double>(p.n() + 1, 0.0));
  }
}

// The classic package factors Ai11 renumbered along the ancestor walk and
// iperm maps through that numbering; the supernodal solver gets Ai11 as built
// (its single-column diagonals check its ordering against iperm). Either way
// the factor, iperm and Ai21 give the dense inverse's products, before and
// after a save and a load.
TEST_F(A22iBuilderTest, FactorOfEitherPackageServesProductsAndSavedFile) {
  // Each package runs once with parents-first and once with shuffled codes, each time from reset
  // states. Both diagonal methods used are exact ones, so the 1e-10 check applies.
  struct Case {
    bool vurl;
    int32_t which;  // 3 on a parents-first pedigree, 4 on a shuffled one
    int32_t diag_method;
  };
  for (const Case& c : std::vector<Case>{{false, 3, 1}, {false, 4, 2}, {true, 3, 1}, {true, 4, 2}}) {
    SCOPED_TRACE(::testing::Message() << "vurl " << c.vurl << ", whichA22 " << c.which);
    reset_genomic_states();
    sparse::reset_qordane_state();
    sparse::set_use_vurl(c.vurl);
    const Ped p = random_ped(29, 90, 30, c.which == 3);
    install(p);
    genomic_options_state().whichA22iDiag = c.diag_method;
    genomic_options_state().nmRHS = 4;
    build(c.which, true);
    const Mat inv = a22_inverse(p);
    EXPECT_LT(product_misfit(inv), 1e-10);
    const GenomicA22iComponents& m = genomic_a22i_components();
    for (int32_t i = 0; i < inv.rows(); ++i) EXPECT_NEAR(m.A22iD[i], inv(i, i), 1e-10) << i;
    // iperm must be a permutation of 1 to n11. A repeated or skipped number would send two
    // elements of a work vector to one place, which the products might show only as a small error.
    std::vector<int32_t> sorted = m.iperm;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int32_t> all(static_cast<size_t>(m.n11));
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(sorted, all);
    test::capture_stdout(
        [&] { a22ic_save_file_v2(m.Ai11f, m.Ai21, m.Ai22, m.A22iD, m.iperm, "c.bin", true, 1.0); });
    A22INV_COMPONENTS back;
    test::capture_stdout([&] { a22ic_load_file_nocheck(back, "c.bin", true); });
    // The record loaded from the file is compared with the components still in memory, not with
    // the dense inverse, so the tolerance can be 1e-12: relative, plus an absolute part for
    // elements near zero.
    const int32_t n22 = static_cast<int32_t>(inv.rows());
    std::vector<double> x(n22), y(n22), z(n22);
    for (int32_t i = 0; i < n22; ++i) x[i] = 1.0 + 0.1 * i;
    a22i_times_vector(1.0, m.Ai11f, m.Ai21, m.Ai22, m.iperm, x, 0.0, y);
    a22ic_times_vector(1.0, back, x, 0.0, z);
    for (int32_t i = 0; i < n22; ++i) EXPECT_NEAR(z[i], y[i], 1e-12 * std::abs(y[i]) + 1e-12) << i;
  }
}

TEST_F(A22iBuilderTest, WithoutDiagonalArrayTheDiagonalStaysUntouched) {
  install(random_ped(3, 40, 12, true));
  const std::string out = build(3, false);
  EXPECT_EQ(out.find(kBuilderDiagonals), std::string::npos);
  // All 12 entries still hold the -1 that build put there, so neither a computation nor a reset
  // has touched them.
  EXPECT_EQ(genomic_a22i_components().A22iD, std::vector<double>(12, -1.0));
}

TEST_F(A22iBuilderTest, AllAnimalsGenotypedUseThePlaceholder) {
  Ped p = random_ped(8, 30, 30, false);
  install(p);
  const std::string out = build(2, true);
  EXPECT_NE(out.find("    Extracting pedigree and computing inbreeding coefficients\n"
                     " NOTE: All animals are genotyped: Ai11 and Ai21 will not be defined.\n"
                     "       The program adds zero elements to Ai11 and Ai21 to make it\n"
                     "       possible to compute A22i-components.\n"),
            std::string::npos)
      << out;
  // The placeholder is one extra row and column numbered 31, after the 30 genotyped animals. Ai11
  // therefore spans 31 to 31, and Ai21 has rows 1 to 30 and the single column 31.
  EXPECT_NE(out.find("Ai11        31        31        31        31\n"
                     "Ai21         1        30        31        31\n"
                     "Ai22         1        30         1        30\n"),
            std::string::npos);
  const GenomicA22iComponents& m = genomic_a22i_components();
  EXPECT_EQ(m.Ai11f.n, 1);
  EXPECT_EQ(m.iperm, std::vector<int32_t>{1});
  EXPECT_EQ(m.Ai21.n, 30);
  // The added elements must be exact zeros. Then Ai21 inverse(Ai11) Ai21' vanishes whatever Ai11
  // holds, and the product reduces to Ai22 times x, which is why the comparison below asks for
  // equality and not closeness.
  for (int32_t k = 0; k < m.Ai21.nel; ++k) EXPECT_EQ(m.Ai21.a[k], 0.0);
  std::vector<double> x(30), y(30);
  for (int32_t i = 0; i < 30; ++i) x[i] = 0.5 + i;
  a22i_times_vector(1.0, m.Ai11f, m.Ai21, m.Ai22, m.iperm, x, 0.0, y);
  EXPECT_EQ(y, sparse::ija_sym_times_vector(m.Ai22, x));
  EXPECT_LT(product_misfit(a22_inverse(p)), 1e-10);
  const Mat inv = a22_inverse(p);
  for (int32_t i = 0; i < 30; ++i) EXPECT_NEAR(m.A22iD[i], inv(i, i), 1e-10);
}

TEST_F(A22iBuilderTest, RefusedInputs) {
  install(random_ped(4, 20, 5, true));
  // Values on both sides of the range 1 to 4. The number is printed right-adjusted in 12 places:
  // -3 follows ten blanks and 0 follows eleven.
  for (const int32_t which : {0, 5, -3}) {
    sparse::ija Ai11;
    GenomicA22iComponents& m = genomic_a22i_components();
    EXPECT_EQ(test::expect_stop([&] { compute_a22i_components(which, Ai11, m.Ai22, m.Ai21); }),
              " " + std::string(kBuilderWhichA22) + std::string(12 - std::to_string(which).size(), ' ') +
                  std::to_string(which) + "\n");
  }
  // A loop stops the parents-first numbering of the whole pedigree.
  genomic_pedigree().ped(2, 1) = 3;
  // Animal 3 is now its own sire, so it can never be numbered after its parents.
  sparse::ija Ai11;
  GenomicA22iComponents& m = genomic_a22i_components();
  const std::string out = test::expect_stop([&] { compute_a22i_components(1, Ai11, m.Ai22, m.Ai21); });
  EXPECT_NE(out.find("Animal not renumber, possible loop,Check pedigree!!"), std::string::npos) << out;
  // The looped pedigree is still installed, yet the stop must report the lack of genotyped
  // animals.
  genomic_genotype_store().n_genotyped = 0;
  EXPECT_EQ(test::expect_stop([&] { compute_a22i_components(3, Ai11, m.Ai22, m.Ai21); }),
            " " + std::string(kBuilderNoGenotyped) + "\n");
}

// 4 = (5, 3) and 5 = (4, 0) loop; cutting the parents of the genotyped 5
// leaves it a founder beside 3 = (1, 2), so A22 is the identity.
TEST_F(A22iBuilderTest, ForcedExtractionToleratesLoops) {
  // p.A is sized but left unfilled, because the tabular method cannot run on a loop. That is why
  // the expected inverse is written out by hand and a22_inverse is not called.
  Ped p;
  p.sire = {0, 0, 1, 5, 4};
  p.dam = {0, 0, 2, 3, 0};
  p.genid = {5, 3};
  p.A = Mat(5, 5);
  install(p);
  genomic_options_state().force_extract_pedigree = true;
  const std::string out = build(4, true);
  EXPECT_NE(out.find("Loop in family of GenId(i)"), std::string::npos) << out;
  Mat identity(2, 2);
  identity(0, 0) = identity(1, 1) = 1.0;
  EXPECT_LT(product_misfit(identity), 1e-12);
  EXPECT_EQ(genomic_a22i_components().A22iD, (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(genomic_pedigree().sire(5), 4) << "the cut lives in the working pedigree only";
}

// 1 and 2 founders, 3 = (1, 2), 4 = (3, 1) inbred, 5 = (0, 4), 6 = (1, 0)
// outside the genotyped animals' ancestry; 5 and 3 genotyped in that order.
Ped small_ped() {
  // The inbreeding of 4 is half the relationship of its parents 3 and 1: 0.5 * 0.5 = 0.25. That is
  // the one non-zero coefficient in the file checked below.
  Ped p;
  p.sire = {0, 0, 1, 3, 0, 1};
  p.dam = {0, 0, 2, 1, 4, 0};
  p.genid = {5, 3};
  std::vector<int32_t> ped;
  for (int32_t k = 0; k < 6; ++k) ped.insert(ped.end(), {p.sire[k], p.dam[k]});
  std::vector<double> A(36);
  pedigree::tabular_relationship_matrix(ped, A, 6);
  p.A = Mat(6, 6);
  // A is symmetric, so copying the storage as it stands is right whichever index runs first.
  std::copy(A.begin(), A.end(), p.A.data());
  return p;
}

TEST_F(A22iBuilderTest, ReducedPedigreeFileByteForByte) {
  const Ped p = small_ped();
  install(p);
  genomic_options_state().save_redped = true;
  const std::string out = build(3, false);
  EXPECT_NE(out.find("    Saving the extracted pedigree; file=redped.ped\n"), std::string::npos);
  std::ifstream f("redped.ped", std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  // Animal 6 is absent, being no ancestor of 5 or 3. The fourth field is 1 plus the number of
  // unknown parents: 3 for the founders, 2 for animal 5, else 1. The tenth is the original code.
  // The eleventh numbers the genotyped animals first, in genid order, so 5 gets 1 and 3 gets 2,
  // then 1, 2 and 4 get 3, 4 and 5. The twelfth marks the genotyped ones.
  EXPECT_EQ(s.str(),
            "         1         0         0   3   0   0  0  0  0         1         3  0  0.00000000E+00\n"
            "         2         0         0   3   0   0  0  0  0         2         4  0  0.00000000E+00\n"
            "         3         1         2   1   0   2  0  0  0         3         2  1  0.00000000E+00\n"
            "         4         3         1   1   0   2  0  0  0         4         5  0  2.50000000E-01\n"
            "         5         0         4   2   0   1  0  0  0         5         1  1  0.00000000E+00\n");
  EXPECT_LT(product_misfit(a22_inverse(p)), 1e-12);
  // The file lists every animal's inbreeding, also of those without progeny.
  reset_genomic_states();
  const Ped q = random_ped(41, 80, 30, true);
  install(q);
  genomic_options_state().save_redped = true;
  build(3, false);
  std::ifstream g("redped.ped");
  std::string row;
  int32_t rows = 0, inbred = 0;
  while (std::getline(g, row)) {
    // Fixed columns: three fields of 10, three of 4 and three of 3 end at 51, where the original
    // code starts. Another 10 for the second numbering and 3 for the genotyped mark lead to 74,
    // where the inbreeding starts.
    const int32_t old = std::stoi(row.substr(51, 10));
    const double f = std::stod(row.substr(74));
    EXPECT_NEAR(f, q.A(old - 1, old - 1) - 1.0, 1e-8) << row;
    inbred += f != 0.0 ? 1 : 0;
    ++rows;
  }
  // More rows than the 30 genotyped animals shows that ancestors were written too, and the count
  // of inbred animals keeps the comparison above from passing on zeros alone.
  EXPECT_GT(rows, 30);
  EXPECT_GT(inbred, 5);
}

TEST_F(A22iBuilderTest, InconsistentRowLeavesNoReducedPedigree) {
  const Ped p = small_ped();
  install(p);
  // Animal 6 is outside the ancestry of the genotyped 5 and 3, but the build below uses which = 1,
  // the whole pedigree, so its row is reached.
  genomic_pedigree().ped(5, 0) = 0;  // animal 6 defined by no record
  genomic_options_state().save_redped = true;
  sparse::ija Ai11;
  GenomicA22iComponents& m = genomic_a22i_components();
  const std::string out = test::expect_stop([&] { compute_a22i_components(1, Ai11, m.Ai22, m.Ai21); });
  EXPECT_NE(out.find("    Saving the extracted pedigree; file=redped.ped\n ERROR: inconsitent pedigree ID\n"),
            std::string::npos)
      << out;
  // The folder starts empty, so whatever is found here was written before the stop, including a
  // half-written redped.ped.
  for (const auto& e : std::filesystem::directory_iterator(".")) ADD_FAILURE() << "left behind: " << e.path();
}

// 1 and 2 founders outside the genotyped block, 3 = (1, 2) genotyped: Ai11 =
// [1.5 0.5; . 1.5], Ai21 = [-1 -1], Ai22 = [2] and A22-inverse = 1.
TEST_F(A22iBuilderTest, DebugLinesAgainstPlantedDenseInverse) {
  Ped p;
  p.sire = {0, 0, 1};
  p.dam = {0, 0, 2};
  p.genid = {3};
  install(p);
  GenomicOptions& o = genomic_options_state();
  o.debug_noA22directinv = true;
  std::string out = build(3, true);
  // Animal 3 has inverse Mendelian variance 2: it adds 2 to its own diagonal, -1 towards each
  // parent, and 0.5 to the parents' diagonals and the element between them, giving 1 + 0.5 = 1.5.
  // Ai11 is printed as its upper triangle with zeros below. The Schur complement is 2 - 1 = 1.
  EXPECT_NE(out.find(" A11s\n     1.50000     0.50000\n     0.00000     1.50000\n"
                     " A21s\n    -1.00000    -1.00000\n"
                     " A22s\n     2.00000\n"),
            std::string::npos)
      << out;
  // The option is on but no dense inverse is stored, so the builder says so and prints no
  // comparison.
  EXPECT_NE(out.find(" " + std::string(kBuilderNoDenseA22i) + "\n"), std::string::npos);
  EXPECT_EQ(out.find("DEBUG: max"), std::string::npos);
  // A planted inverse 1.5 against the true 1: p = 10, q = 15.
  dense_a22i_state().dense_A22i = rt::Matrix<double>(1, 1, 1.5);
  out = build(3, true);
  // The relative difference is taken against the dense value: 0.5 / 1.5 = 0.3333. With a single
  // animal the mean and the maximum coincide, and the mean square of p - q = -5 is 25.
  EXPECT_NE(out.find("DEBUG: avg absdiff (A22iD-A22i)  5.0000E-01\n"
                     "DEBUG: max absdiff (A22iD-A22i)  5.0000E-01\n"
                     "DEBUG: max reldiff (A22iD-A22i)  3.3333E-01\n"
                     "DEBUG: max absdiff (p-q)  5.0000E+00\n"
                     "DEBUG: mse         (p-q)  2.5000E+01\n"),
            std::string::npos)
      << out;
  // Without the diagonal array only the product check runs.
  out = build(3, false);
  EXPECT_EQ(out.find("(A22iD-A22i)"), std::string::npos);
  EXPECT_NE(out.find("DEBUG: max absdiff (p-q)  5.0000E+00\n"), std::string::npos);
}

TEST_F(A22iBuilderTest, DebugPrintsOnlyForSmallBlocks) {
  const Ped p = random_ped(9, 45, 19, true);
  install(p);
  genomic_options_state().debug_noA22directinv = true;
  const Mat inv = a22_inverse(p);
  dense_a22i_state().dense_A22i = rt::Matrix<double>(19, 19, 0.0);
  // The inverse is symmetric up to rounding, so the storage order of the two matrix types does not
  // matter here.
  std::copy(inv.data(), inv.data() + 19 * 19, dense_a22i_state().dense_A22i.data());
  const std::string out = build(1, false);
  EXPECT_EQ(out.find(" A11s\n"), std::string::npos) << "26 non-genotyped animals";
  const size_t at = out.find("DEBUG: max absdiff (p-q)");
  ASSERT_NE(at, std::string::npos) << out;
  // The label is 24 characters long and the number follows in a field of 12.
  EXPECT_LT(std::stod(out.substr(at + 24, 12)), 1e-10);
}

// Metafounders 41 and 42 with Gamma; every animal has two parents.
TEST_F(A22iBuilderTest, ThroughRecordWithMetafounders) {
  const int32_t n = 40, g = 2;
  std::mt19937 rng(21);
  std::vector<int32_t> ped(2 * n);
  // Animals 1 to 4 descend from metafounders on both sides, later ones with one chance in four per
  // parent. No parent is ever 0, which a pedigree with metafounders requires.
  for (int32_t i = 1; i <= n; ++i)
    for (int r = 0; r < 2; ++r)
      ped[2 * (i - 1) + r] = (i <= 4 || rng() % 4 == 0) ? n + 1 + static_cast<int32_t>(rng() % g)
                                                        : std::max(1, i - 1 - static_cast<int32_t>(rng() % 10));
  const std::vector<double> gamma = {0.5, 0.1, 0.1, 0.4};
  const int32_t N = n + g;
  std::vector<double> A(static_cast<size_t>(N) * N);
  pedigree::tabular_relationship_matrix(ped, A, N, gamma, g);
  std::vector<double> F(N + 1, 0.0);
  // The step N + 1 runs along the diagonal of the column-major matrix. F covers the metafounders
  // too, at 41 and 42.
  for (int32_t i = 1; i <= N; ++i) F[i] = A[static_cast<size_t>(i - 1) * (N + 1)] - 1.0;
  // Deliberately unsorted: A22 and the subpedigree must both follow the order of this list.
  const std::vector<int32_t> list = {40, 33, 37, 25, 31, 39, 12, 28, 35, 20, 38, 30};
  const int32_t n22 = static_cast<int32_t>(list.size());
  Mat A22(n22, n22);
  for (int32_t i = 0; i < n22; ++i)
    for (int32_t j = 0; j < n22; ++j) A22(i, j) = A[(list[i] - 1) + static_cast<size_t>(list[j] - 1) * N];
  const Mat inv = dense::inverse_gesv_r8(A22);
  const Mat gi = dense::inverse_gesv_r8(dense::MatrixRef<const double>(gamma.data(), g, g));

  pedigree::SUBPEDIGREE subp;
  ASSERT_EQ(pedigree::subpedigree_extract_with_inbreeding(list, ped, F, subp), pedigree::kSubpedOk);
  GenomicOptions& o = genomic_options_state();
  o.nMCrounds = 3000;
  // Fixed so that the second run below can repeat the same sampling.
  o.mc_seeds = {11, 22, 33, 44};
  GenomicA22iComponents& m = genomic_a22i_components();
  m.A22iD.assign(n22, 0.0);
  sparse::ija Ai11;
  const std::string out = test::capture_stdout(
      [&] { compute_a22i_components_by_a22matrix(subp, gi.ref(), Ai11, m.Ai22, m.Ai21, m.A22iD); });
  EXPECT_NE(out.find("\n\n" + std::string(kBuilderDiagonals) + "\n"), std::string::npos) << out;
  // This entry point differs from compute_a22i_components, after which build expects Ai11 to be
  // empty.
  EXPECT_GT(Ai11.n, 0) << "Ai11 stays filled";
  EXPECT_LT(product_misfit(inv), 1e-10);
  // The sampled diagonal of the same record with the option's seeds.
  A22INV_COMPONENTS rec;
  A22iBuildOptions bo;
  bo.mf = true;
  bo.gamma_inv = gi.ref();
  test::capture_stdout([&] {
    compute_a22_inverse_components(subp, rec, bo);
    get_a22inverse_diagonal(rec, 3000, o.mc_seeds, 1, 0);
  });
  // Same record, rounds and seeds, so the two diagonals must agree exactly. Against the dense
  // inverse 10 percent is allowed, since 3000 rounds sample more coarsely than the 20000 used
  // earlier.
  EXPECT_EQ(m.A22iD, rec.A22iD);
  for (int32_t i = 0; i < n22; ++i) EXPECT_NEAR(m.A22iD[i], inv(i, i), 0.1 * inv(i, i)) << i;
}

// Unknown parent groups 31 and 32 with a Gamma-inverse (mf false): A22 is
// A + Q Gamma Q' among the genotyped animals, A with groups as unknown parents.
TEST_F(A22iBuilderTest, ThroughRecordWithUnknownParentGroups) {
  const int32_t n = 30, g = 2;
  std::mt19937 rng(33);
  std::vector<int32_t> ped(2 * n), plain(2 * n);
  for (int32_t i = 1; i <= n; ++i)
    for (int r = 0; r < 2; ++r) {
      const bool group = i <= 4 || rng() % 4 == 0;
      // ped keeps the group codes for the builder and for Q, while plain has 0 in their place for
      // the tabular matrix.
      ped[2 * (i - 1) + r] =
          group ? n + 1 + static_cast<int32_t>(rng() % g) : std::max(1, i - 1 - static_cast<int32_t>(rng() % 8));
      plain[2 * (i - 1) + r] = group ? 0 : ped[2 * (i - 1) + r];
    }
  std::vector<double> A(static_cast<size_t>(n) * n);
  pedigree::tabular_relationship_matrix(plain, A, n);
  std::vector<double> F(n + g + 1, 0.0);
  // Filled for the animals alone; the two group entries stay 0.
  for (int32_t i = 1; i <= n; ++i) F[i] = A[static_cast<size_t>(i - 1) * (n + 1)] - 1.0;
  const Mat gamma = [] {
    Mat m(2, 2);
    m(0, 0) = 0.5, m(0, 1) = m(1, 0) = 0.1, m(1, 1) = 0.4;
    return m;
  }();
  Mat Q(n, g);
  compute_dense_q_all(ped, Q);
  const std::vector<int32_t> list = {30, 22, 27, 15, 29, 9, 25, 18};
  const int32_t n22 = static_cast<int32_t>(list.size());
  Mat A22(n22, n22);
  for (int32_t i = 0; i < n22; ++i)
    for (int32_t j = 0; j < n22; ++j) {
      // Q holds the group shares of each animal. One with both parents in group 31 has shares (1,
      // 0), so gamma adds 0.5 to its own relationship: 1 becomes 1.5.
      double v = A[(list[i] - 1) + static_cast<size_t>(list[j] - 1) * n];
      for (int32_t k = 0; k < g; ++k)
        for (int32_t l = 0; l < g; ++l) v += Q(list[i] - 1, k) * gamma(k, l) * Q(list[j] - 1, l);
      A22(i, j) = v;
    }
  const Mat gi = dense::inverse_gesv_r8(gamma);
  pedigree::SUBPEDIGREE subp;
  ASSERT_EQ(pedigree::subpedigree_extract_with_inbreeding(list, ped, F, subp), pedigree::kSubpedOk);
  GenomicA22iComponents& m = genomic_a22i_components();
  sparse::ija Ai11;
  test::capture_stdout(
      [&] { compute_a22i_components_by_a22matrix(subp, gi.ref(), Ai11, m.Ai22, m.Ai21, std::nullopt, false); });
  // Block 1 holds the ancestors that are not genotyped plus the two groups, which the
  // Gamma-inverse keeps in the equations.
  EXPECT_EQ(Ai11.n, subp.nsub - n22 + g) << "groups in block 1";
  EXPECT_LT(product_misfit(dense::inverse_gesv_r8(A22)), 1e-10);
}

// The set-up's steps: options from a parameter file, the pedigree from its
// file, A22iD allocated, the builder, omega, and the saved components file.
TEST_F(A22iBuilderTest, SetUpStepsFromParameterFileToSavedComponents) {
  const Ped p = random_ped(17, 60, 20, false);
  {
    std::ofstream f("ped.txt");
    for (int32_t k = 1; k <= p.n(); ++k) f << k << " " << p.sire[k - 1] << " " << p.dam[k - 1] << "\n";
    std::ofstream par("par");
    // whichA22 4 suits the shuffled codes of this pedigree. The second number of TauOmega is the
    // omega applied below.
    par << "OPTION SNP_file s\nOPTION whichA22 4\nOPTION TauOmega 1.0 0.81\n"
           "OPTION saveA22InverseComponents comp.bin\nOPTION whichA22iDiag 2 5\n";
  }
  // read_genomic_options takes the options from this unit, so the file has to be open before the
  // call.
  ASSERT_EQ(rt::open_unit(model::kParameterFileUnit, rt::OpenOptions::old_for_reading("par")), 0);
  const std::string out = test::capture_stdout([&] {
    read_genomic_options();
    GET_PED("ped.txt");
    // Marks the genotyped animals by hand, after GET_PED, since the pedigree rows must exist
    // first.
    for (size_t i = 0; i < p.genid.size(); ++i)
      genomic_pedigree().ped(p.genid[i] - 1, 3) = static_cast<int32_t>(i + 1);
    GenotypeStore& gs = genomic_genotype_store();
    gs.n_genotyped = static_cast<int32_t>(p.genid.size());
    gs.GenId = p.genid;
    const GenomicOptions& o = genomic_options_state();
    GenomicA22iComponents& m = genomic_a22i_components();
    m.A22iD.assign(static_cast<size_t>(gs.n_genotyped), 0.0);
    rt::write_list(rt::kStdoutUnit);
    rt::write_fmt(rt::kStdoutUnit, "(A)", " Creating Submatrices Ai22, Ai21, and the factor of Ai11 ");
    sparse::ija Ai11;
    compute_a22i_components(genomic_matrices_state().A22.which, Ai11, m.Ai22, m.Ai21, m.A22iD);
    if (o.omega != 1.0) {
      rt::write_list(rt::kStdoutUnit);
      rt::write_fmt(rt::kStdoutUnit, "(A,F10.3)", " Adjusting A22-inverse : Omega * A22-inverse ", o.omega);
      // A22-inverse is Ai22 - Ai21 inverse(Ai11) Ai21'. Ai21 enters twice, so it takes the square
      // root, 0.9 * 0.9 = 0.81, and the factor of Ai11 stays as it is. This has to precede the
      // save, because the file is to hold the scaled values and the omega that goes with them.
      for (double& d : m.A22iD) d *= o.omega;
      for (double& v : m.Ai22.a) v *= o.omega;
      for (double& v : m.Ai21.a) v *= std::sqrt(o.omega);
    }
    if (o.save_a22i_components)
      save_a22i_components(m.Ai11f, m.Ai21, m.Ai22, o.a22i_components_file, o.lbin, o.omega);
  });
  EXPECT_NE(out.find(" Adjusting A22-inverse : Omega * A22-inverse      0.810\n"), std::string::npos) << out;
  // The option passes through single precision, and 0.81f widened to double differs from 0.81 by
  // more than the 1e-10 tolerance, so the expected values must use the same rounded number.
  const double omega = static_cast<double>(0.81f);
  Mat inv = a22_inverse(p);
  for (int32_t j = 0; j < inv.cols(); ++j)
    for (int32_t i = 0; i < inv.rows(); ++i) inv(i, j) *= omega;
  EXPECT_LT(product_misfit(inv), 1e-10);
  A22INV_COMPONENTS back;
  test::capture_stdout([&] { a22ic_load_file_nocheck(back, "comp.bin", true); });
  EXPECT_EQ(back.omega, omega);
  EXPECT_EQ(back.A22iD, genomic_a22i_components().A22iD);
  for (int32_t i = 0; i < inv.rows(); ++i) EXPECT_NEAR(back.A22iD[i], inv(i, i), 1e-10);
  const int32_t n22 = static_cast<int32_t>(inv.rows());
  // With a vector of ones the product is the row sums of the scaled inverse.
  std::vector<double> x(n22, 1.0), y(n22);
  a22ic_times_vector(1.0, back, x, 0.0, y);
  for (int32_t i = 0; i < n22; ++i) {
    double q = 0.0;
    for (int32_t j = 0; j < n22; ++j) q += inv(i, j);
    EXPECT_NEAR(y[i], q, 1e-10);
  }
}

}  // namespace
}  // namespace orvex::genomic
