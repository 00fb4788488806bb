// Timed driver: breeding values drawn with covariance H on a simulated herd
// pedigree (every animal in the sub-pedigree) with `genotyped` animals and an
// APY factor of G-inverse with `core` core animals. The draw's steps are
// timed one by one as draw_bv_from_H runs them (genomic factor, A22-inverse
// product, Colleau pass, back solve with the factor of Ai11), each next to
// its reference alone in the same run: the landed colleau_a_times_vector
// once per sample (the pass within 1.2x of it), A22IC_TIMES_MATRIX one
// column at a time and the APY transposed solve without the reorderings
// (each within 1.1x). Then the whole draw against the sum of its steps.
// Usage: bench_draw_h [animals] [genotyped] [core] [samples]
//        (default 500000 50000 5000 100).
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/a22i_components.h"
#include "genomic/apy_structure.h"
#include "pedigree/colleau_products.h"
#include "pedigree/subpedigree.h"
#include "runtime/format.h"
#include "runtime/units.h"
#include "singlestep/hmatrix_draw_h.h"
#include "singlestep/hmatrix_draws.h"
#include "singlestep/hmatrix_factors.h"
#include "singlestep/hmatrix_orders.h"
#include "singlestep/hmatrix_products.h"
#include "sparse/storage_types.h"

