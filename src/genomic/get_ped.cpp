// The pedigree reader reads the file in up to three passes: the first counts
// the records and finds the largest animal code, the second fills the table,
// the third (original identifiers only) splits whole lines into words. The
// first two passes read list-directed integers: a read may continue into the
// next record and drops the rest of its last one; a field that is not an
// integer ends the pass as the end of the file does.
#include "genomic/get_ped.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/matrix_info.h"
#include "genomic/origid_table.h"
#include "model/text_words.h"
#include "model/word_list.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

namespace rt = orvex::runtime;

// Successive list-directed integer reads from one unit. Records are taken in
// place from the unit's read-ahead bytes where they lie whole.
class IntegerReads {
 public:
  explicit IntegerReads(int unit) : unit_(unit) {}
  // One read of `count` integers; false at the end of the file or at a field
  // that is not a 32-bit integer.
  bool read(int32_t* out, int count) {
    int got = 0;
    while (got < count) {
      std::string_view rec;
      if (!next_record(rec)) return false;
      size_t p = 0;
      while (got < count && next_value(rec, p)) {
        if (!parse(rec, p, out[got])) return false;
        ++got;
      }
    }
    return true;
  }
  // A read of one integer (as `read`), which also tells whether its record
  // holds two more integers right after it, and gives them in rest[0..1].
  bool read_first(int32_t& first, int32_t* rest, bool& has_rest) {
    std::string_view rec;
    size_t p = 0;
    do {
      if (!next_record(rec)) return false;
      if (in_place_ && three_plain_codes(rec, first, rest)) {
        has_rest = true;
        return true;
      }
      p = 0;
    } while (!next_value(rec, p));
    if (!parse(rec, p, first)) return false;
    has_rest = next_value(rec, p) && parse(rec, p, rest[0]) && next_value(rec, p) && parse(rec, p, rest[1]);
    return true;
  }

 private:
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

  // Moves p to the next value of the record: past blanks and one comma after
  // the value before it; false when the record has no more.
  static bool next_value(std::string_view rec, size_t& p) {
    const size_t e = rec.size();
    while (p < e && is_blank(rec[p])) ++p;
    if (p > 0 && p < e && rec[p] == ',' && !started_at(rec, p)) {
      ++p;
      while (p < e && is_blank(rec[p])) ++p;
    }
    return p < e;
  }
  // True at the start of the record (a comma there is a null value, not a separator).
  static bool started_at(std::string_view rec, size_t p) {
    for (size_t k = 0; k < p; ++k)
      if (!is_blank(rec[k])) return false;
    return true;
  }

  // The next record: in place in the unit's read-ahead bytes while they hold
  // whole records (the view stays valid: nothing else reads this unit
  // meanwhile), else read whole by the unit.
  bool next_record(std::string_view& rec) {
    if (ahead_.bytes.empty() && rt::read_ahead(unit_, ahead_) != rt::kIostatOk) ahead_ = rt::ReadAhead{};
    if (!ahead_.bytes.empty()) {
      const char* p = ahead_.bytes.data();
      const void* nl = std::memchr(p, '\n', ahead_.bytes.size());
      if (nl) {
        const size_t len = static_cast<size_t>(static_cast<const char*>(nl) - p);
        rec = std::string_view(p, len);
        ahead_.consume(len + 1);
        in_place_ = true;
        return true;
      }
    }
    ahead_ = rt::ReadAhead{};  // the read below refills the unit's buffer
    in_place_ = false;
    if (rt::read_line(unit_, line_) != 0) return false;
    rec = line_;
    return true;
  }

