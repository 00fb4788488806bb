#include "genotypes/digit_pack.h"

#include <cstring>

#include "genotypes/packed_code.h"
#include "runtime/cpu_dispatch.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvex::genotypes {

DigitPackState& digit_pack_state() {
  static DigitPackState state;
  return state;
}

void reset_digit_pack_state() { digit_pack_state() = DigitPackState{}; }

namespace {

// Characters [from, n) packed one by one into the words they fall in (from a
// multiple of 16), the rest of the column cleared; false at a non-digit.
bool pack_tail(const unsigned char* s, int64_t from, int64_t n, uint32_t* column, int64_t words) {
  int64_t k = from / 16;
  for (int64_t m = from; m < n; m += 16, ++k) {
    uint32_t w = 0;
    for (int64_t i = 0; i < 16 && m + i < n; ++i) {
      const unsigned v = static_cast<unsigned>(s[m + i]) - '0';
      if (v > 9) return false;
      w |= genotype_code(static_cast<int>(v)) << (2 * i);
    }
    column[k] = w;
  }
  for (; k < words; ++k) column[k] = 0;
  return true;
}

bool pack_plain(const unsigned char* s, int64_t n, uint32_t* column, int64_t words) {
  return pack_tail(s, 0, n, column, words);
}

#if defined(__x86_64__)
// Slot bits of 32 characters from their masks: lo[i] (genotype 1 or 2) goes
// to bit 2i, hi[i] (0 or 1) to bit 2i + 1.
[[gnu::target("bmi2")]] inline uint64_t interleave32(uint32_t lo, uint32_t hi) {
  return _pdep_u64(lo, 0x5555555555555555ull) | _pdep_u64(hi, 0xAAAAAAAAAAAAAAAAull);
}

[[gnu::target("avx2,bmi2")]] bool pack_avx2(const unsigned char* s, int64_t n, uint32_t* column, int64_t words) {
  const __m256i zero_char = _mm256_set1_epi8('0');
  const __m256i nine = _mm256_set1_epi8(9);
  const __m256i one = _mm256_set1_epi8(1);
  int64_t m = 0;
  for (; m + 32 <= n; m += 32) {
    const __m256i d = _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + m)), zero_char);
    // d <= 9 as unsigned bytes: max(d, 9) == 9.
    if (static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(d, nine), nine))) !=
        0xFFFFFFFFu) {
      return false;
    }
    const __m256i d1 = _mm256_sub_epi8(d, one);
    const uint32_t lo =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(d1, one), d1)));
    const uint32_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(d, one), d)));
    const uint64_t w = interleave32(lo, hi);
    std::memcpy(column + m / 16, &w, 8);
  }
  return pack_tail(s, m, n, column, words);
}

[[gnu::target("avx512f,avx512bw,bmi2")]] bool pack_avx512(const unsigned char* s, int64_t n, uint32_t* column,
                                                          int64_t words) {
  const __m512i zero_char = _mm512_set1_epi8('0');
  const __m512i nine = _mm512_set1_epi8(9);
  const __m512i one = _mm512_set1_epi8(1);
  int64_t m = 0;
  for (; m + 64 <= n; m += 64) {
    const __m512i d = _mm512_sub_epi8(_mm512_loadu_si512(s + m), zero_char);
    if (_mm512_cmpgt_epu8_mask(d, nine) != 0) return false;
    const uint64_t lo = _mm512_cmple_epu8_mask(_mm512_sub_epi8(d, one), one);  // 1 or 2
    const uint64_t hi = _mm512_cmple_epu8_mask(d, one);                        // 0 or 1
    const uint64_t w0 = interleave32(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
    const uint64_t w1 = interleave32(static_cast<uint32_t>(lo >> 32), static_cast<uint32_t>(hi >> 32));
    std::memcpy(column + m / 16, &w0, 8);
    std::memcpy(column + m / 16 + 2, &w1, 8);
  }
  return pack_tail(s, m, n, column, words);
}

#endif

}  // namespace

int digit_pack_build() {
  const DigitPackState& st = digit_pack_state();
#if defined(__x86_64__)
  using namespace runtime;
  static const CpuBuilds family = cpu_builds(kCpuAvx2 | kCpuBmi2 | kCpuAvx512f | kCpuAvx512bw, kCpuAvx2 | kCpuBmi2);
  return family.usable(st.plain_only ? 0 : st.avx2_only ? 1 : -1);
#else
  (void)st;
#endif
  return 0;
}

bool pack_digit_codes(const char* s, int64_t n, uint32_t* column, int64_t words) {
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  if (n <= 0) {
    for (int64_t k = 0; k < words; ++k) column[k] = 0;
    return true;
  }
#if defined(__x86_64__)
  switch (digit_pack_build()) {
    case 2:
      return pack_avx512(u, n, column, words);
    case 1:
      return pack_avx2(u, n, column, words);
    default:
      break;
  }
#endif
  return pack_plain(u, n, column, words);
}

}  // namespace orvex::genotypes
