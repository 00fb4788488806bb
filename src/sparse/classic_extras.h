// Small routines of the classic sparse package that nothing in the system
// calls: an empty-row check, the factor export from separate arrays, a
// transpose and the regrouping of matrix elements by a ranking of the nodes.
#pragma once

#include <cstdint>
#include <span>

namespace orvex::sparse {

// Counts the stored elements whose column differs from their row and returns
// that count; when rows without any stored element exist, writes one
// list-directed line "WARNING! ", their count, " empty rows" on `unit`.
// ia: n+1 pointers from 1; ja: column of each element.
int64_t check_empty_rows(int32_t n, std::span<const int32_t> ia, std::span<const int32_t> ja, int unit);

// The factor D + L' in elimination order as compressed rows, from the
// factor's own arrays (each given from its first element): ia gets n+1
// pointers, ja and a n + (number of factor entries) elements.
void qorda_export_factor_arrays(int32_t n, const int32_t* xlnz, const int32_t* xnzsub, const int32_t* nzsub,
                                const double* diag, const double* lnz, int32_t* ia, int32_t* ja, double* a);

// Column-compressed copy (iat, jat, at) of an n x n compressed-row matrix:
// per column, the rows in increasing order with their values. counters: n
// work entries. For n <= 0 only iat[0] = 1.
void qorda_transpose(std::span<const int32_t> ia, std::span<const int32_t> ja, std::span<const double> a,
                     std::span<int32_t> iat, std::span<int32_t> jat, std::span<double> at,
                     std::span<int32_t> counters, int32_t n);

// Regroups the elements of a symmetric matrix stored once per pair: every
// element (row l, column c) goes to the group of the endpoint with the smaller
// rank and `ja` names the other endpoint; ia becomes the group pointers and
// the elements (ja, values) are moved in place, keeping their previous order
// within a group. counters: n entries, destinations: one per element (work).
void qorda_sort_by_rank(int32_t n, std::span<const int32_t> rank, std::span<int32_t> ia, std::span<int32_t> ja,
                        std::span<double> values, std::span<int32_t> counters, std::span<int32_t> destinations);

}  // namespace orvex::sparse
