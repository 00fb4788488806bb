// The first thirteen phases of the genomic set-up on a simulated data set
// (orvex_simulate: pedigree_renum.txt, genotypes.txt, xrefid.txt), next to
// the routines those phases drive called alone on the same data in the same
// run: the genomic pedigree reader, the cross-reference loader, A22, the
// genotype reader and the quality control (or, with --apy2, the partition
// and the minimal APY preparation). Each round times the phases one by one,
// the routines alone (the two in turn first, round after round) and the
// whole SETUP_GENOMIC; the best of R rounds (3 unless given), after one
// untimed round, is kept. The set-up's own lines go to /dev/null, the report
// to standard error, with the peak resident memory of the process. With
// --no-whole the whole SETUP_GENOMIC is left out: at the full sizes its later
// phases (G or the APY blocks and their inverses) would take far longer and
// more memory than the thirteen phases measured here.
// Usage: bench_genomic_setup DIR [--apy2] [--no-whole] [--threads T] [--repeat R] [--settle S]
// (--settle S: S seconds of untimed wait after each side releases the last
// side's storage, before it starts)
// (The full sizes: a 1,000,000-animal pedigree with 100,000 genotyped animals
// by 50,000 markers for --apy2, and 20,000 by 50,000 with quality control.)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "genomic/apy_partition.h"
#include "genomic/apy_structure.h"
#include "genomic/dense_a22.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_setup.h"
#include "genomic/genomic_states.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_reading.h"
#include "genomic/genotype_store.h"
#include "genomic/genotyped_animals.h"
#include "genomic/get_ped.h"
#include "genomic/grm_apy.h"
#include "genomic/matrix_info.h"
#include "model/options.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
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
  bool apy2 = false;
  bool whole = true;
  int32_t threads = 8;
  int repeat = 3;
  double settle = 0.0;
};

void report(const std::string& text) { rt::write_line(kReport, text); }

Args parse(int argc, char** argv) {
  Args a;
  if (argc < 2) {
    report("usage: bench_genomic_setup DIR [--apy2] [--no-whole] [--threads T] [--repeat R] [--settle S]");
    rt::fatal_stop();
  }
  a.dir = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string w = argv[i];
    if (w == "--apy2") {
      a.apy2 = true;
    } else if (w == "--no-whole") {
      a.whole = false;
    } else if (w == "--threads" && i + 1 < argc) {
      a.threads = std::atoi(argv[++i]);
    } else if (w == "--repeat" && i + 1 < argc) {
      a.repeat = std::max(1, std::atoi(argv[++i]));
    } else if (w == "--settle" && i + 1 < argc) {
      a.settle = std::max(0.0, std::atof(argv[++i]));
    }
  }
  return a;
}

// The cross-reference with a core flag in column 3 (every tenth animal is a
// core animal) for the APY partition.
void write_apy_xref(const Args& a) {
  rt::OpenOptions out;
  out.file = a.dir + "/xref_apy.txt";
  out.status = rt::OpenStatus::replace;
  const int unit = 31;
  if (rt::open_unit(unit, out) != 0 ||
      rt::open_unit(32, rt::OpenOptions::old_for_reading(a.dir + "/xrefid.txt")) != 0)
    rt::fatal_stop("bench_genomic_setup: cannot write the APY cross-reference");
  std::string line;
  int64_t k = 0;
  while (rt::read_line(32, line) == rt::kIostatOk) rt::write_line(unit, line + (k++ % 10 == 0 ? " 1" : " 0"));
  rt::close_unit(32);
  rt::close_unit(unit);
}

void write_parameters(const Args& a) {
  rt::OpenOptions out;
  out.file = a.dir + "/bench_setup.par";
  out.status = rt::OpenStatus::replace;
  if (rt::open_unit(33, out) != 0) rt::fatal_stop("bench_genomic_setup: cannot write the parameter file");
  if (a.apy2) {
    rt::write_line(33, "OPTION SNP_file " + a.dir + "/genotypes.txt " + a.dir + "/xref_apy.txt");
    rt::write_line(33, "OPTION apy 2 3 core.eq.1");
    rt::write_line(33, "OPTION noA22directinv 1");
    rt::write_line(33, "OPTION no_quality_control");
  } else {
    rt::write_line(33, "OPTION SNP_file " + a.dir + "/genotypes.txt " + a.dir + "/xrefid.txt");
  }
  rt::write_line(33, rt::fmt("(A,I0)", "OPTION nthreads ", a.threads));
  rt::close_unit(33);
}

