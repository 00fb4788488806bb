// Raw genomic relationships and centred genotype matrices from packed
// genotypes against direct sums over the genotypes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "genotypes/packed_grm.h"
#include "packed_reference.h"

namespace orvex::genotypes {
namespace {

using testref::is_missing;
using testref::pack_reference;
using testref::random_genotypes;
using testref::words_needed;

// Checks relationship matrices, single columns, pair tables and centred matrices computed from
// packed genotypes against sums over the unpacked ones. make_data draws the genotypes, marker
// values and animal scales from a seed, and pack_reference packs the same genotypes for the
// kernels. pair_value repeats the kernels' order of operations, so its results are compared
// exactly, while naive_value uses the plain formula and is compared within a tolerance. Fill
// values in the output arrays reveal elements that a call left alone.
struct GrmCase {
  int64_t nm, na;
};

// g is indexed by animal, then marker. p and w have one entry per marker, s one per animal.
struct GrmData {
  std::vector<std::vector<int8_t>> g;
  std::vector<double> p, w, s;
};

GrmData make_data(int64_t nm, int64_t na, uint32_t seed) {
  GrmData d;
  d.g = random_genotypes(nm, na, 0.1, seed);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int64_t m = 0; m < nm; ++m) {
    d.p.push_back(u(rng));
    // Markers 3, 10, 17 and so on get weight zero; the others lie between 0.5 and 1.5.
    d.w.push_back(m % 7 == 3 ? 0.0 : 0.5 + u(rng));
  }
  for (int64_t i = 0; i < na; ++i) d.s.push_back(0.5 + u(rng));
  if (na > 2) d.g[1].assign(static_cast<size_t>(nm), 5);  // an animal with every genotype missing
  return d;
}

// Summed block by block in marker order, each block from 0, as the kernels do,
// but from the genotypes directly.
double pair_value(const GrmData& d, size_t i, size_t j) {
  const int64_t nm = static_cast<int64_t>(d.p.size());
  double acc = 0.0;
  // Blocks hold four markers: nm = 5 gives markers 0 to 3 and then marker 4 alone. Floating-point
  // addition is not associative, so one running sum could differ in the last bits and break the
  // exact comparison.
  for (int64_t b = 0; 4 * b < nm; ++b) {
    double block = 0.0;
    for (int64_t m = 4 * b; m < 4 * b + 4 && m < nm; ++m) {
      const int a = d.g[i][static_cast<size_t>(m)], c = d.g[j][static_cast<size_t>(m)];
      double prod = 0.0;
      if (!is_missing(a) && !is_missing(c)) {
        const double cc = d.p[static_cast<size_t>(m)] * 2.0, h = d.w[static_cast<size_t>(m)];
        // The weight is applied to the smaller genotype's factor first. Sorting the two makes the
        // rounding, and so the result, the same for (i, j) and (j, i).
        const int lo = std::min(a, c), hi = std::max(a, c);
        prod = ((lo - cc) * h) * (hi - cc);
      }
      block += prod;
    }
    acc += block;
  }
  // The two scales are multiplied together before they meet the sum; scaling in two steps may
  // round differently.
  return acc * (d.s[i] * d.s[j]);
}

// Skips missing pairs and sums without blocks, so it guards the formula itself, independently of
// the order that pair_value shares with the kernels.
double naive_value(const GrmData& d, size_t i, size_t j) {
  double acc = 0.0;
  for (size_t m = 0; m < d.p.size(); ++m) {
    const int a = d.g[i][m], c = d.g[j][m];
    if (is_missing(a) || is_missing(c)) continue;
    acc += (a - 2 * d.p[m]) * (c - 2 * d.p[m]) * d.w[m];
  }
  return acc * d.s[i] * d.s[j];
}

TEST(PackedGrm, WholeMatrixAgainstDirectSums) {
  // Marker counts lie around the block size of 4 and just past full words at 17 and 33; 515 leaves
  // three markers after 128 full blocks.
  const GrmCase cases[] = {{1, 3}, {3, 5}, {4, 4}, {5, 7}, {17, 20}, {33, 35}, {100, 40}, {515, 37}};
  for (const auto& c : cases) {
    const auto d = make_data(c.nm, c.na, static_cast<uint32_t>(c.nm * 3 + c.na));
    auto P32 = pack_reference<uint32_t>(d.g, c.nm, words_needed<uint32_t>(c.nm));
    auto P64 = pack_reference<uint64_t>(d.g, c.nm, words_needed<uint64_t>(c.nm));
    // Elements that a kernel fails to write keep -7 and fail the comparisons below.
    std::vector<double> G1(static_cast<size_t>(c.na * c.na), -7), G4(G1.size(), -7), G64(G1.size(), -7);
    {
      // The inner scope ends this setting before the next run chooses its own team size.
      testref::ScopedThreads team(1);
      ASSERT_EQ(COMPUTE_RAW_GMATRIX_32(P32, 'T', d.p, d.w, d.s, runtime::MatrixRef<double>(G1.data(), c.na, c.na)),
                0);
    }
    {
      testref::ScopedThreads team(4);
      ASSERT_EQ(COMPUTE_RAW_GMATRIX_32(P32, 't', d.p, d.w, d.s, runtime::MatrixRef<double>(G4.data(), c.na, c.na)),
                0);
    }
    ASSERT_EQ(compute_raw_gmatrix_64(P64, 'T', d.p, d.w, d.s, runtime::MatrixRef<double>(G64.data(), c.na, c.na)),
              0);
    // Exact equality, so the way work is split between threads must not change the order of any
    // sum.
    EXPECT_EQ(G1, G4) << "thread counts differ";
    EXPECT_EQ(G1, G64) << "32- and 64-bit words differ";
    for (int64_t i = 0; i < c.na; ++i)
      for (int64_t j = 0; j < c.na; ++j) {
        // Storage is column by column. Elements (i, j) and (j, i) are compared with the same
        // value, which also demands exact symmetry.
        const double got = G1[static_cast<size_t>(i + j * c.na)];
        const size_t lo = static_cast<size_t>(std::max(i, j)), hi = static_cast<size_t>(std::min(i, j));
        EXPECT_EQ(got, pair_value(d, lo, hi)) << i << "," << j;
        // The added 1 keeps the tolerance from shrinking to nothing when the element is near zero.
        EXPECT_NEAR(got, naive_value(d, static_cast<size_t>(i), static_cast<size_t>(j)),
                    1e-9 * (1.0 + std::fabs(got)));
      }
    // Single columns equal the whole matrix's, bitwise.
    for (int64_t j = 1; j <= c.na; ++j) {
      std::vector<double> col(static_cast<size_t>(c.na), -3.0), col64(col.size(), -3.0);
      ASSERT_EQ(raw_gmatrix_column32(j, P32, d.p, d.w, d.s, col), 0);
      ASSERT_EQ(raw_gmatrix_column64(j, P64, d.p, d.w, d.s, col64), 0);
      for (int64_t i = 0; i < c.na; ++i) {
        // Column numbers start at 1 and only rows from the diagonal down are written: for j = 3,
        // rows 0 and 1 keep -3 and the rest match column index 2 of the matrix.
        const double want = i < j - 1 ? -3.0 : G1[static_cast<size_t>(i + (j - 1) * c.na)];
        EXPECT_EQ(col[static_cast<size_t>(i)], want);
        EXPECT_EQ(col64[static_cast<size_t>(i)], want);
      }
    }
    if (c.na > 2) {
      // Column index 1 belongs to the animal without any called genotype, so its sums have no
      // terms.
      for (int64_t i = 0; i < c.na; ++i) EXPECT_EQ(G1[static_cast<size_t>(i + c.na)], 0.0);
    }
  }
}

TEST(PackedGrm, LayoutAndSizes) {
  const auto d = make_data(20, 4, 1);
  auto P = pack_reference<uint32_t>(d.g, 20, 2);
  std::vector<double> G(16, -1.0);
  EXPECT_EQ(COMPUTE_RAW_GMATRIX_32(P, 'N', d.p, d.w, d.s, runtime::MatrixRef<double>(G.data(), 4, 4)),
            kGrmBadLayout);
  // A refused call must leave the output as it was.
  EXPECT_EQ(G[0], -1.0);
  EXPECT_EQ(COMPUTE_RAW_GMATRIX_32(P, 'T', d.p, d.w, d.s, runtime::MatrixRef<double>(G.data(), 3, 3)), kGrmBadSize);
  std::vector<double> short_w(5, 1.0);
  EXPECT_EQ(COMPUTE_RAW_GMATRIX_32(P, 'T', d.p, short_w, d.s, runtime::MatrixRef<double>(G.data(), 4, 4)),
            kGrmBadSize);
  // A row-major view has the size but not the layout the kernels write.
  EXPECT_EQ(COMPUTE_RAW_GMATRIX_32(P, 'T', d.p, d.w, d.s, runtime::MatrixRef<double>(G.data(), 4, 4, 4, 1)),
            kGrmBadSize);
  std::vector<double> Zr(80, -1.0);
  EXPECT_EQ(decode_centred_scaled32(P, 'T', d.p, d.s, runtime::MatrixRef<double>(Zr.data(), 20, 4, 4, 1)),
            kGrmBadSize);
  EXPECT_EQ(G[0], -1.0);
  EXPECT_EQ(Zr[0], -1.0);
  std::vector<double> none;
  // An empty scale vector means zero animals, which succeeds with a 0 by 0 result although P has
  // four columns.
  EXPECT_EQ(COMPUTE_RAW_GMATRIX_32(P, 'T', d.p, d.w, none, runtime::MatrixRef<double>(G.data(), 0, 0)), 0);
  EXPECT_EQ(G[0], -1.0);
  // Column numbers outside 1..na write nothing.
  std::vector<double> col(4, 9.0);
  ASSERT_EQ(raw_gmatrix_column32(5, P, d.p, d.w, d.s, col), 0);
  EXPECT_EQ(col[3], 9.0);
  // For column 4 of 4 only the diagonal row is written, so col[2] keeps its 9.
  ASSERT_EQ(raw_gmatrix_column32(4, P, none, none, d.s, col), 0);  // no markers: zero diagonal
  EXPECT_EQ(col[3], 0.0);
  EXPECT_EQ(col[2], 9.0);
}

TEST(PackedGrm, PairIndexMaskAndTables) {
  // Each marker takes three bits, and the mask sets the upper two of each field: 6, 54, 438 and
  // 3510 are octal 6, 66, 666 and 6666.
  EXPECT_EQ(pair_index_mask(0), 0);
  EXPECT_EQ(pair_index_mask(1), 6);
  EXPECT_EQ(pair_index_mask(2), 54);
  EXPECT_EQ(pair_index_mask(3), 438);
  EXPECT_EQ(pair_index_mask(4), 3510);
  // Eleven fields would need 33 bits; the negative result marks the count as too large.
  EXPECT_LT(pair_index_mask(11), 0);
  EXPECT_EQ(onehot_code_table[0], 0u);
  EXPECT_EQ(called_field_table[0], 0u);
  // Byte 255 holds code 11, genotype 1, in four slots: octal digit 2 per slot in the one-hot table
  // and 7 in the called table.
  EXPECT_EQ(onehot_code_table[255], 02222u);
  EXPECT_EQ(called_field_table[255], 07777u);
  std::mt19937 rng(3);
  for (int t = 0; t < 200; ++t) {
    const uint64_t word = (static_cast<uint64_t>(rng()) << 32) | rng();
    for (int q = 1; q <= 8; ++q) {
      int64_t cf = -1, code = -1;
      pair_code_byte64(word, q, cf, code);
      // Bytes are numbered from 1 at the low end, so q = 3 shifts by 16 bits.
      const uint8_t byte = static_cast<uint8_t>(word >> (8 * (q - 1)));
      EXPECT_EQ(cf, called_field_table[byte]);
      EXPECT_EQ(code, onehot_code_table[byte] & called_field_table[byte]);
    }
    int32_t cf = -1, code = -1;
    // A 32-bit word has no fifth byte, so both outputs must be set to zero.
    pair_code_byte32(static_cast<uint32_t>(word), 5, cf, code);
    EXPECT_EQ(cf, 0);
    EXPECT_EQ(code, 0);
  }
}

TEST(PackedGrm, BuildPairTable) {
  std::vector<double> p = {0.5, 0.25, 0.1, 0.9, 0.3}, w = {1.0, 2.0, 0.5, 1.0, 1.0};
  // The fill of 5 makes it visible that unused entries are cleared.
  std::vector<double> T(kPairTableRows, 5.0);
  ASSERT_EQ(build_pair_table(2, 3, p, w, T), 0);
  // Index of pair fields (1,1) at marker 2 and (0,2) at marker 3: 2 + 5*8.
  const double c2 = 0.5, c3 = 0.2;
  // Markers count from 1, so marker 2 uses p[1] = 0.25 and w[1] = 2. The terms are 0.5 and -0.18,
  // together about 0.32, grouped as in the kernel for an exact match.
  const double want = (0.0 + ((1 - c2) * 2.0) * (1 - c2)) + ((0 - c3) * 0.5) * (2 - c3);
  EXPECT_EQ(T[2 + 5 * 8], want);
  // 55 is one past the largest index for two markers, pair_index_mask(2) = 54.
  EXPECT_EQ(T[55], 0.0);
  EXPECT_EQ(T[0], 0.0);
  // More markers than the index can hold: refused, table zero.
  std::vector<double> many(12, 0.5);
  EXPECT_EQ(build_pair_table(1, 11, many, many, T), -1);
  EXPECT_EQ(T[2 + 5 * 8], 0.0);
  std::vector<double> small(10);
  // Four markers reach index 3510, far beyond ten rows.
  EXPECT_EQ(build_pair_table(1, 4, p, w, small), -2);
  // A first marker above the last is an empty range, not an error.
  EXPECT_EQ(build_pair_table(3, 2, p, w, T), 0);
}

TEST(PackedGrm, DecodeCentredScaled) {
  const int64_t nm = 37, na = 6;
  const auto d = make_data(nm, na, 8);
  auto P32 = pack_reference<uint32_t>(d.g, nm, 3);
  auto P64 = pack_reference<uint64_t>(d.g, nm, 2);
  std::vector<double> Z(static_cast<size_t>(nm * na), -1), Z64(Z.size(), -1);
  ASSERT_EQ(decode_centred_scaled32(P32, 'T', d.p, d.s, runtime::MatrixRef<double>(Z.data(), nm, na)), 0);
  ASSERT_EQ(decode_centred_scaled64(P64, 't', d.p, d.s, runtime::MatrixRef<double>(Z64.data(), nm, na)), 0);
  EXPECT_EQ(Z, Z64);
  for (int64_t i = 0; i < na; ++i)
    for (int64_t m = 0; m < nm; ++m) {
      const int g = d.g[static_cast<size_t>(i)][static_cast<size_t>(m)];
      // The centred genotype is rounded to single precision before the double-precision scale is
      // applied; scaling first would give other bits.
      const double want = is_missing(g)
                              ? 0.0
                              : static_cast<double>(static_cast<float>(g - 2.0 * d.p[static_cast<size_t>(m)])) *
                                    d.s[static_cast<size_t>(i)];
      // Markers run down the rows and animals across the columns, so animal i starts at i * nm.
      EXPECT_EQ(Z[static_cast<size_t>(m + i * nm)], want);
    }
  EXPECT_EQ(decode_centred_scaled32(P32, 'N', d.p, d.s, runtime::MatrixRef<double>(Z.data(), nm, na)),
            kGrmBadLayout);
  // Single-precision rounding of the centred value: p = 0.3, g = 1.
  std::vector<int8_t> one = {1};
  PackedMatrix32 Q(1, 1);
  pack_genotypes32(1, one, 1, Q.col(0));
  std::vector<double> p = {0.3}, s = {1.0}, z(1);
  ASSERT_EQ(decode_centred_scaled32(Q, 'T', p, s, runtime::MatrixRef<double>(z.data(), 1, 1)), 0);
  // 1 - 2 * 0.3 is 0.4, and this is the double value of the float nearest to it.
  EXPECT_EQ(z[0], 0.4000000059604645);
}

}  // namespace
}  // namespace orvex::genotypes
