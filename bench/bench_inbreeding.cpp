// Inbreeding of a simulated livestock pedigree: overlapping generations, few
// sires with many progeny, unknown parents. Times Meuwissen-Luo, its modified
// forms, the linked list and the hybrid parallel solver on 1, 2 and 8 threads.
// Usage: bench_inbreeding [animals (default 1000000)] [generations (default 10)]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "pedigree/inbreeding_driver.h"

namespace {

// Builds the pedigree as sire/dam pairs: animal i, counted from 1, has its sire at 2*(i-1) and its
// dam at the next index, 0 meaning unknown. The first per_gen animals keep both zeros as founders.
// A fixed seed repeats the same pedigree for the same arguments.
std::vector<int32_t> simulate(int32_t n, int32_t generations, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> ped(2 * static_cast<size_t>(n), 0);
  const int32_t per_gen = std::max(1, n / generations);
  for (int32_t i = per_gen + 1; i <= n; ++i) {
    // Since gen * per_gen is at most i - 1, parents always have lower numbers than their progeny.
    const int32_t gen = (i - 1) / per_gen;
    // Parents from the previous two generations (overlap), sires from a small pool.
    const int32_t lo = std::max(1, (gen - 2) * per_gen + 1), hi = gen * per_gen;
    // With the defaults per_gen is 100000, so generation 3 draws from animals 100001 to 300000:
    // span 200000 and 1000 possible sires.
    const int32_t span = hi - lo + 1;
    const int32_t sire_pool = std::max(1, span / 200);
    // One sire in 20 stays unknown. Candidates stand 200 apart (100001, 100201, ...), which
    // spreads the small pool over both generations; a span below 400 leaves lo as the sole sire.
    if (rng() % 20) ped[2 * (i - 1)] = lo + static_cast<int32_t>(rng() % sire_pool) * 200 % span;
    // One dam in ten stays unknown; the others come from the whole span.
    if (rng() % 10) ped[2 * (i - 1) + 1] = lo + static_cast<int32_t>(rng() % span);
  }
  return ped;
}

double run(const std::vector<int32_t>& ped, int method, int threads, std::vector<double>& F) {
  orvex::pedigree::InbreedingOptions opt;
  opt.method = method;
  opt.threads = threads;
  int status = 0;
  const auto t0 = std::chrono::steady_clock::now();
  orvex::pedigree::subpedigree_inbreeding_driver(ped, F, status, opt);
  const auto t1 = std::chrono::steady_clock::now();
  // A non-zero status is only printed; the time is still returned and the benchmark goes on.
  if (status != 0) std::printf("status %d\n", status);
  return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int32_t gens = argc > 2 ? std::atoi(argv[2]) : 10;
  const auto ped = simulate(n, gens, 42);
  // One element more than animals, so that animal i is read at index i.
  std::vector<double> F(static_cast<size_t>(n) + 1), ref(static_cast<size_t>(n) + 1);
  std::printf("pedigree: %d animals, %d generations\n", n, gens);
  // Runs first because its coefficients are the reference for every later row.
  const double t_ml = run(ped, 1, 0, ref);
  double mean = 0;
  for (int32_t i = 1; i <= n; ++i) mean += ref[i];
  std::printf("%-28s %8.2f s   mean F %.6f\n", "Meuwissen and Luo", t_ml, mean / n);
  struct M {
    const char* name;
    int method;
    int threads;
  };
  const M methods[] = {{"Meuwissen and Luo, 2 threads", 1, 2},
                       {"Meuwissen and Luo, 8 threads", 1, 8},
                       {"modified Meuwissen and Luo", 2, 0},
                       {"modified Colleau", 3, 0},
                       {"linked list (Tier)", 5, 0},
                       {"hybrid, 1 thread", 6, 1},
                       {"hybrid, 2 threads", 6, 2},
                       {"hybrid, 8 threads", 6, 8}};
  for (const auto& m : methods) {
    const double t = run(ped, m.method, m.threads, F);
    double maxdiff = 0;
    // The largest absolute difference over all animals shows whether a method agrees with the
    // reference, beside its time.
    for (int32_t i = 1; i <= n; ++i) maxdiff = std::max(maxdiff, std::abs(F[i] - ref[i]));
    std::printf("%-28s %8.2f s   max |dF| %.2e\n", m.name, t, maxdiff);
  }
  return 0;
}
