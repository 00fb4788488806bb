// Numbered units over POSIX file descriptors: one large buffer per unit serves
// reading (lines found with memchr) and writing (flushed in large blocks), so
// text and record files run near the speed of the disk. Every failure of the
// system surfaces as a status at the call or at the close of the unit.
#include "runtime/units.h"

#include <fcntl.h>
#include <omp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "runtime/text.h"
#include "runtime/threads.h"

namespace orvex::runtime {

namespace {

constexpr size_t kBufferBytes = size_t{4} << 20;
constexpr int64_t kMaxMarker = 2147483647;
// Growth step for records read from pipes, where a corrupt length cannot be
// checked against the file size before the bytes arrive.
constexpr size_t kGrowStep = size_t{64} << 20;

std::atomic<int64_t> g_subrecord_limit{kMaxMarker};
constexpr int64_t kDefaultTeamTransferBytes = int64_t{64} << 20;
std::atomic<int64_t> g_team_transfer_bytes{kDefaultTeamTransferBytes};

enum class Mode { idle, reading, writing };

struct Unit {
  int number = 0;
  int fd = -1;
  FILE* stdio = nullptr;  // units 6 and 0 while on the standard streams
  bool standard = false;  // on a standard stream: never closed
  std::string name;       // as opened ("fort.N" for a nameless open)
  std::string path;       // absolute, for deletion at close
  bool has_id = false;
  dev_t dev = 0;
  ino_t ino = 0;
  bool scratch = false;
  OpenForm form = OpenForm::formatted;
  OpenAccess access = OpenAccess::sequential;
  bool can_read = true;
  bool can_write = true;
  bool seekable = true;
  bool regular = true;
  Mode mode = Mode::idle;
  std::unique_ptr<char[]> buf;
  size_t cap = 0;
  int64_t base = 0;  // file offset of buf[0] (reading, writing) or the position (idle)
  size_t bpos = 0;   // reading: next unread byte
  size_t bend = 0;   // reading: bytes valid; writing: bytes pending
  int64_t known_size = -1;
  bool at_eof = false;
  int write_error = 0;  // first failed write of the connection, reported again at close
};

int64_t position_of(const Unit& u) {
  switch (u.mode) {
    case Mode::reading:
      return u.base + static_cast<int64_t>(u.bpos);
    case Mode::writing:
      return u.base + static_cast<int64_t>(u.bend);
    default:
      return u.base;
  }
}

void ensure_buffer(Unit& u, size_t bytes = kBufferBytes) {
  if (!u.buf) {
    // The slack after the buffer lets scanners read whole blocks past its end.
    u.buf = std::make_unique_for_overwrite<char[]>(bytes + kReadSlack);
    std::memset(u.buf.get() + bytes, ' ', kReadSlack);
    u.cap = bytes;
  }
}

// A small file read from the start needs no 4 MB buffer (a run opens many).
size_t read_buffer_bytes(const Unit& u) {
  struct stat sb {};
  if (u.fd < 0 || ::fstat(u.fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_size < 0) return kBufferBytes;
  return std::clamp(static_cast<size_t>(sb.st_size) + 1, size_t{64} << 10, kBufferBytes);
}

int errno_status() { return errno != 0 ? errno : EIO; }

// Writes all `n` bytes at `off` (or at the descriptor's position when it
// cannot seek). Returns 0 or an errno value.
int write_all(Unit& u, const char* p, size_t n, int64_t off) {
  while (n > 0) {
    ssize_t w = u.seekable ? ::pwrite(u.fd, p, n, off) : ::write(u.fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno_status();
    }
    if (w == 0) return EIO;
    p += w;
    n -= static_cast<size_t>(w);
    off += w;
  }
  return 0;
}

int note_error(Unit& u, int status) {
  if (status != 0 && u.write_error == 0) u.write_error = status;
  return status;
}

// Sends pending output to the file. The bytes are dropped on failure: the
// status (kept for the close) is the only trace left of them.
int flush_writes(Unit& u) {
  if (u.stdio) {
    if (std::fflush(u.stdio) != 0) return note_error(u, errno_status());
    return 0;
  }
  if (u.mode != Mode::writing || u.bend == 0) return 0;
  const int st = write_all(u, u.buf.get(), u.bend, u.base);
  u.base += static_cast<int64_t>(u.bend);
  u.bend = 0;
  if (u.known_size >= 0 && u.base > u.known_size) u.known_size = u.base;
  return note_error(u, st);
}

// Leaves reading or writing mode; the logical position is kept.
int to_idle(Unit& u) {
  int st = 0;
  if (u.mode == Mode::writing) {
    st = flush_writes(u);
  } else if (u.mode == Mode::reading) {
    if (!u.seekable) return 0;  // read-ahead of a pipe cannot be given back
    u.base += static_cast<int64_t>(u.bpos);
    u.bpos = u.bend = 0;
  }
  u.mode = Mode::idle;
  return st;
}

int64_t current_file_size(Unit& u) {
  struct stat st {};
  if (u.fd < 0 || ::fstat(u.fd, &st) != 0) return -1;
  u.known_size = st.st_size;
  return st.st_size;
}

int begin_read(Unit& u) {
  if (!u.can_read) return kIostatBadAction;
  if (u.mode == Mode::reading) return 0;
  if (u.mode == Mode::writing) {
    const int st = to_idle(u);
    if (st != 0) return st;
  }
  ensure_buffer(u, read_buffer_bytes(u));
  u.mode = Mode::reading;
  u.bpos = u.bend = 0;
  return 0;
}

int begin_write(Unit& u) {
  if (!u.can_write) return kIostatBadAction;
  u.at_eof = false;
  if (u.mode == Mode::writing) return 0;
  if (u.mode == Mode::reading) to_idle(u);
  u.mode = Mode::writing;
  u.bend = 0;
  if (u.stdio) return 0;
  ensure_buffer(u);
  // In sequential access a write makes its record the last one of the file.
  if (u.access == OpenAccess::sequential && u.regular) {
    const int64_t size = current_file_size(u);
    if (size > u.base) {
      if (::ftruncate(u.fd, u.base) != 0) return note_error(u, errno_status());
      u.known_size = u.base;
    }
    // A text file whose last line lacks its newline would have that line and
    // the new record run together: end the old line first.
    if (u.form == OpenForm::formatted && u.base > 0 && u.base == size) {
      char last = '\n';
      if (::pread(u.fd, &last, 1, u.base - 1) == 1 && last != '\n') {
        u.buf[0] = '\n';
        u.bend = 1;
      }
    }
  }
  return 0;
}

// Whether a transfer of `n` bytes on `u` is shared by a team of `team`
// threads: large transfers on a plain regular file only (pipes, devices and
// the standard streams keep the one-thread path).
bool on_team(const Unit& u, size_t n, int team) {
  return team > 1 && u.regular && u.seekable && !u.stdio && u.fd >= 0 &&
         static_cast<int64_t>(n) >= g_team_transfer_bytes.load(std::memory_order_relaxed);
}

// The byte range [first, last) of member t of a team of `team` sharing `n`
// bytes that start at file offset `off`: the inner boundaries fall on page
// boundaries of the file, so no page of the page cache is shared.
void team_share(int64_t off, int64_t n, int team, int t, int64_t& first, int64_t& last) {
  constexpr int64_t kPage = 4096;
  auto bound = [&](int k) {
    if (k <= 0) return int64_t{0};
    if (k >= team) return n;
    const int64_t at = off + n / team * k;
    return std::clamp(at / kPage * kPage - off, int64_t{0}, n);
  };
  first = bound(t);
  last = bound(t + 1);
}

// Writes all `n` bytes at `off` with a team of `team` threads, each copying
// its own byte range into a shared mapping of the file. Buffered writes to
// one file take the file's lock in turn; page faults of a mapping do not.
// The room is reserved first (a full disk then fails before any byte is
// placed) and every page is made writable by a call that reports a failure
// instead of raising a signal. Whatever goes wrong, the bytes are written
// again the one-thread way, which gives the status the caller would have had.
int write_all_on_team(Unit& u, const char* p, size_t n, int64_t off, int team) {
  // Stores through a mapping are not held to the process's file size limit:
  // a write that passes it goes the one-thread way and fails there.
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
      (limit.rlim_cur != RLIM_INFINITY && static_cast<uint64_t>(off) + n > static_cast<uint64_t>(limit.rlim_cur)))
    return write_all(u, p, n, off);
  if (::fallocate(u.fd, 0, off, static_cast<off_t>(n)) != 0) return write_all(u, p, n, off);
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  const int64_t start = off / page * page;
  const size_t span = static_cast<size_t>(off - start) + n;
  void* m = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_SHARED, u.fd, start);
  if (m == MAP_FAILED) return write_all(u, p, n, off);
  char* to = static_cast<char*>(m) + (off - start);
  std::atomic<bool> failed{false};
  constexpr int64_t kStep = int64_t{8} << 20;
#pragma omp parallel num_threads(team)
  {
    if (omp_get_thread_num() == 0) note_team("unit transfer");
    int64_t first = 0, last = 0;
    team_share(off, static_cast<int64_t>(n), omp_get_num_threads(), omp_get_thread_num(), first, last);
    for (int64_t a = first; a < last && !failed.load(std::memory_order_relaxed); a += kStep) {
      const int64_t b = std::min(last, a + kStep);
      char* pa = to + a;
      char* aligned = pa - (off + a) % page;
      if (::madvise(aligned, static_cast<size_t>(pa + (b - a) - aligned), MADV_POPULATE_WRITE) != 0) {
        failed.store(true);
        break;
      }
      std::memcpy(pa, p + a, static_cast<size_t>(b - a));
    }
  }
  if (::munmap(m, span) != 0) failed.store(true);
  return failed.load() ? write_all(u, p, n, off) : 0;
}

int put_bytes(Unit& u, const void* data, size_t n, int team = 1) {
  const char* p = static_cast<const char*>(data);
  if (u.stdio) {
    if (n > 0 && std::fwrite(p, 1, n, u.stdio) != n) return note_error(u, errno_status());
    return 0;
  }
  if (on_team(u, n, team)) {
    const int st = flush_writes(u);
    if (st != 0) return st;
    const int wst = write_all_on_team(u, p, n, u.base, team);
    u.base += static_cast<int64_t>(n);
    return note_error(u, wst);
  }
  if (u.bend + n > u.cap) {
    const int st = flush_writes(u);
    if (st != 0) return st;
  }
  if (n >= u.cap) {
    const int st = write_all(u, p, n, u.base);
    u.base += static_cast<int64_t>(n);
    return note_error(u, st);
  }
  std::memcpy(u.buf.get() + u.bend, p, n);
  u.bend += n;
  return 0;
}

// Refills the read buffer. Returns the bytes read, 0 at end of file, or a
// negated errno value.
int64_t fill(Unit& u) {
  u.base += static_cast<int64_t>(u.bend);
  u.bpos = u.bend = 0;
  for (;;) {
    ssize_t r = u.seekable ? ::pread(u.fd, u.buf.get(), u.cap, u.base) : ::read(u.fd, u.buf.get(), u.cap);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -errno_status();
    }
    u.bend = static_cast<size_t>(r);
    return r;
  }
}