// A fresh library with the options read and the pedigree open, as a calling
// program leaves it before SETUP_GENOMIC.
void fresh_library(const Args& a) {
  g::free_genomic_storage();
  g::reset_genomic_states();
  // With --settle, wait untimed after the release: this machine hands freed
  // blocks back to its host a couple of seconds after they are freed, and a
  // side that starts before that reuses pages the other side paid for.
  if (a.settle > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(a.settle));
  rt::close_unit(orvex::model::kParameterFileUnit);
  rt::open_unit(orvex::model::kParameterFileUnit, rt::OpenOptions::old_for_reading(a.dir + "/bench_setup.par"));
  g::read_genomic_options("tramwixel");
  rt::close_unit(kPedigreeUnit);
  if (rt::open_unit(kPedigreeUnit, rt::OpenOptions::old_for_reading(a.dir + "/pedigree_renum.txt")) != 0)
    rt::fatal_stop("bench_genomic_setup: no pedigree_renum.txt in " + a.dir);
}

constexpr int kSteps = 5;
const char* const kStepNames[kSteps] = {"pedigree", "genotyped animals", "APY partition", "A22",
                                        "genotypes and QC"};

int64_t minor_faults() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

// The pedigree step, the same call on both sides: its time, and its page
// faults in `faults` (a fresh page costs about as much as the reader's work,
// so the allocator's history can outweigh everything else).
double pedigree_timed(int64_t& faults) {
  const int64_t f0 = minor_faults();
  const double t0 = now();
  rt::rewind_unit(kPedigreeUnit);
  g::GET_PED(std::nullopt, kPedigreeUnit);
  const double t = now() - t0;
  faults = minor_faults() - f0;
  return t;
}

// The phases as SETUP_GENOMIC_MAIN runs them, each timed.
std::vector<double> phases_timed(const Args& a, int64_t& pedigree_faults) {
  std::vector<double> t(kSteps, 0.0);
  fresh_library(a);
  g::SetupRun run;
  run.effect = 1;
  run.pedigree_unit = kPedigreeUnit;
  run.found_team = rt::caller_team();
  rt::TeamScope scope;
  scope.set(a.threads);
  run.team = a.threads;
  t[0] = pedigree_timed(pedigree_faults);
  double t0 = now();
  g::setup_open_genotyped_animals(run);
  g::setup_identity_h5(run);
  g::setup_animal_lists(run);
  t[1] = now() - t0;
  t0 = now();
  g::setup_t_mode(run);
  g::setup_apy_partition(run);
  g::setup_subpedigree(run);
  t[2] = now() - t0;
  t0 = now();
  g::setup_a22(run);
  t[3] = now() - t0;
  t0 = now();
  g::setup_genotypes(run);
  g::setup_stop_or_restart(run);
  g::setup_qualified_animals(run);
  t[4] = now() - t0;
  return t;
}

// The same work by the routines alone.
std::vector<double> routines_timed(const Args& a, int64_t& pedigree_faults) {
  std::vector<double> t(kSteps, 0.0);
  fresh_library(a);
  g::GenomicOptions& o = g::genomic_options_state();
  g::GenomicMatrices& m = g::genomic_matrices_state();
  rt::TeamScope scope;
  scope.set(a.threads);
  t[0] = pedigree_timed(pedigree_faults);
  double t0 = now();
  rt::close_unit(g::kSetupSnpUnit);
  rt::close_unit(g::kSetupXrefUnit);
  rt::open_unit(g::kSetupSnpUnit, rt::OpenOptions::old_for_reading(o.snp_file));
  rt::open_unit(g::kSetupXrefUnit, rt::OpenOptions::old_for_reading(o.xref_file));
  g::load_genotyped_animals(g::kSetupXrefUnit, g::GenotypedLoader::main_setup);
  t[1] = now() - t0;
  g::apy_structure& apy = g::genomic_apy_state();
  if (a.apy2) {
    t0 = now();
    g::setup_apy_from_condition(o.xref_file, apy.position, "core.eq.1", true, true, apy);
    apy.method = 2;
    t[2] = now() - t0;
  }
  if (m.A22.make) {
    t0 = now();
    g::create_a22_dispatch(g::genomic_a22_state().A22, m.A22.which, a.threads);
    t[3] = now() - t0;
  }
  t0 = now();
  int32_t n_snp = 0, column = 0, width = 0;
  g::SnpReadLayouts layouts;
  g::read_genotypes_to_real(g::kSetupSnpUnit, n_snp, column, width, layouts, a.threads);
  if (a.apy2) {
    int32_t status = 0;
    g::calculate_g_apy_minimal(apy, m.G.which, o.whichfreq, g::genomic_setup_state(), status);
  } else {
    g::PRECREATEG(m.G.which, o.whichfreq, a.threads);
  }
  t[4] = now() - t0;
  return t;
}

