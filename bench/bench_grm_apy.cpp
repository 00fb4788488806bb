// Timed driver: the APY road from packed genotypes, each step next to what it
// is made of, in one run on the same data, the two sides taken in turn.
//
//   prep: calculate_g_apy_minimal (frequencies, "freqdata.count_apy", the
//   summary, denominators and factors) against COMPUTE_FREQ_ and
//   COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32 alone, and plink1.9 --freq on the
//   same genotypes written as a .bed file;
//   road: calculate_g_apy (method 1) against its DSYRK and DGEMMs alone on
//   columns decoded beforehand (and against compute_apy_g_blocks_stats alone
//   on the same prepared record unless --no-builder-alone), then
//   create_apy_gi_with_pmatrix with the blocked kernel against its DPOTRF,
//   DPOTRI, DSYMM and DSYRK alone and a DGEMM of order nCore; the peak
//   resident size at the end.
//
// Usage: bench_grm_apy [--prep ANIMALS MARKERS] [--road ANIMALS CORE MARKERS]
//                      [--threads T] [--rounds R] [--no-prep] [--no-road]
//                      [--no-plink] [--no-builder-alone] [--dir DIR]
//   (defaults: --prep 200000 50000 --road 100000 10000 50000 --threads 8
//   --rounds 2; files in a temporary folder under /tmp). Name the processor
//   to OpenBLAS on the command line for both sides alike, e.g.
//   OPENBLAS_CORETYPE=Haswell bench_grm_apy ...
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "apy_bare_calls.h"
#include "bench_util.h"
#include "genomic/apy_frequencies.h"
#include "genomic/apy_g_blocks.h"
#include "genomic/apy_structure.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_states.h"
#include "genomic/grm_apy.h"
#include "genotypes/plink_bed.h"
#include "packed_store.h"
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

gn::apy_structure road_record(int64_t n_markers, int64_t n_animals, int64_t n_core, uint64_t seed) {
  gn::apy_structure apy;
  apy.nGen = static_cast<int32_t>(n_animals);
  apy.nCore = static_cast<int32_t>(n_core);
  apy.nYoung = static_cast<int32_t>(n_animals - n_core);
  apy.nSNP = static_cast<int32_t>(n_markers);
  apy.Mp = orvex::bench::random_packed_store(n_markers, n_animals, seed);
  apy.nWords = static_cast<int32_t>(apy.Mp->rows());
  return apy;
}

void prep_run(int64_t n_animals, int64_t nm, int team, int rounds, bool plink, const std::string& dir) {
  write_fmt(kOut, "(A,I0,A,I0,A,I0,A)", "prep: ", n_animals, " animals by ", nm, " markers on ", team, " threads");
  gn::apy_structure apy = road_record(nm, n_animals, 0, 11);
  const og::PackedView<const uint32_t> P = gn::packed_view(*apy.Mp);
  std::vector<double> p(static_cast<size_t>(nm)), d(static_cast<size_t>(n_animals));
  rt::TeamScope scope;
  scope.set(team);
  double ours = 1e300, alone = 1e300;
  for (int r = 0; r < rounds; ++r) {
    alone = std::min(alone, seconds([&] {
                       int64_t missing = 0;
                       gn::COMPUTE_FREQ_WITH_PACKED_GENOTYPES32(apy.nGen, apy.nSNP, apy.nWords, P, p);
                       gn::COMPUTE_DENOMY_WITH_PACKED_GENOTYPES32(apy.nGen, apy.nSNP, apy.nWords, 5, P, p, d, 0.0,
                                                                  missing, 1);
                     }));
    ours = std::min(ours, seconds([&] {
                      int32_t status = 0;
                      gn::calculate_g_apy_minimal(apy, 1, 2, gn::genomic_setup_state(), status);
                    }));
  }
  write_fmt(kOut, "(A,F9.3,A,F9.3,A,F7.3)", "  minimal preparation", ours, " s   counts alone", alone, " s   ratio",
            ours / alone);
  if (!plink) return;
  const std::string prefix = dir + "/grm_apy_prep";
  og::write_plink_bed(apy.nSNP, apy.nGen, P, true, prefix + ".bed");
  og::write_plink_bim(apy.nSNP, prefix + ".bim");
  og::write_plink_fam(apy.nGen, prefix + ".fam");
  orvex::bench::plink_freq_beside(prefix, team, rounds, ours);
}

