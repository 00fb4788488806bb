// Timed driver: the APY inverse kernel on block files and the ApyGi version-2
// file, next to dd reading and writing a file of the Gpy block's size and to
// the blocked kernel in memory, in one run on the same blocks.
//   file kernel: three reads and two writes of Gpy, so its bound is
//   3 x (dd read) + 2 x (dd write); the ratio printed is kernel / bound;
//   blocked kernel in memory: the same arithmetic without the I/O;
//   the file kernel's own transfers (the same blocks, no arithmetic) after it:
//   what its I/O costs, against dd's bound;
//   ApyGi v2 save and read on each team against dd write and read of a file
//   of its size (rate ratios: 1 is dd's pace);
//   the arithmetic of the three passes (DSYMM, the rank-k updates, the
//   Mendelian terms and scalings) at the rate of a DGEMM of the passes' block
//   shape timed in the same run, against the I/O bound: the least time the
//   passes could take if the I/O were hidden entirely.
// The file kernel prints its phase lines (verbosity 1), the blocked kernel
// in memory its own.
// Usage: bench_apy_files [nCore nYoung block threads...] (default 10000
// 100000 4096 1 8: an 8 GB Gpy); a negative count -t gives the ApyGi lines
// on t threads without the kernels, 0 the ApyGi lines on one thread only.
// Writes its files in the working directory.
// Name the BLAS core for both sides on the command line (OPENBLAS_CORETYPE=Haswell).
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/apy_gi_file.h"
#include "genomic/apy_inverse_kernels.h"
#include "genomic/apy_structure.h"
#include "runtime/big_alloc.h"
#include "runtime/blas_lapack.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace {

using namespace orvex;
using bench::seconds;
using runtime::write_fmt;

// Blocks of a valid APY G: Gpp near 2 I, small Gpy, Gyy 1.
void fill_blocks(genomic::apy_structure& a, int64_t nc, int64_t ny) {
  a.nCore = static_cast<int32_t>(nc);
  a.nYoung = static_cast<int32_t>(ny);
  a.nGen = a.nCore + a.nYoung;
  a.Gpp.emplace(nc, nc);
  for (int64_t j = 0; j < nc; ++j)
    for (int64_t i = 0; i < nc; ++i) (*a.Gpp)(i, j) = i == j ? 2.0 : 1e-4 * static_cast<double>((i + j) % 7);
  a.Gpy.allocate(nc, ny);
  double* p = a.Gpy.ref().data;
  const int64_t len = nc * ny;
#pragma omp parallel for schedule(static)
  for (int64_t k = 0; k < len; ++k) {
    bench::SplitMix g{static_cast<uint64_t>(k) * 0x632BE59BD9B4E019ull + 7};
    p[k] = (static_cast<double>(g.next() >> 11) * 0x1.0p-53 - 0.5) * 0.02;
  }
  a.Gyy.emplace(static_cast<size_t>(ny), 1.0);
}

