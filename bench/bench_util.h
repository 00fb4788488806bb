// Small helpers of the benchmark drivers: a wall clock in seconds and a fast
// reproducible generator for random test data.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "runtime/clock.h"

namespace orvex::bench {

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

// Wall-clock seconds taken by f().
template <class F>
double seconds(F f) {
  const double t0 = now();
  f();
  return now() - t0;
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

}  // namespace orvex::bench
