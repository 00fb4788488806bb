// Compressed-row copies of hash matrices: the full conversions on a small
// case in both widths, and the linked copy through builds, refreshes and
// every way a map can go stale, under both hash searches of the storage
// module; values are checked against the hash matrix element by element.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../common/stop_capture.h"
#include "singlestep/hash_ija_link.h"
#include "singlestep/singlestep_states.h"
#include "sparse/hash_matrix.h"
#include "sparse/sparse_settings.h"
#include "sparse/storage_types.h"

namespace orvex::singlestep {
namespace {

using Elements = std::map<std::pair<int32_t, int32_t>, double>;

sparse::sparse_hashm hash_of(int32_t n, const Elements& e, int64_t size = 64) {
  sparse::sparse_hashm h;
  sparse::init_hashm(h, n, size);
  for (const auto& [ij, v] : e) sparse::hashm_add(v, ij.first, ij.second, h);
  return h;
}

// The elements the hash matrix holds.
Elements elements_of(const sparse::sparse_hashm& h) {
  Elements e;
  for (int64_t k = 1; k <= h.size; ++k)
    if (h.row(k) != 0.0) e[{static_cast<int32_t>(h.row(k)), static_cast<int32_t>(h.col(k))}] = h.val(k);
  return e;
}

// S holds exactly the elements of h, with h's values, each row led by its diagonal.
void expect_copy_of(const sparse::ija& S, const sparse::sparse_hashm& h) {
  ASSERT_EQ(S.n, h.n);
  Elements seen;
  for (int32_t i = 1; i <= S.n; ++i) {
    const int32_t k0 = S.ia[static_cast<size_t>(i - 1)] - 1;
    const int32_t k1 = S.ia[static_cast<size_t>(i)] - 1;
    ASSERT_LT(k0, k1) << "row " << i;
    EXPECT_EQ(S.ja[static_cast<size_t>(k0)], i) << "row " << i;
    for (int32_t k = k0; k < k1; ++k) seen[{i, S.ja[static_cast<size_t>(k)]}] = S.a[static_cast<size_t>(k)];
  }
  EXPECT_EQ(seen, elements_of(h));
}

class HashIjaLink : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    reset_singlestep_states();
    sparse::reset_sparse_settings_state();
    sparse::sparse_settings_state().hash_mode = GetParam();
  }
  void TearDown() override {
    reset_singlestep_states();
    sparse::reset_sparse_settings_state();
  }
  static std::string link(sparse::sparse_hashm& h, sparse::ija& S) {
    return test::capture_stdout([&] { link_hash_ija(h, S); });
  }
};

const Elements kSmall = {{{1, 1}, 4.0}, {{1, 2}, 1.0}, {{2, 3}, 2.0}};
const std::string kReinit = "  link_hash_ija: reinitialized\n";

TEST_P(HashIjaLink, BuildRefreshAndGrowth) {
  sparse::sparse_hashm h = hash_of(3, kSmall);
  sparse::ija S;
  EXPECT_EQ(link(h, S), "");
  // The missing diagonals are now in both, with 0.
  EXPECT_EQ(h.nel, 5);
  EXPECT_EQ(sparse::get_hashm(3, 3, h), 0.0);
  expect_copy_of(S, h);
  EXPECT_EQ(hash_ija_link_state().map.size(), 5u);

  // New values of held elements: a silent refresh, structure unchanged.
  const std::vector<int32_t> ia = S.ia, ja = S.ja;
  sparse::hashm_add(0.5, 2, 3, h);
  sparse::hashm_add(7.0, 3, 3, h);
  EXPECT_EQ(link(h, S), "");
  EXPECT_EQ(S.ia, ia);
  EXPECT_EQ(S.ja, ja);
  expect_copy_of(S, h);

  // A new element: one reinitialisation, then the copy holds it.
  sparse::hashm_add(-1.0, 1, 3, h);
  EXPECT_EQ(link(h, S), kReinit);
  expect_copy_of(S, h);
  EXPECT_EQ(link(h, S), "");
}

// Re-initialised with the same order, size and count: other elements, or
// the same ones with other values; the copy always follows.
TEST_P(HashIjaLink, SameCountAfterReinitialisation) {
  sparse::sparse_hashm h = hash_of(3, kSmall);
  sparse::ija S;
  link(h, S);
  const int64_t size = h.size;
  h = hash_of(3, {{{1, 1}, 1.0}, {{1, 3}, 3.0}, {{2, 2}, 5.0}, {{2, 3}, 6.0}, {{3, 3}, 9.0}}, size);
  ASSERT_EQ(h.nel, 5);
  ASSERT_EQ(h.size, size);
  EXPECT_EQ(link(h, S), kReinit);
  expect_copy_of(S, h);

  h = hash_of(3, {{{1, 1}, -1.0}, {{1, 3}, -3.0}, {{2, 2}, -5.0}, {{2, 3}, -6.0}, {{3, 3}, -9.0}}, size);
  link(h, S);
  expect_copy_of(S, h);
  EXPECT_EQ(S.a[0], -1.0);
}

