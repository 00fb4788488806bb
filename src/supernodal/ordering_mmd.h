// Multiple minimum degree ordering of a full adjacency graph, and the
// ordering hooks that hand a graph to a routine outside the minimum-degree
// kernels. Arrays are 1-based in meaning; callers pass pointers to their
// first element.
#pragma once

#include <cstdint>

namespace orvex::supernodal {

// Multiple minimum degree ordering of the graph (xadj, adjncy), both directions
// of every edge, no self entries, no repeats. adjncy is destroyed. invp/perm get
// the inverse permutation and the permutation; nofsub a bound on the compressed
// subscripts of the factor. dhead, qsize, llist, marker are n-word work arrays.
// n <= 0 returns at once without writing anything.
void genmmd_order(int32_t n, const int32_t* xadj, int32_t* adjncy, int32_t* invp, int32_t* perm, int32_t delta,
                  int32_t* dhead, int32_t* qsize, int32_t* llist, int32_t* marker, int32_t maxint, int32_t& nofsub);
// The same with the working choices given; none of them changes the results.
struct MmdTuning {
  // A node whose degree walk reads more than this many words beyond the
  // nodes it finds has its degree kept up to date from then on.
  int64_t keep_margin = 1024;
  // Neighbour lists longer than this are cleaned entry by entry instead of
  // swept after each elimination that reaches them.
  int32_t long_list = 1024;
};
void genmmd_order_tuned(int32_t n, const int32_t* xadj, int32_t* adjncy, int32_t* invp, int32_t* perm,
                        int32_t delta, int32_t* dhead, int32_t* qsize, int32_t* llist, int32_t* marker,
                        int32_t maxint, int32_t& nofsub, const MmdTuning& tuning);

}  // namespace orvex::supernodal

namespace orvex::supernodal {

// Multiple minimum degree through genmmd_order (delta absent: 0); adjncy is
// destroyed. False when a work array cannot be had.
bool order_mmd(int32_t n, const int32_t* xadj, int32_t* adjncy, int32_t* perm, int32_t* iperm,
               const int32_t* delta = nullptr, int32_t* subscript_count = nullptr);

// Nested-dissection ordering of the graph by METIS with a fixed seed.
// options (eight words, absent: zeros): word 1 zero gives METIS's defaults;
// otherwise words 2, 4, 6 and 8 set the matching, refinement, compression
// and separator-count options (zero or negative: METIS's default) and the others are
// ignored. Returns 0, 70 when METIS reports an error, 71 when the METIS
// headers are not of major version 5.
int32_t order_metis(int32_t n, const int32_t* xadj, const int32_t* adjncy, int32_t* perm, int32_t* iperm,
                    const int32_t* options = nullptr);
// The status for a METIS header of major version `major` and return code rc
// (1 is METIS's normal return).
int32_t metis_status(int major, int rc);

// Placeholders for 8-byte graphs: print their error line and return the identity.
void METIS_NodeND8(int64_t n, const int64_t* xadj, const int64_t* adjncy, int64_t* perm, int64_t* iperm);
void GENMMD8(int64_t n, const int64_t* xadj, const int64_t* adjncy, int64_t* perm, int64_t* iperm,
             const int64_t* delta, int64_t* flag = nullptr);

// The joining step of the dense-row pre-pass: the ordered remaining rows
// (iperm(1..offset) by new index) first, then the dense rows in reverse.
// Positions no row reaches are filled with the rows left over, in order, so
// the result stays a permutation within perm and iperm.
void join_dense_rows(int32_t n, const int32_t* new_index, const int32_t* dense_list, int32_t* perm, int32_t* iperm,
                     int32_t ndense, int32_t offset);

}  // namespace orvex::supernodal
