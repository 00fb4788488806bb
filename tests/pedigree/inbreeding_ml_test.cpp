// Renumbering and Meuwissen-Luo inbreeding against the dense tabular matrix
// and hand-worked cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "pedigree/generation_order.h"
#include "pedigree/inbreeding_ml.h"
#include "pedigree/renumber.h"
#include "pedigree/subpedigree.h"

namespace orvex::pedigree {
namespace {

std::vector<double> dense_inbreeding(const std::vector<int32_t>& ped) {
  const int32_t n = static_cast<int32_t>(ped.size() / 2);
  std::vector<double> A(static_cast<size_t>(n) * n);
  tabular_relationship_matrix(ped, A, n);
  std::vector<double> F(n + 1, 0.0);
  for (int32_t i = 1; i <= n; ++i) F[i] = A[static_cast<size_t>(i - 1) * n + (i - 1)] - 1.0;
  return F;
}

std::vector<double> ml(std::vector<int32_t> ped, int threads = 1) {
  const int32_t n = static_cast<int32_t>(ped.size() / 2);
  std::vector<double> F(n + 1, 9.0);
  int flag = -1;
  subped_inbreeding_ml(n, ped, F, flag, threads);
  EXPECT_EQ(flag, 0);
  return F;
}

TEST(InbreedingMl, HandWorkedCases) {
  struct Case {
    const char* name;
    std::vector<int32_t> ped;
    int32_t animal;
    double F;
  };
  const Case cases[] = {
      {"unknown parents", {0, 0, 1, 0}, 2, 0.0},
      {"offspring of full sibs", {0, 0, 0, 0, 1, 2, 1, 2, 3, 4}, 5, 0.25},
      {"parent-offspring", {0, 0, 0, 0, 1, 2, 1, 3}, 4, 0.25},
      {"selfing", {0, 0, 1, 1}, 2, 0.5},
      {"selfing an inbred animal", {0, 0, 1, 1, 2, 2}, 3, 0.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto F = ml(c.ped);
    EXPECT_DOUBLE_EQ(F[c.animal], c.F);
    EXPECT_EQ(F[0], 0.0);
    EXPECT_NEAR(dense_inbreeding(c.ped)[c.animal], c.F, 1e-15);
  }
}

TEST(InbreedingMl, ColumnsBecomeLargerSmallerParent) {
  std::vector<int32_t> ped{0, 0, 0, 0, 1, 2};
  std::vector<double> F(4);
  int flag = 1;
  subped_inbreeding_ml(3, ped, F, flag);
  EXPECT_EQ(ped[4], 2);
  EXPECT_EQ(ped[5], 1);
}

TEST(InbreedingMl, RandomPedigreesMatchDenseTabular) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 40; ++trial) {
    const int32_t n = 2 + static_cast<int32_t>(rng() % 150);
    std::vector<int32_t> ped(2 * n, 0);
    for (int32_t j = 2; j <= n; ++j) {
      // Few sires with many progeny, full-sib and close matings, selfing now and then.
      if (rng() % 5) ped[2 * (j - 1)] = 1 + static_cast<int32_t>(rng() % std::min(j - 1, 6));
      if (rng() % 4) ped[2 * (j - 1) + 1] = j - 1 - static_cast<int32_t>(rng() % std::min(j - 1, 4));
    }
    const auto want = dense_inbreeding(ped);
    const auto got = ml(ped);
    for (int32_t i = 0; i <= n; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "animal " << i;
  }
}

// The classic walk: ancestors kept in a list sorted by descending code, each
// joining after a search from the animal being traced.
std::vector<double> ml_sorted_list(std::vector<int32_t> ped) {
  const int32_t n = static_cast<int32_t>(ped.size() / 2);
  std::vector<int32_t> link(n + 1, 0);
  std::vector<double> L(n + 1, 0.0), D(n + 1, 0.0), F(n + 1, 0.0);
  F[0] = -1.0;
  for (int32_t i = 1; i <= n; ++i) {
    int32_t s = ped[2 * (i - 1)], d = ped[2 * (i - 1) + 1];
    if (s < d) std::swap(s, d);
    ped[2 * (i - 1)] = s;
    ped[2 * (i - 1) + 1] = d;
    D[i] = 0.5 - 0.25 * (F[s] + F[d]);
    if (s == 0 || d == 0) continue;
    L[i] = 1.0;
    double f = -1.0;
    for (int32_t j = i; j != 0;) {
      const double r = 0.5 * L[j];
      int32_t k = j;
      for (const int32_t p : {ped[2 * (j - 1)], ped[2 * (j - 1) + 1]}) {
        if (p == 0) continue;
        while (link[k] > p) k = link[k];
        L[p] += r;
        if (link[k] != p) {
          link[p] = link[k];
          link[k] = p;
        }
      }
      f += L[j] * L[j] * D[j];
      L[j] = 0.0;
      const int32_t next = link[j];
      link[j] = 0;
      j = next;
    }
    F[i] = f;
  }
  F[0] = 0.0;
  return F;
}

// Deep pedigrees (many generations, every animal with many ancestors), the
// case the ancestor order matters for, and a long one whose animals have few
// ancestors spread over all the codes below them: the same bits as the
// sorted-list walk, whichever form the traces take.
TEST(InbreedingMl, SameBitsAsTheSortedListWalkOnDeepPedigrees) {
  std::mt19937 rng(2026);
  for (int trial = 0; trial < 7; ++trial) {
    const bool sparse = trial == 6;
    const int32_t n = sparse ? 40000 : 3000 + static_cast<int32_t>(rng() % 3000);
    std::vector<int32_t> ped(2 * n, 0);
    for (int32_t j = 21; j <= n; ++j) {
      // Parents from the last few hundred animals: many overlapping, narrow
      // generations. Every other trial from the oldest quarter of the animals
      // before: a few generations of hundreds of animals each. The long one
      // from about a half or a third of the animal's code back: its
      // ancestors lie in few code words, far apart.
      const int32_t window = std::min(j - 1, 300);
      auto parent = [&] {
        if (sparse) return std::max(1, j / static_cast<int32_t>(2 + rng() % 2) - static_cast<int32_t>(rng() % 3));
        return trial % 2 ? 1 + static_cast<int32_t>(rng() % std::max(1, j / 4))
                         : j - 1 - static_cast<int32_t>(rng() % window);
      };
      if (rng() % 20) ped[2 * (j - 1)] = parent();
      if (rng() % 10) ped[2 * (j - 1) + 1] = parent();
      if (rng() % 50 == 0) ped[2 * (j - 1) + 1] = ped[2 * (j - 1)];  // selfing
    }
    const auto want = ml_sorted_list(ped);
    // Animals traced side by side on a team as their parents are done: the
    // same bits again.
    // Parents only: their bits unchanged, every other animal 0.
    std::vector<uint8_t> parent(n + 1, 0);
    for (const int32_t c : ped) parent[c] = 1;
    // Parents of listed animals and of their ancestors only: some of the
    // youngest and a few older ones, with codes that bring no animal.
    std::vector<int32_t> list{0, n + 7, -3};
    for (int32_t k = n; k > n - n / 20; k -= 1 + static_cast<int32_t>(rng() % 3)) list.push_back(k);
    for (int q = 0; q < 5; ++q) list.push_back(1 + static_cast<int32_t>(rng() % n));
    std::vector<uint8_t> reached(n + 1, 0), needed(n + 1, 0);
    std::vector<int32_t> stack;
    for (const int32_t k : list)
      if (k >= 1 && k <= n) stack.push_back(k);
    while (!stack.empty()) {
      const int32_t k = stack.back();
      stack.pop_back();
      if (reached[k] != 0) continue;
      reached[k] = 1;
      for (const int32_t p : {ped[2 * (k - 1)], ped[2 * (k - 1) + 1]}) {
        needed[p] = 1;
        if (p != 0) stack.push_back(p);
      }
    }
    for (const MlTraceForm form : {MlTraceForm::kByRule, MlTraceForm::kEveryWord, MlTraceForm::kWordsInUse})
      for (const int team : {1, 3, 8}) {
        force_ml_trace_form(form);
        const auto got = ml(ped, team);
        std::vector<int32_t> copy = ped;
        std::vector<double> of_parents(n + 1, 9.0), of_ancestors(n + 1, 9.0);
        subped_inbreeding_ml_parents(n, copy, of_parents, team);
        subped_inbreeding_ml_ancestors(n, ped, list, of_ancestors, team);
        for (int32_t i = 0; i <= n; ++i) {
          const std::string where = " trial " + std::to_string(trial) + " team " + std::to_string(team) + " form " +
                                    std::to_string(int(form));
          ASSERT_EQ(got[i], want[i]) << "animal " << i << where;
          ASSERT_EQ(of_parents[i], i > 0 && parent[i] ? want[i] : 0.0) << "parents only, animal " << i << where;
          ASSERT_EQ(of_ancestors[i], i > 0 && needed[i] ? want[i] : 0.0)
              << "ancestors' parents, animal " << i << where;
        }
      }
  }
  force_ml_trace_form(MlTraceForm::kByRule);
}

// A table whose parents come after their progeny is outside the contract; on
// a team it is still traced in code order, as one thread traces it.
TEST(InbreedingMl, TableOutOfParentsFirstOrderTracedAsOneThreadDoes) {
  const std::vector<int32_t> ped{0, 0, 0, 0, 4, 2, 1, 2, 3, 4};
  EXPECT_EQ(ml(ped, 4), ml(ped, 1));
  std::vector<int32_t> copy = ped;
  std::vector<double> F(6, 9.0);
  subped_inbreeding_ml_parents(5, copy, F, 4);
  const std::vector<double> all = ml(ped, 1);
  EXPECT_EQ(F, (std::vector<double>{0.0, all[1], all[2], all[3], all[4], 0.0}));
  // Cut to the ancestors of animal 1 only, it would miss them: traced whole.
  std::vector<double> G(6, 9.0);
  subped_inbreeding_ml_ancestors(5, ped, std::vector<int32_t>{1}, G, 4);
  EXPECT_EQ(G, F);
}

TEST(InbreedingMl, DenseTabularWithMetafounders) {
  // One metafounder (code 3) with Gamma 0.2, parent of both animals 1 and 2.
  const std::vector<int32_t> ped{3, 3, 3, 3};
  const std::vector<double> gamma{0.2};
  std::vector<double> A(9);
  tabular_relationship_matrix(ped, A, 3, gamma, 1);
  EXPECT_NEAR(A[0], 1.1, 1e-15);
  EXPECT_NEAR(A[4], 1.1, 1e-15);
  EXPECT_NEAR(A[3], 0.2, 1e-15);
  EXPECT_NEAR(A[6], 0.2, 1e-15);
  EXPECT_NEAR(A[7], 0.2, 1e-15);
}

TEST(Renumber, HandCaseAllCodes) {
  // Founders 1, 2; 3 = 1 x 2; 4 = 3 x 2.
  const std::vector<int32_t> ped{0, 0, 0, 0, 1, 2, 3, 2};
  std::vector<int32_t> first(5), progeny(8), generation(4), newid(4);
  int32_t loop = -1, count = -1;
  count_progeny(4, ped, first, progeny);
  order_by_generation(4, ped, first, progeny, generation, loop);
  EXPECT_EQ(generation, (std::vector<int32_t>{0, 0, 1, 2}));
  renumber_by_generation(4, ped, generation, newid, count);
  EXPECT_EQ(newid, (std::vector<int32_t>{1, 2, 3, 4}));
  renumber_within_family(4, ped, newid, count);
  EXPECT_EQ(newid, (std::vector<int32_t>{1, 2, 3, 4}));
  renumber_within_family_lap(4, ped, generation, newid, count);
  EXPECT_EQ(newid, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(count, 4);
}

TEST(Renumber, FamilyNumberingCheckedAndUnchecked) {
  // 1, 2, 6 founders; 3 = 5 x unknown; 4 = 3 x 2; 5 = unknown x 6. In code
  // order each animal is numbered right after its unnumbered ancestors, sire
  // line first: 1, 2, then 6, 5, 3 (for animal 3), then 4.
  const std::vector<int32_t> ped{0, 0, 0, 0, 5, 0, 3, 2, 0, 6, 0, 0};
  const std::vector<int32_t> want{1, 2, 5, 6, 4, 3};
  std::vector<int32_t> checked(6, 0), unchecked(6, 0);
  int32_t count_checked = 0, count_unchecked = 0;
  for (int32_t i = 1; i <= 6; ++i) {
    EXPECT_TRUE(number_ancestors(i, ped, 6, checked, count_checked));
    EXPECT_TRUE(number_ancestors_unchecked(i, ped, unchecked, count_unchecked));
  }
  EXPECT_EQ(checked, want);
  EXPECT_EQ(unchecked, want);
  EXPECT_EQ(count_checked, 6);
  EXPECT_EQ(count_unchecked, 6);
  // Code 0 is the only unknown parent of the unchecked form: a group code
  // above n, unknown to the checked form, stops it instead of being read.
  const std::vector<int32_t> grouped{0, 0, 7, 1};
  std::vector<int32_t> ids(2, 0);
  int32_t count = 0;
  EXPECT_TRUE(number_ancestors(2, grouped, 2, ids, count));
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2}));
  std::fill(ids.begin(), ids.end(), 0);
  count = 0;
  const std::string out = test::expect_stop([&] { number_ancestors_unchecked(2, grouped, ids, count); });
  EXPECT_NE(out.find("number_ancestors_unchecked: parent code"), std::string::npos) << out;
}

