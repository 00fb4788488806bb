// Multiple minimum degree ordering in a quotient graph kept in place of the
// adjacency lists, and the symbolic factorization that stores the factor's row
// subscripts compressed (columns that repeat the tail of a stored structure
// share it). Both are written with 1-based indexing over the caller's arrays.
#include "sparse/classic_ordering.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex::sparse {

using std::size_t;

namespace {

// Exact degrees of heavily connected nodes without rescanning their elements.
// A node adjacent to many elements (a sire with thousands of mates) would
// have every one of their lists walked at each degree update. Once such a
// walk costs much more than the degree it yields, the node keeps its reach
// set: its live neighbours in the elimination graph, with duplicates and
// nodes eliminated or merged since, which are dropped whenever the set is
// read. Every new element that holds the node adds its list to the set, and
// the degree is the weight of the set's live members; so it equals what the
// walk gives, and the orders stay those of the plain walk.
struct reach_cache {
  std::vector<std::vector<int32_t>> reach;  // by node; empty while not kept
  std::vector<uint8_t> kept;
  std::vector<int32_t> seen;                // stamps of the set reads; -1 for a node out of the graph
  int32_t stamp = 0;
  std::vector<int32_t> members;             // scratch: live nodes of one element
  std::vector<int32_t> walked;              // scratch: nodes a walk counted
  std::vector<size_t> compacted;            // kept node: size of its set after the last compaction

  explicit reach_cache(int32_t n)
      : reach(static_cast<size_t>(n) + 1),
        kept(static_cast<size_t>(n) + 1, 0),
        seen(static_cast<size_t>(n) + 1, 0),
        compacted(static_cast<size_t>(n) + 1, 0) {}

  int32_t next_stamp() {
    if (stamp == INT32_MAX) {
      for (int32_t& x : seen) x = x < 0 ? x : 0;
      stamp = 0;
    }
    return ++stamp;
  }

  // Drops duplicates, `self` and nodes no longer live from the set of v;
  // returns the weight of what remains.
  int64_t compact(int32_t v, const int32_t* qsize) {
    std::vector<int32_t>& r = reach[static_cast<size_t>(v)];
    const int32_t t = next_stamp();
    seen[static_cast<size_t>(v)] = t;
    int64_t weight = 0;
    size_t k = 0;
    for (int32_t u : r) {
      const int32_t mark = seen[static_cast<size_t>(u)];
      if (mark == t || mark < 0) continue;
      seen[static_cast<size_t>(u)] = t;
      r[k++] = u;
      weight += qsize[u];
    }
    r.resize(k);
    if (r.capacity() > 4 * k + 4096) r.shrink_to_fit();
    compacted[static_cast<size_t>(v)] = k;
    return weight;
  }

