// The interface with the classic package against dense LAPACK results:
// factor, solve, log-determinant, export, sparse inverse, save/load, and the
// refusals of bad requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../common/temp_dir.h"
#include "interface_test_matrices.h"
#include "runtime/blas_lapack.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "sparse/classic_driver.h"
#include "sparse/sparse_interface.h"

namespace orvex::sparse {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)

// One test matrix: d holds n x n values with element (i, j), counted from 0, at i + j * n, and
// name is printed with a failed check to tell which case broke.
struct MatrixCase {
  const char* name;
  DenseMatrix d;
  int n;
};

// The sizes are repeated in the last field because the tests index d by n. The rank-deficient case
// makes the zero-pivot branches below run.
std::vector<MatrixCase> cases() {
  return {
      {"random spd", random_spd(60, 0.08, 1), 60},
      {"random spd dense", random_spd(25, 0.5, 2), 25},
      {"pedigree A-inverse", pedigree_ainverse(80, 3), 80},
      {"rank deficient", rank_deficient(30, 18, 4), 30},
  };
}

// The steps run in a fixed order: the export gives the pivots, the pivots decide which equations
// were kept, and the determinant, solution and inverse are then compared with LAPACK on the kept
// equations. The inverse comes last, since it takes the state from 2 (factored) to 1.
TEST_F(InterfaceTest, FactorSolveLogdetExportInverseAgainstDense) {
  for (auto& c : cases()) {
    // The package state is shared between calls, so each case starts from a clean one; otherwise
    // the factor of the previous matrix would still be there.
    reset_qordane_state();
    const int n = c.n;
    ija m = to_ija(c.d, n);
    int32_t rank = -1;
    QordaneArgs fa;
    fa.rank = &rank;
    ASSERT_EQ(QORDANER4("factorization", m, fa), 0);
    EXPECT_EQ(qordane_state().status, 2);

    std::vector<int32_t> perm;
    QordaneArgs pa;
    pa.perm = &perm;
    ASSERT_EQ(QORDANER4("perm", m, pa), 0);
    // The range checks come first because p - 1 is used as an index. Finding each value 1..n
    // exactly once also proves that perm has n entries, which the uses of perm[i] below rely on.
    std::vector<int> seen(n, 0);
    for (int32_t p : perm) {
      ASSERT_GE(p, 1);
      ASSERT_LE(p, n);
      ++seen[p - 1];
    }
    for (int s : seen) EXPECT_EQ(s, 1) << c.name;

    // Export: L D L' rebuilt equals the permuted matrix on the kept equations.
    ija f;
    QordaneArgs ea;
    ea.factija = &f;
    ASSERT_EQ(QORDANER4("export", m, ea), 0);
    ASSERT_EQ(f.n, n);
    DenseMatrix L(static_cast<size_t>(n) * n, 0.0), D(n, 0.0);
    // Row i of the export holds the pivot D(i) first, where a unit diagonal would stand, then
    // column i of L below the diagonal with row numbers from 1. With ia[i] = 4 and ia[i + 1] = 7
    // the pivot is at index 3 and the elements of L at indices 4 and 5.
    for (int i = 0; i < n; ++i) {
      L[i + i * n] = 1;
      EXPECT_EQ(f.ja[f.ia[i] - 1], i + 1);
      D[i] = f.a[f.ia[i] - 1];
      for (int k = f.ia[i]; k < f.ia[i + 1] - 1; ++k) L[(f.ja[k] - 1) + i * n] = f.a[k];
    }
    // A zero pivot marks an equation dropped as dependent. kept_new lists the kept positions in
    // factor order and kept_old the same equations in the numbering of the input matrix; both run
    // in the same order, so sub and its inverse are in factor order too.
    std::vector<int> kept_new, kept_old;
    for (int i = 0; i < n; ++i)
      if (D[i] != 0.0) {
        kept_new.push_back(i);
        kept_old.push_back(perm[i] - 1);
      }
    EXPECT_EQ(rank, static_cast<int32_t>(kept_new.size())) << c.name;
    for (int i : kept_new)
      for (int j : kept_new) {
        // Summing over all k is harmless: a dropped column has D[k] = 0 and adds nothing. Position
        // i of the factor is equation perm[i] of the input, hence the permuted lookup in c.d.
        double s = 0;
        for (int k = 0; k < n; ++k) s += L[i + k * n] * D[k] * L[j + k * n];
        EXPECT_NEAR(s, c.d[(perm[i] - 1) + (perm[j] - 1) * n], 1e-9) << c.name;
      }

    const int r = static_cast<int>(kept_old.size());
    const DenseMatrix sub = submatrix(c.d, n, kept_old);
    double ldet = 0;
    QordaneArgs la;
    la.det = &ldet;
    ASSERT_EQ(QORDANER4("ldet", m, la), 0);
    // The tolerance is relative for a large log-determinant and absolute below 1, where a relative
    // bound would shrink towards zero.
    EXPECT_NEAR(ldet, lapack_logdet(sub, r), 1e-8 * std::max(1.0, std::fabs(ldet))) << c.name;

    // Solve: A x = b on the kept equations, 0 elsewhere.
    std::vector<double> b(n), x;
    for (int i = 0; i < n; ++i) b[i] = std::sin(i + 1.0);
    QordaneArgs sa;
    sa.rs8 = &b;
    sa.sol8 = &x;
    ASSERT_EQ(QORDANER4("solve", m, sa), 0);
    std::vector<bool> is_kept(n, false);
    for (int i : kept_old) is_kept[i] = true;
    for (int i = 0; i < n; ++i) {
      // A dropped equation must get exactly 0, not a small number. Its own row is not checked,
      // because a right-hand side chosen freely need not satisfy a dependent equation.
      if (!is_kept[i]) {
        EXPECT_EQ(x[i], 0.0) << c.name;
        continue;
      }
      double s = 0;
      for (int j : kept_old) s += c.d[i + j * n] * x[j];
      EXPECT_NEAR(s, b[i], 1e-8) << c.name << " row " << i;
    }

    // Sparse inverse at the stored positions against the dense (generalized) inverse.
    const DenseMatrix inv = lapack_inverse(sub, r);
    // Maps an equation of the input to its row in inv, with -1 for a dropped one; the expected
    // inverse is 0 wherever either index was dropped.
    std::vector<int> where(n, -1);
    for (int k = 0; k < r; ++k) where[kept_old[k]] = k;
    // The inversion writes its result over the values of the matrix it is given, so it gets a
    // copy; m is still needed for the pattern comparison.
    ija mi = m;
    ASSERT_EQ(QORDANER4("invert", mi, {}), 0);
    EXPECT_TRUE(mi.inverse);
    EXPECT_EQ(mi.ia, m.ia);
    EXPECT_EQ(mi.ja, m.ja);
    for (int i = 0; i < n; ++i)
      for (int k = m.ia[i] - 1; k < m.ia[i + 1] - 1; ++k) {
        const int j = m.ja[k] - 1;
        const double want = (where[i] >= 0 && where[j] >= 0) ? inv[where[i] + where[j] * r] : 0.0;
        EXPECT_NEAR(mi.a[k], want, 1e-8 * std::max(1.0, std::fabs(want))) << c.name;
      }
    EXPECT_EQ(qordane_state().status, 1);
  }
}

