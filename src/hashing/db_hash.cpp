// The keyed record table: field declarations and layout, insertion by index
// value through the prime-weighted or MurmurHash3 probe, field access, the
// walk, printing and sorting, and the set-up and data files that saving,
// loading and growth go through.
#include "hashing/db_hash.h"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "hashing/hash_functions.h"
#include "hashing/hash_table.h"
#include "hashing/sortmat.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::hashing {

namespace rt = orvex::runtime;

namespace {

// Keeps fixed-layout records in one array of 32-bit words and finds them by hashing an index field
// whose words stand first in the record. The order of use runs through t.status: 1 while fields
// are declared, 2 once the record is laid out and open for entries, 3 after sort_db, when access
// by key is refused. Inserting or finding an index value sets t.current, and the setters and
// getters of the other fields work on that record. Growth writes the table to a set-up and a data
// file and loads it back into more slots, so the writers and readers must change together.
DbHashSwitches g_switches;

// Evaluated at each lookup and not stored in the table, so the switch has to stay put while a
// table holds records: they sit where the probe of that moment placed them.
bool uses_murmur(const db_hash& t) { return t.second_module || g_switches.db_hash_murmur; }

using rt::quoted;

// Needs index_field >= 1. Tables in status 2 or 3 meet this, because layout_db and align_db stop
// without an index and read_setup refuses one out of range.
const db_field& index_def(const db_hash& t) { return t.fields[static_cast<size_t>(t.index_field - 1)]; }

int32_t index_words(const db_hash& t) {
  const db_field& f = index_def(t);
  return f.last - f.first + 1;
}

// Character lengths are rounded up to whole words: length 10 gives (10 + 3) / 4 = 3 words, length
// 8 gives 2. Integer and real fields take one word whatever their length says.
int32_t field_words(const db_field& f) { return f.type == 1 ? (f.length + 3) / 4 : 1; }

// The probe chosen by the module switch (the second copy always uses MurmurHash3).
int32_t lookup(db_hash& t, std::span<const int32_t> key, int32_t mode) {
  std::span<int32_t> tab(t.table);
  // Mode 1 stores a key that is not yet there, mode 0 just searches. The result is a slot number
  // counted from 1, and callers take anything below 1 as failure. The probe itself keeps nfilled
  // up to date; no caller adds to it.
  if (uses_murmur(t)) return hash_lookup_i4_murmur(key, tab, t.nwords, t.nrec, mode, t.nfilled);
  return hash_search_prime_int(key, tab, t.nwords, t.nrec, mode, t.nfilled);
}

bool too_full(const db_hash& t) {
  // The limits are 80% filled for MurmurHash3 and 70% for the prime probe. With 100 slots the
  // prime probe accepts 70 records, and the 71st makes this true. read_data repeats the same
  // factors when it sizes a table, so change both places together.
  const float factor = uses_murmur(t) ? 0.8f : 0.7f;
  return static_cast<float>(t.nfilled) > static_cast<float>(t.nrec) * factor;
}

// The value without trailing blanks, blank-padded to 4 * words characters,
// four characters a word with the first in the lowest byte.
std::vector<int32_t> encode_text(std::string_view value, int32_t words) {
  std::vector<int32_t> out(static_cast<size_t>(words));
  // Padding is with blanks, not zeros, so an empty text becomes words of four blanks, 0x20202020.
  // It therefore passes the all-zero test in insert_el and can serve as an index value.
  pack_string_i4(4 * words, rt::trim_right(value), out);
  return out;
}

// A field by name, or the unknown-field message and a stop.
const db_field& field_or_stop(const db_hash& t, std::string_view name, int32_t& number,
                              const std::string& unknown_message) {
  number = field_number(t, name);
  // Field numbers count from 1, which leaves 0 free to mean "no such field".
  if (number == 0) rt::stop_with_list(unknown_message);
  return t.fields[static_cast<size_t>(number - 1)];
}

bool slot_occupied(const db_hash& t, int32_t slot) {
  const db_field& f = t.fields[0];
  const int32_t* rec = t.record(slot);
  for (int32_t w = f.first; w <= f.last; ++w) {
    if (rec[w - 1] != 0) return true;
  }
  return false;
}

void require_current(const db_hash& t, std::string_view message) {
  // Guards each access through t.current: a failed search or an emptied table leaves it at 0, and
  // record() would then point before the first slot.
  if (t.current < 1 || t.current > t.nrec) rt::stop_with_list(message);
}

// A unit for the table's files: 10 when free, else the first free one, so a
// caller's own connection of unit 10 survives.
int file_unit() {
  if (!rt::unit_is_open(10)) return 10;
  const int u = find_free_unit();
  if (u < 0) rt::stop_with_list("ERROR: db_hash: no free unit for its files");
  return u;
}

// Writes through `body` into a temporary file beside `file`, then renames it,
// so that no half-written file stands under the final name.
template <class Body>
void write_file(std::string_view file, rt::OpenForm form, std::string_view routine, Body body) {
  const int unit = file_unit();
  rt::OpenOptions o;
  o.form = form;
  rt::WholeFile out;
  if (out.open(file, o, unit) != 0) {
    rt::stop_with_list("ERROR: ", routine, ": cannot open file ", file, " ", out.reason());
  }
  // The body reports failure by returning false. The temporary file is then abandoned before the
  // stop, so a file already standing under the final name stays as it was.
  if (!body(unit)) {
    out.abandon();
    rt::stop_with_list("ERROR: ", routine, ": writing file ", file, " failed");
  }
  const std::string tmp = out.temp_name();
  if (out.commit() != 0) {
    if (out.rename_failed()) rt::stop_with_list("ERROR: ", routine, ": cannot rename ", tmp, " to ", file);
    rt::stop_with_list("ERROR: ", routine, ": writing file ", file, " failed");
  }
}

// Returns an open unit that the caller has to close, also on its own error paths. A file that
// cannot be opened stops the program here, so callers need no check.
int open_for_reading(std::string_view file, rt::OpenForm form, std::string_view routine) {
  const int unit = file_unit();
  const rt::OpenOptions o = rt::OpenOptions::old_for_reading(file, form);
  std::string why;
  if (rt::open_unit(unit, o, &why) != 0) {
    rt::stop_with_list("ERROR: ", routine, ": cannot open file ", file, " ", why);
  }
  return unit;
}

// The count goes first because read_data sizes the table from it before it reads a record. Empty
// slots are skipped and slot numbers are not saved; loading finds new places by hashing.
bool write_records_text(const db_hash& t, int unit) {
  if (rt::write_fmt(unit, "(8I10)", t.nfilled) != 0) return false;
  // Twelve columns leave at least one blank before the widest value, -2147483648 with its 11
  // characters, so list-directed reading can tell the words apart. A record of more than six words
  // runs on to further lines.
  const rt::Format& f = rt::cached_format("(6I12)");
  std::vector<rt::OutItem> items(static_cast<size_t>(t.nwords));
  for (int32_t s = 1; s <= t.nrec; ++s) {
    const int32_t* rec = t.record(s);
    if (rec[0] == 0) continue;
    for (int32_t w = 0; w < t.nwords; ++w) items[static_cast<size_t>(w)] = rt::out_item(rec[w]);
    if (rt::write_formatted(unit, f, items) != 0) return false;
  }
  return true;
}

// Same order as the text form, but with the count and each table record as one unformatted record.
// read_data compares the size of each with nwords * 4 bytes, so nothing may be added to a record
// here alone.
bool write_records_binary(const db_hash& t, int unit) {
  if (rt::RecordWriter().add(t.nfilled).write(unit) != 0) return false;
  for (int32_t s = 1; s <= t.nrec; ++s) {
    const int32_t* rec = t.record(s);
    if (rec[0] == 0) continue;
    if (rt::RecordWriter().add_bytes(rec, sizeof(int32_t) * static_cast<size_t>(t.nwords)).write(unit) != 0) {
      return false;
    }
  }
  return true;
}

// Leaves second_module and the storage of the table alone; init_db releases the storage itself.
void clear_definition(db_hash& t) {
  t.nrec = 0;
  t.nfilled = 0;
  t.nwords = 0;
  t.status = 0;
  t.nfields = 0;
  t.names.fill(std::string(8, ' '));
  t.fields.fill(db_field{});
  t.index_field = 0;
  t.current = 0;
}

}  // namespace

