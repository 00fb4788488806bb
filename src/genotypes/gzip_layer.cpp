// The compression interface sits on zlib. Every reading handle owns a
// look-ahead buffer of its own, so the line routines above it can find line
// ends with memchr and never take bytes that belong to the next line.
#include "genotypes/gzip_layer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genotypes {
namespace {

// Size of each reading handle's look-ahead, and also the point from which GzStream::read bypasses
// it: requests still needing this much go straight to the caller's memory.
constexpr size_t kLookAhead = size_t{1} << 20;
// Largest piece asked for in one call. 2^30 fits both the unsigned length that gzwrite takes and
// the int it returns, so longer transfers are made in a loop.
constexpr int64_t kMaxZlibRead = int64_t{1} << 30;

// Only streams opened for writing have their file set by gz_open_stub; readers go through the
// inflater. Callers therefore check `writing` before using this.
gzFile zfile(const GzStream* s) { return static_cast<gzFile>(s->file); }

// A gzip stream that ends before its last member is complete (a cut file),
// or whose data or trailer check fails, is an error that no reader may take
// for a shorter file: the run stops and says so.
[[noreturn]] void stop_cut_or_corrupt(const std::string& name) {
  runtime::fatal_stop(std::string(kGzipMsgCutOrCorrupt) + name);
}

std::string name_of(std::string_view file) { return std::string(runtime::trim_right(file)); }

// Handles are 1-based positions in the registry, which leaves 0 free to mean "not open". A number
// out of range and a slot emptied by a close both give nullptr.
GzStream* lookup(int64_t handle) {
  GzRegistry& r = gz_registry_state();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (handle < 1 || handle > static_cast<int64_t>(r.streams.size())) return nullptr;
  return r.streams[static_cast<size_t>(handle - 1)].get();
}

// Shared line reader of the record and the explicit-buffer forms.
void read_line_impl(int64_t handle, std::vector<char>& buffer, int32_t buffer_length, int32_t& pos, int32_t& fill,
                    std::string& line, int32_t length, int32_t& count, bool& eof, bool segment) {
  // The line is filled with blanks to its full length first, so on return the characters from
  // `count` onwards are blanks, not leftovers of the previous line. A negative length counts as 0.
  const int32_t L = std::max(length, 0);
  line.assign(static_cast<size_t>(L), ' ');
  count = 0;
  eof = false;
  if (segment && L == 0) return;
  // Bounded by the buffer's real size too, so a declared length larger than the allocation cannot
  // overrun it. With a cap of 0 nothing can be fetched and refill reports the end.
  const int32_t cap = std::min<int32_t>(buffer_length, static_cast<int32_t>(buffer.size()));
  auto refill = [&]() -> bool {
    const int64_t k = cap > 0 ? gz_read_stub(handle, buffer.data(), cap) : 0;
    fill = static_cast<int32_t>(std::max<int64_t>(k, 0));
    // `pos` is the 1-based position of the next unread byte, and 0 means the buffer holds nothing.
    // It lives with the caller, so bytes left after one line serve the next call.
    pos = fill > 0 ? 1 : 0;
    return fill > 0;
  };
  // Counts every byte consumed, including the line feed and dropped carriage returns, unlike
  // `count`. That separates an empty line from the end of the data.
  int64_t taken = 0;
  while (count < L) {
    if (pos == 0 || pos > fill) {
      if (!refill()) {
        // The end is reported only when this call consumed nothing. A last line without a line
        // feed is returned as an ordinary line, and the call after it sets eof.
        if (taken == 0) eof = true;
        pos = 0;
        return;
      }
    }
    const char c = buffer[static_cast<size_t>(pos - 1)];
    ++pos;
    ++taken;
    if (c == '\n') return;
    // Carriage returns are dropped wherever they stand and take no room in the line: "ab\r\n"
    // gives a count of 2.
    if (c == '\r') continue;
    line[static_cast<size_t>(count++)] = c;
  }
  // A segment stops at the full length and leaves the rest unread. With length 5, "abcde\n" gives
  // 5 characters, and the next call meets the line feed and returns a count of 0 without eof.
  if (segment) return;
  // In whole-line mode the part beyond the length is discarded up to and including the line feed,
  // so the next call starts on a new line.
  for (;;) {
    if (pos == 0 || pos > fill) {
      if (!refill()) {
        pos = 0;
        return;
      }
    }
    const char c = buffer[static_cast<size_t>(pos - 1)];
    ++pos;
    if (c == '\n') return;
  }
}

}  // namespace