TEST_P(HashIjaLink, TwoPairsAlternated) {
  sparse::sparse_hashm h1 = hash_of(3, kSmall);
  sparse::sparse_hashm h2 = hash_of(4, {{{1, 4}, 2.5}, {{2, 2}, 1.5}, {{4, 4}, 3.5}});
  sparse::ija S1, S2;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    sparse::hashm_add(1.0, 1, 1, h1);
    sparse::hashm_add(2.0, 4, 4, h2);
    link(h1, S1);
    expect_copy_of(S1, h1);
    link(h2, S2);
    expect_copy_of(S2, h2);
  }
}

TEST_P(HashIjaLink, EmptyMatrices) {
  sparse::sparse_hashm h = hash_of(4, {});
  sparse::ija S;
  link(h, S);
  EXPECT_EQ(h.nel, 4);
  EXPECT_EQ(S.ia, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(S.a, std::vector<double>(4, 0.0));
  EXPECT_EQ(hash_ija_link_state().map.size(), 4u);

  reset_singlestep_states();
  sparse::sparse_hashm none = hash_of(0, {});
  sparse::ija S0;
  EXPECT_EQ(link(none, S0), "");
  EXPECT_TRUE(hash_ija_link_state().map.empty());
  EXPECT_EQ(link(none, S0), "");
}

// A position of the copy whose element the table does not hold.
TEST_P(HashIjaLink, ElementMissingFromTheHashStops) {
  sparse::sparse_hashm h = hash_of(3, kSmall);
  sparse::ija S;
  link(h, S);
  EXPECT_EQ(hash_ija_slot_map(h, S), hash_ija_link_state().map);
  sparse::sparse_hashm other = hash_of(3, {{{1, 1}, 1.0}, {{2, 2}, 1.0}, {{3, 3}, 1.0}, {{1, 3}, 1.0}});
  const std::string out = test::expect_stop([&] { hash_ija_slot_map(other, S); });
  EXPECT_EQ(out, " link_hash_ija: hash conversion problem\n");
}

INSTANTIATE_TEST_SUITE_P(HashModes, HashIjaLink, ::testing::Values(2, 1),
                         [](const ::testing::TestParamInfo<int32_t>& p) {
                           return p.param == 2 ? std::string("PairHash") : std::string("PrimeSearch");
                         });

TEST(FullConversions, BothTrianglesInBothWidths) {
  reset_singlestep_states();
  const sparse::sparse_hashm h = hash_of(3, kSmall);
  sparse::ija S;
  S.ia = {9, 9};  // dropped
  convert_hash_ija_full(S, h);
  sparse::ija8 S8;
  convert_hash_ija8_full(S8, h);
  EXPECT_EQ(S.ia, (std::vector<int32_t>{1, 3, 6, 8}));
  EXPECT_EQ(S8.ia, (std::vector<int64_t>{1, 3, 6, 8}));
  EXPECT_EQ(S.tag, "IJA4");
  EXPECT_EQ(S8.tag, "IJA8");
  const auto rows = [](const auto& M) {
    std::vector<std::vector<std::pair<int32_t, double>>> r;
    for (int32_t i = 1; i <= M.n; ++i) {
      r.emplace_back();
      for (auto k = M.ia[static_cast<size_t>(i - 1)] - 1; k < M.ia[static_cast<size_t>(i)] - 1; ++k)
        r.back().emplace_back(M.ja[static_cast<size_t>(k)], M.a[static_cast<size_t>(k)]);
    }
    return r;
  };
  for (auto r : {rows(S), rows(S8)}) {
    EXPECT_EQ(r[0], (std::vector<std::pair<int32_t, double>>{{1, 4.0}, {2, 1.0}}));
    ASSERT_EQ(r[1].size(), 3u);
    EXPECT_EQ(r[1][0], (std::pair<int32_t, double>{2, 0.0}));
    // The others in slot order: compare as a set.
    std::map<int32_t, double> rest(r[1].begin() + 1, r[1].end());
    EXPECT_EQ(rest, (std::map<int32_t, double>{{1, 1.0}, {3, 2.0}}));
    EXPECT_EQ(r[2], (std::vector<std::pair<int32_t, double>>{{3, 0.0}, {2, 2.0}}));
  }
}

}  // namespace
}  // namespace orvex::singlestep
