// Element and diagonal positions of the supernodal factor storage against a
// brute-force walk of both block layouts, and the relative-index routines.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "supernodal/sx2_positions.h"

namespace orvex::supernodal {
namespace {

// Offsets (0-based) of every stored local element (ii, jj) of one block,
// numbered by walking the storage in order.
std::map<std::pair<int64_t, int64_t>, int64_t> walk_block(int64_t w, int64_t nb, int64_t b) {
  std::map<std::pair<int64_t, int64_t>, int64_t> at;
  int64_t pos = 0;
  if (nb < 1 && w > b) {
    const int64_t kk = (w + b - 1) / b;
    for (int64_t p = 1; p <= kk; ++p) {
      for (int64_t cl = 0; cl < b; ++cl) {
        for (int64_t pr = p; pr <= kk; ++pr) {
          for (int64_t rl = 0; rl < b; ++rl) {
            const int64_t ii = (pr - 1) * b + rl + 1;
            const int64_t jj = (p - 1) * b + cl + 1;
            if (ii <= w && jj <= w && ii >= jj) at[{ii, jj}] = pos;
            ++pos;
          }
        }
      }
    }
    EXPECT_EQ(pos, b * b * kk * (kk + 1) / 2);
    return at;
  }
  for (int64_t jj = 1; jj <= w; ++jj) {
    for (int64_t ii = 1; ii <= w; ++ii, ++pos) {
      if (ii >= jj) at[{ii, jj}] = pos;
    }
  }
  for (int64_t jj = 1; jj <= w; ++jj) {
    for (int64_t k = 1; k <= nb; ++k, ++pos) at[{w + k, jj}] = pos;
  }
  return at;
}

// A two-supernode structure: supernode 1 is columns 1..w1 with rows below
// (the columns of supernode 2 and nothing else), supernode 2 columns
// w1+1..w1+w2 with no rows below.
struct Structure {
  int32_t n;
  std::vector<int32_t> snode, sol2snode, BSUB;
  std::vector<int64_t> XBSUB, EXTLNZ;
};

Structure two_supernodes(int32_t w1, int32_t nb1, int32_t w2, int64_t b) {
  Structure s;
  s.n = w1 + w2;
  s.snode = {1, w1 + 1, w1 + w2 + 1};
  for (int32_t c = 1; c <= w1; ++c) s.sol2snode.push_back(1);
  for (int32_t c = 1; c <= w2; ++c) s.sol2snode.push_back(2);
  // Every other column of supernode 2 is below supernode 1.
  for (int32_t k = 0; k < nb1; ++k) s.BSUB.push_back(w1 + 1 + 2 * k);
  s.XBSUB = {1, 1 + nb1, 1 + nb1};
  const int64_t size1 = panel_packed(w1, nb1, b) ? b * b * ((w1 + b - 1) / b) * ((w1 + b - 1) / b + 1) / 2
                                                 : static_cast<int64_t>(w1) * (w1 + nb1);
  s.EXTLNZ = {1, 1 + size1, 0};
  return s;
}

TEST(Sx2Positions, LocatorAndDiagonalsMatchBruteForceWalk) {
  const int64_t b = 4;
  for (int32_t w : {4, 5, 9, 3}) {
    for (int32_t nb1 : {0, 2}) {
      Structure s = two_supernodes(w, nb1, w, b);
      // Supernode 2 has no rows below: panel-packed when wider than b.
      const auto walk1 = walk_block(w, nb1, b);
      const auto walk2 = walk_block(w, 0, b);
      std::vector<int64_t> exidiag(static_cast<size_t>(s.n));
      find_diagonal_positions(s.n, s.EXTLNZ, s.XBSUB, b, 2, s.snode, exidiag);
      for (int32_t c = 1; c <= s.n; ++c) {
        const int32_t sn = c <= w ? 1 : 2;
        const int32_t f = s.snode[static_cast<size_t>(sn - 1)];
        const int64_t base = s.EXTLNZ[static_cast<size_t>(sn - 1)];
        const auto& walk = sn == 1 ? walk1 : walk2;
        EXPECT_EQ(exidiag[static_cast<size_t>(c - 1)] - 1, walk.at({c - f + 1, c - f + 1})) << w << " " << c;
        for (int32_t r = c; r <= s.n; ++r) {
          const int64_t ii = r - f + 1;
          int64_t expect = 0;
          if (ii <= w) {
            expect = base + walk.at({ii, c - f + 1});
          } else if (sn == 1) {
            for (int32_t k = 0; k < nb1; ++k) {
              if (s.BSUB[static_cast<size_t>(k)] == r) expect = base + walk.at({w + k + 1, c - f + 1});
            }
          }
          EXPECT_EQ(sx2_element_position(r, c, s.n, s.snode, s.sol2snode, s.XBSUB, s.BSUB, s.EXTLNZ, b), expect)
              << "w " << w << " nb " << nb1 << " (" << r << "," << c << ")";
        }
      }
    }
  }
}

TEST(Sx2Positions, OutsideTheStructureIsNotFound) {
  Structure s = two_supernodes(3, 1, 6, 4);
  auto at = [&](int32_t r, int32_t c) {
    return sx2_element_position(r, c, s.n, s.snode, s.sol2snode, s.XBSUB, s.BSUB, s.EXTLNZ, 4);
  };
  EXPECT_EQ(at(1, 2), 0);   // above the diagonal
  EXPECT_EQ(at(5, 1), 0);   // below a column block, not in its rows
  EXPECT_NE(at(4, 1), 0);   // the one row below supernode 1
  EXPECT_EQ(at(10, 1), 0);  // beyond n
  EXPECT_EQ(at(1, 0), 0);
  // A panel-packed block asked for a row beyond its width: not found, no stop.
  Structure t = two_supernodes(3, 1, 6, 4);
  t.n = 12;
  t.sol2snode.resize(12, 2);
  EXPECT_EQ(sx2_element_position(11, 5, t.n, t.snode, t.sol2snode, t.XBSUB, t.BSUB, t.EXTLNZ, 4), 0);
}

TEST(Sx2Positions, DocumentedDiagonals) {
  std::vector<int64_t> d(600);
  // Width 600, no rows below, panel 256: panel-packed with 3 panels.
  find_diagonal_positions(600, {1, 393217}, {1, 1}, 256, 1, {1, 601}, d);
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[1], 770);
  EXPECT_EQ(d[2], 1539);
  EXPECT_EQ(d[256], 196609);
  std::vector<int64_t> p(600);
  panel_packed_diagonal_positions(600, 3, 256, p.data());
  EXPECT_EQ(p, d);
  // One row below: column blocks.
  find_diagonal_positions(600, {1, 1}, {1, 2}, 256, 1, {1, 601}, d);
  EXPECT_EQ(d[5], 601 * 5 + 1);
  std::vector<int64_t> e(256);
  find_diagonal_positions(256, {1, 1}, {1, 1}, 256, 1, {1, 257}, e);
  EXPECT_EQ(e[3], 257 * 3 + 1);
  // Width 3 with 2 rows below: (f+1, f) at 1 and (second row below, f+2) at 14.
  const std::vector<int32_t> snode{1, 4, 10}, sol2{1, 1, 1, 2, 2, 2, 2, 2, 2}, bsub{5, 8};
  const std::vector<int64_t> xb{1, 3, 3}, ext{1, 16, 52};
  EXPECT_EQ(sx2_element_position(2, 1, 9, snode, sol2, xb, bsub, ext, 256) - 1, 1);
  EXPECT_EQ(sx2_element_position(8, 3, 9, snode, sol2, xb, bsub, ext, 256) - 1, 14);
}

TEST(Sx2Positions, OffsetsPastTwoToThe31) {
  // A dense root of 70,000 columns, panel 256: 2.47e9 values, addressed
  // without the storage existing.
  const int32_t w = 70000;
  const int64_t b = 256;
  const int64_t kk = (w + b - 1) / b;
  const std::vector<int32_t> snode{1, w + 1}, sol2(static_cast<size_t>(w), 1), bsub;
  const std::vector<int64_t> xb{1, 1}, ext{1, 1 + b * b * kk * (kk + 1) / 2};
  std::vector<int64_t> d(static_cast<size_t>(w));
  find_diagonal_positions(w, ext, xb, b, 1, snode, d);
  // The last column: panel kk, local column t = (w-1) mod b, q = kk-1.
  const int64_t t = (w - 1) % b;
  const int64_t q = kk - 1;
  const int64_t expect = t + b * (t * (kk - q) + b * (q * (2 * kk - q + 1) / 2)) + 1;
  EXPECT_EQ(d.back(), expect);
  EXPECT_GT(d.back(), int64_t{2147483647});
  EXPECT_EQ(sx2_element_position(w, w, w, snode, sol2, xb, bsub, ext, b), expect);
  // The element below the last diagonal of the first panel column, in the last panel row.
  const int64_t pos = sx2_element_position(w, 1, w, snode, sol2, xb, bsub, ext, b);
  EXPECT_EQ(pos - 1, (kk - 1) * b + (w - 1) % b);
}

TEST(Sx2Positions, DamagedStructureStaysInsideItsArrays) {
  std::vector<int64_t> d(4, -7);
  // Supernode 2 claims columns past the end of EXIDIAG; ns past the arrays.
  find_diagonal_positions(4, {1, 5, 9}, {1, 1, 1}, 2, 5, {1, 3, 9}, d);
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[1], 4);
  EXPECT_EQ(d[2], 1);
}