DbHashSwitches& db_hash_state() { return g_switches; }

void reset_db_hash_state() { g_switches = DbHashSwitches{}; }

// Accepts just the spellings listed, so "Old" stops the program. Both switches are set together:
// one picks the probe, the other makes align_db round sizes up to a power of two, and doubling
// during growth keeps such a size a power of two.
void select_db_hash_function(std::string_view word) {
  const std::string_view w = rt::trim_right(word);
  if (w == "new" || w == "NEW" || w == "JEN" || w == "jen" || w == "Jen") {
    rt::write_line(rt::kStdoutUnit, "");
    rt::write_line(rt::kStdoutUnit, " Using Jenkins hash function");
    g_switches.db_hash_murmur = true;
    g_switches.db_hash_pow2 = true;
  } else if (w == "old" || w == "OLD") {
    rt::write_line(rt::kStdoutUnit, "");
    rt::write_line(rt::kStdoutUnit, " Using prime hash function");
    g_switches.db_hash_murmur = false;
    g_switches.db_hash_pow2 = false;
  } else {
    rt::stop_with_list("wrong parameter");
  }
}

// ---------------------------------------------------------------- definition

void init_db(db_hash& t) {
  clear_definition(t);
  // The table is forgotten, as a new record would have none.
  std::vector<int32_t>().swap(t.table);
}

void reset_db(db_hash& t) { init_db(t); }

// Gives a number counted from 1, or 0 when there is no match. Trailing blanks are ignored on both
// sides, since stored names are padded to 8 characters; case matters, and the first match wins
// when a name was declared twice.
int32_t field_number(const db_hash& t, std::string_view name) {
  const std::string_view n = rt::trim_right(name);
  for (int32_t i = 0; i < t.nfields; ++i) {
    if (rt::trim_right(t.names[static_cast<size_t>(i)]) == n) return i + 1;
  }
  return 0;
}

// A positive code asks for exactly that status, a negative one for at least its absolute value,
// and 0 accepts any. Code 2 thus refuses a sorted table (status 3), while -2 lets it through.
void check_state(const db_hash& t, int32_t code, std::string_view routine) {
  if (code == 0) return;
  const bool ok = code > 0 ? t.status == code : t.status >= -code;
  if (ok) return;
  rt::write_list(rt::kStdoutUnit, "incorrect state for subroutine/function ", routine);
  rt::stop_with_list("the status is ", t.status, code > 0 ? " and should be " : " and should be >", code);
}

