// The elimination tree, the compressed row structure, the supernode partition
// and the factor storage layout, checked on hand-worked cases and against a
// dense symbolic elimination of small random patterns under given orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "supernodal/sx2_positions.h"
#include "supernodal/symbolic_rows.h"
#include "supernodal/symbolic_supernodes.h"

namespace orvex::supernodal {
namespace {

// Upper-triangle pattern in compressed rows (caller's numbering), 1-based contents.
struct UpperPattern {
  int32_t n = 0;
  // The pointers are one-based and start at 1, so row i occupies ja positions ia[i-1] to ia[i] -
  // 1. With no rows added, ia still holds this one entry, as a pattern of order 0 needs.
  std::vector<int32_t> ia{1};
  std::vector<int32_t> ja;
};

// Entries are copied in the order given, with repeats kept and nothing sorted, so a test can hand
// unsorted or duplicated rows to the routines. The caller must pass exactly n rows, since ia has
// to end with n + 1 entries.
UpperPattern from_rows(int32_t n, const std::vector<std::vector<int32_t>>& rows) {
  UpperPattern p;
  p.n = n;
  for (const auto& r : rows) {
    for (int32_t c : r) p.ja.push_back(c);
    // The end of this row is also the start of the next. Rows {1, 5} and {2, 5} give ia = 1, 3, 5,
    // and an empty row repeats the previous pointer.
    p.ia.push_back(static_cast<int32_t>(p.ja.size()) + 1);
  }
  return p;
}

// For n = 4 the rows are {1, 2}, {2, 3}, {3, 4} and {4}. In natural order the elimination creates
// no fill.
UpperPattern tridiagonal(int32_t n) {
  std::vector<std::vector<int32_t>> rows(static_cast<size_t>(n));
  for (int32_t i = 1; i <= n; ++i) {
    rows[i - 1].push_back(i);
    if (i < n) rows[i - 1].push_back(i + 1);
  }
  return from_rows(n, rows);
}

UpperPattern dense(int32_t n) {
  std::vector<std::vector<int32_t>> rows(static_cast<size_t>(n));
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = i; j <= n; ++j) rows[i - 1].push_back(j);
  return from_rows(n, rows);
}

// Random pattern: entries in shuffled order, some rows empty, some entries
// given twice, diagonals sometimes missing, entries sometimes in the lower
// triangle's place (column < row), which the structure takes as symmetric.
UpperPattern random_pattern(int32_t n, double fill, unsigned seed) {
  // The generator is seeded by the caller, so the seed reported by a failing test is enough to
  // rebuild the same pattern on the same standard library.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::vector<int32_t>> rows(static_cast<size_t>(n));
  for (int32_t i = 1; i <= n; ++i) {
    // Skipping the row drops its diagonal as well, so the routines under test have to supply it,
    // as the dense elimination does.
    if (u(gen) < 0.1) continue;  // empty row
    if (u(gen) < 0.8) rows[i - 1].push_back(i);
    for (int32_t j = i + 1; j <= n; ++j)
      if (u(gen) < fill) {
        rows[i - 1].push_back(j);
        if (u(gen) < 0.05) rows[i - 1].push_back(j);
      }
    // Shuffling separates repeated entries and breaks the ascending order, so results that are
    // compared with sorted lists can't come from the input order.
    std::shuffle(rows[i - 1].begin(), rows[i - 1].end(), gen);
  }
  return from_rows(n, rows);
}

// A permutation is held as iperm[old - 1] = new, both one-based, which is how the dense
// elimination reads it.
std::vector<int32_t> identity_perm(int32_t n) {
  std::vector<int32_t> p(static_cast<size_t>(n));
  std::iota(p.begin(), p.end(), 1);
  return p;
}

// The dense symbolic elimination: row lists of every column of L, tree.
struct Brute {
  std::vector<std::vector<int32_t>> rows;  // column j's rows (j first)
  // The parent is 0 for a root, otherwise a one-based column number greater than the column's own.
  std::vector<int32_t> parent;
};

// Runs the elimination on a full symmetric matrix of flags in the new numbering. It costs up to n
// cubed steps, so it suits only small patterns, but it shares no code with the routines it judges.
Brute brute_symbolic(const UpperPattern& a, const std::vector<int32_t>& iperm) {
  const int32_t n = a.n;
  // Row and column 0 are left unused so that one-based numbers index the matrix directly.
  std::vector<std::vector<char>> m(static_cast<size_t>(n) + 1, std::vector<char>(static_cast<size_t>(n) + 1, 0));
  for (int32_t i = 1; i <= n; ++i) {
    // The diagonal is set even when the pattern lacks it. Every column list therefore starts with
    // the column itself, which the parent lookup below relies on.
    m[iperm[i - 1]][iperm[i - 1]] = 1;
    for (int32_t k = a.ia[i - 1]; k < a.ia[i]; ++k) {
      const int32_t p = iperm[i - 1], q = iperm[a.ja[k - 1] - 1];
      // Both halves are set because a permutation can carry an upper entry below the diagonal.
      // Repeated entries have no further effect.
      m[p][q] = m[q][p] = 1;
    }
  }
  Brute b;
  b.rows.resize(static_cast<size_t>(n));
  b.parent.assign(static_cast<size_t>(n), 0);
  // Columns must be taken in ascending order: the fill from column k has to be in place before a
  // later column is read.
  for (int32_t k = 1; k <= n; ++k) {
    std::vector<int32_t>& col = b.rows[k - 1];
    for (int32_t i = k; i <= n; ++i)
      if (m[i][k]) col.push_back(i);
    // Eliminating k connects all rows below it with one another. Rows {1, 3, 4} in column 1 set
    // (3, 4) and (4, 3). Both loops start at 1 to pass over k itself.
    for (size_t x = 1; x < col.size(); ++x)
      for (size_t y = 1; y < col.size(); ++y) m[col[x]][col[y]] = 1;
    // The list is ascending and begins with k, so its second entry is the smallest row below the
    // diagonal, which is the tree parent.
    if (col.size() > 1) b.parent[k - 1] = col[1];
  }
  return b;
}

// Everything the symbolic analysis produces for one pattern and order.
struct Analysis {
  std::vector<int32_t> parent;
  std::vector<int64_t> colcnt;
  std::vector<row_index_record> records;
  // The number of columns that own a row list, and next to it the summed length of those lists.
  // Columns that refer to another column's list count in neither.
  int32_t nown = 0;
  int64_t nstored = 0;
  int32_t ns = 0;
  // The supernode partition has ns + 1 entries, the last being n + 1, so supernode k spans columns
  // snode[k-1] to snode[k] - 1.
  std::vector<int32_t> snode, snode_etree, BSUB, sol2snode;
  std::vector<int64_t> EXTLNZ, XBSUB, EXIDIAG;
  FactorSizes sizes;
  // The panel width the storage was laid out with. The later check needs it to tell which blocks
  // are panel-packed.
  int32_t panel = 0;
};

// The pooled road (structure straight from the input, tree and lists in one
// pass, one pool) against the records road: the same tree, counts, owners,
// rows and factor layout, column by column.
template <class IA>
void check_pooled_road(const UpperPattern& a, const std::vector<IA>& ia, const std::vector<int32_t>& iperm,
                       const std::vector<int64_t>& sorted_ptr, const std::vector<int32_t>& sorted_ind,
                       const std::vector<int32_t>& parent, const std::vector<int64_t>& colcnt,
                       const std::vector<row_index_record>& records, int32_t nown, int64_t nstored) {
  const int32_t n = a.n;
  runtime::UnsetVector<int64_t> up;
  runtime::UnsetVector<int32_t> ui;
  find_sorted_upper_structure<IA>(n, ia.data(), a.ja.data(), iperm.data(), up, ui);
  // This stops the function on a mismatch, because the loop below indexes up to up[n]. The other
  // checks let the test go on.
  ASSERT_EQ(up.size(), static_cast<size_t>(n) + 1);
  EXPECT_EQ(up[0], 1);
  // The reference structure also holds entries at or below v, so these are filtered out first. The
  // filter keeps the order, so the comparison also proves that ui is sorted and free of extra
  // repeats.
  for (int32_t v = 1; v <= n; ++v) {
    std::vector<int32_t> above;
    for (int64_t k = sorted_ptr[v - 1]; k < sorted_ptr[v]; ++k)
      if (sorted_ind[k - 1] > v) above.push_back(sorted_ind[k - 1]);
    EXPECT_EQ(std::vector<int32_t>(ui.begin() + (up[v - 1] - 1), ui.begin() + (up[v] - 1)), above) << v;
  }
  PooledRowStructure pooled;
  // The fill value -7 can't be a parent or a count, so an entry that the routine fails to write
  // shows up in the comparison.
  std::vector<int32_t> pparent(static_cast<size_t>(n), -7);
  std::vector<int64_t> pcolcnt(static_cast<size_t>(n), -7);
  find_row_structure_pooled(n, up, ui, pparent.data(), pcolcnt.data(), pooled);
  EXPECT_EQ(pparent, parent);
  EXPECT_EQ(pcolcnt, colcnt);
  EXPECT_EQ(pooled.nown, nown);
  EXPECT_EQ(pooled.nstored, nstored);
  for (int32_t j = 1; j <= n; ++j) {
    const row_index_record& rec = records[j - 1];
    // Here rows(j) gives only a start pointer; the length comes from the record, whose count has
    // already been matched through colcnt.
    const int32_t* mine = pooled.rows(j);
    const int32_t* theirs = column_rows(records, j);
    EXPECT_TRUE(std::equal(theirs, theirs + rec.nrows, mine)) << "column " << j;
    // Offsets are one-based: a column that refers to column 3 with offset 2 must start one element
    // after the start of column 3's list.
    if (rec.ref_column != 0) {
      // A reference points into its master's list at the same place.
      EXPECT_EQ(pooled.first[j - 1], pooled.first[rec.ref_column - 1] + rec.ref_offset - 1) << "column " << j;
    }
  }
  // Owners' lists lie in column order, one after the other, without overlap.
  std::vector<std::pair<const int32_t*, const int32_t*>> lists;
  for (int32_t j = 1; j <= n; ++j)
    if (records[j - 1].ref_column == 0)
      lists.emplace_back(pooled.first[j - 1], pooled.first[j - 1] + records[j - 1].nrows);
  for (size_t x = 1; x < lists.size(); ++x) {
    // Consecutive owners must either touch or break at the start of a pool block. A gap, an
    // overlap or a list out of column order fails both conditions.
    const bool next_in_block = lists[x].first == lists[x - 1].second;
    bool new_block = false;
    for (const auto& block : pooled.blocks) new_block = new_block || lists[x].first == block.data();
    EXPECT_TRUE(next_in_block || new_block) << x;
  }
  // The layout from the pool equals the layout from the records.
  const int32_t ns = count_maximal_supernodes(n, parent.data(), colcnt.data());
  std::vector<int32_t> snode(static_cast<size_t>(ns) + 1);
  find_maximal_supernode(n, parent.data(), colcnt.data(), snode.data());
  // Panel width 2 lets even small patterns reach the packed layout, since a supernode of three
  // columns with no rows below is already wider than the panel.
  const FactorSizes fs = factor_storage_sizes(colcnt.data(), ns, snode.data(), 2);
  std::vector<int64_t> ext1(static_cast<size_t>(ns) + 1), ext2 = ext1, xb1 = ext1, xb2 = ext1;
  std::vector<int32_t> b1(static_cast<size_t>(fs.nBSUB)), b2 = b1, s1(static_cast<size_t>(n)), s2 = s1;
  set_supernode_storage(n, colcnt.data(), ns, snode.data(), ext1.data(), xb1.data(), b1.data(), s1.data(), 2,
                        records);
  // The pooled overload takes the vector itself and starts from an empty one. Comparing it with
  // b1, which was sized from nBSUB, therefore checks the final length as well as the contents.
  b2.clear();
  set_supernode_storage(n, colcnt.data(), ns, snode.data(), ext2.data(), xb2.data(), b2, s2.data(), 2, pooled);
  EXPECT_EQ(ext1, ext2);
  EXPECT_EQ(xb1, xb2);
  EXPECT_EQ(b1, b2);
  EXPECT_EQ(s1, s2);
}

// Runs the whole chain in dependency order: tree, sorted structure, column counts and row records,
// supernodes, optional splitting, sizes, storage, diagonals. IA is the type of the row pointers,
// so one pattern can be tried with 32-bit and 64-bit pointers. The default t is the largest
// int32_t, which no supernode exceeds, so nothing is split. Checks use EXPECT because ASSERT can't
// be used in a function that returns a value.
template <class IA>
Analysis analyse(const UpperPattern& a, const std::vector<int32_t>& iperm, int32_t b = 256,
                 int32_t t = 2147483647) {
  const int32_t n = a.n;
  std::vector<IA> ia(a.ia.begin(), a.ia.end());
  Analysis r;
  r.parent.assign(static_cast<size_t>(n), -7);
  EXPECT_EQ(find_tree<IA>(n, ia.data(), a.ja.data(), iperm.data(), r.parent.data()), 0);
  std::vector<int64_t> sp;
  std::vector<int32_t> si;
  find_permuted_structure2<IA>(n, ia.data(), a.ja.data(), iperm.data(), sp, si);
  // Sorting must precede the comparison below, which takes the filtered rows of si as the
  // ascending reference for the tree's graph.
  sort_matrix_indices(n, sp, si);
  // The tree's graph gives the same rows above the diagonal, sorted.
  std::vector<int64_t> gp;
  std::vector<int32_t> gi, tree_parent(static_cast<size_t>(n));
  EXPECT_EQ(find_tree<IA>(n, ia.data(), a.ja.data(), iperm.data(), tree_parent.data(), &gp, &gi), 0);
  EXPECT_EQ(tree_parent, r.parent);
  for (int32_t v = 1; v <= n; ++v) {
    std::vector<int32_t> above;
    for (int64_t k = sp[v - 1]; k < sp[v]; ++k)
      if (si[k - 1] > v) above.push_back(si[k - 1]);
    EXPECT_EQ(std::vector<int32_t>(gi.begin() + (gp[v - 1] - 1), gi.begin() + (gp[v] - 1)), above) << v;
  }
  r.colcnt.assign(static_cast<size_t>(n), 0);
  r.records.resize(static_cast<size_t>(n));
  find_row_indices_compressed(n, sp, si, r.parent.data(), r.colcnt.data(), r.records, r.nown, r.nstored);
  check_pooled_road<IA>(a, ia, iperm, sp, si, r.parent, r.colcnt, r.records, r.nown, r.nstored);
  // The count comes first because snode needs ns + 1 entries; the routine that fills it must then
  // return the same count.
  r.ns = count_maximal_supernodes(n, r.parent.data(), r.colcnt.data());
  r.snode.assign(static_cast<size_t>(r.ns) + 1, 0);
  EXPECT_EQ(find_maximal_supernode(n, r.parent.data(), r.colcnt.data(), r.snode.data()), r.ns);
  EXPECT_EQ(check_supernodal_structure(r.ns, r.snode.data()), 0);
  r.snode_etree.assign(static_cast<size_t>(r.ns), -1);
  find_supernodal_etree_v1(r.parent.data(), r.ns, r.snode.data(), r.snode_etree.data());
  std::vector<int32_t> scan(static_cast<size_t>(r.ns), -1);
  // The parents are found a second way and must agree. This also justifies using the scan alone
  // after a split.
  find_snode_parents(r.parent.data(), r.ns, r.snode.data(), scan.data());
  EXPECT_EQ(scan, r.snode_etree);
  const PanelSplitCounts c = count_panel_splits(r.ns, r.snode.data(), r.snode_etree.data(), t);
  if (c.nsplit >= 1) {
    // As before, a counting call sizes the array and a listing call fills it. Both must report the
    // same numbers.
    std::vector<int32_t> first(static_cast<size_t>(c.ns2) + 1);
    const PanelSplitCounts c2 = list_panel_splits(r.ns, r.snode.data(), r.snode_etree.data(), t, first.data());
    EXPECT_EQ(c2.ns2, c.ns2);
    EXPECT_EQ(c2.nsplit, c.nsplit);
    r.snode = first;
    r.ns = c.ns2;
    r.snode_etree.assign(static_cast<size_t>(r.ns), -1);
    // Splitting renumbers the supernodes, so the old parents no longer apply. The column tree is
    // unchanged and serves again with the new partition.
    find_snode_parents(r.parent.data(), r.ns, r.snode.data(), r.snode_etree.data());
  }
  r.panel = b;
  // The sizes must follow any split: each piece stores the later pieces' columns as rows below,
  // which lengthens BSUB.
  r.sizes = factor_storage_sizes(r.colcnt.data(), r.ns, r.snode.data(), b);
  r.EXTLNZ.assign(static_cast<size_t>(r.ns) + 1, 0);
  r.XBSUB.assign(static_cast<size_t>(r.ns) + 1, 0);
  r.BSUB.assign(static_cast<size_t>(r.sizes.nBSUB), 0);
  r.sol2snode.assign(static_cast<size_t>(n), 0);
  set_supernode_storage(n, r.colcnt.data(), r.ns, r.snode.data(), r.EXTLNZ.data(), r.XBSUB.data(), r.BSUB.data(),
                        r.sol2snode.data(), b, r.records);
  r.EXIDIAG.assign(static_cast<size_t>(n), 0);
  // Diagonal positions depend on XBSUB as well as EXTLNZ, because a block without rows below may
  // be packed, so both must already be filled.
  find_diagonal_positions(n, r.EXTLNZ, r.XBSUB, b, r.ns, r.snode, r.EXIDIAG);
  return r;
}

// The lookup follows a reference to its owner, so the result is the column's full list whether or
// not it owns one.
std::vector<int32_t> rows_of(const Analysis& r, int32_t j) {
  const int32_t* p = column_rows(r.records, j);
  return std::vector<int32_t>(p, p + r.records[j - 1].nrows);
}

// Every claim of the analysis against the dense elimination.
// `maximal`: the partition is the unsplit one; else a split may cut supernodes further.
void check_against_brute(const UpperPattern& a, const std::vector<int32_t>& iperm, const Analysis& r,
                         bool maximal = true) {
  const int32_t n = a.n;
  const Brute b = brute_symbolic(a, iperm);
  EXPECT_EQ(r.parent, b.parent);
  int64_t total = 0, own = 0;
  int32_t nown = 0;
  for (int32_t j = 1; j <= n; ++j) {
    EXPECT_EQ(rows_of(r, j), b.rows[j - 1]) << "column " << j;
    EXPECT_EQ(r.colcnt[j - 1], static_cast<int64_t>(b.rows[j - 1].size()));
    total += r.colcnt[j - 1];
    const row_index_record& rec = r.records[j - 1];
    if (rec.ref_column == 0) {
      ++nown;
      own += rec.nrows;
      EXPECT_EQ(rec.row_list.size(), static_cast<size_t>(rec.nrows));
    } else {
      // A reference must point to an earlier column that owns its list, so a lookup takes one
      // step. The referring record keeps no list of its own.
      EXPECT_LT(rec.ref_column, j);
      EXPECT_EQ(r.records[rec.ref_column - 1].ref_column, 0) << "chained reference at " << j;
      EXPECT_TRUE(rec.row_list.empty());
    }
  }
  EXPECT_EQ(r.nown, nown);
  EXPECT_EQ(r.nstored, own);
  // Supernodes: maximal runs of columns whose rows are the previous column's without its first.
  std::vector<int32_t> starts;
  for (int32_t j = 1; j <= n; ++j) {
    bool joins = false;
    // Column j joins column j - 1 when it is its parent and has the same rows apart from the
    // first. In the tridiagonal case of order 4, column 3 has {3, 4} and column 4 has {4}, so they
    // join, and the starts are 1, 2, 3, 5.
    if (j > 1 && b.parent[j - 2] == j) {
      std::vector<int32_t> tail(b.rows[j - 2].begin() + 1, b.rows[j - 2].end());
      joins = tail == b.rows[j - 1];
    }
    if (!joins) starts.push_back(j);
  }
  starts.push_back(n + 1);
  if (maximal) {
    EXPECT_EQ(r.snode, starts);
  } else {
    // A split may add starts but must not lose one, since merging across a maximal boundary would
    // join columns with different rows.
    for (int32_t s : starts) EXPECT_TRUE(std::binary_search(r.snode.begin(), r.snode.end(), s)) << s;
  }
  // Storage: every column's rows are its supernode's columns from it on, then BSUB of the supernode.
  int64_t nlnz = 0;
  for (int32_t k = 1; k <= r.ns; ++k) {
    const int32_t s = r.snode[k - 1], e = r.snode[k];
    std::vector<int32_t> below(r.BSUB.begin() + (r.XBSUB[k - 1] - 1), r.BSUB.begin() + (r.XBSUB[k] - 1));
    for (int32_t j = s; j < e; ++j) {
      std::vector<int32_t> expect;
      for (int32_t c = j; c < e; ++c) expect.push_back(c);
      expect.insert(expect.end(), below.begin(), below.end());
      // Together with the partition, one list per supernode must reproduce every column. For
      // columns 3 and 4 with nothing below, the expected lists are {3, 4} and {4}.
      EXPECT_EQ(expect, b.rows[j - 1]) << "supernode " << k << " column " << j;
      EXPECT_EQ(r.sol2snode[j - 1], k);
    }
    // Parent supernode holds the tree parent of the last column.
    const int32_t p = b.parent[e - 2];
    EXPECT_EQ(r.snode_etree[k - 1], p == 0 ? 0 : r.sol2snode[p - 1]);
    // A rectangle has the supernode's width times the row count of its first column. The
    // tridiagonal case gives 1*2 + 1*2 + 2*2 = 8.
    nlnz += static_cast<int64_t>(e - s) * static_cast<int64_t>(b.rows[s - 1].size());
  }
  EXPECT_EQ(total, std::accumulate(r.colcnt.begin(), r.colcnt.end(), int64_t{0}));
  EXPECT_EQ(r.EXTLNZ[static_cast<size_t>(r.ns)] - 1, r.sizes.nLNZ);
  EXPECT_EQ(r.XBSUB[static_cast<size_t>(r.ns)] - 1, r.sizes.nBSUB);
  // Without panel-packed blocks the storage holds exactly the supernodes' rectangles.
  bool packed = false;
  // A block is packed when it has no rows below and is wider than the panel. Packing whole panels
  // changes its size, so the rectangle sum no longer applies to the total.
  for (int32_t k = 1; k <= r.ns; ++k)
    packed = packed || (r.XBSUB[k] == r.XBSUB[k - 1] && r.snode[k] - r.snode[k - 1] > r.panel);
  if (!packed) {
    EXPECT_EQ(r.sizes.nLNZ, nlnz);
  }
}

TEST(SymbolicStructure, TridiagonalInNaturalOrder) {
  const UpperPattern a = tridiagonal(4);
  const Analysis r = analyse<int32_t>(a, identity_perm(4));
  EXPECT_EQ(r.parent, (std::vector<int32_t>{2, 3, 4, 0}));
  EXPECT_EQ(r.colcnt, (std::vector<int64_t>{2, 2, 2, 1}));
  EXPECT_EQ(r.records[0].row_list, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(r.records[1].row_list, (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(r.records[2].row_list, (std::vector<int32_t>{3, 4}));
  // Column 4 owns nothing: its single row is the second entry of column 3's list {3, 4}.
  EXPECT_EQ(r.records[3].ref_column, 3);
  EXPECT_EQ(r.records[3].ref_offset, 2);
  EXPECT_EQ(r.records[3].nrows, 1);
  EXPECT_EQ(r.nown, 3);
  EXPECT_EQ(r.nstored, 6);
  EXPECT_EQ(r.snode, (std::vector<int32_t>{1, 2, 3, 5}));
  EXPECT_EQ(r.snode_etree, (std::vector<int32_t>{2, 3, 0}));
  EXPECT_EQ(r.BSUB, (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(r.EXTLNZ, (std::vector<int64_t>{1, 3, 5, 9}));
  // Diagonal positions restart at 1 in each supernode. The last block is 2 by 2 and stored by
  // columns, so its second diagonal is at 4.
  EXPECT_EQ(r.EXIDIAG, (std::vector<int64_t>{1, 1, 1, 4}));
  EXPECT_EQ(r.sizes.nLNZ, 8);
  EXPECT_EQ(r.sizes.rowsum, 6);
  check_against_brute(a, identity_perm(4), r);
}

TEST(SymbolicStructure, DiagonalMatrixGivesRootsOfWidthOne) {
  const int32_t n = 6;
  std::vector<std::vector<int32_t>> rows;
  for (int32_t i = 1; i <= n; ++i) rows.push_back(i % 2 ? std::vector<int32_t>{i} : std::vector<int32_t>{});
  const UpperPattern a = from_rows(n, rows);  // the even rows are empty: their diagonals are supplied
  const Analysis r = analyse<int64_t>(a, identity_perm(n));
  EXPECT_EQ(r.parent, std::vector<int32_t>(n, 0));
  EXPECT_EQ(r.colcnt, std::vector<int64_t>(n, 1));
  EXPECT_EQ(r.nown, n);
  EXPECT_EQ(r.nstored, n);
  EXPECT_EQ(r.ns, n);
  EXPECT_EQ(r.snode_etree, std::vector<int32_t>(n, 0));
  EXPECT_EQ(r.sizes.nLNZ, n);
  EXPECT_EQ(r.sizes.nBSUB, 0);
  EXPECT_EQ(r.EXIDIAG, std::vector<int64_t>(n, 1));
  for (int32_t s = 1; s <= n + 1; ++s) EXPECT_EQ(r.EXTLNZ[s - 1], s);
}

TEST(SymbolicStructure, ArrowMatrix) {
  // Columns 1 to 4 all have parent 5, but only column 4 directly precedes it, so only 4 and 5
  // merge. The other three each keep row 5 below them.
  const UpperPattern a = from_rows(5, {{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5}});
  const Analysis r = analyse<int32_t>(a, identity_perm(5));
  EXPECT_EQ(r.colcnt, (std::vector<int64_t>{2, 2, 2, 2, 1}));
  EXPECT_EQ(r.snode, (std::vector<int32_t>{1, 2, 3, 4, 6}));
  EXPECT_EQ(r.BSUB, (std::vector<int32_t>{5, 5, 5}));
  check_against_brute(a, identity_perm(5), r);
}

// A column with more children than the sorted merge takes (their rows are
// marked and sorted), and a column whose only child is its predecessor but
// whose own rows are not all among the child's.
TEST(SymbolicStructure, ManyChildrenAndABrokenChain) {
  const int32_t n = 17;
  std::vector<std::vector<int32_t>> rows(static_cast<size_t>(n));
  // The third entry cycles through 14, 15 and 16, so the twelve children jointly give column 13
  // the rows 13 to 16 although no single child has them all.
  for (int32_t i = 1; i <= 12; ++i) rows[i - 1] = {i, 13, 14 + i % 3};
  rows[12] = {13, 14};
  rows[13] = {14, 17};  // 14's only child is 13, whose rows are 13..16
  rows[14] = {15, 16};
  rows[15] = {16, 17};
  const UpperPattern a = from_rows(n, rows);
  const Analysis r = analyse<int32_t>(a, identity_perm(n));
  check_against_brute(a, identity_perm(n), r);
  EXPECT_EQ(rows_of(r, 13), (std::vector<int32_t>{13, 14, 15, 16}));
  EXPECT_EQ(rows_of(r, 14), (std::vector<int32_t>{14, 15, 16, 17}));
  EXPECT_EQ(r.records[13].ref_column, 0);
  // Reversing the order turns the same pattern into a different tree, and this run also uses
  // 64-bit row pointers.
  std::vector<int32_t> reversed(static_cast<size_t>(n));
  for (int32_t i = 1; i <= n; ++i) reversed[i - 1] = n + 1 - i;
  check_against_brute(a, reversed, analyse<int64_t>(a, reversed));
}

TEST(SymbolicStructure, DenseMatrixChainsEveryColumnToTheFirst) {
  const int32_t n = 7;
  const Analysis r = analyse<int32_t>(dense(n), identity_perm(n));
  EXPECT_EQ(r.records[0].row_list.size(), static_cast<size_t>(n));
  // Column j is the tail of column 1's list from entry j on. Seven stored entries thus stand for 7
  // + 6 + ... + 1 = 28.
  for (int32_t j = 2; j <= n; ++j) {
    EXPECT_EQ(r.records[j - 1].ref_column, 1);
    EXPECT_EQ(r.records[j - 1].ref_offset, j);
  }
  EXPECT_EQ(r.nstored, n);
  const std::string out = test::capture_stdout([&] { print_row_index_statistics(r.records, false); });
  EXPECT_EQ(out,
            "   > compressed row_indices elements =                   7;   0.000 GB\n"
            "   > uncompressed row_indices elements =                28;   0.000 GB\n");
}

TEST(SymbolicStructure, DenseOrder600PanelPackedOrDetected) {
  const int32_t n = 600;
  const UpperPattern a = dense(n);
  const Analysis packed = analyse<int32_t>(a, identity_perm(n), 256);
  EXPECT_EQ(packed.ns, 1);
  // Width 600 with panel 256 takes 3 panels, so 256 * 256 * (3 * 4 / 2) = 393216 values. With the
  // panel at 600 the width no longer exceeds it, and the block is the plain 600 * 600 square.
  EXPECT_EQ(packed.sizes.nLNZ, 393216);
  EXPECT_EQ(packed.sizes.nBSUB, 0);
  EXPECT_EQ(packed.EXTLNZ, (std::vector<int64_t>{1, 393217}));
  const Analysis whole = analyse<int64_t>(a, identity_perm(n), 600);
  EXPECT_EQ(whole.sizes.nLNZ, 360000);
}

TEST(SymbolicStructure, BlockSizesAtThePanelEdge) {
  EXPECT_EQ(supernode_block_size(8, 8, 8), 64);      // width b: rectangular
  // Two panels of width 8 need three 8 by 8 squares: two on the diagonal and one below.
  EXPECT_EQ(supernode_block_size(9, 9, 8), 3 * 64);  // width b + 1, no rows below: m = 2
  EXPECT_EQ(supernode_block_size(9, 12, 8), 108);    // rows below: never packed
}

// Columns 1..5 form a non-root supernode (each also meets column 7), {6, 7} the root.
UpperPattern split_fixture() {
  // Column 5 has rows {5, 7}, so its parent is 7 and not 6. That is what separates the two
  // supernodes.
  return from_rows(7, {{1, 2, 3, 4, 5, 7}, {2, 3, 4, 5, 7}, {3, 4, 5, 7}, {4, 5, 7}, {5, 7}, {6, 7}, {7}});
}

TEST(SymbolicStructure, SplitAtTheThresholdAndOneBelow) {
  const UpperPattern a = split_fixture();
  const Analysis whole = analyse<int32_t>(a, identity_perm(7), 256, 5);
  EXPECT_EQ(whole.snode, (std::vector<int32_t>{1, 6, 8}));
  // Width 5 is cut into 4 + 1 at threshold 4 and into 2 + 2 + 1 at threshold 2, with the remainder
  // last. The pieces form a chain in the tree, each the parent of the one before.
  const Analysis four = analyse<int32_t>(a, identity_perm(7), 256, 4);
  EXPECT_EQ(four.snode, (std::vector<int32_t>{1, 5, 6, 8}));
  EXPECT_EQ(four.snode_etree, (std::vector<int32_t>{2, 3, 0}));
  const Analysis two = analyse<int32_t>(a, identity_perm(7), 256, 2);
  EXPECT_EQ(two.snode, (std::vector<int32_t>{1, 3, 5, 6, 8}));
  EXPECT_EQ(two.snode_etree, (std::vector<int32_t>{2, 3, 4, 0}));
  // Columns 1 and 2 keep rows 3, 4, 5, 7 below; columns 3 and 4 keep 5, 7; column 5 keeps 7; the
  // root has none.
  EXPECT_EQ(two.BSUB, (std::vector<int32_t>{3, 4, 5, 7, 5, 7, 7}));
  check_against_brute(a, identity_perm(7), whole);
  for (const Analysis* r : {&four, &two}) check_against_brute(a, identity_perm(7), *r, false);
  // A root wider than the threshold stays whole.
  const Analysis root = analyse<int32_t>(dense(5), identity_perm(5), 256, 2);
  EXPECT_EQ(root.snode, (std::vector<int32_t>{1, 6}));
  const int32_t parents[] = {2, 0};
  const int32_t sn[] = {1, 6, 8};
  const PanelSplitCounts c = count_panel_splits(2, sn, parents, 2);
  // nsplit counts the supernodes that were cut, not the cuts: one supernode becomes three pieces,
  // and with the root that makes four.
  EXPECT_EQ(c.nsplit, 1);
  EXPECT_EQ(c.ns2, 4);
}

TEST(SymbolicStructure, UnsortedPartitionIsReported) {
  // Three supernodes need four entries. The repeated 3 would make the second supernode empty.
  const int32_t snode[] = {1, 3, 3, 5};
  int32_t stat = -1;
  const std::string out = test::capture_stdout([&] { stat = check_supernodal_structure(3, snode); });
  EXPECT_EQ(stat, 2);
  EXPECT_EQ(out, " ERROR: snode is not sorted and/or has duplicate data.\n");
}

TEST(SymbolicStructure, SortHandlesLongRowsWithRepeats) {
  std::mt19937 gen(5);
  std::vector<int32_t> ind(3000);
  // With 500 possible values, rows of 1000 and 2000 entries must contain repeats, which sorting
  // has to keep. The two halves are sorted separately, so an element moved across the row boundary
  // would be noticed.
  for (int32_t& v : ind) v = static_cast<int32_t>(gen() % 500);
  std::vector<int32_t> expect = ind;
  std::sort(expect.begin(), expect.begin() + 1000);
  std::sort(expect.begin() + 1000, expect.end());
  sort_matrix_indices(2, {1, 1001, 3001}, ind);
  EXPECT_EQ(ind, expect);
}

TEST(SymbolicStructure, RandomPatternsUnderGivenOrdersMatchDenseElimination) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    // A separate generator picks the order and the permutation, so these draws don't disturb the
    // pattern's own sequence. The order n runs from 1 to 40, which includes the single-column
    // case.
    std::mt19937 gen(seed * 7919);
    const int32_t n = 1 + static_cast<int32_t>(gen() % 40);
    const double fill = (seed % 4 == 0) ? 0.3 : 0.08;
    const UpperPattern a = random_pattern(n, fill, seed);
    std::vector<int32_t> reversed(static_cast<size_t>(n)), shuffled = identity_perm(n);
    for (int32_t i = 1; i <= n; ++i) reversed[i - 1] = n + 1 - i;
    std::shuffle(shuffled.begin(), shuffled.end(), gen);
    for (const auto& iperm : {identity_perm(n), reversed, shuffled}) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      const Analysis r4 = analyse<int32_t>(a, iperm, 256);
      check_against_brute(a, iperm, r4);
      // The width of the row pointers must not influence any result, so the two runs are compared
      // directly.
      const Analysis r8 = analyse<int64_t>(a, iperm, 256);
      EXPECT_EQ(r8.parent, r4.parent);
      EXPECT_EQ(r8.snode, r4.snode);
      EXPECT_EQ(r8.BSUB, r4.BSUB);
      EXPECT_EQ(r8.EXTLNZ, r4.EXTLNZ);
      // Small panels and a split threshold of 2: the rows stay those of the elimination.
      check_against_brute(a, iperm, analyse<int32_t>(a, iperm, 2, 2), false);
    }
  }
}

}  // namespace
}  // namespace orvex::supernodal
