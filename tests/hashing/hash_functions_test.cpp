// Tests of the hash primitives against published vectors and an independent
// implementation, and of the probe routines' contract.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "hashing/hash_functions.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace h = orvex::hashing;
namespace rt = orvex::runtime;

namespace {

using orvex::test::captured_stdout;

// Packs four characters with the first in the lowest byte, so abcd becomes 0x64636261. The step
// through unsigned char keeps a character above 127 from spreading its sign bit over the higher
// bytes.
int32_t le_word(const char* four) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned char>(four[0])) |
                              static_cast<uint32_t>(static_cast<unsigned char>(four[1])) << 8 |
                              static_cast<uint32_t>(static_cast<unsigned char>(four[2])) << 16 |
                              static_cast<uint32_t>(static_cast<unsigned char>(four[3])) << 24);
}

}  // namespace

TEST(Murmur3, PublishedVectorsOnWholeWords) {
  struct Case {
    std::vector<int32_t> key;
    uint32_t seed;
    uint32_t expect;
  };
  const Case cases[] = {
      {{}, 0, 0},
      {{}, 1, 0x514E28B7u},
      {{}, 0xFFFFFFFFu, 0x81F16F39u},
      {{0}, 0, 0x2362F9DEu},
      {{static_cast<int32_t>(0x87654321u)}, 0, 0xF55B516Bu},
      {{static_cast<int32_t>(0x87654321u)}, 0x5082EDEEu, 0x2362F9DEu},
      {{le_word("aaaa")}, 0x9747B28Cu, 0x5A97808Au},
      {{le_word("abcd")}, 0x9747B28Cu, 0xF0478627u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h::murmur3_32(c.key.data(), 1, static_cast<int32_t>(c.key.size()), c.seed), c.expect);
  }
  // The final mix leaves 0 at 0, which is why the empty key with seed 0 hashes to 0 in the first
  // case.
  EXPECT_EQ(h::murmur3_fmix32(0), 0u);
}

// Expected values from an independent lookup3 (validated on the published
// hashlittle vectors 0x17770551 and 0xcd628161).
TEST(Lookup3, HashwordForEveryTailLength) {
  struct Case {
    std::vector<int32_t> key;
    uint32_t init;
    uint32_t expect;
  };
  // An empty key returns the start value without mixing. Longer keys are taken three words at a
  // time with the last one to three kept for the final step, so 4 and 7 words end on one word, 3
  // and 6 on three.
  const Case cases[] = {
      {{}, 0, 0xDEADBEEFu},
      {{1}, 0, 0x72A82A9Bu},
      {{1, 2, 3}, 0, 0xA46158F5u},
      {{1, 2, 3, 4}, 7, 0xBCB62B19u},
      {{1, 2, 3, 4, 5, 6}, 0, 0xE3E36B25u},
      {{-1, -2, -3, -4, -5, -6, -7}, 13, 0x00B95DF4u},
  };
  for (const Case& c : cases) {
    const int32_t n = static_cast<int32_t>(c.key.size());
    EXPECT_EQ(h::lookup3_hashword(c.key.data(), n, c.init), c.expect);
    // The key is spread out with a filler after each word; with a step of 2 the fillers must not
    // enter the hash.
    std::vector<int32_t> strided;
    for (int32_t w : c.key) {
      strided.push_back(w);
      strided.push_back(12345);
    }
    // This variant gives the hash shifted right by one bit, which keeps it non-negative as an
    // int32: 0xDEADBEEF becomes 0x6F56DF77.
    EXPECT_EQ(h::lookup3_hashword_b(n, strided.data(), 2, c.init), static_cast<int32_t>(c.expect >> 1));
  }
}

TEST(Lookup3, Rotations) {
  EXPECT_EQ(h::rot32(0x80000001u, 1), 0x00000003u);
  EXPECT_EQ(h::rot32(0x12345678u, 8), 0x34567812u);
  // Bits move above bit 31 and are kept.
  EXPECT_EQ(h::lookup3_rot64(0x80000000ull, 4), 0x800000008ull);
  EXPECT_EQ(h::lookup3_rot64(0xFFFFFFFF00000000ull, 4), 0xFFFFFFFFFFFFFFF0ull);
  // The value is x << 8 combined with x >> 24: 0x12345678900 or 0x123 gives 0x12345678923. The
  // right shift complements 32, not 64.
  EXPECT_EQ(h::lookup3_rot64(0x123456789ull, 8), 0x12345678923ull);
}

