// The floor under the Colleau list-of-columns kernel on this machine: the
// memory and shared-cache bandwidth of 1 and 8 threads (streaming read,
// streaming write, read-modify-write, random 64-byte line reads and
// read-modify-writes) over arrays of the kernel's own working-set sizes
// (one that fits the private L2, a thread's work array at pass widths 4 and 8,
// and one far beyond the shared cache), then the kernel's traffic per column
// counted from its data layout on the cut table of dense A22 of the youngest
// genotyped animals, and its achieved rate at 1 and 8 threads beside them.
// Usage: bench_colleau_floor [animals] [genotyped] [rounds] [widths] [kernel]
// (default 1000000 20000 2 "8 4"; widths are the pass widths the kernel is
// timed at, 0 the kernel's own choice; "kernel" leaves the machine out). `bench_colleau_floor pairs` times
// threads pinned to processors 0 and j side by side instead.
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "bench_util.h"
#include "pedigree/colleau_products.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/format.h"
#include "runtime/units.h"
#include "singlestep/a22_colleau_blocks.h"

namespace {

using namespace orvex;
namespace rt = orvex::runtime;

enum class Access { kRead, kWrite, kUpdate, kLineRead, kLineUpdate };

const char* access_name(Access a) {
  switch (a) {
    case Access::kRead:
      return "read        ";
    case Access::kWrite:
      return "write       ";
    case Access::kUpdate:
      return "update      ";
    case Access::kLineRead:
      return "line read   ";
    case Access::kLineUpdate:
      return "line update ";
  }
  return "";
}

// Bytes moved per element visited: an update reads and writes.
double bytes_per_double(Access a) { return a == Access::kUpdate || a == Access::kLineUpdate ? 16.0 : 8.0; }

using V4 = double __attribute__((vector_size(32)));

__attribute__((target("avx2"))) inline V4 load(const double* q) {
  V4 v;
  __builtin_memcpy(&v, q, sizeof v);
  return v;
}
__attribute__((target("avx2"))) inline void store(double* q, V4 v) { __builtin_memcpy(q, &v, sizeof v); }

// One sweep of `len` doubles in 32-byte vectors (AVX2: the machine's rate,
// not the adds'), the random line accesses visiting len/8 lines drawn by a
// generator in registers, so no index array adds traffic; the result keeps
// the compiler from dropping the reads.
__attribute__((target("avx2"))) double sweep(Access a, double* p, int64_t len, uint64_t& state) {
  const V4 half = {0.5, 0.5, 0.5, 0.5}, one = {1.0, 1.0, 1.0, 1.0};
  V4 s0 = {}, s1 = {};
  switch (a) {
    case Access::kRead:
      for (int64_t i = 0; i + 16 <= len; i += 16) {
        s0 += load(p + i) + load(p + i + 4);
        s1 += load(p + i + 8) + load(p + i + 12);
      }
      break;
    case Access::kWrite:
      for (int64_t i = 0; i + 4 <= len; i += 4) store(p + i, one);
      break;
    case Access::kUpdate:
      for (int64_t i = 0; i + 4 <= len; i += 4) store(p + i, load(p + i) * half + one);
      break;
    case Access::kLineRead:
    case Access::kLineUpdate: {
      // Four generators side by side, so that the draws do not set the pace.
      const uint64_t lines = static_cast<uint64_t>(len / 8);
      uint64_t x[4] = {state, state * 3 + 1, state * 5 + 2, state * 7 + 3};
      for (uint64_t k = 0; k + 4 <= lines; k += 4) {
        for (uint64_t& v : x) {
          v ^= v << 13;
          v ^= v >> 7;
          v ^= v << 17;
          const uint64_t line = static_cast<uint64_t>((static_cast<unsigned __int128>(v) * lines) >> 64);
          double* q = p + line * 8;
          if (a == Access::kLineRead) {
            s0 += load(q);
            s1 += load(q + 4);
          } else {
            store(q, load(q) * half + one);
            store(q + 4, load(q + 4) * half + one);
          }
        }
      }
      state = x[0] ^ x[3];
      break;
    }
  }
  const V4 s = s0 + s1;
  return s[0] + s[1] + s[2] + s[3] + p[0];
}

constexpr Access kAccesses[] = {Access::kRead, Access::kWrite, Access::kUpdate, Access::kLineRead,
                                Access::kLineUpdate};

// Total GB/s of `team` threads for each access, each thread sweeping its own
// array of `bytes` (first touched by itself, once for all accesses) often
// enough to move about `volume` bytes; the best of three timings between barriers.
std::vector<double> rates(int team, int64_t bytes, double volume) {
  const int64_t len = std::max<int64_t>(bytes / 8 / 16 * 16, 16);
  std::vector<double> best(std::size(kAccesses), 1e30), out;
  std::vector<int64_t> reps;
  for (const Access a : kAccesses)
    reps.push_back(std::max<int64_t>(1, static_cast<int64_t>(volume / (bytes_per_double(a) * len))));
  double sink = 0.0;
#pragma omp parallel num_threads(team) reduction(+ : sink)
  {
    rt::UnsetVector<double> mine(static_cast<size_t>(len));
    for (int64_t i = 0; i < len; ++i) mine[static_cast<size_t>(i)] = 1.0;
    uint64_t state = 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(omp_get_thread_num()) * 7919u;
    for (size_t k = 0; k < std::size(kAccesses); ++k) {
      sink += sweep(kAccesses[k], mine.data(), len, state);
      for (int trial = 0; trial < 3; ++trial) {
#pragma omp barrier
        double t0 = 0.0;
#pragma omp master
        t0 = bench::now();
        for (int64_t r = 0; r < reps[k]; ++r) sink += sweep(kAccesses[k], mine.data(), len, state);
#pragma omp barrier
#pragma omp master
        best[k] = std::min(best[k], bench::now() - t0);
      }
    }
  }
  if (sink == 42.0) rt::write_fmt(6, "(A)", " ");
  for (size_t k = 0; k < std::size(kAccesses); ++k)
    out.push_back(static_cast<double>(team) * static_cast<double>(reps[k]) * bytes_per_double(kAccesses[k]) *
                  static_cast<double>(len) / best[k] / 1e9);
  return out;
}

// Multiply-adds at the core's full rate (eight independent chains of vectors):
// compute alone, no memory; returns a value so that nothing is dropped.
[[gnu::always_inline]] inline double compute_chains(int64_t steps) {
  V4 x[8];
  for (int c = 0; c < 8; ++c) x[c] = V4{1.0, 1.0, 1.0, 1.0} * static_cast<double>(c + 1);
  const V4 m = {0.999999, 0.999999, 0.999999, 0.999999}, a = {1e-7, 1e-7, 1e-7, 1e-7};
  for (int64_t k = 0; k < steps; ++k)
    for (V4& v : x) v = v * m + a;
  double s = 0.0;
  for (const V4& v : x) s += v[0] + v[1] + v[2] + v[3];
  return s;
}
[[gnu::target("avx2")]] double compute_avx2(int64_t steps) { return compute_chains(steps); }
double compute_plain(int64_t steps) { return compute_chains(steps); }
// The processor's widest of the two that it runs.
double compute(int64_t steps) { return rt::cpu_has(rt::kCpuAvx2) ? compute_avx2(steps) : compute_plain(steps); }

// Each thread of a team on its own processor: per-thread L2 read GB/s and
// compute Gflop/s of threads on processors i and j side by side, beside
// processor 0 alone, for every pair i < j of 0..7 and all of 0..7: a pair of processors
// that are two threads of one host core shares its L2 and its units.
void processor_pairs() {
  const auto measure = [](const std::vector<int>& cpus, double& gbs, double& gflops) {
    const int team = static_cast<int>(cpus.size());
    const int64_t len = (int64_t{512} << 10) / 8;
    const int64_t reps = 40000, steps = 1000000000;
    double t_read = 1e30, t_comp = 1e30, sink = 0.0;
#pragma omp parallel num_threads(team) reduction(+ : sink)
    {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpus[static_cast<size_t>(omp_get_thread_num())], &set);
      sched_setaffinity(0, sizeof set, &set);
      std::vector<double> mine(static_cast<size_t>(len), 1.0);
      uint64_t state = 1;
      for (int trial = 0; trial < 3; ++trial) {
#pragma omp barrier
        double t0 = bench::now();
        for (int64_t r = 0; r < reps; ++r) sink += sweep(Access::kRead, mine.data(), len, state);
#pragma omp barrier
#pragma omp master
        t_read = std::min(t_read, bench::now() - t0);
        t0 = bench::now();
        sink += compute(steps / 10);
#pragma omp barrier
#pragma omp master
        t_comp = std::min(t_comp, bench::now() - t0);
      }
    }
    if (sink == 42.0) rt::write_fmt(6, "(A)", " ");
    gbs = static_cast<double>(reps * len * 8) / t_read / 1e9;
    gflops = static_cast<double>(steps / 10 * 8 * 4 * 2) / t_comp / 1e9;
  };
  double g1 = 0.0, f1 = 0.0;
  measure({0}, g1, f1);
  rt::write_fmt(6, "(A,F8.2,A,F8.2)", "processor 0 alone: L2 read GB/s ", g1, "  Gflop/s ", f1);
  std::vector<std::vector<int>> sets;
  for (int i = 0; i < 8; ++i)
    for (int j = i + 1; j < 8; ++j) sets.push_back({i, j});
  sets.push_back({0, 1, 2, 3, 4, 5, 6, 7});
  for (const std::vector<int>& cpus : sets) {
    double g = 0.0, f = 0.0;
    measure(cpus, g, f);
    rt::write_fmt(6, "(A,I0,A,I0,A,I0,A,F6.3,A,F6.3)", "processors ", cpus.front(), "..", cpus.back(), " (",
                  static_cast<int>(cpus.size()), " threads): per-thread L2 read / alone ", g / g1,
                  "  compute / alone ", f / f1);
    rt::flush_unit(6);
  }
}

