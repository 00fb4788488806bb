// Line counts read the file in blocks of a few megabytes and count line feeds
// sixteen bytes at a time; the bound is the copy out of the page cache.
#include "runtime/line_count.h"

#include <fcntl.h>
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

}  // namespace

int64_t count_file_lines(std::string_view file, int* error) {
  if (error) *error = 0;
  const std::string name(trim_right(file));
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return -1;
  }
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

}  // namespace orvex::runtime
