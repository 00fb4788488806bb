// The symbolic step on the solver state: hand-worked layouts, the size
// report, the split, random patterns under every ordering method against a
// dense symbolic elimination (both row-pointer widths, all three roads), the
// export of the structure, and retries after failed allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "ordering_test_util.h"
#include "supernodal/ordering_graph.h"
#include "supernodal/ordering_step.h"
#include "supernodal/sx2_access.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"

namespace orvex::supernodal {
namespace {

using testing::from_edges;
using testing::from_rows;
using testing::Pattern;
using testing::random_pattern;

Pattern tridiagonal(int32_t n) {
  std::vector<std::pair<int32_t, int32_t>> e;
  // Each edge is listed once, with 1-based ends; n = 1 gives no edge at all.
  for (int32_t i = 1; i < n; ++i) e.emplace_back(i, i + 1);
  return from_edges(n, e);
}

Pattern dense(int32_t n) {
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = i + 1; j <= n; ++j) e.emplace_back(i, j);
  return from_edges(n, e);
}

std::vector<int64_t> wide(const std::vector<int32_t>& ia) { return {ia.begin(), ia.end()}; }

// Fresh state ordered by `method`; IPARM words set before the ordering.
void order(const Pattern& p, int32_t method, const std::vector<std::pair<int, int64_t>>& words = {},
           const std::vector<int32_t>& perm = {}) {
  reset_vurl_module_state();
  // The pending reset is carried out now. Left for later, it could wipe the words set in the next
  // line.
  vurl_first_call_reset();
  for (auto [k, v] : words) vurl_module_state().IPARM(k) = v;
  int32_t status = -1;
  std::vector<int32_t> given = perm;
  // An empty list is passed as null. The tests below give a permutation with method 9 alone.
  vurl_order(p.n, p.ia.data(), p.ja.data(), method, status, given.empty() ? nullptr : given.data());
  ASSERT_EQ(status, 0);
}

using Variant = void (*)(int32_t, const int32_t*, const int32_t*, int32_t&, const int32_t*);

// All roads share this signature, so one helper can run any of them. The status starts at -1 so
// that a road that sets none cannot pass for success.
int32_t run(const Pattern& p, Variant v = vurl_symbolic, int32_t verbosity = 0) {
  int32_t status = -1;
  v(p.n, p.ia.data(), p.ja.data(), status, &verbosity);
  return status;
}

// Rows of every column of L (factor order) by dense symbolic elimination of
// the pattern permuted by iperm.
std::vector<std::set<int32_t>> dense_elimination(const Pattern& p, const std::vector<int32_t>& iperm) {
  const int32_t n = p.n;
  std::vector<std::set<int32_t>> col(static_cast<size_t>(n) + 1);
  for (int32_t j = 1; j <= n; ++j) col[j].insert(j);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t k = p.ia[i - 1]; k < p.ia[i]; ++k) {
      // Each entry goes to the column of its smaller end in factor order, so it does not matter
      // which triangle holds it, and the set absorbs repeats.
      const int32_t a = iperm[i - 1], b = iperm[p.ja[k - 1] - 1];
      col[std::min(a, b)].insert(std::max(a, b));
    }
  // Eliminating k links the rows below it with each other: {1, 3, 5} in column 1 puts 5 into
  // column 3. Columns have to go in rising order, since column r is complete only when the columns
  // before it are done.
  for (int32_t k = 1; k <= n; ++k)
    for (int32_t r : col[k])
      if (r > k)
        for (int32_t q : col[k])
          if (q > r) col[r].insert(q);
  return col;
}

