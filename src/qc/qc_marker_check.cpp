// Whole-marker-file format check. The plain check reads the file once in
// large blocks and analyses each line in place against the first line's
// layout; the gzip check reads through the genotype-file line checks.
#include "qc/qc_marker_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "genotypes/digit_pack.h"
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

// Room in `held` for the packed store and identifier fields of `lines`
// data lines (n markers, identifiers of p characters), described as the
// store of `name` as it stands (size, modified) with nh header lines and q
// leading characters; valid only once the caller has filled it. False, and
// nothing held, when both would not fit the memory or the identifiers would
// outweigh the store.
bool make_room(HeldMarkerStore& held, const std::string& name, int64_t size, int64_t modified, int32_t nh,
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
  rt::reserve_huge(held.store, static_cast<size_t>(words * lines));
  held.store.resize(static_cast<size_t>(words * lines));  // first touched by whoever fills it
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
                    data_lines <= 2147483647 && make_room(*held, name, size, modified, nh, p, q, n, data_lines);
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
    if (!rt::file_identity(name, size, modified) || !make_room(held, name, size, modified, nh, p, q, n, expected)) {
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
  std::vector<int64_t> header_feeds;
  std::vector<char> head;
  int64_t offset = 0;      // first character of the first data line
  int64_t first_end = -1;  // its line feed
  {
    constexpr int64_t kStep = int64_t{1} << 20;
    constexpr int64_t kMostHead = int64_t{256} << 20;
    int64_t have = 0;
    int64_t scan = 0;
    while (first_end < 0) {
      if (have >= size || have >= kMostHead) return -1;
      const int64_t more = std::min(kStep, size - have);
      head.resize(static_cast<size_t>(have + more));
      if (!read_exactly(f.fd, head.data() + have, more, have)) return -1;
      have += more;
      while (scan < have) {
        const void* lf = std::memchr(head.data() + scan, '\n', static_cast<size_t>(have - scan));
        if (lf == nullptr) {
          scan = have;
          break;
        }
        const int64_t at = static_cast<const char*>(lf) - head.data();
        scan = at + 1;
        if (static_cast<int32_t>(header_feeds.size()) < nh) {
          header_feeds.push_back(at);
          offset = at + 1;
        } else {
          first_end = at;
          break;
        }
      }
    }
  }
  const std::string_view raw(head.data() + offset, static_cast<size_t>(first_end - offset));
  int32_t length = 0;
  bool bad = false;
  bool cr = false;
  detail::measure_raw_line(raw, length, bad, cr);
  if (bad) return -1;
  const bool crlf = raw.size() == static_cast<size_t>(length) + 1 && raw.back() == '\r';
  if (!crlf && raw.size() != static_cast<size_t>(length)) return -1;
  MarkerLayout layout;
  int32_t status = 0;
  detail::classify_record(length, raw.substr(0, static_cast<size_t>(length)), layout, status);
  const int32_t p = layout.id_width;
  const int32_t q = layout.leading_columns;
  const int32_t n = layout.n_markers;
  if (status != 0 || layout.real_genotypes || n < 1 || q < 2 || p < 0 || p > q ||
      static_cast<int64_t>(length) != static_cast<int64_t>(q) + n) {
    return -1;
  }
  const int64_t record = static_cast<int64_t>(raw.size()) + 1;
  const int64_t data = size - offset;
  if (data % record != 0) return -1;
  const int64_t N = data / record;
  if (N < 1 || N + nh > 2147483647) return -1;
  const int64_t words = (static_cast<int64_t>(n) - 1) / 16 + 1;
  if (!make_room(*held, name, size, modified, nh, p, q, n, N)) return -1;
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
                      gt::pack_shaped_lines(buffer.data(), b - a, q, n, crlf, p, store + a * words, words,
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