// Appends one field while the definition is still open (status 0 or 1). Word positions are not
// assigned here, because the index has to come first and may be named later; layout_db does that.
void add_fields(db_hash& t, std::string_view name, std::string_view type, std::optional<int32_t> length) {
  if (t.status >= 2) rt::stop_with_list("add_fields: all fields already declared; name=", name);
  if (t.nfields >= kDbMaxFields) rt::stop_with_list("dbhash:maximum number of fields:", kDbMaxFields);
  if (rt::trim_right(name).size() > 8) rt::stop_with_list("dbhash: len of field name >8; name=", name);
  // The first three letters decide, so "char" and "character" mean the same, as do "int" and
  // "integer". Matching is in lower case, and a length given for an integer or real field is
  // ignored.
  const std::string_view word = type.substr(0, std::min<size_t>(3, type.size()));
  db_field f;
  if (word == "cha") {
    if (!length) rt::stop_with_list("db_hash: length of field missing for field ", name);
    // The upper limit on the length is lifted when MurmurHash3 is in use; the prime probe keeps
    // it.
    const bool unlimited = t.second_module || g_switches.db_hash_murmur;
    if (*length > kDbMaxCharLength && !unlimited) {
      rt::stop_with_list("db_hash: length of field greater that maximum allowed ", name, *length, kDbMaxCharLength);
    }
    // A field without characters would have no words to hold a value.
    if (*length < 1) rt::stop_with_list("ERROR: add_fields: length of field below 1 for field ", name);
    f.type = 1;
    f.length = *length;
  } else if (word == "int") {
    f.type = 2;
    f.length = 1;
  } else if (word == "rea") {
    f.type = 3;
    f.length = 1;
  } else {
    rt::stop_with_list("db_hash: unknown field type: ", type);
  }
  // The first field moves the table from undefined to accepting definitions, the status layout_db
  // asks for.
  if (t.status == 0) t.status = 1;
  t.names[static_cast<size_t>(t.nfields)] = rt::fixed_length(rt::trim_right(name), 8);
  t.fields[static_cast<size_t>(t.nfields)] = f;
  t.nfields += 1;
}

// Can be called once per definition, after the field itself has been declared and before the
// layout is fixed. The number stored counts from 1, with 0 meaning not set.
void set_index(db_hash& t, std::string_view name) {
  const int32_t k = field_number(t, name);
  if (k == 0) rt::stop_with_list("db_hash: field ", name, " does not exist");
  if (t.status >= 2) rt::stop_with_list("set_index: index already set");
  if (t.index_field != 0) {
    rt::stop_with_list("db_hash: index has already been set to: ", t.names[static_cast<size_t>(t.index_field - 1)]);
  }
  t.index_field = k;
}

// Gives each field its range of words, counted from 1 with both ends included, and closes the
// definition by setting status 2. It allocates nothing; align_db does that next.
void layout_db(db_hash& t) {
  check_state(t, 1, "align_db");
  if (t.index_field == 0) rt::stop_with_list("db_hash: index not defined");
  db_field& ix = t.fields[static_cast<size_t>(t.index_field - 1)];
  // The index gets the first words wherever it was declared; the others follow in order of
  // declaration. With name (character, length 10) declared first and id (integer) as index, id
  // takes word 1, name takes words 2 to 4, and nwords is 4.
  int32_t total = field_words(ix);
  ix.first = 1;
  ix.last = total;
  for (int32_t i = 0; i < t.nfields; ++i) {
    if (i + 1 == t.index_field) continue;
    db_field& f = t.fields[static_cast<size_t>(i)];
    f.first = total + 1;
    f.last = total + field_words(f);
    total = f.last;
  }
  t.nwords = total;
  t.status = 2;
}

// Rounds up, so 1000 gives 1024 and 1024 stays. Below 2 or above 2^30 the result is 0, which tells
// align_db to keep the size it was given; larger sizes would not fit a signed 32-bit power of two.
int32_t next_pow2(int32_t n) {
  if (n <= 1 || n > (int32_t{1} << 30)) return 0;
  return static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(n)));
}

// Lays out the record on the first call and allocates zeroed slots. On a later call it keeps the
// fields and empties the table, at a new size if asked, so the records held so far are lost.
void align_db(db_hash& t, int32_t size) {
  int32_t n = size;
  if (t.second_module || g_switches.db_hash_pow2) {
    const int32_t p = next_pow2(n);
    if (p > 0) n = p;
  }
  if (t.status == 0) rt::stop_with_list(" db_hash: fields not defined");
  if (n < 1) rt::stop_with_list("ERROR: align_db: the table needs at least one slot; size=", size);
  if (t.status == 1) {
    if (t.index_field == 0) rt::stop_with_list("db_hash: index not defined");
    layout_db(t);
    t.nrec = n;
    // The product is formed in 64 bits because 4 words times 2^30 slots is already 2^32, beyond
    // int32_t. Zero is what marks a slot as free, so the fill is part of the contract with the
    // probe.
    t.table.assign(static_cast<size_t>(int64_t{t.nwords} * n), 0);
    t.nfilled = 0;
    t.current = 0;
    return;
  }
  if (t.status == 2 || t.status == 3) {
    t.nfilled = 0;
    if (n != t.nrec) {
      // Swapping with an empty vector gives the old storage back before the new is allocated, so
      // the two need not exist side by side.
      std::vector<int32_t>().swap(t.table);
      t.nrec = n;
    }
    t.table.assign(static_cast<size_t>(int64_t{t.nwords} * t.nrec), 0);
    // An emptied table has no current record (the old slot may not even exist).
    t.current = 0;
    return;
  }
  rt::stop_with_list("dbase: status>3 should not happen");
}

// Prints to standard output whatever the status, so it can be called at any stage of a definition.
void print_db_status(const db_hash& t) {
  if (t.status == 0) {
    rt::write_list(rt::kStdoutUnit, "db_hash:  uninitialized");
    return;
  }
  static const char* const kState[] = {"db_hash: status:accepting field definitions",
                                       "db_hash: status:accepting entries", "db_hash: status:sorted"};
  if (t.status >= 1 && t.status <= 3) rt::write_list(rt::kStdoutUnit, kState[t.status - 1]);
  rt::write_line(rt::kStdoutUnit, " field name  type   length   pos1  pos2");
  static const char* const kType[] = {"    ", "char", "int ", "real"};
  for (int32_t i = 0; i < t.nfields; ++i) {
    const db_field& f = t.fields[static_cast<size_t>(i)];
    const char* type = (f.type >= 1 && f.type <= 3) ? kType[f.type] : kType[0];
    rt::write_fmt(rt::kStdoutUnit, "(1X,A8,1X,A4,3I8)", t.names[static_cast<size_t>(i)], type, f.length, f.first,
                  f.last);
  }
  if (t.index_field == 0) {
    rt::write_list(rt::kStdoutUnit, "index not set");
  } else {
    rt::write_list(rt::kStdoutUnit, " index variable: ", t.names[static_cast<size_t>(t.index_field - 1)]);
  }
  // This is the number of slots; the records actually stored are the filled entries on the next
  // line.
  rt::write_list(rt::kStdoutUnit, "number of entries:", t.nrec);
  rt::write_list(rt::kStdoutUnit, "number of filled entries:", t.nfilled);
}

