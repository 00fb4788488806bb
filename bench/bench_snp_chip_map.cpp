// Timed driver: the SNP map reader with chip columns over a generated map,
// next to read_line_words alone splitting the same file (twice, as the
// reader reads it twice; the tables' time, taken by a build on a copy of the
// filled object, is left out of the reader's); the pair and triple tables,
// built again in place and built on a fresh store, next to a plain count of
// the same pairs and triples over a byte matrix of chip flags; and the reader
// with the tables it builds next to both references together.
// Processor seconds of this thread, alternating, best of three.
// Usage: bench_snp_chip_map [chips] [snps]   (default 10 100000)
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/genomic_options.h"
#include "genomic/snp_chip_map.h"
#include "hashing/db_hash.h"
#include "model/text_words.h"
#include "model/word_list.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace {

using namespace orvex;
namespace rt = orvex::runtime;

template <class F>
double cpu(F f) {
  const double t0 = bench::thread_seconds();
  f();
  return bench::thread_seconds() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t nc = argc > 1 ? std::atoi(argv[1]) : 10;
  const int32_t ns = argc > 2 ? std::atoi(argv[2]) : 100000;
  if (nc < 1 || nc > 100 || ns < 1) return 1;
  bench::SplitMix rng{11};
  std::vector<int32_t> next(static_cast<size_t>(nc), 0);
  std::vector<uint8_t> flags(static_cast<size_t>(ns) * static_cast<size_t>(nc), 0);
  std::string text = "SNP_ID CHR POS";
  for (int32_t k = 1; k <= nc; ++k) text += " CHIP" + std::to_string(k);
  text += "\n";
  for (int32_t i = 0; i < ns; ++i) {
    text += "snp_" + std::to_string(i + 1) + " " + std::to_string(1 + i * 29 / ns) + " " + std::to_string(1000 + i);
    for (int32_t k = 0; k < nc; ++k) {
      const bool on = rng.next() % 4 != 0;
      flags[static_cast<size_t>(i) * static_cast<size_t>(nc) + static_cast<size_t>(k)] = on ? 1 : 0;
      text += " " + std::to_string(on ? ++next[static_cast<size_t>(k)] : 0);
    }
    text += "\n";
  }
  const std::string file = "bench_snp_chip_map.txt";
  {
    rt::OpenOptions o;
    o.file = file;
    o.status = rt::OpenStatus::replace;
    rt::open_unit(90, o);
    rt::write_line(90, std::string_view(text).substr(0, text.size() - 1));
    rt::close_unit(90);
  }
  hashing::select_db_hash_function("new");
  genomic::genomic_options_state().maxsnp = ns;

  double best_split = 1e30, best_read = 1e30, best_tables = 1e30, best_plain = 1e30, best_whole = 1e30;
  double best_fresh = 1e30;
  int64_t plain_total = 0;
  for (int rep = 0; rep < 3; ++rep) {
    best_split = std::min(best_split, cpu([&] {
                            std::vector<int32_t> values(150);
                            model::WordList words(150, 50);
                            for (int pass = 0; pass < 2; ++pass) {
                              rt::open_unit(91, rt::OpenOptions::old_for_reading(file));
                              int32_t count = 0;
                              do model::read_line_words(91, values, words, count);
                              while (count >= 0);
                              rt::close_unit(91);
                            }
                          }));
    genomic::snp_map_info info;
    // The first read leaves its file on unit 44; it is read again only after that unit is closed.
    const double whole = cpu([&] { genomic::read_snp_map_info(info, file); });
    rt::close_unit(44);
    // A copy shares the lists' store, so its build makes a store of its own
    // on fresh pages, as the reader's build did: the reader's time is the
    // whole less that build. Built again on `info`, the store is refilled in
    // place: the tables' work without the first touch of their pages.
    double fresh = 0.0;
    {
      genomic::snp_map_info copy = info;
      fresh = cpu([&] { genomic::build_chip_sharing_tables(copy); });
    }
    const double tables = cpu([&] { genomic::build_chip_sharing_tables(info); });
    best_read = std::min(best_read, whole - fresh);
    best_whole = std::min(best_whole, whole);
    best_tables = std::min(best_tables, tables);
    best_fresh = std::min(best_fresh, fresh);
    best_plain = std::min(best_plain, cpu([&] {
                            int64_t total = 0;
                            const uint8_t* f = flags.data();
                            for (int32_t j = 0; j < nc; ++j)
                              for (int32_t k = 0; k < nc; ++k) {
                                int64_t s = 0;
                                for (int32_t i = 0; i < ns; ++i) s += f[i * nc + j] & f[i * nc + k];
                                total += s;
                                for (int32_t l = 0; l < nc; ++l) {
                                  int64_t t = 0;
                                  for (int32_t i = 0; i < ns; ++i)
                                    t += f[i * nc + j] & f[i * nc + k] & f[i * nc + l];
                                  total += t;
                                }
                              }
                            plain_total = total;
                          }));
  }
  rt::write_fmt(6, "(A,I0,A,I0,A,I0)", "chips ", nc, "  SNPs ", ns, "  check ",
                static_cast<int32_t>(plain_total % 1000));
  rt::write_fmt(6, "(A,F9.3,A,F9.3,A,F6.2)", "split alone (2 passes) s ", best_split, "  reader s ", best_read,
                "  rate ratio ", best_split / best_read);
  rt::write_fmt(6, "(A,F9.3,A,F9.3,A,F6.2)", "plain count s ", best_plain, "  tables s ", best_tables,
                "  time ratio ", best_tables / best_plain);
  rt::write_fmt(6, "(A,F9.3,A,F9.3,A,F6.2)", "plain count s ", best_plain, "  tables, fresh store s ", best_fresh,
                "  time ratio ", best_fresh / best_plain);
  // The tables' lists are the reader's largest arrays: where fresh pages are
  // dear (virtual machines) the build again above reuses pages the first
  // one had to fault in, so the reader with its own build is given too.
  rt::write_fmt(6, "(A,F9.3,A,F9.3,A,F6.2)", "split + count s ", best_split + best_plain, "  reader with tables s ",
                best_whole, "  time ratio ", best_whole / (best_split + best_plain));
  return 0;
}
