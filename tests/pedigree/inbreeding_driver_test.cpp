// Every inbreeding method, through the driver, against the dense tabular
// relationship matrix on pedigrees with unknown parents, groups, selfing, deep
// lines and close matings, in the caller's own (unordered) codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "pedigree/inbreeding_driver.h"
#include "pedigree/pedigreesub.h"

namespace orvex::pedigree {
namespace {

// A parents-first pedigree with few sires of many progeny, full-sib and
// parent-offspring matings, selfing, unknown parents and group codes; then
// shuffled so that progeny can precede parents in the caller's codes.
std::vector<int32_t> random_pedigree(std::mt19937& rng, int32_t n, int32_t groups, bool shuffle) {
  std::vector<int32_t> ped(2 * static_cast<size_t>(n), 0);
  for (int32_t j = 2; j <= n; ++j) {
    const unsigned kind = rng() % 10;
    int32_t s = 0, d = 0;
    if (kind < 2) {
      // unknown or group parents
      s = (rng() % 2 && groups > 0) ? n + 1 + static_cast<int32_t>(rng() % groups) : 0;
      d = rng() % 2 ? 1 + static_cast<int32_t>(rng() % (j - 1)) : 0;
    } else if (kind == 2) {
      s = d = 1 + static_cast<int32_t>(rng() % (j - 1));  // selfing
    } else {
      s = 1 + static_cast<int32_t>(rng() % std::min(j - 1, 5));
      d = j - 1 - static_cast<int32_t>(rng() % std::min(j - 1, 3));
    }
    ped[2 * (j - 1)] = s;
    ped[2 * (j - 1) + 1] = d;
  }
  if (!shuffle) return ped;
  std::vector<int32_t> perm(n);
  std::iota(perm.begin(), perm.end(), 1);
  std::shuffle(perm.begin(), perm.end(), rng);  // old code k -> new code perm[k-1]
  std::vector<int32_t> out(ped.size(), 0);
  for (int32_t k = 1; k <= n; ++k) {
    for (int c = 0; c < 2; ++c) {
      const int32_t p = ped[2 * (k - 1) + c];
      out[2 * (perm[k - 1] - 1) + c] = (p >= 1 && p <= n) ? perm[p - 1] : p;
    }
  }
  return out;
}

// Inbreeding from the dense matrix after ordering the table parents first.
std::vector<double> reference(const std::vector<int32_t>& ped) {
  const int32_t n = static_cast<int32_t>(ped.size() / 2);
  std::vector<int32_t> newid(n), rped(2 * n);
  int status = 0;
  renumber_subpedigree(ped, status, 0, 1, rped, newid);
  EXPECT_EQ(status, 0);
  std::vector<double> A(static_cast<size_t>(n) * n);
  tabular_relationship_matrix(rped, A, n);
  std::vector<double> F(n + 1, 0.0);
  for (int32_t i = 1; i <= n; ++i) F[i] = A[static_cast<size_t>(newid[i - 1] - 1) * (n + 1)] - 1.0;
  return F;
}

TEST(InbreedingDriver, EveryMethodMatchesDenseTabular) {
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 12; ++trial) {
    const int32_t n =
        trial % 4 == 0 ? 12 + static_cast<int32_t>(rng() % 12) : 20 + static_cast<int32_t>(rng() % 180);
    const auto ped = random_pedigree(rng, n, trial % 2 ? 3 : 0, trial % 3 != 0);
    const auto want = reference(ped);
    // The recursive tabular rules cost one step per ancestral path: only on the
    // small pedigrees of this table.
    const bool shallow = n <= 24;
    for (int method : {1, 2, 3, 4, 5, 6, 8}) {
      if (method == 4 && !shallow) continue;
      for (int renumbering : {1, 2, 3}) {
        std::vector<double> F(n + 1, -7.0);
        int status = -1;
        InbreedingOptions opt;
        opt.method = method;
        opt.renumbering = renumbering;
        opt.threads = method == 6 ? 1 + trial % 3 : 0;
        opt.lapthr = trial % 3;
        testing::internal::CaptureStdout();
        subpedigree_inbreeding_driver(ped, F, status, opt);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(status, 0);
        EXPECT_EQ(F[0], -7.0) << "position 0 is not written";
        for (int32_t i = 1; i <= n; ++i)
          ASSERT_NEAR(F[i], want[i], 1e-12)
              << "method " << method << " renumbering " << renumbering << " animal " << i;
      }
    }
  }
}

TEST(InbreedingDriver, DeepLineOfFullSibMatings) {
  // Generation after generation of full-sib matings: F follows the recurrence
  // F(t) = (1 + 2F(t-1) + F(t-2)) / 4.
  const int32_t gens = 400;
  std::vector<int32_t> ped;
  ped.insert(ped.end(), {0, 0, 0, 0});
  for (int32_t g = 1; g < gens; ++g) {
    const int32_t s = 2 * g - 1, d = 2 * g;
    ped.insert(ped.end(), {s, d, s, d});
  }
  const int32_t n = static_cast<int32_t>(ped.size() / 2);
  std::vector<double> want(gens, 0.0);
  for (int32_t g = 2; g < gens; ++g) want[g] = (1.0 + 2.0 * want[g - 1] + want[g - 2]) / 4.0;
  for (int method : {1, 2, 3, 5, 6}) {
    std::vector<double> F(n + 1, 0.0);
    int status = -1;
    InbreedingOptions opt;
    opt.method = method;
    opt.threads = 2;  // one parallel region per generation: keep it small on a busy machine
    testing::internal::CaptureStdout();
    subpedigree_inbreeding_driver(ped, F, status, opt);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
    for (int32_t g = 0; g < gens; ++g)
      ASSERT_NEAR(F[2 * g + 1], want[g], 1e-12) << "method " << method << " g " << g;
  }
}

TEST(InbreedingDriver, LoopAndIncompleteRenumbering) {
  struct Case {
    std::vector<int32_t> ped;
    int status;
  };
  const Case cases[] = {{{0, 0, 1, 3, 1, 2}, kInbreedingLoop},
                        {{0, 0, 3, 0, 2, 0}, kInbreedingRenumberIncomplete},
                        {{1, 0}, kInbreedingRenumberIncomplete}};
  for (const auto& c : cases) {
    for (int method : {1, 4, 6}) {
      std::vector<double> F(c.ped.size() / 2 + 1, 5.0);
      int status = 0;
      InbreedingOptions opt;
      opt.method = method;
      subpedigree_inbreeding_driver(c.ped, F, status, opt);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(F[1], 5.0) << "untouched";
    }
  }
}

TEST(InbreedingDriver, SelfBreedingGenerations) {
  // Founder 1 with t = 1 and 2; 4 out of full sibs 2, 3 of founders... here 2 and
  // 3 are full sibs of founders 1 and 5, and 4 = 2 x 3 with t = 1.
  const std::vector<int32_t> ped{0, 0, 1, 5, 1, 5, 2, 3, 0, 0};
  std::vector<int32_t> t{1, 0, 0, 1, 2};
  std::vector<double> F(6, 0.0), prel(5, -1.0);
  int status = -1;
  InbreedingOptions opt;
  opt.method = kInbreedingRecursiveSelf;
  opt.self_generations = t;
  opt.parents_relationship_out = prel;
  subpedigree_inbreeding_driver(ped, F, status, opt);
  ASSERT_EQ(status, 0);
  EXPECT_DOUBLE_EQ(F[1], 0.5);
  EXPECT_DOUBLE_EQ(F[5], 0.75);
  // Parents of 2 and 3 have self-relationships 1.5 and 1.75: a(2,3) = (1.5 + 1.75)/4 + 0 ...
  EXPECT_DOUBLE_EQ(prel[0], 0.0);
  const double a11 = 2.0 - 0.5 * 1.0, a55 = 2.0 - 0.25 * 1.0;
  const double a23 = 0.5 * (0.5 * (a11 + 0.0) + 0.5 * (0.0 + a55));
  EXPECT_DOUBLE_EQ(prel[3], a23);
  EXPECT_DOUBLE_EQ(F[4], 1.0 - (1.0 - a23 / 2.0) * 0.5);
  // t = 0 everywhere gives ordinary inbreeding.
  std::vector<int32_t> zero(5, 0);
  opt.self_generations = zero;
  subpedigree_inbreeding_driver(ped, F, status, opt);
  EXPECT_DOUBLE_EQ(F[4], 0.25);
}

TEST(InbreedingDriver, OutputsAndVerboseLines) {
  const std::vector<int32_t> ped{0, 0, 0, 0, 1, 2, 1, 3};
  std::vector<double> F(5, 0.0);
  std::vector<int32_t> gen(4), newid(4), rped(8);
  int status = -1;
  InbreedingOptions opt;
  opt.generation_out = gen;
  opt.newid_out = newid;
  opt.rped_out = rped;
  opt.verbosity = 1;
  testing::internal::CaptureStdout();
  subpedigree_inbreeding_driver(ped, F, status, opt);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(gen, (std::vector<int32_t>{0, 0, 1, 2}));
  EXPECT_EQ(newid, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(rped, (std::vector<int32_t>{0, 0, 0, 0, 1, 2, 1, 3}));
  EXPECT_DOUBLE_EQ(F[4], 0.25);
  const char* lines[] = {"  - renumbering animal IDs\n",
                         "  - maximum generation = 2\n",
                         "    method = renumber within family with lap\n",
                         "  - renumbering done; elapsed time=",
                         "  - computing inbreeding coefficients\n",
                         "    method = Meuwissen and Luo (1992)\n",
                         "  - computation done; elapsed time="};
  size_t pos = 0;
  for (const char* l : lines) {
    const size_t at = out.find(l, pos);
    ASSERT_NE(at, std::string::npos) << l << " in\n" << out;
    pos = at;
  }
}

TEST(InbreedingDriver, SubpedigreeWrapper) {
  const std::vector<int32_t> ped{0, 0, 0, 0, 1, 2, 1, 3, 7, 0};
  SUBPEDIGREE s;
  ASSERT_EQ(subpedigree_extract(std::vector<int32_t>{4}, ped, s), kSubpedOk);
  int status = -1;
  subpedigree_inbreeding(s, status);
  EXPECT_EQ(status, 0);
  EXPECT_DOUBLE_EQ(s.rf[s.rgenid[0]], 0.25);
  SUBPEDIGREE empty;
  subpedigree_inbreeding(empty, status, 1, 1);
  EXPECT_EQ(status, kInbreedingNotAllocated);
  SUBPEDIGREE whole;
  EXPECT_EQ(subpedigree_whole_with_inbreeding(ped, whole), 0);
  EXPECT_EQ(whole.nsub, 5);
  EXPECT_DOUBLE_EQ(whole.rf[whole.iperm[3]], 0.25);
}

TEST(InbreedingMethods, LinkedListGrowsItsPoolAndHandlesSelfing) {
  std::mt19937 rng(5);
  const int32_t n = 3000;
  auto ped = random_pedigree(rng, n, 0, false);
  const auto want = reference(ped);
  std::vector<double> F(n + 1);
  int status = -1;
  testing::internal::CaptureStdout();
  subped_inbreeding_linked_list(n, ped, F, status, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
  EXPECT_NE(out.find("  - current required memory = "), std::string::npos);
  for (int32_t i = 1; i <= n; ++i) ASSERT_NEAR(F[i], want[i], 1e-12) << i;
}

TEST(InbreedingMethods, HybridGivesSameBitsForAnyThreadCount) {
  std::mt19937 rng(8);
  const int32_t n = 5000;
  const auto base = random_pedigree(rng, n, 0, false);
  std::vector<int32_t> lap(n, 0);
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t s = base[2 * (i - 1)], d = base[2 * (i - 1) + 1];
    lap[i - 1] = std::max(s > 0 ? lap[s - 1] + 1 : 0, d > 0 ? lap[d - 1] + 1 : 0);
  }
  std::vector<double> F1(n + 1), F4(n + 1);
  int status = 0;
  auto p1 = base, p4 = base;
  testing::internal::CaptureStdout();
  hybrid_inbreeding_solver_standard(n, p1, lap, F1, status, 0, 1, 2);
  hybrid_inbreeding_solver_standard(n, p4, lap, F4, status, 0, 4, 2);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(F1, F4);
  EXPECT_EQ(F1[0], 0.0);
}

TEST(InbreedingMethods, SmallRoutines) {
  const std::vector<int32_t> ped{0, 0, 0, 0, 1, 2, 1, 0, 3, 4};
  const std::vector<double> F{0, 0, 0, 0.5, 0.5, 0};
  struct Case {
    int32_t i;
    int32_t code;
    double real;
  };
  const Case cases[] = {{3, 2000, 2.0}, {4, 1333, 1.0}, {1, 1000, 1.0},
                        {5, 4000, 4.0}, {0, 1000, 1.0}, {6, 1000, 1.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(inverse_coefficient_code(c.i, 5, ped, F), c.code) << c.i;
    EXPECT_EQ(inverse_coefficient(c.i, 5, ped, F), c.real) << c.i;
  }
  std::vector<int32_t> keys{3, 1, 2, 1, 3}, comp{1, 2, 3, 4, 5};
  insertion_sort_with_companion(1, 5, keys, comp);
  EXPECT_EQ(keys, (std::vector<int32_t>{1, 1, 2, 3, 3}));
  EXPECT_EQ(comp, (std::vector<int32_t>{2, 4, 3, 1, 5}));
  // Cholesky with a dropped pivot and a negative one.
  const std::vector<double> A{4, 2, 0, 2, 1, 0, 0, 0, 9};  // rank 2: second pivot 0
  std::vector<double> L(9);
  int32_t rank = 0;
  EXPECT_EQ(cholesky_lower_with_tolerance(L, A, 3, 1e-10, &rank), 0);
  EXPECT_EQ(rank, 2);
  // A dropped pivot clears its row as well as its column.
  EXPECT_EQ(L, (std::vector<double>{2, 0, 0, 0, 0, 0, 0, 0, 3}));
  const std::vector<double> B{1, 0, 0, -4};
  std::vector<double> LB(4);
  EXPECT_EQ(cholesky_lower_with_tolerance(LB, B, 2, 1e-10, &rank), 2);
  EXPECT_EQ(rank, 1);
  EXPECT_EQ(LB[3], 0.0);
}

}  // namespace
}  // namespace orvex::pedigree

namespace orvex::pedigree {
namespace {

TEST(InbreedingMethods, LinkedListRoundsUseClassMeansForMissingParents) {
  // 1, 2 founders; 3 and 4 full sibs; 5 = 3 x 4 (F = 0.25); 6 has a missing dam.
  const std::vector<int32_t> ped{0, 0, 0, 0, 1, 2, 1, 2, 3, 4, 5, 0};
  std::vector<double> plain(7), rounds(7);
  int status = -1;
  subped_inbreeding_linked_list(6, ped, plain, status);
  ASSERT_EQ(status, 0);
  // Founders alone in their class: class means stay 0, the rounds change nothing.
  const std::vector<int32_t> separate{1, 1, 2, 2, 2, 3};
  testing::internal::CaptureStdout();
  subped_inbreeding_linked_list_rounds(6, ped, separate, rounds, status, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
  EXPECT_EQ(rounds, plain);
  EXPECT_NE(out.find("  - Step 7   - done;  round=  2;  mean diff ="), std::string::npos) << out;
  // Animal 6 shares a class with 5: from round 2 on its diagonal is 1 + the
  // class mean, and the rounds settle on the fixed point F6 = (0.25 + F6)/2.
  const std::vector<int32_t> shared{1, 1, 2, 2, 3, 3};
  testing::internal::CaptureStdout();
  subped_inbreeding_linked_list_rounds(6, ped, shared, rounds, status, 1);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(rounds[6], 0.25, 1e-7);
  EXPECT_DOUBLE_EQ(rounds[5], 0.25);
}

}  // namespace
}  // namespace orvex::pedigree
