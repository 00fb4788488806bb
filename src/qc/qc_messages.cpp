// Shared services of the quality-control steps: progress lines to the screen
// and the log, line counts, free units, short number texts, word splitting,
// the wall-clock timer and the error stop.
#include "qc/qc_messages.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "genotypes/gzip_inflate.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/line_count.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {

using orvex::runtime::kStdoutUnit;
// Exactly ten characters, the same width that ten_or_na gives a number that fits, so a column of
// these texts stays aligned.
const std::string kNaText = "NA        ";

// The log line goes out before the screen line. A count of zero or below writes nothing.
void write_empty_lines(int32_t n, int32_t screen, int32_t unit) {
  for (int32_t i = 0; i < n; ++i) {
    if (unit >= 0) rt::write_line(unit, "");
    if (screen > 0) rt::write_line(kStdoutUnit, "");
  }
}

// The unit itself when it is open, else -1: lines then go to the screen only.
int32_t open_or_none(int32_t unit) { return (unit >= 0 && rt::unit_is_open(unit)) ? unit : -1; }

// A text that is too long is replaced as a whole, not cut, because a cut number would still read
// as a valid but wrong value: the eleven digits of 12345678901 give "NA", not 1234567890.
std::string ten_or_na(const std::string& s) {
  if (s.size() > 10) return kNaText;
  return rt::fixed_length(s, 10);
}

// The format comes from the caller, so an exception raised while formatting is turned into "NA"
// here and does not end the run over a report column.
template <class T>
std::string int_to_text(T value, std::string_view format) {
  try {
    if (format.empty()) return ten_or_na(rt::fmt("(I0)", value));
    return ten_or_na(rt::fmt(format, value));
  } catch (const std::exception&) {
    return kNaText;
  }
}

struct TimerState {
  bool set = false;
  rt::SystemClock mark{};
};
// One mark serves the whole process. The line counters below restart it, so an interval that a
// caller began before calling them is lost.
TimerState& timer_state() {
  static TimerState s;
  return s;
}

}  // namespace

