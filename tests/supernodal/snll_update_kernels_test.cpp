// The update scatter, gather, sort and assembly kernels and the update cases
// of the left-looking walk against a plain frontal-matrix reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "supernodal/snll_factor.h"
#include "supernodal/snll_update_kernels.h"
#include "supernodal/sx2_positions.h"

namespace orvex::supernodal {
namespace {

// A frontal matrix F of order nt + nb split into D, B and a dense C.
struct Frontal {
  // D holds the leading nt x nt block, B the nb rows below it and C the trailing nb x nb block.
  // Each is a separate column-major array, so their data pointers can be handed directly to the
  // kernels under test.
  int32_t nt, nb;
  std::vector<double> D, B, C;
  Frontal(int32_t t, int32_t b, double fill = 0.0)
      : nt(t),
        nb(b),
        D(static_cast<size_t>(t) * t, fill),
        B(static_cast<size_t>(b) * t, fill),
        C(static_cast<size_t>(b) * b, fill) {}
  // The column is tested first: with r >= c, a column beyond nt puts the row beyond nt too, so the
  // entry is in C. Testing the row first would send it to B. With nt = 3 and nb = 4, at(5, 3) is
  // B[2 * 4 + 1] = B[9] and at(6, 5) is C[1 * 4 + 2] = C[6]. A call with r < c would land on a
  // wrong entry, so callers pass ascending indices.
  double& at(int32_t r, int32_t c) {  // 1-based, r >= c
    if (c > nt) return C[static_cast<size_t>((c - nt - 1) * nb + (r - nt - 1))];
    if (r > nt) return B[static_cast<size_t>((c - 1) * nb + (r - nt - 1))];
    return D[static_cast<size_t>((c - 1) * nt + (r - 1))];
  }
};

// An update of order m: its lower triangle U(j, i) = value(j, i).
double value(int64_t j, int64_t i) {
  // j and i are 0-based here. The values are multiples of a quarter, so sums of a few of them are
  // exact in double and the tests can compare with EXPECT_EQ whatever the order of addition. The
  // smallest is 1, so an entry that was skipped or left uncleared cannot pass for a zero.
  return 1.0 + 0.5 * static_cast<double>(j) + 0.25 * static_cast<double>(i * i);
}

// Full m x m column-major storage. The -9 above the diagonal lets a test see whether a kernel
// wrote to or cleared the half it does not own.
std::vector<double> dense_update(int32_t m) {
  std::vector<double> U(static_cast<size_t>(m) * m, -9.0);  // upper triangle marks
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = i; j < m; ++j) U[static_cast<size_t>(i) * m + j] = value(j, i);
  return U;
}
// Columns of the lower triangle stored one after the other, m * (m + 1) / 2 values in all. For m =
// 4 the columns start at offsets 0, 4, 7 and 9.
std::vector<double> packed_update(int32_t m) {
  std::vector<double> U;
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = i; j < m; ++j) U.push_back(value(j, i));
  return U;
}
// np panels of pb columns, which must cover the order: m <= np * pb. Storage goes by whole pb x pb
// blocks, so m = 3 with np = pb = 2 still takes 4 * 3 = 12 doubles, and the places that belong to
// no entry stay zero.
std::vector<double> panel_update(int32_t m, int32_t np, int32_t pb) {
  std::vector<double> U(static_cast<size_t>(pb) * pb * np * (np + 1) / 2, 0.0);
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = i; j < m; ++j) U[static_cast<size_t>(panel_offset(j, i, np, pb))] = value(j, i);
  return U;
}

// Scatters the update entry by entry, with 1-based frontal positions in ridx. They must ascend,
// because at() needs row >= column. With nt = 3, nb = 4 and ridx = (1, 3, 5, 6), the entry j = 2,
// i = 1 goes to row 5, column 3 and adds value(2, 1) = 2.25 to B[9].
Frontal reference(int32_t nt, int32_t nb, const std::vector<int32_t>& ridx) {
  Frontal f(nt, nb);
  const auto m = static_cast<int32_t>(ridx.size());
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = i; j < m; ++j) f.at(ridx[j], ridx[i]) += value(j, i);
  return f;
}

// A NaN counts as nonzero, since it compares unequal to 0.0, while a negative zero passes. An
// empty vector gives true.
bool all_zero(const std::vector<double>& v) {
  for (double x : v)
    if (x != 0.0) return false;
  return true;
}

