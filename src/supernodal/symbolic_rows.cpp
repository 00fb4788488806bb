#include "supernodal/symbolic_rows.h"

#include <algorithm>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/big_alloc.h"
#include "runtime/format.h"
#include "runtime/units.h"
#include "supernodal/ordering_graph.h"

namespace orvex::supernodal {

namespace {

// Increasing order of a[lo..hi] by quicksort with an explicit stack of
// ranges: median-of-three pivot, insertion sort for ranges of at most 21
// entries, the smaller part taken next so the stack stays logarithmic.
void sort_range(int32_t* a, int64_t lo, int64_t hi) {
  std::vector<std::pair<int64_t, int64_t>> stack;
  for (;;) {
    while (hi - lo > 20) {
      const int64_t mid = lo + (hi - lo) / 2;
      if (a[mid] < a[lo]) std::swap(a[mid], a[lo]);
      if (a[hi] < a[lo]) std::swap(a[hi], a[lo]);
      if (a[hi] < a[mid]) std::swap(a[hi], a[mid]);
      const int32_t pivot = a[mid];
      int64_t i = lo, j = hi;
      while (i <= j) {
        while (a[i] < pivot) ++i;
        while (a[j] > pivot) --j;
        if (i <= j) {
          std::swap(a[i], a[j]);
          ++i;
          --j;
        }
      }
      // [lo, j] and [i, hi]: push the larger, go on with the smaller.
      if (j - lo < hi - i) {
        stack.emplace_back(i, hi);
        hi = j;
      } else {
        stack.emplace_back(lo, j);
        lo = i;
      }
    }
    for (int64_t k = lo + 1; k <= hi; ++k) {
      const int32_t v = a[k];
      int64_t m = k - 1;
      while (m >= lo && a[m] > v) {
        a[m + 1] = a[m];
        --m;
      }
      a[m + 1] = v;
    }
    if (stack.empty()) return;
    lo = stack.back().first;
    hi = stack.back().second;
    stack.pop_back();
  }
}

// Increasing order of v[0..L) by insertion through exchanges without branches.
template <int L>
inline void sort_short(int32_t* v) {
  for (int i = 1; i < L; ++i) {
    for (int j = i; j > 0; --j) {
      const int32_t x = v[j - 1], y = v[j];
      v[j - 1] = x < y ? x : y;
      v[j] = x < y ? y : x;
    }
  }
}

void leave_as_is(int32_t*) {}

// sort_short by length, 0 to 8.
constexpr void (*kSortShort[9])(int32_t*) = {leave_as_is,   leave_as_is,   sort_short<2>,
                                             sort_short<3>, sort_short<4>, sort_short<5>,
                                             sort_short<6>, sort_short<7>, sort_short<8>};

// The union of two increasing lists without repeats, into out (room for
// both, apart from both); returns the end. A list much shorter than the
// other is inserted into it piece by piece (a search and a copy per entry);
// otherwise both heads are compared without a branch: the smaller goes out
// and every list whose head it was moves on.
inline int32_t* merge_sorted_sets(const int32_t* a, const int32_t* a_end, const int32_t* b, const int32_t* b_end,
                                  int32_t* out) {
  if ((a_end - a) * 16 < b_end - b || (b_end - b) * 16 < a_end - a) {
    if (a_end - a > b_end - b) {
      std::swap(a, b);
      std::swap(a_end, b_end);
    }
    for (; a != a_end; ++a) {
      const int32_t* at = std::lower_bound(b, b_end, *a);
      out = std::copy(b, at, out);
      b = at != b_end && *at == *a ? at + 1 : at;
      *out++ = *a;
    }
    return std::copy(b, b_end, out);
  }
  while (a != a_end && b != b_end) {
    const int32_t x = *a, y = *b;
    *out++ = x < y ? x : y;
    a += x <= y ? 1 : 0;
    b += y <= x ? 1 : 0;
  }
  out = std::copy(a, a_end, out);
  return std::copy(b, b_end, out);
}

// Inserts r (> head) into the sorted list, searching from `from`; returns
// where the next search starts.
inline int32_t insert_after(int32_t* links, int32_t from, int32_t r) {
  if (r == from) return r;  // already in the list
  int32_t at = from;
  while (links[at] < r) at = links[at];
  if (links[at] != r) {
    links[r] = links[at];
    links[at] = r;
  }
  return r;
}

}  // namespace

const int32_t* column_rows(const std::vector<row_index_record>& records, int32_t j) {
  const row_index_record& rec = records[static_cast<size_t>(j - 1)];
  if (rec.ref_column == 0) return rec.row_list.data();
  return records[static_cast<size_t>(rec.ref_column - 1)].row_list.data() + (rec.ref_offset - 1);
}

namespace {

// The upper structure (row v: its neighbours above v) of a full graph,
// rows ascending: vertices are visited in increasing order and each is
// appended to the rows of its smaller neighbours.
template <class XA>
void upper_rows_of_graph(int32_t n, const XA* xadj, const int32_t* adj, std::vector<int64_t>& struct_ptr,
                         std::vector<int32_t>& struct_ind) {
  struct_ptr.assign(static_cast<size_t>(n) + 1, 0);
  for (int32_t v = 1; v <= n; ++v) {
    int64_t above = 0;
    for (int64_t k = xadj[v - 1]; k < static_cast<int64_t>(xadj[v]); ++k) above += adj[k - 1] > v ? 1 : 0;
    struct_ptr[static_cast<size_t>(v)] = above;
  }
  struct_ptr[0] = 1;
  for (int32_t v = 1; v <= n; ++v) struct_ptr[static_cast<size_t>(v)] += struct_ptr[static_cast<size_t>(v) - 1];
  struct_ind.resize(static_cast<size_t>(struct_ptr[static_cast<size_t>(n)] - 1));
  std::vector<int64_t> next(struct_ptr.begin(), struct_ptr.end() - 1);
  for (int32_t u = 1; u <= n; ++u) {
    for (int64_t k = xadj[u - 1]; k < static_cast<int64_t>(xadj[u]); ++k) {
      const int32_t v = adj[k - 1];
      if (v < u) struct_ind[static_cast<size_t>(next[static_cast<size_t>(v) - 1]++) - 1] = u;
    }
  }
}

// The permuted graph in the pointer width XA and its elimination tree; the
// graph's upper structure too when asked.
template <class XA, class IA>
int32_t tree_through_graph(int32_t n, const IA* ia, const int32_t* ja, const int32_t* iperm, int64_t glen,
                           int32_t* parent, std::vector<int64_t>* struct_ptr, std::vector<int32_t>* struct_ind) {
  // Every entry the walks read is written by the build first: no zero fill.
  runtime::UnsetVector<XA> xadj;
  runtime::UnsetVector<int32_t> adj;
  try {
    xadj.resize(static_cast<size_t>(n) + 1);
    adj.resize(static_cast<size_t>(glen));
    if constexpr (std::is_same_v<IA, int32_t> && std::is_same_v<XA, int32_t>) {
      build_permuted_graph_p4(n, ia, ja, iperm, xadj.data(), adj.data());
      find_etree_p4(n, xadj.data(), adj.data(), parent);
    } else if constexpr (std::is_same_v<IA, int32_t>) {
      build_permuted_graph_p8(n, ia, ja, iperm, xadj.data(), adj.data());
      find_etree_p8(n, xadj.data(), adj.data(), parent);
    } else if constexpr (std::is_same_v<XA, int32_t>) {
      build_permuted_graph_ia8_p4(n, ia, ja, iperm, xadj.data(), adj.data());
      find_etree_p4(n, xadj.data(), adj.data(), parent);
    } else {
      build_permuted_graph_ia8(n, ia, ja, iperm, xadj.data(), adj.data());
      find_etree_p8(n, xadj.data(), adj.data(), parent);
    }
    if (struct_ptr != nullptr) upper_rows_of_graph(n, xadj.data(), adj.data(), *struct_ptr, *struct_ind);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

}  // namespace

template <class IA>
int32_t find_tree(int32_t n, const IA* ia, const int32_t* ja, const int32_t* iperm, int32_t* parent,
                  std::vector<int64_t>* struct_ptr, std::vector<int32_t>* struct_ind) {
  if (struct_ind == nullptr) struct_ptr = nullptr;
  if (n < 1) {
    if (struct_ptr != nullptr) {
      struct_ptr->assign(1, 1);
      struct_ind->clear();
    }
    return 0;
  }
  int64_t glen = 0;
  if constexpr (std::is_same_v<IA, int32_t>) {
    glen = get_size_for_graph_robust(n, ia, ja);
  } else {
    glen = get_size_for_graph_robust_ia8(n, ia, ja);
  }
  // 4-byte graph pointers whenever the graph allows them.
  if (glen < 2147483647) return tree_through_graph<int32_t>(n, ia, ja, iperm, glen, parent, struct_ptr, struct_ind);
  return tree_through_graph<int64_t>(n, ia, ja, iperm, glen, parent, struct_ptr, struct_ind);
}

template <class IA>
void find_permuted_structure2(int32_t n, const IA* ia, const int32_t* ja, const int32_t* iperm,
                              std::vector<int64_t>& struct_ptr, std::vector<int32_t>& struct_ind, bool sort) {
  std::vector<int64_t> count(static_cast<size_t>(n) + 1, 0);
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t a = iperm[i - 1];
    if (static_cast<int64_t>(ia[i]) == static_cast<int64_t>(ia[i - 1])) ++count[static_cast<size_t>(a)];
    for (int64_t k = ia[i - 1]; k < static_cast<int64_t>(ia[i]); ++k)
      ++count[static_cast<size_t>(std::min(a, iperm[ja[k - 1] - 1]))];
  }
  struct_ptr.assign(static_cast<size_t>(n) + 1, 1);
  for (int32_t r = 1; r <= n; ++r) {
    struct_ptr[static_cast<size_t>(r)] = struct_ptr[static_cast<size_t>(r) - 1] + count[static_cast<size_t>(r)];
    count[static_cast<size_t>(r)] = struct_ptr[static_cast<size_t>(r) - 1] - 1;  // next free place, 0-based
  }
  struct_ind.assign(static_cast<size_t>(struct_ptr[static_cast<size_t>(n)] - 1), 0);
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t a = iperm[i - 1];
    if (static_cast<int64_t>(ia[i]) == static_cast<int64_t>(ia[i - 1]))
      struct_ind[static_cast<size_t>(count[static_cast<size_t>(a)]++)] = a;
    for (int64_t k = ia[i - 1]; k < static_cast<int64_t>(ia[i]); ++k) {
      const int32_t b = iperm[ja[k - 1] - 1];
      struct_ind[static_cast<size_t>(count[static_cast<size_t>(std::min(a, b))]++)] = std::max(a, b);
    }
  }
  if (sort) sort_matrix_indices(n, struct_ptr, struct_ind);
}

void sort_matrix_indices(int32_t n, const std::vector<int64_t>& struct_ptr, std::vector<int32_t>& struct_ind) {
  for (int32_t r = 1; r <= n; ++r) {
    const int64_t lo = struct_ptr[static_cast<size_t>(r) - 1] - 1, hi = struct_ptr[static_cast<size_t>(r)] - 2;
    if (hi > lo) sort_range(struct_ind.data(), lo, hi);
  }
}

void find_row_indices_compressed(int32_t n, const std::vector<int64_t>& struct_ptr,
                                 const std::vector<int32_t>& struct_ind, const int32_t* parent, int64_t* colcnt,
                                 std::vector<row_index_record>& records, int32_t& nown, int64_t& nstored) {
  nown = 0;
  nstored = 0;
  release_row_index_records(records);
  const size_t sz = static_cast<size_t>(n) + 2;
  // Children chains: first_child(j), next_sibling(c), last_child(j) for appending.
  std::vector<int32_t> first_child(sz, 0), next_sibling(sz, 0), last_child(sz, 0);
  std::vector<int32_t> mark(sz, 0), gather(sz, 0), merged(sz, 0);
  constexpr int32_t kMergeChildren = 8;
  // Column k, finished, goes to the end of its parent's children.
  const auto join_parent = [&](int32_t k) {
    const int32_t p = parent[k - 1];
    if (p == 0) return;
    if (first_child[static_cast<size_t>(p)] == 0) first_child[static_cast<size_t>(p)] = k;
    else next_sibling[static_cast<size_t>(last_child[static_cast<size_t>(p)])] = k;
    last_child[static_cast<size_t>(p)] = k;
    next_sibling[static_cast<size_t>(k)] = 0;
  };
  for (int32_t j = 1; j <= n; ++j) colcnt[j - 1] = 0;
  for (int32_t k = 1; k <= n; ++k) {
    // The common case inside a supernode: the only child is k - 1 and the
    // column's own rows are among the child's. Its list is the child's
    // without its head, stored as a reference to the child's master exactly
    // as store_row_index_list would store it, without the merge.
    const int32_t c0 = first_child[static_cast<size_t>(k)];
    if (c0 >= 1 && c0 == k - 1 && next_sibling[static_cast<size_t>(c0)] == 0) {
      const row_index_record& child = records[static_cast<size_t>(c0) - 1];
      const int32_t* rows = column_rows(records, c0);
      bool inside = true;
      for (int64_t p = struct_ptr[static_cast<size_t>(k) - 1]; p < struct_ptr[static_cast<size_t>(k)] && inside;
           ++p) {
        const int32_t r = struct_ind[static_cast<size_t>(p) - 1];
        if (r > k) inside = std::binary_search(rows, rows + child.nrows, r);
      }
      if (inside) {
        row_index_record& rec = records[static_cast<size_t>(k) - 1];
        rec.nrows = child.nrows - 1;
        rec.ref_column = child.ref_column != 0 ? child.ref_column : c0;
        rec.ref_offset = child.ref_column != 0 ? child.ref_offset + 1 : 2;
        colcnt[k - 1] = rec.nrows;
        first_child[static_cast<size_t>(k)] = 0;
        join_parent(k);
        continue;
      }
    }
    // The rows below k of the column and of its children, each once. With
    // few children the sorted lists are merged; with many, the rows are
    // marked, gathered and sorted. k heads the list.
    int32_t nchildren = 0;
    for (int32_t c = first_child[static_cast<size_t>(k)]; c != 0 && nchildren <= kMergeChildren;
         c = next_sibling[static_cast<size_t>(c)]) {
      ++nchildren;
    }
    int32_t m = 0;
    gather[static_cast<size_t>(m++)] = k;
    if (nchildren <= kMergeChildren) {
      // Own rows are sorted (the structure is); each child's rows after k are
      // too. The union goes back and forth between two buffers.
      int32_t* cur = gather.data() + 1;
      int32_t* other = merged.data();
      int32_t len = 0;
      for (int64_t p = struct_ptr[static_cast<size_t>(k) - 1]; p < struct_ptr[static_cast<size_t>(k)]; ++p) {
        const int32_t r = struct_ind[static_cast<size_t>(p) - 1];
        if (r > k && (len == 0 || cur[len - 1] != r)) cur[len++] = r;
      }
      for (int32_t c = first_child[static_cast<size_t>(k)]; c != 0; c = next_sibling[static_cast<size_t>(c)]) {
        const int32_t* rows = column_rows(records, c);
        const int32_t cm = records[static_cast<size_t>(c) - 1].nrows;
        const int32_t* from = std::upper_bound(rows, rows + cm, k);
        len = static_cast<int32_t>(std::set_union(cur, cur + len, from, rows + cm, other) - other);
        std::swap(cur, other);
      }
      if (cur != gather.data() + 1) std::copy(cur, cur + len, gather.data() + 1);
      m += len;
    } else {
      mark[static_cast<size_t>(k)] = k;
      for (int64_t p = struct_ptr[static_cast<size_t>(k) - 1]; p < struct_ptr[static_cast<size_t>(k)]; ++p) {
        const int32_t r = struct_ind[static_cast<size_t>(p) - 1];
        if (r > k && mark[static_cast<size_t>(r)] != k) {
          mark[static_cast<size_t>(r)] = k;
          gather[static_cast<size_t>(m++)] = r;
        }
      }
      for (int32_t c = first_child[static_cast<size_t>(k)]; c != 0; c = next_sibling[static_cast<size_t>(c)]) {
        const int32_t* rows = column_rows(records, c);
        const int32_t cm = records[static_cast<size_t>(c) - 1].nrows;
        // A child's list is sorted and holds its parent k: its rows after k are below k.
        for (const int32_t* r = std::upper_bound(rows, rows + cm, k); r != rows + cm; ++r) {
          if (mark[static_cast<size_t>(*r)] != k) {
            mark[static_cast<size_t>(*r)] = k;
            gather[static_cast<size_t>(m++)] = *r;
          }
        }
      }
      std::sort(gather.begin() + 1, gather.begin() + m);
    }
    first_child[static_cast<size_t>(k)] = 0;
    const int32_t own = store_row_index_list(records, k, m, gather.data());
    nown += own;
    if (own == 1) nstored += m;
    colcnt[k - 1] = m;
    join_parent(k);
  }
}

template <class IA>
void find_sorted_upper_structure(int32_t n, const IA* ia, const int32_t* ja, const int32_t* iperm,
                                 runtime::UnsetVector<int64_t>& struct_ptr,
                                 runtime::UnsetVector<int32_t>& struct_ind) {
  const size_t nn = static_cast<size_t>(std::max(n, 0));
  struct_ptr.clear();
  struct_ptr.resize(nn + 1);
  std::fill(struct_ptr.begin(), struct_ptr.end(), int64_t{0});
  int64_t* ptr = struct_ptr.data();
  // Row r's count at ptr[r], then ptr[r - 1] = where row r starts; the fill
  // moves each start to its row's end, so that ptr[r - 1] ends row r and
  // one shift gives the pointers.
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t a = iperm[i - 1];
    for (int64_t k = ia[i - 1]; k < static_cast<int64_t>(ia[i]); ++k) {
      const int32_t b = iperm[ja[k - 1] - 1];
      if (a != b) ++ptr[a < b ? a : b];
    }
  }
  ptr[0] = 1;
  int64_t start = 1;
  for (size_t r = 1; r <= nn; ++r) {
    const int64_t count = ptr[r];
    ptr[r - 1] = start;
    start += count;
  }
  ptr[nn] = start;
  struct_ind.clear();
  struct_ind.resize(static_cast<size_t>(start - 1));
  int32_t* ind = struct_ind.data() - 1;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t a = iperm[i - 1];
    for (int64_t k = ia[i - 1]; k < static_cast<int64_t>(ia[i]); ++k) {
      const int32_t b = iperm[ja[k - 1] - 1];
      if (a < b) {
        ind[ptr[a - 1]++] = b;
      } else if (b < a) {
        ind[ptr[b - 1]++] = a;
      }
    }
  }
  for (size_t r = nn; r >= 1; --r) ptr[r] = ptr[r - 1];
  ptr[0] = 1;
  // Rows are short as a rule: up to eight entries by exchanges without
  // branches, insertion sort up to 16, a full sort for longer ones.
  for (size_t r = 1; r <= nn; ++r) {
    int32_t* lo = ind + ptr[r - 1];
    int32_t* hi = ind + ptr[r];
    if (hi - lo <= 8) {
      kSortShort[hi - lo](lo);
      continue;
    }
    if (hi - lo > 16) {
      std::sort(lo, hi);
      continue;
    }
    for (int32_t* x = lo + 1; x < hi; ++x) {
      const int32_t v = *x;
      int32_t* y = x;
      while (y > lo && y[-1] > v) {
        *y = y[-1];
        --y;
      }
      *y = v;
    }
  }
}

