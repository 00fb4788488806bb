// Plain references for the packed-kernel tests: random genotype matrices with
// missing values and packing written slot by slot, against which the word
// kernels are checked.
#pragma once

#include <omp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "genotypes/packed_code.h"

namespace orvex::genotypes::testref {

// Genotypes by animal: g[j][i] for animal j, marker i; values 0, 1, 2 or a
// missing code (3, 4, 5) with probability `missing`.
inline std::vector<std::vector<int8_t>> random_genotypes(int64_t n, int64_t na, double missing, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::vector<int8_t>> g(static_cast<size_t>(na), std::vector<int8_t>(static_cast<size_t>(n)));
  for (auto& row : g) {
    const double p = 0.1 + 0.8 * u(rng);
    for (auto& v : row) {
      if (u(rng) < missing) {
        v = static_cast<int8_t>(3 + static_cast<int>(u(rng) * 3.0) % 3);
      } else {
        v = static_cast<int8_t>((u(rng) < p ? 1 : 0) + (u(rng) < p ? 1 : 0));
      }
    }
  }
  return g;
}

inline bool is_missing(int v) { return v != 0 && v != 1 && v != 2; }

inline unsigned code_of(int v) { return v == 0 ? 2u : v == 1 ? 3u : v == 2 ? 1u : 0u; }

// Packs slot by slot into `nw` words per column (nw >= words needed).
template <class W>
PackedMatrix<W> pack_reference(const std::vector<std::vector<int8_t>>& g, int64_t n, int64_t nw) {
  constexpr int64_t k = static_cast<int64_t>(sizeof(W)) * 4;
  PackedMatrix<W> P(nw, static_cast<int64_t>(g.size()));
  for (int64_t j = 0; j < P.ncols; ++j)
    for (int64_t i = 0; i < n; ++i)
      P(i / k, j) |= static_cast<W>(code_of(g[static_cast<size_t>(j)][static_cast<size_t>(i)])) << (2 * (i % k));
  return P;
}

template <class W>
int64_t words_needed(int64_t n) {
  constexpr int64_t k = static_cast<int64_t>(sizeof(W)) * 4;
  return n <= 0 ? 1 : (n - 1) / k + 1;
}

// Sets the OpenMP default team for the life of the object.
class ScopedThreads {
 public:
  explicit ScopedThreads(int n) : old_(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~ScopedThreads() { omp_set_num_threads(old_); }

 private:
  int old_;
};

}  // namespace orvex::genotypes::testref
