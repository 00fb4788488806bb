// The G phases of the genomic set-up (G made and processed, GmA22, the dense
// A22-inverse) on a simulated data set (orvex_simulate: pedigree_renum.txt,
// genotypes.txt, xrefid.txt), each timed, next to their peers run in the same
// process on the same matrices: DSYRK on the same Z (G's bar: 80 % of its
// rate), DPOTRF+DPOTRI on the same A22 (the A22-inverse's bar: 1.1 times its
// time) and a plain parallel sum over G, against which the blending, tuning
// and statistics passes are measured as read rates (bar: 50 %). Rounds
// alternate between ours and the peers; the best of R rounds is kept. The
// set-up's lines go to /dev/null, the report to standard error with the
// peak resident memory. Name the processor for both sides:
//   OPENBLAS_CORETYPE=Haswell bench_genomic_setup_g DIR [--threads T] [--repeat R]
// (The full size: 15,000 genotyped animals by 50,000 markers, Z 6 GB and G,
// A22, GmA22 and the A22-inverse 1.8 GB each.)
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/dense_a22.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_setup.h"
#include "genomic/genomic_setup_g.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/get_ped.h"
#include "genomic/grm_tuning.h"
#include "genomic/matrix_info.h"
#include "genomic/matrix_statistics.h"
#include "model/options.h"
#include "runtime/blas_lapack.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;
namespace g = orvex::genomic;
using orvex::bench::now;

namespace {

constexpr int kReport = 0;
constexpr int kPedigreeUnit = 20;

struct Args {
  std::string dir;
  int32_t threads = 8;
  int repeat = 3;
};

void report(const std::string& text) { rt::write_line(kReport, text); }

Args parse(int argc, char** argv) {
  Args a;
  if (argc < 2) {
    report("usage: bench_genomic_setup_g DIR [--threads T] [--repeat R]");
    rt::fatal_stop();
  }
  a.dir = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string w = argv[i];
    if (w == "--threads" && i + 1 < argc) {
      a.threads = std::atoi(argv[++i]);
    } else if (w == "--repeat" && i + 1 < argc) {
      a.repeat = std::max(1, std::atoi(argv[++i]));
    }
  }
  return a;
}

void write_parameters(const Args& a) {
  rt::OpenOptions out;
  out.file = a.dir + "/bench_setup_g.par";
  out.status = rt::OpenStatus::replace;
  if (rt::open_unit(33, out) != 0) rt::fatal_stop("bench_genomic_setup_g: cannot write the parameter file");
  rt::write_line(33, "OPTION SNP_file " + a.dir + "/genotypes.txt " + a.dir + "/xrefid.txt");
  rt::write_line(33, "OPTION no_quality_control");
  rt::write_line(33, "OPTION thrStopCorAG -1");
  rt::write_line(33, "OPTION GammaDelta 0.01 0.0");
  rt::write_line(33, "OPTION CreateGmA22");
  rt::write_line(33, rt::fmt("(A,I0)", "OPTION nthreads ", a.threads));
  rt::close_unit(33);
}

// Phases 1 to 13 on a fresh library, untimed: the run is then where the G
// phases begin.
void up_to_the_g_phases(const Args& a, g::SetupRun& run) {
  g::free_genomic_storage();
  g::reset_genomic_states();
  rt::close_unit(orvex::model::kParameterFileUnit);
  rt::open_unit(orvex::model::kParameterFileUnit, rt::OpenOptions::old_for_reading(a.dir + "/bench_setup_g.par"));
  g::read_genomic_options("tramwixel");
  rt::close_unit(kPedigreeUnit);
  if (rt::open_unit(kPedigreeUnit, rt::OpenOptions::old_for_reading(a.dir + "/pedigree_renum.txt")) != 0)
    rt::fatal_stop("bench_genomic_setup_g: no pedigree_renum.txt in " + a.dir);
  run = g::SetupRun{};
  run.effect = 1;
  run.pedigree_unit = kPedigreeUnit;
  run.found_team = rt::caller_team();
  run.team = a.threads;
  rt::rewind_unit(kPedigreeUnit);
  g::GET_PED(std::nullopt, kPedigreeUnit);
  g::setup_open_genotyped_animals(run);
  g::setup_animal_lists(run);
  g::setup_t_mode(run);
  g::setup_a22(run);
  g::setup_genotypes(run);
  g::setup_qualified_animals(run);
}

constexpr int kOurs = 7;
const char* const kOurNames[kOurs] = {"G made (phase 14)", "G processed (15)", "GmA22 (16)",     "A22-inverse (17)",
                                      "tuning pass",       "blend pass",       "statistics pass"};

}  // namespace

