// The multiple minimum degree ordering against a frozen copy of the routine
// as it was before its rework: perm, invp and the subscript count must be
// identical on every graph family, delta and marker bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "classic_test_graph.h"
#include "genmmd_oracle.h"
#include "sparse/classic_ordering.h"
#include "supernodal/ordering_mmd.h"

namespace orvex::sparse {
namespace {

using EdgeList = std::vector<std::pair<int, int>>;

struct GraphFamily {
  std::string name;
  int32_t n;
  EdgeList edges;
};

// Edges without repeats or loops, in a shuffled order so that the adjacency
// lists are not sorted.
EdgeList clean(EdgeList e, std::mt19937& g) {
  std::set<std::pair<int, int>> seen;
  EdgeList out;
  for (auto [a, b] : e) {
    if (a == b) continue;
    const auto key = std::minmax(a, b);
    if (seen.insert(key).second) out.emplace_back(a, b);
  }
  std::shuffle(out.begin(), out.end(), g);
  return out;
}

EdgeList random_graph(int32_t n, double mean_degree, std::mt19937& g) {
  EdgeList e;
  if (n < 2) return e;
  std::uniform_int_distribution<int> node(1, n);
  const int64_t m = static_cast<int64_t>(mean_degree * n / 2);
  for (int64_t k = 0; k < m; ++k) e.emplace_back(node(g), node(g));
  return e;
}

// The pattern of an A-inverse: each animal joined to its parents, the
// parents to each other; a few sires used very heavily.
EdgeList ainverse_pattern(int32_t n, int32_t sires, std::mt19937& g) {
  EdgeList e;
  for (int32_t i = 2; i <= n; ++i) {
    int s = 0, d = 0;
    if (g() % 5 != 0) s = 1 + static_cast<int>(g() % static_cast<unsigned>(std::min(sires, i - 1)));
    if (g() % 5 != 0) d = 1 + static_cast<int>(g() % static_cast<unsigned>(i - 1));
    if (s) e.emplace_back(i, s);
    if (d) e.emplace_back(i, d);
    if (s && d) e.emplace_back(s, d);
  }
  return e;
}

// A herd-structured A-inverse: dams among the recent females of the same
// herd (each with several progeny), sires from a small pool of bulls that
// serve every herd, so the bulls gain thousands of mates.
EdgeList herd_pattern(int32_t n, int32_t herds, int32_t bulls, std::mt19937& g) {
  EdgeList e;
  std::vector<std::vector<int32_t>> recent(static_cast<size_t>(herds));
  for (int32_t i = bulls + 1; i <= n; ++i) {
    auto& herd = recent[g() % static_cast<unsigned>(herds)];
    const int s = g() % 10 != 0 ? 1 + static_cast<int>(g() % static_cast<unsigned>(bulls)) : 0;
    const int d = !herd.empty() && g() % 8 != 0 ? herd[g() % herd.size()] : 0;
    if (s) e.emplace_back(i, s);
    if (d) e.emplace_back(i, d);
    if (s && d) e.emplace_back(s, d);
    herd.push_back(i);
    if (herd.size() > 40) herd.erase(herd.begin());
  }
  return e;
}

std::vector<GraphFamily> families() {
  std::mt19937 g(20261214);
  std::vector<GraphFamily> f;
  f.push_back({"single node", 1, {}});
  f.push_back({"isolated nodes", 7, {}});
  for (int32_t n : {2, 3, 10, 57}) {
    EdgeList path, star, clique;
    for (int32_t i = 1; i < n; ++i) path.emplace_back(i, i + 1);
    for (int32_t i = 2; i <= n; ++i) star.emplace_back(1 + (n / 2), i == 1 + n / 2 ? 1 : i);
    for (int32_t i = 1; i <= std::min(n, 30); ++i)
      for (int32_t j = i + 1; j <= std::min(n, 30); ++j) clique.emplace_back(i, j);
    f.push_back({"path " + std::to_string(n), n, clean(path, g)});
    f.push_back({"star " + std::to_string(n), n, clean(star, g)});
    f.push_back({"clique " + std::to_string(n), n, clean(clique, g)});
  }
  for (int32_t n : {5, 40, 300, 1500, 5000}) {
    for (double deg : {1.5, 4.0, 12.0}) {
      if (n > 1500 && deg > 4.0) continue;  // its fill makes the frozen copy slow
      f.push_back(
          {"random " + std::to_string(n) + " deg " + std::to_string(deg), n, clean(random_graph(n, deg, g), g)});
    }
  }
  {
    // Sparse random graph with three dense rows and isolated nodes.
    const int32_t n = 2000;
    EdgeList e = random_graph(1800, 3.0, g);
    for (int32_t r : {5, 700, 1799})
      for (int32_t j = 1; j <= 1800; j += 2) e.emplace_back(r, j);
    f.push_back({"dense rows", n, clean(e, g)});
  }
  {
    // Several components: a grid, a clique, a star and a random part.
    EdgeList e;
    const int32_t side = 20;
    for (int32_t y = 0; y < side; ++y)
      for (int32_t x = 0; x < side; ++x) {
        const int32_t i = 1 + x + side * y;
        if (x + 1 < side) e.emplace_back(i, i + 1);
        if (y + 1 < side) e.emplace_back(i, i + side);
      }
    int32_t base = side * side;
    for (int32_t i = 1; i <= 25; ++i)
      for (int32_t j = i + 1; j <= 25; ++j) e.emplace_back(base + i, base + j);
    base += 25;
    for (int32_t i = 2; i <= 200; ++i) e.emplace_back(base + 1, base + i);
    base += 200;
    for (auto [a, b] : random_graph(500, 5.0, g)) e.emplace_back(base + a, base + b);
    f.push_back({"components", base + 500 + 30, clean(e, g)});
  }
  f.push_back({"herds 5000", 5000, clean(herd_pattern(5000, 60, 12, g), g)});
  for (auto [n, sires] : {std::pair{3000, 4}, std::pair{5000, 30}, std::pair{4000, 1}}) {
    f.push_back({"A-inverse " + std::to_string(n) + " sires " + std::to_string(sires), n,
                 clean(ainverse_pattern(n, sires, g), g)});
  }
  return f;
}

struct OrderingResult {
  std::vector<int32_t> perm, invp;
  int32_t nofsub = -1;
};

template <class F>
OrderingResult run(const GraphFamily& fam, int32_t delta, int32_t maxint, F order) {
  testing::Graph gr = testing::make_graph(fam.n, fam.edges);
  const size_t n = static_cast<size_t>(fam.n);
  OrderingResult r;
  r.perm.assign(n, 0);
  r.invp.assign(n, 0);
  std::vector<int32_t> dhead(n, 0), qsize(n, 0), llist(n, 0), marker(n, 0);
  order(fam.n, gr.xadj.data(), gr.adjncy.data(), r.invp.data(), r.perm.data(), delta, dhead.data(), qsize.data(),
        llist.data(), marker.data(), maxint, r.nofsub);
  return r;
}

TEST(GenmmdAgainstFrozenOracle, IdenticalOrders) {
  for (const GraphFamily& fam : families()) {
    for (int32_t delta : {-1, 0, 1, 5}) {
      // The callers' bound, and one just above n that restarts the tags often.
      for (int32_t maxint : {2147483647, fam.n + 2}) {
        const OrderingResult want = run(fam, delta, maxint, oracle::genmmd_order_oracle);
        const std::string what = fam.name + " delta " + std::to_string(delta) + " maxint " + std::to_string(maxint);
        // The callers' routine, the same keeping almost every node's degree
        // up to date (the large graphs' path, on small ones), the same
        // holding every list longer than two or eight entries aside.
        struct Variant {
          int64_t margin;
          int32_t long_list;
        };
        for (const Variant v : {Variant{-1, 0}, {0, 64}, {1024, 2}, {0, 2}, {1024, 8}}) {
          const OrderingResult got =
              v.margin < 0 ? run(fam, delta, maxint, genmmd_order)
                           : run(fam, delta, maxint,
                                 [v](int32_t n, const int32_t* xadj, int32_t* adjncy, int32_t* invp, int32_t* perm,
                                     int32_t d, int32_t* dhead, int32_t* qsize, int32_t* llist, int32_t* marker,
                                     int32_t m, int32_t& nofsub) {
                                   supernodal::MmdTuning tuning;
                                   tuning.keep_margin = v.margin;
                                   tuning.long_list = v.long_list;
                                   supernodal::genmmd_order_tuned(n, xadj, adjncy, invp, perm, d, dhead, qsize,
                                                                  llist, marker, m, nofsub, tuning);
                                 });
          ASSERT_EQ(got.perm, want.perm) << what << " margin " << v.margin << " long lists " << v.long_list;
          ASSERT_EQ(got.invp, want.invp) << what << " margin " << v.margin << " long lists " << v.long_list;
          ASSERT_EQ(got.nofsub, want.nofsub) << what << " margin " << v.margin << " long lists " << v.long_list;
        }
      }
    }
  }
}

// With delta > 0 the batch limit can pass degree n; the degree lists are not
// read beyond it, whatever lies there.
TEST(GenmmdOrder, BatchLimitStaysInsideTheDegreeLists) {
  std::mt19937 g(5);
  for (int32_t n : {2, 3, 6, 12}) {
    EdgeList path;
    for (int32_t i = 1; i < n; ++i) path.emplace_back(i, i + 1);
    const GraphFamily fam{"path", n, clean(path, g)};
    OrderingResult want;
    for (int32_t tail : {0, 1, 3}) {
      testing::Graph gr = testing::make_graph(n, fam.edges);
      const size_t un = static_cast<size_t>(n);
      OrderingResult r;
      r.perm.assign(un, 0);
      r.invp.assign(un, 0);
      std::vector<int32_t> dhead(un + 16, tail), qsize(un + 16, 0), llist(un + 16, 0), marker(un + 16, 0);
      genmmd_order(n, gr.xadj.data(), gr.adjncy.data(), r.invp.data(), r.perm.data(), 5, dhead.data(), qsize.data(),
                   llist.data(), marker.data(), 2147483647, r.nofsub);
      for (size_t k = un; k < dhead.size(); ++k) ASSERT_EQ(dhead[k], tail);
      std::vector<int32_t> sorted = r.perm;
      std::sort(sorted.begin(), sorted.end());
      for (int32_t k = 0; k < n; ++k) ASSERT_EQ(sorted[static_cast<size_t>(k)], k + 1);
      if (tail == 0) want = r;
      EXPECT_EQ(r.perm, want.perm) << n << " " << tail;
      EXPECT_EQ(r.nofsub, want.nofsub);
    }
  }
}

}  // namespace
}  // namespace orvex::sparse
