// Cholesky factorization with pivot zeroing and the generalized inverse, solves,
// determinants and ranks built on it. The factorization is blocked (left-looking,
// BLAS level 3 for the updates) with the pivot rule applied row by row inside
// each diagonal block, so it meets the pivots in the same order as a plain
// column-by-column factorization and drops or rejects the same rows.
#include "dense/cholesky.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "dense/blas_frame.h"
#include "dense/cholesky_fixed.h"
#include "runtime/blas_lapack.h"

namespace orvex::dense {
namespace {

constexpr int64_t kBlock = 96;

template <class T>
struct Blas;

template <>
struct Blas<double> {
  static void syrk_lower_n(BlasInt n, BlasInt k, const double* a, BlasInt lda, double* c, BlasInt ldc) {
    const double alpha = -1.0, beta = 1.0;
    dsyrk_("L", "N", &n, &k, &alpha, a, &lda, &beta, c, &ldc, 1, 1);
  }
  static void gemm_nt_sub(BlasInt m, BlasInt n, BlasInt k, const double* a, BlasInt lda, const double* b,
                          BlasInt ldb, double* c, BlasInt ldc) {
    const double alpha = -1.0, beta = 1.0;
    dgemm_("N", "T", &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
  }
  static void trsm_rltn(BlasInt m, BlasInt n, const double* a, BlasInt lda, double* b, BlasInt ldb) {
    const double alpha = 1.0;
    dtrsm_("R", "L", "T", "N", &m, &n, &alpha, a, &lda, b, &ldb, 1, 1, 1, 1);
  }
  static BlasInt trtri_lower(BlasInt n, double* a, BlasInt lda) {
    BlasInt info = 0;
    dtrtri_("L", "N", &n, a, &lda, &info, 1, 1);
    return info;
  }
  static BlasInt lauum_lower(BlasInt n, double* a, BlasInt lda) {
    BlasInt info = 0;
    dlauum_("L", &n, a, &lda, &info, 1);
    return info;
  }
};

template <>
struct Blas<float> {
  static void syrk_lower_n(BlasInt n, BlasInt k, const float* a, BlasInt lda, float* c, BlasInt ldc) {
    const float alpha = -1.0f, beta = 1.0f;
    ssyrk_("L", "N", &n, &k, &alpha, a, &lda, &beta, c, &ldc, 1, 1);
  }
  static void gemm_nt_sub(BlasInt m, BlasInt n, BlasInt k, const float* a, BlasInt lda, const float* b, BlasInt ldb,
                          float* c, BlasInt ldc) {
    const float alpha = -1.0f, beta = 1.0f;
    sgemm_("N", "T", &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
  }
  static void trsm_rltn(BlasInt m, BlasInt n, const float* a, BlasInt lda, float* b, BlasInt ldb) {
    const float alpha = 1.0f;
    strsm_("R", "L", "T", "N", &m, &n, &alpha, a, &lda, b, &ldb, 1, 1, 1, 1);
  }
  static BlasInt trtri_lower(BlasInt n, float* a, BlasInt lda) {
    BlasInt info = 0;
    strtri_("L", "N", &n, a, &lda, &info, 1, 1);
    return info;
  }
  static BlasInt lauum_lower(BlasInt n, float* a, BlasInt lda) {
    BlasInt info = 0;
    slauum_("L", &n, a, &lda, &info, 1);
    return info;
  }
};

// The order and leading dimension must fit the 32-bit integers of BLAS.
void check_blas_size(std::string_view routine, int64_t n, int64_t ld) {
  if (n > INT_MAX || ld > INT_MAX) stop_bad_argument(routine, "the matrix is too large for BLAS");
}

// The library's own pivot rule: the tolerance and the stop on a negative pivot.
struct SemipositiveRule {
  double tolerance = pivot_tolerance;
  [[noreturn]] void stop(int64_t row, double /*pivot*/) const { stop_not_semipositive(row); }
};

// The `below` rows under the factorized diagonal block of columns [k, k + kb)
// := themselves times the block's L'^-1. The rows dropped in the block
// (`dropped` plus `first`) get a unit diagonal for the solve: it keeps their
// (already zero) panel columns zero and leaves the other columns as they
// should be.
template <class T>
void solve_panel(T* a, int64_t k, int64_t kb, int64_t below, int64_t lda, const std::vector<int64_t>& dropped,
                 int64_t first) {
  auto at = [a, lda](int64_t i, int64_t j) -> T& { return a[i + j * lda]; };
  for (int64_t d : dropped) at(first + d, first + d) = T(1);
  Blas<T>::trsm_rltn(static_cast<BlasInt>(below), static_cast<BlasInt>(kb), &at(k, k), static_cast<BlasInt>(lda),
                     &at(k + kb, k), static_cast<BlasInt>(lda));
  for (int64_t d : dropped) at(first + d, first + d) = T(0);
}

// A pivot rule seen from a diagonal block that starts at row `offset`.
template <class Rule>
struct OffsetRule {
  const Rule& base;
  int64_t offset;
  double tolerance;
  [[noreturn]] void stop(int64_t row, double p) const {
    base.stop(row + offset, p);
    std::abort();
  }
};

// Left-looking factorization of the leading n x n block of a column-major
// matrix (leading dimension lda) in place: the lower triangle becomes L, the
// strict upper triangle is not touched. Returns the rank and adds the dropped
// rows to `dropped_rows`. A pivot p with |p| below rule.tolerance is dropped;
// a negative or non-finite one calls rule.stop(row, p).
template <class T, class Rule>
int64_t factor_left_looking(T* a, int64_t n, int64_t lda, const Rule& rule, std::vector<int64_t>& dropped_rows) {
  auto at = [a, lda](int64_t i, int64_t j) -> T& { return a[i + j * lda]; };
  int64_t rank = 0;
  std::vector<int64_t> dropped;
  for (int64_t k = 0; k < n; k += kBlock) {
    const int64_t kb = std::min(kBlock, n - k);
    const int64_t below = n - k - kb;
    if (k > 0) {
      // Contributions of the finished columns to the diagonal block and the panel under it.
      Blas<T>::syrk_lower_n(static_cast<BlasInt>(kb), static_cast<BlasInt>(k), &at(k, 0), static_cast<BlasInt>(lda),
                            &at(k, k), static_cast<BlasInt>(lda));
      if (below > 0)
        Blas<T>::gemm_nt_sub(static_cast<BlasInt>(below), static_cast<BlasInt>(kb), static_cast<BlasInt>(k),
                             &at(k + kb, 0), static_cast<BlasInt>(lda), &at(k, 0), static_cast<BlasInt>(lda),
                             &at(k + kb, k), static_cast<BlasInt>(lda));
    }
    dropped.clear();
    for (int64_t i = k; i < k + kb; ++i) {
      T s = T(0);
      for (int64_t j = k; j < i; ++j) s += at(i, j) * at(i, j);
      const T p = at(i, i) - s;
      if (!std::isfinite(p)) rule.stop(i + 1, static_cast<double>(p));
      if (std::fabs(static_cast<double>(p)) < rule.tolerance) {
        // Drop: the row (finished columns included) and the column vanish from the factor.
        for (int64_t j = 0; j <= i; ++j) at(i, j) = T(0);
        for (int64_t r = i; r < n; ++r) at(r, i) = T(0);
        dropped.push_back(i);
        continue;
      }
      if (p < T(0)) rule.stop(i + 1, static_cast<double>(p));
      const T d = std::sqrt(p);
      at(i, i) = d;
      ++rank;
      for (int64_t r = i + 1; r < k + kb; ++r) {
        T t = T(0);
        for (int64_t j = k; j < i; ++j) t += at(r, j) * at(i, j);
        at(r, i) = (at(r, i) - t) / d;
      }
    }
    if (below > 0) solve_panel(a, k, kb, below, lda, dropped, 0);
    dropped_rows.insert(dropped_rows.end(), dropped.begin(), dropped.end());
  }
  return rank;
}

template <class T>
void zero_strict_upper(T* a, int64_t n, int64_t lda) {
  for (int64_t j = 1; j < n; ++j)
    for (int64_t i = 0; i < j; ++i) a[i + j * lda] = T(0);
}

// Columns per step of the right-looking factorization.
constexpr int64_t kStep = 256;

// Factorizes the leading n x n block of a column-major matrix (leading
// dimension lda) in place, with the pivot rule of factor_left_looking. It
// steps right-looking over blocks of kStep columns: the diagonal block is
// factorized left-looking, the panel under it solved, and the trailing matrix
// updated by one symmetric rank-kStep product, which the team shares well. A
// matrix of at most kStep rows is factorized left-looking as a whole.
// Returns the rank; with zero_upper the strict upper triangle becomes 0,
// otherwise it is not touched.
template <class T, class Rule = SemipositiveRule>
int64_t factor_column_major(T* a, int64_t n, int64_t lda, const Rule& rule = Rule{}, bool zero_upper = true) {
  auto at = [a, lda](int64_t i, int64_t j) -> T& { return a[i + j * lda]; };
  int64_t rank = 0;
  std::vector<int64_t> dropped;
  for (int64_t k = 0; k < n; k += kStep) {
    const int64_t kb = std::min(kStep, n - k);
    const int64_t below = n - k - kb;
    dropped.clear();
    rank += factor_left_looking(&at(k, k), kb, lda, OffsetRule<Rule>{rule, k, rule.tolerance}, dropped);
    // A dropped row vanishes from the finished columns and its column from the panel.
    for (int64_t d : dropped) {
      for (int64_t j = 0; j < k; ++j) at(k + d, j) = T(0);
      for (int64_t r = k + kb; r < n; ++r) at(r, k + d) = T(0);
    }
    if (below > 0) {
      solve_panel(a, k, kb, below, lda, dropped, k);
      Blas<T>::syrk_lower_n(static_cast<BlasInt>(below), static_cast<BlasInt>(kb), &at(k + kb, k),
                            static_cast<BlasInt>(lda), &at(k + kb, k + kb), static_cast<BlasInt>(lda));
    }
  }
  if (zero_upper) zero_strict_upper(a, n, lda);
  return rank;
}

// Inverts in place the factor left by factor_column_major: G = L'^-1 L^-1 over
// the kept rows and columns, zero elsewhere, both triangles written (the upper
// one is not read).
template <class T>
void invert_factor_column_major(T* a, int64_t n, int64_t lda) {
  auto at = [a, lda](int64_t i, int64_t j) -> T& { return a[i + j * lda]; };
  if (n == 0) return;
  std::vector<int64_t> dropped;
  for (int64_t i = 0; i < n; ++i)
    if (at(i, i) == T(0)) {
      dropped.push_back(i);
      at(i, i) = T(1);
    }
  // Kept diagonal elements are at least sqrt(pivot_tolerance), so neither call can fail.
  Blas<T>::trtri_lower(static_cast<BlasInt>(n), a, static_cast<BlasInt>(lda));
  for (int64_t i : dropped) at(i, i) = T(0);
  Blas<T>::lauum_lower(static_cast<BlasInt>(n), a, static_cast<BlasInt>(lda));
  mirror_lower_tiled(a, n, lda);
}

template <class T>
void check_square_enough(std::string_view routine, const MatrixRef<T>& a) {
  if (a.cols < a.rows) stop_bad_argument(routine, "the matrix has fewer columns than rows");
}

// Runs `op(data, n, lda)` on the leading n x n block of a, through a contiguous
// copy when the view's layout does not suit BLAS.
template <class T, class Op>
void on_column_major(std::string_view routine, MatrixRef<T> a, Op op) {
  check_square_enough(routine, a);
  const int64_t n = a.rows;
  if (a.column_major()) {
    check_blas_size(routine, n, a.col_stride);
    op(a.data, n, a.col_stride);
    return;
  }
  check_blas_size(routine, n, n);
  Matrix<T> w(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) w(i, j) = a(i, j);
  op(w.data(), n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) a(i, j) = w(i, j);
}

template <class T>
int32_t factor_inplace(std::string_view routine, MatrixRef<T> a) {
  int64_t rank = 0;
  on_column_major(routine, a, [&rank](T* d, int64_t n, int64_t lda) { rank = factor_column_major(d, n, lda); });
  return static_cast<int32_t>(rank);
}

template <class T>
int32_t ginv_inplace(std::string_view routine, MatrixRef<T> a) {
  int64_t rank = 0;
  on_column_major(routine, a, [&rank](T* d, int64_t n, int64_t lda) {
    rank = factor_column_major(d, n, lda, SemipositiveRule{}, false);
    invert_factor_column_major(d, n, lda);
  });
  return static_cast<int32_t>(rank);
}

template <class T>
Matrix<T> leading_copy(std::string_view routine, MatrixRef<const T> a) {
  if (a.cols < a.rows) stop_bad_argument(routine, "the matrix has fewer columns than rows");
  Matrix<T> w(a.rows, a.rows);
  for (int64_t j = 0; j < a.rows; ++j)
    for (int64_t i = 0; i < a.rows; ++i) w(i, j) = a(i, j);
  return w;
}

template <class T>
Matrix<T> unpack(std::span<const T> packed) {
  const int64_t n = packed_order(static_cast<int64_t>(packed.size()));
  Matrix<T> w(n, n);
  int64_t p = 0;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i; j < n; ++j, ++p) {
      w(i, j) = packed[static_cast<size_t>(p)];
      w(j, i) = packed[static_cast<size_t>(p)];
    }
  return w;
}

// Packs the lower triangle of w back: position (i, j), i <= j, receives w(j, i).
template <class T>
void pack_lower(const Matrix<T>& w, std::span<T> packed) {
  const int64_t n = w.rows();
  int64_t p = 0;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i; j < n; ++j, ++p) packed[static_cast<size_t>(p)] = w(j, i);
}

template <class T, class Kernel>
void packed_inplace(std::span<T> packed, int32_t* rank, Kernel kernel) {
  Matrix<T> w = unpack<T>(packed);
  const int32_t r = kernel(w.ref());
  pack_lower(w, packed);
  if (rank) *rank = r;
}

template <class T, class Kernel>
void packed_into(std::string_view routine, std::span<T> output, std::span<const T> input, Kernel kernel) {
  if (output.size() < input.size()) stop_bad_argument(routine, "the output array is shorter than the input");
  std::copy(input.begin(), input.end(), output.begin());
  packed_inplace<T>(output, nullptr, kernel);
}

// ---- solves ----

template <class T>
void substitute(MatrixRef<const T> l, VectorRef<T> b) {
  const int64_t n = l.rows;
  // The forward solution: on the stack for the small systems of block
  // sweeps, which solve one per block.
  constexpr int64_t kSmall = 16;
  std::array<T, kSmall> small{};
  std::vector<T> large;
  if (n > kSmall) large.assign(static_cast<size_t>(n), T(0));
  T* z = n > kSmall ? large.data() : small.data();
  for (int64_t i = 0; i < n; ++i) {
    if (!(l(i, i) > T(0))) continue;
    T s = T(0);
    for (int64_t k = 0; k < i; ++k) s += l(i, k) * z[k];
    z[i] = (b[i] - s) / l(i, i);
  }
  for (int64_t i = 0; i < b.size; ++i) b[i] = T(0);
  for (int64_t i = n - 1; i >= 0; --i) {
    if (!(l(i, i) > T(0))) continue;
    T s = T(0);
    for (int64_t k = i + 1; k < n; ++k) s += l(k, i) * b[k];
    b[i] = (z[i] - s) / l(i, i);
  }
}

template <class T, int N>
int32_t solve_fixed(MatrixRef<const T> a, VectorRef<T> b, MatrixRef<T>* factor, VectorRef<const T> from) {
  FixedArray<T> l;
#pragma GCC unroll 8
  for (int j = 0; j < N; ++j)
#pragma GCC unroll 8
    for (int i = j; i < N; ++i) l[j][i] = a(i, j);
  // As the general road copies a before b, b is taken from `from` (when
  // given) only now.
  if (from.data)
    for (int64_t i = 0; i < std::min(b.size, from.size); ++i) b[i] = from[i];
  const int32_t rank = factor_fixed<T, N>(l);
  if (factor) {
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j)
#pragma GCC unroll 8
      for (int i = 0; i < N; ++i) (*factor)(i, j) = i >= j ? l[j][i] : T(0);
  }
  T rhs[N];
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) rhs[i] = b[i];
  for (int64_t i = N; i < b.size; ++i) b[i] = T(0);
  T x[N];
  substitute_fixed<T, N>(l, rhs, x);
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) b[i] = x[i];
  return rank;
}

