// The genomic library's genotype reading of a SNP text file, side by side
// with the page-cache limit, on 1, 2 and 8 threads (alternating, best of R):
//  1. A animals by M markers checked and packed in APY order (core animals,
//     every third line, first), against threads reading byte ranges of the
//     same file into buffers and counting its line ends;
//  2. B animals by M markers read into doubles (one row per animal, then
//     markers in rows), against the same threads writing every element of a
//     store of that size (first touch, as the reading's store is).
// The files are written once into DIR (about A·(M + 10) and B·(M + 10) bytes)
// and read once before the timing so that the page cache holds them.
// Usage: bench_genotype_reading DIR [--animals A] [--real-animals B]
//        [--markers M] [--threads "1 2 8"] [--repeat R] [--only packed|doubles]
// (--only runs one of the two parts and writes only its file).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_page_cache_read.h"
#include "bench_util.h"
#include "genomic/apy_structure.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_reading.h"
#include "genomic/genotype_store.h"
#include "genomic/snp_file_checks.h"
#include "runtime/big_alloc.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;
namespace g = orvex::genomic;
using orvex::bench::parallel_read;
using orvex::bench::seconds_since;

namespace {

constexpr int kSnpUnit = 5555;
constexpr int kReport = 0;  // standard error: the reading's own lines go to standard output

void line(const std::string& text) { rt::write_line(kReport, text); }

// A store of `entries` doubles made and written whole by the team.
double parallel_write(int64_t entries, int threads) {
  const auto t0 = std::chrono::steady_clock::now();
  rt::ZeroedVector<double> v;
  v.resize(static_cast<size_t>(entries));
  double* p = v.data();
#pragma omp parallel for num_threads(threads) schedule(static)
  for (int64_t i = 0; i < entries; ++i) p[i] = static_cast<double>(i & 3);
  const double s = seconds_since(t0);
  if (p[entries / 2] < 0) line("?");
  return s;
}

// Writes `animals` lines of identifiers and `markers` genotypes (2 % missing).
void write_snp_file(const std::string& file, int64_t animals, int32_t markers) {
  const int64_t record = 10 + markers + 1;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, animals * record) != 0) {
    line("cannot write " + file);
    std::exit(1);
  }
  const int64_t per_block = std::max<int64_t>(1, (int64_t{64} << 20) / record);
  const int64_t blocks = (animals - 1) / per_block + 1;
#pragma omp parallel for schedule(dynamic, 1)
  for (int64_t b = 0; b < blocks; ++b) {
    const int64_t a0 = b * per_block;
    const int64_t a1 = std::min(animals, a0 + per_block);
    std::string text(static_cast<size_t>((a1 - a0) * record), ' ');
    orvex::bench::SplitMix rng{static_cast<uint64_t>(b) * 7919 + 90};
    for (int64_t a = a0; a < a1; ++a) {
      char* r = text.data() + (a - a0) * record;
      const std::string id = "A" + std::to_string(a + 1);
      std::memcpy(r, id.data(), std::min<size_t>(id.size(), 9));
      for (int32_t k = 0; k < markers; ++k) {
        const uint64_t x = rng.next() % 100;
        r[10 + k] = x < 2 ? '5' : static_cast<char>('0' + x % 3);
      }
      r[record - 1] = '\n';
    }
    if (::pwrite(fd, text.data(), text.size(), a0 * record) != static_cast<ssize_t>(text.size())) std::exit(1);
  }
  ::close(fd);
}

void prepare(const std::string& file, int32_t animals, bool packed, bool transposed) {
  g::reset_genomic_options_state();
  g::reset_genomic_genotype_store();
  g::reset_genomic_apy_state();
  g::GenomicOptions& o = g::genomic_options_state();
  o.snp_file = file;
  o.transpose_markers = transposed;
  o.verify_parentage = 0;  // the bare reading: no two-bit copy for the parentage check
  g::genomic_genotype_store().n_genotyped = animals;
  if (packed) {
    o.use_apy = true;
    g::apy_structure& apy = g::genomic_apy_state();
    apy.method = 2;
    apy.nGen = animals;
    std::vector<int32_t> perm(static_cast<size_t>(animals));
    const int32_t core = (animals + 2) / 3;
    int32_t c = 0, y = core;
    for (int32_t i = 0; i < animals; ++i) perm[static_cast<size_t>(i)] = i % 3 == 0 ? ++c : ++y;
    apy.perm = std::move(perm);
  }
  rt::close_unit(kSnpUnit);
  rt::open_unit(kSnpUnit, rt::OpenOptions::old_for_reading(file));
}