void qc_message(std::string_view text, int32_t screen, int32_t unit, int32_t before, int32_t after) {
  write_empty_lines(before, screen, unit);
  // A multi-line text is written line by line, each without trailing blanks.
  size_t start = 0;
  // The test for the last piece comes after the writing, so an empty text still gives one empty
  // line, and "a\n" gives "a" followed by an empty line.
  while (true) {
    const size_t nl = text.find('\n', start);
    const std::string_view line =
        rt::trim_right(text.substr(start, nl == std::string_view::npos ? text.npos : nl - start));
    if (unit >= 0) rt::write_line(unit, line);
    if (screen > 0) rt::write_line(kStdoutUnit, line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  write_empty_lines(after, screen, unit);
}

void qc_count_line(std::string_view file, int32_t& count, int32_t screen, int32_t& status, int32_t unit,
                   int32_t threads, rt::LineFeedIndex* index, const std::function<int64_t()>& count_by) {
  const int32_t log = open_or_none(unit);
  qc_message("* Counting lines of a file", screen, log, 1);
  qc_message(std::string("   file = ") + std::string(rt::trim_right(file)), screen, log);
  qc_timer("start");
  count = 0;
  // Set before any early return: without a free unit the caller gets status -1 with count 0.
  status = -1;
  if (qc_free_unit() < 0) return;
  int error = 0;
  int64_t lines = count_by ? count_by() : -1;
  // A negative result from count_by means it could not count, and only then is the file itself
  // read.
  if (lines < 0) lines = rt::count_file_lines(file, &error, threads, index);
  if (lines < 0) {
    // When the count failed without an error number, the general one is used so that status cannot
    // come out as 0.
    status = error != 0 ? error : rt::kIostatError;
    return;
  }
  status = 0;
  // The count is held at the largest int32_t, since a plain cast of a larger number could turn
  // negative.
  count = static_cast<int32_t>(std::min<int64_t>(lines, 2147483647));
  const double secs = qc_timer("end");
  qc_message("   number of lines = " + rt::fmt("(I0)", count), screen, log);
  qc_message("   elapsed time = " + rt::fmt("(F0.1)", secs) + " sec.", screen, log);
}

void qc_count_gzip_line(std::string_view file, int32_t& count, int32_t screen, int32_t& status, int32_t unit,
                        const std::function<int64_t()>& count_by) {
  const int32_t log = open_or_none(unit);
  qc_message("* Counting lines of a (gzipped) text file", screen, log, 1);
  qc_message(std::string("   file = ") + std::string(rt::trim_right(file)), screen, log);
  qc_timer("start");
  count = 0;
  const std::string name(rt::trim_right(file));
  int64_t lines = count_by ? count_by() : -1;
  orvex::genotypes::InflateReader gz;
  // The comma expression first sets lines from -1 to 0, then tries the open. A failed open
  // therefore leaves 0 lines, which becomes status -1 below, and a result from count_by skips the
  // reading altogether.
  if (lines < 0 && (lines = 0, gz.open(name, rt::run_threads()))) {
    std::vector<char> buf(size_t{1} << 20);
    // Kept across reads, because a line may span several buffers and must be counted once. For
    // "a\nb" one line feed is counted, pending stays true for "b", and the total is 2.
    bool pending = false;  // bytes after the last line feed
    while (true) {
      const int64_t got = gz.read(buf.data(), static_cast<int64_t>(buf.size()));
      if (got <= 0) break;
      const char* p = buf.data();
      const char* end = p + got;
      while (p < end) {
        const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
        if (lf == nullptr) {
          pending = true;
          break;
        }
        ++lines;
        pending = false;
        p = static_cast<const char*>(lf) + 1;
      }
    }
    if (pending) ++lines;
  }
  count = static_cast<int32_t>(std::min<int64_t>(lines, 2147483647));
  status = count < 1 ? -1 : 0;
  const double secs = qc_timer("end");
  qc_message("   number of lines = " + rt::fmt("(I0)", count), screen, log);
  qc_message("   elapsed time = " + rt::fmt("(F0.1)", secs) + " sec.", screen, log);
}

int32_t qc_free_unit(int32_t first, int32_t second) {
  int32_t start = 10;
  // Zero is accepted as a start; only negative values count as absent. The second argument is
  // tested last and so overrides the first.
  if (first >= 0) start = first;
  if (second >= 0) start = second;
  if (start > 1000) return -1;
  return rt::first_free_unit(start, 1000);
}

std::string qc_i4_to_text(int32_t value, std::string_view format) { return int_to_text(value, format); }

std::string qc_i8_to_text(int64_t value, std::string_view format) {
  // int64_t is long on some platforms and long long on others; the cast gives the formatter the
  // same type on both.
  return int_to_text(static_cast<long long>(value), format);
}

std::string qc_real_to_text(double value, std::string_view format) {
  try {
    if (format.empty()) return ten_or_na(rt::fmt("(F0.1)", value));
    return ten_or_na(rt::fmt(format, value));
  } catch (const std::exception&) {
    return kNaText;
  }
}

namespace {
// The padding of each ten-character text is trimmed before it is appended, so entries are one
// blank apart.
template <class T>
std::string list_to_text(std::span<const T> values, std::string_view format) {
  std::string out;
  for (const T& v : values) {
    std::string t;
    if constexpr (sizeof(T) == 8) {
      t = qc_i8_to_text(v, format);
    } else {
      t = qc_i4_to_text(v, format);
    }
    out = std::string(rt::trim_right(out));
    out += ' ';
    out += rt::trim_right(t);
    // An entry adds at most 11 characters, so the text can reach 1010 here before the cut to 1000
    // below, which may split the last number.
    if (out.size() >= 1000) break;
  }
  if (out.size() > 1000) out.resize(1000);
  // Reached only for an empty list, since an entry adds at least its leading blank.
  if (out.empty()) out = " ";
  return out;
}
}  // namespace

std::string qc_int_list_to_text(std::span<const int32_t> values, std::string_view format) {
  return list_to_text(values, format);
}

std::string qc_int8_list_to_text(std::span<const int64_t> values, std::string_view format) {
  return list_to_text(values, format);
}

void qc_split_words(std::string_view line, int32_t& count, std::vector<std::string>& words, char delimiter,
                    size_t width) {
  count = 0;
  size_t i = 0;
  const size_t n = line.size();
  auto is_sep = [&](char c) { return c == ' ' || (delimiter != '\0' && c == delimiter); };
  // Runs of separators are skipped together, so empty fields vanish: "a,,b" with a comma as
  // delimiter gives two words, not three. Tabs are not separators unless passed as the delimiter.
  while (static_cast<size_t>(count) < words.size()) {
    while (i < n && is_sep(line[i])) ++i;
    if (i >= n) break;
    const size_t b = i;
    while (i < n && !is_sep(line[i])) ++i;
    std::string w(line.substr(b, i - b));
    if (width > 0 && w.size() > width) w.resize(width);
    words[static_cast<size_t>(count)] = std::move(w);
    ++count;
  }
}

void qc_word_lengths(std::string_view line, int32_t& count, std::vector<int32_t>& lengths) {
  std::fill(lengths.begin(), lengths.end(), 0);
  // Sized like lengths, which limits the split to as many words as there are slots: "ab  cde" with
  // four slots gives 2, 3, 0, 0.
  std::vector<std::string> words(lengths.size());
  qc_split_words(line, count, words);
  for (int32_t k = 0; k < count; ++k) {
    lengths[static_cast<size_t>(k)] = static_cast<int32_t>(words[static_cast<size_t>(k)].size());
  }
}

double qc_timer(std::string_view name) {
  TimerState& s = timer_state();
  const rt::SystemClock now = rt::system_clock();
  // The first call sets the mark whatever its word, so an "end" without a "start" measures from
  // now to now and not from an unset mark.
  if (!s.set) {
    s.mark = now;
    s.set = true;
  }
  const std::string_view head = name.substr(0, std::min<size_t>(3, name.size()));
  if (head == "sta" || head == "beg") {
    s.mark = now;
    return 0.0;
  }
  return rt::clock_elapsed(s.mark, now);
}

void reset_qc_timer_state() { timer_state() = TimerState{}; }

void qc_error_stop(std::string_view message) {
  rt::write_line(kStdoutUnit, "ERROR: " + std::string(rt::trim_right(message)));
  rt::fatal_stop();
}

// The first message reaches the log as well as the screen; the stop message with the code goes to
// standard output only. The unit is handed on untested, so it must be open or -1.
void qc_open_error_stop(std::string_view file, std::string_view code, int32_t screen, int32_t unit) {
  qc_message("ERROR: The file \"" + std::string(rt::trim_right(file)) + "\" can not be opened.", screen, unit);
  qc_error_stop("Please contact the developer. ERROR CODE = " + std::string(rt::trim_right(code)));
}

void qc_skip_header_lines(int32_t unit, int32_t n, int32_t& status) {
  // Preset so that both early returns report 1. With n of zero or below an open unit gives 0
  // without a read.
  status = 1;
  if (unit < 0 || !rt::unit_is_open(unit)) return;
  std::string line;
  for (int32_t k = 0; k < n; ++k) {
    const int ios = rt::read_line(unit, line);
    if (ios == rt::kIostatOptionConflict) return;  // not a formatted unit: nothing was read
    if (ios != rt::kIostatOk) {
      status = 2;
      return;
    }
  }
  status = 0;
}

void qc_skip_header_lines_stream(int32_t unit, int32_t n, int32_t& status) {
  status = 1;
  if (unit < 0 || !rt::unit_is_open(unit)) return;
  int32_t seen = 0;
  char c = 0;
  // Reading byte by byte leaves the position just after the n-th line feed, with nothing of the
  // data consumed. A last line without a line feed does not count: "a\nb" with n = 2 ends in
  // status 2.
  while (seen < n) {
    const int ios = rt::stream_read(unit, &c, 1);
    if (ios == rt::kIostatOptionConflict) return;  // not a stream unit: nothing was read
    if (ios != rt::kIostatOk) {
      status = 2;
      return;
    }
    if (c == '\n') ++seen;
  }
  status = 0;
}

// Codes 0, 1, 2 followed by five missing ones give 2 + (3 << 2) + (1 << 4) = 30. A code outside 0
// to 2 leaves its two bits at 00.
uint32_t swar_pack8_codes(uint64_t eight_codes) {
  uint32_t group = 0;
  for (int k = 0; k < 8; ++k) {
    const uint32_t code = static_cast<uint32_t>((eight_codes >> (8 * k)) & 0xFFu);
    uint32_t two_bits = 0;
    if (code == 0) two_bits = 2;
    else if (code == 1) two_bits = 3;
    else if (code == 2) two_bits = 1;
    group |= two_bits << (2 * k);
  }
  return group;
}

void qc_pack_genotypes32(int64_t n, const int8_t* codes, int64_t stride, std::vector<int32_t>& words) {
  // Rounds up to whole words: 17 genotypes give (17 + 15) / 16 = 2.
  const int64_t nwords = n > 0 ? (n + 15) / 16 : 0;
  words.assign(static_cast<size_t>(nwords), 0);
  for (int64_t w = 0; w < nwords; ++w) {
    uint64_t halves[2] = {0, 0};
    for (int h = 0; h < 2; ++h) {
      uint64_t eight = 0;
      for (int k = 0; k < 8; ++k) {
        // Word w, half h and byte k give the genotype index: w = 1, h = 1, k = 3 is genotype 27.
        const int64_t g = w * 16 + h * 8 + k;
        // Padding past the last genotype is a missing code.
        const uint8_t code = g < n ? static_cast<uint8_t>(codes[g * stride]) : uint8_t{5};
        // The code was made unsigned first; a negative one such as -1 would otherwise extend its
        // sign over the higher bytes and spoil the following genotypes.
        eight |= static_cast<uint64_t>(code) << (8 * k);
      }
      halves[h] = swar_pack8_codes(eight);
    }
    // The first eight genotypes take the low 16 bits. The halves are joined as unsigned values so
    // that the shift does not run into a sign bit.
    words[static_cast<size_t>(w)] =
        static_cast<int32_t>(static_cast<uint32_t>(halves[0]) | (static_cast<uint32_t>(halves[1]) << 16));
  }
}

bool qc_true() { return true; }

std::string qc_to_upper(std::string_view text) { return rt::to_upper(text); }

}  // namespace orvex::qc
