// Counting kernels of the genotype passes: genotypes compared four at a time,
// a lane's comparison all ones (-1) where it holds, so subtracting it counts.
#include "genomic/genotype_passes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "runtime/cpu_dispatch.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// Four doubles or four 64-bit integers in one value, through the compiler's vector extension. A
// build without 32-byte registers splits each operation into smaller ones, so the same source
// serves both the plain and the AVX2 build.
typedef double d4 __attribute__((vector_size(32)));
typedef int64_t i4 __attribute__((vector_size(32)));

// Forced inline so that each wrapper compiles this body for its own target; an ordinary call would
// leave the AVX2 wrapper running code built for the baseline. The other _body functions here
// depend on the same thing.
[[gnu::always_inline]] inline GenotypeCodeCounts code_counts_body(const double* x, int64_t n) {
  const d4 zero = {0.0, 0.0, 0.0, 0.0}, one = {1.0, 1.0, 1.0, 1.0}, two = {2.0, 2.0, 2.0, 2.0};
  const d4 five = {5.0, 5.0, 5.0, 5.0};
  i4 c0 = {0, 0, 0, 0}, c1 = c0, c2 = c0, c5 = c0;
  int64_t k = 0;
  for (; k + 4 <= n; k += 4) {
    d4 v;
    // Loading through memcpy allows x to have only the alignment of a double; dereferencing a d4
    // pointer would demand 32 bytes.
    __builtin_memcpy(&v, x + k, sizeof v);
    c0 -= v == zero;
    c1 -= v == one;
    c2 -= v == two;
    c5 -= v == five;
  }
  GenotypeCodeCounts c;
  // Each lane counted a quarter of the vectorised genotypes, so the four lanes are summed before
  // the tail loop adds the last n % 4.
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
  // Taken as the remainder, so the five counts add up to n and a NaN, which equals nothing, lands
  // here. With x = {0, 1, 2, 5, 5.3} the vector step counts one of each code, the tail matches
  // nothing for 5.3, and other = 5 - 1 - 1 - 1 - 1 = 1.
  c.other = n - c.zeros - c.ones - c.twos - c.missing;
  return c;
}

GenotypeCodeCounts code_counts_plain(const double* x, int64_t n) { return code_counts_body(x, n); }
#if defined(__x86_64__)
// Holds AVX2 instructions, so it may be called only after avx2_build() has returned 1; the same
// goes for the other _avx2 wrappers.
[[gnu::target("avx2")]] GenotypeCodeCounts code_counts_avx2(const double* x, int64_t n) {
  return code_counts_body(x, n);
}
#endif

// Adds 1 to missing[k] where genotype k is a hit: `hits` marks four at a
// time into its second argument, `hit` one. Eight genotypes a step; the
// counts are 32-bit, so the masks of two groups of four are narrowed to one
// eight-lane mask.
template <class Hits, class Hit>
[[gnu::always_inline]] inline void add_hits_body(const double* x, int64_t n, int32_t* missing, Hits hits, Hit hit) {
  // Eight 32-bit lanes, the width of the counters in missing, so that one vector updates eight of
  // them.
  typedef int32_t i8 __attribute__((vector_size(32)));
  int64_t k = 0;
  for (; k + 8 <= n; k += 8) {
    d4 a, b;
    __builtin_memcpy(&a, x + k, sizeof a);
    __builtin_memcpy(&b, x + k + 4, sizeof b);
    i4 ma, mb;
    // The mask comes back through a reference, which keeps vectors out of the lambda's return
    // value.
    hits(a, ma);
    hits(b, mb);
    // Each 64-bit lane is all ones or all zeros, so either 32-bit half of it carries the whole
    // answer, and the even indices take one half per lane in genotype order. A hit in lane 0 of ma
    // and lane 2 of mb gives {-1, 0, 0, 0, 0, 0, -1, 0}, which adds 1 to missing[k] and missing[k
    // + 6].
    const i8 m =
        __builtin_shufflevector(reinterpret_cast<i8>(ma), reinterpret_cast<i8>(mb), 0, 2, 4, 6, 8, 10, 12, 14);
    i8 acc;
    __builtin_memcpy(&acc, missing + k, sizeof acc);
    acc -= m;
    __builtin_memcpy(missing + k, &acc, sizeof acc);
  }
  // The last n % 8 genotypes go through the scalar test, so hit must decide exactly as hits does,
  // or a genotype's count would depend on its position.
  for (; k < n; ++k) missing[k] += hit(x[k]) ? 1 : 0;
}

[[gnu::always_inline]] inline void truncated_missing_body(const double* x, int64_t n, int32_t* missing) {
  const d4 five = {5.0, 5.0, 5.0, 5.0}, six = {6.0, 6.0, 6.0, 6.0};
  add_hits_body(
      x, n, missing, [&](const d4& v, i4& m) { m = (v >= five) & (v < six); },
      [](double v) { return v >= 5.0 && v < 6.0; });
}

