// One step of Marsaglia's xorshift128 and xorshift32 generators on state words
// the caller keeps, for library callers that hold the state as loose words.
#pragma once

#include <cstdint>

namespace orvex::genomic {

// Advances the xorshift128 state (x, y, z, w) by one step; returns the new w.
uint32_t xorshift128_step(uint32_t& x, uint32_t& y, uint32_t& z, uint32_t& w);
// Advances the xorshift32 state s by one step; returns the new s.
uint32_t xorshift32_step(uint32_t& s);
// The same steps on words kept as signed integers (the same 32 bits).
int32_t xorshift128_step(int32_t& x, int32_t& y, int32_t& z, int32_t& w);
int32_t xorshift32_step(int32_t& s);

}  // namespace orvex::genomic
