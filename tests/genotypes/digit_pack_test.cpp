// The packing of genotype digit runs: every build (AVX-512, AVX2, plain) against
// a slot-by-slot packing with genotype_code, on random runs of every length
// around the 16-, 32- and 64-character steps, and the refusal of a run with a
// non-digit wherever it stands.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "genotypes/digit_pack.h"
#include "genotypes/packed_code.h"

namespace orvex::genotypes {
namespace {

std::vector<uint32_t> reference(const std::string& s, int64_t words) {
  std::vector<uint32_t> w(static_cast<size_t>(words), 0);
  for (size_t i = 0; i < s.size(); ++i) w[i / 16] |= genotype_code(s[i] - '0') << (2 * (i % 16));
  return w;
}

class DigitPackBuilds : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    reset_digit_pack_state();
    digit_pack_state().plain_only = GetParam() == 0;
    digit_pack_state().avx2_only = GetParam() == 1;
  }
  void TearDown() override { reset_digit_pack_state(); }
};

TEST_P(DigitPackBuilds, SameWordsAsSlotBySlotPacking) {
  std::mt19937 rng(20261215u + static_cast<unsigned>(GetParam()));
  const char digits[] = "0120120120123456789";
  for (int64_t n = 0; n <= 300; ++n) {
    for (int rep = 0; rep < 3; ++rep) {
      std::string s(static_cast<size_t>(n), '0');
      for (auto& c : s) c = digits[rng() % (sizeof(digits) - 1)];
      const int64_t words = (n + 15) / 16 + rep;  // room beyond the run is cleared
      std::vector<uint32_t> got(static_cast<size_t>(words), 0xDEADBEEFu);
      ASSERT_TRUE(pack_digit_codes(s.data(), n, got.data(), words)) << n;
      ASSERT_EQ(got, reference(s, words)) << "n " << n << " build " << digit_pack_build();
    }
  }
}

TEST_P(DigitPackBuilds, RefusesANonDigitAnywhere) {
  const int64_t n = 200;
  const std::string good(static_cast<size_t>(n), '1');
  std::vector<uint32_t> col(13);
  for (char bad : {' ', '/', ':', '\n', '\r', '\x80', 'A', '.'}) {
    for (int64_t at = 0; at < n; ++at) {
      std::string s = good;
      s[static_cast<size_t>(at)] = bad;
      EXPECT_FALSE(pack_digit_codes(s.data(), n, col.data(), 13)) << at << " build " << digit_pack_build();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DigitPackBuilds, ::testing::Values(0, 1, 2));

TEST(DigitPack, BuildFollowsTheState) {
  reset_digit_pack_state();
  const int best = digit_pack_build();
  digit_pack_state().avx2_only = true;
  EXPECT_LE(digit_pack_build(), 1);
  digit_pack_state().plain_only = true;
  EXPECT_EQ(digit_pack_build(), 0);
  reset_digit_pack_state();
  EXPECT_EQ(digit_pack_build(), best);
}

}  // namespace
}  // namespace orvex::genotypes
