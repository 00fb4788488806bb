// The records in which sparse and dense matrices travel between the library's
// parts (hash matrix, compressed rows with 4- and 8-byte row pointers, dense
// square and packed symmetric matrices, linked lists), with their creation,
// reset, copy and element access. Indices held in the records are 1-based.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dense/matrix_ref.h"

namespace orvex::sparse {

// A row or column index as a hash slot stores it (a double); 0, the empty
// mark, for a value no index of that width can have.
inline int32_t slot_index(double v) { return std::fabs(v) < 2147483648.0 ? static_cast<int32_t>(v) : 0; }
inline int64_t slot_index64(double v) { return std::fabs(v) < 9.2e18 ? static_cast<int64_t>(v) : 0; }

// Sparse matrix as an open-addressing hash table of (row, column, value) slots.
struct sparse_hashm {
  int32_t n = 0;          // order
  int64_t size = 0;       // slots of the table
  int64_t nel = 0;        // filled slots
  int32_t status = 0;     // 0 no table, 1 hashed and usable, 2 reordered by a solver
  char storage = 'u';     // 'u' upper triangle only, 'f' both triangles
  std::vector<double> x;  // 3 x size, column-major: row, column, value of each slot; row 0 = empty

  bool allocated() const { return !x.empty(); }
  // Row, column and value of slot k (1-based).
  double& row(int64_t k) { return x[static_cast<size_t>(3 * (k - 1))]; }
  double& col(int64_t k) { return x[static_cast<size_t>(3 * (k - 1) + 1)]; }
  double& val(int64_t k) { return x[static_cast<size_t>(3 * (k - 1) + 2)]; }
  double row(int64_t k) const { return x[static_cast<size_t>(3 * (k - 1))]; }
  double col(int64_t k) const { return x[static_cast<size_t>(3 * (k - 1) + 1)]; }
  double val(int64_t k) const { return x[static_cast<size_t>(3 * (k - 1) + 2)]; }
};

// Compressed-row sparse matrix with 4-byte row pointers. ia(1) = 1, row r at
// positions ia(r)..ia(r+1)-1 (values held 1-based, vectors indexed from 0).
struct ija {
  int32_t n = 0;             // rows (order of a square matrix)
  int32_t m = 0;             // columns of a rectangular block; 0 when square
  int32_t nel = 0;           // stored elements
  bool rows_sorted = false;  // columns ascending in every row
  bool inverse = false;      // values replaced by the sparse inverse
  std::vector<int32_t> ia;   // n+1 row pointers; empty = not allocated
  std::vector<int32_t> ja;   // column of each element
  std::vector<double> a;     // value of each element
  std::string tag = "IJA4";

  bool allocated() const { return !ia.empty(); }
};

// The same with 8-byte row pointers and element count.
struct ija8 {
  int32_t n = 0;
  int32_t m = 0;
  int64_t nel = 0;
  bool rows_sorted = false;
  bool inverse = false;
  std::vector<int64_t> ia;
  std::vector<int32_t> ja;
  std::vector<double> a;
  std::string tag = "IJA8";

  bool allocated() const { return !ia.empty(); }
};

// Dense square matrix, column-major.
struct densem {
  int32_t n = 0;
  dense::Matrix<double> a;  // n x n; element (i, j) is a(i-1, j-1)
  int32_t aux1 = 0;
  int32_t aux2 = 0;

  // Element (i, j), 1-based.
  double& at(int32_t i, int32_t j) { return a(i - 1, j - 1); }
  double at(int32_t i, int32_t j) const { return a(i - 1, j - 1); }
};

// Symmetric matrix as its upper triangle packed by rows, n(n+1)/2 values.
// Positions and lengths are 8-byte, so the order is not limited to 46340.
struct dense_symm {
  int32_t n = 0;
  std::vector<double> a;
};

// One node of a row list of a sparse_ll; `next` indexes sparse_ll::nodes (-1: none).
struct SparseLlNode {
  int32_t column = 0;
  float value = 0.0f;
  int64_t next = -1;
};

// Sparse matrix as one singly linked list per row.
struct sparse_ll {
  int32_t n = 0;
  std::vector<SparseLlNode> heads;  // first node of each row; empty = not allocated
  std::vector<SparseLlNode> nodes;  // further nodes, linked by index
};

// ---- creation, reset, copy ----

// Creates or re-creates an empty hash matrix of order n (status 1). `size` is
// the slot count (rounded up to a power of two under the pair-hash rules; at
// least 2); absent, a new table gets the module's default and an existing one
// keeps its count. The table is kept (emptied) only when order and slot count
// are unchanged. `storage` starting with 'f' gives full storage, else upper.
void init_hashm(sparse_hashm& h, int32_t n, std::optional<int64_t> size = {},
                std::optional<std::string_view> storage = {});
// The same with a required 4-byte size.
void init_hashm_n(sparse_hashm& h, int32_t n, int32_t size, std::optional<std::string_view> storage = {});
// Back to the default state, table released.
void reset_hashm(sparse_hashm& h);

// Counts and flags 0, tag "IJA4"/"IJA8", arrays released.
void reset_ija(ija& A);
void reset_ija8(ija8& A);
// reset_ija / reset_ija8 when the arrays are allocated; otherwise nothing.
void clear_ija(ija& A);
void clear_ija8(ija8& A);

// n x n zeros (the array is kept when the order is unchanged); aux1, aux2 = 0.
void init_densem(densem& d, int32_t n);
// The same with the elements unset, for a caller that writes every one next:
// a large matrix is then first touched by the threads that fill it, not by a
// serial zero fill.
void init_densem_unset(densem& d, int32_t n);
// Order 0, array released; aux fields unchanged.
void reset_densem(densem& d);
// Packed zeros of order n.
void init_dense_symm(dense_symm& s, int32_t n);
void reset_dense_symm(dense_symm& s);
// Prepares n row lists (first call) or zeroes every value (same n); a changed
// order on allocated lists prints "reset in sparse_ll not yet implemented" and stops.
void reset_sparse_ll(sparse_ll& l, int32_t n);

// Deep copies.
void copy_ija(ija& target, const ija& source);
void copy_ija8(ija8& target, const ija8& source);
// copy_densem copies on the caller's team (the OpenMP default team in force).
void copy_densem(densem& target, const densem& source);
void copy_dense_symm(dense_symm& target, const dense_symm& source);

// ---- element access (indices are the caller's responsibility) ----

void add_densem(double value, int32_t i, int32_t j, densem& d);
void set_densem(double value, int32_t i, int32_t j, densem& d);
double get_densem(int32_t i, int32_t j, const densem& d);
// i <= j only: i > j stops with "Warning !!! this is an upper-triangular matrix".
void add_dense_symm(double value, int32_t i, int32_t j, dense_symm& s);
void set_dense_symm(double value, int32_t i, int32_t j, dense_symm& s);
double get_dense_symm(int32_t i, int32_t j, const dense_symm& s);
// 1-based packed position of (min(i,j), max(i,j)) in a matrix of order n.
int64_t dense_symm_position(int32_t i, int32_t j, int32_t n);
// Value stored for column j in row i (first occurrence), 0.0 when none.
double get_ija(int32_t i, int32_t j, const ija& A);
double get_ija8(int32_t i, int32_t j, const ija8& A);

// Packed length n(n+1)/2 (0 for n <= 0).
inline int64_t dense_symm_length(int32_t n) {
  return n > 0 ? static_cast<int64_t>(n) * (static_cast<int64_t>(n) + 1) / 2 : 0;
}

}  // namespace orvex::sparse