void road_run(int64_t n_animals, int64_t n_core, int64_t nm, int team, int rounds, bool builder_alone) {
  write_fmt(kOut, "(A,I0,A,I0,A,I0,A,I0,A)", "road: ", n_animals, " animals (", n_core, " core) by ", nm,
            " markers on ", team, " threads");
  gn::apy_structure apy = road_record(nm, n_animals, n_core, 23);
  rt::TeamScope scope;
  scope.set(team);
  const double prep = seconds([&] {
    int32_t status = 0;
    gn::calculate_g_apy_minimal(apy, 1, 2, gn::genomic_setup_state(), status);
  });
  const int64_t n_young = n_animals - n_core;
  const double flops = static_cast<double>(n_core) * static_cast<double>(n_core) * static_cast<double>(nm) +
                       2.0 * static_cast<double>(n_core) * static_cast<double>(n_young) * static_cast<double>(nm);
  const std::vector<double> ones(static_cast<size_t>(n_animals), 1.0);
  std::vector<double> centres(static_cast<size_t>(nm));
  for (int64_t j = 0; j < nm; ++j) centres[static_cast<size_t>(j)] = 2.0 * (*apy.freq)[static_cast<size_t>(j)];
  // The scale is set by the builder; zero would let BLAS skip the products.
  const double alpha = apy.g_scale != 0.0 ? apy.g_scale : 1.0;
  // The blocks as the builder makes them, for the bare calls of the first round.
  if (!apy.Gpp) apy.Gpp.emplace(n_core, n_core);
  if (!apy.Gpy.present()) apy.Gpy.allocate(n_core, n_young);
  if (!apy.Gyy) apy.Gyy.emplace(static_cast<size_t>(n_young), 0.0);
  // Each round: the bare calls, the builder alone (when asked), then the
  // road's own step last, which leaves the blocks the inverse is given.
  double ours = 1e300, alone = 1e300, bare = 1e300;
  for (int r = 0; r < rounds; ++r) {
    bare = std::min(bare, orvex::bench::apy_g_blocks_bare_seconds(
                              team, nm, n_core, n_young, std::min<int64_t>(gn::kApyGBlockColumns, n_young),
                              gn::packed_view(*apy.Mp), ones, centres, alpha, apy.Gpp->data(), apy.Gpy.ref()));
    if (builder_alone) {
      // The same builder on blocks zeroed beforehand (not timed).
      std::fill(apy.Gpp->data(), apy.Gpp->data() + apy.Gpp->rows() * apy.Gpp->cols(), 0.0);
      const rt::MatrixRef<double> gpy = apy.Gpy.ref();
      for (int64_t j = 0; j < gpy.cols; ++j)
        for (int64_t i = 0; i < gpy.rows; ++i) gpy(i, j) = 0.0;
      std::fill(apy.Gyy->begin(), apy.Gyy->end(), 0.0);
      alone = std::min(alone, seconds([&] { gn::compute_apy_g_blocks_stats(apy); }));
    }
    ours = std::min(ours, seconds([&] { gn::calculate_g_apy(apy, 1); }));
  }
  write_fmt(kOut, "(A,F9.3,A)", "  minimal preparation", prep, " s");
  write_fmt(kOut, "(A,F9.3,A,F8.1,A,F9.3,A,F8.1,A,F7.3)", "  calculate_g_apy", ours, " s", flops / ours * 1e-9,
            " GFLOP/s   DSYRK+DGEMM alone", bare, " s", flops / bare * 1e-9, " GFLOP/s   share of their rate",
            bare / ours);
  if (builder_alone)
    write_fmt(kOut, "(A,F9.3,A,F7.3)", "  block builder alone", alone, " s   calculate_g_apy / builder",
              ours / alone);
  rt::flush_unit(kOut);

  // The inverse's calls alone on a copy of the core block and the same Gpy,
  // and a DGEMM of order nCore, before the inverse overwrites the blocks.
  const rt::MatrixRef<double> gpy = apy.Gpy.ref();
  const int32_t np = static_cast<int32_t>(n_core), ny = static_cast<int32_t>(n_young);
  orvex::bench::ApyInverseCalls calls;
  if (gpy.col_stride == gpy.rows) {
    std::vector<double> gpp(apy.Gpp->data(), apy.Gpp->data() + apy.Gpp->rows() * apy.Gpp->cols());
    calls = orvex::bench::apy_inverse_calls_alone(np, ny, apy.blksize, gpp.data(), gpy.data);
  }
  const double dgemm = orvex::bench::dgemm_order_seconds(np);
  const double inverse = seconds([&] { gn::create_apy_gi_with_pmatrix(apy, 0, apy.blksize, 0, 1.0); });
  const double inv_flops = static_cast<double>(np) * np * np + 3.0 * static_cast<double>(np) * np * ny;
  const double inv_rate = inv_flops / inverse * 1e-9,
               dgemm_rate = 2.0 * np * static_cast<double>(np) * np / dgemm * 1e-9;
  write_fmt(kOut, "(A,F9.3,A,F9.3,A,F7.3,A,F8.1,A,F8.1,A,F7.3)", "  create_apy_gi_with_pmatrix (blocked)", inverse,
            " s   its calls alone", calls.sum(), " s   ratio", inverse / calls.sum(), "   GFLOP/s", inv_rate,
            "   DGEMM GFLOP/s", dgemm_rate, "   share", inv_rate / dgemm_rate);
  write_fmt(kOut, "(A,F8.2,A,F8.2,A,F8.2,A,F8.2)", "    DPOTRF s ", calls.potrf, "  DPOTRI s ", calls.potri,
            "  DSYMM s ", calls.dsymm, "  DSYRK s ", calls.dsyrk);
  write_fmt(kOut, "(A,F0.2,A)", "  peak resident ", orvex::bench::peak_resident_gb(), " GB");
}

}  // namespace

