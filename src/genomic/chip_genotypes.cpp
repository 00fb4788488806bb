// Genotypes of two or three animals lined up on the markers their chips
// share, counts of those markers, chip names, and one animal's genotypes on
// the X or Y markers of its chip. Every animal code, chip number, index and
// output length is checked before it is used: these are entry points fed by
// callers, and a wrong code must stop with a message, not read elsewhere.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "genomic/genotype_store.h"
#include "genomic/snp_chip_map.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// Stands for a value that has no usable code, and fills output elements past the shared markers.
constexpr int8_t kChipMapMissing = 5;

// Never returns. The checks below rely on this: the code after a refused condition goes on to
// index with the value just tested.
[[noreturn]] void chipmap_refuse(std::string_view routine, const std::string& why) {
  rt::stop_with_lines({"ERROR: " + std::string(routine) + ": " + why});
}

int8_t chipmap_code_of(double v) {
  // Written as a negated "less than" so that a NaN, for which every comparison is false, also
  // becomes missing. The bound is 2^31, because converting a double outside the int32_t range is
  // undefined.
  if (!(std::fabs(v) < 2147483648.0)) return kChipMapMissing;
  // The fraction is dropped and the low eight bits are kept, read as signed: 2.7 gives 2, -1 stays
  // -1, and 300 gives 44.
  return static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(v)) & 0xffU));
}
// The overload for chip rows, which hold integers. It wraps to eight bits in the same way but
// needs no range test.
int8_t chipmap_code_of(int32_t v) {
  return static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xffU));
}

// The chip of animal x, checked against `animal_chip` and `nchips`.
int32_t chipmap_chip_of(const snp_map_info& info, int32_t x, std::string_view routine) {
  // Animal codes start at 1. The lower bound is tested first, so the cast to size_t never sees a
  // negative number.
  if (x < 1 || static_cast<size_t>(x) > info.animal_chip.size())
    chipmap_refuse(routine, "animal " + std::to_string(x) + " has no chip in animal_chip (1 .. " +
                                std::to_string(info.animal_chip.size()) + ")");
  const int32_t c = info.animal_chip[static_cast<size_t>(x - 1)];
  // Callers use the result directly as an index into the per-chip lists and names, so it must lie
  // in 1 .. nchips.
  if (c < 1 || c > info.nchips)
    chipmap_refuse(routine, "animal " + std::to_string(x) + " is on chip " + std::to_string(c) +
                                ", not one of 1 .. " + std::to_string(info.nchips));
  return c;
}

// Called before the first write to an output, with the number of genotypes about to be stored. A
// longer vector is accepted.
void chipmap_check_room(std::span<int8_t> geno, int32_t count, int32_t x, std::string_view routine) {
  if (geno.size() < static_cast<size_t>(count))
    chipmap_refuse(routine, "the output vector of animal " + std::to_string(x) + " holds " +
                                std::to_string(geno.size()) + " genotypes; " + std::to_string(count) +
                                " are needed");
}

// The row of animal x in the untransposed store.
struct ChipMapStoreRow {
  const double* base = nullptr;
  size_t stride = 0;
  int32_t columns = 0;
  // The store is column by column, so neighbouring markers of one animal lie `stride` elements
  // apart. With 3 animals, column 4 of animal 2 is element 1 + 3 * 3 = 10 of the store. The column
  // is 1-based and not checked here.
  double at(int32_t col) const { return base[static_cast<size_t>(col - 1) * stride]; }
};

