// The closed formulas; the count ratio computes in single precision where
// the library always did.
#include "model/closed_formulas.h"

#include <cmath>
#include <vector>

#include "runtime/units.h"

namespace orvex::model {

// Evaluates a few closed formulas and reorders matrices indexed by pairs of factors. The variance
// factors and the count ratio are plain arithmetic on their arguments, while the 256-entry table
// takes its quadratic forms over the constant matrix below. Both reordering entry points lead to
// one template that moves rows and columns together through a work copy. No call leaves state for
// another.
const std::array<std::array<double, 8>, 8> subclass_relationships = {{
    {1, 0, 0.25, 0.25, 0.5, 0, 0.5, 0},
    {0, 1, 0.25, 0.25, 0, 0.5, 0, 0.5},
    {0.25, 0.25, 1, 0, 0.5, 0.5, 0, 0},
    {0.25, 0.25, 0, 1, 0, 0, 0.5, 0.5},
    {0.5, 0, 0.5, 0, 1, 0, 0, 0},
    {0, 0.5, 0.5, 0, 0, 1, 0, 0},
    {0.5, 0, 0, 0.5, 0, 0, 1, 0},
    {0, 0.5, 0, 0.5, 0, 0, 0, 1},
}};

// The denominators are built first and inverted together at the end. With w = 0.5 and f1, f2, c
// all 0, k is 0.75 and h is 0.25, so the factors become 2, 4/3, 4/3 and 1.
void mendelian_variance_factors(double w, double f1, double f2, double c, std::array<double, 4>& factors) {
  const double k = 1.0 - (f1 + 1.0) * (w * w);
  const double h = (f2 + 1.0) * 0.25;
  factors = {k - h + (1.0 - 2.0 * w) * c, k, 1.0 - h, 1.0};
  for (double& f : factors) f = 1.0 / f;
}

double half_root_count_ratio(int32_t n, int32_t m) {
  const float x = static_cast<float>(n);
  const float y = static_cast<float>(m);
  const float s = static_cast<float>(n + m);
  const float numerator = (2.0f * x + 9.0f) * y + (6.0f * x - 5.0f);
  const float denominator = 2.0f * ((s - 1.0f) + 3.0f * y * x);
  // Only the division and the root run in double. For n = m = 1 the terms are 12 and 8, giving
  // 0.5*sqrt(1.5), about 0.612.
  return 0.5 * std::sqrt(static_cast<double>(numerator) / static_cast<double>(denominator));
}

void subclass_inverse_variance_table(std::array<double, 256>& table) {
  const double threshold = static_cast<double>(0.9999f);
  for (int j = 0; j < 256; ++j) {
    double c[8];
    // Bit k of j switches subclass k on, with coefficient 0.5 for bits 0 to 3 and -0.25 for bits 4
    // to 7.
    for (int k = 0; k < 8; ++k) c[k] = (j >> k) & 1 ? (k < 4 ? 0.5 : -0.25) : 0.0;
    double v = 0.0;
    for (int k = 0; k < 8; ++k)
      for (int l = 0; l < 8; ++l) v += c[k] * subclass_relationships[k][l] * c[l];
    // Pattern 3 gives v = 0.5 and the entry 2. Pattern 7 gives v = 1, where the reciprocal would
    // divide by zero, so it gets 0.
    table[static_cast<size_t>(j)] = v < threshold ? 1.0 / (1.0 - v) : 0.0;
  }
}

namespace {

// Row or column position of the pair (a, b) (0-based) in each nesting.
template <class T>
void reorder(int32_t r, int32_t s, dense::MatrixRef<T> m, int32_t direction) {
  const int64_t order = static_cast<int64_t>(r) * s;
  if (r < 1 || s < 1) return;
  if (m.rows < order || m.cols < order) {
    runtime::write_list(runtime::kStdoutUnit, kSwapNestingMsgSmall, r, s, m.rows, m.cols);
    return;
  }
  // The permutation cannot be done in place, because a target cell may still hold a value to be
  // read later. Double holds float elements exactly.
  std::vector<double> work(static_cast<size_t>(order * order));
  auto first_fastest = [r](int64_t a, int64_t b) { return a + b * r; };
  auto second_fastest = [s](int64_t a, int64_t b) { return b + a * s; };
  for (int64_t a = 0; a < r; ++a)
    for (int64_t b = 0; b < s; ++b)
      for (int64_t c = 0; c < r; ++c)
        for (int64_t d = 0; d < s; ++d) {
          // With r = 2 and s = 3, the pair (1, 0) sits at 1 with the first factor fastest and at 3
          // with the second fastest. Rows and columns get the same mapping, so symmetry survives
          // and the opposite direction undoes the move.
          const int64_t from_row = direction == 0 ? first_fastest(a, b) : second_fastest(a, b);
          const int64_t from_col = direction == 0 ? first_fastest(c, d) : second_fastest(c, d);
          const int64_t to_row = direction == 0 ? second_fastest(a, b) : first_fastest(a, b);
          const int64_t to_col = direction == 0 ? second_fastest(c, d) : first_fastest(c, d);
          work[static_cast<size_t>(to_row + to_col * order)] = static_cast<double>(m(from_row, from_col));
        }
  for (int64_t j = 0; j < order; ++j)
    for (int64_t i = 0; i < order; ++i) m(i, j) = static_cast<T>(work[static_cast<size_t>(i + j * order)]);
}

}  // namespace

void swap_index_nesting(int32_t r, int32_t s, dense::MatrixRef<double> a, int32_t direction) {
  reorder(r, s, a, direction);
}

void swap_index_nesting_single(int32_t r, int32_t s, dense::MatrixRef<float> a, int32_t direction) {
  reorder(r, s, a, direction);
}

}  // namespace orvex::model
