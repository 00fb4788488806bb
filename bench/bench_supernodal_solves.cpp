// Timed driver: solves with the supernodal factor against cholmod_solve with
// CHOLMOD's factor of the same matrix under the same permutation, side by
// side in one process: one right-hand side, 100 at once, and 1,000 at once
// through the level-3 block solve against 1,000 single solves. The blocks
// of 100 and 1,000 are timed in the columns layout (a right-hand side a
// column) and, on lines of their own, in the rows layout (an equation's
// right-hand sides side by side).
//
// Memory: the part of 100 holds two blocks of n x 100 (the right-hand sides,
// which CHOLMOD reads in place, and the solutions) besides CHOLMOD's own two,
// or when that does not fit one, solved in place and set again each time;
// the part of 1,000 holds one block of n x 1000, solved in place, and its
// single solves go through one column; a part whose block does not fit in
// the memory available says so and is skipped. The 1,000 single solves are
// kept on a few columns to check the block solves against.
//
// Usage: [ORVEX_BENCH_MEMORY_GB=G] [ORVEX_BENCH_SINGLES=N] bench_supernodal_solves MATRIX [THREADS] [REPEATS]
// [ONLY] [ALONE]
//   THREADS one count, or a list as 1,2,8: each part at each count
//   ONLY    1, 100 or 1000: only that part (0 or absent: all three)
//   ALONE   with ONLY 100 or 1000: that part's blocked solve alone, best of
//           ALONE runs (profiles); at least 1
//   MATRIX  lap3d:M | grid2d:M | ped:N (as bench_supernodal_numeric)
// e.g. for t in 1 2 8; do bench_supernodal_solves ped:200000 $t; done
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_cholmod.h"
#include "bench_matrices.h"
#include "runtime/blas_lapack.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "supernodal/ordering_step.h"
#include "supernodal/solve_top.h"
#include "supernodal/vurl_numeric.h"
#include "supernodal/vurl_solve.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"

namespace {

using orvex::bench::ija;
using orvex::runtime::kStdoutUnit;
using orvex::runtime::write_list;
namespace sn = orvex::supernodal;
using clk = std::chrono::steady_clock;

std::vector<double> random_block(int64_t size) {
  std::mt19937 gen(5u);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(static_cast<size_t>(size));
  for (double& x : v) x = u(gen);
  return v;
}

// A line on standard output, out at once (long runs are followed as they go).
template <class... A>
void say(const A&... a) {
  write_list(kStdoutUnit, a...);
  orvex::runtime::flush_unit(kStdoutUnit);
}

// Entry idx of a reproducible block of values in [-1, 1), computed from
// idx alone so that either layout is filled in place, in parallel.
double block_value(uint64_t idx) {
  uint64_t z = idx * 0x9E3779B97F4A7C15ull + 5u;  // SplitMix64's finish
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}

// The block of k right-hand sides of n values each: right-hand side r, equation
// i at X[r * n + i] (columns layout) or X[i * k + r] (rows layout).
void fill_block(double* X, int32_t n, int32_t k, bool rows) {
#pragma omp parallel for schedule(static)
  for (int64_t i = 0; i < n; ++i)
    for (int32_t r = 0; r < k; ++r) {
      const double v = block_value(static_cast<uint64_t>(r) * static_cast<uint64_t>(n) + static_cast<uint64_t>(i));
      if (rows) X[i * k + r] = v;
      else X[static_cast<int64_t>(r) * n + i] = v;
    }
}

// Bytes the run may take: 0.9 of what the system says it can still give
// (MemAvailable), or ORVEX_BENCH_MEMORY_GB when that is set and less (a
// machine shared with other runs); 0 when unknown.
double available_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  double kb = 0, avail = 0;
  while (in >> key >> kb) {
    if (key == "MemAvailable:") {
      avail = 0.9 * kb * 1024.0;
      break;
    }
    in.ignore(1 << 10, '\n');
  }
  if (const char* cap = std::getenv("ORVEX_BENCH_MEMORY_GB")) {
    const double gb = std::atof(cap);
    if (gb > 0 && (avail <= 0 || gb * 1e9 < avail)) avail = gb * 1e9;
  }
  return avail;
}

// Bytes the process holds now (VmRSS), 0 when unknown.
double held_bytes() {
  std::ifstream in("/proc/self/status");
  std::string key;
  double kb = 0;
  while (in >> key) {
    if (key == "VmRSS:" && in >> kb) return kb * 1024.0;
    in.ignore(1 << 10, '\n');
  }
  return 0;
}

