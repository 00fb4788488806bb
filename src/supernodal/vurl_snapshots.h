// Copies of the solver state: snapshots in memory (tasks 72, 73), the state
// file (tasks 74, 75) and the flags of constrained pivots (task 7).
#pragma once

#include <cstdint>

#include "supernodal/vurl_state.h"

namespace orvex::supernodal {

// Replaces the snapshot's contents by a copy of the solver state; status 0.
void vurl_save_state_memory(vurl_state& state, int32_t& status);
// Replaces the solver state by a copy of the snapshot (every solver array is
// released first) and rebuilds EXIDIAG; status 0.
void vurl_load_state_memory(const vurl_state& state, int32_t& status);

// Writes the state on `unit` (the unit's "fort.N" file when it is not open):
// status 0, or 14 for a unit below 1, a unit open for formatted records, an
// array of more than 2,147,483,647 elements, or any failing open or record.
void vurl_save_state_file(int32_t unit, int32_t& status);
// Reads a state written by vurl_save_state_file: status 0, or 15 (state
// unchanged) for a unit below 1, a unit open for formatted records, a missing
// file, another version, a cut or short file, or arrays that do not hold
// together (stored_state_consistent).
void vurl_load_state_file(int32_t unit, int32_t& status);

// Task 7: getc[(i-1)*stride] = iszero(iperm(i)) for i = 1..n. Status 3 when no
// factor is present (status below 30) or there are no flags; 4 when n is not
// the state's order.
void vurl_get_constraints(int32_t n, int32_t* getc, int32_t& status, int64_t stride = 1);

// True when n is the state's order and iperm takes 1..n into iszero:
// the flags of n equations can be read or stored without leaving the arrays.
bool constraint_map_fits(int32_t n);

// The longest array the state file's 4-byte length record can describe.
inline constexpr int64_t kMaxStoredElements = 2147483647;

}  // namespace orvex::supernodal
