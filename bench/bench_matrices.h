// Matrix builders shared by the sparse benchmarks: the A-inverse of a
// random or a file pedigree (Henderson's rules without inbreeding), 3-D
// Laplacians and 2-D grids, each as the upper triangle in compressed rows.
#pragma once

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bench_util.h"
#include "runtime/blas_lapack.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "sparse/storage_types.h"

namespace orvex::bench {

using orvex::sparse::ija;

using triplet = std::tuple<int32_t, int32_t, double>;

// Upper triangle by rows, diagonal first, from (row, column, value) triplets.
inline ija from_triplets(int32_t n, std::vector<triplet>& t) {
  for (auto& [i, j, v] : t)
    if (i > j) std::swap(i, j);
  std::sort(t.begin(), t.end(), [](const triplet& x, const triplet& y) {
    const auto& [xi, xj, xv] = x;
    const auto& [yi, yj, yv] = y;
    return xi != yi ? xi < yi : xj < yj;
  });
  ija m;
  m.n = n;
  m.ia.assign(static_cast<size_t>(n) + 1, 0);
  for (size_t k = 0; k < t.size();) {
    auto [i, j, v] = t[k];
    size_t q = k + 1;
    while (q < t.size() && std::get<0>(t[q]) == i && std::get<1>(t[q]) == j) v += std::get<2>(t[q++]);
    m.ja.push_back(j);
    m.a.push_back(v);
    ++m.ia[i];
    k = q;
  }
  int32_t pos = 1;
  for (int32_t i = 0; i <= n; ++i) {
    const int32_t c = i < n ? m.ia[i + 1] : 0;
    m.ia[i] = pos;
    pos += c;
  }
  m.nel = static_cast<int32_t>(m.ja.size());
  return m;
}

// Henderson's contributions, without inbreeding, of animal a with sire s and
// dam d (0 unknown) to the A-inverse.
inline void add_henderson(std::vector<triplet>& t, int32_t a, int32_t s, int32_t d) {
  const double alpha = (s && d) ? 2.0 : (s || d) ? 4.0 / 3.0 : 1.0;
  const int32_t idx[3] = {a, s, d};
  const double c[3] = {1.0, -0.5, -0.5};
  for (int x = 0; x < 3; ++x)
    for (int y = x; y < 3; ++y)
      if (idx[x] && idx[y]) t.emplace_back(idx[x], idx[y], alpha * c[x] * c[y]);
}

// Henderson's rules without inbreeding on a herd-structured pedigree: dams
// from the recent animals of the same herd, sires mostly from a pool of
// widely used bulls, a fifth of the parents unknown.
inline ija pedigree_ainverse(int32_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<triplet> t;
  t.reserve(static_cast<size_t>(n) * 6);
  const int32_t herds = std::max(1, n / 400);
  std::vector<std::vector<int32_t>> recent(static_cast<size_t>(herds));
  std::vector<int32_t> bulls;
  for (int32_t i = 1; i <= n; ++i) {
    auto& herd = recent[g() % static_cast<unsigned>(herds)];
    int32_t s = 0, d = 0;
    if (!herd.empty() && g() % 5 != 0) d = herd[g() % herd.size()];
    if (!bulls.empty() && g() % 5 != 0) s = bulls[g() % bulls.size()];
    if (d == s) d = 0;
    add_henderson(t, i, s, d);
    herd.push_back(i);
    if (herd.size() > 60) herd.erase(herd.begin());
    if (g() % 400 == 0) {
      bulls.push_back(i);
      if (bulls.size() > 300) bulls.erase(bulls.begin());
    }
  }
  return from_triplets(n, t);
}

inline ija laplacian3d(int32_t m) {
  const int32_t n = m * m * m;
  std::vector<triplet> t;
  auto id = [m](int x, int y, int z) { return 1 + x + m * (y + m * z); };
  for (int z = 0; z < m; ++z)
    for (int y = 0; y < m; ++y)
      for (int x = 0; x < m; ++x) {
        const int32_t i = id(x, y, z);
        t.emplace_back(i, i, 6.0);
        if (x + 1 < m) t.emplace_back(i, id(x + 1, y, z), -1.0);
        if (y + 1 < m) t.emplace_back(i, id(x, y + 1, z), -1.0);
        if (z + 1 < m) t.emplace_back(i, id(x, y, z + 1), -1.0);
      }
  return from_triplets(n, t);
}

// A-inverse of a renumbered pedigree file ("animal sire dam", 0 unknown).
inline ija pedigree_file_ainverse(const std::string& path) {
  std::ifstream in(path);
  std::vector<triplet> t;
  int32_t n = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    int32_t a = 0, s = 0, d = 0;
    if (!(ls >> a >> s >> d) || a < 1) continue;
    if (d == s) d = 0;
    n = std::max({n, a, s, d});
    add_henderson(t, a, s, d);
  }
  return from_triplets(n, t);
}

