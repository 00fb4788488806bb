// Diagonal of A22-inverse on a simulated pedigree: the exact methods (one
// animal at a time, and blocks of 16 sorted by start) on 1, 2 and 8 threads
// next to the dense route in the same run (dense A22 by Colleau products,
// then LAPACK's Cholesky factor and inverse), all checked against each other;
// then the Monte-Carlo forms, time per round against one product of
// A22-inverse with a vector on the same components.
// Usage: bench_a22i_diagonals [animals=200000] [genotyped=20000] [mc_genotyped=50000] [rounds=1000, 0: none]
// [dense=1]
#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/a22i_components.h"
#include "genomic/a22i_diagonals.h"
#include "genomic/dense_a22_q2.h"
#include "genomic/genotype_store.h"
#include "pedigree/inbreeding_ml.h"
#include "runtime/blas_lapack.h"
#include "runtime/threads.h"
#include "runtime/units.h"
using orvex::runtime::write_list;
namespace g = orvex::genomic;

namespace {

g::A22INV_COMPONENTS build(const std::vector<int32_t>& list, const std::vector<int32_t>& ped,
                           const std::vector<double>& F) {
  g::A22INV_COMPONENTS r;
  g::get_a22_inverse_components(list, ped, F, r);
  g::genomic_genotype_store().n_genotyped = r.n22;
  write_list(6, "genotyped", r.n22, "Ai11 order", r.Ai11f.n, "factor stored", r.Ai11f.nel);
  orvex::runtime::flush_unit(6);
  return r;
}

double max_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

// Processor seconds of the whole process, all threads together.
double process_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The method's lines go to the screen with the timings; one thread team each.
// `cpu` receives the processor seconds of all threads: on a machine whose
// cores are taken by other jobs the wall time shows no speed-up, but the
// processor time shows whether a team adds work of its own.
double timed(int team, const std::function<void()>& f, double* cpu = nullptr) {
  orvex::runtime::TeamScope scope;
  scope.set(team);
  const double c0 = process_seconds();
  const double t = orvex::bench::seconds(f);
  if (cpu != nullptr) *cpu = process_seconds() - c0;
  orvex::runtime::flush_unit(6);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::stoi(argv[1]) : 200000;
  const int32_t n22 = argc > 2 ? std::stoi(argv[2]) : 20000;
  const int32_t n22_mc = argc > 3 ? std::stoi(argv[3]) : 50000;
  const int32_t rounds = argc > 4 ? std::stoi(argv[4]) : 1000;
  const bool with_dense = argc > 5 ? std::stoi(argv[5]) != 0 : true;
  orvex::bench::SplitMix rng{29};
  const std::vector<int32_t> ped = orvex::bench::herd_pedigree(n, rng);
  std::vector<double> F(static_cast<size_t>(n) + 1, 0.0);
  {
    std::vector<int32_t> rped = ped;
    int flag = 0;
    orvex::pedigree::subped_inbreeding_ml(n, rped, F, flag);
  }
  write_list(6, "animals", n, "genotyped", n22, "Monte-Carlo genotyped", n22_mc, "rounds", rounds,
             "(machine shared with other jobs)");
  const std::vector<int32_t> list = orvex::bench::youngest_genotyped(n, n22, rng);
  g::A22INV_COMPONENTS r = build(list, ped, F);

  // Exact methods, alternating, best of two.
  const int teams[] = {1, 2, 8};
  double t1a[3] = {1e30, 1e30, 1e30}, t2[3] = {1e30, 1e30, 1e30}, c1a[3] = {0, 0, 0}, c2[3] = {0, 0, 0};
  std::vector<double> d1a(static_cast<size_t>(n22)), d2(static_cast<size_t>(n22));
  for (int rep = 0; rep < 2; ++rep) {
    for (int k = 0; k < 3; ++k) {
      const int t = teams[k];
      double cpu = 0.0;
      auto exact2 = [&] { g::CALCULATEA22IDIAGONALSEXACT2(d2, r.Ai11f, r.Ai21, r.Ai22, r.iperm, 16, t); };
      auto exact1a = [&] { g::CALCULATEA22IDIAGONALSEXACT1A(d1a, r.Ai11f, r.Ai21, r.Ai22, r.iperm, t); };
      const double w2 = timed(t, exact2, &cpu);
      if (w2 < t2[k]) t2[k] = w2, c2[k] = cpu;
      const double w1a = timed(t, exact1a, &cpu);
      if (w1a < t1a[k]) t1a[k] = w1a, c1a[k] = cpu;
    }
  }
  for (int k = 0; k < 3; ++k)
    write_list(6, "threads", teams[k], "method 1a s", t1a[k], "cpu s", c1a[k], "method 2 s", t2[k], "cpu s", c2[k]);
  write_list(6, "method 2 speed-up 8 threads over 1:", t2[0] / t2[2], " method 1a:", t1a[0] / t1a[2],
             " max |1a - 2|:", max_difference(d1a, d2));
  orvex::runtime::flush_unit(6);

  if (with_dense) {
    // The dense route on 8 threads: A22, its Cholesky factor, its inverse.
    orvex::runtime::Matrix<double> A22(n22, n22);
    BlasInt bn = n22, info = 0;
    const double ta = timed(8, [&] { g::COMPUTE_DENSE_A22_STANDARD(n22, list, ped, F, A22, 8); });
    const double tf = timed(8, [&] { dpotrf_("L", &bn, A22.data(), &bn, &info, 1); });
    const double ti = timed(8, [&] { dpotri_("L", &bn, A22.data(), &bn, &info, 1); });
    std::vector<double> dd(static_cast<size_t>(n22));
    for (int32_t i = 0; i < n22; ++i) dd[i] = A22(i, i);
    const double td = ta + tf + ti;
    write_list(6, "dense route 8 threads s: A22", ta, " DPOTRF", tf, " DPOTRI", ti, " info", info);
    write_list(6, "dense route over method 2 on 8 threads:", td / t2[2], " over method 1a:", td / t1a[2],
               " max |dense - 2|:", max_difference(dd, d2));
    orvex::runtime::flush_unit(6);
  }

  // Monte Carlo on its own components: time per round against one product.
  if (rounds < 1) return 0;
  g::free_a22i_components(r);
  const std::vector<int32_t> list_mc = orvex::bench::youngest_genotyped(n, n22_mc, rng);
  g::A22INV_COMPONENTS c = build(list_mc, ped, F);
  std::vector<double> x(static_cast<size_t>(n22_mc)), y(x.size()), dmc(x.size());
  for (double& v : x) v = (rng.next() & 1) ? 1.0 : -1.0;
  for (int threads : {1, 8}) {
    double tp = 1e30, tmc1 = 1e30, tmc2 = 1e30;
    const int products = 20;
    for (int rep = 0; rep < 2; ++rep) {
      tp = std::min(tp, timed(1, [&] {
                          for (int p = 0; p < products; ++p)
                            g::a22i_times_vector(1.0, c.Ai11f, c.Ai21, c.Ai22, c.iperm, x, 0.0, y);
                        }) / products);
      if (rep == 0) {
        tmc1 =
            timed(threads,
                  [&] {
                    g::CALCULATEA22IDIAGONALSMONTECARLO1A(dmc, c.Ai11f, c.Ai21, c.Ai22, c.iperm, rounds, threads);
                  }) /
            rounds;
        tmc2 = timed(threads,
                     [&] {
                       g::CALCULATEA22IDIAGONALSMONTECARLO2(dmc, c.Ai11f, c.Ai21, c.Ai22, c.iperm, rounds, 16,
                                                            threads);
                     }) /
               rounds;
      }
    }
    write_list(6, "Monte Carlo threads", threads, "s per round: one vector", tmc1, " blocks of 16", tmc2,
               " one product on 1 thread", tp);
    write_list(6, "  per round over one product: one vector", tmc1 / tp, " blocks", tmc2 / tp);
    orvex::runtime::flush_unit(6);
  }
  return 0;
}
