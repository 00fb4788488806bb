// Model sparsity patterns of the sparse benchmarks: the upper triangle of
// grid Laplacians in the solver's compressed-row input (1-based values).
#pragma once

#include <cstdint>
#include <vector>

namespace orvex::bench {

struct UpperPattern {
  int32_t n = 0;
  std::vector<int32_t> ia, ja;
};

// Upper triangle of the 7-point (3-D) or 5-point (2-D, nz = 1) Laplacian pattern.
inline UpperPattern laplacian(int32_t nx, int32_t ny, int32_t nz) {
  UpperPattern m;
  m.n = nx * ny * nz;
  m.ia.push_back(1);
  for (int32_t z = 0; z < nz; ++z) {
    for (int32_t y = 0; y < ny; ++y) {
      for (int32_t x = 0; x < nx; ++x) {
        const int32_t v = (z * ny + y) * nx + x + 1;
        m.ja.push_back(v);
        if (x + 1 < nx) m.ja.push_back(v + 1);
        if (y + 1 < ny) m.ja.push_back(v + nx);
        if (z + 1 < nz) m.ja.push_back(v + nx * ny);
        m.ia.push_back(static_cast<int32_t>(m.ja.size()) + 1);
      }
    }
  }
  return m;
}

}  // namespace orvex::bench
