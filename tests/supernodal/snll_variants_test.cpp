// The alternative factorization entries against snll_factor_kachman on the
// structures that the ordering and symbolic steps give: forwarded updates
// (dense and panel-packed), the LDL switch messages and the traced walk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "runtime/units.h"
#include "snll_test_util.h"
#include "supernodal/ordering_step.h"
#include "supernodal/snll_variants.h"
#include "supernodal/sx2_access.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"
#include "sx2_test_util.h"

namespace orvex::supernodal {
namespace {

using orvex::test::capture_stdout;
using orvex::test::split_lines;
using testing::factor_of;
using testing::SymMatrix;

// Absolute and relative pivot tolerances, handed in that order to each factor entry so that all of
// them judge zero pivots alike.
constexpr double kAbsTol = 1e-10, kRelTol = 1e-10;

// Every test runs in its own folder: the traced walk writes fort.100.
using SnllVariants = orvex::test::InTempFolder;

// The structure the solver's own steps give for m under `method`, and the
// matrix loaded into its factor storage.
struct Analysed : testing::Layout {
  // Own copy of the loaded values, because analyse_with resets the module state they come from
  // before it returns.
  std::vector<double> ELNZ;
};

// Runs ordering, symbolic step and value load in that order, since each builds on module state
// left by the one before, then copies the result out. An ASSERT inside the lambda leaves only the
// lambda, so after a failure the copying below still runs; a caller that loops has to test
// HasFatalFailure() itself.
Analysed analyse_with(const SymMatrix& m, int32_t method, int32_t panel) {
  Analysed a;
  capture_stdout([&] {
    reset_vurl_module_state();
    vurl_first_call_reset();
    // Must come after the reset and before the ordering and symbolic steps. The value is read back
    // below as a.b, so the layout carries the width that the steps really used.
    vurl_module_state().IPARM(10) = panel;
    int32_t status = -1;
    vurl_order(m.n, m.ia.data(), m.ja.data(), method, status);
    ASSERT_EQ(status, 0);
    vurl_symbolic(m.n, m.ia.data(), m.ja.data(), status);
    ASSERT_EQ(status, 0);
    load_matrix_to_sx2(m.n, m.ia.data(), m.ja.data(), m.a.data(), status);
    ASSERT_EQ(status, 0);
  });
  // s refers to the live module state, not to a snapshot, so every field has to be copied before
  // the reset at the end.
  const VurlModuleState& s = vurl_module_state();
  a.n = m.n;
  a.ns = static_cast<int32_t>(s.IPARM(43));
  a.b = s.IPARM(10);
  a.snode = s.snode;
  a.sol2snode = s.sol2snode;
  a.BSUB = s.BSUB;
  a.snode_etree = s.snode_etree;
  a.XBSUB = s.XBSUB;
  a.EXTLNZ = s.EXTLNZ;
  a.ELNZ.assign(s.ELNZ.begin(), s.ELNZ.end());
  reset_vurl_module_state();
  return a;
}

// Outcome of one run. Only variant1 and variant2 write status; for the other entries it stays at
// -1 and says nothing. It also stays at -1 when the capacity query fails and the factor call is
// skipped, so a check for status 0 catches that too.
struct VariantResult {
  std::vector<double> ELNZ;
  std::vector<int32_t> iszero;
  int32_t rank = -1, status = -1;
  std::string out;
};

// The entries that run() can dispatch to; kachman supplies the reference that the others are
// compared with.
enum class FactorEntry { kachman, variant1, variant2, ldl_convert, traced };

// Factors a fresh copy of the values with cleared zero-pivot flags, so one Analysed can serve many
// runs and its ELNZ stays unfactored. tau reaches variant2 only; the other entries ignore it.
VariantResult run(const Analysed& a, FactorEntry e, bool ldl = true, int32_t tau = 1) {
  VariantResult r;
  r.ELNZ = a.ELNZ;
  r.iszero.assign(static_cast<size_t>(a.n), kFalse);
  SnllOptions opt;
  opt.ldl = ldl;
  r.out = capture_stdout([&] {
    VariantCapacities cap;
    switch (e) {
      case FactorEntry::kachman:
        snll_factor_kachman(a.view(), r.ELNZ.data(), r.iszero.data(), opt, kAbsTol, kRelTol, 3, r.rank);
        break;
      case FactorEntry::variant1:
        // The capacities come from the same tree and structure as the factor call that follows, so
        // that call runs with exactly the reported need and no slack.
        ASSERT_EQ(variant_capacities_needed(a.view(), a.snode_etree, 0, false, cap), 0);
        snll_factor_variant1(a.view(), a.snode_etree, r.ELNZ.data(), r.iszero.data(), ldl, kAbsTol, kRelTol, 3, cap,
                             r.rank, r.status);
        break;
      case FactorEntry::variant2:
        ASSERT_EQ(variant_capacities_needed(a.view(), a.snode_etree, tau, true, cap), 0);
        snll_factor_variant2(a.view(), a.snode_etree, r.ELNZ.data(), r.iszero.data(), ldl, kAbsTol, kRelTol, 3, tau,
                             cap, r.rank, r.status);
        break;
      case FactorEntry::ldl_convert:
        snll_ldl_convert(a.view(), r.ELNZ.data(), r.iszero.data(), opt, kAbsTol, kRelTol, 3, r.rank);
        break;
      case FactorEntry::traced:
        snode_update_omp_test(a.view(), r.ELNZ.data(), r.iszero.data(), ldl, kAbsTol, kRelTol, 3, r.rank);
        break;
    }
  });
  return r;
}

// The error is divided by max(1, |ref|): relative for large entries, absolute for small ones. A
// difference of 1e-10 at ref 200 gives 5e-13 and passes; a difference of 1e-11 at ref 0.5 stays
// 1e-11 and fails. Flags are compared through is_true, so two different encodings of true count as
// equal.
void expect_same(const VariantResult& ref, const VariantResult& got, const char* what) {
  EXPECT_EQ(got.rank, ref.rank) << what;
  ASSERT_EQ(got.ELNZ.size(), ref.ELNZ.size());
  double worst = 0.0;
  for (size_t k = 0; k < ref.ELNZ.size(); ++k)
    worst = std::max(worst, std::fabs(got.ELNZ[k] - ref.ELNZ[k]) / std::max(1.0, std::fabs(ref.ELNZ[k])));
  EXPECT_LE(worst, 1e-12) << what;
  for (size_t k = 0; k < ref.iszero.size(); ++k) EXPECT_EQ(is_true(got.iszero[k]), is_true(ref.iszero[k])) << what;
}

// A connected graph Laplacian (rank n - 1) plus a column that repeats another.
SymMatrix singular_matrix(int32_t n) { return testing::connected_laplacian(n, 0.08, 5u); }

// Covers 3 matrices, 5 ordering methods and 2 panel widths, each with ldl on and off: 60 reference
// factors. Width 256 exceeds every matrix order here, while width 3 is small enough to bring in
// panel-packed supernodes.
TEST_F(SnllVariants, EveryEntryGivesTheKachmanFactor) {
  std::vector<SymMatrix> matrices;
  matrices.push_back(testing::random_spd(48, testing::forest_edges(4, 10, 8, 3u), 4u));
  matrices.push_back(testing::random_spd(40, testing::random_edges(40, 0.1, 9u), 10u));
  matrices.push_back(singular_matrix(36));
  // Raised inside the ldl loop, so one structure can count twice and the upper limit is 60.
  int32_t stacked_cases = 0;  // structures where some update waits on the stack
  for (size_t mi = 0; mi < matrices.size(); ++mi) {
    for (int32_t method = 1; method <= 5; ++method) {
      for (int32_t panel : {256, 3}) {
        const Analysed a = analyse_with(matrices[mi], method, panel);
        // A fatal failure in analyse_with does not end this test by itself; without this return
        // the loops would go on with an incomplete structure.
        if (HasFatalFailure()) return;
        const std::string what = "matrix " + std::to_string(mi) + " method " + std::to_string(method) + " panel " +
                                 std::to_string(panel);
        for (bool ldl : {true, false}) {
          const VariantResult ref = run(a, FactorEntry::kachman, ldl);
          // Index 2 is the singular Laplacian, so a full rank here would mean that the zero pivot
          // went unnoticed.
          if (mi == 2) {
            EXPECT_LT(ref.rank, a.n) << what;
          }
          const VariantResult v1 = run(a, FactorEntry::variant1, ldl);
          EXPECT_EQ(v1.status, 0) << what;
          // Parents are numbered from 1 and 0 marks a root, so this counts the supernodes that
          // have an update to pass on.
          int32_t nonroots = 0;
          for (int32_t p : a.snode_etree) nonroots += p > 0 ? 1 : 0;
          const std::vector<std::string> trace = split_lines(v1.out);
          ASSERT_FALSE(trace.empty());
          // The last trace line is "next/full" (9 characters) followed by fields 7 wide, so
          // substr(9, 7) is the first count and stoi skips its leading blanks. In the chain test
          // below that count is 10 with 10 non-root supernodes, which means no update had to wait;
          // a smaller count means that some did.
          if (std::stoi(trace.back().substr(9, 7)) < nonroots) ++stacked_cases;
          expect_same(ref, v1, (what + " variant 1").c_str());
          for (int32_t tau : {1, 4, 1000}) {
            const VariantResult v2 = run(a, FactorEntry::variant2, ldl, tau);
            EXPECT_EQ(v2.status, 0) << what;
            expect_same(ref, v2, (what + " variant 2 tau " + std::to_string(tau)).c_str());
          }
          const VariantResult lc = run(a, FactorEntry::ldl_convert, ldl);
          expect_same(ref, lc, (what + " switch messages").c_str());
          if (panel == 3 && method == 1) {
            const VariantResult tr = run(a, FactorEntry::traced, ldl);
            expect_same(ref, tr, (what + " traced").c_str());
          }
          // Guards the test's own coverage: if no supernode were panel-packed at width 3, the
          // comparisons above would say nothing about that storage. Supernode k spans snode[k-1]
          // to snode[k], and the matching XBSUB difference is its number of rows below the
          // diagonal block.
          if (panel == 3) {
            bool has_panel_root = false;
            for (int32_t k = 1; k <= a.ns; ++k)
              has_panel_root =
                  has_panel_root || panel_packed(a.snode[k] - a.snode[k - 1], a.XBSUB[k] - a.XBSUB[k - 1], 3);
            EXPECT_TRUE(has_panel_root) << what;
          }
        }
      }
    }
  }
  // Ensures that the stacked path is exercised as well, not just direct forwarding from child to
  // parent.
  EXPECT_GT(stacked_cases, 10);
}

TEST_F(SnllVariants, ChainForwardsEveryUpdateAndTraceLines) {
  // Tridiagonal in the given order: supernodes {1}, .., {n-2}, {n-1, n}, each
  // the parent of the one before.
  const int32_t n = 12;
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t i = 0; i + 1 < n; ++i) e.emplace_back(i, i + 1);
  const SymMatrix m = testing::random_spd(n, e, 2u);
  const Analysed a = analyse_with(m, 8, 256);
  // For n = 12 this is ten single columns plus the pair {11, 12}, 11 supernodes in all. The counts
  // in the last trace line depend on it, so a different split has to stop the test here.
  ASSERT_EQ(a.ns, n - 1);
  for (FactorEntry v : {FactorEntry::variant1, FactorEntry::variant2}) {
    const VariantResult r = run(a, v, true, 1);
    EXPECT_EQ(r.status, 0);
    expect_same(run(a, FactorEntry::kachman), r, "chain");
    const std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0],
              v == FactorEntry::variant1 ? "VARIANT 1 ********************" : "VARIANT 2 ********************");
    // Only the fixed text and the line width are checked: 10 characters of label and 7 more for
    // the value.
    EXPECT_EQ(lines[1].substr(0, 10), "pop  norm ");
    EXPECT_EQ(lines[1].size(), 17u);
    EXPECT_EQ(lines[5].substr(0, 10), " - U value");
    // Supernodes 1 to 10 each have the next one as parent, so all 10 updates are forwarded. Both
    // variants must report the same line.
    EXPECT_EQ(lines[8], "next/full     10     11");
  }
}

