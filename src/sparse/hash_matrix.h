// Element operations of the hash matrix (add with growth, set, get), the slot
// searches they use, and the changes between upper and full storage.
#pragma once

#include <cstdint>
#include <span>

#include "sparse/storage_types.h"

namespace orvex::sparse {

// Adds value to element (i, j), growing the table when it is too full or a
// probe sequence is exhausted. Upper storage ignores j < i. A matrix whose
// status is not 1 stops the run.
void hashm_add(double value, int32_t i, int32_t j, sparse_hashm& h);
// Stores value as element (i, j); never grows: a probe sequence exhausted
// stops with "hash matrix too small".
void set_hashm(double value, int32_t i, int32_t j, sparse_hashm& h);
// Element (i, j), 0.0 when it is not stored (and for j < i in upper storage).
// A probe sequence exhausted before the key or an empty slot is found stops
// the run: the element may be stored, so no value can be given.
double get_hashm(int32_t i, int32_t j, const sparse_hashm& h);

// Slot of (i, j) by the search the module's hash_mode selects: mode 0 search
// (0 when absent), mode 1 find or insert (nel updated); -1 at the probe limit.
int64_t hashm_slot(sparse_hashm& h, int32_t i, int32_t j, int32_t mode);

// Full-storage copy of an upper-stored source (both triangles filled).
void HASHM_UPPER_FULL(sparse_hashm& target, const sparse_hashm& source);
// Upper-stored copy of a full-stored source (elements below the diagonal dropped).
void HASHM_FULL_UPPER(sparse_hashm& target, const sparse_hashm& source);

// Prime-weighted slot search on real keys of up to 10 components held in the
// first nkey rows of a column-major table with `ld` rows and `size` columns.
// Mode 0 search, 1 find or insert (count updated), other modes return the
// first empty slot without writing; -1 after 5000 probes or for bad arguments.
int32_t hash_search_prime(std::span<const double> key, int32_t nkey, std::span<double> x, int32_t ld, int32_t size,
                          int32_t mode, int32_t& count);

}  // namespace orvex::sparse