// Reads up to `n` bytes at `off` with a team of `team` threads, each reading
// its own byte range (buffered reads of one file run side by side). Returns
// what one reader going from the start would: the bytes up to the first range
// that came short (end of file), or a negated errno value when that range met
// an error.
int64_t pread_on_team(int fd, char* out, size_t n, int64_t off, int team) {
  std::vector<int64_t> got(static_cast<size_t>(team), 0);
  std::vector<int64_t> want(static_cast<size_t>(team), 0);
  std::vector<int> error(static_cast<size_t>(team), 0);
#pragma omp parallel num_threads(team)
  {
    if (omp_get_thread_num() == 0) note_team("unit transfer");
    const int t = omp_get_thread_num();
    int64_t first = 0, last = 0;
    team_share(off, static_cast<int64_t>(n), omp_get_num_threads(), t, first, last);
    const size_t ts = static_cast<size_t>(t);
    want[ts] = last - first;
    int64_t at = first;
    while (at < last) {
      const ssize_t r = ::pread(fd, out + at, static_cast<size_t>(last - at), off + at);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        error[ts] = errno_status();
        break;
      }
      if (r == 0) break;
      at += r;
    }
    got[ts] = at - first;
  }
  int64_t done = 0;
  for (size_t t = 0; t < got.size(); ++t) {
    if (got[t] < want[t] && error[t] != 0) return -error[t];
    done += got[t];
    if (got[t] < want[t]) break;
  }
  return done;
}

