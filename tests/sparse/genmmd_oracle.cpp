// The frozen multiple minimum degree ordering (see genmmd_oracle.h); do not
// change it: it defines the orders the package's routine must reproduce.
#include "genmmd_oracle.h"

namespace orvex::sparse::oracle {

namespace {

// Restarts the tags: every mark below maxint is cleared.
void restart_tags(int32_t n, int32_t* marker, int32_t maxint) {
  // Marks equal to maxint belong to isolated or merged nodes and must survive, or those nodes
  // would be counted again. The caller sets its own tag back to 1.
  for (int32_t i = 1; i <= n; ++i)
    if (marker[i] < maxint) marker[i] = 0;
}

// Eliminates mdnode: its reachable set becomes the boundary of the new element,
// the reachable nodes leave the degree lists and are merged or flagged.
void mmd_eliminate(int32_t mdnode, const int32_t* xadj, int32_t* adjncy, int32_t* dhead, int32_t* dforw,
                   int32_t* dbakw, int32_t* qsize, int32_t* llist, int32_t* marker, int32_t maxint, int32_t tag) {
  // Marking mdnode itself keeps it out of its own reachable set when the lists of neighbouring
  // elements, which contain it, are read below.
  marker[mdnode] = tag;
  int32_t istrt = xadj[mdnode];
  int32_t istop = xadj[mdnode + 1] - 1;
  int32_t elmnt = 0;
  int32_t rloc = istrt;
  int32_t rlmt = istop;
  // Neighbours still in the graph are packed at the front of mdnode's slots. Those already
  // eliminated (dforw < 0) are elements, chained through llist to be absorbed next.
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
    // The last slot in use links to the storage of the absorbed element, so that a reachable set
    // too long for mdnode's own slots can go on there. A negative entry means "continue at that
    // node", a zero ends the list.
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
        // Slot rlmt is reserved for the link, so writing moves on when rloc reaches it. If the
        // next storage covers slots 10 to 13, entries go to 10, 11 and 12 while 13 holds the link.
        // A one-slot storage has no room besides its link, hence a loop.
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
  // Without this zero, readers would run on into old entries or a leftover link.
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
      // dbakw holds the predecessor if positive and the negated degree for the head of a list: -4
      // means dhead[4] must be moved on. Zero and -maxint both mean that the node is in no degree
      // list, so there is nothing to unlink.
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
      // Drops neighbours now reached through mdnode, along with absorbed elements and merged
      // nodes. At least one entry goes, namely the link by which rnode was reached, so mdnode fits
      // in at the end.
      for (int32_t j = jstrt; j <= jstop; ++j) {
        int32_t nabor = adjncy[j];
        if (nabor == 0) break;
        if (marker[nabor] >= tag) continue;
        adjncy[xqnbr] = nabor;
        ++xqnbr;
      }
      int32_t nqnbrs = xqnbr - jstrt;
      // With no neighbour left outside the new element, rnode can be numbered directly after
      // mdnode. Its weight moves to mdnode and dforw keeps the negated parent for mmd_number.
      if (nqnbrs <= 0) {
        qsize[mdnode] += qsize[rnode];
        qsize[rnode] = 0;
        marker[rnode] = maxint;
        dforw[rnode] = -mdnode;
        dbakw[rnode] = -maxint;
      } else {
        // The count includes the new element, so 2 stands for one other neighbour and selects the
        // short path in mmd_update. A zero in dbakw flags the node as waiting for its new degree.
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
void mmd_update(int32_t ehead, int32_t n, const int32_t* xadj, const int32_t* adjncy, int32_t delta, int32_t& mdeg,
                int32_t* dhead, int32_t* dforw, int32_t* dbakw, int32_t* qsize, int32_t* llist, int32_t* marker,
                int32_t maxint, int32_t& tag) {
  const int32_t mdeg0 = mdeg + delta;
  int32_t elmnt = ehead;
  while (elmnt > 0) {
    // Nodes of this element are marked mtag, above the tags handed out while it is processed, so
    // they are not counted a second time on top of deg0. The sum is taken in 64 bits because
    // maxint may be 2147483647.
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
        // The node still counts in deg0, but an earlier element of this pass has already given it
        // a degree or set it aside.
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
      // deg0 includes enode's own weight, which is taken out again; the 1 matches the initial
      // lists, where a degree is the neighbour count plus one. With deg 7 and weight 2 the node
      // goes to list 6.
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
            // A mark below tag means that the node lies outside elmnt and has not been counted
            // yet. Otherwise it belongs to both elements, or was already counted for enode.
            if (marker[node] < tag) {
              marker[node] = tag;
              deg += qsize[node];
              continue;
            }
            if (dbakw[node] != 0) continue;
            // A node whose list also has just two entries touches the same two elements as enode,
            // so it is merged into it. A node with further neighbours cannot have a smaller
            // degree; it stays out of the lists until a later elimination flags it again.
            if (dforw[node] == 2) {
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
      int32_t deg = deg0;
      int32_t istrt = xadj[enode];
      int32_t istop = xadj[enode + 1] - 1;
      // elmnt itself may be walked here too, but its nodes carry mtag and add nothing beyond deg0.
      for (int32_t i = istrt; i <= istop; ++i) {
        int32_t nabor = adjncy[i];
        if (nabor == 0) break;
        if (marker[nabor] >= tag) continue;
        marker[nabor] = tag;
        if (dforw[nabor] >= 0) {
          deg += qsize[nabor];
          continue;
        }
        int32_t lk = nabor;
        bool again = true;
        while (again) {
          again = false;
          int32_t s = xadj[lk];
          int32_t e = xadj[lk + 1] - 1;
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
          }
        }
      }
      insert(enode, deg);
    }
    tag = mtag;
    elmnt = llist[elmnt];
  }
}

// Final numbering: merged nodes follow their principal node.
void mmd_number(int32_t n, int32_t* perm, int32_t* invp, const int32_t* qsize) {
  // perm turns from back links into a forest: a principal node gets its positive number, a merged
  // node the negated parent.
  for (int32_t node = 1; node <= n; ++node) perm[node] = qsize[node] <= 0 ? invp[node] : -invp[node];
  for (int32_t node = 1; node <= n; ++node) {
    if (perm[node] > 0) continue;
    int32_t father = node;
    while (perm[father] <= 0) father = -perm[father];
    const int32_t root = father;
    // Merged nodes take the numbers after their root, which the main loop left free by advancing
    // num by the whole weight. In a complete graph of 4, node 4 gets 1 and nodes 1, 2, 3 get 2, 3,
    // 4.
    const int32_t num = perm[root] + 1;
    invp[node] = -num;
    perm[root] = num;
    father = node;
    for (;;) {
      // Points the nodes on the path straight at the root, so later searches are short.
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

void genmmd_order_oracle(int32_t n, const int32_t* xadj0, int32_t* adjncy0, int32_t* invp0, int32_t* perm0,
                         int32_t delta, int32_t* dhead0, int32_t* qsize0, int32_t* llist0, int32_t* marker0,
                         int32_t maxint, int32_t& nofsub) {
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
  // The list links share storage with the results. Writing -num into invp therefore also makes
  // dforw negative, which is how an eliminated node is recognised; a successor must be read before
  // that write.
  int32_t* dforw = invp;
  int32_t* dbakw = perm;

  nofsub = 0;
  for (int32_t node = 1; node <= n; ++node) {
    dhead[node] = 0;
    qsize[node] = 1;
    marker[node] = 0;
    llist[node] = 0;
  }
  for (int32_t node = 1; node <= n; ++node) {
    // One more than the neighbour count, so isolated nodes land in list 1. Without loops or
    // repeated edges the value is at most n and fits dhead.
    int32_t ndeg = xadj[node + 1] - xadj[node] + 1;
    int32_t fnode = dhead[ndeg];
    dforw[node] = fnode;
    dhead[ndeg] = node;
    if (fnode > 0) dbakw[fnode] = node;
    dbakw[node] = -ndeg;
  }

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
        // mdeg - 1 subscripts lead outside the merged group and qsize - 1 stay inside it: degree 4
        // with weight 1 adds 3.
        nofsub += mdeg + qsize[mdnode] - 2;
        // The group of mdnode takes all the remaining numbers, so there is nothing left to
        // eliminate or update.
        if (num + qsize[mdnode] > n) {
          finished = true;
          break;
        }
        ++tag;
        if (tag >= maxint) {
          tag = 1;
          restart_tags(n, marker, maxint);
        }
        // Reached nodes leave the degree lists until mmd_update, so later picks of this batch are
        // not adjacent to mdnode and their listed degrees still hold.
        mmd_eliminate(mdnode, xadj, adjncy, dhead, dforw, dbakw, qsize, llist, marker, maxint, tag);
        num += qsize[mdnode];
        llist[mdnode] = ehead;
        ehead = mdnode;
        if (delta < 0) break;
      }
      if (finished) break;
      if (num > n) break;
      mmd_update(ehead, n, xadj, adjncy, delta, mdeg, dhead, dforw, dbakw, qsize, llist, marker, maxint, tag);
    }
  }
  mmd_number(n, perm, invp, qsize);
}

}  // namespace orvex::sparse::oracle
