// Random packed genotypes for the benchmarks of the packed kernels and the
// APY road: one column of 32-bit words per animal, sixteen 2-bit slots a word.
#pragma once

#include <cstdint>

#include "bench_util.h"
#include "genotypes/packed_code.h"
#include "runtime/matrix_ref.h"

namespace orvex::bench {

// Every slot called (codes 01, 10, 11) but about one in 64 words with one
// missing slot; the slots after the last marker 00. The same seed gives the
// same store on any team.
inline runtime::Matrix<int32_t> random_packed_store(int64_t n_markers, int64_t n_animals, uint64_t seed) {
  const int64_t nw = (n_markers - 1) / 16 + 1;
  runtime::Matrix<int32_t> Mp(nw, n_animals);
  const int64_t tail = n_markers - (nw - 1) * 16;
  const uint32_t last_mask = tail >= 16 ? ~0u : (1u << (2 * tail)) - 1u;
#pragma omp parallel for schedule(static)
  for (int64_t a = 0; a < n_animals; ++a) {
    SplitMix g{seed + static_cast<uint64_t>(a) * 0x632BE59BD9B4E019ull};
    for (int64_t w = 0; w < nw; w += 2) {
      const uint64_t x = g.next(), y = g.next();
      for (int h = 0; h < 2 && w + h < nw; ++h) {
        uint32_t v = static_cast<uint32_t>(x >> (32 * h));
        v |= ~(v | (v >> 1)) & genotypes::kEven32;  // 00 becomes 01
        const uint32_t m = static_cast<uint32_t>(y >> (32 * h));
        if ((m & 0x3F) == 0) v &= ~(3u << (2 * ((m >> 6) & 15)));
        if (w + h == nw - 1) v &= last_mask;
        Mp(w + h, a) = static_cast<int32_t>(v);
      }
    }
  }
  return Mp;
}

}  // namespace orvex::bench