// The solve of a column-major system straight from and into arrays.
template <class T, int N>
int32_t solve_fixed_arrays(const T* a, int64_t lda, const T* b, T* x) {
  FixedArray<T> l;
#pragma GCC unroll 8
  for (int j = 0; j < N; ++j)
#pragma GCC unroll 8
    for (int i = j; i < N; ++i) l[j][i] = a[i + j * lda];
  const int32_t rank = factor_fixed<T, N>(l);
  substitute_fixed<T, N>(l, b, x);
  return rank;
}

// solve_fixed of the orders 1..kFixedOrder, by order.
template <class T, size_t... I>
constexpr auto fixed_solvers(std::index_sequence<I...>) {
  return std::array{&solve_fixed<T, static_cast<int>(I) + 1>...};
}
// The solve of a system of 1..kFixedOrder equations; the factor into
// `factor` when it is given (it may be a itself); b := `from` first when
// `from` is given.
template <class T>
int32_t solve_small(MatrixRef<const T> a, VectorRef<T> b, MatrixRef<T>* factor, VectorRef<const T> from = {}) {
  static constexpr auto solvers = fixed_solvers<T>(std::make_index_sequence<kFixedOrder>{});
  return solvers[static_cast<size_t>(a.rows - 1)](a, b, factor, from);
}
bool fixed_order(int64_t n) { return n >= 1 && n <= kFixedOrder; }
template <class T, size_t... I>
constexpr auto fixed_array_solvers(std::index_sequence<I...>) {
  return std::array{&solve_fixed_arrays<T, static_cast<int>(I) + 1>...};
}

