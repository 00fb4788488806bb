// Pre-scans and loaders of the pedigree file. Lines are read whole, whatever
// their length, and fields are never cut: an identifier that does not fit the
// hash key is an error, not a silently shortened key that could merge two
// animals.
#include "qc/qc_pedigree_load.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <string>

#include "qc/qc_messages.h"
#include "qc/qc_pedigree_common.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;
namespace hs = orvex::hashing;
namespace pt = pedigree_text;

namespace {

// Reads pedigree files in two stages. The quick scans measure a file (line count, widest field,
// largest code) and store nothing. The loaders then fill either a hash table keyed by identifier
// or a flat table ped indexed by integer code, each through a worker wrapped in a header and a
// timer. After a hash load, qc_zero_vector maps codes back to slots and qc_init_pedigree_table
// copies the parents into ped, the layout the checks read. A positive status is a line number, a
// negative one a failure to start or to hash.
bool positions_valid(const PedigreePositions& positions) {
  return positions[0] >= 1 && positions[1] >= 1 && positions[2] >= 1;
}

int32_t largest_position(const PedigreePositions& positions) {
  return std::max({positions[0], positions[1], positions[2]});
}

// Opens an existing file for reading on `unit`; 0 or the open's status.
int open_for_reading(int32_t unit, std::string_view file) {
  const rt::OpenOptions o = rt::OpenOptions::old_for_reading(rt::trim_right(file));
  return rt::open_unit(unit, o);
}

// A field that starts with "0" and has more characters is suspicious: such
// identifiers are often codes that lost or gained leading zeros.
bool starts_with_zero(std::string_view field) { return field.size() >= 2 && field[0] == '0'; }

void too_few_fields_message(int64_t line, int32_t count, int32_t screen, int32_t log) {
  qc_message(pedigree_line_prefix(pt::error_line, line) + std::string(pt::too_few_fields) + rt::fmt("(I0)", count),
             screen, log);
}

}  // namespace

// Stops at the first short line and returns its number in status. Status is -2 when no unit is
// free or a position is below 1, and -1 when the file cannot be opened; line_count is not set in
// those cases.
void qc_pedigree_parse_text_quick(std::string_view file, const PedigreePositions& positions, int32_t& widest,
                                  int32_t& line_count, int32_t screen, int32_t& status, int32_t unit) {
  status = -2;
  const int32_t log = pedigree_log_unit(unit);
  const int32_t u = qc_free_unit();
  if (u < 0) return;
  if (!positions_valid(positions)) return;
  widest = 0;
  if (open_for_reading(u, file) != 0) {
    status = -1;
    return;
  }
  qc_message(std::string(pt::file) + std::string(rt::trim_right(file)), screen, log);
  status = 0;
  line_count = 0;
  // The highest position decides how many fields a line must have: positions 1, 2 and 5 need five
  // fields, even though only three are used.
  const int32_t need = largest_position(positions);
  std::string line;
  std::array<std::string_view, 3> fields;
  while (rt::read_line(u, line) == rt::kIostatOk) {
    ++line_count;
    const int32_t count = pedigree_fields(line, positions, fields);
    if (count < need) {
      too_few_fields_message(line_count, count, screen, log);
      status = line_count;
      break;
    }
    for (const std::string_view f : fields) widest = std::max(widest, static_cast<int32_t>(f.size()));
  }
  rt::close_unit(u);
  qc_message(std::string(pt::widest) + rt::fmt("(I0)", widest), screen, log);
}

