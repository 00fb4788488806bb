// Timed driver of the identity kernels: all pairs of animals on random packed
// (and one-byte) genotypes with a few planted duplicates. Prints sizes, pair
// comparisons per second and genotype comparisons per second, and checks
// that every thread count writes the same pair lines.
//
//   bench_qc_identity                 2,000 animals x 50,000 markers
//   bench_qc_identity --full          20,000 animals x 50,000 markers
//   bench_qc_identity --animals N --markers M --threads T
//
// With a marker file written by tools/orvex_simulate it times the block
// candidates against the all-pairs path side by side on the "pack32" store
// (the all-pairs run is skipped with --no-all-pairs), prints candidates per
// animal and checks that both write the same pair lines:
//
//   bench_qc_identity --file DIR/genotypes.txt --threads 8 [--repeat R] [--plink2] [--force-blocks]
//                     [--words-per-block L] [--blocks-only] [--first-animals N] [--max-candidates C]
//                     [--part-keys K] [--blocks-per-group G] [--prefix-order 0|1]
//
// --blocks-only ends the block run without a comparison where the block path
// would give way to all pairs (it prints why); --first-animals N takes only
// the first N animals of the store; --part-keys K searches a block's keys
// in parts of about K keys (a large K: all at once); --blocks-per-group G
// makes the keys of G blocks in one pass over the store; --prefix-order 0
// or 1 has the searched arrays take their positions as stored or in the
// order from the sample (by default: by the herd size).
//
// The packed store is read from DIR/genotypes.txt.pack32 when it is there
// (written on the first run, or by orvex_simulate --pack32 for herds whose
// text would not fit on the disk, in which case the marker file need not
// exist). When DIR/truth.txt lists planted duplicates, each must be among
// the pair lines of the block run.
//
// --plink2 also times plink2 --king-cutoff 0.354 on the same genotypes
// (written once as a PLINK fileset beside the marker file) when it is
// installed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "qc/qc_identity_kernels.h"
#include "runtime/big_alloc.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"

extern char** environ;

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
      (std::filesystem::temp_directory_path() /
       ("bench_qc_identity_" + std::to_string(threads) + "_" + std::to_string(static_cast<long>(getpid()))))
          .string();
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
  rt::write_line(
      rt::kStdoutUnit,
      rt::fmt("(A,A,I7,A,I7,A,I3,A,F9.3,A,ES10.3,A,ES10.3,A,I0)", what, " animals", animals, " markers", markers,
              " threads", threads, " seconds", r.seconds, " pairs/s", pairs / r.seconds, " genotypes/s",
              pairs * static_cast<double>(markers) / r.seconds, " identical pairs ", r.pairs));
}

// A herd's packed store, left unset when it grows (it is filled at once).
using Store = rt::UnsetVector<uint32_t>;

// Pairs of marker-file lines (1-based, lower first) that the generator's
// truth file beside the marker file lists as duplicates; none when there is
// no such file.
std::vector<std::pair<int64_t, int64_t>> planted_duplicates(const std::string& marker_file) {
  std::vector<std::pair<int64_t, int64_t>> out;
  std::ifstream in((std::filesystem::path(marker_file).parent_path() / "truth.txt").string());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string key, id1, id2;
    int64_t l1 = 0, l2 = 0;
    if (w >> key >> id1 >> l1 >> id2 >> l2 && key == "duplicate")
      out.emplace_back(std::min(l1, l2), std::max(l1, l2));
  }
  return out;
}