double whole_setup_timed(const Args& a) {
  fresh_library(a);
  // The whole set-up: every phase from the options to the memory report and the closing lines.
  const double t0 = now();
  g::SETUP_GENOMIC(1, kPedigreeUnit);
  return now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  const Args a = parse(argc, argv);
  if (a.apy2) write_apy_xref(a);
  write_parameters(a);
  rt::OpenOptions quiet;
  quiet.file = "/dev/null";
  rt::open_unit(rt::kStdoutUnit, quiet);

  std::vector<double> phases(kSteps, 1e300), routines(kSteps, 1e300);
  double whole = 1e300;
  int64_t faults_p = 0, faults_q = 0, best_faults_p = 0, best_faults_q = 0;
  // One round untimed: the first run of a process starts on an empty heap
  // and leaves the side after it tens of megabytes of freed memory that no
  // later round leaves, which that side's pedigree read then fills without
  // fresh pages (about 4,900 page faults against 8,800).
  phases_timed(a, faults_p);
  routines_timed(a, faults_q);
  for (int r = 0; r < a.repeat; ++r) {
    // Odd rounds time the routines first: whichever side runs first pays
    // for the files' and the memory's first touch.
    std::vector<double> p, q;
    if (r % 2 == 0) {
      p = phases_timed(a, faults_p);
      q = routines_timed(a, faults_q);
    } else {
      q = routines_timed(a, faults_q);
      p = phases_timed(a, faults_p);
    }
    if (a.whole) whole = std::min(whole, whole_setup_timed(a));
    if (p[0] < phases[0]) best_faults_p = faults_p;
    if (q[0] < routines[0]) best_faults_q = faults_q;
    for (int k = 0; k < kSteps; ++k) {
      phases[static_cast<size_t>(k)] = std::min(phases[static_cast<size_t>(k)], p[static_cast<size_t>(k)]);
      routines[static_cast<size_t>(k)] = std::min(routines[static_cast<size_t>(k)], q[static_cast<size_t>(k)]);
    }
  }
  const g::GenotypeStore& gs = g::genomic_genotype_store();
  report(rt::fmt("(A,I0,A,I0,A,I0,A,L1,A,I0)", "genomic set-up phases 1-13: pedigree ", g::genomic_pedigree().n(),
                 " animals, ", gs.n_genotyped, " genotyped x ", gs.n_snp, " markers; apy2 ", a.apy2, "; threads ",
                 a.threads));
  double sum_p = 0.0, sum_q = 0.0;
  for (int k = 0; k < kSteps; ++k) {
    const double p = phases[static_cast<size_t>(k)], q = routines[static_cast<size_t>(k)];
    sum_p += p;
    sum_q += q;
    report(rt::fmt("(A20,2(F10.3,A),F7.3)", kStepNames[k], p, " s  alone", q, " s  ratio", q > 0.0 ? p / q : 1.0));
  }
  report(rt::fmt("(A20,2(F10.3,A),F7.3)", "phases 1-13", sum_p, " s  alone", sum_q, " s  ratio",
                 sum_q > 0.0 ? sum_p / sum_q : 1.0));
  report(rt::fmt("(A,I0,A,I0)", "page faults of the pedigree step in its best round: phases ", best_faults_p,
                 ", alone ", best_faults_q));
  if (a.whole)
    report(rt::fmt("(A20,F10.3,A,F7.3)", "SETUP_GENOMIC", whole, " s  ratio to alone",
                   sum_q > 0.0 ? whole / sum_q : 1.0));
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  report(rt::fmt("(A,F0.2,A)", "peak resident memory: ", static_cast<double>(ru.ru_maxrss) / (1024.0 * 1024.0),
                 " GB"));
  rt::normal_stop();
}