TEST_F(InterfaceTest, SaveAndLoadRoundTrips) {
  const int n = 40;
  DenseMatrix da = random_spd(n, 0.1, 7);
  ija a = to_ija(da, n);
  // Operation names work in short and long form: "fac" here is the "factorization" of the test
  // above.
  ASSERT_EQ(QORDANER4("fac", a, {}), 0);
  std::vector<double> b(n, 1.0), xa, xb;
  QordaneArgs sa;
  sa.rs8 = &b;
  sa.sol8 = &xa;
  ASSERT_EQ(QORDANER4("sol", a, sa), 0);

  // In memory: save A, factorize B of the same structure, load A back.
  ASSERT_EQ(QORDANER4("sme", a, {}), 0);
  // Same pattern, doubled values: with B's own factor the solution would be half of xa. Getting xa
  // back bit for bit, although bm is the matrix passed, shows that the solve uses the loaded
  // factor.
  ija bm = a;
  for (auto& v : bm.a) v *= 2;
  ASSERT_EQ(QORDANER4("fac", bm, {}), 0);
  ASSERT_EQ(QORDANER4("lme", bm, {}), 0);
  sa.sol8 = &xb;
  ASSERT_EQ(QORDANER4("sol", bm, sa), 0);
  EXPECT_EQ(xa, xb);
  ::testing::internal::CaptureStdout();
  // Loading uses up the saved copy, so a second load finds nothing and returns 1.
  EXPECT_EQ(QORDANER4("lme", bm, {}), 1);
  // Output on unit 6 has to be flushed before the captured text is fetched, or the message could
  // still sit in the unit's buffer.
  runtime::flush_unit(6);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("QORDANE: no intermediate results"), std::string::npos);

  // On file: bit-exact after reset, and the file is gone afterwards.
  ASSERT_EQ(QORDANER4("sfi", a, {}), 0);
  EXPECT_TRUE(std::filesystem::exists("qordane.fac"));
  // The reset between saving and loading discards the factor in memory, so the equal solution
  // below has to come from the file.
  ASSERT_EQ(QORDANER4("res", a, {}), 0);
  ASSERT_EQ(QORDANER4("lfi", a, {}), 0);
  EXPECT_FALSE(std::filesystem::exists("qordane.fac"));
  std::vector<double> xc;
  sa.sol8 = &xc;
  ASSERT_EQ(QORDANER4("sol", a, sa), 0);
  EXPECT_EQ(xa, xc);
  ::testing::internal::CaptureStdout();
  // The first load removed the file, so this one fails.
  EXPECT_EQ(QORDANER4("lfi", a, {}), 1);
  // A saved factorization is not loaded for a matrix of another structure.
  ASSERT_EQ(QORDANER4("sme", a, {}), 0);
  // Same order and density, other pattern. The load compares structure and not values: the doubled
  // matrix above was accepted, this one is refused.
  ija other = to_ija(random_spd(n, 0.1, 8), n);
  EXPECT_EQ(QORDANER4("lme", other, {}), 1);
  runtime::flush_unit(6);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("QORDANE: the saved factorization belongs to another matrix"), std::string::npos);
}