GzRegistry& gz_registry_state() {
  static GzRegistry registry;
  return registry;
}

// The streams are swapped out under the lock and closed after it is released. Writers need gzclose
// here to flush their pending output; readers are released with the vector.
void reset_gz_registry_state() {
  std::vector<std::unique_ptr<GzStream>> open;
  {
    GzRegistry& r = gz_registry_state();
    std::lock_guard<std::mutex> lock(r.mutex);
    open.swap(r.streams);
  }
  for (const auto& s : open)
    if (s && s->writing) gzclose(zfile(s.get()));
}

// Replaces the whole look-ahead, so callers use it only once `pos` has reached `fill`; unread
// bytes would be lost. False means the end of the data, since a cut or corrupt stream stops the
// run.
bool GzStream::refill() {
  if (inflater == nullptr || writing) return false;
  if (buf.size() < kLookAhead) buf.resize(kLookAhead);
  pos = 0;
  fill = 0;
  const int64_t k = inflater->read(buf.data(), static_cast<int64_t>(buf.size()));
  if (k < 0) {
    failed = true;
    stop_cut_or_corrupt(name);
  }
  fill = static_cast<size_t>(k);
  // The tee receives decompressed bytes when they are fetched, not when a caller consumes them, so
  // it can be up to one look-ahead ahead of the reader.
  if (k > 0 && tee) tee(buf.data(), fill);
  return k > 0;
}

// Returns fewer than n bytes only at the end of the data. Buffered bytes go first, which keeps the
// order right when a large remainder is then read past the buffer.
int64_t GzStream::read(void* dst, int64_t n) {
  char* out = static_cast<char*>(dst);
  int64_t got = 0;
  while (got < n) {
    if (pos < fill) {
      const int64_t k = std::min<int64_t>(n - got, static_cast<int64_t>(fill - pos));
      std::memcpy(out + got, buf.data() + pos, static_cast<size_t>(k));
      pos += static_cast<size_t>(k);
      got += k;
      continue;
    }
    // Reached only with the look-ahead empty. For 3 MB with 100 bytes buffered, those 100 are
    // copied, then the remaining 3145628 are read directly until under 1 MB is wanted, which comes
    // through the buffer again.
    if (n - got >= static_cast<int64_t>(kLookAhead)) {
      // Large requests go straight to the destination.
      const int64_t want = std::min(n - got, kMaxZlibRead);
      const int64_t k = inflater->read(out + got, want);
      if (k < 0) {
        failed = true;
        stop_cut_or_corrupt(name);
      }
      if (k <= 0) break;
      // Direct reads skip refill, so the tee has to be fed here as well or it would miss these
      // bytes.
      if (tee) tee(out + got, static_cast<size_t>(k));
      got += k;
      continue;
    }
    if (!refill()) break;
  }
  return got;
}

// Reads within the current line: the line feed is neither copied nor consumed, and skip_line moves
// past it. `at_lf` is set only if the feed lies within the n bytes examined: for "ab\n", n = 2
// returns 2 with at_lf false, n = 3 returns 2 with at_lf true.
int64_t GzStream::read_in_line(void* dst, int64_t n, bool& at_lf) {
  char* out = static_cast<char*>(dst);
  at_lf = false;
  int64_t got = 0;
  while (got < n) {
    if (pos >= fill && !refill()) break;
    const size_t k = static_cast<size_t>(std::min<int64_t>(n - got, static_cast<int64_t>(fill - pos)));
    const char* p = buf.data() + pos;
    const void* lf = std::memchr(p, '\n', k);
    const size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) : k;
    std::memcpy(out + got, p, take);
    pos += take;
    got += static_cast<int64_t>(take);
    if (lf) {
      at_lf = true;
      break;
    }
  }
  return got;
}

