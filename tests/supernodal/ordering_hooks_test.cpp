// Multiple minimum degree and METIS through the ordering step, the METIS
// status mapping, the 8-byte placeholders and the joining of dense rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "ordering_test_util.h"
#include "supernodal/ordering_graph.h"
#include "supernodal/ordering_mmd.h"
#include "supernodal/ordering_step.h"
#include "supernodal/vurl_state.h"

namespace orvex::supernodal {
namespace {

using testing::Pattern;

// The ordering step keeps its parameters and results in module-level state. Resetting on both
// sides keeps words set by one test, such as IPARM(31), from reaching the next.
class OrderingHooks : public ::testing::Test {
 protected:
  void SetUp() override { reset_vurl_module_state(); }
  void TearDown() override { reset_vurl_module_state(); }
};

// Runs one method from a fresh state. IPARM(23) is cleared only after both resets, so neither can
// undo it, and that switches the post-ordering off. The pair is checked only for status 0, so
// callers must test the status themselves.
std::vector<int32_t> step_order(const Pattern& p, int32_t method, int32_t* status, bool post = true) {
  reset_vurl_module_state();
  vurl_first_call_reset();
  if (!post) vurl_module_state().IPARM(23) = 0;
  std::vector<int32_t> perm(static_cast<size_t>(p.n)), iperm(static_cast<size_t>(p.n));
  vurl_order(p.n, p.ia.data(), p.ja.data(), method, *status, perm.data(), iperm.data());
  EXPECT_TRUE(*status != 0 || testing::is_permutation_pair(perm, iperm));
  return perm;
}

TEST_F(OrderingHooks, MultipleMinimumDegreeIsTheClassicRoutinesOrder) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const Pattern p =
        testing::random_pattern(20 + 30 * static_cast<int32_t>(seed), 0.06, seed, seed % 2 == 0, false);
    int32_t status = -1;
    // Post-ordering is off because it may renumber the rows, and the comparison below needs the
    // order exactly as the routine gives it.
    const std::vector<int32_t> perm = step_order(p, 4, &status, false);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(vurl_module_state().IPARM(48), 4);
    const int64_t glen = get_size_for_graph_robust(p.n, p.ia.data(), p.ja.data());
    std::vector<int32_t> xadj(p.n + 1), adj(static_cast<size_t>(glen) + 1), w1(p.n), w2(p.n), w3(p.n), w4(p.n),
        gperm(p.n), ginvp(p.n);
    build_graph_p4(p.n, p.ia.data(), p.ja.data(), xadj.data(), adj.data(), glen);
    int32_t nofsub = 0;
    // The inverse is passed ahead of the order, so gperm is the fifth argument, the one that must
    // equal the step's result.
    genmmd_order(p.n, xadj.data(), adj.data(), ginvp.data(), gperm.data(), 0, w1.data(), w2.data(), w3.data(),
                 w4.data(), 2147483647, nofsub);
    EXPECT_EQ(perm, gperm) << "seed " << seed;
  }
}

TEST_F(OrderingHooks, MetisGivesValidRepeatableOrdersWithLessFillOnA3DGrid) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    const Pattern p =
        testing::random_pattern(static_cast<int32_t>(seed * seed * 20), 0.03, seed, seed % 3 == 0, seed % 2 == 0);
    int32_t s1 = -1, s2 = -1;
    const std::vector<int32_t> a = step_order(p, 0, &s1);
    const std::vector<int32_t> b = step_order(p, 0, &s2);
    ASSERT_EQ(s1, 0);
    // Two runs from a reset state must give the same order, so nothing in it may depend on what an
    // earlier call left behind.
    EXPECT_EQ(a, b);
    EXPECT_EQ(vurl_module_state().IPARM(48), 0);
  }
  // 3-D 7-point grid of 8 x 8 x 8.
  std::vector<std::pair<int32_t, int32_t>> e;
  const int32_t m = 8;
  for (int32_t z = 0; z < m; ++z)
    for (int32_t y = 0; y < m; ++y)
      for (int32_t x = 0; x < m; ++x) {
        // Grid points are numbered from 1 with x running fastest: x = 1, y = 2, z = 0 is (0 * 8 +
        // 2) * 8 + 1 + 1 = 18.
        const int32_t v = (z * m + y) * m + x + 1;
        // Each edge is added once, from its lower end. The bound keeps a line's last point from
        // being joined to the start of the next, such as 8 to 9.
        if (x + 1 < m) e.push_back({v, v + 1});
        if (y + 1 < m) e.push_back({v, v + m});
        if (z + 1 < m) e.push_back({v, v + m * m});
      }
  const Pattern grid = testing::from_edges(m * m * m, e);
  int32_t s0 = -1, s1 = -1;
  // Both orders are judged by the same elimination count; only the comparison is fixed, so the
  // test does not depend on exact fill numbers.
  const int64_t metis_fill = testing::brute_force_fill(grid, step_order(grid, 0, &s0));
  const int64_t amd_fill = testing::brute_force_fill(grid, step_order(grid, 1, &s1));
  EXPECT_LT(metis_fill, amd_fill);
}

