// Products, forms and traces on plain compressed rows. Sums run row by row in
// storage order into one accumulator, so the twins give identical results.
#include "sparse/sparse_tools_products.h"

#include <cmath>

#include "runtime/stop.h"
#include "sparse/sparse_tools_common.h"
#include "sparse/sparse_tools_messages.h"

namespace orvex::sparse {
namespace {

// A missing stride or one below 1 counts as 1, so the divisions and remainders by the stride
// further down cannot meet a zero.
int stride_of(const std::optional<int>& s) { return s && *s >= 1 ? *s : 1; }

// Computes y = A x for a symmetric A of which each off-diagonal pair is stored once. With entries
// (1,1) = 2, (1,2) = 3, (2,2) = 4 and x = (1, 1) the result is (5, 7). Storing both (i, j) and (j,
// i) would count the pair twice.
template <class I>
std::vector<double> matmul(int n, One<const I> ia, One<const int32_t> ja, One<const double> a,
                           One<const double> x) {
  if (n != x.size()) runtime::fatal_stop(msg::kMatmulSize);
  std::vector<double> y(n > 0 ? n : 0, 0.0);
  for (int i = 1; i <= n; ++i) {
    for (int64_t k = ia(i); k <= ia(i + 1) - 1; ++k) {
      int j = ja(k);
      double v = a(k);
      if (j != i) {
        // One stored entry serves row i and, mirrored, row j. The second update may reach a row
        // the loop has not come to yet, which is why y is zeroed completely beforehand.
        y[i - 1] += v * x(j);
        y[j - 1] += x(i) * v;
      } else {
        y[i - 1] += x(i) * v;
      }
    }
  }
  return y;
}

// Computes x'Ax from the stored half: diagonal entries count once, the others twice. With the
// entries 2, 3, 4 at (1,1), (1,2), (2,2) and x = (1, 2) the sum is 2 + 12 + 16 = 30.
template <class I>
double quadform(int n, One<const I> ia, One<const int32_t> ja, One<const double> a, One<const double> x) {
  if (n != x.size()) runtime::fatal_stop(msg::kQuadformSize);
  double s = 0.0;
  for (int i = 1; i <= n; ++i) {
    for (int64_t k = ia(i); k <= ia(i + 1) - 1; ++k) {
      int j = ja(k);
      double v = a(k);
      if (j == i) {
        s += v * (x(i) * x(i));
      } else {
        // Regrouping these factors can change the last bits of the result, as floating-point
        // products are rounded step by step.
        s += v * (2.0 * x(i)) * x(j);
      }
    }
  }
  return s;
}

// Computes x'Ay for symmetric A. Each off-diagonal entry brings both x(i) y(j) and x(j) y(i):
// entries 2, 3, 4 as (1,1), (1,2), (2,2) with x = (1, 2) and y = (3, 1) give 6 + 21 + 8 = 35.
template <class I>
double bilinear(int n, One<const I> ia, One<const int32_t> ja, One<const double> a, One<const double> x,
                One<const double> y) {
  if (n != x.size() || n != y.size()) runtime::fatal_stop(msg::kBilinearSize);
  double s = 0.0;
  for (int i = 1; i <= n; ++i) {
    for (int64_t k = ia(i); k <= ia(i + 1) - 1; ++k) {
      int j = ja(k);
      double v = a(k);
      if (j == i) {
        s += v * (x(i) * y(i));
      } else {
        s += (y(j) * x(i) + x(j) * y(i)) * v;
      }
    }
  }
  return s;
}

// The remainder test of the subset checks: a positive remainder fails.
bool bad_length(int64_t len, int s) { return len % s > 0; }

// Common summation of the two subset forms; a null y selects the quadratic form. Rows run from
// row_first in steps of s, and message is the caller's own stop text for an index outside an
// array.
template <class I>
double subset_form(One<const I> ia, One<const int32_t> ja, One<const double> a, One<const double> x,
                   const One<const double>* y, int row_first, int col_first, int row_last, int col_last, int s,
                   std::string_view message) {
  // Number of rows visited: 3 to 8 with s = 2 gives (8 - 3 + 2) / 2 = 3, namely rows 3, 5 and 7.
  int64_t m = (static_cast<int64_t>(row_last) - row_first + s) / s;
  double sum = 0.0;
  auto in = [](int64_t idx, int64_t len) { return idx >= 1 && idx <= len; };
  for (int64_t r = 0; r < m; ++r) {
    int64_t i = row_first + r * s;
    if (!in(i + 1, ia.size())) runtime::fatal_stop(message);
    for (int64_t k = ia(i); k <= ia(i + 1) - 1; ++k) {
      if (!in(k, ja.size()) || !in(k, a.size())) runtime::fatal_stop(message);
      int64_t j = ja(k);
      // Entries outside the column range or between two strides are passed over. The range test
      // comes first, so the remainder is taken of a non-negative number.
      if (j < col_first || j > col_last || (j - col_first) % s != 0) continue;
      double v = a(k);
      if (!in(i, x.size()) || !in(j, x.size())) runtime::fatal_stop(message);
      if (y == nullptr) {
        sum += j == i ? x(i) * x(i) * v : x(i) * 2.0 * v * x(j);
      } else {
        if (!in(i, y->size()) || !in(j, y->size())) runtime::fatal_stop(message);
        sum += j == i ? x(i) * (*y)(i)*v : (x(i) * (*y)(j) + (*y)(i)*x(j)) * v;
      }
    }
  }
  return sum;
}

template <class I>
double quadform_subset(One<const I> ia, One<const int32_t> ja, One<const double> a, One<const double> x,
                       int row_first, int col_first, int row_last, int col_last, const std::optional<int>& stride) {
  int s = stride_of(stride);
  // The row range must be a whole number of strides: 3 to 8 with stride 2 has length 6 and passes,
  // 3 to 7 has length 5 and stops.
  if (bad_length(static_cast<int64_t>(row_last) - row_first + 1, s)) runtime::fatal_stop(msg::kQuadformSubsetSize);
  return subset_form(ia, ja, a, x, nullptr, row_first, col_first, row_last, col_last, s, msg::kQuadformSubsetSize);
}

// Range lengths are formed in 64 bits and tested before any entry is read; the same message is
// passed on for stops during the summation.
template <class I>
double bilinear_subset(One<const I> ia, One<const int32_t> ja, One<const double> a, One<const double> x,
                       One<const double> y, int row_first, int col_first, int row_last, int col_last,
                       const std::optional<int>& stride) {
  int s = stride_of(stride);
  int64_t rows = static_cast<int64_t>(row_last) - row_first + 1;
  int64_t cols = static_cast<int64_t>(col_last) - col_first + 1;
  if (bad_length(rows, s) || bad_length(cols, s) || x.size() != rows || y.size() != cols) {
    runtime::fatal_stop(msg::kBilinearSubsetSize);
  }
  return subset_form(ia, ja, a, x, &y, row_first, col_first, row_last, col_last, s, msg::kBilinearSubsetSize);
}

// Solves in place, column by column of the factor: row i of the arrays holds the diagonal first,
// then the entries below it. Once x(i) is final, its share is taken out of the later unknowns, so
// i must run upwards.
template <class I>
void forward_solve(int n, One<const I> ia, One<const int32_t> ja, One<const double> a, One<double> x,
                   const std::optional<int>& root) {
  // Only the lowest bit of root counts, so 1 and 3 switch the rooted form on while 0 and 2 leave
  // it off.
  bool rooted = root && (*root & 1) != 0;
  for (int i = 1; i <= n; ++i) {
    // A zero contributes nothing to later unknowns, so its whole row is skipped.
    if (x(i) == 0.0) continue;
    double d = a(ia(i));
    // A zero pivot sets the unknown to zero and sends no update on, which also avoids the
    // division.
    if (d == 0.0) {
      x(i) = 0.0;
      continue;
    }
    double xi = x(i);
    // The forms differ in what is passed on. With d = 4 and x(i) = 6, the rooted form stores 6 / 2
    // = 3 but updates with the undivided 6; the other stores 1.5 and updates with 1.5.
    if (rooted) {
      x(i) = xi / std::sqrt(d);
    } else {
      x(i) = xi / d;
      xi = x(i);
    }
    for (int64_t k = ia(i) + 1; k <= ia(i + 1) - 1; ++k) x(ja(k)) -= a(k) * xi;
  }
}

// C(p, q) for p <= q: the first entry of row p with column q, else 0.
template <class I>
double lookup(One<const I> ia, One<const int32_t> ja, One<const double> a, int64_t p, int64_t q) {
  // The row is scanned from its start, so unsorted columns are fine, at a cost that grows with the
  // row length.
  for (int64_t k = ia(p); k <= ia(p + 1) - 1; ++k) {
    if (ja(k) == q) return a(k);
  }
  return 0.0;
}

template <class I>
double trace_ac(int nA, One<const I> iaA, One<const int32_t> jaA, One<const double> aA, One<const I> iaC,
                One<const int32_t> jaC, One<const double> aC, int row_first, int col_first, int row_last,
                int col_last, const std::optional<int>& stride) {
  // Kept in 64 bits so that nA * s below is not computed in 32 bits.
  int64_t s = stride_of(stride);
  if (static_cast<int64_t>(row_last) - row_first + 1 != nA * s ||
      static_cast<int64_t>(col_last) - col_first + 1 != nA * s) {
    runtime::fatal_stop(msg::kTraceSize);
  }
  double sum = 0.0;
  for (int i = 1; i <= nA; ++i) {
    // Maps index i of the small matrix to its row and column in C: with row_first = 3 and s = 2, i
    // = 1, 2, 3 become rows 3, 5, 7, and the range must then be 3 to 8.
    int64_t ri = row_first + (i - 1) * s, ci = col_first + (i - 1) * s;
    for (int64_t k = iaA(i); k <= iaA(i + 1) - 1; ++k) {
      int64_t j = jaA(k);
      double v = aA(k);
      int64_t rj = row_first + (j - 1) * s, cj = col_first + (j - 1) * s;
      if (cj >= ri) sum += v * lookup(iaC, jaC, aC, ri, cj);
      // An off-diagonal entry also stands for its mirror, so it gets a second partner, sorted
      // because C is looked up by its upper half. With both starts 1 and s = 1, an entry 2 at (1,
      // 3) and C(1, 3) = 5 add 10 twice.
      if (j != i) sum += v * lookup(iaC, jaC, aC, std::min(rj, ci), std::max(rj, ci));
    }
  }
  return sum;
}

// Sums diagonal elements of C at strided positions: first = 2, last = 7, stride 3 visits 2 and 5.
// A diagonal missing from the storage adds 0.
template <class I>
double trace_diag(One<const I> iaC, One<const int32_t> jaC, One<const double> aC, int first, int last,
                  const std::optional<int>& stride) {
  int s = stride_of(stride);
  if (bad_length(static_cast<int64_t>(last) - first + 1, s)) runtime::fatal_stop(msg::kTraceSize);
  int64_t m = (static_cast<int64_t>(last) - first + s) / s;
  double sum = 0.0;
  for (int64_t r = 0; r < m; ++r) {
    int64_t p = first + r * s;
    sum += lookup(iaC, jaC, aC, p, p);
  }
  return sum;
}

}  // namespace

std::vector<double> vurl_matmul(int n, IA4 ia, JA ja, VA a, VA x) {
  return matmul(n, one_based(ia), one_based(ja), one_based(a), one_based(x));
}
std::vector<double> vurl_matmul_ia8(int n, IA8 ia, JA ja, VA a, VA x) {
  return matmul(n, one_based(ia), one_based(ja), one_based(a), one_based(x));
}
double vurl_quadform(int n, IA4 ia, JA ja, VA a, VA x) {
  return quadform(n, one_based(ia), one_based(ja), one_based(a), one_based(x));
}
double vurl_quadform_ia8(int n, IA8 ia, JA ja, VA a, VA x) {
  return quadform(n, one_based(ia), one_based(ja), one_based(a), one_based(x));
}
double vurl_bilinear(int n, IA4 ia, JA ja, VA a, VA x, VA y) {
  return bilinear(n, one_based(ia), one_based(ja), one_based(a), one_based(x), one_based(y));
}
double vurl_bilinear_ia8(int n, IA8 ia, JA ja, VA a, VA x, VA y) {
  return bilinear(n, one_based(ia), one_based(ja), one_based(a), one_based(x), one_based(y));
}

// The leading unnamed argument is ignored; the two ranges alone decide which entries take part.
double vurl_quadform_subset(int, IA4 ia, JA ja, VA a, VA x, int row_first, int col_first, int row_last,
                            int col_last, std::optional<int> stride) {
  return quadform_subset(one_based(ia), one_based(ja), one_based(a), one_based(x), row_first, col_first, row_last,
                         col_last, stride);
}
double vurl_quadform_subset_ia8(int, IA8 ia, JA ja, VA a, VA x, int row_first, int col_first, int row_last,
                                int col_last, std::optional<int> stride) {
  return quadform_subset(one_based(ia), one_based(ja), one_based(a), one_based(x), row_first, col_first, row_last,
                         col_last, stride);
}
double vurl_bilinear_subset(int, IA4 ia, JA ja, VA a, VA x, VA y, int row_first, int col_first, int row_last,
                            int col_last, std::optional<int> stride) {
  return bilinear_subset(one_based(ia), one_based(ja), one_based(a), one_based(x), one_based(y), row_first,
                         col_first, row_last, col_last, stride);
}
double vurl_bilinear_subset_ia8(int, IA8 ia, JA ja, VA a, VA x, VA y, int row_first, int col_first, int row_last,
                                int col_last, std::optional<int> stride) {
  return bilinear_subset(one_based(ia), one_based(ja), one_based(a), one_based(x), one_based(y), row_first,
                         col_first, row_last, col_last, stride);
}

// x is both right-hand side and result, so the caller's vector is overwritten.
void sparse_forward_solve(int n, IA4 ia, JA ja, VA a, runtime::VectorRef<double> x, std::optional<int> root) {
  forward_solve(n, one_based(ia), one_based(ja), one_based(a), one_based(x), root);
}
void sparse_forward_solve_ia8(int n, IA8 ia, JA ja, VA a, runtime::VectorRef<double> x, std::optional<int> root) {
  forward_solve(n, one_based(ia), one_based(ja), one_based(a), one_based(x), root);
}

// The unnamed argument ahead of iaC is ignored, and the ranges are not compared with the size of
// C, so they must lie within its rows.
double vurl_trace_ac(int nA, IA4 iaA, JA jaA, VA aA, int, IA4 iaC, JA jaC, VA aC, int row_first, int col_first,
                     int row_last, int col_last, std::optional<int> stride) {
  return trace_ac(nA, one_based(iaA), one_based(jaA), one_based(aA), one_based(iaC), one_based(jaC), one_based(aC),
                  row_first, col_first, row_last, col_last, stride);
}
double vurl_trace_ac_ia8(int nA, IA8 iaA, JA jaA, VA aA, int, IA8 iaC, JA jaC, VA aC, int row_first, int col_first,
                         int row_last, int col_last, std::optional<int> stride) {
  return trace_ac(nA, one_based(iaA), one_based(jaA), one_based(aA), one_based(iaC), one_based(jaC), one_based(aC),
                  row_first, col_first, row_last, col_last, stride);
}
// Needs no second matrix, since only diagonal elements of C are added up.
double vurl_trace_ac_diag(int, IA4 iaC, JA jaC, VA aC, int first, int last, std::optional<int> stride) {
  return trace_diag(one_based(iaC), one_based(jaC), one_based(aC), first, last, stride);
}
double vurl_trace_ac_diag_ia8(int, IA8 iaC, JA jaC, VA aC, int first, int last, std::optional<int> stride) {
  return trace_diag(one_based(iaC), one_based(jaC), one_based(aC), first, last, stride);
}

}  // namespace orvex::sparse