// Works like the text scan but also requires each of the three fields to be an integer code. A
// file that is already connected to a unit is read through that unit from its start.
void qc_pedigree_parse_integer_quick(std::string_view file, const PedigreePositions& positions, int32_t& largest,
                                     int32_t& line_count, int32_t screen, int32_t& status, int32_t unit) {
  status = -2;
  const int32_t log = pedigree_log_unit(unit);
  int32_t u = rt::unit_of_file(rt::trim_right(file));
  const bool was_open = u >= 0;
  if (was_open) {
    rt::rewind_unit(u);
  } else {
    u = qc_free_unit();
    if (u < 0) return;
  }
  if (!positions_valid(positions)) return;
  int32_t widest = 0;
  largest = 0;
  if (!was_open && open_for_reading(u, file) != 0) {
    status = -1;
    return;
  }
  qc_message(std::string(pt::file) + std::string(rt::trim_right(file)), screen, log);
  status = 0;
  line_count = 0;
  const int32_t need = largest_position(positions);
  std::string line;
  std::array<std::string_view, 3> fields;
  while (rt::read_line(u, line) == rt::kIostatOk) {
    ++line_count;
    const int32_t count = pedigree_fields(line, positions, fields);
    if (count < need) {
      too_few_fields_message(line_count, count, screen, log);
      status = line_count;
      break;
    }
    // Only whole lines of codes count towards the largest code.
    bool bad = false;
    // Collected per line so that a rejected line adds nothing: for "12 900 x" the scan stops at x
    // and 900 never reaches largest. The printed width does include the fields of that line.
    int32_t line_largest = 0;
    for (const std::string_view f : fields) {
      widest = std::max(widest, static_cast<int32_t>(f.size()));
      int32_t v = 0;
      if (!pedigree::parse_pedigree_code(f, v)) {
        qc_message(
            pedigree_line_prefix(pt::error_line, line_count) + std::string(pt::non_integer_id) + std::string(f),
            screen, log);
        bad = true;
        break;
      }
      line_largest = std::max(line_largest, v);
    }
    if (bad) {
      status = line_count;
      break;
    }
    largest = std::max(largest, line_largest);
  }
  // A unit that was open on entry belongs to the caller and stays open, positioned after the last
  // line read.
  if (!was_open) rt::close_unit(u);
  qc_message(std::string(pt::widest) + rt::fmt("(I0)", widest), screen, log);
}

void qc_pedigree_load(std::string_view file, hs::hash_table& id_table, const PedigreePositions& positions,
                      int32_t key_chars, int32_t screen, int32_t& status, std::string_view /*id_table_storage*/,
                      int32_t unit, UnknownParentTest upg_test) {
  const int32_t log = pedigree_log_unit(unit);
  qc_message(pt::load_header, screen, log, 1);
  qc_timer("start");
  status = 0;
  qc_pedigree_load_hash_worker(file, id_table, positions, key_chars, screen, status, unit, upg_test);
  // Counts the 4-byte words of all slots, filled or not. With keylen 4, datalen 3 and 1,000,000
  // slots this is 7,000,000 words, printed as 26.7 MB.
  const double words = static_cast<double>(id_table.keylen + id_table.datalen) *
                       static_cast<double>(std::max<int64_t>(id_table.nentry, 0));
  const double megabytes = words * 4.0 / 1024.0 / 1024.0;
  qc_message(std::string(pt::memory) + rt::fmt("(F0.1)", megabytes) + " MB", screen, log);
  qc_message(pedigree_elapsed_line(qc_timer("end")), screen, log);
}

