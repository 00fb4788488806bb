// Supernodal layouts of random symmetric matrices for the factorization
// tests: the symbolic building blocks under a given order, the values stored
// into the factor storage, and the dense matrices read back from it.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <span>
#include <vector>

#include "runtime/blas_lapack.h"
#include "supernodal/snll_factor.h"
#include "supernodal/sx2_positions.h"
#include "supernodal/symbolic_rows.h"
#include "supernodal/symbolic_supernodes.h"

namespace orvex::supernodal::testing {

// The dense reference computations run their BLAS on one thread: a loaded
// machine makes a team's waits cost more than the work.
struct OneBlasThread {
  int saved = omp_get_max_threads();
  OneBlasThread() { omp_set_num_threads(1); }
  ~OneBlasThread() { omp_set_num_threads(saved); }
  OneBlasThread(const OneBlasThread&) = delete;
  OneBlasThread& operator=(const OneBlasThread&) = delete;
};

// A symmetric matrix: its dense lower triangle (column major, n x n) and the
// upper-triangle pattern in compressed rows (1-based) that the analysis reads.
struct SymMatrix {
  int32_t n = 0;
  std::vector<double> dense;  // full symmetric, column major
  std::vector<int32_t> ia{1};
  std::vector<int32_t> ja;
  std::vector<double> a;
  double& at(int32_t i, int32_t j) { return dense[static_cast<size_t>(j) * n + i]; }
  double at(int32_t i, int32_t j) const { return dense[static_cast<size_t>(j) * n + i]; }
};

// Builds the compressed upper rows from the dense matrix's nonzeros (and every diagonal).
inline void compress(SymMatrix& m) {
  m.ia.assign(1, 1);
  m.ja.clear();
  m.a.clear();
  for (int32_t i = 0; i < m.n; ++i) {
    for (int32_t j = i; j < m.n; ++j)
      if (j == i || m.at(i, j) != 0.0) {
        m.ja.push_back(j + 1);
        m.a.push_back(m.at(i, j));
      }
    m.ia.push_back(static_cast<int32_t>(m.ja.size()) + 1);
  }
}

// Random SPD: the given off-diagonal pattern with values in [-1, 1], each
// diagonal the row's absolute sum plus one.
inline SymMatrix random_spd(int32_t n, const std::vector<std::pair<int32_t, int32_t>>& edges, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  SymMatrix m;
  m.n = n;
  m.dense.assign(static_cast<size_t>(n) * n, 0.0);
  for (auto [i, j] : edges) {
    if (i == j) continue;
    const double v = u(gen);
    m.at(i, j) = m.at(j, i) = v;
  }
  for (int32_t i = 0; i < n; ++i) {
    double s = 1.0;
    for (int32_t j = 0; j < n; ++j)
      if (j != i) s += std::fabs(m.at(i, j));
    m.at(i, i) = s;
  }
  compress(m);
  return m;
}

inline std::vector<std::pair<int32_t, int32_t>> random_edges(int32_t n, double density, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i + 1; j < n; ++j)
      if (u(gen) < density) e.emplace_back(i, j);
  return e;
}

// A connected graph Laplacian of order n (rank n - 1): a path through all
// vertices plus random edges of the given density.
inline SymMatrix connected_laplacian(int32_t n, double density, unsigned seed) {
  SymMatrix m;
  m.n = n;
  m.dense.assign(static_cast<size_t>(n) * n, 0.0);
  std::vector<std::pair<int32_t, int32_t>> e = random_edges(n, density, seed);
  for (int32_t i = 0; i + 1 < n; ++i) e.emplace_back(i, i + 1);
  for (auto [i, j] : e) {
    if (m.at(i, j) != 0.0) continue;
    m.at(i, j) = m.at(j, i) = -1.0;
    m.at(i, i) += 1.0;
    m.at(j, j) += 1.0;
  }
  compress(m);
  return m;
}

// Independent sparse blocks joined by a few dense border rows at the end:
// a wide supernodal tree with many independent subtrees.
inline std::vector<std::pair<int32_t, int32_t>> forest_edges(int32_t blocks, int32_t size, int32_t border,
                                                             unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::pair<int32_t, int32_t>> e;
  const int32_t n = blocks * size + border;
  for (int32_t k = 0; k < blocks; ++k)
    for (int32_t i = 0; i < size; ++i)
      for (int32_t j = i + 1; j < size; ++j)
        if (u(gen) < 3.0 / size) e.emplace_back(k * size + i, k * size + j);
  for (int32_t i = blocks * size; i < n; ++i) {
    for (int32_t j = 0; j < blocks * size; ++j)
      if (u(gen) < 0.01) e.emplace_back(j, i);
    for (int32_t j = i + 1; j < n; ++j) e.emplace_back(i, j);
  }
  return e;
}

// The analysed structure in natural order.
struct Layout {
  int32_t n = 0, ns = 0;
  int64_t b = 256;
  std::vector<int32_t> snode, sol2snode, BSUB, snode_etree;
  std::vector<int64_t> XBSUB, EXTLNZ;
  int64_t nLNZ = 0;
  Sx2Factor view() const {
    Sx2Factor s;
    s.n = n;
    s.ns = ns;
    s.b = b;
    s.snode = snode.data();
    s.sol2snode = sol2snode.data();
    s.XBSUB = XBSUB.data();
    s.BSUB = BSUB.data();
    s.EXTLNZ = EXTLNZ.data();
    return s;
  }
};

