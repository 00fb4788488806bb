// Skip and exclude lists: marker positions, marker names against a map
// (input: list, "----", map), and animal identifiers against a table. The
// flags keep their size and the count is the number of flags set.
#include <algorithm>

#include "fuzz_support.h"
#include "hashing/hash_table.h"
#include "qc/qc_lists.h"
#include "qc/qc_pedigree_load.h"

namespace {

namespace qc = orvex::qc;
using orvex::fuzz::require;

// Fixed whatever the map holds, so the input's map may list fewer or more than 12 markers.
constexpr int32_t kMarkers = 12;
// Must match the number of animals in the pedigree text that read_lists writes, AN1 to AN5.
constexpr int32_t kAnimals = 5;

// Checks one parse. The size must hold even when the parse reports an error; the count is compared
// only at status 0.
void check_flags(const std::vector<int32_t>& flags, int32_t n, int32_t count, int32_t status) {
  require(flags.size() == static_cast<size_t>(n), "the flags changed their size");
  if (status != 0) return;
  const auto set = std::count_if(flags.begin(), flags.end(), [](int32_t f) { return f != 0; });
  // One-sided: with flags 1, 0, 1 a count of 2 or 3 passes and a count of 1 fails.
  require(count >= 0 && set <= count, "the count is below the flags set");
}

// Gives the same list text to every parser in turn, as positions, marker names and animal
// identifiers, so one input exercises them all.
void read_lists(const std::string& list, const std::string& map) {
  std::vector<int32_t> flags(kMarkers, 0);
  int32_t count = 0, status = 0;
  orvex::fuzz::guarded([&] { qc::qc_parse_marker_positions(list, kMarkers, flags, count, 0, status); });
  check_flags(flags, kMarkers, count, status);
  for (const bool header : {false, true}) {
    // Flags left by the previous parse would be weighed against a count restarted at 0, so both
    // are cleared before each call.
    std::fill(flags.begin(), flags.end(), 0);
    count = status = 0;
    orvex::fuzz::guarded(
        [&] { qc::qc_parse_marker_list_map(list, map, header, kMarkers, flags, count, 0, status); });
    check_flags(flags, kMarkers, count, status);
    std::fill(flags.begin(), flags.end(), 0);
    count = status = 0;
    orvex::fuzz::guarded(
        [&] { qc::qc_parse_marker_list_map_names(list, map, header, 1, kMarkers, flags, count, 0, status); });
    check_flags(flags, kMarkers, count, status);
  }
  // Filled once from a fixed pedigree, then used by both animal parsers.
  orvex::hashing::hash_table ids;
  const std::string ped =
      orvex::fuzz::put_file("animals.ped", "AN1 0 0\nAN2 0 0\nAN3 AN1 AN2\nAN4 0 0\nAN5 AN3 AN4\n");
  int32_t st = 0;
  orvex::hashing::hash_table_init(ids, 2, 8, 4, "fil", false);
  orvex::fuzz::guarded([&] { qc::qc_pedigree_load(ped, ids, {1, 2, 3}, 8, 0, st, "fil"); });
  // The pedigree does not depend on the input, so a nonzero status here points at the loader or
  // its set-up.
  require(st == 0, "the fixed pedigree does not load");
  std::vector<int32_t> animals(kAnimals, 0);
  count = status = 0;
  orvex::fuzz::guarded([&] { qc::qc_parse_animal_ids(list, kAnimals, ids, animals, count, 0, status); });
  check_flags(animals, kAnimals, count, status);
  std::fill(animals.begin(), animals.end(), 0);
  count = status = 0;
  orvex::fuzz::guarded([&] { qc::qc_parse_animal_xrefids(list, kAnimals, ids, animals, count, 0, status); });
  check_flags(animals, kAnimals, count, status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Empty input is not turned away: the parsers then run on an empty list.
  const auto parts = orvex::fuzz::split_parts(orvex::fuzz::start(data, size), 2);
  const std::string list = orvex::fuzz::put_file("entries.list", parts[0]);
  const std::string map = orvex::fuzz::put_file("lists.map", parts[1]);
  read_lists(list, map);
  return 0;
}
