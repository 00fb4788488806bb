// The masked loads and stores of the lane layer: the portable forms on both
// vector widths against a lane-by-lane expectation, and the AVX-512 forms
// (where the processor has them) against the portable ones.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/cpu_dispatch.h"
#include "runtime/lanes.h"

namespace orvex::runtime {
namespace {

using lanes::v4;
using lanes::v8;

TEST(Lanes, MaskedLoadsAndStoresOfTheFirstLanes) {
  const double src[8] = {1.5, -2.0, 3.25, -0.0, 5.0, 6.5, -7.75, 8.0};
  for (int n = 0; n < 8; ++n) {
    v8 v;
    lanes::splat(v, 99.0);
    lanes::load_first(v, src, n);
    std::vector<double> dst(10, -1.0);
    lanes::store_first(dst.data() + 1, v, n);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(v[i], i < n ? src[i] : 0.0) << n << " lane " << i;
      EXPECT_EQ(dst[i + 1], i < n ? src[i] : -1.0) << n << " lane " << i;
    }
    EXPECT_EQ(dst[0], -1.0);
    EXPECT_EQ(dst[9], -1.0);
    if (n < 4) {
      v4 w;
      lanes::splat(w, 99.0);
      lanes::load_first(w, src + 4, n);
      double out[6] = {-1, -1, -1, -1, -1, -1};
      lanes::store_first(out + 1, w, n);
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(w[i], i < n ? src[4 + i] : 0.0) << n << " lane " << i;
        EXPECT_EQ(out[i + 1], i < n ? src[4 + i] : -1.0) << n << " lane " << i;
      }
      EXPECT_EQ(out[5], -1.0);
    }
#if defined(__x86_64__)
    if (cpu_has(kCpuAvx512f)) {
      v8 m;
      lanes::splat(m, 99.0);
      lanes::Avx512::load_first(m, src, n);
      std::vector<double> mdst(10, -1.0);
      lanes::Avx512::store_first(mdst.data() + 1, m, n);
      for (int i = 0; i < 8; ++i) EXPECT_EQ(m[i], v[i]) << n << " lane " << i;
      EXPECT_EQ(mdst, dst) << n;
    }
#endif
  }
}

}  // namespace
}  // namespace orvex::runtime
