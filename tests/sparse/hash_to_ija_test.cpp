// Hash matrix to compressed rows: layout, mirroring, blocks, limits, copies
// and round trips of random symmetric matrices.
#include <gtest/gtest.h>

#include <random>

#include "sparse/hash_matrix.h"
#include "sparse/hash_to_ija.h"
#include "sparse/storage_conversions.h"
#include "sparse/storage_print.h"
#include "sparse_test_util.h"

namespace orvex::sparse {
namespace {

using testing::Ref;
using testing::SparseTest;

// (1,1)=4, (1,3)=1, (3,3)=2, (2,3)=0.0 in that order of addition.
sparse_hashm small_matrix() {
  sparse_hashm h;
  init_hashm(h, 3);
  hashm_add(4.0, 1, 1, h);
  hashm_add(1.0, 1, 3, h);
  hashm_add(2.0, 3, 3, h);
  // An added 0.0 still takes a slot, so (2,3) shows up in the converted rows. (2,2) is never
  // added, which leaves its diagonal for the conversion to supply.
  hashm_add(0.0, 2, 3, h);
  return h;
}

TEST_F(SparseTest, EmptyAndOrderZero) {
  sparse_hashm h;
  init_hashm(h, 3);
  ija A;
  CONVERT_HASH_IJA(A, h);
  // Diagonals are written even where the hash holds nothing, so order 3 gives one 0.0 entry per
  // row and pointers that step by one.
  EXPECT_EQ(A.nel, 3);
  EXPECT_EQ(A.ia, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(A.ja, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(A.a, (std::vector<double>{0.0, 0.0, 0.0}));
  // h and A are reused on purpose: the second conversion has to replace the earlier arrays,
  // leaving just the closing pointer 1.
  init_hashm(h, 0);
  CONVERT_HASH_IJA(A, h);
  EXPECT_EQ(A.n, 0);
  EXPECT_EQ(A.nel, 0);
  EXPECT_EQ(A.ia, (std::vector<int32_t>{1}));
  EXPECT_TRUE(A.ja.empty());
}

TEST_F(SparseTest, UpperAndMirroredLayout) {
  const sparse_hashm h = small_matrix();
  ija A;
  CONVERT_HASH_IJA(A, h);
  testing::expect_square_layout(A, true);
  // Three diagonals plus (1,3) and (2,3) make 5. Rows 1 and 2 hold two entries each and row 3 one,
  // hence the pointers 1, 3, 5, 6. Of the two zeros, the first is the supplied (2,2), the second
  // the stored (2,3).
  EXPECT_EQ(A.nel, 5);
  EXPECT_EQ(A.ia, (std::vector<int32_t>{1, 3, 5, 6}));
  EXPECT_EQ(A.ja, (std::vector<int32_t>{1, 3, 2, 3, 3}));
  EXPECT_EQ(A.a, (std::vector<double>{4.0, 1.0, 0.0, 0.0, 2.0}));

  // An absent mirror argument, 0 and 2 must all give the plain upper form; of the values tried
  // here, 1 alone mirrors.
  for (std::optional<int32_t> mirror :
       {std::optional<int32_t>{}, std::optional<int32_t>{0}, std::optional<int32_t>{2}}) {
    ija B;
    CONVERT_HASH_IJA_GENERAL(B, h, mirror);
    EXPECT_EQ(B.ia, A.ia);
    EXPECT_EQ(B.ja, A.ja);
    EXPECT_EQ(B.a, A.a);
  }
  ija M;
  CONVERT_HASH_IJA_GENERAL(M, h, 1);
  testing::expect_square_layout(M, false);
  // Both off-diagonal elements now appear twice: 3 + 2 * 2 = 7. The two copies land in row 3,
  // which grows from one entry to three and moves the last pointer from 6 to 8.
  EXPECT_EQ(M.nel, 7);
  EXPECT_EQ(M.ia, (std::vector<int32_t>{1, 3, 5, 8}));
  // Row 3: its diagonal, then columns 1 and 2 in the slot order of (1,3) and (2,3).
  EXPECT_EQ(M.ja[5 - 1], 3);
  EXPECT_EQ(M.a[5 - 1], 2.0);
  // The order within a mirrored row follows the hash slots, so the test looks up the slots of
  // (1,3) and (2,3) instead of fixing an order that depends on the hash function.
  int64_t s13 = 0, s23 = 0;
  for (int64_t k = 1; k <= h.size; ++k) {
    if (h.row(k) == 1.0 && h.col(k) == 3.0) s13 = k;
    if (h.row(k) == 2.0 && h.col(k) == 3.0) s23 = k;
  }
  const std::vector<int32_t> tail = s13 < s23 ? std::vector<int32_t>{1, 2} : std::vector<int32_t>{2, 1};
  EXPECT_EQ(std::vector<int32_t>(M.ja.begin() + 5, M.ja.end()), tail);

  ija8 A8;
  CONVERT_HASH_IJA8(A8, h);
  EXPECT_EQ(A8.tag, "IJA8");
  EXPECT_EQ(A8.nel, 5);
  // The 4-byte pointers are widened first, since vectors of different element types do not
  // compare.
  EXPECT_EQ(std::vector<int64_t>(A.ia.begin(), A.ia.end()), A8.ia);
  EXPECT_EQ(A8.ja, A.ja);
  EXPECT_EQ(A8.a, A.a);
  ija8 M8;
  CONVERT_HASH_IJA_GENERAL8(M8, h, 1);
  EXPECT_EQ(M8.ja, M.ja);
  EXPECT_EQ(M8.a, M.a);
}

TEST_F(SparseTest, FullStorageRefusals) {
  sparse_hashm f;
  // The string argument selects full storage, which all five converters below must refuse.
  init_hashm(f, 3, std::nullopt, std::string_view("f"));
  ija A;
  ija8 A8;
  struct Case {
    std::function<void()> fn;
    const char* text;
  };
  const Case cases[] = {
      {[&] { CONVERT_HASH_IJA(A, f); }, " CONVERT_HASH_IJA: not yet implemented for full-stored hash matrix\n"},
      {[&] { CONVERT_HASH_IJA_GENERAL(A, f); },
       " CONVERT_HASH_IJA_GENERAL: not yet implemented for full-stored matrix\n"},
      {[&] { CONVERT_HASH_IJA8(A8, f); }, " CONVERT_HASH_IJA8: not yet implemented for full-stored hash matrix\n"},
      {[&] { CONVERT_HASH_IJA_GENERAL8(A8, f); },
       " CONVERT_HASH_IJA_GENERAL8: not yet implemented for full-stored matrix\n"},
      {[&] { CONVERT_HASH_IJA_BLOCK(A, f, 1, 1, 1, 1); },
       " CONVERT_HASH_IJA_BLOCK: not yet implemented for full-stored matrix\n"},
  };
  // The whole output is compared, so the leading blank, the newline and the differing wording of
  // the messages all count.
  for (const Case& c : cases) EXPECT_EQ(testing::expect_stop(c.fn), c.text);
}

TEST_F(SparseTest, FourByteLimitsRefuseAndEightByteTakes) {
  sparse_hashm h;
  init_hashm(h, 4);
  hashm_add(1.0, 1, 2, h);
  ija A;
  // A filled-slot count beyond the limit.
  h.nel = 2147483648LL;
  std::string out = testing::expect_stop([&] { CONVERT_HASH_IJA(A, h); });
  // The message names CONVERT_HASH_IJA_GENERAL although CONVERT_HASH_IJA was called.
  EXPECT_NE(out.find("CONVERT_HASH_IJA_GENERAL: too many elements found in a hash matrix"), std::string::npos);
  EXPECT_NE(out.find("The upper limit & actual number of elements  2147483647           2147483648"),
            std::string::npos);
  out = testing::expect_stop([&] { CONVERT_HASH_IJA_BLOCK(A, h, 1, 2, 1, 2); });
  EXPECT_NE(out.find("CONVERT_HASH_IJA_BLOCK: too many elements found in a hash matrix"), std::string::npos);
  // The true count goes back in because h is converted again at the end of the test.
  h.nel = 1;
  // A result whose last row pointer (n + 1 at least) would pass 2147483647.
  sparse_hashm big;
  // No element is added: the 2147483647 diagonals alone would put the last pointer at 2147483648.
  // The limit reported is therefore 2147483646, the largest count whose pointer, count + 1, still
  // fits.
  init_hashm(big, 2147483647);
  out = testing::expect_stop([&] { CONVERT_HASH_IJA(A, big); });
  EXPECT_NE(out.find("too many elements"), std::string::npos);
  EXPECT_NE(out.find("2147483646"), std::string::npos);
  EXPECT_FALSE(A.allocated());
  // The 8-byte form has no limit (a matrix of moderate order shows it converts).
  ija8 A8;
  CONVERT_HASH_IJA8(A8, h);
  // Four diagonals plus (1,2).
  EXPECT_EQ(A8.nel, 5);
}

TEST_F(SparseTest, Blocks) {
  sparse_hashm h;
  init_hashm(h, 10);
  // Upper elements of a 10 x 10 matrix: (i, j) = 10 i + j for a pattern.
  for (int i = 1; i <= 10; ++i)
    for (int j = i; j <= 10; ++j)
      if ((i + j) % 3 != 0 || i == j) hashm_add(10.0 * i + j, i, j, h);
  Ref full(10);
  for (int i = 1; i <= 10; ++i)
    for (int j = i; j <= 10; ++j) full.at(i, j) = get_hashm(i, j, h);

  ija D;
  // Equal row and column ranges give a square upper result with m = 0. Indices restart at 1, so
  // block element (1,1) is (3,3) of h.
  CONVERT_HASH_IJA_BLOCK(D, h, 3, 5, 3, 5);
  testing::expect_square_layout(D, true);
  EXPECT_EQ(D.n, 3);
  EXPECT_EQ(D.m, 0);
  for (int i = 1; i <= 3; ++i)
    for (int j = i; j <= 3; ++j) EXPECT_EQ(get_ija(i, j, D), full.at(i + 2, j + 2)) << i << "," << j;

  ija whole;
  CONVERT_HASH_IJA_BLOCK(whole, h, 1, 10, 1, 10);
  ija plain;
  CONVERT_HASH_IJA(plain, h);
  EXPECT_EQ(whole.ia, plain.ia);
  EXPECT_EQ(whole.ja, plain.ja);
  EXPECT_EQ(whole.a, plain.a);

  ija O;
  // Rows 1-2 and columns 3-5 do not meet the diagonal, so the result is rectangular, m holds the
  // column count and no diagonal is added.
  CONVERT_HASH_IJA_BLOCK(O, h, 1, 2, 3, 5);
  EXPECT_EQ(O.n, 2);
  EXPECT_EQ(O.m, 3);
  EXPECT_EQ(O.ia[0], 1);
  EXPECT_EQ(O.ia[2], O.nel + 1);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(get_ija(i, j, O), full.at(i, j + 2));
  // Counted from the pattern: (1,3), (1,4), (2,3) and (2,5) are stored, while (1,5) and (2,4) have
  // index sums divisible by 3, which gives 4.
  int64_t expected = 0;
  for (int i = 1; i <= 2; ++i)
    for (int j = 3; j <= 5; ++j) expected += full.at(i, j) != 0.0;
  EXPECT_EQ(O.nel, expected);

  // Overlapping ranges: only elements above the diagonal are counted and placed.
  ija V;
  CONVERT_HASH_IJA_BLOCK(V, h, 2, 4, 3, 6);
  // Each counted entry must also have been given a column; a count that included skipped elements
  // would leave places unfilled.
  for (int32_t k = 0; k < V.nel; ++k) EXPECT_GE(V.ja[static_cast<size_t>(k)], 1);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) {
      // Block element (2,1) is (3,3) of h: it holds 33, yet 0.0 is expected because it lies on the
      // diagonal.
      const int r = i + 1, c = j + 2;
      EXPECT_EQ(get_ija(i, j, V), r < c ? full.at(r, c) : 0.0);
    }

  // Row 11 is past order 10. The tag is passed with blanks around it and must come out trimmed,
  // after a single blank.
  const std::string out =
      testing::expect_stop([&] { CONVERT_HASH_IJA_BLOCK(O, h, 1, 11, 1, 3, std::string_view("  A22 blocks  ")); });
  EXPECT_NE(out.find(" A22 blocks\n CONVERT_HASH_IJA_BLOCK: abnormal range specified\n nrows="), std::string::npos);
  EXPECT_NE(out.find("ifst,ilst="), std::string::npos);
  EXPECT_NE(out.find("jfst,jlst="), std::string::npos);
}

TEST_F(SparseTest, CopyHashm) {
  const sparse_hashm h = small_matrix();
  sparse_hashm c;
  // With status 1 the copy is slot for slot, so even the raw array x must match.
  copy_hashm(c, h);
  EXPECT_EQ(c.x, h.x);
  EXPECT_EQ(c.size, h.size);
  EXPECT_EQ(c.nel, h.nel);
  EXPECT_EQ(c.status, 1);

  sparse_hashm sorted = h;
  // Setting status 2 by hand takes the other path of copy_hashm, whose result is back at status 1
  // and gains the missing diagonal (2,2).
  sorted.status = 2;
  sparse_hashm d;
  copy_hashm(d, sorted);
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.nel, 5);  // every diagonal, 0.0 where the source had none
  EXPECT_EQ(get_hashm(2, 2, d), 0.0);
  EXPECT_EQ(get_hashm(1, 3, d), 1.0);
  EXPECT_EQ(get_hashm(3, 3, d), 2.0);

  // Never passed to init_hashm, so the copy has to stop.
  sparse_hashm empty;
  EXPECT_NE(testing::expect_stop([&] { copy_hashm(d, empty); }).find("sparse_hashm matrix empty"),
            std::string::npos);
}

// Random sparse symmetric matrices assembled in upper and in full storage,
// in random order, convert to compressed rows that expand back to the matrix.
TEST_F(SparseTest, RoundTripRandomSymmetric) {
  // The fixed seed makes each run use the same matrices; the orders go from 1 to 88 in steps of 3.
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 30; ++trial) {
    const int32_t n = 1 + trial * 3;
    const Ref ref = testing::random_symmetric(n, trial % 2 ? 0.1 : 0.4, rng);
    std::vector<std::pair<int32_t, int32_t>> all;
    for (int32_t i = 1; i <= n; ++i)
      for (int32_t j = 1; j <= n; ++j)
        if (ref.at(i, j) != 0.0) all.emplace_back(i, j);
    // Shuffling varies the insertion order, which must not affect the matrix read back.
    std::shuffle(all.begin(), all.end(), rng);

    sparse_hashm up;
    sparse_hashm full;
    testing::capture_stdout([&] {
      init_hashm(up, n, 2);
      init_hashm(full, n, 2, std::string_view("full"));
      for (const auto& [i, j] : all) {
        hashm_add(ref.at(i, j), i, j, up);  // lower elements ignored
        hashm_add(ref.at(i, j), i, j, full);
      }
    });

    ija A;
    CONVERT_HASH_IJA(A, up);
    testing::expect_square_layout(A, true);
    densem d;
    convert_ija_densem(d, A);
    // A holds the upper triangle only, so the dense form must fill in the lower one to match ref.
    // Each position is added once, so values are carried over without rounding and exact equality
    // is fair.
    EXPECT_EQ(testing::from_densem(d).v, ref.v) << "n=" << n;

    ija M;
    CONVERT_HASH_IJA_GENERAL(M, up, 1);
    testing::expect_square_layout(M, false);
    EXPECT_EQ(testing::raw_rows(M).v, ref.v);

    ija8 A8;
    CONVERT_HASH_IJA8(A8, up);
    densem d8;
    convert_ija8_densem(d8, A8);
    EXPECT_EQ(testing::from_densem(d8).v, ref.v);

    sparse_hashm back;
    // CONVERT_HASH_IJA refuses full storage, so the full matrix is first reduced to its upper
    // triangle. The result is the first argument.
    HASHM_FULL_UPPER(back, full);
    ija B;
    CONVERT_HASH_IJA(B, back);
    densem db;
    convert_ija_densem(db, B);
    EXPECT_EQ(testing::from_densem(db).v, ref.v);

    densem df;
    convert_hashm_densem(df, full);
    EXPECT_EQ(testing::from_densem(df).v, ref.v);
    sparse_hashm uf;
    // The opposite direction: the lower elements ignored while up was built must be restored from
    // their upper partners.
    HASHM_UPPER_FULL(uf, up);
    densem duf;
    convert_hashm_densem(duf, uf);
    EXPECT_EQ(testing::from_densem(duf).v, ref.v);
  }
}

}  // namespace
}  // namespace orvex::sparse
