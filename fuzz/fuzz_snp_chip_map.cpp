// The SNP map reader with chip columns. The first byte picks the caller's
// switches (X and Y chromosomes, common SNPs only, map without chips,
// include and exclude chromosomes, message level); the rest is the map,
// then "----" and an include list, then "----" and an exclude list. After a
// read every table has its declared sizes, the pair and triple vectors have
// their counts as lengths, and every position lies within its chip's count.
#include <vector>

#include "fuzz_support.h"
#include "genomic/genomic_options.h"
#include "genomic/snp_chip_map.h"
#include "hashing/db_hash.h"

namespace {

namespace g = orvex::genomic;
using orvex::fuzz::require;

void check(const g::snp_map_info& m) {
  const size_t nc = static_cast<size_t>(m.nchips);
  const size_t ns = static_cast<size_t>(m.nsnp);
  require(m.snp_in_use.size() == ns && m.snp_chr.size() == ns && m.chip_snp_index.size() == ns * nc,
          "per-SNP arrays of the wrong size");
  require(m.nsnp_pair.size() == nc * nc && m.nsnp_triple.size() == nc * nc * nc, "chip tables of the wrong size");
  for (int32_t j = 1; j <= m.nchips; ++j)
    for (int32_t k = 1; k <= m.nchips; ++k) {
      const auto& v = m.pair_index[m.at2(j, k)].idx();
      require(static_cast<int32_t>(v.size()) == m.nsnp_pair[m.at2(j, k)], "pair vector length");
      require(v.size() == m.pair_index[m.at2(k, j)].idx().size(), "pair partners differ in length");
      for (int32_t p : v) require(p >= 1 && p <= m.nsnp_shared[m.at2(j, j)], "position beyond its chip");
      for (int32_t l = 1; l <= m.nchips; ++l)
        require(static_cast<int32_t>(m.triple_index[m.at3(j, k, l)].idx().size()) == m.nsnp_triple[m.at3(j, k, l)],
                "triple vector length");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.empty()) return 0;
  const uint8_t flags = static_cast<uint8_t>(input[0]);
  const auto parts = orvex::fuzz::split_parts(input.substr(1), 3);
  const std::string map = orvex::fuzz::put_file("map.txt", parts[0]);
  const std::string inc = orvex::fuzz::put_file("include.txt", parts[1]);
  const std::string exc = orvex::fuzz::put_file("exclude.txt", parts[2]);
  orvex::fuzz::guarded([&] {
    g::reset_genomic_options_state();
    g::reset_chip_map_state();
    orvex::hashing::select_db_hash_function("new");
    g::genomic_options_state().maxsnp = 5000;
    g::snp_map_info& m = g::chip_map_state().info;
    m.has_chr_x = (flags & 1) != 0;
    m.chr_x = 30;
    m.has_chr_y = (flags & 2) != 0;
    m.chr_y = 31;
    m.common_snps_only = (flags & 4) != 0;
    m.map_only = (flags & 8) != 0;
    m.has_include_snp = (flags & 16) != 0;
    m.include_snp_file = inc;
    m.has_exclude_snp = (flags & 32) != 0;
    m.exclude_snp_file = exc;
    m.has_include_chr = (flags & 64) != 0;
    m.include_chr = {1, 2};
    m.has_exclude_chr = (flags & 64) != 0;
    m.exclude_chr = {2};
    m.message_level = (flags & 128) != 0 ? 2 : 0;
    g::read_snp_map_info(m, map);
    check(m);
  });
  return 0;
}
