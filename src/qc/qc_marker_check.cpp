// Whole-marker-file format check. The plain check reads the file once in
// large blocks and analyses each line in place against the first line's
// layout; the gzip check reads through the genotype-file line checks.
#include "qc/qc_marker_check.h"

#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "genotypes/digit_pack.h"
#include "genotypes/gzip_inflate.h"
#include "genotypes/gzip_layer.h"
#include "genotypes/line_ranges.h"
#include "genotypes/marker_file_lines.h"
#include "genotypes/marker_file_scan.h"
#include "qc/qc_marker_read.h"
#include "qc/qc_marker_text.h"
#include "qc/qc_messages.h"
#include "runtime/big_alloc.h"
#include "runtime/line_count.h"
#include "runtime/line_reader.h"
#include "runtime/text.h"
#include "runtime/threads.h"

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

struct LineError {
  int64_t line = 0;
  int32_t status = 0;
};

// Closes a file descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// `held` described as the store of `lines` data lines (n markers,
// identifiers of p characters) of `name` as it stands (size, modified) with
// nh header lines and q leading characters; valid only once the caller has
// filled it. False, and nothing held, when the store and identifiers would
// not fit the memory or the identifiers would outweigh the store.
bool make_held(HeldMarkerStore& held, const std::string& name, int64_t size, int64_t modified, int32_t nh,
               int32_t p, int32_t q, int32_t n, int64_t lines) {
  held.clear();
  const int64_t words = (static_cast<int64_t>(n) - 1) / 16 + 1;
  const double store_bytes = static_cast<double>(words) * static_cast<double>(lines) * 4.0;
  const double id_bytes = static_cast<double>(p) * static_cast<double>(lines);
  if (!qc_store_fits_memory(store_bytes + id_bytes, n, lines) ||
      id_bytes > std::max(store_bytes / 4.0, 64.0 * 1048576.0)) {
    return false;
  }
  held.file = name;
  held.size = size;
  held.modified_ns = modified;
  held.header_lines = nh;
  held.id_width = p;
  held.leading_columns = q;
  held.n_markers = n;
  held.n_animals = static_cast<int32_t>(lines);
  return true;
}

// make_held, with room for the packed store and identifier fields. When
// one thread fills the store, its pages are mapped first in a few requests
// of many pages each: a first write to each page in turn costs a fault a
// page on that thread, which on some machines (a guest whose faults pass
// through its hypervisor) takes longer than packing the page. A team takes
// its faults side by side as it writes (mapping first was no faster there).
bool make_room(HeldMarkerStore& held, const std::string& name, int64_t size, int64_t modified, int32_t nh,
               int32_t p, int32_t q, int32_t n, int64_t lines, int team) {
  if (!make_held(held, name, size, modified, nh, p, q, n, lines)) return false;
  const int64_t words = (static_cast<int64_t>(n) - 1) / 16 + 1;
  rt::reserve_huge(held.store, static_cast<size_t>(words * lines));
  held.store.resize(static_cast<size_t>(words * lines));  // written whole by whoever fills it
  if (team <= 1) rt::populate_pages(held.store.data(), held.store.size() * sizeof(held.store[0]));
  held.ids.resize(static_cast<size_t>(p) * static_cast<size_t>(lines));
  return true;
}

bool is_control_byte(unsigned char c) { return c < 32 || c == 127; }