// Bytes a part may still take: what is available, less what the process
// holds already under an explicit cap; a huge value when unknown.
double room() {
  const double avail = available_bytes();
  if (avail <= 0) return 1e300;
  return avail - (std::getenv("ORVEX_BENCH_MEMORY_GB") != nullptr ? held_bytes() : 0.0);
}

// Whether `bytes` more fit in room(); when they do not, a line saying so
// (the part is then skipped).
bool fits(const char* part, double bytes) {
  const double avail = room();
  if (bytes <= avail) return true;
  say(part, " skipped: needs about", std::round(bytes / 1e7) / 100.0, "GB, available",
      std::round(std::max(0.0, avail) / 1e7) / 100.0, "GB");
  return false;
}

// The block b of k right-hand sides of n values each in the rows layout
// (each equation's k values side by side).
std::vector<double> rows_layout(const std::vector<double>& b, int32_t n, int32_t k) {
  std::vector<double> t(b.size());
  for (int32_t r = 0; r < k; ++r)
    for (int32_t i = 0; i < n; ++i) t[static_cast<size_t>(i) * k + r] = b[static_cast<size_t>(r) * n + i];
  return t;
}

// Best of `repeats` timings of f.
template <class F>
double best_of(int repeats, F&& f) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = clk::now();
    f();
    best = std::min(best, orvex::bench::seconds_since(t0));
  }
  return best;
}

// Best of `repeats` timings of f, each after an untimed setup().
template <class S, class F>
double best_of_after(int repeats, S&& setup, F&& f) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    setup();
    const auto t0 = clk::now();
    f();
    best = std::min(best, orvex::bench::seconds_since(t0));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  orvex::bench::restart_with_passive_waits(argc, argv);
  if (argc < 2) {
    say("usage: bench_supernodal_solves MATRIX [THREADS] [REPEATS] [ONLY] [ALONE]");
    return 1;
  }
  const std::string spec = argv[1];
  // THREADS: one count, or several as 1,2,8 (the order, the analysis and
  // CHOLMOD's factor done once, our factorization timed again at each)
  // a whole number from `least` to 1,000,000 (else -1)
  auto number = [](const std::string& t, long least) {
    char* end = nullptr;
    const long v = t.empty() ? -1 : std::strtol(t.c_str(), &end, 10);
    return t.empty() || *end != '\0' || v < least || v > 1000000 ? -1 : static_cast<int>(v);
  };
  std::vector<int> counts;
  const std::string list = argc > 2 ? argv[2] : "1";
  for (size_t at = 0; at <= list.size();) {
    const size_t comma = std::min(list.find(',', at), list.size());
    counts.push_back(number(list.substr(at, comma - at), 1));
    at = comma + 1;
  }
  const int repeats = argc > 3 ? number(argv[3], 1) : 3;
  const int32_t only = argc > 4 ? number(argv[4], 0) : 0;
  if (std::find(counts.begin(), counts.end(), -1) != counts.end() || repeats < 0 || only < 0) {
    say("usage: bench_supernodal_solves MATRIX [THREADS] [REPEATS] [ONLY] [ALONE]");
    return 1;
  }
  int threads = counts[0];
  auto wanted = [&](int32_t part) { return only == 0 || only == part; };
  // ALONE: the blocked solve of part ONLY alone, best of that many runs (0: the part as usual)
  const int alone = argc > 5 ? number(argv[5], 1) : 0;
  if (argc > 5 && (alone < 1 || (only != 100 && only != 1000))) {
    say("ALONE must be at least 1 and needs ONLY 100 or 1000");
    return 1;
  }
  orvex::bench::set_all_threads(threads);
  const ija m = orvex::bench::matrix_by_name(spec);
  const int32_t n = m.n;

  sn::reset_vurl_module_state();
  sn::vurl_first_call_reset();
  int32_t status = -1, rank = 0;
  sn::vurl_order(n, m.ia.data(), m.ja.data(), 1, status);
  sn::vurl_symbolic(n, m.ia.data(), m.ja.data(), status);
  const auto tf0 = clk::now();
  sn::vurl_numeric(n, m.ia.data(), m.ja.data(), m.a.data(), rank, status);
  std::vector<double> factor_s(counts.size());
  factor_s[0] = orvex::bench::seconds_since(tf0);
  auto refactor = [&](size_t ti) {
    threads = counts[ti];
    orvex::bench::set_all_threads(threads);
    const auto t0 = clk::now();
    sn::vurl_numeric(n, m.ia.data(), m.ja.data(), m.a.data(), rank, status);
    factor_s[ti] = orvex::bench::seconds_since(t0);
  };
  const std::vector<int32_t> perm = sn::vurl_module_state().perm;
  {
    // The factor's shape: entries below and on the diagonal, supernodes, and
    // how many are at most 4 columns wide.
    const sn::sx2_factor f = sn::state_factor(sn::vurl_module_state());
    int64_t nnz = 0, narrow = 0;
    for (int32_t s = 0; s < f.ns; ++s) {
      const int64_t w = f.snode[s + 1] - f.snode[s], nb = f.XBSUB[s + 1] - f.XBSUB[s];
      nnz += w * (w + 1) / 2 + w * nb;
      narrow += w <= 4 ? 1 : 0;
    }
    say("factor: n=", n, " nnz(L)=", nnz, " supernodes=", f.ns, " of width <= 4:", narrow);
  }

