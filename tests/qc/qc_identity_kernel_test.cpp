// The identity kernels on small stores in every storage: planted duplicates
// around the single-precision threshold, pair lines checked against a
// brute-force count over the genotype codes, the same output for any thread
// count, and the statuses of bad letters.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qc/qc_genomic.h"
#include "qc_identity_test_util.h"
#include "qc_test_support.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace orvex::qc {
namespace {

using namespace identity_test;  // NOLINT
namespace rt = orvex::runtime;

TEST(QcIdentityKernels, PlantedDuplicatesAroundTheThreshold) {
  // 10,000 markers, all called. 1 and 2 identical; 3 one genotype off;
  // 4 with 99 genotypes off (9901/10000 > 0.99f); 5 with 100 off (9900/10000
  // = 0.99 < 0.99f widened); 6 called on 100 markers only, 99 equal (0.99:
  // not reported); 7 and 8 share no called marker; the rest unrelated.
  const int m = 10000;
  Codes g = random_codes(12, m, 5, 0.0);
  g[1] = g[0];
  g[2] = g[0];
  g[2][0] = (g[0][0] + 1) % 3;
  g[3] = g[0];
  for (int k = 100; k < 199; ++k) g[3][k] = (g[0][k] + 1) % 3;
  g[4] = g[0];
  for (int k = 300; k < 400; ++k) g[4][k] = (g[0][k] + 2) % 3;
  g[5] = g[0];
  for (int k = 0; k < m; ++k)
    if (k >= 100) g[5][k] = 5;
  g[5][50] = (g[0][50] + 1) % 3;
  for (int k = 0; k < m; ++k) {
    g[6][k] = k % 2 ? 5 : 1;
    g[7][k] = k % 2 ? 1 : 5;
  }
  const std::string want =
      "         1         2     10000     10000 1.00000\n"
      "         1         3      9999     10000 0.99990\n"
      "         1         4      9901     10000 0.99010\n"
      "         2         3      9999     10000 0.99990\n"
      "         2         4      9901     10000 0.99010\n";
  EXPECT_EQ(brute_force(g, g, true, kDefaultThreshold), want);
  for (Kind kind : kAllKinds) {
    const KernelRun r = run_kernel(kind, g, g, true, kDefaultThreshold, 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.pairs, 5);
    EXPECT_EQ(r.lines, want) << static_cast<int>(kind);
  }
}

TEST(QcIdentityKernels, MismatchesEarlyOrLateAreCountedExactly) {
  // 20,000 markers: the rows are compared in blocks and a pair is given up
  // once it cannot pass; pairs near the threshold must keep exact counts
  // wherever their mismatches lie.
  const int m = 20000;
  Codes g = random_codes(6, m, 8, 0.0);
  for (int a = 1; a < 6; ++a) g[static_cast<size_t>(a)] = g[0];
  for (int k = 0; k < 199; ++k)
    g[1][static_cast<size_t>(m - 1 - k)] = (g[0][static_cast<size_t>(m - 1 - k)] + 1) % 3;
  for (int k = 0; k < 199; ++k) g[2][static_cast<size_t>(k)] = (g[0][static_cast<size_t>(k)] + 1) % 3;
  for (int k = 0; k < 201; ++k) g[3][static_cast<size_t>(k * 99)] = (g[0][static_cast<size_t>(k * 99)] + 2) % 3;
  for (int k = 0; k < 201; ++k) g[4][static_cast<size_t>(k)] = (g[0][static_cast<size_t>(k)] + 2) % 3;
  for (int k = 0; k < m; k += 2) g[5][static_cast<size_t>(k)] = 5;  // half missing, identical calls
  const Codes a(g.begin(), g.begin() + 1);
  const std::string want = brute_force(a, g, false, kDefaultThreshold);
  EXPECT_EQ(want,
            "         1         1     20000     20000 1.00000\n"
            "         1         2     19801     20000 0.99005\n"
            "         1         3     19801     20000 0.99005\n"
            "         1         6     10000     10000 1.00000\n");
  for (Kind kind : kAllKinds) EXPECT_EQ(run_kernel(kind, a, g, false, kDefaultThreshold, 2).lines, want);
}

TEST(QcIdentityKernels, AgreeWithBruteForceInBothModes) {
  // Near-copies of a few animals among random ones, with missing genotypes.
  Codes a = random_codes(30, 77, 11, 0.1);
  Codes b = random_codes(25, 77, 12, 0.1);
  std::mt19937 rng(3);
  for (int k = 0; k < 12; ++k) {
    auto& dst = k % 2 ? b[static_cast<size_t>(rng() % b.size())] : a[static_cast<size_t>(rng() % a.size())];
    dst = a[static_cast<size_t>(rng() % a.size())];
    for (int e = 0; e < k / 3; ++e) dst[rng() % dst.size()] = static_cast<int>(rng() % 3);
  }
  for (double threshold : {0.0, 0.5, 0.9, kDefaultThreshold, 1.0}) {
    for (bool within : {true, false}) {
      const std::string want = brute_force(a, within ? a : b, within, threshold);
      for (Kind kind : kAllKinds) {
        const KernelRun r = run_kernel(kind, a, b, within, threshold, 3);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.lines, want) << "kind " << static_cast<int>(kind) << " threshold " << threshold << " within "
                                 << within;
        EXPECT_EQ(r.pairs, static_cast<int64_t>(testing::split_lines(want).size()));
      }
    }
  }
}