// Rows of every column from the state's export at status 20.
std::vector<std::set<int32_t>> exported_rows(int32_t n) {
  const int64_t count = vurl_module_state().IPARM(54);
  // Word 54 is the number of entries in L, which sizes the arrays. The -7 in the row starts would
  // show any start that the export left unwritten.
  std::vector<int32_t> ia(static_cast<size_t>(n) + 1, -7), ja(static_cast<size_t>(count), 0);
  std::vector<double> a(static_cast<size_t>(count), 0.0);
  std::vector<int64_t> ia8(static_cast<size_t>(n) + 1, -7);
  std::vector<int32_t> ja8(ja.size());
  std::vector<double> a8(a.size());
  vurl_export_factor(ia.data(), ja.data(), a.data());
  vurl_export_factor_ia8(ia8.data(), ja8.data(), a8.data());
  // Starts count from 1, so the one after the last column is the count plus 1.
  EXPECT_EQ(ia[n], count + 1);
  EXPECT_EQ(wide(ia), ia8);
  EXPECT_EQ(ja, ja8);
  std::vector<std::set<int32_t>> col(static_cast<size_t>(n) + 1);
  for (int32_t j = 1; j <= n; ++j) {
    EXPECT_EQ(ja[ia[j - 1] - 1], j);  // diagonal first
    for (int32_t k = ia[j - 1]; k < ia[j]; ++k) {
      if (k > ia[j - 1]) {
        // k counts from 1, so ja[k - 1] is the current row and ja[k - 2] the one before; the rows
        // of a column have to rise strictly.
        EXPECT_LT(ja[k - 2], ja[k - 1]);
      }
      col[j].insert(ja[k - 1]);
    }
  }
  return col;
}

// The results a symbolic road leaves, for comparing roads.
struct Results {
  std::vector<int32_t> snode, snode_etree, BSUB, sol2snode;
  std::vector<int64_t> EXTLNZ, XBSUB, EXIDIAG;
  std::vector<int64_t> words;
  bool operator==(const Results&) const = default;
};
Results results() {
  const VurlModuleState& s = vurl_module_state();
  Results r{s.snode, s.snode_etree, s.BSUB, s.sol2snode, s.EXTLNZ, s.XBSUB, s.EXIDIAG, {}};
  // Word 45 is left out because the roads count stored subscripts differently: for the tridiagonal
  // case below the compressed road gives 6 and the post-ordered one 3.
  for (int k : {1, 10, 43, 44, 46, 47, 54}) r.words.push_back(s.IPARM(k));
  EXPECT_EQ(s.iszero, std::vector<int32_t>(s.iszero.size(), kFalse));
  // These two checks run each time a result is taken: no column is flagged as zero yet, and ELNZ
  // is as long as word 44 says.
  EXPECT_EQ(static_cast<int64_t>(s.ELNZ.size()), s.IPARM(44));
  return r;
}

TEST(VurlSymbolic, TridiagonalLayout) {
  const Pattern p = tridiagonal(4);
  // Method 8 leaves the columns in the order given here, so the layout can be worked out by hand.
  order(p, 8);
  ASSERT_EQ(run(p), 0);
  const VurlModuleState& s = vurl_module_state();
  // L has the columns {1,2}, {2,3}, {3,4} and {4}. Column 4 equals column 3 without its diagonal,
  // so the two share a supernode; columns 1 and 2 stand alone.
  EXPECT_EQ(s.snode, (std::vector<int32_t>{1, 2, 3, 5}));
  EXPECT_EQ(s.snode_etree, (std::vector<int32_t>{2, 3, 0}));
  EXPECT_EQ(s.BSUB, (std::vector<int32_t>{2, 3}));
  // A supernode takes width times rows values: 1 * 2, 1 * 2 and 2 * 2, hence the starts 1, 3, 5
  // and 9. That makes 8 stored values for the 7 entries of L, since the last block is stored full.
  EXPECT_EQ(s.EXTLNZ, (std::vector<int64_t>{1, 3, 5, 9}));
  EXPECT_EQ(s.XBSUB, (std::vector<int64_t>{1, 2, 3, 3}));
  // Places of the diagonals inside their own blocks. Column 4 is the second column of a 2 by 2
  // block, so its diagonal is at 2 + 2 = 4.
  EXPECT_EQ(s.EXIDIAG, (std::vector<int64_t>{1, 1, 1, 4}));
  EXPECT_EQ(s.sol2snode, (std::vector<int32_t>{1, 2, 3, 3}));
  EXPECT_EQ(s.IPARM(1), STAT_SYM);
  EXPECT_EQ(s.IPARM(43), 3);
  EXPECT_EQ(s.IPARM(44), 8);
  EXPECT_EQ(s.IPARM(45), 6);
  EXPECT_EQ(s.IPARM(46), 2);
  EXPECT_EQ(s.IPARM(47), 2);
  EXPECT_EQ(s.IPARM(54), 7);
  EXPECT_EQ(s.ELNZ.size(), 8U);
  EXPECT_EQ(s.iszero, std::vector<int32_t>(4, kFalse));
}