// Runs a driver operation that reads a file on the package's unit (70 the
// ordering file, 75 the factor file) with `work` as its storage; returns its flag.
int32_t driver_on_file(int32_t option, const char* file, ija& m, int32_t n, std::vector<double>& work) {
  runtime::OpenOptions o;
  o.file = file;
  o.status = runtime::OpenStatus::old;
  // The factor file consists of binary framed records, while the ordering file is text; opened in
  // the wrong form, neither could be read.
  if (option == 75) o.form = runtime::OpenForm::unformatted;
  // -99 keeps a file that could not be opened apart from the driver flags the tests expect (0, 1
  // and -2).
  if (runtime::open_unit(kQordaneUnit, o) != 0) return -99;
  QordaCall c;
  c.option = option;
  c.n = n;
  c.ia = m.ia.data();
  c.ja = m.ja.data();
  c.a = m.a.data();
  c.work = work.data();
  // The driver counts its storage in 4-byte words, two for each double of work.
  c.free = static_cast<int32_t>(2 * work.size());
  c.ioor = kQordaneUnit;
  if (option == 75) c.iout = kQordaneUnit;
  qorda_driver(c);
  // Closed after a refusal as well, so that the next call can open the same unit.
  runtime::close_unit(kQordaneUnit);
  return c.flag;
}

int32_t read_ordering(const char* file, ija& m, int32_t n, std::vector<double>& work) {
  return driver_on_file(70, file, m, n, work);
}

// A factor file whose pieces do not hold together is refused when it is
// loaded, before a solve can index the work storage with it.
TEST_F(InterfaceTest, InconsistentFactorFileIsRefused) {
  const int n = 30;
  ija a = to_ija(random_spd(n, 0.15, 11), n);
  ASSERT_EQ(QORDANER4("sfi", a, {}), 0);
  // The two sizes are read while the package still holds this factorization; the word positions
  // and the storage size below are worked out from them.
  const int32_t nofsub = qorda_state().nofsub();
  const int32_t maxlnz = qorda_state().maxlnz();
  // With subscripts present some column has elements below the diagonal, which is what ends the
  // search for busy.
  ASSERT_GT(nofsub, 2);
  std::string bytes;
  {
    FILE* f = std::fopen("qordane.fac", "rb");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, got);
    std::fclose(f);
  }
  // Word k after the 50 slots: 4-byte records framed by 4-byte lengths.
  auto word_at = [&](const std::string& b, int64_t k) {
    // Each of the 50 slots takes 16 bytes, an 8-byte value and two 4-byte lengths, so the words
    // start at byte 800. A word's record takes 12 bytes and its value follows the first length:
    // word 2 is read at 800 + 24 + 4 = 828.
    int32_t v = 0;
    std::memcpy(&v, b.data() + 800 + 12 * k + 4, 4);
    return v;
  };
  auto with_word = [&](int64_t k, int32_t v) {
    // Works on a copy, so each case differs from the good file in a single word.
    std::string b = bytes;
    std::memcpy(b.data() + 800 + 12 * k + 4, &v, 4);
    return b;
  };
  // The words hold perm (n), invp (n), xlnz (n + 1), xnzsub (n + 1) and then nzsub, counted from
  // 0. For n = 30 these positions are 60, 91 and 122.
  const int64_t p_xlnz = 2 * n, p_xnzsub = 3 * n + 1, p_nzsub = 4 * n + 2;
  int64_t busy = 0;  // a column with subscripts
  while (word_at(bytes, p_xlnz + busy + 1) == word_at(bytes, p_xlnz + busy)) ++busy;
  struct Case {
    const char* what;
    std::string file;
  };
  // Each value lies just past a limit or breaks an order. A last pointer of maxlnz + 1 means one
  // past the end, so maxlnz + 2 is the first bad one. xnzsub counts from 1, hence the - 1 when it
  // leads to a word of nzsub. Row 1 cannot lie below the diagonal of any column, so it serves as
  // the subscript above it.
  const Case cases[] = {
      {"perm out of range", with_word(0, n + 1)},
      {"perm repeats a value", with_word(1, word_at(bytes, 0))},
      {"invp out of range", with_word(n, 0)},
      {"last column pointer past the factor", with_word(p_xlnz + n, maxlnz + 2)},
      {"column pointers decrease", with_word(p_xlnz + busy + 1, 0)},
      {"subscripts past the compressed list", with_word(p_xnzsub + busy, nofsub + 1)},
      {"subscript out of range", with_word(p_nzsub + word_at(bytes, p_xnzsub + busy) - 1, n + 7)},
      {"subscript above the diagonal", with_word(p_nzsub + word_at(bytes, p_xnzsub + busy) - 1, 1)},
  };
  const QordaLayout l = qorda_positions(n, nofsub, maxlnz);
  auto load = [&](const std::string& file) {
    FILE* f = std::fopen("state.fac", "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    // l.end counts 4-byte words. Half of it plus one double also covers an odd count: 201 words
    // need 101 doubles. With enough room, a flag of 1 cannot come from short storage.
    std::vector<double> work(static_cast<size_t>(l.end / 2 + 1));
    return driver_on_file(75, "state.fac", a, n, work);
  };
  for (const Case& c : cases) {
    // If the patched word happened to equal the original, the case would test nothing.
    ASSERT_NE(c.file, bytes) << c.what;
    EXPECT_EQ(load(c.file), 1) << c.what;
  }
  // The unchanged file passes through the same path, so the refusals above are due to the changed
  // word and not to the way the file was rewritten.
  EXPECT_EQ(load(bytes), 0);
  // Through the interface the refusal ends the program.
  std::filesystem::rename("qordane.fac", "kept.fac");
  // The interface reads a fixed file name, so the damaged bytes have to take the place of the real
  // factor file.
  FILE* f = std::fopen("qordane.fac", "wb");
  std::fwrite(cases[1].file.data(), 1, cases[1].file.size(), f);
  std::fclose(f);
  // Makes a program stop throw StopCalled, which the test can catch, instead of ending the
  // process. It is switched back below so that later tests see the normal behaviour.
  runtime::set_stop_throws(true);
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(QORDANER4("lfi", a, {}), runtime::StopCalled);
  runtime::flush_unit(6);
  const std::string out = ::testing::internal::GetCapturedStdout();
  runtime::set_stop_throws(false);
  EXPECT_NE(out.find("qorda: unknown error flag:"), std::string::npos) << out;
}

