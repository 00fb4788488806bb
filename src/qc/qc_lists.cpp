// Skip and exclude list parsers. Map-based lists are matched through a
// temporary hash table keyed by the map's marker numbers and chromosomes or
// by its marker names; animal lists through the run's identifier table.
#include "qc/qc_lists.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "qc/qc_marker_text.h"
#include "qc/qc_messages.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;
namespace hs = orvex::hashing;

namespace {

// Closes the units a parser opened, whatever path it leaves by.
struct Units {
  // -1 marks a unit as not opened, so the early returns taken when a file cannot be opened close
  // nothing.
  int32_t a = -1, b = -1;
  // A Units must not be copied: each copy would close the same unit numbers.
  ~Units() {
    if (a >= 0) rt::close_unit(a);
    if (b >= 0) rt::close_unit(b);
  }
};

// Characters read beyond the key width of an identifier list entry.
constexpr size_t kLongEntry = 256;

// The product is truncated and has a floor of 16. 1.3f is slightly below 1.3 once widened to
// double, so n = 100 gives 129 slots rather than 130, and n = 10 gives 16; a negative n counts as
// 0.
int64_t lookup_slots(int32_t n) {
  return std::max<int64_t>(16,
                           static_cast<int64_t>(static_cast<double>(std::max(n, 0)) * static_cast<double>(1.3f)));
}

// Enters key -> line number; the first line of a repeated key keeps it.
void enter_key(hs::hash_table& t, std::span<const int32_t> key, int64_t line) {
  const int64_t before = t.nfilled;
  int32_t e = 0;
  int64_t slot = 0;
  hs::hash_find_or_insert(key, t, e, slot);
  if (e > 0 && slot > 0 && t.nfilled > before) t.data(2, slot) = static_cast<int32_t>(line);
}

// Line number stored for key, or 0.
int64_t find_key(const hs::hash_table& t, std::span<const int32_t> key) {
  int32_t e = 0;
  int64_t slot = 0;
  hs::hash_find(key, t, e, slot);
  // Callers count lines from 1, so 0 is free to mean that the key is absent.
  return (e > 0 && slot > 0) ? t.data(2, slot) : 0;
}

// Animal entry of an identifier in id_table, 0 when it is not there, or -1
// when the identifier is longer than the table's keys: such an entry names no
// animal, and cutting it to the key width could name another one.
int32_t animal_entry(const hs::hash_table& t, std::string_view id) {
  // Without a table every identifier counts as not found, and the callers report it without
  // failing.
  if (!t.allocated()) return 0;
  // One int32_t of the key holds four characters, so a keylen of 4 takes identifiers of up to 16.
  const int32_t chars = 4 * t.keylen;
  const std::string left = rt::adjustl(id);
  // Leading blanks were removed above and trailing ones are not counted, so padding alone never
  // makes an identifier too long.
  if (rt::trim_right(left).size() > static_cast<size_t>(chars)) return -1;
  const std::vector<int32_t> key = hs::pack_string_i4(chars, left);
  int32_t e = 0;
  int64_t slot = 0;
  hs::hash_find(key, t, e, slot);
  return e > 0 ? e : 0;
}

}  // namespace

// Reading stops at the first bad entry, with status 1 for an unreadable one and 2 for one out of
// range; flags set by earlier entries stay set. A repeated position is counted and reported each
// time.
void qc_parse_marker_positions(std::string_view list, int32_t n, std::vector<int32_t>& flags, int32_t& count,
                               int32_t screen, int32_t& status, int32_t log_unit) {
  const int32_t unit = qc_effective_unit(log_unit);
  count = 0;
  // Set before the open so that the early return already carries the failure code; the other
  // parsers that open files do the same.
  status = -1;
  Units u;
  if (qc_open_old_formatted(list, u.a) != 0) return;
  status = 0;
  while (true) {
    int32_t p = 0;
    const int ios = rt::read_list(u.a, p);
    if (ios == rt::kIostatEnd) break;
    if (ios != rt::kIostatOk) {
      status = 1;
      break;
    }
    // Both bounds are needed: n limits the positions accepted, and the size of flags protects the
    // write below if the vector is shorter than n.
    if (p < 1 || p > n || static_cast<size_t>(p) > flags.size()) {
      status = 2;
      break;
    }
    flags[static_cast<size_t>(p - 1)] = -1;
    ++count;
    qc_message("     Marker position " + qc_i0(p), screen, unit);
  }
}