// Copies up to `n` bytes from the current position (large reads of a plain
// file on a team of `team` threads). Returns the count (short at end of file)
// or a negated errno value.
int64_t get_bytes(Unit& u, void* dst, size_t n, int team = 1) {
  char* out = static_cast<char*>(dst);
  size_t done = 0;
  while (done < n) {
    if (u.bpos < u.bend) {
      const size_t k = std::min(n - done, u.bend - u.bpos);
      std::memcpy(out + done, u.buf.get() + u.bpos, k);
      u.bpos += k;
      done += k;
      continue;
    }
    if (on_team(u, n - done, team)) {
      u.base += static_cast<int64_t>(u.bend);
      u.bpos = u.bend = 0;
      const int64_t r = pread_on_team(u.fd, out + done, n - done, u.base, team);
      if (r < 0) return r;
      u.base += r;
      done += static_cast<size_t>(r);
      break;
    }
    if (u.seekable && n - done >= u.cap) {
      // Large reads go straight to the caller's memory.
      u.base += static_cast<int64_t>(u.bend);
      u.bpos = u.bend = 0;
      ssize_t r = ::pread(u.fd, out + done, n - done, u.base);
      if (r < 0) {
        if (errno == EINTR) continue;
        return -errno_status();
      }
      if (r == 0) break;
      u.base += r;
      done += static_cast<size_t>(r);
      continue;
    }
    const int64_t r = fill(u);
    if (r < 0) return r;
    if (r == 0) break;
  }
  return static_cast<int64_t>(done);
}

// Moves the read position `n` bytes on. Returns the count skipped or a negated errno.
int64_t skip_bytes(Unit& u, int64_t n) {
  const int64_t in_buffer = static_cast<int64_t>(u.bend - u.bpos);
  if (n <= in_buffer) {
    u.bpos += static_cast<size_t>(n);
    return n;
  }
  if (u.seekable) {
    u.base += static_cast<int64_t>(u.bpos) + n;
    u.bpos = u.bend = 0;
    return n;
  }
  int64_t done = in_buffer;
  u.bpos = u.bend;
  while (done < n) {
    const int64_t r = fill(u);
    if (r < 0) return r;
    if (r == 0) break;
    const int64_t k = std::min(n - done, r);
    u.bpos = static_cast<size_t>(k);
    done += k;
  }
  return done;
}

int seek_to(Unit& u, int64_t off) {
  if (off == position_of(u)) return 0;
  if (!u.seekable) return ESPIPE;
  u.at_eof = false;
  if (u.mode == Mode::reading && off >= u.base && off <= u.base + static_cast<int64_t>(u.bend)) {
    u.bpos = static_cast<size_t>(off - u.base);
    return 0;
  }
  const int st = to_idle(u);
  u.base = off;
  return st;
}

void put_marker(unsigned char* p, int64_t v) {
  const uint32_t w = static_cast<uint32_t>(static_cast<int32_t>(v));
  p[0] = static_cast<unsigned char>(w & 0xff);
  p[1] = static_cast<unsigned char>((w >> 8) & 0xff);
  p[2] = static_cast<unsigned char>((w >> 16) & 0xff);
  p[3] = static_cast<unsigned char>((w >> 24) & 0xff);
}

int32_t get_marker(const unsigned char* p) {
  const uint32_t w = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(w);
}

// Reads a 4-byte record marker: kIostatOk, kIostatEnd when no byte is left,
// kIostatCorruptFile when the file ends inside it.
int read_marker(Unit& u, int32_t& v) {
  unsigned char b[4];
  const int64_t r = get_bytes(u, b, 4);
  if (r < 0) return static_cast<int>(-r);
  if (r == 0) return kIostatEnd;
  if (r < 4) return kIostatCorruptFile;
  v = get_marker(b);
  return kIostatOk;
}

// True when `bytes` more bytes exist after the current read position (always
// true where the size cannot be known).
bool bytes_available(Unit& u, int64_t bytes) {
  if (!u.seekable || !u.regular) return true;
  const int64_t need = position_of(u) + bytes;
  if (u.known_size >= need) return true;
  return current_file_size(u) >= need;
}

// Walks the next record subrecord by subrecord; `payload(u, len)` takes the
// `len` payload bytes of each subrecord (returns 0 or a status). Markers are
// checked before any payload is taken, so a corrupt length never allocates.
template <class Payload>
int transfer_record(Unit& u, Payload&& payload) {
  bool first = true;
  for (;;) {
    int32_t lead = 0;
    int st = read_marker(u, lead);
    if (st == kIostatEnd) {
      if (first) {
        u.at_eof = true;
        return kIostatEnd;
      }
      return kIostatCorruptFile;
    }
    if (st != kIostatOk) return st;
    if (lead == INT32_MIN) return kIostatCorruptFile;
    const bool more = lead < 0;
    const int64_t len = lead < 0 ? -static_cast<int64_t>(lead) : lead;
    if (!bytes_available(u, len + 4)) return kIostatCorruptFile;
    if ((st = payload(u, len)) != 0) return st;
    int32_t trail = 0;
    st = read_marker(u, trail);
    if (st == kIostatEnd) return kIostatCorruptFile;
    if (st != kIostatOk) return st;
    const int64_t tlen = trail < 0 ? -static_cast<int64_t>(trail) : trail;
    if (tlen != len) return kIostatCorruptFile;
    if (!more) return kIostatOk;
    first = false;
  }
}

