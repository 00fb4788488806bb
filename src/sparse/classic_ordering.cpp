// The symbolic factorization that stores the factor's row subscripts
// compressed (columns that repeat the tail of a stored structure share it),
// written with 1-based indexing over the caller's arrays. The multiple minimum
// degree ordering lives with the supernodal orderings.
#include "sparse/classic_ordering.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex::sparse {

using std::size_t;

// Builds the structure of each column k from its own neighbours and from the earlier columns whose
// first off-diagonal row is k. The structure grows as a sorted linked list in rchlnk, starting at
// k and ended by n + 1, and is written to nzsub only when no stored run can be shared. The graph
// must list both directions of each edge without repeats, since a repeated neighbour would be
// counted twice in knz.
void symbolic_factor(int32_t n, const int32_t* xadj0, const int32_t* adjncy0, const int32_t* perm0,
                     const int32_t* invp0, int32_t* xlnz0, int32_t& maxlnz, int32_t* xnzsub0, int32_t* nzsub0,
                     int32_t& maxsub, int32_t* rchlnk0, int32_t* mrglnk0, int32_t* marker0, int32_t& flag) {
  flag = 0;
  if (n < 1) {
    maxlnz = 0;
    maxsub = 0;
    xlnz0[0] = 1;
    return;
  }
  const int32_t* xadj = xadj0 - 1;
  const int32_t* adjncy = adjncy0 - 1;
  const int32_t* perm = perm0 - 1;
  const int32_t* invp = invp0 - 1;
  int32_t* xlnz = xlnz0 - 1;
  int32_t* xnzsub = xnzsub0 - 1;
  int32_t* nzsub = nzsub0 - 1;
  int32_t* rchlnk = rchlnk0 - 1;
  int32_t* mrglnk = mrglnk0 - 1;
  int32_t* marker = marker0 - 1;

  int32_t nzbeg = 1;
  int32_t nzend = 0;
  xlnz[1] = 1;
  for (int32_t k = 1; k <= n; ++k) {
    mrglnk[k] = 0;
    marker[k] = 0;
  }
  for (int32_t k = 1; k <= n; ++k) {
    int32_t knz = 0;
    const int32_t mrgk = mrglnk[k];
    int32_t mrkflg = 0;
    // Columns sharing a marker descend from the same stored structure; a neighbour with another
    // marker rules out the shortcut below.
    marker[k] = mrgk != 0 ? marker[mrgk] : k;
    xnzsub[k] = nzend;
    const int32_t node = perm[k];
    int32_t jstrt = xadj[node];
    int32_t jstop = xadj[node + 1] - 1;
    if (jstrt <= jstop) {
      rchlnk[k] = n + 1;
      for (int32_t j = jstrt; j <= jstop; ++j) {
        int32_t nabor = invp[adjncy[j]];
        if (nabor <= k) continue;
        int32_t rchm = k;
        int32_t m;
        do {
          m = rchm;
          rchm = rchlnk[m];
        } while (rchm <= nabor);
        ++knz;
        rchlnk[m] = nabor;
        rchlnk[nabor] = rchm;
        if (marker[nabor] != marker[k]) mrkflg = 1;
      }
      int32_t lmax = 0;
      bool stored = false;
      // With a single column to merge and no neighbour outside its structure, column k has that
      // column's structure less its first row, so the start moves by one and the count drops by
      // one.
      if (mrkflg == 0 && mrgk != 0 && mrglnk[mrgk] == 0) {
        xnzsub[k] = xnzsub[mrgk] + 1;
        knz = xlnz[mrgk + 1] - (xlnz[mrgk] + 1);
        stored = true;
      }
      if (!stored) {
        // Merges the columns chained to k. Both lists ascend, so the search goes on from the last
        // position reached. The longest contributor is remembered in lmax and xnzsub.
        for (int32_t i = mrglnk[k]; i != 0; i = mrglnk[i]) {
          int32_t inz = xlnz[i + 1] - (xlnz[i] + 1);
          int32_t s = xnzsub[i] + 1;
          int32_t e = xnzsub[i] + inz;
          if (inz > lmax) {
            lmax = inz;
            xnzsub[k] = s;
          }
          int32_t rchm = k;
          for (int32_t j = s; j <= e; ++j) {
            int32_t nabor = nzsub[j];
            int32_t m;
            do {
              m = rchm;
              rchm = rchlnk[m];
            } while (rchm < nabor);
            if (rchm == nabor) continue;
            ++knz;
            rchlnk[m] = nabor;
            rchlnk[nabor] = rchm;
            rchm = nabor;
          }
        }
        // If the union is no longer than its longest contributor, the two are equal and that
        // stored run is shared.
        if (knz == lmax) stored = true;
      }
      if (!stored) {
        bool reuse = false;
        if (nzbeg <= nzend) {
          int32_t i = rchlnk[k];
          int32_t found = 0;
          // Looks for the new structure in the last stored run. With 5 7 9 stored, the structure 7
          // 9 is shared from the second entry. The structure 7 9 12 matches to the end without
          // being complete, so nzend steps back and the run becomes 5 7 9 12; columns already
          // pointing at 7 still read the same values.
          for (int32_t p = nzbeg; p <= nzend; ++p) {
            if (nzsub[p] < i) continue;
            if (nzsub[p] == i) found = p;
            break;
          }
          if (found != 0) {
            xnzsub[k] = found;
            bool mismatch = false;
            for (int32_t j = found; j <= nzend; ++j) {
              if (nzsub[j] != i) {
                mismatch = true;
                break;
              }
              i = rchlnk[i];
              if (i > n) {
                reuse = true;
                break;
              }
            }
            if (!reuse && !mismatch) nzend = found - 1;
          }
        }
        if (!reuse) {
          nzbeg = nzend + 1;
          // The sum is taken in 64 bits so that it cannot overflow before the comparison with the
          // capacity.
          if (static_cast<int64_t>(nzend) + knz > maxsub) {
            flag = 1;
            return;
          }
          nzend += knz;
          int32_t i = k;
          for (int32_t j = nzbeg; j <= nzend; ++j) {
            i = rchlnk[i];
            nzsub[j] = i;
            marker[i] = k;
          }
          xnzsub[k] = nzbeg;
          marker[k] = k;
        }
      }
      // Chains k to its first off-diagonal row p, where its structure will be merged. A column
      // with one off-diagonal has nothing below p to pass on.
      if (knz > 1) {
        int32_t p = nzsub[xnzsub[k]];
        mrglnk[k] = mrglnk[p];
        mrglnk[p] = k;
      }
    }
    xlnz[k + 1] = xlnz[k] + knz;
  }
  // The last column has no off-diagonals, so xlnz[n] already marks the end.
  maxlnz = xlnz[n] - 1;
  maxsub = xnzsub[n];
  xnzsub[n + 1] = xnzsub[n];
  flag = 0;
}

