// Packing, unpacking, single-genotype access and word primitives against a
// slot-by-slot reference, for 8-, 32- and 64-bit words.
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "genotypes/packed_code.h"
#include "packed_reference.h"

namespace orvex::genotypes {
namespace {

using testref::pack_reference;
using testref::random_genotypes;
using testref::words_needed;

// Checks that packing genotypes into two-bit slots and reading them back agree across three word
// widths. Genotypes 0, 1 and 2 become codes 2, 3 and 1, anything else becomes code 0, and the
// first genotype sits in the lowest two bits of the first word. Ops gives the width-specific
// functions common names, so one typed test body can pack, compare with the reference and unpack
// for each width. The plain tests pin down exact bit patterns, word counts and masks, and the last
// test repeats the round trip through strided views. Tests share no state: each builds its own
// vectors and packs before it decodes.
template <class W>
struct Ops;
template <>
struct Ops<uint8_t> {
  static int pack(int64_t n, std::span<const int8_t> g, std::span<uint8_t> p) {
    return pack_genotypes8_i1(n, g, 0, p);
  }
  // The genotype span is mutable because the recoder overwrites its input with the codes, so
  // callers that still need the genotypes must pass a copy.
  static int recode(int64_t n, std::span<int8_t> g, std::span<uint8_t> p) {
    return pack_genotypes8_recode(n, g, 0, p);
  }
  static int values(int64_t n, std::span<int8_t> g, std::span<uint8_t> p) {
    return pack_genotypes8_values(n, g, 0, p, 0, 1, 2, 3);
  }
  // The table is indexed by genotype and holds the code to store: 0 gives 2, 1 gives 3, 2 gives 1,
  // and 3 to 5 give 0. These are the codes the plain packer must also produce, which is why the
  // two results can be compared word for word.
  static int table(int64_t n, std::span<const int8_t> g, std::span<uint8_t> p) {
    return pack_genotypes8_table(n, g, 0, p, {2, 3, 1, 0, 0, 0});
  }
  static int unpack(int64_t n, std::span<int8_t> g, std::span<const uint8_t> p) {
    return unpack_genotypes8(n, g, 0, p);
  }
  static int32_t get(std::span<const uint8_t> p, int64_t i) { return get_genotype8(p, i); }
  static std::vector<int32_t> codes(int64_t n, std::span<const uint8_t> p) { return unpack_codes8(n, 0, p); }
};
template <>
struct Ops<uint32_t> {
  static int pack(int64_t n, std::span<const int8_t> g, std::span<uint32_t> p) {
    return pack_genotypes32(n, g, 0, p);
  }
  static int recode(int64_t n, std::span<int8_t> g, std::span<uint32_t> p) {
    return pack_genotypes32_recode(n, g, 0, p);
  }
  static int values(int64_t n, std::span<int8_t> g, std::span<uint32_t> p) {
    return pack_genotypes32_values(n, g, 0, p, 0, 1, 2, 3);
  }
  static int table(int64_t n, std::span<const int8_t> g, std::span<uint32_t> p) {
    return pack_genotypes32_table(n, g, 0, p, {2, 3, 1, 0, 0, 0});
  }
  static int unpack(int64_t n, std::span<int8_t> g, std::span<const uint32_t> p) {
    return unpack_genotypes32(n, g, 0, p);
  }
  static int32_t get(std::span<const uint32_t> p, int64_t i) { return get_genotype32(p, i); }
  static std::vector<int32_t> codes(int64_t n, std::span<const uint32_t> p) { return unpack_codes32(n, 0, p); }
};
template <>
struct Ops<uint64_t> {
  static int pack(int64_t n, std::span<const int8_t> g, std::span<uint64_t> p) {
    return pack_genotypes64(n, g, 0, p);
  }
  static int recode(int64_t n, std::span<int8_t> g, std::span<uint64_t> p) {
    return pack_genotypes64_recode(n, g, 0, p);
  }
  static int values(int64_t n, std::span<int8_t> g, std::span<uint64_t> p) {
    return pack_genotypes64_values(n, g, 0, p, 0, 1, 2, 3);
  }
  static int table(int64_t n, std::span<const int8_t> g, std::span<uint64_t> p) {
    return pack_genotypes64_table(n, g, 0, p, {2, 3, 1, 0, 0, 0});
  }
  static int unpack(int64_t n, std::span<int8_t> g, std::span<const uint64_t> p) {
    return unpack_genotypes64(n, g, 0, p);
  }
  static int32_t get(std::span<const uint64_t> p, int64_t i) { return get_genotype64(p, i); }
  static std::vector<int32_t> codes(int64_t n, std::span<const uint64_t> p) { return unpack_codes64(n, 0, p); }
};

template <class W>
class PackedCodeTyped : public ::testing::Test {};
using WordTypes = ::testing::Types<uint8_t, uint32_t, uint64_t>;
// Instantiates each typed test once per listed type. Adding a word width takes both an entry in
// WordTypes and an Ops specialization, since the primary template is only declared.
TYPED_TEST_SUITE(PackedCodeTyped, WordTypes);

// Every packer agrees with the slot-by-slot reference, including the last
// partial word, and unpacking gives back the genotypes with 3 and 4 as 5.
TYPED_TEST(PackedCodeTyped, PackersMatchReferenceAndRoundTrip) {
  using W = TypeParam;
  // The lengths sit on and around multiples of 4, 16 and 32, the slots in a byte, a 32-bit and a
  // 64-bit word. For example, 17 fills one 32-bit word and leaves a single genotype in the next.
  for (int64_t n : {1, 3, 4, 5, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 257}) {
    auto g = random_genotypes(n, 1, 0.2, static_cast<uint32_t>(n))[0];
    const int64_t nw = words_needed<W>(n);
    auto ref = pack_reference<W>({g}, n, nw);
    // One word more than the row needs, prefilled with a marker: the packer must overwrite the
    // first nw words completely and leave the extra one alone.
    std::vector<W> p(static_cast<size_t>(nw + 1), static_cast<W>(0x5A));
    ASSERT_EQ(Ops<W>::pack(n, g, p), 0);
    for (int64_t k = 0; k < nw; ++k) EXPECT_EQ(p[static_cast<size_t>(k)], ref(k, 0)) << "n=" << n << " word " << k;
    EXPECT_EQ(p[static_cast<size_t>(nw)], static_cast<W>(0x5A)) << "word after the row touched";

    std::vector<W> t(static_cast<size_t>(nw));
    ASSERT_EQ(Ops<W>::table(n, g, t), 0);
    EXPECT_EQ(std::vector<W>(p.begin(), p.begin() + nw), t);

    // The recoder replaces its input by codes, so it works on a copy; g must keep the original
    // genotypes for the unpacking checks further down.
    auto g1 = g;
    std::vector<W> r(static_cast<size_t>(nw));
    ASSERT_EQ(Ops<W>::recode(n, g1, r), 0);
    EXPECT_EQ(std::vector<W>(p.begin(), p.begin() + nw), r);
    for (int64_t i = 0; i < n; ++i)
      EXPECT_EQ(g1[static_cast<size_t>(i)], testref::code_of(g[static_cast<size_t>(i)]));

    auto g2 = g;
    std::vector<W> v(static_cast<size_t>(nw));
    ASSERT_EQ(Ops<W>::values(n, g2, v), 0);
    EXPECT_EQ(std::vector<W>(p.begin(), p.begin() + nw), v);

    // Two extra elements hold 77, a value the decoder does not produce, so a write beyond n shows
    // up.
    std::vector<int8_t> back(static_cast<size_t>(n + 2), 77);
    ASSERT_EQ(Ops<W>::unpack(n, back, p), 0);
    auto codes = Ops<W>::codes(n, p);
    for (int64_t i = 0; i < n; ++i) {
      // Genotypes 3, 4 and 5 all share code 0, so packing loses the difference between them and
      // decoding can only give 5.
      const int8_t want = testref::is_missing(g[static_cast<size_t>(i)]) ? 5 : g[static_cast<size_t>(i)];
      EXPECT_EQ(back[static_cast<size_t>(i)], want);
      // Single-genotype access counts from 1, hence i + 1 for the element at index i.
      EXPECT_EQ(Ops<W>::get(p, i + 1), want);
      EXPECT_EQ(codes[static_cast<size_t>(i)], static_cast<int32_t>(testref::code_of(g[static_cast<size_t>(i)])));
    }
    EXPECT_EQ(back[static_cast<size_t>(n)], 77) << "unpacker wrote past n";
  }
}

// Values outside the code table (digits 6 to 9, negative bytes) pack as
// missing instead of reading past the table.
TYPED_TEST(PackedCodeTyped, OutOfTableValuesPackAsMissing) {
  using W = TypeParam;
  std::vector<int8_t> g = {6, 7, 8, 9, -1, 127, -128, 0, 1, 2, 3, 4, 5, 9, 9, 9, 9};
  const int64_t n = static_cast<int64_t>(g.size());
  std::vector<W> p(static_cast<size_t>(words_needed<W>(n)));
  ASSERT_EQ(Ops<W>::pack(n, g, p), 0);
  for (int64_t i = 0; i < n; ++i) {
    // Only indexes 7 to 9 hold the genotypes 0, 1 and 2. The bytes before them are out of range,
    // and the 3, 4, 5 and 9s after them are missing or out of range, so all of those read back as
    // 5.
    const int want = (i >= 7 && i <= 9) ? g[static_cast<size_t>(i)] : 5;
    EXPECT_EQ(Ops<W>::get(p, i + 1), want) << i;
  }
  std::vector<W> t(p.size());
  ASSERT_EQ(Ops<W>::table(n, g, t), 0);
  EXPECT_EQ(p, t);
}

// Length errors come back as -1 from the packers and the unpacker, while single access has no
// error code and answers 5, the same value as a missing genotype.
TYPED_TEST(PackedCodeTyped, ShortVectorsAreRefused) {
  using W = TypeParam;
  std::vector<int8_t> g(10, 1);
  std::vector<W> p(1, 0);
  std::vector<W> none;
  EXPECT_EQ(Ops<W>::pack(11, g, p), -1);
  EXPECT_EQ(Ops<W>::pack(10, g, none), -1);
  // One word holds at least four genotypes at any width, so the refusal below comes from the
  // three-element output and not from the packed data.
  std::vector<int8_t> out(3);
  EXPECT_EQ(Ops<W>::unpack(4, out, p), -1);
  // Positions start at 1, so 0 is already out of range, just as 1000 is past the single word.
  EXPECT_EQ(Ops<W>::get(p, 0), 5);
  EXPECT_EQ(Ops<W>::get(p, 1000), 5);
}

TEST(PackedCode, WordCounts) {
  struct Case {
    int64_t n;
    int kind;
    int64_t words;
  } cases[] = {{0, 4, 1}, {100, 2, 100}, {16, 4, 1}, {17, 4, 2}, {4, 1, 1}, {5, 1, 2}, {32, 8, 1}, {33, 8, 2}};
  for (const auto& c : cases) EXPECT_EQ(n_words_packed(c.n, c.kind), c.words) << c.n << " " << c.kind;
}

TEST(PackedCode, SixteenAndSeventeenGenotypes) {
  std::vector<int8_t> g(17, 1);
  // Starting from all ones shows that the packer clears unused slots: the second word must end up
  // as exactly 2, with no old bits left above slot 0.
  std::vector<uint32_t> p(2, 0xFFFFFFFFu);
  ASSERT_EQ(pack_genotypes32(16, g, 1, p), 0);
  EXPECT_EQ(p[0], 0xFFFFFFFFu);
  g[16] = 0;
  ASSERT_EQ(pack_genotypes32(17, g, 2, p), 0);
  EXPECT_EQ(p[1], 2u);  // genotype 17 in slot 0, slots 1..15 empty
}

TEST(PackedCode, ZeroGenotypes) {
  std::vector<int8_t> g(4, 1);
  std::vector<uint32_t> p(1, 7u);
  // With n = 0 the plain packer still clears the one word it was given, whereas the recoder below
  // leaves the word as it was.
  ASSERT_EQ(pack_genotypes32(0, g, 1, p), 0);
  EXPECT_EQ(p[0], 0u);
  p[0] = 7u;
  ASSERT_EQ(pack_genotypes32_recode(0, g, 1, p), 0);
  EXPECT_EQ(p[0], 7u);
  // The recoder changes the whole vector, not only the first n elements.
  EXPECT_EQ(g, (std::vector<int8_t>{3, 3, 3, 3}));
}

TEST(PackedCode, RecodeWholeVector) {
  std::vector<int8_t> g = {0, 1, 2, 3, 4, 5, 9, -3, 0, 1};
  std::vector<uint32_t> p(1);
  // Only seven genotypes are packed, but all ten elements are recoded: the trailing -3, 0 and 1
  // become 0, 2 and 3. Packing g again as genotypes would therefore map the values twice.
  ASSERT_EQ(pack_genotypes32_recode(7, g, 1, p), 0);
  EXPECT_EQ(g, (std::vector<int8_t>{2, 3, 1, 0, 0, 0, 0, 0, 2, 3}));
  EXPECT_EQ(get_genotype32(p, 7), 5);  // the 9 packs as missing
}

TEST(PackedCode, GetGenotype64UpperHalf) {
  std::vector<int8_t> g(40, 5);
  // Index 19 is slot 19 of the first word, bits 38 and 39, so reading it needs a full 64-bit
  // shift. Index 35 falls in slot 3 of the second word. All other elements are missing, so reading
  // a wrong slot would give 5.
  g[19] = 2;
  g[35] = 0;
  std::vector<uint64_t> p(2);
  ASSERT_EQ(pack_genotypes64(40, g, 2, p), 0);
  EXPECT_EQ(get_genotype64(p, 20), 2);
  EXPECT_EQ(get_genotype64(p, 36), 0);
}

TEST(PackedCode, CallerDecodeTable) {
  std::vector<int8_t> g = {0, 1, 2, 5};
  std::vector<uint32_t> p(1);
  ASSERT_EQ(pack_genotypes32(4, g, 1, p), 0);
  // The decode table is indexed by code, not by genotype. Genotype 2 is stored as code 1 and so
  // decodes to 20, while a missing genotype has code 0 and gives -9.
  const std::array<int8_t, 4> dec = {-9, 20, 10, 11};
  std::vector<int8_t> out(4);
  ASSERT_EQ(unpack_genotypes32_table(4, out, 1, p, dec), 0);
  EXPECT_EQ(out, (std::vector<int8_t>{10, 11, 20, -9}));
  EXPECT_EQ(get_genotype32_table(p, 4, dec), -9);
}

TEST(PackedCode, MaskPacking) {
  // All 40 flags but one are set, although only 20 are packed, so the expected words also prove
  // that n limits the result and not the vector's length.
  std::vector<uint8_t> flags(40, 1);
  flags[2] = 0;
  std::vector<uint32_t> m(3, 0xDEADBEEFu);
  ASSERT_EQ(pack_mask32(20, flags, 3, m), 0);
  // A set flag fills both bits of its slot; the cleared flag 2 empties bits 4 and 5.
  EXPECT_EQ(m[0], 0xFFFFFFFFu & ~(3u << 4));
  // Flags 17 to 20 take four slots, or eight bits. The third word lies beyond the flags but within
  // the requested word count, so it must be zeroed.
  EXPECT_EQ(m[1], 0xFFu);
  EXPECT_EQ(m[2], 0u);
  std::vector<bool> vb(40, true);
  std::vector<uint64_t> m64(2, 1);
  ASSERT_EQ(pack_mask64(33, vb, 2, m64), 0);
  EXPECT_EQ(m64[0], ~uint64_t{0});
  // The 33rd flag lands alone in slot 0 of the second word, which gives 3.
  EXPECT_EQ(m64[1], 3u);
  std::vector<uint8_t> few(5, 1);
  EXPECT_EQ(pack_mask32(20, few, 3, m), -1);
}

TEST(PackedCode, WordPrimitives) {
  // The fixed seed makes the random words the same on each run, so a failure can be reproduced.
  std::mt19937_64 rng(5);
  for (int t = 0; t < 2000; ++t) {
    const uint64_t x = rng();
    const uint32_t y = static_cast<uint32_t>(x);
    EXPECT_EQ(popcount64_swar(x), std::popcount(x));
    EXPECT_EQ(popcount32_swar(y), std::popcount(y));
    EXPECT_EQ(reverse_slots64(reverse_slots64(x)), x);
    EXPECT_EQ(reverse_slots32(reverse_slots32(y)), y);
    int het = 0, called = 0;
    for (int s = 0; s < 32; ++s) {
      // Slot s occupies bits 2s and 2s + 1. The loop counts code 3 as heterozygous and any nonzero
      // code as called, giving slow but plain totals for the word functions to match.
      const uint64_t c = (x >> (2 * s)) & 3;
      het += c == 3;
      called += c != 0;
      EXPECT_EQ((called_mask64(x) >> (2 * s)) & 3, c != 0 ? 3u : 0u);
      // Reversal moves slot s to slot 31 - s but keeps the order of the two bits inside it, so
      // codes survive; a plain bit reversal would swap codes 1 and 2.
      EXPECT_EQ((reverse_slots64(x) >> (2 * (31 - s))) & 3, c);
    }
    EXPECT_EQ(count_heterozygous64(x), het);
    // The mask sets two bits per called genotype, so slot_count64 must count slots and not bits.
    EXPECT_EQ(slot_count64(called_mask64(x)), called);
  }
  std::vector<int8_t> missing(16, 5), hets(16, 1);
  std::vector<uint32_t> p(1);
  pack_genotypes32(16, missing, 1, p);
  EXPECT_EQ(called_mask32(p[0]), 0u);
  EXPECT_EQ(missing_mask32(p[0]), 0xFFFFFFFFu);
  pack_genotypes32(16, hets, 1, p);
  EXPECT_EQ(count_heterozygous32(p[0]), 16);
}

TEST(PackedCode, CodesSubroutineForm) {
  std::vector<int8_t> g = {0, 1, 2, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  std::vector<uint32_t> p(2);
  pack_genotypes32(17, g, 2, p);
  std::vector<int32_t> out(17, -1);
  unpack_codes32_b(out, 17, 2, p);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[2], 1);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[16], 1);
  // The output is shorter than n, so only its three elements may be written; the call stops there
  // instead of failing.
  std::vector<int32_t> small(3, -1);
  unpack_codes32_b(small, 17, 2, p);  // limited to the output's length
  EXPECT_EQ(small[2], 1);
}

}  // namespace
}  // namespace orvex::genotypes

