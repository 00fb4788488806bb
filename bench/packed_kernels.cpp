// Timed driver for the packed genotype kernels on generated genotypes: call,
// allele and heterozygote counts and trio Mendelian counts over a large store,
// an all-pairs concordance, and the raw relationship kernel against dsyrk on
// the same 0/1/2 matrix. Prints sizes, seconds and genotypes per second per core.
//
// Usage: packed_kernels [animals markers pair_animals grm_animals grm_markers threads]
// (defaults 50000 50000 5000 2000 20000 and the OpenMP default thread count).
#include <omp.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genotypes/packed_code.h"
#include "genotypes/packed_compare.h"
#include "genotypes/packed_counts.h"
#include "genotypes/packed_grm.h"
#include "genotypes/packed_mendel.h"
#include "runtime/blas_lapack.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace {

using orvex::bench::now;
using orvex::bench::SplitMix;

using namespace orvex::genotypes;
using orvex::runtime::fmt;
using orvex::runtime::kStdoutUnit;
using orvex::runtime::write_line;

// Random codes: no 00 from the first word, then about 1 slot in 16 missing.
uint64_t random_chunk(SplitMix& r) {
  const uint64_t x = r.next();
  uint64_t c = x | (~(x | (x >> 1)) & 0x5555555555555555ull);
  const uint64_t miss = r.next() & r.next() & r.next() & r.next() & 0x5555555555555555ull;
  return c & ~(miss | (miss << 1));
}

// A packed store of na animals and nm markers in 32-bit words.
PackedMatrix32 random_store(int64_t nm, int64_t na, uint64_t seed) {
  const int64_t nw = (nm - 1) / 16 + 1;
  PackedMatrix32 P(nw, na);
#pragma omp parallel for schedule(static)
  for (int64_t j = 0; j < na; ++j) {
    SplitMix r{seed + static_cast<uint64_t>(j) * 7919};
    uint32_t* col = P.column(j);
    for (int64_t k = 0; k < nw; k += 2) {
      const uint64_t c = random_chunk(r);
      col[k] = static_cast<uint32_t>(c);
      if (k + 1 < nw) col[k + 1] = static_cast<uint32_t>(c >> 32);
    }
    const int64_t tail = nm - 16 * (nw - 1);
    if (tail < 16) col[nw - 1] &= (1u << (2 * tail)) - 1u;
  }
  return P;
}

void report(const std::string& what, int threads, double seconds, double genotypes) {
  const double per_core = genotypes / seconds / threads;
  write_line(kStdoutUnit,
             fmt("(A,T44,' threads',I4,F10.3,' s',ES12.3,' genotypes/s/core')", what, threads, seconds, per_core));
  orvex::runtime::flush_unit(6);
}

}  // namespace

