// The task driver through both entries (4- and 8-byte row pointers): chains
// against the steps called directly and against dense solves, the rule table
// of statuses and status words, the report lines byte for byte, the stop of a
// negative verbosity, the caller's order, and the constraint and copy entries
// against dense emptying of rows and columns.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "snll_test_util.h"
#include "supernodal/ordering_step.h"
#include "supernodal/selected_inverse.h"
#include "supernodal/vurl_numeric.h"
#include "supernodal/vurl_solve.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"
#include "supernodal/vurlpak.h"

namespace orvex::supernodal {
namespace {

using testing::SymMatrix;

// One matrix with both forms of its row pointers.
struct Problem {
  // Uses one-based row pointers and columns: row i of the zero-based loops occupies ja[ia[i] - 1]
  // up to ja[ia[i + 1] - 2], and only the upper triangle is stored. The dense member holds the
  // full square for the reference solves.
  SymMatrix m;
  // The same pointers as m.ia widened to 8 bytes. Typed tests read one array or the other
  // depending on their index width, so a test that alters a pointer must alter both.
  std::vector<int64_t> ia8;
};

// The edge pattern comes from seed and the values from seed + 1, so the same arguments give the
// same matrix in both width instantiations and bitwise comparisons stay repeatable.
Problem make_problem(int32_t n, double density, unsigned seed) {
  Problem p;
  p.m = testing::random_spd(n, testing::random_edges(n, density, seed), seed + 1);
  p.ia8.assign(p.m.ia.begin(), p.m.ia.end());
  return p;
}

// The arguments of one call in either width, built from a problem.
template <class Index>
BasicVurlpakArgs<Index> matrix_args(Problem& p, const int32_t& n, std::vector<double>& a) {
  // The result holds a pointer to n and views of p and a, not copies. All three must outlive the
  // call, and n must be a named variable because a temporary bound to the reference would be gone
  // before the task runs. Tasks that write values write into a.
  BasicVurlpakArgs<Index> g;
  g.n = &n;
  if constexpr (sizeof(Index) == 8) {
    g.ia = p.ia8;
  } else {
    g.ia = p.m.ia;
  }
  g.ja = p.m.ja;
  g.a = a;
  return g;
}

// Runs one task through the entry of the given width.
template <class Index>
int32_t run(int64_t task, BasicVurlpakArgs<Index> g) {
  // The start value is none of the statuses the tests expect, so a task that never writes its
  // status cannot pass for a success. The struct came in by value, so pointing it at this local
  // leaves the caller's arguments as they were.
  int32_t status = -99;
  g.status = &status;
  if constexpr (sizeof(Index) == 8) {
    VURLPAK(task, g);
  } else {
    // The 4-byte entry takes a 4-byte task code. The cast loses nothing here, since the codes in
    // these tests run from -1 to 1000.
    VURLPAK(static_cast<int32_t>(task), g);
  }
  return status;
}

// Dense solve of the full symmetric matrix (Cholesky, column major).
std::vector<double> dense_cholesky_solve(const SymMatrix& m, std::vector<double> b) {
  // Reference solver that shares no code with the library. Entry (i, j) sits at j * n + i, and
  // only the lower triangle of the dense copy is read. The matrix must be positive definite
  // because each pivot goes through a square root. For the rows (4 2), (2 5) the factor is 2, then
  // 2 / 2 = 1, then sqrt(5 - 1) = 2.
  const int32_t n = m.n;
  std::vector<double> L(m.dense);
  for (int32_t j = 0; j < n; ++j) {
    double d = L[static_cast<size_t>(j) * n + j];
    // Removes the squares of row j's entries in the finished columns, so d is the pivot left after
    // eliminating columns 0 to j - 1. Columns must therefore be completed from left to right.
    for (int32_t k = 0; k < j; ++k) d -= L[static_cast<size_t>(k) * n + j] * L[static_cast<size_t>(k) * n + j];
    d = std::sqrt(d);
    L[static_cast<size_t>(j) * n + j] = d;
    for (int32_t i = j + 1; i < n; ++i) {
      double v = L[static_cast<size_t>(j) * n + i];
      for (int32_t k = 0; k < j; ++k) v -= L[static_cast<size_t>(k) * n + i] * L[static_cast<size_t>(k) * n + j];
      L[static_cast<size_t>(j) * n + i] = v / d;
    }
  }
  // Forward substitution in place: b[k] for k < i already holds the intermediate solution when row
  // i uses it.
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t k = 0; k < i; ++k) b[i] -= L[static_cast<size_t>(k) * n + i] * b[k];
    b[i] /= L[static_cast<size_t>(i) * n + i];
  }
  // Backward substitution with the transpose: entry (i, k) of L' is entry (k, i) of L, hence the
  // index i * n + k. The loop runs down so that b[k] for k > i is final before it is used.
  for (int32_t i = n - 1; i >= 0; --i) {
    for (int32_t k = i + 1; k < n; ++k) b[i] -= L[static_cast<size_t>(i) * n + k] * b[k];
    b[i] /= L[static_cast<size_t>(i) * n + i];
  }
  return b;
}

// A right-hand side without randomness and with both signs on longer vectors: entry 0 is 1.0,
// entry 10 is 1 + 2.5 - 1 = 2.5, entries up to 28 are positive and those from 29 on are negative.
std::vector<double> ramp(int32_t n) {
  std::vector<double> b(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) b[i] = 1.0 + 0.25 * i - 0.01 * i * i;
  return b;
}

// Largest absolute difference over the length of x; y must be at least as long. Empty vectors give
// 0.
double max_diff(const std::vector<double>& x, const std::vector<double>& y) {
  double d = 0.0;
  for (size_t i = 0; i < x.size(); ++i) d = std::max(d, std::fabs(x[i] - y[i]));
  return d;
}

// The driver keeps its results in one module-wide state, so a test would otherwise start from the
// factor and parameters left by the previous one. Resetting on both sides also protects the plain
// tests further down, which do not use this fixture.
template <class Index>
class Vurlpak : public ::testing::Test {
 protected:
  void SetUp() override { reset_vurl_module_state(); }
  void TearDown() override { reset_vurl_module_state(); }
};
using Widths = ::testing::Types<int32_t, int64_t>;
// Instantiates each typed test twice, once with 4-byte and once with 8-byte row pointers, with the
// same expectations for both.
TYPED_TEST_SUITE(Vurlpak, Widths);

// One call of task 50 on a fresh state orders, analyses, factorizes and
// solves: the same bits as the steps called one by one, and the dense solve.
TYPED_TEST(Vurlpak, SolveChainEqualsTheStepsAndTheDenseSolve) {
  Problem p = make_problem(60, 0.08, 7);
  const int32_t n = p.m.n;
  std::vector<double> a = p.m.a;
  const std::vector<double> b = ramp(n);
  std::vector<double> x(static_cast<size_t>(n), 0.0);
  int32_t rank = -1;
  BasicVurlpakArgs<TypeParam> g = matrix_args<TypeParam>(p, n, a);
  g.rhs = b;
  g.sol = x;
  g.unit_or_rank = &rank;
  ASSERT_EQ(run<TypeParam>(50, g), 0);
  EXPECT_EQ(vurl_module_state().IPARM(1), STAT_FAC);
  EXPECT_EQ(rank, n);
  EXPECT_LT(max_diff(x, dense_cholesky_solve(p.m, b)), 1e-10);

  // The direct steps must begin from the same fresh state as the chain did. Otherwise they would
  // meet the finished factor of the first half, and the comparison would prove nothing about the
  // chain.
  reset_vurl_module_state();
  vurl_first_call_reset();
  int32_t status = -1, rank2 = 0;
  // The steps are called with the 4-byte pointers in both instantiations, so the 8-byte run also
  // checks that the wide entry reaches the same result as the narrow routines. The order of the
  // calls is fixed: each one builds on what the previous one left in the module state.
  vurl_order(n, p.m.ia.data(), p.m.ja.data(), 1, status);
  ASSERT_EQ(status, 0);
  vurl_symbolic(n, p.m.ia.data(), p.m.ja.data(), status);
  ASSERT_EQ(status, 0);
  vurl_numeric(n, p.m.ia.data(), p.m.ja.data(), p.m.a.data(), rank2, status);
  ASSERT_EQ(status, 0);
  std::vector<double> y(static_cast<size_t>(n), 0.0);
  // No matrix is passed because the solve works from the factor held in the module state.
  vurl_solve(b, y, status);
  ASSERT_EQ(status, 0);
  // Compared without a tolerance: the chain has to perform the same arithmetic in the same order
  // as the separate calls, not merely come close.
  EXPECT_EQ(x, y);
}

// Arguments of a rule case, named by bits.
enum ArgBits : unsigned {
  // The bits are combined with | and read by ArgStore::args, which fills in the named arguments
  // and leaves the rest at their defaults, so a missing bit means a missing argument.
  kN = 1u << 0,
  kIa = 1u << 1,
  kJa = 1u << 2,
  kA = 1u << 3,
  kPerm = 1u << 4,
  kIperm = 1u << 5,
  kRhs = 1u << 6,
  kSol = 1u << 7,
  kDet = 1u << 8,
  kRank = 1u << 9,
  kSetc = 1u << 10,
  kGetc = 1u << 11,
  kCode = 1u << 12,
  kIval = 1u << 13,
  kState = 1u << 14,
  // One bit for three arguments: the number of right-hand sides and the blocks B and X.
  kBlocks = 1u << 15,
  // kMatrix is 1 + 2 + 4 = 7 and kAll is 15. Despite its name kAll covers just the matrix with its
  // values; right-hand sides, outputs, permutations and flags have to be added bit by bit.
  kMatrix = kN | kIa | kJa,
  kAll = kMatrix | kA,
};