#ifdef ORVEX_HAVE_CHOLMOD
  cholmod_common c;
  cholmod_start(&c);
  // CHOLMOD's factor only for the parts it is the peer of (the 1,000 at once
  // go against our own single solves)
  cholmod_sparse* A = nullptr;
  cholmod_factor* L = nullptr;
  if (wanted(1) || wanted(100)) {
    A = orvex::bench::cholmod_from_upper_rows(m, &c);
    std::vector<int> p = orvex::bench::cholmod_given_order(perm, CHOLMOD_AUTO, &c);
    L = cholmod_analyze_p(A, p.data(), nullptr, 0, &c);
    cholmod_factorize(A, L, &c);
    say("cholmod factor: supernodal", L->is_super, " nnz(L)", static_cast<int64_t>(c.lnz));
  }
  // CHOLMOD reads the right-hand sides where they are (no copy)
  auto dense = [&](const std::vector<double>& v, int32_t k) {
    cholmod_dense d{};
    d.nrow = static_cast<size_t>(n);
    d.ncol = static_cast<size_t>(k);
    d.nzmax = v.size();
    d.d = static_cast<size_t>(n);
    d.x = const_cast<double*>(v.data());
    d.z = nullptr;
    d.xtype = CHOLMOD_REAL;
    d.dtype = CHOLMOD_DOUBLE;
    return d;
  };
  auto cholmod_time = [&](cholmod_dense* d) {
    const auto t0 = clk::now();
    cholmod_dense* x = cholmod_solve(CHOLMOD_A, L, d, &c);
    const double t = orvex::bench::seconds_since(t0);
    cholmod_free_dense(&x, &c);
    return t;
  };