namespace orvex::genotypes {
namespace {

// Strided rows (animals in rows of a markers-by-animals array, packed words
// every second element) give the same words as contiguous vectors.
TEST(PackedCode, StridedVectorsMatchContiguous) {
  for (int64_t n : {1, 16, 17, 40, 70}) {
    const int64_t na = 3;
    auto g = testref::random_genotypes(n, na, 0.2, static_cast<uint32_t>(n + 100));
    std::vector<int8_t> by_marker(static_cast<size_t>(n * na));  // element (animal j, marker i) at i*na + j
    for (int64_t j = 0; j < na; ++j)
      for (int64_t i = 0; i < n; ++i)
        by_marker[static_cast<size_t>(i * na + j)] = g[static_cast<size_t>(j)][static_cast<size_t>(i)];
    for (int64_t j = 0; j < na; ++j) {
      const auto& row = g[static_cast<size_t>(j)];
      // The strided buffers are twice as long, with packed words at even indexes and 0xEE left in
      // the gaps. Word counts round up: n = 70 needs 69 / 16 + 1 = 5 words of 32 bits.
      std::vector<uint32_t> p32(static_cast<size_t>((n - 1) / 16 + 1)), s32(2 * p32.size(), 0xEEu);
      std::vector<uint64_t> p64(static_cast<size_t>((n - 1) / 32 + 1)), s64(2 * p64.size(), 0xEEu);
      std::vector<uint8_t> p8(static_cast<size_t>((n - 1) / 4 + 1)), s8(2 * p8.size(), 0xEEu);
      ASSERT_EQ(pack_genotypes32(n, row, 0, p32), 0);
      ASSERT_EQ(pack_genotypes64(n, row, 0, p64), 0);
      ASSERT_EQ(pack_genotypes8_i1(n, row, 0, p8), 0);
      // The view takes a start, a length and a step. Animal j begins at element j and its next
      // marker is na elements on, so animal 1 reads elements 1, 4, 7 and so on.
      VectorRef<const int8_t> gv(by_marker.data() + j, n, na);
      ASSERT_EQ(pack_genotypes32(n, gv, 0, VectorRef<uint32_t>(s32.data(), static_cast<int64_t>(p32.size()), 2)),
                0);
      ASSERT_EQ(pack_genotypes64(n, gv, 0, VectorRef<uint64_t>(s64.data(), static_cast<int64_t>(p64.size()), 2)),
                0);
      ASSERT_EQ(pack_genotypes8_i1(n, gv, 0, VectorRef<uint8_t>(s8.data(), static_cast<int64_t>(p8.size()), 2)), 0);
      for (size_t k = 0; k < p32.size(); ++k) EXPECT_EQ(s32[2 * k], p32[k]);
      for (size_t k = 0; k < p64.size(); ++k) EXPECT_EQ(s64[2 * k], p64[k]);
      for (size_t k = 0; k < p8.size(); ++k) EXPECT_EQ(s8[2 * k], p8[k]);
      EXPECT_EQ(s32[1], 0xEEu);
      // Decoded genotypes go to even indexes of out, and the 9s between them must survive. The
      // contiguous unpack supplies the expected values, since the row itself may hold 3 or 4 where
      // decoding gives 5.
      std::vector<int8_t> out(static_cast<size_t>(2 * n), 9), want(static_cast<size_t>(n));
      ASSERT_EQ(unpack_genotypes32(n, want, 0, p32), 0);
      ASSERT_EQ(unpack_genotypes64(n, VectorRef<int8_t>(out.data(), n, 2), 0,
                                   VectorRef<const uint64_t>(s64.data(), static_cast<int64_t>(p64.size()), 2)),
                0);
      for (int64_t i = 0; i < n; ++i) EXPECT_EQ(out[static_cast<size_t>(2 * i)], want[static_cast<size_t>(i)]);
      EXPECT_EQ(out[1], 9);
      ASSERT_EQ(unpack_genotypes8(n, VectorRef<int8_t>(out.data(), n, 2), 0,
                                  VectorRef<const uint8_t>(s8.data(), static_cast<int64_t>(p8.size()), 2)),
                0);
      ASSERT_EQ(unpack_genotypes32(n, VectorRef<int8_t>(out.data(), n, 2), 0,
                                   VectorRef<const uint32_t>(s32.data(), static_cast<int64_t>(p32.size()), 2)),
                0);
      for (int64_t i = 0; i < n; ++i) EXPECT_EQ(out[static_cast<size_t>(2 * i)], want[static_cast<size_t>(i)]);
    }
  }
  std::vector<int8_t> g(4, 1);
  std::vector<uint32_t> p(1);
  // The view's own length is what gets checked: five genotypes would fit in the one word, but the
  // view offers only four.
  EXPECT_EQ(pack_genotypes32(5, VectorRef<const int8_t>(g.data(), 4, 1), 0, VectorRef<uint32_t>(p.data(), 1, 1)),
            -1);
}

}  // namespace
}  // namespace orvex::genotypes
