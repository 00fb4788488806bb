// Small helpers around dense matrices and the numbering of genotyped
// animals: the diagonal printed or made into a matrix, and every animal of a
// pedigree table numbered with the genotyped ones first.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

// One line (F10.6) per diagonal element on the open formatted unit.
void print_diagonal_densem(int unit, const sparse::densem& matrix);
// matrix := the n x n matrix with d(1..n) on its diagonal, zeros elsewhere.
// Fewer than n values stops the run.
void diagonal_densem(int32_t n, sparse::densem& matrix, std::span<const double> d);
// numbers(k) = column 4 of row k (the genotyped position) when it is not 0,
// else base + c for the c-th such row, for the first n rows of `table`
// (n x 4 or more, column-major). A table or output shorter than n stops.
void complete_genotyped_positions(runtime::MatrixRef<const int32_t> table, int32_t n, int32_t base,
                                  std::span<int32_t> numbers);

}  // namespace orvex::genomic