#endif
  // Ours and the peer's timings alternate, and each keeps its best: a load
  // that comes and goes then falls on both alike.
  auto best_pair = [&](auto&& ours, auto&& peer, double& t_ours, double& t_peer) {
    t_ours = t_peer = 1e300;
    for (int r = 0; r < repeats; ++r) {
      t_ours = std::min(t_ours, best_of(1, ours));
      t_peer = std::min(t_peer, peer());
    }
  };

  // the solver's slice buffers at their largest: a buffer a thread, of up
  // to 104 right-hand sides a row on a factor of mostly wide supernodes (8
  // columns or more), else of up to 40
  bool wide_slices = false;
  {
    const sn::sx2_factor f = sn::state_factor(sn::vurl_module_state());
    double wide = 0, all = 0;
    for (int32_t s = 1; s <= f.ns; ++s) {
      const double e = sn::supernode_entries(f, s);
      all += e;
      if (f.snode[s] - f.snode[s - 1] >= 8) wide += e;
    }
    wide_slices = sn::wide_top_start(f) == 0 && wide >= 0.5 * all;
  }
  auto slice_bytes = [&](int32_t k) {
    const int32_t widest = wide_slices ? 104 : 40;
    const double slices = std::min<double>(orvex::runtime::team_size(threads), (k + 31) / 32);
    return slices * n * std::min(widest, (k + 7) / 8 * 8) * 8.0;
  };

  // the parts of 1 and 100 at once at every thread count, then (CHOLMOD done with) those of 1,000
  for (size_t ti = 0; ti < counts.size(); ++ti) {
    if (ti > 0) refactor(ti);
    if (counts.size() > 1 && (wanted(1) || wanted(100))) say("threads", threads);
    const double t_factor = factor_s[ti];
    if (wanted(1)) {
      const std::vector<double> b1 = random_block(n);
      std::vector<double> x1(static_cast<size_t>(n));
      double t_one = 0.0, c_one = 0.0;
#ifdef ORVEX_HAVE_CHOLMOD
      cholmod_dense d1 = dense(b1, 1);
      best_pair([&] { sn::vurl_solve(b1, x1, status); }, [&] { return cholmod_time(&d1); }, t_one, c_one);
#else
      t_one = best_of(repeats, [&] { sn::vurl_solve(b1, x1, status); });
#endif
      say("1 rhs: orvex s=", t_one, " cholmod s=", c_one, " orvex/cholmod=", t_one / c_one);
    }

    // 100 at once: the solutions in a block of their own when that fits, else
    // in place in the right-hand sides' block, set again before every solve
    const double block100 = static_cast<double>(n) * 100 * 8;
    if (wanted(100) && fits("100 rhs:", 3.0 * block100 + slice_bytes(100))) {
      const int32_t k100 = 100;
      const bool apart = 4.0 * block100 + slice_bytes(100) <= room();
      if (!apart) say("100 rhs: solved in place (two blocks do not fit)");
      std::vector<double> B100;
      if (apart) {
        B100 = random_block(static_cast<int64_t>(n) * k100);
      } else {
        B100.resize(static_cast<size_t>(n) * k100);
        fill_block(B100.data(), n, k100, false);
      }
      std::vector<double> X100(apart ? B100.size() : 0);
      double* const out = apart ? X100.data() : B100.data();
      auto refill = [&] {
        if (!apart) fill_block(B100.data(), n, k100, false);
      };
      auto blocked = [&] {
        sn::vurl_msolve_b(false, k100, orvex::runtime::MatrixRef<const double>(B100.data(), n, k100),
                          orvex::runtime::MatrixRef<double>(out, n, k100), status);
      };
      if (alone > 0) {  // the blocked solve alone, for profiles
        say("100 rhs: blocked s=", best_of_after(alone, refill, blocked));
        orvex::runtime::flush_unit(kStdoutUnit);
        std::exit(0);
      }
      double t_100 = 0.0, c_100 = 0.0;
#ifdef ORVEX_HAVE_CHOLMOD
      cholmod_dense d100 = dense(B100, k100);
      best_pair([&] { blocked(); },
                [&] {
                  refill();
                  return cholmod_time(&d100);
                },
                t_100, c_100);
#else
      t_100 = best_of_after(repeats, refill, blocked);
#endif
      std::vector<double>& L100 = apart ? X100 : B100;
      const double t_100_loop = best_of(1, [&] {
        if (apart) X100 = B100;
        sn::vurl_msolve(false, k100, L100.data(), static_cast<int64_t>(L100.size()), status);
      });
      // the rows layout in place, in the solutions' room
      const double t_100_trans = best_of_after(
          repeats,
          [&] {
            if (apart) {
              X100 = rows_layout(B100, n, k100);
            } else {
              fill_block(B100.data(), n, k100, true);
            }
          },
          [&] {
            sn::vurl_msolve_b(true, k100, orvex::runtime::MatrixRef<const double>(L100.data(), k100, n),
                              orvex::runtime::MatrixRef<double>(L100.data(), k100, n), status);
          });
      say("100 rhs: blocked s=", t_100, " cholmod s=", c_100, " blocked/cholmod=", t_100 / c_100,
          " blocked/our factor=", t_100 / t_factor, " transposed s=", t_100_trans,
          " one by one (vurl_msolve) s=", t_100_loop);
      say("100 rhs rows layout: blocked s=", t_100_trans, " blocked/cholmod=", t_100_trans / c_100,
          " blocked/our factor=", t_100_trans / t_factor);
    }

    if (!wanted(1000)) say("factor s=", t_factor, " threads", threads);
  }
#ifdef ORVEX_HAVE_CHOLMOD
  cholmod_free_factor(&L, &c);
  cholmod_free_sparse(&A, &c);
