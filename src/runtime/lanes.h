// The lane layer: eight doubles side by side as one vector, its few
// operations, and the three builds' policies (plain, AVX2, AVX-512) that a
// kernel is written once over; the same policies read sixty-four bytes of
// text at a time and answer byte tests as 64-bit masks (bit i for byte i). Every build does the same operations
// lane by lane in the same order, so a kernel's results do not depend on the build the processor dispatch chooses.
// A policy's multiply-add is fused (rounded once) in every build; a kernel that must round the product on its own
// writes the multiply and the add apart (the compiler contracts nothing).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvex::runtime::lanes {

// Eight doubles: one register under AVX-512, two halves under AVX2, four
// pairs on the plain build.
typedef double v8 __attribute__((vector_size(64)));
// Four doubles: one register under AVX2.
typedef double v4 __attribute__((vector_size(32)));
// Two doubles: one SSE2 register, the width every x86-64 build has, for
// running sums that stay in registers whatever the build.
typedef double v2 __attribute__((vector_size(16)));

// Unaligned loads and stores of a vector (by reference: no vector crosses a
// call boundary in any build).
template <class V>
[[gnu::always_inline]] inline void load(V& v, const double* p) {
  __builtin_memcpy(&v, p, sizeof v);
}
template <class V>
[[gnu::always_inline]] inline void store(double* p, const V& v) {
  __builtin_memcpy(p, &v, sizeof v);
}
// The pair at p (unaligned), as a value.
[[gnu::always_inline]] inline v2 load2(const double* p) {
  v2 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
// y in every lane (a negative zero stays one).
template <class V>
[[gnu::always_inline]] inline void splat(V& v, double y) {
  for (size_t i = 0; i < sizeof v / sizeof y; ++i) v[i] = y;
}
// The masked forms: the first n lanes (n below the vector's width) from p,
// the others zero; and the first n lanes stored to p, nothing past them.
template <class V>
[[gnu::always_inline]] inline void load_first(V& v, const double* p, int n) {
  v = V{};
  for (int i = 0; i < n; ++i) v[i] = p[i];
}
template <class V>
[[gnu::always_inline]] inline void store_first(double* p, const V& v, int n) {
  for (int i = 0; i < n; ++i) p[i] = v[i];
}

// The build policies: c := a*b + c rounded once, lane by lane, with b a
// vector or one value for every lane; splat as above. `build` is the
// processor dispatch's number of the build.
struct Plain {
  static constexpr int build = 0;
  [[gnu::always_inline]] static inline void madd(v8& c, const v8& a, const v8& b) {
    for (int i = 0; i < 8; ++i) c[i] = std::fma(a[i], b[i], c[i]);
  }
  [[gnu::always_inline]] static inline void madd(v8& c, const v8& a, double b) {
    for (int i = 0; i < 8; ++i) c[i] = std::fma(a[i], b, c[i]);
  }
  [[gnu::always_inline]] static inline void splat(v8& c, double b) {
    for (int i = 0; i < 8; ++i) c[i] = b;
  }

  // Sixty-four bytes of text, passed by reference as the doubles are; d := v - c wraps.
  // The plain build tests them eight at a time in 64-bit words.
  struct bytes {
    uint64_t w[8];
  };
  static constexpr uint64_t kOnes = 0x0101010101010101ull;
  static constexpr uint64_t kTops = 0x8080808080808080ull;
  [[gnu::always_inline]] static inline void load_bytes(bytes& v, const unsigned char* p) {
    __builtin_memcpy(v.w, p, 64);
  }
  [[gnu::always_inline]] static inline void minus(bytes& d, const bytes& v, unsigned char c) {
    const uint64_t y = c * kOnes;
    for (int i = 0; i < 8; ++i) d.w[i] = ((v.w[i] | kTops) - (y & ~kTops)) ^ ((v.w[i] ^ ~y) & kTops);
  }
  // The bytes below c (1 to 128), as unsigned values: a byte is below c when
  // its top bit is clear and adding 128 - c to it leaves the top bit clear.
  [[gnu::always_inline]] static inline uint64_t below(const bytes& v, unsigned char c) {
    const uint64_t k = (128u - c) * kOnes;
    uint64_t m = 0;
    for (int i = 0; i < 8; ++i) {
      const uint64_t tops = ~(((v.w[i] & ~kTops) + k) | v.w[i]) & kTops;
      m |= (((tops >> 7) * 0x0102040810204080ull) >> 56) << (8 * i);
    }
    return m;
  }
  [[gnu::always_inline]] static inline uint64_t equal(const bytes& v, unsigned char c) {
    bytes x;
    for (int i = 0; i < 8; ++i) x.w[i] = v.w[i] ^ (c * kOnes);
    return below(x, 1);
  }
  // Bit i of lo to bit 2i, bit i of hi to bit 2i + 1.
  [[gnu::always_inline]] static inline uint64_t interleave(uint32_t lo, uint32_t hi) {
    return spread(lo) | (spread(hi) << 1);
  }
  [[gnu::always_inline]] static inline uint64_t spread(uint32_t x) {
    uint64_t v = x;
    v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
    v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
    v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Full;
    v = (v | (v << 2)) & 0x3333333333333333ull;
    v = (v | (v << 1)) & 0x5555555555555555ull;
    return v;
  }
};

#if defined(__x86_64__)
// Bit i of lo to bit 2i, bit i of hi to bit 2i + 1, by two bit deposits.
[[gnu::target("bmi2")]] inline uint64_t interleave_bmi2(uint32_t lo, uint32_t hi) {
  return _pdep_u64(lo, 0x5555555555555555ull) | _pdep_u64(hi, 0xAAAAAAAAAAAAAAAAull);
}

struct Avx2 {
  static constexpr int build = 1;
  [[gnu::target("avx2,fma")]] static inline void madd(v8& c, const v8& a, const v8& b) {
    __m256d a0, a1, b0, b1, c0, c1;
    __builtin_memcpy(&a0, &a, 32), __builtin_memcpy(&a1, reinterpret_cast<const char*>(&a) + 32, 32);
    __builtin_memcpy(&b0, &b, 32), __builtin_memcpy(&b1, reinterpret_cast<const char*>(&b) + 32, 32);
    __builtin_memcpy(&c0, &c, 32), __builtin_memcpy(&c1, reinterpret_cast<const char*>(&c) + 32, 32);
    c0 = _mm256_fmadd_pd(a0, b0, c0);
    c1 = _mm256_fmadd_pd(a1, b1, c1);
    __builtin_memcpy(&c, &c0, 32), __builtin_memcpy(reinterpret_cast<char*>(&c) + 32, &c1, 32);
  }
  [[gnu::target("avx2,fma")]] static inline void madd(v8& c, const v8& a, double b) {
    __m256d a0, a1, c0, c1;
    const __m256d bb = _mm256_set1_pd(b);
    __builtin_memcpy(&a0, &a, 32), __builtin_memcpy(&a1, reinterpret_cast<const char*>(&a) + 32, 32);
    __builtin_memcpy(&c0, &c, 32), __builtin_memcpy(&c1, reinterpret_cast<const char*>(&c) + 32, 32);
    c0 = _mm256_fmadd_pd(a0, bb, c0);
    c1 = _mm256_fmadd_pd(a1, bb, c1);
    __builtin_memcpy(&c, &c0, 32), __builtin_memcpy(reinterpret_cast<char*>(&c) + 32, &c1, 32);
  }
  [[gnu::target("avx2,fma")]] static inline void splat(v8& c, double b) {
    const __m256d h = _mm256_set1_pd(b);
    __builtin_memcpy(&c, &h, 32), __builtin_memcpy(reinterpret_cast<char*>(&c) + 32, &h, 32);
  }

  // Sixty-four bytes as two halves; the byte tests need AVX2, interleave BMI2.
  struct bytes {
    __m256i lo, hi;
  };
  [[gnu::target("avx2")]] static inline void load_bytes(bytes& v, const unsigned char* p) {
    v.lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    v.hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  }
  [[gnu::target("avx2")]] static inline void minus(bytes& d, const bytes& v, unsigned char c) {
    const __m256i k = _mm256_set1_epi8(static_cast<char>(c));
    d.lo = _mm256_sub_epi8(v.lo, k);
    d.hi = _mm256_sub_epi8(v.hi, k);
  }
  [[gnu::target("avx2")]] static inline uint64_t below(const bytes& v, unsigned char c) {
    // v < c (c from 1) exactly where min(v, c - 1) is v.
    const __m256i k = _mm256_set1_epi8(static_cast<char>(c - 1));
    const uint32_t a =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v.lo, k), v.lo)));
    const uint32_t b =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v.hi, k), v.hi)));
    return a | (static_cast<uint64_t>(b) << 32);
  }
  [[gnu::target("avx2")]] static inline uint64_t equal(const bytes& v, unsigned char c) {
    const __m256i k = _mm256_set1_epi8(static_cast<char>(c));
    const uint32_t a = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v.lo, k)));
    const uint32_t b = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v.hi, k)));
    return a | (static_cast<uint64_t>(b) << 32);
  }
  [[gnu::target("bmi2")]] static inline uint64_t interleave(uint32_t lo, uint32_t hi) {
    return interleave_bmi2(lo, hi);
  }
};

