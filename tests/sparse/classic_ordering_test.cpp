// Hand-worked cases of the minimum degree ordering and of the compressed
// symbolic factorization.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "classic_test_graph.h"
#include "sparse/classic_ordering.h"

namespace orvex::sparse {
namespace {

using testing::Graph;
using testing::make_graph;

// Node numbers are 1-based: perm[k] is the node that receives number k + 1.
struct MmdCase {
  const char* name;
  int32_t n;
  std::vector<std::pair<int, int>> edges;
  int32_t delta;
  std::vector<int32_t> perm;
  int32_t nofsub;  // -1: not checked
};

TEST(GenmmdOrder, HandWorkedCases) {
  // Among equal degrees the node pushed last on a degree list goes first. In path 3 with delta 0
  // the ends 3 and 1 fall in one batch, which gives {3, 1, 2}. With delta -1 degrees are refreshed
  // after node 3, so node 2 lands in front of node 1 and the order is {3, 2, 1}.
  const std::vector<MmdCase> cases = {
      {"no edges", 3, {}, 0, {3, 2, 1}, 0},
      {"path 3", 3, {{1, 2}, {2, 3}}, 0, {3, 1, 2}, 2},
      {"complete 4", 4, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}, 0, {4, 1, 2, 3}, 3},
      {"path 5", 5, {{1, 2}, {2, 3}, {3, 4}, {4, 5}}, 0, {5, 1, 4, 2, 3}, 4},
      {"cycle 4", 4, {{1, 2}, {2, 3}, {3, 4}, {4, 1}}, 0, {4, 2, 3, 1}, 5},
      {"path 3 single", 3, {{1, 2}, {2, 3}}, -1, {3, 2, 1}, -1},
      {"path 5 single", 5, {{1, 2}, {2, 3}, {3, 4}, {4, 5}}, -1, {5, 4, 3, 2, 1}, -1},
  };
  for (const auto& c : cases) {
    Graph g = make_graph(c.n, c.edges);
    std::vector<int32_t> perm(c.n), invp(c.n), dhead(c.n), qsize(c.n), llist(c.n), marker(c.n);
    int32_t nofsub = -7;
    genmmd_order(c.n, g.xadj.data(), g.adjncy.data(), invp.data(), perm.data(), c.delta, dhead.data(), qsize.data(),
                 llist.data(), marker.data(), 9999999, nofsub);
    EXPECT_EQ(perm, c.perm) << c.name;
    // perm and invp must be inverse to each other: perm {3, 1, 2} goes with invp {2, 3, 1}.
    for (int32_t k = 0; k < c.n; ++k) EXPECT_EQ(invp[perm[k] - 1], k + 1) << c.name;
    if (c.nofsub >= 0) {
      EXPECT_EQ(nofsub, c.nofsub) << c.name;
    }
  }
}

TEST(GenmmdOrder, EmptyOrderWritesNothing) {
  int32_t nofsub = 42;
  int32_t x = 5;
  // All array arguments point at the same x, so a stray write through one of them shows up as a
  // changed 5.
  genmmd_order(0, &x, &x, &x, &x, 0, &x, &x, &x, &x, 9999999, nofsub);
  EXPECT_EQ(nofsub, 42);
  EXPECT_EQ(x, 5);
}

// Columns may share subscripts: xlnz delimits a column's values, xnzsub says where its row numbers
// start in nzsub. In the complete graph column 1 reads {2, 3, 4} from position 1 and column 2
// reads {3, 4} from position 2, so 6 values need 3 subscripts.
struct SymbolicCase {
  const char* name;
  int32_t n;
  std::vector<std::pair<int, int>> edges;
  std::vector<int32_t> perm;
  std::vector<int32_t> xlnz, xnzsub, nzsub;
  int32_t maxlnz, maxsub;
};

TEST(SymbolicFactor, HandWorkedCases) {
  const std::vector<SymbolicCase> cases = {
      {"path natural", 3, {{1, 2}, {2, 3}}, {1, 2, 3}, {1, 2, 3, 3}, {1, 2, 2, 2}, {2, 3}, 2, 2},
      {"path mmd", 3, {{1, 2}, {2, 3}}, {3, 1, 2}, {1, 2, 3, 3}, {1, 1, 1, 1}, {3}, 2, 1},
      {"cycle",
       4,
       {{1, 2}, {2, 3}, {3, 4}, {4, 1}},
       {1, 2, 3, 4},
       {1, 3, 5, 6, 6},
       {1, 3, 4, 4, 4},
       {2, 4, 3, 4},
       5,
       4},
      {"complete",
       4,
       {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}},
       {1, 2, 3, 4},
       {1, 4, 6, 7, 7},
       {1, 2, 3, 3, 3},
       {2, 3, 4},
       6,
       3},
  };
  for (const auto& c : cases) {
    Graph g = make_graph(c.n, c.edges);
    std::vector<int32_t> invp(c.n);
    for (int32_t k = 0; k < c.n; ++k) invp[c.perm[k] - 1] = k + 1;
    std::vector<int32_t> xlnz(c.n + 1), xnzsub(c.n + 1), nzsub(20), w1(c.n), w2(c.n), w3(c.n);
    // maxsub goes in as the capacity of nzsub and comes back as the number of subscripts used,
    // which is why it can cut nzsub for the comparison below.
    int32_t maxlnz = 0, maxsub = 20, flag = -1;
    symbolic_factor(c.n, g.xadj.data(), g.adjncy.data(), c.perm.data(), invp.data(), xlnz.data(), maxlnz,
                    xnzsub.data(), nzsub.data(), maxsub, w1.data(), w2.data(), w3.data(), flag);
    EXPECT_EQ(flag, 0) << c.name;
    EXPECT_EQ(xlnz, c.xlnz) << c.name;
    EXPECT_EQ(xnzsub, c.xnzsub) << c.name;
    EXPECT_EQ(std::vector<int32_t>(nzsub.begin(), nzsub.begin() + maxsub), c.nzsub) << c.name;
    EXPECT_EQ(maxlnz, c.maxlnz) << c.name;
    EXPECT_EQ(maxsub, c.maxsub) << c.name;
    // One word less than needed is refused.
    int32_t small = c.maxsub - 1;
    if (small >= 0) {
      // nzsub still has 20 entries here, so the refusal must come from the stated capacity.
      symbolic_factor(c.n, g.xadj.data(), g.adjncy.data(), c.perm.data(), invp.data(), xlnz.data(), maxlnz,
                      xnzsub.data(), nzsub.data(), small, w1.data(), w2.data(), w3.data(), flag);
      EXPECT_EQ(flag, 1) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvex::sparse