namespace {

using namespace orvex;

double uniform(bench::SplitMix& r) { return static_cast<double>(r.next() >> 11) * 0x1.0p-52 - 1.0; }

// APY G-inverse blocks whose core update stays positive definite, then their factor.
genomic::apy_structure apy_factor(int32_t ngen, int32_t nc) {
  genomic::apy_structure a;
  a.nGen = ngen;
  a.nCore = nc;
  a.nYoung = ngen - nc;
  a.iperm.emplace();
  for (int32_t i = 1; i <= ngen; ++i) a.iperm->push_back(i);
  a.Gpp.emplace(nc, nc);
  a.Gpy.allocate(nc, a.nYoung);
  a.Gyy.emplace(static_cast<size_t>(a.nYoung));
  bench::SplitMix r{5};
  for (int32_t j = 0; j < nc; ++j) {
    for (int32_t i = j; i < nc; ++i) (*a.Gpp)(i, j) = 0.01 * uniform(r);
    (*a.Gpp)(j, j) += nc + 0.5 * a.nYoung;
  }
  for (int32_t j = 0; j < a.nYoung; ++j) {
    for (int32_t i = 0; i < nc; ++i) a.Gpy.ref()(i, j) = uniform(r);
    (*a.Gyy)[static_cast<size_t>(j)] = 1.5 + 0.25 * uniform(r);
  }
  int32_t info = 0;
  singlestep::cholesky_ApyGi(a, info);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::atoi(argv[1]) : 500000;
  const int32_t n22 = argc > 2 ? std::atoi(argv[2]) : 50000;
  const int32_t nc = argc > 3 ? std::atoi(argv[3]) : 5000;
  const int32_t samples = argc > 4 ? std::atoi(argv[4]) : 100;
  bench::SplitMix rng{29};
  const std::vector<int32_t> ped = bench::herd_pedigree(n, rng);
  const std::vector<int32_t> list = bench::youngest_genotyped(n, n22, rng);
  const std::vector<double> F(static_cast<size_t>(n) + 1, 0.0);
  pedigree::SUBPEDIGREE subp;
  pedigree::subpedigree_extract_with_inbreeding(list, ped, F, subp, false, true);
  sparse::sparse_hashm h11, h22, h21;
  genomic::A22INV_COMPONENTS a22ic;
  genomic::compute_sparse_ainverse_blocks(n22, subp.rped, subp.ped2gen, subp.rf, h11, h22, h21, a22ic.logdetAinv);
  a22ic.n22 = n22;
  a22ic.n11 = subp.nsub - n22;
  genomic::factorize_a22i_components(n22, a22ic.n11, 0, h11, h21, h22, a22ic.Ai11, a22ic.Ai21, a22ic.Ai22,
                                     a22ic.Ai11f, a22ic.iperm, a22ic.logdetAi11);
  const genomic::apy_structure apy = apy_factor(n22, nc);
  runtime::write_fmt(6, "(A,I0,A,I0,A,I0,A,I0,A,I0)", "animals ", n, "  sub-pedigree ", subp.nsub, "  genotyped ",
                     n22, "  core ", nc, "  samples ", samples);
  runtime::flush_unit(6);

  const int64_t nsub = subp.nsub, nnon = nsub - n22;
  runtime::Matrix<double> U(nsub, samples), X1(nnon, samples), X2(n22, samples), T1(nnon, samples),
      T2(n22, samples);
  singlestep::fill_std_normal_mat(U);
  const runtime::Matrix<double> U0 = U;

  // The steps as the draw runs them, each next to its reference, three
  // rounds (the best of each kept), so that every side runs on warm memory.
  std::vector<int32_t> nongen;
  for (int32_t j = 1; j <= subp.nsub; ++j)
    if (subp.ped2gen[static_cast<size_t>(j - 1)] > n22) nongen.push_back(j);
  const double zero = 0.0;
  std::vector<double> y(static_cast<size_t>(nsub)), x(static_cast<size_t>(nsub), 0.0), w(static_cast<size_t>(nsub));
  for (size_t k = 0; k < x.size(); k += 7) x[k] = 1.0;
  runtime::Matrix<double> x1(n22, 1), y1(n22, 1);
  for (int64_t i = 0; i < n22; ++i) x1(i, 0) = U0(i, 0);
  runtime::Matrix<double> xs(n22, samples);
  double t_split = 1e30, t_factor = 1e30, t_a22i = 1e30, t_colleau = 1e30, t_back = 1e30, t_draw = 1e30;
  double r_colleau = 1e30, r_a22i = 1e30, r_factor = 1e30;
  const auto best = [](double& b, double t) { b = std::min(b, t); };
  for (int round = 0; round < 3; ++round) {
    U = U0;
    best(t_split, bench::seconds([&] { singlestep::subped_split_mat(subp, U, X1, X2); }));
    best(t_factor, bench::seconds([&] { singlestep::apygi_t_solve_mat_input_order(apy, X2); }));
    best(r_factor, bench::seconds([&] { singlestep::apygi_t_solve_mat_young_first(apy, xs); }));
    best(t_a22i, bench::seconds([&] { genomic::A22IC_TIMES_MATRIX(1.0, a22ic, X2, 0.0, T2); }));
    best(r_a22i, bench::seconds([&] {
           for (int32_t s = 0; s < samples; ++s) genomic::A22IC_TIMES_MATRIX(1.0, a22ic, x1, 0.0, y1);
         }));
    best(t_colleau, bench::seconds([&] {
           singlestep::a12_times_mat_colleau(n22, static_cast<int32_t>(nnon), subp.rped, subp.rgenid, nongen,
                                             subp.rf, T2, T1, 0, runtime::MatrixRef<const double>(&zero, 1, 1));
         }));
    best(r_colleau, bench::seconds([&] {
           for (int32_t s = 0; s < samples; ++s)
             pedigree::colleau_a_times_vector(static_cast<int32_t>(nsub), subp.rped, subp.rf, y, x, w);
         }));
    best(t_back, bench::seconds([&] { singlestep::ai11_factor_solve_mat(a22ic, X1); }));
    best(t_draw, bench::seconds([&] { singlestep::draw_bv_from_H(subp, a22ic, U, nullptr, nullptr, &apy); }));
  }

  const double per = 1000.0 / samples;
  const auto line = [&](const char* what, double ours, double ref) {
    runtime::write_fmt(6, "(A,F10.3,A,F10.3,A,F7.3)", what, ours * per, " ms/sample  reference ", ref * per,
                       " ms/sample  ratio ", ours / ref);
  };
  line("genomic factor (APY)     ", t_factor, r_factor);
  line("A22-inverse product      ", t_a22i, r_a22i);
  line("Colleau pass             ", t_colleau, r_colleau);
  runtime::write_fmt(6, "(A,F10.3,A)", "back solve with Ai11f    ", t_back * per, " ms/sample");
  runtime::write_fmt(6, "(A,F10.3,A)", "split of U               ", t_split * per, " ms/sample");
  line("whole draw vs its steps  ", t_draw, t_split + t_factor + t_a22i + t_colleau + t_back);
  runtime::flush_unit(6);
  return 0;
}
