// The interface with the supernodal solver against the classic package and
// dense LAPACK results: every operation word in both modes, the 8-byte entry
// and the short forms, the thread steps, the 8-byte dump byte for byte,
// "mninverse" from a parallel loop, and the mends of the supernodal branches.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "interface_test_matrices.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "sparse/sparse_interface.h"
#include "sparse/sparse_interface_calls.h"
#include "supernodal/vurl_state.h"

namespace orvex::sparse {
namespace {

using orvex::test::capture_stdout;
using orvex::test::expect_stop;
using testing::DenseMatrix;
using testing::InterfaceTest;
using testing::lapack_inverse;
using testing::lapack_logdet;
using testing::to_ija;

// Carries over the order, the entry count and the three arrays; other members of the 8-byte
// record, such as the inverse flag, keep their defaults. Both records then describe the same
// matrix, so the results of the two entries can be compared number by number.
ija8 to_ija8(const ija& m) {
  ija8 w;
  w.n = m.n;
  w.nel = m.nel;
  // The row pointers are copied element by element because they widen to 8 bytes here; the column
  // indices keep their type, so plain assignment does for them.
  w.ia.assign(m.ia.begin(), m.ia.end());
  w.ja = m.ja;
  w.a = m.a;
  return w;
}

// Reference solution that uses none of the sparse code: it forms the full LAPACK inverse and
// multiplies it by b. Dense matrices are stored by columns, element (i, j) at i + j * n. The cost
// grows with n cubed, so keep the test matrices small.
std::vector<double> dense_solve(const DenseMatrix& d, int n, const std::vector<double>& b) {
  const DenseMatrix inv = lapack_inverse(d, n);
  std::vector<double> x(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) x[i] += inv[i + j * n] * b[j];
  return x;
}

// Everything one mode gives for one matrix.
struct ModeResults {
  int32_t rank = 0;
  double ldet = 0, det = 0;
  std::vector<double> x;           // solve
  std::vector<double> x_products;  // mti(mni(b)), also with the permutations split
  std::vector<double> x_split;
  std::vector<double> back;         // m_fact(mni(b))
  std::vector<double> block_error;  // |xni - mni| per right-hand side
  std::vector<double> inverse;      // the values "invert" leaves
  // Solutions computed after the state was saved and loaded again: from memory, from the package's
  // own file and from the caller's unit. They must equal x exactly, not just closely.
  std::vector<double> x_memory, x_file, x_unit;
  std::vector<char> dump;
};

// Reads a whole file for comparison by bytes. The size is asked for first, and file_size throws
// when the file does not exist, so a dump that was never written shows up as an exception. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<char> file_bytes(const char* name) {
  std::vector<char> bytes(std::filesystem::file_size(name));
  FILE* f = std::fopen(name, "rb");
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return {};
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  return bytes;
}

// L D L' of the exported factor (row j: column j of L, the pivot first)
// equals the matrix with rows and columns in the exported order.
void expect_factor_rebuilds(const ija& f, const std::vector<int32_t>& perm, const DenseMatrix& d, int n,
                            const char* what) {
  // The order and the base of the row pointers are asserted before anything else because every
  // index below is built from them.
  ASSERT_EQ(f.n, n);
  ASSERT_EQ(f.ia[0], 1);
  DenseMatrix L(static_cast<size_t>(n) * n, 0.0), D(n, 0.0);
  for (int j = 0; j < n; ++j) {
    // The unit diagonal of L is not stored; the first slot of each row holds the pivot instead,
    // which goes to D.
    L[j + j * n] = 1;
    ASSERT_EQ(f.ja[f.ia[j] - 1], j + 1) << what;
    D[j] = f.a[f.ia[j] - 1];
    // Pointers are one-based and k is zero-based, so starting at ia[j] already skips the pivot.
    // With ia[j] = 4 and ia[j + 1] = 7 the pivot is at index 3 and the off-diagonal entries are at
    // 4 and 5.
    for (int k = f.ia[j]; k < f.ia[j + 1] - 1; ++k) L[(f.ja[k] - 1) + j * n] = f.a[k];
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += L[i + k * n] * D[k] * L[j + k * n];
      // perm[i] is the one-based original number of the equation at position i of the factor, so
      // the product is compared with the permuted matrix and not with d as it stands.
      EXPECT_NEAR(s, d[(perm[i] - 1) + (perm[j] - 1) * n], 1e-9) << what << " " << i << "," << j;
    }
}

// Runs every operation word on the matrix d in the current mode.
ModeResults every_word(const DenseMatrix& d, int n, const char* what) {
  // The order of the steps matters: the factorization comes first, the save and load steps replace
  // the state while m stays unchanged, and the final reset leaves nothing behind for the next
  // mode. The mode itself is the caller's to set.
  ModeResults r;
  ija m = to_ija(d, n);
  QordaneArgs fa;
  fa.rank = &r.rank;
  EXPECT_EQ(QORDANER4("factorization", m, fa), 0);
  QordaneArgs la;
  la.det = &r.ldet;
  EXPECT_EQ(QORDANER4("ldet", m, la), 0);
  // The same argument record is used again with another target, so the logarithm and the plain
  // determinant come from one factor.
  la.det = &r.det;
  EXPECT_EQ(QORDANER4("det", m, la), 0);

  std::vector<double> b(n), t;
  // The test that calls this function rebuilds the same sine values for its reference solution and
  // for the check of the back product; change them together.
  for (int i = 0; i < n; ++i) b[i] = std::sin(1.0 + i);
  QordaneArgs sa;
  sa.rs8 = &b;
  sa.sol8 = &r.x;
  EXPECT_EQ(QORDANER4("solve", m, sa), 0);
  // A = F F' with F the factor (permuted): inv(F)' inv(F) b solves A x = b.
  QordaneArgs pa;
  pa.rs8 = &b;
  pa.sol8 = &t;
  EXPECT_EQ(QORDANER4("mninverse", m, pa), 0);
  QordaneArgs ta;
  ta.rs8 = &t;
  ta.sol8 = &r.x_products;
  EXPECT_EQ(QORDANER4("mti", m, ta), 0);
  // The same two products with the inner permutations left out. Without post_perm the first result
  // stays in the order of the factor, and without pre_perm the second takes it in that order, so
  // the two omitted steps cancel and the solution must still come out.
  std::vector<double> tt;
  QordaneArgs pa2 = pa;
  pa2.sol8 = &tt;
  pa2.post_perm = false;
  EXPECT_EQ(QORDANER4("mni", m, pa2), 0);
  QordaneArgs ta2;
  ta2.rs8 = &tt;
  ta2.sol8 = &r.x_split;
  ta2.pre_perm = false;
  EXPECT_EQ(QORDANER4("m_i", m, ta2), 0);
  // Multiplies the half-solved vector t by the factor again, which undoes "mninverse" and must
  // return b.
  QordaneArgs ma;
  ma.rs8 = &t;
  ma.sol8 = &r.back;
  EXPECT_EQ(QORDANER4("m_fact", m, ma), 0);
  // Three right-hand sides at once against the vector form.
  const int32_t nrhs = 3;
  std::vector<double> block(static_cast<size_t>(nrhs) * n), blocked;
  // In a block the right-hand side index runs fastest, so the values of one equation lie side by
  // side: with three right-hand sides, number 1 of equation 2 is at 1 + 2 * 3 = 7. Both the input
  // and the product use this layout.
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < nrhs; ++k) block[k + i * nrhs] = std::cos(0.7 * (k + 1) * (i + 1));
  QordaneArgs xa;
  xa.nrhs = &nrhs;
  xa.mrs8 = &block;
  xa.msol8 = &blocked;
  capture_stdout([&] { EXPECT_EQ(QORDANER4("xni", m, xa), 0); });
  // Each right-hand side is taken out of the block, multiplied alone and compared; only the
  // largest difference is kept, and the calling test sets the bound.
  for (int k = 0; k < nrhs; ++k) {
    std::vector<double> v(n), w;
    for (int i = 0; i < n; ++i) v[i] = block[k + i * nrhs];
    QordaneArgs va;
    va.rs8 = &v;
    va.sol8 = &w;
    EXPECT_EQ(QORDANER4("mni", m, va), 0);
    double e = 0;
    for (int i = 0; i < n; ++i) e = std::max(e, std::fabs(w[i] - blocked[k + i * nrhs]));
    r.block_error.push_back(e);
  }

