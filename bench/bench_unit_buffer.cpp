// Unit buffer throughput, each next to its plain counterpart in the same run:
// writing through iobuf against one write_record per record of the same
// blocks; reading back (page cache) against reading the file's bytes; iob_mem
// plus reading from memory against one memcpy of the stream into fresh memory.
// Usage: bench_unit_buffer [words] [folder]   (default 100000000 words, /tmp)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "model/unit_buffer.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace {

using namespace orvex;

constexpr int kUnit = 77;
constexpr int kPeerUnit = 78;
constexpr int64_t kCallWords = 10000;  // words per iobuf call

void report(const char* what, double bytes, double secs, double peer_secs, double goal) {
  const double ratio = peer_secs / secs;
  runtime::write_line(6, runtime::fmt("(A,T42,F8.3,' s',F9.2,' GB/s   ratio',F6.2,'  (goal >=',F4.1,')')", what,
                                      secs, bytes / secs / 1e9, ratio, goal));
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t n = argc > 1 ? std::max<int64_t>(kCallWords, std::atoll(argv[1])) : 100'000'000;
  const std::string folder = argc > 2 ? argv[2] : "/tmp";
  const std::string path = folder + "/orvex_bench_iobuf_" + std::to_string(::getpid());
  const std::string peer_path = path + "_peer";
  std::vector<uint32_t> words(static_cast<size_t>(n));
  bench::SplitMix rng{12345};
  for (auto& w : words) w = static_cast<uint32_t>(rng.next());
  const double bytes = static_cast<double>(n) * 4.0;
  runtime::write_line(6, runtime::fmt("(A,I0,A,I0,A)", "words: ", static_cast<long long>(n), "  (",
                                      static_cast<long long>(n / 250000), " MB), calls of 10000 words"));

  for (int32_t block : {1024, 65536}) {
    runtime::write_line(6, runtime::fmt("(A,I0)", "block length ", block));
    // Writing.
    double t0 = bench::now();
    model::iobuf(model::iob_open, kUnit, std::nullopt, nullptr, block, path);
    for (int64_t off = 0; off < n; off += kCallWords) {
      const int64_t k = std::min(kCallWords, n - off);
      model::iobuf(model::iob_write, kUnit, std::span<uint32_t>(words.data() + off, static_cast<size_t>(k)));
    }
    model::iobuf(model::iob_rewind, kUnit);
    const double t_write = bench::now() - t0;

    runtime::OpenOptions o;
    o.file = peer_path;
    o.form = runtime::OpenForm::unformatted;
    o.status = runtime::OpenStatus::replace;
    t0 = bench::now();
    runtime::open_unit(kPeerUnit, o);
    for (int64_t off = 0; off < n; off += block) {
      const int32_t k = static_cast<int32_t>(std::min<int64_t>(block, n - off));
      runtime::write_record(kPeerUnit, {{&k, 4}});
      runtime::write_record(kPeerUnit, {{words.data() + off, static_cast<size_t>(k) * 4}});
    }
    runtime::flush_unit(kPeerUnit);
    const double t_peer_write = bench::now() - t0;
    runtime::close_unit(kPeerUnit, true);
    report("iob_write", bytes, t_write, t_peer_write, 0.8);

    // Reading from the page cache.
    std::vector<uint32_t> back(static_cast<size_t>(kCallWords));
    uint64_t check = 0;
    int32_t st = 0;
    // The whole stream in calls of kCallWords words.
    auto read_stream = [&] {
      for (int64_t off = 0; off < n; off += kCallWords) {
        const int64_t k = std::min(kCallWords, n - off);
        model::iobuf(model::iob_read, kUnit, std::span<uint32_t>(back.data(), static_cast<size_t>(k)), &st);
        check += back[0];
      }
    };
    t0 = bench::now();
    read_stream();
    const double t_read = bench::now() - t0;
    if (st != 0) return 1;

    // The peer reads the file's bytes with plain system reads.
    std::vector<char> chunk(size_t{4} << 20);
    t0 = bench::now();
    const int fd = ::open(path.c_str(), O_RDONLY);
    for (;;) {
      const ssize_t got = ::read(fd, chunk.data(), chunk.size());
      if (got <= 0) break;
      check += static_cast<unsigned char>(chunk[0]);
    }
    ::close(fd);
    const double t_peer_read = bench::now() - t0;
    report("iob_read from the file", bytes, t_read, t_peer_read, 0.5);

    // Memory image and reads from it.
    t0 = bench::now();
    model::iobuf(model::iob_mem, kUnit, std::nullopt, &st);
    read_stream();
    const double t_mem = bench::now() - t0;
    if (st != 0) return 1;
    // The peer copies the stream into fresh memory, as the image is made fresh.
    t0 = bench::now();
    auto copy = std::make_unique_for_overwrite<uint32_t[]>(static_cast<size_t>(n));
    std::memcpy(copy.get(), words.data(), static_cast<size_t>(n) * 4);
    const double t_memcpy = bench::now() - t0;
    check += copy[static_cast<size_t>(n / 2)];
    report("iob_mem + iob_read from memory", bytes, t_mem, t_memcpy, 0.5);
    model::iobuf(model::iob_delete, kUnit);
    runtime::write_line(6, runtime::fmt("(A,I0)", "check ", static_cast<long long>(check % 1000)));
  }
  runtime::flush_unit(6);
  return 0;
}
