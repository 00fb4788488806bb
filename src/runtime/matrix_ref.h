// Strided matrix and vector views and the owned column-major matrix, shared
// by every area: a view carries its extents and strides, so a routine also
// works on a section of a larger array (a row of a genotype matrix, a block
// of a dense one).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <type_traits>
#include <vector>

#include "runtime/big_alloc.h"

namespace orvex::runtime {

// One-dimensional view with a stride between elements.
template <class T>
struct VectorRef {
  T* data = nullptr;
  int64_t size = 0;
  int64_t stride = 1;

  VectorRef() = default;
  VectorRef(T* d, int64_t n, int64_t s = 1) : data(d), size(n), stride(s) {}
  VectorRef(std::vector<std::remove_const_t<T>>& v)  // NOLINT(google-explicit-constructor)
      : data(v.data()), size(static_cast<int64_t>(v.size())), stride(1) {}
  VectorRef(const std::vector<std::remove_const_t<T>>& v)  // NOLINT(google-explicit-constructor)
      requires std::is_const_v<T>
      : data(v.data()), size(static_cast<int64_t>(v.size())), stride(1) {}
  VectorRef(std::span<T> v)  // NOLINT(google-explicit-constructor)
      : data(v.data()), size(static_cast<int64_t>(v.size())), stride(1) {}
  template <class U>
  requires(std::is_same_v<std::remove_const_t<T>, U>&& std::is_const_v<T>)
      VectorRef(const VectorRef<U>& o)  // NOLINT(google-explicit-constructor)
      : data(o.data), size(o.size), stride(o.stride) {}

  T& operator[](int64_t i) const { return data[i * stride]; }
};

// Two-dimensional view, indices from 0; element (i, j) is data[i*row_stride + j*col_stride].
template <class T>
struct MatrixRef {
  T* data = nullptr;
  int64_t rows = 0;
  int64_t cols = 0;
  int64_t row_stride = 1;
  int64_t col_stride = 0;

  MatrixRef() = default;
  MatrixRef(T* d, int64_t r, int64_t c, int64_t rs, int64_t cs)
      : data(d), rows(r), cols(c), row_stride(rs), col_stride(cs) {}
  // Column-major with leading dimension ld (ld = rows when omitted).
  MatrixRef(T* d, int64_t r, int64_t c) : data(d), rows(r), cols(c), row_stride(1), col_stride(r) {}
  // A view of mutable data is also a read-only view.
  template <class U>
  requires(std::is_same_v<std::remove_const_t<T>, U>&& std::is_const_v<T>)
      MatrixRef(const MatrixRef<U>& o)  // NOLINT(google-explicit-constructor)
      : data(o.data), rows(o.rows), cols(o.cols), row_stride(o.row_stride), col_stride(o.col_stride) {}

  T& operator()(int64_t i, int64_t j) const { return data[i * row_stride + j * col_stride]; }
  // True when columns are contiguous (BLAS-compatible with leading dimension col_stride).
  bool column_major() const { return row_stride == 1 && col_stride >= rows; }
  // The block of rows [r0, r0+nr) and columns [c0, c0+nc).
  MatrixRef block(int64_t r0, int64_t c0, int64_t nr, int64_t nc) const {
    return MatrixRef(data + r0 * row_stride + c0 * col_stride, nr, nc, row_stride, col_stride);
  }
  // Row i and column j as strided vectors.
  VectorRef<T> row(int64_t i) const { return VectorRef<T>(data + i * row_stride, cols, col_stride); }
  VectorRef<T> col(int64_t j) const { return VectorRef<T>(data + j * col_stride, rows, row_stride); }
};

// Asks a Matrix for elements that start unset: Matrix<double>(n, n, kLeaveUnset).
struct LeaveUnset {};
inline constexpr LeaveUnset kLeaveUnset{};

// Owned dense matrix, column after column, indices from 0.
template <class T>
class Matrix {
 public:
  Matrix() = default;
  Matrix(int64_t rows, int64_t cols, T value = T(0))
      : rows_(rows), cols_(cols), v_(static_cast<size_t>(rows * cols), value) {}
  // Elements unset, for a caller that writes every one next: nothing walks a
  // large store before its filler, so its pages are first touched by the
  // threads that fill it (a serial zero fill of gigabytes costs seconds).
  Matrix(int64_t rows, int64_t cols, LeaveUnset) : rows_(rows), cols_(cols) {
    v_.resize(static_cast<size_t>(rows * cols));
  }
  // Builds a matrix from its rows, as written on paper: Matrix<double>::from_rows({{1, 2}, {3, 4}}).
  static Matrix from_rows(std::initializer_list<std::initializer_list<T>> rows_list) {
    const int64_t r = static_cast<int64_t>(rows_list.size());
    const int64_t c = r == 0 ? 0 : static_cast<int64_t>(rows_list.begin()->size());
    Matrix m(r, c);
    int64_t i = 0;
    for (const auto& row : rows_list) {
      int64_t j = 0;
      for (const T& x : row) {
        if (j < c) m(i, j) = x;
        ++j;
      }
      ++i;
    }
    return m;
  }

