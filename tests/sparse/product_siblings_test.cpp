// The 8-byte-pointer, transposed-order and dense siblings of the product and
// scaling kernels, and the 4-byte forms of the hash-table packing and sorting,
// each against its sibling and against a dense product worked out here.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sparse/classic_hash_tables.h"
#include "sparse/classic_products.h"
#include "sparse/storage_types.h"

namespace orvex::sparse {
namespace {

// Order 4, unsorted rows with elements below the diagonal (the symmetric
// products ignore them, the general ones use them); dyadic values keep every
// sum exact, so all forms must agree to the bit.
struct Fixture {
  ija a4;
  ija8 a8;
  double dense[4][4] = {};  // every stored element once, as the general products see them
  double upper[4][4] = {};  // the upper triangle mirrored, as the symmetric products see it

  Fixture() {
    const std::vector<std::vector<std::pair<int32_t, double>>> rows = {
        {{3, 0.5}, {1, 2.0}, {4, -1.25}}, {{2, 3.0}, {1, 0.75}}, {{4, 0.25}, {3, 1.5}, {2, -2.5}}, {{4, 4.0}}};
    a4.n = a8.n = 4;
    a4.ia.push_back(1);
    a8.ia.push_back(1);
    for (int32_t i = 1; i <= 4; ++i) {
      for (const auto& [j, v] : rows[i - 1]) {
        a4.ja.push_back(j);
        a4.a.push_back(v);
        dense[i - 1][j - 1] += v;
        if (j >= i) {
          upper[i - 1][j - 1] += v;
          if (j != i) upper[j - 1][i - 1] += v;
        }
      }
      a4.ia.push_back(static_cast<int32_t>(a4.ja.size()) + 1);
      a8.ia.push_back(static_cast<int64_t>(a4.ja.size()) + 1);
    }
    a4.nel = static_cast<int32_t>(a4.ja.size());
    a8.nel = a4.nel;
    a8.ja = a4.ja;
    a8.a = a4.a;
  }
};

std::vector<double> dense_product(const double (&m)[4][4], const std::vector<double>& x, bool transpose) {
  std::vector<double> y(4, 0.0);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) y[i] += (transpose ? m[j][i] : m[i][j]) * x[j];
  return y;
}

TEST(ProductSiblings, EightBytePointersTransposedOrderAndDenseForms) {
  const Fixture f;
  const std::vector<double> x = {1.0, -2.0, 0.5, 3.0};
  const std::vector<double> sym = dense_product(f.upper, x, false);

  EXPECT_EQ(ija_sym_times_vector(f.a4, x), sym);
  EXPECT_EQ(ija8_sym_times_vector(f.a8, x), sym);
  EXPECT_EQ(vector_times_ija8_sym(x, f.a8), sym);

  // Two vectors as a 2 x 4 array stored by columns: vector k is row k.
  const std::vector<double> x2 = {-1.0, 0.25, 0.5, 2.0, 4.0, -0.5, 1.0, 1.0};
  std::vector<double> want2(8);
  for (int k = 0; k < 2; ++k) {
    const std::vector<double> xk = {x2[k], x2[2 + k], x2[4 + k], x2[6 + k]};
    const std::vector<double> yk = dense_product(f.upper, xk, false);
    for (int j = 0; j < 4; ++j) want2[2 * j + k] = yk[j];
  }
  EXPECT_EQ(ija_times_matrix(f.a4, x2, 2), want2);
  EXPECT_EQ(ija8_times_matrix(f.a8, x2, 2), want2);

  // Accumulating general products, both orientations, into a non-zero start.
  for (const bool trans : {false, true}) {
    const std::vector<double> g = dense_product(f.dense, x, trans);
    std::vector<double> want = {1.0, 2.0, 3.0, 4.0};
    for (int i = 0; i < 4; ++i) want[i] += -0.5 * g[i];
    std::vector<double> y4 = {1.0, 2.0, 3.0, 4.0}, y8 = y4;
    ija_times_vector_add(trans, -0.5, f.a4, x, y4);
    ija8_times_vector_add(trans, -0.5, f.a8, x, y8);
    EXPECT_EQ(y4, want) << trans;
    EXPECT_EQ(y8, want) << trans;

    std::vector<double> Y4(8, 1.0), Y8(8, 1.0), wantY(8, 1.0);
    for (int k = 0; k < 2; ++k) {
      const std::vector<double> xk = {x2[k], x2[2 + k], x2[4 + k], x2[6 + k]};
      const std::vector<double> gk = dense_product(f.dense, xk, trans);
      for (int j = 0; j < 4; ++j) wantY[2 * j + k] += 2.0 * gk[j];
    }
    ija_times_matrix_add(trans, 2.0, f.a4, x2, Y4, 2);
    ija8_times_matrix_add(trans, 2.0, f.a8, x2, Y8, 2);
    EXPECT_EQ(Y4, wantY) << trans;
    EXPECT_EQ(Y8, wantY) << trans;
  }

  // The dense matrix of the general elements: M x by columns, M' x by dot products.
  densem m;
  init_densem(m, 4);
  for (int32_t i = 1; i <= 4; ++i)
    for (int32_t j = 1; j <= 4; ++j) set_densem(f.dense[i - 1][j - 1], i, j, m);
  EXPECT_EQ(dense_times_vector(m, x), dense_product(f.dense, x, false));
  EXPECT_EQ(vector_times_dense(x, m), dense_product(f.dense, x, true));
}

TEST(ProductSiblings, ScalingOfEveryStorage) {
  Fixture f;
  std::vector<double> want = f.a4.a;
  for (double& v : want) v *= -1.5;
  scale_ija(f.a4, -1.5);
  scale_ija8(f.a8, -1.5);
  EXPECT_EQ(f.a4.a, want);
  EXPECT_EQ(f.a8.a, want);
  EXPECT_EQ(f.a8.ia, (std::vector<int64_t>{1, 4, 6, 9, 10}));  // the pattern is left alone

  densem m;
  init_densem(m, 3);
  dense_symm s;
  init_dense_symm(s, 3);
  for (int32_t i = 1; i <= 3; ++i)
    for (int32_t j = 1; j <= 3; ++j) {
      set_densem(10.0 * i + j, i, j, m);
      if (i <= j) set_dense_symm(10.0 * i + j, i, j, s);
    }
  scale_densem(m, 0.5);
  scale_dense_symm(s, 0.5);
  for (int32_t i = 1; i <= 3; ++i)
    for (int32_t j = 1; j <= 3; ++j) {
      EXPECT_EQ(get_densem(i, j, m), (10.0 * i + j) * 0.5);
      if (i <= j) {
        EXPECT_EQ(get_dense_symm(i, j, s), (10.0 * i + j) * 0.5);
      }
    }
}

// The 4-byte forms of the packing and the key sort do what the 8-byte forms do.
TEST(ProductSiblings, FourByteHashTableForms) {
  // Slots (empty, A, empty, B, C, empty) with 3 rows each.
  const std::vector<double> table = {0, 0, 0, 5, 2, 1.5, 0, 0, 0, 1, 4, 2.5, 1, 3, 3.5, 0, 0, 0};
  std::vector<double> p8 = table, p4 = table;
  EXPECT_EQ(pack_hash_table(p8, 6, 3, 3), 0);
  EXPECT_EQ(pack_hash_table_i4(p4, 6, 3, 3), 0);
  EXPECT_EQ(p4, (std::vector<double>{5, 2, 1.5, 1, 4, 2.5, 1, 3, 3.5, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(p4, p8);
  std::vector<double> refused = table;
  EXPECT_EQ(pack_hash_table_i4(refused, 6, 3, 4), 1);
  EXPECT_EQ(refused, table);

  // Sorted by row, then column (keys truncated: 1.9 sorts as 1).
  const std::vector<int32_t> keys = {1, 2};
  std::vector<double> s8 = {5, 2, 1.5, 1, 4, 2.5, 1.9, 3, 3.5, 2, 9, 4.5}, s4 = s8;
  sort_real_columns_by_keys(s8, 4, 3, 4, 3, keys, 2);
  sort_real_columns_by_keys_i4(s4, 4, 3, 4, 3, keys, 2);
  EXPECT_EQ(s4, (std::vector<double>{1.9, 3, 3.5, 1, 4, 2.5, 2, 9, 4.5, 5, 2, 1.5}));
  EXPECT_EQ(s4, s8);
}

}  // namespace
}  // namespace orvex::sparse
