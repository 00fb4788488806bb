// Random packed genotypes for the benchmarks of the packed kernels and the
// APY road (one column of 32-bit words per animal, sixteen 2-bit slots a
// word), and plink1.9 --freq on the same genotypes written as a .bed set.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "genotypes/packed_code.h"
#include "runtime/format.h"
#include "runtime/matrix_ref.h"
#include "runtime/units.h"

namespace orvex::bench {

// Every slot called (codes 01, 10, 11) but about one in 64 words with one
// missing slot; the slots after the last marker 00. The same seed gives the
// same store on any team.
inline runtime::Matrix<int32_t> random_packed_store(int64_t n_markers, int64_t n_animals, uint64_t seed) {
  const int64_t nw = (n_markers - 1) / 16 + 1;
  runtime::Matrix<int32_t> Mp(nw, n_animals);
  const int64_t tail = n_markers - (nw - 1) * 16;
  const uint32_t last_mask = tail >= 16 ? ~0u : (1u << (2 * tail)) - 1u;
#pragma omp parallel for schedule(static)
  for (int64_t a = 0; a < n_animals; ++a) {
    SplitMix g{seed + static_cast<uint64_t>(a) * 0x632BE59BD9B4E019ull};
    for (int64_t w = 0; w < nw; w += 2) {
      const uint64_t x = g.next(), y = g.next();
      for (int h = 0; h < 2 && w + h < nw; ++h) {
        uint32_t v = static_cast<uint32_t>(x >> (32 * h));
        v |= ~(v | (v >> 1)) & genotypes::kEven32;  // 00 becomes 01
        const uint32_t m = static_cast<uint32_t>(y >> (32 * h));
        if ((m & 0x3F) == 0) v &= ~(3u << (2 * ((m >> 6) & 15)));
        if (w + h == nw - 1) v &= last_mask;
        Mp(w + h, a) = static_cast<int32_t>(v);
      }
    }
  }
  return Mp;
}

// plink1.9 --freq on the .bed set `prefix` on `team` threads, best of
// `rounds`, printed beside our `ours` seconds; the set and plink's files are
// removed afterwards.
inline void plink_freq_beside(const std::string& prefix, int team, int rounds, double ours) {
  const std::string exe = "/usr/bin/plink1.9";
  double best = 1e300;
  for (int r = 0; r < rounds && std::filesystem::exists(exe); ++r) {
    const double s = timed_peer_run({exe, "--bfile", prefix, "--freq", "--keep-allele-order", "--allow-no-sex",
                                     "--threads", std::to_string(team), "--out", prefix + "_freq"});
    if (s < 0) break;
    best = std::min(best, s);
  }
  if (best < 1e300)
    runtime::write_fmt(runtime::kStdoutUnit, "(A,F9.3,A,F8.2,A)", "  plink1.9 --freq", best, " s   plink / ours",
                       best / ours, "x");
  else runtime::write_fmt(runtime::kStdoutUnit, "(A)", "  plink1.9 --freq did not run");
  for (const char* ext : {".bed", ".bim", ".fam", "_freq.frq", "_freq.log", "_freq.nosex"})
    std::filesystem::remove(prefix + ext);
}

}  // namespace orvex::bench