TEST(VurlSymbolic, DiagonalMatrix) {
  const Pattern p = from_edges(5, {});
  order(p, 8);
  ASSERT_EQ(run(p), 0);
  const VurlModuleState& s = vurl_module_state();
  EXPECT_EQ(s.snode, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(s.EXTLNZ, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(s.EXIDIAG, std::vector<int64_t>(5, 1));
  // No column reaches another, so each supernode is a root, marked by parent 0, and there are no
  // rows below to store.
  EXPECT_EQ(s.snode_etree, std::vector<int32_t>(5, 0));
  EXPECT_TRUE(s.BSUB.empty());
  EXPECT_EQ(s.IPARM(44), 5);
  EXPECT_EQ(s.IPARM(46), 0);
  EXPECT_EQ(s.IPARM(54), 5);
}

TEST(VurlSymbolic, ArrowMatrix) {
  const Pattern p = from_edges(5, {{1, 5}, {2, 5}, {3, 5}, {4, 5}});
  order(p, 8);
  ASSERT_EQ(run(p), 0);
  const VurlModuleState& s = vurl_module_state();
  // Columns 1 to 3 have the same row 5 but are not each other's parents, so they stay apart.
  // Column 4 joins column 5, which puts row 5 inside its block and leaves three stored rows.
  EXPECT_EQ(s.snode, (std::vector<int32_t>{1, 2, 3, 4, 6}));
  EXPECT_EQ(s.BSUB, (std::vector<int32_t>{5, 5, 5}));
}

TEST(VurlSymbolic, DenseWithPanelsAndDetection) {
  const Pattern p = dense(600);
  order(p, 8);
  std::string out = test::capture_stdout([&] { EXPECT_EQ(run(p, vurl_symbolic, 3), 0); });
  // 600 columns take three panels of 256. Their lengths are rounded up to 768, 512 and 256, and
  // each times 256 adds up to 393216.
  EXPECT_EQ(vurl_module_state().IPARM(44), 393216);
  EXPECT_EQ(vurl_module_state().IPARM(46), 0);
  EXPECT_EQ(vurl_module_state().IPARM(43), 1);
  EXPECT_EQ(out.find("NOTE"), std::string::npos);
  EXPECT_NE(out.find("\n   Lx blk   =               256\n"), std::string::npos) << out;
  order(p, 8, {{3, 1}});
  out = test::capture_stdout([&] { EXPECT_EQ(run(p, vurl_symbolic, 3), 0); });
  // Detection replaces the panel size with the full width of 600, so the block is stored as 600 *
  // 600 = 360000 values without rounding up.
  EXPECT_EQ(vurl_module_state().IPARM(10), 600);
  EXPECT_EQ(vurl_module_state().IPARM(44), 360000);
  // The first NOTE in the output has to be exactly this one. Two failed searches would compare
  // equal as well, so the next line makes sure that a NOTE was printed.
  EXPECT_EQ(out.find("   NOTE: panel size is automatically detecied: SM=        600\n"), out.find("   NOTE"));
  EXPECT_NE(out.find("   NOTE"), std::string::npos) << out;
}

// The whole report of a small case, line by line.
TEST(VurlSymbolic, ReportAtVerbosityThree) {
  const Pattern p = tridiagonal(4);
  order(p, 8);
  // The ratio 1.143 is 8 stored values over 7 entries. |A| counts one triangle with its diagonal,
  // 4 + 3 = 7, and |L0| is 7 too because a tridiagonal matrix has no fill.
  const std::string out = test::capture_stdout([&] { EXPECT_EQ(run(p, vurl_symbolic, 3), 0); });
  const std::string expected =
      "   * find_tree\n"
      "   * find_permuted_structure2\n"
      "   * sort_matrix_indices\n"
      "   * find_row_indices_compressed         3                 6\n"
      "   > compressed row_indices elements =                   6;   0.000 GB\n"
      "   > uncompressed row_indices elements =                 7;   0.000 GB\n"
      "   * find_maximal_supernode; ns=         3\n"
      "   * check_supernodal_structure\n"
      "   * find_supernodal_etree_v1\n"
      "   ns       =                 3\n"
      "   maxcolcnt=                 2\n"
      "   increase =             1.143\n"
      "   nsplit   =        2147483647\n"
      "   nLNZ     =                 8\n"
      "   nBSUB    =                 2\n"
      "   |Sm|     =                 2\n"
      "   max|Sj|  =                 1\n"
      "   max_kids =                 1                 1\n"
      "   ntarget  =                 0\n"
      "   splns    =                 3\n"
      "   |A|      =                 7\n"
      "   |L0|     =                 7\n"
      "   |Lx|     =                 8\n"
      "   Lx blk   =               256\n"
      "   |L0|/|A| =             1.000\n"
      "   |Lx|/|A| =             1.143\n"
      "   |Lx|/|L0|=             1.143\n"
      "   Tried to allocate memory:\n"
      "   EXTLNZ(ns)     ix:    0.000 GB\n"
      "   XBSUB(ns)      ix:    0.000 GB\n"
      "   BSUB(nBSUB)    ik:    0.000 GB\n"
      "   sol2snode(neq) ik:    0.000 GB\n"
      "   EXIDIAG(neq)   ik:    0.000 GB\n"
      "   Tried to allocate memory:\n"
      "   iszero(neq)    lk:    0.000 GB\n"
      "   ELNZ(nLNZ)     r8:    0.000 GB\n";
  EXPECT_EQ(out, expected);
}

// Columns 1..5 a clique hanging on 6, 6-7 a root pair: a non-root supernode of width 5.
Pattern wide_inner_supernode() {
  std::vector<std::pair<int32_t, int32_t>> e{{6, 7}};
  for (int32_t i = 1; i <= 5; ++i) {
    e.emplace_back(i, 6);
    for (int32_t j = i + 1; j <= 5; ++j) e.emplace_back(i, j);
  }
  return from_edges(7, e);
}

TEST(VurlSymbolic, SplitAtThresholdAndAbove) {
  const Pattern p = wide_inner_supernode();
  struct Case {
    int64_t t;
    std::vector<int32_t> snode, etree;
  };
  // A width of 5 becomes 2 + 2 + 1 at threshold 2 and 4 + 1 at threshold 4; at 5, equal to the
  // width, it stays whole. The pieces form a chain in the tree, each the child of the next.
  const Case cases[] = {{2, {1, 3, 5, 6, 8}, {2, 3, 4, 0}},
                        {4, {1, 5, 6, 8}, {2, 3, 0}},
                        {5, {1, 6, 8}, {2, 0}},
                        {6, {1, 6, 8}, {2, 0}}};
  for (const Case& c : cases) {
    order(p, 8, {{12, c.t}});
    ASSERT_EQ(run(p), 0);
    const VurlModuleState& s = vurl_module_state();
    EXPECT_EQ(s.snode, c.snode) << c.t;
    EXPECT_EQ(s.snode_etree, c.etree) << c.t;
    // The column counts of L, 23 in all. A split changes how columns are grouped but not which
    // entries exist, so the sum is the same for each threshold.
    EXPECT_EQ(s.IPARM(54), 6 + 5 + 4 + 3 + 2 + 2 + 1);
    EXPECT_EQ(exported_rows(p.n), dense_elimination(p, s.iperm)) << c.t;
  }
  // A root wider than the threshold stays whole.
  order(dense(6), 8, {{12, 2}});
  ASSERT_EQ(run(dense(6)), 0);
  EXPECT_EQ(vurl_module_state().snode, (std::vector<int32_t>{1, 7}));
}

TEST(VurlSymbolic, EntryChecks) {
  const Pattern p = tridiagonal(4);
  reset_vurl_module_state();
  // This gives the defaults but no ordering, so the step is refused with status 3 and the message
  // shows the status word 1.
  vurl_first_call_reset();
  std::string out = test::capture_stdout([&] { EXPECT_EQ(run(p, vurl_symbolic, 3), 3); });
  EXPECT_EQ(out, "   ERR_STEP: status<STAT_ORD         1\n");
  EXPECT_EQ(run(p, vurl_symbolic_uncompressed, 3), 3);
  order(p, 8);
  Pattern q = tridiagonal(5);
  out = test::capture_stdout([&] { EXPECT_EQ(run(q, vurl_symbolic, 3), 4); });
  // The numbers are the new n, the order of the stored ordering, its entry count 4 + 3 = 7, and
  // the 5 + 4 = 9 entries of the matrix passed now.
  EXPECT_EQ(out, "   ERR_PARAM: n/=neq.or.nnz/=ia(n+1)-1         5         4         7         9\n");
  Pattern bad = p;
  // Column numbers run from 1 to n, so a 0 is out of range. The refusal has to leave the ordering
  // in place and no half-built arrays.
  bad.ja[1] = 0;
  EXPECT_EQ(run(bad), 91);
  EXPECT_EQ(run(bad, vurl_symbolic_uncompressed), 91);
  EXPECT_EQ(vurl_module_state().IPARM(1), STAT_ORD);
  EXPECT_TRUE(vurl_module_state().snode.empty());
}

// Every ordering method on random patterns: the structure equals a dense
// symbolic elimination under the state's order; both widths and the
// uncompressed road give the same results.
TEST(VurlSymbolic, RandomPatternsUnderEveryMethod) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    // The orders run from 37 to 72.
    const Pattern p = random_pattern(30 + 7 * static_cast<int32_t>(seed), 0.08, seed, seed % 2 == 0, seed % 3 == 0);
    for (int32_t method : {0, 1, 2, 3, 4, 5, 8, 9}) {
      std::vector<int32_t> perm;
      if (method == 9)
        for (int32_t k = p.n; k >= 1; --k) perm.push_back(k);
      for (int64_t detect : {0, 1}) {
        // A panel size of 4 is small enough for supernodes in these patterns to need several
        // panels when detection is off.
        order(p, method, {{3, detect}, {10, 4}}, perm);
        // Copied before the step runs, so the reference below rests on the order that the step was
        // given.
        const std::vector<int32_t> iperm = vurl_module_state().iperm;
        ASSERT_EQ(run(p), 0);
        const auto ref = dense_elimination(p, iperm);
        int64_t l0 = 0;
        size_t maxcol = 0;
        for (int32_t j = 1; j <= p.n; ++j) {
          l0 += static_cast<int64_t>(ref[j].size());
          maxcol = std::max(maxcol, ref[j].size());
        }
        EXPECT_EQ(vurl_module_state().IPARM(54), l0) << seed << " " << method;
        EXPECT_EQ(vurl_module_state().IPARM(47), static_cast<int64_t>(maxcol));
        EXPECT_EQ(exported_rows(p.n), ref) << seed << " " << method;
        const Results compressed = results();

        // Ordered afresh before each road, because the step returns status 1 when arrays of an
        // earlier run are still present.
        order(p, method, {{3, detect}, {10, 4}}, perm);
        const std::vector<int64_t> ia8 = wide(p.ia);
        int32_t status = -1;
        vurl_symbolic_ia8(p.n, ia8.data(), p.ja.data(), status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(results(), compressed);

        order(p, method, {{3, detect}, {10, 4}}, perm);
        ASSERT_EQ(run(p, vurl_symbolic_uncompressed), 0);
        EXPECT_EQ(results(), compressed);

        // The post-ordered road under its own order equals the compressed
        // road given that order.
        order(p, method, {{3, detect}, {10, 4}}, perm);
        ASSERT_EQ(run(p, vurl_symbolic_postordered), 0);
        // This road replaces the ordering by a post-order of it, so its structure is checked
        // against the new iperm. The entry count still has to be l0, since post-ordering the tree
        // does not change the fill.
        const std::vector<int32_t> post_perm = vurl_module_state().perm;
        const std::vector<int32_t> post_iperm = vurl_module_state().iperm;
        EXPECT_EQ(vurl_module_state().IPARM(54), l0);
        EXPECT_EQ(exported_rows(p.n), dense_elimination(p, post_iperm)) << seed << " " << method;
        const Results postordered = results();
        // The new permutation is fed back as a given ordering, so the compressed road has to reach
        // the same supernodes, row lists and words.
        order(p, 9, {{3, detect}, {10, 4}}, post_perm);
        ASSERT_EQ(run(p), 0);
        EXPECT_EQ(results(), postordered) << seed << " " << method;
      }
    }
  }
}

// Columns with many children (the arrow's last one, and a star of chains).
TEST(VurlSymbolic, ManyChildren) {
  // Columns 1 to 29 all touch 30, the pairs 1-2, 4-5, ..., 28-29 are linked, and 2, 7, ..., 27
  // touch 29 as well. Columns 29 and 30 therefore collect rows from many others.
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t i = 1; i < 30; ++i) e.emplace_back(i, 30);
  for (int32_t i = 1; i + 1 < 30; i += 3) e.emplace_back(i, i + 1);
  for (int32_t i = 2; i < 29; i += 5) e.emplace_back(i, 29);
  const Pattern p = from_edges(30, e);
  for (int32_t method : {8, 1}) {
    order(p, method);
    ASSERT_EQ(run(p), 0);
    EXPECT_EQ(exported_rows(p.n), dense_elimination(p, vurl_module_state().iperm)) << method;
  }
}

