// The first data line is taken into memory once and measured there; the real
// pass re-reads the same bytes instead of rewinding the stream.
#include "genotypes/marker_file_scan.h"

#include <algorithm>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "genotypes/gzip_layer.h"
#include "genotypes/marker_file_lines.h"
#include "runtime/text.h"

namespace orvex::genotypes {
namespace {

// Learns the column layout of a marker file from its first data line, and checks whole files line
// by line against a layout the caller passes in. The file scans go through first_line, which opens
// the file, skips the headers, has measure walk the line byte by byte and turns the counts into
// widths; a genotype string with points gets a second pass for its field shape. The file checks
// share one loop that calls a line reader until it raises the eof flag. A reader takes prefix,
// genotype field and rest of line in that order, because all three advance the same stream.
struct LineMeasure {
  int32_t lead = 0, id_length = 0, token_length = 0, points = 0, total = 0, tokens = 0, trailing = 0;
  bool control = false;
};

// Reads the current line (up to LF, CR or the end) into `bytes` and measures it.
LineMeasure measure(GzStream* s, std::string& bytes) {
  LineMeasure m;
  bytes.clear();
  // States: 1 leading blanks, 2 the first word, 3 the blanks after it, 4 inside a later token, 5
  // the blanks after such a token. The line "  A1 55 0120 " ends in state 5 with lead 2, id_length
  // 2, tokens 3, token_length 4, trailing 1 and total 13.
  int state = 1;
  for (;;) {
    const int c = s ? s->getc() : -1;
    if (c < 0 || c == '\n' || c == '\r') break;
    // Only the space separates words, so a tab lands here too. The zero total marks the line as
    // unusable, while the other counts keep what they had reached.
    if (c < 32) {
      m.control = true;
      m.total = 0;
      break;
    }
    bytes.push_back(static_cast<char>(c));
    ++m.total;
    const bool blank = c == ' ';
    switch (state) {
      case 1:
        if (blank) ++m.lead;
        else {
          m.tokens = 1;
          m.id_length = 1;
          state = 2;
        }
        break;
      case 2:
        if (blank) state = 3;
        else ++m.id_length;
        break;
      case 3:
        if (!blank) {
          ++m.tokens;
          m.token_length = 1;
          m.points = c == '.';
          state = 4;
        }
        break;
      case 4:
        if (blank) {
          m.trailing = 1;
          state = 5;
        } else {
          ++m.token_length;
          m.points += c == '.';
        }
        break;
      // A further token overwrites token_length and points and clears trailing, so after the loop
      // these three describe the last token alone.
      default:
        if (blank) ++m.trailing;
        else {
          ++m.tokens;
          m.token_length = 1;
          m.points = c == '.';
          m.trailing = 0;
          state = 4;
        }
    }
  }
  return m;
}

// The line needs a first word, something after it and a second token. "AB  " fails: total 4
// exceeds the identifier's 2, but token_length is still 0.
bool usable(const LineMeasure& m) {
  return !m.control && m.total > 0 && m.total > m.lead && m.total > m.lead + m.id_length && m.token_length > 0;
}

struct FirstLine {
  int32_t id_width = 0, pw = 0, nm = 0, points = 0;
  std::string token;
  bool ok = false;
};

// Any failure returns the result with ok false and its numbers zero; the handle is closed before
// the line is judged, so no exit leaves it open.
FirstLine first_line(std::string_view file, int32_t header_lines) {
  FirstLine r;
  int64_t h = 0;
  if (gz_open_read(h, file) != 0) return r;
  GzStream* s = gz_stream(h);
  if (header_lines > 0) s->skip_lines(header_lines);
  std::string bytes;
  const LineMeasure m = measure(s, bytes);
  gz_close(h);
  if (!usable(m)) return r;
  // Everything before the last token is prefix, so pw is also the token's 0-based start. For "  A1
  // 55 0120 " it is 13 - 4 - 1 = 8.
  r.pw = m.total - m.token_length - m.trailing;
  // With only two tokens the identifier field takes the blanks up to the genotypes: "A1   0120"
  // gives 5. With more columns it ends at the identifier's last character.
  r.id_width = m.tokens == 2 ? r.pw : m.lead + m.id_length;
  r.nm = m.token_length;
  r.points = m.points;
  r.token = bytes.substr(static_cast<size_t>(r.pw), static_cast<size_t>(m.token_length));
  r.ok = true;
  return r;
}

// Field width and precision of a token of real fields; false when it cannot be measured.
bool measure_real(const std::string& t, int32_t points, int32_t& w, int32_t& d) {
  const size_t p1 = t.find('.');
  if (p1 == std::string::npos || p1 == 0) return false;
  // The distance between the first two points is the field width, so a token with a single point
  // cannot be measured and is refused.
  const size_t p2 = t.find('.', p1 + 1);
  if (p2 == std::string::npos) return false;
  const int64_t ni = static_cast<int64_t>(p1);
  // Both points are ni characters into their fields, which leaves p2 - p1 - ni - 1 decimals. For
  // "0.121.34", p1 = 1 and p2 = 5 give dd = 2 and ww = 4, hence two fields in 8 characters.
  const int64_t dd = static_cast<int64_t>(p2 + 1) - 2 * ni - 2;
  if (dd < 1) return false;
  const int64_t ww = ni + dd + 1;
  const int64_t len = static_cast<int64_t>(t.size());
  if (len % ww != 0 || points != len / ww) return false;
  // The width came from the first two points only, so every field is now held to it: a digit or
  // sign first, digits up to the point, then dd digits.
  for (int64_t f = 0; f < len / ww; ++f) {
    const char* p = t.data() + f * ww;
    if (!(runtime::is_ascii_digit(p[0]) || p[0] == '+' || p[0] == '-')) return false;
    for (int64_t k = 1; k < ni; ++k)
      if (!runtime::is_ascii_digit(p[k])) return false;
    if (p[ni] != '.') return false;
    for (int64_t k = 0; k < dd; ++k)
      if (!runtime::is_ascii_digit(p[ni + 1 + k])) return false;
  }
  w = static_cast<int32_t>(ww);
  d = static_cast<int32_t>(dd);
  return true;
}

void first_line_pass(std::string_view file, int32_t& id_width, int32_t& pw, int32_t& nm, int32_t& points,
                     int64_t* nlines, int32_t header_lines) {
  id_width = pw = nm = points = 0;
  if (nlines) *nlines = 0;
  const FirstLine f = first_line(file, header_lines);
  if (!f.ok) return;
  id_width = f.id_width;
  pw = f.pw;
  nm = f.nm;
  points = f.points;
  // Counted only after the first line proved usable, so otherwise the count stays 0. The headers
  // are not subtracted, as header_lines is not passed on.
  if (nlines) *nlines = count_lines_stream(file);
}

// Reads the prefix of a line; returns 0 or a line status (eof set at the end of data).
int read_prefix(GzStream* s, int32_t pw, int32_t& nwords, bool& eof) {
  nwords = 0;
  // This exit leaves eof unset even at the end of data, so a loop that waits for eof must not be
  // entered with pw below 1.
  if (pw < 1) {
    if (s) s->skip_line();
    return kLineNoWord;
  }
  bool prev_blank = true, ends_blank = false;
  for (int32_t i = 1; i <= pw; ++i) {
    const int c = s ? s->getc() : -1;
    if (c < 0) {
      // Only a missing first byte means that no line is left; data that stops later in the prefix
      // is a short line, and the next call reports the end.
      if (i == 1) {
        eof = true;
        return kLineEof;
      }
      return kLineShortPrefix;
    }
    // The LF has just been consumed, so the stream already stands on the next line; skipping here
    // would lose a line.
    if (c == '\n') return kLineShortPrefix;
    const bool blank = c == ' ';
    if (blank && i == pw) ends_blank = true;
    // Words are counted where a non-blank follows a blank or the line start: "A1 55 " with pw 6
    // gives 2.
    if (!blank && prev_blank) ++nwords;
    prev_blank = blank;
  }
  if (nwords < 1) {
    s->skip_line();
    return kLineNoWord;
  }
  // A non-blank in the last prefix column means the genotypes do not start at pw. The rest of the
  // line is skipped so that the next call starts on a fresh one.
  if (!ends_blank) {
    s->skip_line();
    return kLineNoBlank;
  }
  return 0;
}

// Reads a genotype field of n bytes within the line into buf: 0, or a line status.
int read_field(GzStream* s, int64_t n, std::vector<char>& buf) {
  buf.resize(static_cast<size_t>(n));
  bool at_lf = false;
  const int64_t got = s->read_in_line(buf.data(), n, at_lf);
  if (got == n) return 0;
  if (at_lf) {
    s->skip_line();
    return kLineBadCode;  // the line is shorter than the layout
  }
  return got < 1 ? kLineNoField : kLineTruncated;
}

// The status is overwritten by later failures but not reset by good lines. A file that cannot be
// opened returns -1, the same value as kLineShortPrefix; nlines tells them apart, being 0 in the
// first case and at least 1 in the second.
template <class LineReader>
int check_lines(std::string_view file, int64_t& nlines, int32_t header_lines, LineReader read_line) {
  nlines = 0;
  int status = 0;
  int64_t h = 0;
  if (gz_open_read(h, file) != 0) return -1;
  if (header_lines > 0) gz_skip_lines(h, header_lines);
  for (;;) {
    int32_t nwords = 0, extra = 0;
    bool eof = false;
    const int st = read_line(h, nwords, extra, eof);
    // The call that finds the end reads no line, so it leaves before the count and its kLineEof
    // does not reach status.
    if (eof) break;
    ++nlines;
    if (st != 0) status = st;
  }
  gz_close(h);
  return status;
}

}  // namespace

void measure_first_line(int64_t handle, int32_t& lead, int32_t& id_length, int32_t& gap, int32_t& token_length,
                        int32_t& points, int32_t& total, int32_t& tokens) {
  std::string bytes;
  const LineMeasure m = measure(gz_stream(handle), bytes);
  lead = m.lead;
  id_length = m.id_length;
  token_length = m.token_length;
  points = m.points;
  total = m.total;
  tokens = m.tokens;
  // What remains between the identifier and the last token, middle columns included: "A1 55 0120"
  // gives 10 - 0 - 4 - 2 - 0 = 4. After a control byte total is 0 and this can go negative, so
  // test total first.
  gap = m.total - m.trailing - m.token_length - m.id_length - m.lead;
}

void scan_first_line(std::string_view file, int32_t& id_width, int32_t& pw, int32_t& nm, int32_t& points) {
  first_line_pass(file, id_width, pw, nm, points, nullptr, 0);
}
void scan_first_line_skip(std::string_view file, int32_t& id_width, int32_t& pw, int32_t& nm, int32_t& points,
                          int32_t header_lines) {
  first_line_pass(file, id_width, pw, nm, points, nullptr, header_lines);
}
void scan_first_line_counted(std::string_view file, int32_t& id_width, int32_t& pw, int32_t& nm, int32_t& points,
                             int64_t* nlines) {
  first_line_pass(file, id_width, pw, nm, points, nlines, 0);
}
void scan_first_line_counted_skip(std::string_view file, int32_t& id_width, int32_t& pw, int32_t& nm,
                                  int32_t& points, int64_t* nlines, int32_t header_lines) {
  first_line_pass(file, id_width, pw, nm, points, nlines, header_lines);
}

void scan_real_fields(std::string_view file, int32_t& id_width, int32_t& pw, int32_t& w, int32_t& d, int32_t& nm,
                      int64_t* nlines, int32_t header_lines) {
  id_width = pw = w = d = nm = 0;
  if (nlines) *nlines = 0;
  const FirstLine f = first_line(file, header_lines);
  int32_t ww = 0, dd = 0;
  // Outputs are assigned only after both steps succeed, so a caller sees either a whole layout or
  // zeros.
  if (!f.ok || !measure_real(f.token, f.points, ww, dd)) return;
  id_width = f.id_width;
  pw = f.pw;
  w = ww;
  d = dd;
  // measure_real has matched the number of points to the number of fields, so points equals
  // markers.
  nm = f.points;
  if (nlines) *nlines = count_lines_stream(file);
}

void scan_marker_file(std::string_view file, int32_t& id_width, int32_t& pw, int32_t& w, int32_t& d, int32_t& nm,
                      int64_t* nlines, int32_t header_lines) {
  id_width = pw = w = d = nm = 0;
  int32_t points = 0;
  first_line_pass(file, id_width, pw, nm, points, nlines, header_lines);
  // A point in the genotype string marks real fields. The second pass zeroes the layout again, so
  // a string it cannot measure leaves zeros; the null argument keeps the line count already made.
  // Integer files keep w and d at 0.
  if (pw > 0 && nm > 0 && points > 0) scan_real_fields(file, id_width, pw, w, d, nm, nullptr, header_lines);
}

namespace {
// Whether every byte is a genotype code '0'..'5', sixteen bytes at a time: a
// byte below '0' wraps above 5 once '0' is taken away.
bool all_codes(const char* p, size_t n) {
  size_t i = 0;
  unsigned char top = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i five = _mm_set1_epi8(5);
  __m128i acc = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    acc = _mm_max_epu8(acc, _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero));
  }
  // The maximum of acc and five equals five in a lane only if no byte there exceeded 5, so all 16
  // mask bits must be set.
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(acc, five), five)) != 0xFFFF) return false;
#endif
  // Takes the bytes left after the last full block, 4 of 20 for example, or all of them without
  // SSE2.
  for (; i < n; ++i) top = std::max(top, static_cast<unsigned char>(p[i] - '0'));
  return top <= 5;
}
}  // namespace