void write_data_form(const db_hash& t, std::string_view file, std::string_view form) {
  if (t.status < 2) rt::stop_with_list("write_setup: status < 2");
  // The first letter of form alone decides: 'b' selects unformatted records, anything else, or an
  // empty form, gives text. read_data applies the same rule and must be given a matching form.
  const bool binary = !form.empty() && form[0] == 'b';
  write_file(file, binary ? rt::OpenForm::unformatted : rt::OpenForm::formatted, "write_data_form",
             [&](int unit) { return binary ? write_records_binary(t, unit) : write_records_text(t, unit); });
}

// ----------------------------------------------------------------- insertion

void insert_el(db_hash& t, std::span<const int32_t> key_in) {
  // Status must be exactly 2. In a sorted table the records no longer stand where the probe looks
  // for them, so a new key could not be placed reliably.
  check_state(t, 2, "insert_el");
  const int32_t w = index_words(t);
  if (static_cast<int32_t>(key_in.size()) != w) {
    rt::stop_with_list("ERROR: insert_el: index value of", static_cast<int32_t>(key_in.size()),
                       " words for an index field of", w, " words");
  }
  // Copied: the key may lie in a record that growth is about to move.
  const std::vector<int32_t> key(key_in.begin(), key_in.end());
  // A slot of zeros counts as free, so such a key could not be told from an empty slot. In
  // practice an integer index of 0 and a real index of +0.0 are refused.
  if (std::all_of(key.begin(), key.end(), [](int32_t v) { return v == 0; })) {
    rt::stop_with_list("ERROR: insert_el: an index value whose words are all zero cannot be stored");
  }
  int32_t slot = lookup(t, key, 1);
  if (slot < 1) rt::stop_with_list("ERROR: insert_el: no free slot found for the index value");
  t.current = slot;
  // Checked after the key has been stored, so nfilled already includes it.
  if (too_full(t)) {
    // Doubling is done in 64 bits and must stay within 2^30 slots, so 2^29 is the largest size
    // that can still double.
    const int64_t doubled = int64_t{t.nrec} * 2;
    if (doubled > (int64_t{1} << 30)) rt::stop_with_list("ERROR: insert_el: the table cannot grow beyond", t.nrec);
    expand_db(t, static_cast<int32_t>(doubled));
    // Growth rehashes the records into a larger table, which makes the first slot number
    // meaningless. The second lookup finds the place in the new table, and callers rely on
    // t.current pointing at this key when they store the other fields.
    slot = lookup(t, key, 1);
    if (slot < 1) rt::stop_with_list("ERROR: insert_el: no free slot found for the index value");
    t.current = slot;
  }
}

// Giving the index field a value makes its record current, creating it if needed; a value for
// another field goes into the current record. The index value therefore has to come first for each
// record.
void insert_el_char(db_hash& t, std::string_view name, std::string_view value) {
  check_state(t, -2, "insert_el");
  const bool second = t.second_module;
  int32_t k = 0;
  const db_field& f = field_or_stop(t, name, k,
                                    second ? "db_hash: field " + std::string(name) + " nonexistent"
                                           : "db_hash: field " + quoted(name) + " nonexistent");
  if (f.type != 1) {
    if (second) rt::stop_with_list("insert_el_char: field ", name, " not alphanumeric");
    rt::stop_with_list("insert_el_char: field ", quoted(name), " not alphanumeric");
  }
  const int32_t words = f.last - f.first + 1;
  const int64_t len = static_cast<int64_t>(rt::trim_right(value).size());
  // The second copy has no length check of its own, but a value must never
  // spill beyond the field's words.
  const int64_t limit = second ? int64_t{4} * words : f.length;
  if (len > limit) {
    rt::stop_with_list("insert_el_char: field ", quoted(name), "  value: ", quoted(value),
                       " greater than field size: ", f.length);
  }
  const std::vector<int32_t> enc = encode_text(value, words);
  if (k == t.index_field) {
    // Encoded to exactly the width of the index field, as insert_el demands.
    insert_el(t, enc);
    return;
  }
  if (t.current == 0) rt::stop_with_list("db_hash: insertion of non-index field before any index entry");
  require_current(t, "db_hash: insertion of non-index field before any index entry");
  // Field positions count from 1 and the record pointer from 0, hence the minus one. The copy
  // overwrites all words of the field, so blanks replace what is left of a longer earlier value.
  std::copy(enc.begin(), enc.end(), t.record(t.current) + (f.first - 1));
}

namespace {

// Shared by the integer and real forms, which hand over the raw 32 bits and the type expected. An
// index field goes through insert_el and can grow the table; other fields are written in place.
// Status 3 is accepted for the latter, and number_db depends on that after sorting.
void insert_word(db_hash& t, std::string_view name, int32_t word, int32_t type, const char* wrong_type) {
  check_state(t, -2, "insert_el");
  int32_t k = 0;
  const db_field& f = field_or_stop(t, name, k, "db_hash: field " + std::string(name) + " nonexistent");
  if (f.type != type) rt::stop_with_list("insert_el_char: field ", name, wrong_type);
  if (k == t.index_field) {
    const int32_t key[1] = {word};
    insert_el(t, key);
    return;
  }
  if (t.current == 0) rt::stop_with_list("db_hash: insertion of non-index field before any index entry");
  require_current(t, "db_hash: insertion of non-index field before any index entry");
  t.record(t.current)[f.first - 1] = word;
}

}  // namespace

