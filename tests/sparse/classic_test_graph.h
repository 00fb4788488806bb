// Adjacency structures (xadj, adjncy, 1-based) of small graphs given by their
// edges, for the ordering tests of the classic package.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace orvex::sparse::testing {

struct Graph {
  std::vector<int32_t> xadj, adjncy;
};

inline Graph make_graph(int32_t n, const std::vector<std::pair<int, int>>& edges) {
  std::vector<std::vector<int32_t>> lists(static_cast<size_t>(n) + 1);
  for (auto [i, j] : edges) {
    lists[i].push_back(j);
    lists[j].push_back(i);
  }
  Graph g;
  g.xadj.push_back(1);
  for (int i = 1; i <= n; ++i) {
    for (int32_t j : lists[i]) g.adjncy.push_back(j);
    g.xadj.push_back(static_cast<int32_t>(g.adjncy.size()) + 1);
  }
  g.adjncy.push_back(0);
  return g;
}

}  // namespace orvex::sparse::testing
