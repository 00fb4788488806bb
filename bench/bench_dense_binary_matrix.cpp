// The dense binary matrix file of the single-step module against plain
// transfers of the same bytes, in one run: write_dense_binary_matrix and
// read_dense_binary_matrix on each team given (the matrix record moved by
// that many threads) against one header and one matrix record through
// write_record / read_record_parts on one thread and against dd with 4 MB
// blocks on a file of the same size. Every measurement runs twice,
// alternating, and the better time counts. Goals: 0.7 of dd and 0.8 of the
// plain record (throughput).
// Usage: bench_dense_binary_matrix [order (default 20000)] [folder (default .)] [threads... (default 1 8)]
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/grm_dense_binary.h"
#include "runtime/matrix_ref.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "singlestep/matrix_file_probes.h"

using namespace orvex;

// Each method keeps its own best time over two rounds. The matrix a is the source of the writes
// and the destination of the reads, so the second round writes what the first one read back.
int main(int argc, char** argv) {
  const int64_t n = argc > 1 ? std::atoll(argv[1]) : 20000;
  const std::string folder = argc > 2 ? argv[2] : ".";
  std::vector<int> teams;
  for (int k = 3; k < argc; ++k) teams.push_back(runtime::team_size(std::atoi(argv[k])));
  if (teams.empty()) teams = {1, 8};
  // The three files exist side by side until the end, so the folder needs about three times the
  // matrix size: 9.6 GB at order 20000.
  const std::string ours = folder + "/bench_dense_matrix.bin";
  const std::string plain = folder + "/bench_dense_plain.bin";
  const std::string ddfile = folder + "/bench_dense_dd.bin";
  const int64_t bytes = 8 * n * n;
  runtime::Matrix<double> a(n, n, runtime::kLeaveUnset);
  // Filled on eight threads: the first touch of fresh pages is slow here.
#pragma omp parallel for num_threads(8) schedule(static)
  for (int64_t k = 0; k < n * n; ++k) {
    // Seeding from the index k makes each value independent of the thread that computes it, so the
    // contents are the same on every run.
    bench::SplitMix rng{static_cast<uint64_t>(k) * 0x632BE59BD9B4E019ull + 108};
    // The shift keeps the top 53 bits, which a double holds exactly; scaling by 2^-53 puts the
    // value in [0, 1).
    a.data()[k] = static_cast<double>(rng.next() >> 11) * 0x1p-53;
  }
  constexpr int kUnit = 77;
  runtime::OpenOptions o;
  o.form = runtime::OpenForm::unformatted;
  const size_t nt = teams.size();
  // The large start value lets the first timing replace it; a dd time stays at 1e30 if neither run
  // yields a positive time.
  std::vector<double> w_ours(nt, 1e30), r_ours(nt, 1e30);
  double w_plain = 1e30, w_dd = 1e30, r_plain = 1e30, r_dd = 1e30;
  // Rounded up to whole 4 MiB blocks, so dd moves at least the matrix bytes: order 20000 has
  // 3,200,000,000 bytes and gives 763 blocks, or 3,200,253,952 bytes.
  const int64_t blocks = (bytes + 90 + (4 << 20) - 1) / (4 << 20);
  int32_t status = 0;
  for (int round = 0; round < 2; ++round) {
    auto write_ours = [&](size_t t) {
      // Deleting the old file first, outside the timed call, makes both rounds create a new file
      // and keeps the deletion out of the time.
      std::remove(ours.c_str());
      runtime::TeamScope scope;
      scope.set(teams[t]);
      w_ours[t] =
          std::min(w_ours[t], bench::seconds([&] { singlestep::write_dense_binary_matrix(ours, a, status); }));
    };
    auto write_plain = [&] {
      std::remove(plain.c_str());
      // Opening and closing the unit count in the time, as does the small header record.
      w_plain = std::min(w_plain, bench::seconds([&] {
                           o.file = plain;
                           o.status = runtime::OpenStatus::replace;
                           runtime::open_unit(kUnit, o);
                           genomic::DenseBinaryHeader h;
                           h.n = static_cast<int32_t>(n);
                           const std::string head = genomic::dense_header_bytes(h);
                           runtime::write_record(kUnit, {{head.data(), head.size()}});
                           runtime::write_record(kUnit, {{a.data(), static_cast<size_t>(bytes)}});
                           runtime::close_unit(kUnit);
                         }));
    };
    auto write_dd = [&] {
      std::remove(ddfile.c_str());
      const double s = bench::timed_peer_run({"/usr/bin/dd", "if=/dev/zero", "of=" + ddfile, "bs=4M",
                                              "count=" + std::to_string(blocks), "status=none"});
      // A time of zero or less is dropped, since it would otherwise win the minimum.
      if (s > 0) w_dd = std::min(w_dd, s);
    };
    auto read_ours = [&](size_t t) {
      runtime::TeamScope scope;
      scope.set(teams[t]);
      r_ours[t] =
          std::min(r_ours[t], bench::seconds([&] { singlestep::read_dense_binary_matrix(ours, a, status); }));
    };
    auto read_plain = [&] {
      r_plain = std::min(r_plain, bench::seconds([&] {
                           o.file = plain;
                           o.status = runtime::OpenStatus::old;
                           runtime::open_unit(kUnit, o);
                           std::vector<char> head;
                           // The header record has to be consumed first, so that the next read
                           // starts at the matrix record.
                           runtime::read_record(kUnit, head);
                           runtime::read_record_parts(kUnit, {{a.data(), static_cast<size_t>(bytes)}});
                           runtime::close_unit(kUnit);
                         }));
    };
    auto read_dd = [&] {
      const double s =
          bench::timed_peer_run({"/usr/bin/dd", "if=" + ddfile, "of=/dev/null", "bs=4M", "status=none"});
      if (s > 0) r_dd = std::min(r_dd, s);
    };
    // Files are written before they are read, and the second round reverses the order so that
    // drift on the machine does not favour one method. With teams 1 and 8 the writes go dd, plain,
    // 1, 8 and then 8, 1, plain, dd.
    if (round == 0) {
      write_dd();
      write_plain();
      for (size_t t = 0; t < nt; ++t) write_ours(t);
      read_dd();
      read_plain();
      // All teams share one file, so every read here takes the file left by the last team that
      // wrote.
      for (size_t t = 0; t < nt; ++t) read_ours(t);
    } else {
      // The test comes before the decrement, so the unsigned t runs from nt-1 to 0 and stops
      // without wrapping inside the body.
      for (size_t t = nt; t-- > 0;) write_ours(t);
      write_plain();
      write_dd();
      for (size_t t = nt; t-- > 0;) read_ours(t);
      read_plain();
      read_dd();
    }
  }
  std::remove(ours.c_str());
  std::remove(plain.c_str());
  std::remove(ddfile.c_str());
  const double gb = static_cast<double>(bytes) / 1e9;
  std::printf("dense binary matrix order %lld (%.2f GB, machine shared), last status %d\n",
              static_cast<long long>(n), gb, status);
  std::printf("  plain record (1 thread): write %.2f s, read %.2f s; dd bs=4M: write %.2f s, read %.2f s\n",
              w_plain, r_plain, w_dd, r_dd);
  for (size_t t = 0; t < nt; ++t) {
    // Ratios divide the reference time by ours, which gives relative throughput: plain 4 s against
    // ours 5 s prints 0.80, and above 1 ours is faster.
    std::printf(
        "  threads %d: write %.2f s (ratio to plain %.2f, to dd %.2f); read %.2f s (ratio to plain %.2f, to dd "
        "%.2f)\n",
        teams[t], w_ours[t], w_plain / w_ours[t], w_dd / w_ours[t], r_ours[t], r_plain / r_ours[t],
        r_dd / r_ours[t]);
  }
  return 0;
}