  // The permutation is exported along with the factor because the factor can only be checked
  // against d when the order of its rows is known.
  std::vector<int32_t> perm;
  QordaneArgs pe;
  pe.perm = &perm;
  EXPECT_EQ(QORDANER4("perm", m, pe), 0);
  ija f;
  QordaneArgs ea;
  ea.factija = &f;
  EXPECT_EQ(QORDANER4("export", m, ea), 0);
  expect_factor_rebuilds(f, perm, d, n, what);
  EXPECT_FALSE(capture_stdout([&] { EXPECT_EQ(QORDANER4("stat", m), 0); }).empty());

  // In memory: save, factorize twice the matrix, load, solve.
  EXPECT_EQ(QORDANER4("sme", m), 0);
  // A factor of the doubled matrix would give half the solution. Since "sol" is called with the
  // doubled matrix and must still return the first solution, the test shows that the load put the
  // saved factor in place of the newer one.
  ija twice = m;
  for (double& v : twice.a) v *= 2;
  EXPECT_EQ(QORDANER4("fac", twice), 0);
  EXPECT_EQ(QORDANER4("lme", twice), 0);
  sa.sol8 = &r.x_memory;
  EXPECT_EQ(QORDANER4("sol", twice, sa), 0);
  // One save serves one load: the second attempt finds nothing, prints its line and returns 1
  // without ending the run.
  const std::string again = capture_stdout([&] { EXPECT_EQ(QORDANER4("lme", twice), 1); });
  EXPECT_EQ(again, " QORDANE: no intermediate results\n");
  // On the package's own file: gone once loaded.
  EXPECT_EQ(QORDANER4("sfi", m), 0);
  EXPECT_TRUE(std::filesystem::exists("qordane.fac"));
  // The state in memory is dropped between save and load, so the load has to bring it back from
  // the file.
  EXPECT_EQ(QORDANER4("res", m), 0);
  EXPECT_EQ(QORDANER4("lfi", m), 0);
  EXPECT_FALSE(std::filesystem::exists("qordane.fac"));
  sa.sol8 = &r.x_file;
  EXPECT_EQ(QORDANER4("sol", m, sa), 0);
  // On a unit of the caller's: rewound, never closed or deleted.
  runtime::OpenOptions o;
  o.file = "mine.fac";
  o.form = runtime::OpenForm::unformatted;
  EXPECT_EQ(runtime::open_unit(31, o), 0);
  QordaneArgs ua;
  // Naming a unit sends the state there instead of to the default file, which must therefore not
  // appear. The same record is passed to the load so that it reads from the same place.
  ua.unit = 31;
  EXPECT_EQ(QORDANER4("sfi", m, ua), 0);
  EXPECT_FALSE(std::filesystem::exists("qordane.fac"));
  EXPECT_EQ(QORDANER4("res", m), 0);
  EXPECT_EQ(QORDANER4("lfi", m, ua), 0);
  runtime::close_unit(31);
  EXPECT_TRUE(std::filesystem::exists("mine.fac"));
  sa.sol8 = &r.x_unit;
  EXPECT_EQ(QORDANER4("sol", m, sa), 0);

  // Inversion overwrites the values and sets the inverse flag, so it works on a copy; m must still
  // be the original matrix for the dump below.
  ija mi = m;
  EXPECT_EQ(QORDANER4("invert", mi), 0);
  EXPECT_TRUE(mi.inverse);
  r.inverse = mi.a;
  QordaneArgs da;
  da.rs8 = &b;
  capture_stdout([&] { EXPECT_EQ(QORDANER4("dump", m, da), 0); });
  r.dump = file_bytes("xx_ija4.bin");
  // Both modes go through this function one after the other, and the second must not find the
  // factor of the first.
  EXPECT_EQ(QORDANER4("reset", m), 0);
  return r;
}

// The bound is absolute for small values and relative for large ones: with tol = 1e-10 an expected
// 0 allows 1e-10 and an expected 99 allows 1e-8. A size mismatch leaves only this function, and
// the calling test goes on.
void expect_close(const std::vector<double>& a, const std::vector<double>& b, double tol, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol * (1 + std::fabs(b[i]))) << what << " " << i;
}