// Skips `len` payload bytes.
int skip_payload(Unit& u, int64_t len) {
  const int64_t r = skip_bytes(u, len);
  if (r < 0) return static_cast<int>(-r);
  return r < len ? kIostatCorruptFile : 0;
}

// Appends `len` payload bytes to `out`.
int append_payload(Unit& u, int64_t len, std::vector<char>& out) {
  size_t at = out.size();
  while (len > 0) {
    const size_t step = static_cast<size_t>(std::min<int64_t>(len, static_cast<int64_t>(kGrowStep)));
    out.resize(at + step);
    const int64_t r = get_bytes(u, out.data() + at, step);
    if (r < 0) return static_cast<int>(-r);
    if (r < static_cast<int64_t>(step)) {
      out.resize(at + static_cast<size_t>(r));
      return kIostatCorruptFile;
    }
    at += step;
    len -= static_cast<int64_t>(step);
  }
  return 0;
}

// pread of exactly n bytes at off; false on a short read or an error.
bool pread_exact(int fd, void* p, size_t n, int64_t off) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    ssize_t r = ::pread(fd, c, n, off);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
    off += r;
  }
  return true;
}

// Start of the line that ends just before `p` (formatted BACKSPACE).
int64_t previous_line_start(Unit& u, int64_t p) {
  if (p <= 0) return 0;
  // The byte at p-1 ends the previous record (or is its last byte when the
  // file had no final newline): search before it.
  int64_t end = p - 1;
  std::vector<char> chunk(65536);
  while (end > 0) {
    const int64_t start = std::max<int64_t>(0, end - static_cast<int64_t>(chunk.size()));
    const size_t n = static_cast<size_t>(end - start);
    if (!pread_exact(u.fd, chunk.data(), n, start)) return -1;
    for (size_t i = n; i > 0; --i) {
      if (chunk[i - 1] == '\n') return start + static_cast<int64_t>(i);
    }
    end = start;
  }
  return 0;
}

// The subrecord that ends at `end`: its start and leading marker. False when
// its markers do not make sense.
bool subrecord_before(int fd, int64_t end, int64_t& start, int32_t& lead) {
  unsigned char b[4];
  if (end < 8 || !pread_exact(fd, b, 4, end - 4)) return false;
  const int32_t trail = get_marker(b);
  if (trail == INT32_MIN) return false;
  const int64_t len = trail < 0 ? -static_cast<int64_t>(trail) : trail;
  start = end - 8 - len;
  if (start < 0 || !pread_exact(fd, b, 4, start)) return false;
  lead = get_marker(b);
  const int64_t llen = lead < 0 ? -static_cast<int64_t>(lead) : lead;
  return llen == len;
}

// Start of the record that ends at `p` (unformatted BACKSPACE), or -1 when
// the markers do not make sense. A record ends where a subrecord whose
// leading marker is not negative ends.
int64_t previous_record_start(Unit& u, int64_t p) {
  if (p == 0) return 0;
  int64_t s = p;
  int32_t lead = 0;
  if (!subrecord_before(u.fd, s, s, lead)) return -1;
  // Earlier subrecords belong to this record while they say they continue.
  while (s > 0) {
    int64_t ps = 0;
    if (!subrecord_before(u.fd, s, ps, lead)) return -1;
    if (lead >= 0) break;
    s = ps;
  }
  return s;
}

std::string fort_name(int unit) { return "fort." + std::to_string(unit); }

std::unique_ptr<Unit> standard_unit(int number) {
  auto u = std::make_unique<Unit>();
  u->number = number;
  u->standard = true;
  u->seekable = false;
  u->regular = false;
  if (number == 5) {
    u->fd = 0;
    u->can_write = false;
  } else {
    u->fd = number == 6 ? 1 : 2;
    u->stdio = number == 6 ? stdout : stderr;
    u->can_read = false;
  }
  return u;
}

bool is_standard_number(int unit) { return unit == 0 || unit == 5 || unit == 6; }

// Flushes and releases a unit's file. Returns the first error of the connection.
int release(Unit& u, bool delete_file) {
  int st = to_idle(u);
  if (u.stdio) {
    if (std::fflush(u.stdio) != 0 && st == 0) st = errno_status();
  }
  if (!u.standard && u.fd >= 0) {
    if (::close(u.fd) != 0 && st == 0) st = errno_status();
    u.fd = -1;
    if (delete_file && !u.scratch && !u.path.empty()) {
      if (::unlink(u.path.c_str()) != 0 && st == 0 && errno != ENOENT) st = errno_status();
    }
  }
  if (st == 0) st = u.write_error;
  return st;
}

// Units below this number are also found without the lock: reading a text
// file line by line then costs no lock per line. The slots change only under
// the lock, and a unit is used by one thread at a time.
constexpr int kFastUnits = 1024;

struct Registry {
  std::mutex m;
  std::map<int, std::unique_ptr<Unit>> units;
  std::array<std::atomic<Unit*>, kFastUnits> fast{};

  Registry() {
    for (int n : {0, 5, 6}) install(n, standard_unit(n));
  }

