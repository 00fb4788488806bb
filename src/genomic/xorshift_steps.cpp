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

int32_t xorshift128_step(int32_t& x, int32_t& y, int32_t& z, int32_t& w) {
  auto ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y), uz = static_cast<uint32_t>(z),
       uw = static_cast<uint32_t>(w);
  const uint32_t out = xorshift128_step(ux, uy, uz, uw);
  x = static_cast<int32_t>(ux);
  y = static_cast<int32_t>(uy);
  z = static_cast<int32_t>(uz);
  w = static_cast<int32_t>(uw);
  return static_cast<int32_t>(out);
}

int32_t xorshift32_step(int32_t& s) {
  auto u = static_cast<uint32_t>(s);
  const uint32_t out = xorshift32_step(u);
  s = static_cast<int32_t>(u);
  return static_cast<int32_t>(out);
}

}  // namespace orvex::genomic
