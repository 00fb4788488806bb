// Product kernels over the storage types; none keeps state. The dense
// product runs on the default team, with the same bits on any team.
#include "sparse/classic_products.h"

#include <algorithm>

#include "runtime/cpu_dispatch.h"
#include "runtime/threads.h"

namespace orvex::sparse {

namespace {

// One pass over the stored elements updates both y(i) and y(j) for an element above the diagonal.
// Elements below it are passed over, so a matrix that stores both triangles is not counted twice.
// The 64-bit position p serves either width of row pointer.
template <class M>
std::vector<double> sym_times_vector(const M& a, std::span<const double> x) {
  std::vector<double> y(static_cast<size_t>(std::max(a.n, 0)), 0.0);
  for (int32_t i = 1; i <= a.n; ++i)
    for (int64_t p = a.ia[i - 1]; p < a.ia[i]; ++p) {
      const int32_t j = a.ja[p - 1];
      const double v = a.a[p - 1];
      if (j == i) {
        y[i - 1] += v * x[i - 1];
      } else if (j > i) {
        y[i - 1] += v * x[j - 1];
        y[j - 1] += v * x[i - 1];
      }
    }
  return y;
}

// Same walk as sym_times_vector, with each scalar replaced by a run of c values. Component i of
// the c vectors sits together at (i - 1) * c, so the inner loops run over adjacent memory.
template <class M>
std::vector<double> sym_times_matrix(const M& a, std::span<const double> x, int64_t c) {
  std::vector<double> y(static_cast<size_t>(c * std::max(a.n, 0)), 0.0);
  for (int32_t i = 1; i <= a.n; ++i)
    for (int64_t p = a.ia[i - 1]; p < a.ia[i]; ++p) {
      const int32_t j = a.ja[p - 1];
      const double v = a.a[p - 1];
      if (j < i) continue;
      double* yi = &y[(i - 1) * c];
      const double* xi = &x[(i - 1) * c];
      if (j == i) {
        for (int64_t k = 0; k < c; ++k) yi[k] += v * xi[k];
      } else {
        double* yj = &y[(j - 1) * c];
        const double* xj = &x[(j - 1) * c];
        for (int64_t k = 0; k < c; ++k) {
          yi[k] += v * xj[k];
          yj[k] += v * xi[k];
        }
      }
    }
  return y;
}

// Without trans, row i gathers its elements into y(i); with trans, x(i) is scattered over the
// columns of row i, which avoids building the transpose. The result is added to y, so the caller
// sets its starting value. x and y must not overlap, because y is written while x is still being
// read.
template <class M>
void times_vector_add(bool trans, double alpha, const M& a, std::span<const double> x, std::span<double> y) {
  for (int32_t i = 1; i <= a.n; ++i) {
    if (trans) {
      const double u = alpha * x[i - 1];
      for (int64_t p = a.ia[i - 1]; p < a.ia[i]; ++p) y[a.ja[p - 1] - 1] += a.a[p - 1] * u;
    } else {
      for (int64_t p = a.ia[i - 1]; p < a.ia[i]; ++p) y[i - 1] += a.a[p - 1] * alpha * x[a.ja[p - 1] - 1];
    }
  }
}

// The transpose only swaps which index selects the source run and which the target run. Elements
// are used as stored, without mirroring.
template <class M>
void times_matrix_add(bool trans, double alpha, const M& a, std::span<const double> x, std::span<double> y,
                      int64_t c) {
  for (int32_t i = 1; i <= a.n; ++i)
    for (int64_t p = a.ia[i - 1]; p < a.ia[i]; ++p) {
      const int64_t j = a.ja[p - 1];
      const double v = alpha * a.a[p - 1];
      const int64_t from = trans ? i : j;
      const int64_t to = trans ? j : i;
      for (int64_t k = 0; k < c; ++k) y[(to - 1) * c + k] += v * x[(from - 1) * c + k];
    }
}

// Walks the slots in table order, so the order of the additions, and with it the rounding, depends
// on where the elements sit. HashmProductList repeats this order and these tests; a change here
// must be made there too.
std::vector<double> hash_product(const sparse_hashm& a, std::span<const double> x) {
  std::vector<double> y(static_cast<size_t>(std::max(a.n, 0)), 0.0);
  for (int64_t s = 1; s <= a.size; ++s) {
    if (a.row(s) == 0.0) continue;
    const int32_t i = static_cast<int32_t>(a.row(s));
    const int32_t j = static_cast<int32_t>(a.col(s));
    if (i < 1 || j < 1 || i > a.n || j > a.n) continue;  // never outside the vectors
    const double v = a.x[static_cast<size_t>(3 * (s - 1) + 2)];
    // Upper storage mirrors each element above the diagonal and ignores those below it; other
    // storage uses each element once, as it stands.
    if (a.storage == 'u') {
      if (i == j) {
        y[i - 1] += v * x[i - 1];
      } else if (i < j) {
        y[i - 1] += v * x[j - 1];
        y[j - 1] += v * x[i - 1];
      }
    } else {
      y[i - 1] += v * x[j - 1];
    }
  }
  return y;
}

constexpr int64_t kDensePanel = 512;

// Smallest multiple of k not below v, for v >= 0 and k > 0: round_up(13, 8) is 20 / 8 * 8 = 16.
int64_t round_up(int64_t v, int64_t k) { return (v + k - 1) / k * k; }

// y(0..rows) of one panel: y(i) += a(i,j) x(j) for j = 0..n-1 in order, the
// columns of the panel at a, a + lda, ...; eight columns at a time keep the
// running sum in a register between additions (no fused multiply-add).
[[gnu::always_inline]] inline void dense_panel(const double* a, int64_t lda, int64_t n, const double* x, double* y,
                                               int64_t rows) {
  int64_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const double* c = a + j * lda;
    const double x0 = x[j], x1 = x[j + 1], x2 = x[j + 2], x3 = x[j + 3];
    const double x4 = x[j + 4], x5 = x[j + 5], x6 = x[j + 6], x7 = x[j + 7];
    const double *c0 = c, *c1 = c0 + lda, *c2 = c1 + lda, *c3 = c2 + lda;
    const double *c4 = c3 + lda, *c5 = c4 + lda, *c6 = c5 + lda, *c7 = c6 + lda;
#pragma omp simd
    // The vector lanes run over rows, not over the terms of a sum, so each y(i) still receives its
    // eight terms one after another. Regrouping them, for instance by adding pairs first, would
    // change the rounding. y must not overlap a or x.
    for (int64_t i = 0; i < rows; ++i) {
      double s = y[i];
      s = s + c0[i] * x0;
      s = s + c1[i] * x1;
      s = s + c2[i] * x2;
      s = s + c3[i] * x3;
      s = s + c4[i] * x4;
      s = s + c5[i] * x5;
      s = s + c6[i] * x6;
      s = s + c7[i] * x7;
      y[i] = s;
    }
  }
  // The last n mod 8 columns go one at a time, continuing the same order of additions.
  for (; j < n; ++j) {
    const double* c = a + j * lda;
    const double xj = x[j];
#pragma omp simd
    for (int64_t i = 0; i < rows; ++i) y[i] = y[i] + c[i] * xj;
  }
}

using DenseKernel = void (*)(const double*, int64_t, int64_t, const double*, double*, int64_t);

// The wrappers have the same body; forced inlining of dense_panel lets each one compile that loop
// for its own instruction set.
void dense_panel_plain(const double* a, int64_t lda, int64_t n, const double* x, double* y, int64_t rows) {
  dense_panel(a, lda, n, x, y, rows);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] void dense_panel_avx2(const double* a, int64_t lda, int64_t n, const double* x, double* y,
                                              int64_t rows) {
  dense_panel(a, lda, n, x, y, rows);
}
[[gnu::target("avx512f")]] void dense_panel_avx512(const double* a, int64_t lda, int64_t n, const double* x,
                                                   double* y, int64_t rows) {
  dense_panel(a, lda, n, x, y, rows);
}
#endif

// The widest build the processor runs, no wider than `widest` bits.
DenseKernel pick_dense_kernel([[maybe_unused]] int widest) {
#if defined(__x86_64__)
  // Being static, the processor query runs once, on the first call. The build numbers 0, 1 and 2
  // stand for plain, AVX2 and AVX-512 and must match the tests below.
  static const runtime::CpuBuilds family = runtime::cpu_builds(runtime::kCpuAvx512f, runtime::kCpuAvx2);
  const int build = family.usable(widest >= 512 ? 2 : widest >= 256 ? 1 : 0);
  if (build == 2) return dense_panel_avx512;
  if (build == 1) return dense_panel_avx2;
#endif
  return dense_panel_plain;
}

}  // namespace