// The whole map is loaded into the table before the list is read, so a bad map line (status 3)
// leaves flags untouched, while a bad list entry (status 4) keeps the flags set before it.
void qc_parse_marker_list_map(std::string_view list, std::string_view map, bool map_header, int32_t n,
                              std::vector<int32_t>& flags, int32_t& count, int32_t screen, int32_t& status,
                              int32_t log_unit) {
  const int32_t unit = qc_effective_unit(log_unit);
  count = 0;
  status = -1;
  Units u;
  if (qc_open_old_formatted(list, u.a) != 0) return;
  status = -2;
  rt::LineReader map_lines;
  if (map_lines.open(map) != 0) return;
  status = 0;
  hs::hash_table t;
  hs::hash_table_init(t, 2, lookup_slots(n), 4, "mem", false);
  std::string_view line;
  if (map_header) map_lines.skip(1);
  int64_t k = 0;
  std::vector<int32_t> key(2);
  while (qc_next_line(map_lines, line, 64)) {
    // k starts after the header, so the number stored with a key is the marker's 1-based position
    // and can index flags directly.
    ++k;
    int32_t a = 0;
    int32_t b = 0;
    if (rt::list_read_str(line, a, b) != rt::kIostatOk) {
      status = 3;
      return;
    }
    key[0] = a;
    key[1] = b;
    enter_key(t, key, k);
  }
  while (true) {
    int32_t a = 0;
    int32_t b = 0;
    const int ios = rt::read_list(u.a, a, b);
    if (ios == rt::kIostatEnd) break;
    if (ios != rt::kIostatOk) {
      status = 4;
      break;
    }
    key[0] = a;
    key[1] = b;
    const int64_t m = find_key(t, key);
    // An absent pair gives m = 0 and is passed over without a message; a map with more than n
    // lines can give m > n, which is passed over too.
    if (m >= 1 && m <= n && static_cast<size_t>(m) <= flags.size()) {
      flags[static_cast<size_t>(m - 1)] = -1;
      ++count;
      qc_message("     Marker position " + qc_i0(m) + ": map entry " + qc_i0(a) + " " + qc_i0(b), screen, unit);
    }
  }
}

// The map is read twice because the key width must be known before the table is made: the first
// pass finds the longest name, the second enters the names. The list is also opened twice, since
// its first line decides which column holds the names.
void qc_parse_marker_list_map_names(std::string_view list, std::string_view map, bool map_header,
                                    int32_t name_column, int32_t n, std::vector<int32_t>& flags, int32_t& count,
                                    int32_t screen, int32_t& status, int32_t log_unit) {
  const int32_t unit = qc_effective_unit(log_unit);
  count = 0;
  status = -1;
  rt::LineReader list_lines;
  if (list_lines.open(list) != 0) return;
  status = -2;
  rt::LineReader map_lines;
  if (map_lines.open(map) != 0) return;
  status = 0;
  std::string_view line;
  std::vector<std::string> words(10);
  int32_t nw = 0;
  int32_t m = 0;
  if (map_header && qc_next_line(map_lines, line, 128)) qc_split_words(line, m, words);
  // First pass: the longest name.
  size_t longest = 0;
  while (qc_next_line(map_lines, line, 128)) {
    qc_split_words(line, nw, words);
    longest = std::max(longest, rt::trim_right(qc_word(words, nw, name_column)).size());
  }
  const int32_t L = static_cast<int32_t>(longest);
  hs::hash_table t;
  // The key length is L / 4 rounded up: 8 characters need 2 integers, 9 need 3.
  if (L > 0) hs::hash_table_init(t, (L - 1) / 4 + 1, lookup_slots(n), 4, "mem", false);
  map_lines.open(map);  // second pass from the first line
  if (map_header) map_lines.skip(1);
  int64_t k = 0;
  while (qc_next_line(map_lines, line, 128)) {
    // k has already advanced here, so a line with a blank name is left out of the table without
    // shifting the positions of the markers after it.
    ++k;
    qc_split_words(line, nw, words);
    const std::string_view name = qc_word(words, nw, name_column);
    if (L > 0 && !rt::trim(name).empty()) enter_key(t, hs::pack_string_i4(L, name), k);
  }
  // The list's layout from its first line.
  int32_t chosen = 1;
  if (qc_next_line(list_lines, line, 128)) {
    qc_split_words(line, nw, words);
    // A single word per line is the name itself. With two or more, the word count has to equal
    // that of the map's header line, and the name is then taken from the map's name column. Only
    // the list's first line is tested.
    if (nw >= 2) {
      if (nw != std::min<int32_t>(m, 10)) {
        status = -4;
        return;
      }
      chosen = name_column;
    }
  }
  // With no names in the map the table was never initialised, so the lookups below must not be
  // reached.
  if (L == 0) return;
  list_lines.open(list);  // from its first line again
  while (qc_next_line(list_lines, line, 128)) {
    qc_split_words(line, nw, words);
    const std::string_view name = qc_word(words, nw, chosen);
    if (rt::trim(name).empty()) continue;
    // A name longer than the longest map name cannot match; cutting it to L characters could make
    // it equal to another marker's name.
    if (rt::trim(name).size() > static_cast<size_t>(L)) {
      qc_message("     List entry not found: " + std::string(rt::trim(name)), screen, unit);
      continue;
    }
    const int64_t p = find_key(t, hs::pack_string_i4(L, rt::fixed_length(name, static_cast<size_t>(L))));
    if (p < 1) qc_message("     List entry not found: " + std::string(rt::trim(name)), screen, unit);
    if (p >= 1 && p <= n && static_cast<size_t>(p) <= flags.size()) {
      flags[static_cast<size_t>(p - 1)] = -1;
      ++count;
      qc_message("     Marker position " + qc_i0(p) + ": map entry " + std::string(rt::trim_right(name)), screen,
                 unit);
    }
  }
}

