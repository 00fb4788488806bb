// Blocks, bilinear forms and traces over the storage types: the hand-worked
// cases (40, 34, 43, 45) and random matrices against dense computations.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "../common/stop_capture.h"
#include "runtime/format.h"
#include "sparse/hash_matrix.h"
#include "sparse/sparse_settings.h"
#include "sparse/storage_algorithms.h"

namespace orvex::sparse {
namespace {

// Dense square matrix as row lists (1-based values in a 0-based array).
using Dense = std::vector<std::vector<double>>;

// Builds one-based compressed rows from the dense lists. Zeros are dropped, even on the diagonal,
// and `upper_only` also drops every j < i; otherwise both triangles are stored. For {{2, 1}, {1,
// 3}} with `upper_only` the result is ia = {1, 3, 4}, ja = {1, 2, 2}, a = {2, 1, 3}.
template <class M>
M rows_of(const Dense& d, bool upper_only) {
  M A;
  A.n = static_cast<int32_t>(d.size());
  A.ia.push_back(1);
  for (int32_t i = 1; i <= A.n; ++i) {
    // diagonal first, as the symmetric storage keeps it
    for (int pass = 0; pass < 2; ++pass)
      for (int32_t j = 1; j <= A.n; ++j) {
        const double v = d[i - 1][j - 1];
        // Pass 0 lets through only the diagonal and pass 1 only the rest, so in row 2 of a full
        // matrix column 2 comes before column 1. The later columns ascend.
        if (v == 0.0 || (upper_only && j < i) || (pass == 0) != (j == i)) continue;
        A.ja.push_back(j);
        A.a.push_back(v);
      }
    // Adding 0 makes the expression a plain value, so decltype gives the integer type and not a
    // reference. The same line thus serves 4-byte and 8-byte row pointers.
    A.ia.push_back(static_cast<decltype(A.ia[0] + 0)>(A.ja.size() + 1));
  }
  A.nel = static_cast<decltype(A.nel)>(A.ja.size());
  return A;
}

// Copies every element, both triangles, so an unsymmetric list stays unsymmetric. The 34 case of
// the forms depends on this.
densem dense_of(const Dense& d) {
  densem A;
  init_densem(A, static_cast<int32_t>(d.size()));
  for (int32_t i = 1; i <= A.n; ++i)
    for (int32_t j = 1; j <= A.n; ++j) A.at(i, j) = d[i - 1][j - 1];
  return A;
}

// Enters nonzero elements only. With 'u' just the pairs i <= j are offered, so lower values in `d`
// are ignored; with 'f' both triangles go in. A `storage` other than 'f' counts as upper.
sparse_hashm hash_of(const Dense& d, char storage = 'u') {
  sparse_hashm h;
  init_hashm(h, static_cast<int32_t>(d.size()), std::nullopt, storage == 'f' ? "f" : "u");
  for (int32_t i = 1; i <= h.n; ++i)
    for (int32_t j = 1; j <= h.n; ++j)
      if (d[i - 1][j - 1] != 0.0 && (storage == 'f' || i <= j)) hashm_add(d[i - 1][j - 1], i, j, h);
  return h;
}

// The diagonal is drawn at every position, and an off-diagonal pair appears when its draw falls
// below `density`. Both mirror positions get the same number, so the symmetry is exact to the bit.
// The short-circuit skips the density draw on the diagonal, so changing the condition changes
// every later value of the sequence.
Dense random_symmetric(std::mt19937& g, int n, double density) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), p(0.0, 1.0);
  Dense d(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j)
      if (i == j || p(g) < density) d[i][j] = d[j][i] = u(g);
  return d;
}