// A data line (its carriage return removed) of the first line's shape, which
// the check passes and the read packs without a refusal: `length`
// characters, q leading ones and then n digits, a blank before the digits
// and a non-blank before that, no control byte among the leading ones. Such
// a line is packed into column, its identifier field of p <= q characters
// kept at id, and true returned; for any other line nothing is decided (the
// column may be written) and the caller takes the general road.
bool pack_regular_line(std::string_view line, int32_t length, int32_t p, int32_t q, int32_t n, int64_t words,
                       uint32_t* column, char* id) {
  if (q < 2 || n < 1 || p < 0 || p > q || static_cast<int64_t>(length) != static_cast<int64_t>(q) + n ||
      line.size() != static_cast<size_t>(length)) {
    return false;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(line.data());
  if (s[q - 1] != ' ') return false;
  bool word = false;
  for (int32_t i = 0; i < q - 1; ++i) {
    if (is_control_byte(s[i])) return false;
    word |= s[i] != ' ';
  }
  if (!word || !gt::pack_digit_codes(line.data() + q, n, column, words)) return false;
  std::memcpy(id, line.data(), static_cast<size_t>(p));
  return true;
}

// The data lines of a plain file after nh header lines, each held against
// the first line's layout on the pass's threads; `found` receives the bad
// lines in line order (only the first when stopping at it) and count the data
// lines read, as the one-thread loop counts them. With a held store the
// integer genotypes are packed and the identifiers kept on the way. False
// when the file could not be read in ranges (nothing found then).
bool check_in_ranges(const std::string& name, int32_t nh, int32_t length, const MarkerLayout& layout,
                     bool stop_at_first_error, const MarkerCheckPass& pass, int64_t& count,
                     std::vector<LineError>& found, bool check = true) {
  gt::LineRangeFile ranges;
  if (!ranges.open(name, nh, pass.threads, pass.index)) return false;
  const int64_t size = ranges.index().size;
  const int64_t modified = ranges.index().modified_ns;
  const int64_t data_lines = ranges.data_lines();

  // The store for the read step: "pack32" of integer genotypes, when it fits.
  HeldMarkerStore* held = pass.held;
  if (held != nullptr) held->clear();
  const int32_t p = layout.id_width;
  const int32_t q = layout.leading_columns;
  const int32_t n = layout.n_markers;
  const int64_t words = n > 0 ? (static_cast<int64_t>(n) - 1) / 16 + 1 : 0;
  const bool pack = held != nullptr && !layout.real_genotypes && n >= 1 && p >= 0 && q >= p &&
                    data_lines <= 2147483647 &&
                    make_room(*held, name, size, modified, nh, p, q, n, data_lines, rt::team_size(pass.threads));
  uint32_t* store = pack ? reinterpret_cast<uint32_t*>(held->store.data()) : nullptr;

  const int64_t nranges = ranges.ranges();
  std::vector<std::vector<LineError>> errors(static_cast<size_t>(nranges));
  std::vector<int64_t> refused(static_cast<size_t>(nranges), 0);
  const bool read = ranges.visit(pass.threads, "qc_genomic_parse_text_all", [&](gt::DataLineCursor& lines, int) {
    std::vector<LineError>& errs = errors[static_cast<size_t>(lines.range())];
    int64_t first_refused = 0;
    int64_t L = 0;
    std::string_view line;
    while (lines.next(L, line)) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Lines of the first line's shape are checked and packed in one go.
      if (check && store != nullptr && L <= data_lines &&
          pack_regular_line(line, length, p, q, n, words, store + (L - 1) * words,
                            held->ids.data() + static_cast<size_t>(L - 1) * static_cast<size_t>(p))) {
        continue;
      }
      if (check) {
        const int32_t s = qc_compare_marker_line(length, line, layout);
        if (s != 0) errs.push_back(LineError{L, s});
      }
      if (store == nullptr || L > data_lines) continue;
      uint32_t* column = store + (L - 1) * words;
      if (!qc_pack_marker_line(line, p, q, n, words, column)) {
        // The column as a read into a zeroed store leaves it at this line.
        std::fill(column, column + words, 0u);
        qc_pack_marker_line(line, p, q, n, words, column);
        if (first_refused == 0) first_refused = L;
      }
      char* id = held->ids.data() + static_cast<size_t>(L - 1) * static_cast<size_t>(p);
      const size_t copy = std::min(line.size(), static_cast<size_t>(p));
      std::memcpy(id, line.data(), copy);
      std::memset(id + copy, ' ', static_cast<size_t>(p) - copy);
    }
    refused[static_cast<size_t>(lines.range())] = first_refused;
  });
  // A file that changed while it was read (cut short, say) would leave
  // columns unset: it is read again as a stream.
  if (!read) {
    if (held != nullptr) held->clear();
    return false;
  }
  count = data_lines;
  found.clear();
  for (const auto& errs : errors) {
    for (const LineError& e : errs) {
      found.push_back(e);
      if (stop_at_first_error) {
        count = e.line;
        if (held != nullptr) held->clear();
        return true;
      }
    }
  }
  if (pack) {
    held->valid = true;
    for (int64_t r : refused) {
      if (r != 0) {
        held->first_refused = r;
        break;
      }
    }
  }
  return true;
}