TEST_F(InterfaceTest, EveryWordWithTheSolverAgainstTheClassicPackage) {
  struct MatrixCase {
    const char* name;
    DenseMatrix d;
    int n;
  };
  const MatrixCase cases[] = {
      {"random spd", testing::random_spd(60, 0.08, 1), 60},
      {"random spd dense", testing::random_spd(25, 0.5, 2), 25},
      {"pedigree A-inverse", testing::pedigree_ainverse(80, 3), 80},
  };
  for (const MatrixCase& c : cases) {
    const int n = c.n;
    // The interface and the solver keep separate global states, so both are cleared before each
    // matrix.
    reset_qordane_state();
    supernodal::reset_vurl_module_state();
    const ModeResults classic = every_word(c.d, n, c.name);
    set_use_vurl(true);
    const ModeResults vurl = every_word(c.d, n, c.name);
    // The classic run of the next matrix does not set the flag itself and relies on it being off
    // here.
    set_use_vurl(false);
    for (const ModeResults* r : {&classic, &vurl}) {
      EXPECT_EQ(r->rank, n) << c.name;
      EXPECT_NEAR(r->ldet, lapack_logdet(c.d, n), 1e-10 * std::fabs(r->ldet)) << c.name;
      expect_close(r->x,
                   dense_solve(c.d, n,
                               [&] {
                                 std::vector<double> b(n);
                                 for (int i = 0; i < n; ++i) b[i] = std::sin(1.0 + i);
                                 return b;
                               }()),
                   1e-9, c.name);
      expect_close(r->x_products, r->x, 1e-10, c.name);
      expect_close(r->x_split, r->x, 1e-10, c.name);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(r->back[i], std::sin(1.0 + i), 1e-10) << c.name;
      for (double e : r->block_error) EXPECT_LT(e, 1e-12) << c.name;
      // Exact equality is meant: a factor that went through memory or a file must come back bit
      // for bit, and the same solve on it then gives the same numbers. A tolerance would hide a
      // value stored with too few digits.
      EXPECT_EQ(r->x_memory, r->x) << c.name;
      EXPECT_EQ(r->x_file, r->x) << c.name;
      EXPECT_EQ(r->x_unit, r->x) << c.name;
    }
    // The two packages do their arithmetic in different orders, so they are compared with
    // tolerances, while rank and dump must match exactly.
    EXPECT_NEAR(vurl.ldet, classic.ldet, 1e-12 * std::fabs(classic.ldet)) << c.name;
    EXPECT_NEAR(vurl.det, classic.det, 1e-10 * std::fabs(classic.det)) << c.name;
    expect_close(vurl.x, classic.x, 1e-11, c.name);
    expect_close(vurl.inverse, classic.inverse, 1e-11, c.name);
    EXPECT_EQ(vurl.dump, classic.dump) << c.name;
  }
}

// A singular matrix: both packages keep the same pivots' worth of rank, and
// solve and log-determinant agree on the kept equations.
TEST_F(InterfaceTest, SingularMatrixInBothModes) {
  // Twelve of the thirty equations depend on the others, so twelve pivots must be dropped in each
  // mode.
  const int n = 30, r = 18;
  const DenseMatrix d = testing::rank_deficient(n, r, 4);
  ija m = to_ija(d, n);
  std::vector<double> b(n), x[2];
  int32_t rank[2] = {0, 0};
  double ldet[2] = {0, 0};
  for (int mode = 0; mode < 2; ++mode) {
    set_use_vurl(mode == 1);
    QordaneArgs a;
    a.rank = &rank[mode];
    a.det = &ldet[mode];
    ASSERT_EQ(QORDANER4("fac", m, a), 0);
    ASSERT_EQ(QORDANER4("lde", m, a), 0);
    // A right-hand side in the column space: A x = b has solutions.
    std::vector<double> z(n);
    // b is built as d times a known z, which makes the system solvable although d is singular. The
    // solution is not unique, so x is not compared with z or between the modes; only the residual
    // is checked.
    for (int i = 0; i < n; ++i) z[i] = std::cos(i + 0.5);
    for (int i = 0; i < n; ++i) {
      b[i] = 0;
      for (int j = 0; j < n; ++j) b[i] += d[i + j * n] * z[j];
    }
    QordaneArgs sa;
    sa.rs8 = &b;
    sa.sol8 = &x[mode];
    ASSERT_EQ(QORDANER4("sol", m, sa), 0);
    for (int i = 0; i < n; ++i) {
      double s = 0;
      for (int j = 0; j < n; ++j) s += d[i + j * n] * x[mode][j];
      EXPECT_NEAR(s, b[i], 1e-8 * (1 + std::fabs(b[i]))) << "mode " << mode << " row " << i;
    }
    // The log-determinant is that of the kept equations (non-zero pivots of
    // the exported factor), which differ with the ordering.
    std::vector<int32_t> perm;
    ija f;
    QordaneArgs ea;
    ea.perm = &perm;
    ea.factija = &f;
    ASSERT_EQ(QORDANER4("per", m, ea), 0);
    ASSERT_EQ(QORDANER4("exp", m, ea), 0);
    std::vector<int> kept;
    // A dropped equation shows as a zero pivot in the first slot of its row. The position is
    // mapped back through perm to the original number, so that the reference determinant is taken
    // over the same rows and columns.
    for (int i = 0; i < n; ++i)
      if (f.a[f.ia[i] - 1] != 0.0) kept.push_back(perm[i] - 1);
    // Asserted before the determinant because the submatrix is passed on as one of order r.
    ASSERT_EQ(static_cast<int>(kept.size()), r) << "mode " << mode;
    const double want = lapack_logdet(testing::submatrix(d, n, kept), r);
    EXPECT_NEAR(ldet[mode], want, 1e-8 * std::fabs(want)) << "mode " << mode;
    ASSERT_EQ(QORDANER4("res", m), 0);
  }
  EXPECT_EQ(rank[0], r);
  EXPECT_EQ(rank[1], r);
}

