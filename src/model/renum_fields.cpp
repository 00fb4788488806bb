// Field records, the original-identifier lookups, the random-effect check and
// the entry point that reads the renumbering outputs in order.
#include "model/renum_fields.h"

#include <algorithm>
#include <cmath>

#include "runtime/format.h"
#include "runtime/line_count.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::model {

namespace rt = orvex::runtime;
namespace hs = orvex::hashing;

namespace {

// Random-type codes whose pedigree file must match the field file's.
bool needs_pedigree_check(int32_t code) {
  // A false result is not a skipped check: check_random_fields lets codes 1 and 2 pass before
  // asking, so any other code missing here stops the program as unimplemented.
  switch (code) {
    case 3:
    case 4:
    case 5:
    case 6:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 17:
      return true;
    default:
      return false;
  }
}

// Field k of the list, or a stop naming `what` when the list has no field k.
renum_field& field_at(std::vector<renum_field>& fields, int32_t k, std::string_view what) {
  // Field numbers count from 1. Zero has to be refused separately, since it would pass the size
  // comparison and then index before the first record.
  if (k < 1 || static_cast<size_t>(k) > fields.size()) {
    rt::stop_with_list(std::string(what) + ": field", k, "is not in the field list of",
                       static_cast<int32_t>(fields.size()), "fields");
  }
  return fields[static_cast<size_t>(k - 1)];
}

// The search leaves its position inside f.ids and the read that follows takes no key, so the two
// calls belong together and f cannot be const. The caller sets the width of the identifier by the
// length orig_id has on entry.
void lookup(renum_field& f, int32_t level, std::string& orig_id, bool& found) {
  if (hs::find_el_int(f.ids, level)) {
    hs::get_el_char(f.ids, "orig", orig_id, static_cast<int64_t>(orig_id.size()));
    found = true;
  } else {
    orig_id = rt::fixed_length("NA", orig_id.size());
    found = false;
  }
}

}  // namespace

void stop_with_message(std::string_view text) { rt::fatal_stop(rt::trim_right(text)); }

