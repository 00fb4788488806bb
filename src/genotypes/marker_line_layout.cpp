// Layout analysis of a marker line: identifier, leading columns and the
// genotype string, integer or real.
#include "genotypes/marker_line_layout.h"

#include <string.h>

#include "runtime/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvex::genotypes {

namespace {}  // namespace

int analyse_genotype_string(std::string_view g, MarkerLineLayout& layout) {
  const size_t len = g.size();
  bool bad = false;
  size_t i = 0;
  // Integer genotypes are runs of digits: sixteen or eight at a time, the
  // rest (and any block holding another character) one by one.
#if defined(__SSE2__)
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i zero_char = _mm_set1_epi8('0');
  for (; i + 16 <= len; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.data() + i));
    const __m128i d = _mm_sub_epi8(x, zero_char);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(d, nine), nine)) == 0xFFFF) continue;
    for (size_t k = i; k < i + 16; ++k) {
      const char c = g[k];
      bad |= !(runtime::is_ascii_digit(c) || c == '.' || c == '+' || c == '-');
    }
  }
#endif
  for (; i + 8 <= len; i += 8) {
    uint64_t x = 0;
    std::memcpy(&x, g.data() + i, 8);
    if (all_digits8(x)) continue;
    for (size_t k = i; k < i + 8; ++k) {
      const char c = g[k];
      bad |= !(runtime::is_ascii_digit(c) || c == '.' || c == '+' || c == '-');
    }
  }
  for (; i < len; ++i) {
    const char c = g[i];
    bad |= !(runtime::is_ascii_digit(c) || c == '.' || c == '+' || c == '-');
  }
  if (bad) return kLayoutBadChar;
  const void* dot = std::memchr(g.data(), '.', len);
  if (dot == nullptr) {
    layout.n_markers = static_cast<int32_t>(len);
    layout.genotype_width = 1;
    layout.genotype_precision = 1;
    layout.real_genotypes = false;
    return 0;
  }
  // 1-based positions in g, as the layout rule counts them.
  const int64_t d1 = static_cast<const char*>(dot) - g.data() + 1;
  const int64_t d2 = static_cast<int64_t>(g.rfind('.')) + 1;
  const int64_t glen = static_cast<int64_t>(len);
  const int64_t prec = glen - d2;
  const int64_t w = d1 + prec;
  auto at = [&](int64_t pos) { return pos >= 1 && pos <= glen ? g[static_cast<size_t>(pos - 1)] : ' '; };
  int64_t m_ok = 0;
  for (int64_t m = 1; m <= glen / w; ++m) {
    if (at(d1 + (m - 1) * w) != '.') {
      layout.n_markers = static_cast<int32_t>(m_ok);
      return kLayoutIrregular;
    }
    m_ok = m;
  }
  layout.n_markers = static_cast<int32_t>(m_ok);
  const int64_t fields = (glen + w - 1) / w;
  for (int64_t m = 1; m <= fields; ++m) {
    const int64_t s = (m - 1) * w + 1;
    const char c0 = at(s);
    bool ok = runtime::is_ascii_digit(c0) || c0 == '+' || c0 == '-';
    for (int64_t i = s + 1; ok && i <= s + d1 - 2; ++i) ok = runtime::is_ascii_digit(at(i));
    ok = ok && at(s + d1 - 1) == '.';
    for (int64_t i = s + d1; ok && i <= s + w - 1; ++i) ok = runtime::is_ascii_digit(at(i));
    if (!ok) return kLayoutIrregular;
  }
  layout.real_genotypes = true;
  layout.genotype_width = static_cast<int32_t>(w);
  layout.genotype_precision = static_cast<int32_t>(prec);
  return 0;
}

int find_line_words(std::string_view s, LineWords& w) {
  w.p = s.find_first_not_of(' ');
  if (w.p == std::string_view::npos) return 1;
  w.b = s.find(' ', w.p);
  if (w.b == std::string_view::npos) return 2;
  w.j = s.find_first_not_of(' ', w.b);
  if (w.j == std::string_view::npos) return 3;
  return 0;
}

int analyse_marker_line(std::string_view s, MarkerLineLayout& layout) {
  layout.leading_columns = 0;
  layout.real_genotypes = false;
  layout.genotype_width = 0;
  layout.genotype_precision = 0;
  LineWords w{};
  int32_t status = find_line_words(s, w);
  if (w.p != std::string_view::npos && w.b != std::string_view::npos) {
    layout.id_width = static_cast<int32_t>(w.b);
    layout.separator = static_cast<int32_t>(w.b) + 1;
  }
  if (status != 0) return status;
  const size_t t = s.find_last_not_of(' ');    // 0-based last non-blank
  const void* kb = memrchr(s.data(), ' ', t);  // a blank exists before t (at b)
  const size_t k = static_cast<size_t>(static_cast<const char*>(kb) - s.data()) + 1;  // 1-based
  layout.leading_columns = static_cast<int32_t>(k);
  const std::string_view g = s.substr(k, t + 1 - k);
  // A genotype string right after the identifier: the identifier field takes the blanks.
  const bool no_more_columns = (w.j == k);
  // The character test comes before the identifier widening, as in the rule.
  status = analyse_genotype_string(g, layout);
  if (status == kLayoutBadChar) return status;
  if (no_more_columns) layout.id_width = static_cast<int32_t>(k);
  return status;
}

}  // namespace orvex::genotypes
