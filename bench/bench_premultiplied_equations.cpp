// Timed driver: dense equations premultiplied by H (raised by G-A22, the
// conditioned H through BLAS and the conditioned H from a packed G-A22 through
// the parallel column product), one trait, a fixed effect of 10 levels and
// the animal effect, on the thread counts given, each next to one DGEMM of
// the premultiplication's sizes (H of order n times the n x equations rows)
// timed in the same run, in alternating rounds; each figure is the fastest
// of its rounds (the machine is shared).
// Run with the BLAS core named on the command line, e.g.
//   OPENBLAS_CORETYPE=Haswell bench_premultiplied_equations 5000 1000 "1 8"
// Usage: bench_premultiplied_equations [animals] [genotyped] [threads] [rounds]
//        (default 5000 1000 "1 8" 3: about 1 GB).
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dense/cross_products.h"
#include "genomic/a22i_builder.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "model/model_parameters.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "singlestep/premultiplied_equations.h"

namespace {

using namespace orvex;
using sparse::densem;

double uniform(bench::SplitMix& r) { return static_cast<double>(r.next() >> 11) * 0x1.0p-52 - 1.0; }

// A by the tabular rules over a random pedigree (parents among earlier animals).
densem relationship(int32_t n) {
  bench::SplitMix r{2027};
  std::vector<int32_t> sire(static_cast<size_t>(n) + 1), dam(static_cast<size_t>(n) + 1);
  for (int32_t i = n / 10 + 1; i <= n; ++i) {
    sire[static_cast<size_t>(i)] = 1 + static_cast<int32_t>(r.next() % static_cast<uint64_t>(i - 1));
    dam[static_cast<size_t>(i)] = 1 + static_cast<int32_t>(r.next() % static_cast<uint64_t>(i - 1));
  }
  runtime::Matrix<double> a(n + 1, n + 1);
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t s = sire[static_cast<size_t>(i)], d = dam[static_cast<size_t>(i)];
    for (int32_t j = 1; j < i; ++j) a(i, j) = a(j, i) = 0.5 * (a(j, s) + a(j, d));
    a(i, i) = 1.0 + 0.5 * a(s, d);
  }
  densem A;
  A.n = n;
  A.a = runtime::Matrix<double>(n, n);
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) A.a(i, j) = a(i + 1, j + 1);
  return A;
}

densem random_symmetric(int32_t n, uint64_t seed, double diagonal) {
  bench::SplitMix r{seed};
  densem d;
  d.n = n;
  d.a = runtime::Matrix<double>(n, n);
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i <= j; ++i) d.a(i, j) = d.a(j, i) = uniform(r) * 0.01 + (i == j ? diagonal : 0.0);
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int32_t ng = argc > 2 ? std::atoi(argv[2]) : 1000;
  const std::vector<int> teams = bench::team_list(argc > 3 ? argv[3] : "1 8");
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  const int32_t fixed = 10, neq = fixed + n;
  const char* core_type = std::getenv("OPENBLAS_CORETYPE");
  runtime::write_fmt(6, "(A,I0,A,I0,A,I0,A,A)", "animals ", n, "  genotyped ", ng, "  equations ", neq,
                     "  OPENBLAS_CORETYPE=", core_type ? core_type : "");

  const densem A = relationship(n);
  bench::SplitMix rng{17};
  const std::vector<int32_t> gen = bench::youngest_genotyped(n, ng, rng);
  std::vector<uint8_t> is_gen(static_cast<size_t>(n) + 1, 0);
  for (int32_t g : gen) is_gen[static_cast<size_t>(g)] = 1;
  genomic::GenotypeStore& store = genomic::genomic_genotype_store();
  store.n_genotyped = ng;
  store.GenId = gen;
  for (int32_t i = 1; i <= n; ++i)
    if (!is_gen[static_cast<size_t>(i)]) store.NonGenId.push_back(i);
  store.n_non_genotyped = n - ng;
  genomic::genomic_pedigree().ped = runtime::Matrix<int32_t>(n, 4);
  const densem gma22 = random_symmetric(ng, 5, 0.05);
  const densem a22i = random_symmetric(ng, 7, 1.0);
  genomic::dense_a22i_state().dense_A22i = a22i.a;
  sparse::dense_symm packed;
  packed.n = ng;
  for (int32_t i = 0; i < ng; ++i)
    for (int32_t j = i; j < ng; ++j) packed.a.push_back(gma22.a(i, j));
  model::model_parameters& m = model::model_state();
  m.ntrait = 1;
  m.neff = 2;
  model::allocate_model(m);
  m.nlev(1) = fixed;
  m.nlev(2) = n;
  m.random_count(2) = 1;
  singlestep::genomic_unsym_state().animal_effect = 2;
  const densem lhs0 = random_symmetric(neq, 11, 4.0);
  std::vector<double> rhs0(static_cast<size_t>(neq), 1.0);

  for (const int team : teams) {
    runtime::set_run_threads(team);
    // The reference: H (n x n) times the animal rows (n x equations).
    runtime::Matrix<double> c(n, neq), b(n, neq);
    for (int32_t j = 0; j < neq; ++j)
      for (int32_t i = 0; i < n; ++i) b(i, j) = lhs0.a(fixed + i, j);
    struct Road {
      const char* name;
      int which;
    };
    for (const Road road : {Road{"raised  ", 0}, Road{"dense C ", 1}, Road{"packed C", 2}}) {
      // The DGEMM is timed again before each round of each road, so that both see the same load.
      // Ours keeps its H and work arrays in one room from round to round, as
      // the DGEMM writes into the same c; `fresh` is one call without it
      // (fresh pages for everything), after the rounds.
      singlestep::PremultiplyRoom room;
      double dgemm = 1e30, s = 1e30, fresh = 0.0;
      for (int r = 0; r <= rounds; ++r) {
        const bool kept = r < rounds;
        if (kept)
          dgemm = std::min(dgemm, bench::seconds_on(team, [&] {
                             dense::INTERFACE_BLAS_DGEMM('N', 'N', n, neq, n, 1.0, A.a.data(), n, b.data(), n, 0.0,
                                                         c.data(), n);
                           }));
        densem L = lhs0, Acopy = A;
        std::vector<double> R = rhs0;
        singlestep::PremultiplyRoom* in = kept ? &room : nullptr;
        const double t = bench::quietly_on(team, [&] {
          if (road.which == 0) singlestep::modMMEGmA22_densem(L, R, Acopy, gma22, in);
          if (road.which == 1) singlestep::modMME_C_GmA22_densem(L, R, A, gma22, a22i, in);
          if (road.which == 2) singlestep::modMME_C_GmA22_dense_symm(L, R, A, packed, team, in);
        });
        if (kept) {
          s = std::min(s, t);
        } else {
          fresh = t;
        }
      }
      runtime::write_fmt(6, "(A,I2,A,A,A,F8.3,A,F8.3,A,F6.2,A,F8.3,A,F6.2)", "threads ", team, "  ", road.name,
                         "  s ", s, "  DGEMM s ", dgemm, "  ratio ", s / dgemm, "  fresh s ", fresh, "  ratio ",
                         fresh / dgemm);
    }
  }
  return 0;
}