void check_vector(std::string_view routine, std::string_view what, int64_t size, int64_t n) {
  if (size < n) stop_bad_argument(routine, std::string(what) + " has fewer elements than the matrix order");
}

template <class T>
void solve_reuse(std::string_view routine, MatrixRef<T> a, VectorRef<T> b, int32_t* rank, bool factorize) {
  check_square_enough(routine, a);
  check_vector(routine, "the right-hand side", b.size, a.rows);
  int32_t r = 0;
  if (factorize && fixed_order(a.rows)) {
    r = solve_small<T>(a, b, &a);
  } else {
    if (factorize) r = factor_inplace(routine, a);
    substitute<T>(MatrixRef<const T>(a), b);
  }
  if (rank) *rank = r;
}

template <class T>
void solve_into(std::string_view routine, MatrixRef<const T> a, VectorRef<const T> b, VectorRef<T> x,
                int32_t* rank) {
  if (fixed_order(a.rows)) {
    // The factor of the copy is not kept, so it stays in the solve's own arrays.
    check_square_enough(routine, a);
    check_vector(routine, "the right-hand side", b.size, a.rows);
    check_vector(routine, "the solution vector", x.size, a.rows);
    const int32_t r = solve_small<T>(a, x, nullptr, b);
    if (rank) *rank = r;
    return;
  }
  Matrix<T> w = leading_copy<T>(routine, a);
  check_vector(routine, "the right-hand side", b.size, w.rows());
  check_vector(routine, "the solution vector", x.size, w.rows());
  for (int64_t i = 0; i < std::min(x.size, b.size); ++i) x[i] = b[i];
  solve_reuse<T>(routine, w.ref(), x, rank, true);
}

