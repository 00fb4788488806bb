// Sub-pedigree extraction on hand-worked tables, and its invariants on random
// pedigrees: exactly the listed animals and their ancestors, parents first.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "../common/temp_dir.h"
#include "../common/test_files.h"
#include "pedigree/subpedigree.h"
#include "runtime/units.h"

namespace orvex::pedigree {
namespace {

// Extracts the ancestors of listed animals from small tables and checks the codes given to them.
// iperm leads from an original code to its code in the extract, or 0 if left out; rped and rf are
// then indexed by the new codes, and rgenid and ped2gen link these to positions in the list. The
// random test compares the selection with a brute-force closure, and the last tests cover ancestor
// depth, reading F, and the unit and clock helpers.
std::vector<int32_t> parents_of(const SUBPEDIGREE& s, int32_t k) { return {s.sire(k), s.dam(k)}; }

TEST(Subpedigree, FourAnimalTable) {
  const std::vector<int32_t> ped{0, 0, 0, 0, 1, 2, 3, 0};
  struct Case {
    std::vector<int32_t> list;
    std::vector<int32_t> rgenid;
    std::vector<int32_t> ped2gen;
  };
  // ped2gen gives listed animals their list position and numbers the rest after the list. For {4,
  // 1}, animal 4 gets 1, animal 1 gets 2, and animals 2 and 3 get 3 and 4.
  const Case cases[] = {{{4}, {4}, {2, 3, 4, 1}}, {{4, 1}, {4, 1}, {2, 3, 4, 1}}};
  for (const auto& c : cases) {
    SUBPEDIGREE s;
    ASSERT_EQ(subpedigree_extract(c.list, ped, s), kSubpedOk);
    EXPECT_EQ(s.nsub, 4);
    EXPECT_EQ(s.iperm, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(s.rped, (std::vector<int32_t>{0, 0, 0, 0, 1, 2, 3, 0}));
    EXPECT_EQ(s.rgenid, c.rgenid);
    EXPECT_EQ(s.ped2gen, c.ped2gen);
    EXPECT_EQ(s.rf, std::vector<double>(5, 0.0));
  }
}

TEST(Subpedigree, GroupsKeptOrUnknown) {
  const std::vector<int32_t> ped{0, 0, 0, 0, 5, 0};
  const std::vector<int32_t> list{3};
  SUBPEDIGREE kept;
  ASSERT_EQ(subpedigree_extract(list, ped, kept), kSubpedOk);
  // Code 5 lies two above the three animals, hence two groups. With one animal kept, it becomes 1
  // + 2 = 3 in rped, and rf needs 1 + 1 + 2 = 4 positions, counting position 0.
  EXPECT_EQ(kept.ngroups, 2);
  EXPECT_EQ(kept.nsub, 1);
  EXPECT_EQ(kept.rped, (std::vector<int32_t>{3, 0}));
  EXPECT_EQ(kept.ped2gen, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(kept.rf.size(), 4u);
  SUBPEDIGREE unknown;
  ASSERT_EQ(subpedigree_extract(list, ped, unknown, true), kSubpedOk);
  EXPECT_EQ(unknown.ngroups, 0);
  EXPECT_EQ(unknown.rped, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(unknown.ped2gen, (std::vector<int32_t>{1}));
  EXPECT_EQ(unknown.rf.size(), 2u);
}

TEST(Subpedigree, CodeListedTwiceAndCodesOutsideTable) {
  const std::vector<int32_t> ped{0, 0, 0, 0, 1, 2, 3, 0};
  SUBPEDIGREE s;
  // 0, 99 and -3 are not animals of the table: ignored, never used as an index.
  ASSERT_EQ(subpedigree_extract(std::vector<int32_t>{3, 0, 3, 99, -3}, ped, s), kSubpedOk);
  EXPECT_EQ(s.nsub, 3);
  // Of two entries for the same animal the last one holds its code and the earlier gets 0. Ignored
  // entries still count in the length of the list, so the unlisted ancestors start at 6.
  EXPECT_EQ(s.rgenid, (std::vector<int32_t>{0, 0, 3, 0, 0}));
  EXPECT_EQ(s.ped2gen, (std::vector<int32_t>{6, 7, 3}));
}

TEST(Subpedigree, InbreedingCopiedAndIncludeAll) {
  // 5 animals: 4 and 5 unrelated to the list (2).
  const std::vector<int32_t> ped{0, 0, 1, 0, 0, 0, 3, 0, 7, 0};  // animal 5 has group 2 (code 7)
  const std::vector<double> F{0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
  SUBPEDIGREE s;
  ASSERT_EQ(subpedigree_extract_with_inbreeding(std::vector<int32_t>{2}, ped, F, s, false, true), kSubpedOk);
  EXPECT_EQ(s.nsub, 5);
  EXPECT_EQ(s.ngroups, 2);
  EXPECT_EQ(s.iperm, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // rf uses the new codes and F the original ones, so the comparison has to go through iperm.
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(s.rf[s.iperm[k - 1]], F[k]);
  EXPECT_EQ(s.rf[6], F[6]);
  EXPECT_EQ(s.rf[7], F[7]);
  EXPECT_EQ(s.rf[0], 0.0);
  EXPECT_EQ(s.sire(5), 7);
}

TEST(Subpedigree, LoopIsReportedNotWalkedForEver) {
  const std::vector<int32_t> ped{0, 0, 3, 1, 2, 0};  // 2 <- 3 <- 2
  SUBPEDIGREE s;
  EXPECT_EQ(subpedigree_extract(std::vector<int32_t>{2}, ped, s), kSubpedLoop);
  EXPECT_EQ(s.nsub, 0);
  const std::vector<int32_t> self{1, 0};
  EXPECT_EQ(subpedigree_extract(std::vector<int32_t>{1}, self, s), kSubpedLoop);
}

TEST(Subpedigree, DeepLineDoesNotExhaustTheStack) {
  const int32_t n = 1000000;
  std::vector<int32_t> ped(2 * static_cast<size_t>(n), 0);
  // A single sire line through all animals: recursion would need a million nested calls.
  for (int32_t j = 2; j <= n; ++j) ped[2 * (j - 1)] = j - 1;
  SUBPEDIGREE s;
  ASSERT_EQ(subpedigree_extract(std::vector<int32_t>{n}, ped, s), kSubpedOk);
  EXPECT_EQ(s.nsub, n);
  EXPECT_EQ(s.iperm[n - 1], n);
  EXPECT_EQ(s.rgenid[0], n);
}

TEST(Subpedigree, RandomPedigreesKeepAncestorsAndOrderParentsFirst) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 100; ++trial) {
    const int32_t n = 1 + static_cast<int32_t>(rng() % 80);
    std::vector<int32_t> ped(2 * n, 0);
    // Random codes with parents of any code but no loops: draw an order first.
    std::vector<int32_t> order(n);
    for (int32_t i = 0; i < n; ++i) order[i] = i + 1;
    std::shuffle(order.begin(), order.end(), rng);
    // Parents come from earlier places in the drawn order, which excludes loops although a parent
    // may have the higher code.
    for (int32_t i = 1; i < n; ++i)
      for (int k = 0; k < 2; ++k)
        if (rng() % 3) ped[2 * (order[i] - 1) + k] = order[rng() % i];
    std::vector<int32_t> list;
    // The bound is drawn anew on each pass, so the list has one to five entries, possibly with
    // repeats.
    for (int32_t i = 0; i < 1 + static_cast<int32_t>(rng() % 5); ++i) list.push_back(1 + rng() % n);
    SUBPEDIGREE s;
    ASSERT_EQ(subpedigree_extract(list, ped, s), kSubpedOk);
    // Brute force: the closure of the list under "parent of".
    std::set<int32_t> want(list.begin(), list.end());
    for (bool grew = true; grew;) {
      grew = false;
      // The pass walks a copy, so parents added now are followed in the next pass; the search ends
      // when a pass adds nothing.
      for (int32_t a : std::set<int32_t>(want))
        for (int k = 0; k < 2; ++k) {
          const int32_t p = ped[2 * (a - 1) + k];
          if (p >= 1 && want.insert(p).second) grew = true;
        }
    }
    std::set<int32_t> got;
    for (int32_t k = 1; k <= n; ++k)
      if (s.iperm[k - 1] > 0) got.insert(k);
    EXPECT_EQ(got, want);
    for (int32_t k = 1; k <= s.nsub; ++k) {
      for (int32_t p : parents_of(s, k)) EXPECT_LT(p, k);
    }
  }
}

TEST(Subpedigree, MarkAncestorDepthTakesShortestPath) {
  // 1 <- 2 <- 3 (sire line, depth 3 from 4 via 3), and 4's dam is 2: 1 at depth 2.
  const std::vector<int32_t> ped{0, 0, 1, 0, 2, 0, 3, 2};
  std::vector<int32_t> gen(4, -1);
  mark_ancestor_depth(4, ped, 0, 10, gen);
  EXPECT_EQ(gen, (std::vector<int32_t>{2, 1, 1, 0}));
  std::vector<int32_t> capped(4, -1);
  // With a limit of 1, animal 1 at depth 2 is not reached and keeps the -1 set by the caller.
  mark_ancestor_depth(4, ped, 0, 1, capped);
  EXPECT_EQ(capped, (std::vector<int32_t>{-1, 1, 1, 0}));
}

TEST(Subpedigree, ReadInbreedingVectorStopsAtBadValue) {
  const orvex::test::TempDir dir("orvex_subped_inb_");
  const std::string file = dir.file("inb.txt");
  orvex::test::write_file(file, "1 0.25\n0 0.5\n3 1.5\n2 0.125\n");
  runtime::OpenOptions o;
  o.file = file;
  o.status = runtime::OpenStatus::old;
  const int unit = runtime::first_free_unit();
  ASSERT_EQ(runtime::open_unit(unit, o), 0);
  std::vector<double> F(4, 0.0);
  int status = -1;
  read_inbreeding_vector(unit, F, status);
  EXPECT_EQ(status, 2);
  // Records before the 1.5 stay applied, including the one for position 0; animal 2 comes after it
  // and keeps 0.
  EXPECT_EQ(F, (std::vector<double>{0.5, 0.25, 0.0, 0.0}));
  // Through a map: identifier 0 lies outside the map.
  std::vector<double> G(4, 0.0);
  // The same unit is read again without reopening, so the reader starts at the first record.
  // Identifier 1 maps to position 2, and identifier 0 then ends the read before the 1.5 is met.
  read_inbreeding_vector(unit, G, status, std::vector<int32_t>{2, 3});
  EXPECT_EQ(status, 3);
  EXPECT_EQ(G[2], 0.25);
  runtime::close_unit(unit);
}

TEST(Subpedigree, FreeUnitAndClock) {
  EXPECT_EQ(subped_free_unit(), 10);
  EXPECT_EQ(subped_free_unit(10, 10000, true), 10000);
  // The range from 20 to 10 is empty, so no unit can be found.
  EXPECT_EQ(subped_free_unit(20, 10), -1);
  double s = -1;
  subped_clock_start("start");
  subped_clock_elapsed("stop", &s);
  EXPECT_GE(s, 0.0);
  EXPECT_LT(s, 5.0);
  subped_clock_elapsed("begin", &s);
  EXPECT_EQ(s, 0.0);
}

}  // namespace
}  // namespace orvex::pedigree
