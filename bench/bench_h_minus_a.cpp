// (H - A) x through Colleau products and the dense genotyped blocks, and the
// dense H - A, each next to its peers measured side by side in one run:
// - h_operations_conditional on a simulated herd pedigree, seconds per call;
//   its three dense products with the A22-inverse and G - A22 against three
//   DGEMV calls on the same matrices (rate ratio), its two Colleau passes
//   against two colleau_a_times_vector calls on the same pedigree;
// - the dense H - A (three products, its storage kept between rounds as the
//   peer's is) at each team against
//   DGEMM of the same three shapes on the same team.
// Rounds alternate between ours and the peer; each figure is the fastest of
// its rounds (the machine is shared). The matrices' values do not matter for time: A22-inverse and G - A22 are
// random symmetric matrices. Usage: bench_h_minus_a [animals 500000] [genotyped 20000] [dense animals 5000] [dense
// genotyped 1000] [teams "1 8"] [rounds 3]
#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/a22i_builder.h"
#include "genomic/genomic_inbreeding.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_setup.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/nrm_products.h"
#include "model/model_parameters.h"
#include "pedigree/colleau_products.h"
#include "runtime/blas_lapack.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "singlestep/conditional_h_products.h"
#include "singlestep/dense_h_minus_a.h"
#include "singlestep/genotyped_products.h"

namespace {

namespace rt = orvex::runtime;
namespace gm = orvex::genomic;
namespace ss = orvex::singlestep;
using orvex::bench::seconds;
using orvex::bench::SplitMix;

double uniform(SplitMix& rng) { return static_cast<double>(rng.next() >> 11) / 9007199254740992.0 - 0.5; }

// A random symmetric n x n matrix, diagonal 2 + u.
rt::Matrix<double> random_symmetric(int32_t n, SplitMix& rng) {
  rt::Matrix<double> m(n, n);
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = 0; i < j; ++i) m(i, j) = m(j, i) = 0.01 * uniform(rng);
    m(j, j) = 2.0 + uniform(rng);
  }
  return m;
}

// The genomic pedigree, its inbreeding and the animal lists of a herd of n
// animals with ng genotyped among the youngest.
std::vector<int32_t> load_pedigree(int32_t n, int32_t ng, SplitMix& rng) {
  const std::vector<int32_t> ped = orvex::bench::herd_pedigree(n, rng);
  gm::GenomicPedigree& gp = gm::genomic_pedigree();
  gp.ped = rt::Matrix<int32_t>(n, 4);
  gp.f.assign(static_cast<size_t>(n) + 1, 0.0);
  std::vector<int32_t> sire(static_cast<size_t>(n)), dam(static_cast<size_t>(n));
  for (int32_t k = 1; k <= n; ++k) {
    gp.ped(k - 1, 0) = k;
    gp.ped(k - 1, 1) = sire[k - 1] = ped[2 * static_cast<size_t>(k - 1)];
    gp.ped(k - 1, 2) = dam[k - 1] = ped[2 * static_cast<size_t>(k - 1) + 1];
  }
  gm::inbreeding_meuwissen_luo(sire, dam);
  std::vector<int32_t> gen = orvex::bench::youngest_genotyped(n, ng, rng);
  std::vector<uint8_t> is_gen(static_cast<size_t>(n) + 1, 0);
  for (int32_t i = 0; i < ng; ++i) {
    is_gen[gen[i]] = 1;
    gp.ped(gen[i] - 1, 3) = i + 1;
  }
  auto& store = gm::genomic_genotype_store();
  store.NonGenId.clear();
  for (int32_t k = 1; k <= n; ++k)
    if (!is_gen[k]) store.NonGenId.push_back(k);
  store.GenId = gen;
  store.n_genotyped = ng;
  store.n_non_genotyped = n - ng;
  return ped;
}

void line(const std::string& what, double ours, double peer, const char* peer_name) {
  rt::write_fmt(rt::kStdoutUnit, "(A,T46,A,F10.4,A,A,A,F10.4,A,F7.3)", what, " ours", ours, " s  ", peer_name, " ",
                peer, " s  peer/ours", peer / ours);
}