void find_row_structure_pooled(int32_t n, const runtime::UnsetVector<int64_t>& struct_ptr,
                               const runtime::UnsetVector<int32_t>& struct_ind, int32_t* parent, int64_t* colcnt,
                               PooledRowStructure& rows) {
  rows.release();
  rows.nown = 0;
  rows.nstored = 0;
  if (n < 1) return;
  const size_t sz = static_cast<size_t>(n) + 1;
  rows.first.resize(static_cast<size_t>(n));
  // Blocks never move once filled: the first holds the structure's size,
  // each next one twice the last, up to 16 MB, or a whole list when longer.
  size_t block_size = struct_ind.size() + sz;
  int32_t* free_at = nullptr;
  int32_t* block_end = nullptr;
  // Children of each column, the last attached first.
  std::vector<int32_t> child_head(sz, 0), sibling(sz, 0), mark;
  runtime::UnsetVector<int32_t> gather(sz), merged(sz), own_rows(sz);
  constexpr int32_t kMergeChildren = 8;
  const int32_t* ind = struct_ind.data() - 1;
  const int32_t** first = rows.first.data() - 1;
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t* own = ind + struct_ptr[static_cast<size_t>(k) - 1];
    const int32_t* own_end = ind + struct_ptr[static_cast<size_t>(k)];
    const int32_t c0 = child_head[static_cast<size_t>(k)];
    int64_t m = 0;
    bool owner = true;
    if (c0 != 0 && c0 == k - 1 && sibling[static_cast<size_t>(c0)] == 0) {
      // The only child is k - 1, whose rows are (k - 1, k, ...): when the
      // column's own rows are among them, its rows are the child's without
      // the head, a reference into the same list.
      const int32_t* child = first[c0];
      const int32_t* end = child + colcnt[c0 - 1];
      const int32_t* at = child + 2;
      bool inside = true;
      for (const int32_t* r = own; r != own_end && inside; ++r) {
        at = std::lower_bound(at, end, *r);
        inside = at != end && *at == *r;
      }
      if (inside) {
        first[k] = child + 1;
        m = colcnt[c0 - 1] - 1;
        parent[k - 1] = m >= 2 ? child[2] : 0;
        owner = false;
      }
    }
    if (owner) {
      // The rows below k of the column and of its children, each once, go
      // straight to the pool: few children are merged as sorted lists, many
      // are marked and sorted. Each child's rows after its head and k are
      // below k, and no column has more than n - k rows below it.
      int32_t nchildren = 0;
      int64_t bound = 1;
      for (int32_t c = c0; c != 0; c = sibling[static_cast<size_t>(c)]) {
        ++nchildren;
        bound += colcnt[c - 1] - 2;
      }
      int64_t own_len = 0;
      for (const int32_t* r = own; r != own_end; ++r)
        if (own_len == 0 || own_rows[static_cast<size_t>(own_len) - 1] != *r) {
          own_rows[static_cast<size_t>(own_len++)] = *r;
        }
      bound = std::min<int64_t>(bound + own_len, int64_t{n} - k + 1);
      if (block_end - free_at < bound) {
        const size_t size = std::max(block_size, static_cast<size_t>(bound));
        rows.blocks.emplace_back();
        rows.blocks.back().resize(size);
        free_at = rows.blocks.back().data();
        block_end = free_at + size;
        block_size = std::min<size_t>(2 * block_size, size_t{1} << 22);
      }
      int32_t* out = free_at;
      int64_t len = 0;
      if (nchildren <= kMergeChildren) {
        // The lists in turn, each merge into the other scratch buffer than
        // the last, the last merge into the pool.
        const int32_t* cur = own_rows.data();
        const int32_t* cur_end = cur + own_len;
        int32_t c = c0;
        if (own_len == 0 && c != 0) {
          cur = first[c] + 2;
          cur_end = first[c] + colcnt[c - 1];
          c = sibling[static_cast<size_t>(c)];
        }
        int32_t* scratch[2] = {gather.data(), merged.data()};
        int which = 0;
        for (; c != 0; c = sibling[static_cast<size_t>(c)]) {
          int32_t* to = sibling[static_cast<size_t>(c)] == 0 ? out + 1 : scratch[which ^= 1];
          cur_end = merge_sorted_sets(cur, cur_end, first[c] + 2, first[c] + colcnt[c - 1], to);
          cur = to;
        }
        if (cur != out + 1) cur_end = std::copy(cur, cur_end, out + 1);
        len = cur_end - (out + 1);
      } else {
        if (mark.empty()) mark.assign(sz, 0);
        for (int64_t e = 0; e < own_len; ++e) {
          const int32_t r = own_rows[static_cast<size_t>(e)];
          mark[static_cast<size_t>(r)] = k;
          out[1 + len++] = r;
        }
        for (int32_t c = c0; c != 0; c = sibling[static_cast<size_t>(c)]) {
          const int32_t* child = first[c];
          const int32_t* end = child + colcnt[c - 1];
          for (const int32_t* r = child + 2; r < end; ++r) {
            if (mark[static_cast<size_t>(*r)] != k) {
              mark[static_cast<size_t>(*r)] = k;
              out[1 + len++] = *r;
            }
          }
        }
        std::sort(out + 1, out + 1 + len);
      }
      out[0] = k;
      m = len + 1;
      parent[k - 1] = len >= 1 ? out[1] : 0;
      // The rows of k - 1 without its head, when k - 1 is k's child with one
      // row more: then the column is a reference into that list, else it
      // owns a copy.
      if (k >= 2 && parent[k - 2] == k && colcnt[k - 2] == m + 1) {
        first[k] = first[k - 1] + 1;
        owner = false;
      } else {
        first[k] = free_at;
        free_at += m;
        ++rows.nown;
        rows.nstored += m;
      }
    }
    colcnt[k - 1] = m;
    const int32_t p = parent[k - 1];
    if (p != 0) {
      sibling[static_cast<size_t>(k)] = child_head[static_cast<size_t>(p)];
      child_head[static_cast<size_t>(p)] = k;
    }
  }
}