ChipMapStoreRow chipmap_store_row(int32_t x, std::string_view routine) {
  const GenotypeStore& gs = genomic_genotype_store();
  // Negative counts are taken as 0, so the products below cannot turn into huge unsigned sizes.
  const size_t na = static_cast<size_t>(std::max(gs.n_genotyped, 0));
  const size_t ns = static_cast<size_t>(std::max(gs.n_snp, 0));
  // The size must equal animals times markers. When that product is 0 an empty matrix would pass,
  // so a filled transposed copy is tested for as well.
  if (gs.genotypes.size() != na * ns || (na * ns == 0 && !gs.genotypes_t.empty()))
    chipmap_refuse(routine, "the genotypes are not held one row per animal");
  if (x < 1 || static_cast<size_t>(x) > na)
    chipmap_refuse(routine,
                   "animal " + std::to_string(x) + " is not a genotyped animal (1 .. " + std::to_string(na) + ")");
  // The row only borrows the store's memory; it must not be used after the genotypes are resized
  // or replaced.
  return {gs.genotypes.data() + static_cast<size_t>(x - 1), na, gs.n_snp};
}

// Chip-order genotypes of animal x, filled by the caller.
const std::vector<int32_t>& chipmap_chip_row(int32_t x, std::string_view routine) {
  const auto& all = chip_map_state().chip_genotypes;
  // An empty row counts as not filled, so a caller must have filled this animal's row in the chip
  // map state before asking for it.
  if (x < 1 || static_cast<size_t>(x) > all.size() || all[static_cast<size_t>(x - 1)].empty())
    chipmap_refuse(routine, "chip genotypes of animal " + std::to_string(x) + " were never filled");
  return all[static_cast<size_t>(x - 1)];
}

// Lined-up genotypes through one index list, from the store or a chip row.
template <class Row>
void chipmap_gather(std::span<const int32_t> idx, const Row& get, int32_t limit, std::span<int8_t> geno, int32_t x,
                    std::string_view routine) {
  // Entry m of the list goes to element m of the output, which is what lines the animals up. The
  // output size is not tested here: callers check room for `count` first, so the list may not be
  // longer than that.
  for (size_t m = 0; m < idx.size(); ++m) {
    const int32_t p = idx[m];
    // Positions are 1-based. They are tested before `get`, which indexes without a check of its
    // own.
    if (p < 1 || p > limit)
      chipmap_refuse(routine, "position " + std::to_string(p) + " of animal " + std::to_string(x) +
                                  " is outside its genotypes (1 .. " + std::to_string(limit) + ")");
    geno[m] = get(p);
  }
}

void chipmap_debug_line(std::string_view label, int32_t chip, size_t size, std::span<const int8_t> geno,
                        size_t shown, bool compact_size) {
  // The compact form prints the size with as many digits as it needs after one blank; the other
  // uses a field of four, where a size above 9999 shows as asterisks.
  std::string line = std::string(label) + rt::fmt("(I4)", chip) + " size " +
                     (compact_size ? " " + std::to_string(size) : rt::fmt("(I4)", static_cast<int32_t>(size)));
  for (size_t m = 0; m < std::min(shown, geno.size()); ++m) line += rt::fmt("(I4)", static_cast<int32_t>(geno[m]));
  rt::write_line(rt::kStdoutUnit, line);
}

int32_t chipmap_count_marked(const std::vector<int32_t>& marks) {
  int32_t n = 0;
  // Only the value 1 marks a marker. The copy loop in chipmap_from_store_without_chips uses the
  // same test, and the two must agree, since this count decides the room that is checked.
  for (int32_t v : marks) n += v == 1 ? 1 : 0;
  return n;
}

