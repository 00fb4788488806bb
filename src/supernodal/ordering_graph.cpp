/*
 * Turns a compressed-row pattern into symmetric neighbour lists, and derives the elimination tree
 * and its post-order from such lists. Both graph builders count the entries of each list, form row
 * pointers by prefix sums, then fill the lists in a second identical pass. For a symbolic analysis
 * the calls run in sequence: permuted graph, tree, post-order, then the step that folds the
 * post-order into the permutation. The templates carry the work and the exported functions fix the
 * integer widths. The tick clock at the end is independent of the rest.
 */
#include "supernodal/ordering_graph.h"

#include <chrono>
#include <cstdint>
#include <new>
#include <vector>

#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::supernodal {
namespace {

// The sign of the code tells the two kinds of error apart: negative for a row pointer, positive
// for a column entry. With ia[2] = 0 the loop stops at i = 2 and returns -3. Pointers come first
// because the last one bounds the scan of ja.
template <typename IA>
int32_t check_input(int32_t n, const IA* ia, const int32_t* ja) {
  if (ia[0] != 1) return -1;
  for (int32_t i = 1; i <= n; ++i) {
    if (ia[i] < 1) return -(i + 1);
  }
  const int64_t nnz = static_cast<int64_t>(ia[n]) - 1;
  if (nnz < 1) return 0;
  for (int64_t k = 1; k <= nnz; ++k) {
    const int32_t j = ja[k - 1];
    if (j < 1 || j > n) return static_cast<int32_t>(k);
  }
  return 0;
}

// Columns outside 1..n are counted here although build_graph skips them, so the result is an upper
// bound for the room it fills. Entries (1,1), (2,1) and (3,1) give 4.
template <typename IA>
int64_t graph_size(int32_t n, const IA* ia, const int32_t* ja) {
  int64_t glen = 0;
  for (int32_t i = 1; i <= n; ++i) {
    for (int64_t k = ia[i - 1]; k < static_cast<int64_t>(ia[i]); ++k) {
      if (ja[k - 1] != i) glen += 2;
    }
  }
  return glen;
}

template <typename IA, typename XA>
void build_graph(int32_t n, const IA* ia, const int32_t* ja, XA* xadj, int32_t* adjncy, int64_t adjncy_len,
                 int32_t* result) {
  if (result != nullptr) *result = 0;
  if (n >= 0) {
    for (int32_t v = 0; v <= n; ++v) xadj[v] = 0;
  }
  // Clearing comes before the allocation, so a failed one leaves xadj and adjncy all zero as
  // promised.
  for (int64_t k = 0; k < adjncy_len; ++k) adjncy[k] = 0;
  std::vector<XA> cnt;
  try {
    cnt.assign(static_cast<size_t>(n > 0 ? n : 0), 0);
  } catch (const std::bad_alloc&) {
    if (result != nullptr) *result = 1;
    return;
  }
  // An empty graph still gets its first row pointer, so a reader of xadj[0] finds an empty list
  // range.
  if (n < 1) {
    xadj[0] = 1;
    return;
  }
  for (int32_t i = 1; i <= n; ++i) {
    for (int64_t k = ia[i - 1]; k < static_cast<int64_t>(ia[i]); ++k) {
      const int32_t j = ja[k - 1];
      if (j == i || j < 1 || j > n) continue;
      // One stored entry adds a neighbour at both ends. A pair stored in both triangles is
      // therefore counted twice in each list.
      ++cnt[j - 1];
      ++cnt[i - 1];
    }
  }
  xadj[0] = 1;
  for (int32_t v = 1; v <= n; ++v) {
    // Counts 2, 1, 1 give row pointers 1, 3, 4, 5. The counter is cleared in the same step because
    // the fill pass reuses it as the number of entries already placed in list v.
    xadj[v] = xadj[v - 1] + cnt[v - 1];
    cnt[v - 1] = 0;
  }
  for (int32_t i = 1; i <= n; ++i) {
    for (int64_t k = ia[i - 1]; k < static_cast<int64_t>(ia[i]); ++k) {
      const int32_t j = ja[k - 1];
      // Must be the same test as in the counting pass, otherwise a list would run into the next
      // one.
      if (j == i || j < 1 || j > n) continue;
      adjncy[xadj[i - 1] + cnt[i - 1] - 1] = j;
      ++cnt[i - 1];
      adjncy[xadj[j - 1] + cnt[j - 1] - 1] = i;
      ++cnt[j - 1];
    }
  }
}

// Same two passes as build_graph, but each end is renumbered through iperm first. Columns are not
// range checked here, so ja must already hold values in 1..n and iperm must be a permutation.
template <typename IA, typename XA>
void build_permuted(int32_t n, const IA* ia, const int32_t* ja, const int32_t* iperm, XA* xadj, int32_t* adjncy) {
  if (n <= 0) {
    xadj[0] = 1;
    return;
  }
  std::vector<XA> cnt(static_cast<size_t>(n), 0);
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t a = iperm[i - 1];
    for (int64_t k = ia[i - 1]; k < static_cast<int64_t>(ia[i]); ++k) {
      const int32_t b = iperm[ja[k - 1] - 1];
      // Since iperm is one to one, equal new numbers mean a diagonal entry.
      if (a == b) continue;
      ++cnt[a - 1];
      ++cnt[b - 1];
    }
  }
  xadj[0] = 1;
  for (int32_t v = 1; v <= n; ++v) {
    xadj[v] = xadj[v - 1] + cnt[v - 1];
    cnt[v - 1] = 0;
  }
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t a = iperm[i - 1];
    for (int64_t k = ia[i - 1]; k < static_cast<int64_t>(ia[i]); ++k) {
      const int32_t b = iperm[ja[k - 1] - 1];
      if (a == b) continue;
      const int32_t lo = a < b ? a : b;
      const int32_t hi = a < b ? b : a;
      adjncy[xadj[lo - 1] + cnt[lo - 1] - 1] = hi;
      ++cnt[lo - 1];
      adjncy[xadj[hi - 1] + cnt[hi - 1] - 1] = lo;
      ++cnt[hi - 1];
    }
  }
}

