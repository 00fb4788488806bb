// Small compressed-row utilities: gathers and scatters through an index
// vector, zeroing of flagged rows or columns, element lookup, structure checks,
// adjacency-graph and permuted-structure builders, counts and pointers.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/matrix_ref.h"

namespace orvex::sparse {

// y(k) = x(idx(k)), k = 1..n.
void gather_by_index(int n, runtime::VectorRef<const int32_t> idx, runtime::VectorRef<const double> x,
                     runtime::VectorRef<double> y);
// x(idx(k)) = y(k), k = 1..n.
void scatter_by_index(int n, runtime::VectorRef<const int32_t> idx, runtime::VectorRef<const double> y,
                      runtime::VectorRef<double> x);
// bycol: B(1..m, idx(i)) = A(1..m, i); else B(idx(i), 1..m) = A(i, 1..m); i = 1..n.
void scatter_rows_or_columns(bool bycol, int n, int m, runtime::VectorRef<const int32_t> idx,
                             runtime::MatrixRef<const double> A, runtime::MatrixRef<double> B);
// The same on contiguous arrays of leading dimension ld (bycol copies ld rows).
void scatter_rows_or_columns_ld(bool bycol, int n, int ld, int mcol, runtime::VectorRef<const int32_t> idx,
                                const double* A, double* B);
// Zeroes column i (bycol) or row i of A for every flagged i.
void zero_flagged_rows_or_columns(bool bycol, int n, int m, double* A, int ld,
                                  runtime::VectorRef<const int32_t> flag);

// Value of (i, j), j >= i, and its position; 0.0 and 0 when absent or j < i.
double ija_get_element(int n, int i, int j, runtime::VectorRef<const int32_t> ia,
                       runtime::VectorRef<const int32_t> ja, runtime::VectorRef<const double> a, int32_t& pos);
double ija8_get_element(int n, int i, int j, runtime::VectorRef<const int64_t> ia,
                        runtime::VectorRef<const int32_t> ja, runtime::VectorRef<const double> a, int64_t& pos);
int32_t ija_find_element(int n, int i, int j, runtime::VectorRef<const int32_t> ia,
                         runtime::VectorRef<const int32_t> ja);
int64_t ija8_find_element(int n, int i, int j, runtime::VectorRef<const int64_t> ia,
                          runtime::VectorRef<const int32_t> ja);
// The first position whose column index is below 1, or 0.
void ija_first_free_slot(int n, runtime::VectorRef<const int32_t> ia, runtime::VectorRef<const int32_t> ja,
                         int32_t& pos);
// 0 when the structure passes, -i for the first bad row, k for the first bad position.
void ija_check_indices(int n, runtime::VectorRef<const int32_t> ia, runtime::VectorRef<const int32_t> ja,
                       int32_t& result);

// Full adjacency graph (no self-loops) of an upper-stored matrix.
void build_graph_ia8_p4(int n, const int64_t* ia, runtime::VectorRef<const int32_t> ja, int32_t* xadj,
                        runtime::VectorRef<int32_t> adjncy, int32_t* stat = nullptr);
// Adjacency graph of the equations with map(v) >= 1, renumbered map(v).
void build_reduced_graph_p8(int n, const int32_t* ia, runtime::VectorRef<const int32_t> ja,
                            runtime::VectorRef<const int32_t> map, runtime::VectorRef<int64_t> xadj,
                            runtime::VectorRef<int32_t> adjncy);
// Upper-triangle structure of the matrix permuted symmetrically by p.
void permute_upper_structure(int n, const int32_t* ia, runtime::VectorRef<const int32_t> ja,
                             runtime::VectorRef<const int32_t> p, int32_t* ia_new,
                             runtime::VectorRef<int32_t> ja_new);
// cnt(k) = number of v(i) == k; returns (and stores in nonpos) the count of v(i) <= 0.
// Values above n are skipped and counted nowhere.
int count_index_occurrences(int n, runtime::VectorRef<const int32_t> v, runtime::VectorRef<int32_t> cnt,
                            int32_t* nonpos = nullptr);
// ptr(1) = 1, ptr(k+1) = ptr(k) + cnt(k).
void counts_to_pointers(int n, int unused, runtime::VectorRef<const int32_t> cnt, runtime::VectorRef<int32_t> ptr);

}  // namespace orvex::sparse