TEST_F(InterfaceTest, MninverseFromEightThreadsOfAParallelLoop) {
  const int n = 120;
  ija m = to_ija(testing::pedigree_ainverse(n, 17), n);
  set_use_vurl(true);
  // The factor is computed once before the parallel loop, so the threads only apply it and none of
  // them has to start a factorization.
  ASSERT_EQ(QORDANER4("fac", m), 0);
  const int calls = 64;
  std::vector<std::vector<double>> rs(calls, std::vector<double>(n)), alone(calls), together(calls);
  for (int c = 0; c < calls; ++c)
    for (int i = 0; i < n; ++i) rs[c][i] = std::sin(0.1 * (c + 1) * (i + 1));
  // The same calls are made one at a time first and serve as the reference for the parallel ones.
  for (int c = 0; c < calls; ++c) {
    QordaneArgs a;
    a.rs8 = &rs[c];
    a.sol8 = &alone[c];
    ASSERT_EQ(QORDANER4("mninverse", m, a), 0);
  }
  int failures = 0;
#pragma omp parallel for num_threads(8) schedule(dynamic, 1) reduction(+ : failures)
  for (int c = 0; c < calls; ++c) {
    // Each call has its own argument record and its own output vector; the matrix and the factor
    // are what the threads share. The return codes are summed by the reduction, and the checks
    // wait until the loop is over.
    QordaneArgs a;
    a.rs8 = &rs[c];
    a.sol8 = &together[c];
    failures += QORDANER4("mninverse", m, a);
  }
  EXPECT_EQ(failures, 0);
  // Equality to the last bit, since each product does the same arithmetic alone or beside others.
  // A difference would point to work space shared between threads.
  for (int c = 0; c < calls; ++c) EXPECT_EQ(together[c], alone[c]) << c;
  EXPECT_EQ(qordane_state().status, 2);
}

TEST_F(InterfaceTest, ThreadLinesAndTheDefaultTeamPutBack) {
  // The unknown word "xyz" serves as a probe: the call still goes through the thread setup and
  // prints its line, but does no numerical work, so the whole output can be compared.
  ija m = to_ija(testing::random_spd(5, 0.5, 3), 5);
  const int before = omp_get_max_threads();
  // Pads to the three columns of the printed field, so 8 becomes two blanks and 8. It takes at
  // most three digits.
  auto three = [](int v) {
    std::string t = std::to_string(v);
    return std::string(3 - t.size(), ' ') + t;
  };
  QordaneArgs loud;
  loud.verbosity = 1;
  // Classic: no line, whatever the verbosity.
  EXPECT_EQ(capture_stdout([&] { QORDANER4("xyz", m, loud); }), " QORDANE operation xyz unknown\n");
  set_use_vurl(true);
  EXPECT_EQ(capture_stdout([&] { QORDANER4("xyz", m, loud); }),
            " QORDANE: number of threads for VURL =" + three(before) +
                " by default.\n"
                " QORDANE operation xyz unknown\n");
  // A request below one is raised to one thread.
  set_vurl_threads(-4);
  EXPECT_EQ(qordane_state().vurl_threads, 1);
  set_vurl_threads(3);
  EXPECT_EQ(capture_stdout([&] { QORDANER4("xyz", m, loud); }),
            " QORDANE: number of threads for VURL =  3; default =" + three(before) +
                "\n"
                " QORDANE operation xyz unknown\n");
  // The solver's thread count applies within a call only; the caller's OpenMP default must be the
  // same afterwards, whichever entry was used.
  EXPECT_EQ(omp_get_max_threads(), before);
  // Quiet at verbosity 0; the 8-byte entry prints the same line.
  ija8 w = to_ija8(m);
  EXPECT_EQ(capture_stdout([&] { QORDANER4_IA8("xyz", w); }), " QORDANE operation xyz unknown\n");
  QordaneIa8Args loud8;
  loud8.verbosity = 1;
  EXPECT_EQ(capture_stdout([&] { QORDANER4_IA8("xyz", w, loud8); }),
            " QORDANE: number of threads for VURL =  3; default =" + three(before) +
                "\n"
                " QORDANE operation xyz unknown\n");
  EXPECT_EQ(omp_get_max_threads(), before);
}

TEST_F(InterfaceTest, ReturnMinusOneAnswersTrue) {
  EXPECT_TRUE(return_minus_one());
  EXPECT_TRUE(return_minus_one());
}