// Vertices must already be numbered in elimination order. ancestor holds shortcuts up the partly
// built tree, so long paths are not walked again for every row. Repeated neighbours do no harm:
// the second walk stops at once.
template <typename XA>
void etree(int32_t n, const XA* xadj, const int32_t* adjncy, int32_t* parent) {
  if (n <= 0) return;
  std::vector<int32_t> ancestor(static_cast<size_t>(n), 0);
  for (int32_t i = 1; i <= n; ++i) {
    parent[i - 1] = 0;
    ancestor[i - 1] = 0;
    for (int64_t p = xadj[i - 1]; p < static_cast<int64_t>(xadj[i]); ++p) {
      int32_t r = adjncy[p - 1];
      // Only neighbours eliminated before i can have i above them; the other triangle adds
      // nothing.
      if (r >= i) continue;
      for (;;) {
        const int32_t a = ancestor[r - 1];
        // This path was already climbed for row i, so everything above it is linked.
        if (a == i) break;
        // Points r straight at i before climbing on. With edges 1-2 and 1-3, row 2 sets parent(1)
        // = 2; row 3 then starts at 1, redirects its shortcut from 2 to 3, climbs to 2, finds no
        // ancestor and sets parent(2) = 3.
        ancestor[r - 1] = i;
        if (a == 0) {
          parent[r - 1] = i;
          break;
        }
        r = a;
      }
    }
  }
}

}  // namespace

int32_t check_ija_input(int32_t n, const int32_t* ia, const int32_t* ja) { return check_input(n, ia, ja); }
int32_t check_ija_input_ia8(int32_t n, const int64_t* ia, const int32_t* ja) { return check_input(n, ia, ja); }