  void install(int unit, std::unique_ptr<Unit> u) {
    if (unit >= 0 && unit < kFastUnits) fast[static_cast<size_t>(unit)].store(u.get(), std::memory_order_release);
    units[unit] = std::move(u);
  }
  ~Registry() {
    std::lock_guard lock(m);
    for (auto& [n, u] : units) release(*u, false);
  }

  Unit* find(int unit) {
    auto it = units.find(unit);
    return it == units.end() ? nullptr : it->second.get();
  }

  Unit* find_file(dev_t dev, ino_t ino) {
    for (auto& [n, u] : units) {
      if (u->has_id && u->dev == dev && u->ino == ino) return u.get();
    }
    return nullptr;
  }

  // Ends the connection of `unit`; standard units go back to their stream.
  int close(int unit, bool delete_file) {
    auto it = units.find(unit);
    if (it == units.end()) return 0;
    const int st = release(*it->second, delete_file);
    if (is_standard_number(unit)) {
      if (!it->second->standard) install(unit, standard_unit(unit));
    } else {
      if (unit < kFastUnits) fast[static_cast<size_t>(unit)].store(nullptr, std::memory_order_release);
      units.erase(it);
    }
    return st;
  }

  int open(int unit, const OpenOptions& options, std::string* message);
};

Registry& registry() {
  static Registry r;
  return r;
}

void set_message(std::string* message, std::string text) {
  if (message) *message = std::move(text);
}

int Registry::open(int unit, const OpenOptions& options, std::string* message) {
  if (unit < 0) {
    set_message(message, "Bad unit number " + std::to_string(unit));
    return kIostatBadUnit;
  }
  std::string name(trim_right(options.file));
  const bool scratch = options.status == OpenStatus::scratch;
  if (scratch && !name.empty()) {
    set_message(message, "FILE parameter must not be present with STATUS='SCRATCH'");
    return kIostatBadOption;
  }
  if (name.empty() && !scratch && is_standard_number(unit)) {
    // Back to the standard stream.
    return close(unit, false);
  }
  if (name.empty() && !scratch) name = fort_name(unit);
  // The system would open the file named by the part before a NUL byte.
  if (name.find('\0') != std::string::npos) {
    set_message(message, "file name holds a NUL byte");
    return kIostatBadOption;
  }

  if (!scratch) {
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0) {
      if (Unit* other = find_file(st.st_dev, st.st_ino)) {
        if (other->number == unit) {
          // Already connected to this file: kept as it is unless it is to be
          // used in another form, which needs a fresh connection.
          if (other->form == options.form && other->access == options.access) return 0;
          const int cst = close(unit, false);
          if (cst != 0) return cst;
        } else {
          set_message(message, "File already opened in another unit");
          return kIostatAlreadyOpen;
        }
      }
    }
  }
  if (Unit* old = find(unit); old && old->standard) {
    flush_writes(*old);
  } else if (old) {
    const int st = close(unit, false);
    if (st != 0) {
      set_message(message, "Error closing the previous file of the unit: " + std::string(std::strerror(st)));
      return st;
    }
  }

  auto u = std::make_unique<Unit>();
  u->number = unit;
  u->form = options.form;
  u->access = options.access;
  u->scratch = scratch;
  if (scratch) {
    std::string dir = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t && *t) dir = t;
    std::string templ = dir + "/orvex_scratch_XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    const int fd = ::mkstemp(buf.data());
    if (fd < 0) {
      const int e = errno_status();
      set_message(message, "Cannot open scratch file in '" + dir + "': " + std::strerror(e));
      return e;
    }
    // Removed at once: the file goes away with the descriptor, even if the
    // program does not reach the close.
    ::unlink(buf.data());
    u->fd = fd;
    u->name = buf.data();
  } else {
    int acc = O_RDWR;
    if (options.action == OpenAction::read) acc = O_RDONLY;
    if (options.action == OpenAction::write) acc = O_WRONLY;
    int create = 0;
    switch (options.status) {
      case OpenStatus::old:
        break;
      case OpenStatus::new_file:
        create = O_CREAT | O_EXCL;
        break;
      case OpenStatus::replace:
        create = O_CREAT | O_TRUNC;
        break;
      default:
        create = O_CREAT;
        break;
    }
    int fd = ::open(name.c_str(), acc | create | O_CLOEXEC, 0666);
    if (fd < 0 && options.action == OpenAction::readwrite && (errno == EACCES || errno == EROFS)) {
      // Without an ACTION the file may still be read, or written, alone.
      fd = ::open(name.c_str(), O_RDONLY | (create & ~O_TRUNC) | O_CLOEXEC, 0666);
      if (fd >= 0) {
        u->can_write = false;
      } else {
        fd = ::open(name.c_str(), O_WRONLY | create | O_CLOEXEC, 0666);
        if (fd >= 0) u->can_read = false;
      }
      if (fd < 0) errno = EACCES;
    }
    if (fd < 0) {
      const int e = errno_status();
      set_message(message, "Cannot open file '" + name + "': " + std::strerror(e));
      return e;
    }
    u->fd = fd;
    u->name = name;
    std::error_code ec;
    u->path = std::filesystem::absolute(name, ec).string();
    if (ec) u->path = name;
    if (options.action == OpenAction::read) u->can_write = false;
    if (options.action == OpenAction::write) u->can_read = false;
  }
  struct stat st {};
  if (::fstat(u->fd, &st) != 0) {
    const int e = errno_status();
    ::close(u->fd);
    set_message(message, "Cannot open file '" + name + "': " + std::strerror(e));
    return e;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(u->fd);
    set_message(message, "Cannot open file '" + name + "': Is a directory");
    return EISDIR;
  }
  u->has_id = !scratch;
  u->dev = st.st_dev;
  u->ino = st.st_ino;
  u->regular = S_ISREG(st.st_mode);
  u->seekable = u->regular || S_ISBLK(st.st_mode);
  if (!u->seekable) {
    // Character devices such as /dev/null and /dev/full take writes but not offsets.
    u->seekable = ::lseek(u->fd, 0, SEEK_CUR) >= 0 && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode);
  }
  u->known_size = st.st_size;
  if (options.position == OpenPosition::append && u->regular) u->base = st.st_size;
  install(unit, std::move(u));
  return 0;
}

