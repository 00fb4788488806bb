// Inbreeding with metafounders through the driver (Meuwissen and Luo, Colleau
// columns, the hybrid solver) against the dense relationship matrix with
// Gamma, and the "inb_mf.txt" reader behind method 9.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <vector>

#include "../common/random_gamma.h"
#include "../common/temp_dir.h"
#include "pedigree/inbreeding_driver.h"
#include "pedigree/inbreeding_ml.h"
#include "pedigree/mf_inbreeding.h"
#include "runtime/units.h"

namespace orvex::pedigree {
namespace {

// Draws random pedigrees whose base parents are metafounders, runs the inbreeding driver on them
// and compares F with the diagonal of a dense matrix minus one. The dense matrix is built from the
// ordered table and the driver gets the shuffled one; perm links the two, so that both results are
// indexed by caller code. Later tests use hand-worked and refused inputs and check printed lines.
// The fixture at the end changes the working directory to test reading F from a file.
struct MfPedigreeCase {
  std::vector<int32_t> ordered;  // parents first, metafounders n+1..n+g
  std::vector<int32_t> caller;   // the same with the animals' codes shuffled
  std::vector<int32_t> perm;     // ordered code k -> caller code perm[k-1]
  std::vector<double> gamma;
  int32_t n, g;
};

// A parent is a metafounder, any earlier animal or one of the last five, so parents come first in
// ordered. The dependent Gamma needs at least two metafounders.
MfPedigreeCase make_pedigree(std::mt19937& rng, int32_t n, int32_t g, bool dependent = false) {
  MfPedigreeCase p{std::vector<int32_t>(2 * static_cast<size_t>(n)), {}, std::vector<int32_t>(n), {}, n, g};
  for (int32_t i = 1; i <= n; ++i) {
    for (int c = 0; c < 2; ++c) {
      const unsigned kind = rng() % 6;
      int32_t v;
      // Animal 1 must take a metafounder: with no earlier animal, the modulus i - 1 below would be
      // zero. Animals 2 to 5 take one for four draws in six.
      if (i == 1 || kind == 0 || (i < 6 && kind < 4)) {
        v = n + 1 + static_cast<int32_t>(rng() % g);
      } else if (kind == 1) {
        v = 1 + static_cast<int32_t>(rng() % (i - 1));
      } else {
        // Recent parents make deep, inbred lines. The lower bound keeps the code valid: i = 3 with
        // a draw of 4 gives -2, raised to 1.
        v = std::max(1, i - 1 - static_cast<int32_t>(rng() % 5));
      }
      p.ordered[2 * (i - 1) + c] = v;
    }
    if (i > 3 && rng() % 10 == 0) p.ordered[2 * (i - 1) + 1] = p.ordered[2 * (i - 1)];
  }
  p.gamma = test::random_gamma(rng, g, -0.2, 0.5, 0.4);
  if (dependent && g >= 2) {
    // The last metafounder duplicates the first: Gamma is singular.
    for (int32_t i = 0; i < g; ++i) {
      p.gamma[(g - 1) + i * g] = p.gamma[i * g];
      p.gamma[i + (g - 1) * g] = p.gamma[i * g];
    }
    p.gamma[(g - 1) + (g - 1) * g] = p.gamma[0];
  }
  std::iota(p.perm.begin(), p.perm.end(), 1);
  std::shuffle(p.perm.begin(), p.perm.end(), rng);
  p.caller.assign(p.ordered.size(), 0);
  for (int32_t k = 1; k <= n; ++k)
    for (int c = 0; c < 2; ++c) {
      const int32_t v = p.ordered[2 * (k - 1) + c];
      // Both the column and the codes in it are translated, metafounders excepted. With n = 3 and
      // perm = {3, 1, 2}, animal 2 with parents 1 and 4 becomes caller animal 1 with parents 3 and
      // 4.
      p.caller[2 * (p.perm[k - 1] - 1) + c] = v <= n ? p.perm[v - 1] : v;
    }
  return p;
}

// F in the caller's codes (0..n+g) from the dense matrix A with Gamma.
std::vector<double> dense_reference(const MfPedigreeCase& p) {
  const int32_t N = p.n + p.g;
  std::vector<double> A(static_cast<size_t>(N) * N);
  tabular_relationship_matrix(p.ordered, A, N, p.gamma, p.g);
  std::vector<double> F(N + 1, 0.0);
  for (int32_t k = 1; k <= N; ++k) {
    const int32_t code = k <= p.n ? p.perm[k - 1] : k;
    // The step N + 1 runs down the diagonal: N = 4 and k = 3 give index 10, row and column 2 from
    // 0. For a metafounder this is its Gamma diagonal minus one.
    F[code] = A[static_cast<size_t>(k - 1) * (N + 1)] - 1.0;
  }
  return F;
}

// One driver setting. Method 1 is Meuwissen and Luo, 6 the hybrid solver, 8 the Colleau columns;
// the dense comparison varies threads and lapthr for method 6 alone.
struct MethodRun {
  int method, threads, lapthr;
};

std::vector<double> run_driver(const MfPedigreeCase& p, const MethodRun& r, int& status, std::string* out = nullptr,
                               int verbosity = 0) {
  // No inbreeding coefficient is below -1, so a -7 that survives marks a position the driver did
  // not write.
  std::vector<double> F(p.n + p.g + 1, -7.0);
  InbreedingOptions opt;
  opt.method = r.method;
  opt.gamma = p.gamma;
  opt.nmf = p.g;
  opt.threads = r.threads;
  opt.lapthr = r.lapthr;
  opt.verbosity = verbosity;
  testing::internal::CaptureStdout();
  subpedigree_inbreeding_driver(p.caller, F, status, opt);
  const std::string text = testing::internal::GetCapturedStdout();
  if (out) *out = text;
  return F;
}

TEST(MfInbreeding, DriverMethodsMatchDenseGamma) {
  const MethodRun runs[] = {{1, 0, 0}, {3, 0, 0}, {8, 0, 0}, {6, 1, 0}, {6, 3, 0}, {6, 2, 2}, {6, 3, 1000}};
  std::mt19937 rng(31);
  for (int trial = 0; trial < 10; ++trial) {
    const int32_t n = 6 + static_cast<int32_t>(rng() % 120), g = 1 + trial % 4;
    // Trials 2, 5 and 8 ask for a dependent Gamma with g = 3, 2 and 1, so the duplicate
    // metafounder is really made in trials 2 and 5.
    const auto p = make_pedigree(rng, n, g, trial % 3 == 2);
    const auto want = dense_reference(p);
    for (const auto& r : runs) {
      // The tabular recursion costs one step per ancestral path: deep only on small pedigrees.
      if (r.lapthr > 2 && n > 20) continue;
      int status = -1;
      const auto F = run_driver(p, r, status);
      ASSERT_EQ(status, 0) << "method " << r.method;
      EXPECT_EQ(F[0], -7.0) << "position 0 not written";
      for (int32_t i = 1; i <= n + g; ++i)
        ASSERT_NEAR(F[i], want[i], 1e-12)
            << "trial " << trial << " method " << r.method << " lapthr " << r.lapthr << " code " << i;
    }
  }
}

TEST(MfInbreeding, HandCasesAndUnknownParents) {
  // Metafounders 5, 6; 1 = 5 x 5, 2 = 5 x 6, 3 = unknown x 5, 4 = 1 x 2.
  const std::vector<int32_t> ped{5, 5, 5, 6, 0, 5, 1, 2};
  const std::vector<double> gamma{0.5, 0.1, 0.1, 0.3};
  // d(4) = 0.5 - (F1 + F2)/4; a(1,2) = (a(5,5) + a(5,6))/2 = 0.3.
  const double F4 = 0.3 / 2.0;
  for (int method : {1, 6, 8}) {
    std::vector<double> F(7, 0.0);
    int status = -1;
    InbreedingOptions opt;
    opt.method = method;
    opt.gamma = gamma;
    opt.nmf = 2;
    testing::internal::CaptureStdout();
    subpedigree_inbreeding_driver(ped, F, status, opt);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
    // F is half the relationship between the parents: a(5,5)/2 = 0.25 for animal 1, a(5,6)/2 =
    // 0.05 for animal 2. An unknown parent is related to nobody, so animal 3 gets 0. Metafounders
    // get 0.5 - 1 and 0.3 - 1.
    EXPECT_DOUBLE_EQ(F[1], 0.25) << method;
    EXPECT_NEAR(F[2], 0.05, 1e-15) << method;
    EXPECT_DOUBLE_EQ(F[3], 0.0) << method;
    EXPECT_NEAR(F[4], F4, 1e-15) << method;
    EXPECT_DOUBLE_EQ(F[5], -0.5) << method;
    EXPECT_DOUBLE_EQ(F[6], -0.7) << method;
  }
}

TEST(MfInbreeding, HybridSameBitsAndColleauProgressLines) {
  std::mt19937 rng(4);
  const auto p = make_pedigree(rng, 3000, 3);
  int status = 0;
  const auto F1 = run_driver(p, {6, 1, 1}, status);
  const auto F4 = run_driver(p, {6, 4, 1}, status);
  // Equality without tolerance: a summation order that depended on the number of threads could
  // change the last bits and fail here.
  EXPECT_EQ(F1, F4);
  const auto Fml = run_driver(p, {1, 0, 0}, status);
  for (size_t i = 1; i < F1.size(); ++i) ASSERT_NEAR(F1[i], Fml[i], 1e-12);

  // 2500 sires, each with one progeny out of a metafounder dam.
  const int32_t g = 1, ns = 2500, N = g + 2 * ns;
  // Unlike the driver, this solver takes metafounders first: code 1 is the metafounder, 2 to 2501
  // are the sires and 2502 to 5001 their progeny.
  std::vector<int32_t> table(2 * static_cast<size_t>(N), 0);
  for (int32_t k = 1; k <= ns; ++k) {
    // With the metafounder as both parents, a sire is related to it by 0.2 and has F = 0.1; its
    // progeny again get 0.2 / 2.
    table[2 * (g + k - 1)] = 1;
    table[2 * (g + k - 1) + 1] = 1;
    table[2 * (g + ns + k - 1)] = g + k;
    table[2 * (g + ns + k - 1) + 1] = 1;
  }
  std::vector<double> F(N + 1), gamma{0.2};
  std::vector<int32_t> lap(N, 0);
  testing::internal::CaptureStdout();
  subped_inbreeding_colleau_mf(ns * 2, table, lap, F, gamma, g, status);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find(" in sire: "), out.find(" in sire:         1000"));
  EXPECT_NE(out.find("in sire:         2000"), std::string::npos);
  // The metafounder counts as a sire too, which makes 2501 and leaves progress lines at 1000 and
  // 2000 but none at 3000.
  EXPECT_EQ(out.find("in sire:         3000"), std::string::npos);
  EXPECT_NE(out.find("number of sires:         2501"), std::string::npos) << out.substr(0, 80);
  EXPECT_DOUBLE_EQ(F[g + 1], 0.1);
  // Progeny of sire k (F = 0.1) and metafounder: a(sire, mf)/2 = (0.2/2... ) = 0.2/2.
  EXPECT_DOUBLE_EQ(F[g + ns + 1], 0.1);
}

TEST(MfInbreeding, BadInputGivesStatus) {
  const std::vector<double> gamma{0.5, 0.1, 0.1, 0.3};
  struct Case {
    std::vector<int32_t> ped;
    std::vector<double> gamma;
    int32_t nmf;
  };
  const std::vector<double> negative{0.5, 0.0, 0.0, -0.3};
  const Case cases[] = {
      {{3, 4, 3, 9}, gamma, 2},       // parent code beyond the last metafounder
      {{3, 4, 3, 4}, {0.5, 0.1}, 2},  // Gamma shorter than 2 x 2
      {{3, 4, 3, 4}, negative, 2},    // Gamma not positive semi-definite
  };
  for (const auto& c : cases) {
    for (int method : {1, 6, 8}) {
      std::vector<double> F(5, 9.0);
      int status = 0;
      InbreedingOptions opt;
      opt.method = method;
      opt.gamma = c.gamma;
      opt.nmf = c.nmf;
      testing::internal::CaptureStdout();
      subpedigree_inbreeding_driver(c.ped, F, status, opt);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(status, kInbreedingMethodFailed) << method;
      EXPECT_EQ(F[1], 9.0);
    }
  }
  std::vector<double> L;
  EXPECT_EQ(gamma_cholesky_factor(negative, 2, L), kMfBadGamma);
  // A dependent metafounder loses its pivot column but keeps its row, so that
  // L L' is still Gamma.
  EXPECT_EQ(gamma_cholesky_factor(std::vector<double>{0.4, 0.4, 0.4, 0.4}, 2, L), 0);
  // Stored by columns: L11 = sqrt(0.4), L21 = 0.4 / sqrt(0.4) = sqrt(0.4), and the second pivot is
  // 0.4 - 0.4. A rounding remainder left in that pivot would fail the check for zero.
  EXPECT_DOUBLE_EQ(L[0], std::sqrt(0.4));
  EXPECT_DOUBLE_EQ(L[1], std::sqrt(0.4));
  EXPECT_DOUBLE_EQ(L[3], 0.0);
}

TEST(MfInbreeding, VerboseLinesOfTheMetafounderBranch) {
  std::mt19937 rng(2);
  const auto p = make_pedigree(rng, 10, 2);
  const std::pair<int, const char*> cases[] = {{1, "    method = Meuwissen and Luo (1992) with 2 metafounders\n"},
                                               {6, "    method = Hybrid parallel computing with 2 metafounders\n"},
                                               {8, "    method = F by Colleau 2 metafounders\n"}};
  for (const auto& [method, line] : cases) {
    int status = -1;
    std::string out;
    run_driver(p, {method, 1, 0}, status, &out, 1);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(out.find("  - computation done; elapsed time="), std::string::npos);
  }
  int status = -1;
  std::string out;
  // The hybrid solver's own lines appear even at verbosity 0, while the method lines above were
  // requested with verbosity 1.
  run_driver(p, {6, 1, 0}, status, &out, 0);
  EXPECT_NE(out.find(" lapthr="), std::string::npos);
  EXPECT_NE(out.find("hybrid_inbreeding_solver_metafounders done"), std::string::npos);
}

// Runs the test body in a fresh directory, since method 9 reads "inb_mf.txt"
// from the working directory.
class InbMfFile : public testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    tmp_ = std::make_unique<orvex::test::TempDir>("orvex_inb_mf_");
    dir_ = tmp_->path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // The process must leave the directory before its owner is released, or it would still be
    // standing in it.
    std::filesystem::current_path(old_);
    tmp_.reset();
  }
  std::filesystem::path old_, dir_;
  std::unique_ptr<orvex::test::TempDir> tmp_;
};

