// Approximate minimum degree: the hand-worked small orders, both widths,
// orders independent of the workspace length, valid pairs on random
// patterns and fill against a brute-force symbolic elimination.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ordering_test_util.h"
#include "supernodal/ordering_amd.h"
#include "supernodal/ordering_graph.h"

namespace orvex::supernodal {
namespace {

using testing::Pattern;

using testing::full_graph;
using testing::Graph;

// Both arrays hold 1-based vertex numbers and are inverse to each other: perm lists the vertices
// in the order of elimination, iperm gives each vertex its place. For the path 1-2-3-4, perm is
// (4, 3, 1, 2) and iperm is (3, 4, 2, 1): vertex 4 goes first, so iperm[3] is 1.
struct Order {
  std::vector<int32_t> perm, iperm;
};

// Runs a 4-byte or an 8-byte driver on the full graph of p.
Order run_driver(const Pattern& p, bool wide, bool (*d4)(int32_t, int32_t*, const int32_t*, int32_t*, int32_t*),
                 bool (*d8)(int32_t, int64_t*, const int32_t*, int32_t*, int32_t*)) {
  // The drivers take the list starts through a non-const pointer, so each run builds a graph of
  // its own and no call sees starts that another has changed.
  Graph g = full_graph(p);
  Order o{std::vector<int32_t>(p.n), std::vector<int32_t>(p.n)};
  if (wide) {
    // Only the list starts are widened for the 8-byte driver; the neighbour lists and both output
    // arrays stay 4-byte, which lets the two widths be compared entry by entry.
    std::vector<int64_t> x8(g.xadj.begin(), g.xadj.end());
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failure the arrays are returned as they are.
    EXPECT_TRUE(d8(p.n, x8.data(), g.adjncy.data(), o.perm.data(), o.iperm.data()));
  } else {
    EXPECT_TRUE(d4(p.n, g.xadj.data(), g.adjncy.data(), o.perm.data(), o.iperm.data()));
  }
  return o;
}

Order amd4(const Pattern& p) { return run_driver(p, false, order_amd4, order_amd8); }

Order amd8(const Pattern& p) { return run_driver(p, true, order_amd4, order_amd8); }

// Runs the 4-byte kernel with a chosen workspace length.
Order kernel_with(const Pattern& p, int32_t extra, int32_t* compressions, std::vector<int32_t>* sv = nullptr) {
  Graph g = full_graph(p);
  const int32_t n = p.n;
  // Starts are 1-based, so the last one is the first free place and pfree - 1 entries are in use.
  // With 12 entries pfree is 13, and an extra of 8 gives a workspace of 21, of which 9 are free.
  int32_t pfree = g.xadj[n];
  const int32_t iwlen = pfree + extra;
  std::vector<int32_t> len(n), work(static_cast<size_t>(iwlen)), nv(n), degree(n), head(n), next(n), mark(n);
  for (int32_t i = 0; i < n; ++i) len[i] = g.xadj[i + 1] - g.xadj[i];
  std::copy(g.adjncy.begin(), g.adjncy.begin() + (pfree - 1), work.begin());
  Order o{std::vector<int32_t>(n), std::vector<int32_t>(n)};
  // The kernel leaves the inverse order in the argument that the fill kernel's helper calls elen,
  // and the order itself in the one after it, so iperm is passed before perm. The list starts in g
  // are handed over directly as kernel storage; g must not be read as a graph afterwards.
  amd4_kernel(n, iwlen, g.xadj.data(), pfree, len.data(), work.data(), nv.data(), o.iperm.data(), o.perm.data(),
              *compressions, degree.data(), head.data(), next.data(), mark.data());
  if (sv != nullptr) *sv = nv;
  return o;
}

// The expected vectors fix the breaking of ties as well as the degrees. Both ends of the path have
// degree 1 and the order starts with 4, so a change in how equal degrees are queued shows here
// even if the new order is just as good.
TEST(OrderingAmd, SmallOrdersAsWorkedByHand) {
  struct Case {
    const char* name;
    Pattern p;
    std::vector<int32_t> perm;
  };
  const std::vector<Case> cases = {
      {"path", testing::from_edges(4, {{1, 2}, {2, 3}, {3, 4}}), {4, 3, 1, 2}},
      {"star", testing::from_edges(5, {{1, 2}, {1, 3}, {1, 4}, {1, 5}}), {5, 4, 3, 2, 1}},
      {"K4", testing::from_edges(4, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}), {1, 2, 3, 4}},
      {"no edges", testing::from_edges(3, {}), {1, 2, 3}},
      {"one vertex", testing::from_edges(1, {}), {1}},
  };
  for (const auto& c : cases) {
    const Order a = amd4(c.p);
    EXPECT_EQ(a.perm, c.perm) << c.name;
    EXPECT_TRUE(testing::is_permutation_pair(a.perm, a.iperm)) << c.name;
    const Order b = amd8(c.p);
    EXPECT_EQ(b.perm, a.perm) << c.name;
    EXPECT_EQ(b.iperm, a.iperm) << c.name;
  }
  // The path is the one case above whose order is not its own inverse, so it is the one that pins
  // which array is which: exchanging perm and iperm would go unnoticed in the star, K4 and the
  // edgeless graphs.
  EXPECT_EQ(amd4(testing::from_edges(4, {{1, 2}, {2, 3}, {3, 4}})).iperm, (std::vector<int32_t>{3, 4, 2, 1}));
}

// All four vertices of K4 have the same neighbours apart from themselves, so they merge into one,
// and the count of 4 ends at vertex 4. ncmp starts at -1, so reading 0 shows that the kernel has
// set it.
TEST(OrderingAmd, CompleteGraphIsOneSupervariable) {
  const Pattern k4 = testing::from_edges(4, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}});
  int32_t ncmp = -1;
  std::vector<int32_t> sv;
  kernel_with(k4, 8, &ncmp, &sv);
  EXPECT_EQ(sv[3], 4);
  EXPECT_EQ(ncmp, 0);
}