void truncated_missing_plain(const double* x, int64_t n, int32_t* missing) {
  truncated_missing_body(x, n, missing);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] void truncated_missing_avx2(const double* x, int64_t n, int32_t* missing) {
  truncated_missing_body(x, n, missing);
}
#endif

// Exact equality with 5.0, so a 5.2 that truncated_missing_body counts is passed over here.
[[gnu::always_inline]] inline void missing_codes_body(const double* x, int64_t n, int32_t* missing) {
  const d4 five = {5.0, 5.0, 5.0, 5.0};
  add_hits_body(
      x, n, missing, [&](const d4& v, i4& m) { m = v == five; }, [](double v) { return v == 5.0; });
}

void missing_codes_plain(const double* x, int64_t n, int32_t* missing) { missing_codes_body(x, n, missing); }
#if defined(__x86_64__)
[[gnu::target("avx2")]] void missing_codes_avx2(const double* x, int64_t n, int32_t* missing) {
  missing_codes_body(x, n, missing);
}
#endif

// Same range test as truncated_missing_body, but giving one total instead of a count per genotype.
// The two halves of a step go to separate accumulators, so neither addition waits for the other;
// they are merged once after the loop.
[[gnu::always_inline]] inline int64_t count_truncated_body(const double* x, int64_t n) {
  const d4 five = {5.0, 5.0, 5.0, 5.0}, six = {6.0, 6.0, 6.0, 6.0};
  i4 c = {0, 0, 0, 0}, d = c;
  int64_t k = 0;
  for (; k + 8 <= n; k += 8) {
    d4 a, b;
    __builtin_memcpy(&a, x + k, sizeof a);
    __builtin_memcpy(&b, x + k + 4, sizeof b);
    c -= (a >= five) & (a < six);
    d -= (b >= five) & (b < six);
  }
  c += d;
  int64_t r = c[0] + c[1] + c[2] + c[3];
  for (; k < n; ++k) r += x[k] >= 5.0 && x[k] < 6.0 ? 1 : 0;
  return r;
}

int64_t count_truncated_plain(const double* x, int64_t n) { return count_truncated_body(x, n); }
#if defined(__x86_64__)
[[gnu::target("avx2")]] int64_t count_truncated_avx2(const double* x, int64_t n) {
  return count_truncated_body(x, n);
}
#endif

// Adds one increment to tally[k] according to the value of genotype k: kTallyOne, kTallyTwo,
// kTallyMissing or kTallyOther, and nothing for 0.0. Calling it for several runs of genotypes with
// the same tally accumulates all four kinds of count in one 64-bit word per position.
[[gnu::always_inline]] inline void code_tallies_body(const double* x, int64_t n, uint64_t* tally) {
  const d4 zero = {0.0, 0.0, 0.0, 0.0}, one = {1.0, 1.0, 1.0, 1.0}, two = {2.0, 2.0, 2.0, 2.0};
  const d4 five = {5.0, 5.0, 5.0, 5.0};
  const i4 u1 = {kTallyOne, kTallyOne, kTallyOne, kTallyOne}, u2 = {kTallyTwo, kTallyTwo, kTallyTwo, kTallyTwo};
  const i4 u5 = {static_cast<int64_t>(kTallyMissing), static_cast<int64_t>(kTallyMissing),
                 static_cast<int64_t>(kTallyMissing), static_cast<int64_t>(kTallyMissing)};
  const i4 uo = {static_cast<int64_t>(kTallyOther), static_cast<int64_t>(kTallyOther),
                 static_cast<int64_t>(kTallyOther), static_cast<int64_t>(kTallyOther)};
  int64_t k = 0;
  for (; k + 4 <= n; k += 4) {
    d4 v;
    __builtin_memcpy(&v, x + k, sizeof v);
    const i4 m1 = v == one, m2 = v == two, m5 = v == five;
    // Zero has no increment but must still be marked as a known code, or ~code would tally it as
    // other. NaN matches none of the four and so does count as other.
    const i4 code = (v == zero) | m1 | m2 | m5;
    i4 acc;
    __builtin_memcpy(&acc, tally + k, sizeof acc);
    // At most one of the four masks holds in a lane, so OR-ing the masked increments selects one
    // of them or zero.
    acc += (m1 & u1) | (m2 & u2) | (m5 & u5) | (~code & uo);
    __builtin_memcpy(tally + k, &acc, sizeof acc);
  }
  for (; k < n; ++k) {
    const double v = x[k];
    // Same choice as the vector step, with 0.0 tested explicitly so that it adds 0 and does not
    // fall through to kTallyOther.
    tally[k] += v == 1.0 ? kTallyOne : v == 2.0 ? kTallyTwo : v == 5.0 ? kTallyMissing : v == 0.0 ? 0 : kTallyOther;
  }
}

