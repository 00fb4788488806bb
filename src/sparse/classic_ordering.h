// Fill-reducing ordering (multiple minimum degree) and the compressed-subscript
// symbolic factorization of the classic sparse package. Arrays are 1-based in
// meaning; callers pass pointers to their first element.
#pragma once

#include <cstdint>

#include "supernodal/ordering_mmd.h"

namespace orvex::sparse {

// Multiple minimum degree ordering (genmmd_order): see supernodal/ordering_mmd.h.
using supernodal::genmmd_order;

// Quotient minimum degree ordering (one node and its indistinguishable nodes
// at a time) of the same graph; same outputs as genmmd_order. deg, marker,
// rchset, nbrhd, qsize, qlink are n-word work arrays. n <= 0 only sets nofsub 0.
void genqmd_order(int32_t n, const int32_t* xadj, int32_t* adjncy, int32_t* perm, int32_t* invp, int32_t* deg,
                  int32_t* marker, int32_t* rchset, int32_t* nbrhd, int32_t* qsize, int32_t* qlink,
                  int32_t& nofsub);

// Compressed-subscript structure of the factor under (perm, invp). maxsub is in
// the capacity of nzsub and out the number stored. flag 1: capacity too small.
// rchlnk, mrglnk, marker are n-word work arrays. n < 1: zero counts.
void symbolic_factor(int32_t n, const int32_t* xadj, const int32_t* adjncy, const int32_t* perm,
                     const int32_t* invp, int32_t* xlnz, int32_t& maxlnz, int32_t* xnzsub, int32_t* nzsub,
                     int32_t& maxsub, int32_t* rchlnk, int32_t* mrglnk, int32_t* marker, int32_t& flag);

// Full adjacency (both directions, no diagonal) of an upper-triangle matrix in
// compressed rows. Elements with a column outside 1..n, on the diagonal, or
// repeating an edge already listed are skipped. degree is an n-word counter
// array. xadj gets n+1 pointers; adjncy needs room for 2*nze words.
void qorda_adjacency(int32_t n, const int32_t* ia, const int32_t* ja, int32_t* xadj, int32_t* adjncy,
                     int32_t* degree);

}  // namespace orvex::sparse