int gz_read_genotype_line(int64_t handle, int32_t pw, int32_t nm, int32_t& nwords, int32_t& extra, bool& eof) {
  nwords = 0;
  extra = 0;
  eof = false;
  GzStream* s = gz_stream(handle);
  const int ps = read_prefix(s, pw, nwords, eof);
  if (ps != 0) return ps;
  // One buffer for every line of the thread; the codes tested without a
  // branch per byte.
  thread_local std::vector<char> buf;
  const int fs = read_field(s, nm, buf);
  if (fs != 0) return fs;
  if (!all_codes(buf.data(), buf.size())) {
    s->skip_line();
    return kLineBadCode;
  }
  // Set only for a good line; the failing exits above leave extra at 0.
  extra = static_cast<int32_t>(s->skip_line());
  return 0;
}

int gz_read_real_genotype_line(int64_t handle, int32_t pw, int32_t w, int32_t d, int32_t nm, int32_t& nwords,
                               int32_t& extra, bool& eof) {
  nwords = 0;
  extra = 0;
  eof = false;
  GzStream* s = gz_stream(handle);
  const int ps = read_prefix(s, pw, nwords, eof);
  if (ps != 0) return ps;
  std::vector<char> buf;
  // The product is widened first, since w times nm can exceed 32 bits.
  const int fs = read_field(s, static_cast<int64_t>(w) * nm, buf);
  if (fs != 0) return fs;
  const RealFieldScale scale(w, d);
  int status = 0;
  for (int64_t f = 0; f < nm; ++f)
    if (!real_field_valid(buf.data() + f * w, scale)) {
      status = kLineBadReal;
      break;
    }
  // Runs after a bad field as well, so the line is consumed and extra is filled even with
  // kLineBadReal.
  extra = static_cast<int32_t>(s->skip_line());
  return status;
}