// Storage of every argument a case may give, for one problem.
struct ArgStore {
  // The views made by args point into this object, so it has to outlive the call, and a vector
  // that is resized needs a new args call afterwards.
  Problem p;
  // Must stay declared after p: members are initialized in declaration order, and the initializer
  // of n reads p.m.n.
  int32_t n;
  std::vector<double> a, rhs, sol, B, X;
  std::vector<int32_t> perm, iperm, setc, getc;
  double det = 0.0;
  // rank serves two purposes, as the output of the rank task and as the unit number of the state
  // file tasks. The defaults code = 13 and ival = 1 write the value which that parameter has
  // anyway, so a case that sets them leaves later behaviour alone. nrhs must match the two columns
  // allotted to B and X.
  int32_t rank = 0, code = 13, ival = 1, nrhs = 2;
  vurl_state state;
  explicit ArgStore(Problem q) : p(std::move(q)), n(p.m.n) {
    a = p.m.a;
    rhs = ramp(n);
    sol.assign(static_cast<size_t>(n), 0.0);
    B.assign(static_cast<size_t>(n) * 2, 1.0);
    X.assign(static_cast<size_t>(n) * 2, 0.0);
    // The reversed order n, n - 1, ..., 1. A reversal is its own inverse, which is why the same
    // vector can serve as iperm on the next line.
    for (int32_t i = 0; i < n; ++i) perm.push_back(n - i);
    iperm = perm;
    // No flag is set, so a case with kSetc exercises the passing of constraints without emptying a
    // row. Tests that want real constraints set single entries first.
    setc.assign(static_cast<size_t>(n), kFalse);
    getc.assign(static_cast<size_t>(n), 7);
  }
  template <class Index>
  BasicVurlpakArgs<Index> args(unsigned bits, int32_t verbosity = 0) {
    // Starts from an empty argument set and adds one argument per bit. The row pointers are chosen
    // by Index, so one bit pattern describes the same case for both entries.
    BasicVurlpakArgs<Index> g;
    if (bits & kN) g.n = &n;
    if (bits & kIa) {
      if constexpr (sizeof(Index) == 8) {
        g.ia = p.ia8;
      } else {
        g.ia = p.m.ia;
      }
    }
    if (bits & kJa) g.ja = p.m.ja;
    if (bits & kA) g.a = a;
    if (bits & kPerm) g.perm = perm;
    if (bits & kIperm) g.iperm = iperm;
    if (bits & kRhs) g.rhs = rhs;
    if (bits & kSol) g.sol = sol;
    if (bits & kDet) g.det = &det;
    if (bits & kRank) g.unit_or_rank = &rank;
    if (bits & kSetc) g.setc = setc;
    if (bits & kGetc) g.getc = getc;
    if (bits & kCode) g.code = &code;
    if (bits & kIval) g.ivalue = &ival;
    if (bits & kState) g.state = &state;
    // Both blocks are n by 2 and contiguous, with one right-hand side per column. No layout flag
    // is passed, so these cases use the default layout.
    if (bits & kBlocks) {
      g.nrhs = &nrhs;
      g.B = runtime::MatrixRef<const double>(B.data(), n, 2);
      g.X = runtime::MatrixRef<double>(X.data(), n, 2);
    }
    g.verbosity = verbosity;
    return g;
  }
};

// Brings a fresh state to status word `word` through the driver (0: the
// process start, nothing run).
template <class Index>
void reach(ArgStore& s, int64_t word) {
  reset_vurl_module_state();
  // Picks the task whose success leaves the wanted word: 0 for 1, 10 for 10, 20 for 20, 40 for 30
  // and 61 for 40. A word without its own branch also gets 61; word 0 returns on the next line
  // before the task is used.
  const int64_t task = word == 1 ? 0 : word == 10 ? 10 : word == 20 ? 20 : word == 30 ? 40 : 61;
  if (word == 0) return;
  std::vector<double> a = s.a;  // task 61 overwrites the values
  BasicVurlpakArgs<Index> g = s.args<Index>(kAll);
  // Has to follow the args call, which points g.a at s.a. With the local copy in its place s.a
  // keeps the matrix, and the call under test can factorize from it even when the state was
  // brought to 40 by an inversion.
  g.a = a;
  // An ASSERT in a helper leaves just the helper. The calling test goes on, so a failure here
  // shows up first and the later mismatches follow from it.
  ASSERT_EQ(run<Index>(task, g), 0);
  ASSERT_EQ(vurl_module_state().IPARM(1), word);
}

// One row of the rule table: bring the state to before, run task with the arguments in bits, then
// compare the returned status and the status word. The words rise with the work done: 1
// initialized, 10 ordered, 20 symbolic structure, 30 factor, 40 inverse.
struct ParameterRuleCase {
  const char* what;
  int64_t before;  // status word before the call (0: process start)
  int64_t task;
  unsigned bits;
  int32_t status;
  int64_t after;  // status word after the call
};

// The statuses and status words of the rule tables, through both entries.
TYPED_TEST(Vurlpak, RuleTable) {
  // In these rows status 20 is a missing argument, 21 setc together with getc, 23 an unknown task,
  // and 3 a request for something the state does not have yet. A first call initializes before it
  // judges the task, so even a refused one ends at word 1. The numeric step at 30 without a ends
  // at 20 because the old factor is cleared before the arguments are checked, whereas an inversion
  // without a at 30 keeps its factor.
  const ParameterRuleCase cases[] = {
      {"first call clears nothing", 0, 1, 0, 0, 1},
      {"first call, numeric step without a", 0, 40, kMatrix, 20, 1},
      {"first call, solve without the matrix", 0, 50, kRhs | kSol, 20, 1},
      {"solve without sol", 1, 50, kAll | kRhs, 20, 1},
      {"unknown task 8", 30, 8, kAll, 23, 30},
      {"unknown task 9", 30, 9, 0, 23, 30},
      {"unknown task 13", 30, 13, 0, 23, 30},
      {"unknown task 57", 30, 57, 0, 23, 30},
      {"unknown task 99", 30, 99, 0, 23, 30},
      {"unknown task 101", 30, 101, 0, 23, 30},
      {"unknown task -1", 30, -1, 0, 23, 30},
      {"unknown task on a fresh state", 0, 8, 0, 23, 1},
      {"setc with getc, task 0", 30, 0, kSetc | kGetc, 21, 30},
      {"setc with getc, task 50", 30, 50, kAll | kRhs | kSol | kSetc | kGetc, 21, 30},
      {"setc with getc, first call", 0, 50, kSetc | kGetc, 21, 1},
      {"task 12 before any ordering", 0, 12, kPerm, 3, 1},
      {"task 12 before any ordering, iperm", 1, 12, kIperm, 3, 1},
      {"task 12 without arrays", 0, 12, 0, 0, 1},
      {"task 12 after ordering", 10, 12, kPerm | kIperm, 0, 10},
      {"task 7 below a factor", 20, 7, kN | kGetc, 3, 20},
      {"task 7 with a factor", 30, 7, kN | kGetc, 0, 30},
      {"task 7 without getc", 30, 7, kN, 20, 30},
      {"constraints on a fresh state", 0, 6, kN | kSetc, 3, 1},
      {"constraints on an ordered state", 10, 6, kN | kSetc, 3, 10},
      {"constraints on the symbolic structure", 20, 6, kN | kSetc, 0, 20},
      {"constraints on a factor", 30, 6, kN | kSetc, 0, 30},
      {"constraints without n", 30, 6, kSetc, 20, 30},
      {"set a parameter", 1, 2, kCode | kIval, 0, 1},
      {"set without a value", 1, 2, kCode, 20, 1},
      {"set without a code", 1, 2, kIval, 20, 1},
      {"get without an output", 1, 3, kCode, 20, 1},
      {"get a parameter", 30, 3, kCode | kIval, 0, 30},
      {"set all without arrays", 30, 4, 0, 0, 30},
      {"get all without arrays", 30, 5, 0, 0, 30},
      {"ordering again at status 10", 10, 10, kMatrix, 0, 10},
      {"ordering at status 30 resets", 30, 10, kMatrix, 0, 10},
      {"ordering at status 40 resets", 40, 10, kMatrix, 0, 10},
      {"ordering without ja", 1, 10, kN | kIa, 20, 1},
      {"caller's order without n", 1, 11, kPerm | kIperm, 20, 1},
      {"caller's order without iperm", 1, 11, kMatrix | kPerm, 20, 1},
      {"caller's order", 1, 11, kMatrix | kPerm | kIperm, 0, 10},
      {"caller's order at status 10 orders nothing", 10, 11, kMatrix | kPerm | kIperm, 0, 10},
      {"symbolic step", 10, 20, kMatrix, 0, 20},
      {"symbolic step again", 20, 20, kMatrix, 0, 20},
      {"symbolic step at status 30 resets", 30, 20, kMatrix, 0, 20},
      {"numeric step at status 20", 20, 40, kAll, 0, 30},
      {"numeric step at 30 without a clears first", 30, 40, kMatrix, 20, 20},
      {"numeric step at 30 refactors", 30, 40, kAll, 0, 30},
      {"numeric step at 40", 40, 40, kAll, 0, 30},
      {"solve with a factor", 30, 50, kRhs | kSol, 0, 30},
      {"solve after an inversion refactors", 40, 50, kAll | kRhs | kSol, 0, 30},
      {"solve after an inversion without a", 40, 50, kMatrix | kRhs | kSol, 20, 20},
      {"block solve", 30, 50, kBlocks, 0, 30},
      {"determinant without det", 30, 54, 0, 20, 30},
      {"determinant", 30, 54, kDet, 0, 30},
      {"determinant after an inversion refactors", 40, 54, kAll | kDet, 0, 30},
      {"log-determinant after an inversion", 40, 55, kAll | kDet, 0, 30},
      {"rank without the output", 30, 56, 0, 20, 30},
      {"rank", 30, 56, kRank, 0, 30},
      {"inversion without a", 30, 61, kMatrix, 20, 30},
      {"inversion", 30, 60, kAll, 0, 40},
      {"inversion again", 40, 61, kAll, 0, 40},
      {"product without sol", 30, 90, kRhs, 20, 30},
      {"product 93", 30, 93, kRhs | kSol, 0, 30},
      {"product 100 on a fresh state", 0, 100, kAll | kRhs | kSol, 0, 30},
      {"snapshot without an object", 30, 72, 0, 20, 30},
      {"snapshot", 30, 72, kState, 0, 30},
      {"state file without a unit", 30, 74, 0, 20, 30},
      {"clear the factor", 30, 1, 0, 0, 20},
      {"initialization", 30, 0, 0, 0, 1},
      {"statistics", 1, 80, 0, 0, 1},
  };
  for (const ParameterRuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, because tasks write into the store: an inversion replaces a,
    // solves fill sol, and the ordering tasks may fill the permutations.
    ArgStore s(make_problem(30, 0.1, 11));
    reach<TypeParam>(s, c.before);
    int32_t status = -1;
    // The status leaves the lambda by reference, so one call yields both the printed text and the
    // result.
    const std::string out =
        test::capture_stdout([&] { status = run<TypeParam>(c.task, s.args<TypeParam>(c.bits)); });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(vurl_module_state().IPARM(1), c.after);
    // Verbosity 0 prints nothing but the block solve's note and the report of task 80.
    if (c.task != 80) {
      EXPECT_EQ(out, (c.bits & kBlocks) ? "NOTE: Solution with multiple-rhs is experimental.\n" : "");
    }
  }
}