int32_t store_row_index_list(std::vector<row_index_record>& records, int32_t j, int32_t count,
                             const int32_t* list) {
  if (j >= 2) {
    const row_index_record& prev = records[static_cast<size_t>(j) - 2];
    const int32_t f = prev.ref_column != 0 ? prev.ref_column : j - 1;
    const row_index_record& master = records[static_cast<size_t>(f) - 1];
    const int32_t c = j - f + 1;
    if (master.ref_column == 0 && static_cast<int64_t>(master.nrows) == static_cast<int64_t>(count) + (j - f) &&
        std::equal(list, list + count, master.row_list.data() + (c - 1))) {
      row_index_record& rec = records[static_cast<size_t>(j) - 1];
      rec.nrows = count;
      rec.ref_column = f;
      rec.ref_offset = c;
      rec.row_list.clear();
      rec.row_list.shrink_to_fit();
      return 0;
    }
  }
  row_index_record& rec = records[static_cast<size_t>(j) - 1];
  rec.ref_column = 0;
  rec.ref_offset = 0;
  return store_row_index_list_plain(records, j, count, list);
}

int32_t store_row_index_list_plain(std::vector<row_index_record>& records, int32_t j, int32_t count,
                                   const int32_t* list) {
  row_index_record& rec = records[static_cast<size_t>(j) - 1];
  rec.nrows = count;
  rec.row_list.assign(list, list + count);
  return 1;
}