  // Node v leaves the graph (eliminated, or merged into another).
  void leave(int32_t v) {
    seen[static_cast<size_t>(v)] = -1;
    if (!kept[static_cast<size_t>(v)]) return;
    kept[static_cast<size_t>(v)] = 0;
    std::vector<int32_t>().swap(reach[static_cast<size_t>(v)]);
  }
};

// Restarts the tags: every mark below maxint is cleared.
void restart_tags(int32_t n, int32_t* marker, int32_t maxint) {
  for (int32_t i = 1; i <= n; ++i)
    if (marker[i] < maxint) marker[i] = 0;
}

// Eliminates mdnode: its reachable set becomes the boundary of the new element,
// the reachable nodes leave the degree lists and are merged or flagged.
void mmd_eliminate(int32_t mdnode, const int32_t* xadj, int32_t* adjncy, int32_t* dhead,
                   int32_t* dforw, int32_t* dbakw, int32_t* qsize, int32_t* llist,
                   int32_t* marker, int32_t maxint, int32_t tag, reach_cache& cache) {
  marker[mdnode] = tag;
  int32_t istrt = xadj[mdnode];
  int32_t istop = xadj[mdnode + 1] - 1;
  int32_t elmnt = 0;
  int32_t rloc = istrt;
  int32_t rlmt = istop;
  for (int32_t i = istrt; i <= istop; ++i) {
    int32_t nabor = adjncy[i];
    if (nabor == 0) break;
    if (marker[nabor] >= tag) continue;
    marker[nabor] = tag;
    if (dforw[nabor] < 0) {
      llist[nabor] = elmnt;
      elmnt = nabor;
    } else {
      adjncy[rloc] = nabor;
      ++rloc;
    }
  }
  while (elmnt > 0) {
    adjncy[rlmt] = -elmnt;
    int32_t link = elmnt;
    bool done = false;
    while (!done) {
      int32_t jstrt = xadj[link];
      int32_t jstop = xadj[link + 1] - 1;
      bool relinked = false;
      for (int32_t j = jstrt; j <= jstop; ++j) {
        int32_t node = adjncy[j];
        if (node < 0) {
          link = -node;
          relinked = true;
          break;
        }
        if (node == 0) break;
        if (marker[node] >= tag || dforw[node] < 0) continue;
        marker[node] = tag;
        while (rloc >= rlmt) {
          int32_t next = -adjncy[rlmt];
          rloc = xadj[next];
          rlmt = xadj[next + 1] - 1;
        }
        adjncy[rloc] = node;
        ++rloc;
      }
      if (!relinked) done = true;
    }
    elmnt = llist[elmnt];
  }
  if (rloc <= rlmt) adjncy[rloc] = 0;

  int32_t link = mdnode;
  bool more = true;
  while (more) {
    more = false;
    int32_t istart = xadj[link];
    int32_t iend = xadj[link + 1] - 1;
    for (int32_t i = istart; i <= iend; ++i) {
      int32_t rnode = adjncy[i];
      if (rnode < 0) {
        link = -rnode;
        more = true;
        break;
      }
      if (rnode == 0) break;
      int32_t pvnode = dbakw[rnode];
      if (pvnode != 0 && pvnode != -maxint) {
        int32_t nxnode = dforw[rnode];
        if (nxnode > 0) dbakw[nxnode] = pvnode;
        if (pvnode > 0) dforw[pvnode] = nxnode;
        if (pvnode < 0) dhead[-pvnode] = nxnode;
      }
      int32_t jstrt = xadj[rnode];
      int32_t jstop = xadj[rnode + 1] - 1;
      int32_t xqnbr = jstrt;
      for (int32_t j = jstrt; j <= jstop; ++j) {
        int32_t nabor = adjncy[j];
        if (nabor == 0) break;
        if (marker[nabor] >= tag) continue;
        adjncy[xqnbr] = nabor;
        ++xqnbr;
      }
      int32_t nqnbrs = xqnbr - jstrt;
      if (nqnbrs <= 0) {
        cache.leave(rnode);
        qsize[mdnode] += qsize[rnode];
        qsize[rnode] = 0;
        marker[rnode] = maxint;
        dforw[rnode] = -mdnode;
        dbakw[rnode] = -maxint;
      } else {
        dforw[rnode] = nqnbrs + 1;
        dbakw[rnode] = 0;
        adjncy[xqnbr] = mdnode;
        ++xqnbr;
        if (xqnbr <= jstop) adjncy[xqnbr] = 0;
      }
    }
  }
}

// Degree update of the nodes touched by the elements of one pass.
void mmd_update(int32_t ehead, int32_t n, const int32_t* xadj, const int32_t* adjncy,
                int32_t delta, int32_t& mdeg, int32_t* dhead, int32_t* dforw, int32_t* dbakw,
                int32_t* qsize, int32_t* llist, int32_t* marker, int32_t maxint, int32_t& tag,
                reach_cache& cache) {
  const int32_t mdeg0 = mdeg + delta;
  // The kept reach sets take in the lists of this pass's new elements first.
  for (int32_t e = ehead; e > 0; e = llist[e]) {
    std::vector<int32_t>& members = cache.members;
    members.clear();
    bool any_kept = false;
    for (int32_t link = e;;) {
      bool relinked = false;
      const int32_t istop = xadj[link + 1] - 1;
      for (int32_t i = xadj[link]; i <= istop; ++i) {
        const int32_t node = adjncy[i];
        if (node < 0) {
          link = -node;
          relinked = true;
          break;
        }
        if (node == 0) break;
        if (qsize[node] <= 0) continue;
        members.push_back(node);
        any_kept = any_kept || cache.kept[static_cast<size_t>(node)];
      }
      if (!relinked) break;
    }
    if (!any_kept) continue;
    for (int32_t node : members) {
      if (!cache.kept[static_cast<size_t>(node)]) continue;
      std::vector<int32_t>& r = cache.reach[static_cast<size_t>(node)];
      r.insert(r.end(), members.begin(), members.end());
      // A node left out of the degree updates for long (outmatched, or
      // updated as a two-neighbour node) must not hoard duplicates.
      if (r.size() > 2 * cache.compacted[static_cast<size_t>(node)] + 4096) cache.compact(node, qsize);
    }
  }
  int32_t elmnt = ehead;
  while (elmnt > 0) {
    int64_t mtag64 = static_cast<int64_t>(tag) + mdeg0;
    if (mtag64 >= maxint) {
      tag = 1;
      restart_tags(n, marker, maxint);
      mtag64 = static_cast<int64_t>(tag) + mdeg0;
    }
    const int32_t mtag = static_cast<int32_t>(mtag64);
    int32_t q2head = 0;
    int32_t qxhead = 0;
    int32_t deg0 = 0;
    std::vector<int32_t>& members = cache.members;
    members.clear();
    int32_t link = elmnt;
    bool more = true;
    while (more) {
      more = false;
      int32_t istrt = xadj[link];
      int32_t istop = xadj[link + 1] - 1;
      for (int32_t i = istrt; i <= istop; ++i) {
        int32_t enode = adjncy[i];
        if (enode < 0) {
          link = -enode;
          more = true;
          break;
        }
        if (enode == 0) break;
        int32_t iq2 = qsize[enode];
        if (iq2 <= 0) continue;
        deg0 += iq2;
        marker[enode] = mtag;
        members.push_back(enode);
        if (dbakw[enode] != 0) continue;
        if (dforw[enode] == 2) {
          llist[enode] = q2head;
          q2head = enode;
        } else {
          llist[enode] = qxhead;
          qxhead = enode;
        }
      }
    }

    auto insert = [&](int32_t enode, int32_t deg) {
      deg = deg - qsize[enode] + 1;
      int32_t fnode = dhead[deg];
      dforw[enode] = fnode;
      dbakw[enode] = -deg;
      if (fnode > 0) dbakw[fnode] = enode;
      dhead[deg] = enode;
      if (deg < mdeg) mdeg = deg;
    };

    // Nodes with one neighbour besides the new element.
    for (int32_t enode = q2head; enode > 0; enode = llist[enode]) {
      if (dbakw[enode] != 0) continue;
      ++tag;
      int32_t deg = deg0;
      int32_t istrt = xadj[enode];
      int32_t nabor = adjncy[istrt];
      if (nabor == elmnt) nabor = adjncy[istrt + 1];
      if (dforw[nabor] >= 0) {
        deg += qsize[nabor];
      } else {
        int32_t lk = nabor;
        bool again = true;
        while (again) {
          again = false;
          int32_t s = xadj[lk];
          int32_t e = xadj[lk + 1] - 1;
          for (int32_t i = s; i <= e; ++i) {
            int32_t node = adjncy[i];
            if (node == enode) continue;
            if (node < 0) {
              lk = -node;
              again = true;
              break;
            }
            if (node == 0) break;
            if (qsize[node] == 0) continue;
            if (marker[node] < tag) {
              marker[node] = tag;
              deg += qsize[node];
              continue;
            }
            if (dbakw[node] != 0) continue;
            if (dforw[node] == 2) {
              cache.leave(node);
              qsize[enode] += qsize[node];
              qsize[node] = 0;
              marker[node] = maxint;
              dforw[node] = -enode;
              dbakw[node] = -maxint;
            } else {
              dbakw[node] = -maxint;
            }
          }
        }
      }
      insert(enode, deg);
    }

    // The other flagged nodes.
    for (int32_t enode = qxhead; enode > 0; enode = llist[enode]) {
      if (dbakw[enode] != 0) continue;
      ++tag;
      if (cache.kept[static_cast<size_t>(enode)]) {
        // deg - qsize(enode) is the weight of the other live nodes of its reach.
        const int64_t others = cache.compact(enode, qsize);
        insert(enode, static_cast<int32_t>(others + qsize[enode]));
        continue;
      }
      int32_t deg = deg0;
      int64_t words = 0;
      std::vector<int32_t>& walked = cache.walked;
      walked.clear();
      int32_t istrt = xadj[enode];
      int32_t istop = xadj[enode + 1] - 1;
      for (int32_t i = istrt; i <= istop; ++i) {
        int32_t nabor = adjncy[i];
        if (nabor == 0) break;
        if (marker[nabor] >= tag) continue;
        marker[nabor] = tag;
        if (dforw[nabor] >= 0) {
          deg += qsize[nabor];
          walked.push_back(nabor);
          continue;
        }
        int32_t lk = nabor;
        bool again = true;
        while (again) {
          again = false;
          int32_t s = xadj[lk];
          int32_t e = xadj[lk + 1] - 1;
          words += e - s + 1;
          for (int32_t j = s; j <= e; ++j) {
            int32_t node = adjncy[j];
            if (node < 0) {
              lk = -node;
              again = true;
              break;
            }
            if (node == 0) break;
            if (marker[node] >= tag) continue;
            marker[node] = tag;
            deg += qsize[node];
            walked.push_back(node);
          }
        }
      }
      // A walk much longer than the reach it found: keep the reach from now on.
      const int64_t found = static_cast<int64_t>(walked.size() + members.size());
      if (words > 4 * found + 64) {
        std::vector<int32_t>& r = cache.reach[static_cast<size_t>(enode)];
        r.assign(members.begin(), members.end());
        r.insert(r.end(), walked.begin(), walked.end());
        cache.kept[static_cast<size_t>(enode)] = 1;
        cache.compacted[static_cast<size_t>(enode)] = r.size();
      }
      insert(enode, deg);
    }
    tag = mtag;
    elmnt = llist[elmnt];
  }
}

// Clears the work vectors (1-based) and puts every node at the head of the
// degree list of its degree, so each list runs from the highest node down.
void mmd_initialize(int32_t n, const int32_t* xadj, int32_t* dhead, int32_t* dforw, int32_t* dbakw, int32_t* qsize,
                    int32_t* llist, int32_t* marker) {
  for (int32_t node = 1; node <= n; ++node) {
    dhead[node] = 0;
    qsize[node] = 1;
    marker[node] = 0;
    llist[node] = 0;
  }
  for (int32_t node = 1; node <= n; ++node) {
    int32_t ndeg = xadj[node + 1] - xadj[node] + 1;
    int32_t fnode = dhead[ndeg];
    dforw[node] = fnode;
    dhead[ndeg] = node;
    if (fnode > 0) dbakw[fnode] = node;
    dbakw[node] = -ndeg;
  }
}

// Final numbering: merged nodes follow their principal node.
void mmd_number(int32_t n, int32_t* perm, int32_t* invp, const int32_t* qsize) {
  for (int32_t node = 1; node <= n; ++node) perm[node] = qsize[node] <= 0 ? invp[node] : -invp[node];
  for (int32_t node = 1; node <= n; ++node) {
    if (perm[node] > 0) continue;
    int32_t father = node;
    while (perm[father] <= 0) father = -perm[father];
    const int32_t root = father;
    const int32_t num = perm[root] + 1;
    invp[node] = -num;
    perm[root] = num;
    father = node;
    for (;;) {
      int32_t nextf = -perm[father];
      if (nextf <= 0) break;
      perm[father] = -root;
      father = nextf;
    }
  }
  for (int32_t node = 1; node <= n; ++node) {
    int32_t num = -invp[node];
    invp[node] = num;
    perm[num] = node;
  }
}

}  // namespace