TEST_F(OrderingHooks, MetisStatusMapping) {
  // The second argument is a METIS return code, where 1 is success. The first must be 5 for it to
  // count: with 4 or 6 the result is 71 even for a successful return.
  EXPECT_EQ(metis_status(5, 1), 0);
  EXPECT_EQ(metis_status(5, -2), 70);
  EXPECT_EQ(metis_status(5, -3), 70);
  EXPECT_EQ(metis_status(4, 1), 71);
  EXPECT_EQ(metis_status(6, -2), 71);
  // A matching scheme METIS does not know is an input error.
  const Pattern p = testing::grid(6, 6);
  vurl_first_call_reset();
  vurl_module_state().IPARM(30) = 1;
  vurl_module_state().IPARM(31) = 77;
  int32_t status = -1;
  vurl_order(p.n, p.ia.data(), p.ja.data(), 0, status);
  EXPECT_EQ(status, 70);
  EXPECT_TRUE(vurl_module_state().perm.empty());
  // Only the scheme is put back, without a reset, so a refused call must leave the state usable
  // for the next one.
  vurl_module_state().IPARM(31) = 0;
  vurl_order(p.n, p.ia.data(), p.ja.data(), 0, status);
  EXPECT_EQ(status, 0);
}

// The placeholders take null graphs, print their message and still hand back the identity in place
// of the nines, so a caller does not read unset values. GENMMD8 also raises its flag to 1.
TEST_F(OrderingHooks, EightBytePlaceholders) {
  std::vector<int64_t> perm(3, 9), iperm(3, 9);
  EXPECT_EQ(test::capture_stdout([&] { METIS_NodeND8(3, nullptr, nullptr, perm.data(), iperm.data()); }),
            "ERROR: METIS_NodeND8 is not implemented yet.\n");
  EXPECT_EQ(perm, (std::vector<int64_t>{1, 2, 3}));
  int64_t flag = 0;
  std::vector<int64_t> p2(2, 9), i2(2, 9);
  EXPECT_EQ(test::capture_stdout([&] { GENMMD8(2, nullptr, nullptr, p2.data(), i2.data(), nullptr, &flag); }),
            "ERROR: GENMMD8 is not implemented yet.\n");
  EXPECT_EQ(i2, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(flag, 1);
}

TEST_F(OrderingHooks, JoinDenseRows) {
  const std::vector<int32_t> new_index = {1, 0, 2, 3, 0}, dense = {5, 2};
  std::vector<int32_t> perm(5), iperm = {2, 3, 1, 0, 0};
  // On entry iperm holds positions by reduced number, on return by original row. Row 4 has reduced
  // number 3, whose position is 1, so it comes first. The dense list fills from the back: 5 goes
  // last and 2 just before it.
  join_dense_rows(5, new_index.data(), dense.data(), perm.data(), iperm.data(), 2, 3);
  EXPECT_EQ(perm, (std::vector<int32_t>{4, 1, 3, 2, 5}));
  EXPECT_EQ(iperm, (std::vector<int32_t>{2, 4, 3, 1, 5}));
  // Positions no row reaches get the rows left over.
  std::vector<int32_t> p2(5), i2 = {2, 2, 1, 0, 0};
  // Reduced rows 1 and 2 both claim position 2, which leaves position 3 empty and one row
  // unplaced. The test asks only for a valid pair, not for which row goes where.
  join_dense_rows(5, new_index.data(), dense.data(), p2.data(), i2.data(), 2, 3);
  EXPECT_TRUE(testing::is_permutation_pair(p2, i2));
}

}  // namespace
}  // namespace orvex::supernodal