// Without chips: the store's row at the marked columns (or at every column).
void chipmap_from_store_without_chips(const snp_map_info& info, int32_t count, int32_t x, std::span<int8_t> geno,
                                      const std::vector<int32_t>* marks, std::string_view routine) {
  const ChipMapStoreRow row = chipmap_store_row(x, routine);
  chipmap_check_room(geno, count, x, routine);
  // No marks means every marker is wanted; `count` is then the number of store columns, so the
  // loop covers the whole row.
  if (marks == nullptr) {
    for (int32_t m = 1; m <= count; ++m) geno[static_cast<size_t>(m - 1)] = chipmap_code_of(row.at(m));
    return;
  }
  // Marks and store columns are walked with one index, so their lengths must be equal.
  if (static_cast<int32_t>(marks->size()) != row.columns)
    chipmap_refuse(routine, "the map has " + std::to_string(marks->size()) + " markers and the genotypes " +
                                std::to_string(row.columns));
  // Marked columns are packed to the front: marks 1, 0, 1, 1 put columns 1, 3 and 4 into elements
  // 0, 1 and 2. Elements after `count` keep their old values, unlike in the chip case, where they
  // are set to missing.
  size_t m = 0;
  for (int32_t j = 1; j <= row.columns; ++j)
    if ((*marks)[static_cast<size_t>(j - 1)] == 1) geno[m++] = chipmap_code_of(row.at(j));
  (void)info;
}

int32_t chipmap_store_columns() { return std::max(genomic_genotype_store().n_snp, 0); }

}  // namespace

void count_common_snps(const snp_map_info& info, int32_t& count, int32_t x1, std::optional<int32_t> x2,
                       std::optional<int32_t> x3) {
  constexpr std::string_view kWho = "count_common_snps";
  if (x3 && !x2) rt::stop_with_list("Error in parameters");
  if (info.nchips > 0) {
    const int32_t c1 = chipmap_chip_of(info, x1, kWho);
    // Without a second animal the chip is paired with itself, so the count comes from the diagonal
    // entry of the pair table.
    const int32_t c2 = x2 ? chipmap_chip_of(info, *x2, kWho) : c1;
    count = x3 ? info.nsnp_triple[info.at3(c1, c2, chipmap_chip_of(info, *x3, kWho))]
               : info.nsnp_pair[info.at2(c1, c2)];
  } else if (info.map_only) {
    // Without chips the count is the same for all animals, and the animal codes are not looked at.
    count = chipmap_count_marked(info.snp_in_use);
  } else {
    count = chipmap_store_columns();
  }
}

void extract_common_chip_genotypes(const snp_map_info& info, int32_t& count, int32_t x1, std::span<int8_t> geno1,
                                   int32_t x2, std::span<int8_t> geno2, std::optional<int32_t> x3,
                                   std::span<int8_t> geno3) {
  constexpr std::string_view kWho = "extract_common_chip_genotypes";
  // The 0 for an absent third animal is only a filler; `animals` is then 2 and the loops never
  // reach it.
  const int32_t xs[3] = {x1, x2, x3.value_or(0)};
  const std::span<int8_t> out[3] = {geno1, geno2, geno3};
  const int animals = x3 ? 3 : 2;
  if (info.nchips > 0) {
    int32_t c[3] = {chipmap_chip_of(info, x1, kWho), chipmap_chip_of(info, x2, kWho), 0};
    if (x3) c[2] = chipmap_chip_of(info, *x3, kWho);
    count = x3 ? info.nsnp_triple[info.at3(c[0], c[1], c[2])] : info.nsnp_pair[info.at2(c[0], c[1])];
    snp_positions lists[3];
    // The first chip in each key is the one whose positions the list holds; the others follow in
    // the animals' order. For chips 2, 5 and 7 the keys are (2,5,7), (5,2,7) and (7,2,5).
    if (x3) {
      lists[0] = info.triple_index[info.at3(c[0], c[1], c[2])].idx();
      lists[1] = info.triple_index[info.at3(c[1], c[0], c[2])].idx();
      lists[2] = info.triple_index[info.at3(c[2], c[0], c[1])].idx();
    } else {
      lists[0] = info.pair_index[info.at2(c[0], c[1])].idx();
      lists[1] = info.pair_index[info.at2(c[1], c[0])].idx();
    }
    for (int a = 0; a < animals; ++a) {
      const ChipMapStoreRow row = chipmap_store_row(xs[a], kWho);
      chipmap_check_room(out[a], count, xs[a], kWho);
      // The whole vector is set to missing after the room check and before the copy, so anything
      // past the shared markers reads 5 and not a leftover of an earlier call.
      std::fill(out[a].begin(), out[a].end(), kChipMapMissing);
      // Here the positions are columns of the genotype store. The named variant applies its lists
      // to the chip-order rows instead.
      chipmap_gather(
          lists[a], [&](int32_t p) { return chipmap_code_of(row.at(p)); }, row.columns, out[a], xs[a], kWho);
    }
    if (info.message_level > 1) {
      static constexpr std::string_view kLabels[3] = {"Index x1", "Index x2", "Index x3"};
      for (int a = 0; a < animals; ++a)
        chipmap_debug_line(kLabels[a], c[a], lists[a].size(), out[a], x3 ? 10 : 20, false);
    }
    return;
  }
  // Without chips all animals have the same markers, so one count and one set of marks serve each
  // of them.
  count = info.map_only ? chipmap_count_marked(info.snp_in_use) : chipmap_store_columns();
  for (int a = 0; a < animals; ++a)
    chipmap_from_store_without_chips(info, count, xs[a], out[a], info.map_only ? &info.snp_in_use : nullptr, kWho);
}

