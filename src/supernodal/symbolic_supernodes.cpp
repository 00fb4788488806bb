/*
 * Groups the columns of the factor into supernodes and lays out their storage. The grouping comes
 * first, from the elimination tree and the column counts, and yields snode: the first column of
 * each supernode, closed by n + 1. The other routines read a supernode's width as the difference
 * of two neighbouring entries and its height as the count of its first column. From these they
 * derive the supernode tree, the block sizes, the panel splits, and finally the offsets and row
 * lists.
 */
#include "supernodal/symbolic_supernodes.h"

#include <algorithm>
#include <string>

#include "runtime/units.h"

namespace orvex::supernodal {

namespace {

// ceiling(w / d) taken in double precision and truncated to 4 bytes.
int32_t ceiling_quotient(int64_t w, int64_t d) {
  const double q = static_cast<double>(w) / static_cast<double>(d);
  double c = static_cast<double>(static_cast<int64_t>(q));
  if (c < q) c += 1.0;
  return static_cast<int32_t>(c);
}

}  // namespace

int32_t find_maximal_supernode_with_map(int32_t n, const int32_t* parent, const int64_t* colcnt, int32_t* snode,
                                        int32_t* sol2snode) {
  int32_t ns = 0;
  int32_t d = 1;
  while (d <= n) {
    // Column d + i joins while it is the parent of the column before it and its count is exactly i
    // below that of d. Counts 5, 4, 3, 3 along a chain give a supernode of three columns, since 3
    // + 3 is not 5.
    int32_t i = 1;
    while (d + i <= n && parent[d + i - 2] == d + i && colcnt[d + i - 1] + i == colcnt[d - 1]) ++i;
    ++ns;
    if (snode != nullptr) {
      snode[ns - 1] = d;
      if (sol2snode != nullptr)
        for (int32_t c = d; c < d + i; ++c) sol2snode[c - 1] = ns;
    }
    d += i;
  }
  if (snode != nullptr) snode[ns] = n + 1;
  return ns;
}

int32_t count_maximal_supernodes(int32_t n, const int32_t* parent, const int64_t* colcnt) {
  return find_maximal_supernode_with_map(n, parent, colcnt, nullptr, nullptr);
}

int32_t find_maximal_supernode(int32_t n, const int32_t* parent, const int64_t* colcnt, int32_t* snode) {
  return find_maximal_supernode_with_map(n, parent, colcnt, snode, nullptr);
}

// Returns the first k whose start is not below the next one, so an empty supernode is reported
// too, or 0 when the order holds.
int32_t check_supernodal_structure(int32_t ns, const int32_t* snode) {
  for (int32_t k = 1; k <= ns; ++k)
    if (snode[k - 1] >= snode[k]) {
      runtime::write_list(runtime::kStdoutUnit,
                          std::string("ERROR: snode is not sorted and/or has duplicate data."));
      return k;
    }
  return 0;
}

void find_supernodal_etree_v1(const int32_t* parent, int32_t ns, const int32_t* snode, int32_t* snode_etree) {
  for (int32_t k = 1; k < ns; ++k) {
    // snode[k] - 1 is the last column of supernode k; its parent column decides the parent
    // supernode.
    const int32_t p = parent[snode[k] - 2];
    int32_t found = 0;
    if (p != 0) {
      // The parent supernode is mostly near: the bracket [lo, hi] grows from
      // k by doubling until it holds p, then bisection.
      int32_t lo = k, hi = k;
      // From k = 3 the brackets are [3, 3], [4, 4], [5, 6], [7, 10], cut at ns.
      for (int64_t step = 1; hi < ns && p >= snode[hi]; step *= 2) {
        lo = hi + 1;
        hi = static_cast<int32_t>(std::min<int64_t>(hi + step, ns));
      }
      while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        if (p < snode[mid - 1]) hi = mid - 1;
        else if (p >= snode[mid]) lo = mid + 1;
        else {
          found = mid;
          break;
        }
      }
    }
    snode_etree[k - 1] = found;
  }
  if (ns >= 1) snode_etree[ns - 1] = 0;
}

// Finds the parents by a linear scan upwards from k; ns + 1 stands for a root until it is stored
// as 0.
void find_snode_parents(const int32_t* parent, int32_t ns, const int32_t* snode, int32_t* snode_etree) {
  for (int32_t k = 1; k <= ns; ++k) {
    const int32_t f = parent[snode[k] - 2];
    int32_t u = k;
    if (f == 0) {
      u = ns + 1;
    } else {
      while (u <= ns && !(snode[u - 1] <= f && f < snode[u])) ++u;
    }
    snode_etree[k - 1] = u > ns ? 0 : u;
  }
}