// Row pointers that decrease inside the matrix (ia(1) = 1 and ia(n+1)
// consistent with ja) are refused as invalid input before any step walks a
// row past the end of ja; nothing is ordered.
TYPED_TEST(Vurlpak, DecreasingRowPointersAreRefused) {
  for (const int64_t task : {10, 50, 61}) {
    SCOPED_TRACE(task);
    ArgStore s(make_problem(20, 0.2, 3));
    reset_vurl_module_state();
    // The pointer jumps up and the next one falls back below it, while the first and last pointers
    // still agree with ja. A check of the two ends alone would accept this matrix. Both widths are
    // changed because each instantiation reads its own array.
    s.p.m.ia[3] = 100000;
    s.p.ia8[3] = 100000;
    EXPECT_EQ(run<TypeParam>(task, s.args<TypeParam>(kAll | kRhs | kSol)), 91);
    // The word is 1 and not 0 because the first call had initialized the state before the matrix
    // was refused.
    EXPECT_EQ(vurl_module_state().IPARM(1), 1);
  }
}

// The driver's own lines of an output (the steps add their detail lines at
// verbosity 3).
std::string driver_lines(const std::string& out) {
  // Splits the text at newlines and keeps the lines with one of the two prefixes. A last line
  // without a newline is taken up to the end of the text and gets one added. Lines of the steps
  // with other beginnings are dropped, so the expected text does not depend on their details.
  std::string kept;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    // rfind with position 0 can match at the very start only, which makes it a prefix test that
    // does not search the rest of the line.
    if (line.rfind(" VURLPAK: ", 0) == 0 || line.rfind("NOTE: ", 0) == 0) kept += line + "\n";
    at = end + 1;
  }
  return kept;
}

// One call and its expected output. An empty what continues the group of the row above. Rows that
// run a whole step at verbosity 3 set only_driver, since the step then adds lines of its own.
struct LinesCase {
  const char* what;
  int64_t before;
  int64_t task;
  unsigned bits;
  int32_t verbosity;
  bool only_driver;  // compare the driver's lines only
  std::string expected;
};

// The ending of a successful report, placed after a bracketed label in the expected texts. Its
// leading blank belongs to the line.
const std::string kOk = " Completed successfully.\n";

// Task lines, progress lines, notes and reports byte for byte.
TYPED_TEST(Vurlpak, ReportLines) {
  // The rows show what each level adds: 1 prints failures, 2 adds the task line, the notes and the
  // progress lines, 3 adds the line of each completed step. The task code is printed in three
  // columns, so 1 appears as two blanks and a 1, 100 fills the field, and 1000 becomes three
  // asterisks. The labels have fixed padding, and the blanks inside the brackets are part of the
  // comparison.
  const LinesCase cases[] = {
      {"first call of task 50 at verbosity 2", 0, 50, kAll | kRhs | kSol, 2, false,
       " VURLPAK: task= 50(solution)\n"
       " VURLPAK: [order ] Computing...\n"
       " VURLPAK: [symfac] Computing...\n"
       " VURLPAK: [numfac] Computing...\n"
       " VURLPAK: [solve ] Computing...\n"},
      {"first call of task 50 at verbosity 3", 0, 50, kAll | kRhs | kSol, 3, true,
       " VURLPAK: task= 50(solution)\n"
       " VURLPAK: [init  ]" +
           kOk + " VURLPAK: [init  ]" + kOk + " VURLPAK: [chkarg]" + kOk +
           " VURLPAK: [order ] Computing...\n"
           " VURLPAK: [order ]" +
           kOk + " VURLPAK: [symfac] Computing...\n VURLPAK: [symfac]" + kOk +
           " VURLPAK: [numfac] Computing...\n VURLPAK: [numfac]" + kOk +
           " VURLPAK: [solve ] Computing...\n VURLPAK: [solve ]" + kOk},
      {"first call of task 1 at verbosity 3", 0, 1, 0, 3, false,
       " VURLPAK: task=  1(clear internal memory)\n VURLPAK: [init  ]" + kOk + " VURLPAK: [init  ]" + kOk +
           " VURLPAK: [clear ]" + kOk},
      {"ordering at status 30, verbosity 2", 30, 10, kMatrix, 2, false,
       " VURLPAK: task= 10(ordering)\n"
       " VURLPAK: <order>  new matrix: all previous results are deleted (init).\n"
       " VURLPAK: [order ] Computing...\n"},
      {"caller's order at status 20, verbosity 2", 20, 11, kMatrix | kPerm | kIperm, 2, false,
       " VURLPAK: task= 11(set ordering)\n"
       " VURLPAK: <setord>  new matrix: all previous results are deleted (init).\n"
       " VURLPAK: [order ] Computing...\n"},
      {"symbolic step at status 30, verbosity 2", 30, 20, kMatrix, 2, false,
       " VURLPAK: task= 20(symbolic factorization)\n"
       " VURLPAK: <sumfac> new matrix: all previous results are deleted (init).\n"
       " VURLPAK: [order ] Computing...\n"
       " VURLPAK: [symfac] Computing...\n"},
      {"numeric step at status 30, verbosity 3", 30, 40, kAll, 3, true,
       " VURLPAK: task= 40(numerical factorization)\n"
       " VURLPAK: <numfac> new matrix: previous factor is cleared (zero-filled).\n"
       " VURLPAK: [clear ]" +
           kOk + " VURLPAK: [chkarg]" + kOk + " VURLPAK: [numfac] Computing...\n" + " VURLPAK: [numfac]" + kOk},
      {"determinant after an inversion, verbosity 2", 40, 54, kAll | kDet, 2, false,
       " VURLPAK: task= 54(calculation of the determinant)\n"
       " VURLPAK: <det>    new matrix: previous factor is cleared (zero-filled).\n"
       " VURLPAK: [numfac] Computing...\n"
       " VURLPAK: [det   ] Computing...\n"},
      {"log-determinant after an inversion, verbosity 2", 40, 55, kAll | kDet, 2, false,
       " VURLPAK: task= 55(calculation of the log-determinant)\n"
       " VURLPAK: <logdet> new matrix: previous factor is cleared (zero-filled).\n"
       " VURLPAK: [numfac] Computing...\n"
       " VURLPAK: [logdet] Computing...\n"},
      {"rank after an inversion, verbosity 2", 40, 56, kAll | kRank, 2, false,
       " VURLPAK: task= 56(calculation of the rank)\n"
       " VURLPAK: <rank>   new matrix: previous factor is cleared (zero-filled).\n"
       " VURLPAK: [numfac] Computing...\n"},
      {"solve after an inversion, verbosity 2", 40, 50, kAll | kRhs | kSol, 2, false,
       " VURLPAK: task= 50(solution)\n"
       " VURLPAK: <solve>  new matrix: previous factor is cleared (zero-filled).\n"
       " VURLPAK: [numfac] Computing...\n"
       " VURLPAK: [solve ] Computing...\n"},
      {"product with the factor after an inversion, verbosity 2", 40, 100, kAll | kRhs | kSol, 2, false,
       " VURLPAK: task=100(multiply between the factor and a vector)\n"
       " VURLPAK: <mulfac> new matrix: previous factor is cleared (zero-filled).\n"
       " VURLPAK: [numfac] Computing...\n"
       " VURLPAK: [mulfac] Computing...\n"},
      {"inverse product after an inversion, verbosity 2", 40, 97, kAll | kRhs | kSol, 2, false,
       " VURLPAK: task= 97(multiply the inv(factor) with a vector [postperm only])\n"
       " VURLPAK: <mulinv> new matrix: previous factor is cleared (zero-filled).\n"
       " VURLPAK: [numfac] Computing...\n"
       " VURLPAK: [mulinv] Computing...\n"
       " VURLPAK: [mulinv] Nontrans noperm - perm\n"},
      {"inversion again, verbosity 2", 40, 61, kAll, 2, false,
       " VURLPAK: task= 61(sparse inversion)\n"
       " VURLPAK: <spinv>  new matrix: previous factor is cleared (zero-filled).\n"
       " VURLPAK: [numfac] Computing...\n"
       " VURLPAK: [spinv ] Computing...\n"},
      {"every inverse product variant", 30, 90, kRhs | kSol, 2, false,
       " VURLPAK: task= 90(multiply the inv(factor)^T with a vector [preperm,postperm])\n"
       " VURLPAK: [mulinv] Computing...\n VURLPAK: [mulinv] Trans perm - perm\n"},
      {"", 30, 91, kRhs | kSol, 2, false,
       " VURLPAK: task= 91(multiply the inv(factor)^T with a vector [preperm only])\n"
       " VURLPAK: [mulinv] Computing...\n VURLPAK: [mulinv] Trans perm - noperm\n"},
      {"", 30, 92, kRhs | kSol, 2, false,
       " VURLPAK: task= 92(multiply the inv(factor)^T with a vector [postperm only])\n"
       " VURLPAK: [mulinv] Computing...\n VURLPAK: [mulinv] Trans noperm - perm\n"},
      {"", 30, 93, kRhs | kSol, 2, false,
       " VURLPAK: task= 93(multiply the inv(factor)^T with a vector [no permutation])\n"
       " VURLPAK: [mulinv] Computing...\n VURLPAK: [mulinv] Trans noperm - noperm\n"},
      {"", 30, 95, kRhs | kSol, 2, false,
       " VURLPAK: task= 95(multiply the inv(factor) with a vector [preperm,postperm])\n"
       " VURLPAK: [mulinv] Computing...\n VURLPAK: [mulinv] Nontrans perm - perm\n"},
      {"", 30, 96, kRhs | kSol, 2, false,
       " VURLPAK: task= 96(multiply the inv(factor) with a vector [preperm only])\n"
       " VURLPAK: [mulinv] Computing...\n VURLPAK: [mulinv] Nontrans perm - noperm\n"},
      {"", 30, 98, kRhs | kSol, 2, false,
       " VURLPAK: task= 98(multiply the inv(factor) with a vector [no permutation])\n"
       " VURLPAK: [mulinv] Computing...\n VURLPAK: [mulinv] Nontrans noperm - noperm\n"},
      {"block solve, verbosity 2", 30, 50, kBlocks, 2, false,
       " VURLPAK: task= 50(solution)\nNOTE: Solution with multiple-rhs is experimental.\n"
       " VURLPAK: [msolve] Computing...\n"},
      {"constraints with a factorization, verbosity 2", 20, 40, kAll | kSetc, 2, false,
       " VURLPAK: task= 40(numerical factorization)\n"
       " VURLPAK: Constraints are supplied.\n"
       " VURLPAK: Kachman modification will be turned off in the factorization.\n"
       " VURLPAK: [numfac] Computing...\n"},
      {"constraints out, verbosity 3", 30, 55, kDet | kGetc, 3, true,
       " VURLPAK: task= 55(calculation of the log-determinant)\n VURLPAK: [chkarg]" + kOk + " VURLPAK: [getc  ]" +
           kOk + " VURLPAK: [logdet] Computing...\n VURLPAK: [logdet]" + kOk},
      {"unknown task at verbosity -3 does not stop", 30, 101, 0, -3, false,
       " VURLPAK: task=101(something)\n VURLPAK: Invalid command of task.\n"},
      {"negative task", 30, -1, 0, 2, false, " VURLPAK: task= -1(something)\n VURLPAK: Invalid command of task.\n"},
      {"task code wider than three columns", 30, 1000, 0, 2, false,
       " VURLPAK: task=***(something)\n VURLPAK: Invalid command of task.\n"},
      {"failing argument check at verbosity 1", 0, 40, kMatrix, 1, false,
       " VURLPAK: [chkarg] A trouble in VURLPAK: the lack of argument(s).\n"},
      {"setc with getc at verbosity 1", 30, 7, kN | kSetc | kGetc, 1, false,
       " VURLPAK: [chkarg] A trouble in VURLPAK: setc and getc are exclusive options.\n"},
      {"bad parameter code at verbosity 1", 30, 2, kIval, 1, false,
       " VURLPAK: [setpar] A trouble in VURLPAK: the lack of argument(s).\n"},
      {"no ordering at verbosity 3", 1, 12, kPerm, 3, false, " VURLPAK: task= 12(get ordering)\n"},
      {"snapshot labels", 30, 73, kState, 3, false,
       " VURLPAK: task= 73(load the status from memory)\n VURLPAK: [load ]" + kOk},
      {"", 30, 71, kState, 3, false, " VURLPAK: task= 71(initialize a state)\n VURLPAK: [initst]" + kOk},
      {"", 30, 72, kState, 3, false, " VURLPAK: task= 72(save the status on memory)\n VURLPAK: [save  ]" + kOk},
      {"", 30, 74, 0, 3, false,
       " VURLPAK: task= 74(save the status on disk)\n VURLPAK: [savef ] A trouble in VURLPAK: the lack of "
       "argument(s).\n"},
      {"", 30, 75, 0, 3, false,
       " VURLPAK: task= 75(load the status from disk)\n VURLPAK: [loadf ] A trouble in VURLPAK: the lack of "
       "argument(s).\n"},
      {"parameter labels", 30, 3, kCode | kIval, 3, false,
       " VURLPAK: task=  3(get a parameter)\n VURLPAK: [setpar]" + kOk},
      {"", 30, 4, 0, 3, false, " VURLPAK: task=  4(set all parameters)\n VURLPAK: [setall]" + kOk},
      {"", 30, 5, 0, 3, false, " VURLPAK: task=  5(get all parameters)\n VURLPAK: [getall]" + kOk},
      {"", 30, 6, kN | kSetc, 3, false, " VURLPAK: task=  6(set constraints on MME)\n VURLPAK: [setc  ]" + kOk},
      {"", 30, 7, kN | kGetc, 3, false, " VURLPAK: task=  7(get constraints on MME)\n VURLPAK: [getc  ]" + kOk},
      {"", 30, 0, 0, 3, false, " VURLPAK: task=  0(initialization)\n VURLPAK: [init  ]" + kOk},
      {"", 30, 56, kRank, 3, false,
       " VURLPAK: task= 56(calculation of the rank)\n VURLPAK: [chkarg]" + kOk + " VURLPAK: [rank  ]" + kOk},
  };
  for (const LinesCase& c : cases) {
    // The task number is added to the trace because the rows of a group have an empty description
    // and could not be told apart.
    SCOPED_TRACE(std::string(c.what) + " task " + std::to_string(c.task));
    ArgStore s(make_problem(12, 0.2, 5));
    // Runs outside the capture and at verbosity 0, so the compared text comes from the call under
    // test alone.
    reach<TypeParam>(s, c.before);
    const std::string out =
        test::capture_stdout([&] { run<TypeParam>(c.task, s.args<TypeParam>(c.bits, c.verbosity)); });
    EXPECT_EQ(c.only_driver ? driver_lines(out) : out, c.expected);
  }
}