// Goes on after a short line, an identifier that is too wide or a repeated animal, so one run
// reports them all and status holds the last such line. A hash failure ends the loading with
// status -2, while -1 means that reading never began. The caller sets up id_table beforehand,
// since the key length is taken from it.
void qc_pedigree_load_hash_worker(std::string_view file, hs::hash_table& id_table,
                                  const PedigreePositions& positions, int32_t key_chars, int32_t screen,
                                  int32_t& status, int32_t unit, UnknownParentTest upg_test) {
  status = -1;
  const int32_t log = pedigree_log_unit(unit);
  const int32_t u = qc_free_unit();
  if (u < 0) return;
  if (!positions_valid(positions)) return;
  if (open_for_reading(u, file) != 0) return;
  qc_message(std::string(pt::file) + std::string(rt::trim_right(file)), screen, log);
  status = 0;
  int64_t line_number = 0;

  const int32_t keylen = std::max(id_table.keylen, 0);
  const int32_t key_width = 4 * keylen;
  // The key holds 4 * keylen characters; a narrower width asked by the caller
  // is the widest identifier it allows.
  const int32_t max_width = (key_chars > 0 && key_chars < key_width) ? key_chars : key_width;
  const int32_t need = largest_position(positions);
  std::vector<int32_t> animal_key(static_cast<size_t>(std::max(keylen, 1)), 0);
  std::vector<int32_t> sire_key(animal_key.size(), 0);
  std::vector<int32_t> dam_key(animal_key.size(), 0);
  auto pack = [&](std::string_view text, std::vector<int32_t>& key) {
    if (keylen > 0) hs::pack_string_i4(key_width, text, std::span<int32_t>(key));
  };
  auto is_unknown = [&](std::string_view field) {
    // A field the line lacks names no parent, whatever the rule.
    if (field.empty()) return true;
    // A given test replaces the default rule entirely. By default only the exact text "0" is
    // unknown, so "00" is loaded as a parent and merely draws the leading-zero warning.
    return upg_test != nullptr ? upg_test(field) : field == "0";
  };
  auto hash_failure = [&] {
    qc_message(pedigree_line_prefix(pt::error_line, line_number) + std::string(pt::hash_failed), screen, log);
    status = -2;
  };

  std::string line;
  std::array<std::string_view, 3> fields;
  while (rt::read_line(u, line) == rt::kIostatOk) {
    ++line_number;
    const int32_t count = pedigree_fields(line, positions, fields);
    if (count < need) {
      too_few_fields_message(line_number, count, screen, log);
      // The line is not dropped here. If its animal field is present it is still stored, with the
      // parents it lacks taken as unknown.
      status = static_cast<int32_t>(line_number);
    }
    const std::string_view animal = fields[0];
    const std::string_view sire = fields[1];
    const std::string_view dam = fields[2];
    if (starts_with_zero(animal)) {
      qc_message(
          pedigree_line_prefix(pt::warning_line, line_number) + std::string(pt::animal_zero) + std::string(animal),
          0, log);
    }
    if (starts_with_zero(sire)) {
      qc_message(
          pedigree_line_prefix(pt::warning_line, line_number) + std::string(pt::sire_zero) + std::string(sire), 0,
          log);
    }
    if (starts_with_zero(dam)) {
      qc_message(pedigree_line_prefix(pt::warning_line, line_number) + std::string(pt::dam_zero) + std::string(dam),
                 0, log);
    }
    if (animal.empty()) continue;  // nothing to load; the line is already reported
    const bool sire_known = !is_unknown(sire);
    const bool dam_known = !is_unknown(dam);

    bool too_wide = false;
    for (const std::string_view f :
         {animal, sire_known ? sire : std::string_view{}, dam_known ? dam : std::string_view{}}) {
      if (keylen > 0 && static_cast<int32_t>(f.size()) > max_width) {
        qc_message(pedigree_line_prefix(pt::error_line, line_number) + std::string(pt::too_wide) + std::string(f),
                   screen, log);
        too_wide = true;
      }
    }
    if (too_wide) {
      status = static_cast<int32_t>(line_number);
      // The whole line is skipped before anything is inserted, so neither its animal nor its
      // parents enter the table through it.
      continue;
    }
    pack(animal, animal_key);
    if (sire_known) pack(sire, sire_key);
    if (dam_known) pack(dam, dam_key);

    // The animal was stored before when its entry number is not new. Only a
    // growth of the table moves keys, so its slot is looked up again only then.
    const int64_t filled_before = id_table.nfilled;
    int32_t animal_code = 0;
    int32_t sire_code = 0;
    int32_t dam_code = 0;
    int64_t slot = 0;
    int64_t parent_slot = 0;
    hs::hash_find_or_insert(animal_key, id_table, animal_code, slot);
    if (animal_code < 0) {
      hash_failure();
      break;
    }
    const int64_t slots_after_animal = id_table.nentry;
    // Words 2 and 3 are 0 or a code once the animal's own line was loaded;
    // a repeat is reported whether or not that line had known parents.
    if (animal_code <= filled_before && id_table.data(2, slot) >= 0 && id_table.data(3, slot) >= 0) {
      qc_message(
          pedigree_line_prefix(pt::error_line, line_number) + std::string(pt::duplicated) + std::string(animal),
          screen, log);
      status = static_cast<int32_t>(line_number);
    }
    if (sire_known) hs::hash_find_or_insert(sire_key, id_table, sire_code, parent_slot);
    // The dam is not tried once the sire has failed. An unknown parent keeps code 0, so a negative
    // value here can only come from a failed insertion.
    if (dam_known && sire_code >= 0) hs::hash_find_or_insert(dam_key, id_table, dam_code, parent_slot);
    if (sire_code < 0 || dam_code < 0) {
      hash_failure();
      break;
    }
    // Inserting a parent may have enlarged the table and moved the animal. Writing through the old
    // slot would then give these parents to another entry or to an empty slot.
    if (id_table.nentry != slots_after_animal) {
      int32_t entry = 0;
      hs::hash_find(animal_key, id_table, entry, slot);
      if (entry <= 0) {
        hash_failure();
        break;
      }
    }
    // Storing 0 or a code in both words clears the -1 of a parent-only entry. The missing-parent
    // check and the repeat test above depend on this.
    id_table.data(2, slot) = sire_code;
    id_table.data(3, slot) = dam_code;
  }
  qc_message(std::string(pt::lines) + rt::fmt("(I0)", static_cast<long long>(line_number)), screen, log);
  rt::close_unit(u);
}

