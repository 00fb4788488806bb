// The tables of SNPs in use shared by every ordered pair and triple of chips,
// with their positions in each chip's genotype list, and the per-chip X and
// Y positions. Every pack runs over the SNPs in map order, so that element m
// of (j, k) and of (k, j) name the same SNP.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "genomic/snp_chip_map.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

void chipmap_table_line(std::string_view line) { rt::write_line(rt::kStdoutUnit, line); }

using PositionStore = runtime::UnsetVector<int32_t>;

// The store of the lists built before, when nothing but `info` holds it
// (then it is refilled in place), else an empty one.
std::shared_ptr<PositionStore> chipmap_take_store(snp_map_info& info) {
  std::shared_ptr<const PositionStore> old;
  for (auto* index : {&info.pair_index, &info.triple_index, &info.chr_x_index, &info.chr_y_index})
    for (snp_index_list& l : *index) {
      if (!old && l.store) old = l.store;
      l = snp_index_list{};
    }
  // The store is made mutable below and shared as const: with no other
  // holder left it may be written again.
  if (old && old.use_count() == 1) return std::const_pointer_cast<PositionStore>(old);
  return std::make_shared<PositionStore>();
}

// Writes, for every SNP whose bit is set in all of `ba`, `bb` and `bc` (nw
// words), in map order, its value in each column of `from` to that column's
// list in `to`.
template <size_t N>
void chipmap_pack(const uint64_t* ba, const uint64_t* bb, const uint64_t* bc, size_t nw,
                  std::array<const int32_t*, N> from, std::array<int32_t*, N> to) {
  for (size_t w = 0; w < nw; ++w)
    for (uint64_t x = ba[w] & bb[w] & bc[w]; x != 0; x &= x - 1) {
      const size_t i = 64 * w + static_cast<size_t>(std::countr_zero(x));
      for (size_t l = 0; l < N; ++l) *to[l]++ = from[l][i];
    }
}

// The SNPs set in all of `ba`, `bb` and `bc` (nw words): with the
// processor's count instruction where it has one (a plain build may not use
// it unasked).
#if defined(__x86_64__)
[[gnu::target("popcnt")]] int32_t chipmap_count_set_popcnt(const uint64_t* ba, const uint64_t* bb,
                                                           const uint64_t* bc, size_t nw) {
  int32_t m = 0;
  for (size_t w = 0; w < nw; ++w) m += static_cast<int32_t>(__builtin_popcountll(ba[w] & bb[w] & bc[w]));
  return m;
}
#endif
int32_t chipmap_count_set(const uint64_t* ba, const uint64_t* bb, const uint64_t* bc, size_t nw) {
#if defined(__x86_64__)
  static const bool popcnt = runtime::cpu_has(runtime::kCpuPopcnt);
  if (popcnt) return chipmap_count_set_popcnt(ba, bb, bc, nw);
#endif
  int32_t m = 0;
  for (size_t w = 0; w < nw; ++w) m += std::popcount(ba[w] & bb[w] & bc[w]);
  return m;
}

}  // namespace

