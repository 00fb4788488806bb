// Timed driver: solves with the supernodal factor against cholmod_solve with
// CHOLMOD's factor of the same matrix under the same permutation, side by
// side in one process: one right-hand side, 100 at once, and 1,000 at once
// through the level-3 block solve against 1,000 single solves. The blocks
// of 100 and 1,000 are timed in the columns layout (a right-hand side a
// column) and, on lines of their own, in the rows layout (an equation's
// right-hand sides side by side).
//
// Memory: CHOLMOD factors first, reading the matrix's own arrays (no copy),
// and gives back its workspace before our factorization, and the matrix
// goes once no factorization follows, so that the two factors are all the run
// holds when the parts start (each solver's share is printed on "memory:"
// lines). The part of 100 holds two blocks of n x 100 (the right-hand
// sides, which CHOLMOD reads in place, and the solutions) and, one at a
// time, CHOLMOD's two (its solutions and its work block), our block solve's
// slice buffers or the one-by-one solve's copy of the block; when two
// blocks do not fit, it solves in place in the right-hand sides' block, set
// again each time. The part of 1,000 holds one block of n x 1000, solved in
// place, and its single solves go through one column. A part whose blocks
// and its solves' room do not fit in the memory available says so and is
// skipped; a part that runs prints its estimate and its measured peak. The
// 1,000 single solves are kept on a few columns to check the block solves
// against.
//
// Usage: [ORVEX_BENCH_MEMORY_GB=G] [ORVEX_BENCH_SINGLES=N] [ORVEX_BENCH_FACTOR_THREADS=F]
// [BENCH_ORDER_CACHE=DIR] bench_supernodal_solves MATRIX [THREADS] [REPEATS] [ONLY] [ALONE]
//   THREADS one count, or a list as 1,2,8: each part at each count
//   ONLY    1, 100 or 1000: only that part, or a list as 1,100: those parts
//           (0 or absent: all three)
//   ALONE   with ONLY 100 or 1000: that part's blocked solve alone, best of
//           ALONE runs (profiles); at least 1
//   MATRIX  lap3d:M | grid2d:M | ped:N | pedfile:FILE | mme:N:K | mmefile:FILE:K
//           (as bench_supernodal_numeric)
//   F       both solvers factor once, on F threads, and the solves of every
//           count of THREADS use those factors (the lines comparing with our
//           factorization then name F); without it our factorization is
//           timed again at each count and CHOLMOD factors on the first
//   DIR     the method-1 order kept per matrix (as bench_supernodal_numeric)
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
#include "bench_order_cache.h"
#include "runtime/blas_lapack.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "supernodal/slice_products.h"
#include "supernodal/solve_chunks.h"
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

// The bytes of one line of /proc/self/status (as "VmRSS:"), 0 when unknown.
double status_bytes(const std::string& line) {
  std::ifstream in("/proc/self/status");
  std::string key;
  double kb = 0;
  while (in >> key) {
    if (key == line && in >> kb) return kb * 1024.0;
    in.ignore(1 << 10, '\n');
  }
  return 0;
}

// Bytes the process holds now (VmRSS), 0 when unknown.
double held_bytes() { return status_bytes("VmRSS:"); }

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

// The block b of k right-hand sides of n values each written into t in the
// rows layout (each equation's k values side by side), t of b's size.
void rows_layout(const std::vector<double>& b, int32_t n, int32_t k, std::vector<double>& t) {
  for (int32_t r = 0; r < k; ++r)
    for (int32_t i = 0; i < n; ++i) t[static_cast<size_t>(i) * k + r] = b[static_cast<size_t>(r) * n + i];
}

// The most bytes the process has held since the start or the last
// reset_peak() (VmHWM), 0 when unknown.
double peak_bytes() { return status_bytes("VmHWM:"); }

// Starts peak_bytes() again from what the process holds now; false when the
// system does not let it (the peak is then the whole run's).
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5" << std::endl;
  return static_cast<bool>(out);
}

double gb(double bytes) { return std::round(bytes / 1e6) / 1000.0; }

