// Conversions between full and packed symmetric storage and the shared stops of
// the dense symmetric routines.
#include "dense/symm_storage.h"

#include <cmath>
#include <string>
#include <utility>

#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::dense {

// Swapping to i <= j maps both triangles to one position. The product i*(i-3) is even for any i,
// so the division is exact. For n = 4, element (2, 3) gives 1*4 - (-1) + 1 = 6: row 1 fills
// positions 1 to 4 and (2, 2) is 5.
int64_t packed_index(int64_t i, int64_t j, int64_t n) {
  if (i > j) std::swap(i, j);
  return (i - 1) * n - i * (i - 3) / 2 + (j - i);
}

int64_t packed_length(int64_t n) { return n <= 0 ? 0 : n * (n + 1) / 2; }

int64_t packed_order(int64_t len) {
  // Solves n(n+1)/2 = len for n and rounds down: len = 10 gives (9 - 1)/2 = 4, while len = 9 gives
  // about 3.77, so 3.
  if (len <= 0) return 0;
  // The floating-point estimate can be one off for huge lengths; settle it exactly.
  auto n = static_cast<int64_t>((std::sqrt(8.0 * static_cast<double>(len) + 1.0) - 1.0) / 2.0);
  if (n < 0) n = 0;
  while (n > 0 && packed_length(n) > len) --n;
  while (packed_length(n + 1) <= len) ++n;
  return n;
}

namespace {

template <class T>
void check_shapes(std::string_view routine, int64_t plen, const MatrixRef<T>& full) {
  if (full.cols < full.rows) stop_bad_argument(routine, "the matrix has fewer columns than rows");
  if (plen < packed_length(full.rows)) stop_bad_argument(routine, "the packed array is shorter than n(n+1)/2");
}

template <class T>
void to_full(std::string_view routine, std::span<const T> packed, MatrixRef<T> full) {
  check_shapes(routine, static_cast<int64_t>(packed.size()), full);
  // The clearing covers all columns, so those beyond the leading n x n block end as zero.
  for (int64_t j = 0; j < full.cols; ++j)
    for (int64_t i = 0; i < full.rows; ++i) full(i, j) = T(0);
  const int64_t n = full.rows;
  // p advances along the upper triangle by rows, the same order as in to_packed. For n = 3,
  // packed[4] fills (1, 2) and (2, 1).
  int64_t p = 0;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i; j < n; ++j, ++p) {
      full(i, j) = packed[static_cast<size_t>(p)];
      full(j, i) = packed[static_cast<size_t>(p)];
    }
}

template <class T>
void to_packed(std::string_view routine, MatrixRef<const T> full, std::span<T> packed) {
  check_shapes(routine, static_cast<int64_t>(packed.size()), full);
  const int64_t n = full.rows;
  int64_t p = 0;
  // The element is read as (j, i), below the diagonal, so differing values above it are ignored.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i; j < n; ++j, ++p) packed[static_cast<size_t>(p)] = full(j, i);
}

}  // namespace

void packed_to_full_r4(std::span<const float> packed, MatrixRef<float> full) {
  to_full<float>("packed_to_full_r4", packed, full);
}
void packed_to_full_r8(std::span<const double> packed, MatrixRef<double> full) {
  to_full<double>("packed_to_full_r8", packed, full);
}
void full_to_packed_r4(MatrixRef<const float> full, std::span<float> packed) {
  to_packed<float>("full_to_packed_r4", full, packed);
}
void full_to_packed_r8(MatrixRef<const double> full, std::span<double> packed) {
  to_packed<double>("full_to_packed_r8", full, packed);
}

void stop_not_semipositive(int64_t row) {
  runtime::write_line(runtime::kStdoutUnit,
                      std::string(kNotSemipositiveText) + runtime::fmt("(I12)", static_cast<long long>(row)));
  runtime::fatal_stop();
}

// Does not return, so callers such as check_shapes go straight on to code that relies on the
// tested condition.
void stop_bad_argument(std::string_view routine, std::string_view what) {
  runtime::stop_with_list("ERROR: " + std::string(routine) + ": " + std::string(what));
}

}  // namespace orvex::dense