// Packs the data lines of a decompressed text handed in blocks, as the read
// step would read them from the same text: lines end at line feeds (a
// carriage return before one dropped), the header lines skipped, each line
// packed into its column and its identifier field kept.
class StreamPacker {
 public:
  static std::unique_ptr<StreamPacker> start(const std::string& name, int32_t nh, const MarkerLayout& layout,
                                             int64_t expected, HeldMarkerStore& held) {
    const int32_t p = layout.id_width;
    const int32_t q = layout.leading_columns;
    const int32_t n = layout.n_markers;
    if (layout.real_genotypes || n < 1 || p < 0 || q < p || expected < 1 || expected > 2147483647) return nullptr;
    int64_t size = 0;
    int64_t modified = 0;
    if (!rt::file_identity(name, size, modified) ||
        !make_room(held, name, size, modified, nh, p, q, n, expected, 1)) {
      return nullptr;
    }
    auto packer = std::unique_ptr<StreamPacker>(new StreamPacker(held));
    packer->words_ = (static_cast<int64_t>(n) - 1) / 16 + 1;
    return packer;
  }

  void feed(const char* bytes, size_t n) {
    const char* end = bytes + n;
    while (bytes < end) {
      const void* lf = std::memchr(bytes, '\n', static_cast<size_t>(end - bytes));
      const char* stop = lf != nullptr ? static_cast<const char*>(lf) : end;
      if (lf == nullptr) {
        partial_.append(bytes, stop);
        return;
      }
      if (partial_.empty()) {
        line(std::string_view(bytes, static_cast<size_t>(stop - bytes)));
      } else {
        partial_.append(bytes, stop);
        line(partial_);
        partial_.clear();
      }
      bytes = stop + 1;
    }
  }

  // The last line without a line feed; true when the lines were the expected
  // ones, the store then valid.
  bool finish() {
    if (!partial_.empty()) line(partial_);
    partial_.clear();
    held_.valid = fits_ && lines_ - held_.header_lines == held_.n_animals;
    return held_.valid;
  }

 private:
  explicit StreamPacker(HeldMarkerStore& held) : held_(held) {}

  void line(std::string_view text) {
    const int64_t L = ++lines_ - held_.header_lines;
    if (L < 1) return;
    if (L > held_.n_animals) {
      fits_ = false;
      return;
    }
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    const int32_t p = held_.id_width;
    uint32_t* column = reinterpret_cast<uint32_t*>(held_.store.data()) + (L - 1) * words_;
    if (!qc_pack_marker_line(text, p, held_.leading_columns, held_.n_markers, words_, column)) {
      std::fill(column, column + words_, 0u);
      qc_pack_marker_line(text, p, held_.leading_columns, held_.n_markers, words_, column);
      if (held_.first_refused == 0) held_.first_refused = L;
    }
    char* id = held_.ids.data() + static_cast<size_t>(L - 1) * static_cast<size_t>(p);
    const size_t copy = std::min(text.size(), static_cast<size_t>(p));
    std::memcpy(id, text.data(), copy);
    std::memset(id + copy, ' ', static_cast<size_t>(p) - copy);
  }

  HeldMarkerStore& held_;
  int64_t words_ = 0;
  int64_t lines_ = 0;
  bool fits_ = true;
  std::string partial_;
};

}  // namespace

