// Input check, adjacency graphs, elimination tree and post-order against
// hand-worked cases and a brute-force elimination on small random patterns.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "../common/stop_capture.h"
#include "ordering_test_util.h"
#include "supernodal/ordering_graph.h"

namespace orvex::supernodal {
namespace {

using testing::Pattern;

// The result encodes where the fault is: 0 for none, -k for the k-th row pointer, +k for the k-th
// column entry. {1, 2, 0, 3} falls at its third pointer and gives -3; {1, 3, 2} with n = 2 has its
// second column out of range and gives 2.
TEST(OrderingGraph, InputCheckReportsTheFirstFault) {
  struct Case {
    int32_t n;
    std::vector<int32_t> ia, ja;
    int32_t want;
  };
  const std::vector<Case> cases = {
      {2, {1, 2, 3}, {1, 2}, 0},     {2, {2, 2, 3}, {1, 2}, -1},
      {3, {1, 2, 0, 3}, {1, 2}, -3}, {2, {1, 1, 1}, {}, 0},  // no entries: ja not read
      {2, {1, 3, 4}, {1, 3, 2}, 2},                          // column n+1
      {2, {1, 3, 4}, {1, 2, 0}, 3},                          // column 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_ija_input(c.n, c.ia.data(), c.ja.data()), c.want);
    // The same cases with 8-byte row pointers must give the same codes; the columns stay 4 bytes
    // wide.
    std::vector<int64_t> ia8(c.ia.begin(), c.ia.end());
    EXPECT_EQ(check_ija_input_ia8(c.n, ia8.data(), c.ja.data()), c.want);
  }
}

TEST(OrderingGraph, BothTrianglesStandTwiceAndBadColumnsAreSkipped) {
  // Row 1 stores (1,2) and row 2 stores (2,1) again; row 2 also holds column 4 (n+1).
  const int32_t n = 3;
  const std::vector<int32_t> ia = {1, 3, 6, 7};
  const std::vector<int32_t> ja = {1, 2, 1, 3, 4, 3};
  // Each off-diagonal entry counts twice, once for either end: (1,2), (2,1), (2,3) and (2,4) make
  // 8. The result is therefore an upper bound on what the builder stores.
  EXPECT_EQ(get_size_for_graph_robust(n, ia.data(), ja.data()), 8);  // counts column 4 too
  std::vector<int32_t> xadj(4);
  // The fill value 7 reveals which slots the builder writes.
  std::vector<int32_t> adj(8, 7);
  int32_t result = -5;
  build_graph_p4(n, ia.data(), ja.data(), xadj.data(), adj.data(), 8, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(xadj, (std::vector<int32_t>{1, 3, 6, 7}));
  // Row 1 gets neighbour 2 from its own entry and again from (2,1), and row 2 likewise gets 1
  // twice. Column 4 is dropped, so 6 of the 8 slots are used and the last two are set to 0, not
  // left at 7.
  EXPECT_EQ(adj, (std::vector<int32_t>{2, 2, 1, 1, 3, 2, 0, 0}));
  std::vector<int64_t> ia8(ia.begin(), ia.end());
  std::vector<int64_t> xadj8(4);
  std::vector<int32_t> adj8(8, 7);
  build_graph_ia8(n, ia8.data(), ja.data(), xadj8.data(), adj8.data(), 8, nullptr);
  EXPECT_EQ(xadj8, (std::vector<int64_t>{1, 3, 6, 7}));
  EXPECT_EQ(adj8, adj);
}

// Works in place: row 1 shrinks from 2, 3, 2 to 2, 3 and row 2 from 1, 1 to 1, with the later rows
// moved up and the pointers rewritten. Only the first xadj[n] - 1 = 4 entries of adj mean anything
// afterwards, and the empty row 4 stays empty.
TEST(OrderingGraph, RepeatedNeighboursAreDropped) {
  std::vector<int32_t> xadj = {1, 4, 6, 7, 7};
  std::vector<int32_t> adj = {2, 3, 2, 1, 1, 1};
  remove_repeated_neighbours(4, xadj.data(), adj.data());
  EXPECT_EQ(xadj, (std::vector<int32_t>{1, 3, 4, 5, 5}));
  EXPECT_EQ(std::vector<int32_t>(adj.begin(), adj.begin() + 4), (std::vector<int32_t>{2, 3, 1, 1}));
}

TEST(OrderingGraph, EmptyMatrixAndDiagonalOnly) {
  std::vector<int32_t> xadj(1, 9);
  // With n = 0 the single pointer must still be set to 1, so that an empty graph reads as having
  // no entries.
  build_graph_p4(0, nullptr, nullptr, xadj.data(), nullptr, 0);
  EXPECT_EQ(xadj[0], 1);
  const Pattern p = testing::from_edges(4, {});
  EXPECT_EQ(get_size_for_graph_robust(p.n, p.ia.data(), p.ja.data()), 0);
  std::vector<int32_t> x(5), parent(4), post(4);
  // With glen 0 there is nothing to store, so a null adjacency array has to be accepted by the
  // builder and by the tree routine below.
  build_graph_p4(p.n, p.ia.data(), p.ja.data(), x.data(), nullptr, 0);
  EXPECT_EQ(x, (std::vector<int32_t>{1, 1, 1, 1, 1}));
  find_etree_p4(p.n, x.data(), nullptr, parent.data());
  // Without neighbours each vertex is a root, marked by parent 0, and the roots are visited in
  // ascending order.
  EXPECT_EQ(parent, (std::vector<int32_t>{0, 0, 0, 0}));
  postorder_etree(p.n, parent.data(), post.data());
  EXPECT_EQ(post, (std::vector<int32_t>{1, 2, 3, 4}));
}

// In the tridiagonal matrix each vertex's parent is the next one, a single chain; in the arrow
// matrix the first four all hang directly on 5. Both trees are already post-ordered, so post must
// be the identity.
TEST(OrderingGraph, TreesOfTridiagonalAndArrowMatrices) {
  const Pattern tri = testing::from_edges(5, {{1, 2}, {2, 3}, {3, 4}, {4, 5}});
  const Pattern arrow = testing::from_edges(5, {{1, 5}, {2, 5}, {3, 5}, {4, 5}});
  for (const auto& [p, want] : {std::pair{tri, std::vector<int32_t>{2, 3, 4, 5, 0}},
                                std::pair{arrow, std::vector<int32_t>{5, 5, 5, 5, 0}}}) {
    std::vector<int64_t> x8(6);
    std::vector<int32_t> adj(8), parent(5), post(5);
    build_graph_p8(p.n, p.ia.data(), p.ja.data(), x8.data(), adj.data(), 8);
    find_etree_p8(p.n, x8.data(), adj.data(), parent.data());
    EXPECT_EQ(parent, want);
    postorder_etree(p.n, parent.data(), post.data());
    EXPECT_EQ(post, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  }
}

TEST(OrderingGraph, PostOrderVisitsSmallerChildrenAndRootsFirst) {
  // Root 8 with children 4 and 6; root 9 with children 3 and 7; 3 has child 1,
  // 7 has children 2 and 5.
  std::vector<int32_t> parent = {3, 7, 9, 8, 7, 8, 9, 0, 0};
  std::vector<int32_t> post(9);
  postorder_etree(9, parent.data(), post.data());
  EXPECT_EQ(post, (std::vector<int32_t>{4, 6, 8, 1, 3, 2, 5, 7, 9}));
  std::vector<int32_t> perm = {9, 8, 7, 6, 5, 4, 3, 2, 1}, iperm(9);
  invert_permutation(9, perm.data(), iperm.data());
  apply_postorder(9, parent.data(), post.data(), perm.data(), iperm.data());
  // The new order reads the old one through post: position 1 takes the old position 4, which held
  // row 6, and position 2 takes the old position 6, which held row 4.
  EXPECT_EQ(perm, (std::vector<int32_t>{6, 4, 2, 9, 7, 8, 5, 3, 1}));
  // Parents are renumbered along with the vertices. Old vertex 4 is now 1 and its parent 8 is now
  // 3, so the first entry is 3.
  EXPECT_EQ(parent, (std::vector<int32_t>{3, 3, 0, 5, 9, 8, 8, 9, 0}));
  // post is reset to the identity, since the relabelled tree is already in post-order.
  EXPECT_EQ(post, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(testing::is_permutation_pair(perm, iperm));
}

TEST(OrderingGraph, IdentityPostOrderChangesNothing) {
  std::vector<int32_t> parent = {2, 3, 0}, post = {1, 2, 3}, perm = {3, 1, 2}, iperm = {2, 3, 1};
  apply_postorder(3, parent.data(), post.data(), perm.data(), iperm.data());
  EXPECT_EQ(parent, (std::vector<int32_t>{2, 3, 0}));
  EXPECT_EQ(perm, (std::vector<int32_t>{3, 1, 2}));
  EXPECT_EQ(iperm, (std::vector<int32_t>{2, 3, 1}));
}

// On random permuted patterns: the tree equals the one read off a brute-force
// elimination, and after post-ordering every subtree takes consecutive positions.
TEST(OrderingGraph, TreeAndPostOrderAgainstBruteForce) {
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    const int32_t n = static_cast<int32_t>(1 + seed * 2);
    const Pattern p = testing::random_pattern(n, 0.15, seed, seed % 3 == 0, seed % 2 == 0);
    ASSERT_EQ(check_ija_input(p.n, p.ia.data(), p.ja.data()), 0);
    std::vector<int32_t> perm(n), iperm(n);
    // Multiplying by 7 modulo n yields each position once only if 7 does not divide n. For n = 7,
    // 21, 35 or 49 the reversed order below replaces it.
    for (int32_t k = 0; k < n; ++k) perm[k] = ((k * 7) % n) + 1;
    if (std::gcd(7, n) != 1)
      for (int32_t k = 0; k < n; ++k) perm[k] = n - k;
    invert_permutation(n, perm.data(), iperm.data());
    const int64_t glen = get_size_for_graph_robust(p.n, p.ia.data(), p.ja.data());
    std::vector<int32_t> x(n + 1), adj(static_cast<size_t>(glen) + 1), parent(n), post(n);
    build_permuted_graph_p4(n, p.ia.data(), p.ja.data(), iperm.data(), x.data(), adj.data());
    find_etree_p4(n, x.data(), adj.data(), parent.data());
    const auto lower = testing::symbolic_lower(p, perm);
    for (int32_t j = 0; j < n; ++j) {
      // The parent of vertex j is the row of the first nonzero below the diagonal in column j of
      // the factor; 0 stands for a root.
      int32_t want = 0;
      for (int32_t i = j + 1; i < n && want == 0; ++i) {
        if (lower[j][i]) want = i + 1;
      }
      ASSERT_EQ(parent[j], want) << "seed " << seed << " vertex " << j + 1;
    }
    postorder_etree(n, parent.data(), post.data());
    apply_postorder(n, parent.data(), post.data(), perm.data(), iperm.data());
    ASSERT_TRUE(testing::is_permutation_pair(perm, iperm));
    // The factor is recomputed from the new order, which checks that the relabelled parent array
    // and the changed permutation still belong together.
    const auto lower2 = testing::symbolic_lower(p, perm);
    std::vector<int32_t> bf(n, 0);
    for (int32_t j = 0; j < n; ++j) {
      for (int32_t i = j + 1; i < n && bf[j] == 0; ++i) {
        if (lower2[j][i]) bf[j] = i + 1;
      }
    }
    EXPECT_EQ(parent, bf);
    // Subtree of v: v and its descendants; in post-order they are v-size+1 .. v.
    std::vector<int32_t> size(n, 1);
    // Ascending order matters: a parent has a higher number than its children, so size[v - 1] is
    // complete by the time it is added to the parent.
    for (int32_t v = 1; v <= n; ++v) {
      if (bf[v - 1] > 0) size[bf[v - 1] - 1] += size[v - 1];
    }
    for (int32_t v = 1; v <= n; ++v) {
      for (int32_t u = 1; u < v; ++u) {
        // Climb from u until v is reached or passed. Landing exactly on v makes u a descendant; a
        // root's 0 or a higher vertex means it is not. With v = 3 and a subtree of size 2, only u
        // = 2 may qualify, since u must exceed 3 - 2 = 1.
        int32_t a = u;
        while (a != 0 && a < v) a = bf[a - 1];
        const bool desc = a == v;
        EXPECT_EQ(desc, u > v - size[v - 1]) << "seed " << seed;
      }
    }
  }
}

// An end reading below the start means the counter passed 2147483647 once. The ticks are then 3647
// up to the limit plus 5000, that is 0.8647 seconds at 10000 ticks per second.
TEST(OrderingGraph, WallClockWrapsOnce) {
  EXPECT_DOUBLE_EQ(wall_clock_seconds(2147480000, 5000), (2147483647.0 - 2147480000.0 + 5000.0) / 10000.0);
  EXPECT_DOUBLE_EQ(wall_clock_seconds(100, 20100), 2.0);
}

// The stop must come before the arguments are used, so null pointers are enough here.
TEST(OrderingGraph, ObsoleteSizeEntryStops) {
  EXPECT_EQ(test::expect_stop([] { get_size_for_graph(1, nullptr, nullptr); }),
            "This function (get_size_for_graph) is obsolete.\n"
            "You have to use new function [get_size_for_graph_robust(n,ia,ja) ].\n");
}

}  // namespace
}  // namespace orvex::supernodal
