// The loose-word steps are the run time's generators applied to the caller's
// words, so both give the same streams.
#include "genomic/xorshift_steps.h"

#include "runtime/xorshift128.h"

namespace orvex::genomic {

uint32_t xorshift128_step(uint32_t& x, uint32_t& y, uint32_t& z, uint32_t& w) {
  runtime::Xorshift128 g{x, y, z, w};
  const uint32_t out = g.next();
  x = g.x;
  y = g.y;
  z = g.z;
  w = g.w;
  return out;
}

uint32_t xorshift32_step(uint32_t& s) {
  runtime::Xorshift32 g{s};
  s = g.next();
  return s;
}

}  // namespace orvex::genomic
