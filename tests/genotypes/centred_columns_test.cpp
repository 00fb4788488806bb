// The APY names for packed rows (packing, unpacking, words per row) against
// hand-worked words and slot-by-slot packing, and the decoders of centred
// columns against the plain formula (g - c) f w computed genotype by genotype:
// rows in both word widths, blocks with their diagonal and row-sum updates,
// and the team decoder, whose columns and sums must be the same bits on any
// team.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "genotypes/centred_columns.h"
#include "genotypes/packed_words.h"
#include "packed_reference.h"

namespace orvex::genotypes {
namespace {

using testref::pack_reference;
using testref::random_genotypes;

// Value of a genotype after packing: 0, 1, 2, or missing.
double copies(int v) { return testref::is_missing(v) ? 0.0 : static_cast<double>(v); }

TEST(PackedWords, HandWorkedWordsAndCounts) {
  // 0, 1, 2, 5 -> codes 10, 11, 01, 00 from the low bits: 0b00011110 = 30.
  const std::vector<int8_t> g8 = {0, 1, 2, 5};
  const std::vector<int32_t> g32 = {0, 1, 2, 5};
  std::vector<uint32_t> w32(2, 0xFFFFFFFFu);
  std::vector<uint64_t> w64(2, ~uint64_t{0});
  ASSERT_EQ(pack_genotypes32_i1(w32, 9, g8, 4), 0);
  EXPECT_EQ(w32[0], 30u);
  EXPECT_EQ(w32[1], 0xFFFFFFFFu);  // only the words of the row are written
  ASSERT_EQ(pack_genotypes64_i4(w64, 9, g32, 4), 0);
  EXPECT_EQ(w64[0], 30u);
  EXPECT_EQ(w64[1], ~uint64_t{0});

  struct Count {
    int32_t n, w32, w64;
  };
  for (const Count c : {Count{0, 1, 1}, Count{1, 1, 1}, Count{16, 1, 1}, Count{17, 2, 1}, Count{32, 2, 1},
                        Count{33, 3, 2}, Count{-20, 0, 1}}) {
    EXPECT_EQ(n_words32(c.n), c.w32) << c.n;
    EXPECT_EQ(n_words64(c.n), c.w64) << c.n;
  }

  // n = 0 writes one zero word; n = 16 fills one word; n = 17 puts genotype 17
  // alone in the second word.
  ASSERT_EQ(pack_genotypes32_i4(w32, 0, std::vector<int32_t>{}, 0), 0);
  EXPECT_EQ(w32[0], 0u);
  std::vector<int32_t> row(17, 2);
  row[16] = 0;
  ASSERT_EQ(pack_genotypes32_i4(w32, 2, row, 16), 0);
  EXPECT_EQ(w32[0], 0x55555555u);
  w32[1] = 0xFFFFFFFFu;
  ASSERT_EQ(pack_genotypes32_i4(w32, 2, row, 17), 0);
  EXPECT_EQ(w32[1], 2u);

  // 3 and 4 pack as missing and come back as 5 (or 5.0); so does any value
  // outside 0..5 of a 32-bit genotype (258 would be 2 in a byte).
  const std::vector<int32_t> odd = {3, 4, 258, -1, 2, 5, 1, 0};
  ASSERT_EQ(pack_genotypes32_i4(w32, 1, odd, 8), 0);
  std::vector<int32_t> back(8);
  ASSERT_EQ(unpack_genotypes32_i4(w32, 1, back, 8), 0);
  EXPECT_EQ(back, (std::vector<int32_t>{5, 5, 5, 5, 2, 5, 1, 0}));
  std::vector<double> real(8);
  ASSERT_EQ(unpack_genotypes32_r8(w32, 1, real, 8), 0);
  EXPECT_EQ(real, (std::vector<double>{5, 5, 5, 5, 2, 5, 1, 0}));

  // The real unpacker reads its word count: one word covers 16 of 20 values.
  std::vector<double> twenty(20, -7.0);
  const std::vector<uint32_t> two = {0x55555555u, 0x55555555u};
  ASSERT_EQ(unpack_genotypes32_r8(two, 1, twenty, 20), 0);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(twenty[static_cast<size_t>(i)], i < 16 ? 2.0 : -7.0) << i;

  // Short vectors: nothing written.
  EXPECT_EQ(pack_genotypes32_i4(w32, 0, odd, 9), -1);
  EXPECT_EQ(unpack_genotypes32_i4(two, 0, back, 9), -1);
  EXPECT_EQ(unpack_genotypes32_i4(two, 0, back, 0), 0);
}

TEST(PackedWords, RandomRowsRoundTripInBothWidths) {
  std::mt19937 rng(11);
  for (const int32_t n : {1, 15, 16, 17, 31, 32, 33, 511, 512, 513, 1500}) {
    std::vector<int32_t> g(static_cast<size_t>(n));
    for (auto& v : g) v = static_cast<int32_t>(rng() % 4);
    for (auto& v : g) v = v == 3 ? 5 : v;
    const std::vector<int8_t> g8(g.begin(), g.end());
    // 32-bit words, from 8- and 32-bit genotypes, against slot-by-slot packing.
    const auto ref32 = pack_reference<uint32_t>({g8}, n, n_words32(n));
    const auto ref64 = pack_reference<uint64_t>({g8}, n, n_words64(n));
    std::vector<uint32_t> a(static_cast<size_t>(n_words32(n))), b(a.size());
    std::vector<uint64_t> c(static_cast<size_t>(n_words64(n))), d(c.size());
    ASSERT_EQ(pack_genotypes32_i1(a, 0, g8, n), 0);
    ASSERT_EQ(pack_genotypes32_i4(b, 0, g, n), 0);
    ASSERT_EQ(pack_genotypes64_i1(c, 0, g8, n), 0);
    ASSERT_EQ(pack_genotypes64_i4(d, 0, g, n), 0);
    EXPECT_EQ(a, ref32.words) << n;
    EXPECT_EQ(b, ref32.words) << n;
    EXPECT_EQ(c, ref64.words) << n;
    EXPECT_EQ(d, ref64.words) << n;
    std::vector<int32_t> u32(static_cast<size_t>(n)), u64(static_cast<size_t>(n));
    std::vector<int8_t> u8(static_cast<size_t>(n)), v8(static_cast<size_t>(n));
    ASSERT_EQ(unpack_genotypes32_i4(a, 0, u32, n), 0);
    ASSERT_EQ(unpack_genotypes64_i4(c, 0, u64, n), 0);
    ASSERT_EQ(unpack_genotypes64_i1(c, 0, u8, n), 0);
    ASSERT_EQ(unpack_genotypes32_i1(a, 0, v8, n), 0);
    EXPECT_EQ(u32, g);
    EXPECT_EQ(u64, g);
    EXPECT_EQ(u8, g8);
    EXPECT_EQ(v8, g8);
    // Strided vectors: every third genotype of a longer array, words every other element.
    std::vector<int32_t> spread(static_cast<size_t>(3 * n), 9);
    for (int32_t i = 0; i < n; ++i) spread[static_cast<size_t>(3 * i)] = g[static_cast<size_t>(i)];
    std::vector<uint32_t> wide(2 * a.size(), 0xDEADBEEFu);
    ASSERT_EQ(pack_genotypes32_i4(VectorRef<uint32_t>(wide.data(), static_cast<int64_t>(a.size()), 2), 0,
                                  VectorRef<const int32_t>(spread.data(), n, 3), n),
              0);
    for (size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(wide[2 * k], a[k]);
      EXPECT_EQ(wide[2 * k + 1], 0xDEADBEEFu);
    }
  }
}

// z(j) = (value - c(j)) * F(code) * w(j), genotype by genotype.
std::vector<double> plain_decode(const std::vector<int8_t>& g, const std::array<double, 4>& F,
                                 const std::vector<double>& c, const std::vector<double>* w) {
  std::vector<double> z(g.size());
  for (size_t j = 0; j < g.size(); ++j) {
    const unsigned code = testref::code_of(g[j]);
    double v = (copies(g[j]) - c[j]) * F[code];
    if (w != nullptr) v = v * (*w)[j];
    z[j] = v;
  }
  return z;
}

TEST(CentredColumns, RowDecodersInBothWidths) {
  const int32_t n = 77;
  const auto g = random_genotypes(n, 1, 0.2, 5)[0];
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.0, 2.0);
  std::vector<double> c(n), w(n);
  for (auto& x : c) x = u(rng);
  for (auto& x : w) x = u(rng);
  const auto P32 = pack_reference<uint32_t>({g}, n, n_words32(n));
  const auto P64 = pack_reference<uint64_t>({g}, n, n_words64(n));
  const std::array<double, 4> F = {0.0, 1.25, 1.25, 1.25};
  const auto want = plain_decode(g, F, c, nullptr);
  const auto want_w = plain_decode(g, F, c, &w);
  std::vector<double> z32(n), z64(n), zw32(n), zw64(n);
  double s32 = -1, s64 = -1, sw32 = -1, sw64 = -1;
  ASSERT_EQ(decode_row32(P32.words, 0, n, F, c, z32, s32), 0);
  ASSERT_EQ(decode_row64(P64.words, 0, n, F, c, z64, s64), 0);
  ASSERT_EQ(decode_row32_weighted(P32.words, 0, n, F, c, w, zw32, sw32), 0);
  ASSERT_EQ(decode_row64_weighted(P64.words, 0, n, F, c, w, zw64, sw64), 0);
  EXPECT_EQ(z32, want);
  EXPECT_EQ(z64, want);
  EXPECT_EQ(zw32, want_w);
  EXPECT_EQ(zw64, want_w);
  double ss = 0, ssw = 0;
  for (int j = 0; j < n; ++j) {
    ss += want[static_cast<size_t>(j)] * want[static_cast<size_t>(j)];
    ssw += want_w[static_cast<size_t>(j)] * want_w[static_cast<size_t>(j)];
  }
  EXPECT_NEAR(s32, ss, 1e-12 * ss);
  EXPECT_NEAR(sw32, ssw, 1e-12 * ssw);
  // The two widths sum their squares alike.
  EXPECT_EQ(s32, s64);
  EXPECT_EQ(sw32, sw64);
  for (int j = 0; j < n; ++j) {
    if (testref::is_missing(g[static_cast<size_t>(j)])) {
      EXPECT_EQ(z32[static_cast<size_t>(j)], 0.0);
    }
  }