// With nt = 3 the three index lists cover the three ways an update can fall: (1, 3, 5, 6)
// straddles the pivot columns and the border and reaches D, B and C, (4, 5, 7) lies wholly in C,
// and (1, 2, 3) wholly in D.
TEST(UpdateKernels, EveryUpdateFormGivesTheSameThreeBlocks) {
  const int32_t nt = 3, nb = 4;
  for (const std::vector<int32_t>& ridx :
       {std::vector<int32_t>{1, 3, 5, 6}, std::vector<int32_t>{4, 5, 7}, std::vector<int32_t>{1, 2, 3}}) {
    const auto m = static_cast<int32_t>(ridx.size());
    const Frontal ref = reference(nt, nb, ridx);
    // U is taken by value and f is built inside, so every kernel starts from a full update and a
    // zero target. After the call the target must equal the reference exactly and the update must
    // have been consumed.
    auto check = [&](const char* what, auto&& call, std::vector<double> U, bool dense) {
      Frontal f(nt, nb);
      call(f, U);
      EXPECT_EQ(f.D, ref.D) << what;
      EXPECT_EQ(f.B, ref.B) << what;
      EXPECT_EQ(f.C, ref.C) << what;
      for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < m; ++j) {
          // Scattering a dense update clears its lower triangle, diagonal included, and leaves the
          // -9 marks above it as they were.
          if (dense) {
            EXPECT_EQ(U[static_cast<size_t>(i) * m + j], j >= i ? 0.0 : -9.0) << what;
          }
        }
      if (!dense) {
        EXPECT_TRUE(all_zero(U)) << what;
      }
    };
    check(
        "packed",
        [&](Frontal& f, std::vector<double>& U) {
          add_update_packed_dbc(nt, nb, f.D.data(), f.B.data(), f.C.data(), m, ridx.data(), U.data());
        },
        packed_update(m), false);
    check(
        "packed split",
        [&](Frontal& f, std::vector<double>& U) {
          add_update_packed_dbc_split(nt, nb, f.D.data(), f.B.data(), f.C.data(), m, ridx.data(), U.data());
        },
        packed_update(m), false);
    check(
        "dense",
        [&](Frontal& f, std::vector<double>& U) {
          add_update_dense_dbc(nt, nb, f.D.data(), f.B.data(), f.C.data(), m, ridx.data(), U.data());
        },
        dense_update(m), true);
    check(
        "panel",
        [&](Frontal& f, std::vector<double>& U) {
          add_update_panel_dbc(nt, nb, f.D.data(), f.B.data(), f.C.data(), 2, 2, m, ridx.data(), U.data());
        },
        panel_update(m, 2, 2), false);
    // 1-based positions of the diagonal entries in the dense m x m storage; for m = 4 they are 1,
    // 6, 11, 16.
    std::vector<int64_t> ptrU;
    for (int32_t i = 0; i < m; ++i) ptrU.push_back(1 + static_cast<int64_t>(i) * m + i);
    check(
        "colptr",
        [&](Frontal& f, std::vector<double>& U) {
          add_update_colptr_dbc(nt, nb, f.D.data(), f.B.data(), f.C.data(), m, ridx.data(), U.data(), ptrU.data());
        },
        dense_update(m), true);
    // A packed C through its diagonal positions, and the assembly kernel.
    std::vector<int64_t> dpC;
    // 1-based diagonal positions of a lower triangle packed by columns. For nb = 4 this gives 1,
    // 5, 8, 10: column 2 starts after the 4 entries of column 1, column 3 after 3 more. Entry (r,
    // c) is then found at dpC[c] + (r - c).
    for (int64_t k = 1; k <= nb; ++k) dpC.push_back(1 + (k - 1) * nb - (k - 1) * (k - 2) / 2);
    for (bool split : {false, true}) {
      Frontal f(nt, nb);
      std::vector<double> Cp(static_cast<size_t>(nb * (nb + 1) / 2), 0.0), U = packed_update(m);
      if (split) {
        add_update_packed_dbc_diagpos_split(nt, nb, f.D.data(), f.B.data(), Cp.data(), dpC.data(), m, ridx.data(),
                                            U.data());
      } else {
        add_update_packed_dbc_diagpos(nt, nb, f.D.data(), f.B.data(), Cp.data(), dpC.data(), m, ridx.data(),
                                      U.data());
      }
      EXPECT_EQ(f.D, ref.D);
      for (int32_t c = 0; c < nb; ++c)
        for (int32_t r = c; r < nb; ++r)
          EXPECT_EQ(Cp[static_cast<size_t>(dpC[c] - 1 + (r - c))], ref.C[static_cast<size_t>(c * nb + r)]);
    }
    // The assembly entry point has to choose the matching scatter from its flags and return 0.
    // Here the target is the three separate blocks, with no diagonal positions given for D or C.
    for (bool packed_U : {false, true}) {
      Frontal f(nt, nb);
      std::vector<double> U = packed_U ? packed_update(m) : dense_update(m);
      std::vector<int64_t> ptr;
      // Starts of the columns of a packed update, 1-based: 1, 5, 8, 10 for m = 4. The dense round
      // receives the same list although its columns lie elsewhere, so it matches the reference
      // only if the list is not followed there.
      for (int64_t i = 0; i < m; ++i) ptr.push_back(1 + i * (2 * m - i + 1) / 2);
      EXPECT_EQ(extend_add_update_block(false, false, false, packed_U, nt, nb, f.D.data(), f.B.data(), f.C.data(),
                                        nullptr, nullptr, m, U.data(), ridx.data(), ptr.data()),
                0);
      EXPECT_EQ(f.D, ref.D);
      EXPECT_EQ(f.B, ref.B);
      EXPECT_EQ(f.C, ref.C);
    }
  }
}