TEST(VurlSymbolic, RetryAfterEveryFailedAllocation) {
  const Pattern p = wide_inner_supernode();
  // The threshold of 2 makes the step split the supernode of width 5, so allocations made for the
  // split can be hit too.
  order(p, 8, {{12, 2}});
  ASSERT_EQ(run(p), 0);
  const Results good = results();
  const std::vector<int32_t> perm = vurl_module_state().perm;
  // The 8-byte form through the same signature.
  const Variant ia8 = [](int32_t n, const int32_t* ia, const int32_t* ja, int32_t& status,
                         const int32_t* verbosity) {
    // The local copy has to live until the call returns. The lambda captures nothing, which is
    // what lets it convert to the plain function pointer.
    const std::vector<int64_t> wide_ia(ia, ia + n + 1);
    vurl_symbolic_ia8(n, wide_ia.data(), ja, status, verbosity);
  };
  for (Variant v : {vurl_symbolic, ia8, vurl_symbolic_uncompressed, vurl_symbolic_postordered}) {
    // Fails the first allocation, then the second, and so on. The loop ends at the first k that is
    // larger than the number of allocations the road makes, when the run completes untouched.
    for (int64_t k = 1;; ++k) {
      order(p, 8, {{12, 2}});
      // The counter goes back to zero before the fault is armed; otherwise k would be counted from
      // an earlier run.
      reset_symbolic_faults_state();
      symbolic_faults_state().fail_at = k;
      int32_t status = -1;
      const int32_t v3 = 3;
      test::capture_stdout([&] { v(p.n, p.ia.data(), p.ja.data(), status, &v3); });
      // Read before the reset below clears the counter. That reset also disarms the fault, so that
      // it cannot hit the retry.
      const bool injected = symbolic_faults_state().count >= k;
      reset_symbolic_faults_state();
      if (!injected) {
        EXPECT_EQ(status, 0);
        break;
      }
      // The post-ordered road reports a failed factor storage as 4.
      EXPECT_TRUE(status == 1 || (status == 4 && v == vurl_symbolic_postordered)) << k << " " << status;
      const VurlModuleState& s = vurl_module_state();
      EXPECT_EQ(s.IPARM(1), STAT_ORD);
      EXPECT_EQ(s.perm, perm);
      // The arrays have to be empty and not merely unused: one left over would make the retry
      // return status 1.
      EXPECT_TRUE(s.snode.empty() && s.snode_etree.empty() && s.EXTLNZ.empty() && s.XBSUB.empty() &&
                  s.BSUB.empty() && s.sol2snode.empty() && s.EXIDIAG.empty() && s.iszero.empty() && s.ELNZ.empty())
          << k;
      ASSERT_EQ(run(p, v), 0) << k;
      // Compared with the compressed road even after the post-ordered one. The tree of this
      // pattern is a single chain from 1 to 7, so its post-order changes nothing.
      EXPECT_EQ(results(), good) << k;
    }
  }
}