TEST(QcIdentityKernels, PairsDifferingOnlyOnTheMostVariableMarkersAreKept) {
  // 6,000 markers, all but the last 2,048 monomorphic: most pairs are dropped
  // on a short row of the markers that vary most, so near-copies whose
  // differences all lie on those markers, some with half their genotypes
  // missing, probe the drop rule right at each threshold.
  const int m = 6000, fixed = m - 2048;
  Codes g = random_codes(40, m, 31, 0.0);
  for (auto& row : g)
    for (int k = 0; k < fixed; ++k)
      if (row[static_cast<size_t>(k)] != 5) row[static_cast<size_t>(k)] = 1;
  std::mt19937 rng(32);
  for (int d : {0, 60, 140, 150, 160, 299, 300, 301, 310}) {
    std::vector<int> copy = g[0];
    for (int e = 0; e < d; ++e) {
      const size_t k = static_cast<size_t>(fixed + e * 6);
      if (copy[k] != 5) copy[k] = (copy[k] + 1) % 3;
    }
    if (d % 10 == 0)
      for (size_t k = 0; k < copy.size(); k += 2) copy[k] = 5;
    g.push_back(copy);
  }
  const Codes b(g.begin() + 30, g.end());
  for (double threshold : {0.95, kDefaultThreshold, 1.0, 1.5, -1.0}) {
    for (bool within : {true, false}) {
      const std::string want = brute_force(g, within ? g : b, within, threshold);
      for (Kind kind : kAllKinds) {
        for (int threads : {1, 4}) {
          const KernelRun r = run_kernel(kind, g, b, within, threshold, threads);
          EXPECT_EQ(r.status, 0);
          EXPECT_EQ(r.lines, want) << "kind " << static_cast<int>(kind) << " threshold " << threshold << " within "
                                   << within << " threads " << threads;
        }
      }
    }
  }
  // The copies near the 0.95 threshold are among the pairs found.
  EXPECT_NE(brute_force(g, g, true, 0.95).find("         1        41"), std::string::npos);
}