// A negative verbosity stops at the first failing report, after its line.
TYPED_TEST(Vurlpak, NegativeVerbosityStopsOnAFailingStep) {
  ArgStore s(make_problem(12, 0.2, 5));
  // The size of a negative verbosity still sets how much is printed: -1 shows just the failure
  // line, as 1 does, while the -2 below also shows the task line.
  EXPECT_EQ(test::expect_stop([&] { run<TypeParam>(40, s.args<TypeParam>(kMatrix, -1)); }),
            " VURLPAK: [chkarg] A trouble in VURLPAK: the lack of argument(s).\n");
  // The stopped call had already initialized the state. The reset lets the next one begin as a
  // first call again, independent of how far the last one came.
  reset_vurl_module_state();
  EXPECT_EQ(test::expect_stop([&] { run<TypeParam>(50, s.args<TypeParam>(kAll | kRhs, -2)); }),
            " VURLPAK: task= 50(solution)\n VURLPAK: [chkarg] A trouble in VURLPAK: the lack of argument(s).\n");
  reach<TypeParam>(s, 30);
  EXPECT_EQ(test::expect_stop([&] { run<TypeParam>(12, s.args<TypeParam>(kSetc | kGetc, -1)); }),
            " VURLPAK: [chkarg] A trouble in VURLPAK: setc and getc are exclusive options.\n");
  // A non-permutation of the caller stops in the ordering step.
  reset_vurl_module_state();
  // n ones repeat a single index, so this cannot be a permutation, although the length and the
  // range of the entries are right.
  s.perm.assign(s.perm.size(), 1);
  const std::string out =
      test::expect_stop([&] { run<TypeParam>(11, s.args<TypeParam>(kMatrix | kPerm | kIperm, -1)); });
  // Only the label is looked for, so the wording of the ordering step's message can change without
  // touching this test.
  EXPECT_NE(out.find(" VURLPAK: [order ] "), std::string::npos) << out;
  // Success at a negative verbosity goes on.
  reach<TypeParam>(s, 30);
  // The empty text is part of the check: at -1 a success prints nothing, and since the call
  // returns, its status can be compared inside the lambda.
  EXPECT_EQ(test::capture_stdout([&] { EXPECT_EQ(run<TypeParam>(56, s.args<TypeParam>(kRank, -1)), 0); }), "");
}

// Works on a dense copy and shares nothing with the sparse factor. The logarithms are added
// instead of multiplying the pivots, so the sum stays in range where the product might not. For
// the rows (4 2), (2 5) the pivots are 4 and 5 - 0.5 * 2 = 4, giving log 16.
double elimination_logdet(const SymMatrix& m) {
  // log det A = sum of log pivots of an elimination without pivoting (A is SPD).
  const int32_t n = m.n;
  std::vector<double> A(m.dense);
  double ld = 0.0;
  for (int32_t k = 0; k < n; ++k) {
    const double piv = A[static_cast<size_t>(k) * n + k];
    ld += std::log(piv);
    for (int32_t i = k + 1; i < n; ++i) {
      const double f = A[static_cast<size_t>(k) * n + i] / piv;
      for (int32_t j = k + 1; j < n; ++j)
        A[static_cast<size_t>(j) * n + i] -= f * A[static_cast<size_t>(j) * n + k];
    }
  }
  return ld;
}

