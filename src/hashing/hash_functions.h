// Hash primitives shared by the hashed structures: lookup3 mixing on 32- and
// 64-bit words, lookup3 and MurmurHash3 word hashes, and the probe routines that
// find or insert a key in a slot table owned by the caller.
#pragma once

#include <cstdint>
#include <span>

namespace orvex::hashing {

// ---- mixing steps and word hashes (wrapping arithmetic, logical shifts) ----

// x rotated left by k bits (k from 1 to 31). Inline: it is on the lookup path.
inline uint32_t rot32(uint32_t x, uint32_t k) {
  k &= 31u;
  if (k == 0) return x;
  return (x << k) | (x >> (32u - k));
}
// (x << k) | (x >> (32 - k)) in 64 bits, not reduced to 32 bits; shifts of 64 or more give 0.
uint64_t lookup3_rot64(uint64_t x, uint64_t k);
// lookup3's mix() and final() on 32-bit words, in place.
inline void lookup3_mix32(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c;
  a ^= rot32(c, 4);
  c += b;
  b -= a;
  b ^= rot32(a, 6);
  a += c;
  c -= b;
  c ^= rot32(b, 8);
  b += a;
  a -= c;
  a ^= rot32(c, 16);
  c += b;
  b -= a;
  b ^= rot32(a, 19);
  a += c;
  c -= b;
  c ^= rot32(b, 4);
  b += a;
}
inline void lookup3_final32(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b;
  c -= rot32(b, 14);
  a ^= c;
  a -= rot32(c, 11);
  b ^= a;
  b -= rot32(a, 25);
  c ^= b;
  c -= rot32(b, 16);
  a ^= c;
  a -= rot32(c, 4);
  b ^= a;
  b -= rot32(a, 14);
  c ^= b;
  c -= rot32(b, 24);
}
// The same steps on 64-bit words with lookup3_rot64.
void lookup3_mix64(uint64_t& a, uint64_t& b, uint64_t& c);
void lookup3_final64(uint64_t& a, uint64_t& b, uint64_t& c);
// lookup3 hashword over n contiguous words.
uint32_t lookup3_hashword(const int32_t* key, int32_t n, uint32_t initval);
// lookup3 hashword over n words read with a stride, shifted right by one bit (0 .. 2^31-1).
int32_t lookup3_hashword_b(int32_t n, const int32_t* key, int64_t stride, uint32_t initval);
// MurmurHash3 x86-32 over the 4n bytes of n words read with a stride (no tail).
uint32_t murmur3_32(const int32_t* key, int64_t stride, int32_t n, uint32_t seed);
uint32_t murmur3_fmix32(uint32_t h);

// ---- probe routines ----
// Common contract: the table is column-major with `ld` rows (ld >= n) and
// `size` columns, slots numbered 1..size, the key in the first n rows of a
// column. A present key returns its slot whatever the mode. For an absent key
// the first free slot on its probe path is handled by mode: 1 copies the key
// into it, adds 1 to `nfill` and returns it; 0 returns 0; any other mode
// returns the free slot without writing. -1 after 5000 probes; -1 also, with
// nothing touched, for bad arguments (n < 1, ld < n, size < 1, a table span
// shorter than ld * size).

// Real keys (whole numbers held as doubles): any number of key words.
int64_t hash_lookup_r8key(std::span<const double> key, std::span<double> table, int64_t ld, int64_t size,
                          int64_t mode, int64_t& nfill);
int32_t hash_lookup_r8key_i4(std::span<const double> key, std::span<double> table, int32_t ld, int32_t size,
                             int32_t mode, int32_t& nfill);
// A (row, column) pair; prints "Pb 5000 collisions" at the probe limit.
int64_t hash_lookup_pair_r8(const double key[2], std::span<double> table, int64_t ld, int64_t size, int64_t mode,
                            int64_t& nfill);
// 32-bit integer keys by MurmurHash3; size must be a power of two to reach
// every slot. Prints "Pb 5000 collisions" at the probe limit.
int32_t hash_lookup_i4_murmur(std::span<const int32_t> key, std::span<int32_t> table, int32_t ld, int32_t size,
                              int32_t mode, int32_t& nfill);
// 32-bit integer keys of at most 10 words by the prime-weighted search, any
// size. Every slot is reachable: on sizes that are multiples of 17 the search
// moves to the next run of slots once a run of 17-slot steps is exhausted. At
// its limit (the larger of 10000 and size probes) it prints
// "hash table search too slow" and stops the run.
int32_t hash_search_prime_int(std::span<const int32_t> key, std::span<int32_t> table, int32_t ld, int32_t size,
                              int32_t mode, int32_t& nfill);

}  // namespace orvex::hashing