  // Number of decimal digits that start the 8 bytes at p (8 when all are).
  static int leading_digits(const char* p) {
    uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    w ^= 0x3030303030303030ULL;  // digits become bytes 0..9
    // The top bit of a byte is set when it was not a digit: 0x76 carries
    // bytes 10..127 into it, and bytes from 128 have it already.
    const uint64_t other = ((w + 0x7676767676767676ULL) | w) & 0x8080808080808080ULL;
    return other == 0 ? 8 : std::countr_zero(other) / 8;
  }
  // Value of the k (1..8) digits at p, whose 8 bytes are readable.
  static int32_t digits_value(const char* p, int k) {
    uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    w = (w ^ 0x3030303030303030ULL) << (8 * (8 - k));   // leading zero digits fill the first bytes
    w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFULL;    // pairs of digits
    w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFULL;  // groups of four
    w = (w * 10000 + (w >> 32)) & 0xFFFFFFFFULL;
    return static_cast<int32_t>(w);
  }
  // The common record read in place: three unsigned codes of at most eight
  // digits, first at the start or after blanks, separated by blanks, the
  // third followed by a blank or the record's end. Anything else (signs,
  // commas, longer numbers, fewer values) is left to the general reads,
  // which give these records the same values. The bytes after a record in
  // the read-ahead view (its line end, then the unit's slack) may be read.
  static bool three_plain_codes(std::string_view rec, int32_t& first, int32_t* rest) {
    const char* p = rec.data();
    const char* const e = p + rec.size();
    int32_t v[3];
    for (int j = 0; j < 3; ++j) {
      while (p < e && is_blank(*p)) ++p;
      if (p == e) return false;
      const int k = leading_digits(p);
      if (k == 0) return false;
      if (k == 8 && leading_digits(p + 8) != 0) return false;
      const char* const after = p + k;
      if (after == e ? j < 2 : !is_blank(*after)) return false;
      v[j] = digits_value(p, k);
      p = after;
    }
    first = v[0];
    rest[0] = v[1];
    rest[1] = v[2];
    return true;
  }

  static bool parse(std::string_view rec, size_t& p, int32_t& value) {
    const size_t e = rec.size();
    bool negative = false;
    if (rec[p] == '+' || rec[p] == '-') {
      negative = rec[p] == '-';
      ++p;
    }
    const size_t first = p;
    int64_t v = 0;
    while (p < e && rec[p] >= '0' && rec[p] <= '9') {
      v = v * 10 + (rec[p] - '0');
      if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
      ++p;
    }
    if (p == first) return false;
    if (p < e && !is_blank(rec[p]) && rec[p] != ',') return false;
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max()) return false;
    value = static_cast<int32_t>(v);
    return true;
  }

  int unit_;
  rt::ReadAhead ahead_;
  bool in_place_ = false;  // the last record lies in the read-ahead view
  std::string line_;
};