// With no entries pfree is 1, nothing is copied into the workspace, and the vertices must come out
// in their natural order.
TEST(OrderingAmd, EmptyGraphNeedsNoCompression) {
  int32_t ncmp = -1;
  const Order o = kernel_with(testing::from_edges(5, {}), 10, &ncmp);
  EXPECT_EQ(o.perm, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ncmp, 0);
}

// Compressing the workspace moves lists but must not reorder them in a way that changes a pivot
// choice. Each pattern is therefore run with ample room, with only 2n extra entries, and through
// the driver, and all three orders must agree.
TEST(OrderingAmd, OrderDoesNotDependOnWorkspaceLength) {
  bool compressed = false;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    const Pattern p =
        testing::random_pattern(40 + static_cast<int32_t>(seed) * 5, 0.08, seed, seed % 4 == 0, false);
    int32_t c1 = 0, c2 = 0;
    const Order roomy = kernel_with(p, 4 * p.n + p.ia.back(), &c1);
    const Order tight = kernel_with(p, 2 * p.n, &c2);
    EXPECT_EQ(c1, 0);
    EXPECT_EQ(roomy.perm, tight.perm) << "seed " << seed;
    EXPECT_EQ(roomy.perm, amd4(p).perm) << "seed " << seed;
    // Remembers whether some tight run did compress. Without the final check on this flag the
    // comparison could pass while the compression code was never entered.
    compressed = compressed || c2 > 0;
  }
  EXPECT_TRUE(compressed);
}

TEST(OrderingAmd, RandomPatternsGiveValidPairsInBothWidths) {
  const std::vector<int32_t> sizes = {1, 2, 3, 7, 20, 50, 120, 400, 2000};
  uint32_t seed = 0;
  for (int32_t n : sizes) {
    for (int variant = 0; variant < 3; ++variant) {
      ++seed;
      // The density falls as 3/n above 100 vertices, to 0.0015 at n = 2000, so that the large
      // patterns stay sparse; a fixed 0.2 would make them grow with the square of n.
      const double d = n > 100 ? 3.0 / n : 0.2;
      const Pattern p = testing::random_pattern(n, d, seed, variant == 1, variant == 2);
      const Order a = amd4(p);
      // An invalid pair ends the test at once, while a difference between the widths is recorded
      // and the loop goes on.
      ASSERT_TRUE(testing::is_permutation_pair(a.perm, a.iperm)) << "n " << n;
      const Order b = amd8(p);
      EXPECT_EQ(a.perm, b.perm) << "n " << n;
    }
  }
}