void write_raw(const std::string& name, const double* p, int64_t n) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr || std::fwrite(p, sizeof(double), static_cast<size_t>(n), f) != static_cast<size_t>(n)) {
    std::perror(name.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

double dd(const std::string& in, const std::string& out, int64_t bytes) {
  const int64_t blocks = (bytes + (4 << 20) - 1) / (4 << 20);
  return bench::timed_peer_run(
      {"/bin/dd", "if=" + in, "of=" + out, "bs=4M", "count=" + std::to_string(blocks), "status=none"});
}

// GFLOP/s of C = A B with A nc x nc and B nc x width, the shape of the
// passes' block products, on the default team; the better of two calls.
double dgemm_rate(int64_t nc, int64_t width) {
  const int n = static_cast<int>(nc), w = static_cast<int>(width);
  std::vector<double> A(static_cast<size_t>(nc * nc), 1e-3), B(static_cast<size_t>(nc * width), 1e-3),
      C(static_cast<size_t>(nc * width));
  const double one = 1.0, zero = 0.0;
  double best = 1e30;
  for (int k = 0; k < 2; ++k)
    best = std::min(best, seconds([&] {
                      dgemm_("N", "N", &n, &w, &n, &one, A.data(), &n, B.data(), &n, &zero, C.data(), &n, 1, 1);
                    }));
  return 2.0 * static_cast<double>(nc) * static_cast<double>(nc) * static_cast<double>(width) / best * 1e-9;
}

// The file kernel's transfers without its arithmetic: Gpp and Gyy read and
// written once, the Gpy file read three times and rewritten twice by blocks
// of `block` columns at their byte positions, on the default team as the
// kernel moves them.
double kernel_transfers(int64_t nc, int64_t ny, int64_t block, int gpp_unit, int gpy_unit, int gyy_unit) {
  const int team = runtime::caller_team();
  const int64_t bw = std::max<int64_t>(std::min(block, ny), 1);
  std::vector<double> gpp(static_cast<size_t>(nc * nc)), b(static_cast<size_t>(nc * bw)),
      gyy(static_cast<size_t>(ny));
  auto check = [](int status) {
    if (status != 0) std::exit(1);
  };
  return seconds([&] {
    check(runtime::stream_read(gpp_unit, gpp.data(), gpp.size() * 8, 1, team));
    check(runtime::stream_read(gyy_unit, gyy.data(), gyy.size() * 8, 1, team));
    for (int pass = 0; pass < 3; ++pass)
      for (int64_t pos = 0; pos < ny; pos += bw) {
        const size_t bytes = static_cast<size_t>(nc * std::min(bw, ny - pos)) * 8;
        const int64_t at = 8 * nc * pos + 1;
        check(runtime::stream_read(gpy_unit, b.data(), bytes, at, team));
        if (pass != 1) check(runtime::stream_write(gpy_unit, b.data(), bytes, at, team));
      }
    check(runtime::stream_write(gpp_unit, gpp.data(), gpp.size() * 8, 1, team));
    check(runtime::stream_write(gyy_unit, gyy.data(), gyy.size() * 8, 1, team));
  });
}

void open_stream(int unit, const std::string& name) {
  if (runtime::open_unit(unit, runtime::OpenOptions::byte_stream(name)) != 0) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t nc = argc > 1 ? std::atoll(argv[1]) : 10000;
  const int64_t ny = argc > 2 ? std::atoll(argv[2]) : 100000;
  const int32_t block = argc > 3 ? std::atoi(argv[3]) : 4096;
  std::vector<int> teams;
  for (int k = 4; k < argc; ++k) teams.push_back(std::atoi(argv[k]));
  if (teams.empty()) teams = {1, 8};
  const double gpy_bytes = 8.0 * static_cast<double>(nc) * static_cast<double>(ny);
  write_fmt(6, "(A,I0,A,I0,A,I0,A,F8.3,A)", "nCore ", nc, "  nYoung ", ny, "  block ", block, "  Gpy ",
            gpy_bytes / 1e9, " GB  (machine shared with other jobs)");

  genomic::apy_structure a;
  fill_blocks(a, nc, ny);
  const std::string gpp_file = "bench_apy.gpp", gpy_file = "bench_apy.gpy", gyy_file = "bench_apy.gyy";
  const int64_t bytes = static_cast<int64_t>(gpy_bytes);

  // ApyGi version 2 save and read on each team against dd of a file of its size.
  const std::string gi = "bench_apy.ApyGi";
  const double gi_bytes = static_cast<double>(genomic::apygi_v2_bytes(nc, ny));
  for (const int t : teams) {
    const int team = runtime::team_size(t < 0 ? -t : t);
    runtime::set_run_threads(team);
    // Each write starts with nothing left to write back: the second of two
    // writes would otherwise wait for the first one's pages to reach the disk.
    ::sync();
    const double save = seconds([&] { genomic::save_apy_gi(a, gi, true, "", 1.0, 2); });
    ::sync();
    const double dd_write = dd("/dev/zero", "bench_apy.dd", static_cast<int64_t>(gi_bytes));
    std::remove("bench_apy.dd");
    // Reads alternate with dd's, best of two each: the first read of a file
    // that the dd write pushed out of the page cache is not the measure.
    double read = 1e30, dd_read = 1e30;
    for (int k = 0; k < 2; ++k) {
      dd_read = std::min(dd_read, dd(gi, "/dev/null", static_cast<int64_t>(gi_bytes)));
      read = std::min(read, seconds([&] { genomic::readApyGBlocks(a, gi, true, 1.0, 2); }));
    }
    write_fmt(6, "(A,I0)", "ApyGi v2 on threads ", team);
    write_fmt(6, "(A,T34,F9.3,' s',F8.2,' GB/s   rate ratio',F7.3)", "ApyGi v2 save", save, gi_bytes / save * 1e-9,
              dd_write / save);
    write_fmt(6, "(A,T34,F9.3,' s',F8.2,' GB/s')", "dd write (bare)", dd_write, gi_bytes / dd_write * 1e-9);
    write_fmt(6, "(A,T34,F9.3,' s',F8.2,' GB/s   rate ratio',F7.3)", "ApyGi v2 read", read, gi_bytes / read * 1e-9,
              dd_read / read);
    write_fmt(6, "(A,T34,F9.3,' s',F8.2,' GB/s')", "dd read (bare)", dd_read, gi_bytes / dd_read * 1e-9);
    std::remove(gi.c_str());
  }

  for (const int t : teams) {
    if (t < 1) continue;
    runtime::set_run_threads(t);
    // Two rounds, the file kernel and the kernel in memory in turn, the better
    // time of each: a shared machine's pace drifts by more than the I/O.
    double r = 1e30, w = 1e30, files = 1e30, transfers = 1e30, memory = 1e30;
    for (int round = 0; round < 2; ++round) {
      write_raw(gpp_file, a.Gpp->data(), nc * nc);
      write_raw(gpy_file, a.Gpy.ref().data, nc * ny);
      write_raw(gyy_file, a.Gyy->data(), ny);
      ::sync();
      r = std::min(r, dd(gpy_file, "/dev/null", bytes));
      w = std::min(w, dd("/dev/zero", "bench_apy.dd", bytes));
      std::remove("bench_apy.dd");
      ::sync();
      open_stream(901, gpp_file);
      open_stream(902, gpy_file);
      open_stream(903, gyy_file);
      files = std::min(files, seconds([&] {
                         genomic::apy_inverse_kernel_v1_files(a.nCore, a.nYoung, 901, 902, 903, block, 1);
                       }));
      transfers = std::min(transfers, kernel_transfers(nc, ny, block, 901, 902, 903));
      for (int u = 901; u <= 903; ++u) runtime::close_unit(u);
      genomic::apy_structure m;
      fill_blocks(m, nc, ny);
      memory =
          std::min(memory, seconds([&] {
                     genomic::apy_inverse_kernel_v1(m.nCore, m.nYoung, m.Gpp->ref(), m.Gpy.ref(), *m.Gyy, block, 0);
                   }));
    }
    const double bound = 3 * r + 2 * w;
    write_fmt(6, "(A,I0,A,F8.3,A,F8.3,A)", "threads ", t, "  dd read ", r, " s  dd write ", w, " s");
    write_fmt(6, "(A,T34,F9.3,' s   ratio to 3 reads + 2 writes',F7.3)", "file kernel", files, files / bound);
    write_fmt(6, "(A,T34,F9.3,' s   file kernel - memory kernel - I/O bound',F9.3,' s')",
              "blocked kernel in memory", memory, files - memory - bound);
    write_fmt(6, "(A,T34,F9.3,' s   ratio to 3 reads + 2 writes',F7.3,'; file - memory - these',F9.3,' s')",
              "the file kernel's transfers alone", transfers, transfers / bound, files - memory - transfers);
    // The passes' flops: DSYMM 2 nc^2 ny, the rank-k updates nc (nc + 1) ny,
    // the Mendelian dot products and the two scalings 4 nc ny.
    const double dnc = static_cast<double>(nc), dny = static_cast<double>(ny);
    const double flops = 2.0 * dnc * dnc * dny + dnc * (dnc + 1.0) * dny + 4.0 * dnc * dny;
    const double rate = dgemm_rate(nc, std::min<int64_t>(block, ny));
    write_fmt(6, "(A,T34,F9.3,' s   at DGEMM',F8.1,' GFLOP/s; ratio to the I/O bound',F7.2)",
              "three passes' arithmetic", flops / rate * 1e-9, rate, flops / rate * 1e-9 / bound);
  }
  for (const std::string& f : {gpp_file, gpy_file, gyy_file, std::string("bench_apy.dd")}) std::remove(f.c_str());
  return 0;
}