std::string base_name(const std::string& name) {
  const std::string trimmed(rt::trim_right(name));
  const size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The identifier arrays of the pedigree read before, or, when it had none,
// those an earlier read left in its room.
GenomicPedigree::IdentifierRoom take_identifier_room(GenomicPedigree& old) {
  if (old.origid.capacity() == 0 && old.origid_db.table.capacity() == 0) return std::move(old.reader_id_room);
  return {std::move(old.origid), std::move(old.yob), std::move(old.parent_role), std::move(old.origid_db.table)};
}

// `old` holds the arrays of an earlier read, which are refilled here.
void read_original_ids(int unit, GenomicPedigree& gp, GenomicPedigree::IdentifierRoom& old, int32_t n, int msg) {
  const GenomicOptions& opt = genomic_options_state();
  rt::write_list(rt::kStdoutUnit);
  rt::write_fmt(rt::kStdoutUnit, "(a)", kGetPedOrigHeader);
  // Group codes name at most the parent slots of the records; a larger code
  // would size the identifier array from one stray number.
  if (static_cast<int64_t>(gp.maxcode) > 3 * static_cast<int64_t>(n))
    rt::stop_with_list("GET_PED: unknown parent group code too large for the original IDs:", gp.maxcode);
  // Every identifier from 0 to maxcode is set below (a line's, a label or
  // "0"), so the old strings are overwritten in place, not cleared first.
  gp.origid = std::move(old.origid);
  gp.origid.resize(static_cast<size_t>(gp.maxcode) + 1);
  gp.yob = std::move(old.yob);
  gp.yob.assign(static_cast<size_t>(n), 0);
  gp.parent_role = std::move(old.parent_role);
  gp.parent_role.assign(static_cast<size_t>(n), 0);
  if (opt.lorigid_db) {
    init_origid_db();
    // The old table lends its storage; align_db clears it in place.
    gp.origid_db.table = std::move(old.table);
    hashing::align_db(gp.origid_db, static_cast<int32_t>(static_cast<float>(n) * 1.7f));
  }
  // Every code gets "UPG@" and n - code; the lines of the file then replace
  // the labels of their animals (done below for the codes no line names).
  auto group_label = [n](int32_t k) {
    char text[24] = "UPG@";
    const auto end = std::to_chars(text + 4, text + sizeof text, static_cast<int64_t>(n) - k).ptr;
    return std::string(text, end);
  };
  gp.origid[0] = "0";
  for (int32_t k = n + 1; k <= gp.maxcode; ++k) gp.origid[static_cast<size_t>(k)] = group_label(k);
  std::vector<bool> named(static_cast<size_t>(n) + 1, false);
  rt::rewind_unit(unit);
  std::vector<int32_t> values(100, 0);
  model::WordList words(100, 100);
  int32_t count = 0, lines = 0;
  while (true) {
    model::read_line_values(unit, values, words, count);
    if (count < 0) break;
    if (count < 10) rt::stop_with_lines({kGetPedNotTolberix});
    const int32_t a = values[0];
    // A line the integer passes stopped before may name a code no record gave.
    if (a < 1 || a > n || a > gp.maxcode)
      rt::stop_with_list("GET_PED: animal code outside 1 ..", std::min(n, gp.maxcode),
                         "in the original IDs pass:", words.trimmed(0));
    const std::string_view id = words.trimmed(9);
    if (id.size() > kOrigIdLength) rt::stop_with_list("GET_PED: original ID longer than 25 characters:", id);
    gp.origid[static_cast<size_t>(a)] = std::string(id);
    named[static_cast<size_t>(a)] = true;
    if (opt.lorigid_db) {
      hashing::insert_el_char(gp.origid_db, "OrigID", id);
      hashing::insert_el_int(gp.origid_db, "ren", a);
    }
    const int64_t year = values[4];
    gp.yob[static_cast<size_t>(a - 1)] =
        static_cast<int32_t>(std::min<int64_t>(year < 0 ? -year : year, INT32_MAX));
    gp.parent_role[static_cast<size_t>(a - 1)] = (values[7] > 0 ? 1 : 0) + (values[8] > 0 ? 2 : 0);
    ++lines;
  }
  for (int32_t k = 1; k <= std::min(n, gp.maxcode); ++k)
    if (!named[static_cast<size_t>(k)]) gp.origid[static_cast<size_t>(k)] = group_label(k);
  if (msg > 100) {
    rt::write_list(rt::kStdoutUnit, "Original IDs read: ", lines);
    for (int32_t j = 1; j <= std::min(lines, n); ++j) {
      rt::write_fmt(rt::kStdoutUnit, "(6i10,1x,a)", gp.ped(j - 1, 0), gp.ped(j - 1, 1), gp.ped(j - 1, 2),
                    gp.ped(j - 1, 3), gp.yob[static_cast<size_t>(j - 1)],
                    gp.parent_role[static_cast<size_t>(j - 1)],
                    rt::fixed_length(gp.origid[static_cast<size_t>(j)], kOrigIdLength));
    }
  }
}

}  // namespace