// Both triangles are stored here because a block off the diagonal can reach lower elements: rows
// 2, 4, 6, 8 against columns 4, 6, 8, 10 put element (6, 4) at block position (3, 1).
TEST(StorageBlocks, AgreeWithDenseSlicesForEveryType) {
  std::mt19937 g(1);
  const int n = 13;
  const Dense d = random_symmetric(g, n, 0.4);
  const densem D = dense_of(d);
  const ija A4 = rows_of<ija>(d, false);
  const ija8 A8 = rows_of<ija8>(d, false);
  const sparse_hashm H = hash_of(d, 'f');
  struct Range {
    int32_t i1, i2, j1, j2, s;
  } ranges[] = {{1, 13, 1, 13, 1}, {1, 10, 1, 10, 3}, {1, 11, 3, 13, 2},
                {2, 8, 4, 10, 2},  {5, 5, 9, 9, 1},   {1, 12, 2, 13, 3}};
  for (const Range& r : ranges) {
    // The integer division lets the last bound lie off the grid. Rows 1..12 with step 3 give 11 /
    // 3 + 1 = 4, that is rows 1, 4, 7 and 10.
    const int32_t m = (r.i2 - r.i1) / r.s + 1;
    const densem bd = BLOCK_DENSEM(D, r.i1, r.i2, r.j1, r.j2, r.s);
    const ija b4 = BLOCK_IJA(A4, r.i1, r.i2, r.j1, r.j2, r.s);
    const ija8 b8 = block_ija8(A8, r.i1, r.i2, r.j1, r.j2, r.s);
    sparse_hashm bh = BLOCK_HASHM(H, r.i1, r.i2, r.j1, r.j2, r.s);
    ASSERT_EQ(bd.n, m);
    ASSERT_EQ(b4.n, m);
    ASSERT_EQ(b8.n, m);
    EXPECT_EQ(b4.tag, "IJA4");
    EXPECT_EQ(b8.tag, "IJA8");
    for (int32_t k = 1; k <= m; ++k)
      for (int32_t l = 1; l <= m; ++l) {
        // Maps a block position back to the source. With i1 = 1, j1 = 3 and step 2, block element
        // (2, 3) is matrix element (3, 7), read as d[2][6]. The comparisons are exact because a
        // block only picks values and computes none.
        const double want = d[r.i1 + (k - 1) * r.s - 1][r.j1 + (l - 1) * r.s - 1];
        EXPECT_EQ(bd.at(k, l), want);
        EXPECT_EQ(get_ija(k, l, b4), want);
        EXPECT_EQ(get_ija8(k, l, b8), want);
        EXPECT_EQ(get_hashm(k, l, bh), want);
      }
  }
  // The whole range is a copy: the same row pointers, columns and values.
  const ija copy = BLOCK_IJA(A4, 1, n, 1, n);
  EXPECT_EQ(copy.ia, A4.ia);
  // Comparing the arrays in order also demands that the diagonal-first order within each row
  // survives, not just the same set of elements.
  EXPECT_EQ(copy.ja, A4.ja);
  EXPECT_EQ(copy.a, A4.a);
  // A block that selects nothing: no elements, every row pointer 1.
  Dense diag(4, std::vector<double>(4, 0.0));
  for (int i = 0; i < 4; ++i) diag[i][i] = 1.0;
  // Rows 1..2 and columns 3..4 of a diagonal matrix share no stored element, yet the block still
  // has order 2 and so needs three row pointers.
  const ija none = BLOCK_IJA(rows_of<ija>(diag, true), 1, 2, 3, 4);
  EXPECT_EQ(none.nel, 0);
  EXPECT_EQ(none.ia, (std::vector<int32_t>{1, 1, 1}));
}

TEST(StorageBlocks, UpperStoredHashBlockOffTheDiagonalKeepsItsUpperTriangle) {
  Dense d(8, std::vector<double>(8, 0.0));
  d[3][5] = d[5][3] = 2.5;  // (4, 6): block position (4, 2) for i1 = 1, j1 = 5
  d[0][6] = d[6][0] = 1.5;  // (1, 7): block position (1, 3)
  sparse_hashm b = BLOCK_HASHM(hash_of(d), 1, 4, 5, 8);
  EXPECT_EQ(b.storage, 'u');
  // Block position (4, 2) lies below the block's own diagonal, so it is dropped although (4, 6) is
  // an upper element of the matrix. Column 7 becomes 7 - 5 + 1 = 3, which leaves (1, 3) as the
  // single element.
  EXPECT_EQ(b.nel, 1);
  EXPECT_EQ(get_hashm(1, 3, b), 1.5);
}

