// The tables of SNPs in use shared by every ordered pair and triple of chips,
// with their positions in each chip's genotype list, and the per-chip X and
// Y positions. Every pack runs over the SNPs in map order, so that element m
// of (j, k) and of (k, j) name the same SNP.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "genomic/snp_chip_map.h"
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
  auto column = [&](int32_t k) { return info.chip_snp_index.data() + static_cast<size_t>(k - 1) * ns; };
  const int32_t* use = info.snp_in_use.data();

  // The SNPs in use on both chips a <= b, in map order: every ordered pair
  // and triple packs one of these sets (the triple's filtered by its third
  // chip) for each distinct chip among its own. One set is held at a time;
  // it is found again for the second pass rather than kept.
  std::vector<int32_t> lines;
  lines.reserve(ns);
  auto shared_lines = [&](int32_t a, int32_t b) {
    const int32_t* ca = column(a);
    const int32_t* cb = column(b);
    lines.clear();
    for (size_t i = 0; i < ns; ++i)
      if (use[i] == 1 && ca[i] > 0 && cb[i] > 0) lines.push_back(static_cast<int32_t>(i));
  };
  auto sex_marked = [&](bool has, int32_t chr, const std::vector<int32_t>& marks, int32_t k, auto each) {
    if (!has) return;
    const int32_t* ck = column(k);
    for (size_t i = 0; i < ns; ++i)
      if (ck[i] > 0 && info.snp_chr[i] == chr && marks[i] == 1) each(ck[i]);
  };

  // First pass: the counts, hence the store's size.
  size_t total = 0;
  for (int32_t a = 1; a <= nc; ++a)
    for (int32_t b = a; b <= nc; ++b) {
      shared_lines(a, b);
      const int32_t m = static_cast<int32_t>(lines.size());
      info.nsnp_pair[info.at2(a, b)] = m;
      info.nsnp_pair[info.at2(b, a)] = m;
      total += static_cast<size_t>(m) * (a == b ? 1 : 2);
      for (int32_t c = b; c <= nc; ++c) {
        const int32_t* cc = column(c);
        int32_t m3 = 0;
        for (const int32_t i : lines) m3 += cc[i] > 0 ? 1 : 0;
        const int32_t orders[6][3] = {{a, b, c}, {a, c, b}, {b, a, c}, {b, c, a}, {c, a, b}, {c, b, a}};
        for (const auto& o : orders) info.nsnp_triple[info.at3(o[0], o[1], o[2])] = m3;
        total += static_cast<size_t>(m3) * static_cast<size_t>(1 + (b != a ? 1 : 0) + (c != b ? 1 : 0));
      }
    }
  for (int32_t k = 1; k <= nc; ++k) {
    sex_marked(info.has_chr_x, info.chr_x, info.snp_chr_x, k, [&](int32_t) { ++total; });
    sex_marked(info.has_chr_y, info.chr_y, info.snp_chr_y, k, [&](int32_t) { ++total; });
  }
  // Filled as it is made, never set to zero first: the tables are the
  // reader's largest arrays, and on a fresh page the first write is what costs.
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

  // Second pass: the lists, each set packed once per distinct chip.
  for (int32_t a = 1; a <= nc; ++a)
    for (int32_t b = a; b <= nc; ++b) {
      shared_lines(a, b);
      const int32_t* ca = column(a);
      const int32_t* cb = column(b);
      const snp_index_list la = take(lines.size());
      const snp_index_list lb = a == b ? la : take(lines.size());
      int32_t* pa = base + la.first;
      int32_t* pb = base + lb.first;
      for (const int32_t i : lines) *pa++ = ca[i];
      if (b != a)
        for (const int32_t i : lines) *pb++ = cb[i];
      info.pair_index[info.at2(a, b)] = la;
      info.pair_index[info.at2(b, a)] = lb;
      for (int32_t c = b; c <= nc; ++c) {
        const int32_t* cc = column(c);
        const size_t m3 = static_cast<size_t>(info.nsnp_triple[info.at3(a, b, c)]);
        // Orders that start with the same chip pack the same positions:
        // (a, b, c) and (a, c, b) share one list.
        const snp_index_list ta = take(m3);
        const snp_index_list tb = b == a ? ta : take(m3);
        const snp_index_list tc = c == b ? tb : take(m3);
        // A chip met twice writes its second copy to `spare`, in place.
        int32_t spare = 0;
        int32_t* qa = base + ta.first;
        int32_t* qb = b != a ? base + tb.first : &spare;
        int32_t* qc = c != b ? base + tc.first : &spare;
        const ptrdiff_t sb = b != a ? 1 : 0;
        const ptrdiff_t sc = c != b ? 1 : 0;
        for (const int32_t i : lines)
          if (cc[i] > 0) {
            *qa++ = ca[i];
            *qb = cb[i];
            qb += sb;
            *qc = cc[i];
            qc += sc;
          }
        const int32_t orders[6][3] = {{a, b, c}, {a, c, b}, {b, a, c}, {b, c, a}, {c, a, b}, {c, b, a}};
        for (const auto& o : orders)
          info.triple_index[info.at3(o[0], o[1], o[2])] = o[0] == a ? ta : o[0] == b ? tb : tc;
      }
    }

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