// Determinants, rank, products and the inversion through the driver: the
// same bits as the routines called on the same factor, and the dense values.
TYPED_TEST(Vurlpak, TasksOnAFactorEqualTheRoutinesAndDenseValues) {
  ArgStore s(make_problem(40, 0.1, 21));
  const int32_t n = s.n;
  reach<TypeParam>(s, 30);
  // Taken straight from the factor in the module state, and before any task that could replace
  // that factor. It then serves as the exact reference for tasks 54 and 55 and, at the end, for a
  // repeated factorization.
  double logdet = 0.0;
  int32_t status = -1;
  vurl_logdet(logdet, status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(run<TypeParam>(55, s.args<TypeParam>(kDet)), 0);
  EXPECT_EQ(s.det, logdet);
  EXPECT_NEAR(s.det, elimination_logdet(s.p.m), 1e-10 * std::fabs(logdet));
  ASSERT_EQ(run<TypeParam>(54, s.args<TypeParam>(kDet)), 0);
  // The determinant must be exactly the exponential of the log-determinant, so no tolerance is
  // allowed.
  EXPECT_EQ(s.det, std::exp(logdet));
  ASSERT_EQ(run<TypeParam>(56, s.args<TypeParam>(kRank)), 0);
  EXPECT_EQ(s.rank, n);

  // Pairs a task code with the switches that the direct routine takes for the same product:
  // inverse or plain factor, transposed or not, and whether to permute before and after.
  struct ProductCase {
    int64_t task;
    bool inverse, transposed, pre, post;
  };
  // Tasks 90 to 93 use the transposed inverse and 95 to 98 the untransposed one, each group
  // stepping through the four combinations of permutations in the same order. Task 100 multiplies
  // by the factor itself with both permutations.
  const ProductCase products[] = {
      {90, true, true, true, true},   {91, true, true, true, false},   {92, true, true, false, true},
      {93, true, true, false, false}, {95, true, false, true, true},   {96, true, false, true, false},
      {97, true, false, false, true}, {98, true, false, false, false}, {100, false, false, true, true},
  };
  for (const ProductCase& q : products) {
    SCOPED_TRACE(q.task);
    std::vector<double> direct(static_cast<size_t>(n), 0.0);
    vurl_mult_inv_factor(s.rhs, direct, status, q.inverse, q.transposed, q.pre, q.post);
    ASSERT_EQ(status, 0);
    // Clears the result of the previous product, so a task that wrote nothing could not pass on
    // old values.
    std::fill(s.sol.begin(), s.sol.end(), 0.0);
    ASSERT_EQ(run<TypeParam>(q.task, s.args<TypeParam>(kRhs | kSol)), 0);
    EXPECT_EQ(s.sol, direct);
  }
  // inv(L)' inv(L) b with both permutations is the solution of A x = b.
  std::vector<double> half(static_cast<size_t>(n)), x(static_cast<size_t>(n));
  {
    // Task 96 permutes before the product only, so half stays in factor order. Task 92 takes it in
    // that order and permutes after the product only, which brings x back to the caller's order. A
    // permutation between the two halves would break the identity.
    BasicVurlpakArgs<TypeParam> g;
    g.rhs = s.rhs;
    g.sol = half;
    ASSERT_EQ(run<TypeParam>(96, g), 0);
    g.rhs = half;
    g.sol = x;
    ASSERT_EQ(run<TypeParam>(92, g), 0);
  }
  EXPECT_LT(max_diff(x, dense_cholesky_solve(s.p.m, s.rhs)), 1e-10);

  // The selected inverse on the matrix's own pattern against the dense inverse.
  ASSERT_EQ(run<TypeParam>(61, s.args<TypeParam>(kAll)), 0);
  EXPECT_EQ(vurl_module_state().IPARM(1), STAT_INV);
  for (int32_t j = 0; j < n; ++j) {
    std::vector<double> e(static_cast<size_t>(n), 0.0);
    // Solving for the j-th unit vector gives column j of the full inverse. The inner loops then
    // pick out the stored entries that lie in that column.
    e[j] = 1.0;
    const std::vector<double> col = dense_cholesky_solve(s.p.m, e);
    for (int32_t i = 0; i < n; ++i)
      for (int32_t k = s.p.m.ia[i]; k < s.p.m.ia[i + 1]; ++k)
        if (s.p.m.ja[k - 1] == j + 1) {
          // Task 61 has replaced the matrix values in s.a by entries of the inverse at the same
          // positions, so k - 1 indexes the pattern and the result alike.
          EXPECT_NEAR(s.a[k - 1], col[i], 1e-12);
        }
  }
  // The determinant at status 40 factorizes again from a.
  s.a = s.p.m.a;
  // The call needs kAll, since at this status the factor has to be rebuilt. s.a was just restored
  // because it still held the inverse, and factorizing that would give another determinant.
  ASSERT_EQ(run<TypeParam>(54, s.args<TypeParam>(kAll | kDet)), 0);
  EXPECT_EQ(vurl_module_state().IPARM(1), STAT_FAC);
  EXPECT_EQ(s.det, std::exp(logdet));
}

// det keeps its value when the task fails.
TYPED_TEST(Vurlpak, DeterminantIsWrittenOnlyOnSuccess) {
  // Each failing call below is followed by a look at det, which must still hold 12.5. The caller
  // can therefore keep an earlier value in the variable until a task succeeds.
  ArgStore s(make_problem(20, 0.2, 3));
  reach<TypeParam>(s, 40);
  s.det = 12.5;
  EXPECT_EQ(run<TypeParam>(54, s.args<TypeParam>(kMatrix | kDet)), 20);
  EXPECT_EQ(s.det, 12.5);
  EXPECT_EQ(run<TypeParam>(55, s.args<TypeParam>(kMatrix | kDet)), 20);
  EXPECT_EQ(s.det, 12.5);
  // A matrix that is not positive definite under user constraints fails to factor.
  reach<TypeParam>(s, 20);
  std::vector<double> a = s.a;
  // Negating a positive definite matrix makes its first pivot negative. The flags sent along are
  // all kFalse; sending them at all is what turns the Kachman modification off, as the report
  // lines show for the same kind of call.
  for (double& v : a) v = -v;
  BasicVurlpakArgs<TypeParam> g = s.args<TypeParam>(kAll | kDet | kSetc);
  g.a = a;
  // Checks for failure without fixing the code, because the point here is the untouched det.
  EXPECT_NE(run<TypeParam>(55, g), 0);
  EXPECT_EQ(s.det, 12.5);
}

// Several right-hand sides in both layouts, from strided views, against
// dense solves.
TYPED_TEST(Vurlpak, BlockSolvesInBothLayouts) {
  ArgStore s(make_problem(30, 0.12, 8));
  const int32_t n = s.n, nrhs = 3;
  reach<TypeParam>(s, 30);
  // The test reads just the lowest bit: 0 and 2 expect one right-hand side per column, 1 and 3 one
  // per row.
  for (int32_t trans : {0, 1, 2, 3}) {
    SCOPED_TRACE(trans);
    const bool rows = (trans & 1) != 0;
    // With n = 30 and three right-hand sides the blocks are 30 by 3 or 3 by 30. The leading
    // dimensions follow from r, so B and X use 32 and 31 in the first layout and 5 and 4 in the
    // second.
    const int64_t r = rows ? nrhs : n, c = rows ? n : nrhs;
    // B with a leading dimension of r + 2, X with one of r + 1.
    std::vector<double> B(static_cast<size_t>((r + 2) * c), 99.0), X(static_cast<size_t>((r + 1) * c), -7.0);
    for (int32_t k = 0; k < nrhs; ++k)
      for (int32_t i = 0; i < n; ++i) {
        // The shift by 7 * k makes each right-hand side a different vector, so swapped or repeated
        // columns would show in the comparison.
        const double v = std::sin(1.0 + i + 7.0 * k);
        if (rows) {
          B[static_cast<size_t>(k + i * (r + 2))] = v;
        } else {
          B[static_cast<size_t>(i + k * (r + 2))] = v;
        }
      }
    BasicVurlpakArgs<TypeParam> g;
    g.trans = &trans;
    g.nrhs = &nrhs;
    // The last two numbers are the steps between neighbouring rows and neighbouring columns. B and
    // X get different column steps, so a solve that used one for both would read or write the
    // wrong places. No matrix is passed, since the state already holds a factor.
    g.B = runtime::MatrixRef<const double>(B.data(), r, c, 1, r + 2);
    g.X = runtime::MatrixRef<double>(X.data(), r, c, 1, r + 1);
    // The capture swallows the note about several right-hand sides. The text itself is checked in
    // the rule table.
    test::capture_stdout([&] { ASSERT_EQ(run<TypeParam>(50, g), 0); });
    for (int32_t k = 0; k < nrhs; ++k) {
      std::vector<double> b(static_cast<size_t>(n)), x(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) {
        b[i] = rows ? B[static_cast<size_t>(k + i * (r + 2))] : B[static_cast<size_t>(i + k * (r + 2))];
        x[i] = rows ? X[static_cast<size_t>(k + i * (r + 1))] : X[static_cast<size_t>(i + k * (r + 1))];
      }
      EXPECT_LT(max_diff(x, dense_cholesky_solve(s.p.m, b)), 1e-10);
    }
    // The padding rows of X are untouched.
    for (int64_t j = 0; j < c; ++j) EXPECT_EQ(X[static_cast<size_t>(r + j * (r + 1))], -7.0);
  }
}

// The caller's order (task 11) is the one factorized; a repeated ordering
// keeps it; a non-permutation gives 6.
TYPED_TEST(Vurlpak, ImportedOrderIsTheOneFactorized) {
  ArgStore s(make_problem(25, 0.15, 4));
  const int32_t n = s.n;
  // Stepping by 7 through 25 positions gives 1, 8, 15, 22, 4 and so on, and reaches each index
  // once. An order this scrambled is unlikely to be mistaken for one the library computed itself.
  std::vector<int32_t> order(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) order[k] = (7 * k) % n + 1;  // 7 and 25 are coprime
  s.perm = order;
  // Zeros are no valid inverse order, so the check below passes only if the task fills iperm from
  // perm.
  std::fill(s.iperm.begin(), s.iperm.end(), 0);
  ASSERT_EQ(run<TypeParam>(11, s.args<TypeParam>(kMatrix | kPerm | kIperm)), 0);
  const VurlModuleState& st = vurl_module_state();
  EXPECT_EQ(st.IPARM(13), 9);
  EXPECT_EQ(st.IPARM(48), 9);
  EXPECT_EQ(st.perm, order);
  // perm maps a position to an index and iperm maps it back, both counted from one. For k = 1 the
  // order holds 8, so iperm[7] must be 2.
  for (int32_t k = 0; k < n; ++k) EXPECT_EQ(s.iperm[order[k] - 1], k + 1);
  // Ordering again at status 10 leaves it.
  ASSERT_EQ(run<TypeParam>(10, s.args<TypeParam>(kMatrix)), 0);
  EXPECT_EQ(st.perm, order);
  ASSERT_EQ(run<TypeParam>(50, s.args<TypeParam>(kAll | kRhs | kSol)), 0);
  EXPECT_EQ(st.perm, order);
  EXPECT_LT(max_diff(s.sol, dense_cholesky_solve(s.p.m, s.rhs)), 1e-10);
  // Task 12 hands it back, at most n entries of a longer array.
  std::vector<int32_t> back(static_cast<size_t>(n) + 3, -5), iback(static_cast<size_t>(n) - 2, -5);
  // A separate argument set without n. The first array is three entries too long and keeps its
  // tail, the second is two too short and receives just the leading part, so the copy is bounded
  // by the smaller of the two lengths.
  BasicVurlpakArgs<TypeParam> g;
  g.perm = back;
  g.iperm = iback;
  ASSERT_EQ(run<TypeParam>(12, g), 0);
  EXPECT_EQ(std::vector<int32_t>(back.begin(), back.begin() + n), order);
  EXPECT_EQ(back[n], -5);
  EXPECT_EQ(std::vector<int32_t>(iback.begin(), iback.end()),
            std::vector<int32_t>(st.iperm.begin(), st.iperm.begin() + n - 2));

  // Not a permutation: 6, nothing ordered.
  reset_vurl_module_state();
  s.perm = order;
  // With this order position 3 held 22 and now repeats the 4 of position 4. One index appears
  // twice and another not at all, while the entries stay within 1 to n.
  s.perm[3] = s.perm[4];
  EXPECT_EQ(run<TypeParam>(11, s.args<TypeParam>(kMatrix | kPerm | kIperm)), 6);
  EXPECT_EQ(vurl_module_state().IPARM(1), STAT_INIT);
  EXPECT_TRUE(vurl_module_state().perm.empty());
  // Arrays shorter than n are refused before the ordering reads them.
  s.perm.assign(static_cast<size_t>(n) - 1, 1);
  // The array of ones would also fail as a permutation with status 6. Getting 4 shows that the
  // length is tested first.
  EXPECT_EQ(run<TypeParam>(11, s.args<TypeParam>(kMatrix | kPerm | kIperm)), 4);
}

// An ordering at status 30 resets every parameter yet orders with the
// method that was set before the call.
TYPED_TEST(Vurlpak, OrderingAfterAFactorKeepsTheMethodOfTheCall) {
  ArgStore s(make_problem(20, 0.2, 9));
  reach<TypeParam>(s, 1);
  s.code = 13;
  // Asks for method 8 through the driver, so that the following factorization orders with it and
  // IPARM(48) records it.
  s.ival = 8;
  ASSERT_EQ(run<TypeParam>(2, s.args<TypeParam>(kCode | kIval)), 0);
  {
    BasicVurlpakArgs<TypeParam> g;
    // A second parameter is moved away from its default of 1, to show that the later reset covers
    // more than the ordering method.
    const int32_t code = 90;
    int32_t threads = 3;
    g.code = &code;
    g.ivalue = &threads;
    ASSERT_EQ(run<TypeParam>(2, g), 0);
  }
  ASSERT_EQ(run<TypeParam>(40, s.args<TypeParam>(kAll)), 0);
  EXPECT_EQ(vurl_module_state().IPARM(48), 8);
  // Written directly so that the request is known to be 8 right before the call under test,
  // whatever the chain left in this word.
  vurl_module_state().IPARM(13) = 8;
  ASSERT_EQ(run<TypeParam>(10, s.args<TypeParam>(kMatrix)), 0);
  const VurlModuleState& st = vurl_module_state();
  // Both parameters are back at their default of 1, while IPARM(48) still names 8 as the method
  // used. The driver must therefore pick up the request before it resets the parameters.
  EXPECT_EQ(st.IPARM(13), 1);
  EXPECT_EQ(st.IPARM(90), 1);
  EXPECT_EQ(st.IPARM(48), 8);
  // Method 8 is expected to keep the matrix's own order, so the permutation is the identity. This
  // confirms that the method was really applied and not just recorded.
  for (int32_t k = 0; k < s.n; ++k) EXPECT_EQ(st.perm[k], k + 1);
}

// Constraints given with a task that still factorizes take effect in that
// factorization: the solution equals a dense solve with the constrained rows
// and columns emptied, and task 7 returns the flags.
TYPED_TEST(Vurlpak, ConstraintsSentWithTheChainTakeEffect) {
  ArgStore s(make_problem(24, 0.15, 13));
  const int32_t n = s.n;
  // Zero-based rows 2, 9 and 17. The flags go along with a solve on a fresh state, so they arrive
  // before any structure exists, and the chain has to apply them between the symbolic and the
  // numeric step.
  for (int32_t i : {2, 9, 17}) s.setc[i] = kTrue;
  ASSERT_EQ(run<TypeParam>(50, s.args<TypeParam>(kAll | kRhs | kSol | kSetc | kRank)), 0);
  EXPECT_EQ(vurl_module_state().IPARM(2), 1);
  // The constrained rows do not count towards the rank: 24 - 3 = 21.
  EXPECT_EQ(s.rank, n - 3);
  SymMatrix d = s.p.m;
  std::vector<double> b = s.rhs;
  for (int32_t i : {2, 9, 17}) {
    for (int32_t j = 0; j < n; ++j) d.at(i, j) = d.at(j, i) = 0.0;
    // A one on the emptied diagonal keeps the reference matrix positive definite. With b[i] = 0
    // the constrained unknowns come out as zero.
    d.at(i, i) = 1.0;
    b[i] = 0.0;
  }
  EXPECT_LT(max_diff(s.sol, dense_cholesky_solve(d, b)), 1e-10);
  ASSERT_EQ(run<TypeParam>(7, s.args<TypeParam>(kN | kGetc)), 0);
  for (int32_t i = 0; i < n; ++i) EXPECT_EQ(is_true(s.getc[i]), i == 2 || i == 9 || i == 17) << i;
  // getc with a chained task returns them too; a short getc gives 4.
  std::fill(s.getc.begin(), s.getc.end(), 5);
  ASSERT_EQ(run<TypeParam>(55, s.args<TypeParam>(kDet | kGetc)), 0);
  EXPECT_TRUE(is_true(s.getc[9]));
  EXPECT_FALSE(is_true(s.getc[8]));
  s.getc.resize(static_cast<size_t>(n) - 1);
  EXPECT_EQ(run<TypeParam>(55, s.args<TypeParam>(kDet | kGetc)), 4);
  // A refused setc ends the chain: wrong n.
  reset_vurl_module_state();
  s.setc.resize(static_cast<size_t>(n) - 1);
  // The flags are one short. They are looked at after the ordering and the symbolic step, so the
  // refusal leaves the state at STAT_SYM, with those two results kept and no factor computed.
  EXPECT_EQ(run<TypeParam>(40, s.args<TypeParam>(kAll | kSetc)), 4);
  EXPECT_EQ(vurl_module_state().IPARM(1), STAT_SYM);
}

// Parameters one at a time and as blocks: the wider argument first, strided
// and short blocks.
TYPED_TEST(Vurlpak, ParameterTasks) {
  ASSERT_EQ(run<TypeParam>(0, {}), 0);
  const int32_t code = 16;
  int32_t ival = 100;
  // Needs more than 32 bits, so it can reach the state unharmed only through the 8-byte argument.
  // The competing 4-byte value of 100 would be noticed at once.
  int64_t ival8 = 5000000000;
  double rval = 0.5, rval2 = 0.25;
  BasicVurlpakArgs<TypeParam> g;
  g.code = &code;
  g.ivalue = &ival;
  g.ivalue8 = &ival8;
  ASSERT_EQ(run<TypeParam>(2, g), 0);
  EXPECT_EQ(vurl_module_state().IPARM(16), 5000000000);
  ival8 = 0;
  ival = 0;
  // With both outputs given just the wider one is written; ival keeps its zero.
  ASSERT_EQ(run<TypeParam>(3, g), 0);
  EXPECT_EQ(ival8, 5000000000);
  EXPECT_EQ(ival, 0);
  g.ivalue8 = nullptr;
  ASSERT_EQ(run<TypeParam>(3, g), 0);
  // Through the 4-byte output the value is cut to its low 32 bits: 5000000000 - 4294967296 =
  // 705032704.
  EXPECT_EQ(ival, static_cast<int32_t>(5000000000 & 0xffffffff));
  // Real values: rvalue2 before rvalue.
  const int32_t rcode = 12;
  BasicVurlpakArgs<TypeParam> r;
  r.code = &rcode;
  r.rvalue = &rval;
  // rvalue and rvalue2 are both given with different values, and the stored 0.25 shows that
  // rvalue2 wins. The real arguments lead to RPARM, although the same code also exists in IPARM.
  r.rvalue2 = &rval2;
  ASSERT_EQ(run<TypeParam>(2, r), 0);
  EXPECT_EQ(vurl_module_state().RPARM(12), 0.25);
  r.rvalue2 = nullptr;
  rval = -1.0;
  ASSERT_EQ(run<TypeParam>(3, r), 0);
  EXPECT_EQ(rval, 0.25);
  // One past the last of the 128 parameters. Reading and writing both refuse it with 22.
  const int32_t bad = 129;
  r.code = &bad;
  EXPECT_EQ(run<TypeParam>(3, r), 22);
  EXPECT_EQ(run<TypeParam>(2, r), 22);
  // Blocks: a strided 4-byte block out, set back through the 8-byte one.
  std::vector<int32_t> i4(256, -1);
  std::vector<double> rp(128, -1.0);
  BasicVurlpakArgs<TypeParam> all;
  // 128 entries at a stride of 2, so parameter k lands at index 2 * (k - 1) and the odd places
  // must keep their filler. i4[1] is the first of these.
  all.iparm_all = runtime::VectorRef<int32_t>(i4.data(), 128, 2);
  all.rparm_all = rp;
  ASSERT_EQ(run<TypeParam>(5, all), 0);
  // Parameter 16 at index 30, cut to 705032704 in the same way as in the single read above.
  EXPECT_EQ(i4[2 * 15], 5000000000 & 0xffffffff);
  EXPECT_EQ(i4[1], -1);
  EXPECT_EQ(i4[2 * 47], -1);  // IPARM(48)
  EXPECT_EQ(rp[11], 0.25);
  std::vector<int64_t> i8(128);
  // Copies the current block, so that setting it back changes nothing but the one word altered
  // next.
  for (int k = 0; k < 128; ++k) i8[k] = vurl_module_state().IPARM(k + 1);
  i8[16] = 512;  // IPARM(17)
  BasicVurlpakArgs<TypeParam> set;
  set.iparm_all8 = i8;
  ASSERT_EQ(run<TypeParam>(4, set), 0);
  EXPECT_EQ(vurl_module_state().IPARM(17), 512);
  // One entry short of the block. The call must refuse it before it stores anything, which the
  // unchanged 512 shows.
  std::vector<int64_t> short8(127, 0);
  set.iparm_all8 = short8;
  EXPECT_EQ(run<TypeParam>(4, set), 4);
  EXPECT_EQ(vurl_module_state().IPARM(17), 512);
}

// Snapshots in memory and the state file through the driver: a restored
// factor solves as the original did.
TYPED_TEST(Vurlpak, SnapshotsAndStateFile) {
  ArgStore s(make_problem(30, 0.1, 17));
  reach<TypeParam>(s, 30);
  // Solves without passing a matrix and keeps the result as the reference that both restored
  // factors have to match exactly.
  ASSERT_EQ(run<TypeParam>(50, s.args<TypeParam>(kRhs | kSol)), 0);
  const std::vector<double> x = s.sol;
  ASSERT_EQ(run<TypeParam>(72, s.args<TypeParam>(kState)), 0);
  ASSERT_EQ(run<TypeParam>(0, {}), 0);
  // Without this failure the later solves would prove little: it shows that the initialization
  // really removed the factor, so whatever solves afterwards came from the snapshot.
  EXPECT_EQ(run<TypeParam>(50, s.args<TypeParam>(kRhs | kSol)), 20);
  ASSERT_EQ(run<TypeParam>(73, s.args<TypeParam>(kState)), 0);
  EXPECT_EQ(vurl_module_state().IPARM(1), STAT_FAC);
  std::fill(s.sol.begin(), s.sol.end(), 0.0);
  ASSERT_EQ(run<TypeParam>(50, s.args<TypeParam>(kRhs | kSol)), 0);
  EXPECT_EQ(s.sol, x);
  ASSERT_EQ(run<TypeParam>(71, s.args<TypeParam>(kState)), 0);
  // Task 71 empties the caller's object. The factor in the module state is unaffected, which the
  // save to a file below depends on.
  EXPECT_TRUE(s.state.ELNZ.empty());

  test::TempDir dir("vurlpak");
  // The state file is written to the current directory under a name built from the unit number, so
  // the test moves into a temporary one. This object is declared after dir and is therefore
  // destroyed first, before the directory object goes.
  test::ChangeDir here(dir.path());
  // Used as the unit number here: tasks 74 and 75 take it through the argument that otherwise
  // returns the rank.
  s.rank = 12;
  ASSERT_EQ(run<TypeParam>(74, s.args<TypeParam>(kRank)), 0);
  ASSERT_EQ(run<TypeParam>(0, {}), 0);
  ASSERT_EQ(run<TypeParam>(75, s.args<TypeParam>(kRank)), 0);
  std::fill(s.sol.begin(), s.sol.end(), 0.0);
  ASSERT_EQ(run<TypeParam>(50, s.args<TypeParam>(kRhs | kSol)), 0);
  EXPECT_EQ(s.sol, x);
  s.rank = 13;  // no fort.13
  // A failed load leaves the state usable. The status word still reports the factor that was read
  // from unit 12.
  EXPECT_EQ(run<TypeParam>(75, s.args<TypeParam>(kRank)), 15);
  EXPECT_EQ(vurl_module_state().IPARM(1), STAT_FAC);
}

// The dense symmetric matrix held by compressed upper rows.
std::vector<double> dense_of(int32_t n, const std::vector<int32_t>& ia, const std::vector<int32_t>& ja,
                             const std::vector<double>& a) {
  // Expands the stored triangle by writing each entry to both mirrored places. Positions outside
  // the pattern stay zero, so the result can be compared with a dense matrix as a whole.
  std::vector<double> d(static_cast<size_t>(n) * n, 0.0);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t k = ia[i]; k < ia[i + 1]; ++k) {
      const int32_t j = ja[k - 1] - 1;
      d[static_cast<size_t>(j) * n + i] = d[static_cast<size_t>(i) * n + j] = a[k - 1];
    }
  return d;
}

