// Statistics on int8, real64 and pack32 storage of one data set agree with
// each other and with a brute-force count; kernel edge cases.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "genotypes/genotype_matrix.h"
#include "genotypes/packed_code.h"
#include "genotypes/packed_compare.h"
#include "genotypes/packed_counts.h"
#include "genotypes/packed_mendel.h"

namespace og = orvex::genotypes;

namespace {

// The reference copy of the genotypes, one animal after another: with M = 53, marker 4 of animal 2
// is g[110]. The index is computed in int before the cast, which is ample for the small sets used
// here.
struct DataSet {
  int A = 0, M = 0;
  std::vector<int8_t> g;  // g[a*M + m]
  int8_t at(int a, int m) const { return g[static_cast<size_t>(a * M + m)]; }
};

// A fixed seed repeats the draws within one standard library, but std::discrete_distribution may
// draw differently in another. No test may therefore hard-code a value of this data; expectations
// are computed from the DataSet itself.
DataSet make_data(int A, int M, unsigned seed) {
  DataSet d;
  d.A = A;
  d.M = M;
  std::mt19937 rng(seed);
  std::discrete_distribution<int> pick({30, 30, 25, 3, 3, 9});  // 0..5, with some 3 and 4
  d.g.resize(static_cast<size_t>(A * M));
  for (auto& v : d.g) v = static_cast<int8_t>(pick(rng));
  return d;
}

// Codes 3 and 4 count as missing just like 5, and so would a negative value. The brute-force loops
// below rely on this one definition.
bool called(int8_t v) { return v >= 0 && v <= 2; }

struct Stores {
  og::Matrix<int8_t> i1;  // 'T': markers x animals
  og::Matrix<double> r8;  // 'N': animals x markers
  og::PackedMatrix32 p32;
};

Stores make_stores(const DataSet& d) {
  Stores s;
  s.i1 = og::Matrix<int8_t>(d.M, d.A);
  s.r8 = og::Matrix<double>(d.A, d.M);
  // One 32-bit word holds 16 markers of two bits, so the division rounds up: 53 markers give 52 /
  // 16 + 1 = 4 words. It needs at least one marker.
  s.p32 = og::PackedMatrix32((d.M - 1) / 16 + 1, d.A);
  std::vector<int8_t> row(static_cast<size_t>(d.M));
  for (int a = 0; a < d.A; ++a) {
    for (int m = 0; m < d.M; ++m) {
      s.i1(m, a) = d.at(a, m);
      s.r8(a, m) = d.at(a, m);
      // The buffer is shared by all animals; this loop overwrites all of its elements before the
      // row is packed, so nothing of the previous animal stays.
      row[static_cast<size_t>(m)] = d.at(a, m);
    }
    og::pack_genotypes32(d.M, row, s.p32.nwords, s.p32.col(a));
  }
  return s;
}

TEST(GenotypeMatrix, SameStatisticsOnInt8Real64AndPack32) {
  const DataSet d = make_data(37, 53, 7);
  Stores s = make_stores(d);
  // Three references are per marker (length M) and the last is per animal (length A); the output
  // vectors below follow the same split.
  std::vector<int32_t> calls_ref(d.M, 0), sums_ref(d.M, 0), het_ref(d.M, 0), acalls_ref(d.A, 0);
  for (int a = 0; a < d.A; ++a)
    for (int m = 0; m < d.M; ++m) {
      const int8_t v = d.at(a, m);
      if (!called(v)) continue;
      ++calls_ref[m];
      sums_ref[m] += v;
      het_ref[m] += v == 1;
      ++acalls_ref[a];
    }

  std::vector<int32_t> c1(d.M), s1(d.M), h1(d.M), a1(d.A);
  // The layout letter is accepted in either case: the sums are asked for with 'T' and the
  // heterozygotes with 't', and further down with 'N' and 'n'.
  ASSERT_EQ(og::allele_sums_i1(s.i1.ref(), 'T', c1, s1), 0);
  ASSERT_EQ(og::count_heterozygotes_i1(s.i1.ref(), 't', h1), 0);
  ASSERT_EQ(og::count_calls_i1(s.i1.ref(), 'T', a1), 0);

  std::vector<int32_t> c8(d.M), h8(d.M), a8(d.A);
  std::vector<double> s8(d.M);
  ASSERT_EQ(og::allele_sums_r8(s.r8.ref(), 'N', c8, s8), 0);
  ASSERT_EQ(og::count_heterozygotes_r8(s.r8.ref(), 'n', h8), 0);
  ASSERT_EQ(og::count_calls_r8(s.r8.ref(), 'N', a8), 0);

  std::vector<int32_t> cp(d.M), sp(d.M), hp(d.M), ap(d.A);
  ASSERT_EQ(og::ALLELE_COUNTS_32(s.p32.view(), 'T', cp, sp), 0);
  ASSERT_EQ(og::HETEROZYGOSITY_COUNTS_32(s.p32.view(), 'T', hp), 0);
  ASSERT_EQ(og::count_called_per_row32(s.p32.view(), 'T', ap), 0);

  for (int m = 0; m < d.M; ++m) {
    EXPECT_EQ(c1[m], calls_ref[m]);
    EXPECT_EQ(c8[m], calls_ref[m]);
    EXPECT_EQ(cp[m], calls_ref[m]);
    EXPECT_EQ(s1[m], sums_ref[m]);
    // Exact comparison holds because these sums are small whole numbers, which a double represents
    // without rounding.
    EXPECT_EQ(s8[m], static_cast<double>(sums_ref[m]));
    EXPECT_EQ(sp[m], sums_ref[m]);
    EXPECT_EQ(h1[m], het_ref[m]);
    EXPECT_EQ(h8[m], het_ref[m]);
    EXPECT_EQ(hp[m], het_ref[m]);
  }
  for (int a = 0; a < d.A; ++a) {
    EXPECT_EQ(a1[a], acalls_ref[a]);
    EXPECT_EQ(a8[a], acalls_ref[a]);
    EXPECT_EQ(ap[a], acalls_ref[a]);
  }
}

// Three calls take the same masks, over int8 in both layouts and over the real store, and each is
// held against one brute-force sum.
TEST(GenotypeMatrix, LayoutsGiveSameResultsAndMaskedSums) {
  const DataSet d = make_data(11, 20, 3);
  Stores s = make_stores(d);
  og::Matrix<int8_t> n_i1(d.A, d.M);  // the same genotypes as 'N'
  for (int a = 0; a < d.A; ++a)
    for (int m = 0; m < d.M; ++m) n_i1(a, m) = d.at(a, m);
  std::vector<int32_t> mm(d.M), am(d.A);
  // The masks are read by their lowest bit, as in the reference loop below: -1 has all bits set,
  // so -1 & 1 is 1 and selects the marker. Markers 0, 3, 6 and so on are left out.
  for (int m = 0; m < d.M; ++m) mm[m] = (m % 3 != 0) ? -1 : 0;
  // Animals 1, 5 and 9 are left out, so both masks act at once.
  for (int a = 0; a < d.A; ++a) am[a] = (a % 4 != 1) ? 1 : 0;
  // The outputs start at 99 and 77 to show that a masked marker is written too: for marker 0 the
  // reference is 0, so a kernel that skipped it would leave 99 behind.
  std::vector<int32_t> ct(d.M, 99), st(d.M, 99), cn(d.M, 77), sn(d.M, 77);
  ASSERT_EQ(og::allele_sums_masked_i1(s.i1.ref(), 'T', mm, am, ct, st), 0);
  ASSERT_EQ(og::allele_sums_masked_i1(n_i1.ref(), 'N', mm, am, cn, sn), 0);
  std::vector<int32_t> c8(d.M);
  std::vector<double> s8(d.M);
  ASSERT_EQ(og::allele_sums_masked_r8(s.r8.ref(), 'N', mm, am, c8, s8), 0);
  for (int m = 0; m < d.M; ++m) {
    int32_t c = 0, sum = 0;
    if (mm[m] & 1)
      for (int a = 0; a < d.A; ++a)
        if ((am[a] & 1) && called(d.at(a, m))) {
          ++c;
          sum += d.at(a, m);
        }
    EXPECT_EQ(ct[m], c);
    EXPECT_EQ(cn[m], c);
    EXPECT_EQ(c8[m], c);
    EXPECT_EQ(st[m], sum);
    EXPECT_EQ(sn[m], sum);
    EXPECT_EQ(s8[m], static_cast<double>(sum));
  }
}

TEST(GenotypeMatrix, CodesOtherThan012AreMissingAndRealsSumExactly) {
  // One marker, genotypes 0, 1, 2, 5, 2, 3, 4: calls 4, sum 5, het 1.
  std::vector<int8_t> gi = {0, 1, 2, 5, 2, 3, 4};
  std::vector<int32_t> c(1), s(1), h(1);
  // In layout 'N' this is seven animals by one marker, hence outputs of length one.
  ASSERT_EQ(og::allele_sums_i1(og::MatrixRef<const int8_t>(gi.data(), 7, 1), 'N', c, s), 0);
  ASSERT_EQ(og::count_heterozygotes_i1(og::MatrixRef<const int8_t>(gi.data(), 7, 1), 'N', h), 0);
  EXPECT_EQ(c[0], 4);
  EXPECT_EQ(s[0], 5);
  EXPECT_EQ(h[0], 1);
  // Real dosages: 0.5 + 0.5 is 1, and an out-of-range value is missing.
  std::vector<double> gr = {0.5, 0.5, 5.0, 7.5, -1.0, 1.25};
  std::vector<double> sr(1);
  ASSERT_EQ(og::allele_sums_r8(og::MatrixRef<const double>(gr.data(), 6, 1), 'N', c, sr), 0);
  // Called are 0.5, 0.5 and 1.25, which sum to 2.25; 5.0, 7.5 and -1.0 are missing. The halves
  // must not be rounded to whole codes on the way.
  EXPECT_EQ(c[0], 3);
  EXPECT_DOUBLE_EQ(sr[0], 2.25);
}

// The outputs are filled with 7 beforehand, so a refused call can be seen to have left them alone.
TEST(GenotypeMatrix, BadLayoutAndShortOutputsWriteNothing) {
  std::vector<int8_t> g = {0, 1, 2, 5};
  std::vector<int32_t> c = {7, 7}, s = {7, 7};
  EXPECT_EQ(og::allele_sums_i1(og::MatrixRef<const int8_t>(g.data(), 2, 2), 'X', c, s), og::kMatBadLayout);
  EXPECT_EQ(c, (std::vector<int32_t>{7, 7}));
  // Two markers need two counts, and this vector has room for one. The call must refuse before the
  // first write, not stop after it.
  std::vector<int32_t> shorter = {7};
  EXPECT_EQ(og::allele_sums_i1(og::MatrixRef<const int8_t>(g.data(), 2, 2), 'N', shorter, s), og::kMatShortOutput);
  EXPECT_EQ(shorter[0], 7);
}

TEST(GenotypeMatrix, MaskToMissingIsIdempotent) {
  const DataSet d = make_data(5, 9, 11);
  Stores s = make_stores(d);
  std::vector<int32_t> mask(d.M, 0);
  // A nonzero entry marks a marker to be blanked for all animals; here markers 2 and 7.
  mask[2] = mask[7] = 1;
  ASSERT_EQ(og::mask_genotypes_missing_i1(s.i1.ref(), 'T', mask), 0);
  // This must be a copy, since the second call works on the same store.
  const auto once = s.i1.values();
  ASSERT_EQ(og::mask_genotypes_missing_i1(s.i1.ref(), 'T', mask), 0);
  EXPECT_EQ(s.i1.values(), once);
  ASSERT_EQ(og::mask_genotypes_missing_r8(s.r8.ref(), 'N', mask), 0);
  for (int a = 0; a < d.A; ++a) {
    EXPECT_EQ(s.i1(2, a), 5);
    EXPECT_EQ(s.r8(a, 7), 5.0);
    // Marker 1 is not masked and keeps its code, even a 3 or 4 that the statistics would treat as
    // missing.
    EXPECT_EQ(s.r8(a, 1), static_cast<double>(d.at(a, 1)));
  }
}

TEST(GenotypeMatrix, TrioTableAndLookups) {
  int ones = 0;
  for (int v : og::mendel_trio_table) ones += v;
  // The 24 fits parent codes 0 to 5. Progeny 0 conflicts when either parent is 2: 6 + 6 - 1 = 11
  // pairs. Progeny 2 conflicts when either is 0: 11 more. Progeny 1 conflicts with parents 0,0 and
  // 2,2: 2. Together 11 + 11 + 2 = 24.
  EXPECT_EQ(ones, 24);
  // The first two codes are the parents and the third is the progeny. A missing parent does not
  // excuse the other one: 2, 5 with progeny 0 is a conflict, while 5, 5 with progeny 0 is none.
  struct Case {
    int8_t s, d, p;
    int expected;
  } cases[] = {{0, 0, 1, 1}, {0, 2, 1, 0}, {2, 5, 0, 1}, {5, 5, 0, 0}, {2, 2, 3, 0},
               {2, 2, 4, 0}, {0, 0, 5, 0}, {0, 2, 2, 1}, {1, 1, 0, 0}, {3, 3, 0, 0}};
  for (const Case& c : cases) {
    // The casts to int make a failure print digits, since an int8_t streams as a character.
    EXPECT_EQ(og::mendel_trio_lookup_i1(c.s, c.d, c.p), c.expected) << int(c.s) << int(c.d) << int(c.p);
    EXPECT_EQ(og::mendel_trio_lookup_r8(c.s, c.d, c.p), c.expected);
  }
  // Rounding 1.7 to 2 would make the trio consistent and give 0; truncation gives a heterozygote
  // from two parents of code 2, which is a conflict.
  EXPECT_EQ(og::mendel_trio_lookup_r8(2.0, 2.0, 1.7), 1);  // 1.7 reads as 1
  // Here 0.4 does not pass for a 0, unlike the truncation in the trio lookup.
  EXPECT_EQ(og::opposing_homozygotes_r8(2.0, 0.4), 0);
  // Values outside the table never index past it.
  EXPECT_EQ(og::mendel_trio_lookup_i1(-7, 100, 9), 0);
  // Converting 1e300 or NaN to an integer is undefined in C++, so such values have to be sorted
  // out while they are still doubles.
  EXPECT_EQ(og::mendel_trio_lookup_r8(1e300, -3.0, std::nan("")), 0);
}

TEST(GenotypeMatrix, MendelMatchesPackedAndBruteForce) {
  const DataSet d = make_data(30, 41, 19);
  Stores s = make_stores(d);
  // Two entries per animal, numbered from 1; 0 or less means unknown. The first five animals keep
  // 0, 0 and serve as the parents of the rest.
  std::vector<int32_t> ped(2 * d.A, 0);
  std::mt19937 rng(5);
  for (int a = 5; a < d.A; ++a) {
    // The remainder 0 to 5 names animals 1 to 5, so no animal from index 5 on can become its own
    // parent.
    ped[2 * a] = static_cast<int32_t>(rng() % 6);          // 0 = no sire sometimes
    ped[2 * a + 1] = static_cast<int32_t>(rng() % 6) - 1;  // -1, 0 = no dam
  }
  std::vector<int32_t> mmask(d.M, 1);
  // One marker is switched off to show that all three kernels honour the mask, which the packed
  // one takes as bits.
  mmask[4] = 0;
  std::vector<uint32_t> pmask(s.p32.nwords);
  og::pack_mask32(d.M, std::vector<uint8_t>(mmask.begin(), mmask.end()), s.p32.nwords, pmask);
  for (char mode : {'T', 'D'}) {
    std::vector<int32_t> pa1(2 * d.A, 0), pm1(d.M), pa8(2 * d.A, 0), pm8(d.M), pap(2 * d.A, 0), pmp(d.M);
    int32_t e1 = 0, e8 = 0, ep = 0;
    ASSERT_EQ(og::mendel_conflicts_i1(s.i1.ref(), 'T', mode, ped, mmask, pa1, pm1, e1), 0);
    ASSERT_EQ(og::mendel_conflicts_r8(s.r8.ref(), 'N', mode, ped, mmask, pa8, pm8, e8), 0);
    ASSERT_EQ(og::CHECK_MENDEL_32(s.p32.view(), 'T', mode, ped, pmask, pap, pmp, ep), 0);
    // Brute force over the rules.
    std::vector<int32_t> ref(d.M, 0);
    int32_t eref = 0;
    auto opp = [&](int a, int b, int m) {
      const int x = d.at(a, m), y = d.at(b, m);
      return (x == 0 && y == 2) || (x == 2 && y == 0);
    };
    for (int a = 0; a < d.A; ++a) {
      const int sp = ped[2 * a] - 1, dp = ped[2 * a + 1] - 1;
      // One comparison with a single parent: it counts once in eref however many markers conflict,
      // and a masked marker adds nothing.
      auto one = [&](int p) {
        ++eref;
        for (int m = 0; m < d.M; ++m) ref[m] += mmask[m] && opp(p, a, m);
      };
      // The order of these cases matters: an animal without parents is not counted, and one with a
      // single known parent is tested for opposing homozygotes in both modes. Only with two
      // parents do the modes differ, 'D' adding two comparisons and 'T' one.
      if (sp < 0 && dp < 0) continue;
      if (sp < 0) one(dp);
      else if (dp < 0) one(sp);
      else if (mode == 'D') {
        one(sp);
        one(dp);
      } else {
        ++eref;
        for (int m = 0; m < d.M; ++m) {
          // Codes 3 and 4 become 5 here, so that a single value stands for missing in the rule
          // below.
          auto code = [](int8_t v) { return called(v) ? v : 5; };
          const int p = code(d.at(a, m)), x = code(d.at(sp, m)), y = code(d.at(dp, m));
          const bool c = (p == 0 && (x == 2 || y == 2)) || (p == 1 && ((x == 0 && y == 0) || (x == 2 && y == 2))) ||
                         (p == 2 && (x == 0 || y == 0));
          ref[m] += mmask[m] && c;
        }
      }
    }
    EXPECT_EQ(pm1, ref) << mode;
    EXPECT_EQ(pm8, ref) << mode;
    EXPECT_EQ(pmp, ref) << mode;
    EXPECT_EQ(e1, eref);
    EXPECT_EQ(e8, eref);
    EXPECT_EQ(ep, eref);
    EXPECT_EQ(pa1, pa8);
  }
  int32_t ev = 0;
  std::vector<int32_t> pa(2 * d.A), pm(d.M, 3);
  EXPECT_EQ(og::mendel_conflicts_i1(s.i1.ref(), 'X', 'T', ped, mmask, pa, pm, ev), og::kMatBadLayout);
  // The mode is refused although the store is shaped for 'T' and is passed as 'N', and pm keeps
  // its 3 through both refused calls.
  EXPECT_EQ(og::mendel_conflicts_i1(s.i1.ref(), 'N', 'Q', ped, mmask, pa, pm, ev), og::kMatBadMode);
  EXPECT_EQ(pm[0], 3);
}

TEST(GenotypeMatrix, ConcordanceMatchesPackedComparison) {
  // Seventy markers fill four packed words and 6 places of a fifth, so the comparison also meets a
  // partly used last word.
  const DataSet d = make_data(12, 70, 23);
  Stores s = make_stores(d);
  for (int a = 0; a < d.A; ++a)
    for (int b = 0; b < d.A; ++b) {
      int32_t e1, c1, e8, c8, ep, cp;
      // An animal is a column in the 'T' store and a row in the 'N' store. Matrix values lie
      // column by column, so the row has a stride.
      og::count_equal_genotypes_i1(s.i1.ref().col(a), s.i1.ref().col(b), e1, c1);
      og::count_equal_genotypes_r8(s.r8.ref().row(a), s.r8.ref().row(b), e8, c8);
      og::compare_rows32(s.p32.col(a), s.p32.col(b), ep, cp);
      EXPECT_EQ(e1, ep);
      EXPECT_EQ(c1, cp);
      EXPECT_EQ(e8, ep);
      EXPECT_EQ(c8, cp);
    }
  std::vector<int8_t> a = {0, 1, 2, 5}, b = {0, 2, 2, 2};
  int32_t e, c;
  og::count_equal_genotypes_i1(a, b, e, c);
  // The last pair has a missing side and is not compared, which leaves 3; of those, 0,0 and 2,2
  // agree.
  EXPECT_EQ(c, 3);
  EXPECT_EQ(e, 2);
  std::vector<double> x = {1.0, 1.0, 5.0}, y = {1.0, 1.0000001, 1.0};
  og::count_equal_genotypes_r8(x, y, e, c);
  // Reals are compared exactly: 1.0 and 1.0000001 are both called but differ, and the 5.0 drops
  // the third pair.
  EXPECT_EQ(c, 2);
  EXPECT_EQ(e, 1);
}

TEST(GenotypeMatrix, CentredGenotypesAndRawRelationships) {
  std::vector<int8_t> g = {1, 5};
  std::vector<double> p = {0.3, 0.1}, v = {1.0};
  og::Matrix<double> z(1, 2, 9.0);
  ASSERT_EQ(og::center_genotypes_i1(og::MatrixRef<const int8_t>(g.data(), 1, 2), 'N', p, v, z.ref()), 0);
  // This is 1 - 2 * 0.3 = 0.4 rounded to single precision and widened again. A result kept in
  // double throughout would differ by about 6e-9 and fail the exact comparison.
  EXPECT_EQ(z(0, 0), 0.4000000059604645);
  // A missing genotype is centred to zero, and it is written: the matrix started at 9.
  EXPECT_EQ(z(0, 1), 0.0);
  // Raw G against a hand computation with layouts N and T.
  const DataSet d = make_data(4, 6, 29);
  Stores s = make_stores(d);
  og::Matrix<int8_t> n_i1(d.A, d.M);
  for (int a = 0; a < d.A; ++a)
    for (int m = 0; m < d.M; ++m) n_i1(a, m) = d.at(a, m);
  std::vector<double> pf(d.M), w(d.M), sc(d.A);
  for (int m = 0; m < d.M; ++m) {
    // The frequencies run from about 0.08 to 0.46, different for each marker, so a mixed-up marker
    // index changes the sums.
    pf[m] = 0.1 * (m + 1) / 1.3;
    w[m] = 1.0 + 0.25 * m;
  }
  for (int a = 0; a < d.A; ++a) sc[a] = 0.5 + a;
  og::Matrix<double> rt(d.A, d.A), rn(d.A, d.A);
  ASSERT_EQ(og::compute_raw_gmatrix_i1(s.i1.ref(), 'T', pf, w, sc, rt.ref()), 0);
  ASSERT_EQ(og::compute_raw_gmatrix_i1(n_i1.ref(), 'N', pf, w, sc, rn.ref()), 0);
  for (int a = 0; a < d.A; ++a)
    for (int b = 0; b < d.A; ++b) {
      double sum = 0.0;
      for (int m = 0; m < d.M; ++m)
        if (called(d.at(a, m)) && called(d.at(b, m)))
          sum += (d.at(b, m) - 2 * pf[m]) * w[m] * (d.at(a, m) - 2 * pf[m]);
      // The reference multiplies and adds in its own order, so rounding may differ in the last
      // digits. The two layouts, and the two halves of the matrix, must agree to the last bit.
      EXPECT_NEAR(rt(a, b), sum * sc[a] * sc[b], 1e-12);
      EXPECT_EQ(rt(a, b), rn(a, b));
      EXPECT_EQ(rt(a, b), rt(b, a));
    }
  std::vector<double> wc(d.A);
  // With unit weights the weighted count has to equal the plain count of calls, which makes
  // count_calls_i1 the reference.
  std::vector<double> ones(d.M, 1.0);
  ASSERT_EQ(og::weighted_calls_i1(s.i1.ref(), 'T', ones, wc), 0);
  std::vector<int32_t> calls(d.A);
  og::count_calls_i1(s.i1.ref(), 'T', calls);
  for (int a = 0; a < d.A; ++a) EXPECT_EQ(wc[a], static_cast<double>(calls[a]));
}

}  // namespace
