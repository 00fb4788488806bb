// The processor's features, asked of it once; the one place the program
// queries the processor.
#include "runtime/cpu_dispatch.h"

namespace orvex::runtime {

namespace {

uint32_t ask_processor() {
  uint32_t f = 0;
#if defined(__x86_64__) && defined(__GNUC__)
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

}  // namespace

uint32_t processor_features() {
  static const uint32_t features = ask_processor();
  return features;
}

}  // namespace orvex::runtime