TEST_F(SnllVariants, RefusesUnorderedSupernodesAndShortCapacities) {
  const SymMatrix m = testing::random_spd(30, testing::forest_edges(3, 8, 6, 1u), 2u);
  Analysed a = analyse_with(m, 1, 256);
  VariantCapacities cap;
  ASSERT_EQ(variant_capacities_needed(a.view(), a.snode_etree, 0, false, cap), 0);
  // Capacity one short.
  VariantCapacities short_cap = cap;
  // run() shows that the exact need is accepted, so one less pins the limit from the other side.
  short_cap.work -= 1;
  std::vector<double> ELNZ = a.ELNZ;
  std::vector<int32_t> iszero(static_cast<size_t>(a.n), kFalse);
  // -7 is a value no factorization returns, so finding it afterwards proves that the refused call
  // did not write rank.
  int32_t rank = -7, status = -1;
  std::string out = capture_stdout([&] {
    snll_factor_variant1(a.view(), a.snode_etree, ELNZ.data(), iszero.data(), true, kAbsTol, kRelTol, 3, short_cap,
                         rank, status);
  });
  EXPECT_EQ(status, 4);
  EXPECT_EQ(out, " snll_factor_variant1: work capacities too small; nothing done.\n");
  EXPECT_EQ(ELNZ, a.ELNZ);
  EXPECT_EQ(rank, -7);
  // Supernodes whose updates would not be on top of the stack.
  std::vector<int32_t> etree{3, 4, 0, 0};
  // Four supernodes of one column each. With parents {3, 4, 0, 0}, the updates of 1 and 2 are
  // stacked in that order, but supernode 3 needs that of 1 while that of 2 lies on top. XBSUB is
  // still empty, so the refusal has to rest on the tree alone.
  Analysed bad;
  bad.ns = 4;
  bad.n = 4;
  bad.b = 256;
  bad.snode = {1, 2, 3, 4, 5};
  EXPECT_EQ(variant_capacities_needed(bad.view(), etree, 1, true, cap), 4);
  out = capture_stdout([&] {
    snll_factor_variant2(bad.view(), etree, ELNZ.data(), iszero.data(), true, kAbsTol, kRelTol, 3, 1, cap, rank,
                         status);
  });
  EXPECT_EQ(status, 4);
  // Both refusals give status 4; only the message tells a bad order from a short capacity.
  EXPECT_EQ(out, " snll_factor_variant2: the supernodes are not post-ordered; nothing done.\n");
  // Equal pointers give every supernode zero rows below its diagonal block.
  bad.XBSUB.assign(5, 1);
  EXPECT_EQ(variant_capacities_needed(bad.view(), {0, 1, 0, 0}, 1, true, cap), 4);  // parent before child
}

