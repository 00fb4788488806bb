// The page-cache limit the input benchmarks are measured against: threads
// reading byte ranges of a file into their buffers and counting its line ends.
#pragma once

#include <emmintrin.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_util.h"

namespace orvex::bench {

// Line feeds of a buffer, sixteen bytes at a time.
// The count takes the processor's population count (the build has no -march:
// __builtin_popcount alone would be a library call per 16 bytes).
[[gnu::target("popcnt")]] inline int64_t line_ends(const char* p, int64_t n) {
  int64_t count = 0;
  int64_t i = 0;
  const __m128i nl = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    count += __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl))));
  }
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

// Threads reading byte ranges of 32 MB into their buffers, counting line ends;
// the wall-clock seconds taken.
inline double parallel_read(const std::string& file, int threads, int64_t& lines) {
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = ::open(file.c_str(), O_RDONLY);
  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(file));
  const int64_t range = int64_t{32} << 20;
  const int64_t n = (size + range - 1) / range;
  int64_t total = 0;
#pragma omp parallel num_threads(threads) reduction(+ : total)
  {
    // Not zero-filled: a reader's buffer is written by the read.
    const std::unique_ptr<char[]> buf(new char[static_cast<size_t>(range)]);
#pragma omp for schedule(dynamic, 1)
    for (int64_t k = 0; k < n; ++k) {
      const ssize_t got = ::pread(fd, buf.get(), static_cast<size_t>(std::min(range, size - k * range)), k * range);
      if (got > 0) total += line_ends(buf.get(), got);
    }
  }
  ::close(fd);
  lines = total;
  return seconds_since(t0);
}

}  // namespace orvex::bench