template <class T>
std::vector<T> solve_new(std::string_view routine, MatrixRef<const T> a, VectorRef<const T> b) {
  std::vector<T> x(static_cast<size_t>(std::max<int64_t>(a.rows, 0)), T(0));
  solve_into<T>(routine, a, b, VectorRef<T>(x), nullptr);
  return x;
}

template <class T>
void solve_packed_into(std::string_view routine, std::span<const T> packed, VectorRef<const T> b, VectorRef<T> x,
                       int32_t* rank) {
  Matrix<T> w = unpack<T>(packed);
  check_vector(routine, "the right-hand side", b.size, w.rows());
  check_vector(routine, "the solution vector", x.size, w.rows());
  for (int64_t i = 0; i < std::min(x.size, b.size); ++i) x[i] = b[i];
  solve_reuse<T>(routine, w.ref(), x, rank, true);
}

template <class T>
std::vector<T> solve_packed_new(std::string_view routine, std::span<const T> packed, VectorRef<const T> b) {
  std::vector<T> x(static_cast<size_t>(b.size), T(0));
  solve_packed_into<T>(routine, packed, b, VectorRef<T>(x), nullptr);
  return x;
}

// ---- determinants ----

double determinant_of(std::string_view routine, Matrix<double>& w) {
  factor_inplace<double>(routine, w.ref());
  double d = 1.0;
  for (int64_t i = 0; i < w.rows(); ++i)
    if (w(i, i) != 0.0) d *= w(i, i);
  return d * d;
}

