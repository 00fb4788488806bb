// Team copies of dense matrices, column by column.
#include "runtime/matrix_copy.h"

#include <algorithm>

#include "runtime/big_alloc.h"
#include "runtime/threads.h"

namespace orvex::runtime {

void copy_columns(MatrixRef<const double> from, MatrixRef<double> to, int team, const char* label) {
  // Taking the smaller extents keeps both views in bounds: a 5x3 source and a 4x6 target share a
  // 4x3 block, and the rest of the target stays untouched.
  const int64_t rows = std::min(from.rows, to.rows);
  const int64_t cols = std::min(from.cols, to.cols);
  // With unit row strides each column is one unbroken run; col_stride may still exceed rows, since
  // columns are located separately.
  const bool contiguous = from.row_stride == 1 && to.row_stride == 1;
#pragma omp parallel for num_threads(team_size(team)) schedule(static)
  for (int64_t j = 0; j < cols; ++j) {
    // Exactly one thread gets column 0, so the label is noted once, from inside the team, and not
    // at all without columns.
    if (j == 0) note_team(label);
    if (contiguous) {
      const double* src = from.data + j * from.col_stride;
      std::copy(src, src + rows, to.data + j * to.col_stride);
    } else {
      for (int64_t i = 0; i < rows; ++i) to(i, j) = from(i, j);
    }
  }
}

Matrix<double> copy_on_team(MatrixRef<const double> from, int team, const char* label) {
  Matrix<double> out(from.rows, from.cols, kLeaveUnset);
  copy_columns(from, out.ref(), team, label);
  return out;
}

Matrix<double> reserved_zeros(int64_t rows, int64_t cols, int team, const char* label) {
  Matrix<double> out(rows, cols, kLeaveUnset);
  // This comes before the fill, while the pages are still untouched.
  advise_huge_pages(out.data(), static_cast<std::size_t>(rows * cols) * sizeof(double));
  double* data = out.data();
#pragma omp parallel for num_threads(team_size(team)) schedule(static)
  for (int64_t j = 0; j < cols; ++j) {
    if (j == 0) note_team(label);
    std::fill(data + j * rows, data + (j + 1) * rows, 0.0);
  }
  return out;
}

}  // namespace orvex::runtime
