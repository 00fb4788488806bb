// Timed driver: the random-regression report on L levels of 3 traits and 3
// coefficients (a PEV file of L records of 45 values), records per second, next
// to the run-time layer's list-directed reader alone over the same file.
// Usage: bench_rr_report [levels] [folder] (default 1000000 /tmp).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "model/model_parameters.h"
#include "model/rr_module.h"
#include "model/rr_report.h"
#include "runtime/format.h"
#include "runtime/units.h"

using namespace orvex;

// Writes a text file of random records, then times two passes over it: plain list-directed reads,
// and the full variance-function report. Between the passes it fills the shared model and
// random-regression states by hand, outside both timings. The level count must agree in the file,
// nlev, rr_nlevels, the inbreeding array and the solutions.
int main(int argc, char** argv) {
  const int32_t levels = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const std::string file = std::string(argc > 2 ? argv[2] : "/tmp") + "/bench_rr_pev.txt";
  constexpr int nt = 3, nrr = 3, n = nt * nrr, tri = n * (n + 1) / 2;
  bench::SplitMix g{5};
  {
    FILE* f = std::fopen(file.c_str(), "w");
    if (!f) return 1;
    std::string line;
    for (int32_t l = 1; l <= levels; ++l) {
      line = runtime::fmt("(I0)", l);
      for (int k = 0; k < tri; ++k) {
        // The shift leaves 24 bits and 16777216 is 2^24, so the quotient lies in [0, 1). Every
        // tenth value, from k = 0, falls in [0.01, 1.01), the others in [0.01, 0.11); none is zero
        // or negative.
        const double v = 0.01 + static_cast<double>(g.next() >> 40) / 16777216.0 * (k % 10 == 0 ? 1.0 : 0.1);
        line += runtime::fmt("(1X,ES13.6)", v);
      }
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), f);
    }
    std::fclose(f);
  }
  // The reader alone.
  double t0 = bench::now();
  {
    runtime::OpenOptions o;
    o.file = file;
    o.status = runtime::OpenStatus::old;
    runtime::open_unit(30, o);
    int32_t id = 0;
    std::vector<double> values(tri);
    std::vector<runtime::InRef> refs{runtime::in_ref(id)};
    // The references point into values, so that vector must not be resized while they are in use;
    // each read overwrites the previous record.
    for (double& v : values) refs.push_back(runtime::in_ref(v));
    for (int32_t l = 1; l <= levels; ++l) runtime::list_read_unit(30, refs);
    runtime::close_unit(30);
  }
  const double t_read = bench::now() - t0;

  model::model_parameters& m = model::model_state();
  // The dimensions are set before allocate_model, and the arrays are filled only after it.
  m.ntrait = nt;
  m.neff = nrr;
  model::allocate_model(m);
  for (int e = 1; e <= nrr; ++e) m.nlev(e) = levels;
  m.random_count(1) = nrr;
  for (int i = 1; i <= n; ++i) {
    m.G(1, i, i) = 2.0;
  }
  for (int t = 1; t <= nt; ++t) m.R(t, t) = 1.0;
  model::RrModuleState& s = model::rr_state();
  s.rr_effects = {1, 2, 3};
  s.second_covariance.allocate(n, n);
  for (int i = 1; i <= n; ++i) s.second_covariance(i, i) = 1.0;
  s.mintime = 1.0;
  s.maxtime = 305.0;
  s.cumulative_mintime = 1.0;
  s.cumulative_maxtime = 305.0;
  s.rr_nlevels = levels;
  s.rr_inbreeding.allocate(levels);
  // The cast comes first so the product is formed in size_t; 1000000 levels give 9000000
  // solutions.
  std::vector<double> solutions(static_cast<size_t>(levels) * n, 0.1);
  model::Array<double> ebv, rel, h2, phen;
  t0 = bench::now();
  model::rr_variance_functions(solutions, ebv, rel, 0, file, h2, phen);
  const double t_report = bench::now() - t0;
  runtime::write_fmt(6, "(A,I0,A,F8.2,A,F12.0,A)", "levels ", levels, ": list-directed reader ", t_read, " s (",
                     levels / t_read, " records/s)");
  // Reading in 8 s and reporting in 10 s gives 0.80, just meeting the goal.
  runtime::write_fmt(6, "(A,F8.2,A,F12.0,A,F6.2,A)", "report ", t_report, " s (", levels / t_report,
                     " records/s), rate ratio ", t_read / t_report, " (goal >= 0.8)");
  std::remove(file.c_str());
  return 0;
}
