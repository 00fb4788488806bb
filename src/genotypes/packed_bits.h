// Word-level building blocks shared by the packed kernels: the per-slot bit
// planes of a packed word and the comparison and trio rules as flag words with
// one bit (the low bit of the slot) per slot. Internal to the genotypes area.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace orvex::genotypes::bits {

template <class W>
inline constexpr W kLow = static_cast<W>(0x5555555555555555ull);

// Low bit of every slot that holds a genotype.
template <class W>
constexpr W called_low(W x) {
  return (x | (x >> 1)) & kLow<W>;
}
// Genotype planes: 0 is code 10, 1 is 11, 2 is 01.
template <class W>
constexpr W is0(W x) {
  return (x >> 1) & ~x & kLow<W>;
}
template <class W>
constexpr W is1(W x) {
  return (x >> 1) & x & kLow<W>;
}
template <class W>
constexpr W is2(W x) {
  return x & ~(x >> 1) & kLow<W>;
}
// Slots whose two codes are equal (missing slots included).
template <class W>
constexpr W equal_low(W x, W y) {
  const W e = static_cast<W>(~(x ^ y));
  return e & (e >> 1) & kLow<W>;
}
// Slots whose codes share no bit: for two called slots, 0 against 2.
template <class W>
constexpr W opposing_low(W x, W y) {
  const W s = x & y;
  return static_cast<W>(~(s | (s >> 1))) & kLow<W>;
}
// Trio conflicts of progeny r with parents p and q: progeny 0 with a parent 2,
// progeny 2 with a parent 0, progeny 1 with both parents 0 or both 2.
template <class W>
constexpr W trio_flags(W p, W q, W r) {
  const W p0 = is0(p), p2 = is2(p), q0 = is0(q), q2 = is2(q);
  return (is0(r) & (p2 | q2)) | (is2(r) & (p0 | q0)) | (is1(r) & ((p0 & q0) | (p2 & q2)));
}
// The same where both parents are called.
template <class W>
constexpr W trio_flags_both_parents(W p, W q, W r) {
  return trio_flags(p, q, r) & called_low(p) & called_low(q);
}
// Slots called in both words with different genotypes.
template <class W>
constexpr W differ_flags(W x, W y) {
  return called_low(x) & called_low(y) & static_cast<W>(~equal_low(x, y));
}
// Opposing homozygotes of p and q: called in both and 0 against 2.
template <class W>
constexpr W opposing_flags(W p, W q) {
  return called_low(p) & called_low(q) & opposing_low(p, q);
}

static_assert(std::endian::native == std::endian::little, "packed rows are read as little-endian 64-bit chunks");

// 64-bit chunks of a packed row: chunk c holds slots 32c .. 32c+31 whatever the
// word width (two 32-bit words, the lower word in the low half).
template <class W>
constexpr int64_t chunk_count(int64_t nwords) {
  return sizeof(W) == 4 ? (nwords + 1) / 2 : nwords;
}
template <class W>
inline uint64_t load_chunk(const W* row, int64_t c, int64_t nwords) {
  if constexpr (sizeof(W) == 8) {
    return row[c];
  } else {
    const uint64_t lo = row[2 * c];
    const uint64_t hi = 2 * c + 1 < nwords ? row[2 * c + 1] : 0u;
    return lo | (hi << 32);
  }
}
// Chunks c0 .. c0+n-1 into buf (missing words read as 0).
template <class W>
inline void load_chunks(const W* row, int64_t c0, int64_t n, int64_t nwords, uint64_t* buf) {
  const int64_t per = 8 / static_cast<int64_t>(sizeof(W));
  const int64_t first_word = c0 * per;
  int64_t words = n * per;
  if (first_word + words > nwords) words = nwords - first_word;
  if (words < 0) words = 0;
  std::memcpy(buf, row + first_word, static_cast<size_t>(words) * sizeof(W));
  std::memset(reinterpret_cast<char*>(buf) + words * static_cast<int64_t>(sizeof(W)), 0,
              static_cast<size_t>(n * 8 - words * static_cast<int64_t>(sizeof(W))));
}

}  // namespace orvex::genotypes::bits
