// The task driver's own cost: task 40 (order, analyse, factorize) and task 55
// (log-determinant) through VURLPAK, each width against the same steps of
// that width called directly, side by side and alternating, on one thread.
//   bench_vurlpak [matrix=lap3d:40] [repeats=3]   (matrix names: bench_matrices.h)
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_matrices.h"
#include "runtime/units.h"
#include "supernodal/ordering_step.h"
#include "supernodal/vurl_numeric.h"
#include "supernodal/vurl_solve.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"
#include "supernodal/vurlpak.h"

using namespace orvex;
using namespace orvex::supernodal;

namespace {

// Wall time, so waits for a core count too; taking the best of several repeats keeps such a wait
// from deciding the result.
template <class F>
double timed(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return bench::seconds_since(t0);
}

// The reference side: calls ordering, symbolic, numeric and log-determinant steps in turn, each
// relying on what the one before left in the solver's state. The width of Index picks the entry
// points at compile time, so an 8-byte ia goes to the _ia8 routines.
template <class Index>
double direct(const sparse::ija& m, const std::vector<Index>& ia, double& logdet) {
  return timed([&] {
    // Inside the timed part, so each repeat pays for building its factor anew instead of starting
    // from the previous run's state.
    vurl_release_all();
    int32_t status = 0, rank = 0;
    if constexpr (sizeof(Index) == 8) {
      vurl_order_ia8(m.n, ia.data(), m.ja.data(), 1, status);
      vurl_symbolic_ia8(m.n, ia.data(), m.ja.data(), status);
      vurl_numeric_ia8(m.n, ia.data(), m.ja.data(), m.a.data(), rank, status);
    } else {
      vurl_order(m.n, ia.data(), m.ja.data(), 1, status);
      vurl_symbolic(m.n, ia.data(), m.ja.data(), status);
      vurl_numeric(m.n, ia.data(), m.ja.data(), m.a.data(), rank, status);
    }
    vurl_logdet(logdet, status);
    if (status != 0) runtime::stop_with_list("direct steps failed, status", status);
  });
}

// The same work through the driver. The argument block carries the matrix, and the log-determinant
// comes back through g.det.
template <class Index>
double driver(const sparse::ija& m, const std::vector<Index>& ia, double& logdet) {
  return timed([&] {
    int32_t status = 0;
    BasicVurlpakArgs<Index> g;
    g.status = &status;
    // Task 0 comes first, with only the status set; the matrix arguments are filled in before task
    // 40 needs them.
    VURLPAK(Index{0}, g);
    g.n = &m.n;
    g.ia = ia;
    g.ja = m.ja;
    // The cast is needed because m is const while the reference is to mutable doubles.
    g.a = runtime::VectorRef<double>(const_cast<double*>(m.a.data()), static_cast<int64_t>(m.a.size()));
    g.det = &logdet;
    VURLPAK(Index{40}, g);
    VURLPAK(Index{55}, g);
    if (status != 0) runtime::stop_with_list("driver failed, status", status);
  });
}

}  // namespace

int main(int argc, char** argv) {
  bench::restart_with_passive_waits(argc, argv);
  bench::set_all_threads(1);
  const std::string name = argc > 1 ? argv[1] : "lap3d:40";
  const int repeats = argc > 2 ? std::stoi(argv[2]) : 3;
  const sparse::ija m = bench::matrix_by_name(name);
  // Widened once, outside the timings, so the conversion is not charged to the 8-byte runs.
  const std::vector<int64_t> ia8(m.ia.begin(), m.ia.end());
  std::vector<double> d4, d8, t4, t8;
  double e4 = 0, e8 = 0, ld4 = 0, ld8 = 0;
  // Each round adds one time to all four lists, so a slow spell of the machine falls on both
  // sides.
  for (int r = 0; r < repeats; ++r) {
    d4.push_back(direct<int32_t>(m, m.ia, e4));
    t4.push_back(driver<int32_t>(m, m.ia, ld4));
    d8.push_back(direct<int64_t>(m, ia8, e8));
    t8.push_back(driver<int64_t>(m, ia8, ld8));
  }
  const auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  runtime::write_list(runtime::kStdoutUnit, "matrix " + name + ", n =", m.n, ", stored =", m.nel);
  runtime::write_list(runtime::kStdoutUnit, "best of", repeats,
                      "runs, seconds: steps called directly, VURLPAK tasks 40+55, ratio");
  runtime::write_fmt(runtime::kStdoutUnit, "(A,2F9.3,F8.3,A)", std::string("4-byte row pointers"), best(d4),
                     best(t4), best(t4) / best(d4), "x");
  runtime::write_fmt(runtime::kStdoutUnit, "(A,2F9.3,F8.3,A)", std::string("8-byte row pointers"), best(d8),
                     best(t8), best(t8) / best(d8), "x");
  // Within one width both sides must agree to the last bit; across widths 1e-9 relative is
  // allowed, for example 5e-5 at a log-determinant of 50000. A NaN also stops the run, being
  // unequal to itself.
  const double ld0 = e4;
  // The 8-byte ordering runs the 8-byte kernels: the same value to rounding.
  if (ld4 != ld0 || ld8 != e8 || std::fabs(ld8 - ld0) > 1e-9 * std::fabs(ld0)) {
    runtime::stop_with_list("log-determinants differ:", ld0, ld4, ld8);
  }
  return 0;
}
