// Container and format detection of the marker file, the layout analysis of a
// marker line and the first-line checks. The layout is read off the line
// itself: the identifier is the first word, the genotype string the last, and
// real genotypes are fields of one shape laid end to end.
#include "qc/qc_marker_format.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "genotypes/gzip_layer.h"
#include "genotypes/marker_file_scan.h"
#include "qc/qc_marker_text.h"
#include "qc/qc_messages.h"
#include "runtime/text.h"

namespace orvex::qc {

namespace rt = orvex::runtime;
namespace gt = orvex::genotypes;

namespace {

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

void print_layout(const MarkerLayout& l, bool gzip, int32_t screen, int32_t unit) {
  qc_message("   number of characters        = " + qc_i0(l.line_length), screen, unit);
  qc_message(std::string(gzip ? "   number of characters of ID  = " : "   number of ID characters     = ") +
                 qc_i0(l.id_width),
             screen, unit);
  qc_message("   number of leading header    = " + qc_i0(l.leading_columns), screen, unit);
  qc_message("   number of markers           = " + qc_i0(l.n_markers), screen, unit);
  qc_message(std::string("   real genotypes (T=yes)      = ") + (l.real_genotypes ? "T" : "F"), screen,
             unit);
  qc_message("   width of genotype           = " + qc_i0(l.genotype_width), screen, unit);
  qc_message("   precision of genotype       = " + qc_i0(l.genotype_precision), screen, unit);
}

// Real fields of the genotype string g (steps 7 to 10 of the analysis); the
// integer case when g has no decimal point.
void classify_genotype_string(std::string_view g, MarkerLayout& layout, int32_t& status) {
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
      bad |= !(is_digit(c) || c == '.' || c == '+' || c == '-');
    }
  }
#endif
  for (; i + 8 <= len; i += 8) {
    uint64_t x = 0;
    std::memcpy(&x, g.data() + i, 8);
    if (qc_all_digits8(x)) continue;
    for (size_t k = i; k < i + 8; ++k) {
      const char c = g[k];
      bad |= !(is_digit(c) || c == '.' || c == '+' || c == '-');
    }
  }
  for (; i < len; ++i) {
    const char c = g[i];
    bad |= !(is_digit(c) || c == '.' || c == '+' || c == '-');
  }
  if (bad) {
    status = 4;
    return;
  }
  const void* dot = std::memchr(g.data(), '.', len);
  if (dot == nullptr) {
    layout.n_markers = static_cast<int32_t>(len);
    layout.genotype_width = 1;
    layout.genotype_precision = 1;
    layout.real_genotypes = false;
    status = 0;
    return;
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
      status = 5;
      return;
    }
    m_ok = m;
  }
  layout.n_markers = static_cast<int32_t>(m_ok);
  const int64_t fields = (glen + w - 1) / w;
  for (int64_t m = 1; m <= fields; ++m) {
    const int64_t s = (m - 1) * w + 1;
    const char c0 = at(s);
    bool ok = is_digit(c0) || c0 == '+' || c0 == '-';
    for (int64_t i = s + 1; ok && i <= s + d1 - 2; ++i) ok = is_digit(at(i));
    ok = ok && at(s + d1 - 1) == '.';
    for (int64_t i = s + d1; ok && i <= s + w - 1; ++i) ok = is_digit(at(i));
    if (!ok) {
      status = 5;
      return;
    }
  }
  layout.real_genotypes = true;
  layout.genotype_width = static_cast<int32_t>(w);
  layout.genotype_precision = static_cast<int32_t>(prec);
  status = 0;
}

// Steps 1 to 3 shared by both rules: first non-blank p, first blank b after
// it, first non-blank j after b (0-based; npos when absent).
struct Words {
  size_t p, b, j;
};

int32_t find_words(std::string_view s, Words& w) {
  w.p = s.find_first_not_of(' ');
  if (w.p == std::string_view::npos) return 1;
  w.b = s.find(' ', w.p);
  if (w.b == std::string_view::npos) return 2;
  w.j = s.find_first_not_of(' ', w.b);
  if (w.j == std::string_view::npos) return 3;
  return 0;
}

}  // namespace