void genmmd_order(int32_t n, const int32_t* xadj0, int32_t* adjncy0, int32_t* invp0, int32_t* perm0,
                  int32_t delta, int32_t* dhead0, int32_t* qsize0, int32_t* llist0,
                  int32_t* marker0, int32_t maxint, int32_t& nofsub) {
  if (n <= 0) return;
  // 1-based views of the caller's arrays.
  const int32_t* xadj = xadj0 - 1;
  int32_t* adjncy = adjncy0 - 1;
  int32_t* invp = invp0 - 1;
  int32_t* perm = perm0 - 1;
  int32_t* dhead = dhead0 - 1;
  int32_t* qsize = qsize0 - 1;
  int32_t* llist = llist0 - 1;
  int32_t* marker = marker0 - 1;
  int32_t* dforw = invp;
  int32_t* dbakw = perm;

  nofsub = 0;
  mmd_initialize(n, xadj, dhead, dforw, dbakw, qsize, llist, marker);

  reach_cache cache(n);
  int32_t num = 1;
  for (int32_t mdnode = dhead[1]; mdnode > 0;) {
    int32_t next = invp[mdnode];
    marker[mdnode] = maxint;
    invp[mdnode] = -num;
    ++num;
    mdnode = next;
  }
  if (num <= n) {
    int32_t tag = 1;
    dhead[1] = 0;
    int32_t mdeg = 2;
    bool finished = false;
    while (!finished) {
      while (dhead[mdeg] <= 0) ++mdeg;
      const int32_t mdlmt = mdeg + delta;
      int32_t ehead = 0;
      for (;;) {
        int32_t mdnode = dhead[mdeg];
        while (mdnode <= 0) {
          ++mdeg;
          // No degree exceeds n: a batch limit past it ends the batch
          // instead of reading beyond the degree lists.
          if (mdeg > mdlmt || mdeg > n) break;
          mdnode = dhead[mdeg];
        }
        if (mdnode <= 0) break;
        int32_t nextmd = invp[mdnode];
        dhead[mdeg] = nextmd;
        if (nextmd > 0) perm[nextmd] = -mdeg;
        invp[mdnode] = -num;
        nofsub += mdeg + qsize[mdnode] - 2;
        if (num + qsize[mdnode] > n) {
          finished = true;
          break;
        }
        ++tag;
        if (tag >= maxint) {
          tag = 1;
          restart_tags(n, marker, maxint);
        }
        cache.leave(mdnode);
        mmd_eliminate(mdnode, xadj, adjncy, dhead, dforw, dbakw, qsize, llist, marker, maxint, tag, cache);
        num += qsize[mdnode];
        llist[mdnode] = ehead;
        ehead = mdnode;
        if (delta < 0) break;
      }
      if (finished) break;
      if (num > n) break;
      mmd_update(ehead, n, xadj, adjncy, delta, mdeg, dhead, dforw, dbakw, qsize, llist, marker,
                 maxint, tag, cache);
    }
  }
  mmd_number(n, perm, invp, qsize);
}

