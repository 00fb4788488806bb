// Timed driver: the APY blocks of G from packed genotypes next to the bare
// BLAS calls they are made of, and the frequencies and denominators next to
// the packed counts alone and to plink1.9 --freq, in one run on the same data.
//
//   blocks: compute_apy_g_blocks_stats (decoding, DSYRK, DGEMM per block of
//   1,024 non-core columns, sums) against DSYRK and the same DGEMMs alone on
//   columns decoded beforehand, in GFLOP/s of nCore^2 m + 2 nCore nYoung m
//   flops, on each team given, the two sides taken in turn;
//   counts: COMPUTE_FREQ_ and COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32 against
//   ALLELE_COUNTS_32 and the per-animal called counts and sums of 2pq (one
//   pass) alone on the same store, and plink1.9 --freq on the store written as a
//   .bed file, on the largest team given.
//
// Usage: bench_apy_g_blocks [--blocks M CORE YOUNG] [--counts ANIMALS MARKERS]
//                           [--threads T...] [--rounds R] [--no-blocks]
//                           [--no-counts] [--no-plink] [--dir DIR]
//   (defaults: --blocks 50000 10000 20000 --counts 100000 50000 --threads 1 2 8
//   --rounds 2, the .bed file in a temporary folder under /tmp). Name the
//   processor to OpenBLAS on the command line for both sides alike, e.g.
//   OPENBLAS_CORETYPE=Haswell bench_apy_g_blocks ...
#include <fcntl.h>
#include <omp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "apy_bare_calls.h"
#include "bench_util.h"
#include "dense/blas_frame.h"
#include "dense/cross_products.h"
#include "genomic/apy_frequencies.h"
#include "genomic/apy_g_blocks.h"
#include "genotypes/centred_columns.h"
#include "genotypes/packed_counts.h"
#include "genotypes/plink_bed.h"
#include "packed_store.h"
#include "runtime/big_alloc.h"
#include "runtime/threads.h"
#include "runtime/units.h"

extern "C" char* openblas_get_corename();