Unit* lookup(int unit) {
  Registry& r = registry();
  if (unit >= 0 && unit < kFastUnits) return r.fast[static_cast<size_t>(unit)].load(std::memory_order_acquire);
  std::lock_guard lock(r.m);
  return r.find(unit);
}

// The unit, connected to "fort.N" when it was not open (a read needs the
// file to exist).
Unit* lookup_or_open(int unit, OpenForm form, bool for_write, int& status) {
  status = 0;
  if (Unit* u = lookup(unit)) return u;
  Registry& r = registry();
  std::lock_guard lock(r.m);
  if (Unit* u = r.find(unit)) return u;
  if (unit < 0) {
    status = kIostatBadUnit;
    return nullptr;
  }
  OpenOptions o;
  o.form = form;
  o.status = for_write ? OpenStatus::unknown : OpenStatus::old;
  status = r.open(unit, o, nullptr);
  return status == 0 ? r.find(unit) : nullptr;
}

}  // namespace

int open_unit(int unit, const OpenOptions& options, std::string* message) {
  Registry& r = registry();
  std::lock_guard lock(r.m);
  return r.open(unit, options, message);
}

int close_unit(int unit, bool delete_file) {
  Registry& r = registry();
  std::lock_guard lock(r.m);
  return r.close(unit, delete_file);
}

int rewind_unit(int unit) {
  Unit* u = lookup(unit);
  if (!u) return 0;
  if (u->stdio) return flush_writes(*u);
  if (!u->seekable) return u->standard ? ESPIPE : 0;
  const int st = to_idle(*u);
  u->base = 0;
  u->at_eof = false;
  return st;
}

int flush_unit(int unit) {
  Unit* u = lookup(unit);
  if (!u) return 0;
  const int st = flush_writes(*u);
  return st != 0 ? st : u->write_error;
}

int endfile_unit(int unit) {
  Unit* u = lookup(unit);
  if (!u) return 0;
  if (u->stdio) return flush_unit(unit);
  int st = to_idle(*u);
  if (st != 0) return st;
  if (!u->regular || !u->can_write) return 0;
  if (::ftruncate(u->fd, u->base) != 0) return note_error(*u, errno_status());
  u->known_size = u->base;
  return 0;
}

bool unit_is_open(int unit) { return lookup(unit) != nullptr; }

bool unit_form(int unit, OpenForm& form) {
  const Unit* u = lookup(unit);
  if (!u) return false;
  form = u->form;
  return true;
}

bool unit_can_write(int unit) {
  const Unit* u = lookup(unit);
  return u != nullptr && u->can_write;
}

bool unit_access(int unit, OpenAccess& access) {
  const Unit* u = lookup(unit);
  if (!u) return false;
  access = u->access;
  return true;
}

int unit_of_file(std::string_view file) {
  const std::string name(trim_right(file));
  struct stat st {};
  if (name.empty() || name.find('\0') != std::string::npos || ::stat(name.c_str(), &st) != 0) return -1;
  Registry& r = registry();
  std::lock_guard lock(r.m);
  Unit* u = r.find_file(st.st_dev, st.st_ino);
  return u ? u->number : -1;
}

bool file_exists(std::string_view file) {
  const std::string name(trim_right(file));
  struct stat st {};
  // A NUL byte cuts the name the system sees: no file has such a name.
  return !name.empty() && name.find('\0') == std::string::npos && ::stat(name.c_str(), &st) == 0;
}

std::string unit_file_name(int unit) {
  Registry& r = registry();
  std::lock_guard lock(r.m);
  Unit* u = r.find(unit);
  return u ? u->name : std::string();
}

int first_free_unit(int first, int last, bool downward) {
  Registry& r = registry();
  std::lock_guard lock(r.m);
  first = std::max(first, 0);
  if (downward) {
    for (int n = last; n >= first; --n) {
      if (!r.find(n)) return n;
    }
    return -1;
  }
  for (int n = first; n <= last; ++n) {
    if (!r.find(n)) return n;
  }
  return -1;
}

int open_first_free_unit(const OpenOptions& options, int& unit, int first, int last, std::string* message) {
  Registry& r = registry();
  std::lock_guard lock(r.m);
  unit = -1;
  for (int n = std::max(first, 0); n <= last; ++n) {
    if (!r.find(n)) {
      const int st = r.open(n, options, message);
      if (st == 0) unit = n;
      return st;
    }
  }
  set_message(message, "No free unit");
  return kIostatBadUnit;
}

int64_t unit_position(int unit) {
  Unit* u = lookup(unit);
  if (!u || u->standard) return -1;
  return position_of(*u) + 1;
}

namespace {
// The unit ready for reading records (connected to "fort.N" when it was not
// open), or null with the status in `st`.
Unit* record_reader(int unit, int& st) {
  Unit* u = lookup_or_open(unit, OpenForm::formatted, false, st);
  if (!u) return nullptr;
  if (u->form != OpenForm::formatted) {
    st = kIostatOptionConflict;
    return nullptr;
  }
  st = begin_read(*u);
  return st == 0 ? u : nullptr;
}
}  // namespace

int read_line(int unit, std::string& line) {
  int st = 0;
  Unit* u = record_reader(unit, st);
  if (!u) return st;
  line.clear();
  bool got = false;
  for (;;) {
    if (u->bpos < u->bend) {
      const char* p = u->buf.get() + u->bpos;
      const size_t avail = u->bend - u->bpos;
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', avail));
      if (nl) {
        const size_t k = static_cast<size_t>(nl - p);
        line.append(p, k);
        u->bpos += k + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return kIostatOk;
      }
      line.append(p, avail);
      u->bpos = u->bend;
      got = true;
    }
    const int64_t r = fill(*u);
    if (r < 0) return static_cast<int>(-r);
    if (r == 0) {
      if (got) {
        // The last line of a file that does not end with a newline.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return kIostatOk;
      }
      u->at_eof = true;
      return kIostatEnd;
    }
  }
}

