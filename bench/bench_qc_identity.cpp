// Timed driver of the identity kernels: all pairs of animals on random packed
// (and one-byte) genotypes with a few planted duplicates. Prints sizes, pair
// comparisons per second and genotype comparisons per second, and checks
// that every thread count writes the same pair lines.
//
//   bench_qc_identity                 2,000 animals x 50,000 markers
//   bench_qc_identity --full          20,000 animals x 50,000 markers
//   bench_qc_identity --animals N --markers M --threads T
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qc/qc_identity_kernels.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;
namespace qc = orvex::qc;

namespace {

struct Result {
  double seconds = 0.0;
  int64_t pairs = 0;
  std::string lines;
};

template <class T, class Kernel>
Result run(Kernel kernel, const std::vector<T>& store, int64_t rows, int64_t animals, char layout, int threads) {
  const std::string file =
      (std::filesystem::temp_directory_path() / ("bench_qc_identity_" + std::to_string(threads))).string();
  rt::OpenOptions o;
  o.file = file;
  o.status = rt::OpenStatus::replace;
  int unit = -1;
  if (rt::open_first_free_unit(o, unit) != 0) std::exit(2);
  qc::IdentityStore<T> g(store.data(), rows, animals);
  Result r;
  int32_t status = 0;
  const double t0 = rt::wall_time();
  kernel(g, g, layout, 'S', static_cast<double>(0.99f), r.pairs, unit, status, threads);
  r.seconds = rt::wall_time() - t0;
  rt::close_unit(unit);
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  r.lines = s.str();
  std::filesystem::remove(file);
  if (status != 0) std::exit(3);
  return r;
}

void report(const char* what, int64_t animals, int64_t markers, int threads, const Result& r) {
  const double pairs = 0.5 * static_cast<double>(animals) * static_cast<double>(animals - 1);
  rt::write_line(rt::kStdoutUnit, rt::fmt("(A,A,I7,A,I7,A,I3,A,F9.3,A,ES10.3,A,ES10.3,A,I0)", what, " animals", animals,
                            " markers", markers, " threads", threads, " seconds", r.seconds, " pairs/s",
                            pairs / r.seconds, " genotypes/s", pairs * static_cast<double>(markers) / r.seconds,
                            " identical pairs ", r.pairs));
}

}  // namespace

int main(int argc, char** argv) {
  int64_t animals = 2000, markers = 50000;
  int max_threads = rt::max_threads();
  bool run_int8 = true;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--full") {
      animals = 20000;
      run_int8 = false;
    } else if (a == "--animals" && k + 1 < argc) {
      animals = std::atoll(argv[++k]);
    } else if (a == "--markers" && k + 1 < argc) {
      markers = std::atoll(argv[++k]);
    } else if (a == "--threads" && k + 1 < argc) {
      max_threads = std::atoi(argv[++k]);
    } else if (a == "--no-int8") {
      run_int8 = false;
    }
  }
  // Random genotypes with 2 % missing; every 97th animal repeats the one before.
  std::mt19937_64 rng(12345);
  std::vector<int8_t> codes(static_cast<size_t>(markers * animals));
  for (int64_t a = 0; a < animals; ++a)
    for (int64_t k = 0; k < markers; ++k) {
      const uint64_t r = rng() % 100;
      codes[static_cast<size_t>(a * markers + k)] = r < 2 ? 5 : static_cast<int8_t>(r % 3);
    }
  for (int64_t a = 97; a < animals; a += 97)
    std::copy_n(codes.begin() + (a - 1) * markers, markers, codes.begin() + a * markers);
  const int64_t words = (markers + 15) / 16;
  std::vector<uint32_t> packed(static_cast<size_t>(words * animals), 0);
  for (int64_t a = 0; a < animals; ++a)
    for (int64_t k = 0; k < markers; ++k) {
      const int c = codes[static_cast<size_t>(a * markers + k)];
      const uint32_t bits = c == 0 ? 2u : c == 1 ? 3u : c == 2 ? 1u : 0u;
      packed[static_cast<size_t>(a * words + k / 16)] |= bits << (2 * (k % 16));
    }

  std::vector<int> thread_counts;
  if (animals <= 5000) thread_counts.push_back(1);
  if (max_threads > 1 || thread_counts.empty()) thread_counts.push_back(max_threads);
  std::string first_lines;
  bool same = true;
  for (int t : thread_counts) {
    const Result r = run<uint32_t>(qc::QC_CHECK_GENOMIC_IDENTITY_KERNEL_32, packed, words, animals, 'T', t);
    report("pack32", animals, markers, t, r);
    if (first_lines.empty()) first_lines = r.lines;
    same = same && r.lines == first_lines;
  }
  if (run_int8) {
    const int t = max_threads;
    const Result r = run<int8_t>(qc::QC_CHECK_GENOMIC_IDENTITY_KERNEL_INT8, codes, markers, animals, 'T', t);
    report("int8  ", animals, markers, t, r);
    same = same && r.lines == first_lines;
  }
  rt::write_line(rt::kStdoutUnit, same ? "same pair lines for every thread count and storage" : "PAIR LINES DIFFER");
  return same ? 0 : 1;
}