TEST_F(InterfaceTest, EightByteEntryAgainstTheFourByteEntry) {
  const int n = 50;
  const DenseMatrix d = testing::random_spd(n, 0.1, 23);
  ija m = to_ija(d, n);
  ija8 w = to_ija8(m);
  set_use_vurl(true);
  std::vector<double> b(n);
  for (int i = 0; i < n; ++i) b[i] = 1.0 / (i + 1);
  struct WidthResults {
    int32_t rank = 0;
    double ldet = 0;
    std::vector<double> x, t, blk, inv, x_memory, x_file;
    std::vector<int32_t> perm;
  };
  // One sequence of calls serves both widths: the argument type follows from the matrix type, and
  // the entry is passed in as a lambda. The factor is an output parameter because its type differs
  // between the two runs and it is compared after both are done.
  auto run = [&](auto& matrix, auto entry, auto& factor) {
    using OptionalArgs = QordaneOptionalArgs<std::remove_cvref_t<decltype(matrix)>>;
    WidthResults r;
    OptionalArgs a;
    a.rank = &r.rank;
    EXPECT_EQ(entry("fac", matrix, a), 0);
    OptionalArgs l;
    l.det = &r.ldet;
    EXPECT_EQ(entry("lde", matrix, l), 0);
    OptionalArgs s;
    s.rs8 = &b;
    s.sol8 = &r.x;
    EXPECT_EQ(entry("sol", matrix, s), 0);
    s.sol8 = &r.t;
    EXPECT_EQ(entry("mni", matrix, s), 0);
    // With a single right-hand side the block layout is the same as a plain vector, so b can be
    // passed as the block and the result set against "mni".
    const int32_t one = 1;
    OptionalArgs x;
    x.nrhs = &one;
    x.mrs8 = &b;
    x.msol8 = &r.blk;
    EXPECT_EQ(entry("xni", matrix, x), 0);
    OptionalArgs p;
    p.perm = &r.perm;
    EXPECT_EQ(entry("per", matrix, p), 0);
    OptionalArgs e;
    e.factija = &factor;
    EXPECT_EQ(entry("exp", matrix, e), 0);
    // The entry count of the export must be the one the solver holds for the current factor, so it
    // is read right after the export and before the resets below.
    EXPECT_EQ(factor.nel, supernodal::vurl_module_state().IPARM(54));
    EXPECT_EQ(entry("sme", matrix, OptionalArgs{}), 0);
    EXPECT_EQ(entry("res", matrix, OptionalArgs{}), 0);
    EXPECT_EQ(entry("lme", matrix, OptionalArgs{}), 0);
    s.sol8 = &r.x_memory;
    EXPECT_EQ(entry("sol", matrix, s), 0);
    EXPECT_EQ(entry("sfi", matrix, OptionalArgs{}), 0);
    EXPECT_EQ(entry("res", matrix, OptionalArgs{}), 0);
    EXPECT_EQ(entry("lfi", matrix, OptionalArgs{}), 0);
    EXPECT_FALSE(std::filesystem::exists("qordane.fac"));
    s.sol8 = &r.x_file;
    EXPECT_EQ(entry("sol", matrix, s), 0);
    auto copy = matrix;
    EXPECT_EQ(entry("inv", copy, OptionalArgs{}), 0);
    EXPECT_TRUE(copy.inverse);
    r.inv = copy.a;
    EXPECT_EQ(entry("res", matrix, OptionalArgs{}), 0);
    return r;
  };
  ija f4;
  ija8 f8;
  const WidthResults four = run(
      m, [](auto op, ija& mm, const QordaneArgs& a) { return QORDANER4(op, mm, a); }, f4);
  // The 4-byte run must not have touched the state of the 8-byte entry; each entry keeps its own
  // status, and -1 is what a reset leaves.
  EXPECT_EQ(qordane_state().ia8.status, -1);
  const WidthResults eight = run(
      w, [](auto op, ija8& mm, const QordaneIa8Args& a) { return QORDANER4_IA8(op, mm, a); }, f8);
  EXPECT_EQ(qordane_state().status, -1);
  EXPECT_EQ(qordane_state().ia8.status, -1);
  EXPECT_EQ(four.rank, n);
  EXPECT_EQ(eight.rank, n);
  EXPECT_NEAR(eight.ldet, lapack_logdet(d, n), 1e-10 * std::fabs(eight.ldet));
  // Both widths hand the same matrix to the same solver, so their results must be identical. Only
  // the block product is compared with a tolerance, because it is set against the vector form.
  EXPECT_EQ(eight.ldet, four.ldet);
  EXPECT_EQ(eight.x, four.x);
  EXPECT_EQ(eight.t, four.t);
  expect_close(eight.blk, four.t, 1e-13, "8-byte block product");
  EXPECT_EQ(eight.x_memory, four.x);
  EXPECT_EQ(eight.x_file, four.x);
  EXPECT_EQ(eight.perm, four.perm);
  EXPECT_EQ(eight.inv, four.inv);
  expect_close(eight.x, dense_solve(d, n, b), 1e-10, "8-byte solve");
  ASSERT_EQ(f8.n, n);
  // The 4-byte pointers are widened first, since vectors of different element types cannot be
  // compared.
  EXPECT_EQ(std::vector<int64_t>(f4.ia.begin(), f4.ia.end()), f8.ia);
  EXPECT_EQ(f4.ja, f8.ja);
  EXPECT_EQ(f4.a, f8.a);
  EXPECT_EQ(f8.tag, "IJA8");
}

TEST_F(InterfaceTest, EightByteEntryRefusals) {
  ija m = to_ija(testing::random_spd(6, 0.5, 4), 6);
  ija8 w = to_ija8(m);
  // Without the flag every word stops, "res" too.
  for (const char* word : {"res", "fac", "dum", "xyz"}) {
    EXPECT_EQ(expect_stop([&] { QORDANER4_IA8(word, w); }),
              " QORDANE_IA8: IJA8 is supported only in VURL. Switch from QORDA to VURL.\n")
        << word;
  }
  set_use_vurl(true);
  std::vector<double> v(6, 1.0), out;
  const int32_t one = 1;
  // These two records are incomplete on purpose: one lacks the solution, the other the block
  // result, so that the check reaches the second of the paired parameters.
  QordaneIa8Args only_rs;
  only_rs.rs8 = &v;
  QordaneIa8Args only_nrhs;
  only_nrhs.nrhs = &one;
  only_nrhs.mrs8 = &v;
  struct Refusal {
    const char* word;
    QordaneIa8Args args;
    const char* line;
  };
  const Refusal table[] = {
      {"solve", only_rs, " QORDANE_IA8: optional parameter SOL or RS missing\n"},
      {"mninverse", {}, " QORDANE_IA8: optional parameter SOL or RS missing\n"},
      {"xni", {}, " QORDANE_IA8: nrhs missing\n"},
      {"xni", only_nrhs, " QORDANE_IA8: optional parameter MSOL8 or MRS8 missing\n"},
      {"ldet", {}, " QORDANE_IA8: optional parameter DET missing\n"},
      {"perm", {}, " QORDANE_IA8: optional parameter PERM missing\n"},
      {"inp", {}, " QORDANE_IA8: optional parameter PERM missing\n"},
      {"export", {}, " QORDANE_IA8: optional parameter factija missing\n"},
  };
  for (const Refusal& r : table)
    EXPECT_EQ(expect_stop([&] { QORDANER4_IA8(r.word, w, r.args); }), r.line) << r.word;
  // A missing parameter must be noticed before any ordering or factorization starts, so the status
  // is still that of an unused entry.
  EXPECT_EQ(qordane_state().ia8.status, -1);
  // Before an ordering or a factor, the exports are refused and change nothing.
  std::vector<int32_t> perm;
  ija8 f;
  QordaneIa8Args pa;
  pa.perm = &perm;
  QordaneIa8Args ea;
  ea.factija = &f;
  EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(QORDANER4_IA8("per", w, pa), 1); }),
            " QORDANE_IA8: no ordering to export\n");
  EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(QORDANER4_IA8("exp", w, ea), 1); }),
            " QORDANE_IA8: no factor to export\n");
  EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(QORDANER4_IA8("lme", w), 1); }),
            " QORDANE_IA8: no intermediate results\n");
  EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(QORDANER4_IA8("lfi", w), 1); }),
            " QORDANE_IA8: no intermediate results\n");
}