void insert_el_int(db_hash& t, std::string_view name, int32_t value) {
  insert_word(t, name, value, 2, " not integer");
}

void insert_el_real(db_hash& t, std::string_view name, float value) {
  // The bits are stored unconverted, so real index values match by bit pattern: 0.0 and -0.0 are
  // different keys.
  insert_word(t, name, std::bit_cast<int32_t>(value), 3, " not real");
}

// ------------------------------------------------- reading, changing, finding

namespace {

// Carries the wording of the messages, so that access_field can serve several routines whose texts
// differ.
struct AccessTexts {
  const char* unknown;  // first text of the unknown-field message
  const char* wrong;    // first text of the wrong-type message
  const char* wrong_tail;
  const char* no_current;
};

// The checks run in a fixed order, status, name, type, then current record, and the first that
// fails decides the message. Callers can use the field and t.current without further tests. The
// returned reference points into t.fields.
const db_field& access_field(const db_hash& t, std::string_view name, int32_t type, const AccessTexts& m,
                             int32_t* number = nullptr) {
  check_state(t, 2, "insert_el");
  const int32_t k = field_number(t, name);
  if (k == 0) rt::stop_with_list(m.unknown, name, " nonexistent");
  const db_field& f = t.fields[static_cast<size_t>(k - 1)];
  if (f.type != type) rt::stop_with_list(m.wrong, name, m.wrong_tail);
  require_current(t, m.no_current);
  // Asked for by set_word, which compares the number with the index field.
  if (number) *number = k;
  return f;
}

constexpr AccessTexts kGetChar{"db_hash: field ", "insert_el_char: field ", " not alphanumeric",
                               "get_el_char: current = 0"};
constexpr AccessTexts kGetInt{"get_el_int: field ", "get_el_char: field ", " not integer",
                              "get_el_integer: current = 0"};
constexpr AccessTexts kGetReal{"db_hash: field ", "insert_el_char: field ", " not real",
                               "get_el_real: current = 0"};
constexpr AccessTexts kSetInt{"set_el_int: field ", "set_el_int: field ", " not integer",
                              "set_el_integer: current = 0"};
constexpr AccessTexts kSetReal{"db_hash: field ", "insert_el_char: field ", " not real",
                               "get_el_real: current = 0"};

// Unpacks whole words and then cuts to the declared length: a field of length 10 yields 12
// characters, of which the last two are padding. The caller must have made sure that a record is
// current.
std::string field_text(const db_hash& t, const db_field& f) {
  const int32_t* rec = t.record(t.current);
  const std::string all =
      unpack_string_i4(4 * (f.last - f.first + 1),
                       std::span<const int32_t>(rec + f.first - 1, static_cast<size_t>(f.last - f.first + 1)));
  return all.substr(0, static_cast<size_t>(std::max(f.length, 0)));
}

// Every search ends here. A hit makes the record current and a miss sets t.current to 0, so a
// getter called after a failed search stops instead of reading the previous record.
bool find_key(db_hash& t, std::span<const int32_t> key) {
  check_state(t, 2, "insert_el");
  // A key of another width than the index can match no record.
  if (static_cast<int32_t>(key.size()) != index_words(t)) {
    t.current = 0;
    return false;
  }
  // Mode 0 leaves the table as it is when the key is absent, unlike the mode 1 used for insertion.
  const int32_t slot = lookup(t, key, 0);
  t.current = slot > 0 ? slot : 0;
  return t.current != 0;
}

}  // namespace

// A negative length returns the field at its declared width, trailing blanks included; otherwise
// the text is brought to exactly that many characters.
void get_el_char(const db_hash& t, std::string_view name, std::string& value, int64_t length) {
  const db_field& f = access_field(t, name, 1, kGetChar);
  const std::string text = field_text(t, f);
  value = length < 0 ? text : rt::fixed_length(text, static_cast<size_t>(length));
}

void get_el_int(const db_hash& t, std::string_view name, int32_t& value) {
  const db_field& f = access_field(t, name, 2, kGetInt);
  value = t.record(t.current)[f.first - 1];
}

void get_el_real(const db_hash& t, std::string_view name, float& value) {
  const db_field& f = access_field(t, name, 3, kGetReal);
  // Reverses the bit copy made by insert_el_real and set_el_real; a numeric conversion would
  // return a different value.
  value = std::bit_cast<float>(t.record(t.current)[f.first - 1]);
}

namespace {

// Changes a field of the current record in place. Unlike insert_word it asks for status 2 exactly,
// so it refuses a sorted table.
void set_word(db_hash& t, std::string_view name, int32_t word, int32_t type, const AccessTexts& m,
              std::string_view routine) {
  int32_t k = 0;
  const db_field& f = access_field(t, name, type, m, &k);
  // Changing the index in place would leave the record where its new value is
  // never looked for.
  if (k == t.index_field) {
    rt::stop_with_list("ERROR: ", routine, ": the index field ", name, " cannot be changed");
  }
  t.record(t.current)[f.first - 1] = word;
}

}  // namespace

void set_el_int(db_hash& t, std::string_view name, int32_t value) {
  set_word(t, name, value, 2, kSetInt, "set_el_int");
}

void set_el_real(db_hash& t, std::string_view name, float value) {
  set_word(t, name, std::bit_cast<int32_t>(value), 3, kSetReal, "set_el_real");
}

bool find_el(db_hash& t, std::span<const int32_t> key) { return find_key(t, key); }

bool find_el_int(db_hash& t, int32_t value) {
  const int32_t key[1] = {value};
  return find_key(t, key);
}

// Compares bits, so the value has to be the same float that was inserted, not one merely close to
// it.
bool find_el_real(db_hash& t, float value) {
  const int32_t key[1] = {std::bit_cast<int32_t>(value)};
  return find_key(t, key);
}

