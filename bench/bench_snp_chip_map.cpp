// Timed driver: the SNP map reader with chip columns over a generated map,
// next to read_line_words alone splitting the same file once (the rate of
// the split over the file; the reader reads the file once and splits each
// line once); the pair and triple tables next to a plain count of
// the same pairs and triples over a byte matrix of chip flags. Both sides of
// each comparison run on memory in the same state: rounds on memory the
// process has used before (the allocator keeps what is freed), and, for the
// reader's arrays and the tables' store, rounds on fresh pages with the cost
// of first touching the same number of bytes beside them (on virtual
// machines that cost can exceed the work itself). The reader's own split of
// each line into word views is timed alone beside them. Processor seconds of
// this thread, rounds interleaved, best of fifteen.
// Usage: bench_snp_chip_map [chips] [snps]   (default 10 100000)
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// Processor seconds of f() with the reports it prints sent away.
template <class F>
double cpu_quietly(F f) {
  double s = 0.0;
  bench::quietly([&] { s = cpu(f); });
  return s;
}

// Memory state of the allocations that follow. Every block comes from the
// process's heap, which keeps what is freed; with `fresh` the heap first
// gives every free page back to the system, so that what is allocated next
// starts on pages not yet touched.
// Without `fresh` the heap is first given `warm` bytes in one block,
// touched and freed, so that everything allocated next finds room on pages
// used before.
void fresh_blocks(bool fresh, size_t warm = 0) {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT32_MAX);
  if (fresh) {
    malloc_trim(0);
  } else if (warm > 0) {
    void* p = std::malloc(warm);
    if (p != nullptr) std::memset(p, 0, warm);
    std::free(p);
  }
}

// Processor seconds to write every byte of `bytes` on fresh pages.
double first_touch(size_t bytes) {
  if (bytes == 0) return 0.0;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return 0.0;
  const double s = cpu([&] { std::memset(p, 1, bytes); });
  munmap(p, bytes);
  return s;
}

// Bytes of the reader's own arrays (the tables' store apart).
size_t reader_bytes(const genomic::snp_map_info& m) {
  const size_t n = static_cast<size_t>(m.nsnp);
  return 4 * (m.chip_snp_index.size() + m.snp_in_all_chips.size() + m.snp_in_use.size() + m.snp_chr.size() +
              m.snp_chr_x.size() + m.snp_chr_y.size()) +
         n * m.snp_name.width();
}

