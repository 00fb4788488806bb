// Row-by-row printing of dense matrices and eigenvalue lists through the
// run-time formatted writer.
#include "dense/matrix_print.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "dense/symm_storage.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace orvex::dense {
namespace {

using orvex::runtime::kStdoutUnit;

// The caller's format as a 40-character work string (blank padding does not
// change a format's meaning, so it is not kept).
std::string work_format(std::optional<std::string_view> fmt, std::string_view fallback) {
  std::string w(fmt ? *fmt : fallback);
  // The cut happens before parsing, so a closing parenthesis beyond the 40th character is lost.
  if (w.size() > static_cast<size_t>(kPrintFormatWidth)) w.resize(static_cast<size_t>(kPrintFormatWidth));
  while (!w.empty() && w.back() == ' ') w.pop_back();
  return w;
}

// Shared body of the four full-matrix printers. It writes the title, parses the format once, then
// sends each row as a separate write, returning the first nonzero status.
template <class T>
int print_full(std::string_view routine, MatrixRef<const T> a, std::optional<std::string_view> title,
               std::optional<std::string_view> fmt, std::optional<int> unit, std::string_view fallback) {
  // Extra columns are allowed and left unprinted, since the leading n x n block is what gets
  // written.
  if (a.cols < a.rows) stop_bad_argument(routine, "the matrix has fewer columns than rows");
  int status = 0;
  if (title) {
    status = unit ? runtime::write_fmt(*unit, "(A)", *title) : runtime::write_list(kStdoutUnit, *title);
    if (status != 0) return status;
  }
  const int64_t n = a.rows;
  // Tested after the title, so an empty matrix still prints its title, and its format is not
  // parsed.
  if (n < 1) return 0;
  const std::string text = work_format(fmt, fallback);
  std::optional<runtime::Format> format;
  try {
    // Parsing ahead of the loop makes a bad format stop the program before the first row, though
    // after the title.
    format.emplace(text);
  } catch (const std::invalid_argument& e) {
    stop_bad_argument(routine, "bad format " + text + " (" + e.what() + ")");
  }
  const int out = unit ? *unit : kStdoutUnit;
  std::vector<T> row(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    // The elements of a row are not adjacent in column-major storage, so they are gathered into a
    // contiguous buffer that is reused for each row.
    for (int64_t j = 0; j < n; ++j) row[static_cast<size_t>(j)] = a(i, j);
    try {
      // A format can parse and still not fit the type of the values; that shows up here, at the
      // write, and stops the program as well.
      status = runtime::write_formatted(out, *format, runtime::out_items(row));
    } catch (const std::invalid_argument& e) {
      stop_bad_argument(routine, "format " + text + " does not suit the values (" + e.what() + ")");
    }
    // Rows already written stay in the output when a later one fails.
    if (status != 0) return status;
  }
  return 0;
}

// Expands a packed triangle into a full symmetric matrix, so that the packed printers can share
// the full-matrix path.
template <class T>
Matrix<T> unpack_for_print(std::span<const T> packed) {
  // The order follows from the length: the loops below use n(n+1)/2 values, so 6 values make a
  // matrix of order 3.
  const int64_t n = packed_order(static_cast<int64_t>(packed.size()));
  Matrix<T> w(n, n);
  int64_t p = 0;
  // The packed values run along the rows of the upper triangle. For n = 3 they go to (0,0), (0,1),
  // (0,2), (1,1), (1,2), (2,2), each mirrored below the diagonal.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i; j < n; ++j, ++p) {
      w(i, j) = packed[static_cast<size_t>(p)];
      w(j, i) = packed[static_cast<size_t>(p)];
    }
  return w;
}

}  // namespace

int print_matrix_i4(MatrixRef<const int32_t> a, std::optional<std::string_view> title,
                    std::optional<std::string_view> fmt, std::optional<int> unit) {
  return print_full<int32_t>("print_matrix_i4", a, title, fmt, unit, kIntegerRowFormat);
}
int print_matrix_i8(MatrixRef<const int64_t> a, std::optional<std::string_view> title,
                    std::optional<std::string_view> fmt, std::optional<int> unit) {
  return print_full<int64_t>("print_matrix_i8", a, title, fmt, unit, kIntegerRowFormat);
}
int print_matrix_r4(MatrixRef<const float> a, std::optional<std::string_view> title,
                    std::optional<std::string_view> fmt, std::optional<int> unit) {
  return print_full<float>("print_matrix_r4", a, title, fmt, unit, kRealRowFormat);
}
int print_matrix_r8(MatrixRef<const double> a, std::optional<std::string_view> title,
                    std::optional<std::string_view> fmt, std::optional<int> unit) {
  return print_full<double>("print_matrix_r8", a, title, fmt, unit, kRealRowFormat);
}
int print_packed_r4(std::span<const float> packed, std::optional<std::string_view> title,
                    std::optional<std::string_view> fmt, std::optional<int> unit) {
  const Matrix<float> w = unpack_for_print<float>(packed);
  // The expanded copy lives until the print returns, so the view passed on stays valid.
  return print_matrix_r4(w.ref(), title, fmt, unit);
}
int print_packed_r8(std::span<const double> packed, std::optional<std::string_view> title,
                    std::optional<std::string_view> fmt, std::optional<int> unit) {
  const Matrix<double> w = unpack_for_print<double>(packed);
  return print_matrix_r8(w.ref(), title, fmt, unit);
}

int print_eigenvalues(VectorRef<const double> v) {
  constexpr int64_t kPerLine = 9;
  // Starts a new group every nine values: 20 values give lines of 9, 9 and 2. The min in the inner
  // loop ends the last group at the vector's end.
  for (int64_t first = 0; first < v.size; first += kPerLine) {
    std::vector<double> group;
    for (int64_t i = first; i < std::min(v.size, first + kPerLine); ++i) group.push_back(v[i]);
    // The format has room for 100 values, so the grouping sets the line breaks, not the format.
    const int status = runtime::write_fmt(kStdoutUnit, "(100G13.5)", group);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace orvex::dense