namespace {

namespace og = orvex::genotypes;
namespace gn = orvex::genomic;
namespace rt = orvex::runtime;
using orvex::bench::seconds;
using rt::write_fmt;

constexpr int kOut = rt::kStdoutUnit;

// ---- blocks ------------------------------------------------------------------

void blocks_run(int64_t nm, int64_t n_core, int64_t n_young, const std::vector<int>& teams, int rounds) {
  const int64_t n_gen = n_core + n_young;
  write_fmt(kOut, "(A,I0,A,I0,A,I0,A)", "blocks: ", nm, " markers, ", n_core, " core and ", n_young,
            " non-core animals");
  gn::apy_structure apy;
  apy.nGen = static_cast<int32_t>(n_gen);
  apy.nCore = static_cast<int32_t>(n_core);
  apy.nYoung = static_cast<int32_t>(n_young);
  apy.nSNP = static_cast<int32_t>(nm);
  apy.Mp = orvex::bench::random_packed_store(nm, n_gen, 42);
  apy.nWords = static_cast<int32_t>(apy.Mp->rows());
  apy.freq.emplace(static_cast<size_t>(nm));
  apy.denomY.emplace(static_cast<size_t>(n_gen));
  int64_t missing = 0;
  gn::COMPUTE_FREQ_WITH_PACKED_GENOTYPES32(apy.nGen, apy.nSNP, apy.nWords, gn::packed_view(*apy.Mp), *apy.freq);
  gn::COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(apy.nGen, apy.nSNP, apy.nWords, 5, gn::packed_view(*apy.Mp), *apy.freq,
                                             *apy.denomY, 0.0, missing, 1);
  for (const double p : *apy.freq) apy.sum2pq += (2.0 * p) * (1.0 - p);
  apy.g_scale = 1.0 / apy.sum2pq;
  apy.wjj.emplace(static_cast<size_t>(n_gen), 1.0);
  apy.Gpp.emplace(n_core, n_core);
  apy.Gpy.allocate(n_core, n_young);
  apy.Gyy.emplace(static_cast<size_t>(n_young), 0.0);
  const double flops = static_cast<double>(n_core) * static_cast<double>(n_core) * static_cast<double>(nm) +
                       2.0 * static_cast<double>(n_core) * static_cast<double>(n_young) * static_cast<double>(nm);
  const og::PackedView<const uint32_t> P = gn::packed_view(*apy.Mp);
  const std::vector<double> centres = [&] {
    std::vector<double> c(static_cast<size_t>(nm));
    for (int64_t j = 0; j < nm; ++j) c[static_cast<size_t>(j)] = 2.0 * (*apy.freq)[static_cast<size_t>(j)];
    return c;
  }();
  const int64_t width = std::min<int64_t>(gn::kApyGBlockColumns, n_young);

  for (const int t : teams) {
    rt::TeamScope scope;
    scope.set(t);
    double best_blocks = 1e300, best_bare = 1e300;
    for (int r = 0; r < rounds; ++r) {
      // Bare: the same products on columns decoded beforehand.
      best_bare = std::min(
          best_bare, orvex::bench::apy_g_blocks_bare_seconds(t, nm, n_core, n_young, width, P, *apy.wjj, centres,
                                                             apy.g_scale, apy.Gpp->data(), apy.Gpy.ref()));
      best_blocks = std::min(best_blocks, seconds([&] { gn::compute_apy_g_blocks_stats(apy); }));
    }
    write_fmt(kOut, "(A,I3,A,F9.2,A,F8.1,A,F9.2,A,F8.1,A,F7.3)", "threads=", t, "  blocks", best_blocks, " s",
              flops / best_blocks * 1e-9, " GFLOP/s   DSYRK+DGEMM alone", best_bare, " s", flops / best_bare * 1e-9,
              " GFLOP/s   blocks' share of their rate", best_bare / best_blocks);
    rt::flush_unit(kOut);
  }
}

// ---- counts ------------------------------------------------------------------

// The packed counts alone: what the frequency and denominator routines are made of.
void counts_alone(og::PackedView<const uint32_t> P, int64_t nm, int team, std::vector<double>& p,
                  std::vector<double>& d) {
  std::vector<int32_t> called(static_cast<size_t>(nm)), allele(static_cast<size_t>(nm)),
      per_animal(static_cast<size_t>(P.ncols));
  og::ALLELE_COUNTS_32(P, 'T', called, allele, team);
  for (int64_t j = 0; j < nm; ++j)
    p[static_cast<size_t>(j)] = called[static_cast<size_t>(j)] > 0
                                    ? allele[static_cast<size_t>(j)] * 0.5 / called[static_cast<size_t>(j)]
                                    : 0.0;
  std::vector<double> w(static_cast<size_t>(nm));
  for (int64_t j = 0; j < nm; ++j)
    w[static_cast<size_t>(j)] = (2.0 * p[static_cast<size_t>(j)]) * (1.0 - p[static_cast<size_t>(j)]);
  og::count_called_and_weights_per_row32(P, 'T', w, per_animal, d, team);
}

// Runs plink1.9 --freq on the fileset; the wall seconds, or -1.
void counts_run(int64_t n_animals, int64_t nm, int team, int rounds, bool plink, const std::string& dir) {
  write_fmt(kOut, "(A,I0,A,I0,A,I0,A)", "counts: ", n_animals, " animals by ", nm, " markers on ", team,
            " threads");
  const rt::Matrix<int32_t> Mp = orvex::bench::random_packed_store(nm, n_animals, 7);
  const og::PackedView<const uint32_t> P = gn::packed_view(Mp);
  std::vector<double> p(static_cast<size_t>(nm)), d(static_cast<size_t>(n_animals)), p2 = p, d2 = d;
  rt::TeamScope scope;
  scope.set(team);
  double ours = 1e300, alone = 1e300;
  for (int r = 0; r < rounds; ++r) {
    alone = std::min(alone, seconds([&] { counts_alone(P, nm, team, p2, d2); }));
    ours = std::min(
        ours, seconds([&] {
          int64_t missing = 0;
          gn::COMPUTE_FREQ_WITH_PACKED_GENOTYPES32(static_cast<int32_t>(n_animals), static_cast<int32_t>(nm),
                                                   static_cast<int32_t>(P.nwords), P, p);
          gn::COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(static_cast<int32_t>(n_animals), static_cast<int32_t>(nm),
                                                     static_cast<int32_t>(P.nwords), 5, P, p, d, 0.0, missing, 1);
        }));
  }
  write_fmt(kOut, "(A,F9.3,A,F9.3,A,F7.3)", "  frequencies and denominators", ours, " s   counts alone", alone,
            " s   ratio", ours / alone);
  if (p != p2) write_fmt(kOut, "(A)", "  (the frequencies differ from the counts' own)");
  if (!plink) return;
  const std::string prefix = dir + "/apy_counts";
  const double w = seconds([&] {
    og::write_plink_bed(static_cast<int32_t>(nm), static_cast<int32_t>(n_animals), P, true, prefix + ".bed");
    og::write_plink_bim(static_cast<int32_t>(nm), prefix + ".bim");
    og::write_plink_fam(static_cast<int32_t>(n_animals), prefix + ".fam");
  });
  write_fmt(kOut, "(A,F8.2,A)", "  .bed fileset written in", w, " s");
  orvex::bench::plink_freq_beside(prefix, team, rounds, ours);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t nm = 50000, n_core = 10000, n_young = 20000, c_animals = 100000, c_markers = 50000;
  std::vector<int> teams;
  int rounds = 2;
  bool do_blocks = true, do_counts = true, plink = true;
  std::string dir;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--blocks" && k + 3 < argc) {
      nm = std::atoll(argv[++k]);
      n_core = std::atoll(argv[++k]);
      n_young = std::atoll(argv[++k]);
    } else if (a == "--counts" && k + 2 < argc) {
      c_animals = std::atoll(argv[++k]);
      c_markers = std::atoll(argv[++k]);
    } else if (a == "--threads") {
      while (k + 1 < argc && argv[k + 1][0] != '-') teams.push_back(std::atoi(argv[++k]));
    } else if (a == "--rounds" && k + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++k]));
    } else if (a == "--no-blocks") {
      do_blocks = false;
    } else if (a == "--no-counts") {
      do_counts = false;
    } else if (a == "--no-plink") {
      plink = false;
    } else if (a == "--dir" && k + 1 < argc) {
      dir = argv[++k];
    } else {
      write_fmt(kOut, "(A,A)", "unknown argument: ", a);
      return 1;
    }
  }
  if (teams.empty()) teams = {1, 2, 8};
  write_fmt(kOut, "(A,A)", "OpenBLAS core: ", std::string(openblas_get_corename()));
  if (do_blocks) blocks_run(nm, n_core, n_young, teams, rounds);
  if (do_counts) {
    std::string tmp = dir;
    if (tmp.empty()) {
      char templ[] = "/tmp/bench_apy_g_blocksXXXXXX";
      if (mkdtemp(templ) != nullptr) tmp = templ;
    }
    counts_run(c_animals, c_markers, *std::max_element(teams.begin(), teams.end()), rounds, plink && !tmp.empty(),
               tmp);
    if (dir.empty() && !tmp.empty()) std::filesystem::remove_all(tmp);
  }
  return 0;
}
