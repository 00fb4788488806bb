// Records, settings, creation, reset, copy and element access of the storage types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "runtime/threads.h"
#include "sparse/hash_matrix.h"
#include "sparse/sparse_settings.h"
#include "sparse/storage_types.h"
#include "sparse_test_util.h"

namespace orvex::sparse {
namespace {

using testing::SparseTest;

// Exercises the shared sparse settings and the life cycle of the storage types: creation, reset,
// copy and access to single elements. The settings are one object handed out by reference, so
// changes made by set_sparse_options, reset_sparse_settings_state and init_hashm show through a
// reference taken earlier. Row and column numbers passed to the access functions start at 1.
// Copies are checked for content, for flags or auxiliary fields, and in places for whether the
// target's buffer is reused.
TEST_F(SparseTest, SettingsStartValuesAndSetter) {
  const sparse_settings& s = sparse_settings_state();
  // The setting is a float: 1e-10 rounded to float and widened again gives exactly this double, so
  // equality is the right test. The fill limit below works the same way from 0.9f.
  EXPECT_EQ(static_cast<double>(s.conv_crit), 1.000000013351432e-10);
  EXPECT_EQ(s.max_rounds, 1000);
  EXPECT_EQ(s.relax_factor, 1.0f);
  EXPECT_TRUE(s.zero_start);
  EXPECT_EQ(s.exact_residual_every, 100);
  EXPECT_EQ(s.hash_mode, 2);
  EXPECT_EQ(s.default_hash_size, 5000);
  EXPECT_EQ(static_cast<double>(s.hash_fill_limit), 0.8999999761581421);
  EXPECT_EQ(s.hash_growth, 1.5f);
  EXPECT_FALSE(s.hash_pow2_sizes);
  EXPECT_EQ(s.solver_verbosity, 2);
  EXPECT_EQ(s.trace_element_limit, 100000000);

  // An absent argument leaves its setting as it was; here the fourth one alone changes.
  set_sparse_options(std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_FALSE(s.zero_start);
  EXPECT_EQ(s.max_rounds, 1000);
  EXPECT_EQ(static_cast<double>(s.conv_crit), 1.000000013351432e-10);
  set_sparse_options(1e-6f, 50, 1.2f, true, 7);
  EXPECT_EQ(s.conv_crit, 1e-6f);
  EXPECT_EQ(s.max_rounds, 50);
  EXPECT_EQ(s.relax_factor, 1.2f);
  EXPECT_TRUE(s.zero_start);
  EXPECT_EQ(s.exact_residual_every, 7);
  reset_sparse_settings_state();
  EXPECT_EQ(s.max_rounds, 1000);
}

// init_hashm writes to the shared settings, not just to h. Sizes become powers of two, the fill
// limit drops from 0.9f to 0.8f, and growth rises from 1.5 to 2, a factor that keeps a power of
// two a power of two.
TEST_F(SparseTest, FirstInitSwitchesHashRulesForAllMatrices) {
  sparse_hashm h;
  init_hashm(h, 4);
  const sparse_settings& s = sparse_settings_state();
  EXPECT_TRUE(s.hash_pow2_sizes);
  EXPECT_EQ(static_cast<double>(s.hash_fill_limit), 0.800000011920929);
  EXPECT_EQ(s.hash_growth, 2.0f);
}

// The requested size is rounded up to a power of two and is at least 2: 8193 gives 16384, 8192
// stays, and 0 or -5 give 2. With no size the default of 5000 gives 8192.
TEST_F(SparseTest, InitHashmSlotCounts) {
  struct Case {
    std::optional<int64_t> size;
    int64_t slots;
  };
  const Case cases[] = {{std::nullopt, 8192}, {8193, 16384}, {8192, 8192}, {2, 2}, {3, 4}, {1, 2}, {0, 2}, {-5, 2}};
  for (const Case& c : cases) {
    sparse_hashm h;
    init_hashm(h, 10, c.size);
    EXPECT_EQ(h.size, c.slots);
    // The table takes three doubles per slot, so x must have three times the slot count.
    EXPECT_EQ(static_cast<int64_t>(h.x.size()), 3 * c.slots);
    EXPECT_EQ(h.status, 1);
    EXPECT_EQ(h.nel, 0);
    EXPECT_EQ(h.n, 10);
  }
  sparse_hashm h;
  init_hashm_n(h, 3, 100);
  EXPECT_EQ(h.size, 128);
}

TEST_F(SparseTest, InitHashmStorageLetter) {
  struct Case {
    std::optional<std::string_view> arg;
    char storage;
  };
  // The match is case-sensitive: "full" and "f" select 'f', while "F" falls back to 'u'.
  const Case cases[] = {{std::nullopt, 'u'}, {"full", 'f'}, {"f", 'f'}, {"F", 'u'}, {"upper", 'u'}, {"", 'u'}};
  for (const Case& c : cases) {
    sparse_hashm h;
    init_hashm(h, 3, std::nullopt, c.arg);
    EXPECT_EQ(h.storage, c.storage);
  }
}

TEST_F(SparseTest, ReinitKeepsOrReallocatesTableToMatchSize) {
  sparse_hashm h;
  init_hashm(h, 5, 64);
  hashm_add(2.0, 1, 2, h);
  // The buffer address shows whether the next call reuses the table or allocates another one.
  const double* before = h.x.data();
  init_hashm(h, 5);  // same order, no size: table kept and emptied
  EXPECT_EQ(h.x.data(), before);
  EXPECT_EQ(h.size, 64);
  EXPECT_EQ(h.nel, 0);
  // An absent element reads as zero, so the entry added before the second init must be gone.
  EXPECT_EQ(get_hashm(1, 2, h), 0.0);

  // A new size on an existing matrix of the same order really resizes the table.
  init_hashm(h, 5, 1000);
  EXPECT_EQ(h.size, 1024);
  EXPECT_EQ(static_cast<int64_t>(h.x.size()), 3 * 1024);
  for (int i = 1; i <= 5; ++i)
    for (int j = i; j <= 5; ++j) hashm_add(i * 10 + j, i, j, h);
  for (int i = 1; i <= 5; ++i)
    for (int j = i; j <= 5; ++j) EXPECT_EQ(get_hashm(i, j, h), i * 10 + j);

  // Asking for a smaller size shrinks the table as well, although it held 1024 slots.
  init_hashm(h, 5, 16);
  EXPECT_EQ(h.size, 16);
  EXPECT_EQ(static_cast<int64_t>(h.x.size()), 3 * 16);

  // Another order replaces the table with one of `size` slots.
  init_hashm(h, 7);
  EXPECT_EQ(h.size, 16);
  EXPECT_EQ(h.n, 7);

  reset_hashm(h);
  EXPECT_EQ(h.n, 0);
  EXPECT_EQ(h.size, 0);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.storage, 'u');
  EXPECT_FALSE(h.allocated());
}

TEST_F(SparseTest, IjaResetClearCopyAndGet) {
  ija A;
  A.n = 3;
  A.nel = 9;
  A.inverse = true;
  A.tag = "XXXX";
  ija B = A;
  clear_ija(B);  // no arrays: unchanged
  EXPECT_EQ(B.n, 3);
  EXPECT_EQ(B.tag, "XXXX");
  // Reset also clears the flag and puts the type's own tag back in place of "XXXX".
  reset_ija(A);
  EXPECT_EQ(A.n, 0);
  EXPECT_EQ(A.nel, 0);
  EXPECT_FALSE(A.inverse);
  EXPECT_EQ(A.tag, "IJA4");

  // Row 1: (1,1)=4, (1,3)=1, (1,3)=9 (column stored twice); row 2 empty; row 3: (3,3)=2.
  ija C;
  C.n = 3;
  C.nel = 4;
  C.ia = {1, 4, 4, 5};
  C.ja = {1, 3, 3, 3};
  C.a = {4.0, 1.0, 9.0, 2.0};
  C.inverse = true;
  C.rows_sorted = true;
  // The column is stored twice and the first match wins: the result is 1, neither 9 nor the sum
  // 10.
  EXPECT_EQ(get_ija(1, 3, C), 1.0);
  EXPECT_EQ(get_ija(1, 2, C), 0.0);
  EXPECT_EQ(get_ija(2, 2, C), 0.0);
  EXPECT_EQ(get_ija(3, 3, C), 2.0);
  ija D;
  // The target starts with a row pointer array of another length, which the copy has to replace.
  D.ia = {1};
  copy_ija(D, C);
  EXPECT_EQ(D.ia, C.ia);
  EXPECT_EQ(D.ja, C.ja);
  EXPECT_EQ(D.a, C.a);
  EXPECT_TRUE(D.inverse);
  EXPECT_TRUE(D.rows_sorted);
  C.a[0] = 100.0;
  EXPECT_EQ(D.a[0], 4.0);  // deep

  ija8 E;
  E.ia = {1, 2};
  E.ja = {1};
  E.a = {5.0};
  E.n = 1;
  E.nel = 1;
  EXPECT_EQ(get_ija8(1, 1, E), 5.0);
  ija8 F;
  copy_ija8(F, E);
  EXPECT_EQ(F.ia, E.ia);
  reset_ija8(F);
  EXPECT_EQ(F.tag, "IJA8");
  EXPECT_FALSE(F.allocated());
}

TEST_F(SparseTest, DensemCreateCopyReset) {
  densem d;
  init_densem(d, 3);
  add_densem(2.0, 1, 2, d);
  add_densem(1.5, 1, 2, d);
  set_densem(7.0, 3, 1, d);
  // The two additions accumulate, 2 + 1.5, whereas set_densem overwrites.
  EXPECT_EQ(get_densem(1, 2, d), 3.5);
  EXPECT_EQ(get_densem(3, 1, d), 7.0);
  // The array a counts from 0 while at() counts from 1, so (1,2) is a(0,1).
  EXPECT_EQ(d.a(0, 1), 3.5);  // column-major storage
  d.aux1 = 4;
  d.aux2 = 5;
  densem t;
  init_densem(t, 3);
  // Copying into a target of the same order must keep its buffer, so a pointer into it stays
  // valid.
  const double* keep = t.a.data();
  copy_densem(t, d);
  EXPECT_EQ(t.a.data(), keep);
  EXPECT_EQ(t.at(1, 2), 3.5);
  EXPECT_EQ(t.aux1, 4);
  EXPECT_EQ(t.aux2, 5);
  // Initialising again with the same order zeroes the elements and the auxiliary fields.
  init_densem(d, 3);
  EXPECT_EQ(d.at(1, 2), 0.0);
  EXPECT_EQ(d.aux1, 0);
  reset_densem(d);
  EXPECT_EQ(d.n, 0);
}

// The copy runs on the caller's team; whatever the team and whatever the
// target held before (nothing, another order, the same order), it ends equal
// to the source bit for bit with the source's order and aux fields.
TEST_F(SparseTest, DensemCopyOnTheCallersTeamIsExact) {
  densem d;
  init_densem(d, 41);
  for (int32_t j = 1; j <= 41; ++j)
    for (int32_t i = 1; i <= 41; ++i) d.at(i, j) = std::ldexp(1.0 + i * 0.37 - j * 0.11, (i * j) % 60 - 30);
  // Negative zero equals zero under ==, so only the byte comparison below can tell whether its
  // sign was copied.
  d.at(2, 3) = -0.0;
  d.aux1 = -7;
  d.aux2 = 12;
  // Recording makes the thread state note the label and size of a parallel team, which the checks
  // below read.
  runtime::thread_state().record_teams = true;
  for (const int team : {1, 3})
    for (const int32_t before : {-1, 5, 41}) {
      densem t;
      // -1 stands for a target that was not initialised; 5 forces a change of size and 41 matches
      // the source.
      if (before >= 0) init_densem(t, before);
      runtime::set_run_threads(team);
      // Emptied before each copy, so that exactly one recorded team can be pinned on this call.
      runtime::thread_state().teams.clear();
      copy_densem(t, d);
      ASSERT_EQ(t.n, 41);
      ASSERT_EQ(t.a.rows(), 41);
      ASSERT_EQ(t.a.cols(), 41);
      EXPECT_EQ(t.aux1, -7);
      EXPECT_EQ(t.aux2, 12);
      EXPECT_EQ(std::memcmp(t.a.data(), d.a.data(), sizeof(double) * 41 * 41), 0) << team << " " << before;
      ASSERT_EQ(runtime::thread_state().teams.size(), 1u);
      EXPECT_EQ(runtime::thread_state().teams[0].label, "copy_densem");
      EXPECT_EQ(runtime::thread_state().teams[0].team, team);
    }
  // Recording and the thread count live in shared thread state, so they are reset for whatever
  // runs next.
  runtime::reset_thread_state();
}

// Position (i, j) counts the upper triangle row by row, and swapped indices give the same
// position. For n = 5 the first row takes 1 to 5, so (2,2) is 6. For order 50000 the last position
// is 1250025000, which fits in 4 bytes, but the product before halving, 2500050000, does not.
TEST_F(SparseTest, DenseSymmPositionsAndTriangleRule) {
  const int32_t n = 5;
  // Positions by counting the upper triangle row by row.
  int64_t p = 0;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = i; j <= n; ++j) {
      ++p;
      EXPECT_EQ(dense_symm_position(i, j, n), p);
      EXPECT_EQ(dense_symm_position(j, i, n), p);
    }
  EXPECT_EQ(dense_symm_position(2, 2, n), n + 1);
  EXPECT_EQ(dense_symm_position(n, n, n), n * (n + 1) / 2);
  // Orders past 46340 keep exact 8-byte positions.
  EXPECT_EQ(dense_symm_position(50000, 50000, 50000), int64_t{50000} * 50001 / 2);

