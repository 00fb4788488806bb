// lookup3 and MurmurHash3 primitives and the caller-table probe routines used
// by the keyed record table, the sparse hash matrix and the genomic modules.
#include "hashing/hash_functions.h"

#include <cmath>

#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::hashing {

namespace rt = orvex::runtime;

// With k = 4 this gives (x << 4) | (x >> 28), which is no true 64-bit rotation; with k = 40 the
// count r is -8, so the second part is x << 8. The range tests are needed because C++ leaves a
// shift of a 64-bit word by 64 or more undefined.
uint64_t lookup3_rot64(uint64_t x, uint64_t k) {
  const uint64_t left = k >= 64 ? 0 : x << k;
  // 32 - k as a signed count: a negative count shifts the other way.
  const int64_t r = 32 - static_cast<int64_t>(k);
  uint64_t right = 0;
  if (r >= 0 && r < 64) {
    right = x >> r;
  } else if (r < 0 && r > -64) {
    right = x << (-r);
  }
  return left | right;
}

// A step changes one word using just one other word, which stays as it is, so the whole mix can be
// undone and two different states cannot merge into one. The probe loops depend on this: they call
// it again and again on the same a, b, c to get the next slot. The order and the shift counts fix
// where keys land in a filled table.
void lookup3_mix64(uint64_t& a, uint64_t& b, uint64_t& c) {
  a -= c;
  a ^= lookup3_rot64(c, 4);
  c += b;
  b -= a;
  b ^= lookup3_rot64(a, 6);
  a += c;
  c -= b;
  c ^= lookup3_rot64(b, 8);
  b += a;
  a -= c;
  a ^= lookup3_rot64(c, 16);
  c += b;
  b -= a;
  b ^= lookup3_rot64(a, 19);
  a += c;
  c -= b;
  c ^= lookup3_rot64(b, 4);
  b += a;
}

// The last word changed is c, which the callers take as the hash, so it has to stay the final one
// in this chain.
void lookup3_final64(uint64_t& a, uint64_t& b, uint64_t& c) {
  c ^= b;
  c -= lookup3_rot64(b, 14);
  a ^= c;
  a -= lookup3_rot64(c, 11);
  b ^= a;
  b -= lookup3_rot64(a, 25);
  c ^= b;
  c -= lookup3_rot64(b, 16);
  a ^= c;
  a -= lookup3_rot64(c, 4);
  b ^= a;
  b -= lookup3_rot64(a, 14);
  c ^= b;
  c -= lookup3_rot64(b, 24);
}