  // Centres 0 and F = (0, 1, 1, 1): the counts of the counted allele.
  const std::vector<double> zero(n, 0.0);
  ASSERT_EQ(decode_row64(P64.words, 0, n, {0.0, 1.0, 1.0, 1.0}, zero, z64, s64), 0);
  double counts2 = 0;
  for (int j = 0; j < n; ++j) {
    EXPECT_EQ(z64[static_cast<size_t>(j)], copies(g[static_cast<size_t>(j)]));
    counts2 += copies(g[static_cast<size_t>(j)]) * copies(g[static_cast<size_t>(j)]);
  }
  EXPECT_EQ(s64, counts2);

  // n = 0 writes nothing and gives 0; short vectors are refused.
  std::vector<double> untouched(3, 4.0);
  ASSERT_EQ(decode_row32(P32.words, 0, 0, F, c, untouched, s32), 0);
  EXPECT_EQ(s32, 0.0);
  EXPECT_EQ(untouched, std::vector<double>(3, 4.0));
  EXPECT_EQ(decode_row32(P32.words, 0, n, F, c, untouched, s32), -1);
  EXPECT_EQ(decode_row32(std::vector<uint32_t>(1), 0, 17, F, c, z32, s32), -1);
}

struct Panel {
  int64_t nm, na;
  std::vector<std::vector<int8_t>> g;
  PackedMatrix32 P;
  std::vector<double> f, c, w;
};

Panel make_panel(int64_t nm, int64_t na, uint32_t seed) {
  Panel p{nm, na, random_genotypes(nm, na, 0.1, seed), {}, {}, {}, {}};
  p.P = pack_reference<uint32_t>(p.g, nm, n_words32(static_cast<int32_t>(nm)));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.2, 1.8);
  for (int64_t a = 0; a < na; ++a) p.f.push_back(u(rng));
  for (int64_t j = 0; j < nm; ++j) {
    p.c.push_back(u(rng));
    p.w.push_back(u(rng));
  }
  return p;
}

