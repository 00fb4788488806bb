// Marsaglia's xorshift generators: xorshift128 (four 32-bit words of state)
// and xorshift32 (one word), one step each. Their published seeds make every
// stream that starts from them the same on any machine, so a choice drawn from
// one depends only on its sizes.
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

struct Xorshift32 {
  uint32_t s = 2463534242u;  // the published seed

  // One step (shift triple 13, 17, 5): the next output, which is also the new state.
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

}  // namespace orvex::runtime