// Bytes of the solver state's arrays: the factor, its structure and the order.
double state_bytes(const sn::VurlModuleState& st) {
  auto bytes = [](const auto& v) { return static_cast<double>(v.capacity() * sizeof(v[0])); };
  return bytes(st.iszero) + bytes(st.ELNZ) + bytes(st.EXIDIAG) + bytes(st.BSUB) + bytes(st.XBSUB) +
         bytes(st.EXTLNZ) + bytes(st.snode_etree) + bytes(st.sol2snode) + bytes(st.snode) + bytes(st.iperm) +
         bytes(st.perm);
}

// Bytes a block solve of k right-hand sides takes on team_size(threads)
// threads besides the caller's blocks, taken as the solver takes them: the
// slices cut as it cuts them (on a factor of mostly wide supernodes with no
// wide top over narrow ones, as few slices of up to 104 as hold the block,
// or when the team is larger a slice a thread of whole vectors of eight;
// otherwise slices of 32, a tail of up to 8 joining the last, a longer one
// a slice of its own rounded up to 8), a buffer of n rows of the widest
// slice for each thread given a slice (under a wide top, for each slice of
// a group of a slice per thread: as many), the map of equations to rows,
// each thread's scratch, and under a wide top each thread's block of the
// top's rows of its slice with room for the rows below the top's supernodes.
double solve_bytes(const sn::Sx2Factor& f, int32_t k, int threads) {
  constexpr int32_t kWideSlice = 104, kLevel3 = 8;
  const int team = orvex::runtime::team_size(threads);
  const int32_t s_top = sn::wide_top_start(f);
  double wide = 0, all = 0;
  int64_t most_w = 0, most_nb = 0;
  for (int32_t s = 1; s <= f.ns; ++s) {
    const double e = sn::supernode_entries(f, s);
    all += e;
    if (f.snode[s] - f.snode[s - 1] >= kLevel3) wide += e;
    most_w = std::max<int64_t>(most_w, f.snode[s] - f.snode[s - 1]);
    most_nb = std::max<int64_t>(most_nb, f.XBSUB[s] - f.XBSUB[s - 1]);
  }
  const bool wide_slices = s_top == 0 && wide >= 0.5 * all;
  std::vector<int32_t> lanes;
  if (wide_slices) {
    const int32_t count = (k + kWideSlice - 1) / kWideSlice, vectors = (k + 7) / 8;
    const int32_t share = std::min(team, vectors);
    if (share > count) {
      for (int32_t q = 0, v0 = 0; q < share; ++q) {
        const int32_t nv = (vectors - v0) / (share - q);
        lanes.push_back(8 * nv);
        v0 += nv;
      }
    } else {
      for (int32_t q = 0, r0 = 0; q < count; ++q) {
        const int32_t width = (k - r0) / (count - q);
        lanes.push_back((width + 7) / 8 * 8);
        r0 += width;
      }
    }
  } else {
    for (int32_t r0 = 0; r0 < k;) {
      int32_t width = std::min(32, k - r0);
      if (k - r0 > 32 && k - r0 <= 40) width = k - r0;
      lanes.push_back((width + 7) / 8 * 8);
      r0 += width;
    }
  }
  const double most_R = *std::max_element(lanes.begin(), lanes.end());
  const double buffers = std::min<double>(team, static_cast<double>(lanes.size()));
  const double n = f.n;
  double bytes = buffers * (n * most_R + 8) * 8 + n * 4;
  // scratch: the wide passes' fixed room, the narrow ones' gathered rows and products
  bytes += buffers * (wide_slices ? sn::kWideScratch * 8.0 + most_w * 4.0
                                  : most_R * static_cast<double>(most_nb + most_w) * 8 + most_w * 4.0);
  if (s_top > 0) {
    sn::FactorTop split;
    sn::split_at_top(f, s_top, split);
    bytes += buffers * most_R * static_cast<double>(split.top.n + split.most_below) * 8 +
             static_cast<double>(split.bsub.size()) * 4 + static_cast<double>(split.xbsub.size()) * 12;
  }
  // the slice products' copies of factor columns and their sums, a thread's
  return bytes + team * 4e6;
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
  const char* const usage = "usage: bench_supernodal_solves MATRIX [THREADS] [REPEATS] [ONLY] [ALONE]";
  if (argc < 2) {
    say(usage);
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
  // the whole numbers of a list as 1,2,8, each from `least` (else -1)
  auto numbers = [&](const std::string& list, long least) {
    std::vector<int> v;
    for (size_t at = 0; at <= list.size();) {
      const size_t comma = std::min(list.find(',', at), list.size());
      v.push_back(number(list.substr(at, comma - at), least));
      at = comma + 1;
    }
    return v;
  };
  const std::vector<int> counts = numbers(argc > 2 ? argv[2] : "1", 1);
  const int repeats = argc > 3 ? number(argv[3], 1) : 3;
  // ONLY: the parts, one or a list as 1,100 (0: all three)
  std::vector<int> parts = numbers(argc > 4 ? argv[4] : "0", 0);
  for (int& q : parts)
    if (q != 0 && q != 1 && q != 100 && q != 1000) q = -1;
  // ORVEX_BENCH_FACTOR_THREADS: both factors once, on that many threads (0: as described above)
  const char* factor_env = std::getenv("ORVEX_BENCH_FACTOR_THREADS");
  const int factor_threads = factor_env != nullptr ? number(factor_env, 1) : 0;
  if (std::find(counts.begin(), counts.end(), -1) != counts.end() || repeats < 0 ||
      std::find(parts.begin(), parts.end(), -1) != parts.end() || factor_threads < 0) {
    say(usage);
    return 1;
  }
  int threads = counts[0];
  auto wanted = [&](int part) {
    return std::find(parts.begin(), parts.end(), 0) != parts.end() ||
           std::find(parts.begin(), parts.end(), part) != parts.end();
  };
  // ALONE: the blocked solve of part ONLY alone, best of that many runs (0: the part as usual)
  const int alone = argc > 5 ? number(argv[5], 1) : 0;
  if (argc > 5 && (alone < 1 || parts.size() != 1 || (parts[0] != 100 && parts[0] != 1000))) {
    say("ALONE must be at least 1 and needs ONLY 100 or 1000");
    return 1;
  }
  const bool once = factor_threads > 0;
  orvex::bench::set_all_threads(once ? factor_threads : threads);
  orvex::sparse::ija m = orvex::bench::matrix_by_name(spec);
  const int32_t n = m.n;
  const bool peaks = reset_peak();

  orvex::bench::order_with_cache(spec, m, 1);
  const std::vector<int32_t> perm = sn::vurl_module_state().perm;

  // blocks of n x k that cholmod_solve takes for k right-hand sides: its
  // solutions and its work block (measured on supernodal and simplicial
  // factors alike)
  double cholmod_blocks = 0.0;
#ifdef ORVEX_HAVE_CHOLMOD
  cholmod_common c;
  cholmod_start(&c);
  // CHOLMOD's factor only for the parts it is the peer of (the 1,000 at once
  // go against our own single solves), made first, on the matrix's own
  // arrays: its workspace goes before our factorization starts
  cholmod_factor* L = nullptr;
  double cholmod_peak = 0.0;
  if (wanted(1) || wanted(100)) {
    orvex::bench::cholmod_view A(m);
    std::vector<int> p = orvex::bench::cholmod_given_order(perm, CHOLMOD_AUTO, &c);
    L = cholmod_analyze_p(A.get(), p.data(), nullptr, 0, &c);
    if (L != nullptr) cholmod_factorize(A.get(), L, &c);
    cholmod_free_work(&c);
    cholmod_peak = static_cast<double>(c.memory_usage);
    if (L == nullptr || c.status < CHOLMOD_OK) {
      say("cholmod factorization failed: status", c.status);
      return 1;
    }
    cholmod_blocks = 2.0;
  }
#endif

  // our factorization, timed; again at each count when THREADS lists
  // several and no factor thread count is given
  const double held0 = held_bytes();
  if (peaks) reset_peak();
  orvex::bench::symbolic_or_stop(m);
  int32_t status = -1, rank = 0;
  std::vector<double> factor_s(counts.size());
  auto factorize = [&](size_t ti) {
    const auto t0 = clk::now();
    sn::vurl_numeric(n, m.ia.data(), m.ja.data(), m.a.data(), rank, status);
    factor_s[ti] = orvex::bench::seconds_since(t0);
    if (status != 0) {
      say("numeric status", status);
      std::exit(1);
    }
  };
  factorize(0);
  const double our_peak = peak_bytes() - held0;
  const bool refactors = !once && counts.size() > 1;
  if (!refactors) m = orvex::sparse::ija{};
  auto refactor = [&](size_t ti) {
    threads = counts[ti];
    orvex::bench::set_all_threads(threads);
    factorize(ti);
  };
  {
    // The factor's shape: entries below and on the diagonal, supernodes, how
    // many are at most 4 columns wide, and the widest with its rows below.
    const sn::Sx2Factor f = sn::state_factor(sn::vurl_module_state());
    int64_t nnz = 0, narrow = 0, widest = 0, widest_nb = 0;
    for (int32_t s = 0; s < f.ns; ++s) {
      const int64_t w = f.snode[s + 1] - f.snode[s], nb = f.XBSUB[s + 1] - f.XBSUB[s];
      nnz += w * (w + 1) / 2 + w * nb;
      narrow += w <= 4 ? 1 : 0;
      if (w > widest) widest = w, widest_nb = nb;
    }
    say("factor: n=", n, " nnz(L)=", nnz, " supernodes=", f.ns, " of width <= 4:", narrow, " widest:", widest,
        " rows below it:", widest_nb);
  }
#ifdef ORVEX_HAVE_CHOLMOD
  if (L != nullptr) {
    say("cholmod factor: supernodal", L->is_super, " nnz(L)", static_cast<int64_t>(c.lnz));
    say("memory: cholmod factor GB", gb(static_cast<double>(c.memory_inuse)), " cholmod peak GB", gb(cholmod_peak));
  }
#endif
  say("memory: orvex factor GB", gb(state_bytes(sn::vurl_module_state())),
      peaks ? " orvex factorization peak GB" : " process peak GB", gb(peaks ? our_peak : peak_bytes()),
      " process holds GB", gb(held_bytes()), refactors ? "" : " (matrix freed)");
  if (once) say("factored once on", factor_threads, "threads");

#ifdef ORVEX_HAVE_CHOLMOD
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
  // what our block solve of k right-hand sides takes besides the blocks
  auto slice_bytes = [&](int32_t k) { return solve_bytes(sn::state_factor(sn::vurl_module_state()), k, threads); };
  // what a part takes besides its blocks and the solves' buffers (the
  // team's stacks, the peer's small workspace): a little more than measured
  auto small_room = [&](double block) { return 0.02 * block + orvex::runtime::team_size(threads) * 8e6; };
  // the measured peak of a part above what the process held at its start
  double part_held = 0.0;
  auto part_start = [&] {
    part_held = held_bytes();
    if (peaks) reset_peak();
  };
  auto part_end = [&](const char* part, double estimate) {
    if (peaks) say(part, " memory: estimate GB", gb(estimate), " peak GB", gb(peak_bytes() - part_held));
  };
  // the text of the comparison with our factorization
  const std::string per_factor =
      once ? " blocked/our factor on " + std::to_string(factor_threads) + " threads=" : " blocked/our factor=";

  // the parts of 1 and 100 at once at every thread count, then (CHOLMOD done with) those of 1,000
  for (size_t ti = 0; ti < counts.size(); ++ti) {
    if (ti > 0 && refactors) refactor(ti);
    threads = counts[ti];
    orvex::bench::set_all_threads(threads);
    if (counts.size() > 1 && (wanted(1) || wanted(100))) say("threads", threads);
    const double t_factor = factor_s[once ? 0 : ti];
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
    // in place in the right-hand sides' block, set again before every solve;
    // beside the blocks, one at a time, CHOLMOD's solutions and work block,
    // our slices, or the one-by-one solve's copy of the block (our solver
    // keeps its slices from one call to the next, up to its limit)
    const double block100 = static_cast<double>(n) * 100 * 8;
    const double slices100 = slice_bytes(100);
    const double kept100 = std::min(
        slices100, static_cast<double>(sn::slice_room_limit(sn::state_factor(sn::vurl_module_state()), threads)));
    // when CHOLMOD's blocks and the room we keep do not fit together, ours
    // are timed first and our room given back before CHOLMOD's
    const double beside_together =
        std::max({cholmod_blocks * block100 + kept100, block100 + kept100, slices100}) + small_room(block100);
    const bool together = block100 + beside_together <= room();
    const double beside100 =
        together ? beside_together
                 : std::max({cholmod_blocks * block100, block100 + kept100, slices100}) + small_room(block100);
    if (wanted(100) && fits("100 rhs:", block100 + beside100)) {
      const int32_t k100 = 100;
      if (!together && cholmod_blocks > 0)
        say("100 rhs: ours timed first, our kept room given back before CHOLMOD's (both do not fit)");
      const bool apart = 2.0 * block100 + beside100 <= room();
      if (!apart) say("100 rhs: solved in place (two blocks do not fit)");
      part_start();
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
      if (together) {
        best_pair([&] { blocked(); },
                  [&] {
                    refill();
                    return cholmod_time(&d100);
                  },
                  t_100, c_100);
      } else {
        t_100 = best_of_after(repeats, refill, blocked);
        sn::release_slice_rooms();
        c_100 = 1e300;
        for (int r = 0; r < repeats; ++r) {
          refill();
          c_100 = std::min(c_100, cholmod_time(&d100));
        }
      }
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
              rows_layout(B100, n, k100, X100);
            } else {
              fill_block(B100.data(), n, k100, true);
            }
          },
          [&] {
            sn::vurl_msolve_b(true, k100, orvex::runtime::MatrixRef<const double>(L100.data(), k100, n),
                              orvex::runtime::MatrixRef<double>(L100.data(), k100, n), status);
          });
      say("100 rhs: blocked s=", t_100, " cholmod s=", c_100, " blocked/cholmod=", t_100 / c_100, per_factor,
          t_100 / t_factor, " transposed s=", t_100_trans, " one by one (vurl_msolve) s=", t_100_loop);
      say("100 rhs rows layout: blocked s=", t_100_trans, " blocked/cholmod=", t_100_trans / c_100, per_factor,
          t_100_trans / t_factor);
      part_end("100 rhs:", (apart ? 2.0 : 1.0) * block100 + beside100);
      // the next part starts without the room this one's solves kept
      sn::release_slice_rooms();
    }

    if (!wanted(1000)) {
      if (once) say("factor s=", t_factor, " threads", factor_threads, " (solves on", threads, "threads)");
      else say("factor s=", t_factor, " threads", threads);
    }
  }
#ifdef ORVEX_HAVE_CHOLMOD
  cholmod_free_factor(&L, &c);
#endif
  // one block of n x 1000, solved in place; the single solves through one column
  for (size_t ti = 0; ti < counts.size() && wanted(1000); ++ti) {
    threads = counts[ti];
    orvex::bench::set_all_threads(threads);
    if (counts.size() > 1) say("threads", threads);
    const double t_factor = factor_s[once ? 0 : ti];
    // the block, the kept single solutions and our block solve's room
    const double need1000 = 1006.0 * n * 8 + slice_bytes(1000) + small_room(1000.0 * n * 8);
    if (wanted(1000) && fits("1000 rhs:", need1000)) {
      const int32_t k1000 = 1000;
      part_start();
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
      part_end("1000 rhs:", need1000);
      sn::release_slice_rooms();
    }
    if (once) say("factor s=", t_factor, " threads", factor_threads, " (solves on", threads, "threads)");
    else say("factor s=", t_factor, " threads", threads);
  }
#ifdef ORVEX_HAVE_CHOLMOD
  cholmod_finish(&c);
#endif
  orvex::runtime::flush_unit(kStdoutUnit);
  return 0;
}