namespace {

// Starts the three words from the byte length and the seed, then takes the key in blocks of three.
// Two words with seed 0 start at 0xDEADBEEF + 8 = 0xDEADBEF7. With n = 0 no mixing happens and
// that starting value is returned.
uint32_t hashword_core(const int32_t* key, int64_t stride, int32_t n, uint32_t initval) {
  uint32_t a = 0xDEADBEEFu + (static_cast<uint32_t>(n) << 2) + initval;
  uint32_t b = a;
  uint32_t c = a;
  int64_t i = 0;
  int64_t left = n;
  auto w = [&](int64_t j) { return static_cast<uint32_t>(key[j * stride]); };
  // The test is > 3 and not >= 3, so that the last one to three words are kept for the final step.
  // Three words skip this loop; four words take one mix and leave one word.
  while (left > 3) {
    a += w(i);
    b += w(i + 1);
    c += w(i + 2);
    lookup3_mix32(a, b, c);
    i += 3;
    left -= 3;
  }
  if (left > 0) {
    if (left == 3) c += w(i + 2);
    if (left >= 2) b += w(i + 1);
    a += w(i);
    lookup3_final32(a, b, c);
  }
  return c;
}

// Truncation toward zero to a 64-bit integer; values beyond the range clamp,
// a NaN gives 0, so that no key can make the conversion undefined.
int64_t trunc_i64(double x) {
  if (std::isnan(x)) return 0;
  // The bound is 2^63, the first double too large for int64_t; INT64_MAX itself has no exact
  // double, hence >= here.
  if (x >= 9.2233720368547758e18) return INT64_MAX;
  if (x <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(x);
}

// Just the stored side is truncated: a stored 7.9 matches the key 7.0, while a key of 7.5 matches
// nothing. Keys therefore have to be whole numbers.
bool stored_matches(double stored, double key) { return static_cast<double>(trunc_i64(stored)) == key; }

// Shared body of the two real-key lookups, which differ in the width of their integers. It hashes
// the key into a, b, c, then walks slots taken from c until it meets the key or a free column.
template <class I>
I r8key_probe(std::span<const double> key, std::span<double> table, I ld, I size, I mode, I& nfill) {
  const int64_t n = static_cast<int64_t>(key.size());
  if (n < 1 || ld < n || size < 1 || static_cast<int64_t>(table.size()) < static_cast<int64_t>(ld) * size) {
    return -1;
  }
  // Key words that do not exist are replaced by fixed fillers. For two words the start and the
  // first mix equal those of hash_lookup_pair_r8, so both routines visit the slots in the same
  // order.
  uint64_t a = static_cast<uint64_t>(trunc_i64(key[0]));
  uint64_t b = n >= 2 ? static_cast<uint64_t>(trunc_i64(key[1])) : 0xFFFFFFFF9E3779B9ull;
  uint64_t c = n >= 3 ? static_cast<uint64_t>(trunc_i64(key[2])) : 0x12345678ull;
  lookup3_mix64(a, b, c);
  int64_t i = 3;
  // The first three words are already in the state, so blocks start at index 3. Seven words take
  // one block here and leave one for the tail below; six leave none and skip the final step.
  while (n - i >= 3) {
    a += static_cast<uint64_t>(trunc_i64(key[i]));
    b += static_cast<uint64_t>(trunc_i64(key[i + 1]));
    c += static_cast<uint64_t>(trunc_i64(key[i + 2]));
    lookup3_mix64(a, b, c);
    i += 3;
  }
  if (n >= 3 && n - i > 0) {
    a += static_cast<uint64_t>(trunc_i64(key[i]));
    if (n - i == 2) b += static_cast<uint64_t>(trunc_i64(key[i + 1]));
    lookup3_final64(a, b, c);
  }
  // Masking replaces a division and covers the whole table just when size is a power of two. Size
  // 8 gives mask 7 and slots 1 to 8; size 6 gives mask 5 (binary 101), which reaches slots 1, 2, 5
  // and 6 alone.
  const uint64_t mask = static_cast<uint64_t>(size) - 1;
  for (int p = 0; p < 5000; ++p) {
    const int64_t slot = static_cast<int64_t>(c & mask) + 1;
    if (slot <= size) {
      double* col = table.data() + (slot - 1) * static_cast<int64_t>(ld);
      bool empty = true;
      bool match = true;
      for (int64_t k = 0; k < n; ++k) {
        if (col[k] != 0.0) empty = false;
        if (!stored_matches(col[k], key[k])) match = false;
      }
      // A free column, one whose n key rows are all 0.0, ends the search, since an insertion of
      // this key would have stopped here too. Clearing the key of a column in the middle of a path
      // would thus hide the keys stored beyond it.
      if (empty) {
        if (mode == 1) {
          for (int64_t k = 0; k < n; ++k) col[k] = key[k];
          nfill += 1;
          return static_cast<I>(slot);
        }
        if (mode == 0) return 0;
        return static_cast<I>(slot);
      }
      if (match) return static_cast<I>(slot);
    }
    // The next slot comes from mixing the same state further, not from the table, so lookup and
    // insertion follow the same path.
    lookup3_mix64(a, b, c);
  }
  return -1;
}

// Magnitude of h read as a signed word, computed without signed overflow: 0xFFFFFFFF becomes 1 and
// 0x80000000 stays as it is.
inline uint32_t abs32(uint32_t h) { return (h & 0x80000000u) ? 0u - h : h; }

}  // namespace

uint32_t lookup3_hashword(const int32_t* key, int32_t n, uint32_t initval) {
  return hashword_core(key, 1, n, initval);
}

// Dropping the lowest bit keeps the value below 2^31, so the conversion to a signed integer cannot
// turn it negative.
int32_t lookup3_hashword_b(int32_t n, const int32_t* key, int64_t stride, uint32_t initval) {
  return static_cast<int32_t>(hashword_core(key, stride, n, initval) >> 1);
}

uint32_t murmur3_fmix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

uint32_t murmur3_32(const int32_t* key, int64_t stride, int32_t n, uint32_t seed) {
  uint32_t h = seed;
  for (int64_t i = 0; i < n; ++i) {
    uint32_t k = static_cast<uint32_t>(key[i * stride]);
    k *= 0xCC9E2D51u;
    k = rot32(k, 15);
    k *= 0x1B873593u;
    h ^= k;
    h = rot32(h, 13);
    h = h * 5u + 0xE6546B64u;
  }
  // The length enters in bytes, four per word, as MurmurHash3 defines it.
  h ^= static_cast<uint32_t>(n) * 4u;
  return murmur3_fmix32(h);
}

int64_t hash_lookup_r8key(std::span<const double> key, std::span<double> table, int64_t ld, int64_t size,
                          int64_t mode, int64_t& nfill) {
  return r8key_probe<int64_t>(key, table, ld, size, mode, nfill);
}

int32_t hash_lookup_r8key_i4(std::span<const double> key, std::span<double> table, int32_t ld, int32_t size,
                             int32_t mode, int32_t& nfill) {
  return r8key_probe<int32_t>(key, table, ld, size, mode, nfill);
}

// Mixes before the first probe and again before each later one, so c is ready at the top of the
// loop and continue moves on to the next slot.
int64_t hash_lookup_pair_r8(const double key[2], std::span<double> table, int64_t ld, int64_t size, int64_t mode,
                            int64_t& nfill) {
  if (key == nullptr || ld < 2 || size < 1 || static_cast<int64_t>(table.size()) < ld * size) {
    return -1;
  }
  uint64_t a = static_cast<uint64_t>(trunc_i64(key[0]));
  uint64_t b = static_cast<uint64_t>(trunc_i64(key[1]));
  uint64_t c = 0x12345678ull;
  const uint64_t mask = static_cast<uint64_t>(size) - 1;
  for (int p = 0; p < 5000; ++p) {
    lookup3_mix64(a, b, c);
    const int64_t slot = static_cast<int64_t>(c & mask) + 1;
    if (slot > size) continue;
    double* col = table.data() + (slot - 1) * ld;
    // The free test truncates as well, so a column holding 0.4 and 0.2 counts as free here, unlike
    // in r8key_probe, which asks for exact zeros.
    if (trunc_i64(col[0]) == 0 && trunc_i64(col[1]) == 0) {
      if (mode == 1) {
        col[0] = key[0];
        col[1] = key[1];
        nfill += 1;
        return slot;
      }
      if (mode == 0) return 0;
      return slot;
    }
    if (stored_matches(col[0], key[0]) && stored_matches(col[1], key[1])) return slot;
  }
  rt::write_list(rt::kStdoutUnit, "Pb 5000 collisions");
  return -1;
}

int32_t hash_lookup_i4_murmur(std::span<const int32_t> key, std::span<int32_t> table, int32_t ld, int32_t size,
                              int32_t mode, int32_t& nfill) {
  const int32_t n = static_cast<int32_t>(key.size());
  if (n < 1 || ld < n || size < 1 || static_cast<int64_t>(table.size()) < static_cast<int64_t>(ld) * size) {
    return -1;
  }
  const uint32_t mask = static_cast<uint32_t>(size) - 1u;
  uint32_t h = murmur3_32(key.data(), 1, n, static_cast<uint32_t>(n));
  for (int p = 0; p < 5000; ++p) {
    // The magnitude is taken before the mask and decides the slot: for h = 0xFFFFFFFF and size 8
    // it is 1, giving slot 2, where the raw bits would give slot 8. Changing it would lose the
    // keys of tables already filled.
    const int64_t slot = static_cast<int64_t>(abs32(h) & mask) + 1;
    if (slot <= size) {
      int32_t* col = table.data() + (slot - 1) * static_cast<int64_t>(ld);
      bool empty = true;
      bool match = true;
      for (int32_t k = 0; k < n; ++k) {
        if (col[k] != 0) empty = false;
        if (col[k] != key[k]) match = false;
      }
      if (empty) {
        if (mode == 1) {
          for (int32_t k = 0; k < n; ++k) col[k] = key[k];
          nfill += 1;
          return static_cast<int32_t>(slot);
        }
        if (mode == 0) return 0;
        return static_cast<int32_t>(slot);
      }
      if (match) return static_cast<int32_t>(slot);
    }
    // The full previous hash, not its magnitude or slot, seeds the next one, so keys that met in
    // one slot can part again.
    h = murmur3_32(key.data(), 1, n, h);
  }
  rt::write_list(rt::kStdoutUnit, "Pb 5000 collisions");
  return -1;
}

int32_t hash_search_prime_int(std::span<const int32_t> key, std::span<int32_t> table, int32_t ld, int32_t size,
                              int32_t mode, int32_t& nfill) {
  static constexpr uint32_t kPrimes[10] = {5813, 1039, 6679, 16603, 9803, 2063, 887, 389, 277, 97};
  const int32_t n = static_cast<int32_t>(key.size());
  // The upper limit of 10 is the number of weights in kPrimes, which are indexed by key word
  // below.
  if (n < 1 || n > 10 || ld < n || size < 1 ||
      static_cast<int64_t>(table.size()) < static_cast<int64_t>(ld) * size) {
    rt::write_list(rt::kStdoutUnit, "ERROR: hash_search_prime_int: bad key length or table size:", n, size);
    return -1;
  }
  // The weighted sum is formed unsigned so that it wraps instead of overflowing. Key {1, 2} gives
  // 5813 + 2078 = 7891; with size 100 the remainder is 91 and the search starts at slot 92. A
  // negative remainder loses its sign, so {-1, -2} starts there too.
  uint32_t uh = 0;
  for (int32_t i = 0; i < n; ++i) uh += static_cast<uint32_t>(key[i]) * kPrimes[i];
  const int32_t h = static_cast<int32_t>(uh);
  int64_t slot = h % size;
  if (slot < 0) slot = -slot;
  slot += 1;
  // A step of 17 cycles through only size/17 slots when 17 divides size; then
  // the search starts the next run one slot further on, so every slot can be
  // reached while the first run stays exactly the one used before.
  const int64_t run_length = (size % 17 == 0) ? size / 17 : size;
  int64_t run_start = slot;
  int64_t in_run = 0;
  // Small tables still get 10000 probes and larger ones get one probe per slot, enough to cover
  // the table once.
  const int64_t limit = size > 10000 ? size : 10000;
  for (int64_t p = 0; p < limit; ++p) {
    int32_t* col = table.data() + (slot - 1) * static_cast<int64_t>(ld);
    bool empty = true;
    bool match = true;
    for (int32_t k = 0; k < n; ++k) {
      if (col[k] != 0) empty = false;
      if (col[k] != key[k]) match = false;
    }
    if (empty) {
      if (mode == 1) {
        for (int32_t k = 0; k < n; ++k) col[k] = key[k];
        nfill += 1;
        return static_cast<int32_t>(slot);
      }
      if (mode == 0) return 0;
      return static_cast<int32_t>(slot);
    }
    if (match) return static_cast<int32_t>(slot);
    // With size 34 a run has two slots: from slot 5 the search visits 5 and 22, then 6 and 23, and
    // so on through 17 runs.
    if (++in_run == run_length) {
      run_start = run_start % size + 1;
      slot = run_start;
      in_run = 0;
    } else {
      // Adding 16 before the remainder and 1 after it is a step of 17 in slots counted from 1:
      // from slot 92 of 100 it goes to 9.
      slot = (slot + 16) % size + 1;
    }
  }
  rt::stop_with_list("hash table search too slow");
}

}  // namespace orvex::hashing
