// Timed driver: allele frequencies and missing-genotype scales of a packed
// store, by the two calls and by the combined call on the given team, next to
// ALLELE_COUNTS_32 alone on the same store (and plink1.9 --freq
// on the same genotypes as a .bed); CALCULATE_OHM at 1 and 8 BLAS threads next
// to one DGEMM of the same shapes, plink1.9 --genome and the packed
// opposing-homozygote comparison over all pairs, for the record.
// Usage: bench_genotype_scaling [animals] [markers] [ohm animals] [threads]
// [parts] (default 100000 50000 5000 8; the full store is 1.25 GB packed);
// parts "scaling" runs the frequencies and scales alone, with each call and
// the combined call at 1 thread as well, and no plink1.9.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dense/cross_products.h"
#include "genomic/opposing_homozygotes.h"
#include "genotypes/packed_code.h"
#include "genotypes/packed_compare.h"
#include "genotypes/packed_counts.h"
#include "runtime/blas_lapack.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "singlestep/genotype_scaling.h"

namespace {

using namespace orvex;
namespace rt = orvex::runtime;

// Codes 0, 1, 2 with 2 % missing (5), frequencies spread over markers.
std::vector<int8_t> animal_codes(int32_t markers, bench::SplitMix& rng) {
  std::vector<int8_t> g(static_cast<size_t>(markers));
  for (int32_t m = 0; m < markers; ++m) {
    // One draw serves a marker's whole genotype: the remainder by 50 decides missing (1 in 50),
    // and two higher stretches of its bits decide the two alleles.
    const uint64_t r = rng.next();
    // Percent chance of the counted allele, running from 5 to 94 and repeating after 90 markers,
    // so no marker is set up with a frequency of 0 or 1. Marker 45 gets 50, marker 90 gets 5
    // again.
    const int p = 5 + static_cast<int>(m % 90);
    if (r % 50 == 0) {
      g[static_cast<size_t>(m)] = 5;
    } else {
      const int a = static_cast<int>((r >> 8) % 100) < p, b = static_cast<int>((r >> 20) % 100) < p;
      g[static_cast<size_t>(m)] = static_cast<int8_t>(a + b);
    }
  }
  return g;
}

// SNP-major .bed (with placeholder .bim and .fam) of the packed store.
void write_bed(const std::string& stem, const genotypes::PackedMatrix32& p, int32_t markers) {
  // Four animals share a byte and a marker's row is rounded up to whole bytes: 5 animals take 2
  // bytes.
  const int64_t animals = p.ncols, row = (animals + 3) / 4;
  std::ofstream bed(stem + ".bed", std::ios::binary);
  // The .bed header: two magic bytes, then 1 for SNP-major order, which the marker-by-marker loop
  // below must match.
  bed.put(108).put(27).put(1);
  std::vector<char> bytes(static_cast<size_t>(row));
  for (int32_t m = 0; m < markers; ++m) {
    // The codes are ORed into the row, so bits left from the previous marker would corrupt this
    // one; clearing also leaves the padding bits of the last byte at zero.
    std::fill(bytes.begin(), bytes.end(), 0);
    for (int64_t a = 0; a < animals; ++a) {
      // Sixteen 2-bit codes sit in a word, lowest marker in the lowest bits: marker 17 is word 1,
      // bits 2 and 3.
      const uint32_t code = (p(m / 16, a) >> (2 * (m % 16))) & 3u;  // 10 g0, 11 g1, 01 g2, 00 missing
      // Recodes to the .bed pairs: g0 becomes 00, g1 becomes 10, g2 becomes 11 and missing becomes
      // 01. The two formats use the same four bit patterns with different meanings, so the words
      // cannot be copied as they are.
      const uint32_t b = code == 2u ? 0u : code == 3u ? 2u : code == 1u ? 3u : 1u;
      // Animal 5 lands in byte 1, shifted left by 2.
      bytes[static_cast<size_t>(a / 4)] =
          static_cast<char>(bytes[static_cast<size_t>(a / 4)] | (b << (2 * (a % 4))));
    }
    bed.write(bytes.data(), row);
  }
  std::ofstream bim(stem + ".bim"), fam(stem + ".fam");
  for (int32_t m = 0; m < markers; ++m) bim << "1 s" << m + 1 << " 0 " << m + 1 << " A G\n";
  for (int64_t a = 0; a < animals; ++a) fam << "F" << a + 1 << " I" << a + 1 << " 0 0 0 -9\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t animals = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int32_t markers = argc > 2 ? std::atoi(argv[2]) : 50000;
  const int32_t n_ohm = argc > 3 ? std::atoi(argv[3]) : 5000;
  const int threads = argc > 4 ? std::atoi(argv[4]) : 8;
  const std::string parts = argc > 5 ? argv[5] : "";
  // A prefix test, so "scaling-huge" also takes the short path that returns before any plink1.9
  // run.
  const bool scaling_only = parts.starts_with("scaling");
  rt::write_fmt(6, "(A,I0,A,I0,A,I0,A,I0)", "animals ", animals, "  markers ", markers, "  OHM animals ", n_ohm,
                "  threads ", threads);
  bench::SplitMix rng{124};
  genotypes::PackedMatrix32 store;
  // Rounds up to whole words: 50000 markers need 3125 words, 17 markers need 2.
  store.nwords = (markers - 1) / 16 + 1;
  store.ncols = animals;
  const size_t store_words = static_cast<size_t>(store.nwords) * static_cast<size_t>(animals);
  // "scaling-huge": the store on 2 MB pages, asked for before its first touch.
  if (parts == "scaling-huge") {
    // Reserving allocates without writing to the elements, so the advice below reaches the kernel
    // before the pages are touched. The later resize stays within this capacity and therefore
    // keeps the same buffer.
    store.words.reserve(store_words);
    // madvise needs a page-aligned start, so the address is rounded down to a multiple of 4096.
    // The result is not checked: this is a hint, and the run goes on without huge pages if it is
    // refused.
    madvise(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(store.words.data()) & ~uintptr_t{4095}),
            store_words * 4, MADV_HUGEPAGE);
  }
  store.words.resize(store_words);
  // Kept serial because the animals draw in turn from one generator; with the same sizes, the
  // fixed seed gives the same store on each run.
  for (int32_t a = 0; a < animals; ++a)
    genotypes::pack_genotypes32(markers, animal_codes(markers, rng), store.nwords, store.col(a));

