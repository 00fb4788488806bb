// The counting kernels of the genotype passes against a genotype-by-genotype
// count, on the plain and the vector build, over lengths that end inside a
// vector and values at the edges of the codes (fractions, -0, NaN, values
// that truncate to the missing code); the one-sweep centring kernels against
// the definitions of Z, the denominators and the mask bits; the per-thread
// tallies on several teams; and the runs of SNPs in use.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "genomic/genotype_passes.h"
#include "runtime/cpu_dispatch.h"

namespace orvex::genomic {
namespace {

// Codes mostly, and now and then a value that is none of them.
std::vector<double> random_genotypes(int64_t n, uint64_t seed) {
  const double odd[] = {
      0.5, -0.0, 5.5, 4.999, 6.0, 5.999, -1.0, std::numeric_limits<double>::quiet_NaN(), 2.0000000000000004};
  std::mt19937_64 gen(seed);
  std::vector<double> x(static_cast<size_t>(n));
  const double codes[] = {0.0, 1.0, 2.0, 5.0};
  for (double& v : x) {
    const uint64_t r = gen();
    v = r % 13 == 0 ? odd[(r >> 8) % std::size(odd)] : codes[(r >> 8) % 4];
  }
  return x;
}

bool truncated_missing(double v) { return v >= 5.0 && v < 6.0; }

TEST(GenotypePasses, KernelsCountLikeTheDefinition) {
  for (const int cap : {0, -1})
    for (const int64_t n : {0, 1, 3, 4, 7, 8, 9, 31, 64, 1001}) {
      runtime::cpu_state().build_cap = cap;
      const std::vector<double> x = random_genotypes(n, 17 + static_cast<uint64_t>(n));
      std::vector<int32_t> trunc(static_cast<size_t>(n), 3), codes(static_cast<size_t>(n), 3);
      std::vector<uint64_t> tally(static_cast<size_t>(n), kTallyOne * 2);
      add_truncated_missing(x.data(), n, trunc.data());
      add_missing_codes(x.data(), n, codes.data());
      add_code_tallies(x.data(), n, tally.data());
      int64_t want_trunc = 0;
      for (int64_t j = 0; j < n; ++j) {
        const double v = x[static_cast<size_t>(j)];
        const size_t u = static_cast<size_t>(j);
        want_trunc += truncated_missing(v) ? 1 : 0;
        EXPECT_EQ(trunc[u], 3 + (truncated_missing(v) ? 1 : 0)) << cap << " " << n << " " << j;
        EXPECT_EQ(codes[u], 3 + (v == 5.0 ? 1 : 0)) << cap << " " << n << " " << j;
        const bool other = !(v == 0.0 || v == 1.0 || v == 2.0 || v == 5.0);
        EXPECT_EQ(tally_field(tally[u], kTallyOne), 2 + (v == 1.0 ? 1 : 0)) << cap << " " << j;
        EXPECT_EQ(tally_field(tally[u], kTallyTwo), v == 2.0 ? 1 : 0) << cap << " " << j;
        EXPECT_EQ(tally_field(tally[u], kTallyMissing), v == 5.0 ? 1 : 0) << cap << " " << j;
        EXPECT_EQ(tally_field(tally[u], kTallyOther), other ? 1 : 0) << cap << " " << j;
      }
      EXPECT_EQ(count_truncated_missing(x.data(), n), want_trunc) << cap << " " << n;
      runtime::reset_cpu_state();
    }
}

// The denominators' sums: one animal's running sum adds a SNP's term for
// every called genotype in SNP order, the sum of the plain walk bit for bit
// (terms that round differently in another order).
TEST(GenotypePasses, CalledTermsAddInOrder) {
  std::mt19937_64 gen(3);
  for (const int cap : {0, -1})
    for (const int64_t n : {0, 1, 5, 8, 13, 203}) {
      runtime::cpu_state().build_cap = cap;
      // Animals side by side at one SNP.
      const std::vector<double> x = random_genotypes(n, 40 + static_cast<uint64_t>(n));
      std::vector<double> den(static_cast<size_t>(n)), want(static_cast<size_t>(n));
      for (size_t k = 0; k < den.size(); ++k) den[k] = want[k] = static_cast<double>(gen() >> 11) * 0x1.0p-40;
      std::vector<int32_t> missing(static_cast<size_t>(n), 1);
      const double term = 0.1 + 1e-9 * static_cast<double>(n);
      add_called_terms(x.data(), n, term, den.data(), missing.data());
      for (size_t k = 0; k < den.size(); ++k) {
        if (x[k] != 5.0) want[k] += term;
        EXPECT_EQ(den[k], want[k]) << cap << " " << n << " " << k;
        EXPECT_EQ(missing[k], 1 + (x[k] == 5.0 ? 1 : 0));
      }
      // Four animals' columns over n SNPs.
      std::vector<double> terms(static_cast<size_t>(n));
      std::vector<int8_t> in_use(static_cast<size_t>(n));
      for (size_t i = 0; i < terms.size(); ++i) {
        terms[i] = static_cast<double>(gen() >> 11) * 0x1.0p-53;
        in_use[i] = gen() % 3 != 0 ? 1 : 0;
      }
      std::vector<std::vector<double>> cols;
      for (int a = 0; a < 4; ++a) cols.push_back(random_genotypes(n, 70 + static_cast<uint64_t>(a)));
      const double* col[4] = {cols[0].data(), cols[1].data(), cols[2].data(), cols[3].data()};
      double d[4] = {0, 0, 0, 0};
      int64_t ms[4] = {0, 0, 0, 0}, mu[4] = {0, 0, 0, 0};
      add_called_terms4(col, n, terms.data(), in_use.data(), d, ms, mu);
      for (int a = 0; a < 4; ++a) {
        double wd = 0;
        int64_t wm = 0, wu = 0;
        for (size_t i = 0; i < terms.size(); ++i) {
          if (cols[a][i] != 5.0) {
            wd += terms[i];
            continue;
          }
          ++wm;
          wu += in_use[i];
        }
        EXPECT_EQ(d[a], wd) << cap << " " << n << " " << a;
        EXPECT_EQ(ms[a], wm);
        EXPECT_EQ(mu[a], wu);
      }
      runtime::reset_cpu_state();
    }
}

// Bits of a double, so that NaN and -0 compare as what they are.
uint64_t bits_of(double x) { return std::bit_cast<uint64_t>(x); }

// The preparation's factors of n SNPs: 2p over 0..2, standardising and file
// factors that round (none of them 1).
struct Factors {
  std::vector<double> twice_p, standard, file;
  Factors(int64_t n, std::mt19937_64& gen) {
    auto u = [&gen] { return static_cast<double>(gen() >> 11) * 0x1.0p-53; };
    for (int64_t i = 0; i < n; ++i) {
      twice_p.push_back(2.0 * u());
      standard.push_back(0.7 + 3.0 * u());
      file.push_back(0.1 + u());
    }
  }
  CentreFactors view(int variant) const {
    CentreFactors f;
    f.twice_p = twice_p.data();
    if (variant & 2) f.standard = standard.data();
    if (variant & 1) f.file = file.data();
    return f;
  }
};

// Z of one genotype by its definition: missing +0, otherwise g - 2p, then
// times each factor given, each rounded.
double centred(double g, const CentreFactors& f, int64_t i) {
  if (g == 5.0) return 0.0;
  double z = g - f.twice_p[i];
  if (f.standard) z = z * f.standard[i];
  if (f.file) z = z * f.file[i];
  return z;
}

// The one-sweep kernels: Z, denominators, missing counts and mask bits of a
// run against their definitions, on both builds, for runs that start and end
// anywhere in a mask word (bits outside the run set beforehand stay set).
TEST(GenotypePasses, CentringSweepsMatchTheDefinitions) {
  std::mt19937_64 gen(5);
  for (const int cap : {0, -1})
    for (const int variant : {0, 1, 2, 3})
      for (const int64_t n : {0, 1, 5, 63, 64, 65, 130, 203})
        for (const int64_t offset : {0, 1, 37, 63}) {
          runtime::cpu_state().build_cap = cap;
          const Factors fac(n + 1, gen);
          const CentreFactors f = fac.view(variant);
          const std::string where = std::to_string(cap) + " " + std::to_string(variant) + " " + std::to_string(n) +
                                    " " + std::to_string(offset);
          // Animals in rows: n animals at SNP 1 (e0 = offset + 64: the run starts in the second word).
          {
            const std::vector<double> x0 = random_genotypes(n, 90 + static_cast<uint64_t>(n + offset));
            std::vector<double> x = x0, den(static_cast<size_t>(n));
            for (double& d : den) d = static_cast<double>(gen() >> 11) * 0x1.0p-40;
            const std::vector<double> den0 = den;
            std::vector<int32_t> missing(static_cast<size_t>(n), 2);
            const int64_t e0 = 64 + offset;
            std::vector<uint64_t> mask(static_cast<size_t>((e0 + n) / 64 + 2), ~uint64_t{0});
            for (int64_t j = 0; j < n; ++j)
              mask[static_cast<size_t>((e0 + j) / 64)] &= ~(uint64_t{1} << ((e0 + j) % 64));
            const double term = 0.1 + 1e-9 * static_cast<double>(n);
            centre_snp_run(x.data(), n, 1, f, term, den.data(), missing.data(), mask.data(), e0);
            for (int64_t j = 0; j < n; ++j) {
              const size_t u = static_cast<size_t>(j);
              const bool miss = x0[u] == 5.0;
              EXPECT_EQ(bits_of(x[u]), bits_of(centred(x0[u], f, 1))) << where << " " << j;
              EXPECT_EQ(den[u], miss ? den0[u] : den0[u] + term) << where << " " << j;
              EXPECT_EQ(missing[u], miss ? 3 : 2) << where;
              EXPECT_EQ((mask[static_cast<size_t>((e0 + j) / 64)] >> ((e0 + j) % 64)) & 1, miss ? 1u : 0u)
                  << where << " " << j;
            }
            for (int64_t e = 0; e < static_cast<int64_t>(mask.size()) * 64; ++e) {
              if (e < e0 || e >= e0 + n) {
                EXPECT_EQ((mask[static_cast<size_t>(e / 64)] >> (e % 64)) & 1, 1u) << where;
              }
            }
          }
          // Markers in rows: four animals' columns of n SNPs one after another in storage.
          {
            const std::vector<double> x0 = random_genotypes(4 * n, 190 + static_cast<uint64_t>(n + offset));
            std::vector<double> x = x0;
            std::vector<double> terms(static_cast<size_t>(n));
            std::vector<int8_t> in_use(static_cast<size_t>(n));
            for (size_t i = 0; i < terms.size(); ++i) {
              terms[i] = static_cast<double>(gen() >> 11) * 0x1.0p-53;
              in_use[i] = gen() % 3 != 0 ? 1 : 0;
            }
            double* col[4];
            int64_t e0[4];
            for (int a = 0; a < 4; ++a) {
              col[a] = x.data() + a * n;
              e0[a] = offset + a * n;
            }
            std::vector<uint64_t> mask(static_cast<size_t>((offset + 4 * n) / 64 + 2), ~uint64_t{0});
            for (int64_t e = offset; e < offset + 4 * n; ++e)
              mask[static_cast<size_t>(e / 64)] &= ~(uint64_t{1} << (e % 64));
            double d[4] = {0.5, 0, 1e-3, 7};
            int64_t ms[4] = {1, 0, 2, 0}, mu[4] = {0, 3, 0, 1};
            std::vector<uint64_t> use_bits(static_cast<size_t>(n / 64 + 1), 0);
            for (size_t i = 0; i < in_use.size(); ++i)
              if (in_use[i]) use_bits[i / 64] |= uint64_t{1} << (i % 64);
            centre_animals4(col, n, f, terms.data(), use_bits.data(), d, ms, mu, mask.data(), e0);
            const double d0[4] = {0.5, 0, 1e-3, 7};
            const int64_t ms0[4] = {1, 0, 2, 0}, mu0[4] = {0, 3, 0, 1};
            for (int a = 0; a < 4; ++a) {
              double wd = d0[a];
              int64_t wm = ms0[a], wu = mu0[a];
              for (int64_t i = 0; i < n; ++i) {
                const size_t u = static_cast<size_t>(a * n + i);
                const bool miss = x0[u] == 5.0;
                EXPECT_EQ(bits_of(x[u]), bits_of(centred(x0[u], f, i))) << where << " " << a << " " << i;
                const int64_t e = e0[a] + i;
                EXPECT_EQ((mask[static_cast<size_t>(e / 64)] >> (e % 64)) & 1, miss ? 1u : 0u) << where;
                if (!miss) {
                  wd += terms[static_cast<size_t>(i)];
                  continue;
                }
                ++wm;
                wu += in_use[static_cast<size_t>(i)];
              }
              EXPECT_EQ(d[a], wd) << where << " " << a;
              EXPECT_EQ(ms[a], wm) << where;
              EXPECT_EQ(mu[a], wu) << where;
            }
            for (int64_t e = 0; e < static_cast<int64_t>(mask.size()) * 64; ++e) {
              if (e < offset || e >= offset + 4 * n) {
                EXPECT_EQ((mask[static_cast<size_t>(e / 64)] >> (e % 64)) & 1, 1u) << where;
              }
            }
          }
          runtime::reset_cpu_state();
        }
}

// A packed field takes kTallyLimit additions without touching the next one.
TEST(GenotypePasses, PackedFieldsHoldTheirLimit) {
  const std::vector<double> x = {1.0, 2.0, 5.0, 0.7, 0.0};
  std::vector<uint64_t> tally(x.size(), 0);
  for (int64_t r = 0; r < kTallyLimit; ++r) add_code_tallies(x.data(), 5, tally.data());
  EXPECT_EQ(tally[0], static_cast<uint64_t>(kTallyLimit) * kTallyOne);
  EXPECT_EQ(tally[1], static_cast<uint64_t>(kTallyLimit) * kTallyTwo);
  EXPECT_EQ(tally[2], static_cast<uint64_t>(kTallyLimit) * kTallyMissing);
  EXPECT_EQ(tally[3], static_cast<uint64_t>(kTallyLimit) * kTallyOther);
  EXPECT_EQ(tally[4], 0u);
  EXPECT_EQ(tally_field(tally[3], kTallyOther), kTallyLimit);
}

// Per-thread counts summed over the team: the counts of one walk, on teams
// with more threads than columns too.
TEST(GenotypePasses, ColumnTalliesOnAnyTeam) {
  const int64_t rows = 37, cols = 11;
  const std::vector<double> x = random_genotypes(rows * cols, 5);
  std::vector<double> store = x;
  const runtime::MatrixRef<double> m(store.data(), rows, cols);
  std::vector<int32_t> want(static_cast<size_t>(rows), 0);
  for (int64_t c = 0; c < cols; ++c)
    if (c % 3 != 1)
      for (int64_t r = 0; r < rows; ++r) want[static_cast<size_t>(r)] += truncated_missing(m(r, c)) ? 1 : 0;
  for (const int team : {1, 3, 4, 16}) {
    std::vector<int32_t> got(static_cast<size_t>(rows), -1);
    column_tallies(m, rows, team, "test tallies", std::span<int32_t>(got),
                   [](const double* col, int64_t c, int32_t* n) {
                     if (c % 3 != 1) add_truncated_missing(col, 37, n);
                   });
    EXPECT_EQ(got, want) << team;
  }
}

TEST(GenotypePasses, RunsOfSnpsInUse) {
  using Runs = std::vector<std::pair<int64_t, int64_t>>;
  const struct {
    std::vector<int8_t> flags;
    Runs runs;
  } cases[] = {
      {{}, {}},
      {{0, 0, 0}, {{0, 3}}},
      {{1, 2, 3}, {}},
      {{1, 0, 0, 4, 0, 6}, {{1, 3}, {4, 5}}},
      {{0, 1, 0}, {{0, 1}, {2, 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(runs_in_use(c.flags), c.runs);
}

}  // namespace
}  // namespace orvex::genomic
