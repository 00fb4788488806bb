// Squared distances by the expansion s(i) + s(j) - 2 z_i.z_j on one product, the
// kernel transforms, and the direct distance loops.
#include "dense/distances.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dense/blas_frame.h"
#include "dense/cross_products.h"
#include "dense/symm_storage.h"
#include "runtime/clock.h"
#include "runtime/stop.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::dense {
namespace {

// D := s(i) + s(j) - 2 (Z Z' + D); the product timed with MMP's line when `timed`.
void squared_distances(const char* routine, bool t, bool timed, MatrixRef<double> d, MatrixRef<const double> z) {
  const int64_t n = t ? z.cols : z.rows, m = t ? z.rows : z.cols;
  require_square(routine, d, n);
  std::vector<double> s(static_cast<size_t>(n));
  const int32_t region = region_thread_count();
  const int32_t mkl = runtime::get_num_threads();
  const double t0 = runtime::wall_time();
  add_cross_product(routine, t, d, z);
  const double t1 = runtime::wall_time();
  if (timed) write_timing_line(kLabelDgemm, mkl, region, t1 - t0);
  if (t) {
#pragma omp parallel for schedule(static) if (n > 256)
    for (int64_t i = 0; i < n; ++i) {
      double v = 0.0;
      for (int64_t k = 0; k < m; ++k) {
        const double x = z(k, i);
        v += x * x;
      }
      s[static_cast<size_t>(i)] = v;
    }
  } else {
    // Z stored 'N': blocks of rows read down the columns (a row of Z is spread
    // over the whole array); each sum still takes its terms in marker order.
    constexpr int64_t kRows = 256;
    const int64_t nblocks = (n + kRows - 1) / kRows;
#pragma omp parallel for schedule(static) if (n > 256)
    for (int64_t b = 0; b < nblocks; ++b) {
      const int64_t i0 = b * kRows, i1 = std::min(n, i0 + kRows);
      double* sb = s.data();
      for (int64_t i = i0; i < i1; ++i) sb[i] = 0.0;
      for (int64_t k = 0; k < m; ++k)
        for (int64_t i = i0; i < i1; ++i) {
          const double x = z(i, k);
          sb[i] += x * x;
        }
    }
  }
#pragma omp parallel for schedule(static) if (n > 256)
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i)
      d(i, j) = (-2.0 * d(i, j) + s[static_cast<size_t>(j)]) + s[static_cast<size_t>(i)];
}

void edm(const char* routine, bool t, bool timed, MatrixRef<double> d, MatrixRef<const double> z, double h,
         int32_t type) {
  if (type != 1 && type != 2) {
    runtime::stop_with_list(kEdmInvalidText, type);
  }
  squared_distances(routine, t, timed, d, z);
  const int64_t n = d.rows, m = t ? z.rows : z.cols;
  // Rounding of the expansion can leave small negative values and a non-zero diagonal.
  double sum = 0.0;
  for (int64_t j = 0; j < n; ++j) {
    for (int64_t i = 0; i < n; ++i) {
      if (i == j || d(i, j) < 0.0) d(i, j) = 0.0;
      sum += d(i, j);
    }
  }
  const double mean = sum / (static_cast<double>(n) * static_cast<double>(n));
  const double root_m = std::sqrt(static_cast<double>(m));
#pragma omp parallel for schedule(static) if (n > 256)
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      const double v = d(i, j);
      if (v == 0.0) {
        d(i, j) = 1.0;
      } else if (type == 1) {
        const double u = 0.5 * std::sqrt(v) / root_m / h;
        d(i, j) = std::exp(-(u * u));
      } else {
        d(i, j) = std::exp(-(v / mean) / h);
      }
    }
}

}  // namespace

void OPTDIST(MatrixRef<double> d, MatrixRef<const double> z) { squared_distances("OPTDIST", false, true, d, z); }

void OPTDIST_MP(MatrixRef<double> d, MatrixRef<const double> z) {
  squared_distances("OPTDIST_MP", true, false, d, z);
}

void EDM(MatrixRef<double> d, MatrixRef<const double> z, double h, int32_t type) {
  edm("EDM", false, true, d, z, h, type);
}

void EDM_MP(MatrixRef<double> d, MatrixRef<const double> z, double h, int32_t type) {
  edm("EDM_MP", true, false, d, z, h, type);
}

double row_distance(MatrixRef<const double> x, int64_t i, int64_t j) {
  if (i < 1 || j < 1 || i > x.rows || j > x.rows) stop_bad_argument("row_distance", "a row number is out of range");
  double s = 0.0;
  for (int64_t k = 0; k < x.cols; ++k) {
    const double diff = x(i - 1, k) - x(j - 1, k);
    s += diff * diff;
  }
  return std::sqrt(s);
}

void distance_matrix_direct(MatrixRef<double> d, MatrixRef<const double> x) {
  const int64_t n = x.rows, m = x.cols;
  if (n < 1) return;
  require_square("distance_matrix_direct", d, n);
  // Row i's distances to rows j >= i: the columns of X in increasing order.
#pragma omp parallel for schedule(dynamic, 8) if (n > 64)
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = i; j < n; ++j) d(i, j) = 0.0;
    for (int64_t k = 0; k < m; ++k) {
      const double xi = x(i, k);
      for (int64_t j = i; j < n; ++j) {
        const double diff = xi - x(j, k);
        d(i, j) += diff * diff;
      }
    }
    for (int64_t j = i; j < n; ++j) d(i, j) = std::sqrt(d(i, j));
  }
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = j + 1; i < n; ++i) d(i, j) = d(j, i);
}

}  // namespace orvex::dense