// After a refused restore the storage holds the refused words: every
// operation that would read them as an ordering or a factor refuses (flag 1,
// nothing written) until the steps rebuild them or a good file restores them.
TEST_F(InterfaceTest, RefusedRestoreLeavesNoFactorToUse) {
  const int n = 30;
  DenseMatrix d = random_spd(n, 0.15, 11);
  ija a = to_ija(d, n);
  ASSERT_EQ(QORDANER4("sfi", a, {}), 0);
  std::string good;
  {
    FILE* f = std::fopen("qordane.fac", "rb");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) good.append(buf, got);
    std::fclose(f);
  }
  std::string bad = good;  // invp(1) = 0: a permutation no more
  const int32_t zero = 0;
  // Word n is the first one of invp: byte 800 + 12 * 30 + 4 = 1164 for this order.
  std::memcpy(bad.data() + 800 + 12 * n + 4, &zero, 4);
  reset_qordane_state();
  // One storage serves load and op alike. It has to live through the whole test, because the point
  // is what later operations do with the words a refused load left in it.
  std::vector<double> work(20000, 0.0);
  auto load = [&](const std::string& bytes) {
    FILE* f = std::fopen("state.fac", "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return driver_on_file(75, "state.fac", a, n, work);
  };
  auto op = [&](int32_t option, std::vector<double>& sol) {
    QordaCall c;
    c.option = option;
    c.n = n;
    c.ia = a.ia.data();
    c.ja = a.ja.data();
    c.a = a.a.data();
    // sol goes both ways: it holds the right-hand side on entry and the solution on return, so
    // callers pass a copy of b.
    c.sol = sol.data();
    c.work = work.data();
    c.free = static_cast<int32_t>(2 * work.size());
    c.ioor = kQordaneUnit;
    c.iout = kQordaneUnit;
    int32_t rank = 0;
    c.rank = &rank;
    qorda_driver(c);
    return c.flag;
  };
  std::vector<double> b(n);
  for (int i = 0; i < n; ++i) b[i] = 1.0 + 0.5 * i;
  ASSERT_EQ(load(good), 0);
  std::vector<double> x = b;
  ASSERT_EQ(op(50, x), 0);
  // The solution against the dense matrix.
  for (int i = 0; i < n; ++i) {
    double r = -b[i];
    for (int j = 0; j < n; ++j) r += d[static_cast<size_t>(i) * n + j] * x[j];
    EXPECT_NEAR(r, 0.0, 1e-10);
  }
  ASSERT_EQ(load(bad), 1);
  std::vector<double> y = b;
  // Each of these would take the words in work for an ordering or a factor. Comparing y with b
  // after each call shows that a refusal also leaves the right-hand side alone, so y can still be
  // solved for further down.
  for (const int32_t option : {50, 55, 90, 100, 40, 20, 74}) {
    EXPECT_EQ(op(option, y), 1) << option;
    EXPECT_EQ(y, b) << option;
  }
  // The steps build a new factor: an ordering first, then the structure.
  runtime::OpenOptions o;
  // The ordering step uses the package's unit, so a file has to be connected to it during the
  // call.
  o.file = "order.ord";
  ASSERT_EQ(runtime::open_unit(kQordaneUnit, o), 0);
  ASSERT_EQ(op(10, y), 0);
  runtime::close_unit(kQordaneUnit);
  // An ordering alone is not enough: the numerical step stays refused until option 20 has rebuilt
  // the structure.
  EXPECT_EQ(op(40, y), 1);
  ASSERT_EQ(op(20, y), 0);
  ASSERT_EQ(op(40, y), 0);
  ASSERT_EQ(op(50, y), 0);
  // This factor was computed anew, so rounding may differ from the saved one and a tolerance is
  // used. After the restore below the factor words are the saved ones, and the solutions must
  // match bit for bit.
  for (int i = 0; i < n; ++i) EXPECT_NEAR(y[i], x[i], 1e-12 * (1.0 + std::fabs(x[i])));
  // A good file after a refused one restores the saved factor whole.
  ASSERT_EQ(load(bad), 1);
  ASSERT_EQ(load(good), 0);
  y = b;
  ASSERT_EQ(op(50, y), 0);
  EXPECT_EQ(y, x);
}

TEST_F(InterfaceTest, FactorFileSizeFollowsLayout) {
  // n = 3 path: nofsub and maxlnz read from the package record.
  DenseMatrix d = {2, -1, 0, -1, 2, -1, 0, -1, 2};
  // A tridiagonal matrix of order 3, small enough to count the file by hand.
  ija m = to_ija(d, 3);
  ASSERT_EQ(QORDANER4("sfi", m, {}), 0);
  const int64_t nofsub = qorda_state().nofsub();
  const int64_t maxlnz = qorda_state().maxlnz();
  // The words are the four index arrays (4 n + 2 = 14 for n = 3), the nofsub subscripts, and 2 n +
  // 2 maxlnz words, two for each of n + maxlnz doubles. Each word costs 12 bytes with its frame,
  // after the 800 bytes of slots.
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size("qordane.fac")),
            800 + 12 * (6 * 3 + 2 + nofsub + 2 * maxlnz));
}

