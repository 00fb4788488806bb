// A random positive definite g x g matrix (column-major) for the tests of
// metafounders and groups: (ridge I + M M') / g, M uniform in [lo, hi).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace orvex::test {

inline std::vector<double> random_gamma(std::mt19937& rng, int32_t g, double lo, double hi, double ridge) {
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> M(static_cast<size_t>(g) * g), G(static_cast<size_t>(g) * g, 0.0);
  for (auto& v : M) v = u(rng);
  for (int32_t i = 0; i < g; ++i)
    for (int32_t j = 0; j < g; ++j) {
      double s = i == j ? ridge : 0.0;
      for (int32_t k = 0; k < g; ++k) s += M[i + k * g] * M[j + k * g];
      G[i + j * g] = s / g;
    }
  return G;
}

}  // namespace orvex::test
