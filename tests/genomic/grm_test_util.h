// The relationship matrix and the pseudo-random matrices the tuning and
// regression tests share.
#pragma once

#include <cstdint>

#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::genomic::testing {

// A of a six-animal pedigree: 1, 2 founders; 3 = 1 x 2; 4 = 1 x 3; 5 = 3 x 4;
// 6 = 0 x 2 (inbred animals and a single known parent).
inline sparse::densem six_animal_a22() {
  sparse::densem a;
  a.a = runtime::Matrix<double>::from_rows({{16, 0, 8, 12, 10, 0},
                                            {0, 16, 8, 4, 6, 8},
                                            {8, 8, 16, 12, 14, 4},
                                            {12, 4, 12, 20, 16, 2},
                                            {10, 6, 14, 16, 22, 3},
                                            {0, 8, 4, 2, 3, 16}});
  for (int64_t j = 0; j < 6; ++j)
    for (int64_t i = 0; i < 6; ++i) a.a(i, j) /= 16.0;
  a.n = 6;
  return a;
}

// A matrix of order n whose element (i, j) is value(i, j, u), u drawn in
// [0, 1) column after column from a linear congruential sequence from `seed`.
template <class Value>
sparse::densem pseudo_random_densem(int32_t n, uint64_t seed, Value value) {
  sparse::densem x;
  sparse::init_densem(x, n);
  uint64_t z = seed;
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      z = z * 6364136223846793005ull + 1442695040888963407ull;
      x.a(i, j) = value(i, j, static_cast<double>(z >> 11) * 0x1.0p-53);
    }
  return x;
}

}  // namespace orvex::genomic::testing
