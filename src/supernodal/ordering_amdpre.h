// Dense-row pre-pass: sets aside the rows whose degree is large against the
// square root of the order, orders the others by approximate minimum degree
// on the graph they form among themselves, and places the set-aside rows
// last. Arrays hold 1-based values stored from element 0.
#pragma once

#include <cstdint>

namespace orvex::supernodal {

// Orders the matrix (ia, ja) whose full graph (xadj, adjncy) is given; both
// graph arrays are consumed. factor scales the threshold factor * sqrt(n)
// (1.0 when absent); ndense receives the number of rows set aside; at
// |verbosity| >= 3 the reduced graph's statistics are printed; width 8
// selects the 8-byte kernel. False when a work array cannot be had (perm and
// iperm are then not usable).
bool order_amdpre(int32_t n, const int32_t* ia, const int32_t* ja, int32_t* xadj, int32_t* adjncy, int32_t* perm,
                  int32_t* iperm, const double* factor = nullptr, int32_t* ndense = nullptr,
                  const int32_t* verbosity = nullptr, const int32_t* width = nullptr);

// Builds the graph of the rows whose new index is positive over xadj and adjncy.
void build_reduced_graph_amdpre(int32_t n, const int32_t* ia, const int32_t* ja, const int32_t* new_index,
                                int32_t* xadj, int32_t* adjncy);

// The older pre-pass, not offered: prints its two lines and orders nothing.
void order_amdpre_original(int32_t n, const int32_t* xadj, const int32_t* adjncy, int32_t* perm, int32_t* iperm);

// Detection and reduction alone, on the caller's arrays: new_index (n),
// dense_list (rows set aside, in detection order).
void reduce_dense_rows_p4(int32_t n, const int32_t* ia, const int32_t* ja, int32_t* xadj, int32_t* adjncy,
                          int32_t* new_index, int32_t* dense_list, const double* factor = nullptr,
                          int32_t* ndense = nullptr, int32_t* nsparse = nullptr,
                          const int32_t* verbosity = nullptr);
void reduce_dense_rows_p8(int32_t n, const int32_t* ia, const int32_t* ja, int64_t* xadj, int32_t* adjncy,
                          int32_t* new_index, int32_t* dense_list, const double* factor = nullptr,
                          int32_t* ndense = nullptr, int32_t* nsparse = nullptr,
                          const int32_t* verbosity = nullptr);

// The dense threshold factor * sqrt(n), truncated and kept within 0..n.
int32_t dense_row_threshold(int32_t n, double factor);

}  // namespace orvex::supernodal