void qc_pedigree_load_integer(std::string_view file, std::vector<int32_t>& ped, const PedigreePositions& positions,
                              int32_t screen, int32_t& status, int32_t unit, bool zero_outside_parents) {
  const int32_t log = pedigree_log_unit(unit);
  qc_message(pt::load_integer_header, screen, log, 1);
  qc_timer("start");
  status = 0;
  qc_pedigree_load_integer_worker(file, ped, positions, screen, status, unit, zero_outside_parents);
  qc_message(pedigree_elapsed_line(qc_timer("end")), screen, log);
}

// The size of ped, set by the caller, fixes the highest animal code n. A code that is not an
// integer or is out of range stops the loading at that line, whereas short lines and repeated
// animals are reported and loading continues.
void qc_pedigree_load_integer_worker(std::string_view file, std::vector<int32_t>& ped,
                                     const PedigreePositions& positions, int32_t screen, int32_t& status,
                                     int32_t unit, bool zero_outside_parents) {
  status = -1;
  const int32_t log = pedigree_log_unit(unit);
  const int32_t u = qc_free_unit();
  if (u < 0) return;
  if (!positions_valid(positions)) return;
  // Clearing first gives animals without a line of their own two unknown parents. It comes before
  // the open, so a file that cannot be opened leaves ped all zero.
  std::fill(ped.begin(), ped.end(), 0);
  if (open_for_reading(u, file) != 0) return;
  qc_message(std::string(pt::file_integer) + std::string(rt::trim_right(file)), screen, log);
  status = 0;
  const int64_t n = static_cast<int64_t>(ped.size() / 2);
  // Indexed by animal code. The zeros in ped cannot serve this purpose, since an animal loaded
  // with two unknown parents looks the same as one never loaded.
  std::vector<char> loaded(static_cast<size_t>(n) + 1, 0);
  int64_t line_number = 0;
  const int32_t need = largest_position(positions);
  std::string line;
  std::array<std::string_view, 3> fields;
  // Only reports and sets status; leaving the read loop is up to the break after each call.
  auto stop_with = [&](std::string_view reason, const std::string& what) {
    qc_message(pedigree_line_prefix(pt::error_line, line_number) + std::string(reason) + what, screen, log);
    status = static_cast<int32_t>(line_number);
  };
  while (rt::read_line(u, line) == rt::kIostatOk) {
    ++line_number;
    const int32_t count = pedigree_fields(line, positions, fields);
    if (count < need) {
      too_few_fields_message(line_number, count, screen, log);
      status = static_cast<int32_t>(line_number);
      if (fields[0].empty()) continue;  // no animal: nothing to store
    }
    int32_t animal = 0;
    int32_t sire = 0;
    int32_t dam = 0;
    if (!pedigree::parse_pedigree_code(fields[0], animal)) {
      stop_with(pt::non_integer_animal, std::string(fields[0]));
      break;
    }
    // A field the line lacks is an unknown parent.
    if (!fields[1].empty() && !pedigree::parse_pedigree_code(fields[1], sire)) {
      stop_with(pt::non_integer_sire, std::string(fields[1]));
      break;
    }
    if (!fields[2].empty() && !pedigree::parse_pedigree_code(fields[2], dam)) {
      stop_with(pt::non_integer_dam, std::string(fields[2]));
      break;
    }
    // This test has to come before loaded and ped are indexed, as both have room for codes 1 to n
    // only.
    if (animal < 1 || animal > n) {
      stop_with(pt::bad_animal, rt::fmt("(I0)", animal));
      break;
    }
    if (sire < 0) {
      stop_with(pt::negative_sire, rt::fmt("(I0)", sire));
      break;
    }
    if (dam < 0) {
      stop_with(pt::negative_dam, rt::fmt("(I0)", dam));
      break;
    }
    if (loaded[static_cast<size_t>(animal)]) {
      // Reported, and loading goes on: the later line's parents stand.
      qc_message(
          pedigree_line_prefix(pt::error_line, line_number) + std::string(pt::duplicated) + std::string(fields[0]),
          screen, log);
      status = static_cast<int32_t>(line_number);
    }
    loaded[static_cast<size_t>(animal)] = 1;
    // With n = 100, a sire coded 250 becomes 0, an unknown parent. Without the flag 250 is stored
    // as it is, so readers of ped must test the range before using a parent as an index.
    if (zero_outside_parents) {
      if (sire > n) sire = 0;
      if (dam > n) dam = 0;
    }
    // Animals count from 1 and the vector from 0: animal 3 has its sire in element 4 and its dam
    // in element 5.
    ped[2 * static_cast<size_t>(animal - 1)] = sire;
    ped[2 * static_cast<size_t>(animal - 1) + 1] = dam;
  }
  qc_message(std::string(pt::lines_integer) + rt::fmt("(I0)", static_cast<long long>(line_number)), screen, log);
  rt::close_unit(u);
}