std::vector<double> dense_times_vector(const densem& m, std::span<const double> x) {
  return dense_times_vector_limited(m, x, 512);
}

std::vector<double> dense_times_vector_limited(const densem& m, std::span<const double> x, int widest_bits) {
  const int64_t n = std::max(m.n, 0);
  std::vector<double> y(static_cast<size_t>(n), 0.0);
  // Each y(i) adds a(i,j) x(j) for j = 1..n in that order, as the column loop
  // does; the rows are cut into panels that stay in cache while eight columns
  // at a time pass over them, and the panels go to the threads (a whole number
  // of panels per thread, of nearly equal rows, so that no thread waits on a
  // short share). Every y(i) sees the same additions in the same order on any
  // team and in every instruction set. The whole team from 2^20 elements;
  // below that one thread (the team's start and wait would cost more than it
  // saves).
  const int team = n * n >= (int64_t{1} << 20) ? runtime::caller_team() : 1;
  // For n = 2000 and a team of 3, four panels of 512 rows would be needed; rounding to a multiple
  // of the team gives 6. Each then takes 334 rows, rounded up to 336, and the last is left with
  // 320.
  const int64_t panels = round_up(std::max<int64_t>((n + kDensePanel - 1) / kDensePanel, 1), team);
  const int64_t len = round_up((n + panels - 1) / panels, 8);
  const DenseKernel kernel = pick_dense_kernel(widest_bits);
  const double* a = m.a.data();
  double* yv = y.data();
  const double* xv = x.data();
#pragma omp parallel for schedule(static) num_threads(team) if (team > 1)
  for (int64_t p = 0; p < panels; ++p) {
    // Rounding len up can leave panels at the end without rows: n = 1024 with 200 panels gives len
    // 8, so 128 panels cover everything. The two minima turn the others into empty ranges. Panels
    // write separate parts of y, so the threads need no locking.
    const int64_t i0 = std::min(p * len, n);
    const int64_t rows = std::min(len, n - i0);
    // The leading dimension is n, so the matrix must be stored by columns with exactly n rows.
    if (rows > 0) kernel(a + i0, n, n, xv, yv + i0, rows);
  }
  return y;
}

