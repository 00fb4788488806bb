// Check of a compressed-row structure in the upper-stored symmetric layout:
// order at least 1, non-empty rows with positive pointers, column indices in
// 1..neq and no column repeated. The first fault prints its line and stops.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/matrix_ref.h"

namespace orvex::sparse {

// Returns when the structure passes; with verbose, lists every row first.
// The fourth argument is accepted and never read.
void check_ija_structure(int32_t neq, runtime::VectorRef<const int32_t> ia, runtime::VectorRef<const int32_t> ja,
                         const void* unused = nullptr, std::optional<bool> verbose = {});
void check_ija_structure_ia8(int32_t neq, runtime::VectorRef<const int64_t> ia,
                             runtime::VectorRef<const int32_t> ja, const void* unused = nullptr,
                             std::optional<bool> verbose = {});

}  // namespace orvex::sparse