void qc_genomic_parse_text_all(std::string_view file, MarkerLayout& layout, int32_t& nlines, int32_t screen,
                               bool stop_at_first_error, int32_t& status, int32_t log_unit, int32_t header_lines,
                               const MarkerCheckPass* pass) {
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
  if (pass != nullptr && pass->held != nullptr && pass->held->checked_length == length && !layout.real_genotypes &&
      pass->held->matches(name, nh, layout.id_width, layout.leading_columns, layout.n_markers,
                          pass->held->n_animals)) {
    // The quick checks' pass found every data line of the first one's shape:
    // no line can be at fault.
    r.close();
    nlines = pass->held->n_animals;
    closing_lines(nlines, 0, screen, unit);
    return;
  }
  if (pass != nullptr) {
    int64_t count = 0;
    std::vector<LineError> found;
    if (check_in_ranges(name, nh, length, layout, stop_at_first_error, *pass, count, found)) {
      r.close();
      for (const LineError& e : found) {
        status = e.status;
        qc_first_line_error(e.line, screen, unit, e.status);
      }
      nlines = clamp32(count);
      closing_lines(count, static_cast<int64_t>(found.size()), screen, unit);
      return;
    }
    // The file could not be read in ranges: it is read as a stream.
  }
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

bool qc_pack_marker_file(std::string_view file, int32_t header_lines, int32_t p, int32_t q, int32_t n, int32_t N,
                         const MarkerCheckPass& pass) {
  if (pass.held == nullptr) return false;
  const std::string name(rt::trim_right(file));
  MarkerLayout layout;
  layout.id_width = p;
  layout.leading_columns = q;
  layout.n_markers = n;
  int64_t count = 0;
  std::vector<LineError> found;
  const int32_t nh = std::max<int32_t>(header_lines, 0);
  if (!check_in_ranges(name, nh, 0, layout, false, pass, count, found, false)) return false;
  if (!pass.held->matches(name, nh, p, q, n, N)) pass.held->clear();
  return pass.held->valid;
}

namespace {

// Reads [offset, offset + n) of fd into `to`; false on a short read or an error.
bool read_exactly(int fd, char* to, int64_t n, int64_t offset) {
  int64_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, to + done, static_cast<size_t>(n - done), offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += got;
  }
  return true;
}

// Floor of a / b for b > 0.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The start of a marker file: the line feeds of its nh header lines and its
// first data line (`offset` to `first_end`, the line feed), read through
// read(to, want, at), which gives the bytes from `at` on (0 at the end, -1 on
// failure). False when the file ends or fails before that line's line feed
// or the line feed lies past the first 256 MB.
struct FileHead {
  std::vector<char> bytes;
  std::vector<int64_t> header_feeds;
  int64_t offset = 0;
  int64_t first_end = -1;
  std::string_view first_line() const {
    return std::string_view(bytes.data() + offset, static_cast<size_t>(first_end - offset));
  }
};

template <class Read>
bool read_file_head(int32_t nh, FileHead& head, Read read) {
  constexpr int64_t kStep = int64_t{1} << 20;
  constexpr int64_t kMostHead = int64_t{256} << 20;
  int64_t have = 0;
  int64_t scan = 0;
  while (head.first_end < 0) {
    if (have >= kMostHead) return false;
    head.bytes.resize(static_cast<size_t>(have + kStep));
    const int64_t got = read(head.bytes.data() + have, kStep, have);
    if (got <= 0) return false;
    have += got;
    while (scan < have) {
      const void* lf = std::memchr(head.bytes.data() + scan, '\n', static_cast<size_t>(have - scan));
      if (lf == nullptr) {
        scan = have;
        break;
      }
      const int64_t at = static_cast<const char*>(lf) - head.bytes.data();
      scan = at + 1;
      if (static_cast<int32_t>(head.header_feeds.size()) < nh) {
        head.header_feeds.push_back(at);
        head.offset = at + 1;
      } else {
        head.first_end = at;
        break;
      }
    }
  }
  head.bytes.resize(static_cast<size_t>(have));
  return true;
}

// The shape of a first data line (`raw`, its line feed left out) that the
// one-shape passes take: integer genotypes filling the line after the
// leading columns, and its line end (line feed, or carriage return and line
// feed); every data line of the file is then `record` bytes.
struct LineShape {
  int32_t length = 0;
  int32_t p = 0;
  int32_t q = 0;
  int32_t n = 0;
  bool crlf = false;
  int64_t record = 0;
};

bool one_shape_of(std::string_view raw, LineShape& shape) {
  int32_t length = 0;
  bool bad = false;
  bool cr = false;
  detail::measure_raw_line(raw, length, bad, cr);
  if (bad) return false;
  const bool crlf = raw.size() == static_cast<size_t>(length) + 1 && raw.back() == '\r';
  if (!crlf && raw.size() != static_cast<size_t>(length)) return false;
  MarkerLayout layout;
  int32_t status = 0;
  detail::classify_record(length, raw.substr(0, static_cast<size_t>(length)), layout, status);
  shape.length = length;
  shape.p = layout.id_width;
  shape.q = layout.leading_columns;
  shape.n = layout.n_markers;
  shape.crlf = crlf;
  shape.record = static_cast<int64_t>(raw.size()) + 1;
  return status == 0 && !layout.real_genotypes && shape.n >= 1 && shape.q >= 2 && shape.p >= 0 &&
         shape.p <= shape.q && static_cast<int64_t>(length) == static_cast<int64_t>(shape.q) + shape.n;
}

}  // namespace

RegularPassState& regular_pass_state() {
  static RegularPassState state;
  return state;
}

void reset_regular_pass_state() { regular_pass_state() = RegularPassState{}; }

