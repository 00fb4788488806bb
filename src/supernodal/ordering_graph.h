// Graph routines shared by the orderings and the symbolic factorization: the
// check of the solver's compressed-row input, the full adjacency graph (both
// triangles, no diagonal, duplicates kept), the adjacency structure of the
// permuted matrix, the elimination tree, its post-order and the tick clock.
// Every array holds 1-based values and is stored from element 0. Input row
// pointers (ia) and graph row pointers (xadj) come in 4- and 8-byte widths;
// vertex numbers are always 4-byte.
#pragma once

#include <cstdint>

namespace orvex::supernodal {

// 0 when the input is usable; -1 when ia(1) != 1; -(i+1) for the first row
// pointer ia(i+1) < 1; k for the first column number ja(k) outside 1..n.
int32_t check_ija_input(int32_t n, const int32_t* ia, const int32_t* ja);
int32_t check_ija_input_ia8(int32_t n, const int64_t* ia, const int32_t* ja);

// Number of neighbour entries of the full graph: 2 per stored off-diagonal entry.
int64_t get_size_for_graph_robust(int32_t n, const int32_t* ia, const int32_t* ja);
int64_t get_size_for_graph_robust_ia8(int32_t n, const int64_t* ia, const int32_t* ja);

// Obsolete size entry: prints where to go instead and stops the program.
[[noreturn]] void get_size_for_graph(int32_t n, const int32_t* ia, const int32_t* ja);

// Full adjacency graph into xadj (n+1) and adjncy (adjncy_len entries, at
// least the graph size; all of it is cleared). Entries on the diagonal or
// with a column outside 1..n are skipped. result (optional) receives 0, or 1
// when the counting array cannot be had (xadj and adjncy are then all 0).
void build_graph_p4(int32_t n, const int32_t* ia, const int32_t* ja, int32_t* xadj, int32_t* adjncy,
                    int64_t adjncy_len, int32_t* result = nullptr);
void build_graph_p8(int32_t n, const int32_t* ia, const int32_t* ja, int64_t* xadj, int32_t* adjncy,
                    int64_t adjncy_len, int32_t* result = nullptr);
void build_graph_ia8(int32_t n, const int64_t* ia, const int32_t* ja, int64_t* xadj, int32_t* adjncy,
                     int64_t adjncy_len, int32_t* result = nullptr);

// Adjacency structure of the matrix whose vertex v is renumbered iperm(v).
void build_permuted_graph_p4(int32_t n, const int32_t* ia, const int32_t* ja, const int32_t* iperm, int32_t* xadj,
                             int32_t* adjncy);
void build_permuted_graph_p8(int32_t n, const int32_t* ia, const int32_t* ja, const int32_t* iperm, int64_t* xadj,
                             int32_t* adjncy);
void build_permuted_graph_ia8_p4(int32_t n, const int64_t* ia, const int32_t* ja, const int32_t* iperm,
                                 int32_t* xadj, int32_t* adjncy);
void build_permuted_graph_ia8(int32_t n, const int64_t* ia, const int32_t* ja, const int32_t* iperm, int64_t* xadj,
                              int32_t* adjncy);

// Drops repeated neighbours (an entry stored twice, e.g. in both triangles)
// from a full graph in place, keeping first occurrences in order; xadj is
// rewritten. Routines that require each neighbour once take this graph.
void remove_repeated_neighbours(int32_t n, int32_t* xadj, int32_t* adjncy);

// Elimination tree: parent(v) > v, or 0 for a root.
void find_etree_p4(int32_t n, const int32_t* xadj, const int32_t* adjncy, int32_t* parent);
void find_etree_p8(int32_t n, const int64_t* xadj, const int32_t* adjncy, int32_t* parent);

// Post-order: roots in increasing order, children in increasing order.
void postorder_etree(int32_t n, const int32_t* parent, int32_t* post);

// Composes (perm, iperm) with the post-order, renumbers parent into it and
// leaves post the identity.
void apply_postorder(int32_t n, int32_t* parent, int32_t* post, int32_t* perm, int32_t* iperm);

// iperm(perm(k)) = k.
void invert_permutation(int32_t n, const int32_t* perm, int32_t* iperm);

// Seconds between two readings of the 4-byte tick clock (10000 per second,
// wrapping after 2147483647).
double wall_clock_seconds(int32_t start, int32_t stop);

// A reading of that clock.
int32_t wall_clock_ticks();

}  // namespace orvex::supernodal
