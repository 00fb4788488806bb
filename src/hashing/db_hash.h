// The keyed record table: records of named "cha", "int" and "rea" fields in
// one array of 32-bit words, one column per slot, placed by hashing an index
// field; declared, filled, read, changed, walked, printed, sorted, saved,
// loaded and grown through set-up and data files. Every misuse prints its
// message on standard output and stops the run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::hashing {

inline constexpr int32_t kDbMaxFields = 40;
inline constexpr int32_t kDbMaxCharLength = 40;  // "cha" limit while db_hash_murmur is off
inline constexpr int32_t kDbMaxSortKeys = 20;

// Fixed file names of the growth round trip.
inline constexpr std::string_view kDbExpansionSetup = "db_hash_expansion_setup";
inline constexpr std::string_view kDbExpansionData = "db_hash_expansion_data";

struct db_field {
  int32_t type = 0;    // 1 "cha", 2 "int", 3 "rea"
  int32_t length = 0;  // characters of a "cha" field; 1 otherwise
  int32_t first = 0;   // first word inside a record (1-based); 0 before the layout
  int32_t last = 0;    // last word, inclusive
};

struct db_hash {
  int32_t nrec = 0;     // record slots (columns of table)
  int32_t nfilled = 0;  // occupied slots
  int32_t nwords = 0;   // words per record
  int32_t status = 0;   // 0 uninitialised, 1 fields, 2 entries, 3 sorted
  int32_t nfields = 0;
  std::array<std::string, kDbMaxFields> names;  // 8 characters, blank-padded
  std::array<db_field, kDbMaxFields> fields;
  int32_t index_field = 0;     // 1-based; 0 not set
  int32_t current = 0;         // slot of the current record; 0 none
  std::vector<int32_t> table;  // nwords x nrec, column-major
  // The second copy of the module: MurmurHash3 probe only, growth at 0.8,
  // sizes always powers of two, no "cha" length limit. Kept through resets.
  bool second_module = false;

  db_hash() { names.fill(std::string(8, ' ')); }
  int32_t* record(int32_t slot) { return table.data() + int64_t{slot - 1} * nwords; }
  const int32_t* record(int32_t slot) const { return table.data() + int64_t{slot - 1} * nwords; }
};

// The module's process-wide switches (both off at start).
struct DbHashSwitches {
  bool db_hash_murmur = false;  // MurmurHash3 probe, growth at 0.8, long "cha" fields
  bool db_hash_pow2 = false;    // align_db rounds sizes up to a power of two
};
DbHashSwitches& db_hash_state();
// Both switches off again (for tests).
void reset_db_hash_state();
// "new"/"NEW"/"JEN"/"jen"/"Jen" turn both switches on, "old"/"OLD" off; other words stop.
void select_db_hash_function(std::string_view word);

// ---- definition ----
void init_db(db_hash& t);
void reset_db(db_hash& t);
void add_fields(db_hash& t, std::string_view name, std::string_view type,
                std::optional<int32_t> length = std::nullopt);
void set_index(db_hash& t, std::string_view name);
// Lays out (state 1) or empties (states 2, 3) the table at `size` slots (size >= 1).
void align_db(db_hash& t, int32_t size);
void layout_db(db_hash& t);
// Number (from 1) of the first field of that name, 0 when none.
int32_t field_number(const db_hash& t, std::string_view name);
// Stops with the state message unless the state fits `code` (0 any, > 0 equal, < 0 at least |code|).
void check_state(const db_hash& t, int32_t code, std::string_view routine);
void print_db_status(const db_hash& t);
// Writes the filled records as text or, with a form word beginning "b", binary records.
void write_data_form(const db_hash& t, std::string_view file, std::string_view form = "");
// Smallest power of two not below n for n >= 2; 0 for n <= 1 or beyond the int32 range.
int32_t next_pow2(int32_t n);

// ---- insertion ----
void insert_el(db_hash& t, std::span<const int32_t> key);
void insert_el_char(db_hash& t, std::string_view name, std::string_view value);
void insert_el_int(db_hash& t, std::string_view name, int32_t value);
void insert_el_real(db_hash& t, std::string_view name, float value);

// ---- reading, changing, finding (state 2) ----
// The field's characters blank-padded or cut to `length` (-1: the field's length).
void get_el_char(const db_hash& t, std::string_view name, std::string& value, int64_t length = -1);
void get_el_int(const db_hash& t, std::string_view name, int32_t& value);
void get_el_real(const db_hash& t, std::string_view name, float& value);
void set_el_int(db_hash& t, std::string_view name, int32_t value);
void set_el_real(db_hash& t, std::string_view name, float value);
bool find_el(db_hash& t, std::span<const int32_t> key);
bool find_el_int(db_hash& t, int32_t value);
bool find_el_real(db_hash& t, float value);
bool find_el_char(db_hash& t, std::string_view text);

// ---- traversal, printing, sorting ----
// "f"irst, "n"ext, "p"revious, "l"ast: true when `current` moved to an occupied slot.
bool move_rec(db_hash& t, std::string_view direction);
// The current record on one line; `unit` (a unit open for formatted writing) or standard output.
void print_entry(const db_hash& t, std::optional<std::string_view> format = std::nullopt,
                 std::optional<int> unit = std::nullopt);
void print_db(db_hash& t, std::optional<std::string_view> format = std::nullopt,
              std::optional<int> unit = std::nullopt, bool header = false);
// Sorts all slots by the listed fields (default: the first declared field); state 3.
void sort_db(db_hash& t, std::optional<std::string_view> field_list = std::nullopt,
             std::optional<std::string_view> order = std::nullopt);
// Stores 1, 2, 3, ... in the named "int" field in walking order (sorted first
// when `option` begins with "so").
void number_db(db_hash& t, std::string_view name, std::optional<std::string_view> option = std::nullopt);

// ---- set-up and data files, growth ----
void write_setup(const db_hash& t, std::string_view file);
void read_setup(db_hash& t, std::string_view file);
void write_data(const db_hash& t, std::string_view file, std::string_view form = "");
void read_data(db_hash& t, std::string_view file, std::string_view form = "",
               std::optional<int32_t> nel = std::nullopt);
// Grows to `new_size` (default 2 * nrec) through the two expansion files.
void expand_db(db_hash& t, std::optional<int32_t> new_size = std::nullopt);

}  // namespace orvex::hashing