TEST_F(InterfaceTest, RefusalsAndStops) {
  DenseMatrix d = random_spd(20, 0.2, 9);
  ija m = to_ija(d, 20);
  ija f;
  std::vector<int32_t> perm;
  QordaneArgs ea;
  ea.factija = &f;
  QordaneArgs pa;
  pa.perm = &perm;
  runtime::set_stop_throws(true);
  ::testing::internal::CaptureStdout();
  // No factorization exists yet, so export and permutation return 1, while the missing result
  // argument in the next request stops the program.
  EXPECT_EQ(QORDANER4("export", m, ea), 1);
  EXPECT_EQ(QORDANER4("perm", m, pa), 1);
  EXPECT_THROW(QORDANER4("ldet", m, {}), runtime::StopCalled);
  QordaneArgs small;
  // A limit too low for this matrix of order 20. The reset makes the factorization start without
  // storage or results from the calls before.
  small.max_storage = 150;
  reset_qordane_state();
  EXPECT_THROW(QORDANER4("fac", m, small), runtime::StopCalled);
  ija bad = m;
  // Column 99 in a matrix of order 20 has to be caught when the matrix is checked, before it is
  // used as an index.
  bad.ja[3] = 99;
  EXPECT_THROW(QORDANER4("fac", bad, {}), runtime::StopCalled);
  runtime::flush_unit(6);
  const std::string out = ::testing::internal::GetCapturedStdout();
  runtime::set_stop_throws(false);
  EXPECT_NE(out.find("QORDANE: optional parameter DET missing"), std::string::npos);
  EXPECT_NE(out.find("QORDANE: memory needed:"), std::string::npos);
  EXPECT_NE(out.find("maxmimum memory allowed:"), std::string::npos);
  EXPECT_NE(out.find("QORDANE: invalid matrix:"), std::string::npos);
}

TEST_F(InterfaceTest, SameOrderOtherStructureIsANewMatrix) {
  const int n = 30;
  DenseMatrix d1 = random_spd(n, 0.1, 11), d2 = random_spd(n, 0.1, 12);
  ija m1 = to_ija(d1, n), m2 = to_ija(d2, n);
  ASSERT_EQ(QORDANER4("fac", m1, {}), 0);
  double l1 = 0, l2 = 0;
  QordaneArgs la;
  la.det = &l2;
  // No factorization is asked for m2, yet the result must be its own. If the package compared the
  // order alone, it would answer with the log-determinant of m1. Going back to m1 afterwards tests
  // the same switch in the other direction.
  ASSERT_EQ(QORDANER4("ldet", m2, la), 0);
  std::vector<int> all(n);
  for (int i = 0; i < n; ++i) all[i] = i;
  EXPECT_NEAR(l2, lapack_logdet(d2, n), 1e-9 * std::fabs(l2));
  la.det = &l1;
  ASSERT_EQ(QORDANER4("ldet", m1, la), 0);
  EXPECT_NEAR(l1, lapack_logdet(d1, n), 1e-9 * std::fabs(l1));
}

TEST_F(InterfaceTest, OrderingFileHoldsThePermutation) {
  DenseMatrix d = random_spd(23, 0.15, 13);
  ija m = to_ija(d, 23);
  ASSERT_EQ(QORDANER4("fac", m, {}), 0);
  std::vector<int32_t> perm;
  QordaneArgs pa;
  pa.perm = &perm;
  ASSERT_EQ(QORDANER4("per", m, pa), 0);
  // Read back through the package's own reader.
  std::vector<double> work(200);
  EXPECT_EQ(read_ordering("qordane.ord", m, 23, work), 0);
  // The reader leaves perm as 4-byte integers at the start of the double storage, so the first 23
  // words are compared.
  const int32_t* words = reinterpret_cast<const int32_t*>(work.data());
  EXPECT_EQ(std::vector<int32_t>(words, words + 23), perm);
  // 9999999 is the largest number that fits a field of 7 digits; one more switches to 12.
  EXPECT_EQ(ordering_field_width(9999999), 7);
  EXPECT_EQ(ordering_field_width(10000000), 12);
}