TEST(StorageBlocks, RefusedRanges) {
  Dense d(6, std::vector<double>(6, 1.0));
  const densem D = dense_of(d);
  const ija A = rows_of<ija>(d, false);
  struct Case {
    std::function<void()> run;
    std::string text;
  } cases[] = {
      {[&] { BLOCK_DENSEM(D, 1, 4, 2, 6); }, " BLOCK_DENSEM: matrix not square\n"},
      {[&] { BLOCK_IJA(A, 1, 4, 2, 6); }, " BLOCK_IJA: matrix not square\n"},
      {[&] { block_ija8(rows_of<ija8>(d, false), 1, 4, 2, 6); }, " BLOCK_IJA: matrix not square\n"},
      {[&] { BLOCK_HASHM(hash_of(d), 1, 4, 2, 6); }, " BLOCK_HASHM: matrix not square\n"},
      {[&] { BLOCK_IJA(A, 1, 4, 1, 4, 0); }, " BLOCK_IJA: step below 1\n"},
      {[&] { BLOCK_DENSEM(D, 3, 7, 3, 7); }, " BLOCK_DENSEM: block outside the matrix\n"},
      {[&] { BLOCK_IJA(A, 0, 2, 0, 2); }, " BLOCK_IJA: block outside the matrix\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(orvex::test::expect_stop(c.run), c.text);
}

// Upper triangle 2, 1, 3 (the small case of the forms and traces).
const Dense kA = {{2.0, 1.0}, {1.0, 3.0}};

// By hand: the diagonal gives 1*2*3 + 2*3*4 = 30, and the off-diagonal 1 gives 1*4 + 2*3 = 10,
// together 40.
TEST(QuadraticForms, SmallCaseEveryType) {
  const std::vector<double> x = {1.0, 2.0}, y = {3.0, 4.0};
  std::string line;
  double q = 0.0;
  line = orvex::test::capture_stdout([&] { q = QUADR_IJA(x, rows_of<ija>(kA, true), y); });
  EXPECT_EQ(q, 40.0);
  // The 3 is the number of stored elements. The second thread figure depends on the machine, so it
  // is formatted at run time.
  EXPECT_EQ(line,
            "quadr_ija: OpenMP threads=  1" + runtime::fmt("(I3)", omp_get_max_threads()) + "         3 OMP= F\n");
  // With both triangles stored the lower 1 must be skipped; counting the pair from each side would
  // give 50.
  orvex::test::capture_stdout(
      [&] { EXPECT_EQ(QUADR_IJA(x, rows_of<ija>(kA, false), y), 40.0); });  // both triangles
  EXPECT_EQ(quadr_ija8(x, rows_of<ija8>(kA, true), y), 40.0);
  EXPECT_EQ(quadr_ija8_by_product(x, rows_of<ija8>(kA, true), y), 40.0);
  EXPECT_EQ(QUADR_HASHM(x, hash_of(kA), y), 40.0);
  EXPECT_EQ(QUADR_DENSEM(x, dense_of(kA), y), 40.0);
  // The dense form uses both triangles as they stand. With 0 at (2, 1) the term 2*1*3 = 6
  // disappears, and 40 becomes 34.
  EXPECT_EQ(QUADR_DENSEM(x, dense_of({{2.0, 1.0}, {0.0, 3.0}}), y), 34.0);
  // order 0
  const std::vector<double> none;
  line = orvex::test::capture_stdout([&] { EXPECT_EQ(QUADR_IJA(none, rows_of<ija>({}, true), none), 0.0); });
  EXPECT_NE(line.find("         0 OMP= F"), std::string::npos) << line;
  // wrong lengths and full storage
  const std::vector<double> x3 = {1.0, 2.0, 3.0};
  EXPECT_EQ(orvex::test::expect_stop([&] { QUADR_DENSEM(x3, dense_of(kA), y); }),
            " QUADR_DENSEM: incompatible dimensions\n");
  EXPECT_EQ(orvex::test::expect_stop([&] { quadr_ija8(x, rows_of<ija8>(kA, true), x3); }),
            " QUADR_IJA: incompatible dimensions\n");
  // `x3` has the wrong length as well, and still the storage message is expected, so the storage
  // test has to come before the length test.
  EXPECT_EQ(orvex::test::expect_stop([&] { QUADR_HASHM(x3, hash_of(kA, 'f'), y); }),
            " QUADR_HASHM: not yet implemented for full-stored matrix\n");
}

// The reference is the full double sum over the dense matrix. It adds in another order than the
// sparse routines, hence a tolerance and not equality.
TEST(QuadraticForms, ParallelLoopFromTheThresholdGivesTheSameForm) {
  std::mt19937 g(9);
  const int n = 300;
  const Dense d = random_symmetric(g, n, 0.1);
  std::vector<double> x(n), y(n);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (auto& v : x) v = u(g);
  for (auto& v : y) v = u(g);
  double want = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) want += x[i] * d[i][j] * y[j];
  const ija A = rows_of<ija>(d, true);
  // The settings are shared state. A limit of 1 sends this matrix down the threaded path, and the
  // reset after the call keeps the lowered limit from reaching other tests.
  sparse_settings_state().quadr_element_limit = 1;
  double four = 0.0;
  const std::string line = orvex::test::capture_stdout([&] { four = QUADR_IJA(x, A, y, 4); });
  reset_sparse_settings_state();
  // The first 29 characters end with the requested thread count. The figure after it varies by
  // machine, so only the closing T of the OMP flag is checked besides.
  EXPECT_EQ(line.substr(0, 29), "quadr_ija: OpenMP threads=  4") << line;
  EXPECT_EQ(line.substr(line.size() - 3), " T\n");
  EXPECT_NEAR(four, want, 1e-11);
  EXPECT_NEAR(quadr_ija8_by_product(x, rows_of<ija8>(d, true), y), want, 1e-11);
  EXPECT_NEAR(QUADR_HASHM(x, hash_of(d), y), want, 1e-11);
}

// A team's bilinear form and block trace are the static schedule's: each
// thread's contiguous row block summed in order, the partial sums in thread
// order. Checked bit for bit on a matrix whose first rows hold most elements
// (more than one step of terms per block), with lower elements mixed in.
TEST(QuadraticForms, TeamSumsAreTheStaticBlocksInOrder) {
  std::mt19937_64 g(21);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int32_t n = 20000;
  ija A;
  A.n = n;
  A.ia.push_back(1);
  for (int32_t i = 1; i <= n; ++i) {
    // The first 130 rows hold 9000 elements each, 1,170,000 in all, which is already above the
    // 1,048,576 asserted below. Every other row has one to four.
    const int32_t count = i <= 130 ? 9000 : 1 + static_cast<int32_t>(g() % 4);
    A.ja.push_back(i);
    A.a.push_back(2.0 + u(g));
    for (int32_t e = 1; e < count; ++e) {
      // Columns are drawn from the whole row, so they are unsorted, may repeat and may even hit
      // the diagonal again. The reference loop walks the stored elements one by one and therefore
      // counts repeats too.
      A.ja.push_back(1 + static_cast<int32_t>(g() % n));
      A.a.push_back(u(g));
    }
    A.ia.push_back(static_cast<int32_t>(A.ja.size() + 1));
  }
  A.nel = static_cast<int32_t>(A.ja.size());
  ASSERT_GT(A.nel, 2 * (1 << 19));
  // The trace reads a light M: its diagonal and two more elements a row.
  ija M;
  M.n = n;
  M.ia.push_back(1);
  for (int32_t i = 1; i <= n; ++i) {
    for (const int32_t j : {i, i + static_cast<int32_t>(g() % 50), 1 + static_cast<int32_t>(g() % n)}) {
      // The clamp keeps the near-diagonal column inside the matrix: row 19990 plus 49 would be
      // 20039 and becomes 20000.
      M.ja.push_back(std::min(j, n));
      M.a.push_back(u(g));
    }
    M.ia.push_back(static_cast<int32_t>(M.ja.size() + 1));
  }
  M.nel = static_cast<int32_t>(M.ja.size());
  std::vector<double> x(n), y(n);
  for (auto& v : x) v = u(g) * 1e3;
  for (auto& v : y) v = u(g);
  sparse_settings_state().quadr_element_limit = 1;
  sparse_settings_state().trace_element_limit = 1;
  for (const int team : {2, 3, 8}) {
    double quadr_want = 0.0, trace_want = 0.0;
    for (int t = 0; t < team; ++t) {
      const int64_t q = n / team, r = n % team;
      // The first r threads take one row more. For 20000 rows and 3 threads q = 6666 and r = 2,
      // giving zero-based rows 0..6666, 6667..13333 and 13334..19999.
      const int64_t first = t * q + std::min<int64_t>(t, r), last = first + q + (t < r ? 1 : 0);
      double qs = 0.0, ts = 0.0;
      for (int64_t i = first + 1; i <= last; ++i)
        for (int32_t k = A.ia[i - 1]; k < A.ia[i]; ++k) {
          const int64_t j = A.ja[k - 1];
          const double v = A.a[k - 1];
          if (i == j) {
            qs += x[i - 1] * v * y[i - 1];
            ts += v * get_ija(static_cast<int32_t>(i), static_cast<int32_t>(j), M);
          } else {
            // The form skips lower elements, while the trace counts them: element (5, 2) reads M
            // at (5, 2) and at (2, 5). For an upper element both reads hit the same position,
            // which doubles it. Keep the grouping of the factors, since another order of
            // multiplication can change the last bits.
            if (i < j) qs += (x[i - 1] * y[j - 1] + y[i - 1] * x[j - 1]) * v;
            ts += v * (get_ija(static_cast<int32_t>(i), static_cast<int32_t>(j), M) +
                       get_ija(static_cast<int32_t>(std::min(i, j)), static_cast<int32_t>(std::max(i, j)), M));
          }
        }
      // Each block starts its own sum at zero and is added here in thread order. Floating-point
      // addition is not associative, so one running sum over all rows could differ in the last
      // bits and fail the exact comparison.
      quadr_want += qs;
      trace_want += ts;
    }
    double quadr = 0.0;
    orvex::test::capture_stdout([&] { quadr = QUADR_IJA(x, A, y, team); });
    EXPECT_EQ(quadr, quadr_want) << team;
    EXPECT_EQ(TRACEBLOCK_IJA(A, M, 1, n, 1, n, 1, team), trace_want) << team;
  }
  reset_sparse_settings_state();
}

// The block is {{5, 6}, {6, 7}}, so the trace of the product is 2*5 + 2*(1*6) + 3*7 = 43 in every
// storage form.
TEST(BlockTraces, HandWorkedCases) {
  // M of order 4 with 5 at (3,3), 6 at (3,4) and 7 at (4,4); the block rows and columns 3..4.
  Dense m(4, std::vector<double>(4, 0.0));
  m[2][2] = 5.0;
  m[2][3] = m[3][2] = 6.0;
  m[3][3] = 7.0;
  const ija A4 = rows_of<ija>(kA, true);
  const ija8 A8 = rows_of<ija8>(kA, true);
  densem Md = dense_of(m);
  Md.at(4, 3) = 99.0;  // not read by the sparse first matrices
  EXPECT_EQ(TRACEBLOCK_IJA_DENSE(A4, Md, 3, 4, 3, 4), 43.0);
  EXPECT_EQ(TRACEBLOCK_IJA8_DENSE(A8, Md, 3, 4, 3, 4), 43.0);
  EXPECT_EQ(TRACEBLOCK_IJA_HASHM(A4, hash_of(m), 3, 4, 3, 4), 43.0);
  EXPECT_EQ(TRACEBLOCK_IJA8_HASHM(A8, hash_of(m), 3, 4, 3, 4), 43.0);
  EXPECT_EQ(TRACEBLOCK_IJA(A4, rows_of<ija>(m, true), 3, 4, 3, 4), 43.0);
  EXPECT_EQ(TRACEBLOCK_IJA8(A8, rows_of<ija8>(m, true), 3, 4, 3, 4), 43.0);
  EXPECT_EQ(traceblock_hashm(hash_of(kA), hash_of(m), 3, 4, 3, 4), 43.0);
  // A fresh dense copy of `m` is passed, without the 99 that was put into `Md`.
  EXPECT_EQ(traceblock_densem(dense_of(kA), dense_of(m), 3, 4, 3, 4), 43.0);
  // the identity as A gives the trace of the block
  const Dense id = {{1.0, 0.0}, {0.0, 1.0}};
  EXPECT_EQ(TRACEBLOCK_IJA(rows_of<ija>(id, true), rows_of<ija>(m, true), 3, 4, 3, 4), 12.0);
  // an empty first matrix reads nothing of M, not even the status of a hash M
  sparse_hashm sorted = hash_of(m);
  // The same object serves twice: an empty first matrix must return 0 before the status is looked
  // at, and the last refusal below expects a nonempty one to stop on it.
  sorted.status = 2;
  EXPECT_EQ(TRACEBLOCK_IJA_HASHM(rows_of<ija>({{0.0, 0.0}, {0.0, 0.0}}, true), sorted, 3, 4, 3, 4), 0.0);

  struct Case {
    std::function<void()> run;
    std::string text;
  } cases[] = {
      {[&] { TRACEBLOCK_IJA(A4, rows_of<ija>(m, true), 1, 3, 2, 5); }, " BLOCKTRACE_IJA: ranges not equal\n"},
      {[&] { TRACEBLOCK_IJA_DENSE(A4, Md, 1, 3, 2, 5); }, " BLOCKTRACE_IJA_HASHM: ranges not equal\n"},
      {[&] { TRACEBLOCK_IJA_HASHM(A4, hash_of(m, 'f'), 3, 4, 3, 4); },
       " BLOCKTRACE_IJA_HASHM: not yet implemented for full-stored matrix\n"},
      {[&] { traceblock_hashm(hash_of(kA, 'f'), hash_of(m), 3, 4, 3, 4); },
       " BLOCKTRACE_HASHM: not yet implemented for full-stored matrix\n"},
      {[&] { traceblock_densem(dense_of(kA), dense_of(m), 1, 5, 1, 5, 2); },
       " BLOCKTRACE_DENSEM: Matrices of different size\n"},
      {[&] { TRACEBLOCK_IJA(A4, rows_of<ija>(m, true), 4, 5, 4, 5); },
       " TRACEBLOCK_IJA: block outside the matrix\n"},
      {[&] { TRACEBLOCK_IJA8_DENSE(A8, Md, 3, 4, 3, 4, 0); }, " TRACEBLOCK_IJA8_DENSE: step below 1\n"},
      {[&] { TRACEBLOCK_IJA_HASHM(A4, sorted, 3, 4, 3, 4); },
       " Structure sparse_hashm not ready; probably sorted\n"},
  };
  // Rows 1..3 against columns 2..5 are three against four. Range 1..5 with step 2 selects three
  // rows, while the first matrix has order 2. Range 4..5 runs past order 4.
  for (const Case& c : cases) EXPECT_EQ(orvex::test::expect_stop(c.run), c.text);
}

TEST(BlockTraces, RandomBlocksAgainstDenseTraceAnyStrideAndThreads) {
  std::mt19937 g(17);
  const int nm = 40;
  const Dense m = random_symmetric(g, nm, 0.3);
  const ija M4 = rows_of<ija>(m, true);
  const ija8 M8 = rows_of<ija8>(m, true);
  const densem Md = dense_of(m);
  const sparse_hashm Mh = hash_of(m);
  for (int32_t s : {1, 2, 3}) {
    const int na = 12;
    const Dense a = random_symmetric(g, na, 0.5);
    const int32_t i1 = 2, j1 = 2 + s;  // i1 <= j1: the upper-stored M is read where it holds the block
    double want = 0.0;
    for (int p = 0; p < na; ++p)
      for (int q = 0; q < na; ++q) want += a[p][q] * m[i1 - 1 + q * s][j1 - 1 + p * s];
    // The bounds select exactly `na` rows. Step 3 gives rows 2..35 and columns 5..38, inside the
    // order of 40.
    const int32_t i2 = i1 + (na - 1) * s, j2 = j1 + (na - 1) * s;
    const ija A4 = rows_of<ija>(a, true);
    const ija8 A8 = rows_of<ija8>(a, true);
    for (int threads : {1, 3}) {
      // One thread goes with a limit far above the element count and three threads with a limit of
      // 1, so the serial and the threaded path are both held to the same dense sum.
      sparse_settings_state().trace_element_limit = threads == 1 ? 100000000 : 1;
      EXPECT_NEAR(TRACEBLOCK_IJA_DENSE(A4, Md, i1, i2, j1, j2, s, threads), want, 1e-12);
      EXPECT_NEAR(TRACEBLOCK_IJA8_DENSE(A8, Md, i1, i2, j1, j2, s, threads), want, 1e-12);
      EXPECT_NEAR(TRACEBLOCK_IJA_HASHM(A4, Mh, i1, i2, j1, j2, s, threads), want, 1e-12);
      EXPECT_NEAR(TRACEBLOCK_IJA8_HASHM(A8, Mh, i1, i2, j1, j2, s, threads), want, 1e-12);
      EXPECT_NEAR(TRACEBLOCK_IJA(A4, M4, i1, i2, j1, j2, s, threads), want, 1e-12);
      EXPECT_NEAR(TRACEBLOCK_IJA8(A8, M8, i1, i2, j1, j2, s, threads), want, 1e-12);
      reset_sparse_settings_state();
    }
    EXPECT_NEAR(traceblock_hashm(hash_of(a), Mh, i1, i2, j1, j2, s), want, 1e-12);
    EXPECT_NEAR(traceblock_densem(dense_of(a), Md, i1, i2, j1, j2, s), want, 1e-12);
  }
}

TEST(ProductTraces, HandWorkedCases) {
  const Dense b = {{5.0, 6.0}, {6.0, 7.0}};
  EXPECT_EQ(TRACE_DENSEM(dense_of(kA), dense_of(b)), 43.0);
  EXPECT_EQ(TRACE_HASHM(hash_of(kA), hash_of(b)), 43.0);
  EXPECT_EQ(TRACE_IJA(rows_of<ija>(kA, true), rows_of<ija>(b, true)), 43.0);
  EXPECT_EQ(trace_ija8(rows_of<ija8>(kA, true), rows_of<ija8>(b, true)), 43.0);
  EXPECT_EQ(TRACE_IJA(rows_of<ija>(kA, false), rows_of<ija>(b, false)), 43.0);  // both triangles
  EXPECT_EQ(TRACE_IJA(rows_of<ija>(kA, false), rows_of<ija>(b, true)), 43.0);
  const Dense bad = {{5.0, 6.0}, {8.0, 7.0}};  // not symmetric
  double t = 0.0;
  const std::string out =
      orvex::test::capture_stdout([&] { t = trace_ija8(rows_of<ija8>(kA, false), rows_of<ija8>(bad, false)); });
  // The lower pair gives 1*8, the diagonal 2*5 + 3*7 = 31 and the upper pair 1*6. The parts 8 and
  // 6 disagree, which is reported on standard output, but the call still returns the total of 45.
  EXPECT_EQ(t, 45.0);
  EXPECT_EQ(
      out, runtime::list_fmt("TRACE_IJA: inconsistent trace value: tr[lower,diag,upper]= ", 8.0, 31.0, 6.0) + "\n");
  EXPECT_EQ(orvex::test::expect_stop([&] {
              TRACE_IJA(rows_of<ija>(kA, true), rows_of<ija>(Dense(3, std::vector<double>(3, 1.0)), true));
            }),
            " TRACE_IJA: Matrices of different size\n");
  EXPECT_EQ(orvex::test::expect_stop([&] { TRACE_HASHM(hash_of(kA), hash_of(b, 'f')); }),
            " TRACE_HASHM: not yet implemented for full-stored matrix\n");
  // Two zeros must count as equal; a plain 0/0 would give NaN and fail this check.
  EXPECT_EQ(relative_difference(0.0, 0.0), 0.0);
  EXPECT_EQ(relative_difference(1.0, -1.0), 2.0);
}

}  // namespace
}  // namespace orvex::sparse
