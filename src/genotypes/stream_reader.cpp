// The byte-stream reader reads the file with plain POSIX reads of one chunk
// each: a genotype row is converted straight from the buffer, so a file of one
// character per marker is read at close to the speed of its bytes.
#include "genotypes/stream_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genotypes {
namespace {

// Turns a text genotype file into rows of codes by passing it through one buffer held in the
// reader. Opening records the file size and allocates the buffer without reading; the character,
// skip and row functions load a chunk when buffer_position reaches fill. They advance
// buffer_position, the place in the chunk, and file_position, the place in the file, together, and
// the second decides when the data ends. Destructor, move assignment and reopening share one close
// function.
constexpr int8_t kLF = 10;
constexpr int8_t kCR = 13;

// Reads exactly `bytes` bytes (fewer only at end of file); -1 on error.
int64_t read_full(int fd, int8_t* dst, int64_t bytes) {
  int64_t got = 0;
  while (got < bytes) {
    const ssize_t k = ::read(fd, dst + got, static_cast<size_t>(bytes - got));
    if (k < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (k == 0) break;
    got += k;
  }
  return got;
}

// Loads the next chunk into the buffer: 0, -1 nothing left, or an error code.
int load_chunk(MARKER_FILE_POINTER& r) {
  // file_position counts characters taken, not bytes loaded, so this remainder is right only once
  // the buffer is used up. A 10-byte file with chunk size 4 loads 4, 4 and 2 bytes.
  r.fill = std::min(r.file_size - r.file_position, r.chunk_size);
  if (r.fill <= 0) {
    r.fill = 0;
    return -1;
  }
  const int64_t got = read_full(r.unit, r.buffer.data(), r.fill);
  if (got != r.fill) {
    r.fill = std::max<int64_t>(got, 0);
    return got < 0 ? 5 : -1;  // an error, or the file shrank since it was opened
  }
  return 0;
}

// Takes the next character. Returns false at end of file or on a failed refill.
inline bool next_char(MARKER_FILE_POINTER& r, int8_t& c, int& status) {
  if (r.file_position >= r.file_size) {
    status = -1;
    return false;
  }
  if (r.buffer_position >= r.fill) {
    const int s = load_chunk(r);
    r.buffer_position = 0;
    if (s != 0 || r.fill == 0) {
      status = s != 0 ? s : -1;
      return false;
    }
  }
  c = r.buffer[static_cast<size_t>(r.buffer_position)];
  ++r.buffer_position;
  ++r.file_position;
  status = 0;
  return true;
}

template <class T>
int read_row(MARKER_FILE_POINTER& r, int32_t w, int32_t n, VectorRef<T> row, const T (&value)[6]) {
  if (n > 0 && row.size < n) return kStreamShortRow;
  const int s = stream_reader_skip_chars(r, w);
  if (s != 0) return s;
  int64_t j = 0;
  while (j < n) {
    if (r.file_position >= r.file_size) return kStreamLineEnd;
    if (r.buffer_position >= r.fill) {
      const int ls = load_chunk(r);
      r.buffer_position = 0;
      if (ls != 0 || r.fill == 0) return kStreamLineEnd;
    }
    // Convert the run of characters that lies in the buffer in one loop.
    const int64_t avail = std::min<int64_t>(n - j, r.fill - r.buffer_position);
    // With chunk size 4, w 3, n 5 and a file starting "ID 01201", the first pass converts the one
    // digit left in the chunk and the second pass the other four.
    const int8_t* p = r.buffer.data() + r.buffer_position;
    for (int64_t k = 0; k < avail; ++k) {
      const int d = p[k] - '0';
      // A character below '0' gives a negative d, which turns into a huge unsigned value, so one
      // comparison rejects both sides and keeps d inside value[].
      if (static_cast<unsigned>(d) > 5u) {
        // The offending character is consumed as well: after an LF the reader stands at the next
        // line, after a bad character still inside this one. Codes converted earlier stay in row.
        r.buffer_position += k + 1;
        r.file_position += k + 1;
        return (p[k] == kLF || p[k] == kCR) ? kStreamLineEnd : kStreamBadChar;
      }
      row[j + k] = value[d];
    }
    j += avail;
    r.buffer_position += avail;
    r.file_position += avail;
  }
  stream_reader_skip_line(r);
  return 0;
}

}  // namespace

MARKER_FILE_POINTER::MARKER_FILE_POINTER(MARKER_FILE_POINTER&& o) noexcept
    : unit(std::exchange(o.unit, 0)),
      file_size(o.file_size),
      buffer_position(o.buffer_position),
      file_position(o.file_position),
      chunk_size(o.chunk_size),
      fill(o.fill),
      buffer(std::move(o.buffer)) {}

MARKER_FILE_POINTER& MARKER_FILE_POINTER::operator=(MARKER_FILE_POINTER&& o) noexcept {
  if (this != &o) {
    // The descriptor held so far must be closed before unit is overwritten, or it would leak.
    // Without the self-assignment test this would close the very file being moved.
    stream_reader_close(*this);
    unit = std::exchange(o.unit, 0);
    file_size = o.file_size;
    buffer_position = o.buffer_position;
    file_position = o.file_position;
    chunk_size = o.chunk_size;
    fill = o.fill;
    buffer = std::move(o.buffer);
  }
  return *this;
}

MARKER_FILE_POINTER::~MARKER_FILE_POINTER() { stream_reader_close(*this); }

int32_t free_unit() {
  const int u = runtime::first_free_unit(10, 9999);
  return u < 0 ? 0 : u;
}

bool is_integer_string(std::string_view text, int32_t min_length) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // An empty text passes the loop and is accepted only when min_length is 0 or less. "123" is
  // accepted for 3 and refused for 4.
  return static_cast<int64_t>(runtime::trim_right(text).size()) >= min_length;
}

