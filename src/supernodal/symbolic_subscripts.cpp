// The two other ways to the row structure of L: full sorted lists per column,
// and the column counts and subscripts kept in one shared pool where a
// column reuses a stretch that another column stored before it.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "runtime/format.h"
#include "runtime/units.h"
#include "supernodal/symbolic_supernodes.h"
#include "supernodal/vurl_symbolic.h"

namespace orvex::supernodal {

// Column j's list is the union of row j of the permuted structure and the finished lists of j's
// children, cut to rows from j on. This relies on parent(j) > j, so that children are stored
// first, and on records already having at least n entries.
void find_row_indices(int32_t n, const std::vector<int64_t>& struct_ptr, const std::vector<int32_t>& struct_ind,
                      const int32_t* parent, int64_t* colcnt, std::vector<row_index_record>& records,
                      const int32_t* verbosity) {
  const bool verbose = verbosity != nullptr && std::abs(*verbosity) > 2;
  int64_t n_elem = 0;
  if (n >= 1) {
    release_row_index_records(records);
    const size_t sz = static_cast<size_t>(n) + 2;
    // Children in increasing order: first_child, next_sibling, last_child.
    std::vector<int32_t> first_child(sz, 0), next_sibling(sz, 0), last_child(sz, 0);
    // links(x) = n + 1 means that x ends the list or is not in it, so column j starts as the list
    // holding j alone.
    std::vector<int32_t> links(sz, n + 1), scratch(sz, 0);
    // 2^31 row numbers of 4 bytes take 8 GB, hence the step of 8. One column adds fewer than 2^31
    // entries, so it passes at most one threshold.
    int64_t threshold = 2147483648LL, approx_gb = 0;
    for (int32_t j = 1; j <= n; ++j) {
      const int64_t lo = struct_ptr[static_cast<size_t>(j) - 1], hi = struct_ptr[static_cast<size_t>(j)];
      merge_into_row_links(static_cast<int32_t>(hi - lo), struct_ind.data() + (lo - 1), j, links.data());
      for (int32_t c = first_child[static_cast<size_t>(j)]; c != 0; c = next_sibling[static_cast<size_t>(c)]) {
        const row_index_record& rec = records[static_cast<size_t>(c) - 1];
        merge_into_row_links(rec.nrows, rec.row_list.data(), j, links.data());
      }
      int32_t g = 0;
      for (int32_t x = j; x != n + 1;) {
        scratch[static_cast<size_t>(g++)] = x;
        const int32_t next = links[static_cast<size_t>(x)];
        // Resetting each link while reading leaves links all n + 1 for the next column.
        links[static_cast<size_t>(x)] = n + 1;
        x = next;
      }
      // Own lists are needed here: the merge above reads a child's row_list directly, and a record
      // stored by reference has none.
      store_row_index_list_plain(records, j, g, scratch.data());
      colcnt[j - 1] = g;
      n_elem += g;
      if (verbose && n_elem > threshold) {
        approx_gb += 8;
        threshold += 2147483648LL;
        runtime::write_fmt(runtime::kStdoutUnit, "(A,A,F6.2,A,A,I15,A,I6,A)", std::string("find_row_indices:"),
                           std::string("finished"), 100.0 * static_cast<double>(j) / static_cast<double>(n),
                           std::string("%; "), std::string("n_elem="), n_elem, std::string("; approx. "), approx_gb,
                           std::string("GB"));
      }
      const int32_t p = parent[j - 1];
      if (p != 0) {
        if (first_child[static_cast<size_t>(p)] == 0) first_child[static_cast<size_t>(p)] = j;
        else next_sibling[static_cast<size_t>(last_child[static_cast<size_t>(p)])] = j;
        last_child[static_cast<size_t>(p)] = j;
      }
    }
  }
  if (verbose) {
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I20,A,F6.1,A)", std::string("find_row_indices: elements="), n_elem,
                       std::string("; approx. "), static_cast<double>(n_elem) / 268435456.0, std::string("GB"));
  }
}

}  // namespace orvex::supernodal

