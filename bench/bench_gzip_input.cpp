// Decompression speed of the gzip layer's reader against zlib's gzread (the
// reader before it): a gzip file streamed on one thread, and a BGZF file
// (bgzip) on 1, 2 and 8 threads; MB of text per second. The files are given.
// --no-zlib leaves zlib out (the ratios are then to the reader itself).
// --members: every member of a BGZF file inflated on one thread by libdeflate
// and by ISA-L side by side (the input read in 16 MB pieces, each member's
// text into one buffer), instead.
// Usage: bench_gzip_input FILE.gz [FILE.bgz] [--threads "1 2 8"] [--repeat R] [--no-zlib] [--members]
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genotypes/gzip_inflate.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;

namespace {

using orvex::bench::seconds_since;

double with_zlib(const std::string& file, int64_t& bytes) {
  const auto t0 = std::chrono::steady_clock::now();
  gzFile f = gzopen(file.c_str(), "rb");
  gzbuffer(f, 131072);
  std::vector<char> buf(size_t{1} << 20);
  bytes = 0;
  for (int k; (k = gzread(f, buf.data(), static_cast<unsigned>(buf.size()))) > 0;) bytes += k;
  gzclose(f);
  return seconds_since(t0);
}

double with_reader(const std::string& file, int threads, int64_t& bytes) {
  const auto t0 = std::chrono::steady_clock::now();
  orvex::genotypes::InflateReader r;
  r.open(file, threads);
  std::vector<char> buf(size_t{1} << 20);
  bytes = 0;
  for (int64_t k; (k = r.read(buf.data(), static_cast<int64_t>(buf.size()))) > 0;) bytes += k;
  return seconds_since(t0);
}

// Seconds to inflate every BGZF member of the file on this thread with
// libdeflate (isal false) or ISA-L; bytes the text's, -1 at a member that
// failed.
double with_members(const std::string& file, bool isal, int64_t& bytes) {
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<unsigned char> in(size_t{16} << 20);
  std::vector<unsigned char> out(size_t{65536});
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  auto state = std::make_unique<inflate_state>();
  size_t have = 0;
  int64_t at = 0;
  bytes = 0;
  for (bool end = false; !end;) {
    const ssize_t got = ::pread(fd, in.data() + have, in.size() - have, at);
    end = got <= 0;
    if (got > 0) {
      have += static_cast<size_t>(got);
      at += got;
    }
    size_t used = 0;
    for (size_t member = 0;
         orvex::genotypes::bgzf_member_size(in.data() + used, have - used, member) == 1 && member <= have - used;
         used += member) {
      size_t made = 0;
      if (isal) {
        isal_inflate_init(state.get());
        state->crc_flag = ISAL_GZIP;
        state->next_in = in.data() + used;
        state->avail_in = static_cast<uint32_t>(member);
        state->next_out = out.data();
        state->avail_out = static_cast<uint32_t>(out.size());
        const int r = isal_inflate_stateless(state.get());
        made = r == ISAL_DECOMP_OK || r == ISAL_END_INPUT ? state->total_out : 0;
      } else if (libdeflate_gzip_decompress(d, in.data() + used, member, out.data(), out.size(), &made) !=
                 LIBDEFLATE_SUCCESS) {
        made = 0;
      }
      if (made == 0 && member > 28) bytes = -1;
      if (bytes >= 0) bytes += static_cast<int64_t>(made);
    }
    std::copy(in.begin() + static_cast<std::ptrdiff_t>(used), in.begin() + static_cast<std::ptrdiff_t>(have),
              in.begin());
    have -= used;
  }
  libdeflate_free_decompressor(d);
  ::close(fd);
  return seconds_since(t0);
}

void report(const std::string& what, int64_t bytes, double secs, double base,
            const std::string& base_name = "zlib") {
  rt::write_line(rt::kStdoutUnit,
                 rt::fmt("(A,T40,F8.3,A,F9.1,A,F7.2,A)", what, secs, " s", static_cast<double>(bytes) / 1e6 / secs,
                         " MB/s", base / secs, " x " + base_name));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::vector<int> threads = {1, 2, 8};
  int repeat = 2;
  bool zlib_too = true;
  bool members = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) {
      threads.clear();
      std::istringstream in(argv[++i]);
      for (int t; in >> t;) threads.push_back(t);
    } else if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--no-zlib") {
      zlib_too = false;
    } else if (a == "--members") {
      members = true;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    rt::write_line(rt::kStdoutUnit,
                   "usage: bench_gzip_input FILE.gz [FILE.bgz] [--threads \"1 2 8\"] [--repeat R] [--no-zlib] "
                   "[--members]");
    return 1;
  }
  if (members) {
    for (const std::string& file : files) {
      rt::write_line(rt::kStdoutUnit, file + " members, 1 thread (best of " + std::to_string(repeat) + ")");
      double best[2] = {1e30, 1e30};
      int64_t bytes[2] = {0, 0};
      // Interleaved rounds.
      for (int r = 0; r < repeat; ++r) {
        for (int isal = 0; isal < 2; ++isal)
          best[isal] = std::min(best[isal], with_members(file, isal, bytes[isal]));
      }
      report("  libdeflate", bytes[0], best[0], best[0], "libdeflate");
      report("  ISA-L", bytes[1], best[1], best[0], "libdeflate");
    }
    return 0;
  }
  for (const std::string& file : files) {
    rt::write_line(rt::kStdoutUnit, file + " (best of " + std::to_string(repeat) + ")");
    int64_t bytes = 0;
    double zlib = 1e30;
    if (zlib_too) {
      for (int r = 0; r < repeat; ++r) zlib = std::min(zlib, with_zlib(file, bytes));
      report("  zlib gzread, 1 thread", bytes, zlib, zlib);
    }
    for (int t : threads) {
      double best = 1e30;
      for (int r = 0; r < repeat; ++r) best = std::min(best, with_reader(file, t, bytes));
      report("  reader, " + std::to_string(t) + " thread(s)", bytes, best, zlib_too ? zlib : best);
    }
  }
  return 0;
}