int main(int argc, char** argv) {
  const Args a = parse(argc, argv);
  write_parameters(a);
  rt::OpenOptions quiet;
  quiet.file = "/dev/null";
  rt::open_unit(rt::kStdoutUnit, quiet);
  rt::TeamScope scope;
  scope.set(a.threads);

  std::vector<double> ours(kOurs, 1e300);
  double syrk = 1e300, potr = 1e300, sum_time = 1e300;
  int64_t n = 0, m = 0;
  for (int r = 0; r < a.repeat; ++r) {
    g::SetupRun run;
    up_to_the_g_phases(a, run);
    const g::GenotypeStore& gs = g::genomic_genotype_store();
    n = gs.n_genotyped;
    m = gs.n_snp;
    std::vector<double> t(kOurs, 0.0);
    double t0 = now();
    g::setup_g(run);
    t[0] = now() - t0;
    // DSYRK on the same Z (left in the genotype array by G) right after.
    {
      std::vector<double> c(static_cast<size_t>(n * n));
      const BlasInt bn = static_cast<BlasInt>(n), bm = static_cast<BlasInt>(m);
      const double one = 1.0, zero = 0.0;
      syrk = std::min(syrk, orvex::bench::seconds([&] {
                        dsyrk_("L", "N", &bn, &bm, &one, gs.genotypes.data(), &bn, &zero, c.data(), &bn, 1, 1);
                      }));
    }
    // The passes alone on a copy of G, and the plain sum that reads it once.
    {
      orvex::sparse::densem copy = run.G;
      const orvex::sparse::densem& A22 = g::genomic_a22_state().A22;
      t0 = now();
      g::tune_g_to_a22(copy, A22, 2);
      t[4] = now() - t0;
      const int team = a.threads;
      const int64_t count = n * n;
      const double* x = copy.a.data();
      t0 = now();
      g::blend_dense_g(copy, A22, 0.95, 0.05, team);
      t[5] = now() - t0;
      t0 = now();
      g::matrix_statistics(copy, g::genomic_matrices_state().G);
      t[6] = now() - t0;
      double s = 0.0;
      t0 = now();
#pragma omp parallel for num_threads(team) schedule(static) reduction(+ : s)
      for (int64_t k = 0; k < count; ++k) s += x[k];
      sum_time = std::min(sum_time, now() - t0);
      if (s == 0.125) report("");  // keeps the sum
    }
    t0 = now();
    g::setup_g_processing(run);
    t[1] = now() - t0;
    t0 = now();
    g::setup_gma22(run);
    t[2] = now() - t0;
    t0 = now();
    g::setup_dense_a22i(run);
    t[3] = now() - t0;
    // DPOTRF+DPOTRI on the same A22.
    {
      std::vector<double> c(g::genomic_a22_state().A22.a.values());
      const BlasInt bn = static_cast<BlasInt>(n);
      BlasInt info = 0;
      potr = std::min(potr, orvex::bench::seconds([&] {
                        dpotrf_("L", &bn, c.data(), &bn, &info, 1);
                        dpotri_("L", &bn, c.data(), &bn, &info, 1);
                      }));
    }
    for (int k = 0; k < kOurs; ++k)
      ours[static_cast<size_t>(k)] = std::min(ours[static_cast<size_t>(k)], t[static_cast<size_t>(k)]);
  }

  report(rt::fmt("(A,I0,A,I0,A,I0)", "genomic set-up G phases: ", n, " genotyped x ", m, " markers; threads ",
                 a.threads));
  for (int k = 0; k < kOurs; ++k)
    report(rt::fmt("(A20,F10.3,A)", kOurNames[k], ours[static_cast<size_t>(k)], " s"));
  const double flops = static_cast<double>(n) * static_cast<double>(n + 1) * static_cast<double>(m);
  report(rt::fmt("(A,F10.3,A,F7.1,A,F6.3,A)", "DSYRK on Z      ", syrk, " s ", flops / syrk / 1e9,
                 " GFLOP/s; G phase at ", syrk / ours[0], " of its rate (bar 0.80)"));
  report(rt::fmt("(A,F10.3,A,F6.3,A)", "DPOTRF+DPOTRI   ", potr, " s; A22-inverse phase ", ours[3] / potr,
                 " times it (bar 1.10)"));
  const double gbytes = static_cast<double>(n) * static_cast<double>(n) * 8.0 / 1e9;
  report(rt::fmt("(A,F10.3,A,F7.2,A)", "parallel sum    ", sum_time, " s ", gbytes / sum_time, " GB/s"));
  // Matrices each pass reads: the tuning A22 and G for the means and G again
  // for the transform, the blend G and A22, the statistics G once.
  const double reads[3] = {3.0, 2.0, 1.0};
  for (int k = 0; k < 3; ++k) {
    const double rate = reads[k] * gbytes / ours[static_cast<size_t>(4 + k)];
    report(rt::fmt("(A20,F7.2,A,F6.3,A)", kOurNames[4 + k], rate, " GB/s, ", rate / (gbytes / sum_time),
                   " of the sum's rate (bar 0.50)"));
  }
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  report(rt::fmt("(A,F0.2,A)", "peak resident memory: ", static_cast<double>(ru.ru_maxrss) / (1024.0 * 1024.0),
                 " GB"));
  rt::normal_stop();
}