// A pool far too small for the first list grows to what each list needs.
TEST(VurlSymbolic, SubscriptPoolGrowsToTheList) {
  const Pattern p = dense(40);
  std::vector<int32_t> xadj(41), adj(40 * 39), identity(40);
  for (int32_t k = 0; k < 40; ++k) identity[k] = k + 1;
  // With the identity as order each of the 40 vertices keeps its 39 neighbours, which is why adj
  // has 40 * 39 places.
  build_permuted_graph_p4(40, p.ia.data(), p.ja.data(), identity.data(), xadj.data(), adj.data());
  std::vector<int64_t> small(40), large(40);
  int64_t pool = 1;
  ASSERT_EQ(find_compressed_subscripts(40, xadj.data(), adj.data(), pool, small.data()), 0);
  // The pool size is passed in and out. Column 1 has 39 rows below its diagonal, and that list is
  // the longest.
  EXPECT_EQ(pool, 39);
  pool = 0;
  ASSERT_EQ(find_compressed_subscripts(40, xadj.data(), adj.data(), pool, large.data()), 0);
  EXPECT_EQ(small, large);
  // The counts include the diagonal: 39 + 1 for the first column, and the diagonal alone for the
  // last.
  EXPECT_EQ(small[0], 40);
  EXPECT_EQ(small[39], 1);
}

