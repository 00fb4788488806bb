// The helpers print and build through the storage routines and the run-time
// formats; nothing is kept between calls.
#include "genomic/diagonal_utilities.h"

#include <algorithm>

#include "runtime/units.h"

namespace orvex::genomic {

void print_diagonal_densem(int unit, const sparse::densem& matrix) {
  // The smallest of the order and the array's two extents bounds the loop, so an array smaller
  // than its order prints fewer lines instead of being read outside its extents.
  const int32_t n = std::min<int64_t>({matrix.n, matrix.a.rows(), matrix.a.cols()});
  for (int32_t i = 1; i <= n; ++i) runtime::write_fmt(unit, "(F10.6)", matrix.at(i, i));
}

void diagonal_densem(int32_t n, sparse::densem& matrix, std::span<const double> d) {
  // This test comes before the reset, so a refused call stops with the matrix still as it was. An
  // n of 0 or less needs no values and gives order 0.
  if (n > 0 && d.size() < static_cast<size_t>(n))
    runtime::stop_with_list(
        "diagonal_densem: fewer diagonal values than the order:", static_cast<int64_t>(d.size()), n);
  sparse::reset_densem(matrix);
  sparse::init_densem(matrix, n > 0 ? n : 0);
  for (int32_t i = 1; i <= n; ++i) matrix.at(i, i) = d[static_cast<size_t>(i - 1)];
}

void complete_genotyped_positions(runtime::MatrixRef<const int32_t> table, int32_t n, int32_t base,
                                  std::span<int32_t> numbers) {
  if (n <= 0) return;
  if (table.rows < n || table.cols < 4 || numbers.size() < static_cast<size_t>(n))
    runtime::stop_with_list("complete_genotyped_positions: the table or the numbers are shorter than", n,
                            table.rows, table.cols, static_cast<int64_t>(numbers.size()));
  int32_t c = 0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t p = table(k, 3);
    // c moves only on rows whose column 4 is 0: with base 2, the values 0, 2, 0, 1 become 3, 2, 4,
    // 1.
    numbers[static_cast<size_t>(k)] = p != 0 ? p : base + ++c;
  }
}

}  // namespace orvex::genomic
