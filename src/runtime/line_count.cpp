// Line counts read the file in blocks of a few megabytes and count line feeds
// sixteen bytes at a time; the bound is the copy out of the page cache.
#include "runtime/line_count.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/text.h"
#include "runtime/threads.h"

namespace orvex::runtime {

namespace {

constexpr size_t kBlockBytes = size_t{4} << 20;

int64_t count_line_feeds(const char* p, size_t n) {
  int64_t count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (n - i >= 16) {
    // Byte counters take at most 255 steps before they are summed.
    __m128i acc = _mm_setzero_si128();
    size_t steps = std::min<size_t>((n - i) / 16, 255);
    for (size_t s = 0; s < steps; ++s, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, nl));
    }
    const __m128i sums = _mm_sad_epu8(acc, zero);
    count += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
  }
#endif
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

// The file opened for reading (error 0), or -1 with the system's error number.
int open_to_count(const std::string& name, int* error) {
  if (error) *error = 0;
  // A NUL byte would cut the name: the file named by the part before it.
  if (name.find('\0') != std::string::npos) {
    if (error) *error = ENOENT;
    return -1;
  }
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && error) *error = errno;
  return fd;
}

// The lines of an open file read as a stream from where it stands; closes it.
int64_t count_stream_lines(int fd, int* error) {
#if defined(POSIX_FADV_SEQUENTIAL)
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  // Read into, never read before: no need to clear 4 MB for every count.
  const auto buf = std::make_unique_for_overwrite<char[]>(kBlockBytes);
  int64_t lines = 0;
  char last = '\n';
  for (;;) {
    const ssize_t got = ::read(fd, buf.get(), kBlockBytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errno;
      ::close(fd);
      return -1;
    }
    if (got == 0) break;
    lines += count_line_feeds(buf.get(), static_cast<size_t>(got));
    last = buf[static_cast<size_t>(got) - 1];
  }
  ::close(fd);
  if (last != '\n') ++lines;
  return lines;
}

}  // namespace

int64_t count_file_lines(std::string_view file, int* error) {
  const std::string name(trim_right(file));
  const int fd = open_to_count(name, error);
  if (fd < 0) return -1;
  return count_stream_lines(fd, error);
}

int64_t LineFeedIndex::lines() const {
  int64_t n = 0;
  for (int64_t f : feeds) n += f;
  return last_is_feed ? n : n + 1;
}

LineRangeState& line_range_state() {
  static LineRangeState state;
  return state;
}

void reset_line_range_state() { line_range_state() = LineRangeState{}; }

int64_t line_range_bytes(int64_t size) {
  const int64_t forced = line_range_state().forced_range_bytes;
  if (forced > 0) return forced;
  constexpr int64_t kMin = int64_t{1} << 20;
  constexpr int64_t kMax = int64_t{32} << 20;
  return std::clamp<int64_t>(size / 256, kMin, kMax);
}