// The uncompressed and post-ordered roads print the narrow report only.
TEST(VurlSymbolic, NarrowReports) {
  const Pattern p = tridiagonal(4);
  order(p, 8);
  std::string out = test::capture_stdout([&] { EXPECT_EQ(run(p, vurl_symbolic_postordered, 3), 0); });
  EXPECT_EQ(out,
            "   ns       =          3\n   maxcolcnt=          2\n   increase =      1.143\n"
            "   nsplit   = 2147483647\n   |Sm|     =          2\n   max|Sj|  =          1\n"
            "   max_kids =          1          1\n   ntarget  =          0\n   splns    =          3\n"
            "   |A|      =          7\n   |L0|     =          7\n   |Lx|     =          8\n"
            "   Lx blk   =        256\n   |L0|/|A| =      1.000\n   |Lx|/|A| =      1.143\n"
            "   |Lx|/|L0|=      1.143\n");
  EXPECT_EQ(vurl_module_state().IPARM(45), 3);  // the three stored subscripts
  EXPECT_EQ(vurl_module_state().EXIDIAG, (std::vector<int64_t>{1, 1, 1, 4}));
  order(p, 8);
  out = test::capture_stdout([&] { EXPECT_EQ(run(p, vurl_symbolic_uncompressed, 3), 0); });
  // The search text starts with three blanks, so it finds the report's ns line and not the "ns="
  // in the progress line before it.
  EXPECT_EQ(out.substr(0, out.find("   ns")),
            "   * find_tree\n   * find_permuted_structure2\n   * sort_matrix_indices\n   * find_row_indices\n"
            "   * find_maximal_supernode; ns=         3\n   * check_supernodal_structure\n"
            "   * find_supernodal_etree_v1\n");
  // |Sm| follows nLNZ directly, so the nBSUB line of the wide report is absent here.
  EXPECT_NE(out.find("   nLNZ     =          8\n   |Sm|"), std::string::npos) << out;
  EXPECT_EQ(out.find("Tried"), std::string::npos);
}