// One block is the whole target here, with no split into D, B and C. Each scatter form must
// produce the same array, whether the target is addressed by panel shape or by diagonal positions.
TEST(UpdateKernels, SingleBlockTargets) {
  // Target: a panel-packed block of order 5 (np = 3, pb = 2); the same
  // target through its diagonal positions.
  const std::vector<int32_t> ridx{1, 2, 4, 5};
  const int32_t m = 4, np = 3, pb = 2;
  std::vector<double> ref(static_cast<size_t>(pb * pb * np * (np + 1) / 2), 0.0);
  // panel_offset counts rows and columns from 0 while ridx counts from 1, hence the two
  // subtractions. Index 3 is absent from ridx, so row and column 3 of the target stay zero and a
  // misplaced entry would show there.
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = i; j < m; ++j)
      ref[static_cast<size_t>(panel_offset(ridx[j] - 1, ridx[i] - 1, np, pb))] += value(j, i);
  std::vector<int64_t> dp(5);
  // These positions are 1-based. They let a kernel reach column c by its diagonal alone, without
  // knowing the panel shape.
  panel_packed_diagonal_positions(5, np, pb, dp.data());
  auto fresh = [&] { return std::vector<double>(ref.size(), 0.0); };
  std::vector<double> T = fresh(), U = packed_update(m);
  add_update_packed_panel(np, pb, T.data(), m, ridx.data(), U.data());
  EXPECT_EQ(T, ref);
  EXPECT_TRUE(all_zero(U));
  T = fresh();
  U = dense_update(m);
  add_update_dense_panel(np, pb, T.data(), m, ridx.data(), U.data());
  EXPECT_EQ(T, ref);
  T = fresh();
  // The update has two panels of three columns and the target three panels of two, so the kernel
  // has to apply each shape to its own array.
  U = panel_update(m, 2, 3);
  add_update_panel_panel(np, pb, T.data(), m, 2, 3, ridx.data(), U.data());
  EXPECT_EQ(T, ref);
  T = fresh();
  U = packed_update(m);
  add_update_packed_diagpos(T.data(), dp.data(), m, ridx.data(), U.data());
  EXPECT_EQ(T, ref);
  T = fresh();
  U = dense_update(m);
  std::vector<int64_t> ptrU{1, 6, 11, 16};
  add_update_colptr_diagpos(T.data(), dp.data(), m, ridx.data(), U.data(), ptrU.data());
  EXPECT_EQ(T, ref);
  T = fresh();
  U = dense_update(m);
  // With both leading flags set the target is a single array reached through dp. The block orders
  // are 0 and the B and C pointers null, as the positions say everything that is needed.
  EXPECT_EQ(extend_add_update_block(true, true, false, false, 0, 0, T.data(), nullptr, nullptr, dp.data(), nullptr,
                                    m, U.data(), ridx.data(), nullptr),
            0);
  EXPECT_EQ(T, ref);
  // The single array without column pointers would overlap its regions: refused.
  T = fresh();
  U = dense_update(m);
  EXPECT_EQ(extend_add_update_block(true, false, false, false, 2, 3, T.data(), nullptr, nullptr, dp.data(), nullptr,
                                    m, U.data(), ridx.data(), nullptr),
            1);
  EXPECT_TRUE(all_zero(T));
  // The refusal has to come before any value is moved or cleared: the update is still complete, so
  // nothing is lost when the call returns 1.
  EXPECT_EQ(U, dense_update(m));
}

