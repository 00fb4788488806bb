// CHOLMOD as the reference of the sparse benchmarks (only when the build found it).
#pragma once

#ifdef ORVEX_HAVE_CHOLMOD
#include <cholmod.h>

#include <cstdint>
#include <vector>

#include "sparse/storage_types.h"

namespace orvex::bench {

// A symmetric matrix held as its upper triangle in compressed rows, given to
// CHOLMOD as the same numbers read by columns: its lower triangle.
inline cholmod_sparse* cholmod_from_upper_rows(const orvex::sparse::ija& m, cholmod_common* c) {
  cholmod_sparse* A = cholmod_allocate_sparse(m.n, m.n, m.nel, 0, 1, -1, CHOLMOD_REAL, c);
  auto* p = static_cast<int*>(A->p);
  auto* i = static_cast<int*>(A->i);
  auto* x = static_cast<double*>(A->x);
  for (int32_t k = 0; k <= m.n; ++k) p[k] = m.ia[k] - 1;
  for (int32_t k = 0; k < m.nel; ++k) {
    i[k] = m.ja[k] - 1;
    x[k] = m.a[k];
  }
  return A;
}

// The pattern of an upper triangle in compressed rows (1-based ia, ja), given
// to CHOLMOD as its lower triangle by columns.
inline cholmod_sparse* cholmod_pattern_from_upper_rows(int32_t n, const int32_t* ia, const int32_t* ja,
                                                       cholmod_common* c) {
  const auto nnz = static_cast<size_t>(ia[n] - 1);
  cholmod_sparse* A = cholmod_allocate_sparse(n, n, nnz, 0, 1, -1, CHOLMOD_PATTERN, c);
  auto* p = static_cast<int*>(A->p);
  auto* i = static_cast<int*>(A->i);
  for (int32_t k = 0; k <= n; ++k) p[k] = ia[k] - 1;
  for (size_t k = 0; k < nnz; ++k) i[k] = ja[k] - 1;
  return A;
}

// The options of an analysis with the order given and kept (no
// post-order), simplicial or supernodal; the order as CHOLMOD counts (from 0).
inline std::vector<int> cholmod_given_order(const std::vector<int32_t>& perm, int supernodal, cholmod_common* c) {
  c->nmethods = 1;
  c->method[0].ordering = CHOLMOD_GIVEN;
  c->postorder = 0;
  c->supernodal = supernodal;
  std::vector<int> p0(perm.size());
  for (size_t k = 0; k < perm.size(); ++k) p0[k] = perm[k] - 1;
  return p0;
}

}  // namespace orvex::bench
#endif