// Consumes the rest of the line with its line feed and returns how many of the skipped bytes were
// not spaces, so a caller can tell whether anything but blanks was passed over. Tabs and carriage
// returns count as nonblank.
int64_t GzStream::skip_line() {
  int64_t nonblank = 0;
  for (;;) {
    if (pos >= fill && !refill()) return nonblank;
    const char* p = buf.data() + pos;
    const size_t avail = fill - pos;
    const void* lf = std::memchr(p, '\n', avail);
    const size_t k = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) : avail;
    for (size_t i = 0; i < k; ++i) nonblank += p[i] != ' ';
    pos += k;
    if (lf) {
      ++pos;
      return nonblank;
    }
  }
}

void GzStream::skip_lines(int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if (peek() < 0) return;
    skip_line();
  }
}

// Gives a stream only if it is open for reading; the read and rewind calls rely on this before
// they touch the inflater.
GzStream* gz_stream(int64_t handle) {
  GzStream* s = lookup(handle);
  return (s != nullptr && !s->writing) ? s : nullptr;
}

// Accepts "r", "w" and "w" with one digit for the compression level, after trailing blanks are
// trimmed: "w6" becomes "wb6" for zlib. Any other mode, or a file that cannot be opened, returns
// 0.
int64_t gz_open_stub(std::string_view file, std::string_view mode) {
  std::string m(runtime::trim_right(mode));
  std::string zmode;
  if (m == "r") {
    zmode = "rb";
  } else if (!m.empty() && m[0] == 'w' && (m.size() == 1 || (m.size() == 2 && m[1] >= '0' && m[1] <= '9'))) {
    zmode = "wb" + m.substr(1);
  } else {
    return 0;
  }
  const std::string name = name_of(file);
  auto s = std::make_unique<GzStream>();
  s->writing = zmode[0] == 'w';
  if (s->writing) {
    gzFile f = gzopen(name.c_str(), zmode.c_str());
    if (f == nullptr) return 0;
    s->file = f;
  } else {
    // Reading decompresses on the run's threads (BGZF members side by side).
    s->inflater = std::make_unique<InflateReader>();
    if (!s->inflater->open(name, runtime::run_threads())) return 0;
  }
  s->name = name;
  GzRegistry& r = gz_registry_state();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The first emptied slot is reused before the table grows, so a closed handle's number may later
  // name a different stream.
  for (size_t k = 0; k < r.streams.size(); ++k)
    if (!r.streams[k]) {
      r.streams[k] = std::move(s);
      return static_cast<int64_t>(k + 1);
    }
  r.streams.push_back(std::move(s));
  return static_cast<int64_t>(r.streams.size());
}

int32_t gz_buffer_stub(int64_t handle, int32_t size) {
  GzStream* s = lookup(handle);
  if (s == nullptr || size < 1) return -1;
  if (!s->writing) return 0;  // the reader keeps buffers of its own
  // zlib accepts a new buffer size only before the first write, so this call belongs directly
  // after opening.
  return gzbuffer(zfile(s), static_cast<unsigned>(size)) == 0 ? 0 : -1;
}

int64_t gz_read_stub(int64_t handle, void* buffer, int64_t n) {
  GzStream* s = gz_stream(handle);
  if (s == nullptr) return -1;
  if (n <= 0) return 0;
  const int64_t got = s->read(buffer, n);
  return (got == 0 && s->failed) ? -1 : got;
}

int64_t gz_write_stub(int64_t handle, const void* buffer, int64_t n) {
  GzStream* s = lookup(handle);
  if (s == nullptr || !s->writing) return -1;
  int64_t done = 0;
  const char* p = static_cast<const char*>(buffer);
  while (done < n) {
    const int64_t want = std::min(n - done, kMaxZlibRead);
    const int k = gzwrite(zfile(s), p + done, static_cast<unsigned>(want));
    // A failure after some bytes were accepted returns that smaller number; -1 means none were.
    // Callers must compare the result with n.
    if (k <= 0) return done > 0 ? done : -1;
    done += k;
  }
  return done;
}

int32_t gz_rewind_stub(int64_t handle) {
  GzStream* s = gz_stream(handle);
  if (s == nullptr) return -1;
  // The look-ahead is emptied as well, otherwise the next read would first serve bytes from the
  // old position.
  s->pos = 0;
  s->fill = 0;
  s->failed = false;
  return s->inflater->rewind() ? 0 : -1;
}