TEST_F(SnllVariants, SwitchMessages) {
  const Analysed a = analyse_with(testing::random_spd(10, testing::random_edges(10, 0.3, 1u), 1u), 2, 256);
  // The whole output is compared, so any additional printed line would fail the test.
  EXPECT_EQ(split_lines(run(a, FactorEntry::ldl_convert, true).out), std::vector<std::string>{"SNLL LDL= T"});
  EXPECT_EQ(split_lines(run(a, FactorEntry::ldl_convert, false).out),
            (std::vector<std::string>{"SNLL LDL= F", "* LDL conversion is not performed."}));
}

TEST_F(SnllVariants, OneByOneTrace) {
  // Built by hand with pointers that count from 1: one column, no rows below it (XBSUB 1 to 1) and
  // one stored value (EXTLNZ 1 to 2). With ldl off the factor of 4 is its square root, 2.
  Analysed a;
  a.n = 1;
  a.ns = 1;
  a.b = 256;
  a.snode = {1, 2};
  a.sol2snode = {1};
  a.XBSUB = {1, 1};
  a.EXTLNZ = {1, 2};
  a.snode_etree = {0};
  a.ELNZ = {4.0};
  const VariantResult r = run(a, FactorEntry::traced, false);
  EXPECT_EQ(r.rank, 1);
  EXPECT_EQ(r.ELNZ[0], 2.0);
  EXPECT_EQ(r.out,
            "OMP_TEST_VERSION\n"
            " Supernode       1\n"
            "before\n"
            "   4.0000    \n"
            "end\n"
            "   4.0000    \n" +
                runtime::list_fmt(1, 0) + "\nfinal_in_SJ\n   2.0000    \n");
  // Closed before reading so that the line written to unit 100 is complete in the file.
  runtime::close_unit(100);
  const std::vector<std::string> lines = split_lines(orvex::test::read_file("fort.100"));
  ASSERT_EQ(lines.size(), 1u);
  // The first 28 characters are four integer fields 8, 7, 7 and 6 wide; the other 40 are checked
  // by length only.
  EXPECT_EQ(lines[0].substr(0, 28), "       1      1      0     0");
  EXPECT_EQ(lines[0].size(), 68u);
}