  dense_symm s;
  init_dense_symm(s, n);
  EXPECT_EQ(s.a.size(), 15u);
  add_dense_symm(1.0, 2, 4, s);
  add_dense_symm(2.0, 2, 4, s);
  set_dense_symm(5.0, 1, 1, s);
  EXPECT_EQ(get_dense_symm(2, 4, s), 3.0);
  EXPECT_EQ(get_dense_symm(1, 1, s), 5.0);
  // Unlike the position function, the element functions do not swap indices: a row number above
  // the column number ends in a stop with this warning as the whole output.
  for (auto f : std::initializer_list<std::function<void()>>{[&] { get_dense_symm(2, 1, s); },
                                                             [&] { add_dense_symm(1.0, 3, 1, s); },
                                                             [&] { set_dense_symm(1.0, 5, 4, s); }}) {
    const std::string out = testing::expect_stop(f);
    EXPECT_EQ(out, "Warning !!! this is an upper-triangular matrix\n");
  }
  dense_symm c;
  copy_dense_symm(c, s);
  EXPECT_EQ(c.a, s.a);
  EXPECT_EQ(c.n, 5);
  reset_dense_symm(s);
  EXPECT_EQ(s.n, 0);
  EXPECT_TRUE(s.a.empty());
}

// The first reset creates the heads. A later one with the same order zeroes the values of heads
// and nodes but keeps columns and the nodes themselves, so the pattern can be filled again.
// Another order ends in a stop.
TEST_F(SparseTest, SparseLlReset) {
  sparse_ll l;
  reset_sparse_ll(l, 3);
  ASSERT_EQ(l.heads.size(), 3u);
  l.heads[1].value = 2.5f;
  l.heads[1].column = 4;
  l.nodes.push_back({7, 1.5f, -1});
  // Links node 0 behind the second head; next is an index into nodes, and 0 is a valid one.
  l.heads[1].next = 0;
  reset_sparse_ll(l, 3);
  EXPECT_EQ(l.heads[1].value, 0.0f);
  EXPECT_EQ(l.heads[1].column, 4);
  EXPECT_EQ(l.nodes[0].value, 0.0f);
  EXPECT_EQ(l.nodes[0].column, 7);
  const std::string out = testing::expect_stop([&] { reset_sparse_ll(l, 4); });
  EXPECT_NE(out.find("reset in sparse_ll not yet implemented"), std::string::npos);
}

}  // namespace
}  // namespace orvex::sparse
