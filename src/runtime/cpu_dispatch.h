// Which compiled build of a kernel runs: 2 AVX-512, 1 AVX2, 0 plain. The
// processor is asked once what it has; each kernel family states what its two
// vector builds need of it, and one process-wide cap lets tests run every
// build on a processor that has them all.
#pragma once

#include <cstdint>

namespace orvex::runtime {

// Processor features a kernel build can need; a family's needs are a mask of them.
enum CpuFeature : uint32_t {
  kCpuPopcnt = 1u << 0,
  kCpuAvx2 = 1u << 1,
  kCpuFma = 1u << 2,
  kCpuBmi = 1u << 3,
  kCpuBmi2 = 1u << 4,
  kCpuAvx512f = 1u << 5,
  kCpuAvx512bw = 1u << 6,
  kCpuAvx512vl = 1u << 7,
  kCpuAvx512cd = 1u << 8,
  kCpuAvx512vbmi = 1u << 9,
  kCpuAvx512vbmi2 = 1u << 10,
  kCpuAvx512bitalg = 1u << 11,
  kCpuAvx512vpopcntdq = 1u << 12,
};

// The features this processor has (none off x86-64), found on the first call.
uint32_t processor_features();
// True when the processor has every feature of `needs`; a family without a
// build asks for kCpuNever.
inline constexpr uint32_t kCpuNever = 1u << 31;
inline bool cpu_has(uint32_t needs) { return (processor_features() & needs) == needs; }

// Bytes of the largest cache the processor's cores share (the last level),
// found once: the kernel's own listing first (virtual machines can report a
// different size through the processor), then the C library's; 0 when
// neither tells.
int64_t shared_cache_bytes();

// The test override: no kernel runs a build above `build_cap` (-1: no cap).
struct CpuState {
  int build_cap = -1;
};
namespace detail {
// Constant-initialised so that a kernel's choice reads it without a guard.
inline constinit CpuState cpu_state_object{};
}  // namespace detail
inline CpuState& cpu_state() { return detail::cpu_state_object; }
inline void reset_cpu_state() { cpu_state() = CpuState{}; }

// What the processor runs of one kernel family's builds.
struct CpuBuilds {
  bool has2 = false;  // the processor has what build 2 needs
  bool has1 = false;  // ... and what build 1 needs
  int best() const { return has2 ? 2 : has1 ? 1 : 0; }
  bool runs(int build) const { return build == 0 || (build == 1 && has1) || (build == 2 && has2); }
  // `build` when the processor runs it, else (and for -1) the best it has;
  // then, under the test cap, the widest build at or below the cap.
  int usable(int build) const {
    int b = runs(build) ? build : best();
    const int cap = cpu_state().build_cap;
    if (cap >= 0)
      while (b > cap || !runs(b)) --b;
    return b;
  }
};

// A family whose build 2 needs `needs2` and build 1 `needs1` (kCpuNever: no such build).
inline CpuBuilds cpu_builds(uint32_t needs2, uint32_t needs1) { return {cpu_has(needs2), cpu_has(needs1)}; }

// The build family `b` runs for a request: `requested` (-1 the best) as CpuBuilds::usable gives it.
inline int cpu_build(const CpuBuilds& b, int requested = -1) { return b.usable(requested); }

}  // namespace orvex::runtime