// Reads a marker file (identifier, blanks, one genotype character per
// marker) into a pack32 store, one column of words per animal.
Store read_marker_file(const std::string& file, int64_t& animals, int64_t& markers, int64_t& words) {
  std::ifstream in(file);
  if (!in) {
    rt::write_line(rt::kStdoutUnit, "cannot open " + file);
    std::exit(2);
  }
  Store packed;
  std::string line;
  animals = 0;
  markers = -1;
  while (std::getline(in, line)) {
    size_t k = line.find(' ');
    while (k < line.size() && line[k] == ' ') ++k;
    if (k >= line.size()) continue;
    const int64_t m = static_cast<int64_t>(line.size() - k);
    if (markers < 0) {
      markers = m;
      words = (markers + 15) / 16;
      // Room for every line at once (lines of equal length): no regrowth, so
      // a 1,000,000-animal store takes its own size and no more.
      const int64_t lines =
          static_cast<int64_t>(std::filesystem::file_size(file)) / static_cast<int64_t>(line.size() + 1) + 1;
      packed.reserve(static_cast<size_t>(lines * words));
    }
    if (m != markers) {
      rt::write_line(rt::kStdoutUnit, "lines of unequal length in " + file);
      std::exit(2);
    }
    packed.resize(packed.size() + static_cast<size_t>(words), 0);
    uint32_t* col = packed.data() + animals * words;
    for (int64_t q = 0; q < markers; ++q) {
      const char c = line[static_cast<size_t>(k + q)];
      const uint32_t bits = c == '0' ? 2u : c == '1' ? 3u : c == '2' ? 1u : 0u;
      col[q / 16] |= bits << (2 * (q % 16));
    }
    ++animals;
  }
  return packed;
}

// Writes the store as a PLINK binary fileset (marker-major .bed, .bim, .fam)
// for the peer: 256 markers at a time, so each animal's words are read once
// a pass.
void write_bed(const std::string& prefix, const Store& packed, int64_t animals, int64_t markers, int64_t words) {
  {
    std::ofstream fam(prefix + ".fam");
    for (int64_t a = 0; a < animals; ++a) fam << "F" << a + 1 << " A" << a + 1 << " 0 0 0 -9\n";
    std::ofstream bim(prefix + ".bim");
    for (int64_t k = 0; k < markers; ++k) bim << "1 m" << k + 1 << " 0 " << k + 1 << " A C\n";
  }
  std::ofstream bed(prefix + ".bed", std::ios::binary);
  const char magic[3] = {0x6c, 0x1b, 0x01};
  bed.write(magic, 3);
  const int64_t row = (animals + 3) / 4;
  constexpr int64_t kWords = 16;
  std::vector<uint8_t> buf(static_cast<size_t>(kWords * 16 * row));
  for (int64_t w0 = 0; w0 < words; w0 += kWords) {
    const int64_t w1 = std::min(words, w0 + kWords);
    std::fill(buf.begin(), buf.end(), uint8_t{0});
    for (int64_t a = 0; a < animals; ++a)
      for (int64_t w = w0; w < w1; ++w) {
        const uint32_t x = packed[static_cast<size_t>(a * words + w)];
        for (int p = 0; p < 16; ++p) {
          // Store codes 10, 11, 01, 00 (0, 1, 2 copies, missing) as PLINK's
          // 00 (first allele twice), 10, 11 and 01 (missing).
          const uint32_t c = (x >> (2 * p)) & 3u;
          const uint8_t b = c == 2 ? 0 : c == 3 ? 2 : c == 1 ? 3 : 1;
          buf[static_cast<size_t>(((w - w0) * 16 + p) * row + a / 4)] |= static_cast<uint8_t>(b << (2 * (a % 4)));
        }
      }
    const int64_t nm = std::min(markers, w1 * 16) - w0 * 16;
    bed.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(nm * row));
  }
}

// Runs plink2 --king-cutoff on the fileset; the wall seconds, or -1.
double run_plink2(const std::string& prefix, int threads) {
  const std::string exe = "/usr/bin/plink2";
  if (!std::filesystem::exists(exe)) return -1.0;
  std::vector<std::string> args = {
      exe,     "--bfile",       prefix, "--king-cutoff", "0.354", "--threads", std::to_string(threads),
      "--out", prefix + "_king"};
  return orvex::bench::timed_peer_run(std::move(args));
}