void extract_common_chip_genotypes_named(const snp_map_info& info, int32_t& count, NamedAnimal a1,
                                         std::optional<NamedAnimal> a2, std::optional<NamedAnimal> a3) {
  constexpr std::string_view kWho = "extract_common_chip_genotypes_named";
  if (a3 && !a2) rt::stop_with_list("Error in parameters");
  // Holds the animals in argument order, so that one, two or three of them go through the same
  // loops below.
  std::vector<NamedAnimal> given{a1};
  if (a2) given.push_back(*a2);
  if (a3) given.push_back(*a3);
  if (info.nchips > 0) {
    std::vector<int32_t> c;
    for (const NamedAnimal& a : given) c.push_back(chipmap_chip_of(info, a.x, kWho));
    // A single animal is paired with its own chip. Two lists are still built, but the loop over
    // `given` uses only the first.
    const int32_t c2 = given.size() > 1 ? c[1] : c[0];
    std::vector<snp_positions> lists;
    if (given.size() == 3) {
      count = info.nsnp_triple[info.at3(c[0], c[1], c[2])];
      lists = {info.triple_index[info.at3(c[0], c[1], c[2])].idx(),
               info.triple_index[info.at3(c[1], c[0], c[2])].idx(),
               info.triple_index[info.at3(c[2], c[0], c[1])].idx()};
    } else {
      count = info.nsnp_pair[info.at2(c[0], c2)];
      lists = {info.pair_index[info.at2(c[0], c2)].idx(), info.pair_index[info.at2(c2, c[0])].idx()};
    }
    for (size_t a = 0; a < given.size(); ++a) {
      // Genotypes come from the chip rows filled beforehand, not from the store, so a missing row
      // stops the run even if the store has the animal.
      const std::vector<int32_t>& row = chipmap_chip_row(given[a].x, kWho);
      chipmap_check_room(given[a].geno, count, given[a].x, kWho);
      std::fill(given[a].geno.begin(), given[a].geno.end(), kChipMapMissing);
      chipmap_gather(
          lists[a], [&](int32_t p) { return chipmap_code_of(row[static_cast<size_t>(p - 1)]); },
          static_cast<int32_t>(std::min<size_t>(row.size(), INT32_MAX)), given[a].geno, given[a].x, kWho);
      // A null name pointer means the caller does not want the name. Otherwise the chip's stored
      // name is copied, cut or padded to 50 characters.
      if (given[a].name != nullptr)
        make_chip_name_or_copy(*given[a].name, c[a], &info.chip_name[static_cast<size_t>(c[a] - 1)]);
    }
    if (info.message_level > 1) {
      static constexpr std::string_view kLabels[3] = {"Index x1", "Index x2", "Index x3"};
      for (size_t a = 0; a < given.size(); ++a)
        chipmap_debug_line(kLabels[a], c[a], lists[a].size(), given[a].geno, given.size() == 3 ? 10 : 20,
                           given.size() < 3);
    }
    return;
  }
  count = info.map_only ? chipmap_count_marked(info.snp_in_use) : chipmap_store_columns();
  for (const NamedAnimal& a : given) {
    chipmap_from_store_without_chips(info, count, a.x, a.geno, info.map_only ? &info.snp_in_use : nullptr, kWho);
    // With no chips defined, every animal is reported as being on chip 1.
    if (a.name != nullptr) make_chip_name(*a.name, 1);
  }
}