int64_t get_size_for_graph_robust(int32_t n, const int32_t* ia, const int32_t* ja) { return graph_size(n, ia, ja); }
int64_t get_size_for_graph_robust_ia8(int32_t n, const int64_t* ia, const int32_t* ja) {
  return graph_size(n, ia, ja);
}

void get_size_for_graph(int32_t, const int32_t*, const int32_t*) {
  runtime::write_line(runtime::kStdoutUnit, "This function (get_size_for_graph) is obsolete.");
  runtime::fatal_stop("You have to use new function [get_size_for_graph_robust(n,ia,ja) ].");
}

void build_graph_p4(int32_t n, const int32_t* ia, const int32_t* ja, int32_t* xadj, int32_t* adjncy,
                    int64_t adjncy_len, int32_t* result) {
  build_graph(n, ia, ja, xadj, adjncy, adjncy_len, result);
}
void build_graph_p8(int32_t n, const int32_t* ia, const int32_t* ja, int64_t* xadj, int32_t* adjncy,
                    int64_t adjncy_len, int32_t* result) {
  build_graph(n, ia, ja, xadj, adjncy, adjncy_len, result);
}
void build_graph_ia8(int32_t n, const int64_t* ia, const int32_t* ja, int64_t* xadj, int32_t* adjncy,
                     int64_t adjncy_len, int32_t* result) {
  build_graph(n, ia, ja, xadj, adjncy, adjncy_len, result);
}

void build_permuted_graph_p4(int32_t n, const int32_t* ia, const int32_t* ja, const int32_t* iperm, int32_t* xadj,
                             int32_t* adjncy) {
  build_permuted(n, ia, ja, iperm, xadj, adjncy);
}
void build_permuted_graph_p8(int32_t n, const int32_t* ia, const int32_t* ja, const int32_t* iperm, int64_t* xadj,
                             int32_t* adjncy) {
  build_permuted(n, ia, ja, iperm, xadj, adjncy);
}
void build_permuted_graph_ia8_p4(int32_t n, const int64_t* ia, const int32_t* ja, const int32_t* iperm,
                                 int32_t* xadj, int32_t* adjncy) {
  build_permuted(n, ia, ja, iperm, xadj, adjncy);
}
void build_permuted_graph_ia8(int32_t n, const int64_t* ia, const int32_t* ja, const int32_t* iperm, int64_t* xadj,
                              int32_t* adjncy) {
  build_permuted(n, ia, ja, iperm, xadj, adjncy);
}

// Compacts in place: the write position never passes the read position, because at most one entry
// is written for each one read. Lists 2,2 and 1,1 with pointers 1, 3, 5 end as 2 and 1 with
// pointers 1, 2, 3. What lies beyond the new end in adjncy is left as it was.
void remove_repeated_neighbours(int32_t n, int32_t* xadj, int32_t* adjncy) {
  if (n < 1) return;
  std::vector<int32_t> last_seen(static_cast<size_t>(n), 0);
  int32_t dst = 1;
  int32_t start = xadj[0];
  for (int32_t v = 1; v <= n; ++v) {
    // The old end is kept in a local because xadj[v] is rewritten as the next list's start; it
    // becomes the old start of that list.
    const int32_t end = xadj[v];
    xadj[v - 1] = dst;
    for (int32_t p = start; p < end; ++p) {
      const int32_t u = adjncy[p - 1];
      // Marking with the vertex number instead of a flag saves clearing last_seen between lists.
      if (last_seen[u - 1] == v) continue;
      last_seen[u - 1] = v;
      adjncy[dst - 1] = u;
      ++dst;
    }
    start = end;
  }
  xadj[n] = dst;
}

void find_etree_p4(int32_t n, const int32_t* xadj, const int32_t* adjncy, int32_t* parent) {
  etree(n, xadj, adjncy, parent);
}
void find_etree_p8(int32_t n, const int64_t* xadj, const int32_t* adjncy, int32_t* parent) {
  etree(n, xadj, adjncy, parent);
}

