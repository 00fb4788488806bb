// Cost per draw of the library's uniforms, normals and gamma variates of shape
// 2.5, next to std::mt19937_64 with the standard distributions in the same run.
// Usage: bench_random [uniforms and normals, default 100000000] [gammas, default 10000000]
//        bench_random --stream   writes 32-bit words to standard output for
//                                dieharder -g 200 (each word is the top 16 bits
//                                of two consecutive integers of the generator)
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench_util.h"
#include "runtime/units.h"
#include "stats/random_generator.h"
#include "stats/random_variates.h"

namespace rt = orvex::runtime;
namespace st = orvex::stats;

namespace {

using orvex::bench::seconds_since;

template <class F>
double ns_per_draw(int64_t n, F&& draw, double& sink) {
  const auto t0 = std::chrono::steady_clock::now();
  double sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += draw();
  const double s = seconds_since(t0);
  sink += sum;
  return s * 1e9 / static_cast<double>(n);
}

void report(const char* what, double ours, double peer, double goal) {
  rt::write_fmt(6, "(A,T24,F9.2,A,F9.2,A,F7.2,A,F5.2)", what, ours, " ns   std:", peer, " ns   ratio", ours / peer,
                "   goal <=", goal);
}

int stream_words() {
  std::vector<uint32_t> buf(1 << 16);
  for (;;) {
    for (auto& w : buf) {
      const uint32_t hi = static_cast<uint32_t>(st::rng_next_integer()) >> 15;
      const uint32_t lo = static_cast<uint32_t>(st::rng_next_integer()) >> 15;
      w = (hi << 16) | (lo & 0xffffu);
    }
    const char* p = reinterpret_cast<const char*>(buf.data());
    size_t left = buf.size() * sizeof(uint32_t);
    while (left > 0) {
      const ssize_t k = ::write(1, p, left);
      if (k <= 0) return 0;  // the reader has had enough
      p += k;
      left -= static_cast<size_t>(k);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--stream") == 0) return stream_words();
  const int64_t n = argc > 1 ? std::atoll(argv[1]) : 100000000;
  const int64_t ng = argc > 2 ? std::atoll(argv[2]) : 10000000;
  rt::write_fmt(6, "(A,I12,A,I12)", "uniforms and normals:", n, "   gammas:", ng);
  double sink = 0;
  std::mt19937_64 mt(12345);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  std::normal_distribution<float> nor(0.0f, 1.0f);
  std::gamma_distribution<float> gam(2.5f, 1.0f);

  const double ou = ns_per_draw(
      n, [] { return st::random_uniform01(); }, sink);
  const double pu = ns_per_draw(
      n, [&] { return uni(mt); }, sink);
  report("uniform", ou, pu, 2.0);
  const double on = ns_per_draw(
      n, [] { return st::random_std_normal(); }, sink);
  const double pn = ns_per_draw(
      n, [&] { return nor(mt); }, sink);
  report("normal", on, pn, 1.5);
  const double og = ns_per_draw(
      ng, [] { return st::random_std_gamma(2.5f); }, sink);
  const double pg = ns_per_draw(
      ng, [&] { return gam(mt); }, sink);
  report("gamma, shape 2.5", og, pg, 1.5);
  rt::write_fmt(6, "(A,ES14.6)", "checksum", sink);
  return 0;
}
