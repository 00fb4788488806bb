// The header test looks at the first four words of the first line, each cut
// to ten characters, as the map files of the family are written.
#include "genotypes/map_header.h"

#include <cstdint>

#include "runtime/line_reader.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genotypes {

void split_words(std::string_view line, int32_t& count, std::vector<std::string>& words, size_t word_length,
                 char separator) {
  std::string work(line);
  if (separator != 0)
    for (char& c : work)
      if (c == separator) c = ' ';
  count = 0;
  size_t i = 0;
  for (auto& w : words) {
    while (i < work.size() && work[i] == ' ') ++i;
    if (i >= work.size()) break;
    const size_t start = i;
    while (i < work.size() && work[i] != ' ') ++i;
    w = runtime::fixed_length(std::string_view(work).substr(start, i - start), word_length);
    ++count;
  }
}

std::string upper_case(std::string_view text) {
  std::string s(text);
  const size_t n = runtime::trim_right(text).size();
  for (size_t i = 0; i < n; ++i)
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
  return s;
}

int detect_map_header(std::string_view file, int32_t& marker_lines, bool& header) {
  marker_lines = 0;
  header = false;
  const std::string name(runtime::trim_right(file));
  if (!runtime::file_exists(name)) return -1;
  runtime::LineReader r;
  if (r.open(runtime::plain_file_bytes(name)) != 0) return -2;
  int64_t lines = 0;
  std::string_view line;
  if (r.next(line)) {
    std::vector<std::string> words(4);
    int32_t count = 0;
    split_words(runtime::fixed_length(line, 128), count, words, 10);
    for (int32_t k = 0; k < count; ++k) {
      const std::string u(runtime::trim_right(upper_case(words[static_cast<size_t>(k)])));
      for (std::string_view h : kMapHeaderWords)
        if (u == h) header = true;
    }
    if (!header) ++lines;
    lines += r.skip(INT64_MAX);
  }
  // A file that cannot be read to its end has no trustworthy count.
  if (r.failed()) return -2;
  marker_lines = static_cast<int32_t>(lines);
  return marker_lines == 0 ? 1 : 0;
}

}  // namespace orvex::genotypes
