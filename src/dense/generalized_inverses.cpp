// ginv2 (blocked Cholesky with pivot dropping, then the inverse of the factor),
// invrt (Gauss-Jordan, columns split over the team) and dkmxhf (largest-pivot
// sweeps of the half-stored matrix, rows split over the team).
#include "dense/generalized_inverses.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "dense/cholesky.h"
#include "dense/symm_storage.h"
#include "runtime/clock.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::dense {
namespace {

[[noreturn]] void stop_ginv2_negative(int64_t column, double pivot) {
  runtime::write_list(6, kGinv2NegativePivotText, static_cast<int32_t>(std::min<int64_t>(column, INT_MAX)), pivot);
  runtime::fatal_stop();
}

// A count as the 4-byte integer the report lines have always shown, or as an
// 8-byte one when it no longer fits.
template <class... A>
void write_count_line(int64_t count, std::string_view text_after, const A&... before) {
  if (count <= INT_MAX)
    runtime::write_list(6, before..., static_cast<int32_t>(count), text_after);
  else
    runtime::write_list(6, before..., count, text_after);
}

}  // namespace

void ginv2(MatrixRef<double> a, double tolerance, int32_t& rank) {
  const double t0 = runtime::cpu_time();
  if (a.cols < a.rows) stop_bad_argument("ginv2", "the matrix has fewer columns than rows");
  rank = cholesky_ginv_with_rule(a.block(0, 0, a.rows, a.rows), tolerance, stop_ginv2_negative);
  const double t1 = runtime::cpu_time();
  runtime::write_fmt(6, "(A,F0.3)", kGinv2TimeText, t1 - t0);
}

void invrt(MatrixRef<double> a, int64_t n, int32_t* replaced) {
  if (n > a.rows || (n > 0 && n > a.cols)) {
    runtime::write_list(6, kInvrtTooLargeText);
    runtime::fatal_stop();
  }
  if (replaced != nullptr) *replaced = 0;
  if (n <= 0) return;
  if (!a.column_major()) {
    // Unit-stride columns for the sweeps: work on a copy of the block.
    Matrix<double> w(n, n);
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i) w(i, j) = a(i, j);
    invrt(w, n, replaced);
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i) a(i, j) = w(i, j);
    return;
  }
  const int64_t ld = a.col_stride;
  double* base = a.data;
  for (int64_t i = 0; i < n; ++i) {
    double* ci = base + i * ld;
    double e = ci[i];
    if (std::fabs(e) < 1e-12) {
      ci[i] = 1e-12;
      e = 1e-12;
      if (replaced != nullptr)
        ++*replaced;
      else
        runtime::write_list(6, kInvrtZeroPivotText);
    }
    const double f = 1.0 / e;
    for (int64_t r = 0; r < n; ++r) ci[r] = ci[r] * f;
    ci[i] = f;
    // Every other column takes the same operations whatever the team: split them
    // (small matrices stay on the calling thread).
#pragma omp parallel for schedule(static) if (n > 128)
    for (int64_t j = 0; j < n; ++j) {
      double* cj = base + j * ld;
      const double g = cj[i];
      if (j == i || g == 0.0) continue;
#pragma omp simd
      for (int64_t r = 0; r < n; ++r) cj[r] = cj[r] - g * ci[r];
      cj[i] = -(g * f);
    }
  }
}

int64_t half_stored_index(int64_t i, int64_t j, int64_t n) { return packed_index(i, j, n); }