// Inverts the table: id_rows[code] becomes the slot that holds the code, and 0 where there is
// none. The caller sizes id_rows, which needs one element more than the highest code because it is
// indexed by the code itself; codes beyond its end are left out. Growth of the table moves slots,
// so the map has to be built after loading.
void qc_zero_vector(const hs::hash_table& id_table, std::vector<int64_t>& id_rows) {
  std::fill(id_rows.begin(), id_rows.end(), 0);
  if (!id_table.allocated()) return;
  for (int64_t s = 1; s <= id_table.nentry; ++s) {
    const int32_t code = id_table.data(1, s);
    if (code > 0 && static_cast<size_t>(code) < id_rows.size()) id_rows[static_cast<size_t>(code)] = s;
  }
}

// Rearranges the parents from slot order into code order. Codes beyond the size of ped are passed
// over, and rows that no slot fills stay 0.
void qc_init_pedigree_table(const hs::hash_table& id_table, std::vector<int32_t>& ped) {
  std::fill(ped.begin(), ped.end(), 0);
  if (!id_table.allocated()) return;
  const size_t n = ped.size() / 2;
  for (int64_t s = 1; s <= id_table.nentry; ++s) {
    const int32_t code = id_table.data(1, s);
    if (code <= 0 || static_cast<size_t>(code) > n) continue;
    // The -1 words of an entry known only as a parent become 0, so ped shows it as an animal with
    // unknown parents.
    ped[2 * static_cast<size_t>(code - 1)] = std::max(id_table.data(2, s), 0);
    ped[2 * static_cast<size_t>(code - 1) + 1] = std::max(id_table.data(3, s), 0);
  }
}

void qc_print_pedigree_table(const std::vector<int32_t>& ped, int32_t first, int32_t last) {
  const int64_t n = static_cast<int64_t>(ped.size() / 2);
  // A negative first or last stands for all n rows, which makes f + l at least n and prints the
  // full table. The 64-bit sum cannot overflow.
  const int64_t f = first < 0 ? n : first;
  const int64_t l = last < 0 ? n : last;
  rt::write_line(rt::kStdoutUnit, "Pedigree with " + rt::fmt("(I0)", static_cast<long long>(n)) + " entries:");
  auto row = [&](int64_t k) {
    rt::write_line(rt::kStdoutUnit, rt::fmt("(3I8)", static_cast<long long>(k), ped[2 * static_cast<size_t>(k - 1)],
                                            ped[2 * static_cast<size_t>(k - 1) + 1]));
  };
  // The table is cut only when rows would really be left out. With 100 entries and 5 for both
  // ends, rows 1 to 5 and 96 to 100 appear; with 8 entries the two ranges would overlap, so each
  // row is printed once.
  if (f + l < n) {
    for (int64_t k = 1; k <= f; ++k) row(k);
    rt::write_line(rt::kStdoutUnit, " skip...");
    for (int64_t k = n - l + 1; k <= n; ++k) row(k);
  } else {
    for (int64_t k = 1; k <= n; ++k) row(k);
  }
}

}  // namespace orvex::qc