TEST(UpdateKernels, StackPopsPlainAndSorted) {
  // Two stacked updates of target 7 sharing positions, over an entry of target 3.
  const int32_t nt = 2, nb = 2;
  // Entries count from 1, so stack[0] is a filler. An entry holds the target, the first and last
  // place of its row indices, and the first and last place of its values, all 1-based and
  // inclusive. Entry 3 thus owns indices 4..6 and values 5..10, which are the 3 * 4 / 2 values of
  // a packed update of order 3.
  std::vector<UpdateStackEntry> stack(4);
  std::vector<int32_t> indices{1, 1, 3, 2, 3, 4};
  stack[1] = {3, 1, 1, 1, 1};
  stack[2] = {7, 2, 3, 2, 4};   // ridx (1, 3): 3 values
  stack[3] = {7, 4, 6, 5, 10};  // ridx (2, 3, 4): 6 values
  std::vector<double> values{5, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<double> values2 = values;
  Frontal plain(nt, nb), sorted(nt, nb);
  int64_t top = 3;
  // The pop works down from the top while the entries belong to target 7. It takes entries 3 and
  // 2, stops at entry 1 of target 3 and leaves top there. The popped values are zeroed, and the 5
  // that belongs to entry 1 must survive.
  pop_update_stack_dbc(nt, nb, top, stack.data(), indices.data(), values.data(), 7, plain.D.data(), plain.B.data(),
                       plain.C.data());
  EXPECT_EQ(top, 1);
  EXPECT_EQ(values[0], 5.0);
  for (size_t k = 1; k < values.size(); ++k) EXPECT_EQ(values[k], 0.0);
  std::vector<int64_t> keys(10, 0);
  // Keys lie parallel to the values: entry 2 has its values at offsets 1..3 and entry 3 at 4..9,
  // so the keys go to the same offsets. keys[0] matches the value of entry 1, which is not popped.
  update_keys_signed(2, 4, nt, indices.data() + 1, keys.data() + 1);
  update_keys_signed(3, 4, nt, indices.data() + 3, keys.data() + 4);
  top = 3;
  // This pop receives no row indices, so the keys alone tell where a value belongs. It runs on
  // values2 because the plain pop has already cleared its own copy.
  pop_update_stack_sorted(nt, nb, top, stack.data(), values2.data(), keys.data(), 7, sorted.D.data(),
                          sorted.B.data(), sorted.C.data());
  EXPECT_EQ(top, 1);
  EXPECT_EQ(sorted.D, plain.D);
  EXPECT_EQ(sorted.B, plain.B);
  EXPECT_EQ(sorted.C, plain.C);
  // Entry 2 holds 1, 2, 3 for rows (1, 3), so its (3, 3) value is 3. Entry 3 holds 4 to 9 for rows
  // (2, 3, 4), so its (3, 3) value is 7. The sum shows that duplicates accumulate instead of
  // overwriting.
  EXPECT_EQ(plain.at(3, 3), 3.0 + 7.0);  // the shared position took both
  // Keys of the documented case.
  std::vector<int64_t> k3(3);
  const int32_t r13[] = {1, 3};
  update_keys_signed(2, 3, 1, r13, k3.data());
  // In the packed lower triangle of order 3, (1, 1) is position 1, (3, 1) position 3 and (3, 3)
  // position 6. With nt = 1 only (1, 1) lies in the leading block, and it is the one with a
  // negative key.
  EXPECT_EQ(k3, (std::vector<int64_t>{-1, 3, 6}));
  // Sorting a long run keeps each value with its key.
  std::mt19937 gen(3);
  std::vector<int64_t> kk(500);
  std::vector<double> vv(500);
  for (size_t i = 0; i < kk.size(); ++i) {
    // The cast to a signed type comes before the subtraction, so keys run from -40 to 56 with both
    // signs present. 500 keys over 97 possible values also force duplicates. Each value is twice
    // its key, so a value parted from its key is noticed, while the order among equal keys does
    // not matter.
    kk[i] = static_cast<int64_t>(gen() % 97) - 40;
    vv[i] = static_cast<double>(kk[i]) * 2.0;
  }
  sort_keys_values(500, kk.data(), vv.data());
  for (size_t i = 0; i < kk.size(); ++i) {
    EXPECT_EQ(vv[i], static_cast<double>(kk[i]) * 2.0);
    if (i > 0) {
      EXPECT_LE(kk[i - 1], kk[i]);
    }
  }
  // A panel-packed target.
  std::vector<double> T(static_cast<size_t>(2 * 2 * 3), 0.0), vals{1, 2, 3};
  std::vector<int32_t> idx{1, 3};
  std::vector<UpdateStackEntry> st(2);
  st[1] = {4, 1, 2, 1, 3};
  top = 1;
  // The only entry is popped, which leaves top at 0, an empty stack. Rows (1, 3) with values 1, 2,
  // 3 put 2 at (3, 1) and 3 at (3, 3) of the panel-packed target.
  pop_update_stack_pp(top, st.data(), idx.data(), vals.data(), 4, 2, 2, T.data());
  EXPECT_EQ(top, 0);
  EXPECT_EQ(T[static_cast<size_t>(panel_offset(2, 0, 2, 2))], 2.0);
  EXPECT_EQ(T[static_cast<size_t>(panel_offset(2, 2, 2, 2))], 3.0);
}

TEST(UpdateKernels, GathersAndPairs) {
  const int32_t n = 4;
  std::vector<double> S = dense_update(n), P(10, -1.0);
  copy_dense_columns_packed(1, n, S.data(), P.data());
  EXPECT_EQ(P, packed_update(n));
  std::vector<double> P2(10, -1.0);
  // Starting at column 3 the gather still writes to the places these columns have in the full
  // packed triangle: column 3 from offset 7 and column 4 at offset 9. The output is not shifted to
  // the front, so the caller must provide room for the whole triangle.
  copy_dense_columns_packed_blas(3, n, S.data(), P2.data());
  EXPECT_EQ(P2[7], P[7]);
  EXPECT_EQ(P2[9], P[9]);
  EXPECT_EQ(P2[0], -1.0);  // columns before first untouched
  std::vector<double> pn = panel_update(n, 2, 2), P3(10);
  copy_panel_columns_packed(1, n, 2, 2, pn.data(), P3.data());
  EXPECT_EQ(P3, P);
  std::vector<int64_t> dp{1, 6, 11, 16};
  std::vector<double> P4(10);
  copy_diagpos_columns_packed_blas(1, n, S.data(), dp.data(), P4.data());
  EXPECT_EQ(P4, P);
  std::vector<double> P5(10);
  pack_diagpos_columns(1, n, S.data(), dp.data(), P5.data());
  EXPECT_EQ(P5, P);
  // S is built afresh so that the zeros checked below can be put down to pack_dense_lower, which
  // clears what it packs.
  S = dense_update(n);
  std::vector<double> P6(10);
  pack_dense_lower(n, S.data(), P6.data());
  EXPECT_EQ(P6, P);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i; j < n; ++j) EXPECT_EQ(S[static_cast<size_t>(i * n + j)], 0.0);
  std::vector<int32_t> pairs(6);
  // The table lists the lower triangle of order 2 as flat (row, column) pairs: (1, 1), (2, 1), (2,
  // 2).
  lower_pair_table(1, 1, pairs.data());
  EXPECT_EQ(pairs, (std::vector<int32_t>{1, 1, 2, 1, 2, 2}));
  std::vector<int32_t> sizes(6, -1);
  const std::vector<int32_t> snode{1, 4, 6, 10};
  const std::vector<int64_t> xbsub{1, 3, 3, 3};
  // Two numbers come out per supernode, its width and its count of rows below. From snode the
  // widths are 4 - 1 = 3, 6 - 4 = 2 and 10 - 6 = 4; from xbsub the row counts are 2, 0 and 0.
  find_snode_block_sizes(3, snode, xbsub, sizes.data());
  EXPECT_EQ(sizes, (std::vector<int32_t>{3, 2, 2, 0, 4, 0}));
}

