// Fields of relationship-matrix text files as the list-directed reads of the
// layouts take them: words separated by blanks, tabs and (where the layout
// allows) commas, numbers in any form the list-directed reader accepts, and
// a fast path for the lines the writers themselves write.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvex::genomic {

// Up to K words of a line into `w`; returns how many words the line holds in all.
template <size_t K>
size_t words_of(std::string_view line, std::array<std::string_view, K>& w, bool commas) {
  size_t count = 0;
  size_t p = 0;
  auto blank = [commas](char c) { return c == ' ' || c == '\t' || (commas && c == ','); };
  while (p < line.size()) {
    while (p < line.size() && blank(line[p])) ++p;
    if (p >= line.size()) break;
    const size_t b = p;
    while (p < line.size() && !blank(line[p])) ++p;
    if (count < K) w[count] = line.substr(b, p - b);
    ++count;
  }
  return count;
}

// A word read as a list-directed value (false when the reader would refuse
// it or leave the value unset).
bool parse_value(std::string_view w, int32_t& v);
bool parse_value(std::string_view w, double& v);

// The line as the writers write it: two unsigned integers and a number
// separated by single blanks, nothing after. Anything else (signs, commas,
// other blanks, more words, exponent letters) goes the general way.
bool plain_triplet(std::string_view line, int32_t& i, int32_t& j, double& v);

}  // namespace orvex::genomic
