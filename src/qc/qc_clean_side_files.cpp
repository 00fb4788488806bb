// Clean XrefID and map files. Lines are read whole (no length or word
// limit); a read error or a line count that does not match the markers or
// animals is a failure, never a shorter file taken for a complete one.
#include "qc/qc_clean_side_files.h"

#include <string>
#include <string_view>

#include "qc/qc_messages.h"
#include "qc/qc_quicksort.h"
#include "qc/qc_xrefid.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {

bool is_removed(const std::vector<int32_t>& removed, int64_t j) { return removed[static_cast<size_t>(j)] == -1; }

// Reads the data lines of a side file whose line n belongs to item n and
// calls `take(n, line)` for each; lines after the last item must be blank.
template <class Take>
int32_t walk_lines(int32_t unit, int64_t items, Take take) {
  std::string line;
  int64_t n = 0;
  for (;;) {
    const int st = rt::read_line(unit, line);
    if (st == rt::kIostatEnd) break;
    if (st != rt::kIostatOk) return kSideFileUnread;
    if (n >= items) {
      if (!rt::trim(line).empty()) return kSideFileUnread;
      continue;
    }
    const int32_t t = take(n, line);
    if (t != 0) return t;
    ++n;
  }
  return n == items ? 0 : kSideFileUnread;
}

// Blank-separated words only: a tab is part of a word, as the map reader sees it.
void blank_words(std::string_view line, std::vector<std::string_view>& words) {
  words.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    words.push_back(line.substr(start, i - start));
  }
}

bool read_int_word(std::string_view word, int32_t& value) {
  if (!qc_plain_integer_text(word)) return false;
  int32_t v = 0;
  if (rt::list_read_str(word, v) != rt::kIostatOk) return false;
  value = v;
  return true;
}

}  // namespace

int32_t qc_write_clean_xrefid_copy(int32_t in_unit, int32_t out_unit, const std::vector<int32_t>& animal_removed,
                                   int64_t& written) {
  written = 0;
  return walk_lines(in_unit, static_cast<int64_t>(animal_removed.size()), [&](int64_t n, const std::string& line) {
    if (!is_removed(animal_removed, n)) {
      rt::write_line(out_unit, rt::trim_right(line));
      ++written;
    }
    return 0;
  });
}

void qc_write_clean_map_copy(int32_t map_unit, int32_t clean_unit, bool header,
                             const std::vector<int32_t>& marker_removed, int32_t& status) {
  rt::rewind_unit(map_unit);
  std::string line;
  if (header) {
    if (rt::read_line(map_unit, line) != rt::kIostatOk) {
      status = kSideFileUnread;
      return;
    }
    rt::write_line(clean_unit, rt::trim_right(line));
  }
  status = walk_lines(map_unit, static_cast<int64_t>(marker_removed.size()), [&](int64_t j, const std::string& l) {
    if (!is_removed(marker_removed, j)) rt::write_line(clean_unit, rt::trim_right(l));
    return 0;
  });
}

void qc_write_clean_map_sorted(int32_t map_unit, int32_t clean_unit, bool header,
                               const std::vector<int32_t>& marker_removed, int32_t& status) {
  const int64_t n = static_cast<int64_t>(marker_removed.size());
  std::vector<int32_t> chromosome(static_cast<size_t>(n), -1);
  std::vector<int32_t> position(static_cast<size_t>(n), -1);
  std::vector<int32_t> index(static_cast<size_t>(n));
  for (int64_t j = 0; j < n; ++j) index[static_cast<size_t>(j)] = static_cast<int32_t>(j + 1);
  std::vector<std::string_view> words;
  std::string line;
  rt::rewind_unit(map_unit);
  if (header && rt::read_line(map_unit, line) != rt::kIostatOk) {
    status = kSideFileUnread;
    return;
  }
  status = walk_lines(map_unit, n, [&](int64_t j, const std::string& l) {
    if (is_removed(marker_removed, j)) return 0;
    blank_words(l, words);
    if (words.size() < 3 || !read_int_word(words[1], chromosome[static_cast<size_t>(j)]) ||
        !read_int_word(words[2], position[static_cast<size_t>(j)])) {
      return kMapBadChrPos;
    }
    return 0;
  });
  if (status != 0) return;
  const auto hi = static_cast<int32_t>(n);
  qsort_int_with_two_arrays(1, hi, chromosome, position, index);
  for (int32_t s = 1; s <= hi;) {
    int32_t e = s;
    while (e < hi && chromosome[static_cast<size_t>(e)] == chromosome[static_cast<size_t>(s - 1)]) ++e;
    if (e > s) qsort_int_with_index(s, e, position, index);
    s = e + 1;
  }
  // The genomic rank of a kept marker is its place among the kept markers in
  // sorted order; removed markers take no rank.
  std::vector<int32_t> rank(static_cast<size_t>(n), 0);
  int32_t t = 0;
  for (int64_t s = 0; s < n; ++s) {
    const int32_t j = index[static_cast<size_t>(s)] - 1;
    if (!is_removed(marker_removed, j)) rank[static_cast<size_t>(j)] = ++t;
  }
  rt::rewind_unit(map_unit);
  if (header) rt::read_line(map_unit, line);
  std::string out;
  status = walk_lines(map_unit, n, [&](int64_t j, const std::string& l) {
    if (is_removed(marker_removed, j)) return 0;
    blank_words(l, words);
    out.clear();
    out += ' ';
    out += rt::fmt("(I0)", rank[static_cast<size_t>(j)]);
    for (size_t w = 1; w < words.size(); ++w) {
      out += ' ';
      out += words[w];
    }
    rt::write_line(clean_unit, out);
    return 0;
  });
}

}  // namespace orvex::qc