int read_ahead(int unit, ReadAhead& view) {
  view = ReadAhead{};
  int st = 0;
  Unit* u = record_reader(unit, st);
  if (!u) return st;
  if (u->bpos < u->bend) {
    view.bytes = std::span<char>(u->buf.get() + u->bpos, u->bend - u->bpos);
    view.position = &u->bpos;
  }
  return kIostatOk;
}

namespace {
// One text on a formatted unit, with the record end after it or not.
int write_text(int unit, std::string_view text, bool end_record) {
  int st = 0;
  Unit* u = lookup_or_open(unit, OpenForm::formatted, true, st);
  if (!u) return st;
  if (u->form != OpenForm::formatted) return kIostatOptionConflict;
  st = begin_write(*u);
  if (st != 0) return st;
  if (u->stdio) {
    flockfile(u->stdio);
    bool ok = std::fwrite(text.data(), 1, text.size(), u->stdio) == text.size();
    // A record left open (a prompt) is shown at once.
    ok = ok && (end_record ? std::fputc('\n', u->stdio) != EOF : std::fflush(u->stdio) == 0);
    funlockfile(u->stdio);
    return ok ? 0 : note_error(*u, errno_status());
  }
  const size_t end_bytes = end_record ? 1 : 0;
  if (u->bend + text.size() + end_bytes <= u->cap) {
    std::memcpy(u->buf.get() + u->bend, text.data(), text.size());
    u->bend += text.size();
    if (end_record) u->buf[u->bend++] = '\n';
    return 0;
  }
  st = put_bytes(*u, text.data(), text.size());
  if (st != 0 || !end_record) return st;
  return put_bytes(*u, "\n", 1);
}
}  // namespace

int write_line(int unit, std::string_view text) { return write_text(unit, text, true); }

void stop_with_lines(std::initializer_list<std::string_view> lines) {
  stop_with_lines(std::span<const std::string_view>(lines.begin(), lines.size()));
}

void stop_with_lines(std::span<const std::string_view> lines) {
  for (std::string_view l : lines) write_fmt(kStdoutUnit, "(A)", l);
  fatal_stop();
}

int write_nonadvancing(int unit, std::string_view text) { return write_text(unit, text, false); }

int backspace_unit(int unit) {
  Unit* u = lookup(unit);
  if (!u) return 0;
  if (u->access != OpenAccess::sequential) return kIostatOptionConflict;
  if (!u->seekable) return u->stdio ? 0 : ESPIPE;
  if (u->at_eof) {
    u->at_eof = false;
    return 0;
  }
  const int st = to_idle(*u);
  if (st != 0) return st;
  const int64_t p = u->base;
  const int64_t start = u->form == OpenForm::formatted ? previous_line_start(*u, p) : previous_record_start(*u, p);
  if (start < 0) return kIostatCorruptFile;
  u->base = start;
  return 0;
}

void set_subrecord_limit(int64_t bytes) { g_subrecord_limit.store(std::clamp<int64_t>(bytes, 1, kMaxMarker)); }

int64_t subrecord_limit() { return g_subrecord_limit.load(); }

void set_team_transfer_bytes(int64_t bytes) { g_team_transfer_bytes.store(std::max<int64_t>(bytes, 1)); }

int64_t team_transfer_bytes() { return g_team_transfer_bytes.load(); }

int write_record(int unit, const std::vector<ByteRange>& parts, int threads) {
  int st = 0;
  Unit* u = lookup_or_open(unit, OpenForm::unformatted, true, st);
  if (!u) return st;
  if (u->form != OpenForm::unformatted || u->access != OpenAccess::sequential) return kIostatOptionConflict;
  st = begin_write(*u);
  if (st != 0) return st;
  int64_t total = 0;
  for (const auto& p : parts) total += static_cast<int64_t>(p.bytes);
  const int64_t limit = subrecord_limit();
  const int team = team_size(threads);
  size_t part = 0;
  size_t offset = 0;
  // Copies the next n bytes of the concatenated parts.
  auto put_payload = [&](int64_t n) {
    while (n > 0) {
      const size_t left = parts[part].bytes - offset;
      if (left == 0) {
        ++part;
        offset = 0;
        continue;
      }
      const size_t k = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(left)));
      const int s = put_bytes(*u, static_cast<const char*>(parts[part].data) + offset, k, team);
      if (s != 0) return s;
      offset += k;
      n -= static_cast<int64_t>(k);
    }
    return 0;
  };
  int64_t remaining = total;
  bool first = true;
  do {
    const int64_t len = std::min(remaining, limit);
    const bool more = remaining > len;
    unsigned char m[4];
    put_marker(m, more ? -len : len);
    if ((st = put_bytes(*u, m, 4)) != 0) return st;
    if ((st = put_payload(len)) != 0) return st;
    put_marker(m, first ? len : -len);
    if ((st = put_bytes(*u, m, 4)) != 0) return st;
    remaining -= len;
    first = false;
  } while (remaining > 0);
  return 0;
}

namespace {
Unit* record_unit(int unit, int& st) {
  Unit* u = lookup_or_open(unit, OpenForm::unformatted, false, st);
  if (!u) return nullptr;
  if (u->form != OpenForm::unformatted || u->access != OpenAccess::sequential) {
    st = kIostatOptionConflict;
    return nullptr;
  }
  st = begin_read(*u);
  return st == 0 ? u : nullptr;
}
}  // namespace