  // Reshapes to rows x cols with every element `value`, keeping the storage
  // when it is large enough (pages already touched stay in use).
  void assign(int64_t rows, int64_t cols, T value = T(0)) {
    v_.assign(static_cast<size_t>(rows * cols), value);
    rows_ = rows;
    cols_ = cols;
  }

  // Reshapes to rows x cols with the elements unset, for a caller that
  // writes every one next; the storage stays when it is large enough and is
  // never copied.
  void assign_unset(int64_t rows, int64_t cols) {
    v_.clear();
    v_.resize(static_cast<size_t>(rows * cols));
    rows_ = rows;
    cols_ = cols;
  }

  int64_t rows() const { return rows_; }
  int64_t cols() const { return cols_; }
  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }
  // A copy of the elements, column after column.
  std::vector<T> values() const { return std::vector<T>(v_.begin(), v_.end()); }
  T& operator()(int64_t i, int64_t j) { return v_[static_cast<size_t>(i + j * rows_)]; }
  const T& operator()(int64_t i, int64_t j) const { return v_[static_cast<size_t>(i + j * rows_)]; }
  MatrixRef<T> ref() { return MatrixRef<T>(v_.data(), rows_, cols_, 1, rows_); }
  MatrixRef<const T> ref() const { return MatrixRef<const T>(v_.data(), rows_, cols_, 1, rows_); }
  operator MatrixRef<T>() { return ref(); }              // NOLINT(google-explicit-constructor)
  operator MatrixRef<const T>() const { return ref(); }  // NOLINT(google-explicit-constructor)
  bool operator==(const Matrix& o) const = default;

 private:
  int64_t rows_ = 0;
  int64_t cols_ = 0;
  UnsetVector<T> v_;
};

// 1-based element access over a view, for routines whose index arithmetic is
// written from 1: element 1 (or (1, 1)) is the view's first. With Step > 0
// the view's stride is Step, known when compiling (a plain array, or one of
// two arrays interleaved in one): hot loops then index without a
// multiplication or a reload of the stride.
template <class T, int64_t Step = 0>
struct OneBasedVector {
  VectorRef<T> v;
  T& operator()(int64_t i) const {
    if constexpr (Step > 0) {
      return v.data[(i - 1) * Step];
    } else {
      return v.data[(i - 1) * v.stride];
    }
  }
  int64_t size() const { return v.size; }
};
template <class T>
struct OneBasedMatrix {
  MatrixRef<T> m;
  T& operator()(int64_t i, int64_t j) const { return m.data[(i - 1) * m.row_stride + (j - 1) * m.col_stride]; }
  int64_t rows() const { return m.rows; }
  int64_t cols() const { return m.cols; }
};
template <class T>
OneBasedVector<T> one_based(VectorRef<T> v) {
  return {v};
}
// The same with the stride fixed at Step (v.stride must be Step).
template <int64_t Step, class T>
OneBasedVector<T, Step> one_based(VectorRef<T> v) {
  return {v};
}
template <class T>
OneBasedMatrix<T> one_based(MatrixRef<T> m) {
  return {m};
}

}  // namespace orvex::runtime
