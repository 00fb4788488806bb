// The processor's features, asked of it once; the one place the program
// queries the processor.
#include "runtime/cpu_dispatch.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace orvex::runtime {

namespace {

// Builds a bit mask of the supported features. On other processors or compilers the block below
// drops out and the mask stays 0, meaning none of them.
uint32_t ask_processor() {
  uint32_t f = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  // Fills the data __builtin_cpu_supports reads; required when this may run before the static
  // constructors.
  __builtin_cpu_init();
  const struct {
    bool has;
    uint32_t bit;
  } table[] = {
      {__builtin_cpu_supports("popcnt") != 0, kCpuPopcnt},
      {__builtin_cpu_supports("avx2") != 0, kCpuAvx2},
      {__builtin_cpu_supports("fma") != 0, kCpuFma},
      {__builtin_cpu_supports("bmi") != 0, kCpuBmi},
      {__builtin_cpu_supports("bmi2") != 0, kCpuBmi2},
      {__builtin_cpu_supports("avx512f") != 0, kCpuAvx512f},
      {__builtin_cpu_supports("avx512bw") != 0, kCpuAvx512bw},
      {__builtin_cpu_supports("avx512vl") != 0, kCpuAvx512vl},
      {__builtin_cpu_supports("avx512cd") != 0, kCpuAvx512cd},
      {__builtin_cpu_supports("avx512vbmi") != 0, kCpuAvx512vbmi},
      {__builtin_cpu_supports("avx512vbmi2") != 0, kCpuAvx512vbmi2},
      {__builtin_cpu_supports("avx512bitalg") != 0, kCpuAvx512bitalg},
      {__builtin_cpu_supports("avx512vpopcntdq") != 0, kCpuAvx512vpopcntdq},
  };
  for (const auto& t : table)
    if (t.has) f |= t.bit;
#endif
  return f;
}

// The largest unified or data cache the kernel lists for processor 0; its
// sizes read "32768K" or "32M".
int64_t listed_cache_bytes() {
  int64_t best = 0;
  // Cache entries are numbered without gaps from index0, so the first one that will not open ends
  // the search; 16 is just an upper bound.
  for (int index = 0; index < 16; ++index) {
    const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
    std::ifstream type_file(dir + "type"), size_file(dir + "size");
    if (!type_file.is_open()) break;
    std::string type;
    int64_t value = 0;
    char unit = 0;
    // Skips instruction caches and entries whose type or size cannot be read.
    if (!(type_file >> type) || !(size_file >> value) || (type != "Unified" && type != "Data")) continue;
    size_file >> unit;
    // "32768K" gives 32768 * 1024 = 33554432 bytes; a size without a unit letter is taken as
    // bytes.
    const int64_t scale = unit == 'K' ? int64_t{1} << 10 : unit == 'M' ? int64_t{1} << 20 : 1;
    best = std::max(best, value * scale);
  }
  return best;
}

// Prefers the kernel's listing and falls back to sysconf, level 3 before level 2, where that
// yields nothing. 0 means the size is unknown, so callers must not divide by it unchecked.
int64_t ask_shared_cache() {
  const int64_t listed = listed_cache_bytes();
  if (listed > 0) return listed;
#if defined(_SC_LEVEL3_CACHE_SIZE) && defined(_SC_LEVEL2_CACHE_SIZE)
  for (const int name : {_SC_LEVEL3_CACHE_SIZE, _SC_LEVEL2_CACHE_SIZE}) {
    const long bytes = sysconf(name);
    // A result of 0 or -1 means the system does not know this level, so the next one is tried.
    if (bytes > 0) return bytes;
  }
#endif
  return 0;
}

}  // namespace

// The static is initialized once, even when threads arrive together, so the files are read only on
// the first call.
int64_t shared_cache_bytes() {
  static const int64_t bytes = ask_shared_cache();
  return bytes;
}

// Cached like the cache size; test the result against the kCpu bits.
uint32_t processor_features() {
  static const uint32_t features = ask_processor();
  return features;
}

}  // namespace orvex::runtime