TEST(CentredColumns, BlockDecoderUpdatesItsDiagonalAndSums) {
  const Panel p = make_panel(45, 9, 21);
  // Block of animals 3..6 of the numbering after offset 2: packed columns 5..8.
  const int64_t first = 3, width = 4, offset = 2;
  for (const bool weighted : {false, true}) {
    for (const double beta : {0.0, 1.0}) {
      runtime::Matrix<double> Z(p.nm, width, -1.0);
      std::vector<double> diag(8, 10.0), r(p.nm, 0.5);
      double total = 2.0;
      const double alpha = 0.75;
      const MarkerWeights w = weighted ? MarkerWeights(std::span<const double>(p.w)) : std::nullopt;
      ASSERT_EQ(decode_zp_block_weighted(first, width, offset, p.nm, p.P.nwords, p.P.view(), alpha, p.f, p.c, Z,
                                         beta, diag, r, total, w),
                0);
      std::vector<double> r_want(p.nm, 0.5);
      double total_want = 2.0;
      for (int64_t k = 0; k < width; ++k) {
        const int64_t a = offset + first + k;  // 1-based packed column (k from 0)
        const double fa = p.f[static_cast<size_t>(a - 1)];
        const auto z =
            plain_decode(p.g[static_cast<size_t>(a - 1)], {0.0, fa, fa, fa}, p.c, weighted ? &p.w : nullptr);
        double s = 0;
        for (int64_t j = 0; j < p.nm; ++j) {
          EXPECT_EQ(Z(j, k), z[static_cast<size_t>(j)]);
          s += z[static_cast<size_t>(j)] * z[static_cast<size_t>(j)];
          r_want[static_cast<size_t>(j)] += z[static_cast<size_t>(j)];
        }
        EXPECT_NEAR(diag[static_cast<size_t>(first + k - 1)], alpha * s + beta * 10.0, 1e-12);
        total_want += alpha * s;
      }
      for (const size_t outside : {size_t{0}, size_t{1}, size_t{6}, size_t{7}}) EXPECT_EQ(diag[outside], 10.0);
      for (int64_t j = 0; j < p.nm; ++j)
        EXPECT_NEAR(r[static_cast<size_t>(j)], r_want[static_cast<size_t>(j)], 1e-12);
      EXPECT_NEAR(total, total_want, 1e-12);
    }
  }
  // Absent weights give exactly the unweighted decoder; width 0 changes nothing.
  runtime::Matrix<double> Z1(p.nm, 9), Z2(p.nm, 9);
  std::vector<double> d1(9, 1.0), d2(9, 1.0), r1(p.nm, 0.0), r2(p.nm, 0.0);
  double t1 = 0, t2 = 0;
  ASSERT_EQ(decode_zp_block(1, 9, 0, p.nm, 0, p.P.view(), 2.0, p.f, p.c, Z1, 1.0, d1, r1, t1), 0);
  ASSERT_EQ(
      decode_zp_block_weighted(1, 9, 0, p.nm, 0, p.P.view(), 2.0, p.f, p.c, Z2, 1.0, d2, r2, t2, std::nullopt), 0);
  EXPECT_EQ(Z1, Z2);
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(t1, t2);
  ASSERT_EQ(decode_zp_block(1, 0, 0, p.nm, 0, p.P.view(), 2.0, p.f, p.c, Z1, 1.0, d1, r1, t1), 0);
  EXPECT_EQ(d1, d2);
  // A block past the packed columns, or a short diagonal, is refused untouched.
  EXPECT_EQ(decode_zp_block(8, 3, 0, p.nm, 0, p.P.view(), 2.0, p.f, p.c, Z1, 1.0, d1, r1, t1), kDecodeBadSize);
  EXPECT_EQ(decode_zp_block(1, 9, 0, p.nm, 0, p.P.view(), 2.0, p.f, p.c, Z1, 1.0, VectorRef<double>(d1.data(), 8),
                            r1, t1),
            kDecodeBadSize);
  EXPECT_EQ(d1, d2);
}

