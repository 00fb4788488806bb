// The supernode partition read from the elimination tree and the column
// counts, its check, the supernodal elimination tree, the optional split of
// wide supernodes, the sizes of the factor storage and the filling of its
// index arrays. Plain arrays in, plain arrays out; no state of their own.
// Arrays are 1-based in meaning and stored from element 0.
#pragma once

#include <cstdint>
#include <vector>

#include "supernodal/symbolic_rows.h"

namespace orvex::supernodal {

// Maximal supernodes: a supernode starting at d takes column c = d + i while
// parent(c - 1) = c and colcnt(c) + i = colcnt(d).
int32_t count_maximal_supernodes(int32_t n, const int32_t* parent, const int64_t* colcnt);
// ns, and snode(1..ns+1) when snode is given.
int32_t find_maximal_supernode(int32_t n, const int32_t* parent, const int64_t* colcnt, int32_t* snode);
// The same, and sol2snode(j) = k for the columns of supernode k when both arrays are given.
int32_t find_maximal_supernode_with_map(int32_t n, const int32_t* parent, const int64_t* colcnt, int32_t* snode,
                                        int32_t* sol2snode);

// 0 when snode(1..ns+1) strictly increases; else prints the error line and
// returns the first k with snode(k) >= snode(k+1).
int32_t check_supernodal_structure(int32_t ns, const int32_t* snode);

// The parent supernode of each supernode: the one holding the tree parent of
// its last column, 0 for a root; by bisection over the later supernodes.
void find_supernodal_etree_v1(const int32_t* parent, int32_t ns, const int32_t* snode, int32_t* snode_etree);
// The same tree by a forward scan.
void find_snode_parents(const int32_t* parent, int32_t ns, const int32_t* snode, int32_t* snode_etree);

// Size of one supernode's value block: panel-packed (b*b*m(m+1)/2, m =
// ceiling(w/b)) when it has no rows below its diagonal block and w > b,
// else r*w.
int64_t supernode_block_size(int64_t w, int64_t r, int32_t b);

struct FactorSizes {
  int64_t nLNZ = 0;    // values of the factor storage
  int64_t rowsum = 0;  // sum of the supernodes' heights
  int64_t nBSUB = 0;   // rows below the diagonal blocks
};
FactorSizes factor_storage_sizes(const int64_t* colcnt, int32_t ns, const int32_t* snode, int32_t b);

// Cuts every non-root supernode into pieces of t columns (the last one takes
// the rest). nsplit = supernodes cut, ns2 = supernodes after the cut; with
// `first` given, the ns2 + 1 first columns of the new partition.
struct PanelSplitCounts {
  int32_t nsplit = 0;
  int32_t ns2 = 0;
};
PanelSplitCounts count_panel_splits(int32_t ns, const int32_t* snode, const int32_t* snode_etree, int32_t t);
PanelSplitCounts list_panel_splits(int32_t ns, const int32_t* snode, const int32_t* snode_etree, int32_t t,
                                   int32_t* first);

// Fills EXTLNZ(1..ns+1), XBSUB(1..ns+1), BSUB(1..nBSUB) and sol2snode(1..n)
// (all sized by the caller) from the records' row lists.
void set_supernode_storage(int32_t n, const int64_t* colcnt, int32_t ns, const int32_t* snode, int64_t* EXTLNZ,
                           int64_t* XBSUB, int32_t* BSUB, int32_t* sol2snode, int32_t b,
                           const std::vector<row_index_record>& records);
// The same from the pooled row structure; BSUB's rows are appended to the
// vector (reserve its room first, so that nothing writes it twice).
void set_supernode_storage(int32_t n, const int64_t* colcnt, int32_t ns, const int32_t* snode, int64_t* EXTLNZ,
                           int64_t* XBSUB, std::vector<int32_t>& BSUB, int32_t* sol2snode, int32_t b,
                           const PooledRowStructure& rows);

}  // namespace orvex::supernodal
