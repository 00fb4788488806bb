// Small helpers of the benchmark drivers: a wall clock in seconds, a fast
// reproducible generator for random test data, a simulated pedigree and a
// timed run of a peer program.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/units.h"

namespace orvex::bench {

// The thread counts of a "--threads" argument such as "1 2 8".
inline std::vector<int> team_list(const std::string& text) {
  std::vector<int> teams;
  std::istringstream in(text);
  for (int t; in >> t;) teams.push_back(t);
  return teams;
}

// Makes the benchmark's working folder (its data and the peers' files go
// there) and works in it.
inline void work_in(const std::string& dir) {
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
}

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wall-clock seconds since t0.
inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor seconds of the calling thread: one-thread comparisons on a shared
// machine, where wall time counts the waits for a core.
inline double thread_seconds() { return runtime::thread_cpu_time(); }

// The most memory the process has held so far (VmHWM), in GB; 0 when the
// system does not say.
inline double peak_resident_gb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0.0;
  char text[256];
  double kb = 0.0;
  while (std::fgets(text, sizeof text, f) != nullptr)
    if (std::sscanf(text, "VmHWM: %lf", &kb) == 1) break;
  std::fclose(f);
  return kb * 1024.0 / 1e9;
}

// Wall-clock seconds taken by f().
template <class F>
double seconds(F f) {
  const double t0 = now();
  f();
  return now() - t0;
}

// Wall-clock seconds of f() with standard output sent to /dev/null: the
// library's own progress and timing lines are not wanted in the figures.
template <class F>
double quietly(F f) {
  std::fflush(stdout);
  runtime::OpenOptions o;
  o.file = "/dev/null";
  runtime::open_unit(runtime::kStdoutUnit, o);
  const double s = seconds(f);
  runtime::close_unit(runtime::kStdoutUnit);
  return s;
}

// Seconds of f() on a team of `team` threads: processor seconds of the
// calling thread for a team of 1 (the BLAS and every region then run on it,
// and a shared machine's waits for a core do not count), wall seconds else.
template <class F>
double seconds_on(int team, F f) {
  if (team > 1) return seconds(f);
  const double t0 = thread_seconds();
  f();
  return thread_seconds() - t0;
}

// The same with standard output sent to /dev/null, as quietly.
template <class F>
double quietly_on(int team, F f) {
  double s = 0;
  quietly([&] { s = seconds_on(team, f); });
  return s;
}

// SplitMix64: one 64-bit random word per call.
struct SplitMix {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// Sum of len doubles with eight independent sums per step, so that memory,
// not the adds, sets the pace: the "plain read" the kernels are measured against.
inline double plain_read_sum(const double* p, int64_t len) {
  double sum = 0;
#pragma omp parallel for schedule(static) reduction(+ : sum)
  for (int64_t b = 0; b < len / 8; ++b) {
    const double* q = p + 8 * b;
    sum += ((q[0] + q[1]) + (q[2] + q[3])) + ((q[4] + q[5]) + (q[6] + q[7]));
  }
  for (int64_t k = len / 8 * 8; k < len; ++k) sum += p[k];
  return sum;
}

// FNV-1a: the hash h continued over `bytes` bytes at p (start from kFnvStart).
constexpr uint64_t kFnvStart = 1469598103934665603ull;
inline uint64_t fnv1a(uint64_t h, const void* p, size_t bytes) {
  const auto* c = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < bytes; ++i) h = (h ^ c[i]) * 1099511628211ull;
  return h;
}

// The codes of the youngest n22 animals of 1..n, oldest first: the genotyped
// animals of the dense A22 benchmarks.
inline std::vector<int32_t> youngest_codes(int32_t n, int32_t n22) {
  std::vector<int32_t> list(static_cast<size_t>(n22));
  for (int32_t k = 0; k < n22; ++k) list[static_cast<size_t>(k)] = n - n22 + 1 + k;
  return list;
}