void build_chip_sharing_tables(snp_map_info& info) {
  const int32_t nc = info.nchips;
  const size_t n2 = static_cast<size_t>(nc) * static_cast<size_t>(nc);
  std::shared_ptr<PositionStore> store = chipmap_take_store(info);
  info.pair_index.assign(n2, snp_index_list{});
  info.triple_index.assign(n2 * static_cast<size_t>(nc), snp_index_list{});
  info.chr_x_index.assign(static_cast<size_t>(nc), snp_index_list{});
  info.chr_y_index.assign(static_cast<size_t>(nc), snp_index_list{});
  info.nsnp_pair.assign(n2, 0);
  info.nsnp_triple.assign(n2 * static_cast<size_t>(nc), 0);
  const size_t ns = static_cast<size_t>(info.nsnp);
  auto column = [&](int32_t k) -> const int32_t* {
    return info.chip_snp_index.data() + static_cast<size_t>(k - 1) * ns;
  };

  // The SNPs in use on each chip, 64 to a word: a pair's or a triple's SNPs
  // are the words of its chips and-ed, counted by their bits and packed by
  // walking them, in map order.
  const size_t nw = (ns + 63) / 64;
  std::vector<uint64_t> bits(static_cast<size_t>(nc) * nw, 0);
  const int32_t* use = info.snp_in_use.data();
  for (int32_t k = 1; k <= nc; ++k) {
    const int32_t* ck = column(k);
    uint64_t* bk = bits.data() + static_cast<size_t>(k - 1) * nw;
    for (size_t w = 0; w < nw; ++w) {
      const size_t first = 64 * w;
      const size_t last = std::min(ns, first + 64);
      uint64_t x = 0;
      for (size_t i = first; i < last; ++i) x |= uint64_t{use[i] == 1 && ck[i] > 0} << (i - first);
      bk[w] = x;
    }
  }
  auto chip_bits = [&](int32_t k) { return bits.data() + static_cast<size_t>(k - 1) * nw; };
  auto shared = [&](int32_t a, int32_t b, int32_t c) {
    return chipmap_count_set(chip_bits(a), chip_bits(b), chip_bits(c), nw);
  };
  auto pack = [&](int32_t a, int32_t b, int32_t c, auto from, auto to) {
    chipmap_pack(chip_bits(a), chip_bits(b), chip_bits(c), nw, from, to);
  };
  auto sex_marked = [&](bool has, int32_t chr, const std::vector<int32_t>& marks, int32_t k, auto each) {
    if (!has) return;
    const int32_t* ck = column(k);
    for (size_t i = 0; i < ns; ++i)
      if (ck[i] > 0 && info.snp_chr[i] == chr && marks[i] == 1) each(ck[i]);
  };

  // The counts, hence the store's size. A triple that names a chip twice
  // holds the SNPs of its pair: it shares the pair's list.
  size_t total = 0;
  for (int32_t a = 1; a <= nc; ++a)
    for (int32_t b = a; b <= nc; ++b) {
      const int32_t m = shared(a, b, b);
      info.nsnp_pair[info.at2(a, b)] = m;
      info.nsnp_pair[info.at2(b, a)] = m;
      total += static_cast<size_t>(m) * (a == b ? 1 : 2);
      for (int32_t c = b + 1; c <= nc && a < b; ++c) {
        const int32_t m3 = shared(a, b, c);
        const int32_t orders[6][3] = {{a, b, c}, {a, c, b}, {b, a, c}, {b, c, a}, {c, a, b}, {c, b, a}};
        for (const auto& o : orders) info.nsnp_triple[info.at3(o[0], o[1], o[2])] = m3;
        total += 3 * static_cast<size_t>(m3);
      }
    }
  for (int32_t j = 1; j <= nc; ++j)
    for (int32_t k = 1; k <= nc; ++k)
      for (int32_t l = 1; l <= nc; ++l)
        if (j == k || k == l || j == l)
          info.nsnp_triple[info.at3(j, k, l)] = info.nsnp_pair[info.at2(j, k != j ? k : l)];
  for (int32_t k = 1; k <= nc; ++k) {
    sex_marked(info.has_chr_x, info.chr_x, info.snp_chr_x, k, [&](int32_t) { ++total; });
    sex_marked(info.has_chr_y, info.chr_y, info.snp_chr_y, k, [&](int32_t) { ++total; });
  }
  // Filled as it is made, never set to zero first, in the order of the
  // lists: the tables are the reader's largest arrays, and on a fresh page
  // the first write is what costs.
  store->clear();
  store->resize(total);
  int32_t* const base = store->data();
  size_t next = 0;
  auto take = [&](size_t count) {
    snp_index_list l;
    l.store = store;
    l.first = next;
    l.count = count;
    next += count;
    return l;
  };

  for (int32_t a = 1; a <= nc; ++a)
    for (int32_t b = a; b <= nc; ++b) {
      const size_t m = static_cast<size_t>(info.nsnp_pair[info.at2(a, b)]);
      const snp_index_list la = take(m);
      if (a == b) {
        pack(a, a, a, std::array{column(a)}, std::array{base + la.first});
        info.pair_index[info.at2(a, a)] = la;
        continue;
      }
      const snp_index_list lb = take(m);
      pack(a, b, b, std::array{column(a), column(b)}, std::array{base + la.first, base + lb.first});
      info.pair_index[info.at2(a, b)] = la;
      info.pair_index[info.at2(b, a)] = lb;
      for (int32_t c = b + 1; c <= nc; ++c) {
        // Orders that start with the same chip pack the same positions:
        // (a, b, c) and (a, c, b) share one list.
        const size_t m3 = static_cast<size_t>(info.nsnp_triple[info.at3(a, b, c)]);
        const snp_index_list ta = take(m3);
        const snp_index_list tb = take(m3);
        const snp_index_list tc = take(m3);
        pack(a, b, c, std::array{column(a), column(b), column(c)},
             std::array{base + ta.first, base + tb.first, base + tc.first});
        const int32_t orders[6][3] = {{a, b, c}, {a, c, b}, {b, a, c}, {b, c, a}, {c, a, b}, {c, b, a}};
        for (const auto& o : orders)
          info.triple_index[info.at3(o[0], o[1], o[2])] = o[0] == a ? ta : o[0] == b ? tb : tc;
      }
    }
  for (int32_t j = 1; j <= nc; ++j)
    for (int32_t k = 1; k <= nc; ++k)
      for (int32_t l = 1; l <= nc; ++l)
        if (j == k || k == l || j == l)
          info.triple_index[info.at3(j, k, l)] = info.pair_index[info.at2(j, k != j ? k : l)];

  chipmap_table_line("");
  chipmap_table_line(" Number of effective SNP by Chip for parent-progeny conflicts");
  for (int32_t k = 1; k <= nc; ++k) {
    std::string line = "   Chip " + rt::fmt("(I3)", k) + ": ";
    for (int32_t j = 1; j <= nc; ++j) {
      line += rt::fmt("(I8)", j >= k ? info.nsnp_pair[info.at2(k, j)] : 0);
      if (j % 100 == 0 && j < nc) {
        chipmap_table_line(line);
        line.clear();
      }
    }
    chipmap_table_line(line);
  }

  auto sex = [&](bool has, int32_t chr, const std::vector<int32_t>& marks, std::vector<snp_index_list>& index,
                 const char* heading) {
    if (!has) return;
    chipmap_table_line("");
    chipmap_table_line(heading);
    for (int32_t k = 1; k <= nc; ++k) {
      size_t count = 0;
      sex_marked(has, chr, marks, k, [&](int32_t) { ++count; });
      snp_index_list& v = index[static_cast<size_t>(k - 1)];
      v = take(count);
      int32_t* p = base + v.first;
      sex_marked(has, chr, marks, k, [&](int32_t position) { *p++ = position; });
      chipmap_table_line("  Chip " + rt::fmt("(I3)", k) + ": " + rt::fmt("(I8)", static_cast<int32_t>(count)));
    }
  };
  sex(info.has_chr_x, info.chr_x, info.snp_chr_x, info.chr_x_index,
      " Number of effective SNP by Chip for sex determination by chrX");
  sex(info.has_chr_y, info.chr_y, info.snp_chr_y, info.chr_y_index,
      " Number of effective SNP by Chip for sex determination by chrY");
}

}  // namespace orvex::genomic