void symbolic_factor(int32_t n, const int32_t* xadj0, const int32_t* adjncy0, const int32_t* perm0,
                     const int32_t* invp0, int32_t* xlnz0, int32_t& maxlnz, int32_t* xnzsub0,
                     int32_t* nzsub0, int32_t& maxsub, int32_t* rchlnk0, int32_t* mrglnk0,
                     int32_t* marker0, int32_t& flag) {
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
      if (mrkflg == 0 && mrgk != 0 && mrglnk[mrgk] == 0) {
        xnzsub[k] = xnzsub[mrgk] + 1;
        knz = xlnz[mrgk + 1] - (xlnz[mrgk] + 1);
        stored = true;
      }
      if (!stored) {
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
        if (knz == lmax) stored = true;
      }
      if (!stored) {
        bool reuse = false;
        if (nzbeg <= nzend) {
          int32_t i = rchlnk[k];
          int32_t found = 0;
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
      if (knz > 1) {
        int32_t p = nzsub[xnzsub[k]];
        mrglnk[k] = mrglnk[p];
        mrglnk[p] = k;
      }
    }
    xlnz[k + 1] = xlnz[k] + knz;
  }
  maxlnz = xlnz[n] - 1;
  maxsub = xnzsub[n];
  xnzsub[n + 1] = xnzsub[n];
  flag = 0;
}

void qorda_adjacency(int32_t n, const int32_t* ia0, const int32_t* ja0, int32_t* xadj0,
                     int32_t* adjncy0, int32_t* degree0) {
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
      if (degree[j] == i) continue;
      degree[j] = i;
      adjncy[out++] = j;
    }
  }
  xadj[n + 1] = out;
}

}  // namespace orvex::sparse