int32_t gz_close_stub(int64_t handle) {
  std::unique_ptr<GzStream> s;
  {
    GzRegistry& r = gz_registry_state();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (handle < 1 || handle > static_cast<int64_t>(r.streams.size())) return -1;
    // Taking the stream out under the lock leaves an empty slot for gz_open_stub, and the possibly
    // slow gzclose runs without holding up other handles.
    s = std::move(r.streams[static_cast<size_t>(handle - 1)]);
  }
  if (!s) return -1;
  if (!s->writing) return 0;
  // gzclose writes the remaining output and the trailer, so a write error may show only here.
  return gzclose(zfile(s.get())) == Z_OK ? 0 : -1;
}

namespace {

// Lets a line reader draw on a gzip handle. It owns the handle and closes it on destruction; a
// copy would close the same number twice, perhaps after another stream had taken it, hence no
// copying.
class GzipSource final : public runtime::ByteSource {
 public:
  explicit GzipSource(int64_t handle) : handle_(handle) {}
  ~GzipSource() override { gz_close_stub(handle_); }
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;
  int64_t read(char* to, int64_t n) override { return gz_read_stub(handle_, to, n); }

 private:
  int64_t handle_;
};

}  // namespace

std::unique_ptr<runtime::ByteSource> gzip_byte_source(std::string_view file) {
  const std::string name(runtime::trim_right(file));
  if (name.empty() || !runtime::file_exists(name)) return nullptr;
  const int64_t handle = gz_open_stub(name, "r");
  if (handle == 0) return nullptr;
  return std::make_unique<GzipSource>(handle);
}

int open_text_lines(runtime::LineReader& reader, std::string_view file, bool compressed) {
  if (!compressed) return reader.open(file);
  // Closed first, so the reader lets go of its earlier input before the new file is opened.
  reader.close();
  return reader.open(gzip_byte_source(file));
}

std::string zlib_version_stub() { return runtime::fixed_length(zlibVersion(), 10); }

int32_t gzip_default_buffer_size() { return kGzipDefaultBufferSize; }

int32_t gzip_free_unit() {
  const int u = runtime::first_free_unit(10, 9999);
  return u < 0 ? 0 : u;
}

// Walks the first member's header field by field and returns 0 when it is complete. No compressed
// data is examined.
int gzip_header_status(std::string_view file) {
  const std::string name = name_of(file);
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return kGzipHeaderCannotOpen;
  auto byte = [&]() { return std::fgetc(f); };
  int status = 0;
  // The checks sit in a lambda so that each early return still reaches the fclose below.
  [&] {
    const int id1 = byte(), id2 = byte();
    if (id1 < 0 || id2 < 0) return void(status = kGzipHeaderTruncated);
    if (id1 != 31 || id2 != 139) return void(status = kGzipHeaderNotGzip);
    const int cm = byte();
    if (cm < 0) return void(status = kGzipHeaderTruncated);
    if (cm != 8) return void(status = kGzipHeaderNotGzip);
    const int flg = byte();
    for (int i = 0; i < 6; ++i)  // MTIME, XFL, OS
      if (byte() < 0) return void(status = kGzipHeaderTruncated);
    if (flg < 0) return void(status = kGzipHeaderTruncated);
    if (flg & 4) {  // FEXTRA: a little-endian length and that many bytes (bgzip's block size)
      const int lo = byte(), hi = byte();
      if (lo < 0 || hi < 0) return void(status = kGzipHeaderTruncated);
      // Low byte first: lo = 1 and hi = 1 mean 257 bytes to skip.
      for (int i = 0, n = lo | (hi << 8); i < n; ++i)
        if (byte() < 0) return void(status = kGzipHeaderTruncated);
    }
    // The name precedes the comment in the header, so the bits must be tested in this order.
    for (int bit : {8, 16}) {  // FNAME, FCOMMENT: zero-terminated
      if (!(flg & bit)) continue;
      int c;
      do {
        c = byte();
        if (c < 0) return void(status = kGzipHeaderTruncated);
      } while (c != 0);
    }
    if (flg & 2)  // FHCRC
      for (int i = 0; i < 2; ++i)
        if (byte() < 0) return void(status = kGzipHeaderTruncated);
  }();
  std::fclose(f);
  return status;
}

bool is_gzip_file(std::string_view file) { return gzip_header_status(file) == 0; }

