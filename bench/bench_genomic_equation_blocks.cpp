// Two genomic contributions to stored and iterated equations, each next to
// its reference in the same run, rounds alternating:
// 1. w·GimA22i of ngen genotyped animals added into the hash A-inverse of a
//    pedigree, against the storage types' own hash assembly of the same
//    elements (the hashm_add loop of bench_sparse_storage) into the same table;
// 2. ADelta_times_y_densem at ngen with two effects and two traits (one
//    thread), against a one-thread plain sum over the same matrix, as read rates.
// Usage: bench_genomic_equation_blocks [animals, default 200000] [genotyped, default 2000]
//        [genotyped of the product, default 4000] [rounds of the adder, default 4]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "bench_util.h"
#include "genomic/equation_adders.h"
#include "genomic/genotype_store.h"
#include "model/model_parameters.h"
#include "runtime/units.h"
#include "singlestep/genotyped_products.h"
#include "sparse/hash_matrix.h"

namespace rt = orvex::runtime;
namespace sp = orvex::sparse;
namespace gn = orvex::genomic;

namespace {

using orvex::bench::thread_seconds;

// Pedigree-inverse pattern: each animal with two parents adds to its
// diagonal, its parents' and the three pairs.
void fill_ainv(sp::sparse_hashm& h, const std::vector<int32_t>& ped, int32_t n) {
  for (int32_t a = 1; a <= n; ++a) {
    const int32_t s = ped[2 * static_cast<size_t>(a - 1)], d = ped[2 * static_cast<size_t>(a - 1) + 1];
    sp::hashm_add(2.0, a, a, h);
    if (s) sp::hashm_add(-1.0, std::min(s, a), std::max(s, a), h), sp::hashm_add(0.5, s, s, h);
    if (d) sp::hashm_add(-1.0, std::min(d, a), std::max(d, a), h), sp::hashm_add(0.5, d, d, h);
    if (s && d && s != d) sp::hashm_add(0.5, std::min(s, d), std::max(s, d), h);
  }
}

double one_thread_sum(const double* p, int64_t len) {
  double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int64_t k = 0;
  for (; k + 8 <= len; k += 8)
    for (int l = 0; l < 8; ++l) s[l] += p[k + l];
  for (; k < len; ++k) s[0] += p[k];
  return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int32_t ngen = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int32_t nprod = argc > 3 ? std::atoi(argv[3]) : 4000;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 4;
  if (n < 10 || ngen < 1 || ngen > n || nprod < 1 || nprod > n || nprod > 60000 || rounds < 1) {
    rt::write_line(rt::kStdoutUnit,
                   "usage: bench_genomic_equation_blocks [animals] [genotyped <= animals] "
                   "[genotyped of the product <= 60000] [rounds of the adder >= 1]");
    return 1;
  }
  omp_set_num_threads(1);
  orvex::bench::SplitMix rng{2026};
  const std::vector<int32_t> ped = orvex::bench::herd_pedigree(n, rng);
  // The genotyped animals: the youngest ones, in a shuffled order.
  std::vector<int32_t> codes(static_cast<size_t>(std::max(ngen, nprod)));
  for (size_t k = 0; k < codes.size(); ++k) codes[k] = n - static_cast<int32_t>(k);
  for (size_t k = codes.size(); k > 1; --k) std::swap(codes[k - 1], codes[rng.next() % k]);
  auto& store = gn::genomic_genotype_store();
  store.GenId = codes;
  store.n_genotyped = static_cast<int32_t>(codes.size());

  sp::densem block;
  sp::init_densem(block, ngen);
  for (int32_t j = 1; j <= ngen; ++j)
    for (int32_t i = j; i <= ngen; ++i)
      block.at(i, j) = block.at(j, i) = (i == j ? 1.0 : 0.0) + static_cast<double>(rng.next() >> 40) * 1e-9;
  // One table, emptied and refilled with the pedigree's part before each
  // turn (init_hashm keeps a table of the same size): at 20,000 genotyped a
  // table takes 13 GB, so a second copy would not fit beside the block.
  const int64_t slots = static_cast<int64_t>((4.0 * n + 0.5 * ngen * static_cast<double>(ngen)) / 0.7);
  sp::sparse_hashm h;
  sp::init_hashm(h, n, slots);
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,I0,A,I0,A)", "animals: ", n, ", genotyped: ", ngen,
                ", A-inverse slots: ", static_cast<long long>(h.size), " (one thread)");

  double best_gima = 1e30, best_hash = 1e30, checksum = 0.0;
  // Rounds alternate which of the two goes first.
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      sp::init_hashm(h, n, slots);
      fill_ainv(h, ped, n);
      const double t0 = thread_seconds();
      if ((round + turn) % 2 == 0) {
        gn::add_gima22i_ainv_sparse_hashm(block, 0.7, h);
        best_gima = std::min(best_gima, thread_seconds() - t0);
      } else {
        for (int32_t i = 1; i <= ngen; ++i)
          for (int32_t j = 1; j <= ngen; ++j)
            sp::hashm_add(0.7 * block.at(i, j), codes[static_cast<size_t>(i - 1)],
                          codes[static_cast<size_t>(j - 1)], h);
        best_hash = std::min(best_hash, thread_seconds() - t0);
      }
      checksum += static_cast<double>(h.nel);
    }
  }
  const double pairs = static_cast<double>(ngen) * ngen;
  rt::write_fmt(rt::kStdoutUnit, "(A,T44,F10.3,A,F10.2,A)", "add_gima22i_ainv_sparse_hashm", best_gima, " s",
                pairs / best_gima / 1e6, " M pairs/s");
  rt::write_fmt(rt::kStdoutUnit, "(A,T44,F10.3,A,F10.2,A)", "hashm_add of the same elements", best_hash, " s",
                pairs / best_hash / 1e6, " M pairs/s");
  rt::write_fmt(rt::kStdoutUnit, "(A,F8.3)", "time ratio (adder / hash assembly): ", best_gima / best_hash);

  // The product: ne = 2 effects, ntr = 2 traits, levels after 10 fixed ones.
  auto& m = orvex::model::model_state();
  m.ntrait = 2;
  sp::densem B;
  sp::init_densem(B, nprod);
  for (int64_t k = 0; k < static_cast<int64_t>(nprod) * nprod; ++k)
    B.a.data()[k] = static_cast<double>(rng.next() >> 40) * 1e-9;
  const std::vector<int32_t> start = {0, 10, 10 + n};
  const int64_t neq = 2LL * (10 + 2LL * n);
  std::vector<double> x(static_cast<size_t>(neq), 0.5), y(static_cast<size_t>(neq), 0.0);
  const double bytes = 8.0 * nprod * static_cast<double>(nprod);
  double best_prod = 1e30, best_sum = 1e30;
  for (int round = 0; round < 3; ++round) {
    double t0 = thread_seconds();
    orvex::singlestep::ADelta_times_y_densem(B, y, x, 2, start, 2, 2);
    best_prod = std::min(best_prod, thread_seconds() - t0);
    t0 = thread_seconds();
    checksum += one_thread_sum(B.a.data(), static_cast<int64_t>(nprod) * nprod);
    best_sum = std::min(best_sum, thread_seconds() - t0);
  }
  checksum += y[static_cast<size_t>(neq / 2)];
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,A)", "ADelta_times_y_densem, genotyped ", nprod, ", ne*ntr = 4");
  rt::write_fmt(rt::kStdoutUnit, "(A,T44,F10.3,A,F10.2,A)", "ADelta_times_y_densem", best_prod, " s",
                bytes / best_prod / 1e9, " GB/s");
  rt::write_fmt(rt::kStdoutUnit, "(A,T44,F10.3,A,F10.2,A)", "plain one-thread sum", best_sum, " s",
                bytes / best_sum / 1e9, " GB/s");
  rt::write_fmt(rt::kStdoutUnit, "(A,F8.3)", "read-rate ratio (product / plain sum): ", best_sum / best_prod);
  rt::write_fmt(rt::kStdoutUnit, "(A,G0)", "checksum: ", checksum);
  return 0;
}
