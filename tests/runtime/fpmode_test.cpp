// Tests of the flush-to-zero / denormals-are-zero switch. Each runs in a
// thread of its own so that the mode does not leak into other tests.
#include <gtest/gtest.h>
#include <omp.h>

#include <limits>
#include <thread>
#include <vector>

#include "runtime/fpmode.h"
#include "runtime/threads.h"

namespace orvex::runtime {
namespace {

TEST(FpMode, DenormalsBecomeZero) {
#if !(defined(__x86_64__) || defined(__i386__))
  GTEST_SKIP() << "no SSE unit";
#endif
  float product_before = -1, product_after = -1, input_after = -1;
  bool on_before = true, on_after = false;
  std::thread t([&] {
    volatile float a = 1e-30f, b = 1e-10f;  // the product 1e-40 is a denormal
    volatile float tiny = std::numeric_limits<float>::denorm_min() * 8;
    volatile float two = 2.0f;
    on_before = ftz_daz_enabled();
    product_before = a * b;
    set_ftz_daz();
    on_after = ftz_daz_enabled();
    product_after = a * b;
    input_after = tiny * two;  // a denormal operand reads as zero
  });
  t.join();
  EXPECT_FALSE(on_before);
  EXPECT_GT(product_before, 0.0f);
  EXPECT_TRUE(on_after);
  EXPECT_EQ(product_after, 0.0f);
  EXPECT_EQ(input_after, 0.0f);
  EXPECT_FALSE(ftz_daz_enabled());  // this thread is untouched
}

// The scope puts the modes on the calling thread and on the threads of the
// teams it runs, and gives both the caller's modes back: off, or on.
TEST(FpMode, ScopeHoldsTheModesOnTheTeamAndGivesTheCallersBack) {
#if !(defined(__x86_64__) || defined(__i386__))
  GTEST_SKIP() << "no SSE unit";
#endif
  for (bool caller_on : {false, true}) {
    std::vector<int> inside(6, -1), after(6, -1);
    bool on_inside = false, on_after = !caller_on;
    std::thread t([&] {
      if (caller_on) set_ftz_daz();
      {
        const FtzDazScope scope(6);
        on_inside = ftz_daz_enabled();
#pragma omp parallel num_threads(6)
        inside[static_cast<size_t>(omp_get_thread_num())] = ftz_daz_enabled() ? 1 : 0;
      }
      on_after = ftz_daz_enabled();
#pragma omp parallel num_threads(6)
      after[static_cast<size_t>(omp_get_thread_num())] = ftz_daz_enabled() ? 1 : 0;
    });
    t.join();
    EXPECT_TRUE(on_inside) << caller_on;
    EXPECT_EQ(inside, std::vector<int>(6, 1)) << caller_on;
    EXPECT_EQ(on_after, caller_on);
    EXPECT_EQ(after, std::vector<int>(6, caller_on ? 1 : 0)) << caller_on;
  }
}

TEST(Threads, CountsArePositive) {
  EXPECT_GE(max_threads(), 1);
  EXPECT_GE(num_procs(), 1);
}

}  // namespace
}  // namespace orvex::runtime
