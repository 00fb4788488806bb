// Timed driver: tuning of G to A22 (method 2, all animals), the regression of
// G on A22 over all elements and the off-diagonal correlation guard, each next
// to a plain parallel read of G and A22 in the same run (rate ratio: 1 is the
// read's pace), at one thread and at `threads`; then the peak memory. With
// `rounds` above 1 each pass and the read run that many times and the best
// time of each counts (a single pass of 0.1 s on a team swings between runs).
// Usage: bench_grm_tuning [n threads rounds] (default 25000 8 1: two matrices
// of 5 GB).
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench_util.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_regressions.h"
#include "genomic/grm_tuning.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace {

using namespace orvex;
using runtime::write_fmt;

void tuning_bench_fill(sparse::densem& a, sparse::densem& g, int64_t n) {
#pragma omp parallel for schedule(static)
  for (int64_t j = 0; j < n; ++j) {
    bench::SplitMix r{0x5EEDull + static_cast<uint64_t>(j) * 0x9E3779B97F4A7C15ull};
    for (int64_t i = 0; i < n; ++i) {
      const double u = static_cast<double>(r.next() >> 11) * 0x1.0p-53;
      a.a(i, j) = i == j ? 1.0 + 0.1 * u : 0.5 * u;
      g.a(i, j) = 1.2 * a.a(i, j) - 0.05 + 0.02 * (u - 0.5);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t n = argc > 1 ? std::atoll(argv[1]) : 25000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  sparse::densem a, g;
  sparse::init_densem(a, static_cast<int32_t>(n));
  sparse::init_densem(g, static_cast<int32_t>(n));
  tuning_bench_fill(a, g, n);
  genomic::GenotypeStore& store = genomic::genomic_genotype_store();
  store.n_genotyped = static_cast<int32_t>(n);
  store.GenId.resize(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k) store.GenId[static_cast<size_t>(k)] = static_cast<int32_t>(k + 1);
  genomic::genomic_options_state().thrStopCorAG = -2.0;  // the guard reports, never stops, here
  const double bytes = 16.0 * static_cast<double>(n) * static_cast<double>(n);
  for (int team : {1, threads}) {
    runtime::set_run_threads(team);
    double sink = 0;
    const auto read_both = [&] {
      sink += bench::plain_read_sum(g.a.data(), n * n) + bench::plain_read_sum(a.a.data(), n * n);
    };
    double ref = 1e300, tune = 1e300, reg = 1e300, cor = 1e300;
    for (int r = 0; r < rounds; ++r) {
      const double read = bench::seconds(read_both);
      tune = std::min(tune, bench::seconds([&] { genomic::tune_g_to_a22(g, a, 2); }));
      reg = std::min(reg, bench::seconds([&] { genomic::RegGonA(g, a, false); }));
      cor = std::min(cor, bench::seconds([&] { genomic::COR_OFFDIAG(g, a); }));
      const double read2 = bench::seconds(read_both);
      ref = std::min(ref, 0.5 * (read + read2));
    }
    write_fmt(6, "(A,I0,A,I0,A,F8.3,A,F8.2,A)", "order ", n, "  threads ", team, "  plain read of G and A22", ref,
              " s  ", bytes / ref * 1e-9, " GB/s");
    write_fmt(6, "(A,T36,F8.3,A,F7.3)", "  tune_g_to_a22 (method 2)", tune, " s  rate ratio", ref / tune);
    write_fmt(6, "(A,T36,F8.3,A,F7.3)", "  RegGonA", reg, " s  rate ratio", ref / reg);
    write_fmt(6, "(A,T36,F8.3,A,F7.3)", "  COR_OFFDIAG", cor, " s  rate ratio", ref / cor);
    if (sink == 1.2345) write_fmt(6, "(A)", "");
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  write_fmt(6, "(A,F10.1,A,F10.1,A)", "peak memory ", static_cast<double>(ru.ru_maxrss) / 1024.0,
            " MB, of which G and A22 ", bytes / 1048576.0, " MB");
  return 0;
}
