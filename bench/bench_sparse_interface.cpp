// Timed driver for the sparse package interface: "fac" + "ldet" through
// QORDANER4 with the classic package and with the supernodal solver, against
// the solver's tasks 40 and 55 called directly (the interface's overhead),
// with the factor's fill; and "mninverse" called many times from one thread
// and from the threads of a parallel loop.
// Usage: bench_sparse_interface [--threads=T (1)] [--repeat=R (3)] [--no-classic]
//          [--mninverse=MATRIX:CALLS:THREADS] [MATRIX ...]
// MATRIX: h2gc:DIR (the gene-content equations of an orvex_simulate folder:
// pedigree_renum.txt and the genotyped codes of xrefid.txt), or any name of
// bench_matrices.h (ped:N, lap3d:M, ...). Defaults: ped:1000000 lap3d:50.
// The gene-content case of bench/end_to_end.sh:
//   build/tools/orvex_simulate --out DIR --animals 200000 --markers 10 --seed 1 --faults
//   build/bench/bench_sparse_interface h2gc:DIR
#include <omp.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_matrices.h"
#include "gene_content.h"
#include "runtime/format.h"
#include "runtime/units.h"
#include "sparse/classic_driver.h"
#include "sparse/sparse_interface.h"
#include "supernodal/vurlpak.h"

