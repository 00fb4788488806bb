// Container and format detection of the marker file, the layout analysis of a
// marker line and the first-line checks. The layout is read off the line
// itself: the identifier is the first word, the genotype string the last, and
// real genotypes are fields of one shape laid end to end.
#include "qc/qc_marker_format.h"

#include <algorithm>

#include "genotypes/gzip_layer.h"
#include "genotypes/marker_line_layout.h"
#include "qc/qc_marker_text.h"
#include "qc/qc_messages.h"
#include "runtime/line_reader.h"
#include "runtime/text.h"

namespace orvex::qc {

namespace rt = orvex::runtime;
namespace gt = orvex::genotypes;

namespace {

void print_layout(const MarkerLayout& l, bool gzip, int32_t screen, int32_t unit) {
  qc_message("   number of characters        = " + qc_i0(l.line_length), screen, unit);
  qc_message(std::string(gzip ? "   number of characters of ID  = " : "   number of ID characters     = ") +
                 qc_i0(l.id_width),
             screen, unit);
  qc_message("   number of leading header    = " + qc_i0(l.leading_columns), screen, unit);
  qc_message("   number of markers           = " + qc_i0(l.n_markers), screen, unit);
  qc_message(std::string("   real genotypes (T=yes)      = ") + (l.real_genotypes ? "T" : "F"), screen, unit);
  qc_message("   width of genotype           = " + qc_i0(l.genotype_width), screen, unit);
  qc_message("   precision of genotype       = " + qc_i0(l.genotype_precision), screen, unit);
}

gt::MarkerLineLayout line_layout_of(const MarkerLayout& l) {
  gt::MarkerLineLayout g;
  g.id_width = l.id_width;
  g.leading_columns = l.leading_columns;
  g.n_markers = l.n_markers;
  g.real_genotypes = l.real_genotypes;
  g.genotype_width = l.genotype_width;
  g.genotype_precision = l.genotype_precision;
  return g;
}

void copy_line_layout(const gt::MarkerLineLayout& g, MarkerLayout& l) {
  l.id_width = g.id_width;
  l.leading_columns = g.leading_columns;
  l.n_markers = g.n_markers;
  l.real_genotypes = g.real_genotypes;
  l.genotype_width = g.genotype_width;
  l.genotype_precision = g.genotype_precision;
}

// The first data line of an open reader, measured and analysed as the
// first-line checks of plain and gzip files both do: -1 no data line, -2 a
// non-printable byte (`measured` false for both), else the analysis status.
int32_t check_first_line(rt::LineReader& r, int32_t header_lines, MarkerLayout& layout, bool& measured) {
  r.skip(header_lines);
  std::string_view raw;
  const bool have_line = r.next_raw(raw);
  int32_t length = 0;
  measured = false;
  if (have_line) {
    bool bad = false;
    bool cr = false;
    detail::measure_raw_line(raw, length, bad, cr);
    if (bad) return -2;
  }
  measured = true;
  layout.line_length = length;
  if (!have_line) return -1;
  std::string_view line = raw;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  int32_t status = -1;
  detail::classify_record(length, line, layout, status);
  return status;
}

// A first line that the memory could not hold is named before the format
// error that follows from it: the run would otherwise end with no word of why.
void report_line_too_long(const rt::LineReader& r, int32_t line, const std::string& name, int32_t screen,
                          int32_t unit) {
  if (!r.too_long()) return;
  qc_message("   [Error]   Line " + qc_i0(line) + " is longer than the memory available can hold; file = " + name,
             screen, unit);
}

}  // namespace

void qc_genomic_genotype_file_format(std::string_view file, std::string& container, std::string& format,
                                     int32_t screen, int32_t& status, int32_t log_unit) {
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

void qc_classify_genotype_text(int32_t n, std::string_view line, MarkerLayout& layout, int32_t& status) {
  // Steps 1 to 4 look at the first n characters only; beyond the line they are blanks.
  const std::string_view s = line.substr(0, static_cast<size_t>(std::max<int32_t>(n, 0)));
  gt::MarkerLineLayout g = line_layout_of(layout);
  status = gt::analyse_marker_line(s, g);
  copy_line_layout(g, layout);
}

void qc_classify_two_column_text(int32_t n, std::string_view line, MarkerLayout& layout, int32_t& status) {
  layout.real_genotypes = false;
  layout.genotype_width = 0;
  layout.genotype_precision = 0;
  const std::string_view s = line.substr(0, static_cast<size_t>(std::max<int32_t>(n, 0)));
  gt::LineWords w{};
  status = gt::find_line_words(s, w);
  if (status != 0) {
    layout.id_width = 0;
    return;
  }
  layout.id_width = static_cast<int32_t>(w.j);
  const size_t t = s.find_last_not_of(' ');
  gt::MarkerLineLayout g = line_layout_of(layout);
  status = gt::analyse_genotype_string(s.substr(w.j, t + 1 - w.j), g);
  copy_line_layout(g, layout);
}

std::string qc_line_error_text(int32_t status, int64_t line) {
  const char* text = "   [Error]   Unknown error; line = ";
  switch (status) {
    case 1:
      text = "   [Error]   No ID column (or empty line); line = ";
      break;
    case 2:
      text = "   [Error]   No separator spaces; line = ";
      break;
    case 3:
      text = "   [Error]   No marker genotypes; line = ";
      break;
    case 4:
      text = "   [Error]   White spaces or non-numeric characters; line = ";
      break;
    case 5:
      text = "   [Error]   Illegal format for real genotypes; line = ";
      break;
    case 6:
      text = "   [Error]   Different length of genotypes; line = ";
      break;
    case 10:
      text = "   [Error]   Different ID width compered with the first line; line = ";
      break;
    case 11:
      text = "   [Error]   Different leading columns compered with the first line; line = ";
      break;
    case 12:
      text = "   [Error]   Different number of markers compared with the first line; line = ";
      break;
    case 13:
      text = "   [Error]   Different marker width compared with the first line; line = ";
      break;
    case 14:
      text = "   [Error]   Different precision compared with the first line; line = ";
      break;
    default:
      break;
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

void classify_record(int32_t length, std::string_view line, MarkerLayout& layout, int32_t& status) {
  if (line.size() > static_cast<size_t>(length) && line[static_cast<size_t>(length)] != ' ') {
    status = 6;
    return;
  }
  qc_classify_genotype_text(length, line, layout, status);
}

}  // namespace detail

void qc_count_first_line_chars(std::string_view file, int32_t& length, int32_t& status, bool* cr_ended,
                               int32_t header_lines) {
  status = -1;
  rt::LineReader r;
  // The name as the first-line check takes it: without trailing blanks.
  if (r.open(rt::trim_right(file)) != 0) return;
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

void qc_genomic_parse_text_quick(std::string_view file, MarkerLayout& layout, int32_t screen, int32_t& status,
                                 int32_t log_unit, int32_t header_lines) {
  const int32_t unit = qc_effective_unit(log_unit);
  qc_message("* Checking the first line of marker file", screen, unit, 1);
  const int32_t id_width = layout.id_width;
  layout = MarkerLayout{};
  layout.id_width = id_width;
  const int32_t nh = std::max<int32_t>(header_lines, 0);
  const std::string name(rt::trim_right(file));

  // One read of the first data line serves the byte-stream measure and the
  // record read: the record is the same bytes without the line end.
  rt::LineReader r;
  if (r.open(name) != 0) {
    status = -1;
    qc_message("   [Error]   No existing file = " + name, screen, unit);
    return;
  }
  bool measured = false;
  status = check_first_line(r, nh, layout, measured);
  report_line_too_long(r, nh + 1, name, screen, unit);
  r.close();
  if (!measured) {
    qc_message("   [Error]   Non-printable characters found; perhaps non-text file", screen, unit);
    return;
  }
  if (nh > 0) qc_message("      number of header lines   = " + qc_i0(nh), screen, unit);
  if (status == 0) {
    print_layout(layout, false, screen, unit);
  } else {
    qc_first_line_error(1, screen, unit, status);
  }
}

void qc_genomic_parse_gzip_text_quick(std::string_view file, MarkerLayout& layout, int32_t screen, int32_t& status,
                                      int32_t log_unit, int32_t header_lines) {
  const int32_t unit = qc_effective_unit(log_unit);
  qc_message("* Checking the first line of marker file with zlib", screen, unit, 1);
  // The same check as for a plain file, on the decompressed first data line.
  layout = MarkerLayout{};
  const std::string name(rt::trim_right(file));
  rt::LineReader r;
  bool measured = false;
  status = gt::open_text_lines(r, name, true) != 0
               ? -1
               : check_first_line(r, std::max<int32_t>(header_lines, 0), layout, measured);
  report_line_too_long(r, std::max<int32_t>(header_lines, 0) + 1, name, screen, unit);
  r.close();
  if (status != 0) {
    qc_message("   [Error]   Invalid format", screen, unit);
    return;
  }
  print_layout(layout, true, screen, unit);
}

}  // namespace orvex::qc