void code_tallies_plain(const double* x, int64_t n, uint64_t* tally) { code_tallies_body(x, n, tally); }
#if defined(__x86_64__)
[[gnu::target("avx2")]] void code_tallies_avx2(const double* x, int64_t n, uint64_t* tally) {
  code_tallies_body(x, n, tally);
}
#endif

// For each genotype, either term is added to den[k] or 1 to missing[k], never both. Both arrays
// are updated in place, so calls for successive SNPs over the same animals accumulate.
[[gnu::always_inline]] inline void called_terms_body(const double* x, int64_t n, double term, double* den,
                                                     int32_t* missing) {
  typedef int32_t i8 __attribute__((vector_size(32)));
  const d4 five = {5.0, 5.0, 5.0, 5.0};
  const d4 t = {term, term, term, term};
  int64_t k = 0;
  for (; k + 8 <= n; k += 8) {
    d4 a, b, da, db;
    __builtin_memcpy(&a, x + k, sizeof a);
    __builtin_memcpy(&b, x + k + 4, sizeof b);
    __builtin_memcpy(&da, den + k, sizeof da);
    __builtin_memcpy(&db, den + k + 4, sizeof db);
    const i4 ma = a == five, mb = b == five;
    // +0 for a missing genotype: the term's bits cleared.
    da += reinterpret_cast<d4>(reinterpret_cast<i4>(t) & ~ma);
    // Clearing bits gives +0 whatever the term is, whereas multiplying by 0 would turn an infinite
    // or NaN term into NaN. It also avoids a branch per genotype.
    db += reinterpret_cast<d4>(reinterpret_cast<i4>(t) & ~mb);
    __builtin_memcpy(den + k, &da, sizeof da);
    __builtin_memcpy(den + k + 4, &db, sizeof db);
    // The masks that cleared the terms are narrowed, as in add_hits_body, to step eight 32-bit
    // counters.
    const i8 m =
        __builtin_shufflevector(reinterpret_cast<i8>(ma), reinterpret_cast<i8>(mb), 0, 2, 4, 6, 8, 10, 12, 14);
    i8 acc;
    __builtin_memcpy(&acc, missing + k, sizeof acc);
    acc -= m;
    __builtin_memcpy(missing + k, &acc, sizeof acc);
  }
  for (; k < n; ++k) {
    const bool miss = x[k] == 5.0;
    den[k] += miss ? 0.0 : term;
    missing[k] += miss ? 1 : 0;
  }
}

void called_terms_plain(const double* x, int64_t n, double term, double* den, int32_t* missing) {
  called_terms_body(x, n, term, den, missing);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] void called_terms_avx2(const double* x, int64_t n, double term, double* den,
                                               int32_t* missing) {
  called_terms_body(x, n, term, den, missing);
}
#endif

// The transposed form of called_terms_body: four animals' columns are walked together, and each
// SNP brings its own term. The totals start from the values in den, missing and missing_in_use and
// are written back at the end, so a long column can be processed in successive blocks.
[[gnu::always_inline]] inline void called_terms4_body(const double* const col[4], int64_t n, const double* terms,
                                                      const int8_t* in_use, double den[4], int64_t missing[4],
                                                      int64_t missing_in_use[4]) {
  const d4 five = {5.0, 5.0, 5.0, 5.0};
  d4 d = {den[0], den[1], den[2], den[3]};
  i4 ms = {missing[0], missing[1], missing[2], missing[3]};
  i4 mu = {missing_in_use[0], missing_in_use[1], missing_in_use[2], missing_in_use[3]};
  // One genotype of each animal at a time, SNP after SNP: four SNPs of the
  // four columns are loaded and turned so that a vector holds one SNP.
  auto step = [&](const d4& g, int64_t i) {
    const i4 m = g == five;
    const double tv = terms[i];
    const d4 t = {tv, tv, tv, tv};
    d += reinterpret_cast<d4>(reinterpret_cast<i4>(t) & ~m);
    ms -= m;
    // Widens the flag byte to a full-lane mask, so m & uv is -1 only for a genotype that is
    // missing at a SNP whose flag is non-zero.
    const int64_t u = in_use[i] != 0 ? -1 : 0;
    const i4 uv = {u, u, u, u};
    mu -= m & uv;
  };
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    d4 a0, a1, a2, a3;
    __builtin_memcpy(&a0, col[0] + i, sizeof a0);
    __builtin_memcpy(&a1, col[1] + i, sizeof a1);
    __builtin_memcpy(&a2, col[2] + i, sizeof a2);
    __builtin_memcpy(&a3, col[3] + i, sizeof a3);
    // First half of a 4 by 4 transpose. lo01 holds SNPs i and i + 2 of columns 0 and 1 as {a0[0],
    // a1[0], a0[2], a1[2]}, and hi01 holds SNPs i + 1 and i + 3. Joining the low halves of lo01
    // and lo23 then gives {a0[0], a1[0], a2[0], a3[0]}, which is SNP i of all four animals.
    const d4 lo01 = __builtin_shufflevector(a0, a1, 0, 4, 2, 6), hi01 = __builtin_shufflevector(a0, a1, 1, 5, 3, 7);
    const d4 lo23 = __builtin_shufflevector(a2, a3, 0, 4, 2, 6), hi23 = __builtin_shufflevector(a2, a3, 1, 5, 3, 7);
    // The steps run in SNP order, i to i + 3, because floating-point addition depends on order:
    // each animal's sum then comes out as if its column had been added one SNP at a time.
    step(__builtin_shufflevector(lo01, lo23, 0, 1, 4, 5), i);
    step(__builtin_shufflevector(hi01, hi23, 0, 1, 4, 5), i + 1);
    step(__builtin_shufflevector(lo01, lo23, 2, 3, 6, 7), i + 2);
    step(__builtin_shufflevector(hi01, hi23, 2, 3, 6, 7), i + 3);
  }
  // The remaining SNPs use the same step, with the vector built element by element since fewer
  // than four are left to load.
  for (; i < n; ++i) step(d4{col[0][i], col[1][i], col[2][i], col[3][i]}, i);
  for (int a = 0; a < 4; ++a) {
    den[a] = d[a];
    missing[a] = ms[a];
    missing_in_use[a] = mu[a];
  }
}

