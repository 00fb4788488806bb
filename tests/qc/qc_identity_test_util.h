// Small genotype stores for the identity-kernel tests: codes per animal and
// marker turned into every storage, a brute-force count of the pair lines,
// and one kernel call on a scratch file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qc/qc_genomic.h"
#include "qc_test_support.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace orvex::qc::identity_test {

namespace rt = orvex::runtime;
using Codes = std::vector<std::vector<int>>;  // animal -> marker -> code (0, 1, 2, 5)

// Two-bit codes written out by hand: 0 -> 10, 1 -> 11, 2 -> 01, missing -> 00.
inline std::vector<uint32_t> pack32(const Codes& g, int64_t& words) {
  const int64_t m = g.empty() ? 0 : static_cast<int64_t>(g[0].size());
  // Rounded up: 37 markers need (37 + 15) / 16 = 3 words, and an empty set gives 0 words and an
  // empty store.
  words = (m + 15) / 16;
  std::vector<uint32_t> out(static_cast<size_t>(words * static_cast<int64_t>(g.size())), 0);
  for (size_t a = 0; a < g.size(); ++a)
    for (int64_t k = 0; k < m; ++k) {
      const int c = g[a][static_cast<size_t>(k)];
      const uint32_t bits = c == 0 ? 2u : c == 1 ? 3u : c == 2 ? 1u : 0u;
      // Marker index 17 goes to word 1, shifted by 2 * 1 = 2 bits. Places past the last marker
      // stay 00 and so look like missing calls.
      out[a * static_cast<size_t>(words) + static_cast<size_t>(k / 16)] |= bits << (2 * (k % 16));
    }
  return out;
}
// Joins the words of pack32 two by two, the even one in the low half, so marker index 16 starts at
// bit 32. Three words per animal become two, and the upper half of the second stays zero, the
// pattern for missing.
inline std::vector<uint64_t> pack64(const Codes& g, int64_t& words) {
  int64_t w32 = 0;
  const auto p = pack32(g, w32);
  words = (w32 + 1) / 2;
  std::vector<uint64_t> out(static_cast<size_t>(words) * g.size(), 0);
  for (size_t a = 0; a < g.size(); ++a)
    for (int64_t k = 0; k < w32; ++k)
      out[a * static_cast<size_t>(words) + static_cast<size_t>(k / 2)] |=
          static_cast<uint64_t>(p[a * static_cast<size_t>(w32) + static_cast<size_t>(k)]) << (32 * (k % 2));
  return out;
}
inline std::vector<int8_t> as_int8(const Codes& g) {  // markers x animals
  std::vector<int8_t> out;
  for (const auto& row : g)
    for (int c : row) out.push_back(static_cast<int8_t>(c));
  return out;
}
inline std::vector<double> as_real64(const Codes& g) {  // animals x markers
  const size_t n = g.size(), m = g.empty() ? 0 : g[0].size();
  std::vector<double> out(n * m);
  for (size_t a = 0; a < n; ++a)
    for (size_t k = 0; k < m; ++k) out[a + k * n] = g[a][k];
  return out;
}

// Expected pair lines from a plain count over the codes.
inline std::string brute_force(const Codes& a, const Codes& b, bool within, double threshold) {
  std::string out;
  // Within one set j starts after i, so a pair is taken once and no animal meets itself. Between
  // two sets each animal of a meets each of b.
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = within ? i + 1 : 0; j < b.size(); ++j) {
      int m = 0, c = 0;
      for (size_t k = 0; k < a[i].size(); ++k) {
        const int x = a[i][k], y = b[j][k];
        if (x == 5 || y == 5) continue;
        ++c;
        if (x == y) ++m;
      }
      // Testing c first keeps a pair without a common call from dividing by zero. The comparison
      // is strict: 19 of 20 is not listed at a threshold of 0.95.
      if (c > 0 && static_cast<double>(m) / c > threshold) {
        out += rt::fmt("(4I10,F8.5)", static_cast<int32_t>(i + 1), static_cast<int32_t>(j + 1), m, c,
                       static_cast<double>(m) / c) +
               "\n";
      }
    }
  return out;
}

enum class Kind { pack32, pack64, pack32_v1, int8, real64 };

// The start values -1 and 99 stay visible if a kernel returns without setting the count or the
// status.
struct KernelRun {
  std::string lines;
  int64_t pairs = -1;
  int32_t status = 99;
};