bool find_el_char(db_hash& t, std::string_view text) {
  check_state(t, 2, "insert_el");
  // The key is as wide as the index field, which callers declare first.
  const int32_t w = index_words(t);
  // A text too long for the index cannot be stored there, so it counts as a miss and not as an
  // error. Trailing blanks do not add to its length.
  if (static_cast<int64_t>(rt::trim_right(text).size()) > int64_t{4} * w) {
    t.current = 0;
    return false;
  }
  return find_key(t, encode_text(text, w));
}

// ------------------------------------------------ traversal, printing, sorting

bool move_rec(db_hash& t, std::string_view direction) {
  // Walks the slots in storage order, which is hash order until sort_db has run. Filled as well as
  // sorted tables are accepted, because no key is looked up.
  if (t.status != 2 && t.status != 3) {
    rt::write_list(rt::kStdoutUnit, "incorrect state for move_rec");
    rt::stop_with_list("current state ", t.status);
  }
  // The first letter alone counts: f, n, p or l. An unknown direction is reported and returns
  // false with t.current untouched.
  const char c = direction.empty() ? ' ' : direction[0];
  if (c != 'f' && c != 'n' && c != 'p' && c != 'l') {
    rt::write_list(rt::kStdoutUnit, "move_rec: unknown direction:", direction);
    return false;
  }
  if (c == 'f' || c == 'n') {
    // "next" with no current record starts at slot 1, just like "first". When it finds nothing
    // more it leaves t.current on the last record reached; only a failed "first" clears it.
    const int32_t from = c == 'f' ? 0 : std::max(t.current, 0);
    for (int32_t s = from + 1; s <= t.nrec; ++s) {
      if (slot_occupied(t, s)) {
        t.current = s;
        return true;
      }
    }
    if (c == 'f') t.current = 0;
    return false;
  }
  // "last" begins one past the end, so that the loop tests slot nrec as well. "previous" from the
  // first slot or from no record runs no loop and returns false.
  const int32_t from = c == 'l' ? t.nrec + 1 : std::min(t.current, t.nrec + 1);
  for (int32_t s = from - 1; s >= 1; --s) {
    if (slot_occupied(t, s)) {
      t.current = s;
      return true;
    }
  }
  // A failed "last" leaves no record current rather than a slot beyond the table.
  if (c == 'l') t.current = 0;
  return false;
}

// Prints one line for the current record. Without a format each field is written by its type, in
// order of declaration, followed by a blank.
void print_entry(const db_hash& t, std::optional<std::string_view> format, std::optional<int> unit) {
  const int u = unit.value_or(rt::kStdoutUnit);
  if (t.status < 2) {
    rt::write_list(rt::kStdoutUnit, "print_entry: empty table");
    return;
  }
  // No current record: nothing to print.
  if (t.current < 1 || t.current > t.nrec) return;
  const int32_t* rec = t.record(t.current);
  if (format) {
    // With a format the raw words are passed as integers in record order, index first. The format
    // must suit nwords integers; characters and reals are not decoded on this path.
    std::vector<rt::OutItem> items(static_cast<size_t>(t.nwords));
    for (int32_t w = 0; w < t.nwords; ++w) items[static_cast<size_t>(w)] = rt::out_item(rec[w]);
    try {
      rt::write_formatted(u, rt::cached_format(*format), items);
    } catch (const std::invalid_argument& e) {
      rt::stop_with_list("ERROR: print_entry: bad format ", *format, " ", e.what());
    }
    return;
  }
  std::string line;
  for (int32_t i = 0; i < t.nfields; ++i) {
    const db_field& f = t.fields[static_cast<size_t>(i)];
    if (f.type == 1) {
      line += rt::trim_right(field_text(t, f));
      line += ' ';
    } else if (f.type == 2) {
      line += rt::fmt("(I0)", rec[f.first - 1]);
      line += ' ';
    } else if (f.type == 3) {
      line += rt::fmt("(G0.4)", std::bit_cast<float>(rec[f.first - 1]));
      line += ' ';
    }
  }
  rt::write_line(u, line);
}

// Moves t.current: after the walk it stands on the last record printed, or at 0 when there was
// none. Callers that need their own record must find it again.
void print_db(db_hash& t, std::optional<std::string_view> format, std::optional<int> unit, bool header) {
  const int u = unit.value_or(rt::kStdoutUnit);
  if (header) {
    std::string line;
    for (int32_t i = 0; i < t.nfields; ++i) {
      line += rt::trim_right(t.names[static_cast<size_t>(i)]);
      line += ' ';
    }
    rt::write_line(u, line);
  }
  bool more = move_rec(t, "first");
  while (more) {
    print_entry(t, format, unit);
    more = move_rec(t, "next");
  }
}