int check_marker_lines(std::string_view file, int32_t pw, int32_t nm, int64_t& nlines, int32_t header_lines) {
  // Without a prefix no line can be read (and none consumed): the whole file fails at once.
  if (pw < 1) {
    nlines = 0;
    return kLineNoWord;
  }
  return check_lines(file, nlines, header_lines, [&](int64_t h, int32_t& nw, int32_t& ex, bool& eof) {
    return gz_read_genotype_line(h, pw, nm, nw, ex, eof);
  });
}
int check_marker_lines_skip(std::string_view file, int32_t pw, int32_t nm, int64_t& nlines, int32_t header_lines) {
  return check_marker_lines(file, pw, nm, nlines, header_lines);
}
int check_real_marker_lines(std::string_view file, int32_t pw, int32_t w, int32_t d, int32_t nm, int64_t& nlines,
                            int32_t header_lines) {
  // The same guard as for integer codes: read_prefix would not raise eof, and the loop in
  // check_lines would not end.
  if (pw < 1) {
    nlines = 0;
    return kLineNoWord;
  }
  return check_lines(file, nlines, header_lines, [&](int64_t h, int32_t& nw, int32_t& ex, bool& eof) {
    return gz_read_real_genotype_line(h, pw, w, d, nm, nw, ex, eof);
  });
}
int check_real_marker_lines_skip(std::string_view file, int32_t pw, int32_t w, int32_t d, int32_t nm,
                                 int64_t& nlines, int32_t header_lines) {
  return check_real_marker_lines(file, pw, w, d, nm, nlines, header_lines);
}
// Also true for a file that opens but has no line after the headers, as no line fails and the
// count is dropped.
bool check_marker_file(std::string_view file, int32_t pw, int32_t nm, int32_t header_lines) {
  int64_t n = 0;
  return check_marker_lines(file, pw, nm, n, header_lines) == 0;
}
bool check_real_marker_file(std::string_view file, int32_t pw, int32_t w, int32_t d, int32_t nm,
                            int32_t header_lines) {
  int64_t n = 0;
  return check_real_marker_lines(file, pw, w, d, nm, n, header_lines) == 0;
}

}  // namespace orvex::genotypes
