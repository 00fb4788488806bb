// Triangular solves with a compressed-row factor. The single-vector forms skip
// rows whose current value is exactly zero, which keeps sparse right-hand
// sides cheap; the block forms carry k right-hand sides through one pass.
#include "sparse/ija_factor_solve.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "sparse/storage_messages.h"

namespace orvex::sparse {

namespace {

// Stops unless ia has n + 1 entries, because row i ends where row i + 1 begins: a factor of 3 rows
// needs 4 pointers. An n of zero or less passes with any ia, and the contents of ia, ja and a are
// not examined.
template <class P>
void check_factor(std::string_view who, int64_t n, std::span<const P> ia) {
  if (n > 0 && static_cast<int64_t>(ia.size()) < n + 1)
    runtime::stop_with_list(who, msg::kShortArray, n, ia.size());
}

// Makes sure that ord[i] - 1 can serve as an index into n values before any data is moved. It
// tests length and range only; that no number appears twice is up to the caller. The position in
// the message counts from 1, like the entries.
void check_order(std::string_view who, int64_t n, std::span<const int32_t> ord) {
  if (static_cast<int64_t>(ord.size()) < n) runtime::stop_with_list(who, msg::kShortArray, n, ord.size());
  for (int64_t i = 0; i < n; ++i) {
    if (ord[i] < 1 || ord[i] > n) runtime::stop_with_list(who, msg::kBadPermutation, i + 1, ord[i]);
  }
}

// Solves U'DU w = b in place, where each row stores its pivot from D first and then the
// off-diagonal part of U, whose unit diagonal is implied. Columns after the pivot must lie to the
// right of it, as both passes rely on that. Example: ia = {1,3,4}, ja = {1,2,2}, a = {4,0.5,3}, w
// = {8,10}. Forward gives 8/4 = 2 and 10 - 0.5*8 = 6, then 6/3 = 2; backward gives 2 - 0.5*2 = 1,
// so w = {1,2}.
template <class P, class V>
void forward_backward(int64_t n, const P* ia, const int32_t* ja, const double* a, V w) {
  for (int64_t i = 0; i < n; ++i) {
    const double t = w[i];
    // A zero here adds nothing to later rows and stays zero after division, so the whole row can
    // be passed over.
    if (t == 0.0) continue;
    // Pointers and columns count from 1, hence the - 1 here and at each ja lookup; hi is one past
    // the row's last entry.
    const int64_t lo = ia[i] - 1;
    const int64_t hi = ia[i + 1] - 1;
    const double d = a[lo];
    // D is applied during the forward pass. A zero pivot leaves the value undivided, and its row
    // still updates the later ones. No root is taken, so the pivot may have either sign.
    if (d != 0.0) w[i] = t / d;
    // Uses t, the value before division, because U' has a unit diagonal; w[i] already includes D
    // by now.
    for (int64_t k = lo + 1; k < hi; ++k) w[ja[k] - 1] -= a[k] * t;
  }
  // Runs from the last row up, so every w[ja[k] - 1] read here is already a final solution value.
  // The pivot is not needed again.
  for (int64_t i = n - 1; i >= 0; --i) {
    const int64_t lo = ia[i] - 1;
    const int64_t hi = ia[i + 1] - 1;
    double s = w[i];
    for (int64_t k = lo + 1; k < hi; ++k) s -= a[k] * w[ja[k] - 1];
    w[i] = s;
  }
}

// Lets forward_backward index a vector with gaps exactly as it indexes a plain pointer. It holds
// no data of its own, so passing it by value still changes the caller's vector.
struct StridedVec {
  double* p;
  int64_t s;
  double& operator[](int64_t i) const { return p[i * s]; }
};

// Checks sizes, moves x into the factor's order when an ordering is given, solves, and moves the
// result back to the same places. With no ordering it solves directly in x.
template <class M>
void solve_one(std::string_view who, const M& A, dense::VectorRef<double> x, std::span<const int32_t> perm,
               std::span<const int32_t> iperm) {
  const int64_t n = A.n;
  if (n <= 0) return;
  check_factor(who, n, std::span(A.ia));
  if (x.size < n) runtime::stop_with_list(who, msg::kShortArray, n, x.size);
  if (!perm.empty() || !iperm.empty()) {
    // perm wins when both are given, and iperm is then neither checked nor used. perm[i] names the
    // entry of x that goes to position i, while iperm[i] names the position that x[i] goes to. So
    // perm = {3,1,2} and iperm = {2,3,1} describe the same ordering, and both give w = {x3,x1,x2}.
    const bool use_perm = !perm.empty();
    const std::span<const int32_t> ord = use_perm ? perm : iperm;
    check_order(who, n, ord);
    std::vector<double> w(static_cast<size_t>(n));
    if (use_perm) {
      for (int64_t i = 0; i < n; ++i) w[static_cast<size_t>(i)] = x[ord[i] - 1];
    } else {
      for (int64_t i = 0; i < n; ++i) w[static_cast<size_t>(ord[i] - 1)] = x[i];
    }
    forward_backward(n, A.ia.data(), A.ja.data(), A.a.data(), w.data());
    if (use_perm) {
      for (int64_t i = 0; i < n; ++i) x[ord[i] - 1] = w[static_cast<size_t>(i)];
    } else {
      for (int64_t i = 0; i < n; ++i) x[i] = w[static_cast<size_t>(ord[i] - 1)];
    }
    return;
  }
  // A contiguous x goes in as a bare pointer, which spares the multiplication by the stride on
  // each access.
  if (x.stride == 1) {
    forward_backward(n, A.ia.data(), A.ja.data(), A.a.data(), x.data);
  } else {
    forward_backward(n, A.ia.data(), A.ja.data(), A.a.data(), StridedVec{x.data, x.stride});
  }
}

// W(r, i) is right-hand side r at equation i. The operations on each
// right-hand side are those of the single-vector form, in the same order.
template <class P, class Acc>
void block_kernel_on(int64_t n, const P* ia, const int32_t* ja, const double* a, int64_t k, Acc W) {
  std::vector<double> t(static_cast<size_t>(k));
  for (int64_t i = 0; i < n; ++i) {
    const int64_t lo = ia[i] - 1;
    const int64_t hi = ia[i + 1] - 1;
    // Keeps the values from before the division, since the updates of later rows need them
    // undivided, as in forward_backward. Rows are not skipped here, because one right-hand side
    // may be zero where another is not.
    for (int64_t r = 0; r < k; ++r) t[static_cast<size_t>(r)] = W(r, i);
    const double d = a[lo];
    if (d != 0.0) {
      for (int64_t r = 0; r < k; ++r) W(r, i) /= d;
    }
    for (int64_t q = lo + 1; q < hi; ++q) {
      const int64_t c = ja[q] - 1;
      for (int64_t r = 0; r < k; ++r) W(r, c) -= t[static_cast<size_t>(r)] * a[q];
    }
  }
  for (int64_t i = n - 1; i >= 0; --i) {
    const int64_t lo = ia[i] - 1;
    const int64_t hi = ia[i + 1] - 1;
    // In this pass t gathers the k running sums, and the row is written back once they are
    // complete.
    for (int64_t r = 0; r < k; ++r) t[static_cast<size_t>(r)] = W(r, i);
    for (int64_t q = lo + 1; q < hi; ++q) {
      const int64_t c = ja[q] - 1;
      for (int64_t r = 0; r < k; ++r) t[static_cast<size_t>(r)] -= a[q] * W(r, c);
    }
    for (int64_t r = 0; r < k; ++r) W(r, i) = t[static_cast<size_t>(r)];
  }
}

// Right-hand sides side by side in memory: the inner loops run over
// contiguous values.
struct ContiguousRows {
  double* p;
  int64_t ld;
  double& operator()(int64_t r, int64_t i) const { return p[r + i * ld]; }
};

// A fixed number of contiguous right-hand sides: the inner loops unroll into
// vector operations.
template <int K, class P>
void block_kernel_fixed(int64_t n, const P* ia, const int32_t* ja, const double* a, double* W, int64_t ld) {
  // The length is known at compile time, so t needs no allocation, unlike the vector in
  // block_kernel_on.
  double t[K];
  for (int64_t i = 0; i < n; ++i) {
    const int64_t lo = ia[i] - 1;
    const int64_t hi = ia[i + 1] - 1;
    double* wi = W + i * ld;
    for (int r = 0; r < K; ++r) t[r] = wi[r];
    const double d = a[lo];
    if (d != 0.0) {
      for (int r = 0; r < K; ++r) wi[r] /= d;
    }
    for (int64_t q = lo + 1; q < hi; ++q) {
      double* wc = W + (ja[q] - 1) * ld;
      const double aq = a[q];
      for (int r = 0; r < K; ++r) wc[r] -= t[r] * aq;
    }
  }
  for (int64_t i = n - 1; i >= 0; --i) {
    const int64_t lo = ia[i] - 1;
    const int64_t hi = ia[i + 1] - 1;
    double* wi = W + i * ld;
    for (int r = 0; r < K; ++r) t[r] = wi[r];
    for (int64_t q = lo + 1; q < hi; ++q) {
      const double* wc = W + (ja[q] - 1) * ld;
      const double aq = a[q];
      for (int r = 0; r < K; ++r) t[r] -= aq * wc[r];
    }
    for (int r = 0; r < K; ++r) wi[r] = t[r];
  }
}

// Picks the loop by memory layout and width. A row stride of 1 means the k values of one equation
// are adjacent; widths 8 and 4 then get fixed loops, other widths the contiguous form, and any
// other stride goes through W's own indexing.
template <class P>
void block_kernel(int64_t n, const P* ia, const int32_t* ja, const double* a, int64_t k,
                  dense::MatrixRef<double> W) {
  if (n <= 0 || k <= 0) return;
  if (W.row_stride == 1 && k == 8) {
    block_kernel_fixed<8>(n, ia, ja, a, W.data, W.col_stride);
  } else if (W.row_stride == 1 && k == 4) {
    block_kernel_fixed<4>(n, ia, ja, a, W.data, W.col_stride);
  } else if (W.row_stride == 1) {
    block_kernel_on(n, ia, ja, a, k, ContiguousRows{W.data, W.col_stride});
  } else {
    block_kernel_on(n, ia, ja, a, k, W);
  }
}

// Block counterpart of solve_one, with the same rules for perm and iperm. Each row of X is one
// right-hand side and each column one equation, so X must be at least k by n; only that leading
// part is read or written.
template <class M>
void solve_block(std::string_view who, const M& A, int32_t k, dense::MatrixRef<double> X,
                 std::span<const int32_t> perm, std::span<const int32_t> iperm) {
  const int64_t n = A.n;
  if (n <= 0 || k <= 0) return;
  check_factor(who, n, std::span(A.ia));
  if (X.rows < k || X.cols < n) runtime::stop_with_list(who, msg::kShortArray, n, X.cols);
  dense::MatrixRef<double> Xk = X.block(0, 0, k, n);
  if (perm.empty() && iperm.empty()) {
    block_kernel(n, A.ia.data(), A.ja.data(), A.a.data(), k, Xk);
    return;
  }
  const bool use_perm = !perm.empty();
  const std::span<const int32_t> ord = use_perm ? perm : iperm;
  check_order(who, n, ord);
  dense::Matrix<double> W(k, n);
  for (int64_t i = 0; i < n; ++i) {
    // src is the column in X and dst the column in W. The loop after the solve computes the same
    // pair and copies the other way, so each solution value lands where its right-hand side came
    // from.
    const int64_t src = use_perm ? ord[i] - 1 : i;
    const int64_t dst = use_perm ? i : ord[i] - 1;
    for (int64_t r = 0; r < k; ++r) W(r, dst) = Xk(r, src);
  }
  block_kernel(n, A.ia.data(), A.ja.data(), A.a.data(), k, W.ref());
  for (int64_t i = 0; i < n; ++i) {
    const int64_t src = use_perm ? ord[i] - 1 : i;
    const int64_t dst = use_perm ? i : ord[i] - 1;
    for (int64_t r = 0; r < k; ++r) Xk(r, src) = W(r, dst);
  }
}

// Reports a pivot whose square root cannot be taken and does not return, so callers may go
// straight on to std::sqrt. The row counts from 1.
[[noreturn]] void negative_pivot(std::string_view who, int64_t row, double d) {
  runtime::stop_with_list(who, msg::kNegativePivot, row, d);
}

// Solves only with the transpose of sqrt(D)U, over rows first to last, both counted from 1.
// Starting at first gives the full result when the entries of x before it are zero. Rows also
// update any column beyond last that they reach, so x has to cover those columns as well.
template <class P>
void forward_sqrt(std::string_view who, int32_t last, std::span<const P> ia, std::span<const int32_t> ja,
                  std::span<const double> a, dense::VectorRef<double> x, int32_t first) {
  if (last < first) return;
  if (first < 1) first = 1;
  check_factor(who, last, ia);
  if (x.size < last) runtime::stop_with_list(who, msg::kShortArray, last, x.size);
  for (int64_t i = first - 1; i < last; ++i) {
    const double t = x[i];
    // This comes before the pivot is read, so a negative pivot is reported only for rows with a
    // nonzero value.
    if (t == 0.0) continue;
    const int64_t lo = ia[static_cast<size_t>(i)] - 1;
    const int64_t hi = ia[static_cast<size_t>(i) + 1] - 1;
    const double d = a[static_cast<size_t>(lo)];
    if (d < 0.0) negative_pivot(who, i + 1, d);
    // With d = 4 and t = 6, x[i] becomes 3, and an entry 0.5 takes 0.5*6 = 3 from its column. That
    // equals the scaled entry 2*0.5 times the new x[i], so the factor never has to be stored in
    // scaled form. A zero pivot keeps t as it is and still passes it on.
    if (d != 0.0) x[i] = t / std::sqrt(d);
    for (int64_t k = lo + 1; k < hi; ++k) x[ja[static_cast<size_t>(k)] - 1] -= a[static_cast<size_t>(k)] * t;
  }
}

// Solves sqrt(D)U x = b from the last row up, completing what forward_sqrt begins. The two forms
// agree in exact arithmetic for positive pivots but round differently. With d = 4, x[i] = 6, an
// entry 0.5 and a later value 2, dividing first gives 6/2 - 0.5*2 = 2, and the scaled sum gives (6
// - 2*0.5*2)/2 = 2.
template <class P>
void backward_sqrt(std::string_view who, int32_t n, std::span<const P> ia, std::span<const int32_t> ja,
                   std::span<const double> a, dense::VectorRef<double> x,
                   SqrtBackForm form = SqrtBackForm::scaled_sum) {
  if (n <= 0) return;
  check_factor(who, n, ia);
  if (x.size < n) runtime::stop_with_list(who, msg::kShortArray, n, x.size);
  for (int64_t i = n - 1; i >= 0; --i) {
    const int64_t lo = ia[static_cast<size_t>(i)] - 1;
    const int64_t hi = ia[static_cast<size_t>(i) + 1] - 1;
    const double d = a[static_cast<size_t>(lo)];
    if (d < 0.0) negative_pivot(who, i + 1, d);
    if (form == SqrtBackForm::divide_first) {
      double v = x[i];
      if (d != 0.0) v /= std::sqrt(d);
      for (int64_t k = lo + 1; k < hi; ++k) v -= a[static_cast<size_t>(k)] * x[ja[static_cast<size_t>(k)] - 1];
      x[i] = v;
      continue;
    }
    // The forms part ways at a zero pivot: this one sets the unknown to zero, while divide_first
    // skips the division and still subtracts the later terms.
    if (d == 0.0) {
      x[i] = 0.0;
      continue;
    }
    const double s = std::sqrt(d);
    double sum = x[i];
    for (int64_t k = lo + 1; k < hi; ++k)
      sum -= (s * a[static_cast<size_t>(k)]) * x[ja[static_cast<size_t>(k)] - 1];
    x[i] = sum / s;
  }
}

// One row's update of the later rows it reaches; K > 0 fixes the width at
// compile time (the same operations, in the same order, as K = 0 with k).
template <int K>
inline void update_rows(double* X, int64_t ldx, int64_t k, const double* t, const int32_t* ja, const double* a,
                        int64_t lo, int64_t hi) {
  // K = 0 means the width is known only at run time and is taken from k; otherwise k is ignored.
  const int64_t width = K > 0 ? K : k;
  for (int64_t q = lo; q < hi; ++q) {
    double* xc = X + static_cast<int64_t>(ja[q] - 1) * ldx;
    const double v = a[q];
    for (int64_t r = 0; r < width; ++r) xc[r] -= t[r] * v;
  }
}

// Block form of forward_sqrt on a panel where equation i holds its k values at X + i * ldx. Every
// row's pivot is tested, even where all k values are zero. The caller must already have raised
// first to at least 1.
template <int K, class P>
void forward_sqrt_block_rows(std::string_view who, int32_t last, std::span<const P> ia, std::span<const int32_t> ja,
                             std::span<const double> a, double* X, int64_t ldx, int64_t k, int32_t first,
                             double* sums) {
  std::vector<double> t(static_cast<size_t>(k));
  for (int64_t i = first - 1; i < last; ++i) {
    double* xi = X + i * ldx;
    for (int64_t r = 0; r < k; ++r) t[static_cast<size_t>(r)] = xi[r];
    const int64_t lo = ia[static_cast<size_t>(i)] - 1;
    const int64_t hi = ia[static_cast<size_t>(i) + 1] - 1;
    const double d = a[static_cast<size_t>(lo)];
    if (d < 0.0) negative_pivot(who, i + 1, d);
    // Unlike forward_sqrt, a zero pivot clears the row and passes nothing on to later rows.
    if (d == 0.0) {
      for (int64_t r = 0; r < k; ++r) xi[r] = 0.0;
    } else {
      // One division per row instead of k. The result may therefore differ from forward_sqrt in
      // the last bits.
      const double rs = 1.0 / std::sqrt(d);
      for (int64_t r = 0; r < k; ++r) xi[r] *= rs;
      update_rows<K>(X, ldx, k, t.data(), ja.data(), a.data(), lo + 1, hi);
    }
    // Row i is final here: its squares go to the sums while it is in cache.
    if (sums != nullptr) {
      // Later rows update only columns to their right, so row i is not needed again and can be
      // cleared. The sums are added to, not reset: with d = 4 and a value of 6, the row becomes 3
      // and its sum grows by 9.
      for (int64_t r = 0; r < k; ++r) {
        sums[r] += xi[r] * xi[r];
        xi[r] = 0.0;
      }
    }
  }
}

// Checks the panel, then runs the row loop. With sums given, the rows worked on come back as zeros
// and only the sums carry the result; without it, the solution stays in X.
template <class P>
void forward_sqrt_block(std::string_view who, int32_t last, std::span<const P> ia, std::span<const int32_t> ja,
                        std::span<const double> a, std::span<double> X, int32_t ldx, int32_t k, int32_t first,
                        double* sums = nullptr) {
  if (last < first || k <= 0) return;
  if (first < 1) first = 1;
  check_factor(who, last, ia);
  // The last equation needs only its k values, not a full ldx: 3 rows with ldx = 10 and k = 8 need
  // 2*10 + 8 = 28. The product is formed in 64 bits so that large panels do not overflow.
  if (ldx < k || static_cast<int64_t>(X.size()) < static_cast<int64_t>(last - 1) * ldx + k) {
    runtime::stop_with_list(who, msg::kShortArray, last, X.size());
  }
  // The common panel widths get loops of a fixed length.
  if (k == 8) {
    forward_sqrt_block_rows<8>(who, last, ia, ja, a, X.data(), ldx, k, first, sums);
  } else if (k == 16) {
    forward_sqrt_block_rows<16>(who, last, ia, ja, a, X.data(), ldx, k, first, sums);
  } else {
    forward_sqrt_block_rows<0>(who, last, ia, ja, a, X.data(), ldx, k, first, sums);
  }
}

}  // namespace

void solve_ija_factor(const ija& A, dense::VectorRef<double> x, std::span<const int32_t> perm,
                      std::span<const int32_t> iperm) {
  solve_one("solve_ija_factor", A, x, perm, iperm);
}

void solve_ija8_factor(const ija8& A, dense::VectorRef<double> x, std::span<const int32_t> perm,
                       std::span<const int32_t> iperm) {
  solve_one("solve_ija8_factor", A, x, perm, iperm);
}

void solve_ija_factor_block(const ija& A, int32_t k, dense::MatrixRef<double> X, std::span<const int32_t> perm,
                            std::span<const int32_t> iperm) {
  solve_block("solve_ija_factor_block", A, k, X, perm, iperm);
}

void solve_ija8_factor_block(const ija8& A, int32_t k, dense::MatrixRef<double> X, std::span<const int32_t> perm,
                             std::span<const int32_t> iperm) {
  solve_block("solve_ija8_factor_block", A, k, X, perm, iperm);
}

// Takes the factor as bare arrays in its own order, without a permutation. X must be at least k by
// n, one right-hand side per row; an n or k of zero or less leaves it untouched.
void solve_ija_factor_block_arrays(int32_t n, std::span<const int32_t> ia, std::span<const int32_t> ja,
                                   std::span<const double> a, int32_t k, dense::MatrixRef<double> X) {
  check_factor("solve_ija_factor_block_arrays", n, ia);
  block_kernel(n, ia.data(), ja.data(), a.data(), k, X);
}

// The 64-bit pointers allow more entries than a 32-bit count can hold; ja stays 32-bit because it
// holds column numbers, which are bounded by n.
void solve_ija8_factor_block_arrays(int32_t n, std::span<const int64_t> ia, std::span<const int32_t> ja,
                                    std::span<const double> a, int32_t k, dense::MatrixRef<double> X) {
  check_factor("solve_ija8_factor_block_arrays", n, ia);
  block_kernel(n, ia.data(), ja.data(), a.data(), k, X);
}

void forward_ija_factor_sqrt(int32_t last, std::span<const int32_t> ia, std::span<const int32_t> ja,
                             std::span<const double> a, dense::VectorRef<double> x, int32_t first) {
  forward_sqrt("forward_ija_factor_sqrt", last, ia, ja, a, x, first);
}
void forward_ija8_factor_sqrt(int32_t last, std::span<const int64_t> ia, std::span<const int32_t> ja,
                              std::span<const double> a, dense::VectorRef<double> x, int32_t first) {
  forward_sqrt("forward_ija8_factor_sqrt", last, ia, ja, a, x, first);
}
void backward_ija_factor_sqrt(int32_t n, std::span<const int32_t> ia, std::span<const int32_t> ja,
                              std::span<const double> a, dense::VectorRef<double> x, SqrtBackForm form) {
  backward_sqrt("backward_ija_factor_sqrt", n, ia, ja, a, x, form);
}
// Has no form argument and so uses the scaled sum, which sets an unknown with a zero pivot to
// zero.
void backward_ija8_factor_sqrt(int32_t n, std::span<const int64_t> ia, std::span<const int32_t> ja,
                               std::span<const double> a, dense::VectorRef<double> x) {
  backward_sqrt("backward_ija8_factor_sqrt", n, ia, ja, a, x);
}
void forward_ija_factor_sqrt_block(int32_t last, std::span<const int32_t> ia, std::span<const int32_t> ja,
                                   std::span<const double> a, std::span<double> X, int32_t ldx, int32_t k,
                                   int32_t first) {
  forward_sqrt_block("forward_ija_factor_sqrt_block", last, ia, ja, a, X, ldx, k, first);
}
// Adds to sums[r] the squared length of the forward solution of right-hand side r. Over a whole
// factor with positive pivots this is b'(U'DU)^-1 b, obtained without a backward pass. The caller
// sets the starting values of sums, and X is consumed.
void forward_ija_factor_sqrt_block_squares(int32_t last, std::span<const int32_t> ia, std::span<const int32_t> ja,
                                           std::span<const double> a, std::span<double> X, int32_t ldx, int32_t k,
                                           int32_t first, std::span<double> sums) {
  const std::string_view who = "forward_ija_factor_sqrt_block_squares";
  // sums may be empty when there is no work. Otherwise it needs k entries, which also ensures a
  // non-null pointer, since forward_sqrt_block takes null to mean that no squares are wanted.
  if (last >= first && k > 0 && static_cast<int32_t>(sums.size()) < k)
    runtime::stop_with_list(who, msg::kShortArray, k, sums.size());
  forward_sqrt_block(who, last, ia, ja, a, X, ldx, k, first, sums.data());
}
void forward_ija8_factor_sqrt_block(int32_t last, std::span<const int64_t> ia, std::span<const int32_t> ja,
                                    std::span<const double> a, std::span<double> X, int32_t ldx, int32_t k,
                                    int32_t first) {
  forward_sqrt_block("forward_ija8_factor_sqrt_block", last, ia, ja, a, X, ldx, k, first);
}

}  // namespace orvex::sparse