// The update cases on one source X of width 2 with pending rows (2, 3, 5)
// into a column-block target of columns 2..3 with rows (5) below (w = 2, r = 1).
TEST(UpdateKernels, UpdateCasesMatchTheDirectUpdate) {
  const int32_t al = 3, nupd = 2, ld = 3;
  const std::vector<double> S{0.5, -1.0, 2.0, 1.5, 0.25, -0.75};  // 3 x 2
  // Row j of source column t, both 1-based, in column-major storage with leading dimension ld.
  auto s = [&](int32_t j, int32_t t) { return S[static_cast<size_t>((t - 1) * ld + (j - 1))]; };
  const int32_t w = 2, r = 1;
  std::vector<double> T0{10, 1, 0, 20, 2, 3}, direct = T0;  // D 2x2 then B 1x2
  // Target frontal positions of the pending rows: 1, 2, 3 (row 5 below).
  const int32_t frontal_of[] = {1, 2, 3};
  // 1-based position in T0 of frontal entry (fr, fc): rows up to w are in the square D, later ones
  // in B, which starts after the w * w values of D. For example, pos(3, 2) = 4 + 1 + 1 = 6, the
  // last value of T0.
  auto pos = [&](int32_t fr, int32_t fc) { return fr <= w ? (fc - 1) * w + fr : w * w + (fc - 1) * r + (fr - w); };
  for (int32_t j = 1; j <= 2; ++j)
    for (int32_t i = j; i <= al; ++i) {
      // The update is the product of two source rows summed over the source columns. For i = j = 1
      // it is 0.5 * 0.5 + 1.5 * 1.5 = 2.5, so the first diagonal value goes from 10 to 7.5. Only
      // pending rows 1 and 2 are columns of the target; row 3 takes part only as a row.
      double v = 0;
      for (int32_t t = 1; t <= nupd; ++t) v += s(i, t) * s(j, t);
      direct[static_cast<size_t>(pos(frontal_of[i - 1], frontal_of[j - 1]) - 1)] -= v;
    }
  // Case D (scatter into the trapezoid) then the subtraction.
  const std::vector<int32_t> rel{2, 1, 0};  // target rows below each pending row (N - frontal index)
  // The trapezoid keeps the lower part of the target columns without the unused upper triangle of
  // D: columns of 3 and 2 values, 5 in all.
  std::vector<double> trap(static_cast<size_t>(w * (w + 1) / 2 + w * r), 0.0), scratch(al, 0.0);
  std::vector<double> T = T0;
  update_scatter_trapezoid(al, nupd, 2, 1, w, r, ld, S.data(), trap.data(), rel.data(), scratch.data());
  // The scatter only collects the products; the target changes here. The subtraction also zeroes
  // the trapezoid, which matters because case B below is handed the same buffers.
  subtract_update_trapezoid(w, r, T.data(), trap.data());
  for (size_t k = 0; k < T.size(); ++k) EXPECT_DOUBLE_EQ(T[k], direct[k]) << k;
  EXPECT_TRUE(all_zero(trap));
  EXPECT_TRUE(all_zero(scratch));
  // Case B: rows contiguous from the first column: the same trapezoid.
  T = T0;
  // The last size argument comes to w + r = 3, the height of the first trapezoid column. No row
  // has to be looked up when the pending rows are consecutive, so this call takes no relative
  // indices.
  update_consecutive_trapezoid(al, nupd, 2, 1, ld, 1.0, S.data(), trap.data(), w - 1 + 1 + r, scratch.data());
  subtract_update_trapezoid(w, r, T.data(), trap.data());
  for (size_t k = 0; k < T.size(); ++k) EXPECT_DOUBLE_EQ(T[k], direct[k]) << k;
  // Cases A and C on a target whose columns run from the diagonal down
  // (positions 1, 4 of a 3-row column block of width 2: dense 3 x 2).
  std::vector<double> Tc{10, 1, 2, 0, 20, 3};  // column-major 3 x 2, ld 3
  std::vector<double> ref = Tc;
  for (int32_t j = 1; j <= 2; ++j)
    for (int32_t i = j; i <= al; ++i) {
      double v = 0;
      for (int32_t t = 1; t <= nupd; ++t) v += s(i, t) * s(j, t);
      ref[static_cast<size_t>((j - 1) * 3 + (i - 1))] -= v;
    }
  // Column 2 of the 3-row block starts at position 4, so its diagonal is at 5. Entry (3, 2) then
  // lies at 5 + 1 = 6, and the value above the diagonal at position 4 must stay as it is.
  const std::vector<int64_t> dpos{1, 5};
  std::vector<double> Ta = Tc;
  update_consecutive_diagpos(al, nupd, 2, 1, 3, ld, dpos.data(), S.data(), Ta.data(), rel.data());
  for (size_t k = 0; k < Ta.size(); ++k) EXPECT_DOUBLE_EQ(Ta[k], ref[k]) << k;
  std::vector<double> Tcs = Tc;
  update_scatter_panel(al, nupd, 2, 1, 3, ld, dpos.data(), S.data(), Tcs.data(), rel.data(), scratch.data());
  for (size_t k = 0; k < Tcs.size(); ++k) EXPECT_DOUBLE_EQ(Tcs[k], ref[k]) << k;
  // Case A on a panel-packed target of order 3 in one panel of size 3.
  std::vector<double> Tp(9, 0.0), Tq(9, 0.0);
  // A single panel of size 3 is laid out like a dense 3 x 3 block, so the diagonal positions 1, 5,
  // 9 address the same storage and the two kernels can be compared array against array.
  update_consecutive_panel(al, nupd, 2, 1, 3, ld, S.data(), Tp.data(), 1, 3, rel.data());
  const std::vector<int64_t> dp3{1, 5, 9};
  update_consecutive_diagpos(al, nupd, 2, 1, 3, ld, dp3.data(), S.data(), Tq.data(), rel.data());
  EXPECT_EQ(Tp, Tq);
  // Nothing happens with m or al below 1.
  std::vector<double> Tz = Tc;
  update_consecutive_diagpos(0, nupd, 2, 1, 3, ld, dpos.data(), S.data(), Tz.data(), rel.data());
  update_scatter_panel(al, nupd, 0, 1, 3, ld, dpos.data(), S.data(), Tz.data(), rel.data(), scratch.data());
  EXPECT_EQ(Tz, Tc);
  // Gather with strides.
  const std::vector<int32_t> list{9, 2, 9, 3}, map{7, 8, 9};
  std::vector<int32_t> res(4, 0);
  // The input view starts at the second list element and steps by 2, so it reads 2 and 3 and skips
  // the 9s. These are 1-based places in map and give 8 and 9. The output view also steps by 2, so
  // the elements between must keep their zeros.
  gather_relative_indices(1, 2, runtime::VectorRef<const int32_t>(list.data() + 1, 2, 2), map,
                          runtime::VectorRef<int32_t>(res.data(), 2, 2));
  EXPECT_EQ(res, (std::vector<int32_t>{8, 0, 9, 0}));
}

