// Dense A22 against the full tabular relationship matrix (with Gamma for
// metafounders), Q against a dense solve of (I - P) Q = B, and the printer and
// messages byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "../common/random_gamma.h"
#include "../common/stop_capture.h"
#include "genomic/dense_a22_q2.h"
#include "pedigree/inbreeding_ml.h"
#include "pedigree/subpedigree.h"
#include "runtime/blas_lapack.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {
namespace {

using Mat = dense::Matrix<double>;

// Parents-first table of n animals: parents are earlier animals, unknown (0) or
// group codes n+1..n+g; with mf every unknown parent is a metafounder.
std::vector<int32_t> random_table(std::mt19937& rng, int32_t n, int32_t g, bool mf) {
  // Two entries per animal: the parents of animal i are at 2 * (i - 1) and the position after it,
  // the layout that the other helpers index too.
  std::vector<int32_t> ped(2 * static_cast<size_t>(n), 0);
  for (int32_t i = 1; i <= n; ++i)
    for (int c = 0; c < 2; ++c) {
      // Kinds 3 to 6 take one of the six animals just before i, which builds up inbreeding; kind 7
      // takes any earlier animal. Kinds 0 to 2 give a founder side, and so does every kind for
      // animal 1. Without metafounders only kinds 0 and 1 become a group there, and the rest stay
      // 0.
      const unsigned kind = rng() % 8;
      int32_t p = 0;
      if (i > 1 && kind >= 3)
        p = kind == 7 ? 1 + static_cast<int32_t>(rng() % (i - 1))
                      : std::max(1, i - 1 - static_cast<int32_t>(rng() % 6));
      else if (g > 0 && (mf || kind < 2)) p = n + 1 + static_cast<int32_t>(rng() % g);
      ped[2 * (i - 1) + c] = p;
    }
  return ped;
}

std::vector<double> random_gamma(std::mt19937& rng, int32_t g) {
  return test::random_gamma(rng, g, -0.3, 0.6, 0.3);
}

// Vectors indexed by code differ in their base: F has an entry 0 for the unknown parent, while A
// is column-major from code 1, so A(i, j) is at (i - 1) + (j - 1) * (n + g). gamma is empty
// without metafounders.
struct Fixture {
  int32_t n, g;
  std::vector<int32_t> ped;
  std::vector<double> gamma, A, F;  // A: (n+g) x (n+g); F: 0..n+g from its diagonal
};

Fixture make(unsigned seed, int32_t n, int32_t g, bool mf) {
  std::mt19937 rng(seed);
  // A braced list is evaluated from left to right, so the table is drawn before gamma and a seed
  // gives the same fixture each time.
  Fixture f{n, g, random_table(rng, n, g, mf), mf ? random_gamma(rng, g) : std::vector<double>{}, {}, {}};
  const int32_t N = n + g;
  f.A.assign(static_cast<size_t>(N) * N, 0.0);
  pedigree::tabular_relationship_matrix(f.ped, f.A, N, f.gamma, mf ? g : 0);
  f.F.assign(static_cast<size_t>(N) + 1, 0.0);
  // The step N + 1 walks down the diagonal. A diagonal below 1, as a metafounder may have, gives a
  // negative F: 0.4 becomes -0.6.
  for (int32_t i = 1; i <= N; ++i) f.F[i] = f.A[static_cast<size_t>(i - 1) * (N + 1)] - 1.0;
  // Without metafounders the tabular call gets a group count of 0, so the group diagonals carry no
  // relationship and their F is set to 0.
  if (!mf)
    for (int32_t j = 1; j <= g; ++j) f.F[n + j] = 0.0;
  return f;
}

// Codes are drawn with replacement and left unsorted, so callers can meet repeated animals and any
// order.
std::vector<int32_t> random_list(std::mt19937& rng, int32_t count, int32_t hi) {
  std::vector<int32_t> list(count);
  for (auto& v : list) v = 1 + static_cast<int32_t>(rng() % hi);
  return list;
}

TEST(DenseA22, BothFormsMatchTheTabularMatrixOnAnyThreadCount) {
  for (bool mf : {false, true}) {
    SCOPED_TRACE(mf ? "metafounders" : "standard");
    const int32_t n = 300, g = 3, N = n + g;
    Fixture f = make(mf ? 7 : 8, n, g, mf);
    std::mt19937 rng(3);
    // With metafounders the codes run to N, so the list may name metafounders themselves and A22
    // must then hold their relationships too.
    const std::vector<int32_t> list = random_list(rng, 37, mf ? N : n);
    const int32_t n22 = static_cast<int32_t>(list.size());
    Mat one(n22, n22), eight(n22, n22);
    // In the standard round gamma is empty and this view has nothing behind it; only the
    // metafounder call receives it.
    dense::MatrixRef<const double> gam(f.gamma.data(), g, g);
    for (auto [threads, out] : {std::pair{1, &one}, std::pair{8, &eight}}) {
      dense::MatrixRef<double> ref(out->data(), n22, n22);
      if (mf) COMPUTE_DENSE_A22_MF(n22, list, f.ped, f.F, gam, ref, threads);
      else COMPUTE_DENSE_A22_STANDARD(n22, list, f.ped, f.F, ref, threads);
    }
    for (int32_t i = 0; i < n22; ++i)
      for (int32_t j = 0; j < n22; ++j) {
        // Equality must be exact between one and eight threads, since the split of the work may
        // not change a single rounding. Only the comparison with the tabular matrix, reached by
        // other arithmetic, has a tolerance.
        EXPECT_EQ(one(j, i), eight(j, i));
        const double want = f.A[static_cast<size_t>(list[j] - 1) + static_cast<size_t>(list[i] - 1) * N];
        EXPECT_NEAR(one(j, i), want, 1e-12) << j << " " << i;
      }
  }
}

TEST(DenseA22, SmallCases) {
  // 1, 2 founders; 3 and 4 full sibs of them; 5 their progeny.
  const std::vector<int32_t> ped = {0, 0, 0, 0, 1, 2, 1, 2, 3, 4};
  // Indexed by code from 0. Animal 5 has 0.25, half the relationship 0.5 between its full-sib
  // parents 3 and 4.
  std::vector<double> F = {0, 0, 0, 0, 0, 0.25};
  struct Case {
    std::vector<int32_t> list;
    // For the list 5, 3, 5: A(5, 5) = 1 + 0.25 and A(5, 3) = (A(3, 3) + A(4, 3)) / 2 = (1 + 0.5) /
    // 2 = 0.75. The repeated code simply repeats its row and column.
    std::vector<double> want;  // row-major n22 x n22
  } cases[] = {
      {{1}, {1.0}},
      {{3, 4}, {1.0, 0.5, 0.5, 1.0}},
      {{5, 3, 5}, {1.25, 0.75, 1.25, 0.75, 1.0, 0.75, 1.25, 0.75, 1.25}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    const int32_t n22 = static_cast<int32_t>(c.list.size());
    // At least one element is allocated even for the empty list, and the fill of -9 then shows
    // that nothing was written.
    Mat a(std::max(n22, 1), std::max(n22, 1), -9.0);
    COMPUTE_DENSE_A22_STANDARD(n22, c.list, ped, F, dense::MatrixRef<double>(a.data(), n22, n22), 2);
    for (int32_t i = 0; i < n22; ++i)
      for (int32_t j = 0; j < n22; ++j) EXPECT_DOUBLE_EQ(a(i, j), c.want[i * n22 + j]);
    if (n22 == 0) {
      EXPECT_EQ(a(0, 0), -9.0);
    }
  }
}

TEST(DenseA22, RefusedInputs) {
  const std::vector<int32_t> ped = {3, 3, 3, 4, 1, 2};  // two animals of metafounders 3, 4; then a third
  const std::vector<int32_t> ped3 = {0, 0, 0, 0, 1, 2};
  std::vector<double> gamma = {0.5, 0.1, 0.1, 0.4}, F5(5, 0.0), F4(4, 0.0);
  Mat out(2, 2);
  dense::MatrixRef<double> o(out.data(), 2, 2);
  const std::vector<int32_t> list = {1, 2};
  struct Case {
    std::function<void()> run;
    std::string text;
  } cases[] = {
      {[&] {
         COMPUTE_DENSE_A22_MF(2, list, std::span(ped).first(4), F4,
                              dense::MatrixRef<const double>(gamma.data(), 2, 2), o);
       },
       "vectors size mismatch\n"},  // n = 2, ng = 2: F needs more than 4 entries
      {[&] {
         // F now has its 5 entries, codes 0 to 4, so what is refused is the Gamma of 2 x 1 where
         // two metafounders need 2 x 2.
         COMPUTE_DENSE_A22_MF(2, list, std::span(ped).first(4), F5,
                              dense::MatrixRef<const double>(gamma.data(), 2, 1), o);
       },
       "vectors size mismatch\n"},
      {[&] {
         COMPUTE_DENSE_A22_STANDARD(2, std::vector<int32_t>{1, 4}, ped3, F4, o);
       },
       runtime::list_fmt("ERROR: COMPUTE_DENSE_A22_STANDARD: list code outside the pedigree", 4) + "\n"},
      {[&] {
         // The codes 1 to 3 all exist and F4 fits three animals, so only the 2 x 2 output is at
         // fault.
         COMPUTE_DENSE_A22_STANDARD(3, std::vector<int32_t>{1, 2, 3}, ped3, F4, o);
       },
       runtime::list_fmt("ERROR: COMPUTE_DENSE_A22_STANDARD: output matrix too small: rows, columns needed", 3, 3) +
           "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(test::expect_stop(c.run), c.text);
}

// Q by an independent dense solve: (I - P) Q = B with P(i, p) = 1/2 for a known
// parent p and B(i, g) = 1/2 for a parent that is group g.
Mat q_by_solve(const std::vector<int32_t>& ped, int32_t ng) {
  const int32_t n = static_cast<int32_t>(ped.size() / 2);
  std::vector<double> M(static_cast<size_t>(n) * n, 0.0);
  // B starts as the right-hand side and is returned as Q, one column per group.
  Mat B(n, ng, 0.0);
  for (int32_t i = 1; i <= n; ++i) {
    M[(i - 1) * static_cast<size_t>(n + 1)] = 1.0;
    for (int c = 0; c < 2; ++c) {
      const int32_t p = ped[2 * (i - 1) + c];
      if (p > n) {
        // Adding rather than assigning matters when both parents are the same group: the share is
        // then 1. The subtraction below does the same for one animal used as both parents. A
        // parent 0 adds nothing, so such a row of Q sums to less than 1.
        B(i - 1, p - n - 1) += 0.5;
      } else if (p > 0) {
        M[(i - 1) + static_cast<size_t>(p - 1) * n] -= 0.5;
      }
    }
  }
  BlasInt nn = n, nrhs = ng, lda = n, ldb = n, info = 0;
  std::vector<BlasInt> ipiv(n);
  // dgesv overwrites M with its factors and B with the solution.
  dgesv_(&nn, &nrhs, M.data(), &lda, ipiv.data(), B.data(), &ldb, &info);
  // An ASSERT would not compile here, because it returns without a value and this function returns
  // a matrix.
  EXPECT_EQ(info, 0);
  return B;
}

TEST(DenseQ, TableOfCases) {
  // n = 4 animals, groups 5 and 6 (ng = 2).
  const std::vector<int32_t> ped = {5, 6, 5, 0, 6, 6, 1, 3};
  struct Case {
    int32_t code;
    std::vector<double> row;
  } cases[] = {
      {1, {0.5, 0.5}},                     // both parents groups
      {5, {1.0, 0.0}},                     // a listed group code
      {6, {0.0, 1.0}},   {2, {0.5, 0.0}},  // one parent unknown: the row sums to 1/2
      {4, {0.25, 0.75}},                   // sire from groups 1 and 2, dam from group 2
      {0, {0.0, 0.0}},
  };
  std::vector<int32_t> list;
  for (const Case& c : cases) list.push_back(c.code);
  // The fill of -1 proves that the row of code 0 is written as zeros and not just skipped.
  Mat q2(static_cast<int64_t>(list.size()), 2, -1.0);
  COMPUTE_DENSE_Q2_FULL(ped, list, dense::MatrixRef<double>(q2.data(), q2.rows(), 2));
  // Exact comparison is fair because the shares are sums of halves and quarters, which binary
  // numbers hold exactly.
  for (size_t k = 0; k < list.size(); ++k)
    for (int g = 0; g < 2; ++g) EXPECT_EQ(q2(static_cast<int64_t>(k), g), cases[k].row[g]) << k;
  std::vector<double> q(2, 0.0);
  // Starting with weight 1, each step to a parent halves the weight. Animal 4 gets 0.25 in each
  // group through sire 1, and 0.25 twice in group 2 through dam 3.
  accumulate_q2_column(4, ped, 4, 1.0, q);
  EXPECT_EQ(q, (std::vector<double>{0.25, 0.75}));
  // no groups: silent return, output untouched
  Mat none(3, 0);
  std::string out = test::capture_stdout(
      [&] { COMPUTE_DENSE_Q2_FULL(ped, list, dense::MatrixRef<double>(none.data(), 3, 0), 1, 1); });
  EXPECT_EQ(out, "");
}

TEST(DenseQ, AgreesWithTheDenseSolveAndAcrossRoutines) {
  const int32_t n = 400, g = 5;
  Fixture f = make(21, n, g, false);
  const Mat want = q_by_solve(f.ped, g);
  Mat all(n, g), full1(n, g), full4(n, g);
  compute_dense_q_all(f.ped, dense::MatrixRef<double>(all.data(), n, g));
  std::vector<int32_t> list(n);
  // Listing 1 to n in order makes row i of the listed form the same animal as row i of the full
  // matrix.
  std::iota(list.begin(), list.end(), 1);
  COMPUTE_DENSE_Q2_FULL(f.ped, list, dense::MatrixRef<double>(full1.data(), n, g), 1);
  COMPUTE_DENSE_Q2_FULL(f.ped, list, dense::MatrixRef<double>(full4.data(), n, g), 4);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < g; ++j) {
      EXPECT_NEAR(all(i, j), want(i, j), 1e-13);
      EXPECT_EQ(full1(i, j), all(i, j));
      EXPECT_EQ(full4(i, j), all(i, j));
    }
  // every path walked separately gives the same shares
  for (int32_t i : {1, 57, 399}) {
    // The walk adds to q, so it must start at zero. Walking from both parents with weight 0.5
    // gives the animal's own row; the order of the additions differs, hence the tolerance.
    std::vector<double> q(g, 0.0);
    accumulate_q2_column(f.ped[2 * (i - 1)], f.ped, n, 0.5, q);
    accumulate_q2_column(f.ped[2 * (i - 1) + 1], f.ped, n, 0.5, q);
    for (int32_t j = 0; j < g; ++j) EXPECT_NEAR(q[j], all(i - 1, j), 1e-14);
  }

  // A shuffled coding (parents after progeny) gives the same rows.
  std::mt19937 rng(4);
  std::vector<int32_t> perm(n);  // new code of old animal k at [k-1]
  std::iota(perm.begin(), perm.end(), 1);
  std::shuffle(perm.begin(), perm.end(), rng);
  std::vector<int32_t> shuffled(2 * static_cast<size_t>(n));
  for (int32_t k = 1; k <= n; ++k)
    for (int c = 0; c < 2; ++c) {
      const int32_t p = f.ped[2 * (k - 1) + c];
      // Both the position and the parent codes are renumbered, while 0 and group codes stay as
      // they are, so the columns of Q keep their meaning.
      shuffled[2 * (perm[k - 1] - 1) + c] = p >= 1 && p <= n ? perm[p - 1] : p;
    }
  Mat sq(n, g);
  compute_dense_q_all(shuffled, dense::MatrixRef<double>(sq.data(), n, g));
  for (int32_t k = 1; k <= n; ++k)
    for (int32_t j = 0; j < g; ++j) EXPECT_EQ(sq(perm[k - 1] - 1, j), all(k - 1, j));
}

TEST(DenseQ, SubPedigreeRowsMatchTheFullMatrix) {
  const int32_t n = 200, g = 4;
  Fixture f = make(33, n, g, false);
  const std::vector<int32_t> list = {150, 151, 199, 120, 7};
  pedigree::SUBPEDIGREE subp;
  ASSERT_EQ(pedigree::subpedigree_extract(list, f.ped, subp), pedigree::kSubpedOk);
  // If every animal were kept, the test would say little about rows of a smaller, renumbered
  // pedigree.
  ASSERT_LT(subp.nsub, n);  // a partial sub-pedigree
  Mat all(n, g), sub(subp.nsub, g);
  compute_dense_q_all(f.ped, dense::MatrixRef<double>(all.data(), n, g));
  std::string out = test::capture_stdout(
      [&] { compute_dense_q2_subped(subp, dense::MatrixRef<double>(sub.data(), subp.nsub, g), 1); });
  for (int32_t k = 1; k <= n; ++k) {
    // iperm leads from a code in the full pedigree to its row in the sub-pedigree, with values
    // below 1 for animals left out.
    const int32_t s = subp.iperm[k - 1];
    if (s < 1) continue;
    for (int32_t j = 0; j < g; ++j) EXPECT_EQ(sub(s - 1, j), all(k - 1, j)) << k;
  }
  const std::string head = "\n* Computing dense Q2 matrix with sub-pedigree\n   number of real animals      = " +
                           std::to_string(subp.nsub) + "\n   number of UPGs/MFs          = 4\n" +
                           runtime::list_fmt("size of Q2", subp.nsub, g) + "\n   elapsed time                = ";
  // The elapsed time changes from run to run, so only the text before it and the ending after it
  // are compared.
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(out.size() - 6), " sec.\n") << out;

  // The full form prints "sec." right after the number.
  out = test::capture_stdout(
      [&] { COMPUTE_DENSE_Q2_FULL(f.ped, list, dense::MatrixRef<double>(all.data(), n, g), 2, 1); });
  // rfind with position 0 can match only at the very start, so this is a prefix test that leaves
  // out the time.
  EXPECT_EQ(out.rfind("\n* Computing dense Q2 matrix\n   number of real animals      = 200\n"
                      "   number of UPGs/MFs          = 4\n   elapsed time                = ",
                      0),
            0u)
      << out;
  EXPECT_NE(out.substr(out.size() - 5), " sec.");
  EXPECT_EQ(out.substr(out.size() - 5), "sec.\n");
}

TEST(DenseQ, LoopsAndSmallOutputsAreRefused) {
  const std::vector<int32_t> loop = {3, 0, 1, 0, 2, 0};  // 1 <- 3 <- 2 <- 1
  // The pedigree has no groups; the single column only gives the routines somewhere to write.
  // Following parents from any of its animals would never end.
  std::vector<double> q(1, 0.0);
  Mat big(3, 1);
  EXPECT_NE(test::expect_stop([&] { accumulate_q2_column(1, loop, 3, 1.0, q); }).find("pedigree loop"),
            std::string::npos);
  EXPECT_NE(test::expect_stop([&] {
              compute_dense_q_all(loop, dense::MatrixRef<double>(big.data(), 3, 1));
            }).find("pedigree loop"),
            std::string::npos);
  const std::vector<int32_t> ped = {4, 5, 1, 0};  // n = 2, groups 4 and 5 need two columns
  // With n = 2, code p belongs to column p - 2, so codes 4 and 5 fall in columns 2 and 3 and a
  // single column holds neither.
  Mat narrow(2, 1);
  EXPECT_NE(test::expect_stop([&] {
              compute_dense_q_all(ped, dense::MatrixRef<double>(narrow.data(), 2, 1));
            }).find("group code outside the columns of Q"),
            std::string::npos);
  // Three columns are enough for code 5, so the refusal comes from having one row for two animals.
  Mat short_rows(1, 3);
  EXPECT_NE(test::expect_stop([&] {
              compute_dense_q_all(ped, dense::MatrixRef<double>(short_rows.data(), 1, 3));
            }).find("output matrix too small"),
            std::string::npos);
}

TEST(PrintIjaDense, SymmetricAndRectangular) {
  sparse::ija s;  // upper triangle of [[2, 1, 0], [1, 3, 0.5], [0, 0.5, 4]]
  s.n = 3;
  // With m = 0 the stored upper triangle is printed as a full symmetric matrix: the 0.5 held at
  // (2, 3) also appears at (3, 2).
  s.m = 0;
  // Row starts count from 1, with a closing entry one past the last element: row 2 holds elements
  // 3 and 4, and the final 6 is nel + 1.
  s.ia = {1, 3, 5, 6};
  s.ja = {1, 2, 2, 3, 3};
  s.a = {2.0, 1.0, 3.0, 0.5, 4.0};
  s.nel = 5;
  // The blanks at the end of the title must not reach the output.
  std::string out = test::capture_stdout([&] { print_ija_dense(s, "A block   "); });
  EXPECT_EQ(out,
            "A block\n"
            "   2.000       1.000       0.000    \n"
            "   1.000       3.000      0.5000    \n"
            "   0.000      0.5000       4.000    \n");
  sparse::ija r;  // 2 x 3
  r.n = 2;
  // A nonzero m makes the matrix rectangular, so its elements are printed where they are stored,
  // with no mirroring.
  r.m = 3;
  r.ia = {1, 2, 4};
  r.ja = {3, 1, 2};
  // These values try the four-digit format: 1234.5 prints as 1234. and 0.001 needs an exponent.
  r.a = {-1.5, 1234.5, 0.001};
  r.nel = 3;
  out = test::capture_stdout([&] { print_ija_dense(r); });
  EXPECT_EQ(out,
            "   0.000       0.000      -1.500    \n"
            "   1234.      0.1000E-02   0.000    \n");
}

}  // namespace
}  // namespace orvex::genomic
