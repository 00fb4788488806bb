// The first half of the symbolic factorization: the elimination tree of the
// permuted matrix, its upper structure with sorted rows, and the row
// structure of every column of the factor L with its column count. The row
// structure is compressed: a column whose rows are a tail of an earlier
// column's rows stores only a reference into that column's list.
//
// Every routine is generic over the width of the input's row pointers (ia):
// 4-byte or 8-byte. Row and column numbers are 4-byte, sizes 8-byte. Arrays
// are 1-based in meaning and stored from element 0.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/big_alloc.h"

namespace orvex::supernodal {

// One column's row list in the compressed structure. A column whose list is a
// tail of column `ref_column`'s list stores only the reference: its rows are
// row_list(ref_offset .. nrows(ref_column)) of that column. References are
// never chained: a referenced column always owns its list.
struct row_index_record {
  int32_t nrows = 0;              // rows in the column's list, the diagonal included
  int32_t ref_column = 0;         // 0 when the column owns its list
  int32_t ref_offset = 0;         // where the rows begin in the referenced list (1-based)
  std::vector<int32_t> row_list;  // present only when ref_column = 0
};

// Column j's rows (1-based j) as a pointer to nrows entries; works for an own
// list and for a reference.
const int32_t* column_rows(const std::vector<row_index_record>& records, int32_t j);

// The elimination tree of the matrix (upper triangle ia/ja, caller's
// numbering) permuted by iperm: parent(j) > j in the new numbering, 0 for a
// root. Returns 0, or 1 when the graph cannot be allocated (parent untouched).
// With struct_ptr and struct_ind given it also reads the graph's upper
// structure off the same graph: row v holds its neighbours above v, rows
// ascending, no diagonal (an entry stored twice stays twice) - the rows that
// the row structure of L needs, without a second pass over the input.
template <class IA>
int32_t find_tree(int32_t n, const IA* ia, const int32_t* ja, const int32_t* iperm, int32_t* parent,
                  std::vector<int64_t>* struct_ptr = nullptr, std::vector<int32_t>* struct_ind = nullptr);

// The upper structure of the permuted matrix: row min(p, q) holds max(p, q)
// for every stored entry; an input row without entries supplies its diagonal.
// struct_ptr gets n + 1 entries, struct_ind its entries (scan order unless
// `sort`).
template <class IA>
void find_permuted_structure2(int32_t n, const IA* ia, const int32_t* ja, const int32_t* iperm,
                              std::vector<int64_t>& struct_ptr, std::vector<int32_t>& struct_ind,
                              bool sort = false);

// Sorts every row of a compressed-row structure increasingly, in place
// (equal entries stay).
void sort_matrix_indices(int32_t n, const std::vector<int64_t>& struct_ptr, std::vector<int32_t>& struct_ind);

// The row structure of L from the sorted permuted structure and the tree:
// every record filled (colcnt(j) = nrows(j)), nown = the columns that own
// their list, nstored = the total length of those lists.
void find_row_indices_compressed(int32_t n, const std::vector<int64_t>& struct_ptr,
                                 const std::vector<int32_t>& struct_ind, const int32_t* parent, int64_t* colcnt,
                                 std::vector<row_index_record>& records, int32_t& nown, int64_t& nstored);

// The same row structure held in a pool of a few large blocks instead of one
// list per record: the columns that own a list have it in the pool, in
// column order, each list in one piece; column j's rows (colcnt(j) of them)
// begin at first[j - 1], for a column stored by reference inside its
// master's list. The columns that own a list, their count and total length
// are those of find_row_indices_compressed.
struct PooledRowStructure {
  std::vector<runtime::UnsetVector<int32_t>> blocks;
  runtime::UnsetVector<const int32_t*> first;
  int32_t nown = 0;
  int64_t nstored = 0;
  const int32_t* rows(int32_t j) const { return first[static_cast<size_t>(j) - 1]; }
  void release() {
    std::vector<runtime::UnsetVector<int32_t>>().swap(blocks);
    runtime::UnsetVector<const int32_t*>().swap(first);
  }
};

// The permuted structure straight from the input in one counting pass and a
// fill: row r holds every column above r (no diagonal; an entry stored twice
// stays twice), each row sorted increasingly. struct_ptr: n + 1 entries from 1.
template <class IA>
void find_sorted_upper_structure(int32_t n, const IA* ia, const int32_t* ja, const int32_t* iperm,
                                 runtime::UnsetVector<int64_t>& struct_ptr,
                                 runtime::UnsetVector<int32_t>& struct_ind);

// The elimination tree and the pooled row structure of L together, from the
// sorted structure above: a column's parent is the first row below its
// diagonal, so the tree comes with the lists. parent and colcnt: n entries.
// Throws std::bad_alloc when its storage cannot be had.
void find_row_structure_pooled(int32_t n, const runtime::UnsetVector<int64_t>& struct_ptr,
                               const runtime::UnsetVector<int32_t>& struct_ind, int32_t* parent, int64_t* colcnt,
                               PooledRowStructure& rows);

// Stores column j's list (count entries) in record j: by reference to the
// chain's master when the list is that master's tail, else as its own copy.
// Returns 1 when an own list was stored, 0 for a reference.
int32_t store_row_index_list(std::vector<row_index_record>& records, int32_t j, int32_t count, const int32_t* list);
// Always an own list; returns 1.
int32_t store_row_index_list_plain(std::vector<row_index_record>& records, int32_t j, int32_t count,
                                   const int32_t* list);

// Merges the sorted items (those >= start) into the sorted linked list that
// begins at start; links(x) is the element after x, n + 1 ends the list.
void merge_into_row_links(int32_t count, const int32_t* items, int32_t start, int32_t* links);

// Empties every record (counts 0, no lists); the array stays.
void release_row_index_records(std::vector<row_index_record>& records);

// The two summary lines (compressed and uncompressed totals) on standard
// output; the per-column listing too when `listing`.
void print_row_index_statistics(const std::vector<row_index_record>& records, bool listing);
// The two summary lines from their totals: the lengths of the own lists and
// of all lists.
void print_row_index_totals(int64_t compressed, int64_t uncompressed);

}  // namespace orvex::supernodal