int stream_reader_open(MARKER_FILE_POINTER& r, std::string_view file, int32_t chunk_size) {
  const std::string name(runtime::trim_right(file));
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return kStreamMissing;
  stream_reader_close(r);
  // Closing leaves fill alone. A stale value here would make the first read skip its load and
  // return the zeros of the new buffer.
  r.fill = 0;
  r.file_size = static_cast<int64_t>(st.st_size);
  // Directories, pipes and devices also end here, because the reader needs a size known in
  // advance.
  if (r.file_size <= 0 || !S_ISREG(st.st_mode)) return kStreamEmpty;
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kStreamNoUnit;
  if (fd == 0) {  // keep 0 meaning "no file"
    // Descriptor 0 turns up when standard input is closed. The duplicate gets the lowest free
    // number from 3 up, clear of the standard streams.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    if (moved < 0) return kStreamNoUnit;
    fd = moved;
  }
  r.unit = fd;
  r.buffer_position = 0;
  r.file_position = 0;
  r.chunk_size = std::max<int64_t>(chunk_size, 1);
  r.buffer.assign(static_cast<size_t>(r.chunk_size), 0);
  return 0;
}

void stream_reader_close(MARKER_FILE_POINTER& r) {
  if (r.unit > 0) ::close(r.unit);
  r.unit = 0;
  std::vector<int8_t>().swap(r.buffer);
  r.file_size = 0;
  r.buffer_position = 0;
  r.file_position = 0;
}

int8_t stream_reader_get_char(MARKER_FILE_POINTER& r, int& status) {
  int8_t c = 0;
  if (!next_char(r, c, status)) return 0;
  return c;
}

int stream_reader_skip_chars(MARKER_FILE_POINTER& r, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    int8_t c;
    int st;
    if (!next_char(r, c, st)) return -1;
    // Of a CR LF pair only the CR is consumed, so the LF is the next character read.
    if (c == kLF || c == kCR) return kStreamLineEnd;
  }
  return 0;
}

int stream_reader_skip_field(MARKER_FILE_POINTER& r, int32_t count, bool skip_line_ends) {
  if (!skip_line_ends || count < 1) return stream_reader_skip_chars(r, count);
  int8_t c;
  int st;
  do {
    if (!next_char(r, c, st)) return -1;
  } while (c == kLF || c == kCR);
  // The loop has already taken the first ordinary character. For count 2 and the input CR, LF,
  // 'A', 'B' it took 'A', and only 'B' is left to skip.
  return stream_reader_skip_chars(r, count - 1);
}

void stream_reader_skip_line(MARKER_FILE_POINTER& r) {
  for (;;) {
    if (r.file_position >= r.file_size) return;
    if (r.buffer_position >= r.fill) {
      const int s = load_chunk(r);
      r.buffer_position = 0;
      if (s != 0 || r.fill == 0) return;
    }
    const int8_t* p = r.buffer.data() + r.buffer_position;
    const int64_t avail = r.fill - r.buffer_position;
    const void* lf = std::memchr(p, kLF, static_cast<size_t>(avail));
    // Counts the LF too, or the rest of the chunk when it holds none, and the search then goes on
    // in the next chunk. A lone CR does not end the line here.
    const int64_t k = lf ? static_cast<const int8_t*>(lf) - p + 1 : avail;
    r.buffer_position += k;
    r.file_position += k;
    if (lf) return;
  }
}

int stream_reader_refill(MARKER_FILE_POINTER& r) {
  const int64_t keep = r.buffer_position;
  const int s = load_chunk(r);
  r.buffer_position = std::min(keep, r.fill);
  return s;
}

int stream_reader_read_genotypes_int8(MARKER_FILE_POINTER& r, int32_t w, int32_t n, VectorRef<int8_t> row) {
  // Indexed by the digit itself; the six entries match the limit of 5 tested in read_row. "0135"
  // becomes 0, 1, 5, 5.
  static const int8_t value[6] = {0, 1, 2, 5, 5, 5};
  return read_row(r, w, n, row, value);
}

int stream_reader_read_genotypes_real64(MARKER_FILE_POINTER& r, int32_t w, int32_t n, VectorRef<double> row) {
  static const double value[6] = {0.0, 1.0, 2.0, 5.0, 5.0, 5.0};
  return read_row(r, w, n, row, value);
}

}  // namespace orvex::genotypes
