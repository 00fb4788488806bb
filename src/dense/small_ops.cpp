// Identity, diagonal, Kronecker product, packed product, symmetry test and trace.
#include "dense/small_ops.h"

#include <algorithm>

#include "dense/symm_storage.h"

namespace orvex::dense {
namespace {

// A negative order gives an empty matrix. Only the diagonal is written, so the zeros elsewhere
// have to come from the Matrix constructor.
template <class T>
Matrix<T> identity_of(int64_t n) {
  Matrix<T> m(std::max<int64_t>(n, 0), std::max<int64_t>(n, 0));
  for (int64_t i = 0; i < n; ++i) m(i, i) = T(1);
  return m;
}

template <class T>
std::vector<T> diagonal_of(std::string_view routine, MatrixRef<const T> a) {
  // The loop reads column i for every row i, so a matrix with more rows than columns would be read
  // out of bounds. Extra columns are ignored: a 2 x 3 matrix gives 2 elements.
  if (a.cols < a.rows) stop_bad_argument(routine, "the matrix has fewer columns than rows");
  std::vector<T> d(static_cast<size_t>(a.rows));
  for (int64_t i = 0; i < a.rows; ++i) d[static_cast<size_t>(i)] = a(i, i);
  return d;
}

template <class T>
Matrix<T> diagonal_matrix_of(VectorRef<const T> v) {
  Matrix<T> m(v.size, v.size);
  for (int64_t i = 0; i < v.size; ++i) m(i, i) = v[i];
  return m;
}

template <class T>
Matrix<T> kronecker(MatrixRef<const T> x, MatrixRef<const T> y) {
  const int64_t p = x.rows, q = x.cols, r = y.rows, s = y.cols;
  Matrix<T> out(p * r, q * s);
  for (int64_t i = 0; i < r; ++i)
    for (int64_t j = 0; j < s; ++j) {
      const T f = y(i, j);
      // Block (i, j) starts at row i*p and column j*q. With x 2 x 3 and y 2 x 2 the result is 4 x
      // 6, and y(1,0)*x(0,2) lands at (1*2+0, 0*3+2) = (2, 2).
      for (int64_t l = 0; l < q; ++l)
        for (int64_t k = 0; k < p; ++k) out(i * p + k, j * q + l) = f * x(k, l);
    }
  return out;
}

template <class T>
std::vector<T> packed_times(std::string_view routine, std::span<const T> ap, VectorRef<const T> x) {
  const int64_t n = x.size;
  // A longer packed array is accepted and its tail is not read.
  if (static_cast<int64_t>(ap.size()) < packed_length(n))
    stop_bad_argument(routine, "the packed matrix is shorter than n(n+1)/2 for the vector's n");
  std::vector<T> y(static_cast<size_t>(n), T(0));
  // p walks the packed rows in step with (i, j), so no index formula is needed. Each off-diagonal
  // element is used twice, for (i, j) and (j, i). For ap = 1..6 and x = (1, 1, 1), y is (6, 2, 3)
  // after row 0 and ends as (6, 11, 14).
  int64_t p = 0;
  for (int64_t i = 0; i < n; ++i) {
    y[static_cast<size_t>(i)] += ap[static_cast<size_t>(p++)] * x[i];
    for (int64_t j = i + 1; j < n; ++j, ++p) {
      const T aij = ap[static_cast<size_t>(p)];
      y[static_cast<size_t>(j)] += aij * x[i];
      y[static_cast<size_t>(i)] += aij * x[j];
    }
  }
  return y;
}

template <class T>
bool symmetric(std::string_view routine, MatrixRef<const T> a) {
  if (a.cols < a.rows) stop_bad_argument(routine, "the matrix has fewer columns than rows");
  // j starts at i, not i + 1, so that a NaN on the diagonal is compared with itself and fails the
  // test. Columns past the row count are not examined, and an empty matrix counts as symmetric.
  for (int64_t i = 0; i < a.rows; ++i)
    for (int64_t j = i; j < a.rows; ++j)
      if (!(a(i, j) == a(j, i))) return false;
  return true;
}

template <class T>
T trace_of(MatrixRef<const T> a) {
  T s = T(0);
  // The smaller dimension bounds the loop, so a rectangular matrix needs no shape check here; an
  // empty one gives 0.
  for (int64_t i = 0; i < std::min(a.rows, a.cols); ++i) s += a(i, i);
  return s;
}

}  // namespace

Matrix<float> identity_r4(MatrixRef<const float> a) { return identity_of<float>(a.rows); }
Matrix<double> identity_r8(MatrixRef<const double> a) { return identity_of<double>(a.rows); }
Matrix<double> identity_r8(int64_t n) { return identity_of<double>(n); }
std::vector<float> diagonal_r4(MatrixRef<const float> a) { return diagonal_of<float>("diagonal_r4", a); }
std::vector<double> diagonal_r8(MatrixRef<const double> a) { return diagonal_of<double>("diagonal_r8", a); }
Matrix<float> diagonal_matrix_r4(VectorRef<const float> v) { return diagonal_matrix_of<float>(v); }
Matrix<double> diagonal_matrix_r8(VectorRef<const double> v) { return diagonal_matrix_of<double>(v); }
Matrix<double> kronecker_product(MatrixRef<const double> x, MatrixRef<const double> y) {
  return kronecker<double>(x, y);
}
Matrix<float> kronecker_product_r4(MatrixRef<const float> x, MatrixRef<const float> y) {
  return kronecker<float>(x, y);
}
std::vector<float> packed_times_vector_r4(std::span<const float> ap, VectorRef<const float> x) {
  return packed_times<float>("packed_times_vector_r4", ap, x);
}
std::vector<double> packed_times_vector_r8(std::span<const double> ap, VectorRef<const double> x) {
  return packed_times<double>("packed_times_vector_r8", ap, x);
}
bool is_symmetric_r4(MatrixRef<const float> a) { return symmetric<float>("is_symmetric_r4", a); }
bool is_symmetric_r8(MatrixRef<const double> a) { return symmetric<double>("is_symmetric_r8", a); }
float trace_r4(MatrixRef<const float> a) { return trace_of<float>(a); }
double trace_r8(MatrixRef<const double> a) { return trace_of<double>(a); }

}  // namespace orvex::dense