int64_t qc_pack_regular_marker_file(std::string_view file, int32_t header_lines, const MarkerCheckPass& pass,
                                    rt::LineFeedIndex* index_out) {
  HeldMarkerStore* held = pass.held;
  if (held == nullptr || !regular_pass_state().enabled) return -1;
  held->clear();
  const std::string name(rt::trim_right(file));
  int64_t size = 0;
  int64_t modified = 0;
  if (!rt::file_identity(name, size, modified) || size <= 0) return -1;
  Descriptor f;
  f.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return -1;
  const int32_t nh = std::max<int32_t>(header_lines, 0);

  // The header lines' line feeds and the first data line, read from the start.
  FileHead head;
  const bool found = read_file_head(nh, head, [&](char* to, int64_t want, int64_t at) -> int64_t {
    const int64_t more = std::min(want, size - at);
    if (more <= 0) return 0;
    return read_exactly(f.fd, to, more, at) ? more : -1;
  });
  if (!found) return -1;
  const int64_t offset = head.offset;
  const std::vector<int64_t>& header_feeds = head.header_feeds;
  LineShape shape;
  if (!one_shape_of(head.first_line(), shape)) return -1;
  const int32_t length = shape.length;
  const int32_t p = shape.p;
  const int32_t q = shape.q;
  const int32_t n = shape.n;
  const int64_t record = shape.record;
  const int64_t data = size - offset;
  if (data % record != 0) return -1;
  const int64_t N = data / record;
  if (N < 1 || N + nh > 2147483647) return -1;
  const int64_t words = (static_cast<int64_t>(n) - 1) / 16 + 1;
  if (!make_room(*held, name, size, modified, nh, p, q, n, N, rt::team_size(pass.threads))) return -1;
  uint32_t* store = reinterpret_cast<uint32_t*>(held->store.data());
  char* ids = held->ids.data();

  // Pieces of whole lines, about a megabyte each (the range test hook cuts finer).
  const int64_t forced = rt::line_range_state().forced_range_bytes;
  const int64_t piece_bytes = forced > 0 ? forced : int64_t{1} << 20;
  const int64_t per_piece = std::max<int64_t>(1, piece_bytes / record);
  const int64_t pieces = (N - 1) / per_piece + 1;
  bool other = false;  // a line of another shape, or a read that failed
  const int team = rt::team_size(pass.threads);
#pragma omp parallel num_threads(team) if (team > 1)
  {
#pragma omp master
    rt::note_team("qc_pack_regular_marker_file");
    rt::UnsetVector<char> buffer;
#pragma omp for schedule(dynamic, 1)
    for (int64_t k = 0; k < pieces; ++k) {
      bool stop = false;
#pragma omp atomic read
      stop = other;
      if (stop) continue;
      const int64_t a = k * per_piece;
      const int64_t b = std::min(N, a + per_piece);
      const int64_t bytes = (b - a) * record;
      if (static_cast<int64_t>(buffer.size()) < bytes) buffer.resize(static_cast<size_t>(bytes));
      // Lines checked, packed and their identifiers kept in one pass over the piece.
      const bool ok = read_exactly(f.fd, buffer.data(), bytes, offset + a * record) &&
                      gt::pack_shaped_lines(buffer.data(), b - a, q, n, shape.crlf, p, store + a * words, words,
                                            ids + static_cast<size_t>(a) * static_cast<size_t>(p))
                              .line < 0;
      if (!ok) {
#pragma omp atomic write
        other = true;
      }
    }
  }
  int64_t size_after = 0;
  int64_t modified_after = 0;
  if (other || !rt::file_identity(name, size_after, modified_after) || size_after != size ||
      modified_after != modified) {
    held->clear();
    return -1;
  }
  held->valid = true;
  held->checked_length = length;
  if (index_out != nullptr) {
    // The line feeds per range: the header lines' where they fell, the data
    // lines' at offset + record * (i + 1) - 1.
    rt::LineFeedIndex& x = *index_out;
    x = rt::LineFeedIndex{};
    x.file = name;
    x.size = size;
    x.modified_ns = modified;
    x.range_bytes = rt::line_range_bytes(size);
    const int64_t nranges = (size - 1) / x.range_bytes + 1;
    x.feeds.assign(static_cast<size_t>(nranges), 0);
    for (int64_t at : header_feeds) ++x.feeds[static_cast<size_t>(at / x.range_bytes)];
    for (int64_t r = 0; r < nranges; ++r) {
      const int64_t begin = r * x.range_bytes;
      const int64_t end = std::min(size, begin + x.range_bytes);
      const int64_t lo = std::max<int64_t>(0, floor_div(begin - offset - (record - 1) + record - 1, record));
      const int64_t hi = std::min<int64_t>(N - 1, floor_div(end - 1 - offset - (record - 1), record));
      if (hi >= lo) x.feeds[static_cast<size_t>(r)] += hi - lo + 1;
    }
    x.last_is_feed = true;
  }
  return N + nh;
}