void conditional_products(int32_t n, int32_t ng, const std::vector<int>& teams, int rounds) {
  SplitMix rng{117};
  const std::vector<int32_t> ped = load_pedigree(n, ng, rng);
  gm::dense_a22i_state().dense_A22i = random_symmetric(ng, rng);
  auto& e = gm::genomic_entry_state();
  e.dense_GmA22.n = ng;
  e.dense_GmA22.a = random_symmetric(ng, rng);
  orvex::model::model_state().ntrait = 1;
  gm::genomic_options_state().msg = 0;
  std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n), 0.0), yc(static_cast<size_t>(n), 0.0),
      w(static_cast<size_t>(n));
  for (double& v : x) v = uniform(rng);
  const std::vector<int32_t> start = {0};
  const rt::Matrix<double>& a22i = gm::dense_a22i_state().dense_A22i;
  std::vector<double> xg(static_cast<size_t>(ng)), yg(static_cast<size_t>(ng));
  for (int32_t i = 0; i < ng; ++i) xg[i] = x[gm::genomic_genotype_store().GenId[i] - 1];
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,I0,A)", "conditional (H - A) x: ", n, " animals, ", ng, " genotyped");
  // The run's team serves the dense products and DGEMV alike; the Colleau
  // products run on one thread, as colleau_a_times_vector does.
  for (const int team : teams) {
    rt::set_run_threads(team);
    double call = 1e30, dense = 1e30, gemv = 1e30, nrm = 1e30, colleau = 1e30;
    for (int r = 0; r < rounds; ++r) {
      call = std::min(call, orvex::bench::quietly([&] { ss::h_operations_conditional(y, x, 1, start, 1, 1); }));
      dense = std::min(dense, seconds([&] {
                         for (int k = 0; k < 3; ++k) ss::ADelta_times_y_densem(a22i.ref(), y, x, 1, start, 1, 1);
                       }));
      gemv = std::min(gemv, seconds([&] {
                        const BlasInt m = ng, one = 1;
                        const double alpha = 1.0, beta = 0.0;
                        for (int k = 0; k < 3; ++k)
                          dgemv_("N", &m, &m, &alpha, a22i.data(), &m, xg.data(), &one, &beta, yg.data(), &one, 1);
                      }));
    }
    // The Colleau passes are timed in rounds of their own, away from the
    // team's dense products (whose threads may still hold the cores for a
    // while), an even number of them so that each side comes first equally
    // often. Each side writes its own result vector.
    const int colleau_rounds = 2 * std::max(2, 2 * rounds);
    for (int r = 0; r < colleau_rounds; ++r) {
      const auto time_nrm = [&] {
        nrm = std::min(nrm, seconds([&] {
                         for (int k = 0; k < 2; ++k) gm::NRM_times_w8(y, x, 1, start, 1, 1);
                       }));
      };
      const auto time_colleau = [&] {
        colleau = std::min(colleau, seconds([&] {
                             for (int k = 0; k < 2; ++k)
                               orvex::pedigree::colleau_a_times_vector(n, ped, gm::genomic_pedigree().f, yc, x, w);
                           }));
      };
      if (r % 2 == 0) {
        time_nrm();
        time_colleau();
      } else {
        time_colleau();
        time_nrm();
      }
    }
    const std::string at = ", team " + std::to_string(team);
    rt::write_fmt(rt::kStdoutUnit, "(A,T46,F10.4,A)", "one call of h_operations_conditional" + at, call, " s");
    line("three dense products" + at, dense, gemv, "3 DGEMV");
    line("two Colleau passes" + at, nrm, colleau, "2 colleau_a_times_vector");
  }
  rt::set_run_threads(1);
}

void dense_delta(int32_t n, int32_t ng, const std::vector<int>& teams, int rounds) {
  gm::reset_genomic_states();
  SplitMix rng{118};
  load_pedigree(n, ng, rng);
  auto& e = gm::genomic_entry_state();
  e.dense_A.n = n;
  e.dense_A.a = random_symmetric(n, rng);
  gm::dense_a22i_state().dense_A22i = random_symmetric(ng, rng);
  e.dense_GmA22.n = ng;
  e.dense_GmA22.a = random_symmetric(ng, rng);
  const int32_t nu = n - ng;
  rt::Matrix<double> L(nu, ng), Rm(ng, ng), C(nu, ng), T(nu, ng), Y(nu, nu);
  for (int64_t k = 0; k < static_cast<int64_t>(nu) * ng; ++k) L.data()[k] = uniform(rng);
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,I0,A)", "dense H - A: ", n, " animals, ", ng, " genotyped");
  // Delta and its work arrays take the same storage each round, as the
  // peer's products do.
  ss::DenseHRoom delta;
  for (const int team : teams) {
    double ours = 1e30, peer = 1e30;
    for (int r = 0; r < rounds; ++r) {
      ours = std::min(ours, orvex::bench::quietly([&] { ss::dense_h_minus_a(team, delta); }));
      rt::TeamScope scope;
      scope.set(team);
      peer = std::min(peer, seconds([&] {
                        const BlasInt m = nu, k = ng, nn = ng, mu = nu;
                        const double one = 1.0, zero = 0.0;
                        dgemm_("N", "N", &m, &nn, &k, &one, L.data(), &m, Rm.data(), &k, &zero, C.data(), &m, 1, 1);
                        dgemm_("N", "N", &m, &nn, &k, &one, L.data(), &m, Rm.data(), &k, &zero, T.data(), &m, 1, 1);
                        dgemm_("N", "T", &m, &mu, &k, &one, C.data(), &m, T.data(), &m, &zero, Y.data(), &m, 1, 1);
                      }));
    }
    line("dense H - A, team " + std::to_string(team), ours, peer, "3 DGEMM");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::atoi(argv[1]) : 500000;
  const int32_t ng = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int32_t nd = argc > 3 ? std::atoi(argv[3]) : 5000;
  const int32_t ngd = argc > 4 ? std::atoi(argv[4]) : 1000;
  const std::vector<int> teams = orvex::bench::team_list(argc > 5 ? argv[5] : "1 8");
  const int rounds = argc > 6 ? std::max(1, std::atoi(argv[6])) : 3;
  rt::set_run_threads(1);
  if (n > 0 && ng > 0) conditional_products(n, ng, teams, rounds);
  if (nd > 0 && ngd > 0) dense_delta(nd, ngd, teams, rounds);
  return 0;
}