int read_record(int unit, std::vector<char>& record) {
  int st = 0;
  Unit* u = record_unit(unit, st);
  record.clear();
  if (!u) return st;
  return transfer_record(*u, [&](Unit& v, int64_t len) { return append_payload(v, len, record); });
}

int skip_record(int unit) {
  int st = 0;
  Unit* u = record_unit(unit, st);
  if (!u) return st;
  return transfer_record(*u, skip_payload);
}

int read_record_parts(int unit, const std::vector<MutableByteRange>& parts, int64_t* record_bytes, int threads) {
  int st = 0;
  const int team = team_size(threads);
  if (record_bytes) *record_bytes = 0;
  Unit* u = record_unit(unit, st);
  if (!u) return st;
  size_t part = 0;
  size_t offset = 0;
  // Fills the parts in order from each subrecord's payload; what is left of
  // the record after the last part is skipped.
  auto payload = [&](Unit& v, int64_t len) {
    if (record_bytes) *record_bytes += len;
    while (len > 0 && part < parts.size()) {
      const size_t left = parts[part].bytes - offset;
      if (left == 0) {
        ++part;
        offset = 0;
        continue;
      }
      const size_t k = static_cast<size_t>(std::min<int64_t>(len, static_cast<int64_t>(left)));
      const int64_t r = get_bytes(v, static_cast<char*>(parts[part].data) + offset, k, team);
      if (r < 0) return static_cast<int>(-r);
      if (r < static_cast<int64_t>(k)) return kIostatCorruptFile;
      offset += k;
      len -= static_cast<int64_t>(k);
    }
    return len > 0 ? skip_payload(v, len) : 0;
  };
  st = transfer_record(*u, payload);
  if (st != kIostatOk) return st;
  while (part < parts.size() && parts[part].bytes == offset) {
    ++part;
    offset = 0;
  }
  return part < parts.size() ? kIostatShortRecord : kIostatOk;
}

RecordReader::RecordReader(int unit) { status_ = read_record(unit, data_); }

bool RecordReader::get_bytes(void* p, size_t bytes) {
  if (status_ != kIostatOk) return false;
  if (bytes > data_.size() - pos_) {
    status_ = kIostatShortRecord;
    return false;
  }
  if (bytes > 0) std::memcpy(p, data_.data() + pos_, bytes);
  pos_ += bytes;
  return true;
}

namespace {
Unit* stream_unit(int unit, int& st) {
  Unit* u = lookup(unit);
  st = 0;
  if (!u) {
    st = kIostatBadUnit;
    return nullptr;
  }
  if (u->access != OpenAccess::stream) {
    st = kIostatOptionConflict;
    return nullptr;
  }
  return u;
}
}  // namespace

int stream_write(int unit, const void* data, size_t bytes, int64_t pos, int threads) {
  int st = 0;
  Unit* u = stream_unit(unit, st);
  if (!u) return st;
  if (pos > 0 && (st = seek_to(*u, pos - 1)) != 0) return st;
  if ((st = begin_write(*u)) != 0) return st;
  return put_bytes(*u, data, bytes, team_size(threads));
}

void stream_prefetch(int unit, size_t bytes, int64_t pos) {
  int st = 0;
  Unit* u = stream_unit(unit, st);
  if (!u || u->stdio || u->fd < 0 || !u->regular || !u->seekable || pos < 1 || bytes == 0) return;
  ::posix_fadvise(u->fd, static_cast<off_t>(pos - 1), static_cast<off_t>(bytes), POSIX_FADV_WILLNEED);
}

int64_t stream_read_some(int unit, void* data, size_t bytes, int64_t pos) {
  int st = 0;
  Unit* u = stream_unit(unit, st);
  if (!u) return -1;
  if (pos > 0 && seek_to(*u, pos - 1) != 0) return -1;
  if (begin_read(*u) != 0) return -1;
  const int64_t r = get_bytes(*u, data, bytes);
  return r < 0 ? -1 : r;
}

int stream_read(int unit, void* data, size_t bytes, int64_t pos, int threads) {
  int st = 0;
  Unit* u = stream_unit(unit, st);
  if (!u) return st;
  if (pos > 0 && (st = seek_to(*u, pos - 1)) != 0) return st;
  if ((st = begin_read(*u)) != 0) return st;
  const int64_t r = get_bytes(*u, data, bytes, team_size(threads));
  if (r < 0) return static_cast<int>(-r);
  return r < static_cast<int64_t>(bytes) ? kIostatEnd : kIostatOk;
}

int64_t unit_file_size(int unit) {
  Unit* u = lookup(unit);
  if (!u || u->standard) return -1;
  const int64_t on_disk = current_file_size(*u);
  if (on_disk < 0) return -1;
  return u->mode == Mode::writing ? std::max(on_disk, position_of(*u)) : on_disk;
}

int64_t file_size(std::string_view file) {
  const std::string name(trim_right(file));
  struct stat st {};
  if (name.empty() || name.find('\0') != std::string::npos || ::stat(name.c_str(), &st) != 0) return -1;
  Registry& r = registry();
  {
    std::lock_guard lock(r.m);
    // Output still in a unit's buffer belongs to the file already.
    if (Unit* u = r.find_file(st.st_dev, st.st_ino); u && u->mode == Mode::writing) {
      return std::max<int64_t>(st.st_size, position_of(*u));
    }
  }
  return st.st_size;
}

void flush_all_units() {
  Registry& r = registry();
  std::lock_guard lock(r.m);
  for (auto& [n, u] : r.units) flush_writes(*u);
  std::fflush(stdout);
  std::fflush(stderr);
}

void reset_units_state() {
  g_team_transfer_bytes.store(kDefaultTeamTransferBytes);
  Registry& r = registry();
  std::lock_guard lock(r.m);
  std::vector<int> numbers;
  for (auto& [n, u] : r.units) numbers.push_back(n);
  for (int n : numbers) r.close(n, false);
}

}  // namespace orvex::runtime
