// Marsaglia's xorshift128 generator: four 32-bit words of state and one step.
// Its published seeds make every stream that starts from them the same on any
// machine, so a choice drawn from it depends only on its sizes.
#pragma once

#include <cstdint>

namespace orvex::runtime {

struct Xorshift128 {
  uint32_t x = 123456789u, y = 362436069u, z = 521288629u, w = 88675123u;  // the published seeds

  // One step: the next output, which is also the new w.
  uint32_t next() {
    const uint32_t t = x ^ (x << 11);
    x = y;
    y = z;
    z = w;
    w = w ^ (w >> 19) ^ t ^ (t >> 8);
    return w;
  }
};

}  // namespace orvex::runtime