TEST(QcIdentityKernels, SameOutputForAnyThreadCount) {
  // Enough animals for several tiles and, for the real64 store (tiles of 5
  // animals, 80 rows a batch on one thread), several batches.
  struct Case {
    Kind kind;
    int animals, markers;
  } cases[] = {{Kind::pack32, 400, 40}, {Kind::real64, 120, 6000}, {Kind::int8, 200, 2000}};
  for (const auto& c : cases) {
    const Codes a = family_codes(c.animals, c.markers, 21);
    const Codes b = family_codes(c.animals / 2, c.markers, 21);
    for (bool within : {true, false}) {
      const KernelRun one = run_kernel(c.kind, a, b, within, 0.6, 1);
      const KernelRun eight = run_kernel(c.kind, a, b, within, 0.6, 8);
      EXPECT_GT(one.pairs, 100);
      EXPECT_EQ(one.lines, eight.lines);
      EXPECT_EQ(one.pairs, eight.pairs);
      EXPECT_EQ(one.lines, brute_force(a, within ? a : b, within, 0.6));
    }
  }
}

TEST(QcIdentityKernels, LettersAndEmptyStores) {
  const Codes g = random_codes(4, 20, 1);
  struct Case {
    Kind kind;
    char layout, mode;
    int32_t status;
  } cases[] = {
      {Kind::pack32, 'N', 'S', -1}, {Kind::pack32, 't', 's', 0},  {Kind::pack32, 'T', 'X', -2},
      {Kind::pack32, 'Q', 'X', -2}, {Kind::int8, 'n', 'd', 0},    {Kind::int8, 'x', 'S', -1},
      {Kind::real64, 'T', 'S', 0},  {Kind::pack64, 'n', 'S', -1}, {Kind::pack32_v1, 'T', 'D', 0},
  };
  for (const auto& c : cases) {
    const KernelRun r = run_kernel(c.kind, g, g, true, 0.2, 1, c.layout, c.mode);
    EXPECT_EQ(r.status, c.status) << c.layout << c.mode;
    if (c.status != 0) {
      EXPECT_EQ(r.pairs, 0);
      EXPECT_EQ(r.lines, "");
    }
  }
  // One animal within a file, or no animal: no line, status 0.
  for (Kind kind : kAllKinds) {
    const KernelRun one = run_kernel(kind, Codes(g.begin(), g.begin() + 1), g, true, 0.0, 2);
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.pairs, 0);
    const KernelRun none = run_kernel(kind, Codes{}, g, false, 0.0, 2);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.pairs, 0);
  }
}

TEST(QcIdentityKernels, StoresOfDifferentLengthsAreRefused) {
  const Codes a = random_codes(3, 40, 1), b = random_codes(3, 20, 2);
  for (Kind kind : {Kind::pack32, Kind::int8}) {
    const KernelRun r = run_kernel(kind, a, b, false, 0.0, 1);
    EXPECT_EQ(r.status, kIdentityLengthMismatch);
    EXPECT_EQ(r.lines, "");
  }
}

TEST(QcIdentityKernels, ProgressLinesOnStandardOutput) {
  // With the interval below zero every check prints; the first check comes
  // before any row is compared.
  const Codes g = random_codes(3, 20, 4);
  struct Case {
    Kind kind;
    std::string want;
  } cases[] = {
      {Kind::pack32, "   elapsed 1 min. 0 checked, 0 duplications found.\n"},
      {Kind::int8, "   Checked 0 individuals in 60 seconds.\n"},
      {Kind::real64, "   Checked 0 individuals in 60 seconds.\n"},
      {Kind::pack64, ""},
      {Kind::pack32_v1, ""},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    rt::OpenOptions o;
    o.file = dir.file("screen");
    o.status = rt::OpenStatus::replace;
    ASSERT_EQ(rt::open_unit(6, o), 0);
    qc_identity_set_progress_interval(-1.0);
    run_kernel(c.kind, g, g, true, 0.5, 1);
    qc_identity_reset_progress_interval();
    rt::close_unit(6);
    EXPECT_EQ(testing::read_file(dir.file("screen")), c.want);
  }
}

}  // namespace
}  // namespace orvex::qc