int main(int argc, char** argv) {
  auto arg = [&](int i, int64_t def) { return argc > i ? std::atoll(argv[i]) : def; };
  const int64_t na = arg(1, 50000), nm = arg(2, 50000), npair = arg(3, 5000), gna = arg(4, 2000),
                gnm = arg(5, 20000);
  const int tmax = static_cast<int>(arg(6, omp_get_max_threads()));
  write_line(kStdoutUnit, fmt("(A,I8,A,I8,A,I4)", "store: animals", static_cast<int>(na), "  markers",
                              static_cast<int>(nm), "  max threads", tmax));
  const PackedMatrix32 P = random_store(nm, na, 12345);
  std::vector<int32_t> called(static_cast<size_t>(nm)), allele(static_cast<size_t>(nm)),
      het(static_cast<size_t>(nm)), per_animal(static_cast<size_t>(na));
  const double store = static_cast<double>(na) * static_cast<double>(nm);

  count_called_per_row32(P, 'T', per_animal, 2);  // brings the store in once before timing
  std::vector<int> team = {1};
  if (tmax > 1) team.push_back(tmax);
  for (int t : team) {
    omp_set_num_threads(t);
    double t0 = now();
    ALLELE_COUNTS_32(P, 'T', called, allele, t);
    report("ALLELE_COUNTS_32 (call + allele counts)", t, now() - t0, store);
    t0 = now();
    HETEROZYGOSITY_COUNTS_32(P, 'T', het, t);
    report("HETEROZYGOSITY_COUNTS_32", t, now() - t0, store);
    t0 = now();
    count_called_per_row32(P, 'T', per_animal, t);
    report("count_called_per_row32", t, now() - t0, store);
  }

  // Trio Mendelian counts: every animal after the first 100 gets a sire and a
  // dam among them and, for the timing, genotypes inherited from them (so that
  // conflicts are as rare as in real data: about one marker in 10,000).
  std::vector<int32_t> parents(static_cast<size_t>(2 * na), 0), ac(static_cast<size_t>(2 * na)),
      mc(static_cast<size_t>(nm));
  PackedMatrix32 M = P;
  int64_t trios = 0;
  {
    SplitMix r{99};
    for (int64_t j = 100; j < na; ++j) {
      parents[static_cast<size_t>(2 * j)] = static_cast<int32_t>(r.next() % 100) + 1;
      parents[static_cast<size_t>(2 * j + 1)] = static_cast<int32_t>(r.next() % 100) + 1;
      ++trios;
    }
  }
#pragma omp parallel for schedule(static)
  for (int64_t j = 100; j < na; ++j) {
    SplitMix r{static_cast<uint64_t>(j) * 31 + 5};
    const uint32_t* s = M.column(parents[static_cast<size_t>(2 * j)] - 1);
    const uint32_t* d = M.column(parents[static_cast<size_t>(2 * j + 1)] - 1);
    uint32_t* c = M.column(j);
    for (int64_t k = 0; k < M.nwords; ++k) {
      const uint64_t rnd = r.next();
      // Counted allele passed on: a homozygote 2 always, a heterozygote at random.
      auto passed = [](uint32_t x, uint32_t coin) {
        const uint32_t lo = x & 0x55555555u, hi = (x >> 1) & 0x55555555u;
        return (lo & ~hi) | (lo & hi & coin);
      };
      const uint32_t ts = passed(s[k], static_cast<uint32_t>(rnd)),
                     td = passed(d[k], static_cast<uint32_t>(rnd >> 32));
      const uint32_t called = (s[k] | (s[k] >> 1)) & (d[k] | (d[k] >> 1)) & 0x55555555u;
      const uint32_t lo = (ts | td) & called, hi = ~(ts & td) & called;
      c[k] = lo | (hi << 1);
      if (r.next() % 625 == 0) c[k] ^= 0x3u << (2 * (r.next() % 16));  // a rare error
    }
  }
  std::vector<uint32_t> mask(static_cast<size_t>(P.nwords), 0xFFFFFFFFu);
  for (int t : team) {
    omp_set_num_threads(t);
    int32_t comps = 0;
    const double t0 = now();
    CHECK_MENDEL_32(M, 'T', 'T', parents, mask, ac, mc, comps, t);
    report("CHECK_MENDEL_32 trio (progeny genotypes)", t, now() - t0, static_cast<double>(trios) * nm);
  }

  // All-pairs concordance over the first npair animals, in tiles of animals.
  const int64_t tile = 64;
  const int64_t ntiles = (npair + tile - 1) / tile;
  for (int t : team) {
    omp_set_num_threads(t);
    int64_t total = 0;
    const double t0 = now();
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : total)
    for (int64_t tt = 0; tt < ntiles * ntiles; ++tt) {
      const int64_t ti = tt / ntiles, tj = tt % ntiles;
      if (tj < ti) continue;
      for (int64_t i = ti * tile; i < std::min(npair, (ti + 1) * tile); ++i)
        for (int64_t j = std::max(i + 1, tj * tile); j < std::min(npair, (tj + 1) * tile); ++j) {
          int32_t eq = 0, both = 0;
          compare_rows32(P.col(i), P.col(j), eq, both);
          total += eq;
        }
    }
    const double pairs = static_cast<double>(npair) * static_cast<double>(npair - 1) / 2.0;
    report("compare_rows32 all pairs (pair genotypes)", t, now() - t0, pairs * nm);
    if (total < 0) write_line(kStdoutUnit, "impossible");
  }

  // Raw relationship kernel against dsyrk on the same 0/1/2 matrix.
  {
    const PackedMatrix32 Q = random_store(gnm, gna, 777);
    std::vector<double> p(static_cast<size_t>(gnm), 0.0), w(static_cast<size_t>(gnm), 1.0),
        s(static_cast<size_t>(gna), 1.0);
    std::vector<double> Z(static_cast<size_t>(gnm * gna));
    std::vector<int8_t> g(static_cast<size_t>(gnm));
    for (int64_t j = 0; j < gna; ++j) {
      unpack_genotypes32(gnm, g, Q.nwords, Q.col(j));
      for (int64_t m = 0; m < gnm; ++m) {
        const int v = g[static_cast<size_t>(m)];
        Z[static_cast<size_t>(m + j * gnm)] = v == 5 ? 0.0 : v;
      }
    }
    write_line(kStdoutUnit, fmt("(A,I8,A,I8)", "relationships: animals", static_cast<int>(gna), "  markers",
                                static_cast<int>(gnm)));
    std::vector<double> G(static_cast<size_t>(gna * gna)), C(static_cast<size_t>(gna * gna));
    const double work = static_cast<double>(gna) * static_cast<double>(gna + 1) / 2.0 * static_cast<double>(gnm);
    for (int t : team) {
      omp_set_num_threads(t);
      double t0 = now();
      COMPUTE_RAW_GMATRIX_32(Q, 'T', p, w, s, orvex::runtime::MatrixRef<double>(G.data(), gna, gna));
      report("COMPUTE_RAW_GMATRIX_32 (pair genotypes)", t, now() - t0, work);
      const BlasInt n = static_cast<BlasInt>(gna), k = static_cast<BlasInt>(gnm);
      const double one = 1.0, zero = 0.0;
      t0 = now();
      dsyrk_("L", "T", &n, &k, &one, Z.data(), &k, &zero, C.data(), &n, 1, 1);
      report("OpenBLAS dsyrk on the 0/1/2 matrix", t, now() - t0, work);
    }
    double maxdiff = 0.0;
    for (int64_t j = 0; j < gna; ++j)
      for (int64_t i = j; i < gna; ++i)
        maxdiff =
            std::max(maxdiff, std::abs(G[static_cast<size_t>(i + j * gna)] - C[static_cast<size_t>(i + j * gna)]));
    write_line(kStdoutUnit, fmt("(A,ES12.3)", "largest difference between the two:", maxdiff));
  }
  return 0;
}
