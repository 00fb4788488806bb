// Colleau products of the pedigree relationship matrix on a simulated livestock
// pedigree: A x in the standard configuration (unknown parents and groups) and
// with metafounders, one product on one thread and independent products on 8
// threads (as the block builders run them), and A times 100 columns in blocks
// on 1 and 8 threads. Arguments: animals, columns, team (8 unless given).
// Usage: bench_colleau [animals (default 1000000)] [columns (default 100)]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_util.h"
#include "pedigree/colleau_products.h"
#include "runtime/units.h"

namespace {

using orvex::pedigree::colleau_a_times_matrix_mf_parallel;
using orvex::pedigree::colleau_a_times_vector;
using orvex::pedigree::colleau_a_times_vector_mf;
using orvex::pedigree::colleau_mendelian_variances;

// Overlapping generations, a small pool of sires, parents of the first
// generation (and some later ones) unknown or among g groups n+1..n+g.
std::vector<int32_t> simulate(int32_t n, int32_t g, bool all_known, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> ped(2 * static_cast<size_t>(n), 0);
  const int32_t per_gen = std::max(1, n / 10);
  auto base = [&]() { return all_known || rng() % 2 ? n + 1 + static_cast<int32_t>(rng() % g) : 0; };
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t gen = (i - 1) / per_gen;
    if (gen == 0) {
      ped[2 * (i - 1)] = base();
      ped[2 * (i - 1) + 1] = base();
      continue;
    }
    const int32_t lo = std::max(1, (gen - 2) * per_gen + 1), hi = gen * per_gen, span = hi - lo + 1;
    ped[2 * (i - 1)] =
        rng() % 20 ? lo + static_cast<int32_t>(rng() % std::max(1, span / 200)) * 200 % span : base();
    ped[2 * (i - 1) + 1] = rng() % 10 ? lo + static_cast<int32_t>(rng() % span) : base();
  }
  return ped;
}

using orvex::bench::seconds_since;

void report(const char* what, int threads, int64_t products, double secs, int64_t n) {
  orvex::runtime::write_fmt(orvex::runtime::kStdoutUnit, "(A,T40,A,I2,A,I5,A,F9.3,A,F10.2,A,F8.1,A)", what,
                            " threads", threads, " products", static_cast<int32_t>(products), " time", secs, " s  ",
                            products / secs, " products/s  ", static_cast<double>(products) * n / secs / 1e6,
                            " M animals/s");
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int32_t ncol = argc > 2 ? std::atoi(argv[2]) : 100;
  // Team of the parallel measurements (third argument; 8 by default).
  const int team = argc > 3 ? std::max(1, std::atoi(argv[3])) : 8;
  const int32_t g = 4;
  const int32_t N = n + g;
  orvex::runtime::write_fmt(orvex::runtime::kStdoutUnit, "(A,I0,A,I0,A,I0,A,I0)", "pedigree: ", n, " animals, ", g,
                            " groups or metafounders, columns ", ncol, ", OpenMP default threads ",
                            omp_get_max_threads());
  // Start the thread pool outside the timed regions.
#pragma omp parallel num_threads(team)
  {}
  std::mt19937 rng(7);
  std::normal_distribution<double> z;

  // Standard configuration: inbreeding is not needed for timing; groups get F = 0.
  const auto ped = simulate(n, g, false, 1);
  std::vector<double> F(static_cast<size_t>(N) + 1, 0.0);
  for (int32_t i = 1; i <= n; ++i) F[i] = 0.01 * (i % 7);
  std::vector<double> x(N), y(N), work(N);
  for (auto& v : x) v = z(rng);
  auto t0 = std::chrono::steady_clock::now();
  const int reps = 5;
  for (int r = 0; r < reps; ++r) colleau_a_times_vector(n, ped, F, y, x, work);
  report("A x, unknown parents and groups", 1, reps, seconds_since(t0), n);
  for (int threads : {team}) {
    t0 = std::chrono::steady_clock::now();
    const int count = threads * reps;
#pragma omp parallel num_threads(threads)
    {
      std::vector<double> yp(N), wp(N);
#pragma omp for schedule(static)
      for (int r = 0; r < count; ++r) colleau_a_times_vector(n, ped, F, yp, x, wp);
    }
    report("A x, unknown parents and groups", threads, count, seconds_since(t0), n);
  }

  // Metafounders: every parent known.
  const auto pmf = simulate(n, g, true, 2);
  std::vector<double> gamma(static_cast<size_t>(g) * g, 0.1);
  for (int32_t k = 0; k < g; ++k) gamma[static_cast<size_t>(k) * (g + 1)] = 0.5;
  for (int32_t k = 1; k <= g; ++k) F[n + k] = gamma[static_cast<size_t>(k - 1) * (g + 1)] - 1.0;
  t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < reps; ++r) colleau_a_times_vector_mf(n, pmf, F, y, x, work, gamma, g);
  report("A x, metafounders", 1, reps, seconds_since(t0), n);
  t0 = std::chrono::steady_clock::now();
  {
    const int threads = team, count = threads * reps;
#pragma omp parallel num_threads(threads)
    {
      std::vector<double> yp(N), wp(N);
#pragma omp for schedule(static)
      for (int r = 0; r < count; ++r) colleau_a_times_vector_mf(n, pmf, F, yp, x, wp, gamma, g);
    }
    report("A x, metafounders", threads, count, seconds_since(t0), n);
  }

  // A times a block of columns: the vectors of one animal adjacent in memory.
  std::vector<double> D(n);
  colleau_mendelian_variances(n, pmf, F, D, true);
  std::vector<double> X(static_cast<size_t>(N) * ncol), Y(X.size());
  for (auto& v : X) v = z(rng);
  for (int threads : {1, team}) {
    t0 = std::chrono::steady_clock::now();
    const int st = colleau_a_times_matrix_mf_parallel(n, pmf, D, ncol, Y, X, gamma, g, threads);
    const double s = seconds_since(t0);
    if (st != 0) orvex::runtime::write_fmt(orvex::runtime::kStdoutUnit, "(A,I0)", "status ", st);
    report("A X, block of columns, metafounders", threads, ncol, s, n);
  }
  return 0;
}