// Sorts whole records by one or more fields, the first in the list weighing most by position.
// Without a list the field declared first is used.
void sort_db(db_hash& t, std::optional<std::string_view> field_list, std::optional<std::string_view> order) {
  if (t.status != 2 && t.status != 3) rt::stop_with_list("sort_db: database not set yet");
  std::vector<std::string> names;
  if (field_list) {
    split_field_list(*field_list, names, 50);
    if (names.empty()) rt::stop_with_list("ERROR: sort_db: the field list names no field");
    if (static_cast<int32_t>(names.size()) > kDbMaxSortKeys) {
      rt::stop_with_list("ERROR: sort_db: more than", kDbMaxSortKeys, " fields in the list");
    }
  } else {
    names.emplace_back(rt::trim_right(t.names[0]));
  }
  std::vector<int32_t> keys;
  std::string letters;
  for (const std::string& nm : names) {
    const int32_t k = field_number(t, nm);
    if (k == 0) rt::stop_with_list("sort_db: field ", rt::trim_right(nm), " not found");
    const db_field& f = t.fields[static_cast<size_t>(k - 1)];
    if (f.type == 1) {
      // A character field adds one key per word, each with the letter 'a'. Sorting by a text of
      // length 10 and then an integer gives four keys with the letters "aaai".
      for (int32_t w = f.first; w <= f.last; ++w) {
        keys.push_back(w);
        letters += 'a';
      }
    } else if (f.type == 2 || f.type == 3) {
      keys.push_back(f.first);
      letters += f.type == 2 ? 'i' : 'r';
    } else {
      rt::write_list(rt::kStdoutUnit, "This should not happen QF234TYr");
    }
  }
  // The earlier test counted field names; this one counts words. A few long character fields can
  // pass the first and still exceed the limit here.
  if (static_cast<int32_t>(keys.size()) > kDbMaxSortKeys) {
    rt::stop_with_list("ERROR: sort_db: more than", kDbMaxSortKeys, " key words");
  }
  sortmat(t.table, t.nwords, t.nrec, keys, -1, order, std::string_view(letters));
  // Records have moved away from the slots their keys hash to. Status 3 makes find_el and
  // insert_el refuse the table, while walking and printing still work.
  t.status = 3;
}

// Writes 1, 2, 3 and so on into an integer field, in slot order or, with an option starting with
// "so", in sorted order.
void number_db(db_hash& t, std::string_view name, std::optional<std::string_view> option) {
  const int32_t k = field_number(t, name);
  if (k != 0 && k == t.index_field) {
    // Storing into the index field would insert new records while the walk over the table is under
    // way.
    rt::stop_with_list("ERROR: number_db: the index field ", name, " cannot be numbered");
  }
  if (option && option->substr(0, std::min<size_t>(2, option->size())) == "so") {
    sort_db(t);
    rt::write_list(rt::kStdoutUnit, "table with ", t.nfilled, " elements sorted");
  }
  int32_t counter = 0;
  bool more = move_rec(t, "first");
  while (more) {
    ++counter;
    // The inserting form is used because it accepts a sorted table; set_el_int asks for status 2
    // and would stop after sort_db.
    insert_el_int(t, name, counter);
    more = move_rec(t, "next");
  }
}

// ------------------------------------------------- set-up and data files

void write_setup(const db_hash& t, std::string_view file) {
  // The positions written below exist only after the layout has been made, hence the lower bound
  // of 2.
  if (t.status < 2) rt::stop_with_list("write_setup: status < 2");
  write_file(file, rt::OpenForm::formatted, "write_setup", [&](int unit) {
    // The number of fields appears twice, and read_setup takes it from the fourth place. The order
    // of these five numbers is fixed by that reader.
    if (rt::write_fmt(unit, "(8I10)", t.nfields, t.nrec, t.nwords, t.nfields, t.index_field) != 0) {
      return false;
    }
    std::string names;
    // The names share one line in columns of 8, so they are read back by position and may contain
    // blanks.
    for (int32_t i = 0; i < t.nfields; ++i) names += rt::fixed_length(t.names[static_cast<size_t>(i)], 8);
    if (rt::write_fmt(unit, "(A)", names) != 0) return false;
    for (int32_t i = 0; i < t.nfields; ++i) {
      const db_field& f = t.fields[static_cast<size_t>(i)];
      if (rt::write_fmt(unit, "(4I10)", f.type, f.length, f.first, f.last) != 0) return false;
    }
    return true;
  });
}

// Rebuilds the definition and leaves status 1, the state read_data insists on. No slots are
// allocated here, and the stored slot count is replaced when the data are read.
void read_setup(db_hash& t, std::string_view file) {
  const bool second = t.second_module;
  init_db(t);
  t.second_module = second;
  t.status = 1;
  const int unit = open_for_reading(file, rt::OpenForm::formatted, "read_setup");
  // Closes the unit and clears the partly filled definition before stopping, so neither is left
  // behind.
  auto bad = [&](std::string_view what) {
    rt::close_unit(unit);
    init_db(t);
    t.second_module = second;
    rt::stop_with_list("ERROR: read_setup: ", what, " in file ", file);
  };
  std::string line;
  int32_t nf = 0, nrec = 0, nwords = 0, nf2 = 0, index = 0;
  if (rt::read_line(unit, line) != 0 || rt::list_read_str(line, nf, nrec, nwords, nf2, index) != 0) {
    bad("the first line cannot be read");
  }
  nf = nf2;
  if (nf < 1 || nf > kDbMaxFields || nwords < 1 || index < 1 || index > nf) {
    bad("the counts of the first line are out of range");
  }
  if (rt::read_line(unit, line) != 0) bad("the field names cannot be read");
  // Brought to full length first, because trailing blanks may be missing from the line and the
  // cuts of 8 characters below need 8 * nf of them.
  line = rt::fixed_length(line, static_cast<size_t>(8 * nf));
  for (int32_t i = 0; i < nf; ++i) {
    t.names[static_cast<size_t>(i)] = line.substr(static_cast<size_t>(8 * i), 8);
  }
  for (int32_t i = 0; i < nf; ++i) {
    db_field& f = t.fields[static_cast<size_t>(i)];
    if (rt::read_line(unit, line) != 0 || rt::list_read_str(line, f.type, f.length, f.first, f.last) != 0) {
      bad("a field line cannot be read");
    }
    // The layout must describe words inside the record, or records could be
    // read or written beyond their ends.
    if (f.type < 1 || f.type > 3 || f.first < 1 || f.last < f.first || f.last > nwords ||
        f.last - f.first + 1 != field_words(f)) {
      bad("a field definition is inconsistent");
    }
  }
  // read_data takes the first words of each stored record as the key, which holds only when the
  // index starts at word 1.
  if (t.fields[static_cast<size_t>(index - 1)].first != 1) bad("the index field does not come first");
  rt::close_unit(unit);
  t.nfields = nf;
  t.nrec = nrec;
  t.nwords = nwords;
  t.index_field = index;
}