struct Avx512 {
  static constexpr int build = 2;
  [[gnu::target("avx512f")]] static inline void madd(v8& c, const v8& a, const v8& b) {
    c = reinterpret_cast<v8>(
        _mm512_fmadd_pd(reinterpret_cast<__m512d>(a), reinterpret_cast<__m512d>(b), reinterpret_cast<__m512d>(c)));
  }
  [[gnu::target("avx512f")]] static inline void madd(v8& c, const v8& a, double b) {
    c = reinterpret_cast<v8>(
        _mm512_fmadd_pd(reinterpret_cast<__m512d>(a), _mm512_set1_pd(b), reinterpret_cast<__m512d>(c)));
  }
  [[gnu::target("avx512f")]] static inline void splat(v8& c, double b) {
    c = reinterpret_cast<v8>(_mm512_set1_pd(b));
  }
  // The masked forms in one instruction each (n below 8).
  [[gnu::target("avx512f")]] static inline void load_first(v8& v, const double* p, int n) {
    v = reinterpret_cast<v8>(_mm512_maskz_loadu_pd(static_cast<__mmask8>((1u << n) - 1), p));
  }
  [[gnu::target("avx512f")]] static inline void store_first(double* p, const v8& v, int n) {
    _mm512_mask_storeu_pd(p, static_cast<__mmask8>((1u << n) - 1), reinterpret_cast<__m512d>(v));
  }