TEST(UpdateKernels, ColumnsByPositions) {
  // Column 1 stored at 1..3 (rows 1..3), column 2 at 4..5 (rows 2..3).
  std::vector<double> V{2, 3, 4, 10, 20};
  const std::vector<int32_t> P{1, 4}, Q{3, 2};
  // P gives the 1-based start of each column and Q its length. Column 2 is reduced by column 1
  // times the row-2 value of column 1, which is 3: the diagonal becomes 10 - 3 * 3 = 1 and row 3
  // becomes 20 - 3 * 4 = 8. Column 1 itself is only read.
  update_columns_by_positions(2, 1, 2, 1, 1, P.data(), V.data(), Q.data());
  EXPECT_EQ(V, (std::vector<double>{2, 3, 4, 10 - 3 * 3, 20 - 3 * 4}));
}

TEST(UpdateKernels, UnblockedKachmanAndPivotMasking) {
  const int32_t n = 4;
  // The first pivot is 2, which makes the rest of column 1 equal to (1, 1, 0). The second diagonal
  // then becomes 1 - 1 * 1 = 0, so exactly one column has to be flagged.
  std::vector<double> A{4, 2, 2, 0, 0, 1, 1, 0, 0, 0, 9, 3, 0, 0, 0, 5};  // column 2 becomes singular
  std::vector<double> a{4, 1, 9, 5}, A2 = A;
  std::vector<int32_t> flags(n, 0), flags2(n, 0);
  int32_t count = -1, info = -1;
  // count and info start at -1, so the expected 1 and 0 must have been written by the call. The
  // vector a carries the original diagonal, and a singular column is counted and flagged with -1
  // while info stays 0. The blocked routine returns its count instead and has to agree in flags
  // and factor.
  chol_diag_block_unblocked(n, A.data(), n, 1e-10, 1e-8, count, a.data(), flags.data(), info);
  const int32_t count2 = chol_diag_block(n, A2.data(), n, 1e-10, 1e-8, a.data(), flags2.data(), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(count2, 1);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(flags, flags2);
  EXPECT_EQ(flags[1], -1);
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = j; i < n; ++i)
      EXPECT_NEAR(A[static_cast<size_t>(j * n + i)], A2[static_cast<size_t>(j * n + i)], 1e-14);
  std::vector<double> M{1.0, 7.0, 7.0, std::numeric_limits<double>::quiet_NaN()};
  const std::vector<int32_t> f{-1, 0};
  // Either sign of flag selects a column, and only its diagonal entry changes. The NaN stays while
  // its flag is 0 and is gone once the flag is 1, which takes an assignment: multiplying a NaN by
  // zero would keep it.
  zero_flagged_diagonal(2, M.data(), 2, f.data());
  EXPECT_EQ(M[0], 0.0);
  EXPECT_EQ(M[1], 7.0);
  EXPECT_TRUE(std::isnan(M[3]));
  const std::vector<int32_t> f2{0, 1};
  zero_flagged_diagonal(2, M.data(), 2, f2.data());
  EXPECT_EQ(M[3], 0.0);
}