// Applies constraints through the entry of the given width.
template <class Index>
int32_t apply(Problem& p, std::vector<double>& a, const std::vector<int32_t>& setc, double value,
              std::vector<double>* rhs, int32_t n = -1) {
  int32_t status = -1;
  // A negative n means the problem's own size. Tests pass another one to provoke a mismatch with
  // the recorded state.
  if (n < 0) n = p.m.n;
  // Stays an empty view when no right-hand side is given, which tells the entry to handle the
  // matrix alone.
  runtime::VectorRef<double> r;
  if (rhs) r = *rhs;
  if constexpr (sizeof(Index) == 8) {
    vurl_apply_constraints_ia8(n, p.ia8, p.m.ja, a, setc, value, status, r);
  } else {
    vurl_apply_constraints(n, p.m.ia, p.m.ja, a, setc, value, status, r);
  }
  return status;
}

// Worked by hand: the upper rows are (11 12 13), (22 23) and (33). Constraining the second unknown
// clears 12 and 23, puts the given value 1 in place of 22 and zeroes the second right-hand side.
// Entry 13 joins two free unknowns and stays.
TYPED_TEST(Vurlpak, ApplyConstraintsToAThreeByThreeMatrix) {
  Problem p;
  p.m.n = 3;
  p.m.ia = {1, 4, 6, 7};
  p.m.ja = {1, 2, 3, 2, 3, 3};
  p.ia8.assign(p.m.ia.begin(), p.m.ia.end());
  std::vector<double> a = {11, 12, 13, 22, 23, 33}, rhs = {1, 2, 3};
  const std::vector<int32_t> setc = {kFalse, kTrue, kFalse};
  EXPECT_EQ(apply<TypeParam>(p, a, setc, 1.0, &rhs), 0);
  EXPECT_EQ(a, (std::vector<double>{11, 0, 13, 1, 0, 33}));
  EXPECT_EQ(rhs, (std::vector<double>{1, 0, 3}));
  // Before the symbolic step the state records nothing.
  EXPECT_TRUE(vurl_module_state().iszero.empty());
  EXPECT_EQ(vurl_module_state().IPARM(2), 0);
}