void qc_genomic_genotype_file_format(std::string_view file, std::string& container,
                                     std::string& format, int32_t screen, int32_t& status,
                                     int32_t log_unit) {
  const int32_t unit = qc_effective_unit(log_unit);
  qc_message("* Checking the snp-file format", screen, unit, 1);
  status = 0;
  container = "unknown";
  format = "unknown";
  container = gt::is_gzip_file(rt::trim_right(file)) ? "gzip" : "plain";
  format = "text";
  qc_message("   file container              = " + container, screen, unit);
  qc_message("   file format                 = " + format, screen, unit);
}

void qc_classify_genotype_text(int32_t n, std::string_view line, MarkerLayout& layout,
                               int32_t& status) {
  layout.leading_columns = 0;
  layout.real_genotypes = false;
  layout.genotype_width = 0;
  layout.genotype_precision = 0;
  // Steps 1 to 4 look at the first n characters only; beyond the line they are blanks.
  const std::string_view s = line.substr(0, static_cast<size_t>(std::max<int32_t>(n, 0)));
  Words w{};
  status = find_words(s, w);
  if (w.p != std::string_view::npos && w.b != std::string_view::npos) {
    layout.id_width = static_cast<int32_t>(w.b);
  }
  if (status != 0) return;
  const size_t t = s.find_last_not_of(' ');  // 0-based last non-blank
  const void* kb = memrchr(s.data(), ' ', t);  // a blank exists before t (at b)
  const size_t k = static_cast<size_t>(static_cast<const char*>(kb) - s.data()) + 1;  // 1-based
  layout.leading_columns = static_cast<int32_t>(k);
  const std::string_view g = s.substr(k, t + 1 - k);
  // A genotype string right after the identifier: the identifier field takes the blanks.
  const bool no_more_columns = (w.j == k);
  // The character test comes before the identifier widening, as in the rule.
  classify_genotype_string(g, layout, status);
  if (status == 4) return;
  if (no_more_columns) layout.id_width = static_cast<int32_t>(k);
}

void qc_classify_two_column_text(int32_t n, std::string_view line, MarkerLayout& layout,
                                 int32_t& status) {
  layout.real_genotypes = false;
  layout.genotype_width = 0;
  layout.genotype_precision = 0;
  const std::string_view s = line.substr(0, static_cast<size_t>(std::max<int32_t>(n, 0)));
  Words w{};
  status = find_words(s, w);
  if (status != 0) {
    layout.id_width = 0;
    return;
  }
  layout.id_width = static_cast<int32_t>(w.j);
  const size_t t = s.find_last_not_of(' ');
  classify_genotype_string(s.substr(w.j, t + 1 - w.j), layout, status);
}

std::string qc_line_error_text(int32_t status, int64_t line) {
  const char* text = "   [Error]   Unknown error; line = ";
  switch (status) {
    case 1: text = "   [Error]   No ID column (or empty line); line = "; break;
    case 2: text = "   [Error]   No separator spaces; line = "; break;
    case 3: text = "   [Error]   No marker genotypes; line = "; break;
    case 4: text = "   [Error]   White spaces or non-numeric characters; line = "; break;
    case 5: text = "   [Error]   Illegal format for real genotypes; line = "; break;
    case 6: text = "   [Error]   Different length of genotypes; line = "; break;
    case 10: text = "   [Error]   Different ID width compered with the first line; line = "; break;
    case 11: text = "   [Error]   Different leading columns compered with the first line; line = "; break;
    case 12: text = "   [Error]   Different number of markers compared with the first line; line = "; break;
    case 13: text = "   [Error]   Different marker width compared with the first line; line = "; break;
    case 14: text = "   [Error]   Different precision compared with the first line; line = "; break;
    default: break;
  }
  return text + qc_i0(line);
}

void qc_first_line_error(int64_t line, int32_t screen, int32_t log_unit, int32_t status) {
  qc_message(qc_line_error_text(status, line), screen, log_unit);
}