  // Sixty-four bytes in one register; the byte tests need AVX-512BW, interleave BMI2.
  using bytes = __m512i;
  [[gnu::target("avx512f")]] static inline void load_bytes(bytes& v, const unsigned char* p) {
    v = _mm512_loadu_si512(p);
  }
  [[gnu::target("avx512f,avx512bw")]] static inline void minus(bytes& d, const bytes& v, unsigned char c) {
    d = _mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(c)));
  }
  [[gnu::target("avx512f,avx512bw")]] static inline uint64_t below(const bytes& v, unsigned char c) {
    return _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(c)));
  }
  [[gnu::target("avx512f,avx512bw")]] static inline uint64_t equal(const bytes& v, unsigned char c) {
    return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(c)));
  }
  [[gnu::target("bmi2")]] static inline uint64_t interleave(uint32_t lo, uint32_t hi) {
    return interleave_bmi2(lo, hi);
  }
};
#endif

// Eight doubles at p, each in [0, 10), as the digits of their integer parts
// (truncated toward zero) at out; false, with nothing stored, when one of
// them lies outside (a value that is not a number too), so that the caller
// edits those eight one by one. The x86-64 base instructions serve every
// build alike.
[[gnu::always_inline]] inline bool digits_of_eight(const double* p, char* out) {
#if defined(__x86_64__)
  const __m128d lo = _mm_setzero_pd(), hi = _mm_set1_pd(10.0);
  const __m128d a0 = _mm_loadu_pd(p), a1 = _mm_loadu_pd(p + 2), a2 = _mm_loadu_pd(p + 4), a3 = _mm_loadu_pd(p + 6);
  const __m128d in01 = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(a0, lo), _mm_cmplt_pd(a0, hi)),
                                  _mm_and_pd(_mm_cmpge_pd(a1, lo), _mm_cmplt_pd(a1, hi)));
  const __m128d in23 = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(a2, lo), _mm_cmplt_pd(a2, hi)),
                                  _mm_and_pd(_mm_cmpge_pd(a3, lo), _mm_cmplt_pd(a3, hi)));
  if (_mm_movemask_pd(_mm_and_pd(in01, in23)) != 3) return false;
  const __m128i q0 = _mm_unpacklo_epi64(_mm_cvttpd_epi32(a0), _mm_cvttpd_epi32(a1));
  const __m128i q1 = _mm_unpacklo_epi64(_mm_cvttpd_epi32(a2), _mm_cvttpd_epi32(a3));
  const __m128i w = _mm_packs_epi32(q0, q1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_add_epi8(_mm_packus_epi16(w, w), _mm_set1_epi8('0')));
  return true;
#else
  for (int i = 0; i < 8; ++i)
    if (!(p[i] >= 0.0 && p[i] < 10.0)) return false;
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>('0' + static_cast<int>(p[i]));
  return true;
#endif
}

// The 8 x 8 bytes of in (byte i of in[t]) transposed into out (byte t of
// out[i]).
[[gnu::always_inline]] inline void transpose_eight_bytes(const uint64_t* in, uint64_t* out) {
#if defined(__x86_64__)
  const auto word = [in](int t) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + t)); };
  const __m128i a = _mm_unpacklo_epi8(word(0), word(1)), b = _mm_unpacklo_epi8(word(2), word(3));
  const __m128i c = _mm_unpacklo_epi8(word(4), word(5)), d = _mm_unpacklo_epi8(word(6), word(7));
  const __m128i e = _mm_unpacklo_epi16(a, b), f = _mm_unpackhi_epi16(a, b);
  const __m128i g = _mm_unpacklo_epi16(c, d), h = _mm_unpackhi_epi16(c, d);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(e, g));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), _mm_unpackhi_epi32(e, g));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpacklo_epi32(f, h));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 6), _mm_unpackhi_epi32(f, h));
#else
  unsigned char from[8][8], to[8][8];
  __builtin_memcpy(from, in, 64);
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 8; ++i) to[i][t] = from[t][i];
  __builtin_memcpy(out, to, 64);
#endif
}

}  // namespace orvex::runtime::lanes