void merge_into_row_links(int32_t count, const int32_t* items, int32_t start, int32_t* links) {
  int32_t from = start;
  for (int32_t t = 0; t < count; ++t)
    if (items[t] > start) from = insert_after(links, from, items[t]);
}

void release_row_index_records(std::vector<row_index_record>& records) {
  for (row_index_record& rec : records) rec = row_index_record{};
}

void print_row_index_totals(int64_t compressed, int64_t uncompressed) {
  const double gb = 1073741824.0;
  runtime::write_fmt(runtime::kStdoutUnit, "(A,I18,A,F8.3,A)",
                     std::string("   > compressed row_indices elements =  "), compressed, std::string(";"),
                     static_cast<double>(compressed) * 4.0 / gb, std::string(" GB"));
  runtime::write_fmt(runtime::kStdoutUnit, "(A,I18,A,F8.3,A)",
                     std::string("   > uncompressed row_indices elements ="), uncompressed, std::string(";"),
                     static_cast<double>(uncompressed) * 4.0 / gb, std::string(" GB"));
}

void print_row_index_statistics(const std::vector<row_index_record>& records, bool listing) {
  int64_t compressed = 0, uncompressed = 0;
  for (const row_index_record& rec : records) {
    if (rec.ref_column == 0) compressed += rec.nrows;
    uncompressed += rec.nrows;
  }
  print_row_index_totals(compressed, uncompressed);
  if (!listing) return;
  // One line per column, at most 100 indices each: longer lists go on over
  // further lines of 100.
  for (size_t i = 0; i < records.size(); ++i) {
    const row_index_record& rec = records[i];
    const int32_t j = static_cast<int32_t>(i) + 1;
    const int32_t* rows = rec.nrows > 0 ? column_rows(records, j) : nullptr;
    std::string label = rec.ref_column != 0 ? "; kids   idx=" : "; parent idx=";
    int32_t t = 0;
    do {
      std::string line = runtime::fmt("(A,I5,A)", std::string("row i="), j, label);
      for (int32_t e = 0; e < 100 && t < rec.nrows; ++e, ++t) line += runtime::fmt("(I4)", rows[t]);
      runtime::write_fmt(runtime::kStdoutUnit, "(A)", line);
    } while (t < rec.nrows);
  }
}

template int32_t find_tree<int32_t>(int32_t, const int32_t*, const int32_t*, const int32_t*, int32_t*,
                                    std::vector<int64_t>*, std::vector<int32_t>*);
template int32_t find_tree<int64_t>(int32_t, const int64_t*, const int32_t*, const int32_t*, int32_t*,
                                    std::vector<int64_t>*, std::vector<int32_t>*);
template void find_sorted_upper_structure<int32_t>(int32_t, const int32_t*, const int32_t*, const int32_t*,
                                                   runtime::UnsetVector<int64_t>&, runtime::UnsetVector<int32_t>&);
template void find_sorted_upper_structure<int64_t>(int32_t, const int64_t*, const int32_t*, const int32_t*,
                                                   runtime::UnsetVector<int64_t>&, runtime::UnsetVector<int32_t>&);
template void find_permuted_structure2<int32_t>(int32_t, const int32_t*, const int32_t*, const int32_t*,
                                                std::vector<int64_t>&, std::vector<int32_t>&, bool);
template void find_permuted_structure2<int64_t>(int32_t, const int64_t*, const int32_t*, const int32_t*,
                                                std::vector<int64_t>&, std::vector<int32_t>&, bool);

}  // namespace orvex::supernodal