// The post-ordered road rewrites the ordering on success only.
TEST(VurlSymbolic, PostOrderReplacesTheOrderingOnSuccessOnly) {
  // Column 1 hangs on 3 and column 2 on 4. The post-order brings each child next to its parent,
  // giving 1, 3, 2, 4, a permutation that is its own inverse.
  const Pattern p = from_edges(4, {{1, 3}, {2, 4}});
  order(p, 8);
  reset_symbolic_faults_state();
  symbolic_faults_state().fail_at = 12;  // among the factor storage
  int32_t status = -1;
  vurl_symbolic_postordered(p.n, p.ia.data(), p.ja.data(), status);
  // Makes sure that the fault really struck; with fewer allocations the test would show nothing
  // about a failure.
  ASSERT_GE(symbolic_faults_state().count, 12);
  reset_symbolic_faults_state();
  EXPECT_EQ(status, 4);
  // The permutation is still the old one although the tree work was done, so the failed call can
  // be repeated from the same start.
  EXPECT_EQ(vurl_module_state().perm, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(run(p, vurl_symbolic_postordered), 0);
  EXPECT_EQ(vurl_module_state().perm, (std::vector<int32_t>{1, 3, 2, 4}));
  EXPECT_EQ(vurl_module_state().iperm, (std::vector<int32_t>{1, 3, 2, 4}));
  EXPECT_EQ(exported_rows(p.n), dense_elimination(p, vurl_module_state().iperm));
}

// Full row lists: own lists everywhere, and the closing line at verbosity 3.
TEST(VurlSymbolic, FindRowIndicesListsAndClosingLine) {
  // Tridiagonal structure of order 4, sorted, and its chain tree.
  const std::vector<int64_t> ptr{1, 3, 5, 7, 8};
  const std::vector<int32_t> ind{1, 2, 2, 3, 3, 4, 4}, parent{2, 3, 4, 0};
  std::vector<row_index_record> records(4);
  std::vector<int64_t> colcnt(4);
  const int32_t v3 = 3;
  std::string out =
      test::capture_stdout([&] { find_row_indices(4, ptr, ind, parent.data(), colcnt.data(), records, &v3); });
  EXPECT_EQ(out, "find_row_indices: elements=                   7; approx.    0.0GB\n");
  // Each count includes the diagonal: 2 + 2 + 2 + 1 gives the 7 elements of the closing line.
  EXPECT_EQ(colcnt, (std::vector<int64_t>{2, 2, 2, 1}));
  for (const row_index_record& r : records) EXPECT_EQ(r.ref_column, 0);
  EXPECT_EQ(records[3].row_list, (std::vector<int32_t>{4}));
  out = test::capture_stdout([&] { find_row_indices(0, ptr, ind, parent.data(), colcnt.data(), records, &v3); });
  EXPECT_EQ(out, "find_row_indices: elements=                   0; approx.    0.0GB\n");
  // With n = 0 the call still prints its line but leaves the records of the run before untouched.
  EXPECT_EQ(records[0].row_list, (std::vector<int32_t>{1, 2}));
}

TEST(VurlSymbolic, InitPanelPositions) {
  // The 7 and the -1 fills are values that the call should not leave behind, so an entry it
  // skipped would show.
  int32_t flag = 7, copy_c = 0, copy_a = 0, copy_b = 0;
  std::vector<int32_t> diag(5, -1), list_b(5, -1);
  std::vector<int64_t> list_c(2, -1), list_a(3, -1);
  init_panel_positions(3, 5, 3, 2, 2, flag, copy_c, copy_a, copy_b, diag.data(), list_b.data(), list_c.data(),
                       list_a.data());
  EXPECT_EQ(flag, kTrue);
  EXPECT_EQ(copy_c, 2);
  EXPECT_EQ(copy_a, 3);
  EXPECT_EQ(copy_b, 5);
  // Five columns in panels of two, with the length rounded up to 6, give panels of 6, 4 and 2
  // rows. The diagonals are at 1 and 1 + 7 = 8; after 12 values the next panel starts at 13, then
  // 13 + 5 = 18; after 8 more the last is at 21.
  EXPECT_EQ(diag, (std::vector<int32_t>{1, 8, 13, 18, 21}));
  EXPECT_EQ(list_b, std::vector<int32_t>(5, 0));
  EXPECT_EQ(list_c, std::vector<int64_t>(2, 0));
  EXPECT_EQ(list_a, std::vector<int64_t>(3, 0));
  init_panel_positions(3, 5, 0, 2, 2, flag, copy_c, copy_a, copy_b, diag.data(), list_b.data(), list_c.data(),
                       list_a.data());
  EXPECT_EQ(flag, kFalse);
  // With 0 as the third argument the flag is false and the diagonal places are zeroed, which also
  // wipes those of the first call.
  EXPECT_EQ(diag, std::vector<int32_t>(5, 0));
}

TEST(VurlSymbolic, PresentArraysGiveStatusOne) {
  const Pattern p = tridiagonal(4);
  order(p, 8);
  // One array left in place is enough for the step to refuse, and the array has to come back
  // unchanged.
  vurl_module_state().snode.assign(2, 1);
  EXPECT_EQ(run(p), 1);
  EXPECT_EQ(vurl_module_state().snode, (std::vector<int32_t>{1, 1}));
}

// The factor values come as zero pages that the step never writes: after a
// factor filled the same room before, a new step still gives zeros.
TEST(VurlSymbolic, FactorValuesStartAtZeroAfterAnEarlierFactor) {
  // Two sizes are tried: 8 values, and 393216 values or 3 MiB.
  for (const Pattern& p : {tridiagonal(4), dense(600)}) {
    for (int round = 0; round < 3; ++round) {
      order(p, 8);
      ASSERT_EQ(run(p), 0);
      auto& values = vurl_module_state().ELNZ;
      ASSERT_EQ(static_cast<int64_t>(values.size()), vurl_module_state().IPARM(44));
      EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](double v) { return v == 0.0; }))
          << p.n << " " << round;
      // Leaves nonzero values behind for the next round, where reused memory that was not cleared
      // would show up as 7.0. The first round has no such filling before it.
      std::fill(values.begin(), values.end(), 7.0);
    }
  }
}

}  // namespace
}  // namespace orvex::supernodal