void postorder_etree(int32_t n, const int32_t* parent, int32_t* post) {
  if (n <= 0) return;
  std::vector<int32_t> head(static_cast<size_t>(n), 0);
  std::vector<int32_t> next(static_cast<size_t>(n), 0);
  std::vector<int32_t> stack(static_cast<size_t>(n), 0);
  for (int32_t v = 0; v < n; ++v) post[v] = 0;
  // Going down from n and inserting at the front leaves each child list in increasing order.
  for (int32_t v = n; v >= 1; --v) {
    const int32_t p = parent[v - 1];
    if (p > 0) {
      next[v - 1] = head[p - 1];
      head[p - 1] = v;
    }
  }
  int32_t k = 0;
  for (int32_t i = 1; i <= n; ++i) {
    if (parent[i - 1] >= 1) continue;
    int32_t top = 0;
    // An explicit stack is used, so a tree that is one long chain does not deepen the call stack.
    // Each vertex is pushed once, hence n slots are enough.
    stack[top++] = i;
    while (top > 0) {
      const int32_t v = stack[top - 1];
      const int32_t c = head[v - 1];
      if (c > 0) {
        // The child is taken off the list before its subtree is visited, so on return v shows its
        // next child. A vertex is written out only when its list is empty, that is after all its
        // descendants. Parents 3, 3, 0 give the order 1, 2, 3.
        head[v - 1] = next[c - 1];
        stack[top++] = c;
      } else {
        --top;
        post[k++] = v;
      }
    }
  }
}

void apply_postorder(int32_t n, int32_t* parent, int32_t* post, int32_t* perm, int32_t* iperm) {
  if (n <= 0) return;
  std::vector<int32_t> ipost(static_cast<size_t>(n));
  std::vector<int32_t> buf(static_cast<size_t>(n));
  // ipost gives the new number of an old vertex, needed to rename the parents, while post gives
  // the old vertex at a new place.
  for (int32_t k = 1; k <= n; ++k) ipost[post[k - 1] - 1] = k;
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t p = parent[post[k - 1] - 1];
    buf[k - 1] = p == 0 ? 0 : ipost[p - 1];
  }
  for (int32_t k = 0; k < n; ++k) parent[k] = buf[k];
  // Goes through a buffer because post reads perm in scattered order, and writing directly would
  // destroy values still needed. If post(1) = 2, the new perm(1) is the old perm(2).
  for (int32_t k = 1; k <= n; ++k) buf[k - 1] = perm[post[k - 1] - 1];
  for (int32_t k = 0; k < n; ++k) perm[k] = buf[k];
  for (int32_t k = 1; k <= n; ++k) {
    // post may be reset only now, as the loops above still read it. With the identity left behind,
    // a second call would change nothing.
    post[k - 1] = k;
    iperm[perm[k - 1] - 1] = k;
  }
}

void invert_permutation(int32_t n, const int32_t* perm, int32_t* iperm) {
  for (int32_t k = 1; k <= n; ++k) iperm[perm[k - 1] - 1] = k;
}

double wall_clock_seconds(int32_t start, int32_t stop) {
  const int32_t rate = 10000;
  const int32_t max = 2147483647;
  // A stop reading below the start is taken as one wrap of the clock. Intervals longer than a full
  // cycle, about 2.5 days, come out too short.
  const int32_t ticks = stop < start ? max - start + stop : stop - start;
  return static_cast<double>(ticks) / static_cast<double>(rate);
}

int32_t wall_clock_ticks() {
  // The steady clock is not moved by changes to the system time. Its origin is arbitrary, so a
  // single reading means nothing and only differences count.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const int64_t t = std::chrono::duration_cast<std::chrono::microseconds>(now).count() / 100;
  // The remainder keeps the reading within 0..2147483647, so the narrowing cannot yield a negative
  // tick.
  return static_cast<int32_t>(t % 2147483648LL);
}

}  // namespace orvex::supernodal