  std::vector<double> freq(static_cast<size_t>(markers)), scales(static_cast<size_t>(animals));
  std::vector<int32_t> called(static_cast<size_t>(markers)), count(called.size());
  double t_counts = 0.0, t_ours = 0.0, t_one = 0.0;
  // The three timings alternate within a round, so a slow spell on the machine is less likely to
  // hit one side alone. They are sums over two rounds: seconds are halved when printed, while
  // ratios use the sums directly.
  for (int round = 0; round < 2; ++round) {
    t_counts += bench::seconds([&] { genotypes::ALLELE_COUNTS_32(store, 'T', called, count, threads); });
    t_ours += bench::seconds([&] {
      int32_t status = 0;
      double sum = 0.0;
      singlestep::allele_frequencies_packed32(markers, store, freq, status, threads);
      // Takes the frequencies just written by the call above, so the order of the two matters.
      singlestep::missing_genotype_scales(markers, animals, store, freq, sum, scales, status);
    });
    t_one += bench::seconds([&] {
      int32_t status = 0;
      double sum = 0.0;
      singlestep::allele_frequencies_and_scales_packed32(markers, animals, store, freq, sum, scales, status,
                                                         nullptr, threads);
    });
  }
  if (scaling_only) {
    // Where the time goes: each call alone, and the combined call on one thread.
    double t_freq = 0.0, t_scales = 0.0, t_one1 = 0.0, t_counts1 = 0.0;
    for (int round = 0; round < 2; ++round) {
      int32_t status = 0;
      double sum = 0.0;
      t_freq +=
          bench::seconds([&] { singlestep::allele_frequencies_packed32(markers, store, freq, status, threads); });
      t_scales += bench::seconds(
          [&] { singlestep::missing_genotype_scales(markers, animals, store, freq, sum, scales, status); });
      // The one-thread counts are the yardstick for the one-thread combined call, so that ratio
      // compares equal teams.
      t_counts1 += bench::seconds([&] { genotypes::ALLELE_COUNTS_32(store, 'T', called, count, 1); });
      t_one1 += bench::seconds([&] {
        singlestep::allele_frequencies_and_scales_packed32(markers, animals, store, freq, sum, scales, status,
                                                           nullptr, 1);
      });
    }
    rt::write_fmt(6, "(A,F8.3,A,F8.3,A,F8.3,A,F8.3,A,F8.3,A,I0)", "two calls s ", t_ours / 2, "  combined s ",
                  t_one / 2, "  counts alone s ", t_counts / 2, "  ratio ", t_one / t_counts, "  freq call s ",
                  t_freq / 2, "  default team ", rt::caller_team());
    rt::write_fmt(6, "(A,F8.3,A,F8.3,A,F8.3,A,F8.3)", "scales call s ", t_scales / 2, "  1 thread: combined s ",
                  t_one1 / 2, "  counts alone s ", t_counts1 / 2, "  ratio ", t_one1 / t_counts1);
    return 0;
  }
  // The process id keeps simultaneous runs in the same working directory from sharing files.
  const std::string dir = "bench_genotype_scaling_" + std::to_string(static_cast<long>(getpid()));
  std::filesystem::create_directory(dir);
  write_bed(dir + "/store", store, markers);
  const double t_plink = bench::timed_peer_run({"/usr/bin/plink1.9", "--bfile", dir + "/store", "--freq",
                                                "--threads", std::to_string(threads), "--out", dir + "/freq"});
  // The plink/ours ratio is printed as 0 when the peer time is not positive.
  rt::write_fmt(6, "(A,F8.2,A,F8.2,A,F6.2,A,F8.2,A,F6.2)", "freq+scales s ", t_ours / 2, "  counts alone s ",
                t_counts / 2, "  ratio ", t_ours / t_counts, "  plink --freq s ", t_plink, "  plink/ours ",
                t_plink > 0 ? t_plink / (t_ours / 2) : 0.0);
  rt::write_fmt(6, "(A,F8.3,A,F8.3,A,F6.2,A,F6.2)", "combined: freq+scales s ", t_one / 2, "  counts alone s ",
                t_counts / 2, "  ratio ", t_one / t_counts, "  plink/ours ",
                t_plink > 0 ? t_plink / (t_one / 2) : 0.0);