TEST(UpdateKernels, NamedStepsOfTheForwardedFactorizations) {
  const int32_t nt = 3, nb = 4;
  const std::vector<int32_t> ridx{1, 3, 5, 6};
  const auto m = static_cast<int32_t>(ridx.size());
  const Frontal ref = reference(nt, nb, ridx);
  // C by diagonal positions: packed by columns; P by its own: dense.
  std::vector<int64_t> dpU, dpP;
  // Both lists are 1-based diagonal positions, but for different layouts. dpU is 1, 5, 8, 10 for
  // the packed C of order 4, and dpP is 1, 6, 11, 16 for a dense update of order 4.
  for (int64_t k = 0; k < nb; ++k) dpU.push_back(1 + k * (2 * nb - k + 1) / 2);
  for (int64_t k = 0; k < m; ++k) dpP.push_back(1 + k * m + k);
  // Expands C to dense storage and leaves zeros above the diagonal, as in the reference, so that
  // whole arrays can be compared.
  auto packedC = [&](const std::vector<double>& Cp) {
    std::vector<double> C(static_cast<size_t>(nb * nb), 0.0);
    for (int64_t c = 0; c < nb; ++c)
      for (int64_t r = c; r < nb; ++r)
        C[static_cast<size_t>(c * nb + r)] = Cp[static_cast<size_t>(dpU[c] - 1 + r - c)];
    return C;
  };
  // Variant 0 uses dense storage on both sides, 1 reaches the update through positions, 2 reaches
  // C through positions, and 3 does both. The results for variants 2 and 3 are therefore in Cp and
  // not in f.C.
  for (int variant = 0; variant < 4; ++variant) {
    Frontal f(nt, nb);
    std::vector<double> Cp(static_cast<size_t>(nb * (nb + 1) / 2), 0.0), P = dense_update(m);
    if (variant == 0) add_pending_update_dd(nt, nb, f.D.data(), f.B.data(), f.C.data(), m, ridx.data(), P.data());
    if (variant == 1)
      add_pending_update_pd(nt, nb, f.D.data(), f.B.data(), f.C.data(), m, ridx.data(), P.data(), dpP.data());
    if (variant == 2)
      add_pending_update_dp(nt, nb, f.D.data(), f.B.data(), Cp.data(), dpU.data(), m, ridx.data(), P.data());
    if (variant == 3)
      add_pending_update_pp(nt, nb, f.D.data(), f.B.data(), Cp.data(), dpU.data(), m, ridx.data(), P.data(),
                            dpP.data());
    EXPECT_EQ(f.D, ref.D) << variant;
    EXPECT_EQ(f.B, ref.B) << variant;
    EXPECT_EQ(variant < 2 ? f.C : packedC(Cp), ref.C) << variant;
  }
  // A stacked packed update popped into a C by diagonal positions, then C packed.
  std::vector<UpdateStackEntry> stack(2);
  // Target 5 owns indices 1..4 and values 1..10, which is the whole packed update of order 4. ridx
  // serves directly as the index stack.
  stack[1] = {5, 1, 4, 1, 10};
  std::vector<double> values = packed_update(m), Cp(static_cast<size_t>(nb * (nb + 1) / 2), 0.0);
  Frontal f(nt, nb);
  int64_t top = 1;
  pop_update_stack_p(nt, nb, top, stack.data(), ridx.data(), values.data(), 5, f.D.data(), f.B.data(), Cp.data(),
                     dpU.data());
  EXPECT_EQ(top, 0);
  EXPECT_EQ(packedC(Cp), ref.C);
  std::vector<double> out(Cp.size());
  // Packing moves the values out: the source C is zeroed, so its storage can take the next update
  // without a separate clear.
  pack_update_p(nb, Cp.data(), dpU.data(), out.data());
  EXPECT_TRUE(all_zero(Cp));
  EXPECT_EQ(out[0], ref.C[0]);
  // A panel-packed block (order 5, 3 panels of 2) through its diagonal positions.
  std::vector<int64_t> dp(5);
  panel_packed_diagonal_positions(5, 3, 2, dp.data());
  const std::vector<int32_t> r5{1, 2, 4, 5};
  // The dense updates are separate copies, so the second call does not depend on what the first
  // one left in its source. The three targets must agree although the update arrives dense,
  // through positions and from the stack.
  std::vector<double> T1(24, 0.0), T2(24, 0.0), T3(24, 0.0), P = dense_update(4), Pp = dense_update(4);
  add_pending_update_panel_d(T1.data(), dp.data(), 4, r5.data(), P.data());
  add_pending_update_panel_p(T2.data(), dp.data(), 4, r5.data(), Pp.data(), dpP.data());
  EXPECT_EQ(T1, T2);
  std::vector<double> pv = packed_update(4);
  stack[1] = {2, 1, 4, 1, 10};
  top = 1;
  pop_update_stack_panel(top, stack.data(), r5.data(), pv.data(), 2, T3.data(), dp.data());
  EXPECT_EQ(T3, T1);
  std::vector<double> diag(5);
  // Each element holds its own offset, so the copied diagonal shows directly which places were
  // read: the 1-based positions in dp less one.
  for (size_t k = 0; k < T1.size(); ++k) T1[k] = static_cast<double>(k);
  copy_panel_diagonal(5, T1.data(), diag.data(), 3, 2);
  for (int64_t c = 0; c < 5; ++c) EXPECT_EQ(diag[static_cast<size_t>(c)], static_cast<double>(dp[c] - 1));
  int64_t x = 1, y = 2;
  swap_int8(x, y);
  // 21 needs x = 2 and y = 1, so one comparison checks both sides of the swap.
  EXPECT_EQ(x * 10 + y, 21);
}

}  // namespace
}  // namespace orvex::supernodal

