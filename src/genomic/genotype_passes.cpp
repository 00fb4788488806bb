// Counting kernels of the genotype passes: genotypes compared four at a time,
// a lane's comparison all ones (-1) where it holds, so subtracting it counts.
#include "genomic/genotype_passes.h"

#include "runtime/cpu_dispatch.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

typedef double d4 __attribute__((vector_size(32)));
typedef int64_t i4 __attribute__((vector_size(32)));

[[gnu::always_inline]] inline GenotypeCodeCounts code_counts_body(const double* x, int64_t n) {
  const d4 zero = {0.0, 0.0, 0.0, 0.0}, one = {1.0, 1.0, 1.0, 1.0}, two = {2.0, 2.0, 2.0, 2.0};
  const d4 five = {5.0, 5.0, 5.0, 5.0};
  i4 c0 = {0, 0, 0, 0}, c1 = c0, c2 = c0, c5 = c0;
  int64_t k = 0;
  for (; k + 4 <= n; k += 4) {
    d4 v;
    __builtin_memcpy(&v, x + k, sizeof v);
    c0 -= v == zero;
    c1 -= v == one;
    c2 -= v == two;
    c5 -= v == five;
  }
  GenotypeCodeCounts c;
  c.zeros = c0[0] + c0[1] + c0[2] + c0[3];
  c.ones = c1[0] + c1[1] + c1[2] + c1[3];
  c.twos = c2[0] + c2[1] + c2[2] + c2[3];
  c.missing = c5[0] + c5[1] + c5[2] + c5[3];
  for (; k < n; ++k) {
    c.zeros += x[k] == 0.0 ? 1 : 0;
    c.ones += x[k] == 1.0 ? 1 : 0;
    c.twos += x[k] == 2.0 ? 1 : 0;
    c.missing += x[k] == 5.0 ? 1 : 0;
  }
  c.other = n - c.zeros - c.ones - c.twos - c.missing;
  return c;
}

GenotypeCodeCounts code_counts_plain(const double* x, int64_t n) { return code_counts_body(x, n); }
#if defined(__x86_64__)
[[gnu::target("avx2")]] GenotypeCodeCounts code_counts_avx2(const double* x, int64_t n) {
  return code_counts_body(x, n);
}
#endif

[[gnu::always_inline]] inline void truncated_missing_body(const double* x, int64_t n, int32_t* missing) {
  typedef int32_t i8 __attribute__((vector_size(32)));
  // Eight genotypes at a time; the counts are 32-bit, so the comparisons
  // of two groups of four are narrowed to one eight-lane mask.
  const d4 five = {5.0, 5.0, 5.0, 5.0}, six = {6.0, 6.0, 6.0, 6.0};
  int64_t k = 0;
  for (; k + 8 <= n; k += 8) {
    d4 a, b;
    __builtin_memcpy(&a, x + k, sizeof a);
    __builtin_memcpy(&b, x + k + 4, sizeof b);
    const i4 ma = (a >= five) & (a < six), mb = (b >= five) & (b < six);
    const i8 m =
        __builtin_shufflevector(reinterpret_cast<i8>(ma), reinterpret_cast<i8>(mb), 0, 2, 4, 6, 8, 10, 12, 14);
    i8 acc;
    __builtin_memcpy(&acc, missing + k, sizeof acc);
    acc -= m;
    __builtin_memcpy(missing + k, &acc, sizeof acc);
  }
  for (; k < n; ++k) missing[k] += x[k] >= 5.0 && x[k] < 6.0 ? 1 : 0;
}

void truncated_missing_plain(const double* x, int64_t n, int32_t* missing) {
  truncated_missing_body(x, n, missing);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] void truncated_missing_avx2(const double* x, int64_t n, int32_t* missing) {
  truncated_missing_body(x, n, missing);
}
#endif

int avx2_build() {
  static const rt::CpuBuilds builds = rt::cpu_builds(rt::kCpuNever, rt::kCpuAvx2);
  return rt::cpu_build(builds);
}

}  // namespace

GenotypeCodeCounts count_genotype_codes(const double* x, int64_t n) {
#if defined(__x86_64__)
  if (avx2_build() == 1) return code_counts_avx2(x, n);
#endif
  return code_counts_plain(x, n);
}

void add_truncated_missing(const double* x, int64_t n, int32_t* missing) {
#if defined(__x86_64__)
  if (avx2_build() == 1) {
    truncated_missing_avx2(x, n, missing);
    return;
  }
#endif
  truncated_missing_plain(x, n, missing);
}

}  // namespace orvex::genomic
