// Timed driver: the dense symmetric Cholesky factor, generalized inverse and
// LAPACK-driver inverse against the bare LAPACK routines on the same matrix.
// Usage: bench_dense_symmetric [n] (default 5000). Prints seconds and GFLOP/s.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dense/cholesky.h"
#include "dense/lapack_drivers.h"
#include "runtime/blas_lapack.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace {

using orvex::dense::Matrix;

Matrix<double> spd(int64_t n) {
  // X X' / n + I from a random X, formed with one BLAS call.
  std::mt19937_64 g(12345);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Matrix<double> x(n, n), a(n, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) x(i, j) = u(g);
  const BlasInt bn = static_cast<BlasInt>(n);
  const double alpha = 1.0 / static_cast<double>(n), beta = 0.0;
  // "L" fills only the lower triangle, and beta = 0 means the old contents of a do not enter. The
  // trailing 1, 1 are the hidden lengths of the two Fortran character arguments.
  dsyrk_("L", "N", &bn, &bn, &alpha, x.data(), &bn, &beta, a.data(), &bn, 1, 1);
  for (int64_t j = 0; j < n; ++j) {
    a(j, j) += 1.0;
    // Copies the lower triangle into the upper one, so that routines reading either triangle or
    // the full matrix see the same data.
    for (int64_t i = 0; i < j; ++i) a(i, j) = a(j, i);
  }
  return a;
}

template <class F>
double seconds(F f) {
  // f runs exactly once, so callers copy their input before the call to keep that copying out of
  // the time.
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(const std::string& what, int64_t n, double flops, double s) {
  orvex::runtime::write_fmt(orvex::runtime::kStdoutUnit, "(A,T40,' n=',I6,F10.3,' s',F10.2,' GFLOP/s')", what,
                            static_cast<int>(n), s, flops / s * 1e-9);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t n = argc > 1 ? std::atoll(argv[1]) : 5000;
  // Stays const as the common input; routines that overwrite their argument get a copy.
  const Matrix<double> a = spd(n);
  const double nd = static_cast<double>(n);
  const double chol_flops = nd * nd * nd / 3.0;
  const double inv_flops = nd * nd * nd;               // factor plus inverse of a symmetric matrix
  // LU takes 2/3 n^3 and the n solves 2 n^3, together 8/3 n^3; for n = 3 that is 18 + 54 = 72.
  const double gesv_flops = 8.0 * nd * nd * nd / 3.0;  // LU plus n right-hand sides
  const BlasInt bn = static_cast<BlasInt>(n);
  BlasInt info = 0;

  {
    Matrix<double> w = a;
    report("dpotrf (LAPACK)", n, chol_flops, seconds([&] { dpotrf_("L", &bn, w.data(), &bn, &info, 1); }));
  }
  {
    Matrix<double> w = a;
    int32_t rank = 0;
    report("cholesky_inplace_r8", n, chol_flops, seconds([&] { orvex::dense::cholesky_inplace_r8(w, &rank); }));
  }
  {
    Matrix<float> w(n, n), v(n, n);
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i) w(i, j) = v(i, j) = static_cast<float>(a(i, j));
    report("spotrf (LAPACK)", n, chol_flops, seconds([&] { spotrf_("L", &bn, w.data(), &bn, &info, 1); }));
    report("cholesky_inplace_r4", n, chol_flops, seconds([&] { orvex::dense::cholesky_inplace_r4(v); }));
  }
  {
    Matrix<double> w = a;
    report("dpotrf+dpotri (LAPACK)", n, inv_flops, seconds([&] {
             dpotrf_("L", &bn, w.data(), &bn, &info, 1);
             // Needs the factor that dpotrf_ has just left in w, so the two calls must keep this
             // order.
             dpotri_("L", &bn, w.data(), &bn, &info, 1);
           }));
  }
  {
    Matrix<double> w = a;
    report("cholesky_ginv_inplace_r8", n, inv_flops, seconds([&] { orvex::dense::cholesky_ginv_inplace_r8(w); }));
  }
  {
    Matrix<double> w = a, b(n, n);
    // dgesv_ overwrites the right-hand sides with the solution, so starting from the identity
    // leaves the inverse in b.
    for (int64_t i = 0; i < n; ++i) b(i, i) = 1.0;
    std::vector<BlasInt> ipiv(static_cast<size_t>(n));
    report("dgesv identity (LAPACK)", n, gesv_flops,
           seconds([&] { dgesv_(&bn, &bn, w.data(), &bn, ipiv.data(), b.data(), &bn, &info); }));
  }
  {
    // Starts empty and is assigned inside the timed call, so the cost of producing and storing the
    // result counts.
    Matrix<double> inv;
    report("inverse_gesv_r8", n, gesv_flops, seconds([&] { inv = orvex::dense::inverse_gesv_r8(a); }));
  }
  return 0;
}