void GET_PED(std::optional<std::string_view> file, std::optional<int> unit, bool keep_groups) {
  int u = 0;
  if (file) {
    u = unit.value_or(1);
    std::string why;
    if (rt::open_unit(u, rt::OpenOptions::old_for_reading(rt::trim_right(*file)), &why) != 0)
      rt::stop_with_list("GET_PED: cannot open pedigree file:", rt::trim_right(*file));
  } else if (unit) {
    u = *unit;
  } else {
    rt::stop_with_list(kGetPedNoSource);
  }
  const int msg = genomic_options_state().msg;

  // First pass: records and the largest animal code. When every record holds
  // its three codes, the second pass would read the same triples: they are
  // kept, and the file is read again only when some record is shorter.
  rt::rewind_unit(u);
  int32_t n = 0, mfirst = 0;
  GenomicPedigree& gp = genomic_pedigree();
  // The arrays of the pedigree read before are refilled rather than made
  // anew: on a fresh page the first write costs more than the reader's work.
  std::vector<int32_t> triples = std::move(gp.reader_records);
  triples.clear();
  // A record takes at least 6 bytes ("1 0 0" and its end); the reservation
  // touches no memory until the values arrive.
  triples.reserve(static_cast<size_t>(std::clamp<int64_t>(rt::unit_file_size(u) / 2, 0, int64_t{1} << 32)));
  bool whole_records = true;
  bool code_order = true;  // record k holds animal k
  {
    IntegerReads in(u);
    int32_t a = 0, rest[2] = {0, 0};
    bool has_rest = false;
    while (in.read_first(a, rest, has_rest)) {
      if (n == std::numeric_limits<int32_t>::max())
        rt::stop_with_list("GET_PED: too many records in pedigree file");
      ++n;
      mfirst = std::max(mfirst, a);
      code_order = code_order && a == n;
      whole_records = whole_records && has_rest;
      if (whole_records) {
        triples.push_back(a);
        triples.push_back(rest[0]);
        triples.push_back(rest[1]);
      }
    }
  }
  rt::write_fmt(rt::kStdoutUnit, "(a,i0,a,a)", " Read ", n,
                " animals from pedigree file: ", "\"" + base_name(rt::unit_file_name(u)) + "\"");
  if (n < mfirst) rt::stop_with_lines({kGetPedInconsistent, kGetPedDummy});
  if (n > mfirst) rt::write_fmt(rt::kStdoutUnit, "(a,i0,a,i0)", kGetPedRemark, n, " maxid=", mfirst);
  if (n == 0) rt::stop_with_list(kGetPedEmpty);

  GenomicPedigree old = std::move(gp);
  gp = GenomicPedigree{};
  gp.order_break_reported = old.order_break_reported;
  gp.ped = std::move(old.ped);

  auto store = [&](int32_t a, int32_t s, int32_t d) {
    // The first pass bounds every animal code by n; a read that ran into the
    // next record may still bring another field here.
    if (a < 1 || a > n || s < 0 || d < 0)
      rt::stop_with_list("GET_PED: animal code outside 1 ..", n, "or negative parent code in record:", a, s, d);
    if (a == s || a == d) {
      rt::write_fmt(rt::kStdoutUnit, "(a,3i12)", kGetPedSelfParent, a, s, d);
      // Only the parent that is the animal itself goes.
      if (a == s) s = 0;
      if (a == d) d = 0;
    }
    gp.ped(a - 1, 0) = a;
    gp.ped(a - 1, 1) = s;
    gp.ped(a - 1, 2) = d;
    if (((a <= s && s <= n) || (a <= d && d <= n)) && !gp.order_break_reported) {
      if (msg > 0) rt::write_fmt(rt::kStdoutUnit, "(a)", kGetPedOrder);
      genomic_matrices_state().A22.which = 4;
      gp.order_break_reported = true;
    }
  };
  int32_t maxcode = 0;
  if (whole_records && code_order) {
    // Each row is written once by its own record: no fill beforehand, and
    // the largest code is n or a parent code as read (a parent removed as
    // the animal itself is at most n).
    gp.ped.assign_unset(n, 4);
    std::fill_n(gp.ped.data() + 3 * static_cast<int64_t>(n), n, 0);
    maxcode = n;
    const int32_t* t = triples.data();
    for (int32_t k = 0; k < n; ++k, t += 3) {
      store(t[0], t[1], t[2]);
      maxcode = std::max({maxcode, t[1], t[2]});
    }
  } else {
    gp.ped.assign(n, 4, 0);
    if (whole_records) {
      for (size_t k = 0; k + 2 < triples.size(); k += 3) store(triples[k], triples[k + 1], triples[k + 2]);
    } else {
      // Second pass: reads of three values, which continue into later records.
      triples.clear();
      rt::rewind_unit(u);
      IntegerReads in(u);
      int32_t r[3] = {0, 0, 0};
      while (in.read(r, 3)) store(r[0], r[1], r[2]);
    }
    const int32_t* codes = gp.ped.data();
    for (int64_t k = 0; k < gp.ped.rows() * gp.ped.cols(); ++k) maxcode = std::max(maxcode, codes[k]);
  }
  gp.maxcode = maxcode;
  if (!keep_groups && maxcode > n) {
    rt::write_list(rt::kStdoutUnit);
    rt::write_fmt(rt::kStdoutUnit, "(a)", kGetPedGroups);
    for (int64_t j = 0; j < 4; ++j)
      for (int64_t k = 0; k < n; ++k)
        if (gp.ped(k, j) > n) gp.ped(k, j) = 0;
  }
  gp.f = std::move(old.f);
  gp.f.assign(static_cast<size_t>(n) + 1, 0.0);
  gp.reader_records = std::move(triples);

  // Freeing the identifiers of a read with them (a hundred megabytes at a
  // million animals) costs a read without them a fifth of its time: their
  // storage is kept for the next read with them.
  GenomicPedigree::IdentifierRoom room = take_identifier_room(old);
  if (genomic_options_state().lorigID) {
    read_original_ids(u, gp, room, n, msg);
  } else {
    gp.reader_id_room = std::move(room);
  }
}

}  // namespace orvex::genomic