void qc_markers_on_chromosomes(std::span<const int32_t> chromosomes, std::span<const int32_t> chr, int32_t n,
                               std::vector<int32_t>& flags, int32_t& count, int32_t screen, int32_t& status,
                               int32_t log_unit) {
  const int32_t unit = qc_effective_unit(log_unit);
  count = 0;
  status = 0;
  // The smallest of the three lengths bounds the loop, so neither chr nor flags is read or written
  // past its end.
  const int64_t m = std::min<int64_t>({n, static_cast<int64_t>(chr.size()), static_cast<int64_t>(flags.size())});
  for (int64_t k = 1; k <= m; ++k) {
    // Signs are ignored on both sides: a marker stored with -7 is selected by 7 or -7 in the list.
    const int32_t c = std::abs(chr[static_cast<size_t>(k - 1)]);
    const bool listed =
        std::any_of(chromosomes.begin(), chromosomes.end(), [c](int32_t x) { return std::abs(x) == c; });
    if (!listed) continue;
    flags[static_cast<size_t>(k - 1)] = -1;
    ++count;
    qc_message("     Marker position " + qc_i0(k) + " on chromosome " + qc_i0(c), screen, unit);
  }
}

void qc_parse_animal_ids(std::string_view list, int32_t n_animals, const hs::hash_table& id_table,
                         std::vector<int32_t>& flags, int32_t& count, int32_t screen, int32_t& status,
                         int32_t log_unit) {
  const int32_t unit = qc_effective_unit(log_unit);
  count = 0;
  status = -1;
  Units u;
  if (qc_open_old_formatted(list, u.a) != 0) return;
  status = 0;
  // Read wider than the keys, so that a longer entry is seen as such.
  const size_t width = static_cast<size_t>(4 * std::max(id_table.keylen, 1)) + kLongEntry;
  while (true) {
    std::string id;
    const int ios = rt::list_read_unit(u.a, {rt::in_ref_text(id, width)});
    if (ios == rt::kIostatEnd) break;
    if (ios != rt::kIostatOk) {
      status = 5;
      break;
    }
    const int32_t e = animal_entry(id_table, id);
    // Both 0 (absent) and -1 (too long) end up here; the entry is reported, status stays 0 and
    // reading goes on.
    if (e < 1) qc_message("     List entry not found: " + std::string(rt::trim(id)), screen, unit);
    if (e >= 1 && e <= n_animals && static_cast<size_t>(e) <= flags.size()) {
      flags[static_cast<size_t>(e - 1)] = -1;
      ++count;
      qc_message("     Animal position " + qc_i0(e) + ": ID " + std::string(rt::trim_right(id)), screen, unit);
    }
  }
}

// Each line holds a number and an identifier. The identifier alone selects the animal; the number
// only has to be at least 1 (status 7 otherwise) and is repeated in the message.
void qc_parse_animal_xrefids(std::string_view list, int32_t n_animals, const hs::hash_table& id_table,
                             std::vector<int32_t>& flags, int32_t& count, int32_t screen, int32_t& status,
                             int32_t log_unit) {
  const int32_t unit = qc_effective_unit(log_unit);
  count = 0;
  status = -1;
  rt::LineReader lines;
  if (lines.open(list) != 0) return;
  status = 0;
  const size_t width = static_cast<size_t>(4 * std::max(id_table.keylen, 1)) + kLongEntry;
  std::string_view line;
  while (lines.next(line)) {
    int32_t x = 0;
    std::string id;
    // The loop ends when the lines run out, so any result but kIostatOk within a line is an error
    // here, unlike in the readers that work on a unit.
    if (rt::list_read_string(line, {rt::in_ref(x), rt::in_ref_text(id, width)}) != rt::kIostatOk) {
      status = 6;
      break;
    }
    if (x < 1) {
      status = 7;
      break;
    }
    const int32_t e = animal_entry(id_table, id);
    if (e < 1) qc_message("     List entry not found: " + std::string(rt::trim(id)), screen, unit);
    if (e >= 1 && e <= n_animals && static_cast<size_t>(e) <= flags.size()) {
      flags[static_cast<size_t>(e - 1)] = -1;
      ++count;
      qc_message(
          "     Animal position " + qc_i0(e) + ": XrefID " + qc_i0(x) + " " + std::string(rt::trim_right(id)),
          screen, unit);
    }
  }
}

}  // namespace orvex::qc
