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

// Adds 1 to missing[k] where genotype k is a hit: `hits` marks four at a
// time into its second argument, `hit` one. Eight genotypes a step; the
// counts are 32-bit, so the masks of two groups of four are narrowed to one
// eight-lane mask.
template <class Hits, class Hit>
[[gnu::always_inline]] inline void add_hits_body(const double* x, int64_t n, int32_t* missing, Hits hits, Hit hit) {
  typedef int32_t i8 __attribute__((vector_size(32)));
  int64_t k = 0;
  for (; k + 8 <= n; k += 8) {
    d4 a, b;
    __builtin_memcpy(&a, x + k, sizeof a);
    __builtin_memcpy(&b, x + k + 4, sizeof b);
    i4 ma, mb;
    hits(a, ma);
    hits(b, mb);
    const i8 m =
        __builtin_shufflevector(reinterpret_cast<i8>(ma), reinterpret_cast<i8>(mb), 0, 2, 4, 6, 8, 10, 12, 14);
    i8 acc;
    __builtin_memcpy(&acc, missing + k, sizeof acc);
    acc -= m;
    __builtin_memcpy(missing + k, &acc, sizeof acc);
  }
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
    const i4 code = (v == zero) | m1 | m2 | m5;
    i4 acc;
    __builtin_memcpy(&acc, tally + k, sizeof acc);
    acc += (m1 & u1) | (m2 & u2) | (m5 & u5) | (~code & uo);
    __builtin_memcpy(tally + k, &acc, sizeof acc);
  }
  for (; k < n; ++k) {
    const double v = x[k];
    tally[k] += v == 1.0 ? kTallyOne : v == 2.0 ? kTallyTwo : v == 5.0 ? kTallyMissing : v == 0.0 ? 0 : kTallyOther;
  }
}

void code_tallies_plain(const double* x, int64_t n, uint64_t* tally) { code_tallies_body(x, n, tally); }
#if defined(__x86_64__)
[[gnu::target("avx2")]] void code_tallies_avx2(const double* x, int64_t n, uint64_t* tally) {
  code_tallies_body(x, n, tally);
}
#endif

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
    db += reinterpret_cast<d4>(reinterpret_cast<i4>(t) & ~mb);
    __builtin_memcpy(den + k, &da, sizeof da);
    __builtin_memcpy(den + k + 4, &db, sizeof db);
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
    const d4 lo01 = __builtin_shufflevector(a0, a1, 0, 4, 2, 6), hi01 = __builtin_shufflevector(a0, a1, 1, 5, 3, 7);
    const d4 lo23 = __builtin_shufflevector(a2, a3, 0, 4, 2, 6), hi23 = __builtin_shufflevector(a2, a3, 1, 5, 3, 7);
    step(__builtin_shufflevector(lo01, lo23, 0, 1, 4, 5), i);
    step(__builtin_shufflevector(hi01, hi23, 0, 1, 4, 5), i + 1);
    step(__builtin_shufflevector(lo01, lo23, 2, 3, 6, 7), i + 2);
    step(__builtin_shufflevector(hi01, hi23, 2, 3, 6, 7), i + 3);
  }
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

int avx2_build() {
  static const rt::CpuBuilds builds = rt::cpu_builds(rt::kCpuNever, rt::kCpuAvx2);
  return rt::cpu_build(builds);
}

}  // namespace

// The AVX2 build of a kernel where this processor runs it, the plain one
// otherwise (and off x86-64, where only the plain one exists).
#if defined(__x86_64__)
#define ORVEX_BY_BUILD(avx2_call, plain_call) (avx2_build() == 1 ? (avx2_call) : (plain_call))
#else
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

#undef ORVEX_BY_BUILD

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
    runs.emplace_back(first, i);
  }
  return runs;
}

}  // namespace orvex::genomic