#endif
  // one block of n x 1000, solved in place; the single solves through one column
  for (size_t ti = 0; ti < counts.size() && wanted(1000); ++ti) {
    threads = counts[ti];
    orvex::bench::set_all_threads(threads);
    if (counts.size() > 1) say("threads", threads);
    const double t_factor = factor_s[ti];
    if (wanted(1000) && fits("1000 rhs:", 1000.0 * n * 8 + slice_bytes(1000))) {
      const int32_t k1000 = 1000;
      std::vector<double> X1000(static_cast<size_t>(n) * k1000);
      auto columns = [&] { fill_block(X1000.data(), n, k1000, false); };
      auto rows = [&] { fill_block(X1000.data(), n, k1000, true); };
      auto blocked = [&] {
        sn::vurl_msolve_b(false, k1000, orvex::runtime::MatrixRef<const double>(X1000.data(), n, k1000),
                          orvex::runtime::MatrixRef<double>(X1000.data(), n, k1000), status);
      };
      if (alone > 0) {  // the blocked solve alone, for profiles
        say("1000 rhs: blocked s=", best_of_after(alone, columns, blocked));
        orvex::runtime::flush_unit(kStdoutUnit);
        std::exit(0);
      }
      // the single solves, keeping those of a few right-hand sides to check
      // the blocks; ORVEX_BENCH_SINGLES=N (1 to 1000) times the first N of
      // them and scales to 1,000 (all alike: the same work on the same factor)
      const char* singles_env = std::getenv("ORVEX_BENCH_SINGLES");
      const int32_t singles = singles_env != nullptr ? std::clamp(std::atoi(singles_env), 1, k1000) : k1000;
      const int32_t kept[] = {0, singles / 3, singles / 2, singles - 2 >= 0 ? singles - 2 : 0, singles - 1};
      std::vector<std::vector<double>> kept_x(std::size(kept));
      std::vector<double> x(static_cast<size_t>(n));
      columns();
      double t_1000_single = best_of(1, [&] {
        for (int32_t k = 0; k < singles; ++k) {
          sn::vurl_solve(orvex::runtime::VectorRef<const double>(X1000.data() + static_cast<int64_t>(k) * n, n),
                         orvex::runtime::VectorRef<double>(x.data(), n), status);
          for (size_t q = 0; q < std::size(kept); ++q)
            if (kept[q] == k) kept_x[q] = x;
        }
      });
      if (singles < k1000) {
        say("1000 rhs: the single solves timed on", singles, "of them, scaled to 1000");
        t_1000_single *= static_cast<double>(k1000) / singles;
      }
      // largest difference from the kept single solves, relative to their largest value
      auto check = [&](bool rows_layout_block) {
        double diff = 0.0, big = 0.0;
        for (size_t q = 0; q < kept_x.size(); ++q)
          for (int64_t i = 0; i < n; ++i) {
            const int64_t at = rows_layout_block ? i * k1000 + kept[q] : static_cast<int64_t>(kept[q]) * n + i;
            diff = std::max(diff, std::abs(X1000[static_cast<size_t>(at)] - kept_x[q][static_cast<size_t>(i)]));
            big = std::max(big, std::abs(kept_x[q][static_cast<size_t>(i)]));
          }
        if (status != 0 || diff > 1e-13 * big)
          say("1000 rhs: block solve differs from the single solves: status", status, " largest difference", diff,
              " largest value", big);
      };
      const double t_1000_blocked = best_of_after(std::max(1, (repeats + 2) / 3), columns, blocked);
      check(false);
      say("1000 rhs: blocked s=", t_1000_blocked, " 1000 single s=", t_1000_single,
          " single/blocked=", t_1000_single / t_1000_blocked);
      // the same right-hand sides in the rows layout (each equation's values
      // side by side), against the same single solves
      {
        const double t_rows = best_of_after(std::max(1, (repeats + 2) / 3), rows, [&] {
          sn::vurl_msolve_b(true, k1000, orvex::runtime::MatrixRef<const double>(X1000.data(), k1000, n),
                            orvex::runtime::MatrixRef<double>(X1000.data(), k1000, n), status);
        });
        check(true);
        say("1000 rhs rows layout: blocked s=", t_rows, " 1000 single s=", t_1000_single,
            " single/blocked=", t_1000_single / t_rows);
      }
    }
    say("factor s=", t_factor, " threads", threads);
  }
#ifdef ORVEX_HAVE_CHOLMOD
  cholmod_finish(&c);
#endif
  orvex::runtime::flush_unit(kStdoutUnit);
  return 0;
}