template <class T>
double determinant_full(std::string_view routine, MatrixRef<const T> a) {
  if (a.cols < a.rows) stop_bad_argument(routine, "the matrix has fewer columns than rows");
  Matrix<double> w(a.rows, a.rows);
  for (int64_t j = 0; j < a.rows; ++j)
    for (int64_t i = 0; i < a.rows; ++i) w(i, j) = static_cast<double>(a(i, j));
  return determinant_of(routine, w);
}

template <class T>
double determinant_packed(std::string_view routine, std::span<const T> packed) {
  const Matrix<T> t = unpack<T>(packed);
  return determinant_full<T>(routine, t.ref());
}

}  // namespace

// ---- factor ----
void cholesky_inplace_r4(MatrixRef<float> a, int32_t* rank) {
  const int32_t r = factor_inplace<float>("cholesky_inplace_r4", a);
  if (rank) *rank = r;
}
void cholesky_inplace_r8(MatrixRef<double> a, int32_t* rank) {
  const int32_t r = factor_inplace<double>("cholesky_inplace_r8", a);
  if (rank) *rank = r;
}
Matrix<float> cholesky_factor_r4(MatrixRef<const float> a) {
  Matrix<float> w = leading_copy<float>("cholesky_factor_r4", a);
  factor_inplace<float>("cholesky_factor_r4", w.ref());
  return w;
}
Matrix<double> cholesky_factor_r8(MatrixRef<const double> a) {
  Matrix<double> w = leading_copy<double>("cholesky_factor_r8", a);
  factor_inplace<double>("cholesky_factor_r8", w.ref());
  return w;
}
void cholesky_packed_inplace_r4(std::span<float> packed, int32_t* rank) {
  packed_inplace<float>(packed, rank,
                        [](MatrixRef<float> w) { return factor_inplace<float>("cholesky_packed_inplace_r4", w); });
}
void cholesky_packed_inplace_r8(std::span<double> packed, int32_t* rank) {
  packed_inplace<double>(
      packed, rank, [](MatrixRef<double> w) { return factor_inplace<double>("cholesky_packed_inplace_r8", w); });
}
void cholesky_packed_r4(std::span<float> output, std::span<const float> input) {
  packed_into<float>("cholesky_packed_r4", output, input,
                     [](MatrixRef<float> w) { return factor_inplace<float>("cholesky_packed_r4", w); });
}
void cholesky_packed_r8(std::span<double> output, std::span<const double> input) {
  packed_into<double>("cholesky_packed_r8", output, input,
                      [](MatrixRef<double> w) { return factor_inplace<double>("cholesky_packed_r8", w); });
}