void called_terms4_plain(const double* const col[4], int64_t n, const double* terms, const int8_t* in_use,
                         double den[4], int64_t missing[4], int64_t missing_in_use[4]) {
  called_terms4_body(col, n, terms, in_use, den, missing, missing_in_use);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] void called_terms4_avx2(const double* const col[4], int64_t n, const double* terms,
                                                const int8_t* in_use, double den[4], int64_t missing[4],
                                                int64_t missing_in_use[4]) {
  called_terms4_body(col, n, terms, in_use, den, missing, missing_in_use);
}
#endif

// Bit a for lane a of a comparison's mask (all ones where it holds).
[[gnu::always_inline]] inline uint64_t lane_bits(const i4& m) {
#if defined(__x86_64__)
  // The 32-byte mask is split into two 16-byte halves because _mm_movemask_pd needs only SSE2,
  // which every x86-64 processor has, so the plain build can use it too. It collects sign bits:
  // {-1, 0, 0, -1} gives 1 from the low half and 2 from the high half, and 1 | 2 << 2 = 9.
  __m128d lo, hi;
  __builtin_memcpy(&lo, &m, sizeof lo);
  __builtin_memcpy(&hi, reinterpret_cast<const char*>(&m) + sizeof lo, sizeof hi);
  return static_cast<uint64_t>(_mm_movemask_pd(lo)) | static_cast<uint64_t>(_mm_movemask_pd(hi)) << 2;
#else
  // An all-ones lane has every bit set, so masking lane a with 1 << a puts its bit straight into
  // place without a shift.
  return static_cast<uint64_t>((m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8));
#endif
}

// A mask word that other runs share: its bits OR-ed in one atomic step.
[[gnu::always_inline]] inline void or_shared(uint64_t* word, uint64_t bits) {
  // Skipping zero avoids a needless write to a contended word. The relaxed order only keeps
  // concurrent bits from being lost; a thread that reads the finished mask needs its ordering from
  // elsewhere.
  if (bits != 0) __atomic_fetch_or(word, bits, __ATOMIC_RELAXED);
}

// g's bits cleared where m holds: +0 for a missing genotype (in place: no
// vector crosses a call boundary).
[[gnu::always_inline]] inline void clear_where(d4& g, const i4& m) {
  g = reinterpret_cast<d4>(reinterpret_cast<i4>(g) & ~m);
}

