// Small patterns and brute-force references shared by the ordering tests.
#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "supernodal/ordering_graph.h"

namespace orvex::supernodal::testing {

// A matrix in the solver's input format (1-based values).
struct Pattern {
  int32_t n = 0;
  std::vector<int32_t> ia{1};
  std::vector<int32_t> ja;
};

// Pattern whose row i stores the columns rows[i-1], in order.
inline Pattern from_rows(const std::vector<std::vector<int32_t>>& rows) {
  Pattern p;
  p.n = static_cast<int32_t>(rows.size());
  for (const auto& r : rows) {
    for (int32_t j : r) p.ja.push_back(j);
    p.ia.push_back(static_cast<int32_t>(p.ja.size()) + 1);
  }
  return p;
}

// Upper-triangle pattern from an edge list (i, j), each stored in row min(i, j),
// with the diagonal stored first in every row.
inline Pattern from_edges(int32_t n, const std::vector<std::pair<int32_t, int32_t>>& edges) {
  std::vector<std::vector<int32_t>> rows(static_cast<size_t>(n));
  for (int32_t i = 1; i <= n; ++i) rows[i - 1].push_back(i);
  for (auto [a, b] : edges) rows[std::min(a, b) - 1].push_back(std::max(a, b));
  return from_rows(rows);
}

// Random pattern: density d, optionally one dense row, entries in either
// triangle, some duplicates, some empty rows.
inline Pattern random_pattern(int32_t n, double d, uint32_t seed, bool dense_row, bool duplicates) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::vector<int32_t>> rows(static_cast<size_t>(n));
  for (int32_t i = 1; i <= n; ++i) {
    if (u(rng) < 0.1) continue;  // empty row (no diagonal either)
    rows[i - 1].push_back(i);
  }
  const int32_t dense = dense_row && n > 2 ? n / 2 + 1 : 0;
  for (int32_t i = 1; i <= n; ++i) {
    for (int32_t j = i + 1; j <= n; ++j) {
      if (u(rng) < d || i == dense || j == dense) {
        const bool lower = u(rng) < 0.3;
        rows[(lower ? j : i) - 1].push_back(lower ? i : j);
        if (duplicates && u(rng) < 0.1) rows[(lower ? i : j) - 1].push_back(lower ? j : i);
      }
    }
  }
  return from_rows(rows);
}

// Symmetric adjacency as a dense boolean matrix (no diagonal).
inline std::vector<std::vector<char>> dense_adjacency(const Pattern& p) {
  std::vector<std::vector<char>> a(static_cast<size_t>(p.n), std::vector<char>(static_cast<size_t>(p.n), 0));
  for (int32_t i = 1; i <= p.n; ++i) {
    for (int32_t k = p.ia[i - 1]; k < p.ia[i]; ++k) {
      const int32_t j = p.ja[k - 1];
      if (j != i) a[i - 1][j - 1] = a[j - 1][i - 1] = 1;
    }
  }
  return a;
}

// Pattern of L (strictly below the diagonal) of the matrix ordered by perm,
// by eliminating on the dense pattern: lower[j][i] for i > j, positions 0-based.
inline std::vector<std::vector<char>> symbolic_lower(const Pattern& p, const std::vector<int32_t>& perm) {
  const auto a = dense_adjacency(p);
  const size_t n = static_cast<size_t>(p.n);
  std::vector<std::vector<char>> b(n, std::vector<char>(n, 0));
  for (size_t r = 0; r < n; ++r) {
    for (size_t c = 0; c < n; ++c) b[r][c] = a[perm[r] - 1][perm[c] - 1];
  }
  for (size_t k = 0; k < n; ++k) {
    for (size_t i = k + 1; i < n; ++i) {
      if (!b[k][i]) continue;
      for (size_t j = k + 1; j < n; ++j) {
        if (b[k][j]) b[i][j] = b[j][i] = 1;
      }
    }
  }
  return b;
}

// nnz(L) with the diagonal.
inline int64_t brute_force_fill(const Pattern& p, const std::vector<int32_t>& perm) {
  const auto b = symbolic_lower(p, perm);
  int64_t nnz = p.n;
  for (size_t k = 0; k < b.size(); ++k) {
    for (size_t i = k + 1; i < b.size(); ++i) nnz += b[k][i];
  }
  return nnz;
}

// 2-D grid graph of r x c vertices.
inline Pattern grid(int32_t r, int32_t c) {
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t y = 0; y < r; ++y) {
    for (int32_t x = 0; x < c; ++x) {
      const int32_t v = y * c + x + 1;
      if (x + 1 < c) e.push_back({v, v + 1});
      if (y + 1 < r) e.push_back({v, v + c});
    }
  }
  return from_edges(r * c, e);
}

inline bool is_permutation_pair(const std::vector<int32_t>& perm, const std::vector<int32_t>& iperm) {
  const size_t n = perm.size();
  if (iperm.size() != n) return false;
  std::vector<char> seen(n, 0);
  for (size_t k = 0; k < n; ++k) {
    const int32_t v = perm[k];
    if (v < 1 || static_cast<size_t>(v) > n || seen[v - 1]) return false;
    seen[v - 1] = 1;
    if (iperm[v - 1] != static_cast<int32_t>(k + 1)) return false;
  }
  return true;
}

// The full adjacency graph of an upper-triangle pattern, as the orderings take it.
struct Graph {
  int32_t n = 0;
  std::vector<int32_t> xadj;
  std::vector<int32_t> adjncy;
};

inline Graph full_graph(const Pattern& p) {
  Graph g;
  g.n = p.n;
  const int64_t glen = get_size_for_graph_robust(p.n, p.ia.data(), p.ja.data());
  g.xadj.resize(static_cast<size_t>(p.n) + 1);
  g.adjncy.resize(static_cast<size_t>(glen) + 1);
  build_graph_p4(p.n, p.ia.data(), p.ja.data(), g.xadj.data(), g.adjncy.data(), glen);
  return g;
}

}  // namespace orvex::supernodal::testing