// ---- generalized inverse ----
void cholesky_ginv_inplace_r4(MatrixRef<float> a, int32_t* rank) {
  const int32_t r = ginv_inplace<float>("cholesky_ginv_inplace_r4", a);
  if (rank) *rank = r;
}
void cholesky_ginv_inplace_r8(MatrixRef<double> a, int32_t* rank) {
  const int32_t r = ginv_inplace<double>("cholesky_ginv_inplace_r8", a);
  if (rank) *rank = r;
}
Matrix<float> cholesky_ginv_r4(MatrixRef<const float> a) {
  Matrix<float> w = leading_copy<float>("cholesky_ginv_r4", a);
  ginv_inplace<float>("cholesky_ginv_r4", w.ref());
  return w;
}
Matrix<double> cholesky_ginv_r8(MatrixRef<const double> a) {
  Matrix<double> w = leading_copy<double>("cholesky_ginv_r8", a);
  ginv_inplace<double>("cholesky_ginv_r8", w.ref());
  return w;
}
void cholesky_ginv_packed_inplace_r4(std::span<float> packed, int32_t* rank) {
  packed_inplace<float>(
      packed, rank, [](MatrixRef<float> w) { return ginv_inplace<float>("cholesky_ginv_packed_inplace_r4", w); });
}
void cholesky_ginv_packed_inplace_r8(std::span<double> packed, int32_t* rank) {
  packed_inplace<double>(
      packed, rank, [](MatrixRef<double> w) { return ginv_inplace<double>("cholesky_ginv_packed_inplace_r8", w); });
}
void cholesky_ginv_packed_r4(std::span<float> output, std::span<const float> input) {
  packed_into<float>("cholesky_ginv_packed_r4", output, input,
                     [](MatrixRef<float> w) { return ginv_inplace<float>("cholesky_ginv_packed_r4", w); });
}
void cholesky_ginv_packed_r8(std::span<double> output, std::span<const double> input) {
  packed_into<double>("cholesky_ginv_packed_r8", output, input,
                      [](MatrixRef<double> w) { return ginv_inplace<double>("cholesky_ginv_packed_r8", w); });
}

