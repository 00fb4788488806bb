// Identifier-only marker-file readers, the empty parent-progeny step and the
// marker-quality section writer.
#include "qc/qc_marker_ids.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "qc/qc_messages.h"
#include "runtime/format.h"
#include "runtime/line_reader.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::qc {

namespace rt = orvex::runtime;
namespace hs = orvex::hashing;

namespace {

// Enters one identifier as the marker reader does; false when the table
// could not place it or the entry number differs from the line.
bool enter_id(hs::hash_table& t, std::string_view id, int64_t line, bool count_lines) {
  // Leading blanks are dropped before packing, so "  A1" and "A1" meet in one entry. The table's
  // keys are keylen words of four characters each.
  const std::string key_text = rt::adjustl(id);
  const std::vector<int32_t> key = hs::pack_string_i4(4 * t.keylen, key_text);
  // Taken before the insert: only a rise of nfilled tells a new entry from one found again.
  const int64_t before = t.nfilled;
  int32_t e = 0;
  int64_t slot = 0;
  hs::hash_find_or_insert(key, t, e, slot);
  if (e <= 0 || slot <= 0) return false;
  // qc_report_duplicated_ids takes a word 2 below -2 as a repeat and prints -value - 2 as the
  // count, -4 giving 2, so a line must count down exactly once.
  if (count_lines) {
    t.data(2, slot) -= 1;
    t.data(3, slot) -= 1;
    if (t.nfilled > before || t.data(4, slot) <= 0) t.data(4, slot) = static_cast<int32_t>(line);
  }
  return e == line;
}

}  // namespace

void qc_read_marker_ids(rt::LineReader& reader, hs::hash_table& id_table, std::string_view format, int32_t N,
                        int32_t& status) {
  // Stands for every early end or repeat; only the test after the loop turns it into 0.
  status = -3;
  int32_t p = -1;
  const std::string_view f = rt::trim(format);
  // atoi stops at the first non-digit, so "(A12,3X,50I1)" gives 12. Without a positive width the
  // first word is taken.
  if (f.size() > 2 && f.substr(0, 2) == "(A") p = std::atoi(std::string(f.substr(2)).c_str());
  QcProgress progress;
  int64_t L = 0;
  int64_t mismatches = 0;
  std::string_view line;
  while (reader.next(line)) {
    ++L;
    // Tested before the entry, so line N + 1 never reaches the table.
    if (L > N) {
      status = -2;
      return;
    }
    std::string_view id;
    if (p > 0) {
      id = line.substr(0, std::min<size_t>(line.size(), static_cast<size_t>(p)));
    } else {
      const size_t b = line.find_first_not_of(' ');
      // A blank or a comma ends the word: "  A7,012" gives "A7". A blank line leaves the
      // identifier empty but is still entered and counted.
      if (b != std::string_view::npos) {
        const size_t e = line.find_first_of(" ,", b);
        id = line.substr(b, e == std::string_view::npos ? line.npos : e - b);
      }
    }
    // Reading goes on after a mismatch, so that the table counts the repeats of the whole file.
    if (!enter_id(id_table, id, L, true)) ++mismatches;
    progress.tick(L);
  }
  if (L == N && mismatches == 0) status = 0;
}

void qc_read_marker_ids_strict(std::string_view file, hs::hash_table& id_table, int32_t p, int32_t screen,
                               int32_t& status, int32_t log_unit) {
  const int32_t unit = qc_effective_unit(log_unit);
  qc_message("* Reading whole marker file", screen, unit, 1);
  qc_timer("start");
  status = -1;
  rt::LineReader r;
  if (r.open(file) != 0) {
    qc_message("   [Error]   File not opened; file = " + std::string(rt::trim_right(file)), screen, unit);
    return;
  }
  status = 0;
  int64_t L = 0;
  std::string_view line;
  std::vector<std::string> words(2);
  while (r.next(line)) {
    ++L;
    // A line shorter than p is padded to p characters; a negative p counts as 0.
    const std::string field = rt::fixed_length(line.substr(0, std::min<size_t>(line.size(), std::max(p, 0))),
                                               static_cast<size_t>(std::max(p, 0)));
    int32_t count = 0;
    qc_split_words(rt::adjustl(field), count, words);
    if (count != 1) {
      status = static_cast<int32_t>(L);
      qc_message("   [Error]   Illegal ID format", screen, unit);
    }
    // The field is entered even when its format is bad. The result is not used, so a repeat leaves
    // the status as it is.
    enter_id(id_table, field, L, false);
  }
  r.close();
  qc_message(qc_elapsed_text(qc_timer("end")), screen, unit);
}

void qc_check_parent_progeny_stub(int32_t screen, int32_t& status, int32_t log_unit) {
  const int32_t unit = qc_effective_unit(log_unit);
  qc_message("* Checking parent-progeny conflicts", screen, unit, 1);
  qc_timer("start");
  status = 0;
  qc_message(qc_elapsed_text(qc_timer("end")), screen, unit);
}

void qc_write_marker_quality(std::string_view file, int32_t n, std::span<const int32_t> flags,
                             std::span<const double> a, std::span<const double> b, std::span<const double> c,
                             int32_t screen, int32_t& status, int32_t log_unit) {
  const int32_t unit = qc_effective_unit(log_unit);
  qc_message("* Reading whole marker file", screen, unit, 1);
  qc_timer("start");
  status = -1;
  const std::string name(rt::trim_right(file));
  // The section replaces an existing file; a missing one is an error and is not created.
  if (!rt::file_exists(name)) {
    qc_message("   [Error]   File not opened; file = " + name, screen, unit);
    return;
  }
  // A table cut short by a full disk would read as a shorter table: the old
  // file stays until the new one is whole.
  rt::WholeFile out;
  if (out.open(name) != 0) {
    qc_message("   [Error]   File not opened; file = " + name, screen, unit);
    return;
  }
  const int u = out.unit();
  // The shortest input sets the row count: n = 5 with three values in c writes 3 rows, a negative
  // n none.
  const size_t m = std::min({static_cast<size_t>(std::max(n, 0)), flags.size(), a.size(), b.size(), c.size()});
  out.note(rt::write_line(u, ""));
  out.note(rt::write_line(u, "BEGIN marker_quality"));
  for (size_t i = 0; i < m; ++i) {
    // Markers are numbered from 1; a row is 7 + 3 + 2 * 8 + 12 = 38 characters.
    out.note(rt::write_fmt(u, "(I7,I3,2F8.4,F12.4)", static_cast<int>(i + 1), flags[i], a[i], b[i], c[i]));
  }
  out.note(rt::write_line(u, "END marker_quality"));
  out.note(rt::write_line(u, ""));
  // Success is known only once commit has put the new file in place.
  status = out.commit() == 0 ? 0 : -1;
}

}  // namespace orvex::qc
