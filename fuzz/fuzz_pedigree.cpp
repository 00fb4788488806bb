// The pedigree file, read by identifiers (quick check, load into the table,
// missing-parent and sire/dam checks) and as integer codes. After a load the
// table holds at most three identifiers a line and the pedigree table codes
// of animals that exist.
#include <algorithm>

#include "fuzz_support.h"
#include "hashing/hash_table.h"
#include "qc/qc_messages.h"
#include "qc/qc_pedigree_checks.h"
#include "qc/qc_pedigree_load.h"

namespace {

namespace qc = orvex::qc;
using orvex::fuzz::require;

void by_identifiers(const std::string& file, int64_t lines) {
  const qc::PedigreePositions positions{1, 2, 3};
  int32_t widest = 0, counted = 0, status = 0;
  qc::qc_pedigree_parse_text_quick(file, positions, widest, counted, 0, status);
  if (status != 0) return;
  require(counted <= lines, "the quick check counted more lines than the file has");
  // The table as the run sizes it: keys of the widest identifier, room for
  // every line at 70 % fill.
  const int32_t w = std::max(widest, 1);
  orvex::hashing::hash_table ids;
  orvex::hashing::hash_table_init(ids, (w - 1) / 4 + 1, std::max<int64_t>(1, lines * 10 / 7), 4, "fil", false);
  qc::qc_pedigree_load(file, ids, positions, ((w - 1) / 4) * 4 + 4, 0, status, "fil");
  if (status != 0) return;
  require(ids.nfilled <= 3 * lines, "the table holds more identifiers than the lines give");
  const int32_t nped = static_cast<int32_t>(ids.nfilled);
  std::vector<int64_t> rows(static_cast<size_t>(nped) + 1, 0);
  std::vector<int32_t> ped(2 * static_cast<size_t>(nped), 0);
  qc::qc_zero_vector(ids, rows);
  qc::qc_init_pedigree_table(ids, ped);
  require(std::all_of(ped.begin(), ped.end(), [&](int32_t c) { return c >= 0 && c <= nped; }),
          "a parent code outside the animals");
  qc::qc_pedigree_check_missing(ids, rows, 0, status);
  qc::qc_pedigree_check_siredam(ids, ped, rows, 0, status, -1, true);
}

void by_codes(const std::string& file) {
  int32_t lines = 0, status = 0;
  qc::qc_count_line(file, lines, 0, status);
  if (status != 0 || lines > 100000) return;
  std::vector<int32_t> ped(2 * static_cast<size_t>(std::max(lines, 0)), 0);
  qc::qc_pedigree_load_integer(file, ped, {1, 2, 3}, 0, status);
  require(ped.size() == 2 * static_cast<size_t>(std::max(lines, 0)), "the integer table changed its size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  const std::string file = orvex::fuzz::put_file("pedigree.txt", input);
  orvex::fuzz::guarded([&] { by_identifiers(file, orvex::fuzz::count_lines(input)); });
  orvex::fuzz::guarded([&] { by_codes(file); });
  return 0;
}
