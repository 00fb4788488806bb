// Fixed-length character helpers: Fortran character data is blank padded, so
// trimming and padding rules decide how names and words compare.
#include "runtime/text.h"

#include <algorithm>

namespace orvex::runtime {

// Trims, pads, recases and splits character data in which only the space counts as a blank, so
// tabs and newlines survive trimming. The trimming and splitting functions return views into the
// caller's characters, which must outlive the result; the others build new strings. Both quoting
// helpers rely on trim_right, one of them through trim.
std::string_view trim_right(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

std::string_view trim(std::string_view s) {
  s = trim_right(s);
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

std::string adjustl(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  std::string out(s.substr(b));
  // The b blanks dropped in front come back at the end, which keeps the length: "  ab" becomes "ab
  // ".
  out.append(b, ' ');
  return out;
}

std::string fixed_length(std::string_view s, size_t n) {
  std::string out(s.substr(0, std::min(n, s.size())));
  out.resize(n, ' ');
  return out;
}

std::string to_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters change, whatever the locale; other bytes pass through.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string_view> split_words(std::string_view line, bool tab_separates, bool comma_separates) {
  auto is_sep = [&](char c) { return c == ' ' || (tab_separates && c == '\t') || (comma_separates && c == ','); };
  std::vector<std::string_view> words;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    while (i < n && is_sep(line[i])) ++i;
    size_t b = i;
    while (i < n && !is_sep(line[i])) ++i;
    // Trailing separators leave an empty run here, which is dropped: "a b " gives two words.
    if (i > b) words.push_back(line.substr(b, i - b));
  }
  return words;
}

std::string quoted(std::string_view s) { return "\"" + std::string(trim_right(s)) + "\""; }

std::string quoted_trimmed(std::string_view s) { return "\"" + std::string(trim(s)) + "\""; }

}  // namespace orvex::runtime
