// The APY blocks of A22 written to units the caller opened (unformatted,
// writable; stream units take raw records, sequential ones framed records),
// so that neither App nor Apy is held whole: App as column records on pp_unit,
// Apy as column records on one unit or as consecutive column blocks on several,
// the diagonal of Ayy on yy_unit. Inputs and columns as in a22_colleau_blocks.h.
#pragma once

#include <cstdint>
#include <span>

#include "singlestep/a22_colleau_blocks.h"

namespace orvex::singlestep {

// Texts of the unit writers, as printed.
inline constexpr const char* kA22BuildingPpPy = " Building A22pp and A22py";
inline constexpr const char* kA22BuildingPp = " Building A22pp";
inline constexpr const char* kA22BuildingPyWith = " Building A22py with ";

// status (not set on entry): 0 done; 1 inputs refused as COMPUTE_APYBLOCK_A22_EX
// refuses them (no unit touched); 2 units refused: two equal, or one not open,
// not unformatted or not writable (no unit rewound or written).
// pp_unit: per core column l one record (l, apy_order(l), App(:, l));
// py_unit: right after it (l, apy_order(l), Apy(l, :)); yy_unit: one real64
// per non-core animal. Records reach the units in column order, and each unit
// ends after the call's records.
void COMPUTE_APYBLOCK_A22_ONEPYFILE_EX(int32_t n_gen, int32_t n_core, std::span<const int32_t> apy_order,
                                       std::span<const int32_t> genotyped_codes, PedigreeTable ped,
                                       std::span<const double> inbreeding, int32_t n_mf,
                                       runtime::MatrixRef<const double> gamma, int32_t pp_unit, int32_t py_unit,
                                       int32_t yy_unit, int32_t& status, double* mean_diag = nullptr,
                                       double* mean_offdiag = nullptr, int32_t num_threads = 1,
                                       int32_t verbosity = 1);

// As the one-file routine, with Apy cut into block_column_ranges(n_nc, m) of the
// m = py_units.size() units, block b one record Apy(:, range b) on py_units(b).
// status 2 also for an empty py_units or two equal entries in it (refused
// before any unit is rewound); pp_unit and yy_unit are rewound as they pass.
void COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(int32_t n_gen, int32_t n_core, std::span<const int32_t> apy_order,
                                         std::span<const int32_t> genotyped_codes, PedigreeTable ped,
                                         std::span<const double> inbreeding, int32_t n_mf,
                                         runtime::MatrixRef<const double> gamma, int32_t pp_unit,
                                         std::span<const int32_t> py_units, int32_t yy_unit, int32_t& status,
                                         double* mean_diag = nullptr, double* mean_offdiag = nullptr,
                                         int32_t num_threads = 1, int32_t verbosity = 1);

// Whether a unit can take the writers' records: open, unformatted, writable.
bool block_unit_writable(int32_t unit);

}  // namespace orvex::singlestep
