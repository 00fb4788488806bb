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

// CHOLMOD's view of a symmetric matrix's own arrays (upper triangle in
// compressed rows, read as the lower triangle by columns), without a copy:
// the matrix's indices count from 0 while the view lives and from 1 again
// after. On the largest matrices a copy would be the last gigabytes of
// CHOLMOD's factorization peak. Only for calls that read the matrix
// (analysis, factorization); CHOLMOD must not free it.
class cholmod_view {
 public:
  explicit cholmod_view(orvex::sparse::ija& m) : m_(m) {
    shift(-1);
    A_.nrow = A_.ncol = static_cast<size_t>(m.n);
    A_.nzmax = m.ja.size();
    A_.p = m.ia.data();
    A_.i = m.ja.data();
    A_.x = m.a.data();
    A_.stype = -1;
    A_.itype = CHOLMOD_INT;
    A_.xtype = CHOLMOD_REAL;
    A_.dtype = CHOLMOD_DOUBLE;
    A_.sorted = 0;
    A_.packed = 1;
  }
  ~cholmod_view() { shift(1); }
  cholmod_view(const cholmod_view&) = delete;
  cholmod_view& operator=(const cholmod_view&) = delete;
  cholmod_sparse* get() { return &A_; }

 private:
  void shift(int32_t by) {
    for (int32_t& v : m_.ia) v += by;
    for (int32_t& v : m_.ja) v += by;
  }
  orvex::sparse::ija& m_;
  cholmod_sparse A_{};
};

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