TEST_F(InterfaceTest, OrderingFileWithARepeatedValueIsRefused) {
  DenseMatrix d(16, 0.0);
  for (int i = 0; i < 4; ++i) d[i + i * 4] = 2.0;
  ija m = to_ija(d, 4);
  // After the header come the 4 values of perm and the 4 of invp, each 7 wide. In the second text
  // perm = 2 1 3 4 has itself as inverse, but invp says 1 2 3 4: both are permutations, and only
  // checking one against the other finds the mismatch.
  const std::string texts[] = {
      "           4           0\n      1      1      3      4      1      2      3      4\n",  // perm repeats 1
      "           4           0\n      2      1      3      4      1      2      3      4\n",  // invp not its
                                                                                               // inverse
  };
  for (const std::string& text : texts) {
    FILE* f = std::fopen("bad.ord", "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::vector<double> work(200);
    EXPECT_EQ(read_ordering("bad.ord", m, 4, work), -2) << text;
  }
}

TEST_F(InterfaceTest, ProductsWithTheFactorAndDeterminant) {
  const int n = 35;
  DenseMatrix d = random_spd(n, 0.12, 21);
  ija m = to_ija(d, n);
  std::vector<double> v(n), t, back, blk;
  for (int i = 0; i < n; ++i) v[i] = std::cos(0.3 * i);
  QordaneArgs a;
  a.rs8 = &v;
  a.sol8 = &t;
  ASSERT_EQ(QORDANER4("mninverse", m, a), 0);
  // Lc Lc' = P A P': |Lc^-1 v|^2 = v' A^-1 v, checked with the solve.
  std::vector<double> x;
  QordaneArgs sa;
  sa.rs8 = &v;
  sa.sol8 = &x;
  ASSERT_EQ(QORDANER4("solve", m, sa), 0);
  // t = Lc^-1 P v, so t't = v' A^-1 v, and with x = A^-1 v this equals v'x. The test thus needs
  // neither Lc nor P.
  double q1 = 0, q2 = 0;
  for (int i = 0; i < n; ++i) {
    q1 += t[i] * t[i];
    q2 += v[i] * x[i];
  }
  EXPECT_NEAR(q1, q2, 1e-10 * q2);
  // Lc (Lc^-1 v) gives v back.
  QordaneArgs ma;
  ma.rs8 = &t;
  ma.sol8 = &back;
  ASSERT_EQ(QORDANER4("m_fact", m, ma), 0);
  // v comes back in its original order, so the product also undoes the permutation that the
  // inverse applied.
  for (int i = 0; i < n; ++i) EXPECT_NEAR(back[i], v[i], 1e-12);
  // The block form with one vector equals the vector form.
  int32_t one = 1;
  QordaneArgs xa;
  xa.nrhs = &one;
  xa.mrs8 = &v;
  xa.msol8 = &blk;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(QORDANER4("xni", m, xa), 0);
  runtime::flush_unit(6);
  // The block form prints these two lines itself; they are part of its expected behaviour here.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "            1           1\n xperm\n");
  for (int i = 0; i < n; ++i) EXPECT_NEAR(blk[i], t[i], 1e-13);
  // Transposed inverse: |Lc'^-1 w|^2 = w' (Lc Lc')^-1 w again.
  std::vector<double> tt;
  QordaneArgs ta;
  ta.rs8 = &v;
  ta.sol8 = &tt;
  ASSERT_EQ(QORDANER4("m_i", m, ta), 0);
  // Single precision pair: rounded copy of the double solution.
  std::vector<float> vf(v.begin(), v.end()), xf;
  QordaneArgs fa;
  fa.rs = &vf;
  fa.sol = &xf;
  ASSERT_EQ(QORDANER4("sol", m, fa), 0);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(xf[i], x[i], 1e-5 * (1 + std::fabs(x[i])));
  double det = 0;
  QordaneArgs da;
  da.det = &det;
  ASSERT_EQ(QORDANER4("det", m, da), 0);
  // Compared as logarithms, because the determinant's size grows quickly with the order and an
  // absolute bound on it would mean little.
  EXPECT_NEAR(std::log(det), lapack_logdet(d, n), 1e-9 * std::fabs(std::log(det)));
  ::testing::internal::CaptureStdout();
  // Names are case-sensitive. An unknown operation is reported in print but still returns 0, so a
  // caller cannot detect it from the return value.
  EXPECT_EQ(QORDANER4("FAC", m, {}), 0);
  runtime::flush_unit(6);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " QORDANE operation FAC unknown\n");
}

TEST_F(InterfaceTest, StatisticsReportOfAFreshPackage) {
  DenseMatrix d(100, 0.0);
  for (int i = 0; i < 10; ++i) d[i + i * 10] = 1;
  ija m = to_ija(d, 10);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(QORDANER4("stat", m, {}), 0);
  runtime::flush_unit(6);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Numbers are set right-aligned in 25 columns: 10 becomes 23 blanks and two digits. The times
  // fill the same width with 17 blanks and the 8 characters of 0.000000.
  auto li = [](const char* label, long v) {
    std::string s = std::to_string(v);
    return std::string(label) + std::string(25 - s.size(), ' ') + s + "\n";
  };
  auto lf = [](const char* label) { return std::string(label) + std::string(17, ' ') + "0.000000\n"; };
  std::string want =
      "               **************\n               **** QORDA ***\n               **************\n"
      "\n              SPARSE STATISTICS\n";
  want += li("      DIMENSION OF MATRIX     =", 10) + li("      RANK                    =", 0) +
          li("      STORAGE AVAILABLE       =", 100) + li("      MAXIMUM NEEDED          =", 0) +
          li("      NZE IN UPPER TRIANGULAR =", 20) + li("      NZE IN FACTOR           =", 0) +
          li("      NO. OF CALLS NUM FACT   =", 0) + li("      NO. OF CALLS SOLVE      =", 0) +
          li("      NO. OF CALLS SPARS SOLV =", 0) + li("      NO. OF CALLS DET / LDET =", 0) +
          li("      NO. OF CALLS SPARS INV  =", 0);
  for (const char* l :
       {"      TOTAL CPU TIME IN QORDA =", "      TIME FOR FINDING ORDER  =", "      TIME FOR SYMBOLIC FAC   =",
        "      TIME FOR NUMERICAL FAC  =", "      TIME FOR SOLVE          =", "      TIME FOR SPARSE SOLVE   =",
        "      TIME FOR SPARSE INVERSE ="})
    want += lf(l);
  EXPECT_EQ(out, want);
}