// Fill of the order against a brute-force elimination: no worse than the
// natural order on grids and random patterns, and well below it on grids.
TEST(OrderingAmd, FillAgainstBruteForceElimination) {
  const Pattern g = testing::grid(12, 12);
  std::vector<int32_t> natural(g.n);
  for (int32_t k = 0; k < g.n; ++k) natural[k] = k + 1;
  const int64_t amd_fill = testing::brute_force_fill(g, amd4(g).perm);
  const int64_t nat_fill = testing::brute_force_fill(g, natural);
  // Asks for less than 80 per cent of the natural fill, in integers to avoid rounding: against a
  // natural fill of 1000, 799 passes (7990 < 8000) and 800 does not.
  EXPECT_LT(amd_fill * 10, nat_fill * 8) << amd_fill << " vs " << nat_fill;
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    const Pattern p = testing::random_pattern(60, 0.05, seed, seed % 2 == 0, false);
    std::vector<int32_t> id(p.n);
    for (int32_t k = 0; k < p.n; ++k) id[k] = k + 1;
    // Minimum degree is a heuristic and carries no guarantee of beating the natural order on an
    // arbitrary graph. The check relies on these fixed seeds; other seeds or sizes could fail it
    // with a perfectly valid order.
    EXPECT_LE(testing::brute_force_fill(p, amd4(p).perm), testing::brute_force_fill(p, id)) << "seed " << seed;
  }
}

}  // namespace
}  // namespace orvex::supernodal

