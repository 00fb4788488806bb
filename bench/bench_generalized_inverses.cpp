// Timed driver: the generalized inverses and the LU/LDL' families next to the
// bare LAPACK calls on the same matrix, in one run.
//   ginv2 (order n) against DPOTRF + DPOTRI;
//   GetLU + InvertLU against DGETRF + DGETRI; factor_ldlt + invert_ldlt against
//   DSYTRF + DSYTRI;
//   dkmxhf (through its driver) and invrt (order ns) in bytes swept per second
//   (one pass over the stored matrix per pivot) next to a plain read.
// Usage: bench_generalized_inverses [n ns threads parts reps] (default 5000
// 3000 8 all 3); parts is any of "chol", "lu", "ldlt", "dkmxhf", "invrt"
// joined by commas ("sweep" for the last two); the side-by-side pairs report
// the best of reps runs, alternating. The LDL' pair inverts XX'/n - 0.2 I
// (indefinite), the others XX'/n + I.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dense/blas_frame.h"
#include "dense/generalized_inverses.h"
#include "dense/lu_ldlt.h"
#include "runtime/blas_lapack.h"
#include "runtime/units.h"

extern "C" char* openblas_get_corename();

namespace {

using orvex::bench::seconds;
using orvex::dense::Matrix;
using orvex::runtime::write_fmt;

// X X' / n + I from a random X.
Matrix<double> spd(int64_t n) {
  Matrix<double> x(n, n), a(n, n);
  orvex::bench::SplitMix g{12345};
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) x(i, j) = static_cast<double>(g.next() >> 11) * 0x1.0p-53 - 0.5;
  const BlasInt bn = static_cast<BlasInt>(n);
  const double alpha = 1.0 / static_cast<double>(n), beta = 0.0;
  dsyrk_("L", "N", &bn, &bn, &alpha, x.data(), &bn, &beta, a.data(), &bn, 1, 1);
  for (int64_t j = 0; j < n; ++j) {
    a(j, j) += 1.0;
    for (int64_t i = 0; i < j; ++i) a(i, j) = a(j, i);
  }
  return a;
}