namespace {

namespace rt = orvex::runtime;
namespace sp = orvex::sparse;
namespace sn = orvex::supernodal;
using orvex::bench::seconds_since;
using clk = std::chrono::steady_clock;

void line(const std::string& s) {
  rt::write_line(rt::kStdoutUnit, s);
  rt::flush_unit(rt::kStdoutUnit);
}

sp::ija matrix_named(const std::string& name) {
  if (name.rfind("h2gc:", 0) == 0) {
    sp::ija m;
    if (!orvex::bench::gene_content_equations(name.substr(5), m)) {
      line("bench_sparse_interface: no gene-content equations from " + name.substr(5));
      std::exit(1);
    }
    return m;
  }
  return orvex::bench::matrix_by_name(name);
}

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

struct timing {
  double seconds = 1e300;
  double cpu = 1e300;  // processor seconds of the process (all threads)
  double ldet = 0;
  int64_t fill = 0;  // stored entries of the factor, diagonal included
};

// "fac" then "ldet" through the interface on a fresh state.
timing through_interface(sp::ija& m, bool vurl) {
  sp::reset_qordane_state();
  sn::vurl_release_all();
  sp::set_use_vurl(vurl);
  timing t;
  sp::QordaneArgs a;
  a.det = &t.ldet;
  const auto t0 = clk::now();
  const double c0 = cpu_seconds();
  sp::QORDANER4("fac", m, a);
  sp::QORDANER4("ldet", m, a);
  t.seconds = seconds_since(t0);
  t.cpu = cpu_seconds() - c0;
  t.fill = vurl ? sn::vurl_module_state().IPARM.effective_entries() : int64_t{sp::qorda_state().maxlnz()} + m.n;
  sp::QORDANER4("res", m);
  sp::set_use_vurl(false);
  // The classic ordering leaves its file in the working folder.
  std::filesystem::remove(std::string(sp::kQordaneOrderingFile));
  return t;
}

// The same two steps as the solver's own tasks, with the interface's arguments.
timing direct_tasks(sp::ija& m) {
  sp::reset_qordane_state();
  sn::vurl_release_all();
  timing t;
  int32_t status = 0;
  sn::VurlpakArgs a;
  a.n = &m.n;
  a.ia = m.ia;
  a.ja = m.ja;
  a.a = m.a;
  a.status = &status;
  const auto t0 = clk::now();
  const double c0 = cpu_seconds();
  sn::VURLPAK(40, a);
  a.det = &t.ldet;
  sn::VURLPAK(55, a);
  t.seconds = seconds_since(t0);
  t.cpu = cpu_seconds() - c0;
  t.fill = sn::vurl_module_state().IPARM.effective_entries();
  sn::vurl_release_all();
  return t;
}

void keep_best(timing& best, const timing& t) {
  if (t.seconds < best.seconds) best = t;
}

void factor_case(const std::string& name, int repeat, bool classic) {
  const auto b0 = clk::now();
  sp::ija m = matrix_named(name);
  line(rt::fmt("(A,A,A,I0,A,I0,A,F8.2,A)", "matrix ", name, ": n ", m.n, ", stored ", m.nel, " (built in ",
               seconds_since(b0), " s)"));
  timing cl, vi, vd;
  for (int r = 0; r < repeat; ++r) {
    if (classic) keep_best(cl, through_interface(m, false));
    keep_best(vi, through_interface(m, true));
    keep_best(vd, direct_tasks(m));
  }
  auto row = [](const char* what, const timing& t) {
    line(rt::fmt("(A,A,F10.3,A,F10.3,A,I14,A,ES22.14)", "  ", what, t.seconds, " s  cpu ", t.cpu, " s  fill ",
                 t.fill, "  ldet ", t.ldet));
  };
  if (classic) row("QORDANER4 classic  fac+ldet", cl);
  row("QORDANER4 use_vurl fac+ldet", vi);
  row("VURLPAK 40 + 55 directly   ", vd);
  line(rt::fmt("(A,F7.3,A,F7.3)", "  interface / direct (goal <= 1.05): wall ", vi.seconds / vd.seconds, "  cpu ",
               vi.cpu / vd.cpu));
  if (classic) line(rt::fmt("(A,F7.3)", "  classic / use_vurl: ", cl.seconds / vi.seconds));
}

// CALLS "mninverse" products on a factorized matrix, from one thread and
// then from a parallel loop of THREADS threads.
void mninverse_case(const std::string& spec) {
  const size_t c1 = spec.rfind(':');
  const size_t c0 = spec.rfind(':', c1 - 1);
  const std::string name = spec.substr(0, c0);
  const int64_t calls = std::stoll(spec.substr(c0 + 1, c1 - c0 - 1));
  const int threads = std::stoi(spec.substr(c1 + 1));
  sp::ija m = matrix_named(name);
  sp::reset_qordane_state();
  sn::vurl_release_all();
  sp::set_use_vurl(true);
  sp::QORDANER4("fac", m);
  const int32_t n = m.n;
  auto run = [&](int team) {
    double check = 0;
    const auto t0 = clk::now();
#pragma omp parallel num_threads(team) reduction(+ : check)
    {
      std::vector<double> rs(static_cast<size_t>(n)), sol;
      sp::QordaneArgs a;
      a.rs8 = &rs;
      a.sol8 = &sol;
#pragma omp for schedule(dynamic, 64)
      for (int64_t c = 0; c < calls; ++c) {
        for (int32_t i = 0; i < n; ++i) rs[static_cast<size_t>(i)] = (i == c % n) ? 1.0 : 0.0;
        sp::QORDANER4("mninverse", m, a);
        check += sol[static_cast<size_t>(c % n)];
      }
    }
    const double s = seconds_since(t0);
    line(rt::fmt("(A,I3,A,I0,A,F10.3,A,F12.1,A,ES22.14)", "  threads ", team, "  calls ", calls, "  s ", s,
                 "  calls/s ", calls / s, "  check ", check));
    return calls / s;
  };
  line(rt::fmt("(A,A,A,I0)", "mninverse on ", name, ": n ", n));
  const double one = run(1);
  const double many = run(threads);
  line(rt::fmt("(A,I0,A,F7.2)", "  rate ", threads, " threads / 1 thread (goal >= 5): ", many / one));
  sp::QORDANER4("res", m);
  sp::set_use_vurl(false);
}

}  // namespace

int main(int argc, char** argv) {
  orvex::bench::restart_with_passive_waits(argc, argv);
  int threads = 1, repeat = 3;
  bool classic = true;
  std::vector<std::string> matrices, products;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a.rfind("--threads=", 0) == 0) threads = std::stoi(a.substr(10));
    else if (a.rfind("--repeat=", 0) == 0) repeat = std::stoi(a.substr(9));
    else if (a == "--no-classic") classic = false;
    else if (a.rfind("--mninverse=", 0) == 0) products.push_back(a.substr(12));
    else matrices.push_back(a);
  }
  if (matrices.empty() && products.empty()) matrices = {"ped:1000000", "lap3d:50"};
  orvex::bench::set_all_threads(threads);
  line(rt::fmt("(A,I0,A,I0)", "threads ", threads, ", best of ", repeat));
  for (const std::string& name : matrices) factor_case(name, repeat, classic);
  for (const std::string& spec : products) mninverse_case(spec);
  return 0;
}
