// The one-pass products with the APY inverse's core by core and core by
// non-core blocks against brute-force sums in long double, and the same bits
// for every team and processor build at each pass width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "genomic/apy_inverse_passes.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/threads.h"

namespace orvex::genomic {
namespace {

struct PassCase {
  int64_t nc, ny;
  int32_t na;
};

// Strips: several with a short last one (700: six of 128 rows, the last of 60;
// 1030: nine, the last of 6), one short strip (50), no core rows and no
// non-core columns; one to six columns of Q (a group of four and a rest).
const PassCase kCases[] = {{700, 301, 4}, {1030, 9, 6}, {50, 37, 1}, {131, 20, 3}, {0, 5, 2}, {9, 0, 3}};

TEST(ApyInversePasses, EqualBruteForceWithTheSameBitsOnAnyTeamAndBuild) {
  EXPECT_EQ(gpy_strip_rows(50), 128);
  EXPECT_EQ(gpy_strip_rows(10000), 320);
  EXPECT_EQ(gpy_strip_rows(100000), 512);
  for (const PassCase& c : kCases) {
    const std::string label = "nc " + std::to_string(c.nc) + " ny " + std::to_string(c.ny);
    std::mt19937_64 gen(static_cast<uint64_t>(c.nc * 7919 + c.ny));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int64_t ldg = c.nc + 3, n = c.nc + c.ny, ld = n + 2;
    std::vector<double> gpy(static_cast<size_t>(ldg * c.ny + 1)), q(static_cast<size_t>(ld * c.na)), p0(q.size());
    for (double& v : gpy) v = u(gen);
    for (double& v : q) v = u(gen);
    for (double& v : p0) v = u(gen);
    const runtime::MatrixRef<const double> view(gpy.data(), c.nc, c.ny, 1, ldg);
    // Gpp's upper triangle holds NaN: it is never read.
    std::vector<double> gpp(static_cast<size_t>(ldg * c.nc + 1), std::nan(""));
    const runtime::MatrixRef<const double> sym(gpp.data(), c.nc, c.nc, 1, ldg);
    for (int64_t j = 0; j < c.nc; ++j)
      for (int64_t i = j; i < c.nc; ++i) gpp[static_cast<size_t>(i + j * ldg)] = u(gen);

    // Brute force: the core rows add Gpy · Q(non-core), the non-core rows are Gpy' · Q(core).
    std::vector<double> want = p0;
    for (int32_t a = 0; a < c.na; ++a) {
      for (int64_t i = 0; i < c.nc; ++i) {
        long double s = p0[static_cast<size_t>(i + a * ld)];
        for (int64_t j = 0; j < c.ny; ++j)
          s += static_cast<long double>(view(i, j)) * q[static_cast<size_t>(c.nc + j + a * ld)];
        want[static_cast<size_t>(i + a * ld)] = static_cast<double>(s);
      }
      for (int64_t j = 0; j < c.ny; ++j) {
        long double s = 0.0L;
        for (int64_t i = 0; i < c.nc; ++i)
          s += static_cast<long double>(view(i, j)) * q[static_cast<size_t>(i + a * ld)];
        want[static_cast<size_t>(c.nc + j + a * ld)] = static_cast<double>(s);
      }
    }

    // Gpp · Q(core), the lower triangle mirrored.
    std::vector<double> want_core = p0;
    for (int32_t a = 0; a < c.na; ++a)
      for (int64_t i = 0; i < c.nc; ++i) {
        long double s = 0.0L;
        for (int64_t k = 0; k < c.nc; ++k)
          s += static_cast<long double>(i >= k ? sym(i, k) : sym(k, i)) * q[static_cast<size_t>(k + a * ld)];
        want_core[static_cast<size_t>(i + a * ld)] = static_cast<double>(s);
      }

    std::map<int64_t, std::vector<double>> first, first_core;  // by width
    const int best = runtime::cpu_builds(runtime::kCpuNever, runtime::kCpuAvx2).best();
    for (const int build : {0, 1, 2}) {
      if (build > best) continue;
      for (const int team : {1, 3, 4})
        for (const int64_t width : {c.ny, int64_t{1}, int64_t{7}, int64_t{64}}) {
          // The narrow passes once (a team would wait at every pass's end).
          if (team > 1 && (width == 1 || width == 7)) continue;
          runtime::thread_state().record_teams = true;
          runtime::thread_state().teams.clear();
          std::vector<double> p = p0, core = p0;
          gpy_products(view, q.data(), p.data(), ld, c.na, width, team, build);
          gpp_product(sym, q.data(), core.data(), ld, c.na, team, build, width);
          const size_t regions = (c.ny > 0 ? 1 : 0) + (c.nc > 0 ? 1 : 0);
          bool ran = runtime::thread_state().teams.size() == regions;
          for (const auto& t : runtime::thread_state().teams) ran = ran && t.team == team;
          runtime::thread_state().record_teams = false;
          const std::string run = label + " build " + std::to_string(build) + " team " + std::to_string(team) +
                                  " width " + std::to_string(width);
          EXPECT_TRUE(ran) << run;
          if (!first_core.count(width)) {
            first_core[width] = core;
            for (size_t k = 0; k < core.size(); ++k)
              ASSERT_NEAR(core[k], want_core[k], 1e-15 * (1.0 + static_cast<double>(c.nc))) << run << " Gpp " << k;
          } else {
            ASSERT_EQ(std::memcmp(core.data(), first_core[width].data(), core.size() * sizeof(double)), 0)
                << run << " Gpp";
          }
          if (!first.count(width)) {
            first[width] = p;
            for (size_t k = 0; k < p.size(); ++k)
              ASSERT_NEAR(p[k], want[k], 1e-15 * (1.0 + static_cast<double>(std::max(c.nc, c.ny))))
                  << run << " " << k;
          } else {
            ASSERT_EQ(std::memcmp(p.data(), first[width].data(), p.size() * sizeof(double)), 0) << run;
          }
        }
    }
  }
}

}  // namespace
}  // namespace orvex::genomic
