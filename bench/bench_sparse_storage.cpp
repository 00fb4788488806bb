// Assembly of a large sparse symmetric matrix in the hash matrix and its
// conversion to compressed rows. The matrix has the pattern of a pedigree
// relationship inverse: every animal adds to its own diagonal, its parents'
// diagonals and the animal-parent and sire-dam pairs, so most elements are
// hit several times. The table starts at the default size and grows, or is
// sized up front.
// Usage: bench_sparse_storage [number of distinct elements, default 10000000]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_util.h"
#include "runtime/format.h"
#include "runtime/units.h"
#include "sparse/hash_matrix.h"
#include "sparse/hash_to_ija.h"
#include "sparse/sparse_settings.h"
#include "sparse/storage_conversions.h"

namespace rt = orvex::runtime;
namespace sp = orvex::sparse;

namespace {

using orvex::bench::seconds_since;

void report(const char* what, int64_t n, double secs) {
  rt::write_fmt(rt::kStdoutUnit, "(A,T44,F10.3,A,F10.2,A)", what, secs, " s", static_cast<double>(n) / secs / 1e6,
                " M elements/s");
}

struct Contribution {
  int32_t i;
  int32_t j;
  double v;
};

}  // namespace

int main(int argc, char** argv) {
  const int64_t target = argc > 1 ? std::atoll(argv[1]) : 10000000;
  if (target < 100 || target > 1000000000) {
    rt::write_line(rt::kStdoutUnit, "usage: bench_sparse_storage [number of distinct elements, 100 to 1000000000]");
    return 1;
  }
  // About four distinct upper elements per animal (its diagonal and three pairs).
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(target / 4, 2000000000));
  std::mt19937_64 rng(2024);
  std::vector<Contribution> adds;
  adds.reserve(static_cast<size_t>(n) * 6);
  for (int32_t a = 1; a <= n; ++a) {
    const int32_t s = a > 10 ? 1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(a - 1)) : 0;
    const int32_t d = a > 10 ? 1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(a - 1)) : 0;
    const double w = s && d ? 2.0 : 1.0;
    adds.push_back({a, a, w});
    if (s) {
      adds.push_back({s, s, 0.25 * w});
      adds.push_back({std::min(s, a), std::max(s, a), -0.5 * w});
    }
    if (d) {
      adds.push_back({d, d, 0.25 * w});
      adds.push_back({std::min(d, a), std::max(d, a), -0.5 * w});
    }
    if (s && d && s != d) adds.push_back({std::min(s, d), std::max(s, d), 0.25 * w});
  }
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,I0,A)", "order: ", static_cast<long long>(n),
                ", additions: ", static_cast<long long>(adds.size()), "");

  double checksum = 0.0;
  for (int presized = 0; presized < 2; ++presized) {
    sp::reset_sparse_settings_state();
    sp::sparse_hashm h;
    if (presized) {
      sp::init_hashm(h, n, static_cast<int64_t>(static_cast<double>(target) / 0.7));
    } else {
      sp::init_hashm(h, n);
    }
    auto t0 = std::chrono::steady_clock::now();
    for (const Contribution& c : adds) sp::hashm_add(c.v, c.i, c.j, h);
    const double secs = seconds_since(t0);
    rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,I0)", "distinct elements: ", static_cast<long long>(h.nel),
                  ", slots: ", static_cast<long long>(h.size));
    report(presized ? "sparse_hashm assembly, sized table" : "sparse_hashm assembly, growing table",
           static_cast<int64_t>(adds.size()), secs);

    sp::ija A;
    t0 = std::chrono::steady_clock::now();
    sp::CONVERT_HASH_IJA(A, h);
    report("CONVERT_HASH_IJA", A.nel, seconds_since(t0));
    sp::ija8 A8;
    t0 = std::chrono::steady_clock::now();
    sp::CONVERT_HASH_IJA8(A8, h);
    report("CONVERT_HASH_IJA8", A8.nel, seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    sp::sort_ija_matrix(A);
    report("sort_ija_matrix", A.nel, seconds_since(t0));
    for (size_t k = 0; k < A.a.size(); k += 4096) checksum += A.a[k];
  }
  rt::write_fmt(rt::kStdoutUnit, "(A,G0)", "checksum: ", checksum);
  return 0;
}
