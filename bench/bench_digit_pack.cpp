// Pace of the one-shape line kernel (identifier field, blank, digits, line
// end checked and packed in one pass) in each processor build, on marker
// lines held in a buffer of the size the one-shape pass reads at a time,
// side by side with a plain copy of the same bytes (the pace of reading them).
// Usage: bench_digit_pack [markers] [lines] [rounds]
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genotypes/digit_pack.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;
namespace gt = orvex::genotypes;

int main(int argc, char** argv) {
  const int64_t n = argc > 1 ? std::atol(argv[1]) : 50000;
  const int64_t lines = argc > 2 ? std::atol(argv[2]) : 20;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 200;
  const int32_t q = 12;
  const int32_t p = 10;
  const int64_t record = q + n + 1;
  std::mt19937 rng(1);
  std::string text;
  for (int64_t i = 0; i < lines; ++i) {
    std::string id = "ANIMAL" + std::to_string(100000 + i);
    id.resize(q - 1, ' ');
    text += id + ' ';
    for (int64_t m = 0; m < n; ++m) text += "0125"[rng() % 4];
    text += '\n';
  }
  const int64_t words = (n + 15) / 16;
  std::vector<uint32_t> store(static_cast<size_t>(words * lines));
  std::vector<char> ids(static_cast<size_t>(p * lines));
  std::vector<char> copy(text.size());
  const double bytes = static_cast<double>(record * lines) * rounds;
  rt::write_fmt(rt::kStdoutUnit, "(A,I8,A,I6,A,I6,A)", "markers", n, "  lines", lines, "  rounds", rounds, "");
  for (int r = 0; r < 3; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < rounds; ++k) {
      std::memcpy(copy.data(), text.data(), text.size());
      asm volatile("" : : "r"(copy.data()) : "memory");
    }
    const double c = orvex::bench::seconds_since(t0);
    rt::write_fmt(rt::kStdoutUnit, "(A,F10.2,A)", "copy              ", bytes / c / 1e9, " GB/s");
    for (int build = 0; build <= 2; ++build) {
      rt::cpu_state().build_cap = build;
      if (gt::digit_pack_build() != build) continue;
      t0 = std::chrono::steady_clock::now();
      for (int k = 0; k < rounds; ++k) {
        const gt::ShapeFault f =
            gt::pack_shaped_lines(text.data(), lines, q, n, false, p, store.data(), words, ids.data());
        if (f.line >= 0) return 1;
      }
      const double s = orvex::bench::seconds_since(t0);
      rt::write_fmt(rt::kStdoutUnit, "(A,I1,A,F10.2,A)", "one-shape build ", build, "  ", bytes / s / 1e9, " GB/s");
    }
    rt::reset_cpu_state();
  }
  return 0;
}
