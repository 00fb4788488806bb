// Reading and writing single elements of the supernodal factor storage,
// loading a matrix into it and exporting the stored factor in compressed
// rows (column j of L as row j of its transpose, diagonal first).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "supernodal/sx2_factor.h"

namespace orvex::supernodal {

// Value of factor element (i, j) of the factor (order f.n, panel size f.b);
// position receives its position in ELNZ (0 when the storage does not hold
// it or it lies beyond the values held; 0.0 returned).
double get_sx2_factor_element(const Sx2Factor& f, int64_t i, int64_t j, int64_t& position);
// Stores value at element (i, j) of the values ELNZ laid out as f; an element
// the storage does not hold (a panel-packed block's padding included) gives
// position 0 and changes nothing.
void set_sx2_factor_element(const Sx2Factor& f, std::span<double> ELNZ, int64_t i, int64_t j, int64_t& position,
                            double value);

// The same on the state at status 30 or more (below: 0.0, nothing stored,
// position 0). A position beyond 4 bytes is given as -1.
double vurl_get_factor_element(int64_t i, int64_t j, int32_t* position = nullptr);
void vurl_set_factor_element(int64_t i, int64_t j, double value, int32_t* position = nullptr);

// Loads the matrix (upper triangle, caller's numbering, the ordered one) into
// the factor storage, constrained equations as unit rows and columns.
// status: 0, 3 (below status 20), 4 (n or nnz differ), 5 (a malformed ia, a
// column outside 1..n: nothing changed; an entry outside the structure: the
// storage holds the entries stored before it). Afterwards the status word is
// 20: loaded values are no factor.
void load_matrix_to_sx2(int32_t n, const int32_t* ia, const int32_t* ja, const double* a, int32_t& status);
void load_matrix_to_sx2_ia8(int32_t n, const int64_t* ia, const int32_t* ja, const double* a, int32_t& status);

// Export workers: ia gets f.n + 1 pointers, ja and a the effective entries
// (the effective_entries word) in factor order; the masked ones write 0.0
// for rows flagged in f.iszero.
void export_sx2_factor(const Sx2Factor& f, int32_t* ia, int32_t* ja, double* a);
void export_sx2_factor_masked(const Sx2Factor& f, int32_t* ia, int32_t* ja, double* a);
void export_sx2_factor_ia8(const Sx2Factor& f, int64_t* ia, int32_t* ja, double* a);
void export_sx2_factor_masked_ia8(const Sx2Factor& f, int64_t* ia, int32_t* ja, double* a);

// The state's factor in compressed rows (status 20 or more; below, the
// arrays are untouched). Masked (the default) at status 30 or more. The
// 4-byte form writes nothing when the entry count does not fit its pointers.
void vurl_export_factor(int32_t* ia, int32_t* ja, double* a, std::optional<bool> mask_constrained = std::nullopt);
void vurl_export_factor_ia8(int64_t* ia, int32_t* ja, double* a,
                            std::optional<bool> mask_constrained = std::nullopt);

}  // namespace orvex::supernodal
