// The packing of genotype digit runs: every build (AVX-512, AVX2, plain) against
// a slot-by-slot packing with genotype_code, on random runs of every length
// around the 16-, 32- and 64-character steps, and the refusal of a run with a
// non-digit wherever it stands. Whole lines of one shape: every build, chosen
// through the run-time layer's build cap, against a character-by-character
// check, on tricky lines (a fault at every place, short and long fields and
// runs, CR LF, tabs), packed store and first fault alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "genotypes/digit_pack.h"
#include "genotypes/packed_code.h"
#include "runtime/cpu_dispatch.h"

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

// The first fault of a line of the one shape, character by character (-1:
// none), as the shape is stated: a field of q - 1 characters without control
// bytes and not all blank (a blank field faults at 0), a blank, n digits, the
// line's end.
int64_t reference_fault(const std::string& line, int32_t q, int64_t n, bool crlf) {
  if (q < 2 || n < 1) return 0;
  bool word = false;
  for (int32_t i = 0; i < q - 1; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[static_cast<size_t>(i)]);
    if (c < 32 || c == 127) return i;
    word |= c != ' ';
  }
  if (!word) return 0;
  if (line[static_cast<size_t>(q - 1)] != ' ') return q - 1;
  for (int64_t i = 0; i < n; ++i) {
    const char c = line[static_cast<size_t>(q + i)];
    if (c < '0' || c > '9') return q + i;
  }
  const std::string end = crlf ? "\r\n" : "\n";
  for (size_t i = 0; i < end.size(); ++i) {
    if (line[static_cast<size_t>(q + n) + i] != end[i]) return q + n + static_cast<int64_t>(i);
  }
  return -1;
}

struct Shape {
  int32_t q;
  int64_t n;
};

// Fields and runs around the 64-character steps, a tab-filled identifier among them.
const Shape kShapes[] = {{2, 1},    {9, 16},   {13, 63},   {11, 64}, {12, 65},
                         {64, 129}, {65, 200}, {66, 1000}, {130, 77}};

std::string good_line(const Shape& sh, bool crlf, std::mt19937& rng) {
  std::string s;
  for (int32_t i = 0; i + 1 < sh.q; ++i) s += "ID \x80~z9"[rng() % 6];
  s[static_cast<size_t>(rng() % static_cast<unsigned>(sh.q - 1))] = 'A';
  s += ' ';
  const char digits[] = "0120120125";
  for (int64_t i = 0; i < sh.n; ++i) s += digits[rng() % 10];
  s += crlf ? "\r\n" : "\n";
  return s;
}

// Every way a line can leave the shape, one at a time: a wrong character at
// each place (a digit in the line end, a letter or blank among the digits, a
// tab or control byte in the field, a carriage return for a line feed), a
// blank field, a line ending early.
std::vector<std::string> tricky_lines(const Shape& sh, bool crlf, std::mt19937& rng) {
  std::vector<std::string> out;
  const std::string good = good_line(sh, crlf, rng);
  out.push_back(good);
  const size_t length = good.size();
  const char wrong[] = {'\t', '\x01', '\x7f', ' ', 'x', '/', ':', '\r', '\n', '0'};
  for (size_t at = 0; at < length; ++at) {
    for (char w : wrong) {
      std::string s = good;
      if (s[at] == w) continue;
      s[at] = w;
      out.push_back(s);
    }
  }
  std::string blank = good;
  for (int32_t i = 0; i + 1 < sh.q; ++i) blank[static_cast<size_t>(i)] = ' ';
  out.push_back(blank);
  // A short line, its line feed early: read only up to the shape's length.
  std::string early = good.substr(0, static_cast<size_t>(sh.q) + static_cast<size_t>(sh.n) / 2) + "\n";
  early.resize(length, '\n');
  out.push_back(early);
  // A long line: the shape's end holds a digit.
  std::string late = good;
  late[length - 1] = '1';
  if (crlf) late[length - 2] = '1';
  out.push_back(late);
  return out;
}

class ShapedLineBuilds : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    reset_digit_pack_state();
    runtime::reset_cpu_state();
    runtime::cpu_state().build_cap = GetParam();
    if (digit_pack_build() != GetParam()) GTEST_SKIP() << "this processor has no build " << GetParam();
  }
  void TearDown() override {
    runtime::reset_cpu_state();
    reset_digit_pack_state();
  }
};

TEST_P(ShapedLineBuilds, SameStoreAndFirstFaultAsThePlainBuild) {
  std::mt19937 rng(20261216u);
  int64_t faults = 0;
  for (const Shape& sh : kShapes) {
    for (bool crlf : {false, true}) {
      const int64_t words = (sh.n + 15) / 16 + 1;
      for (const std::string& line : tricky_lines(sh, crlf, rng)) {
        const int64_t expect = reference_fault(line, sh.q, sh.n, crlf);
        std::vector<uint32_t> got(static_cast<size_t>(words), 0xDEADBEEFu);
        // The line alone in its own buffer: a read past its end would show under a sanitizer.
        const std::vector<char> alone(line.begin(), line.end());
        const int64_t fault = pack_shaped_line(alone.data(), sh.q, sh.n, crlf, got.data(), words);
        ASSERT_EQ(fault, expect) << "q " << sh.q << " n " << sh.n << " crlf " << crlf << " line " << line;
        runtime::cpu_state().build_cap = 0;
        std::vector<uint32_t> plain(static_cast<size_t>(words), 0xDEADBEEFu);
        const int64_t plain_fault = pack_shaped_line(alone.data(), sh.q, sh.n, crlf, plain.data(), words);
        runtime::cpu_state().build_cap = GetParam();
        ASSERT_EQ(fault, plain_fault);
        if (fault < 0) {
          ASSERT_EQ(got, reference(line.substr(static_cast<size_t>(sh.q), static_cast<size_t>(sh.n)), words));
          ASSERT_EQ(got, plain);
        } else {
          ++faults;
        }
      }
    }
  }
  EXPECT_GT(faults, 10000);
}