// Centres a run in place as (x - tw), times sd and fl where the template flags ask for them, and
// replaces each 5.0 by 0.0. Bit e0 + j of mask belongs to x[j]; once the 5.0 is overwritten, that
// bit is what tells a missing genotype from a true zero. Partial words are OR-ed and whole words
// overwritten, so the partial ones must be clear beforehand.
template <bool kStd, bool kFile>
[[gnu::always_inline]] inline void snp_run_body(double* x, int64_t n, double tw, double sd, double fl, double term,
                                                double* den, int32_t* missing, uint64_t* mask, int64_t e0,
                                                const double* ahead) {
  typedef int32_t i8 __attribute__((vector_size(32)));
  // One genotype at a time, for the partial words at the run's ends.
  auto one = [&](int64_t j) -> uint64_t {
    // Everything below works from this copy, since x[j] is overwritten before the missing flag is
    // returned.
    const double g = x[j];
    const bool miss = g == 5.0;
    den[j] += miss ? 0.0 : term;
    missing[j] += miss ? 1 : 0;
    // The factors are applied in the same sequence as in the vector loop, so a genotype's rounding
    // does not depend on whether it falls in a partial or a whole word.
    double z = g - tw;
    if constexpr (kStd) z *= sd;
    if constexpr (kFile) z *= fl;
    x[j] = miss ? 0.0 : z;
    return miss ? 1 : 0;
  };
  int64_t j = 0;
  // Offset of the run's first bit inside its word; a non-zero offset means that the word also
  // holds bits from before the run.
  const int64_t s = e0 & 63;
  if (s != 0 && n > 0) {
    // Brings e0 + j up to a word boundary, or stops at n if the run ends inside this word. With e0
    // = 70 and n = 100, s = 6 and h = 58: these genotypes fill bits 6 to 63 of word 1, and the
    // other 42 go to word 2 in the tail below.
    const int64_t h = std::min<int64_t>(n, 64 - s);
    uint64_t bits = 0;
    for (; j < h; ++j) bits |= one(j) << j;
    or_shared(mask + (e0 >> 6), bits << s);
  }
  const d4 five = {5.0, 5.0, 5.0, 5.0}, t = {term, term, term, term};
  const d4 tv = {tw, tw, tw, tw}, sv = {sd, sd, sd, sd}, fv = {fl, fl, fl, fl};
  // From here e0 + j is a multiple of 64, so each iteration covers exactly one mask word.
  for (; j + 64 <= n; j += 64) {
    uint64_t bits = 0;
    for (int u = 0; u < 64; u += 8) {
      double* p = x + j + u;
      // Eight doubles are 64 bytes, so one prefetch per step covers the usual cache line. The 1
      // asks for the line for writing; ahead may be null, which turns prefetching off.
      if (ahead) __builtin_prefetch(ahead + j + u, 1, 2);
      d4 a, b, da, db;
      __builtin_memcpy(&a, p, sizeof a);
      __builtin_memcpy(&b, p + 4, sizeof b);
      __builtin_memcpy(&da, den + j + u, sizeof da);
      __builtin_memcpy(&db, den + j + u + 4, sizeof db);
      const i4 ma = a == five, mb = b == five;
      // Each half needs its own copy of the term because clear_where changes its argument.
      d4 ta = t, tb = t;
      clear_where(ta, ma);
      clear_where(tb, mb);
      da += ta;
      db += tb;
      __builtin_memcpy(den + j + u, &da, sizeof da);
      __builtin_memcpy(den + j + u + 4, &db, sizeof db);
      const i8 m =
          __builtin_shufflevector(reinterpret_cast<i8>(ma), reinterpret_cast<i8>(mb), 0, 2, 4, 6, 8, 10, 12, 14);
      i8 acc;
      __builtin_memcpy(&acc, missing + j + u, sizeof acc);
      acc -= m;
      __builtin_memcpy(missing + j + u, &acc, sizeof acc);
      d4 za = a - tv, zb = b - tv;
      if constexpr (kStd) {
        za *= sv;
        zb *= sv;
      }
      if constexpr (kFile) {
        za *= fv;
        zb *= fv;
      }
      // Cleared after scaling, so whatever the code 5.0 was turned into by centring is discarded
      // and a missing genotype is stored as +0.
      clear_where(za, ma);
      clear_where(zb, mb);
      __builtin_memcpy(p, &za, sizeof za);
      __builtin_memcpy(p + 4, &zb, sizeof zb);
      // Group a supplies bits u to u + 3 and group b bits u + 4 to u + 7. A missing x[j + 13] is
      // lane 1 of b when u = 8: lane_bits gives 2, shifted by 4 to 32, then by 8 to bit 13.
      bits |= (lane_bits(ma) | lane_bits(mb) << 4) << u;
    }
    // The whole word lies inside this run, so a plain store is enough and also replaces any
    // earlier content.
    mask[(e0 + j) >> 6] = bits;
  }
  // Whenever genotypes remain, j0 sits on a word boundary, so their bits start at bit 0. The
  // word's upper bits may belong to the next run, hence the atomic OR.
  if (j < n) {
    const int64_t j0 = j;
    uint64_t bits = 0;
    for (; j < n; ++j) bits |= one(j) << (j - j0);
    or_shared(mask + ((e0 + j0) >> 6), bits);
  }
}

template <bool kStd, bool kFile>
void snp_run_plain(double* x, int64_t n, double tw, double sd, double fl, double term, double* den,
                   int32_t* missing, uint64_t* mask, int64_t e0, const double* ahead) {
  snp_run_body<kStd, kFile>(x, n, tw, sd, fl, term, den, missing, mask, e0, ahead);
}
#if defined(__x86_64__)
template <bool kStd, bool kFile>
[[gnu::target("avx2")]] void snp_run_avx2(double* x, int64_t n, double tw, double sd, double fl, double term,
                                          double* den, int32_t* missing, uint64_t* mask, int64_t e0,
                                          const double* ahead) {
  snp_run_body<kStd, kFile>(x, n, tw, sd, fl, term, den, missing, mask, e0, ahead);
}
#endif

