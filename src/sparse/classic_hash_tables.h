// Routines on the element table of a hash matrix (rows: row index, column
// index, value, all reals; a row entry of exactly 0 is an empty slot): the
// conversion to compressed rows, packing of the filled slots to the front and
// sorting of the first slots by chosen key rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvex::sparse {

// Compressed rows (ia: n+1, ja/a: capacity m) from the filled slots of x
// (3 rows per slot). Slots with a row or column outside 1..n are erased from
// the table and reported on one line. Stops the program when m is too small.
void hashia(std::span<double> x, int32_t size, int32_t n, std::vector<int32_t>& ia, std::vector<int32_t>& ja,
            std::vector<double>& a, int32_t m);

// Moves the nel filled slots into columns 1..nel (rows values per column),
// clearing the columns they leave. Refuses (returns 1) when the table holds
// fewer filled slots than nel.
int pack_hash_table(std::span<double> x, int64_t size, int64_t rows, int64_t nel);
int pack_hash_table_i4(std::span<double> x, int32_t size, int32_t rows, int32_t nel);

// Sorts columns 1..nel of x (`rows` reals per column) ascending by the key
// rows (1-based), each key truncated to an integer; moves m rows per column.
void sort_real_columns_by_keys(std::span<double> x, int64_t size, int64_t rows, int64_t nel, int64_t m,
                               std::span<const int32_t> keys, int32_t nkeys);
void sort_real_columns_by_keys_i4(std::span<double> x, int32_t size, int32_t rows, int32_t nel, int32_t m,
                                  std::span<const int32_t> keys, int32_t nkeys);

}  // namespace orvex::sparse