TEST_P(ShapedLineBuilds, RunsOfLinesStopAtTheFirstLineOutOfShape) {
  std::mt19937 rng(7u);
  const int32_t p = 5;
  for (const Shape& sh : kShapes) {
    for (bool crlf : {false, true}) {
      const int64_t record = sh.q + sh.n + (crlf ? 2 : 1);
      const int64_t words = (sh.n + 15) / 16;
      const int64_t lines = 9;
      std::string text;
      for (int64_t i = 0; i < lines; ++i) text += good_line(sh, crlf, rng);
      for (int64_t bad_line : {int64_t{-1}, int64_t{0}, int64_t{4}, lines - 1}) {
        std::string t = text;
        const int64_t bad_column = bad_line < 0 ? -1 : static_cast<int64_t>(rng() % static_cast<unsigned>(record));
        if (bad_line >= 0) t[static_cast<size_t>(bad_line * record + bad_column)] = '\x02';
        std::vector<uint32_t> store(static_cast<size_t>(lines * words), 0u);
        std::vector<char> ids(static_cast<size_t>(lines * p), '?');
        const int32_t pp = std::min(p, sh.q);
        const ShapeFault f =
            pack_shaped_lines(t.data(), lines, sh.q, sh.n, crlf, pp, store.data(), words, ids.data());
        ASSERT_EQ(f.line, bad_line);
        ASSERT_EQ(f.column, bad_column);
        const int64_t done = bad_line < 0 ? lines : bad_line;
        for (int64_t i = 0; i < lines; ++i) {
          const std::string line = t.substr(static_cast<size_t>(i * record), static_cast<size_t>(record));
          const std::vector<uint32_t> column(store.begin() + i * words, store.begin() + (i + 1) * words);
          const std::string id(ids.begin() + i * pp, ids.begin() + (i + 1) * pp);
          if (i < done) {
            ASSERT_EQ(column, reference(line.substr(static_cast<size_t>(sh.q), static_cast<size_t>(sh.n)), words));
            ASSERT_EQ(id, line.substr(0, static_cast<size_t>(pp)));
          } else if (i > done) {
            ASSERT_EQ(column, std::vector<uint32_t>(static_cast<size_t>(words), 0u))
                << "line " << i << " was touched";
            ASSERT_EQ(id, std::string(static_cast<size_t>(pp), '?'));
          }
        }
      }
    }
  }
}

// With a highest digit of '5' (the genotype codes of compressed files) a
// digit above it is out of shape where it stands, in a 64-character step or
// in the run's tail; '5' itself and the default (any digit) keep the lines.
TEST_P(ShapedLineBuilds, AHighestDigitRefusesTheDigitsAboveIt) {
  std::mt19937 rng(11u);
  const int32_t p = 3;
  for (const Shape& sh : kShapes) {
    for (bool crlf : {false, true}) {
      const int64_t record = sh.q + sh.n + (crlf ? 2 : 1);
      const int64_t words = (sh.n + 15) / 16;
      const int64_t lines = 4;
      std::string text;
      for (int64_t i = 0; i < lines; ++i) text += good_line(sh, crlf, rng);
      for (const int64_t at : {int64_t{0}, int64_t{63}, int64_t{64}, sh.n - 1}) {
        if (at >= sh.n) continue;
        for (const char digit : {'5', '6', '9'}) {
          std::string t = text;
          const int64_t line = 2;
          t[static_cast<size_t>(line * record + sh.q + at)] = digit;
          const int32_t pp = std::min(p, sh.q);
          for (const char highest : {'5', '9'}) {
            std::vector<uint32_t> store(static_cast<size_t>(lines * words), 0u);
            std::vector<char> ids(static_cast<size_t>(lines * pp), '?');
            const ShapeFault f =
                pack_shaped_lines(t.data(), lines, sh.q, sh.n, crlf, pp, store.data(), words, ids.data(), highest);
            const bool refused = digit > highest;
            ASSERT_EQ(f.line, refused ? line : -1) << sh.q << " " << sh.n << " " << at << " " << digit << highest;
            ASSERT_EQ(f.column, refused ? sh.q + at : -1);
            for (int64_t i = 0; i < (refused ? line : lines); ++i) {
              const std::string l = t.substr(static_cast<size_t>(i * record), static_cast<size_t>(record));
              ASSERT_EQ(std::vector<uint32_t>(store.begin() + i * words, store.begin() + (i + 1) * words),
                        reference(l.substr(static_cast<size_t>(sh.q), static_cast<size_t>(sh.n)), words));
            }
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ShapedLineBuilds, ::testing::Values(0, 1, 2));

}  // namespace
}  // namespace orvex::genotypes