// ---- solves ----
void cholesky_solve_inplace_r4(MatrixRef<float> a, VectorRef<float> b, int32_t* rank) {
  solve_reuse<float>("cholesky_solve_inplace_r4", a, b, rank, true);
}
void cholesky_solve_inplace_r8(MatrixRef<double> a, VectorRef<double> b, int32_t* rank) {
  solve_reuse<double>("cholesky_solve_inplace_r8", a, b, rank, true);
}
void cholesky_solve_reuse_r4(MatrixRef<float> a, VectorRef<float> b, int32_t* rank, bool factorize) {
  solve_reuse<float>("cholesky_solve_reuse_r4", a, b, rank, factorize);
}
void cholesky_solve_reuse_r8(MatrixRef<double> a, VectorRef<double> b, int32_t* rank, bool factorize) {
  solve_reuse<double>("cholesky_solve_reuse_r8", a, b, rank, factorize);
}
void cholesky_solve_into_r4(MatrixRef<const float> a, VectorRef<const float> b, VectorRef<float> x, int32_t* rank) {
  solve_into<float>("cholesky_solve_into_r4", a, b, x, rank);
}
void cholesky_solve_into_r8(MatrixRef<const double> a, VectorRef<const double> b, VectorRef<double> x,
                            int32_t* rank) {
  solve_into<double>("cholesky_solve_into_r8", a, b, x, rank);
}
int32_t cholesky_solve_small_r8(const double* a, int64_t lda, int64_t n, const double* b, double* x) {
  if (!fixed_order(n) || lda < n) {
    int32_t rank = 0;
    solve_into<double>("cholesky_solve_small_r8", MatrixRef<const double>(a, n, n, 1, lda),
                       VectorRef<const double>(b, n), VectorRef<double>(x, n), &rank);
    return rank;
  }
  static constexpr auto solvers = fixed_array_solvers<double>(std::make_index_sequence<kFixedOrder>{});
  return solvers[static_cast<size_t>(n - 1)](a, lda, b, x);
}
std::vector<float> cholesky_solve_r4(MatrixRef<const float> a, VectorRef<const float> b) {
  return solve_new<float>("cholesky_solve_r4", a, b);
}
std::vector<double> cholesky_solve_r8(MatrixRef<const double> a, VectorRef<const double> b) {
  return solve_new<double>("cholesky_solve_r8", a, b);
}
void cholesky_solve_packed_into_r4(std::span<const float> packed, VectorRef<const float> b, VectorRef<float> x,
                                   int32_t* rank) {
  solve_packed_into<float>("cholesky_solve_packed_into_r4", packed, b, x, rank);
}
void cholesky_solve_packed_into_r8(std::span<const double> packed, VectorRef<const double> b, VectorRef<double> x,
                                   int32_t* rank) {
  solve_packed_into<double>("cholesky_solve_packed_into_r8", packed, b, x, rank);
}
std::vector<float> cholesky_solve_packed_r4(std::span<const float> packed, VectorRef<const float> b) {
  return solve_packed_new<float>("cholesky_solve_packed_r4", packed, b);
}
std::vector<double> cholesky_solve_packed_r8(std::span<const double> packed, VectorRef<const double> b) {
  return solve_packed_new<double>("cholesky_solve_packed_r8", packed, b);
}

