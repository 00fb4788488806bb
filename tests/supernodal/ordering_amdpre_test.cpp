// Dense-row pre-pass: the worked small cases with their statistics lines,
// the threshold's guards, both kernel widths, and valid pairs on random
// patterns with dense rows and repeated entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "ordering_test_util.h"
#include "supernodal/ordering_amd.h"
#include "supernodal/ordering_amdpre.h"
#include "supernodal/ordering_graph.h"

namespace orvex::supernodal {
namespace {

using testing::Pattern;

// ndense starts at -1, so a count that was not written cannot pass for the valid answer 0.
struct Result {
  std::vector<int32_t> perm, iperm;
  int32_t ndense = -1;
  std::string out;
};

// Sizes the adjacency graph first, builds it, then orders it while stdout is captured, so out
// holds exactly what the ordering printed. The spare element in adj keeps its storage non-empty
// when a diagonal matrix gives glen 0.
Result amdpre(const Pattern& p, double factor = 1.0, int32_t width = 4, int32_t verbosity = 3) {
  const int64_t glen = get_size_for_graph_robust(p.n, p.ia.data(), p.ja.data());
  std::vector<int32_t> xadj(p.n + 1), adj(static_cast<size_t>(glen) + 1);
  build_graph_p4(p.n, p.ia.data(), p.ja.data(), xadj.data(), adj.data(), glen);
  Result r{std::vector<int32_t>(p.n), std::vector<int32_t>(p.n), -1, {}};
  r.out = test::capture_stdout([&] {
    EXPECT_TRUE(order_amdpre(p.n, p.ia.data(), p.ja.data(), xadj.data(), adj.data(), r.perm.data(), r.iperm.data(),
                             &factor, &r.ndense, &verbosity, &width));
  });
  return r;
}

// Rebuilds the expected statistics text, each number right-aligned in ten columns. A non-negative
// int has at most ten digits, so the padding length cannot drop below zero.
std::string stats(int bits, int nd, int ns, int n, int nnz, int pfree, int iwlen) {
  auto line = [](const char* label, int v) {
    std::string s = std::to_string(v);
    return std::string(label) + std::string(10 - s.size(), ' ') + s + "\n";
  };
  return "Statistics for reduced graph: int(" + std::to_string(bits) + ")\n" + line("ndense  = ", nd) +
         line("nsparse = ", ns) + line("n       = ", n) + line("nnz     = ", nnz) + line("pfree   = ", pfree) +
         line("iwlen   = ", iwlen);
}

// The threshold for n = 5 is 2 and each row starts with 4 neighbours. Setting row 5 aside leaves 3
// each, setting row 1 aside leaves 2 each, and 2 is not above the threshold, so rows 2 to 4 stay.
TEST(OrderingAmdpre, CompleteGraphOnFiveRows) {
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t i = 1; i <= 5; ++i)
    for (int32_t j = i + 1; j <= 5; ++j) e.push_back({i, j});
  const Pattern k5 = testing::from_edges(5, e);
  for (int32_t width : {4, 8}) {
    const Result r = amdpre(k5, 1.0, width);
    EXPECT_EQ(r.ndense, 2);
    // Set-aside rows fill the order from the back: the first one taken, row 5, stands last and row
    // 1 just before it.
    EXPECT_EQ(r.perm[3], 1);
    EXPECT_EQ(r.perm[4], 5);
    EXPECT_TRUE(testing::is_permutation_pair(r.perm, r.iperm));
    // The triangle left over has n = 3 and 6 stored neighbours, so pfree is 6 + 1 = 7 and iwlen is
    // 2 * 3 + 6 + 1 = 13. Only the width in the heading differs between the two runs.
    EXPECT_EQ(r.out, "found a reduced graph\n" + stats(width, 2, 3, 3, 6, 7, 13));
  }
}

// Only row 2 has two neighbours. Once it is gone the end rows have none, which gives nnz 0, pfree
// 1 and iwlen 2 * 2 + 0 + 1 = 5.
TEST(OrderingAmdpre, PathSetsAsideItsMiddle) {
  const Result r = amdpre(testing::from_edges(3, {{1, 2}, {2, 3}}));
  EXPECT_EQ(r.ndense, 1);
  EXPECT_EQ(r.perm[2], 2);
  EXPECT_EQ(r.out, "found a reduced graph\n" + stats(4, 1, 2, 2, 0, 1, 5));
}

// With no dense row the pre-pass must hand the whole graph to the kernel, so its order has to
// equal a direct order_amd4 call. The line "found a reduced graph" is then absent, while the
// statistics are still printed for the full graph.
TEST(OrderingAmdpre, NothingAboveTheThresholdGivesTheKernelsOrder) {
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t i = 1; i < 9; ++i) e.push_back({i, i + 1});
  const Pattern tri = testing::from_edges(9, e);
  const Result r = amdpre(tri);
  EXPECT_EQ(r.ndense, 0);
  // Eight edges stored from both ends give nnz 16, hence pfree 17 and iwlen 2 * 9 + 16 + 1 = 35.
  EXPECT_EQ(r.out, stats(4, 0, 9, 9, 16, 17, 35));
  std::vector<int32_t> xadj(10), adj(16), perm(9), iperm(9);
  build_graph_p4(9, tri.ia.data(), tri.ja.data(), xadj.data(), adj.data(), 16);
  ASSERT_TRUE(order_amd4(9, xadj.data(), adj.data(), perm.data(), iperm.data()));
  EXPECT_EQ(r.perm, perm);
  const Result d = amdpre(testing::from_edges(4, {}));
  EXPECT_EQ(d.out, stats(4, 0, 4, 4, 0, 1, 9));
  EXPECT_EQ(d.perm, (std::vector<int32_t>{1, 2, 3, 4}));
  const Result one = amdpre(testing::from_edges(1, {}), 1.0, 4, 0);
  EXPECT_EQ(one.perm, (std::vector<int32_t>{1}));
  EXPECT_EQ(one.out, "");
}

