// Products, quadratic and bilinear forms, forward substitution and traces of
// products on sparse symmetric matrices held as plain compressed rows (row
// pointers ia, column indices ja, values a; each off-diagonal pair stored once).
// Every routine has a twin with 8-byte row pointers; a failed size check
// prints the routine's "size mismatch" message and stops the program.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/matrix_ref.h"

namespace orvex::sparse {

using IA4 = runtime::VectorRef<const int32_t>;
using IA8 = runtime::VectorRef<const int64_t>;
using JA = runtime::VectorRef<const int32_t>;
using VA = runtime::VectorRef<const double>;

// y = A x (n values); n must equal the length of x.
std::vector<double> vurl_matmul(int n, IA4 ia, JA ja, VA a, VA x);
std::vector<double> vurl_matmul_ia8(int n, IA8 ia, JA ja, VA a, VA x);
// x'Ax; n must equal the length of x.
double vurl_quadform(int n, IA4 ia, JA ja, VA a, VA x);
double vurl_quadform_ia8(int n, IA8 ia, JA ja, VA a, VA x);
// x'Ay; n must equal the lengths of x and y.
double vurl_bilinear(int n, IA4 ia, JA ja, VA a, VA x, VA y);
double vurl_bilinear_ia8(int n, IA8 ia, JA ja, VA a, VA x, VA y);
// The forms over the rows row_first, row_first+s, .. and the columns col_first+k*s
// in [col_first, col_last]; x and y are read at the matrix indices, every one
// of which is checked against its vector (and every row against ia).
double vurl_quadform_subset(int n, IA4 ia, JA ja, VA a, VA x, int row_first, int col_first, int row_last,
                            int col_last, std::optional<int> stride = {});
double vurl_quadform_subset_ia8(int n, IA8 ia, JA ja, VA a, VA x, int row_first, int col_first, int row_last,
                                int col_last, std::optional<int> stride = {});
double vurl_bilinear_subset(int n, IA4 ia, JA ja, VA a, VA x, VA y, int row_first, int col_first, int row_last,
                            int col_last, std::optional<int> stride = {});
double vurl_bilinear_subset_ia8(int n, IA8 ia, JA ja, VA a, VA x, VA y, int row_first, int col_first, int row_last,
                                int col_last, std::optional<int> stride = {});
// Solves U'z = x in place for an upper factor stored by rows, diagonal first;
// with the root flag, U = D^(1/2) U1 (x ends as D^(-1/2) z of U1'z = x).
void sparse_forward_solve(int n, IA4 ia, JA ja, VA a, runtime::VectorRef<double> x, std::optional<int> root = {});
void sparse_forward_solve_ia8(int n, IA8 ia, JA ja, VA a, runtime::VectorRef<double> x,
                              std::optional<int> root = {});

// trace(A B) with B(p, q) = C(row_first + (p-1)s, col_first + (q-1)s), both
// matrices upper-stored; ranges must hold nA*s indices.
double vurl_trace_ac(int nA, IA4 iaA, JA jaA, VA aA, int nC, IA4 iaC, JA jaC, VA aC, int row_first, int col_first,
                     int row_last, int col_last, std::optional<int> stride = {});
double vurl_trace_ac_ia8(int nA, IA8 iaA, JA jaA, VA aA, int nC, IA8 iaC, JA jaC, VA aC, int row_first,
                         int col_first, int row_last, int col_last, std::optional<int> stride = {});
// Sum of C(r, r) for r = first, first+s, .. up to last.
double vurl_trace_ac_diag(int nC, IA4 iaC, JA jaC, VA aC, int first, int last, std::optional<int> stride = {});
double vurl_trace_ac_diag_ia8(int nC, IA8 iaC, JA jaC, VA aC, int first, int last, std::optional<int> stride = {});

}  // namespace orvex::sparse