int32_t count_file_lines(std::string_view name) {
  const int64_t n = rt::count_file_lines(name);
  return n < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

int32_t id_table_size(int64_t n) {
  // Leaves the table about 70% full at most: n = 1000 gives 1428 + 1 = 1429 slots, while n = 100
  // gives 143 and is raised to 1000. The clamp works on the double because converting an
  // out-of-range value to int32_t is undefined.
  const double slots = std::trunc(static_cast<double>(n) / 0.7) + 1.0;
  return static_cast<int32_t>(std::clamp(slots, 1000.0, 2147483647.0));
}

void original_id_of_level(std::vector<renum_field>& fields, int32_t effect, int32_t level, int32_t trait,
                          const Array<int32_t>& eff_pos, const Array<int32_t>& nested_pos,
                          const Array<int32_t>& effect_type, std::string& orig_id, bool& found) {
  if (effect < 1 || effect > effect_type.size() || trait < 1 || trait > eff_pos.extent(1)) {
    rt::stop_with_list("original_id_of_level: effect", effect, "or trait", trait, "not in the model");
  }
  int32_t k = 0;
  // A nonzero type takes its level from the nesting field, type 0 from the effect's own field.
  // Both arrays are read at the same (effect, trait), so they must have the same shape.
  if (effect_type(effect) != 0) {
    k = nested_pos(effect, trait);
    if (k <= 0) {
      orig_id = rt::fixed_length("reg", orig_id.size());
      found = true;
      return;
    }
  } else {
    k = eff_pos(effect, trait);
    // Only 0 means absent from the trait; a negative position goes on to field_at and stops there.
    if (k == 0) {
      orig_id = rt::fixed_length("NA", orig_id.size());
      found = false;
      return;
    }
  }
  lookup(field_at(fields, k, "original_id_of_level"), level, orig_id, found);
}

void original_id_of_field(std::vector<renum_field>& fields, int32_t field, int32_t level, std::string& orig_id,
                          bool& found) {
  if (field == 0) {
    orig_id = rt::fixed_length("NA", orig_id.size());
    found = false;
    return;
  }
  lookup(field_at(fields, field, "original_id_of_field"), level, orig_id, found);
}

void check_random_fields(const std::vector<renum_field>& fields, int32_t neff, const Array<int32_t>& eff_pos,
                         const Array<int32_t>& nested_pos, const Array<int32_t>& effect_type,
                         const Array<std::string>& random_file, const Array<int32_t>& random_type) {
  const int64_t nt = eff_pos.extent(1);
  for (int32_t e = 1; e <= neff; ++e) {
    // An effect may be absent from some traits, so the largest position stands for it: positions
    // 0, 4, 4 give p = 4.
    int32_t p = 0, q = 0;
    std::vector<int32_t> positions;
    for (int64_t t = 1; t <= nt; ++t) {
      positions.push_back(eff_pos(e, t));
      p = std::max(p, eff_pos(e, t));
      q = std::max(q, nested_pos(e, t));
    }
    if (p <= 0) {
      rt::stop_with_list("Error getting column number for random effect", positions);
    }
    const int32_t code = random_type(e);
    // These two codes also skip the field-range test below.
    if (code == 1 || code == 2) continue;
    if (!needs_pedigree_check(code)) {
      rt::stop_with_list("unimplemented random type", code, "for effect:", e);
    }
    int32_t k = p;
    if (effect_type(e) != 0 && effect_type(e) != 1) {
      k = q;
      if (q < 1) {
        rt::stop_with_list("unknown");
      }
    }
    // Here k is at least 1, through the test on p or the one on q, so neither the cast nor k - 1
    // can wrap.
    if (static_cast<size_t>(k) > fields.size()) {
      rt::stop_with_list("Field", k, "of random effect", e, "is not in quenty.fields");
    }
    const std::string_view mine = rt::trim_right(random_file(e));
    const std::string_view theirs = rt::trim_right(fields[static_cast<size_t>(k - 1)].file);
    // Names are compared only when both sides give one; a blank name or the word FILE in the model
    // description accepts whatever the field file says.
    if (!mine.empty() && mine != "FILE" && !theirs.empty() && mine != theirs) {
      rt::write_list(rt::kStdoutUnit, " Pedigree file not match between parameter file and quenty.fields ");
      rt::stop_with_list("    " + std::string(theirs) + " " + std::string(mine));
    }
  }
}

void read_original_ids_info(std::vector<renum_field>& fields, int32_t neff, const Array<int32_t>& eff_pos,
                            const Array<int32_t>& nested_pos, const Array<int32_t>& effect_type,
                            const Array<std::string>& random_file, std::string_view field_file,
                            std::string_view table_file, const Array<int32_t>& random_type) {
  fields.clear();
  rt::write_line(rt::kStdoutUnit, " Reading original IDs information");
  rt::write_line(rt::kStdoutUnit, "  Reading the field file: " + std::string(rt::trim_right(field_file)));
  int32_t n = 0;
  count_field_lines(field_file, n);
  // The records must exist before decoding, because read_field_file fills them in place and stops
  // on a line beyond the last one.
  fields.assign(static_cast<size_t>(std::max(n, 0)), renum_field{});
  read_field_file(field_file, fields);
  // Needs the file names just decoded, and runs before the tables so that a mismatch stops the
  // program early.
  check_random_fields(fields, neff, eff_pos, nested_pos, effect_type, random_file, random_type);
  rt::write_line(rt::kStdoutUnit, "  Reading the table file: " + std::string(rt::trim_right(table_file)));
  read_table_files(table_file, fields, kDefaultIdLength);
  rt::write_line(rt::kStdoutUnit, "  Reading the pedigree file");
  // Must follow the table file: a field that names a pedigree has its table declared afresh here,
  // so the pedigree's entries replace those read from the table file.
  read_renum_pedigree(fields, kDefaultIdLength);
  rt::write_line(rt::kStdoutUnit, " ");
}

}  // namespace orvex::model