inline Layout analyse(const SymMatrix& m, int32_t b) {
  const int32_t n = m.n;
  std::vector<int32_t> iperm(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) iperm[i] = i + 1;
  Layout r;
  r.n = n;
  r.b = b;
  std::vector<int32_t> parent(static_cast<size_t>(n), 0);
  find_tree<int32_t>(n, m.ia.data(), m.ja.data(), iperm.data(), parent.data());
  std::vector<int64_t> sp;
  std::vector<int32_t> si;
  find_permuted_structure2<int32_t>(n, m.ia.data(), m.ja.data(), iperm.data(), sp, si);
  sort_matrix_indices(n, sp, si);
  std::vector<int64_t> colcnt(static_cast<size_t>(n), 0);
  std::vector<row_index_record> records(static_cast<size_t>(n));
  int32_t nown = 0;
  int64_t nstored = 0;
  find_row_indices_compressed(n, sp, si, parent.data(), colcnt.data(), records, nown, nstored);
  r.ns = count_maximal_supernodes(n, parent.data(), colcnt.data());
  r.snode.assign(static_cast<size_t>(r.ns) + 1, 0);
  find_maximal_supernode(n, parent.data(), colcnt.data(), r.snode.data());
  r.snode_etree.assign(static_cast<size_t>(r.ns), 0);
  find_snode_parents(parent.data(), r.ns, r.snode.data(), r.snode_etree.data());
  const FactorSizes sz = factor_storage_sizes(colcnt.data(), r.ns, r.snode.data(), b);
  r.nLNZ = sz.nLNZ;
  r.EXTLNZ.assign(static_cast<size_t>(r.ns) + 1, 0);
  r.XBSUB.assign(static_cast<size_t>(r.ns) + 1, 0);
  r.BSUB.assign(static_cast<size_t>(sz.nBSUB), 0);
  r.sol2snode.assign(static_cast<size_t>(n), 0);
  set_supernode_storage(n, colcnt.data(), r.ns, r.snode.data(), r.EXTLNZ.data(), r.XBSUB.data(), r.BSUB.data(),
                        r.sol2snode.data(), b, records);
  return r;
}

// The lower triangle of m stored into a fresh factor storage.
inline std::vector<double> load(const Layout& l, const SymMatrix& m) {
  std::vector<double> ELNZ(static_cast<size_t>(l.EXTLNZ[l.ns] - 1), 0.0);
  for (int32_t i = 1; i <= m.n; ++i)
    for (int32_t k = m.ia[i - 1]; k < m.ia[i]; ++k) {
      const int32_t j = m.ja[k - 1];
      const int64_t p = sx2_element_position(std::max(i, j), std::min(i, j), l.n, l.snode, l.sol2snode, l.XBSUB,
                                             l.BSUB, l.EXTLNZ, l.b);
      if (p > 0) ELNZ[static_cast<size_t>(p - 1)] = m.a[k - 1];
    }
  return ELNZ;
}

// The factor read back as a dense lower triangle (column major).
inline std::vector<double> unload(const Layout& l, std::span<const double> ELNZ) {
  const int32_t n = l.n;
  std::vector<double> L(static_cast<size_t>(n) * n, 0.0);
  for (int32_t s = 1; s <= l.ns; ++s) {
    const int64_t f = l.snode[s - 1], w = l.snode[s] - f, r = l.XBSUB[s] - l.XBSUB[s - 1];
    const double* D = ELNZ.data() + (l.EXTLNZ[s - 1] - 1);
    const bool packed = panel_packed(w, r, l.b);
    const int64_t K = (w + l.b - 1) / l.b;
    for (int64_t c = 0; c < w; ++c) {
      for (int64_t i = c; i < w; ++i)
        L[static_cast<size_t>((f - 1 + c) * n + f - 1 + i)] = packed ? D[panel_offset(i, c, K, l.b)] : D[c * w + i];
      for (int64_t m = 0; m < r; ++m) {
        const int32_t row = l.BSUB[static_cast<size_t>(l.XBSUB[s - 1] - 1 + m)];
        L[static_cast<size_t>((f - 1 + c) * n + row - 1)] = D[w * w + c * r + m];
      }
    }
  }
  return L;
}

// ||R - L D L'||_F / ||A||_F for the dense factor L (D on its diagonal when
// ldl) and R the matrix in the factor's order.
inline double rebuild_residual(std::vector<double> R, const std::vector<double>& A, std::vector<double> L,
                               int32_t n, bool ldl) {
  std::vector<double> B(L);
  if (ldl) {
    for (int32_t c = 0; c < n; ++c) {
      const double d = L[static_cast<size_t>(c) * n + c];
      L[static_cast<size_t>(c) * n + c] = 1.0;
      for (int32_t i = c; i < n; ++i) B[static_cast<size_t>(c) * n + i] = L[static_cast<size_t>(c) * n + i] * d;
    }
  }
  const BlasInt nn = n;
  const double m1 = -1.0, p1 = 1.0;
  const OneBlasThread one;
  dgemm_("N", "T", &nn, &nn, &nn, &m1, B.data(), &nn, L.data(), &nn, &p1, R.data(), &nn, 1, 1);
  double num = 0.0, den = 0.0;
  for (size_t k = 0; k < R.size(); ++k) {
    num += R[k] * R[k];
    den += A[k] * A[k];
  }
  return std::sqrt(num / den);
}

}  // namespace orvex::supernodal::testing
