// The lane layer: eight doubles side by side as one vector, its few
// operations, and the three builds' policies (plain, AVX2, AVX-512) that a
// kernel is written once over. Every build does the same operations lane by
// lane in the same order, so a kernel's results do not depend on the build
// the processor dispatch chooses. A policy's multiply-add is fused (rounded
// once) in every build; a kernel that must round the product on its own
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
};

#if defined(__x86_64__)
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
};
#endif

}  // namespace orvex::runtime::lanes