TEST_F(InterfaceTest, EightByteWorkerWithoutTheFlagStopsAtOnce) {
  ija8 w = to_ija8(to_ija(testing::random_spd(4, 0.5, 6), 4));
  QordaneIa8Args a;
  // The context is built by hand to call the worker directly, past the entry that checks the flag
  // first. This is the only way to reach the worker's own check.
  detail::CallContext<ija8> cx{w, a, {}, {}};
  EXPECT_EQ(expect_stop([&] { detail::qordaner4_ia8_worker(cx, "ordering"); }),
            " QORDANE_IA8: QORDA is not supported. Something is wrong.\n");
}

TEST_F(InterfaceTest, ShortFormsPassTheirArgumentsOn) {
  const int n = 30;
  ija m = to_ija(testing::random_spd(n, 0.15, 8), n);
  std::vector<double> b(n), x_long, x_short, t_long, t_short;
  for (int i = 0; i < n; ++i) b[i] = i - 7.5;
  for (bool vurl : {false, true}) {
    set_use_vurl(vurl);
    QordaneArgs la;
    la.rs8 = &b;
    la.sol8 = &x_long;
    ASSERT_EQ(QORDANER4("solve", m, la), 0);
    QordaneShortArgs sa;
    sa.rs8 = &b;
    sa.sol8 = &x_short;
    ASSERT_EQ(qordaner4_short("solve", m, sa), 0);
    EXPECT_EQ(x_short, x_long);
    la.sol8 = &t_long;
    la.pre_perm = false;
    ASSERT_EQ(QORDANER4("m_i", m, la), 0);
    sa.sol8 = &t_short;
    // Leaving out a permutation changes the result in general, so equal vectors show that the
    // short form passes the option on and does not fall back to its default.
    sa.pre_perm = false;
    ASSERT_EQ(qordaner4_short("m_i", m, sa), 0);
    EXPECT_EQ(t_short, t_long);
    // The reset comes before the flag changes, so the solve of the next pass cannot meet the
    // factor of the other package.
    ASSERT_EQ(QORDANER4("res", m), 0);
  }
  // The 8-byte short form, for the sparse inversion of relationship matrices.
  ija8 w = to_ija8(m);
  std::vector<double> x8;
  QordaneShortArgs s8;
  s8.rs8 = &b;
  s8.sol8 = &x8;
  ASSERT_EQ(qordaner4_ia8_short("solve", w, s8), 0);
  // x_long still holds the result of the last pass, the one with the supernodal solver. The loop
  // must therefore end with true, or this exact comparison would set two different packages
  // against each other.
  EXPECT_EQ(x8, x_long);
  ASSERT_EQ(qordaner4_ia8_short("reset", w), 0);
  set_use_vurl(false);
  EXPECT_EQ(expect_stop([&] { qordaner4_ia8_short("solve", w, s8); }),
            " QORDANE_IA8: IJA8 is supported only in VURL. Switch from QORDA to VURL.\n");
}

// One record of an unformatted sequential file: length, bytes, length.
void framed(std::vector<char>& out, const void* p, size_t bytes) {
  // The length is a 4-byte integer on both sides of the data, so the 4 characters "ija8" take 12
  // bytes in the file.
  const int32_t len = static_cast<int32_t>(bytes);
  const char* c = static_cast<const char*>(p);
  out.insert(out.end(), reinterpret_cast<const char*>(&len), reinterpret_cast<const char*>(&len) + 4);
  out.insert(out.end(), c, c + bytes);
  out.insert(out.end(), reinterpret_cast<const char*>(&len), reinterpret_cast<const char*>(&len) + 4);
}

TEST_F(InterfaceTest, EightByteDumpByteForByte) {
  ija8 w = to_ija8(to_ija({4, 1, 0, 1, 3, 2, 0, 2, 5}, 3));
  ija8 longer = w;  // arrays allocated beyond the element count
  // The dump is expected to write the arrays at their full length and to give the length of ja,
  // not nel, as the count in its header. The extra elements make the two numbers differ.
  longer.ja.push_back(0);
  longer.a.push_back(0.0);
  longer.ia.push_back(0);
  std::vector<double> r8 = {1.5, -2.5, 3.25};
  std::vector<float> r4 = {0.5f, 1.5f, -7.0f};
  QordaneIa8Args none, d8, d4, both;
  // The high verbosity is there to show that even then the dump prints neither of the lines
  // checked for below.
  none.verbosity = 3;
  d8.rs8 = &r8;
  d4.rs = &r4;
  both.rs8 = &r8;
  both.rs = &r4;
  struct DumpCase {
    const char* what;
    // The cases hold references, so the matrices and argument records above must outlive the
    // table.
    const ija8& m;
    const QordaneIa8Args& args;
    int32_t width;
  };
  const DumpCase table[] = {
      {"no right-hand side", w, none, 0},
      {"double right-hand side", w, d8, 8},
      {"single right-hand side", w, d4, 4},
      {"both: the double one", w, both, 8},
      {"arrays longer than the counts", longer, none, 0},
  };
  set_use_vurl(true);
  for (const DumpCase& c : table) {
    // The 8-byte dump prints neither the announcement nor the sizes.
    const std::string out =
        capture_stdout([&] { EXPECT_EQ(QORDANER4_IA8("dump", const_cast<ija8&>(c.m), c.args), 0); });
    EXPECT_EQ(out.find("dump"), std::string::npos) << out;
    EXPECT_EQ(out.find("nnz="), std::string::npos) << out;
    std::vector<char> want;
    framed(want, "ija8", 4);
    // The header is one record of 4 + 8 + 16 = 28 bytes without gaps. It is put together with
    // memcpy because a struct of the same members would be padded to 32 bytes to align the 8-byte
    // count.
    std::vector<char> header(28);
    const int32_t n = c.m.n;
    const int64_t nnz = static_cast<int64_t>(c.m.ja.size());
    // The last value is the element width of the right-hand side: 8, 4, or 0 when there is none,
    // and then the final record is missing too.
    const int32_t rest[4] = {4, 8, 8, c.width};
    std::memcpy(header.data(), &n, 4);
    std::memcpy(header.data() + 4, &nnz, 8);
    std::memcpy(header.data() + 12, rest, 16);
    framed(want, header.data(), header.size());
    framed(want, c.m.ia.data(), 8 * c.m.ia.size());
    framed(want, c.m.ja.data(), 4 * c.m.ja.size());
    framed(want, c.m.a.data(), 8 * c.m.a.size());
    if (c.width == 8) framed(want, r8.data(), 8 * r8.size());
    if (c.width == 4) framed(want, r4.data(), 4 * r4.size());
    EXPECT_EQ(file_bytes("xx_ija8.bin"), want) << c.what;
  }
  EXPECT_EQ(qordane_state().ia8.status, -1);
  EXPECT_FALSE(std::filesystem::exists("xx_ija4.bin"));
}