// Does for four columns over n SNPs what snp_run_body does for one SNP's run: centres in place,
// zeroes missing genotypes, adds the called terms and sets mask bits, with column a starting at
// bit e0[a]. Here in_use has one bit per SNP, not a byte. All mask words are OR-ed, interior ones
// included, so the mask must be clear beforehand and the columns' bit ranges must not overlap.
template <bool kStd, bool kFile>
[[gnu::always_inline]] inline void animals4_body(double* const col[4], int64_t n, const CentreFactors& f,
                                                 const double* terms, const uint64_t* in_use, double den[4],
                                                 int64_t missing[4], int64_t missing_in_use[4], uint64_t* mask,
                                                 const int64_t e0[4]) {
  const d4 five = {5.0, 5.0, 5.0, 5.0};
  d4 d = {den[0], den[1], den[2], den[3]};
  // Either of sd and fl may be null; each is read only in the variants whose template flag is set.
  const double* tw = f.twice_p;
  const double* sd = f.standard;
  const double* fl = f.file;
  // The first and last mask words of each column, shared with its neighbours.
  int64_t first[4], last[4];
  for (int a = 0; a < 4; ++a) {
    first[a] = e0[a] >> 6;
    // The word of the column's last bit. With e0 = 100 and n = 200 the bits run from 100 to 299,
    // so first = 1 and last = 4, and words 2 and 3 belong to this column alone.
    last[a] = (e0[a] + n - 1) >> 6;
  }
  auto put = [&](int a, int64_t w, uint64_t v) {
    // Only the end words pay for an atomic. Interior words still need |= and not =, because with
    // an unaligned e0 two successive chunks each fill part of the same word.
    if (w == first[a] || w == last[a]) or_shared(mask + w, v);
    else mask[w] |= v;
  };
  // Bits of genotypes i0 .. i0 + nbits - 1 of column a.
  auto deposit = [&](int a, int64_t i0, uint64_t bits, int64_t nbits) {
    if (bits == 0) return;
    // A chunk starts at a multiple of 64 in the column but seldom in the mask, so its bits can
    // straddle two words. With e0 = 70 and i0 = 64, e = 134, w = 2 and s = 6: the low 58 bits go
    // to word 2 and the top 6 to word 3.
    const int64_t e = e0[a] + i0, w = e >> 6, s = e & 63;
    put(a, w, bits << s);
    // The test for s != 0 also prevents a shift by 64, which is undefined. The length test keeps a
    // short last chunk from touching a word past the column's end.
    if (s != 0 && s + nbits > 64) put(a, w + 1, bits >> (64 - s));
  };
  // Sixty-four SNPs at a time: each column centred and its missing bits
  // gathered, the terms of the called genotypes turned so that a vector
  // holds one SNP of the four animals and added SNP after SNP; the missing
  // genotypes counted from the bits.
  for (int64_t i0 = 0; i0 < n; i0 += 64) {
    // The last chunk may be short; its unused high bits stay zero in bits[].
    const int64_t i1 = std::min(n, i0 + 64);
    uint64_t bits[4] = {0, 0, 0, 0};
    int64_t i = i0;
    for (; i + 4 <= i1; i += 4) {
      d4 t4, s4, f4, tt;
      __builtin_memcpy(&t4, tw + i, sizeof t4);
      if constexpr (kStd) __builtin_memcpy(&s4, sd + i, sizeof s4);
      if constexpr (kFile) __builtin_memcpy(&f4, fl + i, sizeof f4);
      __builtin_memcpy(&tt, terms + i, sizeof tt);
      d4 tm[4];
      for (int a = 0; a < 4; ++a) {
        d4 g;
        __builtin_memcpy(&g, col[a] + i, sizeof g);
        // The mask must be taken before the centred value is stored over the genotype, as it also
        // drives the bits and the terms below.
        const i4 m = g == five;
        d4 z = g - t4;
        if constexpr (kStd) z *= s4;
        if constexpr (kFile) z *= f4;
        clear_where(z, m);
        __builtin_memcpy(col[a] + i, &z, sizeof z);
        bits[a] |= lane_bits(m) << (i - i0);
        tm[a] = tt;
        clear_where(tm[a], m);
      }
      // The same transpose as in called_terms4_body, applied to the masked terms: tm[a] holds four
      // SNPs of animal a, and each joined vector below holds one SNP of the four animals.
      const d4 lo01 = __builtin_shufflevector(tm[0], tm[1], 0, 4, 2, 6);
      const d4 hi01 = __builtin_shufflevector(tm[0], tm[1], 1, 5, 3, 7);
      const d4 lo23 = __builtin_shufflevector(tm[2], tm[3], 0, 4, 2, 6);
      const d4 hi23 = __builtin_shufflevector(tm[2], tm[3], 1, 5, 3, 7);
      // Four separate additions in SNP order; adding the vectors to each other first would change
      // the rounding of the sums.
      d += __builtin_shufflevector(lo01, lo23, 0, 1, 4, 5);
      d += __builtin_shufflevector(hi01, hi23, 0, 1, 4, 5);
      d += __builtin_shufflevector(lo01, lo23, 2, 3, 6, 7);
      d += __builtin_shufflevector(hi01, hi23, 2, 3, 6, 7);
    }
    for (; i < i1; ++i) {
      // Collects one SNP's terms for the four animals, so the leftover SNPs enter d in the same
      // order and form as the vectorised ones.
      d4 t = {0.0, 0.0, 0.0, 0.0};
      for (int a = 0; a < 4; ++a) {
        const double g = col[a][i];
        const bool miss = g == 5.0;
        double z = g - tw[i];
        if constexpr (kStd) z *= sd[i];
        if constexpr (kFile) z *= fl[i];
        col[a][i] = miss ? 0.0 : z;
        bits[a] |= static_cast<uint64_t>(miss) << (i - i0);
        t[a] = miss ? 0.0 : terms[i];
      }
      d += t;
    }
    // i0 is a multiple of 64: the chunk's SNPs are one word of in_use.
    const uint64_t used = in_use[i0 >> 6];
    for (int a = 0; a < 4; ++a) {
      // Counting the gathered bits replaces a counter update per genotype. In a short last chunk,
      // in_use bits beyond n have no effect because the matching bits here are zero.
      missing[a] += __builtin_popcountll(bits[a]);
      missing_in_use[a] += __builtin_popcountll(bits[a] & used);
      deposit(a, i0, bits[a], i1 - i0);
    }
  }
  for (int a = 0; a < 4; ++a) den[a] = d[a];
}