int herd_run(const std::string& file, int threads, int repeat, bool all_pairs, double threshold, bool plink,
             bool force, bool blocks_only, int words_per_block, int64_t first_animals, int64_t max_candidates,
             int64_t part_keys, int64_t blocks_per_group, int prefix_order) {
  int64_t animals = 0, markers = 0, words = 0;
  const double t0 = rt::wall_time();
  // The packed store is kept beside the marker file for later runs.
  const std::string cache = file + ".pack32";
  Store packed;
  if (const int fd = ::open(cache.c_str(), O_RDONLY); fd >= 0) {
    // Read in pieces, each dropped from the page cache once copied: a
    // 12.5 GB store then never needs its size twice in memory.
    int64_t head[3] = {0, 0, 0};
    bool ok = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && head[0] > 0 &&
              head[1] > 0 && head[2] == (head[1] + 15) / 16;
    if (ok) {
      animals = first_animals > 0 ? std::min(first_animals, head[0]) : head[0];
      markers = head[1];
      words = head[2];
      packed.resize(static_cast<size_t>(animals * words));
      const int64_t bytes = animals * words * 4;
      constexpr int64_t kPiece = int64_t{64} << 20;
      for (int64_t at = 0; at < bytes && ok; at += kPiece) {
        const int64_t n = std::min(kPiece, bytes - at);
        ok = ::pread(fd, reinterpret_cast<char*>(packed.data()) + at, static_cast<size_t>(n),
                     static_cast<off_t>(sizeof head + at)) == static_cast<ssize_t>(n);
        ::posix_fadvise(fd, static_cast<off_t>(sizeof head + at), static_cast<off_t>(n), POSIX_FADV_DONTNEED);
      }
    }
    ::close(fd);
    if (!ok) packed.clear();
  }
  if (packed.empty()) {
    packed = read_marker_file(file, animals, markers, words);
    std::ofstream c(cache, std::ios::binary);
    const int64_t head[3] = {animals, markers, words};
    c.write(reinterpret_cast<const char*>(head), sizeof head);
    c.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size() * 4));
  }
  rt::write_line(rt::kStdoutUnit, rt::fmt("(A,I0,A,I0,A,F8.1,A)", "herd: ", animals, " animals x ", markers,
                                          " markers read in ", rt::wall_time() - t0, " s"));
  std::string prefix;
  if (plink) {
    prefix = file + ".plink";
    if (!std::filesystem::exists(prefix + ".bed")) write_bed(prefix, packed, animals, markers, words);
  }
  bool same = true;
  auto dups = planted_duplicates(file);
  std::erase_if(dups, [&](const std::pair<int64_t, int64_t>& d) { return d.second > animals; });
  for (int r = 0; r < repeat; ++r) {
    if (plink) {
      const double secs = run_plink2(prefix, threads);
      rt::write_line(rt::kStdoutUnit,
                     secs < 0 ? std::string("plink2 --king-cutoff 0.354: not run")
                              : rt::fmt("(A,I3,A,F9.2)", "plink2 king threads", threads, " seconds", secs));
    }
    std::string block_lines;
    for (int pass = 0; pass < (all_pairs ? 2 : 1); ++pass) {
      qc::reset_qc_identity_state();
      qc::qc_identity_state().method = pass == 1     ? qc::IdentityMethod::all_pairs
                                       : blocks_only ? qc::IdentityMethod::blocks_only
                                       : force       ? qc::IdentityMethod::blocks
                                                     : qc::IdentityMethod::automatic;
      qc::qc_identity_state().words_per_block = words_per_block;
      qc::qc_identity_state().max_candidates = max_candidates;
      if (part_keys > 0) qc::qc_identity_state().part_keys = part_keys;
      qc::qc_identity_state().blocks_per_group = blocks_per_group;
      qc::qc_identity_state().query_prefix_order = prefix_order;
      const std::string fname =
          (std::filesystem::temp_directory_path() /
           ("bench_qc_identity_herd_" + std::to_string(pass) + "_" + std::to_string(static_cast<long>(getpid()))))
              .string();
      rt::OpenOptions o;
      o.file = fname;
      o.status = rt::OpenStatus::replace;
      int unit = -1;
      if (rt::open_first_free_unit(o, unit) != 0) std::exit(2);
      qc::IdentityStore<uint32_t> g(packed.data(), words, animals);
      int64_t npairs = 0;
      int32_t status = 0;
      const double s0 = rt::wall_time();
      const std::clock_t c0 = std::clock();
      qc::QC_CHECK_GENOMIC_IDENTITY_KERNEL_32(g, g, 'T', 'S', threshold, npairs, unit, status, threads);
      const double secs = rt::wall_time() - s0;
      const double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
      rt::close_unit(unit);
      std::ifstream in(fname);
      std::stringstream ss;
      ss << in.rdbuf();
      std::filesystem::remove(fname);
      const qc::QcIdentityState& st = qc::qc_identity_state();
      if (pass == 0) {
        block_lines = ss.str();
        rt::write_line(
            rt::kStdoutUnit,
            rt::fmt("(A,I3,A,F9.2,A,F9.2,A,I0,A,I0,A,F10.4,A,I0)", "blocks    threads", threads, " seconds", secs,
                    " cpu seconds", cpu, " pairs ", npairs, " blocks ", st.last_blocks, " candidates/animal ",
                    static_cast<double>(st.last_candidates) / static_cast<double>(animals), " direct pairs ",
                    st.last_direct_pairs));
        rt::write_line(
            rt::kStdoutUnit,
            rt::fmt("(A,I0,A,I0,A,I0)", "  animals ", animals, "  direct pairs kept by the sieve ",
                    st.last_direct_full, "  pairs compared in full ", st.last_candidates + st.last_direct_full));
        rt::write_line(rt::kStdoutUnit,
                       rt::fmt("(A,I0,A,I0,A,I0,A,F8.2)", "  poorly called animals searching ",
                               st.last_query_animals, "  kept direct ", st.last_query_direct_animals, "  searches ",
                               st.last_queries, "  seconds", st.last_query_seconds));
        rt::write_line(rt::kStdoutUnit,
                       rt::fmt("(A,F10.1,A,I0,A,I0)", "  ranges visited per search",
                               static_cast<double>(st.last_query_visits) /
                                   static_cast<double>(std::max<int64_t>(st.last_queries, 1)),
                               "  animals found ", st.last_query_hits, "  distinct pairs ", st.last_query_pairs));
        rt::write_line(rt::kStdoutUnit, rt::fmt("(A,3F8.2)", "  seconds: layout and animals, keys, comparisons",
                                                st.last_seconds[0], st.last_seconds[1], st.last_seconds[2]));
        rt::write_line(rt::kStdoutUnit, rt::fmt("(A,I0,A,ES10.3)", "  words per block ", st.last_words_per_block,
                                                "  sample pairs agreeing on a block ", st.last_agreement));
        rt::write_line(rt::kStdoutUnit,
                       rt::fmt("(A,2F8.2)", "  thread cpu seconds: making keys, finding repeated keys",
                               st.last_key_cpu[0], st.last_key_cpu[1]));
        rt::write_line(rt::kStdoutUnit,
                       rt::fmt("(A,2F8.2)", "  thread cpu seconds: comparing candidates, direct pairs",
                               st.last_compare_cpu[0], st.last_compare_cpu[1]));
        rt::write_line(rt::kStdoutUnit, rt::fmt("(A,I0,A,F8.2,A,I0)", "  block tries ", st.last_block_tries,
                                                "  seconds of tries given up ", st.last_retry_seconds,
                                                "  candidates ", st.last_candidates));
        rt::write_line(
            rt::kStdoutUnit,
            rt::fmt("(A,F10.1,A,F10.2,A,I0,A,I0)", "  keys per animal",
                    static_cast<double>(st.last_keys) / static_cast<double>(animals), "  repeated keys per animal",
                    static_cast<double>(st.last_key_survivors) / static_cast<double>(animals), "  longest key run ",
                    st.last_longest_run, "  parts per block ", int64_t{1} << st.last_part_bits));
        if (!st.last_used_blocks)
          rt::write_line(rt::kStdoutUnit,
                         std::string("  (the block path gave way to all pairs: ") + st.last_fallback + ")");
        if (r == 0 && !dups.empty()) {
          // Every planted duplicate must be among the pair lines.
          int64_t reported = 0;
          for (const auto& [i, j] : dups)
            reported += ("\n" + block_lines).find("\n" + rt::fmt("(2I10)", i, j)) != std::string::npos;
          rt::write_line(rt::kStdoutUnit, rt::fmt("(A,I0,A,I0)", "planted duplicates (truth.txt) reported: ",
                                                  reported, " of ", static_cast<int64_t>(dups.size())));
          same = same && reported == static_cast<int64_t>(dups.size());
        }
      } else {
        rt::write_line(rt::kStdoutUnit, rt::fmt("(A,I3,A,F9.2,A,F9.2,A,I0)", "all pairs threads", threads,
                                                " seconds", secs, " cpu seconds", cpu, " pairs ", npairs));
        same = same && ss.str() == block_lines;
      }
      if (status != 0) std::exit(3);
    }
  }
  qc::reset_qc_identity_state();
  if (all_pairs) rt::write_line(rt::kStdoutUnit, same ? "same pair lines from both paths" : "PAIR LINES DIFFER");
  else if (!same) rt::write_line(rt::kStdoutUnit, "PLANTED DUPLICATES MISSING");
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  {
    std::string file;
    int threads = rt::max_threads(), repeat = 1;
    bool all_pairs = true, plink = false, force = false, blocks_only = false;
    int64_t first_animals = 0, max_candidates = 0, part_keys = 0, blocks_per_group = 0;
    int words_per_block = 0, prefix_order = -1;
    double threshold = static_cast<double>(0.99f);
    for (int k = 1; k < argc; ++k) {
      const std::string a = argv[k];
      if (a == "--file" && k + 1 < argc) file = argv[++k];
      if (a == "--threads" && k + 1 < argc) threads = std::atoi(argv[k + 1]);
      if (a == "--repeat" && k + 1 < argc) repeat = std::atoi(argv[k + 1]);
      if (a == "--threshold" && k + 1 < argc)
        threshold = static_cast<double>(static_cast<float>(std::atof(argv[k + 1])));
      if (a == "--no-all-pairs") all_pairs = false;
      if (a == "--plink2") plink = true;
      if (a == "--force-blocks") force = true;
      if (a == "--blocks-only") blocks_only = true;
      if (a == "--first-animals" && k + 1 < argc) first_animals = std::atoll(argv[k + 1]);
      if (a == "--max-candidates" && k + 1 < argc) max_candidates = std::atoll(argv[k + 1]);
      if (a == "--part-keys" && k + 1 < argc) part_keys = std::atoll(argv[k + 1]);
      if (a == "--blocks-per-group" && k + 1 < argc) blocks_per_group = std::atoll(argv[k + 1]);
      if (a == "--words-per-block" && k + 1 < argc) words_per_block = std::atoi(argv[k + 1]);
      if (a == "--prefix-order" && k + 1 < argc) prefix_order = std::atoi(argv[k + 1]);
    }
    if (!file.empty())
      return herd_run(file, threads, repeat, all_pairs, threshold, plink, force, blocks_only, words_per_block,
                      first_animals, max_candidates, part_keys, blocks_per_group, prefix_order);
  }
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
  rt::write_line(rt::kStdoutUnit,
                 same ? "same pair lines for every thread count and storage" : "PAIR LINES DIFFER");
  return same ? 0 : 1;
}
