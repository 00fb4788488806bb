// Timed driver: the weight search of the canonical transformation at 20 traits and
// 5 random effects (2 x 10^4 joint diagonalizations of five 20 x 20 matrices), one
// thread, next to 10^5 DSYEV calls of order 20 for the record.
// Usage: bench_canonical_transform [traits] [effects] (default 20 5).
#include <omp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench_util.h"
#include "model/canonical_transform.h"
#include "runtime/blas_lapack.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace {

using Mat = std::vector<double>;

// M = S D S' + E for the common S, a random positive diagonal D and a small
// symmetric E: covariance matrices of related effects, which a transformation
// nearly diagonalizes jointly.
Mat random_covariance(int n, const Mat& s, double noise, std::mt19937_64& g) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), pos(0.2, 3.0);
  Mat m(n * n, 0.0);
  std::vector<double> d(n);
  for (double& v : d) v = pos(g);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i) {
      double acc = 0.0;
      for (int k = 0; k < n; ++k) acc += s[i + k * n] * d[k] * s[j + k * n];
      acc += noise * u(g);
      m[i + j * n] = acc;
      m[j + i * n] = acc;
    }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvex;
  const int n = argc > 1 ? std::atoi(argv[1]) : 20;
  const int nrand = argc > 2 ? std::atoi(argv[2]) : 5;
  // One thread on both sides: the transformation is serial, and DSYEV of order 20
  // gains nothing from a team.
  omp_set_num_threads(1);
  std::mt19937_64 g(2026);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Mat s(n * n);
  for (double& v : s) v = u(g);
  for (int i = 0; i < n; ++i) s[i + i * n] += 2.0;
  Mat R = random_covariance(n, s, 0.0, g), G;
  for (int l = 0; l < nrand; ++l) {
    Mat gl = random_covariance(n, s, 1e-3, g);
    G.insert(G.end(), gl.begin(), gl.end());
  }
  Mat T(n * n), Ti(n * n), ratio(n * nrand);
  std::vector<double> w(nrand), off(nrand);
  const auto calls0 = model::joint_diagonalization_calls();
  double t0 = bench::now();
  model::multiple_diagonalization(n, n, nrand, G.data(), R.data(), T.data(), Ti.data(), ratio.data(), w.data(),
                                  off.data());
  const double t_search = bench::now() - t0;
  const auto calls = model::joint_diagonalization_calls() - calls0;

  // 10^5 DSYEV calls of the same order on copies of R.
  const int reps = 100000;
  BlasInt bn = n, lwork = 64 * n, info = 0;
  std::vector<double> a(n * n), ev(n), work(lwork);
  t0 = bench::now();
  for (int r = 0; r < reps; ++r) {
    a = R;
    dsyev_("V", "U", &bn, a.data(), &bn, ev.data(), work.data(), &lwork, &info, 1, 1);
  }
  const double t_syev = bench::now() - t0;
  runtime::write_fmt(6, "(A,I0,A,I0,A,I0)", "traits ", n, "  random effects ", nrand, "  joint diagonalizations ",
                     static_cast<long long>(calls));
  runtime::write_fmt(6, "(A,F10.3,A)", "weight search          ", t_search, " s (goal: under 10 s)");
  runtime::write_fmt(6, "(A,I0,A,F10.3,A)", "DSYEV x ", reps, "          ", t_syev, " s");
  runtime::write_fmt(6, "(A,F10.3)", "ratio search / DSYEV loop ", t_search / t_syev);
  // Every bit of T, the ratios, the weights and the measures: equal checksums,
  // equal results.
  uint64_t h = bench::kFnvStart;
  auto add = [&h](const std::vector<double>& v) { h = bench::fnv1a(h, v.data(), v.size() * sizeof(double)); };
  add(T);
  add(Ti);
  add(ratio);
  add(w);
  add(off);
  runtime::write_fmt(6, "(A,Z16.16)", "checksum ", static_cast<long long>(h));
  return 0;
}