// Applies the same slot tests as hash_product and keeps the accepted elements in slot order. Upper
// storage drops elements below the diagonal here, so times() need not test for them.
HashmProductList::HashmProductList(const sparse_hashm& a) : n_(std::max(a.n, 0)), upper_(a.storage == 'u') {
  for (int64_t s = 1; s <= a.size; ++s) {
    if (a.row(s) == 0.0) continue;
    const int32_t i = static_cast<int32_t>(a.row(s));
    const int32_t j = static_cast<int32_t>(a.col(s));
    if (i < 1 || j < 1 || i > a.n || j > a.n) continue;
    const double v = a.val(s);
    if (!upper_) {
      // Full storage: y(i) += v x(j); the column rides in k.
      terms_.push_back({i - 1, j - 1, v});
    } else if (i == j) {
      // The diagonal has no mirror; k = n_ sends its second addition to the spare element that
      // times() allocates.
      terms_.push_back({i - 1, n_, v});
    } else if (i < j) {
      terms_.push_back({i - 1, j - 1, v});
    }
  }
}

std::vector<double> HashmProductList::times(std::span<const double> x) const {
  // One element more than the result, as the target for the mirrored addition of diagonal terms.
  std::vector<double> y(static_cast<size_t>(n_) + 1, 0.0);
  double* yv = y.data();
  const double* xv = x.data();
  if (upper_) {
    const size_t count = terms_.size();
    const Term* terms = terms_.data();
    for (size_t q = 0; q < count; ++q) {
      const Term& t = terms[q];
      // For a diagonal term k is n_, which is no valid index into x, so the row index is read
      // instead. The real addition goes to y(i), and the mirrored one lands in the spare element.
      // This treats diagonal and off-diagonal terms alike, with two additions each.
      const int32_t j = t.k == n_ ? t.i : t.k;
      yv[t.i] += t.v * xv[j];
      yv[t.k] += t.v * xv[t.i];
    }
  } else {
    for (const Term& t : terms_) yv[t.i] += t.v * xv[t.k];
  }
  // Drops the spare element and whatever gathered in it.
  y.resize(static_cast<size_t>(n_));
  return y;
}