void make_chip_name(std::string& name, int32_t n) {
  name = "Chip_" + std::to_string(n);
  // Names have a fixed length: "Chip_3" is followed by 44 blanks. Comparisons with an unpadded
  // text must allow for them.
  name.resize(50, ' ');
}

void make_chip_name_or_copy(std::string& name, int32_t n, const std::string* given) {
  if (given == nullptr) {
    make_chip_name(name, n);
    return;
  }
  // The cut is made in a temporary string before the assignment, so `given` may point to `name`
  // itself.
  name = given->substr(0, std::min<size_t>(given->size(), 50));
  name.resize(50, ' ');
}

namespace {

// Shared body of the X and Y extractions, which differ only in the index lists, the marks and the
// words of the messages.
void chipmap_extract_sex_genotypes(const snp_map_info& info, int32_t& count, int32_t x, std::span<int8_t> geno,
                                   std::string* name, const std::vector<snp_index_list>& index,
                                   const std::vector<int32_t>& marks, std::string_view word,
                                   std::string_view routine) {
  if (info.nchips > 0) {
    const int32_t c = chipmap_chip_of(info, x, routine);
    const snp_positions idx = index[static_cast<size_t>(c - 1)].idx();
    // The count is the length of the list itself, so the room check covers exactly what the gather
    // writes. Elements beyond it are left unchanged.
    count = static_cast<int32_t>(idx.size());
    chipmap_check_room(geno, count, x, routine);
    // An animal whose chip has no such markers needs no filled chip row; it returns with count 0
    // and does not stop.
    if (count > 0) {
      const std::vector<int32_t>& row = chipmap_chip_row(x, routine);
      chipmap_gather(
          idx, [&](int32_t p) { return chipmap_code_of(row[static_cast<size_t>(p - 1)]); },
          static_cast<int32_t>(std::min<size_t>(row.size(), INT32_MAX)), geno, x, routine);
    }
    // The name is copied exactly as stored, without the padding to 50 characters that the
    // generated name gets.
    if (name != nullptr) *name = info.chip_name[static_cast<size_t>(c - 1)];
    return;
  }
  // Without chips only the map-only case is served, where the marks select store columns;
  // otherwise the run stops before any output is set.
  if (!info.map_only) rt::stop_with_list("Extract " + std::string(word) + " with chips not availalble");
  count = chipmap_count_marked(marks);
  chipmap_from_store_without_chips(info, count, x, geno, &marks, routine);
  if (name != nullptr) make_chip_name(*name, 1);
}

}  // namespace

void extract_chrx_genotypes(const snp_map_info& info, int32_t& count, int32_t x, std::span<int8_t> geno,
                            std::string* name) {
  chipmap_extract_sex_genotypes(info, count, x, geno, name, info.chr_x_index, info.snp_chr_x, "chr_x",
                                "extract_chrx_genotypes");
}

void extract_chry_genotypes(const snp_map_info& info, int32_t& count, int32_t x, std::span<int8_t> geno,
                            std::string* name) {
  chipmap_extract_sex_genotypes(info, count, x, geno, name, info.chr_y_index, info.snp_chr_y, "chr_y",
                                "extract_chry_genotypes");
}

}  // namespace orvex::genomic