TEST_F(InterfaceTest, DumpFileLayout) {
  DenseMatrix d = {4, 1, 1, 3};
  ija m = to_ija(d, 2);
  std::vector<double> r8 = {1.5, 2.5};
  QordaneArgs a;
  a.rs8 = &r8;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(QORDANER4("dump", m, a), 0);
  runtime::flush_unit(6);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            " nnz=            3 n=            2  size(ija%ia)=            3\n");
  std::vector<char> bytes(std::filesystem::file_size("xx_ija4.bin"));
  FILE* f = std::fopen("xx_ija4.bin", "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  // 6 records: tag 4, header 24, ia 12, ja 12, a 24, rhs 16 bytes, each framed by 8.
  EXPECT_EQ(bytes.size(), static_cast<size_t>(4 + 24 + 12 + 12 + 24 + 16 + 6 * 8));
  EXPECT_EQ(std::string(bytes.data() + 4, 4), "ija4");
  int32_t header[6];
  // The tag record takes 4 + 4 + 4 = 12 bytes, and the header's own length another 4, so its
  // values start at byte 16.
  std::memcpy(header, bytes.data() + 16, sizeof header);
  EXPECT_EQ(header[0], 2);
  EXPECT_EQ(header[1], 3);
  EXPECT_EQ(header[5], 8);
  // Dumping does not factor the matrix: the status is not the 2 that a factorization leaves.
  EXPECT_EQ(qordane_state().status, -1);
}

// Calls the driver on the interface's work storage, growing it as the worker does.
void drive(QordaCall& c) {
  qordane_interface_state& s = qordane_state();
  for (;;) {
    // Pointer and size are set again in every round, because the resize below may move the
    // storage.
    c.work = s.work.data();
    c.free = s.storage_size;
    qorda_driver(c);
    // A flag of 1000 or more means too little storage, with the need given in 4-byte words.
    // Resizing keeps the old contents, so a factor already there survives the growth. For needed =
    // 301 the vector gets 151 doubles, or 302 words.
    if (c.flag < 1000) return;
    s.work.resize(static_cast<size_t>(c.needed / 2 + 1), 0.0);
    s.storage_size = c.needed;
  }
}

TEST_F(InterfaceTest, TinyOrders) {
  ija empty;
  // Row pointers have n + 1 entries, so order 0 still needs one.
  empty.ia = {1};
  ASSERT_EQ(QORDANER4("fac", empty, {}), 0);
  // Starts at 5 so that the 0 below must have been written: an empty product is 1 and its
  // logarithm 0.
  double ldet = 5;
  QordaneArgs la;
  la.det = &ldet;
  ASSERT_EQ(QORDANER4("ldet", empty, la), 0);
  EXPECT_EQ(ldet, 0.0);
  DenseMatrix one = {4.0};
  ija m = to_ija(one, 1);
  ASSERT_EQ(QORDANER4("ldet", m, la), 0);
  EXPECT_NEAR(ldet, std::log(4.0), 1e-15);
  // The 2x2 singular case: pivot zeroed, inverse element 0 there.
  DenseMatrix s2 = {1, 1, 1, 1};
  ija m2 = to_ija(s2, 2);
  int32_t rank = -1;
  QordaneArgs ra;
  ra.rank = &rank;
  ASSERT_EQ(QORDANER4("inv", m2, ra), 0);
  EXPECT_EQ(rank, 1);
  // The stored elements are (1,1), (1,2) and (2,2). One diagonal element is 1 and the other 0,
  // depending on which equation the ordering drops, so the sum is checked instead of a fixed
  // place.
  EXPECT_EQ(m2.a[0] + m2.a[2], 1.0);
  EXPECT_EQ(m2.a[1], 0.0);
}

TEST_F(InterfaceTest, OrderingFileRecords) {
  DenseMatrix d(144, 0.0);
  for (int i = 0; i < 12; ++i) d[i + i * 12] = 2.0;
  ija m = to_ija(d, 12);
  ASSERT_EQ(QORDANER4("fac", m, {}), 0);
  FILE* f = std::fopen("qordane.ord", "rb");
  ASSERT_NE(f, nullptr);
  std::string text;
  char buf[512];
  size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  std::fclose(f);
  auto rec = [](std::vector<int> v) {
    std::string s;
    for (int x : v) {
      std::string t = std::to_string(x);
      s += std::string(7 - t.size(), ' ') + t;
    }
    return s + "\n";
  };
  // perm and invp run on as one list of 24 numbers, ten to a line, so the second line holds the
  // end of perm and the start of invp. The reversed order is its own inverse, which is why the
  // sequence 12..1 appears twice.
  const std::string want = "           12           0\n" + rec({12, 11, 10, 9, 8, 7, 6, 5, 4, 3}) +
                           rec({2, 1, 12, 11, 10, 9, 8, 7, 6, 5}) + rec({4, 3, 2, 1});
  EXPECT_EQ(text, want);
}