TEST(ProbeRoutines, PairAndRealKeyShareFirstSlotAndModes) {
  const int64_t size = 64;
  // Both tables are flat with 64 slots. A slot takes 3 values in t1 and 2 in t2, and slots count
  // from 1, so the first value of slot s lies at (s - 1) * 3 in t1.
  std::vector<double> t1(3 * size, 0.0), t2(2 * size, 0.0);
  int64_t f1 = 0, f2 = 0;
  const double pair[2] = {5.0, 7.0};
  const int64_t s1 = h::hash_lookup_pair_r8(pair, t1, 3, size, 1, f1);
  const int64_t s2 = h::hash_lookup_r8key(std::vector<double>{5.0, 7.0}, t2, 2, size, 1, f2);
  EXPECT_EQ(s1, s2);
  EXPECT_GE(s1, 1);
  EXPECT_EQ(f1, 1);
  EXPECT_EQ(t1[(s1 - 1) * 3], 5.0);
  EXPECT_EQ(t1[(s1 - 1) * 3 + 1], 7.0);
  // Present key: its slot in every mode, no count change.
  for (int64_t mode : {0, 1, 2}) {
    EXPECT_EQ(h::hash_lookup_pair_r8(pair, t1, 3, size, mode, f1), s1);
  }
  EXPECT_EQ(f1, 1);
  // Absent key: 0 in mode 0, the free slot without writing in mode 2.
  const double other[2] = {8.0, 1.0};
  EXPECT_EQ(h::hash_lookup_pair_r8(other, t1, 3, size, 0, f1), 0);
  const int64_t free_slot = h::hash_lookup_pair_r8(other, t1, 3, size, 2, f1);
  EXPECT_GE(free_slot, 1);
  EXPECT_EQ(t1[(free_slot - 1) * 3], 0.0);
  EXPECT_EQ(f1, 1);
  // A key with a fractional part is never found.
  const double frac[2] = {5.5, 7.0};
  EXPECT_EQ(h::hash_lookup_pair_r8(frac, t1, 3, size, 0, f1), 0);
  // Longer real keys of every tail length round-trip.
  for (int n = 1; n <= 7; ++n) {
    // 20 keys in 32 slots leave free slots for the probe. The set catches two keys being given one
    // slot.
    std::vector<double> tab(static_cast<size_t>(n) * 32, 0.0);
    int32_t fill = 0;
    std::set<int32_t> slots;
    for (int k = 1; k <= 20; ++k) {
      std::vector<double> key(static_cast<size_t>(n));
      for (int w = 0; w < n; ++w) key[static_cast<size_t>(w)] = k * 10.0 + w;
      const int32_t s = h::hash_lookup_r8key_i4(key, tab, n, 32, 1, fill);
      ASSERT_GE(s, 1);
      slots.insert(s);
      EXPECT_EQ(h::hash_lookup_r8key_i4(key, tab, n, 32, 0, fill), s);
    }
    EXPECT_EQ(fill, 20);
    EXPECT_EQ(slots.size(), 20u);
  }
}

TEST(ProbeRoutines, BadArgumentsTouchNothing) {
  std::vector<int32_t> tab(8, 0);
  int32_t fill = 0;
  const std::vector<int32_t> key{1, 2, 3};
  EXPECT_EQ(h::hash_lookup_i4_murmur(key, tab, 2, 4, 1, fill), -1);  // ld < n
  EXPECT_EQ(h::hash_lookup_i4_murmur(key, tab, 3, 4, 1, fill), -1);  // span too short
  EXPECT_EQ(h::hash_lookup_i4_murmur(key, tab, 3, 0, 1, fill), -1);  // no slots
  EXPECT_EQ(fill, 0);
  EXPECT_EQ(tab, std::vector<int32_t>(8, 0));
}

TEST(ProbeRoutines, MurmurProbeFullTableGivesUp) {
  std::vector<int32_t> tab(4 * 2, 0);
  int32_t fill = 0;
  for (int32_t k = 1; k <= 40 && fill < 4; ++k) {
    h::hash_lookup_i4_murmur(std::vector<int32_t>{k}, tab, 2, 4, 1, fill);
  }
  ASSERT_EQ(fill, 4);
  int32_t k = 1000;
  testing::internal::CaptureStdout();
  // With 4 filled slots and an absent key this probe prints its message and returns -1, unlike the
  // prime search below, which stops.
  EXPECT_EQ(h::hash_lookup_i4_murmur(std::vector<int32_t>{k}, tab, 2, 4, 1, fill), -1);
  EXPECT_EQ(captured_stdout(), " Pb 5000 collisions\n");
  EXPECT_EQ(fill, 4);
}