namespace detail {

void measure_raw_line(std::string_view raw, int32_t& length, bool& non_printable, bool& cr_ended) {
  size_t end = raw.find('\r');
  cr_ended = end != std::string_view::npos;
  if (!cr_ended) end = raw.size();
  bool bad = false;
  for (size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    bad |= (c < 31) | (c >= 127);
  }
  non_printable = bad;
  length = static_cast<int32_t>(std::min<size_t>(end, 2147483646));
}

void classify_record(int32_t length, std::string_view line, MarkerLayout& layout,
                     int32_t& status) {
  if (line.size() > static_cast<size_t>(length) && line[static_cast<size_t>(length)] != ' ') {
    status = 6;
    return;
  }
  qc_classify_genotype_text(length, line, layout, status);
}

}  // namespace detail

void qc_count_first_line_chars(std::string_view file, int32_t& length, int32_t& status,
                               bool* cr_ended, int32_t header_lines) {
  status = -1;
  MarkerTextReader r;
  if (r.open(file) != 0) return;
  r.skip(std::max<int32_t>(header_lines, 0));
  status = 0;
  length = 0;
  std::string_view raw;
  bool cr = false;
  if (r.next_raw(raw)) {
    bool bad = false;
    detail::measure_raw_line(raw, length, bad, cr);
    if (bad) status = -2;
  }
  if (cr_ended != nullptr) *cr_ended = cr;
}

void qc_genomic_parse_text_quick(std::string_view file, MarkerLayout& layout, int32_t screen,
                                 int32_t& status, int32_t log_unit, int32_t header_lines) {
  const int32_t unit = qc_effective_unit(log_unit);
  qc_message("* Checking the first line of marker file", screen, unit, 1);
  const int32_t id_width = layout.id_width;
  layout = MarkerLayout{};
  layout.id_width = id_width;
  const int32_t nh = std::max<int32_t>(header_lines, 0);
  const std::string name(rt::trim_right(file));

  // One read of the first data line serves the byte-stream measure and the
  // record read: the record is the same bytes without the line end.
  MarkerTextReader r;
  if (r.open(name) != 0) {
    status = -1;
    qc_message("   [Error]   No existing file = " + name, screen, unit);
    return;
  }
  r.skip(nh);
  std::string_view raw;
  const bool have_line = r.next_raw(raw);
  int32_t length = 0;
  if (have_line) {
    bool bad = false;
    bool cr = false;
    detail::measure_raw_line(raw, length, bad, cr);
    if (bad) {
      status = -2;
      qc_message("   [Error]   Non-printable characters found; perhaps non-text file", screen, unit);
      return;
    }
  }
  layout.line_length = length;
  if (nh > 0) qc_message("      number of header lines   = " + qc_i0(nh), screen, unit);
  status = -1;
  if (have_line) {
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    detail::classify_record(length, line, layout, status);
  }
  r.close();
  if (status == 0) {
    print_layout(layout, false, screen, unit);
  } else {
    qc_first_line_error(1, screen, unit, status);
  }
}

void qc_genomic_parse_gzip_text_quick(std::string_view file, MarkerLayout& layout,
                                      int32_t screen, int32_t& status, int32_t log_unit,
                                      int32_t header_lines) {
  const int32_t unit = qc_effective_unit(log_unit);
  qc_message("* Checking the first line of marker file with zlib", screen, unit, 1);
  layout = MarkerLayout{};
  status = 0;
  int32_t w = 0;
  int32_t d = 0;
  gt::scan_marker_file(rt::trim_right(file), layout.id_width, layout.leading_columns, w, d,
                       layout.n_markers, nullptr, std::max<int32_t>(header_lines, 0));
  layout.genotype_width = w;
  layout.genotype_precision = d;
  if (layout.leading_columns < 1 || layout.n_markers < 1) {
    status = 1;
    qc_message("   [Error]   Invalid format", screen, unit);
    return;
  }
  if (w == 0 && d == 0) {
    layout.line_length = layout.leading_columns + layout.n_markers;
    layout.real_genotypes = false;
  } else {
    layout.line_length = layout.leading_columns + layout.n_markers * w;
    layout.real_genotypes = true;
  }
  print_layout(layout, true, screen, unit);
}

}  // namespace orvex::qc