// Counts line feeds, plus one for a last line that lacks its own: "a\nb" and "a\nb\n" both give 2.
// A file that cannot be opened gives 0, like an empty one.
int64_t count_lines_stream(std::string_view file) {
  const std::string name = name_of(file);
  InflateReader f;
  if (!f.open(name, runtime::run_threads())) return 0;
  std::vector<char> buf(kLookAhead);
  int64_t lines = 0;
  bool tail = false;  // bytes after the last line feed
  for (;;) {
    const int64_t k = f.read(buf.data(), static_cast<int64_t>(buf.size()));
    if (k < 0) {
      f.close();
      stop_cut_or_corrupt(name);
    }
    if (k == 0) break;
    const char* p = buf.data();
    const char* end = p + k;
    while (p < end) {
      const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
      if (!lf) {
        // May be set merely because a block ended inside a line; a line feed in a later block
        // clears it.
        tail = true;
        break;
      }
      ++lines;
      tail = false;
      p = static_cast<const char*>(lf) + 1;
    }
  }
  return lines + (tail ? 1 : 0);
}

GZIP_FILE::~GZIP_FILE() {
  if (handle != 0) gz_close_stub(handle);
}

// A missing file is reported before `f` is touched, so an already open file stays open in that
// case. Without `status`, either failure stops the run.
void gzip_open_for_reading(GZIP_FILE& f, std::string_view file, int* status, const int32_t* buffer_length) {
  const std::string name = name_of(file);
  if (!runtime::file_exists(name)) {
    if (status) {
      *status = kGzipOpenMissing;
      return;
    }
    runtime::fatal_stop(std::string(kGzipMsgMissing) + name);
  }
  f.buffer_length = buffer_length ? *buffer_length : 16;
  if (f.handle != 0) {
    gz_close_stub(f.handle);
    f.handle = 0;
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<char>().swap(f.buffer);
  }
  f.mode = "r ";
  f.handle = gz_open_stub(name, "r");
  if (f.handle != 0 && gz_buffer_stub(f.handle, gzip_default_buffer_size()) != 0) {
    gz_close_stub(f.handle);
    f.handle = 0;
  }
  if (f.handle == 0) {
    if (status) {
      *status = kGzipOpenFailed;
      return;
    }
    runtime::fatal_stop(kGzipMsgOpenFailed);
  }
  f.buffer.assign(static_cast<size_t>(std::max(f.buffer_length, 0)), ' ');
  // Position 0 marks the buffer as empty, so the first line read fetches from the stream and not
  // the blanks just filled in.
  f.read_position = 0;
  f.fill_count = 0;
}

// May be called on a file that is already closed; only the positions and the status are then set
// again.
void gzip_close(GZIP_FILE& f, int* status) {
  if (f.handle != 0) {
    gz_close_stub(f.handle);
    f.handle = 0;
    std::vector<char>().swap(f.buffer);
  }
  f.read_position = 0;
  f.fill_count = 0;
  if (status) *status = 0;
}

void gzip_read_line(GZIP_FILE& f, std::string& line, int32_t length, int32_t* count, bool* eof) {
  int32_t n = 0;
  bool at_end = false;
  read_line_impl(f.handle, f.buffer, f.buffer_length, f.read_position, f.fill_count, line, length, n, at_end,
                 false);
  if (count) *count = n;
  // A caller that passes no `eof` declares that a line must be there, so reaching the end stops
  // the run.
  if (eof) *eof = at_end;
  else if (at_end) runtime::fatal_stop(kGzipMsgReadLine);
}

// Buffer and state belong together and to one handle: they hold bytes already taken from the
// stream, so pass the same pair on every call and zero the state after a rewind.
void gzip_read_line_buffer(int64_t handle, std::vector<char>& buffer, int32_t buffer_length, GzLineState& state,
                           std::string& line, int32_t length, int32_t& count, bool& eof) {
  read_line_impl(handle, buffer, buffer_length, state.read_position, state.fill_count, line, length, count, eof,
                 false);
}

// Reads a long line in pieces of `length` characters. A count below `length` shows that the line,
// or the data, has ended.
void gzip_read_segment(int64_t handle, std::vector<char>& buffer, int32_t buffer_length, GzLineState& state,
                       std::string& line, int32_t length, int32_t& count, bool& eof) {
  read_line_impl(handle, buffer, buffer_length, state.read_position, state.fill_count, line, length, count, eof,
                 true);
}

}  // namespace orvex::genotypes
