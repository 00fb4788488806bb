// The genomic map readers on any bytes: the first byte picks the layout
// (header or chromosome information), names and ranking and the SNP count
// (1..8); the rest is the map file. A read either stops with a message or
// leaves one row per SNP, no chromosome 0, and with ranking a permutation of
// 1..n in column 1 that orders the rows by chromosome and position.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"

namespace {

namespace g = orvex::genomic;
using orvex::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.empty()) return 0;
  const uint8_t flags = static_cast<uint8_t>(input[0]);
  const std::string file = orvex::fuzz::put_file("map.txt", input.substr(1));
  orvex::fuzz::guarded([&] {
    g::reset_genomic_states();
    g::GenomicOptions& o = g::genomic_options_state();
    o.map_file = file;
    o.use_map = true;
    o.map_has_header = (flags & 1) != 0;
    o.map_has_snp_names = (flags & 2) != 0;
    o.sort_map = (flags & 4) != 0;
    o.msg = (flags & 8) != 0 ? 1 : 0;
    const int32_t n = 1 + (flags >> 4 & 7);
    g::genomic_genotype_store().n_snp = n;
    g::read_genomic_map();
    const g::GenomicMapState& m = g::genomic_map_state();
    require(m.present && m.map_table.size() == static_cast<size_t>(n), "a map of the wrong size");
    for (const auto& r : m.map_table) require(r[1] != 0, "chromosome 0 in the map");
    if (o.sort_map) {
      std::vector<std::array<int32_t, 3>> by_rank(static_cast<size_t>(n));
      std::vector<bool> seen(static_cast<size_t>(n), false);
      for (const auto& r : m.map_table) {
        require(r[0] >= 1 && r[0] <= n && !seen[static_cast<size_t>(r[0] - 1)], "ranks not a permutation");
        seen[static_cast<size_t>(r[0] - 1)] = true;
        by_rank[static_cast<size_t>(r[0] - 1)] = r;
      }
      for (size_t k = 1; k < by_rank.size(); ++k)
        require(std::pair(by_rank[k - 1][1], by_rank[k - 1][2]) <= std::pair(by_rank[k][1], by_rank[k][2]),
                "ranks out of order");
    }
  });
  return 0;
}
