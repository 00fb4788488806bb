// Wishart-type samplers. The triangular factor A of the Bartlett construction
// holds chi variates on its diagonal and normal variates above it; A'A then has
// expectation df I, so that W = L (A'A) L' with L L' = S has expectation df S.
#include "stats/wishart.h"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "dense/cholesky.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "stats/multivariate_normal.h"
#include "stats/random_variates.h"

namespace orvex::stats {

namespace rt = orvex::runtime;
using dense::Matrix;
using dense::MatrixRef;
using dense::VectorRef;

namespace {

[[noreturn]] void stop_with_lines(const std::string& first, const std::vector<rt::OutItem>& second) {
  rt::write_list(rt::kStdoutUnit, first);
  rt::write_line(rt::kStdoutUnit, rt::list_directed_string(second));
  rt::fatal_stop(first);
}

int64_t require_square(std::string_view routine, std::string_view what, MatrixRef<const double> m) {
  if (m.cols < m.rows) {
    rt::stop_with_list("ERROR: " + std::string(routine) + ": " + std::string(what) + " is not square:", m.rows,
                       m.cols);
  }
  return m.rows;
}

void require_degrees_of_freedom(std::string_view routine, int64_t df, int64_t n) {
  if (df >= n) return;
  stop_with_lines(" Degrees of freedom below the order in " + std::string(routine),
                  rt::out_items(" DF = ", static_cast<int32_t>(df), " Order = ", static_cast<int32_t>(n)));
}

void require_index(std::string_view routine, int32_t k, int64_t n) {
  if (k >= 1 && k <= n) return;
  stop_with_lines(" Index out of range in " + std::string(routine),
                  rt::out_items(" Index = ", k, " Legal range is 1 to ", static_cast<int32_t>(n)));
}

// c(i, j) = sum over k in increasing order of a(i, k) b(k, j).
Matrix<double> multiply(const Matrix<double>& a, const Matrix<double>& b) {
  Matrix<double> c(a.rows(), b.cols());
  for (int64_t j = 0; j < b.cols(); ++j)
    for (int64_t k = 0; k < a.cols(); ++k) {
      const double bkj = b(k, j);
      for (int64_t i = 0; i < a.rows(); ++i) c(i, j) += a(i, k) * bkj;
    }
  return c;
}

// c(i, j) = sum over k in increasing order of a(i, k) b(j, k).
Matrix<double> multiply_transposed(const Matrix<double>& a, const Matrix<double>& b) {
  Matrix<double> c(a.rows(), b.rows());
  for (int64_t j = 0; j < b.rows(); ++j)
    for (int64_t k = 0; k < a.cols(); ++k) {
      const double bjk = b(j, k);
      for (int64_t i = 0; i < a.rows(); ++i) c(i, j) += a(i, k) * bjk;
    }
  return c;
}

// c(i, j) = sum over k in increasing order of a(k, i) b(k, j).
Matrix<double> transposed_multiply(const Matrix<double>& a, const Matrix<double>& b) {
  Matrix<double> c(a.cols(), b.cols());
  for (int64_t j = 0; j < b.cols(); ++j)
    for (int64_t i = 0; i < a.cols(); ++i) {
      double sum = 0.0;
      for (int64_t k = 0; k < a.rows(); ++k) sum += a(k, i) * b(k, j);
      c(i, j) = sum;
    }
  return c;
}

// The Wishart draw of order n = s.rows, after the checks.
Matrix<double> wishart_draw(MatrixRef<const double> s, int32_t df) {
  const int64_t n = s.rows;
  // Bartlett factor: per column, the gamma variate first, then the normals from the top down.
  Matrix<double> a(n, n);
  for (int64_t j = 0; j < n; ++j) {
    const float shape = 0.5f * static_cast<float>(df - static_cast<int32_t>(j));
    const float g = random_std_gamma(shape);
    a(j, j) = static_cast<double>(sqrtf(g + g));
    for (int64_t i = 0; i < j; ++i) a(i, j) = static_cast<double>(random_std_normal());
  }
  // T = A'A: T(i, j) sums over k <= min(i, j).
  Matrix<double> t(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) {
      double sum = 0.0;
      for (int64_t k = 0; k <= std::min(i, j); ++k) sum += a(k, i) * a(k, j);
      t(i, j) = sum;
    }
  const double d = static_cast<double>(df);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) t(i, j) = t(i, j) / d;
  Matrix<double> scaled(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) scaled(i, j) = d * s(i, j);
  const Matrix<double> c = dense::cholesky_factor_r8(scaled.ref());
  const Matrix<double> p = multiply(c, t);
  return multiply_transposed(p, c);
}

}  // namespace

