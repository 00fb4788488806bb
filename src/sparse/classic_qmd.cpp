// Quotient minimum degree ordering: a threshold search picks one node of
// least degree, it is eliminated with the nodes indistinguishable from it, and
// the eliminated nodes are kept as an implicit quotient graph in the storage
// of the adjacency lists. Written with 1-based indexing over caller arrays.
#include <algorithm>

#include "sparse/classic_ordering.h"

namespace orvex::sparse {

namespace {

// Reachable set of root through eliminated nodes; nbrhd gets the eliminated
// neighbours met (marked -1), rchset the reachable nodes (marked 1).
void qmd_reachable_set(int32_t root, const int32_t* xadj, const int32_t* adjncy, const int32_t* deg,
                       int32_t* marker, int32_t& rchsze, int32_t* rchset, int32_t& nhdsze, int32_t* nbrhd) {
  // The caller must give root a nonzero marker first, or root would turn up in its own reachable
  // set. Markers set here stay set on return; clearing them is the caller's task.
  nhdsze = 0;
  rchsze = 0;
  const int32_t istrt = xadj[root];
  const int32_t istop = xadj[root + 1] - 1;
  for (int32_t i = istrt; i <= istop; ++i) {
    int32_t nabor = adjncy[i];
    // A zero ends a list that is shorter than its storage.
    if (nabor == 0) return;
    if (marker[nabor] != 0) continue;
    // deg is negative exactly for numbered nodes, so this separates nodes still in the graph from
    // eliminated ones.
    if (deg[nabor] >= 0) {
      rchset[++rchsze] = nabor;
      marker[nabor] = 1;
      continue;
    }
    marker[nabor] = -1;
    nbrhd[++nhdsze] = nabor;
    int32_t link = nabor;
    bool again = true;
    while (again) {
      again = false;
      const int32_t js = xadj[link];
      const int32_t je = xadj[link + 1] - 1;
      for (int32_t j = js; j <= je; ++j) {
        const int32_t node = adjncy[j];
        // A negative entry links to the segment of another node, where the list of this eliminated
        // node goes on.
        if (node < 0) {
          link = -node;
          again = true;
          break;
        }
        if (node == 0) break;
        if (marker[node] != 0) continue;
        rchset[++rchsze] = node;
        marker[node] = 1;
      }
    }
  }
}

// Merges the nodes that become indistinguishable through the eliminated
// neighbours nbrhd(1..nhdsze).
void qmd_merge(const int32_t* xadj, const int32_t* adjncy, int32_t* deg, int32_t* qsize, int32_t* qlink,
               int32_t* marker, int32_t deg0, int32_t nhdsze, const int32_t* nbrhd, int32_t* rchset,
               int32_t* ovrlp) {
  if (nhdsze <= 0) return;
  // Clears the marks of all eliminated neighbours, so that in the scan below a zero marker reveals
  // a neighbour outside the sets under study. The one being handled is marked -1 again.
  for (int32_t h = 1; h <= nhdsze; ++h) marker[nbrhd[h]] = 0;
  for (int32_t h = 1; h <= nhdsze; ++h) {
    int32_t root = nbrhd[h];
    marker[root] = -1;
    int32_t rchsze = 0;
    int32_t novrlp = 0;
    int32_t deg1 = 0;
    bool again = true;
    while (again) {
      again = false;
      const int32_t js = xadj[root];
      const int32_t je = xadj[root + 1] - 1;
      for (int32_t j = js; j <= je; ++j) {
        const int32_t nabor = adjncy[j];
        if (nabor < 0) {
          root = -nabor;
          again = true;
          break;
        }
        if (nabor == 0) break;
        const int32_t mark = marker[nabor];
        if (mark < 0) continue;
        // The nodes being updated come in with marker 1. A zero marker means that the node is
        // reached only through this neighbour and adds to deg1; a 1 means that it lies in both
        // sets and is a candidate for merging. Marker 2 keeps it from being listed twice.
        if (mark == 0) {
          rchset[++rchsze] = nabor;
          deg1 += qsize[nabor];
          marker[nabor] = 1;
        } else if (mark == 1) {
          ovrlp[++novrlp] = nabor;
          marker[nabor] = 2;
        }
      }
    }
    int32_t head = 0;
    int32_t mrgsze = 0;
    for (int32_t iov = 1; iov <= novrlp; ++iov) {
      const int32_t node = ovrlp[iov];
      bool distinct = false;
      for (int32_t j = xadj[node]; j < xadj[node + 1]; ++j) {
        const int32_t nabor = adjncy[j];
        // A neighbour with a zero marker lies outside both sets, so this node reaches something
        // the others do not and cannot be merged.
        if (nabor > 0 && marker[nabor] == 0) {
          distinct = true;
          break;
        }
      }
      if (distinct) {
        marker[node] = 1;
        continue;
      }
      mrgsze += qsize[node];
      marker[node] = -1;
      int32_t lnode = node;
      while (qlink[lnode] > 0) lnode = qlink[lnode];
      qlink[lnode] = head;
      head = node;
    }
    if (head > 0) {
      qsize[head] = mrgsze;
      // The head stands for the whole group. Its degree is the weight of the updated set plus the
      // weight reached only through this neighbour, less one for the node itself: 5 and 3 give 7.
      // Marker 2 tells qmd_update that this degree is final, while the other merged nodes keep -1.
      deg[head] = deg0 + deg1 - 1;
      marker[head] = 2;
    }
    marker[nbrhd[h]] = 0;
    for (int32_t r = 1; r <= rchsze; ++r) marker[rchset[r]] = 0;
  }
}

// New degrees of the nodes of list(1..nlist).
void qmd_update(const int32_t* xadj, const int32_t* adjncy, int32_t nlist, const int32_t* list, int32_t* deg,
                int32_t* qsize, int32_t* qlink, int32_t* marker, int32_t* rchset, int32_t* nbrhd) {
  if (nlist <= 0) return;
  int32_t deg0 = 0;
  int32_t nhdsze = 0;
  for (int32_t il = 1; il <= nlist; ++il) {
    const int32_t node = list[il];
    // deg0 is the weight of the whole list. These nodes can all reach each other through the node
    // just eliminated, so each of their degrees contains it.
    deg0 += qsize[node];
    for (int32_t j = xadj[node]; j < xadj[node + 1]; ++j) {
      const int32_t nabor = adjncy[j];
      if (nabor <= 0) continue;
      if (marker[nabor] != 0 || deg[nabor] >= 0) continue;
      marker[nabor] = -1;
      nbrhd[++nhdsze] = nabor;
    }
  }
  // The overlap list takes the words of nbrhd after the neighbours collected here, so the two
  // share one work array.
  if (nhdsze > 0) qmd_merge(xadj, adjncy, deg, qsize, qlink, marker, deg0, nhdsze, nbrhd, rchset, nbrhd + nhdsze);
  for (int32_t il = 1; il <= nlist; ++il) {
    const int32_t node = list[il];
    const int32_t mark = marker[node];
    // Skips nodes merged away (-1) and group heads whose degree qmd_merge has set (2).
    if (mark > 1 || mark < 0) continue;
    marker[node] = 2;
    int32_t rchsze = 0;
    int32_t nh = 0;
    qmd_reachable_set(node, xadj, adjncy, deg, marker, rchsze, rchset, nh, nbrhd);
    // The listed nodes still carry nonzero markers, so the search returned only nodes outside the
    // list; their weights are added to deg0.
    int32_t deg1 = deg0;
    for (int32_t r = 1; r <= rchsze; ++r) {
      deg1 += qsize[rchset[r]];
      marker[rchset[r]] = 0;
    }
    deg[node] = deg1 - 1;
    for (int32_t h = 1; h <= nh; ++h) marker[nbrhd[h]] = 0;
  }
}

// Stores the reachable set as the list of the eliminated root.
void qmd_quotient_transform(int32_t root, const int32_t* xadj, int32_t* adjncy, const int32_t* marker,
                            int32_t rchsze, const int32_t* rchset, const int32_t* nbrhd) {
  int32_t irch = 0;
  int32_t inhd = 0;
  int32_t node = root;
  for (;;) {
    const int32_t js = xadj[node];
    // The last word of each segment is held back for the link to the next segment or for the
    // ending zero.
    const int32_t je = xadj[node + 1] - 2;
    bool done = false;
    for (int32_t j = js; j <= je; ++j) {
      adjncy[j] = rchset[++irch];
      if (irch >= rchsze) {
        adjncy[j + 1] = 0;
        done = true;
        break;
      }
    }
    if (done) break;
    const int32_t link = adjncy[je + 1];
    if (link < 0) {
      node = -link;
      continue;
    }
    // The segment is full and has no link yet, so the list goes on in the storage of the next
    // eliminated neighbour, whose own list is no longer needed once root has the union.
    node = nbrhd[++inhd];
    adjncy[je + 1] = -node;
  }
  for (int32_t r = 1; r <= rchsze; ++r) {
    const int32_t nd = rchset[r];
    // Merged nodes are represented by their head and need no pointer to root. In the others, the
    // first neighbour with a negative marker is replaced by root, through which the whole set is
    // now reached.
    if (marker[nd] < 0) continue;
    for (int32_t j = xadj[nd]; j < xadj[nd + 1]; ++j) {
      const int32_t nabor = adjncy[j];
      if (nabor > 0 && marker[nabor] < 0) {
        adjncy[j] = root;
        break;
      }
    }
  }
}

}  // namespace

// Each round picks a node, finds its reachable set, numbers it with its merged nodes, updates the
// degrees of that set and then rewrites the quotient graph. The order matters: the update relies
// on the markers left by the search, and the transform on those left by the update. adjncy is
// overwritten, so a caller that still needs the graph must keep a copy.
void genqmd_order(int32_t n, const int32_t* xadj0, int32_t* adjncy0, int32_t* perm0, int32_t* invp0, int32_t* deg0,
                  int32_t* marker0, int32_t* rchset0, int32_t* nbrhd0, int32_t* qsize0, int32_t* qlink0,
                  int32_t& nofsub) {
  nofsub = 0;
  if (n <= 0) return;
  const int32_t* xadj = xadj0 - 1;
  int32_t* adjncy = adjncy0 - 1;
  int32_t* perm = perm0 - 1;
  int32_t* invp = invp0 - 1;
  int32_t* deg = deg0 - 1;
  int32_t* marker = marker0 - 1;
  int32_t* rchset = rchset0 - 1;
  int32_t* nbrhd = nbrhd0 - 1;
  int32_t* qsize = qsize0 - 1;
  int32_t* qlink = qlink0 - 1;
  int32_t mindeg = n;
  for (int32_t node = 1; node <= n; ++node) {
    perm[node] = node;
    invp[node] = node;
    marker[node] = 0;
    qsize[node] = 1;
    qlink[node] = 0;
    deg[node] = xadj[node + 1] - xadj[node];
    if (deg[node] < mindeg) mindeg = deg[node];
  }
  int32_t num = 0;
  int32_t search = 1;
  int32_t thresh = mindeg;
  mindeg = n;
  while (num < n) {
    search = std::max(search, num + 1);
    int32_t node = 0;
    int32_t found = 0;
    for (int32_t j = search; j <= n; ++j) {
      const int32_t cand = perm[j];
      // A negative marker here means a node merged into another; it is numbered together with its
      // head.
      if (marker[cand] < 0) continue;
      if (deg[cand] <= thresh) {
        node = cand;
        found = j;
        break;
      }
      if (deg[cand] < mindeg) mindeg = deg[cand];
    }
    // No candidate up to the end: start again from the front with the smallest degree noted as the
    // new threshold.
    if (found == 0) {
      search = 1;
      thresh = mindeg;
      mindeg = n;
      continue;
    }
    search = found;
    nofsub += deg[node];
    marker[node] = 1;
    int32_t rchsze = 0;
    int32_t nhdsze = 0;
    qmd_reachable_set(node, xadj, adjncy, deg, marker, rchsze, rchset, nhdsze, nbrhd);
    // Numbers the node and the whole chain merged into it. Each swap moves the node displaced from
    // position num to the old place of x, which keeps perm and invp inverse to each other.
    for (int32_t x = node; x > 0; x = qlink[x]) {
      ++num;
      const int32_t np = invp[x];
      const int32_t ip = perm[num];
      perm[np] = ip;
      invp[ip] = np;
      perm[num] = x;
      invp[x] = num;
      deg[x] = -1;
    }
    if (rchsze <= 0) continue;
    // rchset and nbrhd still hold the current sets, so the update gets only the words behind them
    // as work space.
    qmd_update(xadj, adjncy, rchsze, rchset, deg, qsize, qlink, marker, rchset + rchsze, nbrhd + nhdsze);
    marker[node] = 0;
    for (int32_t r = 1; r <= rchsze; ++r) {
      const int32_t inode = rchset[r];
      if (marker[inode] < 0) continue;
      marker[inode] = 0;
      const int32_t ndeg = deg[inode];
      if (ndeg < mindeg) mindeg = ndeg;
      if (ndeg > thresh) continue;
      // A degree at or below the threshold becomes the new threshold, and the old one is kept as
      // the next candidate. With threshold 5 and a new degree 3, mindeg becomes 5, thresh 3, and
      // the search moves to that node.
      mindeg = thresh;
      thresh = ndeg;
      search = invp[inode];
    }
    // Without eliminated neighbours the node's own list already describes its reachable set, so
    // nothing needs rewriting.
    if (nhdsze > 0) qmd_quotient_transform(node, xadj, adjncy, marker, rchsze, rchset, nbrhd);
  }
}

}  // namespace orvex::sparse
