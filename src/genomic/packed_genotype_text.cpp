// Digits of packed genotype slots, 64 SNPs (two words) at a time: the
// slots become digits (a table of four digits per byte, or byte shuffles),
// and the digits of removed SNPs are squeezed out by the chunk's bit mask
// (bit by bit, eight bytes through a shuffle, or one compression), so a
// chunk costs the same whatever pattern of SNPs is kept.
#include "genomic/packed_genotype_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "runtime/cpu_dispatch.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvex::genomic {

namespace {

constexpr char kSlotDigit[4] = {'5', '2', '0', '1'};  // slot codes 00, 01, 10, 11

// The four digits of one byte of slots, slot s in byte s of the entry (the
// order of memory on a little-endian machine, which every build targets).
constexpr std::array<uint32_t, 256> four_digits() {
  std::array<uint32_t, 256> t{};
  for (uint32_t b = 0; b < 256; ++b)
    for (uint32_t s = 0; s < 4; ++s)
      t[b] |= static_cast<uint32_t>(static_cast<unsigned char>(kSlotDigit[(b >> (2 * s)) & 3])) << (8 * s);
  return t;
}
constexpr std::array<uint32_t, 256> kFourDigits = four_digits();

// The 32 digits of one word of slots.
inline void word_digits(uint64_t w, char* out) {
  for (int b = 0; b < 8; ++b) {
    const uint32_t d = kFourDigits[(w >> (8 * b)) & 0xff];
    std::memcpy(out + 4 * b, &d, 4);
  }
}

// The two words of chunk c (the second absent past the column's end).
inline void chunk_words(const uint64_t* column, int64_t nwords, int64_t c, uint64_t& w0, uint64_t& w1) {
  w0 = column[2 * c];
  w1 = 2 * c + 1 < nwords ? column[2 * c + 1] : 0;
}

int64_t kept_digits_plain(const uint64_t* column, int64_t nwords, std::span<const uint64_t> kept, char* out) {
  char* const start = out;
  const int64_t chunks = static_cast<int64_t>(kept.size());
  for (int64_t c = 0; c < chunks; ++c) {
    const uint64_t m = kept[static_cast<size_t>(c)];
    if (m == 0) continue;
    uint64_t w0 = 0, w1 = 0;
    chunk_words(column, nwords, c, w0, w1);
    if (m == ~uint64_t{0}) {
      word_digits(w0, out);
      word_digits(w1, out + 32);
      out += 64;
      continue;
    }
    char digits[64];
    word_digits(w0, digits);
    word_digits(w1, digits + 32);
    for (uint64_t r = m; r != 0; r &= r - 1) *out++ = digits[std::countr_zero(r)];
  }
  return out - start;
}

#if defined(__x86_64__)
// Shuffles that move the bytes of a set of eight (bit j: byte j kept) to
// the front, in order.
constexpr std::array<uint64_t, 256> left_packs() {
  std::array<uint64_t, 256> t{};
  for (uint32_t m = 0; m < 256; ++m) {
    int k = 0;
    for (uint32_t j = 0; j < 8; ++j)
      if ((m >> j) & 1) t[m] |= static_cast<uint64_t>(j) << (8 * k++);
    for (; k < 8; ++k) t[m] |= uint64_t{0x80} << (8 * k);
  }
  return t;
}
constexpr std::array<uint64_t, 256> kLeftPacks = left_packs();

// The 32 digits of one word: each byte of the word spread to four bytes,
// each byte masked to its own slot, and the slot's value (in the low or in
// the high nibble) looked up in both nibbles; the other nibble is 0, whose
// digit '5' is the largest, so the smaller of the two is the slot's digit.
[[gnu::target("avx2,popcnt")]] inline __m256i word_digits_avx2(uint64_t w) {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6,
                                          6, 6, 6, 7, 7, 7, 7);
  const __m256i table = _mm256_setr_epi8('5', '2', '0', '1', '2', -1, -1, -1, '0', -1, -1, -1, '1', -1, -1, -1, '5',
                                         '2', '0', '1', '2', -1, -1, -1, '0', -1, -1, -1, '1', -1, -1, -1);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i v = _mm256_shuffle_epi8(_mm256_set1_epi64x(static_cast<int64_t>(w)), spread);
  v = _mm256_and_si256(v, _mm256_set1_epi32(static_cast<int32_t>(0xC0300C03u)));
  const __m256i lo = _mm256_shuffle_epi8(table, _mm256_and_si256(v, nibble));
  const __m256i hi = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  return _mm256_min_epu8(lo, hi);
}

