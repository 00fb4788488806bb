// The dense genomic block products of iterating solvers at ngen genotyped
// animals, two effects and two traits (four active blocks), in one run:
// for each whichMatVecMult, the pairwise form (one product per non-zero
// coefficient, sixteen) and the gathered form (one product over the four
// active columns) next to one DSYMM over the same four columns; then the
// gathered form in solve mode, with the solver's own rounds line per solve.
// Rounds alternate between the contenders; the best of each is reported.
// Usage: bench_iod_products [ngen, default 20000 (a 3.2 GB block)] [threads, default 8] [rounds, default 3]
#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dense/blas_frame.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "genomic/genotyped_block_products.h"
#include "model/model_parameters.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;
namespace gn = orvex::genomic;

int main(int argc, char** argv) {
  const int32_t ngen = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (ngen < 2 || ngen > 40000 || threads < 1 || rounds < 1) {
    rt::write_line(rt::kStdoutUnit, "usage: bench_iod_products [ngen <= 40000] [threads] [rounds]");
    return 1;
  }
  omp_set_num_threads(threads);
  orvex::bench::SplitMix rng{114};
  const auto uniform = [&rng] { return static_cast<double>(rng.next() >> 11) * 0x1.0p-53 * 2.0 - 1.0; };

  auto& model = orvex::model::model_state();
  model.ntrait = 2;
  model.neff = 2;
  orvex::model::allocate_model(model);
  const double C[4][4] = {{2.0, 0.5, 0.3, 0.1}, {0.5, 1.5, 0.2, 0.4}, {0.3, 0.2, 1.0, 0.3}, {0.1, 0.4, 0.3, 1.2}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) model.G(1, i + 1, j + 1) = C[i][j];
  auto& store = gn::genomic_genotype_store();
  store.GenId.resize(static_cast<size_t>(ngen));
  for (int32_t k = 0; k < ngen; ++k) store.GenId[static_cast<size_t>(k)] = ngen - k;
  store.n_genotyped = ngen;
  const std::vector<int32_t> off = {0, ngen};

  // Diagonally dominant: off-diagonal rows sum below 0.5, conditioning below 3.
  orvex::sparse::densem B;
  orvex::sparse::init_densem(B, ngen);
  for (int32_t j = 0; j < ngen; ++j) {
    B.a(j, j) = 1.0;
    for (int32_t i = 0; i < j; ++i) B.a(i, j) = B.a(j, i) = uniform() * (0.5 / ngen);
  }
  const int64_t neq = int64_t{4} * ngen;
  std::vector<double> x(static_cast<size_t>(neq)), y(static_cast<size_t>(neq), 0.0);
  for (double& v : x) v = uniform();
  std::vector<double> Z(static_cast<size_t>(4) * ngen), P(Z.size());
  for (double& v : Z) v = uniform();

  rt::write_list(rt::kStdoutUnit, "genotyped animals", ngen, " threads", threads, " rounds", rounds);
  gn::genomic_options_state().msg = 0;
  const auto best_of = [&](auto&& f) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) best = std::min(best, orvex::bench::seconds(f));
    return best;
  };
  for (int32_t which = 1; which <= 5; ++which) {
    gn::genomic_options_state().whichMatVecMult = which;
    double pairwise = 1e300, gathered = 1e300, dsymm = 1e300;
    for (int r = 0; r < rounds; ++r) {
      dsymm = std::min(dsymm, orvex::bench::seconds([&] {
                         orvex::dense::INTERFACE_BLAS_DSYMM('L', 'U', ngen, 4, 1.0, B.a.data(), ngen, Z.data(),
                                                            ngen, 0.0, P.data(), ngen);
                       }));
      gathered = std::min(gathered,
                          orvex::bench::seconds([&] { gn::ax_g_usr_add_densem_mt_2(B, y, x, 1, off, 2, 2, 1.0); }));
      pairwise = std::min(pairwise,
                          orvex::bench::seconds([&] { gn::Ax_g_usr_add_densem_mt(B, y, x, 1, off, 2, 2, 1.0); }));
    }
    rt::write_fmt(rt::kStdoutUnit,
                  "(' whichMatVecMult',I2,':  DSYMM',F9.3,' s  gathered',F9.3,' s (',F6.2,'x)  pairwise',F9.3,"
                  "' s (',F6.2,'x)')",
                  which, dsymm, gathered, gathered / dsymm, pairwise, pairwise / dsymm);
  }
  const double solve = best_of([&] { gn::ax_g_usr_add_densem_mt_2(B, y, x, 1, off, 2, 2, 1.0, true); });
  rt::write_fmt(rt::kStdoutUnit, "(' gathered form, solve mode, four solves:',F9.3,' s')", solve);
  return 0;
}
