/*
 * Takes a full adjacency graph through threshold, detection, reduction, kernel and join. Detection
 * fills new_index and dense_list; if it sets rows aside, the smaller graph is rebuilt from the
 * matrix pattern over the caller's xadj and adjncy, and otherwise those arrays pass on unchanged.
 * The degree kernel then orders what is left in its own numbering, and the dense rows are joined
 * to that result at the end. The detection and reduction steps are also offered alone, in both row
 * pointer widths, through thin wrappers over the same templates.
 */
#include "supernodal/ordering_amdpre.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "supernodal/ordering_amd.h"
#include "supernodal/ordering_mmd.h"

namespace orvex::supernodal {
namespace {

// Detection of the dense rows (largest current degree first, buckets last
// in, first out) and the renumbering of the others. Returns ndense.
template <typename XA>
int32_t detect_dense_rows(int32_t n, const XA* xadj, const int32_t* adjncy, int32_t t, int32_t* new_index,
                          int32_t* dense_list) {
  const size_t nn = static_cast<size_t>(n);
  std::vector<int64_t> degree(nn);
  std::vector<int32_t> bucket(nn + 1, 0), link(nn, 0);
  std::vector<char> dense(nn, 0);
  bool any = false;
  for (int32_t i = 1; i <= n; ++i) {
    const int64_t d = static_cast<int64_t>(xadj[i]) - static_cast<int64_t>(xadj[i - 1]);
    degree[i - 1] = d;
    if (d > t) {
      // A row listing a neighbour twice may have more than n entries: it
      // goes to the top bucket.
      const auto b = static_cast<size_t>(std::min<int64_t>(d, n));
      // Each bucket is a linked list headed in bucket and chained through link, with 0 as its end.
      // Only rows above t enter one, so rows of low degree cost nothing in the search below.
      link[i - 1] = bucket[b];
      bucket[b] = i;
      any = true;
    }
  }
  int32_t ndense = 0;
  if (any) {
    // Buckets are visited downwards, and a row is only ever moved to a bucket below the current
    // one, so no moved row is missed. With t equal to n the loop does not run and no row is set
    // aside.
    for (int32_t m = n; m >= t + 1 && m >= 1; --m) {
      while (bucket[m] != 0) {
        const int32_t p = bucket[m];
        bucket[m] = link[p - 1];
        // The bucket holds the degree at filing time, which may have fallen since. With t = 3, a
        // row filed under 10 whose degree is now 7 is refiled in bucket 7; if it is now 3 it is
        // dropped for good, because degrees never rise here.
        const int64_t d = degree[p - 1];
        if (d < t + 1) continue;
        if (d < m) {
          link[p - 1] = bucket[static_cast<size_t>(d)];
          bucket[static_cast<size_t>(d)] = p;
          continue;
        }
        dense[p - 1] = 1;
        dense_list[ndense++] = p;
        // Removing p takes one from a neighbour for each time p's list names it, so repeated
        // entries are taken off as often as they were counted. Rows already removed may be lowered
        // too, but their degree is not read again.
        for (int64_t k = xadj[p - 1]; k < static_cast<int64_t>(xadj[p]); ++k) --degree[adjncy[k - 1] - 1];
      }
    }
  }
  int32_t next = 0;
  // The rows that stay keep their relative order and are numbered without gaps, and 0 marks a
  // dense row. With n = 5 and row 3 dense the result is 1, 2, 0, 3, 4. build_reduced relies on
  // this increasing order.
  for (int32_t i = 1; i <= n; ++i) new_index[i - 1] = dense[i - 1] ? 0 : ++next;
  return ndense;
}

// Reads only the matrix pattern (ia, ja), never the old graph, which is why it can write over xadj
// and adjncy in place. One pass counts, a second fills; both must skip the same entries, or the
// lists would overlap or leave holes. Column numbers must lie in 1..n, as they index new_index
// unchecked.
template <typename XA>
void build_reduced(int32_t n, const int32_t* ia, const int32_t* ja, const int32_t* new_index, XA* xadj,
                   int32_t* adjncy) {
  std::vector<XA> cnt(static_cast<size_t>(n), 0);
  for (int32_t j = 1; j <= n; ++j) {
    const int32_t f = new_index[j - 1];
    if (f <= 0) continue;
    for (int32_t k = ia[j - 1]; k < ia[j]; ++k) {
      const int32_t g = new_index[ja[k - 1] - 1];
      if (g > 0 && g != f) {
        ++cnt[std::min(f, g) - 1];
        ++cnt[std::max(f, g) - 1];
      }
    }
  }
  xadj[0] = 1;
  for (int32_t j = 1; j <= n; ++j) {
    const int32_t f = new_index[j - 1];
    if (f <= 0) continue;
    // Works in row order only because new indices increase with j: xadj[f - 1] is already final
    // when row f is reached. The counter is then cleared to serve as the fill offset of list f.
    xadj[f] = xadj[f - 1] + cnt[f - 1];
    cnt[f - 1] = 0;
  }
  for (int32_t j = 1; j <= n; ++j) {
    const int32_t f = new_index[j - 1];
    if (f <= 0) continue;
    for (int32_t k = ia[j - 1]; k < ia[j]; ++k) {
      const int32_t g = new_index[ja[k - 1] - 1];
      if (g > 0 && g != f) {
        const int32_t lo = std::min(f, g);
        const int32_t hi = std::max(f, g);
        // Start and offset are added and 1 is taken off, since xadj holds 1-based positions while
        // adjncy is stored from element 0.
        adjncy[xadj[lo - 1] + cnt[lo - 1] - 1] = hi;
        ++cnt[lo - 1];
        adjncy[xadj[hi - 1] + cnt[hi - 1] - 1] = lo;
        ++cnt[hi - 1];
      }
    }
  }
}

void print_statistic(const char* label, int64_t value) {
  runtime::write_line(runtime::kStdoutUnit, runtime::fmt("(A,I10)", std::string(label), value));
}

// The graph must already be in xadj and adjncy, because the degrees are read from it. When no row
// is dense both stay as they were and new_index is the identity.
template <typename XA>
void reduce_dense_rows(int32_t n, const int32_t* ia, const int32_t* ja, XA* xadj, int32_t* adjncy,
                       int32_t* new_index, int32_t* dense_list, const double* factor, int32_t* ndense,
                       int32_t* nsparse, const int32_t* verbosity) {
  const int32_t t = dense_row_threshold(n, factor != nullptr ? *factor : 1.0);
  const int32_t nd = detect_dense_rows(n, xadj, adjncy, t, new_index, dense_list);
  if (nd >= 1) {
    build_reduced(n, ia, ja, new_index, xadj, adjncy);
    if (verbosity != nullptr && std::abs(*verbosity) >= 3)
      runtime::write_line(runtime::kStdoutUnit, "found a reduced graph");
  }
  if (ndense != nullptr) *ndense = nd;
  if (nsparse != nullptr) *nsparse = n - nd;
}

}  // namespace

int32_t dense_row_threshold(int32_t n, double factor) {
  // For n = 100 and factor 1.0 this gives 10, so a row needs at least 11 entries to be a
  // candidate.
  const double t = factor * std::sqrt(static_cast<double>(n));
  // A negative or huge factor would index outside the degree buckets.
  if (!(t > 0.0)) return 0;
  if (t >= static_cast<double>(n)) return n;
  return static_cast<int32_t>(t);
}

void build_reduced_graph_amdpre(int32_t n, const int32_t* ia, const int32_t* ja, const int32_t* new_index,
                                int32_t* xadj, int32_t* adjncy) {
  build_reduced(n, ia, ja, new_index, xadj, adjncy);
}

void order_amdpre_original(int32_t, const int32_t*, const int32_t*, int32_t*, int32_t*) {
  runtime::write_line(runtime::kStdoutUnit, "original amdpre:");
  runtime::write_line(runtime::kStdoutUnit, "Not supported in this version.");
}

void reduce_dense_rows_p4(int32_t n, const int32_t* ia, const int32_t* ja, int32_t* xadj, int32_t* adjncy,
                          int32_t* new_index, int32_t* dense_list, const double* factor, int32_t* ndense,
                          int32_t* nsparse, const int32_t* verbosity) {
  reduce_dense_rows(n, ia, ja, xadj, adjncy, new_index, dense_list, factor, ndense, nsparse, verbosity);
}

void reduce_dense_rows_p8(int32_t n, const int32_t* ia, const int32_t* ja, int64_t* xadj, int32_t* adjncy,
                          int32_t* new_index, int32_t* dense_list, const double* factor, int32_t* ndense,
                          int32_t* nsparse, const int32_t* verbosity) {
  reduce_dense_rows(n, ia, ja, xadj, adjncy, new_index, dense_list, factor, ndense, nsparse, verbosity);
}

bool order_amdpre(int32_t n, const int32_t* ia, const int32_t* ja, int32_t* xadj, int32_t* adjncy, int32_t* perm,
                  int32_t* iperm, const double* factor, int32_t* ndense, const int32_t* verbosity,
                  const int32_t* width) {
  const bool verbose = verbosity != nullptr && std::abs(*verbosity) >= 3;
  const bool wide = width != nullptr && *width == 8;
  const size_t nn = static_cast<size_t>(std::max(n, 0));
  std::vector<int32_t> new_index, dense_list;
  try {
    new_index.resize(nn);
    dense_list.resize(nn);
  } catch (const std::bad_alloc&) {
    return false;
  }
  int32_t nd = 0;
  int32_t nsparse = n;
  reduce_dense_rows(n, ia, ja, xadj, adjncy, new_index.data(), dense_list.data(), factor, &nd, &nsparse, verbosity);
  const int32_t nr = nd >= 1 ? nsparse : n;
  if (nr >= 1) {
    // The last row pointer is one past the final entry, which is the first free workspace position
    // the kernel expects.
    const int64_t pfree = xadj[nr];
    const int64_t nnz = pfree - 1;
    // A quarter of extra room, but at least the pfree + 2n the kernel demands. With nr = 10, pfree
    // = 101 gives max(126, 121) = 126, while pfree = 21 gives max(26, 41) = 41.
    const int64_t iwlen =
        std::max(static_cast<int64_t>(1.25 * static_cast<double>(pfree)), pfree + 2 * int64_t{nr});
    if (verbose) {
      runtime::write_line(runtime::kStdoutUnit,
                          wide ? "Statistics for reduced graph: int(8)" : "Statistics for reduced graph: int(4)");
      print_statistic("ndense  = ", nd);
      print_statistic("nsparse = ", nsparse);
      print_statistic("n       = ", nr);
      print_statistic("nnz     = ", nnz);
      print_statistic("pfree   = ", pfree);
      print_statistic("iwlen   = ", wide ? iwlen : static_cast<int64_t>(static_cast<int32_t>(iwlen)));
    }
    const size_t r = static_cast<size_t>(nr);
    try {
      if (!wide) {
        std::vector<int32_t> len(r), work(static_cast<size_t>(iwlen)), nv(r), deg(r), head(r), next(r), mark(r);
        // Lengths must be taken before the call, since the kernel overwrites xadj as its list
        // starts.
        for (int32_t i = 0; i < nr; ++i) len[i] = xadj[i + 1] - xadj[i];
        std::copy(adjncy, adjncy + nnz, work.begin());
        int32_t pf = static_cast<int32_t>(pfree);
        int32_t ncmp = 0;
        // iperm and perm stand in for elem_count and prev, whose exit contents are the
        // vertex-to-position and position-to-vertex maps, so nothing has to be copied back.
        amd4_kernel(nr, static_cast<int32_t>(iwlen), xadj, pf, len.data(), work.data(), nv.data(), iperm, perm,
                    ncmp, deg.data(), head.data(), next.data(), mark.data());
      } else {
        std::vector<int64_t> pe(r + 1), len(r), work(static_cast<size_t>(iwlen)), nv(r), elen(r), last(r), deg(r),
            head(r), next(r), mark(r);
        for (size_t i = 0; i <= r; ++i) pe[i] = xadj[i];
        for (size_t i = 0; i < r; ++i) len[i] = pe[i + 1] - pe[i];
        std::copy(adjncy, adjncy + nnz, work.begin());
        int64_t pf = pfree;
        int64_t ncmp = 0;
        amd8_kernel(nr, iwlen, pe.data(), pf, len.data(), work.data(), nv.data(), elen.data(), last.data(), ncmp,
                    deg.data(), head.data(), next.data(), mark.data());
        // The values are positions and vertices in 1..nr, so narrowing them to 4 bytes loses
        // nothing.
        for (size_t k = 0; k < r; ++k) {
          perm[k] = static_cast<int32_t>(last[k]);
          iperm[k] = static_cast<int32_t>(elen[k]);
        }
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // Up to here perm and iperm speak of reduced numbers 1..nsparse; new_index and dense_list supply
  // the link back to the original rows. If every row was dense the kernel was skipped and only
  // this step sets the order.
  if (nd >= 1) join_dense_rows(n, new_index.data(), dense_list.data(), perm, iperm, nd, nsparse);
  if (ndense != nullptr) *ndense = nd;
  return true;
}

}  // namespace orvex::supernodal