namespace {

// Pieces of inflated text handed from the inflating thread to the packing
// ones: a fixed set of buffers goes round (free, filled, packed, free), so the
// text held at once stays bounded whatever the file.
class PieceQueue {
 public:
  struct Piece {
    int buffer = -1;
    int64_t first = 0;  // its first data line, from 0
    int64_t lines = 0;
  };
  explicit PieceQueue(int buffers) {
    for (int b = 0; b < buffers; ++b) free_.push_back(b);
  }
  // A free buffer for the inflating thread; -1 once the packers gave up.
  int take_free() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !free_.empty() || failed_; });
    if (failed_) return -1;
    const int b = free_.front();
    free_.pop_front();
    return b;
  }
  void hand(const Piece& piece) {
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(piece);
    }
    wake_.notify_all();
  }
  // The next filled piece for a packer; false when no more will come.
  bool take_ready(Piece& piece) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !ready_.empty() || closed_ || failed_; });
    if (ready_.empty() || failed_) return false;
    piece = ready_.front();
    ready_.pop_front();
    return true;
  }
  void give_back(int buffer) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(buffer);
    }
    wake_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
  }
  void fail() {
    {
      std::lock_guard lock(mutex_);
      failed_ = true;
    }
    wake_.notify_all();
  }
  bool failed() {
    std::lock_guard lock(mutex_);
    return failed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<int> free_;
  std::deque<Piece> ready_;
  bool closed_ = false;
  bool failed_ = false;
};

// The most data lines a compressed file of `size` bytes can hold with
// records of `record` bytes (deflate gives at most 1,032 bytes per byte),
// within three quarters of the memory a run can use for their columns and
// identifier fields.
int64_t most_compressed_lines(int64_t size, int64_t record, int64_t words, int32_t p, int32_t nh) {
  double most = static_cast<double>(size) * 1032.0 / static_cast<double>(record) + 1.0;
  const int64_t available = rt::memory_available_bytes();
  if (available > 0) {
    most = std::min(most, static_cast<double>(available) * 0.75 / static_cast<double>(words * 4 + p + 64));
  }
  return static_cast<int64_t>(std::min(most, static_cast<double>(2147483647 - nh)));
}

}  // namespace