TEST_F(InbMfFile, Method9ReadsTheFileAndReportsBadRecords) {
  struct Case {
    const char* text;
    int status;
    std::vector<double> F;  // positions 0..4 after the call, from 0.5 everywhere
  };
  // Code 4 is accepted even without metafounders, when the pedigree has three animals, so the
  // limit is the length of F. Records take effect one by one up to the first bad one: in the 1.5
  // case F[2] = 0.1 stays written and the record for 4 is never applied. The values -1 and 1 are
  // still valid.
  const Case cases[] = {
      {"", 0, {0.5, 0.5, 0.5, 0.5, 0.5}},
      {"1 0.25\n\n4, -1\n0 1\n", 0, {1, 0.25, 0.5, 0.5, -1}},
      {"1 0.25 0\n4 0.125 1\n", 0, {0.5, 0.25, 0.5, 0.5, 0.125}},  // the saved layout with its flag
      {"code F\n1 0.25\n", kInbFileUnreadable, {0.5, 0.5, 0.5, 0.5, 0.5}},
      {"1 0.25\n2 x\n3 0.1\n", kInbFileUnreadable, {0.5, 0.25, 0.5, 0.5, 0.5}},
      {"1 0.25\n2\n", kInbFileUnreadable, {0.5, 0.25, 0.5, 0.5, 0.5}},
      {"2 0.1\n3 1.5\n4 0.2\n", kInbFileBadValue, {0.5, 0.5, 0.1, 0.5, 0.5}},
      {"-1 0.1\n", kInbFileBadCode, {0.5, 0.5, 0.5, 0.5, 0.5}},
      {"5 0.1\n", kInbFileBadCode, {0.5, 0.5, 0.5, 0.5, 0.5}},
      {"5 7\n", kInbFileBadCode, {0.5, 0.5, 0.5, 0.5, 0.5}},  // the code is judged first
  };
  const std::vector<int32_t> ped{0, 0, 1, 0, 1, 2};
  for (const auto& c : cases) {
    // The temporary stream closes at the end of this statement, so the whole text is in the file
    // before the driver opens it.
    std::ofstream(kInbMfFileName.data()) << c.text;
    for (bool with_gamma : {false, true}) {
      std::vector<double> F(5, 0.5);
      int status = -9;
      InbreedingOptions opt;
      opt.method = kInbreedingFromFile;
      const std::vector<double> gamma{0.5};
      if (with_gamma) {
        opt.gamma = gamma;
        opt.nmf = 1;
      }
      subpedigree_inbreeding_driver(ped, F, status, opt);
      EXPECT_EQ(status, c.status) << c.text;
      EXPECT_EQ(F, c.F) << c.text;
    }
  }
  EXPECT_FALSE(runtime::unit_is_open(10)) << "the unit is closed again";
  std::filesystem::remove(kInbMfFileName.data());
  std::vector<double> F(5, 0.5);
  int status = 0;
  InbreedingOptions opt;
  opt.method = kInbreedingFromFile;
  testing::internal::CaptureStdout();
  subpedigree_inbreeding_driver(ped, F, status, opt);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, kInbFileMissing);
  EXPECT_NE(out.find("ERROR: cannot open inbreeding file inb_mf.txt"), std::string::npos) << out;
}

}  // namespace
}  // namespace orvex::pedigree
