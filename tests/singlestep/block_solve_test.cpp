// Block Gauss-Seidel sweeps with blocks of 5 over an upper-triangle
// compressed-row system converge to numpy's solution; the keywords, singular
// blocks, blocks of one equation and both-triangle storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "../common/stop_capture.h"
#include "dense/cholesky.h"
#include "model/relationship_inverse.h"
#include "runtime/matrix_ref.h"
#include "singlestep/block_solve.h"
#include "singlestep/hash_ija_link.h"
#include "sparse/hash_matrix.h"
#include "sparse/hash_to_ija.h"
#include "sparse/storage_types.h"

namespace orvex::singlestep {
namespace {

constexpr int32_t kOrder = 15;

// Diagonal 4 + i/10; -0.5 / (1 + (i + j) mod 3) at distances 1, 3 and 7.
sparse::sparse_hashm banded_system() {
  sparse::sparse_hashm h;
  sparse::init_hashm(h, kOrder, 256);
  for (int32_t i = 1; i <= kOrder; ++i) {
    sparse::hashm_add(4.0 + 0.1 * i, i, i, h);
    for (int32_t d : {1, 3, 7})
      if (i + d <= kOrder) sparse::hashm_add(-0.5 / (1 + (i + i + d) % 3), i, i + d, h);
  }
  return h;
}

// numpy.linalg.solve of the system with b_i = i - 7.
const double kSolution[kOrder] = {
    -1.6522179357275384, -1.4407717632598764, -1.0129982805972664, -0.7570117530706809, -0.5623725317094689,
    -0.2106924085716494, 0.16529570538066193, 0.1449219413176231,  0.5057624511951844,  0.7153406527809179,
    0.902808988435068,   1.2414440445414145,  1.3473506568447988,  1.528094260309678,   1.6181014647045922};

std::vector<double> rhs_of() {
  std::vector<double> b;
  for (int32_t i = 1; i <= kOrder; ++i) b.push_back(i - 7.0);
  return b;
}

TEST(BlockSolveUpdate, SweepsConvergeToTheSolution) {
  sparse::ija mat;
  sparse::CONVERT_HASH_IJA(mat, banded_system());
  std::vector<double> sol(kOrder, 0.0);
  runtime::Matrix<double> work(5, 5);
  for (int sweep = 0; sweep < 60; ++sweep) {
    std::vector<double> rhs = rhs_of();
    for (int32_t first = 1; first <= kOrder; first += 5) {
      block_solve_update(mat, rhs, sol, first, first + 4, work.ref(), "solve");
      block_solve_update(mat, rhs, sol, first, first + 4, work.ref(), "update");
    }
  }
  for (int32_t i = 0; i < kOrder; ++i) EXPECT_NEAR(sol[i], kSolution[i], 1e-13) << i;
  // The work matrix holds the last block, both triangles.
  EXPECT_EQ(work(0, 0), 4.0 + 0.1 * 11);
  EXPECT_EQ(work(1, 0), work(0, 1));
  EXPECT_EQ(work(3, 0), -0.5 / (1 + (11 + 14) % 3));
}

TEST(BlockSolveUpdate, Keywords) {
  sparse::ija mat;
  sparse::CONVERT_HASH_IJA(mat, banded_system());
  runtime::Matrix<double> work(5, 5, 9.0);
  const std::vector<double> rhs0 = rhs_of();
  const std::vector<double> sol0(kOrder, 1.0);
  for (const char* word : {"SOLVE", " solve", "Update", "", "solver"}) {
    std::vector<double> rhs = rhs0, sol = sol0;
    block_solve_update(mat, rhs, sol, 1, 5, work.ref(), word);
    EXPECT_EQ(rhs, rhs0) << word;
    EXPECT_EQ(sol, sol0) << word;
    EXPECT_EQ(work(0, 0), 9.0) << word;
  }
  // "update" with trailing blanks: rows 1..5 take sol 1 out of the later equations.
  std::vector<double> rhs = rhs0, sol = sol0;
  block_solve_update(mat, rhs, sol, 1, 5, work.ref(), "update   ");
  EXPECT_EQ(rhs[5], rhs0[5] - (-0.5 / (1 + (3 + 6) % 3)) - (-0.5 / (1 + (5 + 6) % 3)));
  EXPECT_EQ(rhs[4], rhs0[4]);
  // last < first does nothing.
  std::vector<double> same = rhs0;
  block_solve_update(mat, same, sol, 6, 5, work.ref(), "update");
  EXPECT_EQ(same, rhs0);
}

// Both triangles stored: the solve also takes out the columns before the
// block; the update only touches equations after it. A singular block and a
// block of one equation.
TEST(BlockSolveUpdate, FullStorageSingularAndSingle) {
  sparse::sparse_hashm h;
  sparse::init_hashm(h, 4, 32);
  // Rows 2..3 form the block [[1, 1], [1, 1]] (second pivot 0).
  for (auto [i, j, v] : std::vector<std::tuple<int32_t, int32_t, double>>{
           {1, 1, 2.0}, {1, 2, 0.5}, {2, 2, 1.0}, {2, 3, 1.0}, {3, 3, 1.0}, {3, 4, 0.25}, {4, 4, 0.0}})
    sparse::hashm_add(v, i, j, h);
  sparse::ija full;
  convert_hash_ija_full(full, h);
  std::vector<double> rhs = {1.0, 3.0, 5.0, 7.0};
  std::vector<double> sol = {2.0, 9.0, 9.0, 4.0};
  runtime::Matrix<double> work(2, 2);
  block_solve_update(full, rhs, sol, 2, 3, work.ref(), "solve");
  // rhs2 -= 0.5 * sol1, rhs3 -= 0.25 * sol4; the dropped second unknown is 0.
  EXPECT_EQ(rhs, (std::vector<double>{1.0, 2.0, 4.0, 7.0}));
  EXPECT_EQ(sol, (std::vector<double>{2.0, 2.0, 0.0, 4.0}));
  block_solve_update(full, rhs, sol, 2, 3, work.ref(), "update");
  EXPECT_EQ(rhs, (std::vector<double>{1.0, 2.0, 4.0, 7.0 - 0.25 * 0.0}));

  runtime::Matrix<double> one(1, 1);
  block_solve_update(full, rhs, sol, 1, 1, one.ref(), "solve");
  EXPECT_EQ(sol[0], (1.0 - 0.5 * 2.0) / 2.0);
  // A zero diagonal gives 0.
  block_solve_update(full, rhs, sol, 4, 4, one.ref(), "solve");
  EXPECT_EQ(sol[3], 0.0);
}

// The solve reads only its block's rows: row pointers after the block that
// point far past the arrays change nothing (and are never followed).
TEST(BlockSolveUpdate, RowsAfterTheBlockAreNotFollowed) {
  sparse::ija mat;
  sparse::CONVERT_HASH_IJA(mat, banded_system());
  sparse::ija broken = mat;
  for (int32_t i = 6; i <= kOrder; ++i) broken.ia[static_cast<size_t>(i)] = 2000000000;
  std::vector<double> sol(kOrder, 0.5), broken_sol(kOrder, 0.5);
  std::vector<double> rhs = rhs_of(), broken_rhs = rhs_of();
  runtime::Matrix<double> work(5, 5), broken_work(5, 5);
  block_solve_update(mat, rhs, sol, 1, 5, work.ref(), "solve");
  block_solve_update(broken, broken_rhs, broken_sol, 1, 5, broken_work.ref(), "solve");
  EXPECT_EQ(sol, broken_sol);
  EXPECT_EQ(rhs, broken_rhs);
}

// The block solve's steps for one block with the dense library's general road
// (the factorization, then a solve reusing it).
void reference_block(const sparse::ija& m, std::vector<double>& rhs, std::vector<double>& sol, int32_t first,
                     int32_t last, runtime::Matrix<double>& work) {
  const int32_t order = last - first + 1;
  work = runtime::Matrix<double>(order, order);
  for (int32_t i = first; i <= last; ++i)
    for (int32_t k = m.ia[i - 1] - 1; k < m.ia[i] - 1; ++k) {
      const int32_t c = m.ja[k];
      if (c >= first && c <= last) {
        work(i - first, c - first) = m.a[k];
        work(c - first, i - first) = m.a[k];
      } else {
        rhs[i - 1] -= m.a[k] * sol[c - 1];
      }
    }
  runtime::Matrix<double> f = work;
  std::vector<double> x(rhs.begin() + (first - 1), rhs.begin() + last);
  dense::cholesky_inplace_r8(f);
  dense::cholesky_solve_reuse_r8(f, x, nullptr, false);
  std::copy(x.begin(), x.end(), sol.begin() + (first - 1));
  for (int32_t i = first; i <= last; ++i)
    for (int32_t k = m.ia[i - 1] - 1; k < m.ia[i] - 1; ++k)
      if (m.ja[k] > last) rhs[m.ja[k] - 1] -= m.a[k] * sol[i - 1];
}

// Blocks of every order from 1 to 10 in one sweep over a random upper-triangle
// system, one block with an exactly zero pivot: the solution, right-hand
// sides and work matrices are those of the reference bit for bit.
TEST(BlockSolveUpdate, BlocksOfEveryOrderAsTheGeneralDenseRoad) {
  constexpr int32_t kBlocks = 10, kN = kBlocks * (kBlocks + 1) / 2 + 3;
  const int32_t zero_pivot = 15 + 3;  // inside the block of order 6 (equations 16..21)
  std::mt19937_64 g(31);
  std::uniform_real_distribution<double> u(-0.4, 0.4);
  sparse::ija m;
  m.n = kN;
  m.ia.push_back(1);
  int32_t block_first = 1, block_order = 1;
  for (int32_t i = 1; i <= kN; ++i) {
    if (i >= block_first + block_order) block_first += block_order++;
    const int32_t block_last = block_first + block_order - 1;
    m.ja.push_back(i);
    m.a.push_back(i == zero_pivot ? 0.0 : 2.5 + u(g));
    for (int32_t c = i + 1; c <= kN; ++c) {
      // The zero pivot's equation has no element in its block.
      const bool in_block = c <= block_last;
      if ((in_block && (i == zero_pivot || c == zero_pivot)) || g() % 4 != 0) continue;
      m.ja.push_back(c);
      m.a.push_back(u(g));
    }
    m.ia.push_back(static_cast<int32_t>(m.ja.size()) + 1);
  }
  m.nel = static_cast<int32_t>(m.ja.size());
  std::vector<double> rhs(kN), sol(kN);
  for (int32_t i = 0; i < kN; ++i) {
    rhs[i] = u(g) * 10;
    sol[i] = u(g);
  }
  std::vector<double> ref_rhs = rhs, ref_sol = sol;
  for (int32_t first = 1, order = 1; first <= kN; first += order++) {
    const int32_t last = std::min(first + order - 1, kN);
    SCOPED_TRACE(first);
    runtime::Matrix<double> work(last - first + 1, last - first + 1, 9.0), ref_work;
    block_solve_update(m, rhs, sol, first, last, work.ref(), "solve");
    reference_block(m, ref_rhs, ref_sol, first, last, ref_work);
    block_solve_update(m, rhs, sol, first, last, work.ref(), "update");
    EXPECT_EQ(std::memcmp(work.data(), ref_work.data(), sizeof(double) * (last - first + 1) * (last - first + 1)),
              0);
    EXPECT_EQ(std::memcmp(sol.data(), ref_sol.data(), sizeof(double) * kN), 0);
    EXPECT_EQ(std::memcmp(rhs.data(), ref_rhs.data(), sizeof(double) * kN), 0);
  }
  EXPECT_EQ(sol[zero_pivot - 1], 0.0);
}

// Three sweeps of blocks of 5 (the last of 3) over the upper triangle of the
// A-inverse of a random pedigree, each from the same right-hand side: after
// every sweep the solution and the right-hand sides are the reference's bit
// for bit.
TEST(BlockSolveUpdate, SweepsOverAPedigreeInverseAsTheReference) {
  constexpr int32_t kAnimals = 998;
  std::mt19937_64 g(119);
  sparse::sparse_hashm h;
  sparse::init_hashm(h, kAnimals, 8 * kAnimals);
  const double dinv[3] = {2.0, 4.0 / 3.0, 1.0};
  for (int32_t a = 1; a <= kAnimals; ++a) {
    int32_t s = 0, d = 0;
    if (a > 40) {
      s = 1 + static_cast<int32_t>(g() % static_cast<uint64_t>(a - 1));
      d = 1 + static_cast<int32_t>(g() % static_cast<uint64_t>(a - 1));
      if (g() % 10 == 0) s = 0;
      if (s == d) d = 0;
    }
    model::add_henderson_terms(a, s, d, dinv[(s == 0 ? 1 : 0) + (d == 0 ? 1 : 0)], h);
  }
  sparse::ija m;
  sparse::CONVERT_HASH_IJA(m, h);
  ASSERT_EQ(m.n, kAnimals);
  std::uniform_real_distribution<double> u(-5.0, 5.0);
  std::vector<double> b(kAnimals);
  for (double& v : b) v = u(g);
  std::vector<double> sol(kAnimals, 0.0), ref_sol(kAnimals, 0.0);
  runtime::Matrix<double> work5(5, 5), work3(3, 3), ref_work;
  for (int sweep = 0; sweep < 3; ++sweep) {
    std::vector<double> rhs = b, ref_rhs = b;
    for (int32_t first = 1; first <= kAnimals; first += 5) {
      const int32_t last = std::min(first + 4, kAnimals);
      runtime::MatrixRef<double> work = last - first == 4 ? work5.ref() : work3.ref();
      block_solve_update(m, rhs, sol, first, last, work, "solve");
      block_solve_update(m, rhs, sol, first, last, work, "update");
      reference_block(m, ref_rhs, ref_sol, first, last, ref_work);
    }
    SCOPED_TRACE(sweep);
    EXPECT_EQ(std::memcmp(sol.data(), ref_sol.data(), sizeof(double) * kAnimals), 0);
    EXPECT_EQ(std::memcmp(rhs.data(), ref_rhs.data(), sizeof(double) * kAnimals), 0);
  }
  EXPECT_NE(sol[kAnimals / 2], 0.0);
}

TEST(BlockSolveUpdate, BlocksOutsideTheSystemStop) {
  sparse::ija mat;
  sparse::CONVERT_HASH_IJA(mat, banded_system());
  std::vector<double> rhs = rhs_of(), sol(kOrder, 0.0), short_sol(3, 0.0);
  runtime::Matrix<double> work(5, 5), four(4, 4);
  for (auto call : std::vector<std::function<void()>>{
           [&] { block_solve_update(mat, rhs, sol, 12, 16, work.ref(), "solve"); },
           [&] { block_solve_update(mat, rhs, sol, 1, 5, four.ref(), "solve"); },
           [&] { block_solve_update(mat, rhs, short_sol, 1, 5, work.ref(), "update"); }}) {
    const std::string out = test::expect_stop(call);
    EXPECT_EQ(out.rfind(" block_solve_update: block outside the system;", 0), 0u) << out;
  }
  // Row pointers of the block that fall back or run past the arrays stop
  // both keywords before a position of that row is read.
  for (const bool past : {false, true}) {
    sparse::ija broken = mat;
    broken.ia[2] = past ? static_cast<int32_t>(broken.ja.size()) + 2 : broken.ia[1] - 1;
    for (const char* word : {"solve", "update"}) {
      std::vector<double> r = rhs_of(), x(kOrder, 0.0);
      const std::string out = test::expect_stop([&] { block_solve_update(broken, r, x, 1, 5, work.ref(), word); });
      EXPECT_EQ(out.rfind(" block_solve_update: block outside the system;", 0), 0u) << word << past << out;
    }
  }
  // A stored column outside 1..n (0, n + 1, the smallest int32) stops the
  // solve, and the update when it lies after the block.
  for (const int32_t bad : {0, kOrder + 1, std::numeric_limits<int32_t>::min()}) {
    sparse::ija broken = mat;
    broken.ja[static_cast<size_t>(broken.ia[2])] = bad;  // the second element of row 3
    for (const char* word : {"solve", "update"}) {
      if (bad <= 5 && std::string(word) == "update") continue;
      std::vector<double> r = rhs_of(), x(kOrder, 0.0);
      const std::string out = test::expect_stop([&] { block_solve_update(broken, r, x, 1, 5, work.ref(), word); });
      EXPECT_EQ(out.rfind(" block_solve_update: column outside the system;", 0), 0u) << word << out;
    }
  }
}

}  // namespace
}  // namespace orvex::singlestep