namespace orvex::supernodal {

namespace {

// The pool grows by half, or at once to what the next list needs.
void grow_pool(std::vector<int32_t>& pool, int64_t& pool_size, int64_t needed) {
  const int64_t grown = std::max(static_cast<int64_t>(1.5 * static_cast<double>(pool_size)), needed);
  pool.resize(static_cast<size_t>(grown));
  pool_size = grown;
}

}  // namespace

// Links the rows of each column m, in ascending order of m, from its neighbours above m and from
// the earlier columns whose first row below the diagonal is m. The result either points at rows
// already in the pool or is stored as a new stretch. pool_size is the wanted capacity on entry
// (below 1 picks one) and the used length on return. Returns 1 when the initial allocation fails.
int32_t find_compressed_subscripts(int32_t n, const int32_t* xadj, const int32_t* adjncy, int64_t& pool_size,
                                   int64_t* colcnt, const CompressedSubscriptLayout* layout) {
  if (n < 1) {
    pool_size = 0;
    return 0;
  }
  const auto nn = static_cast<size_t>(n);
  std::vector<int64_t> offdiag_start, sub_start;
  std::vector<int32_t> merge_next, row_next, last_owner, sub_pool;
  try {
    if (pool_size < 1) {
      const int64_t P = xadj[n];
      pool_size = std::max<int64_t>({100, P, static_cast<int64_t>(10.0 * static_cast<double>(P))});
    }
    offdiag_start.assign(nn + 1, 0);
    sub_start.assign(nn + 1, 0);
    merge_next.assign(nn + 1, 0);
    row_next.assign(nn + 2, n + 1);
    last_owner.assign(nn + 1, 0);
    sub_pool.resize(static_cast<size_t>(pool_size));
  } catch (const std::bad_alloc&) {
    return 1;
  }
  // 1-based views.
  int64_t* ods = offdiag_start.data() - 1;
  int64_t* ss = sub_start.data() - 1;
  // mn(c) has two uses: until c is processed it heads the chain of finished columns whose first
  // row is c; afterwards it links c to the next column of the chain it joined.
  int32_t* mn = merge_next.data() - 1;
  int32_t* rn = row_next.data() - 1;
  int32_t* lo = last_owner.data() - 1;
  const auto knz_of = [&](int32_t c) { return ods[c + 1] - ods[c]; };
  // Goes through the vector on each access, because growing the pool can move its storage.
  const auto pool_at = [&](int64_t q) -> int32_t& { return sub_pool[static_cast<size_t>(q - 1)]; };
  ods[1] = 1;
  int64_t stored_first = 1, stored_last = 0;
  for (int32_t m = 1; m <= n; ++m) {
    const int32_t mrg = mn[m];
    lo[m] = mrg != 0 ? lo[mrg] : m;
    ss[m] = stored_last;
    if (xadj[m] == xadj[m - 1]) {
      colcnt[m - 1] = 1;
      ods[m + 1] = ods[m];
      continue;
    }
    // Resetting rn(m) alone is enough: a row gets its link when it is inserted, so links left from
    // earlier columns are not followed.
    rn[m] = n + 1;
    int64_t knz = 0;
    bool differs = false;
    for (int32_t k = xadj[m - 1]; k < xadj[m]; ++k) {
      const int32_t r = adjncy[k - 1];
      if (r <= m) continue;
      int32_t at = m;
      while (rn[at] <= r) at = rn[at];
      if (at == r) continue;  // a neighbour given twice counts once
      rn[r] = rn[at];
      rn[at] = r;
      ++knz;
      if (lo[r] != lo[m]) differs = true;
    }
    bool settled = false;
    if (!differs && mrg != 0 && mn[mrg] == 0) {
      // Mass elimination: the only merged column's rows after m are m's rows.
      ss[m] = ss[mrg] + 1;
      // With mrg's rows 5, 7, 9 and m = 5, m's list starts one place later and has 3 - 1 = 2 rows.
      knz = knz_of(mrg) - 1;
      settled = true;
    }
    if (!settled) {
      int64_t longest = 0;
      for (int32_t i = mn[m]; i != 0; i = mn[i]) {
        const int64_t len = knz_of(i) - 1;
        if (len > longest) {
          longest = len;
          ss[m] = ss[i] + 1;
        }
        // A column's rows ascend in the pool, so one forward pass merges them. The first row is
        // skipped, being m itself.
        int32_t at = m;
        for (int64_t q = ss[i] + 1; q <= ss[i] + len; ++q) {
          const int32_t r = pool_at(q);
          while (rn[at] <= r) at = rn[at];
          if (at != r) {
            rn[r] = rn[at];
            rn[at] = r;
            ++knz;
          }
          at = r;
        }
      }
      // The longest merged tail is part of the union, so equal counts mean equal lists and m
      // shares that stretch. With no rows at all both are 0 and nothing is stored.
      settled = knz == longest;
    }
    if (!settled) {
      // Does the list continue the one stored last?
      const int32_t f = rn[m];
      bool store = true;
      if (stored_last >= stored_first) {
        int64_t p = stored_first;
        while (p <= stored_last && pool_at(p) < f) ++p;
        if (p <= stored_last && pool_at(p) == f) {
          ss[m] = p;
          int32_t x = f;
          int64_t q = p;
          while (x != n + 1 && q <= stored_last && pool_at(q) == x) {
            x = rn[x];
            ++q;
          }
          if (x == n + 1) {
            store = false;  // shares the pool from p on
          } else if (q > stored_last) {
            // With 4 6 9 stored at 11..13 and a new list 6 9 12, p is 12, stored_last drops to 11
            // and the new stretch is 12..14. The matched places get the same values again, so
            // columns pointing there stay valid.
            stored_last = p - 1;  // rewrites the matched tail and goes on past it
          }
        }
      }
      if (store) {
        stored_first = stored_last + 1;
        stored_last += knz;
        if (stored_last > pool_size) grow_pool(sub_pool, pool_size, stored_last);
        int64_t q = stored_first;
        for (int32_t x = rn[m]; x != n + 1; x = rn[x]) {
          pool_at(q++) = x;
          lo[x] = m;
        }
        ss[m] = stored_first;
        lo[m] = m;
      }
    }
    // A column whose only row is f would add nothing to f's list, so it does not join the chain.
    if (knz > 1) {
      const int32_t f = pool_at(ss[m]);
      mn[m] = mn[f];
      mn[f] = m;
    }
    ods[m + 1] = ods[m] + knz;
    colcnt[m - 1] = knz + 1;
  }
  pool_size = stored_last;
  ss[n + 1] = ss[n];
  if (layout == nullptr) return 0;
  const CompressedSubscriptLayout& L = *layout;
  L.XBSUB[0] = 1;
  L.EXTLNZ[0] = 1;
  for (int32_t s = 1; s <= L.ns; ++s) {
    const int32_t u = L.snode[s - 1];
    const int32_t w = L.snode[s] - u;
    for (int32_t j = u; j < u + w; ++j) L.sol2snode[j - 1] = s;
    // The first w - 1 off-diagonal rows of u are the supernode's own columns: with 6 off-diagonal
    // rows and w = 3, 4 rows lie below the block, from ss(u) + 2 on.
    const int64_t cnt = knz_of(u) - w + 1;
    int32_t* out = L.BSUB + (L.XBSUB[s - 1] - 1);
    for (int64_t q = 0; q < cnt; ++q) out[q] = pool_at(ss[u] + w - 1 + q);
    L.XBSUB[s] = L.XBSUB[s - 1] + std::max<int64_t>(cnt, 0);
    L.EXTLNZ[s] = L.EXTLNZ[s - 1] + supernode_block_size(w, knz_of(u) + 1, L.b);
  }
  return 0;
}

FactorSizesFromCounts factor_storage_sizes_from_counts(int32_t n, const int64_t* colcnt, int32_t ns,
                                                       const int32_t* snode, const int32_t* snode_etree,
                                                       int32_t b) {
  FactorSizesFromCounts r;
  int64_t total = 0;
  for (int32_t j = 0; j < n; ++j) total += colcnt[j];
  for (int32_t s = 1; s <= ns; ++s) {
    const int64_t u = snode[s - 1];
    const int64_t w = snode[s] - u;
    const int64_t h = colcnt[u - 1];
    // Counts fall by one per column inside a supernode, so swapping the triangle for a square
    // gives the full rectangle: height 5 and width 3 give 5 + 4 + 3 = 12, minus 6, plus 9, which
    // is 15 = 5 * 3.
    total -= w * (w + 1) / 2;
    if (snode_etree[s - 1] < 1 && b < w) {
      total += supernode_block_size(w, w, b);
    } else {
      total += w * w;
    }
    r.nBSUB += h - w;
    r.height_sum += h;
  }
  r.nLNZ = total;
  return r;
}

}  // namespace orvex::supernodal
