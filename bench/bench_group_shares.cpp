// Timed driver: group shares of genotyped animals and their products with
// the APY G-inverse, in one run on the same data, alternating:
//   subped_for_q2 and CALCULATE_Q2 (1 thread and `threads`) on a herd
//   pedigree whose unknown parents are groups of birth periods, against one
//   parents-first pass over the whole pedigree that fills every animal's row
//   (the least any method can do without a sub-pedigree);
//   apy_gi_products with an APY G-inverse of nc core and ny other animals
//   against its BLAS calls alone (DSYMM and two DGEMM for Gi Q2, DGEMM for
//   Q2' Gi Q2) on Q2 already in APY order
// (time ratios: 1 is the reference). One thread is timed by its processor
// seconds, larger teams by the wall clock.
// Usage: bench_group_shares [animals genotyped groups nc ny threads]
//   (default 200000 30000 50 5000 25000 8; the APY blocks take 8 nc (nc + ny) bytes).
// Name the BLAS core on the command line (OPENBLAS_CORETYPE=Haswell).
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/apy_structure.h"
#include "genomic/group_share_products.h"
#include "runtime/blas_lapack.h"
#include "runtime/threads.h"
#include "runtime/units.h"

extern "C" char* openblas_get_corename();

namespace {

using namespace orvex;
using runtime::Matrix;
using runtime::write_fmt;

void time_line(const std::string& what, double s, double ref) {
  write_fmt(6, "(A,T46,F9.3,' s   ratio to reference',F7.3)", what, s, s / ref);
}

double uniform(bench::SplitMix& g) { return static_cast<double>(g.next() >> 11) * 0x1.0p-53; }

// Generations: founders 1, an animal one more than its older parent.
int32_t deepest_generation(const std::vector<int32_t>& ped, int32_t n) {
  std::vector<int32_t> gen(static_cast<size_t>(n) + 1, 0);
  int32_t deepest = 0;
  for (int32_t k = 1; k <= n; ++k) {
    int32_t g = 0;
    for (int s = 0; s < 2; ++s) {
      const int32_t p = ped[2 * static_cast<size_t>(k - 1) + static_cast<size_t>(s)];
      if (p >= 1 && p <= n) g = std::max(g, gen[static_cast<size_t>(p)]);
    }
    gen[static_cast<size_t>(k)] = g + 1;
    deepest = std::max(deepest, g + 1);
  }
  return deepest;
}

// Every animal's row, parents first (the herd pedigree numbers parents before
// progeny), then the rows of the listed animals.
void forward_pass(const std::vector<int32_t>& ped, int32_t n, int32_t groups, const std::vector<int32_t>& list,
                  Matrix<double>& all, Matrix<double>& q2) {
  std::fill(all.data(), all.data() + all.rows() * all.cols(), 0.0);
  for (int32_t k = 1; k <= n; ++k) {
    double* row = all.data() + static_cast<size_t>(k - 1) * static_cast<size_t>(groups);
    for (int s = 0; s < 2; ++s) {
      const int32_t p = ped[2 * static_cast<size_t>(k - 1) + static_cast<size_t>(s)];
      if (p > n) {
        row[p - n - 1] += 0.5;
      } else if (p >= 1) {
        const double* prow = all.data() + static_cast<size_t>(p - 1) * static_cast<size_t>(groups);
        for (int32_t j = 0; j < groups; ++j) row[j] += 0.5 * prow[j];
      }
    }
  }
  for (size_t i = 0; i < list.size(); ++i)
    for (int32_t j = 0; j < groups; ++j) q2(static_cast<int64_t>(i), j) = all(j, static_cast<int64_t>(list[i] - 1));
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int32_t ngen = argc > 2 ? std::atoi(argv[2]) : 30000;
  const int32_t groups = argc > 3 ? std::atoi(argv[3]) : 50;
  const int32_t nc = argc > 4 ? std::atoi(argv[4]) : 5000;
  const int32_t ny = argc > 5 ? std::atoi(argv[5]) : 25000;
  const int threads = argc > 6 ? std::atoi(argv[6]) : 8;
  bench::SplitMix rng{2026};
  const std::vector<int32_t> ped = bench::herd_pedigree(n, rng, groups);
  const std::vector<int32_t> list = bench::youngest_genotyped(n, ngen, rng);
  write_fmt(6, "(A,I0,A,I0,A,I0,A,I0,A,I0,A,I0,2A)", "animals ", n, "  genotyped ", ngen, "  groups ", groups,
            "  generations ", deepest_generation(ped, n), "  nc ", nc, "  ny ", ny, "  BLAS core ",
            openblas_get_corename());
  double check = 0;
  {
    // Rows of all animals, stored animal by animal (groups x n).
    Matrix<double> all(groups, n), reference(ngen, groups), sub(ngen, groups), traced(ngen, groups);
    for (int round = 0; round < 2; ++round) {
      const double ref = bench::seconds_on(1, [&] { forward_pass(ped, n, groups, list, all, reference); });
      time_line("parents-first pass, all animals (reference)", ref, ref);
      time_line("subped_for_q2", bench::seconds_on(1, [&] { genomic::subped_for_q2(ped, list, sub); }), ref);
      for (const int t : {1, threads}) {
        const double s = bench::seconds_on(t, [&] { genomic::CALCULATE_Q2(ped, list, traced, true, t); });
        time_line("CALCULATE_Q2, threads " + std::to_string(t), s, ref);
      }
    }
    double diff = 0;
    for (int64_t j = 0; j < groups; ++j)
      for (int64_t i = 0; i < ngen; ++i)
        diff = std::max({diff, std::abs(sub(i, j) - reference(i, j)), std::abs(traced(i, j) - reference(i, j))});
    write_fmt(6, "(A,ES10.2)", "largest difference from the reference ", diff);
  }
  {
    const int32_t na = nc + ny;
    genomic::apy_structure apy;
    apy.nGen = na;
    apy.nCore = nc;
    apy.nYoung = ny;
    bench::SplitMix g{7};
    apy.Gpp = Matrix<double>(nc, nc);
    for (int64_t j = 0; j < nc; ++j)
      for (int64_t i = j; i < nc; ++i) (*apy.Gpp)(i, j) = (*apy.Gpp)(j, i) = uniform(g) - 0.5 + (i == j ? nc : 0);
    apy.Gpy.allocate(nc, ny);
    {
      const runtime::MatrixRef<double> gpy = apy.Gpy.ref();
      for (int64_t j = 0; j < ny; ++j)
        for (int64_t i = 0; i < nc; ++i) gpy(i, j) = uniform(g) - 0.5;
    }
    apy.Gyy = std::vector<double>(static_cast<size_t>(ny));
    for (double& v : *apy.Gyy) v = 1.0 + uniform(g);
    std::vector<int32_t> iperm(static_cast<size_t>(na));
    std::iota(iperm.begin(), iperm.end(), 1);
    for (size_t i = iperm.size() - 1; i > 0; --i) std::swap(iperm[i], iperm[g.next() % (i + 1)]);
    apy.iperm = iperm;
    Matrix<double> q2(na, groups), gq(na, groups), qgq(groups, groups);
    for (int64_t j = 0; j < groups; ++j)
      for (int64_t i = 0; i < na; ++i) q2(i, j) = uniform(g);
    // Q2 in APY order and the blocks' products, for the bare calls.
    Matrix<double> t(na, groups), c(na, groups), cq(groups, groups);
    for (int64_t j = 0; j < groups; ++j)
      for (int64_t i = 0; i < na; ++i) t(i, j) = q2(iperm[static_cast<size_t>(i)] - 1, j);
    const BlasInt bc = nc, by = ny, bn = na, bg = groups;
    const double one = 1.0, zero = 0.0;
    genomic::GiProductForms forms;
    forms.apy = &apy;
    for (const int th : {1, threads}) {
      runtime::set_run_threads(th);
      for (int round = 0; round < 2; ++round) {
        const double bare = bench::seconds_on(th, [&] {
          dsymm_("L", "L", &bc, &bg, &one, apy.Gpp->data(), &bc, t.data(), &bn, &zero, c.data(), &bn, 1, 1);
          dgemm_("N", "N", &bc, &bg, &by, &one, apy.Gpy.ref().data, &bc, t.data() + nc, &bn, &one, c.data(), &bn, 1,
                 1);
          dgemm_("T", "N", &by, &bg, &bc, &one, apy.Gpy.ref().data, &bc, t.data(), &bn, &zero, c.data() + nc, &bn,
                 1, 1);
          dgemm_("T", "N", &bg, &bg, &bn, &one, t.data(), &bn, c.data(), &bn, &zero, cq.data(), &bg, 1, 1);
        });
        check += cq(0, 0);
        time_line("DSYMM+3 DGEMM, threads " + std::to_string(th) + " (reference)", bare, bare);
        const double ours = bench::quietly_on(th, [&] { genomic::apy_gi_products(q2, gq, qgq, 1.0, 0.0, forms); });
        check += qgq(0, 0);
        time_line("apy_gi_products, threads " + std::to_string(th), ours, bare);
      }
    }
  }
  write_fmt(6, "(A,G14.6)", "checksum ", check);
  return 0;
}