// n22 distinct codes drawn among the youngest 30 % of animals 1..n (or the
// youngest n22), in the order drawn: the genotyped animals of a simulated herd.
inline std::vector<int32_t> youngest_genotyped(int32_t n, int32_t n22, SplitMix& rng) {
  std::vector<int32_t> list;
  std::vector<uint8_t> taken(static_cast<size_t>(n) + 1, 0);
  const int32_t lo = n - std::max(n22, static_cast<int32_t>(0.3 * n)) + 1;
  while (static_cast<int32_t>(list.size()) < n22) {
    const int32_t c = lo + static_cast<int32_t>(rng.next() % static_cast<uint64_t>(n - lo + 1));
    if (!taken[c]) {
      taken[c] = 1;
      list.push_back(c);
    }
  }
  return list;
}

// A herd-structured pedigree, parents before progeny, two codes per animal:
// dams from the recent animals of the same herd, sires mostly from a pool of
// widely used bulls, a fifth of the parents unknown. Unknown parents are 0,
// or with `groups` > 0 the group of the animal's birth period (codes n + 1 to
// n + groups).
inline std::vector<int32_t> herd_pedigree(int32_t n, SplitMix& rng, int32_t groups = 0) {
  std::vector<int32_t> ped(2 * static_cast<size_t>(n), 0);
  const int32_t herds = std::max(1, n / 400);
  std::vector<std::vector<int32_t>> recent(static_cast<size_t>(herds));
  std::vector<int32_t> bulls;
  for (int32_t i = 1; i <= n; ++i) {
    auto& herd = recent[rng.next() % static_cast<uint64_t>(herds)];
    const int32_t unknown = groups > 0 ? n + 1 + static_cast<int32_t>(static_cast<int64_t>(i - 1) * groups / n) : 0;
    int32_t s = unknown, d = unknown;
    if (!herd.empty() && rng.next() % 5 != 0) d = herd[rng.next() % herd.size()];
    if (!bulls.empty() && rng.next() % 5 != 0) s = bulls[rng.next() % bulls.size()];
    if (d == s && d <= n) d = unknown;
    ped[2 * static_cast<size_t>(i - 1)] = s;
    ped[2 * static_cast<size_t>(i - 1) + 1] = d;
    herd.push_back(i);
    if (herd.size() > 60) herd.erase(herd.begin());
    if (rng.next() % 400 == 0) {
      bulls.push_back(i);
      if (bulls.size() > 300) bulls.erase(bulls.begin());
    }
  }
  return ped;
}

// Runs a peer program (args[0] its path) without a shell, its standard output
// thrown away: the wall seconds, or -1 when it is missing or fails.
inline double timed_peer_run(std::vector<std::string> args) {
  if (args.empty() || access(args[0].c_str(), X_OK) != 0) return -1.0;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const double t0 = runtime::wall_time();
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1.0;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
  return runtime::wall_time() - t0;
}

// PLINK binary files PREFIX.bed, .bim, .fam (SNP-major) of na animals and ns
// markers on chromosome 1; gt(i, k) is marker i of animal k as 0, 1, 2, or 5
// for a missing genotype. For the plink1.9 runs next to ours.
template <class G>
void write_plink_set(const std::string& prefix, int32_t na, int32_t ns, G gt) {
  std::string fam, bim;
  for (int32_t k = 1; k <= na; ++k) fam += "f" + std::to_string(k) + " a" + std::to_string(k) + " 0 0 0 -9\n";
  for (int32_t i = 1; i <= ns; ++i) bim += "1 s" + std::to_string(i) + " 0 " + std::to_string(i) + " A C\n";
  FILE* f = std::fopen((prefix + ".fam").c_str(), "w");
  std::fputs(fam.c_str(), f);
  std::fclose(f);
  f = std::fopen((prefix + ".bim").c_str(), "w");
  std::fputs(bim.c_str(), f);
  std::fclose(f);
  f = std::fopen((prefix + ".bed").c_str(), "wb");
  const unsigned char magic[3] = {0x6c, 0x1b, 0x01};
  std::fwrite(magic, 1, 3, f);
  std::vector<unsigned char> row(static_cast<size_t>((na + 3) / 4));
  for (int32_t i = 0; i < ns; ++i) {
    std::fill(row.begin(), row.end(), 0);
    for (int32_t k = 0; k < na; ++k) {
      const double g = gt(i, k);
      const unsigned code = g == 5 ? 1u : g == 0 ? 0u : g == 1 ? 2u : 3u;
      row[static_cast<size_t>(k / 4)] |= static_cast<unsigned char>(code << (2 * (k % 4)));
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
}

}  // namespace orvex::bench
