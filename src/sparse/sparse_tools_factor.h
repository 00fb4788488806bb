// Tools on the arrays of the supernodal factor storage, all passed as
// arguments: positions of the panel-packed layout, loading a compressed-row
// matrix into the value array and reading it back, export of the factor to
// compressed rows, checks against a matrix, the sparse-inverse dump files and
// the pattern picture. Supernode s covers columns snode(s) .. snode(s+1)-1,
// its rows below the diagonal block are BSUB(XBSUB(s) .. XBSUB(s+1)-1) and its
// values start at ELNZ(EXTLNZ(s)); a supernode without rows below and wider
// than the panel size b is stored in packed panels.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/matrix_ref.h"

namespace orvex::sparse {

using I8V = runtime::VectorRef<const int64_t>;
using I4V = runtime::VectorRef<const int32_t>;

// ceiling(m / b).
int32_t panel_count(int32_t m, int32_t b);
// b^2 K(K+1)/2 with K = ceiling(m / b); 0 when K <= 0.
int32_t panel_packed_size(int32_t m, int32_t b);
// (2n - j)(j - 1)/2 + i.
int32_t packed_lower_index(int32_t i, int32_t j, int32_t n);
// Start and leading dimension of panel (rp, cp), both 0 when rp < cp.
void panel_block_start(int32_t K, int32_t b, int32_t rp, int32_t cp, int64_t& start, int32_t& ld);
// Position of (i, j) in a panel-packed block, 0 when it lies above the panels.
void panel_packed_position(int32_t K, int32_t b, int32_t i, int32_t j, int64_t& pos, int32_t& ld);
void panel_packed_position_nocheck(int32_t K, int32_t b, int32_t i, int32_t j, int64_t& pos, int32_t& ld);
void panel_packed_set(double value, double* P, int32_t K, int32_t b, int32_t i, int32_t j);
double panel_packed_get(const double* P, int32_t K, int32_t b, int32_t i, int32_t j);

// The place in ELNZ of the factor element (p, q) (factor order): > 0 found,
// 0 out of range or missing from the storage, -1 outside a panel-packed block.
// Indices outside the arrays count as missing.
int64_t sx2_element_position(int64_t n, int64_t p, int64_t q, I8V EXTLNZ, I8V XBSUB, I4V BSUB, int32_t b,
                             I4V sol2snode, I4V snode, int64_t nlnz);

// Loaders: ELNZ is cleared, then every entry (i, ja(k)) goes to the place of
// (iperm(i), iperm(ja(k))). status 0, or 1 at the first entry without a place
// (the rest stays zero). The _zero variants store unit rows and columns for
// equations flagged in iszero (factor order).
void load_matrix_to_sx2_i8(int64_t n, I8V ia, I8V ja, runtime::VectorRef<const double> a, I8V iperm, I8V EXTLNZ,
                           I8V XBSUB, I4V BSUB, runtime::VectorRef<double> ELNZ, int32_t b, I4V sol2snode,
                           int32_t ns, I4V snode, int32_t& status,
                           runtime::VectorRef<int64_t>* positions = nullptr);
void load_matrix_to_sx2_zero(int64_t n, I4V ia, I4V ja, runtime::VectorRef<const double> a, I4V iperm, I8V EXTLNZ,
                             I8V XBSUB, I4V BSUB, runtime::VectorRef<double> ELNZ, int32_t b, I4V sol2snode,
                             int32_t ns, I4V snode, I4V iszero, int32_t& status,
                             runtime::VectorRef<int64_t>* positions = nullptr);
void load_matrix_to_sx2_zero_ia8(int64_t n, I8V ia, I4V ja, runtime::VectorRef<const double> a, I4V iperm,
                                 I8V EXTLNZ, I8V XBSUB, I4V BSUB, runtime::VectorRef<double> ELNZ, int32_t b,
                                 I4V sol2snode, int32_t ns, I4V snode, I4V iszero, int32_t& status,
                                 runtime::VectorRef<int64_t>* positions = nullptr);
// Read-back of the stored values onto the matrix pattern; status 1 at the first
// entry without a place (its a(k) becomes 0.0).
void get_matrix_from_sx2(int32_t n, I4V ia, I4V ja, runtime::VectorRef<double> a, I4V iperm, I8V EXTLNZ, I8V XBSUB,
                         I4V BSUB, runtime::VectorRef<const double> ELNZ, int32_t b, I4V sol2snode, int32_t ns,
                         I4V snode, int32_t& status, runtime::VectorRef<int64_t>* positions = nullptr);
void get_matrix_from_sx2_i8(int64_t n, I8V ia, I8V ja, runtime::VectorRef<double> a, I8V iperm, I8V EXTLNZ,
                            I8V XBSUB, I4V BSUB, runtime::VectorRef<const double> ELNZ, int32_t b, I4V sol2snode,
                            int32_t ns, I4V snode, int32_t& status,
                            runtime::VectorRef<int64_t>* positions = nullptr);

// Export of L by columns as compressed rows (row j = column j of L, diagonal first).
void export_sx2_to_ija(int32_t n, I8V EXTLNZ, I8V XBSUB, I4V BSUB, runtime::VectorRef<const double> ELNZ, int32_t b,
                       I4V sol2snode, I4V snode, runtime::VectorRef<int32_t> IA, runtime::VectorRef<int32_t> JA,
                       runtime::VectorRef<double> A, std::optional<bool> skip_zeros = {});
void export_sx2_to_ija8(int32_t n, I8V EXTLNZ, I8V XBSUB, I4V BSUB, runtime::VectorRef<const double> ELNZ,
                        int32_t b, I4V sol2snode, I4V snode, runtime::VectorRef<int64_t> IA,
                        runtime::VectorRef<int32_t> JA, runtime::VectorRef<double> A,
                        std::optional<bool> skip_zeros = {});
void export_sx2_to_ija_zero(int32_t n, I8V EXTLNZ, I8V XBSUB, I4V BSUB, runtime::VectorRef<const double> ELNZ,
                            int32_t b, I4V sol2snode, I4V snode, I4V iszero, runtime::VectorRef<int32_t> IA,
                            runtime::VectorRef<int32_t> JA, runtime::VectorRef<double> A,
                            std::optional<bool> skip_zeros = {});
void export_sx2_to_ija8_zero(int32_t n, I8V EXTLNZ, I8V XBSUB, I4V BSUB, runtime::VectorRef<const double> ELNZ,
                             int32_t b, I4V sol2snode, I4V snode, I4V iszero, runtime::VectorRef<int64_t> IA,
                             runtime::VectorRef<int32_t> JA, runtime::VectorRef<double> A,
                             std::optional<bool> skip_zeros = {});
// Entries of every row of L (stored positions, zeros included).
void count_sx2_row_entries(int64_t n, I8V EXTLNZ, I8V XBSUB, I4V BSUB, int32_t b, I4V sol2snode, I4V snode,
                           runtime::VectorRef<int32_t> cnt);

// Counts empty equations, equations whose only entry is a zero diagonal, and
// the entries of the others; a single-entry row off the diagonal stops.
void check_mme_diagonal(int32_t n, const int32_t* ia, I4V ja, runtime::VectorRef<const double> a, int32_t& nempty,
                        int32_t& nzero, int32_t& nother);
// The stored lower-triangular pattern, "o" or "." per position.
void print_sx2_pattern(int64_t n, I8V EXTLNZ, I8V XBSUB, I4V BSUB, runtime::VectorRef<const double> values,
                       int32_t b, I4V sol2snode, I4V snode, std::optional<std::string_view> title = {},
                       std::optional<std::string_view> descriptor = {});
// Reads the stored values onto the matrix pattern and writes every one to
// "spinv.out3" .. "spinv.out6" and "spinv.pos" (units 123 to 127, closed on
// every return). status 1 at the first entry without a place (the files end
// with its records); 2 when a file cannot be opened or written, and then none
// of the five is left behind.
void dump_spinv_files(int64_t n, I8V ia, I8V ja, runtime::VectorRef<double> a, I8V iperm, I8V EXTLNZ, I8V XBSUB,
                      I4V BSUB, runtime::VectorRef<const double> ELNZ, int32_t b, I4V sol2snode, int32_t ns,
                      I4V snode, int32_t& status, runtime::VectorRef<int64_t>* positions = nullptr);
// Compares the storage with the matrix entry by entry; a difference stops.
void check_factor_against_matrix(int64_t n, I8V ia, I8V ja, runtime::VectorRef<const double> a, I8V iperm,
                                 I8V EXTLNZ, I8V XBSUB, I4V BSUB, runtime::VectorRef<const double> ELNZ, int32_t b,
                                 I4V sol2snode, int32_t ns, I4V snode, int32_t& status,
                                 runtime::VectorRef<int64_t>* positions = nullptr);

}  // namespace orvex::sparse
