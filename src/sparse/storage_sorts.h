// In-place sorts of the storage module: integer keys with a companion array,
// ranges of an integer array, and the rows of compressed-row matrices by
// column. No recursion and no heap allocation: pending ranges wait on a fixed
// stack, the smaller part always taken first.
#pragma once

#include <cstdint>
#include <span>

#include "dense/matrix_ref.h"

namespace orvex::sparse {

// Keys ascending, companion elements moving with their keys. The first n
// elements are sorted; n beyond an array's length stops the run.
void sort_int_vector(int32_t n, std::span<int32_t> key, std::span<int32_t> companion);
void sort_int_vector_w4a(int32_t n, std::span<int32_t> key, std::span<float> companion);
void sort_int_vector_w4b(int32_t n, std::span<int32_t> key, std::span<int32_t> companion);
void sort_int_vector_w8(int32_t n, std::span<int32_t> key, std::span<double> companion);
void sort_int8_vector_w4(int32_t n, std::span<int64_t> key, std::span<int32_t> companion);
void sort_int8_vector_w8(int32_t n, std::span<int64_t> key, std::span<double> companion);

// Positions first..last (1-based) of a possibly strided array; nothing when
// first >= last. The quicksort partitions ranges of more than 33 elements and
// finishes with one insertion pass.
void insertion_sort_range(int32_t first, int32_t last, dense::VectorRef<int32_t> key);
void insertion_sort_range_w4(int32_t first, int32_t last, dense::VectorRef<int32_t> key,
                             dense::VectorRef<int32_t> companion);
void quicksort_range(int32_t first, int32_t last, dense::VectorRef<int32_t> key);
void quicksort_range_w4(int32_t first, int32_t last, dense::VectorRef<int32_t> key,
                        dense::VectorRef<int32_t> companion);

// Every row of a compressed-row matrix (n rows, 1-based row pointers) sorted
// by column index, values moving with their columns.
void sort_ija_rows(int32_t n, dense::VectorRef<const int32_t> ia, dense::VectorRef<int32_t> ja,
                   dense::VectorRef<double> a);
void sort_ija_rows_w4(int32_t n, dense::VectorRef<const int32_t> ia, dense::VectorRef<int32_t> ja,
                      dense::VectorRef<float> a);
void sort_ija8_rows(int32_t n, dense::VectorRef<const int64_t> ia, dense::VectorRef<int32_t> ja,
                    dense::VectorRef<double> a);
void sort_ija8_rows_w4(int32_t n, dense::VectorRef<const int64_t> ia, dense::VectorRef<int32_t> ja,
                       dense::VectorRef<float> a);
// Column indices first replaced by newcol(old index) (1-based), then each row sorted.
void renumber_sort_ija_rows(int32_t n, dense::VectorRef<const int32_t> ia, dense::VectorRef<int32_t> ja,
                            dense::VectorRef<double> a, dense::VectorRef<const int32_t> newcol);

}  // namespace orvex::sparse
