// Timed driver: the dense A22 builders of the genomic library next to the
// kernels they run on, in one run, alternating. Method 3 (reduced pedigree,
// extraction and inbreeding included) at 1, 2, 4 and 8 threads against
// COMPUTE_DENSE_A22_STANDARD on the same animals and teams (goal <= 1.1x),
// and method 2 (whole pedigree, one thread) against the list-of-columns
// kernel on one thread over the whole pedigree (goal <= 1.1x). Both A22
// targets are touched before the timings, so that neither pays for mapping
// fresh pages; then the builder's steps are timed one by one, and method 3
// once more into a fresh target (as a first build in a run meets it).
// Usage: bench_a22_methods [animals] [genotyped] [method-2 genotyped]
// (default 1000000 20000 2000: the youngest animals of a herd pedigree).
#include <cstdlib>
#include <vector>

#include "bench_util.h"
#include "genomic/dense_a22.h"
#include "genomic/dense_a22_q2.h"
#include "genomic/genomic_inbreeding.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/reduced_pedigree.h"
#include "pedigree/colleau_products.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace {

using namespace orvex;

void set_state(const std::vector<int32_t>& ped, int32_t n, int32_t n22) {
  genomic::GenomicPedigree& gp = genomic::genomic_pedigree();
  gp.ped = runtime::Matrix<int32_t>(n, 4, 0);
  genomic::GenotypeStore& gs = genomic::genomic_genotype_store();
  gs.GenId.clear();
  for (int32_t k = 1; k <= n; ++k) {
    gp.ped(k - 1, 0) = k;
    gp.ped(k - 1, 1) = ped[2 * static_cast<size_t>(k - 1)];
    gp.ped(k - 1, 2) = ped[2 * static_cast<size_t>(k - 1) + 1];
    if (k > n - n22) {
      gs.GenId.push_back(k);
      gp.ped(k - 1, 3) = static_cast<int32_t>(gs.GenId.size());
    }
  }
  gp.f.assign(static_cast<size_t>(n) + 1, 0.0);
  gs.n_genotyped = n22;
  gs.n_non_genotyped = n - n22;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int32_t n22 = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int32_t n2 = argc > 3 ? std::atoi(argv[3]) : 2000;
  bench::SplitMix rng{95};
  const std::vector<int32_t> ped = bench::herd_pedigree(n, rng);
  runtime::write_fmt(6, "(A,I0,A,I0)", "animals ", n, "  genotyped (youngest) ", n22);
  std::vector<int32_t> list;
  for (int32_t k = n - n22 + 1; k <= n; ++k) list.push_back(k);
  // The kernel's inbreeding: zeros keep every variance positive and cost it nothing.
  const std::vector<double> F(static_cast<size_t>(n) + 1, 0.0);
  sparse::densem a22;
  sparse::init_densem(a22, n22);
  dense::Matrix<double> ref(n22, n22);
  double m3_one = 0.0;
  for (const int threads : {1, 2, 4, 8}) {
    set_state(ped, n, n22);
    // Message level 1: the builder's own lines time its inbreeding step.
    genomic::genomic_options_state().msg = 1;
    runtime::flush_unit(6);
    const double t0 = bench::now();
    runtime::write_fmt(6, "(A)", "--- method 3 lines:");
    genomic::create_a22_dispatch(a22, 3, threads);
    const double t3 = bench::now() - t0;
    genomic::genomic_options_state().msg = 0;
    const double s0 = bench::now();
    genomic::COMPUTE_DENSE_A22_STANDARD(n22, list, ped, F, ref.ref(), threads);
    const double ts = bench::now() - s0;
    // The same kernel on the reduced pedigree that method 3 extracts.
    genomic::reduced_pedigree r;
    genomic::get_ancestors_genotyped(r);
    std::vector<int32_t> rpairs;
    for (int32_t k = 1; k <= r.n; ++k) {
      rpairs.push_back(r.sire(k));
      rpairs.push_back(r.dam(k));
    }
    const double u0 = bench::now();
    genomic::COMPUTE_DENSE_A22_STANDARD(n22, r.genid, rpairs, r.f, ref.ref(), threads);
    const double tu = bench::now() - u0;
    if (threads == 1) m3_one = t3;
    runtime::write_fmt(6, "(A,I2,A,F9.2,A,F9.2,A,F9.2,A,F6.2,A,F6.2,A,F6.2)", "method 3, threads ", threads,
                       "  seconds ", t3, "  STANDARD whole pedigree ", ts, "  STANDARD reduced pedigree ", tu,
                       "  ratio to whole ", t3 / ts, "  ratio to reduced ", t3 / tu, "  speed-up on 1 thread ",
                       m3_one / t3);
    // The builder's steps on their own (wall seconds).
    set_state(ped, n, n22);
    const double e0 = bench::now();
    genomic::reduced_pedigree q;
    genomic::get_ancestors_genotyped(q);
    const double e1 = bench::now();
    genomic::fill_reduced_inbreeding(q, threads, true);
    const double e2 = bench::now();
    genomic::createa22colleau2_par(a22, q, threads);
    const double e3 = bench::now();
    runtime::write_fmt(6, "(A,I2,A,F7.3,A,F7.3,A,F7.3)", "method 3 steps, threads ", threads, ": extraction ",
                       e1 - e0, "  inbreeding ", e2 - e1, "  columns ", e3 - e2);
  }
  // A first build meets a fresh target: its pages mapped by the team.
  for (const int threads : {1, 8}) {
    set_state(ped, n, n22);
    sparse::reset_densem(a22);
    const double t0 = bench::now();
    genomic::create_a22_dispatch(a22, 3, threads);
    runtime::write_fmt(6, "(A,I2,A,F9.2)", "method 3 into a fresh target, threads ", threads, "  seconds ",
                       bench::now() - t0);
  }
  // Method 2 on fewer animals: one thread over the whole pedigree.
  std::vector<int32_t> list2;
  for (int32_t k = n - n2 + 1; k <= n; ++k) list2.push_back(k);
  set_state(ped, n, n2);
  sparse::init_densem(a22, n2);
  const double t0 = bench::now();
  genomic::create_a22_dispatch(a22, 2);
  const double t2 = bench::now() - t0;
  std::vector<int32_t> table(ped);
  for (int32_t& p : table)
    if (p == 0) p = n + 1;
  std::vector<double> D(static_cast<size_t>(n));
  pedigree::colleau_mendelian_variances(n, ped, F, D, false);
  dense::Matrix<double> out(n2, n2);
  const std::vector<double> zero = {0.0};
  const double k0 = bench::now();
  pedigree::colleau_a_list_columns(n, table, D, list2, list2, zero, 1, out.ref(), 1);
  const double tk = bench::now() - k0;
  set_state(ped, n, n2);
  const double r0 = bench::now();
  genomic::colleau_rows_of_genomic_pedigree("bench", list2, a22, false);
  const double tr = bench::now() - r0;
  set_state(ped, n, n2);
  genomic::GenomicPedigree& gp = genomic::genomic_pedigree();
  // Its inbreeding on one thread and on the caller's team (the one it runs on).
  double ti[2] = {0.0, 0.0};
  for (const int team : {1, 0}) {
    const double i0 = bench::now();
    genomic::inbreeding_meuwissen_luo_of_ancestors(genomic::sire_column(gp.ped), genomic::dam_column(gp.ped), list2,
                                                   team);
    ti[team == 1 ? 0 : 1] = bench::now() - i0;
  }
  runtime::write_fmt(6, "(A,I0,A,F9.2,A,F9.3,A,F9.3,A,F9.3,A,I0,A,F9.3,A,F6.2,A,F6.2)", "method 2, genotyped ", n2,
                     ", 1 thread: seconds ", t2, "  its columns ", tr, "  its inbreeding on 1 thread ", ti[0],
                     " and on the caller's ", ti[1], " (team ", runtime::caller_team(), ")  kernel ", tk,
                     "  ratio ", t2 / tk, "  columns ratio ", tr / tk);
  return 0;
}
