// The choice of a kernel's build: what the processor runs, a request, and the
// test cap that makes every build run on a processor that has them all.
#include <gtest/gtest.h>

#include "runtime/cpu_dispatch.h"

namespace orvex::runtime {
namespace {

TEST(CpuDispatch, RequestsAndTheCapOverEveryProcessor) {
  struct Case {
    bool has2, has1;
    int requested, cap, build;
  } cases[] = {
      // no cap: the request where the processor runs it, else the best
      {true, true, -1, -1, 2},
      {true, true, 1, -1, 1},
      {true, true, 0, -1, 0},
      {false, true, 2, -1, 1},
      {false, true, -1, -1, 1},
      {false, false, 2, -1, 0},
      {false, false, 1, -1, 0},
      {true, false, 1, -1, 2},  // a family without build 1 asked for it: the best it has
      // the cap: the widest build the processor runs at or below it
      {true, true, -1, 1, 1},
      {true, true, -1, 0, 0},
      {true, true, 2, 1, 1},
      {true, true, 1, 2, 1},
      {true, false, -1, 1, 0},
      {false, true, -1, 2, 1},
      {false, false, -1, 1, 0},
  };
  for (const Case& k : cases) {
    cpu_state().build_cap = k.cap;
    const CpuBuilds b{k.has2, k.has1};
    EXPECT_EQ(cpu_build(b, k.requested), k.build)
        << k.has2 << k.has1 << " request " << k.requested << " cap " << k.cap;
  }
  reset_cpu_state();
  EXPECT_EQ(cpu_state().build_cap, -1);
}

TEST(CpuDispatch, FeaturesAreThoseOfTheProcessor) {
  EXPECT_TRUE(cpu_has(0));
  EXPECT_FALSE(cpu_has(kCpuNever));
  const CpuBuilds none = cpu_builds(kCpuNever, kCpuNever);
  EXPECT_EQ(none.best(), 0);
#if defined(__x86_64__)
  // every processor that runs AVX-512 runs AVX2
  if (cpu_has(kCpuAvx512f)) {
    EXPECT_TRUE(cpu_has(kCpuAvx2 | kCpuFma));
  }
  EXPECT_EQ(cpu_builds(kCpuAvx512f, kCpuAvx2).best(), cpu_has(kCpuAvx512f) ? 2 : cpu_has(kCpuAvx2) ? 1 : 0);
#else
  EXPECT_EQ(processor_features(), 0u);
#endif
}

}  // namespace
}  // namespace orvex::runtime
