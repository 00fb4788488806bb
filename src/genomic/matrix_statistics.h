// Five-number summaries (count, mean, minimum, maximum, sample variance) of
// the diagonal and of the off-diagonal elements of a dense relationship
// matrix, printed under the matrix's title.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "genomic/matrix_info.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

// The six lines for the n x n matrix: a blank line, " Statistic of " and the
// title, the column heads, the diagonal and off-diagonal rows (A, I14,
// 4F10.3) and a blank line. The sums run over fixed blocks of each column in
// block order, so the lines do not depend on the team; the matrix is read only.
void matrix_statistics(const sparse::densem& matrix, const matrix_info& info);
// The same lines for the sub-matrix of the rows whose flag is 0 (a negative
// flag, like a positive one, leaves its row out). Fewer flags than rows stops
// the run.
void matrix_statistics_selected(const sparse::densem& matrix, const matrix_info& info,
                                std::span<const int32_t> flags);

// The statistics the lines print.
struct MatrixSummary {
  int64_t n_diagonal = 0;
  int64_t n_off = 0;
  double mean_d = 0, min_d = 0, max_d = 0, var_d = 0;
  double mean_o = 0, min_o = 0, max_o = 0, var_o = 0;
};
// The summary of the leading n x n block of a column-major array with
// leading dimension ld, on `team` threads.
MatrixSummary summarize_matrix(const double* a, int64_t n, int64_t ld, int team);
// The six lines of a summary under `title` (trailing blanks dropped).
void print_matrix_summary(const MatrixSummary& s, std::string_view title);

namespace matrix_statistics_msg {
inline constexpr std::string_view kStatisticOf = " Statistic of ";
inline constexpr std::string_view kDiagonal = "     Diagonal      ";
inline constexpr std::string_view kOffDiagonal = "     Off-diagonal  ";
inline constexpr std::string_view kFewFlags = "matrix_statistics_selected: fewer flags than rows of the matrix:";
inline constexpr std::string_view kShortArray =
    "matrix_statistics: the array of the matrix is smaller than its order:";
}  // namespace matrix_statistics_msg

}  // namespace orvex::genomic