namespace {

// The prime-weighted search as it always was: 17-slot steps only; -2 where it
// would give up.
int32_t reference_prime(const std::vector<int32_t>& key, const std::vector<int32_t>& tab, int32_t ld,
                        int32_t size) {
  static const int32_t primes[10] = {5813, 1039, 6679, 16603, 9803, 2063, 887, 389, 277, 97};
  uint32_t hv = 0;
  for (size_t i = 0; i < key.size(); ++i) hv += static_cast<uint32_t>(key[i]) * static_cast<uint32_t>(primes[i]);
  // The sum wraps in unsigned arithmetic and is then read as signed, so the remainder can be
  // negative; the absolute value plus 1 brings the start into 1 to size.
  const int32_t hs = static_cast<int32_t>(hv);
  int64_t slot = std::llabs(static_cast<long long>(hs % size)) + 1;
  const int64_t limit = std::max<int64_t>(10000, size);
  for (int64_t p = 0; p < limit; ++p) {
    bool empty = true, match = true;
    for (size_t k = 0; k < key.size(); ++k) {
      const int32_t v = tab[static_cast<size_t>((slot - 1) * ld) + k];
      if (v != 0) empty = false;
      if (v != key[k]) match = false;
    }
    if (empty || match) return static_cast<int32_t>(slot);
    // Moves 17 slots ahead in numbering from 1: in 100 slots, 1 goes to 18 and 90 goes to 7.
    slot = (slot + 16) % size + 1;
  }
  return -2;
}

}  // namespace

TEST(PrimeSearch, SameSlotsAsBeforeAndEverySlotReachable) {
  // 34, 170 and 17 are multiples of 17, so steps of 17 come back after 2, 10 and 1 slots, and the
  // reference gives -2 when those are taken. The tested search must still find a slot there; 100
  // and 101 share no factor with 17 and reach every slot.
  for (int32_t size : {100, 101, 34, 170, 17}) {
    const int32_t ld = 3;
    std::vector<int32_t> tab(static_cast<size_t>(ld * size), 0);
    int32_t fill = 0;
    int32_t same = 0;
    // Keys chosen to collide: all share the same hash residue modulo 17 often.
    for (int32_t k = 1; fill < size; ++k) {
      const std::vector<int32_t> key{k * 17, -k};
      // The reference runs first: after the insertion it would simply find the new key and agree
      // with whatever slot was chosen on its path.
      const int32_t expect = reference_prime(key, tab, ld, size);
      const int32_t got = h::hash_search_prime_int(key, tab, ld, size, 1, fill);
      ASSERT_GE(got, 1);
      if (expect != -2) {
        EXPECT_EQ(got, expect) << "size " << size << " key " << k;
        ++same;
      }
      ASSERT_LT(k, 100000);
    }
    EXPECT_EQ(fill, size);  // every slot was filled, none lost
    EXPECT_GT(same, 0);
    for (int32_t s = 0; s < size; ++s) EXPECT_NE(tab[static_cast<size_t>(s * ld)], 0);
  }
}

TEST(PrimeSearch, GivesUpOnFullTable) {
  rt::set_stop_throws(true);
  std::vector<int32_t> tab(34, 0);
  int32_t fill = 0;
  for (int32_t k = 1; k <= 34; ++k) h::hash_search_prime_int(std::vector<int32_t>{k}, tab, 1, 34, 1, fill);
  ASSERT_EQ(fill, 34);
  // Present keys are still found in a full table.
  EXPECT_GE(h::hash_search_prime_int(std::vector<int32_t>{20}, tab, 1, 34, 0, fill), 1);
  testing::internal::CaptureStdout();
  // Key 99 is absent and no slot is empty, so nothing ends the search before its limit, and it
  // stops even in mode 0.
  EXPECT_THROW(h::hash_search_prime_int(std::vector<int32_t>{99}, tab, 1, 34, 0, fill), rt::StopCalled);
  EXPECT_EQ(captured_stdout(), " hash table search too slow\n");
  rt::set_stop_throws(false);
}