[[gnu::target("avx2,popcnt")]] int64_t kept_digits_avx2(const uint64_t* column, int64_t nwords,
                                                        std::span<const uint64_t> kept, char* out) {
  char* const start = out;
  char* const end = out + [&] {
    int64_t n = 0;
    for (const uint64_t m : kept) n += std::popcount(m);
    return n;
  }();
  const int64_t chunks = static_cast<int64_t>(kept.size());
  for (int64_t c = 0; c < chunks; ++c) {
    const uint64_t m = kept[static_cast<size_t>(c)];
    if (m == 0) continue;
    uint64_t w0 = 0, w1 = 0;
    chunk_words(column, nwords, c, w0, w1);
    const __m256i d0 = word_digits_avx2(w0), d1 = word_digits_avx2(w1);
    if (m == ~uint64_t{0}) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), d0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), d1);
      out += 64;
      continue;
    }
    alignas(32) char digits[64];
    _mm256_store_si256(reinterpret_cast<__m256i*>(digits), d0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(digits + 32), d1);
    for (int g = 0; g < 8; ++g) {
      const uint32_t b = static_cast<uint32_t>(m >> (8 * g)) & 0xff;
      if (b == 0) continue;
      const __m128i x = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(digits + 8 * g)),
                                         _mm_cvtsi64_si128(static_cast<int64_t>(kLeftPacks[b])));
      const int n = std::popcount(b);
      // Eight bytes are stored; those past the kept ones are overwritten by
      // the next, except at the end of the output.
      if (out + 8 <= end) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), x);
      } else {
        char last[8];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(last), x);
        std::memcpy(out, last, static_cast<size_t>(n));
      }
      out += n;
    }
  }
  return out - start;
}

// 64 digits at a time: each slot's two bits shifted into a byte of its own,
// looked up, and the kept ones compressed to the front.
[[gnu::target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")]] int64_t kept_digits_avx512(
    const uint64_t* column, int64_t nwords, std::span<const uint64_t> kept, char* out) {
  char* const start = out;
  // Byte b of lane l takes the bits from 16 (l % 4) + 2 b: slot 8 (l % 4) + b
  // of the lane's word (lanes 0-3 the first word, 4-7 the second).
  alignas(64) uint8_t shifts[64];
  alignas(64) char lookup[64] = {};
  for (int l = 0; l < 8; ++l)
    for (int b = 0; b < 8; ++b) shifts[8 * l + b] = static_cast<uint8_t>(16 * (l % 4) + 2 * b);
  for (int l = 0; l < 4; ++l) std::memcpy(lookup + 16 * l, kSlotDigit, 4);
  const __m512i ctrl = _mm512_load_si512(shifts);
  const __m512i table = _mm512_load_si512(lookup);
  const __m512i three = _mm512_set1_epi8(3);
  const int64_t chunks = static_cast<int64_t>(kept.size());
  for (int64_t c = 0; c < chunks; ++c) {
    const uint64_t m = kept[static_cast<size_t>(c)];
    if (m == 0) continue;
    uint64_t w0 = 0, w1 = 0;
    chunk_words(column, nwords, c, w0, w1);
    const __m512i words = _mm512_set_epi64(
        static_cast<int64_t>(w1), static_cast<int64_t>(w1), static_cast<int64_t>(w1), static_cast<int64_t>(w1),
        static_cast<int64_t>(w0), static_cast<int64_t>(w0), static_cast<int64_t>(w0), static_cast<int64_t>(w0));
    const __m512i codes = _mm512_and_si512(_mm512_maskz_multishift_epi64_epi8(~__mmask64{0}, ctrl, words), three);
    const __m512i digits = _mm512_shuffle_epi8(table, codes);
    if (m == ~uint64_t{0}) {
      _mm512_storeu_si512(out, digits);
      out += 64;
      continue;
    }
    const int n = std::popcount(m);
    _mm512_mask_storeu_epi8(out, (uint64_t{1} << n) - 1, _mm512_maskz_compress_epi8(m, digits));
    out += n;
  }
  return out - start;
}
#endif

}  // namespace

std::vector<uint64_t> snp_bits(std::span<const int64_t> snps, int64_t n_snp) {
  std::vector<uint64_t> bits(static_cast<size_t>((std::max<int64_t>(n_snp, 0) + 63) / 64), 0);
  for (const int64_t i : snps)
    if (i >= 0 && i < n_snp) bits[static_cast<size_t>(i / 64)] |= uint64_t{1} << (i % 64);
  return bits;
}

int packed_text_build(int requested) {
#if defined(__x86_64__)
  using namespace runtime;
  static const CpuBuilds family = cpu_builds(
      kCpuAvx512f | kCpuAvx512bw | kCpuAvx512vbmi | kCpuAvx512vbmi2 | kCpuPopcnt | kCpuAvx2, kCpuAvx2 | kCpuPopcnt);
  return family.usable(requested);
#else
  (void)requested;
  return 0;
#endif
}

int64_t packed_kept_digits(const uint64_t* column, int64_t n_snp, std::span<const uint64_t> kept, char* out,
                           int build) {
  const int64_t nwords = (std::max<int64_t>(n_snp, 0) + 31) / 32;
  if (n_snp <= 0) return 0;
  kept = kept.first(std::min(kept.size(), static_cast<size_t>((n_snp + 63) / 64)));
#if defined(__x86_64__)
  switch (packed_text_build(build)) {
    case 2:
      return kept_digits_avx512(column, nwords, kept, out);
    case 1:
      return kept_digits_avx2(column, nwords, kept, out);
    default:
      break;
  }
#endif
  return kept_digits_plain(column, nwords, kept, out);
}

}  // namespace orvex::genomic