// Emptied rows and columns against a dense emptying; flags recorded in
// factor order once the state has them, IPARM(2) only when one is set; n
// checked against the recorded state.
TYPED_TEST(Vurlpak, ApplyConstraintsAgainstADenseEmptying) {
  Problem p = make_problem(30, 0.2, 23);
  const int32_t n = p.m.n;
  std::vector<int32_t> setc(static_cast<size_t>(n), kFalse);
  // Covers the first and the last row and two neighbours, where a loop over rows or columns would
  // most easily go wrong at its ends.
  for (int32_t i : {0, 5, 6, 29}) setc[i] = kTrue;
  std::vector<double> expect = p.m.dense, rhs = ramp(n), expect_rhs = ramp(n);
  for (int32_t i = 0; i < n; ++i) {
    if (!is_true(setc[i])) continue;
    for (int32_t j = 0; j < n; ++j)
      expect[static_cast<size_t>(j) * n + i] = expect[static_cast<size_t>(i) * n + j] = 0;
    // Must come after the inner loop, which also zeroes the diagonal when j reaches i.
    expect[static_cast<size_t>(i) * n + i] = 2.5;
    expect_rhs[i] = 0.0;
  }
  // After the symbolic step: the state records them.
  std::vector<double> a = p.m.a;
  BasicVurlpakArgs<TypeParam> g;
  g.n = &n;
  if constexpr (sizeof(TypeParam) == 8) {
    g.ia = p.ia8;
  } else {
    g.ia = p.m.ia;
  }
  g.ja = p.m.ja;
  ASSERT_EQ(run<TypeParam>(20, g), 0);
  EXPECT_EQ(apply<TypeParam>(p, a, setc, 2.5, &rhs), 0);
  EXPECT_EQ(dense_of(n, p.m.ia, p.m.ja, a), expect);
  EXPECT_EQ(rhs, expect_rhs);
  const VurlModuleState& st = vurl_module_state();
  // The state keeps the flags in factor order. iperm gives the one-based position of the caller's
  // row i, so that position must carry the flag of row i.
  for (int32_t i = 0; i < n; ++i) EXPECT_EQ(st.iszero[st.iperm[i] - 1], setc[i]);
  EXPECT_EQ(st.IPARM(2), 1);
  // The factorization that follows keeps them: the solve is the dense one of the emptied system.
  SymMatrix emptied = p.m;
  // Replacing the dense part is enough, since the reference solver reads only n and dense; the
  // sparse values of this copy still belong to the original matrix.
  emptied.dense = expect;
  std::vector<double> x(static_cast<size_t>(n));
  g.a = a;
  g.rhs = rhs;
  g.sol = x;
  ASSERT_EQ(run<TypeParam>(50, g), 0);
  EXPECT_LT(max_diff(x, dense_cholesky_solve(emptied, rhs)), 1e-10);

  // No flag set: every recorded flag is cleared, IPARM(2) not set.
  vurl_module_state().IPARM(2) = 0;
  a = p.m.a;
  const std::vector<int32_t> none(static_cast<size_t>(n), kFalse);
  EXPECT_EQ(apply<TypeParam>(p, a, none, 2.5, nullptr), 0);
  EXPECT_EQ(a, p.m.a);
  for (int32_t f : st.iszero) EXPECT_EQ(f, kFalse);
  EXPECT_EQ(st.IPARM(2), 0);

  // Another order than the recorded state's, short arrays, columns outside
  // the matrix: refused with nothing changed.
  std::vector<double> before = a;
  // The matrix is still described by 30 rows while the call claims 29. The size recorded by the
  // symbolic step decides, and neither the values nor the recorded flags may change.
  EXPECT_EQ(apply<TypeParam>(p, a, setc, 2.5, nullptr, n - 1), 4);
  EXPECT_EQ(a, before);
  EXPECT_EQ(st.iszero[st.iperm[0] - 1], kFalse);
  std::vector<double> short_rhs(static_cast<size_t>(n) - 1);
  EXPECT_EQ(apply<TypeParam>(p, a, setc, 2.5, &short_rhs), 4);
  const std::vector<int32_t> short_setc(static_cast<size_t>(n) - 1, kTrue);
  EXPECT_EQ(apply<TypeParam>(p, a, short_setc, 2.5, nullptr), 4);
  // Column 31 in a matrix of 30. The values must stay as they were, so the columns have to be
  // checked before the first entry is emptied.
  p.m.ja[3] = n + 1;
  EXPECT_EQ(apply<TypeParam>(p, a, setc, 2.5, nullptr), 91);
  EXPECT_EQ(a, before);
}

