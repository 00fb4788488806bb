// Readers of the renumbering program's field file, table file and renumbered
// pedigrees. Values are taken as list-directed input takes them (blanks or a
// comma between words, quoted words whole), except that a slash inside an
// unquoted word belongs to the word, since paths and identifiers hold them.
// Lines and words are read whole.
#include <algorithm>
#include <array>
#include <deque>
#include <string>
#include <vector>

#include "model/renum_fields.h"
#include "runtime/format.h"
#include "runtime/line_reader.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::model {

namespace rt = orvex::runtime;
namespace hs = orvex::hashing;

namespace {

constexpr size_t kFieldWords = 8;
constexpr size_t kHeaderWords = 12;
constexpr size_t kHeaderWordLength = 16;
constexpr size_t kLevelWords = 3;
constexpr size_t kPedigreeWords = 10;

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

// A whole 32-bit integer: optional sign and digits only.
bool parse_int(std::string_view w, int32_t& v) {
  size_t i = 0;
  bool negative = false;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) negative = w[i++] == '-';
  if (i == w.size()) return false;
  int64_t x = 0;
  for (; i < w.size(); ++i) {
    if (w[i] < '0' || w[i] > '9') return false;
    x = x * 10 + (w[i] - '0');
    if (x > 2147483648LL) return false;
  }
  if (negative) x = -x;
  if (x > INT32_MAX || x < INT32_MIN) return false;
  v = static_cast<int32_t>(x);
  return true;
}