  // Opposing homozygotes of the first n_ohm animals.
  rt::Matrix<double> g(n_ohm, markers), ohm(n_ohm, n_ohm), y(n_ohm, markers), c(n_ohm, n_ohm);
  std::vector<int8_t> row(static_cast<size_t>(markers));
  // Reads the leading columns of the store, so n_ohm must not exceed animals. The codes are
  // widened to double for the matrix routine.
  for (int32_t a = 0; a < n_ohm; ++a) {
    genotypes::unpack_genotypes32(markers, row, store.nwords, store.col(a));
    for (int32_t m = 0; m < markers; ++m) g(a, m) = row[static_cast<size_t>(m)];
  }
  for (const int blas : {1, threads}) {
    // This setting is global to OpenBLAS, so it governs both timings below and stays at the last
    // value after the loop.
    openblas_set_num_threads(blas);
    const double t_ohm = bench::seconds([&] { genomic::CALCULATE_OHM(g.ref(), ohm.ref()); });
    // Same shapes as the product over markers: n_ohm by markers times its transpose. With beta 0
    // the old content of c does not enter. If this takes 2 s and CALCULATE_OHM 5 s, the share
    // printed is 0.40.
    const double t_gemm = bench::seconds([&] {
      dense::INTERFACE_BLAS_DGEMM('N', 'T', n_ohm, n_ohm, markers, 1.0, y.data(), n_ohm, y.data(), n_ohm, 0.0,
                                  c.data(), n_ohm);
    });
    rt::write_fmt(6, "(A,I2,A,F8.2,A,F8.2,A,F6.2)", "OHM BLAS threads ", blas, "  seconds ", t_ohm, "  one DGEMM ",
                  t_gemm, "  DGEMM share ", t_gemm / t_ohm);
  }
  const double t_pairs = bench::seconds([&] {
    genotypes::PackedMatrix32 sub(store.nwords, n_ohm);
    // Works because the words lie animal after animal, nwords apiece, so the first n_ohm animals
    // are one prefix. The copy is part of the measured time.
    std::copy(store.words.begin(), store.words.begin() + store.nwords * n_ohm, sub.words.begin());
#pragma omp parallel for schedule(dynamic, 16) num_threads(threads)
    // Animal i is compared with the i animals before it, so the work grows with i; small dynamic
    // chunks even it out over the team. For 5000 animals that makes 12497500 pairs.
    for (int32_t i = 0; i < n_ohm; ++i)
      for (int32_t j = 0; j < i; ++j) {
        // Declared inside the loop, so threads do not share them; the counts are dropped, as just
        // the time is wanted.
        int32_t opp = 0, both = 0;
        genotypes::compare_rows_opposing32(sub.col(i), sub.col(j), opp, both);
      }
  });
  const std::string ohm_stem = dir + "/ohm";
  {
    // The inner block frees this second copy before plink1.9 starts, and writing the files stays
    // outside the timing.
    genotypes::PackedMatrix32 sub(store.nwords, n_ohm);
    std::copy(store.words.begin(), store.words.begin() + store.nwords * n_ohm, sub.words.begin());
    write_bed(ohm_stem, sub, markers);
  }
  const double t_genome = bench::timed_peer_run({"/usr/bin/plink1.9", "--bfile", ohm_stem, "--genome", "full",
                                                 "--threads", std::to_string(threads), "--out", ohm_stem});
  rt::write_fmt(6, "(A,F8.2,A,F8.2)", "all pairs by popcount s ", t_pairs, "  plink --genome s ", t_genome);
  std::filesystem::remove_all(dir);
  return 0;
}
