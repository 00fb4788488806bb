// The six right-hand-side adjustment members against each other and a dense
// computation, for ntr 1 and 3 and equal and different offsets, the diag
// accumulation, the two messages, a solution vector counted in levels
// instead of entries, and levels outside the block.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "runtime/matrix_ref.h"
#include "singlestep/hash_ija_link.h"
#include "singlestep/rhs_block_adjust.h"
#include "sparse/hash_matrix.h"
#include "sparse/storage_types.h"

namespace orvex::singlestep {
namespace {

constexpr int32_t kN = 4;
// The symmetric block; (2, 4) is stored with the value 0.
double block(int32_t i, int32_t j) {
  const double m[kN][kN] = {
      {2.0, -1.0, 0.0, 0.5}, {-1.0, 3.0, 0.25, 0.0}, {0.0, 0.25, 1.5, 0.0}, {0.5, 0.0, 0.0, 4.0}};
  // Callers count rows and columns from 1, so block(4, 1) reads m[3][0] = 0.5.
  return m[i - 1][j - 1];
}

// One matrix in the three forms the members read. They must hold the same elements, or the members
// could not be compared with a single expected result.
struct Storages {
  sparse::ija full;
  sparse::ija8 full8;
  sparse::densem dense;
};

// Only the upper triangle enters the hash table, while the dense copy is filled from both
// triangles. The two full conversions therefore have to supply the lower elements themselves for
// all members to agree.
Storages storages() {
  sparse::sparse_hashm h;
  sparse::init_hashm(h, kN, 64);
  for (int32_t i = 1; i <= kN; ++i)
    for (int32_t j = i; j <= kN; ++j)
      if (block(i, j) != 0.0 || (i == 2 && j == 4)) sparse::hashm_add(block(i, j), i, j, h);
  Storages s;
  convert_hash_ija_full(s.full, h);
  convert_hash_ija8_full(s.full8, h);
  sparse::init_densem(s.dense, kN);
  for (int32_t i = 1; i <= kN; ++i)
    for (int32_t j = 1; j <= kN; ++j) s.dense.at(i, j) = block(i, j);
  return s;
}

// For ntr 3 the matrix is not symmetric: v(0, 1) = 0.25 but v(1, 0) = 1.5, so a member that used v
// transposed would fail. The entries are multiples of 0.25 and thus exact in binary, which the
// exact comparison in DiagAccumulates relies on.
runtime::Matrix<double> v_of(int32_t ntr) {
  runtime::Matrix<double> v(ntr, ntr);
  for (int32_t p = 0; p < ntr; ++p)
    for (int32_t q = 0; q < ntr; ++q) v(p, q) = ntr == 1 ? 1.75 : 0.5 + p - 0.25 * q * q;
  return v;
}

// size counts entries, not levels, so callers pass ntr * levels. Different shifts keep the
// right-hand side and the solution from having equal entries.
std::vector<double> vector_of(int64_t size, double shift) {
  std::vector<double> x;
  for (int64_t k = 0; k < size; ++k) x.push_back(std::cos(shift + 0.7 * k));
  return x;
}

enum Member { kBlock, kByElement, kByElement8, kRowSum, kRowSum8, kDense };
const Member kMembers[] = {kBlock, kByElement, kByElement8, kRowSum, kRowSum8, kDense};

// Gives the six members one signature, choosing the storage each one reads. Only kBlock receives
// diag; for the other members the argument is ignored, so nothing can be concluded from it after
// the call.
void adjust(Member m, int32_t level, const Storages& s, const runtime::Matrix<double>& v, std::vector<double>& rhs,
            const std::vector<double>& sol, runtime::Matrix<double>& diag, int32_t ro, int32_t co) {
  const runtime::MatrixRef<const double> vr = v.ref();
  switch (m) {
    case kBlock:
      ADJUST_RHS_BLOCK(level, s.full, vr, rhs, sol, diag.ref(), ro, co);
      break;
    case kByElement:
      adjust_rhs_block_ija_byelement(level, s.full, vr, rhs, sol, ro, co);
      break;
    case kByElement8:
      adjust_rhs_block_ija8_byelement(level, s.full8, vr, rhs, sol, ro, co);
      break;
    case kRowSum:
      adjust_rhs_block_ija_rowsum(level, s.full, vr, rhs, sol, ro, co);
      break;
    case kRowSum8:
      adjust_rhs_block_ija8_rowsum(level, s.full8, vr, rhs, sol, ro, co);
      break;
    case kDense:
      adjust_rhs_block_dense(level, s.dense, vr, rhs, sol, ro, co);
      break;
  }
}

// Computes the expected update straight from block() and v for each level of the block, then runs
// every member on a fresh copy of the same right-hand side.
TEST(AdjustRhsBlock, MembersAgreeWithTheDenseProduct) {
  const Storages s = storages();
  for (int32_t ntr : {1, 3}) {
    const runtime::Matrix<double> v = v_of(ntr);
    for (auto [ro, co] : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {2, 2}, {1, 3}}) {
      // Both vectors must reach the last row level ro + kN and the last column level co + kN.
      // Offsets 1 and 3 give 7 levels: rows use levels 2 to 5, columns 4 to 7.
      const int32_t levels = std::max(ro, co) + kN;
      const std::vector<double> sol = vector_of(static_cast<int64_t>(ntr) * levels, 0.3);
      for (int32_t level = ro + 1; level <= ro + kN; ++level) {
        SCOPED_TRACE("ntr " + std::to_string(ntr) + " offsets " + std::to_string(ro) + "," + std::to_string(co) +
                     " level " + std::to_string(level));
        const std::vector<double> rhs0 = vector_of(static_cast<int64_t>(ntr) * levels, 1.1);
        // rhs_block(level) -= sum_j block(i, j) v sol_block(co + j); diag += block(i, j) v where co + j = level.
        const int32_t i = level - ro;
        std::vector<double> expected = rhs0;
        runtime::Matrix<double> expected_diag(ntr, ntr);
        for (int32_t j = 1; j <= kN; ++j)
          for (int32_t p = 0; p < ntr; ++p) {
            double vs = 0.0;
            // Entries are grouped by level, so level L starts at ntr * (L - 1). With ntr 3, co 3
            // and j 1 this reads sol[9] to sol[11], the values of level 4.
            for (int32_t q = 0; q < ntr; ++q) vs += v(p, q) * sol[static_cast<size_t>(ntr * (co + j - 1) + q)];
            expected[static_cast<size_t>(ntr * (level - 1) + p)] -= block(i, j) * vs;
            // At most one j meets this. With equal offsets it is the block's diagonal element.
            // With offsets 1 and 3 it is (3, 1) or (4, 2), both 0, so diag must stay zero there.
            if (co + j == level)
              for (int32_t q = 0; q < ntr; ++q) expected_diag(p, q) += block(i, j) * v(p, q);
          }
        for (Member m : kMembers) {
          std::vector<double> rhs = rhs0;
          runtime::Matrix<double> diag(ntr, ntr);
          adjust(m, level, s, v, rhs, sol, diag, ro, co);
          // The loop covers the whole vector, so a write to another level is caught too. The
          // tolerance allows for members that add the same products in a different order.
          for (size_t k = 0; k < rhs.size(); ++k) EXPECT_NEAR(rhs[k], expected[k], 1e-13) << "member " << m;
          // Each diag entry is a single product here, not a sum, hence the tighter tolerance.
          if (m == kBlock) {
            for (int32_t p = 0; p < ntr; ++p)
              for (int32_t q = 0; q < ntr; ++q) EXPECT_NEAR(diag(p, q), expected_diag(p, q), 1e-15);
          }
        }
      }
    }
  }
}

// diag accumulates over calls and is never cleared.
TEST(AdjustRhsBlock, DiagAccumulates) {
  const Storages s = storages();
  const runtime::Matrix<double> v = v_of(3);
  std::vector<double> rhs(12, 0.0);
  const std::vector<double> sol(12, 0.0);
  runtime::Matrix<double> diag(3, 3, 1.0);
  // With a zero solution the right-hand side cannot change, which leaves diag as the only visible
  // effect of the two calls.
  ADJUST_RHS_BLOCK(3, s.full, v.ref(), rhs, sol, diag.ref(), 0, 0);
  ADJUST_RHS_BLOCK(3, s.full, v.ref(), rhs, sol, diag.ref(), 0, 0);
  // block(3, 3) is 1.5, so each call adds 1.5 * v. For p = q = 0 that is 1 + 0.75 + 0.75 = 2.5,
  // with no rounding, so equality can be exact.
  for (int32_t p = 0; p < 3; ++p)
    for (int32_t q = 0; q < 3; ++q) EXPECT_EQ(diag(p, q), 1.0 + 1.5 * v(p, q) + 1.5 * v(p, q));
  EXPECT_EQ(rhs, std::vector<double>(12, 0.0));
}

// Checks the order of the tests inside the members: the level range comes first, then the sizes.
// The block covers levels 3 to 6 here, with both offsets 2.
TEST(AdjustRhsBlock, MessagesAndLevelsOutsideTheBlock) {
  const Storages s = storages();
  const runtime::Matrix<double> v = v_of(3);
  runtime::Matrix<double> diag(3, 3), diag2(2, 2);
  const std::vector<double> sol = vector_of(3 * (2 + kN), 0.0);
  // A solution vector holding one entry per level, not ntr.
  const std::vector<double> level_count(2 + kN, 1.0);
  const std::vector<double> rhs0 = vector_of(3 * (2 + kN), 2.0);
  for (Member m : kMembers) {
    SCOPED_TRACE(m);
    // level_count is too short for ntr 3 and diag2 does not match v, so these two calls return
    // quietly only if the level is tested before any size.
    std::vector<double> rhs = rhs0;
    // At or below row_offset, or beyond row_offset + n: nothing, whatever the sizes.
    adjust(m, 2, s, v, rhs, level_count, diag2, 2, 2);
    adjust(m, 2 + kN + 1, s, v, rhs, level_count, diag2, 2, 2);
    EXPECT_EQ(rhs, rhs0);
    // Level 3 is inside the block, and the solution needs 3 * 6 = 18 entries but has 6, so every
    // member must stop.
    const std::string out = test::expect_stop([&] { adjust(m, 3, s, v, rhs, level_count, diag, 2, 2); });
    EXPECT_EQ(out, " ADJUST_RHS_BLOCK: matrix with offsets too large\n");
    // Six entries end at level 2, while level 3 needs entries 6 to 8 counted from 0. The solution
    // is long enough this time, so the right-hand side alone causes the stop.
    std::vector<double> short_rhs(6, 0.0);
    const std::string rhs_out = test::expect_stop([&] { adjust(m, 3, s, v, short_rhs, sol, diag, 2, 2); });
    EXPECT_EQ(rhs_out, " ADJUST_RHS_BLOCK: matrix with offsets too large\n");
  }
  // Outside the member loop because only ADJUST_RHS_BLOCK takes diag. Both vectors have the full
  // length, which leaves the 2 x 2 diag against the 3 x 3 v as the one mismatch.
  std::vector<double> rhs = rhs0;
  const std::string out =
      test::expect_stop([&] { ADJUST_RHS_BLOCK(3, s.full, v.ref(), rhs, sol, diag2.ref(), 2, 2); });
  EXPECT_EQ(out, " ADJUST_RHS_BLOCK: v and diag have different dimensions\n");
}

}  // namespace
}  // namespace orvex::singlestep
