// Decimal digits of each value, produced from the least significant upward
// and written most significant first.
#include "model/int_text.h"

#include <algorithm>

namespace orvex::model {

void int_list_to_text(std::string& buffer, int32_t& length, std::span<const int32_t> values, int32_t count) {
  length = 0;
  if (count <= 0) return;
  const size_t n = std::min(static_cast<size_t>(count), values.size());
  size_t pos = 0;
  auto put = [&](char c) {
    if (pos >= buffer.size()) buffer.resize(pos + 1, ' ');
    buffer[pos++] = c;
  };
  for (size_t k = 0; k < n; ++k) {
    const int32_t v = values[k];
    // The magnitude in unsigned arithmetic, so that -2147483648 has one.
    uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    if (v < 0) put('-');
    char digits[10];
    int d = 0;
    do {
      digits[d++] = static_cast<char>('0' + m % 10u);
      m /= 10u;
    } while (m != 0);
    while (d > 0) put(digits[--d]);
    if (k + 1 < n) put(' ');
  }
  length = static_cast<int32_t>(pos);
}

}  // namespace orvex::model