namespace orvex::supernodal {
namespace {

using testing::Pattern;

Order amf(const Pattern& p, bool wide) { return run_driver(p, wide, order_amf4, order_amf8); }

// The fill kernel with a chosen workspace length.
std::vector<int32_t> amf_kernel_with(const Pattern& p, int32_t extra, int32_t* compressions) {
  Graph g = full_graph(p);
  const int32_t n = p.n;
  int32_t pfree = g.xadj[n];
  const int32_t iwlen = pfree + extra;
  // Unlike the degree kernel's head, this one is indexed by score and needs two entries more than
  // the bound 2n passed to the kernel: for n = 4 the bound is 8 and head has 10.
  std::vector<int32_t> len(n), work(static_cast<size_t>(iwlen)), nv(n), elen(n), perm(n), degree(n), next(n),
      mark(n), head(2 * static_cast<size_t>(n) + 2);
  // The scores are 8-byte even for the 4-byte kernel.
  std::vector<int64_t> score(n);
  for (int32_t i = 0; i < n; ++i) len[i] = g.xadj[i + 1] - g.xadj[i];
  std::copy(g.adjncy.begin(), g.adjncy.begin() + (pfree - 1), work.begin());
  // The argument order differs from amd4_kernel: the scores follow degree, and head comes last
  // instead of before next. Most of these are pointers to the same type, so an exchange would
  // compile without complaint.
  amf4_kernel(n, 2 * n, iwlen, g.xadj.data(), pfree, len.data(), work.data(), nv.data(), elen.data(), perm.data(),
              *compressions, degree.data(), score.data(), next.data(), mark.data(), head.data());
  return perm;
}

// Removing a leaf of the star creates no fill, so the leaves tie, and the expected 4, 2, 3 records
// this kernel's own way of breaking ties. The expected orders cannot be taken over from the
// minimum-degree test.
TEST(OrderingAmf, SmallOrdersAsWorkedByHand) {
  struct Case {
    const char* name;
    Pattern p;
    std::vector<int32_t> perm;
  };
  const std::vector<Case> cases = {
      {"star", testing::from_edges(4, {{1, 2}, {1, 3}, {1, 4}}), {4, 2, 3, 1}},
      {"path", testing::from_edges(3, {{1, 2}, {2, 3}}), {3, 1, 2}},
      {"K4", testing::from_edges(4, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}), {1, 2, 3, 4}},
      {"no edges", testing::from_edges(3, {}), {1, 2, 3}},
      {"one vertex", testing::from_edges(1, {}), {1}},
  };
  for (const auto& c : cases) {
    for (bool wide : {false, true}) {
      const Order o = amf(c.p, wide);
      EXPECT_EQ(o.perm, c.perm) << c.name;
      EXPECT_TRUE(testing::is_permutation_pair(o.perm, o.iperm)) << c.name;
    }
  }
}

TEST(OrderingAmf, RandomPatternsWorkspacesAndFill) {
  bool compressed = false;
  uint32_t seed = 500;
  for (int32_t n : {2, 9, 40, 150, 700, 2000}) {
    for (int variant = 0; variant < 3; ++variant) {
      const Pattern p = testing::random_pattern(n, n > 100 ? 4.0 / n : 0.12, ++seed, variant == 1, variant == 2);
      const Order a = amf(p, false);
      ASSERT_TRUE(testing::is_permutation_pair(a.perm, a.iperm)) << n;
      EXPECT_EQ(a.perm, amf(p, true).perm) << n;
      // The largest size and variant 2 are checked only for a valid pair and equal widths; the
      // others are also run in a tight workspace of 2n extra entries, which must reproduce the
      // driver's order.
      if (variant != 2 && n <= 700) {
        int32_t c = 0;
        EXPECT_EQ(amf_kernel_with(p, 2 * n, &c), a.perm) << n;
        compressed = compressed || c > 0;
      }
    }
  }
  EXPECT_TRUE(compressed);
  const Pattern g = testing::grid(12, 12);
  std::vector<int32_t> natural(g.n);
  for (int32_t k = 0; k < g.n; ++k) natural[k] = k + 1;
  EXPECT_LT(testing::brute_force_fill(g, amf(g, false).perm) * 10, testing::brute_force_fill(g, natural) * 8);
}

// Two hubs of about 47,000 neighbours each, where element degrees can reach
// the size at which 4-byte element terms would pass 2^31: the order is a
// valid pair and the same in both widths.
TEST(OrderingAmf, HubsOfFortySevenThousandNeighbours) {
  // Each hub is linked to vertices 3 to 47000, which is 46998 neighbours. The square of that is
  // 2208812004, above 2^31 = 2147483648; the square of a degree first passes that limit at 46341.
  const int32_t k = 47000;
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t v = 3; v <= k; ++v) {
    e.push_back({1, v});
    e.push_back({2, v});
    // Joins the other vertices in pairs (3,4), (5,6) and so on up to (46999,47000), so each has
    // degree 3 and shares all its other neighbours with its partner.
    if (v + 1 <= k && v % 2 == 1) e.push_back({v, v + 1});
  }
  const Pattern p = testing::from_edges(k, e);
  const Order a = amf(p, false);
  ASSERT_TRUE(testing::is_permutation_pair(a.perm, a.iperm));
  EXPECT_EQ(a.perm, amf(p, true).perm);
}

}  // namespace
}  // namespace orvex::supernodal

namespace orvex::supernodal {
namespace {

using testing::Pattern;

Order qamd(const Pattern& p, bool wide) { return run_driver(p, wide, order_qamd4, order_qamd8); }

TEST(OrderingQamd, SmallOrdersAsWorkedByHand) {
  struct Case {
    const char* name;
    Pattern p;
    std::vector<int32_t> perm;
  };
  const std::vector<Case> cases = {
      {"path", testing::from_edges(4, {{1, 2}, {2, 3}, {3, 4}}), {4, 3, 1, 2}},
      {"K4", testing::from_edges(4, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}), {2, 3, 4, 1}},
      {"five vertices", testing::from_edges(5, {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 3}, {2, 4}}), {5, 4, 3, 2, 1}},
      {"star", testing::from_edges(5, {{1, 2}, {1, 3}, {1, 4}, {1, 5}}), {5, 4, 3, 2, 1}},
      {"no edges", testing::from_edges(3, {}), {1, 2, 3}},
      {"one vertex", testing::from_edges(1, {}), {1}},
  };
  for (const auto& c : cases) {
    for (bool wide : {false, true}) {
      const Order o = qamd(c.p, wide);
      EXPECT_EQ(o.perm, c.perm) << c.name;
      EXPECT_TRUE(testing::is_permutation_pair(o.perm, o.iperm)) << c.name;
    }
  }
  // The same five-vertex graph under plain minimum degree, to show that the two routines really
  // differ: vertex 1, linked to all the others, comes third here but last in the quasi-dense order
  // above.
  EXPECT_EQ(amd4(testing::from_edges(5, {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 3}, {2, 4}})).perm,
            (std::vector<int32_t>{5, 4, 1, 3, 2}));
}

