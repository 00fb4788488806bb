// Field scanning of pedigree lines, shared by every pedigree reader.
#include "pedigree/pedigree_fields.h"

#include <algorithm>

namespace orvex::pedigree {

namespace {
// Tab-separated pedigrees are common, so a tab separates fields as a blank does.
inline bool is_field_separator(char c) { return c == ' ' || c == '\t'; }
}  // namespace

// The fields are views into line and stay valid only as long as its text does. Scanning ends at
// the largest position, so later text is not looked at: 7 3 5 x with positions 1, 2, 3 returns 3.
int32_t pedigree_fields(std::string_view line, const std::array<int32_t, 3>& positions,
                        std::array<std::string_view, 3>& fields) {
  fields = {};
  const int32_t last = std::max({positions[0], positions[1], positions[2]});
  int32_t count = 0;
  size_t i = 0;
  const size_t n = line.size();
  while (count < last) {
    while (i < n && is_field_separator(line[i])) ++i;
    if (i >= n) break;
    const size_t b = i;
    while (i < n && !is_field_separator(line[i])) ++i;
    ++count;
    // No early exit here, so a position asked for twice fills both fields.
    for (int j = 0; j < 3; ++j) {
      if (positions[static_cast<size_t>(j)] == count) fields[static_cast<size_t>(j)] = line.substr(b, i - b);
    }
  }
  return count;
}

bool parse_pedigree_code(std::string_view text, int32_t& value) {
  if (text.empty()) return false;
  size_t b = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    b = 1;
  }
  if (b >= text.size()) return false;
  int64_t v = 0;
  for (size_t i = b; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Tested at each digit, so v cannot overflow however long the text is. 2147483648 itself may
    // pass here because it is valid after a minus sign; the range test below refuses it without
    // one.
    if (v > int64_t{2147483648}) return false;
  }
  if (negative) v = -v;
  if (v < -int64_t{2147483648} || v > int64_t{2147483647}) return false;
  value = static_cast<int32_t>(v);
  return true;
}

}  // namespace orvex::pedigree