Matrix<double> sample_wishart(MatrixRef<const double> s, int32_t df) {
  const int64_t n = require_square("sample_wishart", "the scale matrix", s);
  require_degrees_of_freedom("sample_wishart", df, n);
  return wishart_draw(s, df);
}

Matrix<double> sample_inverse_wishart(MatrixRef<const double> s, int32_t df) {
  const int64_t n = require_square("sample_inverse_wishart", "the scale matrix", s);
  require_degrees_of_freedom("sample_inverse_wishart", df, n);
  const Matrix<double> w = wishart_draw(s, df);
  return dense::cholesky_ginv_r8(w.ref());
}

void sample_inverse_wishart_corr(VectorRef<const int32_t> index, MatrixRef<const double> s, int32_t df,
                                 MatrixRef<double> r, std::span<double> sd) {
  constexpr std::string_view kRoutine = "sample_inverse_wishart_corr";
  const int64_t n = require_square(kRoutine, "the scale matrix", s);
  if (r.rows < n || r.cols < n || static_cast<int64_t>(sd.size()) < n) {
    rt::stop_with_list("ERROR: sample_inverse_wishart_corr: the result or the standard deviations are shorter than",
                       n);
  }
  require_degrees_of_freedom(kRoutine, df, n);
  for (int64_t e = 0; e < index.size; ++e) require_index(kRoutine, index[e], n);
  const Matrix<double> w = wishart_draw(s, df);
  const Matrix<double> inv = dense::cholesky_ginv_r8(w.ref());
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) r(i, j) = inv(i, j);
  for (int64_t i = 0; i < n; ++i) sd[static_cast<size_t>(i)] = 1.0;
  // Standard deviations come from the unscaled inverse; a dependent row has a
  // zero diagonal and keeps its zero row and column, with sd 0.
  for (int64_t e = 0; e < index.size; ++e) {
    const int64_t k = index[e] - 1;
    const double d = inv(k, k);
    sd[static_cast<size_t>(k)] = d > 0.0 ? std::sqrt(d) : 0.0;
  }
  for (int64_t j = 0; j < n; ++j) {
    const double sj = sd[static_cast<size_t>(j)];
    for (int64_t i = 0; i < n; ++i) {
      const double si = sd[static_cast<size_t>(i)];
      double v = r(i, j);
      if (si != 0.0) v = v / si;
      if (sj != 0.0) v = v / sj;
      r(i, j) = v;
    }
  }
}

