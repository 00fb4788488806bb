// SNPs that share a chromosome and position cannot be told apart by the map:
// every one of them is removed. The positions are counted in a keyed record
// table whose key is "chromosome_position".
#include <array>
#include <cstdint>
#include <string>

#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/marker_redundancy.h"
#include "hashing/db_hash.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// Two 32-bit integers and the underscore need at most 23 characters, so
// no chromosome or position can overflow the key.
constexpr int32_t kPositionKeyLength = 24;

std::string position_key(const std::array<int32_t, 3>& row) {
  return std::to_string(row[1]) + "_" + std::to_string(row[2]);
}

}  // namespace

int32_t qc_same_position(std::span<int8_t> snpflag) {
  const GenomicOptions& o = genomic_options_state();
  const GenomicMapState& m = genomic_map_state();
  if (!o.use_map || !m.present) rt::stop_with_list(redundancy_msg::kNoMapSamePosition);
  const int64_t ns = static_cast<int64_t>(snpflag.size());
  if (static_cast<int64_t>(m.map_table.size()) != ns)
    rt::stop_with_list(redundancy_msg::kMapRows, static_cast<int64_t>(m.map_table.size()), ns);
  hashing::db_hash t;
  hashing::init_db(t);
  hashing::add_fields(t, "key", "char", kPositionKeyLength);
  hashing::add_fields(t, "count", "int");
  hashing::set_index(t, "key");
  hashing::align_db(t, 100);
  for (int64_t s = 0; s < ns; ++s) {
    hashing::insert_el_char(t, "key", position_key(m.map_table[static_cast<size_t>(s)]));
    int32_t count = 0;
    hashing::get_el_int(t, "count", count);
    hashing::insert_el_int(t, "count", count + 1);
  }
  int32_t removed = 0;
  for (int64_t s = 0; s < ns; ++s) {
    const auto& row = m.map_table[static_cast<size_t>(s)];
    const std::string key = position_key(row);
    if (!hashing::find_el_char(t, key))
      rt::stop_with_list(redundancy_msg::kChrPos, rt::fixed_length(key, kPositionKeyLength),
                         redundancy_msg::kNotFound);
    int32_t count = 0;
    hashing::get_el_int(t, "count", count);
    if (count > 1 && snpflag[static_cast<size_t>(s)] == 0) {
      snpflag[static_cast<size_t>(s)] = 8;
      ++removed;
      if (o.msg > 5) rt::write_list(rt::kStdoutUnit, redundancy_msg::kSamePosition, count, row[0], row[1], row[2]);
    }
  }
  if (removed > 0) rt::write_fmt(rt::kStdoutUnit, "(a,i0)", redundancy_msg::kRemovedSamePosition, removed);
  return removed;
}

}  // namespace orvex::genomic
