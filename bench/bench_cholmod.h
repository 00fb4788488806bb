// CHOLMOD as the reference of the sparse benchmarks (only when the build found it).
#pragma once

#ifdef ORVEX_HAVE_CHOLMOD
#include <cholmod.h>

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

}  // namespace orvex::bench
#endif