TEST(CentredColumns, TeamDecoderGivesTheSameBitsOnAnyTeam) {
  const Panel p = make_panel(1000, 37, 8);
  for (const bool weighted : {false, true}) {
    const MarkerWeights w = weighted ? MarkerWeights(std::span<const double>(p.w)) : std::nullopt;
    runtime::Matrix<double> Z1(p.nm, p.na), Z4(p.nm, p.na);
    std::vector<double> r1(p.nm, 9.0), r4(p.nm, -9.0);
    double t1 = 1.5, t4 = 1.5;
    ASSERT_EQ(DO_DECODE_ZP(1, p.na, p.nm, p.P.nwords, p.P.view(), p.f, p.c, Z1, r1, t1, w), 0);
    ASSERT_EQ(DO_DECODE_ZP(4, p.na, p.nm, p.P.nwords, p.P.view(), p.f, p.c, Z4, r4, t4, w), 0);
    EXPECT_EQ(Z1, Z4);
    EXPECT_EQ(r1, r4);
    EXPECT_EQ(t1, t4);
    // The columns are the formula's, the row sums replace what r held, the
    // squares are added to the total.
    std::vector<double> r_want(p.nm, 0.0);
    double squares = 0;
    for (int64_t a = 0; a < p.na; ++a) {
      const double fa = p.f[static_cast<size_t>(a)];
      const auto z = plain_decode(p.g[static_cast<size_t>(a)], {0.0, fa, fa, fa}, p.c, weighted ? &p.w : nullptr);
      for (int64_t j = 0; j < p.nm; ++j) {
        ASSERT_EQ(Z1(j, a), z[static_cast<size_t>(j)]);
        r_want[static_cast<size_t>(j)] += z[static_cast<size_t>(j)];
        squares += z[static_cast<size_t>(j)] * z[static_cast<size_t>(j)];
      }
    }
    EXPECT_EQ(r1, r_want);  // column order, as a plain loop adds them
    EXPECT_NEAR(t1, 1.5 + squares, 1e-11 * squares);
  }
  // No columns: the row sums are 0 and the total is left.
  runtime::Matrix<double> Z(p.nm, 1);
  std::vector<double> r(p.nm, 3.0);
  double t = 4.0;
  ASSERT_EQ(DO_DECODE_ZP(4, 0, p.nm, p.P.nwords, p.P.view(), p.f, p.c, Z, r, t), 0);
  EXPECT_EQ(r, std::vector<double>(p.nm, 0.0));
  EXPECT_EQ(t, 4.0);
  // More columns than the matrix holds, or a short output: refused.
  EXPECT_EQ(DO_DECODE_ZP(1, p.na + 1, p.nm, p.P.nwords, p.P.view(), p.f, p.c, Z, r, t), kDecodeBadSize);
  EXPECT_EQ(DO_DECODE_ZP(1, 2, p.nm, p.P.nwords, p.P.view(), p.f, p.c, Z, r, t), kDecodeBadSize);
}

}  // namespace
}  // namespace orvex::genotypes