namespace orvex::supernodal {
namespace {

// The panel-packed C of the three-block scatter, the stack pop and the
// packing of the forwarded factorizations, and the unsigned keys, each
// against the frontal reference or a position counted by hand.
TEST(UpdateKernels, PanelCTargetsStackPopPackingAndKeys) {
  // Two panels of two columns hold exactly the order nb = 4 of C. The update also has order 4, so
  // the same shape serves for it in its panel form.
  const int32_t nt = 3, nb = 4, np = 2, pb = 2;
  const std::vector<int32_t> ridx{1, 3, 5, 6};
  const auto m = static_cast<int32_t>(ridx.size());
  const Frontal ref = reference(nt, nb, ridx);
  // Reads C back by 0-based panel offsets and leaves the upper triangle zero, to match the
  // reference array.
  auto dense_of_panel = [&](const std::vector<double>& Cp) {
    std::vector<double> C(static_cast<size_t>(nb) * nb, 0.0);
    for (int32_t c = 0; c < nb; ++c)
      for (int32_t r = c; r < nb; ++r) C[static_cast<size_t>(c * nb + r)] = Cp[panel_offset(r, c, np, pb)];
    return C;
  };
  for (bool panel_update_form : {false, true}) {
    Frontal f(nt, nb);
    std::vector<double> Cp(static_cast<size_t>(pb * pb * np * (np + 1) / 2), 0.0);
    std::vector<double> U = panel_update_form ? panel_update(m, np, pb) : packed_update(m);
    if (panel_update_form) {
      add_update_panel_dbc_panel(nt, nb, np, pb, f.D.data(), f.B.data(), Cp.data(), m, ridx.data(), U.data());
    } else {
      add_update_packed_dbc_panel(nt, nb, np, pb, f.D.data(), f.B.data(), Cp.data(), m, ridx.data(), U.data());
    }
    EXPECT_EQ(f.D, ref.D) << panel_update_form;
    EXPECT_EQ(f.B, ref.B) << panel_update_form;
    EXPECT_EQ(dense_of_panel(Cp), ref.C) << panel_update_form;
    EXPECT_TRUE(all_zero(U)) << panel_update_form;
  }
  // The forwarded factorizations' pop gives what the scatter's pop gives.
  std::vector<UpdateStackEntry> stack(3);
  // Index 2 and the value 7 belong to entry 1 of another target. The entry for target 5 follows
  // with indices 2..5 and values 2..11, so a pop that reaches too far down would disturb the 7.
  const std::vector<int32_t> indices{2, 1, 3, 5, 6};
  stack[1] = {9, 1, 1, 1, 1};
  stack[2] = {5, 2, 5, 2, 11};
  std::vector<double> values{7.0};
  for (double v : packed_update(m)) values.push_back(v);
  std::vector<double> values2 = values;
  Frontal popped(nt, nb), popped2(nt, nb);
  int64_t top = 2, top2 = 2;
  pop_update_stack_d(nt, nb, top, stack.data(), indices.data(), values.data(), 5, popped.D.data(), popped.B.data(),
                     popped.C.data());
  pop_update_stack_dbc(nt, nb, top2, stack.data(), indices.data(), values2.data(), 5, popped2.D.data(),
                       popped2.B.data(), popped2.C.data());
  EXPECT_EQ(top, 1);
  EXPECT_EQ(top2, 1);
  EXPECT_EQ(popped.D, ref.D);
  EXPECT_EQ(popped.B, ref.B);
  EXPECT_EQ(popped.C, ref.C);
  // Both pops must leave the value stack in the same state, cleared places included, and not only
  // build the same front.
  EXPECT_EQ(values, values2);
  EXPECT_EQ(values[0], 7.0);
  // Packing a dense update by columns clears it.
  std::vector<double> C = dense_update(m), out(static_cast<size_t>(m * (m + 1) / 2), -1.0);
  pack_update_d(m, C.data(), out.data());
  EXPECT_EQ(out, packed_update(m));
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j < m; ++j) EXPECT_EQ(C[static_cast<size_t>(i * m + j)], j >= i ? 0.0 : -9.0);
  // Unsigned keys: the position of (r, c) in the packed lower triangle of
  // order a + 1, counted one position at a time.
  const int32_t a = 7;
  // The table is filled by counting and not by a formula, so it checks the key arithmetic
  // independently. For order 8, column 1 takes positions 1..8, so (2, 2) is 9, (4, 2) is 11 and
  // the last entry (8, 8) is 36.
  std::vector<int64_t> position(static_cast<size_t>((a + 1) * (a + 1)), 0);
  int64_t next = 0;
  for (int32_t c = 1; c <= a + 1; ++c)
    for (int32_t r = c; r <= a + 1; ++r) position[static_cast<size_t>((c - 1) * (a + 1) + r - 1)] = ++next;
  const std::vector<int32_t> rk{2, 4, 5, 8};
  std::vector<int64_t> keys(10, -1), want;
  // Four rows give 4 * 5 / 2 = 10 keys in the order of a packed update: down each column from its
  // diagonal. Row 8 is a + 1, the largest index the triangle admits.
  update_keys(4, a, rk.data(), keys.data());
  for (size_t i = 0; i < rk.size(); ++i)
    for (size_t j = i; j < rk.size(); ++j)
      want.push_back(position[static_cast<size_t>((rk[i] - 1) * (a + 1) + rk[j] - 1)]);
  EXPECT_EQ(keys, want);
}

}  // namespace
}  // namespace orvex::supernodal