int64_t qc_pack_regular_compressed_file(std::string_view file, int32_t header_lines, const MarkerCheckPass& pass) {
  HeldMarkerStore* held = pass.held;
  if (held == nullptr || !regular_pass_state().enabled) return -1;
  held->clear();
  try {
    const std::string name(rt::trim_right(file));
    int64_t size = 0;
    int64_t modified = 0;
    if (!rt::file_identity(name, size, modified) || size <= 0) return -1;
    const int team = rt::team_size(pass.threads);
    gt::InflateReader reader;
    if (!reader.open(name, team) || reader.kind() == 'p') return -1;
    const bool bgzf = reader.kind() == 'b';
    const int32_t nh = std::max<int32_t>(header_lines, 0);

    // BGZF batches are taken whole (a batch's members inflated side by side,
    // then its lines packed side by side); a gzip stream is read as it comes.
    // Batches of 4 MB of input and pieces of a megabyte of their text: on
    // 100,000 x 50,000 genotypes at 8 threads a run took 0.87 times as long
    // as with batches of 16 MB and pieces of 4 MB, held 80 MB less and
    // first touched a sixth fewer pages.
    const int64_t forced = rt::line_range_state().forced_range_bytes;
    const size_t batch_input = size_t{4} << 20;
    rt::UnsetVector<char> batch;
    int64_t batch_size = 0;
    int64_t batch_at = 0;
    auto take = [&](char* to, int64_t want) -> int64_t {
      if (!bgzf) return reader.read(to, want);
      if (batch_at == batch_size) {
        batch_size = reader.take_batch(batch, batch_input);
        batch_at = 0;
        if (batch_size <= 0) return batch_size;
      }
      const int64_t k = std::min(want, batch_size - batch_at);
      std::memcpy(to, batch.data() + batch_at, static_cast<size_t>(k));
      batch_at += k;
      return k;
    };
    FileHead head;
    if (!read_file_head(nh, head, [&](char* to, int64_t want, int64_t) { return take(to, want); })) return -1;
    LineShape shape;
    if (!one_shape_of(head.first_line(), shape)) return -1;
    const int32_t p = shape.p;
    const int64_t record = shape.record;
    const int64_t words = (static_cast<int64_t>(shape.n) - 1) / 16 + 1;
    // The line count is known only at the end: the store is given room for
    // the most lines the file can hold, which costs address space only; the
    // pages are touched as the lines arrive.
    const int64_t most = most_compressed_lines(size, record, words, p, nh);
    if (most < 1) return -1;
    rt::UnsetVector<int32_t> store;
    rt::UnsetVector<char> ids;
    store.resize(static_cast<size_t>(most * words));
    ids.resize(static_cast<size_t>(most * p));
    auto* columns = reinterpret_cast<uint32_t*>(store.data());
    // The compressed check takes genotype codes 0 to 5 only. The pages of
    // the lines' columns are mapped in one request before they are written
    // (a fault a page costs more on some machines, see make_room; here it
    // also spared the team's packers half their system time), only the
    // whole pages inside them, so no packer maps a page another writes.
    auto pack = [&](const char* text, int64_t first, int64_t lines) {
      if (first + lines > most) return false;
      rt::populate_pages(columns + first * words, static_cast<size_t>(lines * words) * sizeof(uint32_t));
      return gt::pack_shaped_lines(text, lines, shape.q, shape.n, shape.crlf, p, columns + first * words, words,
                                   ids.data() + first * p, '5')
                 .line < 0;
    };
    const int64_t piece_bytes = forced > 0 ? forced : bgzf ? int64_t{1} << 20 : int64_t{4} << 20;
    const int64_t per_piece = std::max<int64_t>(1, piece_bytes / record);
    int64_t N = 0;
    bool other = false;  // a line of another shape, a stream that fails, too many lines

    if (bgzf) {
      // The whole records of the text at hand are packed in pieces on the
      // team while it inflates the next batch; a record cut by a batch's end
      // waits in `partial` for the rest.
      std::vector<char> partial;
      const char* ready = nullptr;
      int64_t ready_first = 0;
      int64_t ready_lines = 0;
      bool bad = false;
      const std::function<void(int64_t)> pack_piece = [&](int64_t k) {
        const int64_t a = k * per_piece;
        const int64_t b = std::min(ready_lines, a + per_piece);
        if (!pack(ready + a * record, ready_first + a, b - a)) {
#pragma omp atomic write
          bad = true;
        }
      };
      auto pieces = [&]() { return ready_lines > 0 ? (ready_lines - 1) / per_piece + 1 : 0; };
      auto pack_ready_here = [&]() {
        const int64_t count = pieces();
#pragma omp parallel for num_threads(team) schedule(dynamic, 1) if (team > 1 && count > 1)
        for (int64_t k = 0; k < count; ++k) pack_piece(k);
        ready_lines = 0;
      };
      auto take_text = [&](const char* text, int64_t n) {
        if (!partial.empty()) {
          const int64_t k = std::min<int64_t>(n, record - static_cast<int64_t>(partial.size()));
          partial.insert(partial.end(), text, text + k);
          text += k;
          n -= k;
          if (static_cast<int64_t>(partial.size()) < record) return;
          bad = bad || !pack(partial.data(), N, 1);
          ++N;
          partial.clear();
        }
        ready = text;
        ready_first = N;
        ready_lines = n / record;
        N += ready_lines;
        partial.assign(text + ready_lines * record, text + n);
      };
      take_text(head.bytes.data() + head.offset, static_cast<int64_t>(head.bytes.size()) - head.offset);
      pack_ready_here();
      take_text(batch.data() + batch_at, batch_size - batch_at);
      while (!bad) {
        bool ran = false;
        batch_size = reader.take_batch(batch, batch_input, pieces(), pack_piece, &ran);
        if (!ran) pack_ready_here();  // no batch came to share the team with
        ready_lines = 0;
        if (batch_size <= 0) break;
        take_text(batch.data(), batch_size);
      }
      other = bad || batch_size < 0 || !partial.empty();
    } else {
      // Whole records of inflated text: the head's bytes after the header
      // lines first, then the stream's.
      size_t head_at = static_cast<size_t>(head.offset);
      auto fill = [&](char* to, int64_t want) -> int64_t {
        int64_t got = 0;
        if (head_at < head.bytes.size()) {
          got = std::min<int64_t>(want, static_cast<int64_t>(head.bytes.size() - head_at));
          std::memcpy(to, head.bytes.data() + head_at, static_cast<size_t>(got));
          head_at += static_cast<size_t>(got);
        }
        while (got < want) {
          const int64_t more = reader.read(to + got, want - got);
          if (more < 0) return -1;
          if (more == 0) break;
          got += more;
        }
        return got;
      };
      const int buffers = team > 1 ? 2 * team : 1;
      std::vector<rt::UnsetVector<char>> text(static_cast<size_t>(buffers));
      // Fills buffer b with the next piece: its lines, 0 at the end, -1 when
      // the text is not of the shape there.
      auto next_piece = [&](int b) -> int64_t {
        rt::UnsetVector<char>& t = text[static_cast<size_t>(b)];
        if (t.empty()) t.resize(static_cast<size_t>(per_piece * record));
        const int64_t got = fill(t.data(), per_piece * record);
        if (got < 0 || got % record != 0) return -1;
        return got / record;
      };
      if (team == 1) {
        for (;;) {
          const int64_t lines = next_piece(0);
          if (lines < 0 || !pack(text[0].data(), N, lines)) {
            other = true;
            break;
          }
          if (lines == 0) break;
          N += lines;
        }
      } else {
        // One thread inflates; the others check and pack the pieces as they come.
        PieceQueue queue(buffers);
        std::exception_ptr error;
#pragma omp parallel num_threads(team)
        {
          if (omp_get_thread_num() == 0) {
            rt::note_team("qc_pack_regular_compressed_file");
            try {
              for (;;) {
                const int b = queue.take_free();
                if (b < 0) break;
                const int64_t lines = next_piece(b);
                if (lines < 0) {
                  queue.fail();
                  break;
                }
                if (lines == 0) break;
                queue.hand(PieceQueue::Piece{b, N, lines});
                N += lines;
              }
            } catch (...) {
              error = std::current_exception();
              queue.fail();
            }
            queue.close();
          } else {
            PieceQueue::Piece piece;
            while (queue.take_ready(piece)) {
              if (!pack(text[static_cast<size_t>(piece.buffer)].data(), piece.first, piece.lines)) queue.fail();
              queue.give_back(piece.buffer);
            }
          }
        }
        if (error) std::rethrow_exception(error);
        other = queue.failed();
      }
    }
    int64_t size_after = 0;
    int64_t modified_after = 0;
    if (other || N < 1 || !rt::file_identity(name, size_after, modified_after) || size_after != size ||
        modified_after != modified || !make_held(*held, name, size, modified, nh, p, shape.q, shape.n, N)) {
      held->clear();
      return -1;
    }
    store.resize(static_cast<size_t>(N * words));
    held->store = std::move(store);
    held->ids.assign(ids.begin(), ids.begin() + N * p);
    held->valid = true;
    held->checked_length = shape.length;
    return N + nh;
  } catch (const std::exception&) {
    held->clear();
    return -1;
  }
}