TEST(Sx2Positions, RelativeIndices) {
  int32_t ridx[3] = {0, 0, 0};
  const int32_t rows[] = {11, 12, 25};
  const int32_t targets[] = {20, 25};
  EXPECT_EQ(set_relative_indices1(3, rows, 10, 3, 2, targets, ridx), 0);
  EXPECT_EQ(ridx[0], 2);
  EXPECT_EQ(ridx[1], 3);
  EXPECT_EQ(ridx[2], 5);
  int32_t r2[3] = {0, 0, 0};
  EXPECT_EQ(set_relative_indices2(3, rows, 10, 3, 2, targets, r2), 0);
  EXPECT_EQ(std::vector<int32_t>(r2, r2 + 3), std::vector<int32_t>(ridx, ridx + 3));
  const int32_t whole[] = {10, 11, 12, 20, 25};
  EXPECT_EQ(set_relative_indices(3, rows, 5, whole, r2), 0);
  EXPECT_EQ(std::vector<int32_t>(r2, r2 + 3), (std::vector<int32_t>{2, 3, 5}));
  // A row the target cannot place: "not found" from each routine, no stop.
  const int32_t bad[] = {11, 21};
  EXPECT_EQ(set_relative_indices(2, bad, 5, whole, r2), 1);
  EXPECT_EQ(set_relative_indices1(2, bad, 10, 3, 2, targets, r2), 1);
  EXPECT_EQ(set_relative_indices2(2, bad, 10, 3, 2, targets, r2), 1);
  const int32_t beyond[] = {14};
  EXPECT_EQ(set_relative_indices2(1, beyond, 10, 3, 0, nullptr, r2), 1);
  EXPECT_EQ(set_relative_indices(1, beyond, 0, nullptr, r2), 0);
  // For all rows below supernode K against supernode J.
  const std::vector<int32_t> snode{1, 3, 6, 8};
  const std::vector<int64_t> xb{1, 3, 5, 5};
  const std::vector<int32_t> bsub{4, 7, 6, 7};
  int32_t r3[2] = {0, 0};
  EXPECT_EQ(set_relative_indices2_b(xb, bsub, snode, 2, 1, r3), 0);
  EXPECT_EQ(r3[0], 2);
  EXPECT_EQ(r3[1], 5);
  EXPECT_EQ(set_relative_indices2_b(xb, bsub, snode, 3, 1, r3), 1);
}

TEST(Sx2Positions, CopyDenseDiagonal) {
  const double a[] = {1, 2, 3, 4};
  double d[2];
  copy_dense_diagonal(2, a, d);
  EXPECT_EQ(d[0], 1.0);
  EXPECT_EQ(d[1], 4.0);
}

}  // namespace
}  // namespace orvex::supernodal