TEST(VurlpakEntries, SetConstraintsNeedsTheSymbolicStructure) {
  // These tests do not use the fixture, so they reset the shared state themselves at the start and
  // again at the end.
  reset_vurl_module_state();
  Problem p = make_problem(10, 0.3, 2);
  const std::vector<int32_t> flags(10, kTrue);
  int32_t status = -1;
  vurl_set_constraints(10, flags, status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(vurl_module_state().IPARM(2), 0);
  // An ordering alone is not enough. The flags are stored in factor order alongside the symbolic
  // structure, so the next call still gives 3.
  vurl_order(10, p.m.ia.data(), p.m.ja.data(), 1, status);
  vurl_set_constraints(10, flags, status);
  EXPECT_EQ(status, 3);
  vurl_symbolic(10, p.m.ia.data(), p.m.ja.data(), status);
  ASSERT_EQ(status, 0);
  // Nine against the ten rows on record. The refusal must also leave IPARM(2) at zero, so that a
  // later factorization does not take constraints for granted.
  vurl_set_constraints(9, flags, status);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(vurl_module_state().IPARM(2), 0);
  vurl_set_constraints(10, flags, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(vurl_module_state().IPARM(2), 1);
  for (int32_t f : vurl_module_state().iszero) EXPECT_EQ(f, kTrue);
  reset_vurl_module_state();
}

TEST(VurlpakEntries, CopiesEqualTheStateArrays) {
  reset_vurl_module_state();
  Problem p = make_problem(16, 0.25, 6);
  const int32_t n = 16;
  // Lengths around n = 16 on purpose: 18 entries show that the tail stays untouched, 15 show how a
  // short array is treated. The filler -3 cannot be a valid index.
  std::vector<int32_t> perm(n + 2, -3), iperm(n - 1, -3), map(n + 2, -3), short_map(n - 1, -3);
  int32_t status = -1;
  vurl_order(n, p.m.ia.data(), p.m.ja.data(), 1, status);
  ASSERT_EQ(status, 0);
  vurl_get_ordering(perm, iperm);  // status 10: nothing copied
  EXPECT_EQ(perm, std::vector<int32_t>(n + 2, -3));
  // Unlike the ordering copy, which leaves its arrays alone when there is nothing to give, this
  // one overwrites the whole array with zeros.
  vurl_get_sol2snode(map);  // no map yet: zeros
  EXPECT_EQ(map, std::vector<int32_t>(n + 2, 0));
  vurl_symbolic(n, p.m.ia.data(), p.m.ja.data(), status);
  ASSERT_EQ(status, 0);
  const VurlModuleState& st = vurl_module_state();
  vurl_get_ordering(perm, iperm);
  EXPECT_EQ(std::vector<int32_t>(perm.begin(), perm.begin() + n), st.perm);
  EXPECT_EQ(perm[n], -3);
  EXPECT_EQ(perm[n + 1], -3);
  EXPECT_EQ(iperm, std::vector<int32_t>(st.iperm.begin(), st.iperm.begin() + n - 1));
  // The filler is put back because the zeros written above would hide whether the tail is left
  // alone.
  std::fill(map.begin(), map.end(), -3);
  vurl_get_sol2snode(map);
  EXPECT_EQ(std::vector<int32_t>(map.begin(), map.begin() + n), st.sol2snode);
  EXPECT_EQ(map[n], -3);
  EXPECT_EQ(map[n + 1], -3);
  // A map that does not fit is given as zeros, not as its first part. This differs from iperm
  // above, which receives the 15 entries it has room for.
  vurl_get_sol2snode(short_map);
  EXPECT_EQ(short_map, std::vector<int32_t>(n - 1, 0));
  reset_vurl_module_state();
}

TEST(VurlpakEntries, DefaultParameters) {
  // Fillers that are not among the defaults. With a count of 0 the routine must write just the
  // listed words, and any other change shows up against the fillers.
  std::vector<int64_t> ip(128, 77);
  std::vector<double> rp(128, 7.5);
  vurl_default_parameters(0, ip, rp);
  // Pairs of a one-based parameter number and its default. Words left out here are expected to
  // keep the filler.
  const std::vector<std::pair<int, int64_t>> listed = {
      {1, 1},  {2, 0},     {3, 0},    {4, 0},  {14, 0}, {18, 0}, {22, 0},   {29, 0},   {30, 0},          {31, 0},
      {32, 0}, {33, 0},    {34, 0},   {35, 0}, {36, 0}, {37, 0}, {10, 256}, {11, 256}, {12, 2147483647}, {13, 1},
      {15, 1}, {16, 8192}, {17, 256}, {19, 2}, {20, 2}, {21, 3}, {23, 1},   {48, -1},  {90, 1}};
  std::vector<int64_t> want(128, 77);
  for (auto [k, v] : listed) want[k - 1] = v;
  EXPECT_EQ(ip, want);
  std::vector<double> rwant(128, 7.5);
  // Indices 9 to 11 are RPARM(10) to RPARM(12).
  rwant[9] = 1e-10;
  rwant[10] = 1e-10;
  rwant[11] = 1.0;
  EXPECT_EQ(rp, rwant);
  // With count 128 every other word is zero: the blocks of a reset state.
  vurl_default_parameters(128, ip, rp);
  reset_vurl_module_state();
  vurl_release_all();
  EXPECT_EQ(ip, std::vector<int64_t>(vurl_module_state().IPARM.w.begin(), vurl_module_state().IPARM.w.end()));
  EXPECT_EQ(rp, std::vector<double>(vurl_module_state().RPARM.w.begin(), vurl_module_state().RPARM.w.end()));
  reset_vurl_module_state();
}

TEST(VurlpakEntries, TaskNamesAndTheOrderingMethodSetter) {
  // Names are padded with blanks to a fixed 64 characters: 34 letters and 30 blanks here, 9 and 55
  // for the fallback text that unknown tasks receive.
  EXPECT_EQ(vurlpak_task_name(55), "calculation of the log-determinant" + std::string(30, ' '));
  EXPECT_EQ(vurlpak_task_name(57), "something" + std::string(55, ' '));
  EXPECT_EQ(vurlpak_task_name(-1).size(), 64u);
  reset_vurl_module_state();
  vurl_set_ordering_method(3);
  EXPECT_EQ(vurl_module_state().IPARM(13), 3);
  reset_vurl_module_state();
}

// Every element twice: a view of stride 2 over the copy sees the original.
template <class T>
std::vector<T> doubled(const std::vector<T>& v) {
  // For example 1, 4 becomes 1, -9, 4, -9. The fillers are wrong on purpose: a routine that
  // ignored the stride would read them, and one that wrote contiguously would destroy them.
  std::vector<T> d;
  for (const T& x : v) {
    d.push_back(x);
    d.push_back(T{-9});
  }
  return d;
}

// Strided views of the matrix and the vectors give the same bits as
// contiguous ones, and the inverse's entries land in the strided values.
TYPED_TEST(Vurlpak, StridedViewsGiveTheSameResults) {
  Problem p = make_problem(35, 0.12, 31);
  const int32_t n = p.m.n;
  std::vector<double> a = p.m.a;
  BasicVurlpakArgs<TypeParam> g = matrix_args<TypeParam>(p, n, a);
  ASSERT_EQ(run<TypeParam>(61, g), 0);
  // Without the reset the second run would start from the finished inversion. Both runs have to go
  // through the whole chain for the comparison to be fair.
  reset_vurl_module_state();

  std::vector<int64_t> ia8 = doubled(p.ia8);
  std::vector<int32_t> ia4 = doubled(p.m.ia), ja = doubled(p.m.ja);
  std::vector<double> sa = doubled(p.m.a);
  BasicVurlpakArgs<TypeParam> h;
  h.n = &n;
  if constexpr (sizeof(TypeParam) == 8) {
    h.ia = runtime::VectorRef<const int64_t>(ia8.data(), n + 1, 2);
  } else {
    h.ia = runtime::VectorRef<const int32_t>(ia4.data(), n + 1, 2);
  }
  h.ja = runtime::VectorRef<const int32_t>(ja.data(), static_cast<int64_t>(p.m.ja.size()), 2);
  h.a = runtime::VectorRef<double>(sa.data(), static_cast<int64_t>(p.m.a.size()), 2);
  std::vector<int32_t> perm(2 * static_cast<size_t>(n), -9);
  // An output that is passed along with the inversion, so the test also covers handing back the
  // ordering into a strided array at the end of a chain.
  h.perm = runtime::VectorRef<int32_t>(perm.data(), n, 2);
  ASSERT_EQ(run<TypeParam>(61, h), 0);
  for (size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(sa[2 * k], a[k]);
    EXPECT_EQ(sa[2 * k + 1], -9.0);
  }
  for (int32_t k = 0; k < n; ++k) {
    EXPECT_EQ(perm[2 * k], vurl_module_state().perm[k]);
    EXPECT_EQ(perm[2 * k + 1], -9);
  }
  // Arrays shorter than the matrix they describe are refused before any step.
  reset_vurl_module_state();
  // Shortens the view alone, the storage stays. Each size is put back before the next is changed,
  // so each refusal has a single cause.
  h.ja.size -= 1;
  EXPECT_EQ(run<TypeParam>(40, h), 4);
  EXPECT_EQ(vurl_module_state().IPARM(1), STAT_INIT);
  h.ja.size += 1;
  h.a.size -= 1;
  EXPECT_EQ(run<TypeParam>(40, h), 4);
  h.a.size += 1;
  // Row pointers need n + 1 entries, so n is one too few, although it equals the number of rows.
  h.ia.size = n;
  EXPECT_EQ(run<TypeParam>(10, h), 4);
}

}  // namespace
}  // namespace orvex::supernodal
