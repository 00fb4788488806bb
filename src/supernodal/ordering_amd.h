// Approximate minimum degree ordering of a full adjacency graph (both
// triangles, no diagonal): drivers that take the graph as built by
// ordering_graph.h, and the kernels that work in one integer workspace
// holding the quotient graph. Every array stores 1-based values from element
// 0. The 4-byte and 8-byte members do the same work in their widths.
#pragma once

#include <cstdint>

namespace orvex::supernodal {

// Orders the graph (xadj, adjncy): perm(k) is the vertex at position k and
// iperm(v) the position of vertex v. xadj is overwritten (it serves as the
// kernel's list starts); adjncy is not changed. False when the workspace
// cannot be had (perm and iperm are then not written).
bool order_amd4(int32_t n, int32_t* xadj, const int32_t* adjncy, int32_t* perm, int32_t* iperm);
bool order_amd8(int32_t n, int64_t* xadj, const int32_t* adjncy, int32_t* perm, int32_t* iperm);

// The kernels. work(1..pfree-1) holds the lists, list_start/list_len locate
// vertex i's list; iwlen >= pfree + 2n. On exit elem_count is the
// vertex-to-position map, prev the position-to-vertex map, list_start the
// negated parent (element) of every absorbed vertex, pfree the workspace peak.
void amd4_kernel(int32_t n, int32_t iwlen, int32_t* list_start, int32_t& pfree, int32_t* list_len, int32_t* work,
                 int32_t* sv_size, int32_t* elem_count, int32_t* prev, int32_t& compress_count, int32_t* degree,
                 int32_t* head, int32_t* next, int32_t* mark);
void amd8_kernel(int64_t n, int64_t iwlen, int64_t* list_start, int64_t& pfree, int64_t* list_len, int64_t* work,
                 int64_t* sv_size, int64_t* elem_count, int64_t* prev, int64_t& compress_count, int64_t* degree,
                 int64_t* head, int64_t* next, int64_t* mark);

// The same kernels with every list of at least long_list entries (the 64
// longest of them) kept outside the workspace, as the drivers run them: the
// same exit arrays, faster on graphs with a few very long lists. They
// allocate the room for those lists themselves.
void amd4_kernel_long_lists(int32_t long_list, int32_t n, int32_t iwlen, int32_t* list_start, int32_t& pfree,
                            int32_t* list_len, int32_t* work, int32_t* sv_size, int32_t* elem_count, int32_t* prev,
                            int32_t& compress_count, int32_t* degree, int32_t* head, int32_t* next, int32_t* mark);
void amd8_kernel_long_lists(int64_t long_list, int64_t n, int64_t iwlen, int64_t* list_start, int64_t& pfree,
                            int64_t* list_len, int64_t* work, int64_t* sv_size, int64_t* elem_count, int64_t* prev,
                            int64_t& compress_count, int64_t* degree, int64_t* head, int64_t* next, int64_t* mark);

// Approximate minimum fill: the same elimination with the pivot of smallest
// approximate fill score, kept in 2n score buckets (head: 2n+2 entries from
// index 0). The scores are 64-bit in both widths.
bool order_amf4(int32_t n, int32_t* xadj, const int32_t* adjncy, int32_t* perm, int32_t* iperm);
bool order_amf8(int32_t n, int64_t* xadj, const int32_t* adjncy, int32_t* perm, int32_t* iperm);
void amf4_kernel(int32_t n, int32_t bucket_count, int32_t iwlen, int32_t* list_start, int32_t& pfree,
                 int32_t* list_len, int32_t* work, int32_t* sv_size, int32_t* elem_count, int32_t* prev,
                 int32_t& compress_count, int32_t* degree, int64_t* fill_score, int32_t* next, int32_t* mark,
                 int32_t* head);
void amf8_kernel(int64_t n, int64_t bucket_count, int64_t iwlen, int64_t* list_start, int64_t& pfree,
                 int64_t* list_len, int64_t* work, int64_t* sv_size, int64_t* elem_count, int64_t* prev,
                 int64_t& compress_count, int64_t* degree, int64_t* fill_score, int64_t* next, int64_t* mark,
                 int64_t* head);

// Quasi-dense approximate minimum degree: vertices whose size plus degree
// reach a threshold wait in a dense list (head(n)) outside the degree
// updates; quasi-dense ones come back with exact degrees when only dense
// vertices are left, fully dense ones are eliminated last as one block.
// The drivers run the kernels in the plain mode (sv_size(1) = -1 on entry:
// every vertex of size 1, total_count = n). With sv_size(1) >= 0 the kernels
// take sv_size as given vertex sizes summing to total_count; head and prev
// then need total_count entries, and positions are renumbered 1..n in order.
bool order_qamd4(int32_t n, int32_t* xadj, const int32_t* adjncy, int32_t* perm, int32_t* iperm);
bool order_qamd8(int32_t n, int64_t* xadj, const int32_t* adjncy, int32_t* perm, int32_t* iperm);
void qamd4_kernel(int32_t total_count, int32_t dense_variant, int32_t threshold_in, int32_t* dense_count, int32_t n,
                  int32_t iwlen, int32_t* list_start, int32_t& pfree, int32_t* list_len, int32_t* work,
                  int32_t* sv_size, int32_t* elem_count, int32_t* prev, int32_t& compress_count, int32_t* degree,
                  int32_t* head, int32_t* next, int32_t* mark);
void qamd8_kernel(int64_t total_count, int64_t dense_variant, int64_t threshold_in, int64_t* dense_count, int64_t n,
                  int64_t iwlen, int64_t* list_start, int64_t& pfree, int64_t* list_len, int64_t* work,
                  int64_t* sv_size, int64_t* elem_count, int64_t* prev, int64_t& compress_count, int64_t* degree,
                  int64_t* head, int64_t* next, int64_t* mark);

}  // namespace orvex::supernodal