// Each result is the dot product of one matrix column with x, so the inner loop runs down a
// column. It sums in index order on a single thread.
std::vector<double> vector_times_dense(std::span<const double> x, const densem& m) {
  std::vector<double> y(static_cast<size_t>(std::max(m.n, 0)), 0.0);
  for (int32_t i = 0; i < m.n; ++i) {
    double s = 0.0;
    for (int32_t j = 0; j < m.n; ++j) s += m.a(j, i) * x[j];
    y[i] = s;
  }
  return y;
}

std::vector<double> hashm_times_vector(const sparse_hashm& a, std::span<const double> x) {
  return hash_product(a, x);
}
std::vector<double> vector_times_hashm(std::span<const double> x, const sparse_hashm& a) {
  return hash_product(a, x);
}
std::vector<double> ija_sym_times_vector(const ija& a, std::span<const double> x) { return sym_times_vector(a, x); }
std::vector<double> ija8_sym_times_vector(const ija8& a, std::span<const double> x) {
  return sym_times_vector(a, x);
}
// For a symmetric matrix x'A and Ax have the same elements, so the same kernel serves both sides.
std::vector<double> vector_times_ija_sym(std::span<const double> x, const ija& a) { return sym_times_vector(a, x); }
std::vector<double> vector_times_ija8_sym(std::span<const double> x, const ija8& a) {
  return sym_times_vector(a, x);
}
std::vector<double> ija_times_matrix(const ija& a, std::span<const double> x, int64_t c) {
  return sym_times_matrix(a, x, c);
}
std::vector<double> ija8_times_matrix(const ija8& a, std::span<const double> x, int64_t c) {
  return sym_times_matrix(a, x, c);
}
void ija_times_vector_add(bool trans, double alpha, const ija& a, std::span<const double> x, std::span<double> y) {
  times_vector_add(trans, alpha, a, x, y);
}
void ija8_times_vector_add(bool trans, double alpha, const ija8& a, std::span<const double> x,
                           std::span<double> y) {
  times_vector_add(trans, alpha, a, x, y);
}
void ija_times_matrix_add(bool trans, double alpha, const ija& a, std::span<const double> x, std::span<double> y,
                          int64_t c) {
  times_matrix_add(trans, alpha, a, x, y, c);
}
void ija8_times_matrix_add(bool trans, double alpha, const ija8& a, std::span<const double> x, std::span<double> y,
                           int64_t c) {
  times_matrix_add(trans, alpha, a, x, y, c);
}
void scale_densem(densem& m, double s) {
  // Scales the full extent of the array as allocated, not the order n.
  for (int64_t j = 0; j < m.a.cols(); ++j)
    for (int64_t i = 0; i < m.a.rows(); ++i) m.a(i, j) *= s;
}
void scale_dense_symm(dense_symm& m, double s) {
  for (double& v : m.a) v *= s;
}
// Runs over the whole value array, including any room beyond the last element that ia points to.
void scale_ija(ija& a, double s) {
  for (double& v : a.a) v *= s;
}
void scale_ija8(ija8& a, double s) {
  for (double& v : a.a) v *= s;
}

}  // namespace orvex::sparse
