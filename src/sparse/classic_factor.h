// Numeric kernels of the classic sparse package on its compressed-subscript
// factor: loading and factorizing with pivot zeroing, solves, products with
// the Cholesky-type factor, determinants and the selected inverse.
#pragma once

#include <cstdint>

namespace orvex::sparse {

// The factor pieces in the work storage. Pointers address the first element
// of each 1-based vector of the package. After the factorization diag(i) holds
// 1/d(i) (0 for a zeroed pivot) and lnz the negated entries of unit L.
struct ClassicFactor {
  int32_t n;
  int32_t* perm;
  int32_t* invp;
  int32_t* xlnz;
  int32_t* xnzsub;
  int32_t* nzsub;
  double* diag;
  double* lnz;
};

// Permuted upper triangle (xa, ja2, a2) of the caller's matrix; its diagonal
// goes to diag. counters: n words.
void qorda_permute_matrix(ClassicFactor& f, const int32_t* ia, const int32_t* ja, const double* a, int32_t* xa,
                          int32_t* ja2, double* a2, int32_t* counters);
// Loads the permuted values into lnz at the factor's structure. temp: n reals.
void qorda_load_values(ClassicFactor& f, const int32_t* xa, const int32_t* ja2, const double* a2, double* temp);
// Left-looking Cholesky with pivot zeroing; returns the number of kept pivots.
int32_t qorda_numeric_factor(ClassicFactor& f, int32_t* link, int32_t* first, double* temp);
// Cholesky columns to the stored L*D*L' form.
void qorda_to_ldl(ClassicFactor& f);

// Solve A y = w in place, new order.
void qorda_solve(const ClassicFactor& f, double* w);
// w := inverse of Lc' times w, Lc = L*D^(1/2).
void qorda_solve_lt(const ClassicFactor& f, double* w);
// w := inverse of Lc times w.
void qorda_solve_l(const ClassicFactor& f, double* w);
// The same for m interleaved vectors, equations k0..n.
void qorda_solve_l_block(const ClassicFactor& f, int32_t m, int32_t k0, double* w);
// w2 := Lc times w1.
void qorda_mult_factor(const ClassicFactor& f, const double* w1, double* w2);
// Product of the kept pivots d(i), and the sum of their logarithms.
double qorda_det(const ClassicFactor& f);
double qorda_logdet(const ClassicFactor& f);

// Elimination tree of the factor: parent(j) = first row subscript of column j.
void qorda_etree(const ClassicFactor& f, int32_t* parent);
// Paths of the elimination tree from the listed nodes towards the roots, each
// node once; xpath(count+1) - 1 nodes in path. mark: n words, all 0 in and out.
// Returns the number of nodes collected.
int32_t qorda_reach(const int32_t* list, int32_t count, int32_t* xpath, int32_t* path, const int32_t* parent,
                    int32_t* mark);
// Solve restricted to the path nodes: forward over path1, backward over path2.
void qorda_sparse_solve(const ClassicFactor& f, const int32_t* path1, const int32_t* xpath1, int32_t n1,
                        const int32_t* path2, const int32_t* xpath2, int32_t n2, double* w);

// Selected inverse in place of the factor, then its elements at the caller's
// positions into a (ia and ja are left as they are). w12: 2n reals of
// scratch; counters: n+1 words; order: nze words.
void qorda_selected_inverse(ClassicFactor& f, double* w12, int32_t* counters, int32_t* order, const int32_t* ia,
                            const int32_t* ja, double* a);

// Selected inverse of the factor held in f (its diag and lnz are replaced by
// inverse elements: pass a copy to keep the factor), written on the full
// symmetric pattern of the input: every diagonal, and both (u, w) and (w, u)
// for each input element, each row ordered by the new order of its columns,
// columns in input numbering. tp: n+1 words, ti: nze words, mark: n words,
// w12: 2n reals. Returns the number of elements; nothing is written when it
// exceeds capacity or the outputs are absent.
int64_t qorda_selected_inverse_keep(ClassicFactor& f, double* w12, int32_t* tp, int32_t* ti, int32_t* mark,
                                    const int32_t* ia, const int32_t* ja, int32_t* ia_out, int32_t* ja_out,
                                    double* a_out, int64_t capacity);

}  // namespace orvex::sparse