double timed_read(int threads) {
  const auto t0 = std::chrono::steady_clock::now();
  int32_t n = 0, column = 0, width = 0;
  g::SnpReadLayouts layouts;
  g::read_genotypes_to_real(kSnpUnit, n, column, width, layouts, threads);
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    line(
        "usage: bench_genotype_reading DIR [--animals A] [--real-animals B] [--markers M] [--threads \"1 2 8\"] "
        "[--repeat R] [--only packed|doubles]");
    return 1;
  }
  const std::string dir = std::filesystem::absolute(argv[1]).string();
  int32_t animals = 100000, real_animals = 20000, markers = 50000;
  std::vector<int> threads = {1, 2, 8};
  int repeat = 2;
  std::string only;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--animals") animals = std::atoi(argv[i + 1]);
    if (a == "--real-animals") real_animals = std::atoi(argv[i + 1]);
    if (a == "--markers") markers = std::atoi(argv[i + 1]);
    if (a == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--only") only = argv[i + 1];
    if (a == "--threads") {
      threads.clear();
      std::istringstream in(argv[i + 1]);
      for (int t; in >> t;) threads.push_back(t);
    }
  }
  std::filesystem::create_directories(dir);
  // The reading's own lines are not part of the report.
  rt::open_unit(rt::kStdoutUnit, rt::OpenOptions{"/dev/null"});
  const std::string packed_file = dir + "/snp_" + std::to_string(animals) + "x" + std::to_string(markers) + ".txt";
  const std::string real_file =
      dir + "/snp_" + std::to_string(real_animals) + "x" + std::to_string(markers) + ".txt";
  const bool run_packed = only != "doubles";
  const bool run_doubles = only != "packed";
  for (const auto& [file, n] : {std::pair{packed_file, animals}, std::pair{real_file, real_animals}}) {
    if ((file == packed_file ? !run_packed : !run_doubles)) continue;
    if (!std::filesystem::exists(file) ||
        std::filesystem::file_size(file) != static_cast<uintmax_t>(n) * (10 + markers + 1)) {
      write_snp_file(file, n, markers);
    }
  }
  int64_t lines = 0;
  if (run_packed) parallel_read(packed_file, 8, lines);  // into the page cache
  if (run_doubles) parallel_read(real_file, 8, lines);

  if (run_packed) {
    line(rt::fmt("(A,I0,A,I0,A,F0.2,A)", "checked and packed in APY order: ", animals, " x ", markers, " (",
                 static_cast<double>(std::filesystem::file_size(packed_file)) / 1e9, " GB)"));
    line("threads  parallel read  check alone  check+packed read   ratio  (best of " + std::to_string(repeat) +
         ")");
    for (int t : threads) {
      double best_read = 1e30, best = 1e30, best_check = 1e30;
      for (int r = 0; r < repeat; ++r) {
        best_read = std::min(best_read, parallel_read(packed_file, t, lines));
        prepare(packed_file, animals, true, false);
        {
          const auto t0 = std::chrono::steady_clock::now();
          int32_t n = 0, column = 0, width = 0;
          g::check_snp_file_lines(kSnpUnit, n, &column, &width, std::nullopt, std::nullopt, t);
          best_check = std::min(best_check, seconds_since(t0));
        }
        best = std::min(best, timed_read(t));
        g::reset_genomic_apy_state();
      }
      line(rt::fmt("(I7,F15.3,F13.3,F19.3,F8.2)", t, best_read, best_check, best, best / best_read));
    }
  }
  if (!run_doubles) return 0;

  const int64_t entries = static_cast<int64_t>(real_animals) * markers;
  line(rt::fmt("(A,I0,A,I0,A,F0.2,A)", "read into doubles: ", real_animals, " x ", markers, " (",
               static_cast<double>(entries) * 8.0 / 1e9, " GB store)"));
  line("threads  parallel write   rows   rate  markers in rows   rate  (rate: parallel write time / read time)");
  for (int t : threads) {
    double best_write = 1e30, best_rows = 1e30, best_cols = 1e30;
    for (int r = 0; r < repeat; ++r) {
      best_write = std::min(best_write, parallel_write(entries, t));
      prepare(real_file, real_animals, false, false);
      best_rows = std::min(best_rows, timed_read(t));
      g::reset_genomic_genotype_store();
      prepare(real_file, real_animals, false, true);
      best_cols = std::min(best_cols, timed_read(t));
      g::reset_genomic_genotype_store();
    }
    line(rt::fmt("(I7,F16.3,F7.3,F7.2,F17.3,F7.2)", t, best_write, best_rows, best_write / best_rows, best_cols,
                 best_write / best_cols));
  }
  return 0;
}
