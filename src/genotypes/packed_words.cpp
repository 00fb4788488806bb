// The 32-bit genotype forms go through a small byte buffer so that the one
// packer and unpacker of packed_code.cpp do the work; a genotype outside 0..5
// becomes 5 on the way, since narrowing it could turn it into a called value.
#include "genotypes/packed_words.h"

#include <array>

namespace orvex::genotypes {

namespace {

// Genotypes per buffer: a whole number of 64-bit words (and so of 32-bit ones).
constexpr int64_t kChunk = 512;

// The view shares storage and stride with v; first counts elements, not bytes, and the range is
// not checked here.
template <class W>
VectorRef<W> sub_vector(VectorRef<W> v, int64_t first, int64_t size) {
  return VectorRef<W>(v.data + first * v.stride, size, v.stride);
}

// The word size picks the packer at compile time, so the chunked code below can be written once
// for both widths.
template <class W>
int pack_i1(VectorRef<W> words, VectorRef<const int8_t> g, int64_t n) {
  if constexpr (sizeof(W) == 4) {
    return pack_genotypes32_strided(n, g, words);
  } else {
    return pack_genotypes64_strided(n, g, words);
  }
}

template <class W>
int unpack_i1(VectorRef<const W> words, VectorRef<int8_t> g, int64_t n) {
  if constexpr (sizeof(W) == 4) {
    return unpack_genotypes32_strided(n, g, words);
  } else {
    return unpack_genotypes64_strided(n, g, words);
  }
}

// Both sizes are checked before anything is written, which is why the status of the packer calls
// inside the loop is not looked at.
template <class W>
int pack_i4(VectorRef<W> words, VectorRef<const int32_t> g, int64_t n) {
  const int64_t nn = n < 0 ? 0 : n;
  if (g.size < nn || words.size < words_for<W>(nn)) return -1;
  // An empty row is passed on so that the byte packer writes its single zero word; the loop would
  // not run at all.
  if (nn == 0) return pack_i1<W>(words, VectorRef<const int8_t>(), 0);
  std::array<int8_t, kChunk> buf{};
  for (int64_t first = 0; first < nn; first += kChunk) {
    const int64_t m = nn - first < kChunk ? nn - first : kChunk;
    for (int64_t i = 0; i < m; ++i) {
      // The range test comes before the narrowing: 258 cast to int8_t would be 2, a valid
      // genotype, but here it becomes 5.
      const int32_t v = g[first + i];
      buf[static_cast<size_t>(i)] = static_cast<int8_t>(v >= 0 && v <= 5 ? v : 5);
    }
    // The division is exact because a chunk fills whole words. For n = 1000 the second chunk has
    // 488 genotypes and starts at 32-bit word 32, or 64-bit word 16, so no word is shared by two
    // chunks.
    pack_i1<W>(sub_vector(words, first / slots_per_word<W>(), words_for<W>(m)),
               VectorRef<const int8_t>(buf.data(), m), m);
  }
  return 0;
}

// Mirrors pack_i4, except that an empty row returns before the size checks and touches nothing.
template <class W>
int unpack_i4(VectorRef<const W> words, VectorRef<int32_t> g, int64_t n) {
  if (n <= 0) return 0;
  if (g.size < n || words.size < words_for<W>(n)) return -1;
  std::array<int8_t, kChunk> buf{};
  for (int64_t first = 0; first < n; first += kChunk) {
    const int64_t m = n - first < kChunk ? n - first : kChunk;
    unpack_i1<W>(sub_vector(words, first / slots_per_word<W>(), words_for<W>(m)), VectorRef<int8_t>(buf.data(), m),
                 m);
    for (int64_t i = 0; i < m; ++i) g[first + i] = buf[static_cast<size_t>(i)];
  }
  return 0;
}

}  // namespace

// The second argument is the word size in bytes, giving 16 or 32 genotypes per word.
int32_t n_words32(int32_t n) { return static_cast<int32_t>(n_words_packed(n, 4)); }
int32_t n_words64(int32_t n) { return static_cast<int32_t>(n_words_packed(n, 8)); }

int pack_genotypes32_i1(VectorRef<uint32_t> words, int32_t, VectorRef<const int8_t> genotypes, int32_t n) {
  return pack_i1<uint32_t>(words, genotypes, n);
}
int pack_genotypes64_i1(VectorRef<uint64_t> words, int32_t, VectorRef<const int8_t> genotypes, int32_t n) {
  return pack_i1<uint64_t>(words, genotypes, n);
}
int pack_genotypes32_i4(VectorRef<uint32_t> words, int32_t, VectorRef<const int32_t> genotypes, int32_t n) {
  return pack_i4<uint32_t>(words, genotypes, n);
}
int pack_genotypes64_i4(VectorRef<uint64_t> words, int32_t, VectorRef<const int32_t> genotypes, int32_t n) {
  return pack_i4<uint64_t>(words, genotypes, n);
}

// With nwords = 2 and n = 40, only 32 values are written and the last 8 keep what they held.
int unpack_genotypes32_r8(VectorRef<const uint32_t> words, int32_t nwords, VectorRef<double> values, int32_t n) {
  if (nwords <= 0 || n <= 0) return 0;
  const int64_t covered = 16 * static_cast<int64_t>(nwords);
  const int64_t m = n < covered ? n : covered;
  if (values.size < m || words.size < words_for<uint32_t>(m)) return -1;
  // Indexed by the two-bit code: 0 is missing and becomes 5.0, 1 is genotype 2, 2 is genotype 0
  // and 3 is genotype 1.
  static constexpr std::array<double, 4> kReal = {5.0, 2.0, 0.0, 1.0};
  // Value i = 18 comes from word 1, shifted right by 4.
  for (int64_t i = 0; i < m; ++i) values[i] = kReal[(words[i / 16] >> (2 * (i % 16))) & 3u];
  return 0;
}
int unpack_genotypes64_i1(VectorRef<const uint64_t> words, int32_t, VectorRef<int8_t> genotypes, int32_t n) {
  return unpack_i1<uint64_t>(words, genotypes, n);
}
int unpack_genotypes32_i4(VectorRef<const uint32_t> words, int32_t, VectorRef<int32_t> genotypes, int32_t n) {
  return unpack_i4<uint32_t>(words, genotypes, n);
}
int unpack_genotypes64_i4(VectorRef<const uint64_t> words, int32_t, VectorRef<int32_t> genotypes, int32_t n) {
  return unpack_i4<uint64_t>(words, genotypes, n);
}

}  // namespace orvex::genotypes
