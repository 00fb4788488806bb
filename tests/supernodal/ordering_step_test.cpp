// The ordering step through both entries: every offered method on random
// patterns (valid pairs, the recorded words, the same order from both
// entries, post-orders checked against a brute-force elimination tree), the
// caller's order, the refused codes and the lines it prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "ordering_test_util.h"
#include "supernodal/ordering_step.h"
#include "supernodal/vurl_state.h"

namespace orvex::supernodal {
namespace {

using testing::Pattern;

// Each test starts from cleared module state and leaves it cleared, because vurl_order records its
// words and permutations there and looks at IPARM(1) on entry.
class OrderingStep : public ::testing::Test {
 protected:
  void SetUp() override { reset_vurl_module_state(); }
  void TearDown() override { reset_vurl_module_state(); }
};

// status starts at -1, a value none of the tests expects, so a call that never sets it is noticed.
struct StepResult {
  int32_t status = -1;
  std::vector<int32_t> perm, iperm;
};

// Runs the step through the entry for 4-byte or 8-byte row pointers. perm is both input and
// output: method 9 reads the caller's order from it, while the other methods get zeros. The module
// state is not reset here, so a test can set words beforehand or run several orderings on the same
// state.
StepResult order(const Pattern& p, int32_t method, bool ia8 = false, std::vector<int32_t> given = {}) {
  StepResult r;
  r.perm = given.empty() ? std::vector<int32_t>(static_cast<size_t>(p.n), 0) : given;
  r.iperm.assign(static_cast<size_t>(p.n), 0);
  if (ia8) {
    std::vector<int64_t> ia(p.ia.begin(), p.ia.end());
    vurl_order_ia8(p.n, ia.data(), p.ja.data(), method, r.status, r.perm.data(), r.iperm.data());
  } else {
    vurl_order(p.n, p.ia.data(), p.ja.data(), method, r.status, r.perm.data(), r.iperm.data());
  }
  return r;
}

// Every subtree of the brute-force elimination tree of the ordered matrix
// takes consecutive positions.
void expect_post_ordered(const Pattern& p, const std::vector<int32_t>& perm) {
  const auto lower = testing::symbolic_lower(p, perm);
  const int32_t n = p.n;
  // first[v] becomes the lowest position found in the subtree of v; together with size it tells
  // whether the subtree has gaps.
  std::vector<int32_t> parent(n, 0), size(n, 1), first(n);
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = j + 1; i < n && parent[j] == 0; ++i) {
      if (lower[j][i]) parent[j] = i + 1;
    }
  }
  for (int32_t v = 0; v < n; ++v) first[v] = v;
  // A single ascending pass is enough, since a parent lies behind its children and each subtree is
  // finished before it is passed on.
  for (int32_t v = 0; v < n; ++v) {
    if (parent[v] > 0) {
      size[parent[v] - 1] += size[v];
      first[parent[v] - 1] = std::min(first[parent[v] - 1], first[v]);
    }
  }
  // A subtree of size 3 ending at position 4 must begin at 2 = 4 - 3 + 1. A lower start means that
  // a foreign row sits in between.
  for (int32_t v = 0; v < n; ++v) EXPECT_EQ(first[v], v - size[v] + 1) << "position " << v + 1;
}