TEST(Renumber, ProgenyBeforeParentsAndMetafounders) {
  // Old codes: 1 = 2 x 3 (parents with higher codes), 2 = 5 (metafounder 2) x 4 (metafounder 1), 3 founder.
  const int32_t n = 3;
  const std::vector<int32_t> ped{2, 3, 5, 4, 0, 0};
  std::vector<int32_t> rped(2 * (n + 2)), newid(n);
  int status = 0;
  renumber_subpedigree(ped, status, 0, 3, rped, newid, 2);
  EXPECT_EQ(status, 0);
  for (int32_t i = 1; i <= n; ++i) {
    for (int k = 0; k < 2; ++k) {
      const int32_t p = ped[2 * (i - 1) + k];
      if (p >= 1 && p <= n) {
        EXPECT_LT(newid[p - 1], newid[i - 1]);
      }
    }
  }
  EXPECT_EQ(rped[0], 0);
  EXPECT_EQ(rped[3], 0);
  const size_t col2 = 2 * (2 + newid[1] - 1);  // animal 2 in column nmf + newid
  EXPECT_EQ(rped[col2], 2);
  EXPECT_EQ(rped[col2 + 1], 1);
}

TEST(Renumber, LoopsGiveStatus) {
  struct Case {
    std::vector<int32_t> ped;
    int status;
  };
  // A loop through a founder stalls the generation passes (status 1); one that
  // no founder reaches leaves its animals unnumbered (status 2).
  const Case cases[] = {{{0, 0, 1, 3, 1, 2}, 1}, {{0, 0, 3, 0, 2, 0}, 2}};
  for (const auto& c : cases) {
    for (int method : {1, 2, 3}) {
      std::vector<int32_t> rped(c.ped.size()), newid(c.ped.size() / 2);
      int status = 0;
      renumber_subpedigree(c.ped, status, 0, method, rped, newid);
      EXPECT_EQ(status, c.status) << "method " << method;
    }
  }
}

TEST(Renumber, SortKeysMatchesStableOrderOnLargeInput) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 20; ++trial) {
    const int n = 1 + static_cast<int>(rng() % 5000);
    std::vector<int32_t> keys(n), comp(n);
    for (int i = 0; i < n; ++i) {
      keys[i] = static_cast<int32_t>(rng() % 12);
      comp[i] = i + 1;
    }
    auto k2 = keys;
    sort_keys_with_companion(1, n, keys, comp);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    for (int i = 0; i < n; ++i) EXPECT_EQ(k2[comp[i] - 1], keys[i]);
  }
}

}  // namespace
}  // namespace orvex::pedigree