// The threshold follows factor * sqrt(n) rounded down and held within 0..n: sqrt(5) gives 2, a
// negative factor gives 0, and 1e300 gives n itself instead of overflowing the integer.
TEST(OrderingAmdpre, ThresholdStaysWithinTheBuckets) {
  EXPECT_EQ(dense_row_threshold(5, 1.0), 2);
  EXPECT_EQ(dense_row_threshold(10000, 1.0), 100);
  EXPECT_EQ(dense_row_threshold(10, 0.0), 0);
  EXPECT_EQ(dense_row_threshold(10, -3.0), 0);
  EXPECT_EQ(dense_row_threshold(10, 1e300), 10);
  const Pattern p = testing::random_pattern(30, 0.2, 7, true, false);
  // At threshold 0 a single neighbour already makes a row dense, so this run drives the pre-pass
  // through many removals.
  const Result zero = amdpre(p, 0.0, 4, 0);
  EXPECT_GT(zero.ndense, 0);
  EXPECT_TRUE(testing::is_permutation_pair(zero.perm, zero.iperm));
  // A negative factor is clamped to the same threshold 0, so the order must match the zero-factor
  // run exactly.
  const Result negative = amdpre(p, -5.0, 4, 0);
  EXPECT_EQ(negative.perm, zero.perm);
  const Result huge = amdpre(p, 1e30, 4, 0);
  EXPECT_EQ(huge.ndense, 0);
}

// A row listing its neighbours twice may count more than n of them.
TEST(OrderingAmdpre, RepeatedEntriesAboveTheOrder) {
  Pattern p;
  p.n = 4;
  p.ia = {1, 8, 8, 8, 8};
  p.ja = {2, 3, 4, 2, 3, 4, 2};
  const Result r = amdpre(p, 1.0, 4, 0);
  // Row 1 counts 7 neighbours although n is 4. Row 2 is listed three times and so also starts
  // above the threshold of 2, but its count falls to 0 when row 1 is set aside, leaving one dense
  // row.
  EXPECT_EQ(r.ndense, 1);
  EXPECT_EQ(r.perm[3], 1);
  EXPECT_TRUE(testing::is_permutation_pair(r.perm, r.iperm));
}

// The pointer width may change only the storage, so both runs must agree on the order and on the
// number of dense rows.
TEST(OrderingAmdpre, RandomPatternsInBothWidths) {
  uint32_t seed = 100;
  for (int32_t n : {2, 5, 17, 60, 300, 2000}) {
    for (int variant = 0; variant < 3; ++variant) {
      // The density argument shrinks with n above 100, to 0.002 at n = 2000, so large patterns
      // stay sparse. The seed advances with each pattern, which gives every size and variant its
      // own.
      const Pattern p = testing::random_pattern(n, n > 100 ? 4.0 / n : 0.15, ++seed, variant != 1, variant == 2);
      const Result a = amdpre(p, 1.0, 4, 0);
      const Result b = amdpre(p, 1.0, 8, 0);
      ASSERT_TRUE(testing::is_permutation_pair(a.perm, a.iperm)) << n;
      EXPECT_EQ(a.perm, b.perm) << n;
      EXPECT_EQ(a.ndense, b.ndense);
    }
  }
}

// The null pointers are part of the test: the routine must return after printing, without reading
// its arrays.
TEST(OrderingAmdpre, OlderPrePassOnlyPrintsItsLines) {
  const std::string out =
      test::capture_stdout([] { order_amdpre_original(1, nullptr, nullptr, nullptr, nullptr); });
  EXPECT_EQ(out, "original amdpre:\nNot supported in this version.\n");
}

}  // namespace
}  // namespace orvex::supernodal