int64_t supernode_block_size(int64_t w, int64_t r, int32_t b) {
  if (r - w <= 0 && w > b) {
    // A block with no rows below it and wider than b is sized as the lower triangle of full b by b
    // tiles, diagonal tiles included. For w = 10 and b = 4, m is 3 and the size is 16 * 6 = 96.
    const int64_t m = ceiling_quotient(w, b);
    return static_cast<int64_t>(b) * b * m * (m + 1) / 2;
  }
  return r * w;
}

FactorSizes factor_storage_sizes(const int64_t* colcnt, int32_t ns, const int32_t* snode, int32_t b) {
  FactorSizes s;
  for (int32_t k = 1; k <= ns; ++k) {
    const int64_t w = snode[k] - snode[k - 1];
    const int64_t r = colcnt[snode[k - 1] - 1];
    s.rowsum += r;
    s.nBSUB += r - w;
    s.nLNZ += supernode_block_size(w, r, b);
  }
  return s;
}

PanelSplitCounts list_panel_splits(int32_t ns, const int32_t* snode, const int32_t* snode_etree, int32_t t,
                                   int32_t* first) {
  PanelSplitCounts c;
  for (int32_t k = 1; k <= ns; ++k) {
    const int32_t s = snode[k - 1];
    // A root supernode stays one panel. Otherwise a supernode starting at 11 with width 10 and t =
    // 4 gives three panels, at 11, 15 and 19.
    const int32_t q = snode_etree[k - 1] <= 0 ? 1 : ceiling_quotient(snode[k] - s, t);
    if (q > 1) ++c.nsplit;
    if (q < 1) continue;
    if (first != nullptr)
      for (int32_t p = 0; p < q; ++p) first[c.ns2 + p] = s + static_cast<int32_t>(static_cast<int64_t>(p) * t);
    c.ns2 += q;
  }
  // The closing entry means that first needs ns2 + 1 places; a call with first null gives ns2
  // beforehand.
  if (first != nullptr) first[c.ns2] = snode[ns];
  return c;
}

PanelSplitCounts count_panel_splits(int32_t ns, const int32_t* snode, const int32_t* snode_etree, int32_t t) {
  return list_panel_splits(ns, snode, snode_etree, t, nullptr);
}

namespace {

// Column s's rows through `rows_of`(s); `put_below`(k, first, last) stores
// supernode k's rows below its diagonal block.
template <class RowsOf, class PutBelow>
void fill_supernode_storage(const int64_t* colcnt, int32_t ns, const int32_t* snode, int64_t* EXTLNZ,
                            int64_t* XBSUB, int32_t* sol2snode, int32_t b, const RowsOf& rows_of,
                            const PutBelow& put_below) {
  EXTLNZ[0] = 1;
  XBSUB[0] = 1;
  for (int32_t k = 1; k <= ns; ++k) {
    const int32_t s = snode[k - 1];
    const int32_t w = snode[k] - s;
    const int64_t r = colcnt[s - 1];
    EXTLNZ[k] = EXTLNZ[k - 1] + supernode_block_size(w, r, b);
    if (r >= w + 1) {
      // The list begins with the supernode's own w columns, so the rows below the block start at
      // rows + w.
      const int32_t* rows = rows_of(s);
      put_below(k, rows + w, rows + r);
    }
    XBSUB[k] = XBSUB[k - 1] + (r - w);
    for (int32_t j = s; j < s + w; ++j) sol2snode[j - 1] = k;
  }
}

}  // namespace

void set_supernode_storage(int32_t /*n*/, const int64_t* colcnt, int32_t ns, const int32_t* snode, int64_t* EXTLNZ,
                           int64_t* XBSUB, int32_t* BSUB, int32_t* sol2snode, int32_t b,
                           const std::vector<row_index_record>& records) {
  // Writes at the offset XBSUB[k - 1], already set when supernode k is reached; BSUB must have
  // room for all rows below the blocks.
  fill_supernode_storage(
      colcnt, ns, snode, EXTLNZ, XBSUB, sol2snode, b, [&](int32_t s) { return column_rows(records, s); },
      [&](int32_t k, const int32_t* from, const int32_t* to) { std::copy(from, to, BSUB + (XBSUB[k - 1] - 1)); });
}

void set_supernode_storage(int32_t /*n*/, const int64_t* colcnt, int32_t ns, const int32_t* snode, int64_t* EXTLNZ,
                           int64_t* XBSUB, std::vector<int32_t>& BSUB, int32_t* sol2snode, int32_t b,
                           const PooledRowStructure& rows) {
  // Appends instead of writing at an offset, so the positions in XBSUB match only when BSUB is
  // empty on entry.
  fill_supernode_storage(
      colcnt, ns, snode, EXTLNZ, XBSUB, sol2snode, b, [&](int32_t s) { return rows.rows(s); },
      [&](int32_t, const int32_t* from, const int32_t* to) { BSUB.insert(BSUB.end(), from, to); });
}

}  // namespace orvex::supernodal