// Counts both ends of each edge, turns the counts into pointers, fills the lists, and then removes
// repeats in place. On return degree holds leftover marks, not degrees.
void qorda_adjacency(int32_t n, const int32_t* ia0, const int32_t* ja0, int32_t* xadj0, int32_t* adjncy0,
                     int32_t* degree0) {
  int32_t* xadj = xadj0 - 1;
  if (n <= 0) {
    xadj[1] = 1;
    return;
  }
  const int32_t* ia = ia0 - 1;
  const int32_t* ja = ja0 - 1;
  int32_t* adjncy = adjncy0 - 1;
  int32_t* degree = degree0 - 1;
  auto usable = [n](int32_t i, int32_t j) { return j >= 1 && j <= n && j != i; };
  for (int32_t i = 1; i <= n; ++i) degree[i] = 0;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t k = ia[i]; k < ia[i + 1]; ++k) {
      int32_t j = ja[k];
      if (!usable(i, j)) continue;
      ++degree[i];
      ++degree[j];
    }
  xadj[1] = 1;
  for (int32_t i = 1; i <= n; ++i) xadj[i + 1] = xadj[i] + degree[i];
  for (int32_t i = 1; i <= n; ++i) degree[i] = 0;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t k = ia[i]; k < ia[i + 1]; ++k) {
      int32_t j = ja[k];
      if (!usable(i, j)) continue;
      adjncy[xadj[i] + degree[i]++] = j;
      adjncy[xadj[j] + degree[j]++] = i;
    }
  // A repeated edge would break the degree bookkeeping of the ordering: keep
  // the first copy of every neighbour, packing the lists to the front.
  for (int32_t i = 1; i <= n; ++i) degree[i] = 0;
  int32_t out = 1;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t s = xadj[i];
    const int32_t e = xadj[i + 1];
    xadj[i] = out;
    for (int32_t k = s; k < e; ++k) {
      int32_t j = adjncy[k];
      // degree[j] == i means that j was already kept for node i. Packing in place works because
      // out never passes k, and s and e are read before xadj[i] is overwritten. An edge 1-2 given
      // twice first yields xadj 1, 3, 5 and ends as 1, 2, 3.
      if (degree[j] == i) continue;
      degree[j] = i;
      adjncy[out++] = j;
    }
  }
  xadj[n + 1] = out;
}

}  // namespace orvex::sparse
