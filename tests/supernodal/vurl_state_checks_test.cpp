// Checks of a solver state read from a file: every state the solver's own
// steps leave passes, and each kind of damage to a factorized state is
// refused by the check and by the state-file load, which leaves the solver's
// factor in place for the next solve.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../common/temp_dir.h"
#include "runtime/units.h"
#include "snll_test_util.h"
#include "supernodal/vurl_parameters.h"
#include "supernodal/vurl_snapshots.h"
#include "supernodal/vurl_state_checks.h"
#include "supernodal/vurlpak.h"

namespace orvex::supernodal {
namespace {

using testing::SymMatrix;

// One task of the 4-byte driver on the matrix; a the values (the inverse
// tasks write into them), rhs and sol for the solve.
int32_t state_check_task(int32_t task, const SymMatrix& m, std::vector<double>& a,
                         std::vector<double>* rhs = nullptr, std::vector<double>* sol = nullptr) {
  // The argument block takes the addresses of n and status, so both locals have to live until
  // VURLPAK returns. The -99 would show through if the driver set no status.
  const int32_t n = m.n;
  int32_t status = -99;
  VurlpakArgs g;
  g.n = &n;
  g.ia = m.ia;
  g.ja = m.ja;
  g.a = a;
  if (rhs != nullptr) g.rhs = *rhs;
  if (sol != nullptr) g.sol = *sol;
  g.status = &status;
  VURLPAK(task, g);
  return status;
}

// ASSERT_EQ leaves the enclosing void function, so a failure here ends this helper but not the
// test that called it.
void set_word(int32_t code, int64_t v) {
  int32_t status = -1;
  vurl_set_parameter(code, nullptr, &v, &status);
  ASSERT_EQ(status, 0);
}

vurl_state snapshot_of_solver() {
  vurl_state t;
  int32_t status = -1;
  vurl_save_state_memory(t, status);
  return t;
}

std::vector<double> ramp_rhs(int32_t n) {
  std::vector<double> b(static_cast<size_t>(n));
  // The entries differ in size and sign: 1.0 at i = 0, 4.0 at i = 10, below zero from i = 27 on,
  // and -9.92 at i = 39.
  for (int32_t i = 0; i < n; ++i) b[static_cast<size_t>(i)] = 1.0 + 0.5 * i - 0.02 * i * i;
  return b;
}

class VurlStateChecks : public ::testing::Test {
 protected:
  // The state-file calls take a unit number and no path, so the test moves into its own temporary
  // directory first. The old directory has to be read before the change.
  void SetUp() override {
    reset_vurl_module_state();
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    // Units are reset before the directory changes back, and dir_ is destroyed after TearDown,
    // when the process no longer stands in it.
    runtime::reset_units_state();
    std::filesystem::current_path(old_);
    reset_vurl_module_state();
  }
  test::TempDir dir_;
  std::filesystem::path old_;
};

// Every step of every ordering method, panel size and split threshold leaves
// a state that the check accepts; saved and loaded, it solves as before.
TEST_F(VurlStateChecks, EveryStateTheStepsLeavePasses) {
  const std::vector<SymMatrix> matrices = {
      testing::random_spd(40, testing::random_edges(40, 0.08, 3), 4),
      testing::random_spd(25, testing::random_edges(25, 0.5, 5), 6),
      testing::random_spd(26, testing::forest_edges(3, 8, 2, 7), 8),
      testing::random_spd(1, {}, 9),
  };
  struct Setting {
    int64_t method, panel, split;
  };
  // 2147483647 is the largest 4-byte integer, so no supernode is wide enough to be split;
  // thresholds 2, 3 and 4 make splits likely. Panel 0 asks for the default size with detection.
  const Setting settings[] = {{1, 256, 2147483647}, {1, 2, 2147483647}, {4, 3, 3},
                              {8, 0, 2147483647},   {8, 256, 2},        {2, 1, 4}};
  int checked = 0;
  for (const SymMatrix& m : matrices) {
    for (const Setting& c : settings) {
      SCOPED_TRACE("n " + std::to_string(m.n) + " method " + std::to_string(c.method) + " panel " +
                   std::to_string(c.panel) + " split " + std::to_string(c.split));
      // The release comes before the three words are set, because it puts the parameters back to
      // their defaults and would undo them.
      vurl_release_all();
      set_word(iparm_word::ordering_method, c.method);
      set_word(iparm_word::panel_size, c.panel);
      set_word(iparm_word::split_threshold, c.split);
      std::vector<double> a = m.a;
      EXPECT_TRUE(stored_state_consistent(snapshot_of_solver()));
      // The tasks run one at a time so that the state between two steps is checked too, not just
      // the finished factor.
      for (const int32_t task : {vurl_task::order, vurl_task::symbolic, vurl_task::numeric}) {
        ASSERT_EQ(state_check_task(task, m, a), 0) << task;
        EXPECT_TRUE(stored_state_consistent(snapshot_of_solver())) << task;
        ++checked;
      }
      std::vector<double> b = ramp_rhs(m.n), x(b.size()), y(b.size());
      ASSERT_EQ(state_check_task(vurl_task::solve, m, a, &b, &x), 0);
      int32_t status = -1;
      vurl_save_state_file(12, status);
      ASSERT_EQ(status, 0);
      // Released between save and load, the solver holds no factor in memory, so the load has to
      // fill an empty state.
      vurl_release_all();
      vurl_load_state_file(12, status);
      ASSERT_EQ(status, 0);
      ASSERT_EQ(state_check_task(vurl_task::solve, m, a, &b, &y), 0);
      // Compared exactly and without a tolerance, so a factor value changed on its way through the
      // file would show.
      EXPECT_EQ(x, y);
      // The inverse comes last because it overwrites a, which both solves above were given.
      ASSERT_EQ(state_check_task(vurl_task::inverse, m, a), 0);
      EXPECT_TRUE(stored_state_consistent(snapshot_of_solver()));
      ++checked;
    }
  }
  // 4 matrices times 6 settings times 4 states make 96: three states from the task loop and one
  // after the inverse. The empty state at the start of a case is not counted.
  EXPECT_EQ(checked, 4 * 6 * 4);
}

// A factorized state of order 40 with several supernodes that have rows below.
struct DamageFixture {
  // Members are initialized in the order they are declared, so m has to stand before a, which
  // copies its values.
  SymMatrix m = testing::random_spd(40, testing::random_edges(40, 0.08, 3), 4);
  std::vector<double> a = m.a;
  std::vector<double> b = ramp_rhs(40);
  std::vector<double> x = std::vector<double>(40);
};

struct Damage {
  const char* what;
  std::function<void(vurl_state&)> apply;
};

// First supernode with rows below its diagonal block (0-based).
size_t supernode_with_rows(const vurl_state& t) {
  // XBSUB holds one start more than there are supernodes, and equal neighbours mean no rows: {1,
  // 1, 3} gives s = 1. Writing s + 1 < size also keeps an empty array from wrapping round.
  for (size_t s = 0; s + 1 < t.XBSUB.size(); ++s)
    if (t.XBSUB[s + 1] > t.XBSUB[s]) return s;
  return 0;
}

TEST_F(VurlStateChecks, DamagedStatesAreRefusedAndTheFactorStays) {
  DamageFixture f;
  // Just the solve is asked for on a reset solver. The state it leaves has supernodes and passes
  // the check, so the earlier steps ran with it.
  ASSERT_EQ(state_check_task(vurl_task::solve, f.m, f.a, &f.b, &f.x), 0);
  const vurl_state good = snapshot_of_solver();
  ASSERT_TRUE(stored_state_consistent(good));
  // The edits below reach as far as snode[2] and EXTLNZ[1], so the state needs several supernodes.
  ASSERT_GE(good.IPARM.supernodes(), 3);
  const int32_t n = f.m.n;
  // Each entry breaks one rule of a state that is otherwise intact, so a refusal can be traced to
  // that rule. The first ones damage the arrays, the later ones the sizes, the presence of arrays
  // and the parameter words.
  const std::vector<Damage> damages = {
      {"perm repeats a value", [](vurl_state& t) { t.perm[1] = t.perm[0]; }},
      {"iperm is not the inverse", [](vurl_state& t) { std::swap(t.iperm[0], t.iperm[1]); }},
      {"perm beyond n", [n](vurl_state& t) { t.perm[0] = n + 1; }},
      {"a row below beyond n", [n](vurl_state& t) { t.BSUB[t.BSUB.size() - 1] = n + 1; }},
      {"a row below inside its own columns",
       [](vurl_state& t) {
         const size_t s = supernode_with_rows(t);
         // XBSUB counts from 1, hence the - 1. The first row below becomes the supernode's own
         // first column, which belongs to its diagonal block.
         t.BSUB[static_cast<size_t>(t.XBSUB[s] - 1)] = t.snode[s];
       }},
      {"rows below not rising",
       [](vurl_state& t) {
         // A single row cannot be out of order, so the swap needs a supernode with at least two.
         for (size_t s = 0; s + 1 < t.XBSUB.size(); ++s)
           if (t.XBSUB[s + 1] - t.XBSUB[s] >= 2) {
             std::swap(t.BSUB[static_cast<size_t>(t.XBSUB[s] - 1)], t.BSUB[static_cast<size_t>(t.XBSUB[s])]);
             return;
           }
       }},
      {"a row outside the structure that receives it",
       [](vurl_state& t) {
         // Move the last row below some supernode to a row its parent does not hold.
         for (size_t s = 0; s + 1 < t.XBSUB.size(); ++s) {
           // The rows of s sit at the 0-based places lo - 1 to hi - 2. With two rows or more, hi -
           // 3 is still inside that list.
           const int64_t lo = t.XBSUB[s], hi = t.XBSUB[s + 1];
           if (hi - lo < 2) continue;
           // A supernode with rows below has a parent, so the 1-based number in snode_etree is not
           // 0 here and the subtraction stays in range.
           const size_t p = static_cast<size_t>(t.snode_etree[s] - 1);
           std::vector<int32_t> held(t.BSUB.begin() + (t.XBSUB[p] - 1), t.BSUB.begin() + (t.XBSUB[p + 1] - 1));
           // The new row is sought strictly between the last two rows, so the list stays rising
           // and without repeats: with 7 and 12 at the end, 8 to 11 are tried. It must also lie
           // past the parent's columns and be missing from the parent's rows, which leaves
           // containment as the one rule broken.
           for (int32_t r = t.BSUB[static_cast<size_t>(hi - 3)] + 1; r < t.BSUB[static_cast<size_t>(hi - 2)]; ++r) {
             if (r >= t.snode[p + 1] && std::find(held.begin(), held.end(), r) == held.end()) {
               t.BSUB[static_cast<size_t>(hi - 2)] = r;
               std::sort(t.BSUB.begin() + (lo - 1), t.BSUB.begin() + (hi - 1));
               return;
             }
           }
         }
         ADD_FAILURE() << "no row to move";
       }},
      {"row starts end early", [](vurl_state& t) { t.XBSUB.back() -= 1; }},
      {"row starts fall",
       [](vurl_state& t) {
         const size_t s = supernode_with_rows(t);
         // The next start falls one below this one: {1, 2, 3, 3} becomes {1, 0, 3, 3}.
         t.XBSUB[s + 1] = t.XBSUB[s] - 1;
       }},
      {"a value block one longer", [](vurl_state& t) { t.EXTLNZ[1] += 1; }},
      {"value starts beyond the factor", [](vurl_state& t) { t.EXTLNZ.back() = t.IPARM.factor_entries() + 2; }},
      {"supernode starts not rising", [](vurl_state& t) { t.snode[1] = t.snode[2]; }},
      {"supernode starts not ending at n + 1", [](vurl_state& t) { t.snode.back() -= 1; }},
      {"a column in the wrong supernode", [](vurl_state& t) { t.sol2snode[0] = 2; }},
      {"a supernode with rows below as a root", [](vurl_state& t) { t.snode_etree[supernode_with_rows(t)] = 0; }},
      {"the tree names another parent",
       [](vurl_state& t) {
         const size_t s = supernode_with_rows(t);
         // s counts from 0 and the tree from 1, so s + 1 is the supernode itself, named as its own
         // parent.
         t.snode_etree[s] = static_cast<int32_t>(s) + 1;
       }},
      {"order one more", [](vurl_state& t) { t.IPARM.order() += 1; }},
      {"supernodes one more", [](vurl_state& t) { t.IPARM.supernodes() += 1; }},
      {"factor entries one fewer", [](vurl_state& t) { t.IPARM.factor_entries() -= 1; }},
      {"factor values one short", [](vurl_state& t) { t.ELNZ.pop_back(); }},
      {"a factor without values", [](vurl_state& t) { t.ELNZ.clear(); }},
      {"a factor without flags", [](vurl_state& t) { t.iszero.clear(); }},
      {"a factor without the tree", [](vurl_state& t) { t.snode_etree.clear(); }},
      {"an ordering without iperm", [](vurl_state& t) { t.iperm.clear(); }},
      {"status 25", [](vurl_state& t) { t.IPARM.status() = 25; }},
      {"panel size 0", [](vurl_state& t) { t.IPARM.panel_size() = 0; }},
      {"another panel size than the layout's", [](vurl_state& t) { t.IPARM.panel_size() = 2; }},
      {"factor type 3", [](vurl_state& t) { t.IPARM.factor_type() = 3; }},
      {"a billion inversion threads", [](vurl_state& t) { t.IPARM.inverse_threads() = 1000000000; }},
      {"inversion block size 1", [](vurl_state& t) { t.IPARM.inverse_block_size() = 1; }},
      {"a negative tolerance", [](vurl_state& t) { t.RPARM.kachman_absolute_tolerance() = -1.0; }},
  };
  int32_t status = -1;
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    vurl_state bad = good;
    d.apply(bad);
    EXPECT_FALSE(stored_state_consistent(bad));
    // The same damage in a state file: refused, and the solver keeps its factor.
    vurl_load_state_memory(bad, status);
    // The damaged state was put into the solver just to have the solver's own save write it. The
    // good state goes back before the file is loaded, so the refused load has a factor to leave
    // alone.
    vurl_save_state_file(12, status);
    ASSERT_EQ(status, 0);
    vurl_load_state_memory(good, status);
    vurl_load_state_file(12, status);
    EXPECT_EQ(status, 15);
    std::vector<double> y(f.x.size(), 0.0);
    ASSERT_EQ(state_check_task(vurl_task::solve, f.m, f.a, &f.b, &y), 0);
    // Exact equality with the first solution shows that the refused load changed nothing the solve
    // uses.
    EXPECT_EQ(y, f.x);
  }
}

}  // namespace
}  // namespace orvex::supernodal