// ---- determinants ----
float determinant_r4(MatrixRef<const float> a) {
  return static_cast<float>(determinant_full<float>("determinant_r4", a));
}
double determinant_r8(MatrixRef<const double> a) { return determinant_full<double>("determinant_r8", a); }
float determinant_packed_r4(std::span<const float> packed) {
  return static_cast<float>(determinant_packed<float>("determinant_packed_r4", packed));
}
double determinant_packed_r8(std::span<const double> packed) {
  return determinant_packed<double>("determinant_packed_r8", packed);
}

// ---- rank ----
int32_t cholesky_rank_r4(MatrixRef<const float> a) {
  Matrix<float> w = leading_copy<float>("cholesky_rank_r4", a);
  return factor_inplace<float>("cholesky_rank_r4", w.ref());
}
int32_t cholesky_rank_r8(MatrixRef<const double> a) {
  Matrix<double> w = leading_copy<double>("cholesky_rank_r8", a);
  return factor_inplace<double>("cholesky_rank_r8", w.ref());
}

int32_t cholesky_inplace_left_looking_r8(MatrixRef<double> a) {
  int64_t rank = 0;
  on_column_major("cholesky_inplace_left_looking_r8", a, [&rank](double* d, int64_t n, int64_t lda) {
    std::vector<int64_t> dropped;
    rank = factor_left_looking(d, n, lda, SemipositiveRule{}, dropped);
    zero_strict_upper(d, n, lda);
  });
  return static_cast<int32_t>(rank);
}

int32_t cholesky_ginv_with_rule(MatrixRef<double> a, double tolerance, void (*stop)(int64_t row, double pivot)) {
  struct Rule {
    double tolerance;
    void (*stop_fn)(int64_t, double);
    [[noreturn]] void stop(int64_t row, double p) const {
      stop_fn(row, p);
      std::abort();
    }
  } rule{tolerance, stop};
  int64_t rank = 0;
  on_column_major("cholesky_ginv_with_rule", a, [&](double* d, int64_t n, int64_t lda) {
    rank = factor_column_major(d, n, lda, rule, false);
    invert_factor_column_major(d, n, lda);
  });
  return static_cast<int32_t>(rank);
}

}  // namespace orvex::dense