// Collects the pair lines of one kernel through a scratch unit. A layout or mode of 0 picks the
// usual letter for the kind and for within; any other value is passed on as given. With within
// set, b is still converted, but the store of a is used on both sides.
inline KernelRun run_kernel(Kind kind, const Codes& a, const Codes& b, bool within, double threshold, int threads,
                            char layout = 0, char mode = 0) {
  testing::TempDir dir;
  const std::string file = dir.file("pairs");
  rt::OpenOptions o;
  o.file = file;
  o.status = rt::OpenStatus::replace;
  int unit = -1;
  // EXPECT rather than ASSERT, which GoogleTest allows only in functions that return void.
  EXPECT_EQ(rt::open_first_free_unit(o, unit), 0);
  KernelRun r;
  const char md = mode ? mode : (within ? 'S' : 'D');
  const int64_t na = static_cast<int64_t>(a.size()), nb = static_cast<int64_t>(b.size());
  const int64_t m = a.empty() ? 0 : static_cast<int64_t>(a[0].size());
  if (kind == Kind::pack32 || kind == Kind::pack32_v1) {
    int64_t wa = 0, wb = 0;
    const auto pa = pack32(a, wa);
    const auto pb = pack32(b, wb);
    IdentityStore<uint32_t> sa(pa.data(), wa, na), sb(pb.data(), wb, nb);
    if (kind == Kind::pack32) {
      QC_CHECK_GENOMIC_IDENTITY_KERNEL_32(sa, within ? sa : sb, layout ? layout : 'T', md, threshold, r.pairs, unit,
                                          r.status, threads);
    } else {
      QC_CHECK_GENOMIC_IDENTITY_KERNEL_32_V1(sa, within ? sa : sb, layout ? layout : 'T', md, threshold, r.pairs,
                                             unit, r.status, threads);
    }
  } else if (kind == Kind::pack64) {
    int64_t wa = 0, wb = 0;
    const auto pa = pack64(a, wa);
    const auto pb = pack64(b, wb);
    IdentityStore<uint64_t> sa(pa.data(), wa, na), sb(pb.data(), wb, nb);
    QC_CHECK_GENOMIC_IDENTITY_KERNEL_64(sa, within ? sa : sb, layout ? layout : 'T', md, threshold, r.pairs, unit,
                                        r.status, threads);
  } else if (kind == Kind::int8) {
    const auto ga = as_int8(a), gb = as_int8(b);
    const int64_t mb = b.empty() ? 0 : static_cast<int64_t>(b[0].size());
    IdentityStore<int8_t> sa(ga.data(), m, na), sb(gb.data(), mb, nb);
    QC_CHECK_GENOMIC_IDENTITY_KERNEL_INT8(sa, within ? sa : sb, layout ? layout : 'T', md, threshold, r.pairs, unit,
                                          r.status, threads);
  } else {
    const auto ga = as_real64(a), gb = as_real64(b);
    const int64_t mb = b.empty() ? 0 : static_cast<int64_t>(b[0].size());
    // Animals are the first dimension here, as as_real64 lays them out, and the default layout is
    // 'N' where the other kinds use 'T'.
    IdentityStore<double> sa(ga.data(), na, m), sb(gb.data(), nb, mb);
    QC_CHECK_GENOMIC_IDENTITY_KERNEL_REAL64(sa, within ? sa : sb, layout ? layout : 'N', md, threshold, r.pairs,
                                            unit, r.status, threads);
  }
  // The unit is closed before the file is read, so that the text holds all lines written.
  rt::close_unit(unit);
  r.lines = testing::read_file(file);
  return r;
}

inline Codes random_codes(int animals, int markers, uint32_t seed, double missing = 0.05) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Codes g(static_cast<size_t>(animals), std::vector<int>(static_cast<size_t>(markers)));
  // u lies in [0, 1), so missing = 0 gives no missing call at all. A missing call skips the second
  // draw, so another value of missing changes the codes that follow and not just the gaps.
  for (auto& row : g)
    for (int& c : row) c = u(rng) < missing ? 5 : static_cast<int>(rng() % 3);
  return g;
}

// Animals drawn as noisy copies of a few founders, each called genotype
// taken from the animal's founder with probability keep_tenths / 10: pairs
// of one founder's copies agree on about 76 % of their genotypes with the
// defaults.
inline Codes family_codes(int animals, int markers, uint32_t seed, uint32_t keep_tenths = 8,
                          double missing = 0.03) {
  // Founders have no missing calls, so copying from them cannot bring one in. The three seeds give
  // founders, own genotypes and copying draws a generator each.
  const Codes founders = random_codes(6, markers, seed, 0.0);
  Codes g = random_codes(animals, markers, seed + 1, missing);
  std::mt19937 rng(seed + 2);
  for (auto& row : g) {
    const auto& f = founders[rng() % founders.size()];
    // With the defaults a call equals the founder's with probability 0.8 + 0.2 / 3 = 0.867, so two
    // copies agree with 0.867 squared + 2 * 0.067 squared = 0.76. Missing calls stay missing.
    for (size_t k = 0; k < row.size(); ++k)
      if (rng() % 10 < keep_tenths && row[k] != 5) row[k] = f[k];
  }
  return g;
}

inline const Kind kAllKinds[] = {Kind::pack32, Kind::pack64, Kind::pack32_v1, Kind::int8, Kind::real64};
// Widening the float gives about 0.99000001, slightly above the double 0.99, so a pair with 99
// matches of 100 is not listed.
inline const double kDefaultThreshold = static_cast<double>(0.99f);

}  // namespace orvex::qc::identity_test
