// Digits of the kept slots of a packed column: every build the processor
// runs against the digits of the genotypes the column was packed from, for
// kept sets that start and end at word and chunk edges and inside words,
// with nothing written past the kept digits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "genomic/packed_genotype_text.h"
#include "genotypes/packed_code.h"
#include "runtime/cpu_dispatch.h"

namespace orvex::genomic {
namespace {

// Genotypes 0, 1, 2 and 5, reproducibly mixed.
std::vector<int8_t> genotypes_of(int64_t n, uint64_t seed) {
  std::vector<int8_t> g(static_cast<size_t>(n));
  uint64_t x = seed;
  for (auto& v : g) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const int r = static_cast<int>((x >> 33) % 4);
    v = static_cast<int8_t>(r == 3 ? 5 : r);
  }
  return g;
}

struct KeptCase {
  const char* name;
  int64_t n_snp;
  bool (*kept)(int64_t i, int64_t n);
};

const KeptCase kCases[] = {
    {"all of 1", 1, [](int64_t, int64_t) { return true; }},
    {"all of 31", 31, [](int64_t, int64_t) { return true; }},
    {"all of 64", 64, [](int64_t, int64_t) { return true; }},
    {"all of 1000", 1000, [](int64_t, int64_t) { return true; }},
    {"none of 100", 100, [](int64_t, int64_t) { return false; }},
    {"one in ten of 1001", 1001, [](int64_t i, int64_t) { return i % 10 != 0; }},
    {"word edges of 200", 200,
     [](int64_t i, int64_t) { return i != 0 && i != 31 && i != 32 && i != 63 && i != 64 && i != 127 && i != 199; }},
    {"runs inside words of 333", 333, [](int64_t i, int64_t) { return (i / 5) % 3 != 1; }},
    {"only the last of 65", 65, [](int64_t i, int64_t n) { return i == n - 1; }},
    {"only the first of 97", 97, [](int64_t i, int64_t) { return i == 0; }},
    {"odd of 129", 129, [](int64_t i, int64_t) { return i % 2 == 1; }},
};

TEST(PackedGenotypeText, KeptDigitsInEveryBuild) {
  constexpr char kDigit[6] = {'0', '1', '2', '?', '?', '5'};
  for (const KeptCase& c : kCases) {
    const std::vector<int8_t> g = genotypes_of(c.n_snp, static_cast<uint64_t>(c.n_snp) * 7 + 3);
    const int64_t nwords = genotypes::words_for<uint64_t>(c.n_snp);
    std::vector<uint64_t> column(static_cast<size_t>(nwords), 0);
    ASSERT_EQ(genotypes::pack_genotypes64(c.n_snp, g, nwords, column), 0);
    std::vector<int64_t> snps;
    std::string want;
    for (int64_t i = 0; i < c.n_snp; ++i)
      if (c.kept(i, c.n_snp)) {
        snps.push_back(i);
        want += kDigit[g[static_cast<size_t>(i)]];
      }
    const std::vector<uint64_t> bits = snp_bits(snps, c.n_snp);
    ASSERT_EQ(bits.size(), static_cast<size_t>((c.n_snp + 63) / 64)) << c.name;
    for (int build = 0; build <= 2; ++build) {
      const std::string what = std::string(c.name) + ", build " + std::to_string(packed_text_build(build));
      // Room past the digits that must stay untouched.
      std::string out(want.size() + 80, '#');
      const int64_t n = packed_kept_digits(column.data(), c.n_snp, bits, out.data(), build);
      EXPECT_EQ(n, static_cast<int64_t>(want.size())) << what;
      EXPECT_EQ(out.substr(0, want.size()), want) << what;
      EXPECT_EQ(out.substr(want.size()), std::string(80, '#')) << what;
    }
  }
}

// The test cap keeps the builds above it from running.
TEST(PackedGenotypeText, BuildFollowsTheCap) {
  for (const int cap : {0, 1, 2}) {
    runtime::cpu_state().build_cap = cap;
    EXPECT_LE(packed_text_build(), cap);
    EXPECT_LE(packed_text_build(2), cap);
  }
  runtime::reset_cpu_state();
  EXPECT_EQ(packed_text_build(0), 0);
}

}  // namespace
}  // namespace orvex::genomic
