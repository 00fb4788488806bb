// Speed of the clean marker file: a "pack32" marker store of generated
// genotypes written as the clean marker file with every marker kept and with
// one marker in ten removed, against a plain write of the same number of
// bytes through the same unit layer (the disk's speed as the program sees it).
// Default 50,000 animals x 50,000 markers (2.5 GB of output per pass).
// Usage: bench_qc_clean [animals markers] [folder]
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "hashing/hash_table.h"
#include "qc/qc_clean_markers.h"
#include "qc/qc_parameters.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;
namespace hs = orvex::hashing;
using namespace orvex::qc;

namespace {

using orvex::bench::seconds_since;

void report(const std::string& what, double bytes, double secs) {
  rt::write_fmt(rt::kStdoutUnit, "(A,T44,F9.3,A,F10.1,A)", what, secs, " s", bytes / 1e6 / secs, " MB/s");
}

// A plain pass: the same line count and length through write_line.
double baseline(const std::string& path, int64_t animals, int64_t line_bytes) {
  rt::OpenOptions o;
  o.file = path;
  o.status = rt::OpenStatus::replace;
  int u = -1;
  if (rt::open_first_free_unit(o, u) != 0) return -1.0;
  std::string line(static_cast<size_t>(line_bytes), '1');
  const auto t0 = std::chrono::steady_clock::now();
  for (int64_t a = 0; a < animals; ++a) rt::write_line(u, line);
  rt::close_unit(u);
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t animals = 50000;
  int64_t markers = 50000;
  std::string folder = std::filesystem::temp_directory_path().string();
  if (argc >= 3) {
    animals = std::atoll(argv[1]);
    markers = std::atoll(argv[2]);
  }
  if (argc >= 4) folder = argv[3];
  const std::string base = folder + "/bench_qc_clean_" + rt::fmt("(I0)", static_cast<int>(::getpid()));

  QC_PARAMETERS p;
  p.nanimal = static_cast<int32_t>(animals);
  p.nmarker = static_cast<int32_t>(markers);
  p.nword = static_cast<int32_t>((markers - 1) / 16 + 1);
  p.marker_storage = "pack32";
  p.genotypes_pack32.resize(static_cast<size_t>(p.nword * animals));
  uint64_t x = 88172645463325252ull;
  for (auto& w : p.genotypes_pack32) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    w = static_cast<int32_t>(x);
  }
  hs::hash_table_init(p.id_table, 3, animals * 2, 4, "mem", false);
  p.id_row.assign(static_cast<size_t>(animals + 1), 0);
  for (int64_t a = 1; a <= animals; ++a) {
    const auto key = hs::pack_string_i4(12, "ANIMAL" + rt::fmt("(I6.6)", static_cast<int>(a)));
    int32_t entry = 0;
    int64_t slot = 0;
    hs::hash_find_or_insert(key, p.id_table, entry, slot);
    p.id_row[static_cast<size_t>(entry)] = slot;
  }
  p.animal_flag.assign(static_cast<size_t>(animals), 0);
  p.clean_snpfile = base + "_clean";
  p.animals_removed_file = base + "_Animals_removed";
  rt::write_line(rt::kStdoutUnit, "animals " + rt::fmt("(I0)", static_cast<int>(animals)) + ", markers " +
                                      rt::fmt("(I0)", static_cast<int>(markers)) + ", folder " + folder);

  std::vector<int32_t> none(static_cast<size_t>(markers), 0);
  std::vector<int32_t> tenth(static_cast<size_t>(markers), 0);
  for (int64_t j = 0; j < markers; j += 10) tenth[static_cast<size_t>(j)] = -1;
  std::vector<int32_t> kept_animals(static_cast<size_t>(animals), 0);

  const double all_bytes = static_cast<double>(animals) * static_cast<double>(12 + 1 + markers + 1);
  ::sync();
  const double base_secs = baseline(base + "_plain", animals, 12 + 1 + markers);
  std::filesystem::remove(base + "_plain");
  report("plain write of the same bytes", all_bytes, base_secs);

  int64_t written = 0;
  std::string detail;
  const int64_t kept = markers - (markers + 9) / 10;
  const double tenth_bytes = static_cast<double>(animals) * static_cast<double>(12 + 1 + kept + 1);
  // Each pass starts with no earlier output and nothing left to write back,
  // so that it pays for its own bytes only.
  auto settle = [&] {
    std::filesystem::remove(p.clean_snpfile);
    std::filesystem::remove(p.animals_removed_file);
    ::sync();
  };
  for (int round = 0; round < 2; ++round) {
    settle();
    auto t0 = std::chrono::steady_clock::now();
    int st = qc_write_clean_markers_text(p, none, kept_animals, 0, -1, written, detail);
    report("clean marker file, all markers kept", all_bytes, seconds_since(t0));
    if (st != 0) rt::write_line(rt::kStdoutUnit, "failed: " + detail);
    settle();
    t0 = std::chrono::steady_clock::now();
    st = qc_write_clean_markers_text(p, tenth, kept_animals, 0, -1, written, detail);
    report("clean marker file, 1 marker in 10 removed", tenth_bytes, seconds_since(t0));
    if (st != 0) rt::write_line(rt::kStdoutUnit, "failed: " + detail);
  }
  std::filesystem::remove(p.clean_snpfile);
  std::filesystem::remove(p.animals_removed_file);
  return 0;
}