TEST_F(InterfaceTest, SolverFailuresBecomeTheInterfaceLines) {
  const int n = 12;
  ija m = to_ija(testing::random_spd(n, 0.3, 9), n);
  ija8 w = to_ija8(m);
  set_use_vurl(true);
  std::vector<int32_t> perm;
  QordaneArgs pa;
  pa.perm = &perm;
  ASSERT_EQ(QORDANER4("fac", m), 0);
  // The solver lost its state behind the interface's back: the copy of the
  // ordering finds none (status 3), at every verbosity.
  supernodal::vurl_release_all();
  const std::string text3 = " " + supernodal::vurl_status_text(3) + "\n";
  EXPECT_EQ(expect_stop([&] { QORDANER4("perm", m, pa); }), " QORDANE (VURL): An error occurred.\n" + text3);
  QordaneIa8Args pa8;
  pa8.perm = &perm;
  ASSERT_EQ(QORDANER4_IA8("fac", w), 0);
  // The 8-byte factorization filled the solver again, so its state has to be released a second
  // time.
  supernodal::vurl_release_all();
  EXPECT_EQ(expect_stop([&] { QORDANER4_IA8("perm", w, pa8); }),
            " QORDANE_IA8 (VURL): An error occurred.\n" + text3);
  // The block product checks its status: without a factor it must not hand
  // the right-hand sides back as the product.
  std::vector<double> blk(2 * n, 1.0), out;
  const int32_t two = 2;
  QordaneArgs xa;
  xa.nrhs = &two;
  xa.mrs8 = &blk;
  xa.msol8 = &out;
  EXPECT_EQ(expect_stop([&] { QORDANER4("xni", m, xa); }), " QORDANE (VURL): An error occurred.\n" + text3);
  // The output is left untouched when the product fails, so the caller cannot mistake old or
  // copied values for a result.
  EXPECT_TRUE(out.empty());
}

TEST_F(InterfaceTest, FactorExportReadsTheWholeEntryCount) {
  const int n = 10;
  ija m = to_ija(testing::random_spd(n, 0.3, 19), n);
  set_use_vurl(true);
  ASSERT_EQ(QORDANER4("fac", m), 0);
  // A count past 2**32 read in 4 bytes would wrap to 5 and export 5 entries;
  // read whole, it is too many for 4-byte row pointers and ends the run.
  supernodal::VurlModuleState& s = supernodal::vurl_module_state();
  // The two counts are set to different values to show which one is reported: 2**32 + 9 =
  // 4294967305 is the number in the message, so it comes from entry 44 and not from entry 54.
  s.IPARM(54) = (int64_t{1} << 32) + 5;
  s.IPARM(44) = (int64_t{1} << 32) + 9;
  ija f;
  QordaneArgs ea;
  ea.factija = &f;
  const std::string out = expect_stop([&] { QORDANER4("exp", m, ea); });
  EXPECT_EQ(out,
            " QORDANE (VURL): Too many non-zero elements in the Cholesky factor.\n"
            " The index for work vector exceeds the limit of 2**31.\n"
            " Non-zeros in the factor:                 4294967305\n");
  // The refusal comes before the output arrays are sized.
  EXPECT_TRUE(f.ja.empty());
}

// The solver's factor belongs to a matrix of another order (the 8-byte
// entry factorized a larger matrix behind the 4-byte entry's back): the
// export must not write that factor's n+1 row pointers into arrays sized for
// this matrix. It ends the run with status 4 instead.
TEST_F(InterfaceTest, FactorExportOfAnotherOrderIsRefused) {
  const int n = 6;
  ija small = to_ija(testing::random_spd(n, 0.4, 23), n);
  ija8 large = to_ija8(to_ija(testing::random_spd(40, 0.2, 24), 40));
  set_use_vurl(true);
  ASSERT_EQ(QORDANER4("fac", small), 0);
  // Both entries work on the one solver state, so this call replaces the factor of the small
  // matrix while the 4-byte entry still counts its own as present.
  ASSERT_EQ(QORDANER4_IA8("fac", large), 0);
  ija f;
  QordaneArgs ea;
  ea.factija = &f;
  const std::string text4 = " " + supernodal::vurl_status_text(4) + "\n";
  EXPECT_EQ(expect_stop([&] { QORDANER4("exp", small, ea); }), " QORDANE (VURL): An error occurred.\n" + text4);
  EXPECT_TRUE(f.ia.empty());
}

void export_into_the_matrix_itself(bool vurl);

// factija may be the matrix itself: the export keeps the order it had, and
// the matrix becomes the factor the separate record receives, in both modes.
TEST_F(InterfaceTest, FactorExportIntoTheMatrixItself) {
  for (bool vurl : {true, false}) {
    // The checks sit in a helper, so the trace adds the mode to each failure message. An ASSERT
    // there ends only the helper, and the other mode still runs.
    SCOPED_TRACE(vurl);
    reset_qordane_state();
    export_into_the_matrix_itself(vurl);
  }
}