size_t store_bytes(const genomic::snp_map_info& m) {
  for (const genomic::snp_index_list& l : m.pair_index)
    if (l.store) return 4 * l.store->size();
  return 0;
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

  const int rounds = 15;
  double views = 1e30, split = 1e30, whole_used = 1e30, tables = 1e30, plain = 1e30;
  double whole_fresh = 1e30, touch_whole = 1e30, tables_fresh = 1e30, touch_store = 1e30;
  size_t bytes_read = 0, bytes_store = 0;
  int64_t plain_total = 0;
  std::vector<int32_t> values(150);
  model::WordList words(150, 50);
  for (int round = 0; round < rounds; ++round) {
    fresh_blocks(false);
    split = std::min(split, cpu([&] {
                       rt::open_unit(91, rt::OpenOptions::old_for_reading(file));
                       int32_t count = 0;
                       do model::read_line_words(91, values, words, count);
                       while (count >= 0);
                       rt::close_unit(91);
                     }));
    // The reader's own split: the words of each line as views and values.
    fresh_blocks(false);
    views = std::min(views, cpu([&] {
                       rt::open_unit(91, rt::OpenOptions::old_for_reading(file));
                       model::WordViews line;
                       int32_t count = 0;
                       do model::read_line_word_views(91, line, 150, count);
                       while (count >= 0);
                       rt::close_unit(91);
                     }));
    // The tables built again on the filled object refill its store in
    // place; built on a copy (which shares the store) they take a store of
    // their own, on fresh pages in the fresh round.
    for (const bool fresh : {true, false}) {
      // Room for three times what the reader and its tables hold.
      fresh_blocks(fresh, 3 * (bytes_read + bytes_store));
      genomic::snp_map_info info;
      const double whole = cpu_quietly([&] { genomic::read_snp_map_info(info, file); });
      rt::close_unit(44);
      if (fresh) {
        whole_fresh = std::min(whole_fresh, whole);
        {
          genomic::snp_map_info copy = info;
          tables_fresh = std::min(tables_fresh, cpu_quietly([&] { genomic::build_chip_sharing_tables(copy); }));
        }
        bytes_read = reader_bytes(info);
        bytes_store = store_bytes(info);
        touch_whole = std::min(touch_whole, first_touch(bytes_read + bytes_store));
        touch_store = std::min(touch_store, first_touch(bytes_store));
      } else {
        whole_used = std::min(whole_used, whole);
        tables = std::min(tables, cpu_quietly([&] { genomic::build_chip_sharing_tables(info); }));
      }
    }
    fresh_blocks(false);
    plain = std::min(plain, cpu([&] {
                       int64_t total = 0;
                       const uint8_t* f = flags.data();
                       for (int32_t j = 0; j < nc; ++j)
                         for (int32_t k = 0; k < nc; ++k) {
                           int64_t s = 0;
                           for (int32_t i = 0; i < ns; ++i) s += f[i * nc + j] & f[i * nc + k];
                           total += s;
                           for (int32_t l = 0; l < nc; ++l) {
                             int64_t t = 0;
                             for (int32_t i = 0; i < ns; ++i) t += f[i * nc + j] & f[i * nc + k] & f[i * nc + l];
                             total += t;
                           }
                         }
                       plain_total = total;
                     }));
  }
  // The reader's own time: its best time with the tables it builds less the
  // tables' best time (the tables are the last step of the reader).
  const double read = whole_used - tables;
  const double mb = 1.0 / (1 << 20);
  rt::write_fmt(6, "(A,I0,A,I0,A,I0,A,I0)", "chips ", nc, "  SNPs ", ns, "  file bytes ",
                static_cast<int32_t>(text.size()), "  check ", static_cast<int32_t>(plain_total % 1000));
  rt::write_fmt(6, "(A,F9.4)", "memory used before: reader with its tables s ", whole_used);
  rt::write_fmt(6, "(A,F9.4,A,F9.4,A,F6.2)", "  split alone s ", split, "  reader s ", read, "  rate ratio ",
                split / read);
  rt::write_fmt(6, "(A,F9.4,A,F6.2)", "  word views alone s ", views, "  time ratio to the split ", views / split);
  rt::write_fmt(6, "(A,F9.4,A,F9.4,A,F6.2)", "  plain count s ", plain, "  tables s ", tables, "  time ratio ",
                tables / plain);
  rt::write_fmt(6, "(A)", "fresh pages:");
  rt::write_fmt(6, "(A,F9.4,A,F9.4,A,F6.1,A,F9.4)", "  split + plain count s ", split + plain,
                "  reader with its tables s ", whole_fresh, "  first touch of its ",
                static_cast<double>(bytes_read + bytes_store) * mb, " MB s ", touch_whole);
  rt::write_fmt(6, "(A,F6.2,A,F6.2)", "    time ratio ", whole_fresh / (split + plain),
                "  without the first touch ", std::max(whole_fresh - touch_whole, 0.0) / (split + plain));
  rt::write_fmt(6, "(A,F9.4,A,F9.4,A,F6.1,A,F9.4)", "  plain count s ", plain, "  tables s ", tables_fresh,
                "  first touch of its ", static_cast<double>(bytes_store) * mb, " MB s ", touch_store);
  rt::write_fmt(6, "(A,F6.2,A,F6.2)", "    time ratio ", tables_fresh / plain, "  without the first touch ",
                std::max(tables_fresh - touch_store, 0.0) / plain);
  return 0;
}