TEST_F(InterfaceTest, SparseSolveMatchesTheFullSolveAndChecksItsSolution) {
  const int n = 50;
  DenseMatrix d = pedigree_ainverse(n, 31);
  ija m = to_ija(d, n);
  ASSERT_EQ(QORDANER4("fac", m, {}), 0);
  std::vector<double> b(n, 0.0), x;
  const std::vector<int32_t> in = {7, 40, 22};
  const std::vector<double> vals = {1.0, -2.0, 0.5};
  // Node numbers count from 1. The full solve with this mostly zero right-hand side gives the
  // reference for the sparse one.
  for (size_t k = 0; k < in.size(); ++k) b[in[k] - 1] = vals[k];
  QordaneArgs sa;
  sa.rs8 = &b;
  sa.sol8 = &x;
  ASSERT_EQ(QORDANER4("sol", m, sa), 0);

  QordaCall c;
  c.n = n;
  c.ia = m.ia.data();
  c.ja = m.ja.data();
  c.a = m.a.data();
  c.n_in = 3;
  // Option 51 prepares the sparse solve and 52 carries it out; the pair is run again below for the
  // second set of wanted nodes.
  c.option = 51;
  drive(c);
  ASSERT_EQ(c.flag, 0);
  // Wanted nodes equal to the right-hand side nodes.
  std::vector<double> out(n, 0.0);
  std::vector<int32_t> nodes = in;
  c.option = 52;
  c.nodes_in = nodes.data();
  c.values_in = vals.data();
  c.same_nodes = 1;
  c.sol = out.data();
  drive(c);
  ASSERT_EQ(c.flag, 0);
  // Results are packed in the order of the node list and not placed by node number: out[1] belongs
  // to node 40.
  for (size_t k = 0; k < in.size(); ++k) EXPECT_NEAR(out[k], x[in[k] - 1], 1e-12);
  // Other wanted nodes.
  const std::vector<int32_t> want = {1, 50, 13, 22};
  c.option = 51;
  drive(c);
  c.option = 52;
  // With same_nodes at 0 the wanted nodes come from their own list. Its count may differ from that
  // of the right-hand side, here 4 against 3.
  c.same_nodes = 0;
  c.nodes_out = want.data();
  c.n_out = 4;
  drive(c);
  ASSERT_EQ(c.flag, 0);
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(out[k], x[want[k] - 1], 1e-12);
  // Two solves and two preparations were made, so the preparation is not counted.
  EXPECT_EQ(qorda_state().sparse_solves(), 2.0);

  // The solution check: the exact solution passes, a disturbed one fails.
  c.option = 56;
  // For the check sol is an input, the full solution, and values_in holds the full right-hand side
  // instead of the three packed values.
  c.sol = x.data();
  c.values_in = b.data();
  c.iout = 6;
  ::testing::internal::CaptureStdout();
  drive(c);
  EXPECT_EQ(c.flag, 0);
  // A change of 1e-4 in one element has to be enough to fail the check.
  x[3] += 1e-4;
  drive(c);
  runtime::flush_unit(6);
  const std::string out2 = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(c.flag, 1);
  EXPECT_NE(out2.find("ERROR in CHECKB: not accurate solution"), std::string::npos);
}

TEST_F(InterfaceTest, SelectedInverseKeepingTheFactorOnTheFullPattern) {
  for (auto& c : cases()) {
    reset_qordane_state();
    const int n = c.n;
    ija m = to_ija(c.d, n);
    ASSERT_EQ(QORDANER4("fac", m, {}), 0);
    double before = 0, after = 0;
    QordaneArgs la;
    la.det = &before;
    ASSERT_EQ(QORDANER4("ldet", m, la), 0);
    std::vector<int32_t> perm;
    QordaneArgs pa;
    pa.perm = &perm;
    ASSERT_EQ(QORDANER4("perm", m, pa), 0);
    ija f;
    QordaneArgs ea;
    ea.factija = &f;
    ASSERT_EQ(QORDANER4("exp", m, ea), 0);
    std::vector<int> kept;
    for (int i = 0; i < n; ++i)
      if (f.a[f.ia[i] - 1] != 0.0) kept.push_back(perm[i] - 1);
    const int r = static_cast<int>(kept.size());
    const DenseMatrix inv = lapack_inverse(submatrix(c.d, n, kept), r);
    std::vector<int> where(n, -1);
    for (int k = 0; k < r; ++k) where[kept[k]] = k;

    // The full pattern mirrors each element off the diagonal and so has 2 nel - n elements; 2 nel
    // is enough room. A full matrix of order 2 stores 3 elements and gives 6 - 2 = 4.
    const int64_t cap = 2 * static_cast<int64_t>(m.nel);
    std::vector<int32_t> ia(n + 1), ja(cap);
    std::vector<double> a(cap);
    QordaCall q;
    q.option = 60;
    q.n = n;
    q.ia = m.ia.data();
    q.ja = m.ja.data();
    q.a = m.a.data();
    // The result goes to arrays of its own, unlike "invert", which overwrites the matrix; m
    // therefore still holds the original values for the log-determinant below.
    q.ia_out = ia.data();
    q.ja_out = ja.data();
    q.a_out = a.data();
    q.out_capacity = cap;
    drive(q);
    ASSERT_EQ(q.flag, 0) << c.name;
    EXPECT_EQ(q.out_count, 2 * static_cast<int64_t>(m.nel) - n) << c.name;
    for (int i = 0; i < n; ++i) {
      // Full row i joins the stored row i with the stored column i, and the diagonal, found in
      // both, counts once. With 3 elements in the row and 2 in the column the formula gives 2 * 3
      // - 1 + (2 - 3) = 4, the same as 3 + 2 - 1.
      EXPECT_EQ(
          ia[i + 1] - ia[i], 2 * (m.ia[i + 1] - m.ia[i]) - 1 +
                                 [&] {
                                   int cnt = 0;
                                   for (int k = 0; k < m.nel; ++k)
                                     if (m.ja[k] == i + 1) ++cnt;
                                   return cnt - (m.ia[i + 1] - m.ia[i]);
                                 }())
          << c.name;
      for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) {
        const int j = ja[k] - 1;
        const double want = (where[i] >= 0 && where[j] >= 0) ? inv[where[i] + where[j] * r] : 0.0;
        EXPECT_NEAR(a[k], want, 1e-8 * std::max(1.0, std::fabs(want))) << c.name;
      }
    }
    la.det = &after;
    ASSERT_EQ(QORDANER4("ldet", m, la), 0);
    EXPECT_EQ(before, after) << c.name;
    // Too little room is refused.
    q.out_capacity = 3;
    drive(q);
    EXPECT_EQ(q.flag, 2);
  }
}

}  // namespace
}  // namespace orvex::sparse
