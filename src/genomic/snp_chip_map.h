// The SNP map with one column per genotyping chip: the map and chip object,
// its reader (duplicates, the choice of SNPs in use, the X and Y SNPs, the
// tables of SNPs shared by two or three chips) and the routines that line up
// the genotypes of animals typed on different chips on their shared markers.
// All indices of the object's accessors run from 1, as chips and SNPs are
// numbered in the reports.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/word_list.h"
#include "runtime/big_alloc.h"

namespace orvex::genomic {

// Positions in one chip's genotype list, as a view that compares equal to a
// vector holding the same positions.
struct snp_positions : std::span<const int32_t> {
  using std::span<const int32_t>::span;
  friend bool operator==(snp_positions a, const std::vector<int32_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
};

// Positions in one chip's genotype list: a stretch of one store that holds
// every list of the tables. With twenty chips the triple tables hold
// gigabytes on a map of national size, and lists made one by one would each
// start on fresh pages; the store is made once, at its final size, and
// refilled in place when the tables are built again. A list is not changed
// once built; the orders of a triple that start with the same chip share
// theirs, and a triple that names a chip twice shares the list of its pair
// (the same SNPs, packed for the same first chip).
struct snp_index_list {
  std::shared_ptr<const runtime::UnsetVector<int32_t>> store;
  size_t first = 0;
  size_t count = 0;
  snp_positions idx() const { return store ? snp_positions(store->data() + first, count) : snp_positions(); }
};

struct snp_map_info {
  int32_t nchips = 0;
  int32_t nsnp = 0;
  int32_t message_level = 0;                     // in
  int32_t chr_x = 0;                             // in
  int32_t chr_y = 0;                             // in
  std::vector<int32_t> nsnp_shared;              // nchips x nchips
  runtime::UnsetVector<int32_t> chip_snp_index;  // nsnp x nchips
  std::vector<int32_t> snp_in_all_chips;
  std::vector<int32_t> snp_in_use;
  std::vector<int32_t> nsnp_pair;  // nchips x nchips
  std::vector<int32_t> snp_chr;
  std::vector<int32_t> snp_chr_x;
  std::vector<int32_t> snp_chr_y;
  std::vector<int32_t> animal_chip;          // in, for the extraction routines
  std::vector<int32_t> nsnp_triple;          // nchips x nchips x nchips
  std::vector<int32_t> include_chr;          // in
  std::vector<int32_t> exclude_chr;          // in
  std::vector<snp_index_list> pair_index;    // nchips x nchips
  std::vector<snp_index_list> triple_index;  // nchips x nchips x nchips
  std::vector<snp_index_list> chr_x_index;   // nchips
  std::vector<snp_index_list> chr_y_index;   // nchips
  std::string include_snp_file;              // in
  std::string include_snp_chr_x_file;        // in
  std::string include_snp_chr_y_file;        // in
  std::string exclude_snp_file;              // in
  bool has_include_snp = false;              // in; set when include chromosomes are given
  bool has_include_snp_chr_x = false;        // in
  bool has_include_snp_chr_y = false;        // in
  bool has_exclude_snp = false;              // in; set when exclude chromosomes are given
  bool common_snps_only = false;             // in
  bool has_chr_x = false;                    // in
  bool has_chr_y = false;                    // in
  bool has_include_chr = false;              // in
  bool has_exclude_chr = false;              // in
  bool map_only = false;                     // in
  std::vector<std::string> chip_name;        // 50 characters each, upper-cased header words
  model::WordList snp_name;                  // nsnp words of 50 characters, in one buffer

  // 1-based element access.
  size_t at2(int32_t j, int32_t k) const {
    return static_cast<size_t>(j - 1) + static_cast<size_t>(k - 1) * static_cast<size_t>(nchips);
  }
  size_t at3(int32_t j, int32_t k, int32_t l) const {
    const size_t n = static_cast<size_t>(nchips);
    return static_cast<size_t>(j - 1) + n * (static_cast<size_t>(k - 1) + n * static_cast<size_t>(l - 1));
  }
  int32_t& chip_index(int32_t i, int32_t k) {
    return chip_snp_index[static_cast<size_t>(i - 1) + static_cast<size_t>(k - 1) * static_cast<size_t>(nsnp)];
  }
  int32_t chip_index(int32_t i, int32_t k) const {
    return chip_snp_index[static_cast<size_t>(i - 1) + static_cast<size_t>(k - 1) * static_cast<size_t>(nsnp)];
  }
};

// The module's process-wide state: one map object and the per-animal
// genotype vectors in chip order that the chip branches of the extraction
// routines read (the caller fills both `animal_chip` and `chip_genotypes`).
struct ChipMapState {
  snp_map_info info;
  std::vector<std::vector<int32_t>> chip_genotypes;
};
ChipMapState& chip_map_state();
void reset_chip_map_state();

// Reads `map_file` into `info` (called once, on an object whose output
// arrays are empty). The keyed record tables must be in their MurmurHash3
// mode. Every error stops the run after its message.
void read_snp_map_info(snp_map_info& info, std::string_view map_file);

// The last step of the reader: pair and triple counts with their index
// vectors, the effective-SNP report and the X and Y vectors.
void build_chip_sharing_tables(snp_map_info& info);

// Genotypes of x1, x2 (and x3) on their shared markers, from the genotype
// store's matrix. Animals are codes 1 .. n_genotyped.
void extract_common_chip_genotypes(const snp_map_info& info, int32_t& count, int32_t x1, std::span<int8_t> geno1,
                                   int32_t x2, std::span<int8_t> geno2, std::optional<int32_t> x3 = std::nullopt,
                                   std::span<int8_t> geno3 = {});
void count_common_snps(const snp_map_info& info, int32_t& count, int32_t x1,
                       std::optional<int32_t> x2 = std::nullopt, std::optional<int32_t> x3 = std::nullopt);
// The same with x2 optional, genotypes from `chip_genotypes` when chips are
// defined, and the chip name of each animal given with its name argument.
struct NamedAnimal {
  int32_t x = 0;
  std::span<int8_t> geno;
  std::string* name = nullptr;
};
void extract_common_chip_genotypes_named(const snp_map_info& info, int32_t& count, NamedAnimal a1,
                                         std::optional<NamedAnimal> a2 = std::nullopt,
                                         std::optional<NamedAnimal> a3 = std::nullopt);
void make_chip_name(std::string& name, int32_t n);
void make_chip_name_or_copy(std::string& name, int32_t n, const std::string* given = nullptr);
void extract_chrx_genotypes(const snp_map_info& info, int32_t& count, int32_t x, std::span<int8_t> geno,
                            std::string* name = nullptr);
void extract_chry_genotypes(const snp_map_info& info, int32_t& count, int32_t x, std::span<int8_t> geno,
                            std::string* name = nullptr);

}  // namespace orvex::genomic