TEST_F(SnllVariants, UpdatesAreTracedAndAFailingUnit100IsReported) {
  // Each of the four edges gives one column a single row below its diagonal, so elimination
  // creates no fill and each edge causes exactly one update: hence the 4 gathers expected below.
  const Analysed a = analyse_with(testing::random_spd(6, {{0, 5}, {1, 5}, {2, 3}, {3, 5}}, 3u), 8, 256);
  orvex::test::write_file("readonly.txt", "x\n");
  // Connecting unit 100 to a file opened for reading makes the trace's write fail. The factor must
  // still match the reference, and the failure must be reported once.
  ASSERT_EQ(runtime::open_unit(100, runtime::OpenOptions::old_for_reading("readonly.txt")), 0);
  const VariantResult r = run(a, FactorEntry::traced, true);
  expect_same(run(a, FactorEntry::kachman), r, "traced");
  const std::vector<std::string> lines = split_lines(r.out);
  int gathers = 0, warnings = 0;
  for (const std::string& l : lines) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    gathers += l.rfind("gather SJ,SK=", 0) == 0 ? 1 : 0;
    warnings += l.rfind("WARNING: the timing line could not be written to unit 100", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(gathers, 4);
  EXPECT_EQ(warnings, 1);
  // Releases the unit so that a later traced run does not meet the read-only connection.
  runtime::close_unit(100);
}

TEST_F(SnllVariants, CollectUpdateSourcesOnAnEmptyList) {
  // A link of 0 ends a list, so supernode 1 has no sources: count must become 0 and the 9s in
  // sources must stay.
  std::vector<int32_t> link{0, 0}, left{0, 0};
  int32_t count = -1, sources[2] = {9, 9}, after[2] = {9, 9};
  collect_update_sources(1, link, left, count, sources, after, factor_of(2, 256, {}, {1, 1, 1}, {}, {}, {1, 2}, {}),
                         1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(sources[0], 9);
  // One source whose rows go on to supernode 3 after one row in supernode 2.
  std::vector<int32_t> link3{0, 1, 0}, left3{2, 0, 0};
  collect_update_sources(2, link3, left3, count, sources, after,
                         factor_of(3, 256, {}, {1, 3, 3, 3}, {2, 3}, {}, {1, 2, 3}, {}), 2);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(sources[0], 1);
  EXPECT_EQ(after[0], 1);
  EXPECT_EQ(link3[2], 1);
}

TEST_F(SnllVariants, PanelPackedRankUpdateAndStorageRule) {
  // Three panels of width 3 cover 9 rows for an order of 7, so the last panel is only partly
  // filled. Storage is the lower triangle of blocks: 6 blocks of 9 values, 54 in all.
  const int64_t n = 7, k = 5, b = 3, kC = 3;
  std::vector<double> A(static_cast<size_t>(n * k));
  for (size_t i = 0; i < A.size(); ++i) A[i] = std::sin(static_cast<double>(i + 1));
  std::vector<double> C(static_cast<size_t>(b * b * kC * (kC + 1) / 2), 2.0);
  syrk_panel_packed(n, k, -1.0, A.data(), n, 0.5, C.data(), b, kC);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = j; i < n; ++i) {
      // C starts at 2.0 and is scaled by 0.5, so each reference entry starts at 1.0 before the
      // products are subtracted. Only i >= j is compared, as the packed form holds just the lower
      // block triangle.
      double ref = 1.0;
      for (int64_t c = 0; c < k; ++c) ref -= A[c * n + i] * A[c * n + j];
      EXPECT_NEAR(C[panel_offset(i, j, kC, b)], ref, 1e-14);
    }
  // An order of 0 still gets size 1, with kk = 0. Order 3 is stored dense as 3 * 3 = 9. At order 4
  // kk turns to 1: one 4 by 4 panel block, 16 values.
  int64_t kk = -1, size = -1;
  update_storage_size(0, 4, 2, kk, size);
  EXPECT_EQ(kk * 10 + size, 1);
  update_storage_size(3, 4, 4, kk, size);
  EXPECT_EQ(size, 9);
  update_storage_size(4, 4, 4, kk, size);
  EXPECT_EQ(kk, 1);
  EXPECT_EQ(size, 16);
}

// One supernode's dense step by hand: D = [4 2; 2 5] gives L = [2 0; 1 2],
// the rows below B = [2 1] become B L^-T = [1 0], and C loses their product.
// With r = 0 only the diagonal block is factored.
TEST_F(SnllVariants, OneSupernodeDenseStep) {
  std::vector<double> D = {4.0, 2.0, 2.0, 5.0}, B = {2.0, 1.0}, C = {3.0}, a(2);
  std::vector<int32_t> flags(2, 0);
  int32_t count = -1, status = -1;
  factor_snode_block(2, 1, D.data(), B.data(), C.data(), a.data(), false, 4, 0, kAbsTol, kRelTol, 1, flags.data(),
                     count, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(count, 0);
  // a receives the diagonal of D as it was before factoring, not the pivots.
  EXPECT_EQ(a, (std::vector<double>{4.0, 5.0}));
  // D is stored by columns, so D[1] is the entry below the first pivot: 2 / 2 = 1, and the second
  // pivot is sqrt(5 - 1) = 2. D[2] lies above the diagonal and is not checked.
  EXPECT_DOUBLE_EQ(D[0], 2.0);
  EXPECT_DOUBLE_EQ(D[1], 1.0);
  EXPECT_DOUBLE_EQ(D[3], 2.0);
  EXPECT_DOUBLE_EQ(B[0], 1.0);
  EXPECT_DOUBLE_EQ(B[1], 0.0);
  EXPECT_DOUBLE_EQ(C[0], 2.0);
  // A zero pivot is replaced and counted; with r = 0, B and C are not read.
  D = {0.0, 0.0, 0.0, 9.0};
  factor_snode_block(2, 0, D.data(), nullptr, nullptr, a.data(), false, 4, 0, kAbsTol, kRelTol, 1, flags.data(),
                     count, status);
  EXPECT_EQ(count, 1);
  EXPECT_NE(flags[0], 0);
  EXPECT_EQ(flags[1], 0);
  EXPECT_DOUBLE_EQ(D[3], 3.0);
}

}  // namespace
}  // namespace orvex::supernodal