// The kernel's traffic for one call, counted from its layout: per pass of w
// columns, the backward pass scans the marks from the latest seeded animal
// down and, at each reached animal, reads its parents (8 bytes) and its row
// (8w) and updates both parents' rows (16w each); the forward pass reads each
// animal's parents and D (16 bytes) and mark, reads both parents' rows (8w
// each) and updates its own (16w); the gather reads each listed row (8w) and
// writes the out column (8w). `lines` counts random row accesses as whole
// 64-byte lines where a row is narrower (what the caches move).
struct Traffic {
  double bytes = 0.0;
  double line_bytes = 0.0;
  double reached = 0.0;  // animals reached backwards, summed over passes
};

Traffic kernel_traffic(const pedigree::ColleauSubTable& sub, std::span<const int32_t> table, int32_t g,
                       std::span<const int32_t> cols, int32_t w) {
  const int32_t nw = sub.n;
  const int64_t N = static_cast<int64_t>(nw) + g;
  std::vector<uint8_t> mark(static_cast<size_t>(N) + 1, 0);
  Traffic t;
  const double row = 8.0 * w, line_row = std::max(row, 64.0);
  const int64_t nc = static_cast<int64_t>(cols.size());
  for (int64_t c0 = 0; c0 < nc; c0 += w) {
    const int64_t bw = std::min<int64_t>(w, nc - c0);
    int32_t top = 0;
    for (int64_t c = 0; c < bw; ++c) {
      const int32_t k = sub.code[static_cast<size_t>(cols[static_cast<size_t>(c0 + c)])];
      mark[static_cast<size_t>(k)] = 1;
      if (k <= nw) top = std::max(top, k);
    }
    int64_t reached = 0;
    for (int32_t i = top; i >= 1; --i) {
      if (mark[static_cast<size_t>(i)] == 0) continue;
      ++reached;
      mark[static_cast<size_t>(table[2 * static_cast<size_t>(i - 1)])] = 1;
      mark[static_cast<size_t>(table[2 * static_cast<size_t>(i - 1) + 1])] = 1;
    }
    std::fill(mark.begin(), mark.end(), 0);
    const double backward = static_cast<double>(top) + static_cast<double>(reached) * (8.0 + 5.0 * row);
    const double backward_lines =
        static_cast<double>(top) + static_cast<double>(reached) * (8.0 + row + 4.0 * line_row);
    const double forward = static_cast<double>(nw) * (17.0 + 4.0 * row);
    const double forward_lines = static_cast<double>(nw) * (17.0 + 2.0 * row + 2.0 * line_row);
    const double gather = static_cast<double>(cols.size()) * 16.0 * static_cast<double>(bw);
    t.bytes += backward + forward + gather;
    t.line_bytes += backward_lines + forward_lines + gather;
    t.reached += static_cast<double>(reached);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "pairs") {
    processor_pairs();
    return 0;
  }
  const int32_t n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int32_t n22 = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int rounds = argc > 3 ? std::max(std::atoi(argv[3]), 1) : 2;
  const std::vector<int> widths = bench::team_list(argc > 4 ? argv[4] : "8 4");
  const bool machine = !(argc > 5 && std::string(argv[5]) == "kernel");

  bench::SplitMix rng{17};
  const std::vector<int32_t> ped = bench::herd_pedigree(n, rng);
  const std::vector<double> F(static_cast<size_t>(n) + 1, 0.0);
  const rt::MatrixRef<const double> no_gamma(nullptr, 0, 0);
  const std::vector<int32_t> list = bench::youngest_codes(n, n22);
  singlestep::A22ColumnPlan plan;
  singlestep::plan_a22_columns(n22, list, ped, F, 0, no_gamma, plan);
  pedigree::ColleauSubTable sub;
  const bool cut = pedigree::colleau_ancestor_table(plan.n, plan.table, plan.mendelian_variance, plan.g, plan.rows,
                                                    plan.rows, sub);
  const std::span<const int32_t> table = cut ? std::span<const int32_t>(sub.table) : plan.table;
  const int64_t Nw = static_cast<int64_t>(sub.n) + plan.g;
  rt::write_fmt(6, "(A,I0,A,I0,A,I0,A,I0,A,I0)", "animals ", n, "  genotyped ", n22, "  plan's table ", plan.n,
                "  kernel's cut ", sub.n, "  shared cache KB ", rt::shared_cache_bytes() / 1024);

  // The machine: per-thread arrays of the kernel's sizes.
  const std::vector<std::pair<const char*, int64_t>> sizes = {{"L2 (512 KB)     ", int64_t{512} << 10},
                                                              {"width-4 array   ", Nw * 32},
                                                              {"width-8 array   ", Nw * 64},
                                                              {"memory (256 MB) ", int64_t{256} << 20}};
  if (machine) rt::write_fmt(6, "(A)", "machine: GB/s of the team (per thread), arrays of the size each thread");
  for (const auto& [label, bytes] : sizes) {
    if (!machine) break;
    const double volume = bytes > (int64_t{64} << 20) ? 1e9 : 4e9;
    const std::vector<double> one = rates(1, bytes, volume), eight = rates(8, bytes, volume);
    for (size_t k = 0; k < std::size(kAccesses); ++k)
      rt::write_fmt(6, "(A,A,A,F8.3,A,F8.2,A,F7.2,A,F6.2)", label, access_name(kAccesses[k]), " MB/thread ",
                    static_cast<double>(bytes) / 1e6, "  1 thr ", one[k], "  8 thr ", eight[k], "  per thr 8/1 ",
                    eight[k] / 8.0 / one[k]);
    rt::flush_unit(6);
  }

  // The kernel on the cut table.
  rt::Matrix<double> a22(n22, n22, rt::kLeaveUnset);
  pedigree::ColleauListRoom room;
  const auto run = [&](int threads) {
    return bench::seconds([&] {
      pedigree::colleau_a_list_columns(plan.n, plan.table, plan.mendelian_variance, plan.rows, plan.rows,
                                       plan.gamma, plan.g, a22.ref(), threads, "dense A22", {}, nullptr);
    });
  };
  pedigree::colleau_list_state().width = 8;
  run(8);  // A22's first touch
  for (const int w : widths) {
    pedigree::colleau_list_state().width = w;
    // The width each team takes, and the traffic of the call at that width.
    int32_t wk[2] = {};
    Traffic t[2];
    const double per = static_cast<double>(sub.n) * n22;
    for (const int k : {0, 1}) {
      wk[k] = w != 0 ? w : pedigree::colleau_list_width(Nw, k == 0 ? 1 : 8, rt::shared_cache_bytes());
      t[k] = kernel_traffic(sub, table, plan.g, plan.rows, wk[k]);
      rt::write_fmt(6, "(A,I0,A,I0,A,F7.2,A,F7.2,A,F6.3)", "kernel on ", k == 0 ? 1 : 8, " thr, width ", wk[k],
                    ": bytes per animal per column ", t[k].bytes / per, "  as lines ", t[k].line_bytes / per,
                    "  reached backwards per pass / cut ",
                    t[k].reached / static_cast<double>((n22 + wk[k] - 1) / wk[k]) / sub.n);
    }
    double best1 = 1e30, best8 = 1e30;
    for (int r = 0; r < rounds; ++r) {
      const double s1 = run(1), s8 = run(8);
      best1 = std::min(best1, s1);
      best8 = std::min(best8, s8);
      rt::write_fmt(6, "(A,I0,A,I0,A,F8.3,A,F7.2,A,F7.2,A,F8.3,A,F7.2,A,F7.2,A,F5.2)", "  widths ", wk[0], "/",
                    wk[1], "  1 thr s ", s1, " GB/s ", t[0].bytes / s1 / 1e9, " (lines ",
                    t[0].line_bytes / s1 / 1e9, ")  8 thr s ", s8, " GB/s ", t[1].bytes / s8 / 1e9, " (lines ",
                    t[1].line_bytes / s8 / 1e9, ")  8/1 ", s1 / s8);
      rt::flush_unit(6);
    }
    rt::write_fmt(6, "(A,I0,A,I0,A,F8.3,A,F8.3,A,F5.2)", "  widths ", wk[0], "/", wk[1], " best: 1 thr s ", best1,
                  "  8 thr s ", best8, "  8/1 ", best1 / best8);
  }
  return 0;
}