void dkmxhf(std::span<double> x, double& logdet, double tolerance, int32_t& rank, int64_t n, bool print) {
  if (n <= 0) {
    rank = static_cast<int32_t>(std::max<int64_t>(n, INT_MIN));
    return;
  }
  if (n > INT_MAX || static_cast<int64_t>(x.size()) < packed_length(n))
    stop_bad_argument("dkmxhf", "the half-stored array is shorter than n(n+1)/2");
  // Row i (0-based) of the upper triangle starts at row_start[i]; element (i, j), j >= i, at row_start[i] + j.
  std::vector<int64_t> row_start(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) row_start[static_cast<size_t>(i)] = packed_index(i + 1, i + 1, n) - 1 - i;
  auto at = [&](int64_t i, int64_t j) -> double& {
    return i <= j ? x[static_cast<size_t>(row_start[static_cast<size_t>(i)] + j)]
                  : x[static_cast<size_t>(row_start[static_cast<size_t>(j)] + i)];
  };
  std::vector<int32_t> step(static_cast<size_t>(n), 0);
  std::vector<double> d(static_cast<size_t>(n)), w(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) d[static_cast<size_t>(i)] = at(i, i);
  logdet = 0.0;
  int32_t negatives = 0;
  int64_t k = 0;
  for (; k < n; ++k) {
    int64_t p = -1;
    double big = 0.0;
    for (int64_t i = 0; i < n; ++i)
      if (step[static_cast<size_t>(i)] == 0 && std::fabs(d[static_cast<size_t>(i)]) > big) {
        big = std::fabs(d[static_cast<size_t>(i)]);
        p = i;
      }
    if (big <= tolerance || p < 0) break;
    const double dp = d[static_cast<size_t>(p)];
    if (big < 1e-5 && print) runtime::write_list(6, "small pivot ", static_cast<int32_t>(k + 1), dp);
    step[static_cast<size_t>(p)] = static_cast<int32_t>(k + 1);
    logdet += std::log(std::fabs(dp));
    if (dp < 0.0) {
      ++negatives;
      if (print)
        runtime::write_list(6, "negative pivot, ignore sign for log det", static_cast<int32_t>(k + 1),
                            static_cast<int32_t>(p + 1), dp);
    }
    const double r = 1.0 / dp;
    for (int64_t i = 0; i < n; ++i) w[static_cast<size_t>(i)] = i == p ? 0.0 : at(i, p);
    // Each row i != p takes the same operations whatever the team: split them.
#pragma omp parallel for schedule(dynamic, 16) if (n > 256)
    for (int64_t i = 0; i < n; ++i) {
      const double wi = w[static_cast<size_t>(i)];
      if (i == p || wi == 0.0) continue;
      const double c = r * wi;
      d[static_cast<size_t>(i)] = d[static_cast<size_t>(i)] - wi * c;
      double* row = &x[static_cast<size_t>(row_start[static_cast<size_t>(i)])];
      const double* wv = w.data();
      if (i < p) {
        // Columns with a zero pivot-row entry keep their values; w(p) is 0 and x(i, p) is set below.
        for (int64_t j = i + 1; j < n; ++j)
          if (wv[j] != 0.0) row[j] = row[j] - wv[j] * c;
        row[p] = c;
      } else {
#pragma omp simd
        for (int64_t j = i + 1; j < n; ++j) row[j] = row[j] - wv[j] * c;
      }
    }
    d[static_cast<size_t>(p)] = -r;
    for (int64_t j = p + 1; j < n; ++j) at(p, j) = r * w[static_cast<size_t>(j)];
  }
  rank = static_cast<int32_t>(k);
  if (k == n) {
    for (int64_t i = 0; i < n; ++i) {
      at(i, i) = -d[static_cast<size_t>(i)];
      double* row = &x[static_cast<size_t>(row_start[static_cast<size_t>(i)])];
      for (int64_t j = i + 1; j < n; ++j) row[j] = -row[j];
    }
  } else {
    for (int64_t i = 0; i < n; ++i) {
      double* row = &x[static_cast<size_t>(row_start[static_cast<size_t>(i)])];
      if (step[static_cast<size_t>(i)] == 0) {
        for (int64_t j = i; j < n; ++j) row[j] = 0.0;
        continue;
      }
      row[i] = -d[static_cast<size_t>(i)];
      for (int64_t j = i + 1; j < n; ++j) row[j] = step[static_cast<size_t>(j)] != 0 ? -row[j] : 0.0;
    }
    if (print)
      runtime::write_fmt(6, "(A,I5,A,I5)", "Generalised inverse of matrix with order =", static_cast<int32_t>(n),
                         "   and rank =", rank);
  }
  if (negatives > 0 && print) {
    runtime::write_list(6, "no. of negative pivots =", negatives);
    if (negatives % 2 == 1)
      runtime::write_list(6, "dkmxhf : uneven no. of negative pivots", " - log determinant not correct !");
  }
}

void ginv_dkmxhf_driver(MatrixRef<double> a, int32_t& rank, double& logdet, double tolerance) {
  const int64_t n = a.rows;
  if (a.cols < n) stop_bad_argument("ginv_dkmxhf_driver", "the matrix has fewer columns than rows");
  if (n > INT_MAX) stop_bad_argument("ginv_dkmxhf_driver", "the order is out of range");
  const int64_t len = packed_length(n);
  std::vector<double> x(static_cast<size_t>(std::max<int64_t>(len, 0)));
  int64_t copied = 0;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i; j < n; ++j) x[static_cast<size_t>(copied++)] = a(i, j);
  write_count_line(copied, "elements in matrix");
  dkmxhf(x, logdet, tolerance, rank, n, true);
  runtime::write_list(6, "Inversion done");
  runtime::write_list(6, "Rank of matrix                  =", rank);
  runtime::write_list(6, "Log determinant                 =", logdet);
  int64_t nonzero = 0;
  for (double v : x) nonzero += v != 0.0;
  if (nonzero <= INT_MAX)
    runtime::write_list(6, "No. of non-zero elements        =", static_cast<int32_t>(nonzero));
  else
    runtime::write_list(6, "No. of non-zero elements        =", nonzero);
  int64_t pos = 0;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i; j < n; ++j) {
      const double v = x[static_cast<size_t>(pos++)];
      a(i, j) = v;
      a(j, i) = v;
    }
}

}  // namespace orvex::dense
