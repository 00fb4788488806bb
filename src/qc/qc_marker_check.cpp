// Whole-marker-file format check. The plain check reads the file once in
// large blocks and analyses each line in place against the first line's
// layout; the gzip check reads through the genotype-file line checks.
#include "qc/qc_marker_check.h"

#include <algorithm>
#include <string>

#include "genotypes/gzip_layer.h"
#include "genotypes/marker_file_lines.h"
#include "genotypes/marker_file_scan.h"
#include "qc/qc_marker_text.h"
#include "qc/qc_messages.h"
#include "runtime/line_reader.h"
#include "runtime/text.h"

namespace orvex::qc {

namespace rt = orvex::runtime;
namespace gt = orvex::genotypes;

int32_t qc_compare_marker_line(int32_t length, std::string_view line, const MarkerLayout& first) {
  MarkerLayout l;
  int32_t s = 0;
  detail::classify_record(length, line, l, s);
  if (s != 0) return s;
  // Later findings replace earlier ones: precision outranks width, width the
  // number of markers, that the leading columns.
  if (l.leading_columns != first.leading_columns) s = 11;
  if (l.n_markers != first.n_markers) s = 12;
  if (l.genotype_width != first.genotype_width) {
    s = l.genotype_precision != first.genotype_precision ? 14 : 13;
  } else if (l.genotype_precision != first.genotype_precision) {
    s = 14;
  }
  return s;
}

namespace {

void closing_lines(int64_t nlines, int64_t nerrors, int32_t screen, int32_t unit) {
  qc_message("   number of lines             = " + qc_i0(nlines), screen, unit);
  qc_message("   number of errors            = " + qc_i0(nerrors), screen, unit);
  qc_message(qc_elapsed_text(qc_timer("end")), screen, unit);
}

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, 2147483647)); }

}  // namespace

void qc_genomic_parse_text_all(std::string_view file, MarkerLayout& layout, int32_t& nlines,
                               int32_t screen, bool stop_at_first_error, int32_t& status,
                               int32_t log_unit, int32_t header_lines) {
  const int32_t unit = qc_effective_unit(log_unit);
  qc_message("* Checking the format of whole marker file", screen, unit, 1);
  qc_timer("start");
  QcProgress progress;
  const int32_t id_width = layout.id_width;
  layout = MarkerLayout{};
  layout.id_width = id_width;
  nlines = 0;
  const int32_t nh = std::max<int32_t>(header_lines, 0);
  const std::string name(rt::trim_right(file));

  rt::LineReader r;
  if (r.open(name) != 0) {
    status = -1;
    qc_message("   [Error]   Something wrong in reading the first line", screen, unit);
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
      qc_message("   [Error]   Something wrong in reading the first line", screen, unit);
      return;
    }
  }
  if (nh > 0) qc_message("      number of header lines   = " + qc_i0(nh), screen, unit);
  if (!have_line) {
    status = -1;
    return;
  }
  layout.line_length = length;
  {
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    detail::classify_record(length, line, layout, status);
    if (status != 0) return;  // the first-line check has reported this line already
  }
  // The first line is checked again as line 1, from the block already read.
  status = 0;
  int64_t count = 0;
  int64_t errors = 0;
  std::string_view line = raw;
  bool more = true;
  while (more) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++count;
    const int32_t s = qc_compare_marker_line(length, line, layout);
    if (s != 0) {
      status = s;
      ++errors;
      qc_first_line_error(count, screen, unit, s);
      if (stop_at_first_error) break;
    }
    progress.tick(count);
    more = r.next_raw(line);
  }
  r.close();
  nlines = clamp32(count);
  closing_lines(count, errors, screen, unit);
}

void qc_genomic_parse_gzip_text_all(std::string_view file, MarkerLayout& layout, int32_t& nlines,
                                    int32_t screen, bool stop_at_first_error, int32_t& status,
                                    int32_t log_unit, int32_t header_lines) {
  const int32_t unit = qc_effective_unit(log_unit);
  qc_message("* Checking the format of whole marker file with zlib", screen, unit, 1);
  qc_timer("start");
  layout = MarkerLayout{};
  nlines = 0;
  status = 0;
  const int32_t nh = std::max<int32_t>(header_lines, 0);
  const std::string name(rt::trim_right(file));
  // The layout comes from the first data line analysed as the plain check
  // analyses it, so a file passes or fails alike plain and compressed.
  {
    rt::LineReader r;
    std::string_view raw;
    bool have_line = gt::open_text_lines(r, name, true) == 0;
    if (have_line) {
      r.skip(nh);
      have_line = r.next_raw(raw);
    }
    int32_t length = 0;
    bool bad = false;
    if (have_line) {
      bool cr = false;
      detail::measure_raw_line(raw, length, bad, cr);
    }
    int32_t s = 0;
    if (have_line && !bad) {
      std::string_view line = raw;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      detail::classify_record(length, line, layout, s);
    }
    if (!have_line || bad || s != 0 || layout.leading_columns < 1 || layout.n_markers < 1) {
      status = 1;
      qc_message("   [Error]   Something wrong in reading the first line", screen, unit);
      return;
    }
  }
  const int32_t w = layout.genotype_width;
  const int32_t d = layout.genotype_precision;
  layout.line_length = layout.leading_columns + layout.n_markers * (layout.real_genotypes ? w : 1);
  int64_t handle = 0;
  if (gt::gz_open(handle, name, gt::gzip_default_buffer_size()) != 0) {
    status = -1;
    return;
  }
  if (nh > 0) gt::gz_skip_lines(handle, nh);
  int64_t count = 0;
  int64_t errors = 0;
  while (true) {
    int32_t nwords = 0;
    int32_t extra = 0;
    bool eof = false;
    const int s = layout.real_genotypes
                      ? gt::gz_read_genotype_line_fixed(handle, layout.leading_columns, w, d,
                                                        layout.n_markers, nwords, extra, eof)
                      : gt::gz_read_genotype_line(handle, layout.leading_columns,
                                                  layout.n_markers, nwords, extra, eof);
    if (eof) break;
    ++count;
    if (s != 0) {
      status = s;
      ++errors;
      qc_first_line_error(count, screen, unit, s);
      if (stop_at_first_error) break;
    }
  }
  gt::gz_close(handle);
  nlines = clamp32(count);
  closing_lines(count, errors, screen, unit);
}

}  // namespace orvex::qc
