// Small compressed-row utilities: gathers and scatters through an index
// vector, zeroing of flagged rows or columns, element lookup, structure checks,
// adjacency-graph and permuted-structure builders, counts and pointers.
#pragma once

#include <cstdint>
#include <optional>

#include "sparse/sparse_tools_view.h"

namespace orvex::sparse {

// y(k) = x(idx(k)), k = 1..n.
void gather_by_index(int n, View<const int32_t> idx, View<const double> x, View<double> y);
// x(idx(k)) = y(k), k = 1..n.
void scatter_by_index(int n, View<const int32_t> idx, View<const double> y, View<double> x);
// bycol: B(1..m, idx(i)) = A(1..m, i); else B(idx(i), 1..m) = A(i, 1..m); i = 1..n.
void scatter_rows_or_columns(bool bycol, int n, int m, View<const int32_t> idx, MatView<const double> A,
                             MatView<double> B);
// The same on contiguous arrays of leading dimension ld (bycol copies ld rows).
void scatter_rows_or_columns_ld(bool bycol, int n, int ld, int mcol, View<const int32_t> idx, const double* A,
                                double* B);
// Zeroes column i (bycol) or row i of A for every flagged i.
void zero_flagged_rows_or_columns(bool bycol, int n, int m, double* A, int ld, View<const int32_t> flag);

// Value of (i, j), j >= i, and its position; 0.0 and 0 when absent or j < i.
double ija_get_element(int n, int i, int j, View<const int32_t> ia, View<const int32_t> ja,
                       View<const double> a, int32_t& pos);
double ija8_get_element(int n, int i, int j, View<const int64_t> ia, View<const int32_t> ja,
                        View<const double> a, int64_t& pos);
int32_t ija_find_element(int n, int i, int j, View<const int32_t> ia, View<const int32_t> ja);
int64_t ija8_find_element(int n, int i, int j, View<const int64_t> ia, View<const int32_t> ja);
// The first position whose column index is below 1, or 0.
void ija_first_free_slot(int n, View<const int32_t> ia, View<const int32_t> ja, int32_t& pos);
// 0 when the structure passes, -i for the first bad row, k for the first bad position.
void ija_check_indices(int n, View<const int32_t> ia, View<const int32_t> ja, int32_t& result);

// Full adjacency graph (no self-loops) of an upper-stored matrix.
void build_graph_ia8_p4(int n, const int64_t* ia, View<const int32_t> ja, int32_t* xadj, View<int32_t> adjncy,
                        int32_t* stat = nullptr);
// Adjacency graph of the equations with map(v) >= 1, renumbered map(v).
void build_reduced_graph_p8(int n, const int32_t* ia, View<const int32_t> ja, View<const int32_t> map,
                            View<int64_t> xadj, View<int32_t> adjncy);
// Upper-triangle structure of the matrix permuted symmetrically by p.
void permute_upper_structure(int n, const int32_t* ia, View<const int32_t> ja, View<const int32_t> p,
                             int32_t* ia_new, View<int32_t> ja_new);
// cnt(k) = number of v(i) == k; returns (and stores in nonpos) the count of v(i) <= 0.
// Values above n are skipped and counted nowhere.
int count_index_occurrences(int n, View<const int32_t> v, View<int32_t> cnt, int32_t* nonpos = nullptr);
// ptr(1) = 1, ptr(k+1) = ptr(k) + cnt(k).
void counts_to_pointers(int n, int unused, View<const int32_t> cnt, View<int32_t> ptr);

}  // namespace orvex::sparse
