// The tables of SNPs in use shared by every ordered pair and triple of chips,
// with their positions in each chip's genotype list, and the per-chip X and
// Y positions. Every pack runs over the SNPs in map order, so that element m
// of (j, k) and of (k, j) name the same SNP.
#include <algorithm>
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

// Chip k's positions of the SNPs i on chip k that satisfy `keep`, in map order.
template <class Keep>
std::shared_ptr<const std::vector<int32_t>> chipmap_pack_chip(const snp_map_info& info, int32_t k, Keep keep) {
  auto out = std::make_shared<std::vector<int32_t>>();
  const int32_t* ck = info.chip_snp_index.data() + static_cast<size_t>(k - 1) * static_cast<size_t>(info.nsnp);
  for (int32_t i = 0; i < info.nsnp; ++i)
    if (ck[i] > 0 && keep(i)) out->push_back(ck[i]);
  return out;
}

}  // namespace

void build_chip_sharing_tables(snp_map_info& info) {
  const int32_t nc = info.nchips;
  const size_t n2 = static_cast<size_t>(nc) * static_cast<size_t>(nc);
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
  // chip), so each set is found once and shared by the orders of its chips.
  std::vector<std::vector<int32_t>> shared(n2);
  for (int32_t a = 1; a <= nc; ++a)
    for (int32_t b = a; b <= nc; ++b) {
      const int32_t* ca = column(a);
      const int32_t* cb = column(b);
      std::vector<int32_t>& lines = shared[info.at2(a, b)];
      for (size_t i = 0; i < ns; ++i)
        if (use[i] == 1 && ca[i] > 0 && cb[i] > 0) lines.push_back(static_cast<int32_t>(i));
    }
  // Chip j's positions of the given lines. The list is filled as it is
  // made, never set to zero first: the tables are the reader's largest
  // arrays, and on a fresh page the first write is what costs.
  auto pack = [&](int32_t j, const std::vector<int32_t>& lines) {
    const int32_t* cj = column(j);
    auto out = std::make_shared<std::vector<int32_t>>();
    out->reserve(lines.size());
    for (const int32_t i : lines) out->push_back(cj[i]);
    return std::shared_ptr<const std::vector<int32_t>>(std::move(out));
  };
  for (int32_t j = 1; j <= nc; ++j)
    for (int32_t k = 1; k <= nc; ++k) {
      const std::vector<int32_t>& lines = shared[info.at2(std::min(j, k), std::max(j, k))];
      info.pair_index[info.at2(j, k)].list = pack(j, lines);
      info.nsnp_pair[info.at2(j, k)] = static_cast<int32_t>(lines.size());
    }
  std::vector<int32_t> lines3;
  for (int32_t a = 1; a <= nc; ++a)
    for (int32_t b = a; b <= nc; ++b)
      for (int32_t c = b; c <= nc; ++c) {
        const int32_t* cc = column(c);
        lines3.clear();
        for (int32_t i : shared[info.at2(a, b)])
          if (cc[i] > 0) lines3.push_back(i);
        // Orders that start with the same chip pack the same positions:
        // (a, b, c) and (a, c, b) share one list.
        const int32_t orders[6][3] = {{a, b, c}, {a, c, b}, {b, a, c}, {b, c, a}, {c, a, b}, {c, b, a}};
        std::shared_ptr<const std::vector<int32_t>> made[3];
        const int32_t firsts[3] = {a, b, c};
        for (const auto& o : orders) {
          const size_t at = info.at3(o[0], o[1], o[2]);
          const int f = o[0] == a ? 0 : o[0] == b ? 1 : 2;
          if (!made[f]) made[f] = pack(firsts[f], lines3);
          info.triple_index[at].list = made[f];
          info.nsnp_triple[at] = static_cast<int32_t>(lines3.size());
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
      snp_index_list& v = index[static_cast<size_t>(k - 1)];
      v.list = chipmap_pack_chip(info, k, [&](int32_t i) {
        return info.snp_chr[static_cast<size_t>(i)] == chr && marks[static_cast<size_t>(i)] == 1;
      });
      chipmap_table_line("  Chip " + rt::fmt("(I3)", k) + ": " +
                         rt::fmt("(I8)", static_cast<int32_t>(v.idx().size())));
    }
  };
  sex(info.has_chr_x, info.chr_x, info.snp_chr_x, info.chr_x_index,
      " Number of effective SNP by Chip for sex determination by chrX");
  sex(info.has_chr_y, info.chr_y, info.snp_chr_y, info.chr_y_index,
      " Number of effective SNP by Chip for sex determination by chrY");
}

}  // namespace orvex::genomic