template <bool kStd, bool kFile>
void animals4_plain(double* const col[4], int64_t n, const CentreFactors& f, const double* terms,
                    const uint64_t* in_use, double den[4], int64_t missing[4], int64_t missing_in_use[4],
                    uint64_t* mask, const int64_t e0[4]) {
  animals4_body<kStd, kFile>(col, n, f, terms, in_use, den, missing, missing_in_use, mask, e0);
}
#if defined(__x86_64__)
// popcnt is named as well as avx2 so that the bit counts in the body compile to the processor's
// instruction; avx2_build() asks for both features for this reason.
template <bool kStd, bool kFile>
[[gnu::target("avx2,popcnt")]] void animals4_avx2(double* const col[4], int64_t n, const CentreFactors& f,
                                                  const double* terms, const uint64_t* in_use, double den[4],
                                                  int64_t missing[4], int64_t missing_in_use[4], uint64_t* mask,
                                                  const int64_t e0[4]) {
  animals4_body<kStd, kFile>(col, n, f, terms, in_use, den, missing, missing_in_use, mask, e0);
}
#endif

// The builds of the two sweeps, by (standardised, file weights): index 2 * standard + file.
using SnpRun = void (*)(double*, int64_t, double, double, double, double, double*, int32_t*, uint64_t*, int64_t,
                        const double*);
using Animals4 = void (*)(double* const[4], int64_t, const CentreFactors&, const double*, const uint64_t*,
                          double[4], int64_t[4], int64_t[4], uint64_t*, const int64_t[4]);
// The order must match scaling_variant: the file flag changes fastest, so entry 1 is <false, true>
// and entry 2 is <true, false>. Swapping entries would apply the wrong factors, or read through a
// null pointer.
constexpr SnpRun kSnpRunPlain[4] = {snp_run_plain<false, false>, snp_run_plain<false, true>,
                                    snp_run_plain<true, false>, snp_run_plain<true, true>};
constexpr Animals4 kAnimals4Plain[4] = {animals4_plain<false, false>, animals4_plain<false, true>,
                                        animals4_plain<true, false>, animals4_plain<true, true>};
#if defined(__x86_64__)
constexpr SnpRun kSnpRunAvx2[4] = {snp_run_avx2<false, false>, snp_run_avx2<false, true>, snp_run_avx2<true, false>,
                                   snp_run_avx2<true, true>};
constexpr Animals4 kAnimals4Avx2[4] = {animals4_avx2<false, false>, animals4_avx2<false, true>,
                                       animals4_avx2<true, false>, animals4_avx2<true, true>};
#endif

// A null pointer means that the factor is not applied. With f.standard set and f.file null the
// result is 2, the <true, false> build.
int scaling_variant(const CentreFactors& f) { return (f.standard ? 2 : 0) + (f.file ? 1 : 0); }

// The static is initialised once, on the first call, and that initialisation is thread-safe in
// C++. One answer serves all the kernels, so the AVX2 builds are used only under a condition that
// also covers the popcnt one.
int avx2_build() {
  static const rt::CpuBuilds builds = rt::cpu_builds(rt::kCpuNever, rt::kCpuAvx2 | rt::kCpuPopcnt);
  return rt::cpu_build(builds);
}

}  // namespace