TEST_F(OrderingStep, OfferedMethodsOnRandomPatterns) {
  uint32_t seed = 40;
  const std::vector<int32_t> sizes = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 300, 600, 1000, 2000};
  int count = 0;
  for (int32_t n : sizes) {
    for (int variant = 0; variant < 2; ++variant) {
      const Pattern p =
          testing::random_pattern(n, n > 100 ? 3.0 / n : 0.12, ++seed, variant == 1 || n == 21, variant == 1);
      ++count;
      std::vector<int32_t> reversed(static_cast<size_t>(n));
      for (int32_t k = 0; k < n; ++k) reversed[k] = n - k;
      // The codes left out are the ones the step refuses, 6, 7 and 10, and the older pre-pass 11,
      // which only prints.
      for (int32_t method : {0, 1, 2, 3, 4, 5, 8, 9}) {
        // The reset comes before each method, so the words checked below cannot be left over from
        // the previous one.
        reset_vurl_module_state();
        const std::vector<int32_t> given = method == 9 ? reversed : std::vector<int32_t>{};
        const StepResult r = order(p, method, false, given);
        ASSERT_EQ(r.status, 0) << "n " << n << " method " << method;
        ASSERT_TRUE(testing::is_permutation_pair(r.perm, r.iperm)) << "n " << n << " method " << method;
        const auto& s = vurl_module_state();
        EXPECT_EQ(s.IPARM(48), method);
        EXPECT_EQ(s.IPARM(1), STAT_ORD);
        EXPECT_EQ(s.IPARM(41), n);
        // Row pointers are 1-based, so the last one is the number of stored entries plus one.
        EXPECT_EQ(s.IPARM(42), p.ia.back() - 1);
        EXPECT_EQ(s.perm, r.perm);
        // Method 5 is the one that sets dense rows aside, so its count depends on the pattern; the
        // other methods must record 0.
        if (method != 5) {
          EXPECT_EQ(s.IPARM(56), 0);
        }
        // Only these methods are offered with 8-byte row pointers; 0, 4 and 5 are refused there.
        // Both entries must arrive at the same order.
        if ((method >= 1 && method <= 3) || method >= 8) {
          reset_vurl_module_state();
          const StepResult w = order(p, method, true, given);
          EXPECT_EQ(w.status, 0);
          EXPECT_EQ(w.perm, r.perm) << "n " << n << " method " << method;
        }
        // Methods 8 and 9 keep the natural or the given order and so need not be post-ordered. The
        // limit on n keeps the brute-force elimination to small matrices.
        if (method <= 5 && n <= 144) expect_post_ordered(p, r.perm);
        if (method == 9) {
          EXPECT_EQ(r.perm, reversed);
        }
      }
    }
  }
  // Fifteen sizes in two variants give 30 patterns; the count guards against the list being
  // shortened unnoticed.
  EXPECT_EQ(count, 30);
}

// Row 1 touches the 29 others while no other row has more than 3 neighbours, so it alone is set
// aside. It must still be last after the post-ordering.
TEST_F(OrderingStep, DenseRowsAreCountedAndPlacedLast) {
  std::vector<std::pair<int32_t, int32_t>> e;
  for (int32_t v = 2; v <= 30; ++v) e.push_back({1, v});
  for (int32_t v = 2; v < 30; ++v) e.push_back({v, v + 1});
  const Pattern p = testing::from_edges(30, e);
  const StepResult r = order(p, 5);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(vurl_module_state().IPARM(56), 1);
  EXPECT_EQ(r.perm.back(), 1);
}

TEST_F(OrderingStep, WithoutPostOrderTheMethodsOrderStands) {
  const Pattern path = testing::from_edges(4, {{1, 2}, {2, 3}, {3, 4}});
  vurl_first_call_reset();
  // Set after vurl_first_call_reset, and order() does not reset the state, so the cleared word
  // reaches the call.
  vurl_module_state().IPARM(23) = 0;
  const StepResult r = order(path, 1);
  EXPECT_EQ(r.perm, (std::vector<int32_t>{4, 3, 1, 2}));
}