void sample_covariance_with_correlation_block(VectorRef<const int32_t> i_set, VectorRef<const int32_t> j_set,
                                              MatrixRef<const double> g, int32_t nu, MatrixRef<double> out,
                                              std::span<double> sd) {
  constexpr std::string_view kRoutine = "sample_covariance_with_correlation_block";
  const int64_t p = require_square(kRoutine, "the scale matrix", g);
  const int64_t ni = i_set.size, nj = j_set.size;
  if (out.rows < p || out.cols < p || static_cast<int64_t>(sd.size()) < nj) {
    rt::stop_with_list("ERROR: " + std::string(kRoutine) + ": the result or the standard deviations are too short");
  }
  for (int64_t e = 0; e < ni; ++e) require_index(kRoutine, i_set[e], p);
  for (int64_t e = 0; e < nj; ++e) require_index(kRoutine, j_set[e], p);
  if (static_cast<int64_t>(nu) < ni || static_cast<int64_t>(nu) - ni < nj) {
    stop_with_lines(
        " Degrees of freedom below the order in " + std::string(kRoutine),
        rt::out_items(" NU = ", nu, " nI = ", static_cast<int32_t>(ni), " nJ = ", static_cast<int32_t>(nj)));
  }
  const auto gi = [&](int64_t e) { return static_cast<int64_t>(i_set[e]) - 1; };
  const auto gj = [&](int64_t e) { return static_cast<int64_t>(j_set[e]) - 1; };

  // All of g is read here, before out (which may be the same storage) is written.
  Matrix<double> s11(ni, ni), s12(ni, nj), s22(nj, nj);
  for (int64_t k = 0; k < ni; ++k)
    for (int64_t i = 0; i < ni; ++i) s11(i, k) = g(gi(i), gi(k));
  for (int64_t j = 0; j < nj; ++j)
    for (int64_t i = 0; i < ni; ++i) s12(i, j) = g(gi(i), gj(j));
  for (int64_t l = 0; l < nj; ++l)
    for (int64_t j = 0; j < nj; ++j) s22(j, l) = g(gj(j), gj(l));

  Matrix<double> sigma1 = wishart_draw(s11.ref(), nu);
  sigma1 = dense::cholesky_ginv_r8(sigma1.ref());
  const Matrix<double> s11inv = dense::cholesky_ginv_r8(s11.ref());
  // Schur complement S22.1 = S22 - (S12' S11^-) S12.
  const Matrix<double> s21_inv = transposed_multiply(s12, s11inv);
  const Matrix<double> q = multiply(s21_inv, s12);
  for (int64_t l = 0; l < nj; ++l)
    for (int64_t j = 0; j < nj; ++j) s22(j, l) = s22(j, l) - q(j, l);
  const Matrix<double> h = multiply(s11inv, s12);
  // K = S22.1 (x) Sigma1, the covariance of vec(B).
  const int64_t m = ni * nj;
  Matrix<double> k(m, m);
  for (int64_t l = 0; l < nj; ++l)
    for (int64_t kk = 0; kk < ni; ++kk)
      for (int64_t j = 0; j < nj; ++j)
        for (int64_t i = 0; i < ni; ++i) k(j * ni + i, l * ni + kk) = s22(j, l) * sigma1(i, kk);
  const std::vector<double> b = sample_multivariate_normal(VectorRef<const double>(h.data(), m), k.ref());
  Matrix<double> bm(ni, nj);
  for (int64_t j = 0; j < nj; ++j)
    for (int64_t i = 0; i < ni; ++i) bm(i, j) = b[static_cast<size_t>(j * ni + i)];

  Matrix<double> r = wishart_draw(s22.ref(), nu - static_cast<int32_t>(ni));
  r = dense::cholesky_ginv_r8(r.ref());
  for (int64_t j = 0; j < nj; ++j) {
    // A dependent row of the second draw has a zero diagonal: it keeps its zero
    // row and column, and its standard deviation is 0.
    const double d = r(j, j);
    const double s = d > 0.0 ? std::sqrt(d) : 0.0;
    sd[static_cast<size_t>(j)] = s;
    if (s == 0.0) continue;
    for (int64_t c = 0; c < nj; ++c) r(j, c) = r(j, c) / s;
    for (int64_t i = 0; i < nj; ++i) r(i, j) = r(i, j) / s;
  }
  const Matrix<double> c = multiply(bm, r);
  const Matrix<double> cb = multiply_transposed(c, bm);
  for (int64_t kk = 0; kk < ni; ++kk)
    for (int64_t i = 0; i < ni; ++i) out(gi(i), gi(kk)) = sigma1(i, kk) + cb(i, kk);
  for (int64_t j = 0; j < nj; ++j)
    for (int64_t i = 0; i < ni; ++i) out(gi(i), gj(j)) = -c(i, j);
  for (int64_t j = 0; j < nj; ++j)
    for (int64_t i = 0; i < ni; ++i) out(gj(j), gi(i)) = -c(i, j);
  for (int64_t l = 0; l < nj; ++l)
    for (int64_t j = 0; j < nj; ++j) out(gj(j), gj(l)) = r(j, l);
}

}  // namespace orvex::stats