// The AVX2 build of a kernel where this processor runs it, the plain one
// otherwise (and off x86-64, where only the plain one exists).
#if defined(__x86_64__)
#define ORVEX_BY_BUILD(avx2_call, plain_call) (avx2_build() == 1 ? (avx2_call) : (plain_call))
#else
// Drops the first argument unexpanded, so the _avx2 names, which are not declared on this
// platform, never reach the compiler. In the other form the conditional operator evaluates only
// the chosen call.
#define ORVEX_BY_BUILD(avx2_call, plain_call) (plain_call)
#endif

GenotypeCodeCounts count_genotype_codes(const double* x, int64_t n) {
  return ORVEX_BY_BUILD(code_counts_avx2(x, n), code_counts_plain(x, n));
}

void add_truncated_missing(const double* x, int64_t n, int32_t* missing) {
  ORVEX_BY_BUILD(truncated_missing_avx2(x, n, missing), truncated_missing_plain(x, n, missing));
}

void add_missing_codes(const double* x, int64_t n, int32_t* missing) {
  ORVEX_BY_BUILD(missing_codes_avx2(x, n, missing), missing_codes_plain(x, n, missing));
}

int64_t count_truncated_missing(const double* x, int64_t n) {
  return ORVEX_BY_BUILD(count_truncated_avx2(x, n), count_truncated_plain(x, n));
}

void add_code_tallies(const double* x, int64_t n, uint64_t* tally) {
  ORVEX_BY_BUILD(code_tallies_avx2(x, n, tally), code_tallies_plain(x, n, tally));
}

void add_called_terms(const double* x, int64_t n, double term, double* den, int32_t* missing) {
  ORVEX_BY_BUILD(called_terms_avx2(x, n, term, den, missing), called_terms_plain(x, n, term, den, missing));
}

void add_called_terms4(const double* const col[4], int64_t n, const double* terms, const int8_t* in_use,
                       double den[4], int64_t missing[4], int64_t missing_in_use[4]) {
  ORVEX_BY_BUILD(called_terms4_avx2(col, n, terms, in_use, den, missing, missing_in_use),
                 called_terms4_plain(col, n, terms, in_use, den, missing, missing_in_use));
}

// Index i selects the SNP's factors only; x, den and missing already point at the run's first
// animal. The 1.0 for an absent factor merely fills the argument, as the chosen variant does not
// multiply by it.
void centre_snp_run(double* x, int64_t n, int64_t i, const CentreFactors& f, double term, double* den,
                    int32_t* missing, uint64_t* mask, int64_t e0, const double* ahead) {
  const double tw = f.twice_p[i], sd = f.standard ? f.standard[i] : 1.0, fl = f.file ? f.file[i] : 1.0;
  const int v = scaling_variant(f);
  ORVEX_BY_BUILD(kSnpRunAvx2[v](x, n, tw, sd, fl, term, den, missing, mask, e0, ahead),
                 kSnpRunPlain[v](x, n, tw, sd, fl, term, den, missing, mask, e0, ahead));
}

// The factor arrays are passed whole because each SNP of the columns has its own: element i of the
// factors and of terms, and bit i of in_use, belong to col[a][i].
void centre_animals4(double* const col[4], int64_t n, const CentreFactors& f, const double* terms,
                     const uint64_t* in_use, double den[4], int64_t missing[4], int64_t missing_in_use[4],
                     uint64_t* mask, const int64_t e0[4]) {
  const int v = scaling_variant(f);
  ORVEX_BY_BUILD(kAnimals4Avx2[v](col, n, f, terms, in_use, den, missing, missing_in_use, mask, e0),
                 kAnimals4Plain[v](col, n, f, terms, in_use, den, missing, missing_in_use, mask, e0));
}

#undef ORVEX_BY_BUILD

// Returns the longest possible stretches of zero flags as half-open pairs (first, end), in
// ascending order and separated by at least one non-zero flag. Flags {0, 0, 1, 0} give (0, 2) and
// (3, 4); empty input or all non-zero flags give an empty vector.
std::vector<std::pair<int64_t, int64_t>> runs_in_use(std::span<const int8_t> flags) {
  std::vector<std::pair<int64_t, int64_t>> runs;
  const int64_t n = static_cast<int64_t>(flags.size());
  for (int64_t i = 0; i < n;) {
    if (flags[static_cast<size_t>(i)] != 0) {
      ++i;
      continue;
    }
    const int64_t first = i;
    while (i < n && flags[static_cast<size_t>(i)] == 0) ++i;
    // Here i is at a non-zero flag or at n, so it serves both as the excluded end of this run and
    // as the point where the outer loop resumes.
    runs.emplace_back(first, i);
  }
  return runs;
}

}  // namespace orvex::genomic
