// Serial product kernels over the storage types; none keeps state.
#include "sparse/classic_products.h"

namespace orvex::sparse {

namespace {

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

template <class M>
void times_vector_add(bool trans, double alpha, const M& a, std::span<const double> x,
                      std::span<double> y) {
  for (int32_t i = 1; i <= a.n; ++i) {
    if (trans) {
      const double u = alpha * x[i - 1];
      for (int64_t p = a.ia[i - 1]; p < a.ia[i]; ++p) y[a.ja[p - 1] - 1] += a.a[p - 1] * u;
    } else {
      for (int64_t p = a.ia[i - 1]; p < a.ia[i]; ++p) y[i - 1] += a.a[p - 1] * alpha * x[a.ja[p - 1] - 1];
    }
  }
}

template <class M>
void times_matrix_add(bool trans, double alpha, const M& a, std::span<const double> x,
                      std::span<double> y, int64_t c) {
  for (int32_t i = 1; i <= a.n; ++i)
    for (int64_t p = a.ia[i - 1]; p < a.ia[i]; ++p) {
      const int64_t j = a.ja[p - 1];
      const double v = alpha * a.a[p - 1];
      const int64_t from = trans ? i : j;
      const int64_t to = trans ? j : i;
      for (int64_t k = 0; k < c; ++k) y[(to - 1) * c + k] += v * x[(from - 1) * c + k];
    }
}

std::vector<double> hash_product(const sparse_hashm& a, std::span<const double> x) {
  std::vector<double> y(static_cast<size_t>(std::max(a.n, 0)), 0.0);
  for (int64_t s = 1; s <= a.size; ++s) {
    if (a.row(s) == 0.0) continue;
    const int32_t i = static_cast<int32_t>(a.row(s));
    const int32_t j = static_cast<int32_t>(a.col(s));
    if (i < 1 || j < 1 || i > a.n || j > a.n) continue;  // never outside the vectors
    const double v = a.x[static_cast<size_t>(3 * (s - 1) + 2)];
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

}  // namespace

std::vector<double> dense_times_vector(const densem& m, std::span<const double> x) {
  std::vector<double> y(static_cast<size_t>(std::max(m.n, 0)), 0.0);
  for (int32_t j = 0; j < m.n; ++j)
    for (int32_t i = 0; i < m.n; ++i) y[i] += m.a(i, j) * x[j];
  return y;
}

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
std::vector<double> ija_sym_times_vector(const ija& a, std::span<const double> x) {
  return sym_times_vector(a, x);
}
std::vector<double> ija8_sym_times_vector(const ija8& a, std::span<const double> x) {
  return sym_times_vector(a, x);
}
std::vector<double> vector_times_ija_sym(std::span<const double> x, const ija& a) {
  return sym_times_vector(a, x);
}
std::vector<double> vector_times_ija8_sym(std::span<const double> x, const ija8& a) {
  return sym_times_vector(a, x);
}
std::vector<double> ija_times_matrix(const ija& a, std::span<const double> x, int64_t c) {
  return sym_times_matrix(a, x, c);
}
std::vector<double> ija8_times_matrix(const ija8& a, std::span<const double> x, int64_t c) {
  return sym_times_matrix(a, x, c);
}
void ija_times_vector_add(bool trans, double alpha, const ija& a, std::span<const double> x,
                          std::span<double> y) {
  times_vector_add(trans, alpha, a, x, y);
}
void ija8_times_vector_add(bool trans, double alpha, const ija8& a, std::span<const double> x,
                           std::span<double> y) {
  times_vector_add(trans, alpha, a, x, y);
}
void ija_times_matrix_add(bool trans, double alpha, const ija& a, std::span<const double> x,
                          std::span<double> y, int64_t c) {
  times_matrix_add(trans, alpha, a, x, y, c);
}
void ija8_times_matrix_add(bool trans, double alpha, const ija8& a, std::span<const double> x,
                           std::span<double> y, int64_t c) {
  times_matrix_add(trans, alpha, a, x, y, c);
}
void scale_densem(densem& m, double s) {
  for (int64_t j = 0; j < m.a.cols(); ++j)
    for (int64_t i = 0; i < m.a.rows(); ++i) m.a(i, j) *= s;
}
void scale_dense_symm(dense_symm& m, double s) {
  for (double& v : m.a) v *= s;
}
void scale_ija(ija& a, double s) {
  for (double& v : a.a) v *= s;
}
void scale_ija8(ija8& a, double s) {
  for (double& v : a.a) v *= s;
}

}  // namespace orvex::sparse