// The list-directed words of `text` as views: into `text` itself, or, for a
// quoted word with doubled quotes, into a string kept in `unquoted` (whose
// elements never move). Returns the number of words.
size_t split_list_words(std::string_view text, std::vector<std::string_view>& out,
                        std::deque<std::string>& unquoted) {
  out.clear();
  const size_t n = text.size();
  size_t i = 0;
  for (;;) {
    while (i < n && is_blank_char(text[i])) ++i;
    if (i >= n) break;
    if (text[i] == ',') {
      ++i;  // a null value
      out.emplace_back();
      continue;
    }
    if (text[i] == '\'' || text[i] == '"') {
      const char q = text[i++];
      const size_t b = i;
      bool doubled = false;
      while (i < n) {
        if (text[i] == q) {
          if (i + 1 < n && text[i + 1] == q) {
            doubled = true;
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      const std::string_view body = text.substr(b, i - b);
      if (i < n) ++i;  // the closing quote
      if (!doubled) {
        out.push_back(body);
      } else {
        std::string& w = unquoted.emplace_back();
        for (size_t k = 0; k < body.size(); ++k) {
          w.push_back(body[k]);
          if (body[k] == q) ++k;
        }
        out.push_back(w);
      }
    } else {
      const size_t b = i;
      while (i < n && !is_blank_char(text[i]) && text[i] != ',') ++i;
      out.push_back(text.substr(b, i - b));
    }
    // One comma after a word only separates it from the next.
    while (i < n && is_blank_char(text[i])) ++i;
    if (i < n && text[i] == ',') ++i;
  }
  return out.size();
}

// Lines of a text file read beside the unit layer: a pedigree named in the
// parameter file is already open on the unit of its random group, and the
// unit layer refuses a second connection to one file.
class TextLines {
 public:
  explicit TextLines(std::string_view name) : name_(rt::trim_right(name)) {
    lines_.open(rt::plain_file_bytes(name_));
  }
  bool is_open() const { return lines_.is_open(); }
  // The next line without its end; false at end of file.
  bool next(std::string& line) {
    std::string_view got;
    if (!lines_.next(got)) {
      // A failed read is not the end of the file: the tables would be short.
      if (lines_.failed()) stop_with_message("Error reading file " + name_);
      return false;
    }
    line.assign(got);
    return true;
  }

 private:
  std::string name_;
  rt::LineReader lines_;
};

// List-directed reads: each read starts at the next line and takes further
// lines until it has its values; the rest of its last line is skipped.
class ListReader {
 public:
  explicit ListReader(TextLines& lines) : lines_(lines) {}
  // The next `n` values (views valid until the next read); false at end of
  // file before `n` values were found.
  bool read(size_t n, const std::vector<std::string_view>*& items) {
    first_line_ = line_number_ + 1;
    unquoted_.clear();
    if (!lines_.next(text_)) return false;
    ++line_number_;
    // A read that needs more values takes the following lines too.
    while (split_list_words(text_, items_, unquoted_) < n) {
      if (!lines_.next(more_)) return false;
      ++line_number_;
      text_.append(" ").append(more_);
      unquoted_.clear();
    }
    items_.resize(n);
    items = &items_;
    return true;
  }
  // Skips one line.
  void skip() {
    if (lines_.next(line_)) ++line_number_;
  }
  int64_t first_line() const { return first_line_; }

 private:
  TextLines& lines_;
  std::string line_;
  std::string text_;
  std::string more_;
  std::vector<std::string_view> items_;
  std::deque<std::string> unquoted_;
  int64_t line_number_ = 0;
  int64_t first_line_ = 0;
};

// The eight words of a field line, or "Invalid field file".
std::vector<std::string> field_words(const std::string& line) {
  std::vector<std::string> w = list_words(line);
  if (w.size() < kFieldWords) stop_with_message("Invalid field file");
  w.resize(kFieldWords);
  return w;
}

// Opens the field file and reads its header.
void open_field_file(TextLines& lines) {
  if (!lines.is_open()) stop_with_message("No field file found");
  std::string header;
  if (!lines.next(header)) stop_with_message("Invalid field file");
}

int32_t variable_type(char c) {
  switch (c) {
    case 'R':
    case 'r':
      return 1;
    case 'C':
    case 'c':
    case 'M':
    case 'm':
      return 2;
    case 'T':
    case 't':
      return 3;
    case 'P':
    case 'p':
      return 4;
    case 'W':
    case 'w':
      return 5;
    default:
      stop_with_message("Unknown variable type");
  }
}

int32_t random_code(char c) {
  switch (c) {
    case '*':
      return 0;
    case 'D':
    case 'd':
      return 1;
    case 'S':
    case 's':
      return 2;
    case 'A':
    case 'a':
      return 3;
    case 'I':
    case 'i':
      return 4;
    default:
      stop_with_message("Unknown random type");
  }
}

void decode_field(const std::vector<std::string>& w, renum_field& f) {
  f.var_type = variable_type(w[1].empty() ? ' ' : w[1][0]);
  if (!parse_int(w[2], f.orig_field)) stop_with_message("Invalid original field");
  if (!parse_int(w[3], f.group)) stop_with_message("Invalid group field");
  if (!parse_int(w[4], f.column)) stop_with_message("Invalid column field");
  f.random_code = random_code(w[5].empty() ? ' ' : w[5][0]);
  const std::string_view effect = std::string_view(w[6]).substr(0, 2);
  if (effect == "cr") {
    f.effect_code = 1;
  } else if (effect == "co") {
    f.effect_code = 2;
  } else {
    stop_with_message("Unknown effect type");
  }
  if (w[7].empty() || w[7][0] != '*') f.file = rt::trim_right(w[7]);
}

// Resets a field's table and declares its layout for n entries.
void declare_ids(hs::db_hash& ids, int32_t id_length, int64_t n) {
  hs::init_db(ids);
  hs::add_fields(ids, "ren", "int");
  hs::add_fields(ids, "orig", "char", id_length);
  hs::add_fields(ids, "sol", "real");
  hs::set_index(ids, "ren");
  hs::align_db(ids, id_table_size(n));
}

void add_entry(hs::db_hash& ids, int32_t code, std::string_view orig) {
  hs::insert_el_int(ids, "ren", code);
  hs::insert_el_char(ids, "orig", rt::trim_right(orig));
  hs::insert_el_real(ids, "sol", 0.0f);
}

std::string group_label(int64_t g) {
  std::string digits = rt::fmt("(I0)", g);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return "UPG@" + digits;
}

}  // namespace

std::vector<std::string> list_words(std::string_view text) {
  std::vector<std::string_view> views;
  std::deque<std::string> unquoted;
  split_list_words(text, views, unquoted);
  return std::vector<std::string>(views.begin(), views.end());
}

void count_field_lines(std::string_view name, int32_t& count) {
  count = 0;
  TextLines lines(name);
  open_field_file(lines);
  std::string line;
  while (lines.next(line)) {
    field_words(line);
    ++count;
  }
}

void read_field_file(std::string_view name, std::vector<renum_field>& fields, std::optional<int> echo_unit) {
  TextLines lines(name);
  open_field_file(lines);
  if (echo_unit) {
    rt::write_fmt(*echo_unit, "(A5,1X,A12,1X,3A10,1X,2A10,1X,A)", "field", "    variable", "origfield",
                  "     group", "    column", "random    ", "effect    ", "file");
  }
  std::string line;
  for (size_t i = 1; lines.next(line); ++i) {
    const std::vector<std::string> w = field_words(line);
    if (i > fields.size()) stop_with_message("Field file too big");
    renum_field& f = fields[i - 1];
    decode_field(w, f);
    if (echo_unit) {
      rt::write_fmt(*echo_unit, "(I5,1X,A,1X,3I10,1X,A,A,1X,A)", static_cast<int32_t>(i),
                    rt::fixed_length(w[1], 12), f.orig_field, f.group, f.column, rt::fixed_length(w[5], 10),
                    rt::fixed_length(w[6], 10), rt::fixed_length(w[7], std::max<size_t>(128, w[7].size())));
    }
  }
}

void read_table_files(std::string_view name, std::vector<renum_field>& fields, int32_t id_length) {
  TextLines lines(name);
  if (!lines.is_open()) stop_with_message("no table file");
  const int64_t bytes = rt::file_size(name);
  ListReader in(lines);
  const std::vector<std::string_view>* items = nullptr;
  while (in.read(kHeaderWords, items)) {
    // Header words are kept to their first 16 characters.
    std::array<std::string_view, kHeaderWords> w;
    for (size_t k = 0; k < kHeaderWords; ++k) w[k] = (*items)[k].substr(0, kHeaderWordLength);
    if (rt::trim_right(w[0]) != "Effect" || rt::trim_right(w[1]) != "group")
      stop_with_message("invalid table file");
    int32_t group = 0, column = 0, n = 0, effect = 0;
    if (!parse_int(w[2], group)) stop_with_message("invalid group number");
    if (!parse_int(w[5], column)) stop_with_message("invalid column number");
    if (!parse_int(w[7], n)) stop_with_message("invalid level number");
    if (!parse_int(w[11], effect)) stop_with_message("invalid effect number");
    in.skip();
    const auto f = std::find_if(fields.begin(), fields.end(),
                                [&](const renum_field& r) { return r.group == group && r.column == column; });
    if (f == fields.end()) stop_with_message("table not conformable to the field-list");
    // Every level line holds at least four bytes (",1,1"): a count the file
    // cannot hold is a short file, found before the table is sized for it.
    if (bytes >= 0 && n > bytes / 4) stop_with_message("table file too short");
    declare_ids(f->ids, id_length, n);
    for (int32_t l = 1; l <= n; ++l) {
      int32_t unused = 0, level = 0;
      // The middle value is not used, yet a line whose middle value is not an
      // integer cannot be read as a level line.
      if (!in.read(kLevelWords, items) || !parse_int((*items)[1], unused) || !parse_int((*items)[2], level))
        stop_with_message("table file too short");
      if (level != l) stop_with_message("table not sorted");
      add_entry(f->ids, l, (*items)[0]);
    }
    if (!hs::move_rec(f->ids, "first")) stop_with_message("internal error 1");
  }
}

void read_renum_pedigree(std::vector<renum_field>& fields, int32_t id_length) {
  for (renum_field& f : fields) {
    const std::string file(rt::trim_right(f.file));
    if (file.empty()) continue;
    if (!rt::file_exists(file)) stop_with_message("pedigree file not found: " + file);
    const int32_t line_count = count_file_lines(file);
    if (line_count < 1) stop_with_message("empty pedigree: " + file);
    declare_ids(f.ids, id_length, line_count);
    TextLines lines(file);
    if (!lines.is_open()) stop_with_message("pedigree file open error");
    ListReader in(lines);
    const std::vector<std::string_view>* items = nullptr;
    int32_t animals = 0, codes = 0;
    int64_t records = 0, codes_line = 0;
    while (in.read(kPedigreeWords, items)) {
      const std::vector<std::string_view>& w = *items;
      int32_t v[3] = {0, 0, 0};
      bool ok = true;
      for (size_t k = 0; k < 9 && ok; ++k) {
        int32_t x = 0;
        ok = parse_int(w[k], x);
        if (k < 3) v[k] = x;
      }
      if (!ok || v[0] <= 0) {
        stop_with_message("pedigree file read error: " + file + ", line " + rt::fmt("(I0)", in.first_line()));
      }
      add_entry(f.ids, v[0], w[9]);
      ++records;
      animals = std::max(animals, v[0]);
      if (std::max(v[1], v[2]) > codes) codes_line = in.first_line();
      codes = std::max({codes, v[0], v[1], v[2]});
    }
    // Every unknown parent group is the parent of some animal, so there are
    // at most two per record: one stray parent code must not add millions of
    // group entries.
    if (int64_t{codes} - animals > 2 * records) {
      stop_with_message("parent code " + rt::fmt("(I0)", codes) + " in line " + rt::fmt("(I0)", codes_line) +
                        " is above every unknown parent group of " + rt::fmt("(I0)", records) +
                        " animals: " + file);
    }
    for (int64_t c = int64_t{animals} + 1; c <= codes; ++c) {
      add_entry(f.ids, static_cast<int32_t>(c), group_label(c - animals));
    }
    if (!hs::move_rec(f.ids, "first")) stop_with_message("internal error 2");
  }
}

}  // namespace orvex::model