// Best of `reps` runs of each side, the two sides alternating, each on a fresh
// copy of a (copying not timed); prints both and the ratio.
template <class Bare, class Ours>
void pair(const std::string& bare_name, const std::string& ours_name, const Matrix<double>& a, Matrix<double>& w,
          int reps, Bare bare, Ours ours) {
  double tb = 1e300, to = 1e300;
  for (int r = 0; r < reps; ++r) {
    w = a;
    tb = std::min(tb, seconds(bare));
    w = a;
    to = std::min(to, seconds(ours));
  }
  write_fmt(6, "(A,T40,F10.3,' s')", bare_name, tb);
  write_fmt(6, "(A,T40,F10.3,' s   ratio to bare',F7.3)", ours_name, to, to / tb);
  orvex::runtime::flush_unit(6);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t n = argc > 1 ? std::atoll(argv[1]) : 5000;
  const int64_t ns = argc > 2 ? std::atoll(argv[2]) : 3000;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
  const std::string parts = argc > 4 ? argv[4] : "all";
  const int reps = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
  auto want = [&](const char* part) { return parts == "all" || parts.find(part) != std::string::npos; };
  // every wrapper, the LU family's too, runs on this team
  omp_set_num_threads(threads);
  write_fmt(6, "(A,A)", "OpenBLAS core: ", std::string(openblas_get_corename()));
  write_fmt(6, "(A,I7,A,I7,A,I4)", "n=", static_cast<int>(n), " sweep order=", static_cast<int>(ns),
            " threads=", threads);
  const BlasInt bn = static_cast<BlasInt>(n);
  BlasInt info = 0;
  {
    const Matrix<double> a = spd(n);
    Matrix<double> w = a;
    std::vector<BlasInt> ipiv(static_cast<size_t>(n));
    if (want("chol")) {
      int32_t rank = 0;
      pair(
          "DPOTRF+DPOTRI (bare)", "ginv2", a, w, reps,
          [&] {
            dpotrf_("L", &bn, w.data(), &bn, &info, 1);
            dpotri_("L", &bn, w.data(), &bn, &info, 1);
          },
          [&] { orvex::dense::ginv2(w, 1e-10, rank); });
    }
    if (want("lu"))
      pair(
          "DGETRF+DGETRI (bare)", "GetLU+InvertLU", a, w, reps,
          [&] {
            dgetrf_(&bn, &bn, w.data(), &bn, ipiv.data(), &info);
            double q = 0;
            BlasInt lw = -1;
            dgetri_(&bn, w.data(), &bn, ipiv.data(), &q, &lw, &info);
            lw = static_cast<BlasInt>(q);
            std::vector<double> work(static_cast<size_t>(lw));
            dgetri_(&bn, w.data(), &bn, ipiv.data(), work.data(), &lw, &info);
          },
          [&] {
            bool factorized = false, inverted = false;
            orvex::dense::GetLU(w, ipiv, factorized);
            orvex::dense::InvertLU(w, ipiv, factorized, inverted);
          });
    if (want("ldlt")) {
      Matrix<double> indefinite = a;
      for (int64_t j = 0; j < n; ++j) indefinite(j, j) -= 1.2;
      pair(
          "DSYTRF+DSYTRI (bare)", "factor_ldlt+invert_ldlt", indefinite, w, reps,
          [&] {
            double q = 0;
            BlasInt lw = -1;
            dsytrf_("L", &bn, w.data(), &bn, ipiv.data(), &q, &lw, &info, 1);
            lw = static_cast<BlasInt>(q);
            std::vector<double> work(static_cast<size_t>(std::max<BlasInt>(lw, 2 * bn)));
            dsytrf_("L", &bn, w.data(), &bn, ipiv.data(), work.data(), &lw, &info, 1);
            dsytri_("L", &bn, w.data(), &bn, ipiv.data(), work.data(), &info, 1);
          },
          [&] {
            bool factorized = false, inverted = false;
            orvex::dense::factor_ldlt(w, ipiv, factorized);
            orvex::dense::invert_ldlt(w, ipiv, factorized, inverted);
          });
    }
  }
  if (want("sweep") || want("dkmxhf") || want("invrt")) {
    const Matrix<double> a = spd(ns);
    const double len = static_cast<double>(ns);
    Matrix<double> w = a;
    const double* p = w.data();
    const int64_t total = ns * ns;
    double sum = 0;
    const double read = seconds([&] { sum = orvex::bench::plain_read_sum(p, total); });
    write_fmt(6, "(A,T40,F10.3,' s',F8.1,' GB/s',A,G12.4)", "plain read of the full matrix", read,
              8.0 * len * len / read * 1e-9, "  sum ", sum);
    if (want("sweep") || want("dkmxhf")) {
      int32_t rank = 0;
      double logdet = 0;
      const double dk = seconds([&] { orvex::dense::ginv_dkmxhf_driver(w, rank, logdet, 1e-10); });
      // Each pivot reads and writes the triangle once.
      const double dk_bytes = 2.0 * 8.0 * len * (len * (len + 1) / 2);
      write_fmt(6, "(A,T40,F10.3,' s',F8.1,' GB/s swept')", "ginv_dkmxhf_driver", dk, dk_bytes / dk * 1e-9);
    }
    if (want("sweep") || want("invrt")) {
      w = a;
      const double iv = seconds([&] { orvex::dense::invrt(w, ns); });
      const double iv_bytes = 2.0 * 8.0 * len * len * len;
      write_fmt(6, "(A,T40,F10.3,' s',F8.1,' GB/s swept')", "invrt", iv, iv_bytes / iv * 1e-9);
    }
  }
  orvex::runtime::flush_unit(6);
  return 0;
}
