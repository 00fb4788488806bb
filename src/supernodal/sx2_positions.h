// Positions inside the supernodal factor storage: where element (r, c) lies,
// where each column's diagonal lies inside its supernode's block, and the
// relative indices that place one supernode's rows in another's structure.
// Offsets inside a block are 64-bit: a dense root may hold more than 2^31 values.
#pragma once

#include <cstdint>
#include <vector>

#include "supernodal/sx2_factor.h"

namespace orvex::supernodal {

// Position (1-based, in ELNZ) of element (r, c), r >= c, of the factor whose
// structure the arrays describe (1-based contents, stored from element 0;
// b is the panel size). 0 when the structure does not hold it: r < c, r or c
// outside 1..n, a row below a column block that is not in the supernode's
// row list, or a row or column beyond a panel-packed block's width.
int64_t sx2_element_position(int32_t r, int32_t c, int32_t n, const std::vector<int32_t>& snode,
                             const std::vector<int32_t>& sol2snode, const std::vector<int64_t>& XBSUB,
                             const std::vector<int32_t>& BSUB, const std::vector<int64_t>& EXTLNZ, int64_t b);
// The same on a factor (f.n, f.b), inside the lengths it holds.
int64_t sx2_element_position(const Sx2Factor& f, int32_t r, int32_t c);

// a / b rounded up, for positive b.
inline int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// True when a supernode of width w with nb rows below its diagonal block is
// stored panel-packed for panel size b.
inline bool panel_packed(int64_t w, int64_t nb, int64_t b) { return nb < 1 && w > b; }

// Fills EXIDIAG (column c at element c-1) for the columns of supernodes
// 1..ns: the diagonal's position counted from the start of its block. n and
// EXTLNZ are not used. Columns or supernodes outside the arrays given are
// skipped, so a damaged structure never leads outside them.
void find_diagonal_positions(int32_t n, const std::vector<int64_t>& EXTLNZ, const std::vector<int64_t>& XBSUB,
                             int64_t b, int32_t ns, const std::vector<int32_t>& snode,
                             std::vector<int64_t>& EXIDIAG);
// The same walk over a factor whose arrays hold its f.ns supernodes (f.b,
// f.snode and f.XBSUB read).
void find_diagonal_positions(const Sx2Factor& f, std::vector<int64_t>& EXIDIAG);

// The diagonal positions inside one panel-packed block of width w, kk panels
// of size b: positions[k] for local column k. Nothing when w or kk < 1.
void panel_packed_diagonal_positions(int64_t w, int64_t kk, int64_t b, int64_t* positions);

// d[i] = block(i, i) of an n x n block with leading dimension n.
void copy_dense_diagonal(int64_t n, const double* block, double* d);

// Relative indices of the rows rows[0..n-1] in a target structure. Each
// returns 0 when every row was placed and 1 at the first row it cannot place
// (ridx is then complete only before that row); the caller turns that into
// its own status.
// Against the whole target list targets[0..m-1]: ridx = j (1-based). m < 1: nothing written, 0.
int set_relative_indices(int32_t n, const int32_t* rows, int32_t m, const int32_t* targets, int32_t* ridx);
// Against the target's columns f..f+w-1 (ridx = row - f + 1), then its rows
// below (ridx = w + j), by linear scans. With m < 1 a row outside the columns
// is left unset.
int set_relative_indices1(int32_t n, const int32_t* rows, int32_t f, int32_t w, int32_t m, const int32_t* targets,
                          int32_t* ridx);
// The same by bisection, both lists ascending, each search starting after the
// previous find.
int set_relative_indices2(int32_t n, const int32_t* rows, int32_t f, int32_t w, int32_t m, const int32_t* targets,
                          int32_t* ridx);
// set_relative_indices2 for the rows below supernode K against supernode J.
int set_relative_indices2_b(const std::vector<int64_t>& XBSUB, const std::vector<int32_t>& BSUB,
                            const std::vector<int32_t>& snode, int32_t J, int32_t K, int32_t* ridx);

}  // namespace orvex::supernodal