int main(int argc, char** argv) {
  int64_t p_animals = 200000, p_markers = 50000, r_animals = 100000, r_core = 10000, r_markers = 50000;
  int team = 8, rounds = 2;
  bool do_prep = true, do_road = true, plink = true, builder_alone = true;
  std::string dir;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--prep" && k + 2 < argc) {
      p_animals = std::atoll(argv[++k]);
      p_markers = std::atoll(argv[++k]);
    } else if (a == "--road" && k + 3 < argc) {
      r_animals = std::atoll(argv[++k]);
      r_core = std::atoll(argv[++k]);
      r_markers = std::atoll(argv[++k]);
    } else if (a == "--threads" && k + 1 < argc) {
      team = std::max(1, std::atoi(argv[++k]));
    } else if (a == "--rounds" && k + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++k]));
    } else if (a == "--no-prep") {
      do_prep = false;
    } else if (a == "--no-road") {
      do_road = false;
    } else if (a == "--no-builder-alone") {
      builder_alone = false;
    } else if (a == "--no-plink") {
      plink = false;
    } else if (a == "--dir" && k + 1 < argc) {
      dir = argv[++k];
    } else {
      write_fmt(kOut, "(A,A)", "unknown argument: ", a);
      return 1;
    }
  }
  write_fmt(kOut, "(A,A)", "OpenBLAS core: ", std::string(openblas_get_corename()));
  std::string tmp = dir;
  if (tmp.empty()) {
    char templ[] = "/tmp/bench_grm_apyXXXXXX";
    if (mkdtemp(templ) != nullptr) tmp = templ;
  }
  if (tmp.empty()) return 1;
  // The routines write "freqdata.count_apy" and "sum2pq" where they run.
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(tmp);
  if (do_prep) prep_run(p_animals, p_markers, team, rounds, plink, tmp);
  gn::reset_genomic_states();
  if (do_road) road_run(r_animals, r_core, r_markers, team, rounds, builder_alone);
  std::filesystem::current_path(old);
  if (dir.empty()) std::filesystem::remove_all(tmp);
  return 0;
}