void qc_genomic_parse_gzip_text_all(std::string_view file, MarkerLayout& layout, int32_t& nlines, int32_t screen,
                                    bool stop_at_first_error, int32_t& status, int32_t log_unit,
                                    int32_t header_lines, const MarkerCheckPass* pass) {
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
  if (pass != nullptr && pass->held != nullptr && pass->held->checked_length == layout.line_length &&
      !layout.real_genotypes &&
      pass->held->matches(name, nh, layout.id_width, layout.leading_columns, layout.n_markers,
                          pass->held->n_animals)) {
    // The quick checks' pass inflated the file once and found every data
    // line of the first one's shape: no line can be at fault.
    nlines = pass->held->n_animals;
    closing_lines(nlines, 0, screen, unit);
    return;
  }
  int64_t handle = 0;
  if (gt::gz_open(handle, name, gt::gzip_default_buffer_size()) != 0) {
    status = -1;
    return;
  }
  std::unique_ptr<StreamPacker> packer;
  if (pass != nullptr && pass->held != nullptr) {
    pass->held->clear();
    gt::GzStream* stream = gt::gz_stream(handle);
    if (stream != nullptr) packer = StreamPacker::start(name, nh, layout, pass->expected_lines, *pass->held);
    if (packer != nullptr) {
      StreamPacker* to = packer.get();
      stream->tee = [to](const char* bytes, size_t n) { to->feed(bytes, n); };
    }
  }
  if (nh > 0) gt::gz_skip_lines(handle, nh);
  int64_t count = 0;
  int64_t errors = 0;
  while (true) {
    int32_t nwords = 0;
    int32_t extra = 0;
    bool eof = false;
    const int s = layout.real_genotypes ? gt::gz_read_genotype_line_fixed(handle, layout.leading_columns, w, d,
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
  if (packer != nullptr) {
    // Only a stream read to its end has handed every line to the packer.
    gt::GzStream* stream = gt::gz_stream(handle);
    const bool whole = stream != nullptr && stream->peek() < 0;
    if (stream != nullptr) stream->tee = nullptr;
    if (!whole || !packer->finish()) pass->held->clear();
  }
  gt::gz_close(handle);
  nlines = clamp32(count);
  closing_lines(count, errors, screen, unit);
}

}  // namespace orvex::qc