TEST(OrderingQamd, RandomPatternsWithDenseRows) {
  uint32_t seed = 900;
  for (int32_t n : {2, 6, 30, 120, 500, 2000}) {
    for (int variant = 0; variant < 4; ++variant) {
      Pattern p = testing::random_pattern(n, n > 100 ? 3.0 / n : 0.1, ++seed, variant >= 1, variant == 2);
      // Variant 3 replaces the random pattern by three rows of graded density. For n = 120 vertex
      // 1 gets 60 links, vertex 3 gets 39 and vertex 7 gets 16, before the random links between
      // successive vertices. For n = 2 the random pattern is kept.
      if (variant == 3 && n > 4) {
        // Several rows of different density: quasi-dense ones come back.
        std::vector<std::pair<int32_t, int32_t>> e;
        std::mt19937 rng(seed);
        for (int32_t v = 2; v <= n; ++v) {
          if (v % 2 == 0) e.push_back({1, v});
          // A vertex is left out of its own multiples, which would otherwise give an edge from 3
          // to itself; the same holds for 7 below.
          if (v % 3 == 0 && v != 3) e.push_back({3, v});
          if (v % 7 == 0 && v != 7) e.push_back({7, v});
          if (v + 1 <= n && rng() % 2 == 0) e.push_back({v, v + 1});
        }
        p = testing::from_edges(n, e);
      }
      const Order a = qamd(p, false);
      ASSERT_TRUE(testing::is_permutation_pair(a.perm, a.iperm)) << n << " " << variant;
      EXPECT_EQ(a.perm, qamd(p, true).perm) << n;
      if (n <= 120) {
        std::vector<int32_t> id(p.n);
        for (int32_t k = 0; k < p.n; ++k) id[k] = k + 1;
        EXPECT_LE(testing::brute_force_fill(p, a.perm), testing::brute_force_fill(p, id)) << n << " " << variant;
      }
    }
  }
}

// Runs the quasi-dense kernel of either width in the compressed mode, with
// the given vertex sizes and total size: perm and the kernel's list starts.
template <typename I>
Order qamd_with_sizes(const Pattern& p, const std::vector<int32_t>& sizes, int32_t total,
                      std::vector<int64_t>* starts = nullptr) {
  Graph g = full_graph(p);
  const I n = p.n;
  I pfree = g.xadj[p.n];
  const I iwlen = pfree + 2 * n + 4;
  // prev and head are sized by the total of the vertex sizes, not by the number of vertices: sizes
  // (1, 1, 3, 1) need 6 entries in each, while the other arrays keep 4.
  std::vector<I> pe(g.xadj.begin(), g.xadj.end() - 1), len(n), work(static_cast<size_t>(iwlen)), nv(n), dc(n),
      elen(n), prev(total), degree(n), head(total), next(n), mark(n);
  for (I i = 0; i < n; ++i) {
    len[i] = g.xadj[i + 1] - g.xadj[i];
    // On entry nv carries the vertex sizes, which must be positive and add up to total. The plain
    // mode is asked for by a first entry of -1 instead.
    nv[i] = sizes[i];
  }
  for (I k = 0; k < pfree - 1; ++k) work[k] = g.adjncy[k];
  I ncmp = 0;
  if constexpr (sizeof(I) == 4) {
    qamd4_kernel(total, 2, 1, dc.data(), n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(),
                 elen.data(), prev.data(), ncmp, degree.data(), head.data(), next.data(), mark.data());
  } else {
    qamd8_kernel(total, 2, 1, dc.data(), n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(),
                 elen.data(), prev.data(), ncmp, degree.data(), head.data(), next.data(), mark.data());
  }
  Order o{std::vector<int32_t>(p.n), std::vector<int32_t>(p.n)};
  // prev has total entries, but the order of the vertices takes only the first n of them.
  for (int32_t k = 0; k < p.n; ++k) {
    o.perm[k] = static_cast<int32_t>(prev[k]);
    o.iperm[k] = static_cast<int32_t>(elen[k]);
  }
  if (starts != nullptr) starts->assign(pe.begin(), pe.end());
  return o;
}

