// Splitters and line readers. Each splitter keeps its own small rules (what
// separates words, how a value is read, what is cleared first) because each
// caller relies on them; the overflow messages are the system's own texts.
#include "model/text_words.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::model {

namespace rt = orvex::runtime;

namespace {

constexpr int kStdout = 6;

// The three-line overflow message of a splitter, then the stop.
[[noreturn]] void overflow_stop(std::string_view splitter, std::string_view shown, int32_t room) {
  rt::write_list(kStdout, "Error in " + std::string(splitter) + " splitting string starting: ");
  rt::write_list(kStdout, shown);
  rt::write_list(kStdout, "into m:", room, "items");
  rt::fatal_stop();
}

// Position of the first non-blank character, or text.size().
size_t first_non_blank(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return i;
}

// Shared by the line readers: reads one record and prepares it for splitting
// (left-adjusted, comment lines skipped and remarks cut when asked). False at
// end of file or on a read error.
bool next_line(int unit, bool comments, std::string& line, std::string_view& text) {
  for (;;) {
    if (rt::read_line(unit, line) != rt::kIostatOk) return false;
    text = std::string_view(line).substr(first_non_blank(line));
    if (!comments) return true;
    const size_t hash = text.find('#');
    if (hash == 0) continue;
    if (hash != std::string_view::npos) text = text.substr(0, hash);
    return true;
  }
}

}  // namespace

int32_t leading_integer(std::string_view text, int32_t k) {
  if (k <= 0) return 0;
  const size_t end = std::min(static_cast<size_t>(k), text.size());
  size_t i = 0;
  const bool negative = end > 0 && text[0] == '-';
  if (negative) i = 1;
  uint32_t v = 0;
  for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10u + static_cast<uint32_t>(text[i] - '0');
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

void nums(std::string_view text, std::span<int32_t> values, WordList& words, int32_t room, int32_t& count) {
  count = 0;
  // A room beyond the lists given would write past them.
  const size_t fit = std::min({static_cast<size_t>(std::max(room, 0)), values.size(), words.size()});
  words.blank(0, fit);
  const size_t n = text.size();
  size_t i = 0;
  for (;;) {
    while (i < n && text[i] == ' ') ++i;
    if (i >= n) return;
    const char* b = text.data() + i;
    const void* blank = std::memchr(b, ' ', n - i);
    const size_t len = blank ? static_cast<size_t>(static_cast<const char*>(blank) - b) : n - i;
    if (static_cast<size_t>(count) >= fit) overflow_stop("nums", text.substr(0, 80), static_cast<int32_t>(fit));
    const std::string_view w(b, len);
    words.set(static_cast<size_t>(count), w);
    // A word too long for a 32-bit value gives no number.
    values[static_cast<size_t>(count)] = len <= 10 ? leading_integer(w, static_cast<int32_t>(len)) : 0;
    ++count;
    i += len;
  }
}

float fixed_point_value(std::string_view word) {
  float v = 0.0f;
  if (rt::read_fmt(word.substr(0, 12), "(F12.0)", v) != rt::kIostatOk) return 0.0f;
  return v;
}

void nums2(std::string_view text, int32_t& count, std::optional<std::span<float>> values, WordList* words) {
  count = 0;
  if (words) words->blank_all();
  if (values) std::fill(values->begin(), values->end(), 0.0f);
  for (std::string_view w : rt::split_words(text, false, false)) {
    ++count;
    const size_t k = static_cast<size_t>(count) - 1;
    if (words) {
      if (k >= words->size()) overflow_stop("nums2", text.substr(0, 80), static_cast<int32_t>(words->size()));
      words->set(k, w);
    }
    if (values) {
      if (k >= values->size()) overflow_stop("nums2", text.substr(0, 80), static_cast<int32_t>(values->size()));
      (*values)[k] = fixed_point_value(w);
    }
  }
}

void numsx(std::string_view text, std::span<int32_t> values, WordList& words, int32_t room, int32_t& count,
           bool stop_on_overflow, bool tabs_as_blanks, std::span<bool> is_number) {
  std::string copy(text);
  if (tabs_as_blanks) std::replace(copy.begin(), copy.end(), '\t', ' ');
  const size_t fit = std::min({static_cast<size_t>(std::max(room, 0)), values.size(), words.size()});
  words.blank(0, fit);
  std::fill(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(fit), 0);
  count = 0;
  for (std::string_view w : rt::split_words(copy, false, false)) {
    const size_t k = static_cast<size_t>(count);
    if (k >= fit) {
      if (!stop_on_overflow) return;
      overflow_stop("numsx", rt::trim_right(text), static_cast<int32_t>(fit));
    }
    words.set(k, w);
    values[k] = leading_integer(w, static_cast<int32_t>(std::min(w.size(), words.width())));
    if (k < is_number.size()) {
      double x = 0.0;
      is_number[k] = rt::list_read_str(words[k], x) == rt::kIostatOk;
    }
    ++count;
  }
}

void read_line_words(int unit, std::span<int32_t> values, WordList& words, int32_t& count, bool keep_comments) {
  std::string line;
  std::string_view text;
  if (!next_line(unit, !keep_comments, line, text)) {
    count = -1;
    return;
  }
  nums(text, values, words, static_cast<int32_t>(values.size()), count);
}

void read_line_values(int unit, std::span<int32_t> values, WordList& words, int32_t& count) {
  read_line_words(unit, values, words, count, true);
}

void read_line_nums2(int unit, std::optional<std::span<float>> values, WordList* words, int32_t& count) {
  std::string line;
  std::string_view text;
  if (!next_line(unit, false, line, text)) {
    count = -1;
    return;
  }
  nums2(text, count, values, words);
}

void read_line_numsx(int unit, std::span<int32_t> values, WordList& words, int32_t& count, bool keep_comments,
                     bool stop_on_overflow, bool tabs_as_blanks, std::span<bool> is_number) {
  std::string line;
  std::string_view text;
  if (!next_line(unit, !keep_comments, line, text)) {
    count = -1;
    return;
  }
  numsx(text, values, words, static_cast<int32_t>(values.size()), count, stop_on_overflow, tabs_as_blanks,
        is_number);
}

void read_line_numsx_keep_comments(int unit, std::span<int32_t> values, WordList& words, int32_t& count,
                                   bool stop_on_overflow, bool tabs_as_blanks, std::span<bool> is_number) {
  read_line_numsx(unit, values, words, count, true, stop_on_overflow, tabs_as_blanks, is_number);
}

void split_at_separator(std::string_view text, int32_t& count, WordList& words, char separator) {
  count = 0;
  size_t p = 0;
  const size_t n = text.size();
  for (size_t k = 0; k < words.size(); ++k) {
    while (p < n && text[p] == ' ') ++p;
    const size_t sep = text.find(separator, p);
    if (sep == std::string_view::npos) {
      words.set(k, text.substr(std::min(p, n)));
      p = n;
    } else {
      words.set(k, text.substr(p, sep - p));
      p = sep + 1;
    }
    ++count;
  }
}

}  // namespace orvex::model