void export_into_the_matrix_itself(bool vurl) {
  const int n = 14;
  const DenseMatrix d = testing::random_spd(n, 0.3, 27);
  ija m = to_ija(d, n);
  set_use_vurl(vurl);
  ASSERT_EQ(QORDANER4("fac", m), 0);
  ija f;
  QordaneArgs ea;
  ea.factija = &f;
  // The separate record is filled first, as the reference, because the second export overwrites m
  // and the original matrix is gone afterwards.
  ASSERT_EQ(QORDANER4("exp", m, ea), 0);
  ea.factija = &m;
  ASSERT_EQ(QORDANER4("exp", m, ea), 0);
  EXPECT_EQ(m.n, n);
  EXPECT_EQ(m.nel, f.nel);
  EXPECT_EQ(m.ia, f.ia);
  EXPECT_EQ(m.ja, f.ja);
  EXPECT_EQ(m.a, f.a);
}

// A state file that does not load ends the run; at verbosity 0 with the
// interface's lines, at 1 with the solver's own report. The file stays.
TEST_F(InterfaceTest, StateFileThatDoesNotLoad) {
  const int n = 15;
  ija m = to_ija(testing::random_spd(n, 0.3, 29), n);
  set_use_vurl(true);
  ASSERT_EQ(QORDANER4("sfi", m), 0);
  std::vector<char> bytes = file_bytes("qordane.fac");
  // Half the file is enough to open and start reading, but the state ends too early.
  bytes.resize(bytes.size() / 2);
  auto write_cut = [&] {
    FILE* f = std::fopen("qordane.fac", "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  write_cut();
  EXPECT_EQ(expect_stop([&] { QORDANER4("lfi", m); }),
            " QORDANE (VURL): An error occurred.\n " + supernodal::vurl_status_text(15) + "\n");
  // The stop comes back to the test instead of ending the process, so the unit is closed here by
  // hand to let the next load start from a fresh open.
  runtime::close_unit(kQordaneUnit);
  EXPECT_TRUE(std::filesystem::exists("qordane.fac"));
  QordaneArgs loud;
  loud.verbosity = 1;
  const std::string out = expect_stop([&] { QORDANER4("lfi", m, loud); });
  EXPECT_NE(out.find(" VURLPAK: [loadf ] Trouble in loading the state from a file.\n"), std::string::npos) << out;
  // When the solver has reported the trouble itself, the interface adds no second message.
  EXPECT_EQ(out.find("QORDANE (VURL)"), std::string::npos) << out;
  // The most negative verbosity has no negation in 32 bits: the solver still
  // gets a positive one, reports and returns, and the interface stops.
  runtime::close_unit(kQordaneUnit);
  QordaneArgs quiet;
  quiet.verbosity = INT32_MIN;
  const std::string most = expect_stop([&] { QORDANER4("lfi", m, quiet); });
  EXPECT_NE(most.find(" VURLPAK: [loadf ] Trouble in loading the state from a file.\n"), std::string::npos) << most;
  EXPECT_NE(most.find(" QORDANE (VURL): An error occurred.\n"), std::string::npos) << most;
}

TEST_F(InterfaceTest, ImportedPermutationIsTheOrderingThatFollows) {
  const int n = 40;
  const DenseMatrix d = testing::pedigree_ainverse(n, 12);
  ija m = to_ija(d, n);
  set_use_vurl(true);
  std::vector<int32_t> mine(n), got;
  // Steps of 7 modulo 40 reach each index once: 1, 8, 15, 22, 29, 36, 3 and so on. The order is
  // far from the natural one, so an import that was ignored would be noticed.
  for (int i = 0; i < n; ++i) mine[i] = (7 * i) % n + 1;  // 7 is prime to 40
  QordaneArgs ia;
  ia.perm = &mine;
  ASSERT_EQ(QORDANER4("inp", m, ia), 0);
  ASSERT_EQ(QORDANER4("fac", m), 0);
  QordaneArgs pa;
  pa.perm = &got;
  ASSERT_EQ(QORDANER4("per", m, pa), 0);
  // The factorization must take the imported order as it is and not compute or refine one of its
  // own.
  EXPECT_EQ(got, mine);
  double ldet = 0;
  QordaneArgs la;
  la.det = &ldet;
  ASSERT_EQ(QORDANER4("ldet", m, la), 0);
  // The determinant does not depend on the order of elimination, so it shows that the factor built
  // on the imported order is a correct one.
  EXPECT_NEAR(ldet, lapack_logdet(d, n), 1e-10 * std::fabs(ldet));
  // A repeated index is no permutation.
  std::vector<int32_t> bad = mine;
  // Position 3 held 22 and now repeats the 29 of position 4, so 22 is missing. The import itself
  // refuses this, before any factorization.
  bad[3] = bad[4];
  QordaneArgs ba;
  ba.perm = &bad;
  const std::string out = expect_stop([&] { QORDANER4("inp", m, ba); });
  EXPECT_EQ(out, " QORDANE (VURL): An error occurred.\n " + supernodal::vurl_status_text(6) + "\n");
}

TEST_F(InterfaceTest, SupernodalLinesByVerbosity) {
  const int n = 20;
  ija m = to_ija(testing::random_spd(n, 0.2, 14), n);
  set_use_vurl(true);
  QordaneArgs a;
  a.verbosity = 3;
  const std::string out = capture_stdout([&] { QORDANER4("fac", m, a); });
  // The order is printed right-justified in 12 columns; the number of non-zeros after it is left
  // out of the comparison because it depends on the random matrix.
  const std::string size_line = " QORDANE(VURL): size=          20   #nonzeroes=";
  EXPECT_NE(out.find(size_line), std::string::npos) << out;
  for (const char* line : {" ordering time =", " symbolic factorization time=", " numerical factorization time="})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_LT(out.find(size_line), out.find(" ordering time ="));
  // The block product names its classic code.
  const int32_t one = 1;
  std::vector<double> v(n, 1.0), x;
  QordaneArgs xa;
  xa.verbosity = 2;
  xa.nrhs = &one;
  xa.mrs8 = &v;
  xa.msol8 = &x;
  // The code in the printed line is the one expected with both permutations switched off, so these
  // two options belong to the expected text below.
  xa.pre_perm = false;
  xa.post_perm = false;
  const std::string opcode = capture_stdout([&] { QORDANER4("xni", m, xa); });
  EXPECT_NE(opcode.find(" QORDANE_VURL: vurl opcode=         118\n"), std::string::npos) << opcode;
}

}  // namespace
}  // namespace orvex::sparse
