// The genomic products of iterating solvers through inverses that are never
// formed, each next to its reference in one run (best of the rounds):
// 1. the A22-inverse product of a group with four active blocks (two effects,
//    two traits) for the genotyped animals of a simulated pedigree, on the
//    calling thread, against A22IC_TIMES_MATRIX with the same components and
//    four columns on one thread;
// 2. the APY-inverse product with nc core and ny non-core animals, Gpy whole
//    and by cache-sized column blocks, at 1 and `threads` threads, as read
//    rates of Gpy (one traversal on either path) next to a plain parallel sum
//    over Gpy at the same thread count; the blocks sized to the processor's
//    largest cache and, for comparison, to a 1 MB cache.
// Usage: bench_iod_inverse_products [animals, default 1000000] [genotyped, default 50000]
//        [nc, default 10000] [ny, default 100000 (an 8 GB Gpy)] [threads, default 8] [rounds, default 3]
#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "bench_util.h"
#include "dense/blas_frame.h"
#include "genomic/a22i_apy_group_products.h"
#include "genomic/a22i_components.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "model/model_parameters.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;
namespace gn = orvex::genomic;

namespace {

double parallel_sum(const double* p, int64_t len, int threads) {
  double total = 0.0;
#pragma omp parallel for num_threads(threads) reduction(+ : total) schedule(static)
  for (int64_t k = 0; k < len; ++k) total += p[k];
  return total;
}

// Processor seconds of the calling thread taken by f(): both contenders run
// on it alone, and on a shared machine wall time would count the waits.
template <class F>
double cpu_seconds(F f) {
  const double t0 = orvex::bench::thread_seconds();
  f();
  return orvex::bench::thread_seconds() - t0;
}

void set_group_model() {
  auto& model = orvex::model::model_state();
  model.ntrait = 2;
  model.neff = 2;
  orvex::model::allocate_model(model);
  const double C[4][4] = {{2.0, 0.5, 0.3, 0.1}, {0.5, 1.5, 0.2, 0.4}, {0.3, 0.2, 1.0, 0.3}, {0.1, 0.4, 0.3, 1.2}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) model.G(1, i + 1, j + 1) = C[i][j];
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int32_t ngen = argc > 2 ? std::atoi(argv[2]) : 50000;
  const int64_t nc = argc > 3 ? std::atoll(argv[3]) : 10000;
  const int64_t ny = argc > 4 ? std::atoll(argv[4]) : 100000;
  const int threads = argc > 5 ? std::atoi(argv[5]) : 8;
  const int rounds = argc > 6 ? std::atoi(argv[6]) : 3;
  if (n < 10 || ngen < 1 || ngen > n || nc < 1 || ny < 0 || nc + ny > 2000000000 || threads < 1 || rounds < 1) {
    rt::write_line(rt::kStdoutUnit,
                   "usage: bench_iod_inverse_products [animals] [genotyped] [nc] [ny] [threads] [rounds]");
    return 1;
  }
  orvex::bench::SplitMix rng{115};
  const auto uniform = [&rng] { return static_cast<double>(rng.next() >> 11) * 0x1.0p-53 * 2.0 - 1.0; };
  set_group_model();
  gn::genomic_options_state().msg = 0;

  // 1. The A22-inverse: the youngest animals genotyped, in a shuffled order.
  {
    omp_set_num_threads(1);
    const std::vector<int32_t> ped = orvex::bench::herd_pedigree(n, rng);
    std::vector<int32_t> list(static_cast<size_t>(ngen));
    for (int32_t k = 0; k < ngen; ++k) list[static_cast<size_t>(k)] = n - k;
    for (size_t k = list.size(); k > 1; --k) std::swap(list[k - 1], list[rng.next() % k]);
    const std::vector<double> F(static_cast<size_t>(n) + 1, 0.0);
    gn::A22INV_COMPONENTS c;
    const double build = orvex::bench::seconds([&] { gn::get_a22_inverse_components(list, ped, F, c); });
    auto& store = gn::genomic_genotype_store();
    store.GenId = list;
    store.n_genotyped = ngen;
    gn::genomic_pedigree().ped = rt::Matrix<int32_t>(n, 4);
    const std::vector<int32_t> off = {0, n};
    std::vector<double> x(static_cast<size_t>(4) * n), y(x.size(), 0.0);
    for (double& v : x) v = uniform();
    rt::Matrix<double> X(ngen, 4), Y(ngen, 4);
    for (int64_t j = 0; j < 4; ++j)
      for (int64_t i = 0; i < ngen; ++i) X(i, j) = uniform();
    double group = 1e300, reference = 1e300;
    for (int r = 0; r < rounds; ++r) {
      reference =
          std::min(reference, cpu_seconds([&] { gn::A22IC_TIMES_MATRIX(1.0, c, X.ref(), 0.0, Y.ref(), 1); }));
      group = std::min(group, cpu_seconds([&] {
                         gn::Ax_g_usr_add_densem_mt_noA22i_sparse1(c.Ai11f, c.Ai21, c.Ai22, c.iperm, y, x, 1, off,
                                                                   2, 2, 1.0);
                       }));
    }
    rt::write_fmt(rt::kStdoutUnit,
                  "(' A22-inverse: animals',I9,' genotyped',I7,' non-genotyped',I8,' (components',F8.2,' s)')", n,
                  ngen, c.Ai11f.n, build);
    rt::write_fmt(rt::kStdoutUnit,
                  "('   group product',F9.4,' s   A22IC_TIMES_MATRIX, 4 columns',F9.4,' s   ratio',F6.2)", group,
                  reference, group / reference);
  }

  // 2. The APY inverse.
  {
    const int64_t ng = nc + ny;
    gn::apy_structure apy;
    apy.nGen = static_cast<int32_t>(ng);
    apy.nCore = static_cast<int32_t>(nc);
    apy.nYoung = static_cast<int32_t>(ny);
    std::vector<int32_t> iperm(static_cast<size_t>(ng));
    std::iota(iperm.begin(), iperm.end(), 1);
    for (size_t k = iperm.size(); k > 1; --k) std::swap(iperm[k - 1], iperm[rng.next() % k]);
    apy.iperm = iperm;
    rt::Matrix<double> gpp(nc, nc);
    for (int64_t j = 0; j < nc; ++j)
      for (int64_t i = j; i < nc; ++i) gpp(i, j) = gpp(j, i) = i == j ? 2.0 : 0.01 * uniform();
    apy.Gpp = std::move(gpp);
    apy.Gpy.allocate(nc, ny);
    double* gpy = apy.Gpy.ref().data;
    for (int64_t k = 0; k < nc * ny; ++k) gpy[k] = 0.01 * uniform();
    apy.Gyy = std::vector<double>(static_cast<size_t>(ny), 1.5);
    auto& store = gn::genomic_genotype_store();
    store.GenId.resize(static_cast<size_t>(ng));
    std::iota(store.GenId.begin(), store.GenId.end(), 1);
    store.n_genotyped = static_cast<int32_t>(ng);
    const std::vector<int32_t> off = {0, static_cast<int32_t>(ng)};
    std::vector<double> x(static_cast<size_t>(4 * ng)), y(x.size(), 0.0);
    for (double& v : x) v = uniform();
    const double gb = static_cast<double>(nc) * static_cast<double>(ny) * 8.0 / 1e9;
    rt::write_fmt(rt::kStdoutUnit, "(' APY inverse: nc',I8,' ny',I9,' Gpy',F7.2,' GB  largest cache',I8,' kB')", nc,
                  ny, gb, gn::largest_cache_kilobytes());
    for (int team : {1, threads}) {
      omp_set_num_threads(team);
      double sum = 1e300, whole = 1e300, blocks = 1e300, small = 1e300, symm = 1e300;
      volatile double sink = 0.0;
      rt::Matrix<double> qc(nc, 4), pc(nc, 4);
      for (int r = 0; r < rounds; ++r) {
        sum = std::min(sum, orvex::bench::seconds([&] { sink = sink + parallel_sum(gpy, nc * ny, team); }));
        symm = std::min(symm, orvex::bench::seconds([&] {
                          orvex::dense::INTERFACE_BLAS_DSYMM(
                              'L', 'L', static_cast<int32_t>(nc), 4, 1.0, apy.Gpp->data(), static_cast<int32_t>(nc),
                              qc.data(), static_cast<int32_t>(nc), 0.0, pc.data(), static_cast<int32_t>(nc));
                        }));
        gn::genomic_options_state().gpy_in_memory = true;
        whole = std::min(
            whole, orvex::bench::seconds([&] { gn::Ax_g_usr_add_mt_apy_blocks(apy, y, x, 1, off, 2, 2, 1.0); }));
        gn::genomic_options_state().gpy_in_memory = false;
        blocks = std::min(
            blocks, orvex::bench::seconds([&] { gn::Ax_g_usr_add_mt_apy_blocks(apy, y, x, 1, off, 2, 2, 1.0); }));
        small = std::min(small, orvex::bench::seconds([&] {
                           gn::Ax_g_usr_add_mt_apy_blocks(apy, y, x, 1, off, 2, 2, 1.0, std::nullopt, 1024);
                         }));
      }
      const double rate = gb / sum;
      rt::write_fmt(
          rt::kStdoutUnit,
          "('   threads',I3,':  sum',F8.2,' GB/s   whole',F8.3,' s',F8.2,' GB/s (',F5.2,')   blocks',F8.3,"
          "' s',F8.2,' GB/s (',F5.2,')   1 MB blocks',F8.3,' s',F8.2,' GB/s (',F5.2,')')",
          team, rate, whole, gb / whole, gb / whole / rate, blocks, gb / blocks, gb / blocks / rate, small,
          gb / small, gb / small / rate);
      rt::write_fmt(rt::kStdoutUnit, "('   threads',I3,':  Gpp alone by DSYMM, 4 columns',F8.3,' s')", team, symm);
    }
  }
  return 0;
}