namespace orvex::supernodal {
namespace {

// The stand-alone detection and reduction in both pointer widths, and the
// reduced-graph builder on its own, against hand-worked graphs: a star with
// one extra edge (its centre set aside), the complete graph on five rows
// (rows 5 then 1 set aside, rows 2..4 a triangle) and a single edge (nothing
// set aside, the graph left as given).
TEST(OrderingAmdpre, StandAloneReductionInBothWidthsAndTheBuilder) {
  // Expected values are 1-based. dense_list is in order of removal, new_index holds a row's number
  // in the reduced graph or 0 if it was set aside, and xadj has one entry more than there are rows
  // left. In the star, rows 2 and 3 become 1 and 2, and the two rows without neighbours repeat the
  // pointer 3.
  struct Case {
    const char* name;
    testing::Pattern p;
    std::vector<int32_t> dense_list, new_index, xadj, adjncy;
  };
  const std::vector<Case> cases = {
      {"star",
       testing::from_edges(5, {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 3}}),
       {1},
       {0, 1, 2, 3, 4},
       {1, 2, 3, 3, 3},
       {2, 1}},
      {"complete",
       testing::from_edges(5, {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 3}, {2, 4}, {2, 5}, {3, 4}, {3, 5}, {4, 5}}),
       {5, 1},
       {0, 1, 2, 3, 0},
       {1, 3, 5, 7},
       {2, 3, 1, 3, 1, 2}},
      {"edge", testing::from_edges(2, {{1, 2}}), {}, {1, 2}, {1, 2, 3}, {2, 1}},
  };
  for (const Case& c : cases) {
    const testing::Pattern& p = c.p;
    const int64_t glen = get_size_for_graph_robust(p.n, p.ia.data(), p.ja.data());
    std::vector<int32_t> xadj(p.n + 1), adj(static_cast<size_t>(glen) + 1);
    build_graph_p4(p.n, p.ia.data(), p.ja.data(), xadj.data(), adj.data(), glen);
    // These copies must be taken before the first reduction, which overwrites xadj and adj in
    // place. full_adj keeps the unreduced neighbours for the builder check further down.
    std::vector<int64_t> xadj8(xadj.begin(), xadj.end());
    std::vector<int32_t> adj8 = adj;
    const std::vector<int32_t> full_adj = adj;
    const auto nd_expected = static_cast<int32_t>(c.dense_list.size());
    const size_t nx = c.xadj.size(), na = c.adjncy.size();

    std::vector<int32_t> new_index(p.n, -1), dense_list(p.n, -1);
    int32_t nd = -1, ns = -1;
    // At -3 the line "found a reduced graph" appears without the statistics block.
    const int32_t verbosity = -3;
    const std::string out = test::capture_stdout([&] {
      // The factor is null here and 1.0 in the 8-byte call below; the equal results show that null
      // acts as 1.0.
      reduce_dense_rows_p4(p.n, p.ia.data(), p.ja.data(), xadj.data(), adj.data(), new_index.data(),
                           dense_list.data(), nullptr, &nd, &ns, &verbosity);
    });
    EXPECT_EQ(out, nd_expected > 0 ? "found a reduced graph\n" : "") << c.name;
    EXPECT_EQ(nd, nd_expected) << c.name;
    EXPECT_EQ(ns, p.n - nd_expected) << c.name;
    EXPECT_EQ(std::vector<int32_t>(dense_list.begin(), dense_list.begin() + nd_expected), c.dense_list) << c.name;
    EXPECT_EQ(new_index, c.new_index) << c.name;
    EXPECT_EQ(std::vector<int32_t>(xadj.begin(), xadj.begin() + nx), c.xadj) << c.name;
    EXPECT_EQ(std::vector<int32_t>(adj.begin(), adj.begin() + na), c.adjncy) << c.name;

    std::vector<int32_t> new_index8(p.n, -1), dense_list8(p.n, -1);
    const double factor = 1.0;
    const std::string out8 = test::capture_stdout([&] {
      // Leaving out the counts and the verbosity must be accepted, and the call then prints
      // nothing.
      reduce_dense_rows_p8(p.n, p.ia.data(), p.ja.data(), xadj8.data(), adj8.data(), new_index8.data(),
                           dense_list8.data(), &factor);
    });
    EXPECT_EQ(out8, "") << c.name;
    EXPECT_EQ(new_index8, new_index) << c.name;
    EXPECT_EQ(dense_list8, dense_list) << c.name;
    EXPECT_EQ(std::vector<int64_t>(xadj8.begin(), xadj8.begin() + nx),
              std::vector<int64_t>(c.xadj.begin(), c.xadj.end()))
        << c.name;
    // The whole array is compared, including the part behind the reduced graph, so both widths
    // must leave the same contents there too.
    EXPECT_EQ(adj8, adj) << c.name;

    // The builder gets the hand-worked new_index, not the computed one, so an error in the
    // detection cannot hide one here. The single edge has no reduced graph to build.
    if (nd_expected > 0) {
      std::vector<int32_t> bx(p.n + 1, -1), ba = full_adj;
      build_reduced_graph_amdpre(p.n, p.ia.data(), p.ja.data(), c.new_index.data(), bx.data(), ba.data());
      EXPECT_EQ(std::vector<int32_t>(bx.begin(), bx.begin() + nx), c.xadj) << c.name;
      EXPECT_EQ(std::vector<int32_t>(ba.begin(), ba.begin() + na), c.adjncy) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvex::supernodal