void write_data(const db_hash& t, std::string_view file, std::string_view) {
  if (t.status < 2) rt::stop_with_list("write_setup: status < 2");
  write_file(file, rt::OpenForm::formatted, "write_data", [&](int unit) { return write_records_text(t, unit); });
}

// Loads the records by inserting them one after another, so they are hashed afresh for the new
// number of slots. It has to follow read_setup, and nel, the number of slots wanted, must be given
// although it is optional in the signature.
void read_data(db_hash& t, std::string_view file, std::string_view form, std::optional<int32_t> nel) {
  const bool binary = !form.empty() && form[0] == 'b';
  if (t.status != 1) rt::stop_with_list("read_setup: setup not read");
  // Raised before the loop because insert_el accepts records in status 2 only.
  t.status = 2;
  const int unit =
      open_for_reading(file, binary ? rt::OpenForm::unformatted : rt::OpenForm::formatted, "read_data");
  int32_t m = 0;
  int status = 0;
  if (binary) {
    rt::RecordReader r(unit);
    status = r.status();
    if (status == 0 && !r.get(m)) status = 1;
  } else {
    status = rt::read_list(unit, m);
  }
  if (status != 0 || m < 0) {
    rt::close_unit(unit);
    rt::stop_with_list("ERROR: read_data: the count of records cannot be read from file ", file);
  }
  if (!nel) {
    rt::close_unit(unit);
    rt::stop_with_list("nel must be presented.");
  }
  if (*nel < 1) {
    rt::close_unit(unit);
    rt::stop_with_list("ERROR: read_data: the table needs at least one slot; nel=", *nel);
  }
  // The count sizes the table, so it is weighed against the file before
  // anything is allocated: a record takes at least a digit and a separator
  // per word in text, its words and two record markers in binary.
  {
    // For records of 3 words that is 4 * 3 + 8 = 20 bytes in binary and 2 * 3 = 6 in text. If the
    // file size cannot be had, the test is left out and the reading loop detects a short file.
    const int64_t per_record = binary ? 4 * int64_t{t.nwords} + 8 : 2 * int64_t{std::max(t.nwords, 1)};
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(std::string(rt::trim_right(file)), ec);
    if (!ec && static_cast<int64_t>(m) > static_cast<int64_t>(bytes) / per_record) {
      rt::close_unit(unit);
      rt::stop_with_list("ERROR: read_data: the count of records is more than the file can hold:", m);
    }
  }
  // Sized so that the stored records never pass the growth threshold while
  // their own file is still being read.
  int64_t size = *nel;
  const float factor = uses_murmur(t) ? 0.8f : 0.7f;
  // With 150 records, 100 slots wanted and the prime probe, 100 allows 70 and 200 allows 140, so
  // the size ends at 400. The bound on size keeps doubled values within 2^30 and thus inside
  // int32_t.
  while (static_cast<float>(m) > static_cast<float>(size) * factor && size <= (int64_t{1} << 29)) {
    size *= 2;
  }
  t.nrec = static_cast<int32_t>(size);
  t.table.assign(static_cast<size_t>(int64_t{t.nwords} * t.nrec), 0);
  t.nfilled = 0;
  t.current = 0;
  const int32_t w = index_words(t);
  std::vector<int32_t> buf(static_cast<size_t>(t.nwords));
  for (int32_t k = 1; k <= m; ++k) {
    if (binary) {
      rt::RecordReader r(unit);
      status = r.status();
      // A record of any other size belongs to a different layout and is refused before its words
      // are used.
      if (status == 0 && (r.size() != buf.size() * sizeof(int32_t) || !r.get(buf))) status = 1;
    } else {
      status = rt::read_list(unit, buf);
    }
    if (status != 0) {
      rt::close_unit(unit);
      rt::write_list(rt::kStdoutUnit, " read_data unsuccessful");
      rt::stop_with_list("read ", k - 1, " instead of ", m, " entries");
    }
    // The key goes in first, which sets t.current; the remaining words are then copied behind it.
    // The address is taken after the insertion, since the slot is not known before.
    insert_el(t, std::span<const int32_t>(buf.data(), static_cast<size_t>(w)));
    std::copy(buf.begin() + w, buf.end(), t.record(t.current) + w);
  }
  rt::close_unit(unit);
}

// Grows by saving, clearing and reloading, which places each record anew for the larger table.
// Slot numbers and record pointers taken earlier are invalid afterwards, and t.current has to be
// set again, as insert_el does.
void expand_db(db_hash& t, std::optional<int32_t> new_size) {
  const int32_t old = t.nrec;
  // Without a size the table doubles, computed in 64 bits and capped at the largest int32_t.
  const int32_t size = new_size.value_or(static_cast<int32_t>(std::min<int64_t>(int64_t{2} * old, INT32_MAX)));
  write_setup(t, kDbExpansionSetup);
  write_data(t, kDbExpansionData);
  rt::write_list(rt::kStdoutUnit, "table expanded from ", old, " to ", size, " records");
  const bool second = t.second_module;
  reset_db(t);
  t.second_module = second;
  read_setup(t, kDbExpansionSetup);
  // The size is a lower bound: read_data doubles it further when the stored records would pass the
  // fill limit, which also keeps insert_el from starting another expansion during the load.
  read_data(t, kDbExpansionData, "", size);
  std::error_code ec;
  // The files are removed only after the load has succeeded, as until then they hold the sole copy
  // of the records. A failed removal is ignored.
  std::filesystem::remove(std::string(kDbExpansionSetup), ec);
  std::filesystem::remove(std::string(kDbExpansionData), ec);
  // A table that was sorted before growing accepts keys again, because its records have been put
  // back into hash order.
  t.status = 2;
}

}  // namespace orvex::hashing
