// A dense matrix of the sparse area's `densem` type filled from rows, for the
// tests that hand small blocks to the equation routines.
#pragma once

#include <cstdint>
#include <vector>

#include "sparse/storage_types.h"

namespace orvex::test {

inline sparse::densem densem_from_rows(const std::vector<std::vector<double>>& rows) {
  sparse::densem d;
  sparse::init_densem(d, static_cast<int32_t>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < rows.size(); ++j)
      d.at(static_cast<int32_t>(i + 1), static_cast<int32_t>(j + 1)) = rows[i][j];
  return d;
}

}  // namespace orvex::test