// 2-D grid Laplacian (5-point) of side m, diagonal 4.
inline ija laplacian2d(int32_t m) {
  const int32_t n = m * m;
  std::vector<triplet> t;
  t.reserve(static_cast<size_t>(n) * 3);
  for (int y = 0; y < m; ++y)
    for (int x = 0; x < m; ++x) {
      const int32_t i = 1 + x + m * y;
      t.emplace_back(i, i, 4.0);
      if (x + 1 < m) t.emplace_back(i, i + 1, -1.0);
      if (y + 1 < m) t.emplace_back(i, i + m, -1.0);
    }
  return from_triplets(n, t);
}

// The A-inverse plus B = I + (0.5 / K) 1 1' over its last K animals.
inline ija add_dense_block(const ija& m, int32_t K) {
  const int32_t n = m.n;
  K = std::min(K, n);
  const int32_t first = n - K + 1;
  ija r;
  r.n = n;
  r.ia.assign(1, 1);
  for (int32_t i = 1; i <= n; ++i) {
    if (i < first) {
      for (int32_t k = m.ia[i - 1]; k < m.ia[i]; ++k) {
        r.ja.push_back(m.ja[k - 1]);
        r.a.push_back(m.a[k - 1]);
      }
    } else {
      const size_t base = r.ja.size();
      for (int32_t j = i; j <= n; ++j) {
        r.ja.push_back(j);
        r.a.push_back(j == i ? 1.0 + 0.5 / K : 0.5 / K);
      }
      for (int32_t k = m.ia[i - 1]; k < m.ia[i]; ++k)
        r.a[base + static_cast<size_t>(m.ja[k - 1] - i)] += m.a[k - 1];
    }
    r.ia.push_back(static_cast<int32_t>(r.ja.size()) + 1);
  }
  r.nel = static_cast<int32_t>(r.ja.size());
  return r;
}

// The matrix a benchmark names: lap3d:M, grid2d:M, ped:N (random pedigree),
// pedfile:FILE, mme:N:K or mmefile:FILE:K (that A-inverse plus a dense block
// over its last K animals). An unknown name ends the benchmark.
inline ija matrix_by_name(const std::string& spec) {
  auto field = [&](int k) {
    size_t p = 0;
    for (int i = 0; i < k; ++i) p = spec.find(':', p) + 1;
    const size_t e = spec.find(':', p);
    return spec.substr(p, e == std::string::npos ? std::string::npos : e - p);
  };
  const std::string kind = field(0);
  if (kind == "lap3d") return laplacian3d(std::stoi(field(1)));
  if (kind == "grid2d") return laplacian2d(std::stoi(field(1)));
  if (kind == "ped") return pedigree_ainverse(std::stoi(field(1)), 7);
  if (kind == "pedfile") return pedigree_file_ainverse(field(1));
  if (kind == "mme") return add_dense_block(pedigree_ainverse(std::stoi(field(1)), 7), std::stoi(field(2)));
  if (kind == "mmefile") return add_dense_block(pedigree_file_ainverse(field(1)), std::stoi(field(2)));
  orvex::runtime::write_list(orvex::runtime::kStdoutUnit, "unknown matrix " + spec);
  std::exit(1);
}

// OpenMP's waiting threads spin by default; on a shared machine a peer's fixed
// team then spins against the load. The solver benchmarks run with passive
// waits: the program starts itself again with them (once).
inline void restart_with_passive_waits(int argc, char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") == nullptr && argc > 0) {
    setenv("OMP_WAIT_POLICY", "passive", 1);
    execv("/proc/self/exe", argv);
  }
}

// One thread count for the run, OpenMP's default team and OpenBLAS.
inline void set_all_threads(int threads) {
  orvex::runtime::set_run_threads(threads);
  omp_set_num_threads(threads);
  openblas_set_num_threads(threads);
}

}  // namespace orvex::bench