TEST_F(OrderingStep, CallersOrder) {
  const Pattern p = testing::from_edges(3, {{1, 2}});
  const StepResult r = order(p, 9, false, {2, 3, 1});
  EXPECT_EQ(r.status, 0);
  // The order {2, 3, 1} puts row 1 third, row 2 first and row 3 second, which is the inverse
  // expected here.
  EXPECT_EQ(r.iperm, (std::vector<int32_t>{3, 1, 2}));
  EXPECT_EQ(vurl_module_state().IPARM(48), 9);
  // The three faults are a repeated row, a row 0 and a row n + 1. Each must give status 6, leave
  // no permutation in the state and keep IPARM(1) below STAT_ORD, so that no later step takes the
  // ordering as done.
  for (const std::vector<int32_t>& bad : {std::vector<int32_t>{1, 1, 2}, {0, 1, 2}, {1, 2, 4}}) {
    reset_vurl_module_state();
    const StepResult b = order(p, 9, false, bad);
    EXPECT_EQ(b.status, 6);
    EXPECT_TRUE(vurl_module_state().perm.empty());
    EXPECT_TRUE(vurl_module_state().iperm.empty());
    EXPECT_LT(vurl_module_state().IPARM(1), STAT_ORD);
    // The next ordering on the same state works without a reset.
    EXPECT_EQ(order(p, 1).status, 0);
  }
  reset_vurl_module_state();
  int32_t status = -1;
  std::vector<int32_t> only_iperm(3, 7);
  // Without a perm there is no order to read, and the step falls back to the natural one. The
  // sevens in iperm are overwritten, not taken as input.
  vurl_order(p.n, p.ia.data(), p.ja.data(), 9, status, nullptr, only_iperm.data());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(only_iperm, (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(OrderingStep, RefusedCodesAndEntryChecks) {
  const Pattern p = testing::from_edges(3, {{1, 2}, {2, 3}});
  for (int32_t method : {6, 7, 10, -1, 12}) {
    EXPECT_EQ(order(p, method).status, 6) << method;
    EXPECT_TRUE(vurl_module_state().perm.empty());
  }
  // The 8-byte entry refuses methods that the 4-byte entry offers, such as 0, 4 and 5, with the
  // same status 6 as an unknown code.
  for (int32_t method : {0, 4, 5, 11, 6}) EXPECT_EQ(order(p, method, true).status, 6) << method;
  // No reset comes before this call: the refusals above must not have spoiled the state.
  EXPECT_EQ(order(p, 1).status, 0);
  int32_t status = -1;
  const int32_t v3 = 3;
  std::string out =
      test::capture_stdout([&] { vurl_order(0, p.ia.data(), p.ja.data(), 1, status, nullptr, nullptr, &v3); });
  EXPECT_EQ(status, 4);
  EXPECT_EQ(out, "   ERR_PARAM: n<1         0\n");
  // IPARM(1) is checked on entry: 11 is turned away with status 3, while 10 is still let through.
  vurl_module_state().IPARM(1) = 11;
  EXPECT_EQ(order(p, 1).status, 3);
  vurl_module_state().IPARM(1) = 10;
  EXPECT_EQ(order(p, 1).status, 0);
  Pattern bad = p;
  // Column 4 lies outside the 3 columns, so the input check fails and the step reports 91.
  bad.ja[1] = 4;
  EXPECT_EQ(order(bad, 1).status, 91);
}

TEST_F(OrderingStep, LinesAtVerbosityThree) {
  // Stored (1,1), (1,2), (2,2), (2,3), (3,3): glen 4, iwlen8 11 for method 1.
  Pattern p;
  p.n = 3;
  p.ia = {1, 3, 5, 6};
  p.ja = {1, 2, 2, 3, 3};
  int32_t status = -1;
  const int32_t v3 = 3;
  std::string out =
      test::capture_stdout([&] { vurl_order(p.n, p.ia.data(), p.ja.data(), 1, status, nullptr, nullptr, &v3); });
  EXPECT_EQ(status, 0);
  // Glen 4 counts the entries (1,2) and (2,3) from both ends; the three diagonal entries do not
  // count. The work length is 2 * 3 + 4 + 1 = 11.
  EXPECT_EQ(out,
            "   glen/iwlen/iwlen8             4            11            11\n"
            "   Ordering = AMD4\n"
            "   postordering...\n"
            "   checking...\n");
  reset_vurl_module_state();
  out = test::capture_stdout([&] { vurl_order(p.n, p.ia.data(), p.ja.data(), 8, status, nullptr, nullptr, &v3); });
  // The natural order needs no extra workspace, so all three lengths equal glen, and there is no
  // post-ordering line.
  EXPECT_EQ(
      out,
      "   glen/iwlen/iwlen8             4             4             4\n   Ordering = natural\n   checking...\n");
  reset_vurl_module_state();
  out = test::capture_stdout([&] { vurl_order(p.n, p.ia.data(), p.ja.data(), 7, status, nullptr, nullptr, &v3); });
  EXPECT_EQ(status, 6);
  // The lengths are printed before the method code is refused, so this line appears even with
  // status 6.
  EXPECT_EQ(out, "   glen/iwlen/iwlen8             4             4             4\n");
}

TEST_F(OrderingStep, OlderPrePassPrintsItsLinesAndGivesStatusSix) {
  const Pattern p = testing::from_edges(3, {{1, 2}});
  int32_t status = -1;
  const int32_t v3 = 3;
  const std::string out =
      test::capture_stdout([&] { vurl_order(p.n, p.ia.data(), p.ja.data(), 11, status, nullptr, nullptr, &v3); });
  EXPECT_EQ(status, 6);
  // One edge gives glen 2 and the work length 2 * 3 + 2 + 1 = 9. The method's name and message are
  // printed before status 6 is returned.
  EXPECT_EQ(out,
            "   glen/iwlen/iwlen8             2             9             9\n"
            "   Ordering = AMDpre0\n"
            "original amdpre:\nNot supported in this version.\n");
  EXPECT_TRUE(vurl_module_state().perm.empty());
  // The state is not reset in between, so this also shows that the failed call does not block the
  // next ordering.
  EXPECT_EQ(order(p, 1).status, 0);
}

}  // namespace
}  // namespace orvex::supernodal

namespace orvex::supernodal {
namespace {

// The size rules at the 4-byte boundaries, with injected graph lengths: no
// graph of 2^31 entries is built here (that needs over 8 GB and is left to
// runs on large machines).
TEST(OrderingSizeRules, FourByteBoundaries) {
  // For methods 1, 2, 3, 5 and 11, iwlen8 is the larger of 2n + glen + 1 and floor(1.25 (glen +
  // 1)): n = 3 with glen 4 gives 11 against 6. Methods 0, 4 and 8 take glen itself.
  struct Case {
    int32_t n;
    int64_t glen, nnz;
    int32_t method;
    bool ia8;
    int64_t iwlen8;
    // Holds the low 32 bits of iwlen8 as a signed number, so it is meaningful only while iwlen8
    // fits: 5000000001 - 4294967296 = 705032705, and 2684354560 turns into -1610612736.
    int32_t iwlen;
    bool too_long, wide;
    // Follows nnz alone: 20 * 107374182 = 2147483640 still fits in 4 bytes, while 20 * 107374183 =
    // 2147483660 does not and gives 8.
    int32_t prepass_width;
  };
  const std::vector<Case> cases = {
      // The worked example: n = 3, glen = 4, method 1.
      {3, 4, 5, 1, false, 11, 11, false, false, 4},
      // A diagonal matrix: glen = 0, iwlen8 = 2n + 1.
      {7, 0, 7, 1, false, 15, 15, false, false, 4},
      // floor(1.25 (glen + 1)) at 2147483646 keeps width 4, one more gives width 8.
      {1, 1717986916, 1, 1, false, 2147483646, 2147483646, false, false, 4},
      {1, 1717986917, 1, 2, false, 2147483647, 2147483647, false, true, 4},
      {1, 1717986917, 1, 3, false, 2147483647, 2147483647, false, true, 4},
      // The 8-byte entry always takes width 8 and its kernels, never status 92.
      {1, 4, 1, 1, true, 7, 7, false, true, 4},
      {1, 4000000000, 1, 2, true, 5000000001, 705032705, false, true, 4},
      // Methods on 4-byte graph pointers: glen 2147483646 passes, one more is 92.
      {5, 2147483646, 1, 4, false, 2147483646, 2147483646, false, false, 4},
      {5, 2147483647, 1, 4, false, 2147483647, 2147483647, true, false, 4},
      {5, 2147483647, 1, 0, false, 2147483647, 2147483647, true, false, 4},
      {5, 2147483647, 1, 5, false, 2684354560, -1610612736, true, false, 4},
      // The older pre-pass judges by iwlen8.
      {1, 1717986916, 1, 11, false, 2147483646, 2147483646, false, false, 4},
      {1, 1717986917, 1, 11, false, 2147483647, 2147483647, true, false, 4},
      // The pre-pass width: 20 nnz above 2147483647 gives 8 bytes.
      {2, 10, 107374182, 5, false, 15, 15, false, false, 4},
      {2, 10, 107374183, 5, false, 15, 15, false, false, 8},
      // The natural order ignores the graph length (iwlen8 = glen).
      {3, 3000000000, 1, 8, false, 3000000000, -1294967296, false, false, 4},
  };
  for (const auto& c : cases) {
    // The rules are plain arithmetic on the given numbers, so lengths beyond 4 bytes can be tested
    // without allocating a graph.
    const OrderingSizes z = ordering_size_rules(c.n, c.glen, c.nnz, c.method, c.ia8);
    const std::string at = "glen " + std::to_string(c.glen) + " method " + std::to_string(c.method);
    EXPECT_EQ(z.iwlen8, c.iwlen8) << at;
    EXPECT_EQ(z.iwlen, c.iwlen) << at;
    EXPECT_EQ(z.too_long, c.too_long) << at;
    EXPECT_EQ(z.wide, c.wide) << at;
    EXPECT_EQ(z.prepass_width, c.prepass_width) << at;
  }
}

}  // namespace
}  // namespace orvex::supernodal