TEST(OrderingQamd, GivenVertexSizesWorkedByHand) {
  // The path 1-2-3-4 whose vertex 3 stands for three: vertex 1 (degree 1)
  // goes first, then 3 (degree 2), whose element takes 2 and 4 by mass
  // elimination; every vertex of size 1 gives the plain order (4, 3, 1, 2).
  const Pattern path = testing::from_edges(4, {{1, 2}, {2, 3}, {3, 4}});
  std::vector<int64_t> starts;
  for (bool wide : {false, true}) {
    const Order o = wide ? qamd_with_sizes<int64_t>(path, {1, 1, 3, 1}, 6, &starts)
                         : qamd_with_sizes<int32_t>(path, {1, 1, 3, 1}, 6, &starts);
    // Vertices 2 and 4 are listed before 3 although 3 is the pivot that takes them: the pivot
    // closes its own group. The order only exchanges 3 and 4, so it equals its inverse.
    EXPECT_EQ(o.perm, (std::vector<int32_t>{1, 2, 4, 3}));
    EXPECT_EQ(o.iperm, (std::vector<int32_t>{1, 2, 4, 3}));
    // A negative start names the parent, negated and 1-based, and 0 marks a root: vertices 1, 2
    // and 4 all hang from 3.
    EXPECT_EQ(starts, (std::vector<int64_t>{-3, -3, 0, -3}));
    EXPECT_EQ(qamd_with_sizes<int32_t>(path, {1, 1, 1, 1}, 4).perm, (std::vector<int32_t>{4, 3, 1, 2}));
  }
  // A star whose leaves stand for two each: the centre (1 + 4 = the total)
  // is fully dense at once and ends last; the leaves go from the list front.
  const Pattern star = testing::from_edges(3, {{1, 2}, {1, 3}});
  EXPECT_EQ(qamd_with_sizes<int32_t>(star, {1, 2, 2}, 5).perm, (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(qamd_with_sizes<int64_t>(star, {1, 2, 2}, 5).perm, (std::vector<int32_t>{3, 2, 1}));
}

// With every size 1 the total equals n, and the compressed mode must then choose the same pivots
// as the driver, in both widths.
TEST(OrderingQamd, UnitSizesGiveThePlainOrder) {
  uint32_t seed = 4100;
  for (int32_t n : {1, 5, 40, 300, 1500}) {
    for (int variant = 0; variant < 3; ++variant) {
      const Pattern p = testing::random_pattern(n, n > 100 ? 4.0 / n : 0.15, ++seed, variant >= 1, variant == 2);
      const std::vector<int32_t> ones(static_cast<size_t>(n), 1);
      const Order plain = qamd(p, false);
      EXPECT_EQ(qamd_with_sizes<int32_t>(p, ones, n).perm, plain.perm) << n << " " << variant;
      EXPECT_EQ(qamd_with_sizes<int64_t>(p, ones, n).perm, plain.perm) << n << " " << variant;
    }
  }
}

TEST(OrderingQamd, RandomSizesGiveValidOrders) {
  uint32_t seed = 5100;
  for (int32_t n : {3, 60, 700}) {
    for (int variant = 0; variant < 3; ++variant) {
      const Pattern p = testing::random_pattern(n, n > 100 ? 4.0 / n : 0.15, ++seed, variant >= 1, variant == 2);
      std::mt19937 rng(seed);
      std::vector<int32_t> sizes(static_cast<size_t>(n));
      int32_t total = 0;
      // The assignment is done first, so each size is drawn from 1 to 4 and then added. The total
      // must match the sizes exactly, as it dimensions the kernel's arrays.
      for (auto& v : sizes) total += v = 1 + static_cast<int32_t>(rng() % 4);
      const Order a = qamd_with_sizes<int32_t>(p, sizes, total);
      EXPECT_TRUE(testing::is_permutation_pair(a.perm, a.iperm)) << n << " " << variant;
      // No reference order exists for random sizes, so agreement between the two widths stands in
      // for one.
      EXPECT_EQ(qamd_with_sizes<int64_t>(p, sizes, total).perm, a.perm) << n << " " << variant;
    }
  }
}

}  // namespace
}  // namespace orvex::supernodal
