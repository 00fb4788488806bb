// The symbolic factorization step of the solver: from an ordered state and
// the matrix pattern it finds the elimination tree, the row structure of the
// factor, the supernodes, the panel size, the optional split of wide
// supernodes and the layout of the factor storage (status 20). Three roads
// lead there: the compressed row structure (the step the driver runs, for
// 4- and 8-byte row pointers), full per-column row lists, and a post-ordered
// run on a shared subscript pool. Every failure releases the state arrays the
// call created, so the step can be run again without a reset.
#pragma once

#include <cstdint>
#include <vector>

#include "supernodal/symbolic_rows.h"

namespace orvex::supernodal {

// The symbolic step on the state. status: 0, 1 (storage), 3 (not ordered),
// 4 (n or nnz differ from the ordered matrix, or a panel size or split
// threshold below 1), 90 (size overflow), 91 (invalid input).
void vurl_symbolic(int32_t n, const int32_t* ia, const int32_t* ja, int32_t& status,
                   const int32_t* verbosity = nullptr);
void vurl_symbolic_ia8(int32_t n, const int64_t* ia, const int32_t* ja, int32_t& status,
                       const int32_t* verbosity = nullptr);

// The same results from full row lists (no messages but the size report).
void vurl_symbolic_uncompressed(int32_t n, const int32_t* ia, const int32_t* ja, int32_t& status,
                                const int32_t* verbosity = nullptr);

// The same kind of results after post-ordering the state's ordering along its
// elimination tree (the state's perm and iperm change on success only); the
// row subscripts come from a shared pool. Failed storage of the factor gives 4.
void vurl_symbolic_postordered(int32_t n, const int32_t* ia, const int32_t* ja, int32_t& status,
                               const int32_t* verbosity = nullptr);

// Full row lists: every record owns its sorted list (diagonal first);
// colcnt(j) = its length. struct_ptr/struct_ind: the sorted permuted
// structure. Prints its progress and closing lines when |verbosity| > 2.
void find_row_indices(int32_t n, const std::vector<int64_t>& struct_ptr, const std::vector<int32_t>& struct_ind,
                      const int32_t* parent, int64_t* colcnt, std::vector<row_index_record>& records,
                      const int32_t* verbosity = nullptr);

// Empties every record and frees the array.
void release_row_index_array(std::vector<row_index_record>& records);

// Storage layout wanted from find_compressed_subscripts (all arrays sized by
// the caller; 1-based contents from element 0).
struct CompressedSubscriptLayout {
  int32_t ns = 0;
  const int32_t* snode = nullptr;
  int64_t* EXTLNZ = nullptr;
  int64_t* XBSUB = nullptr;
  int32_t* BSUB = nullptr;
  int32_t* sol2snode = nullptr;
  int32_t b = 1;
};

// Column counts and row subscripts of L from a full graph (each neighbour
// once) held in one shared pool. pool_size < 1 on entry: the pool starts at
// max(100, P, 10 P), P = xadj(n+1). Returns pool_size = the positions in use.
// With a layout it also fills sol2snode, BSUB, XBSUB and EXTLNZ. Returns 1
// when its work arrays cannot be had (nothing written), else 0.
int32_t find_compressed_subscripts(int32_t n, const int32_t* xadj, const int32_t* adjncy, int64_t& pool_size,
                                   int64_t* colcnt, const CompressedSubscriptLayout* layout = nullptr);

// nLNZ, the height sum and nBSUB of a partition from the column counts.
struct FactorSizesFromCounts {
  int64_t nLNZ = 0;
  int64_t height_sum = 0;
  int64_t nBSUB = 0;
};
FactorSizesFromCounts factor_storage_sizes_from_counts(int32_t n, const int64_t* colcnt, int32_t ns,
                                                       const int32_t* snode, const int32_t* snode_etree, int32_t b);

// Stand-alone initialiser of one panel-packed block's bookkeeping: copies the
// three lengths, flag = -1 when npan >= 1 else 0, diag(1..len_b) = the
// relative diagonal positions of columns 0..len_b-1 for npan panels of p
// columns (zeros when npan < 1), and zeroes list_b, list_c and list_a.
void init_panel_positions(int32_t len_a, int32_t len_b, int32_t npan, int32_t p, int32_t len_c, int32_t& flag,
                          int32_t& copy_c, int32_t& copy_a, int32_t& copy_b, int32_t* diag, int32_t* list_b,
                          int64_t* list_c, int64_t* list_a);

// Test hook: the symbolic steps count their allocations, and the fail_at-th
// one (from 1; 0: none) fails as if memory had run out.
struct SymbolicAllocationFaults {
  int64_t fail_at = 0;
  int64_t count = 0;
};
SymbolicAllocationFaults& symbolic_faults_state();
void reset_symbolic_faults_state();

}  // namespace orvex::supernodal