bool file_identity(std::string_view file, int64_t& size, int64_t& modified_ns) {
  const std::string name(trim_right(file));
  struct stat st {};
  if (name.find('\0') != std::string::npos || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<int64_t>(st.st_size);
  modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

namespace {

// Reads [offset, offset + n) of fd into `to`; the bytes read (fewer only at
// the end of the file), or -1 with errno set.
int64_t read_at(int fd, char* to, int64_t n, int64_t offset) {
  int64_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, to + done, static_cast<size_t>(n - done), offset + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace

int64_t count_file_lines(std::string_view file, int* error, int threads, LineFeedIndex* index) {
  const std::string name(trim_right(file));
  const int fd = open_to_count(name, error);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Not a regular file (a pipe, say): the block loop reads it as a stream.
    return count_stream_lines(fd, error);
  }
  const int64_t size = static_cast<int64_t>(st.st_size);
  const int64_t range = line_range_bytes(size);
  const int64_t nranges = size > 0 ? (size - 1) / range + 1 : 0;
  std::vector<int64_t> feeds(static_cast<size_t>(nranges), 0);
  const int team = team_size(threads);
  int failure = 0;
  char last = '\n';
#pragma omp parallel num_threads(team) if (team > 1)
  {
#pragma omp master
    note_team("count_file_lines");
    std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(range, kBlockBytes)));
#pragma omp for schedule(dynamic, 1)
    for (int64_t k = 0; k < nranges; ++k) {
      const int64_t begin = k * range;
      const int64_t end = std::min(begin + range, size);
      int64_t count = 0;
      for (int64_t at = begin; at < end;) {
        const int64_t want = std::min<int64_t>(end - at, static_cast<int64_t>(buf.size()));
        const int64_t got = read_at(fd, buf.data(), want, at);
        if (got <= 0) {
#pragma omp critical(count_file_lines_failure)
          failure = got < 0 ? (errno != 0 ? errno : EIO) : EIO;
          break;
        }
        count += count_line_feeds(buf.data(), static_cast<size_t>(got));
        if (at + got == size) last = buf[static_cast<size_t>(got) - 1];
        at += got;
      }
      feeds[static_cast<size_t>(k)] = count;
    }
  }
  ::close(fd);
  if (failure != 0) {
    if (error) *error = failure;
    return -1;
  }
  LineFeedIndex local;
  LineFeedIndex& out = index != nullptr ? *index : local;
  out.file = name;
  out.size = size;
  out.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.range_bytes = range;
  out.feeds = std::move(feeds);
  out.last_is_feed = last == '\n';
  return out.lines();
}

RangeLines::RangeLines(int fd, int64_t size, int64_t begin, int64_t end, std::vector<char>& buffer)
    : fd_(fd),
      size_(size),
      pos_(begin > 0 ? begin - 1 : 0),
      end_(std::min(end, size)),
      first_(begin > 0),
      buf_(buffer) {
  // Room for the range and a line beyond it; a longer line makes it grow.
  const int64_t want = std::clamp<int64_t>(end_ - begin + 4096, int64_t{1} << 16, int64_t{4} << 20);
  if (static_cast<int64_t>(buf_.size()) < want) buf_.resize(static_cast<size_t>(want));
}

// More bytes after the buffered ones, the buffer starting at pos_; false at
// the end of the file or on a read error.
bool RangeLines::fill() {
  if (pos_ < base_ || pos_ > base_ + len_) {
    base_ = pos_;
    len_ = 0;
  } else if (pos_ > base_) {
    const int64_t keep = base_ + len_ - pos_;
    std::memmove(buf_.data(), buf_.data() + (pos_ - base_), static_cast<size_t>(keep));
    base_ = pos_;
    len_ = keep;
  }
  if (base_ + len_ >= size_) return false;
  // A line longer than the buffer makes the buffer grow.
  if (len_ == static_cast<int64_t>(buf_.size())) buf_.resize(buf_.size() * 2);
  const int64_t want = std::min<int64_t>(static_cast<int64_t>(buf_.size()) - len_, size_ - (base_ + len_));
  const int64_t got = read_at(fd_, buf_.data() + len_, want, base_ + len_);
  if (got < 0) {
    failed_ = true;
    return false;
  }
  if (got == 0) {
    size_ = base_ + len_;  // the file became shorter
    return false;
  }
  len_ += got;
  return true;
}

bool RangeLines::next(std::string_view& line) {
  if (failed_) return false;
  if (first_) {
    // The range starts after the first line feed at or after begin - 1.
    first_ = false;
    const int64_t from = pos_;
    for (int64_t scan = pos_;;) {
      if (scan >= base_ && scan < base_ + len_) {
        const void* lf = std::memchr(buf_.data() + (scan - base_), '\n', static_cast<size_t>(base_ + len_ - scan));
        if (lf != nullptr) {
          pos_ = base_ + (static_cast<const char*>(lf) - buf_.data()) + 1;
          break;
        }
        scan = base_ + len_;
      }
      pos_ = scan;
      if (!fill()) {
        if (failed_) return false;
        pos_ = size_;
        break;
      }
    }
    starts_at_begin_ = pos_ == from + 1;
  }
  if (pos_ >= end_ || pos_ >= size_) return false;
  int64_t scanned = pos_;
  while (true) {
    if (pos_ >= base_ && scanned < base_ + len_) {
      const char* s = buf_.data();
      const void* lf = std::memchr(s + (scanned - base_), '\n', static_cast<size_t>(base_ + len_ - scanned));
      if (lf != nullptr) {
        const int64_t at = base_ + (static_cast<const char*>(lf) - s);
        line = std::string_view(s + (pos_ - base_), static_cast<size_t>(at - pos_));
        pos_ = at + 1;
        return true;
      }
      scanned = base_ + len_;
    }
    if (!fill()) {
      if (failed_) return false;
      // The last line of the file has no line feed.
      const int64_t stop = std::min(size_, base_ + len_);
      if (stop > pos_ && pos_ >= base_) {
        line = std::string_view(buf_.data() + (pos_ - base_), static_cast<size_t>(stop - pos_));
        pos_ = stop;
        return true;
      }
      return false;
    }
  }
}

}  // namespace orvex::runtime
