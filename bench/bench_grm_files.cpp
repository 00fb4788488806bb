// Relationship-matrix files against plain transfers of the same bytes, in one
// run: the dense binary file (written by printGmA22_densem, read by the
// sequential dense reader) against one header and one matrix record through
// write_record / read_record_parts and against dd with 4 MB blocks on a file
// of the same size; the canonical text triplets of a smaller matrix against
// the run-time layer's formatted writes and reads of as many (I10,F12.4)
// records. Every pair runs twice, alternating, and the better time counts.
// Goals: dense at 0.8 of the plain records and 0.7 of dd (throughput), text
// at 0.9 of the formatted records.
// Usage: bench_grm_files [dense order (default 20000)] [text order (default 2000)] [folder (default .)]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_dense_binary.h"
#include "genomic/grm_files.h"
#include "runtime/format.h"
#include "runtime/units.h"
#include "sparse/storage_types.h"

using namespace orvex;

namespace {

// Sets both triangles of an n by n matrix from one stream with a fixed seed, so a given order gets
// the same values on every run. Each value is drawn for the upper triangle and mirrored, which
// keeps the matrix exactly symmetric.
void fill(sparse::densem& m, int32_t n) {
  sparse::init_densem(m, n);
  bench::SplitMix rng{83};
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = 1; i <= j; ++i) {
      // The shift leaves 53 random bits, which a double holds exactly, so the scaled draw lies in
      // [0, 1) and v in [-0.5, 1.5). A draw of 0.25 gives 0.0.
      const double v = static_cast<double>(rng.next() >> 11) * 0x1p-53 * 2.0 - 0.5;
      m.at(i, j) = v;
      m.at(j, i) = v;
    }
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int32_t nt = argc > 2 ? std::atoi(argv[2]) : 2000;
  const std::string folder = argc > 3 ? argv[3] : ".";
  const std::string ours = folder + "/bench_grm_dense.bin";
  const std::string plain = folder + "/bench_grm_plain.bin";
  const std::string ddfile = folder + "/bench_grm_dd.bin";
  // The 8LL comes first so that the whole product is 64-bit: order 20000 gives 3,200,000,000
  // bytes, more than an int32_t holds.
  const int64_t bytes = 8LL * n * n;
  // This count is shared state outside the matrix, so it has to follow the order in use; the text
  // part sets it again to nt.
  genomic::genomic_genotype_store().n_genotyped = n;

  sparse::densem g;
  fill(g, n);
  genomic::GrmWriteOptions full;
  full.mode = "full";
  full.binary = true;
  full.tag = "GMATRIX   ";
  genomic::matrix_info rec;
  rec.name = ours;
  rec.tag = "GMATRIX   ";

  runtime::OpenOptions o;
  o.form = runtime::OpenForm::unformatted;
  // Best times start at a huge value so that the first measurement replaces them. A dd time stays
  // at 1e30 if neither round returns a positive time.
  double w_ours = 1e30, w_plain = 1e30, w_dd = 1e30, r_ours = 1e30, r_plain = 1e30, r_dd = 1e30;
  // Rounds up to whole 4 MiB blocks, so dd moves at least as many bytes as asked for and less than
  // one block more. At order 20000, 3,200,000,082 bytes become 763 blocks.
  const int64_t blocks = (bytes + 82 + (4 << 20) - 1) / (4 << 20);
  for (int round = 0; round < 2; ++round) {
    // The old file is deleted before the clock starts, so each write creates its file anew and the
    // deletion is not timed. The other two writers do the same.
    auto write_ours = [&] {
      std::remove(ours.c_str());
      w_ours = std::min(w_ours, bench::quietly([&] { genomic::printGmA22_densem(g, ours, full); }));
    };
    // Opening, building the header and closing are inside the timed part, as the library call
    // being compared also covers its whole file.
    auto write_plain = [&] {
      std::remove(plain.c_str());
      w_plain = std::min(w_plain, bench::seconds([&] {
                           o.file = plain;
                           // The options object is shared with read_plain, which sets the status
                           // to old, so both fields are set again before each open.
                           o.status = runtime::OpenStatus::replace;
                           runtime::open_unit(77, o);
                           genomic::DenseBinaryHeader h;
                           h.n = n;
                           const std::string head = genomic::dense_header_bytes(h);
                           runtime::write_record(77, {{head.data(), head.size()}});
                           runtime::write_record(77, {{g.a.data(), static_cast<size_t>(bytes)}});
                           runtime::close_unit(77);
                         }));
    };
    auto write_dd = [&] {
      std::remove(ddfile.c_str());
      const double s = bench::timed_peer_run({"/usr/bin/dd", "if=/dev/zero", "of=" + ddfile, "bs=4M",
                                              "count=" + std::to_string(blocks), "status=none"});
      if (s > 0) w_dd = std::min(w_dd, s);
    };
    // The second round reverses the order, so that no contender always gains or loses by its
    // place. All writes of a round finish before its reads, which need those files.
    if (round == 0) {
      write_ours();
      write_plain();
      write_dd();
    } else {
      write_dd();
      write_plain();
      write_ours();
    }
    // Reads land in g itself, so no second matrix of this size is needed, and the next round
    // writes what the last read left there.
    auto read_ours = [&] {
      r_ours =
          std::min(r_ours, bench::quietly([&] { genomic::read_dense_full_binary_seq(g, ours, n, "GMATRIX   "); }));
    };
    auto read_plain = [&] {
      r_plain = std::min(r_plain, bench::seconds([&] {
                           o.file = plain;
                           o.status = runtime::OpenStatus::old;
                           runtime::open_unit(77, o);
                           std::vector<char> head;
                           // Records are sequential: the header has to be consumed before the
                           // matrix record can be reached.
                           runtime::read_record(77, head);
                           runtime::read_record_parts(77, {{g.a.data(), static_cast<size_t>(bytes)}});
                           runtime::close_unit(77);
                         }));
    };
    auto read_dd = [&] {
      const double s =
          bench::timed_peer_run({"/usr/bin/dd", "if=" + ddfile, "of=/dev/null", "bs=4M", "status=none"});
      if (s > 0) r_dd = std::min(r_dd, s);
    };
    if (round == 0) {
      read_ours();
      read_plain();
      read_dd();
    } else {
      read_dd();
      read_plain();
      read_ours();
    }
  }
  std::remove(ours.c_str());
  std::remove(plain.c_str());
  std::remove(ddfile.c_str());
  const double gb = static_cast<double>(bytes) / 1e9;
  // Ratios are reference time over library time, hence relative throughput: 4 s against a plain 3
  // s prints 0.75, and above 1 the library is faster.
  std::printf("dense order %d (%.2f GB): write %.2f s, plain records %.2f s (%.2f), dd %.2f s (%.2f)\n", n, gb,
              w_ours, w_plain, w_plain / w_ours, w_dd, w_dd / w_ours);
  std::printf("dense order %d (%.2f GB): read  %.2f s, plain records %.2f s (%.2f), dd %.2f s (%.2f)\n", n, gb,
              r_ours, r_plain, r_plain / r_ours, r_dd, r_dd / r_ours);
  sparse::reset_densem(g);

  // Text triplets: n(n+1)/2 lines of "i j value".
  sparse::densem t;
  fill(t, nt);
  genomic::genomic_genotype_store().n_genotyped = nt;
  // The cast widens the product before it is formed; order 2000 gives 2,001,000 records.
  const int64_t records = static_cast<int64_t>(nt) * (nt + 1) / 2;
  const std::string text = folder + "/bench_grm_triplets.txt";
  genomic::GrmWriteOptions internal;
  internal.mode = "internal";
  double tw_ours = 1e30, tw_fmt = 1e30, tr_ours = 1e30, tr_fmt = 1e30;
  // Volatile, so the compiler must keep the updates and cannot discard the reference loops as
  // unused work.
  volatile double sink = 0;
  sparse::densem back;  // the caller's matrix, reused as a run reuses G
  for (int round = 0; round < 2; ++round) {
    std::remove(text.c_str());
    tw_ours = std::min(tw_ours, bench::quietly([&] { genomic::printGmA22_densem(t, text, internal); }));
    // The reference only formats into memory and writes no file, while the library time above
    // includes its output file.
    tw_fmt = std::min(tw_fmt, bench::seconds([&] {
                        const runtime::Format& f = runtime::cached_format("(I10,F12.4)");
                        std::string buf;
                        std::vector<runtime::OutItem> items(2);
                        for (int64_t k = 0; k < records; ++k) {
                          items[0] = runtime::out_item(static_cast<int>(k));
                          items[1] = runtime::out_item(static_cast<double>(k) * 0.3217 - 12345.678);
                          runtime::format_append(buf, f, items);
                          buf.push_back('\n');
                          // A record takes 23 bytes with its newline, so emptying the buffer
                          // within 64 bytes of 1 MiB keeps it below that size whatever the record
                          // count.
                          if (buf.size() > (1 << 20) - 64) buf.clear();
                        }
                        sink = sink + static_cast<double>(buf.size());
                      }));
    tr_ours = std::min(tr_ours, bench::quietly([&] { genomic::read_ijval_densem(back, text, false); }));
    tr_fmt = std::min(tr_fmt, bench::seconds([&] {
                        std::vector<std::string> recs;
                        // A thousand distinct lines are prepared once and reused in turn by k %
                        // 1000, so their cost, though timed, is small beside millions of reads.
                        for (int64_t k = 0; k < 1000; ++k)
                          recs.push_back(runtime::fmt("(I10,F12.4)", static_cast<int>(k * 7919),
                                                      static_cast<double>(k) * 1.37 - 500.0));
                        const runtime::Format& f = runtime::cached_format("(I10,F12.4)");
                        int32_t i = 0;
                        double x = 0;
                        // The references are bound to i and x once; each read then overwrites
                        // those two variables, which the sink picks up.
                        const std::vector<runtime::InRef> refs = runtime::in_refs(i, x);
                        for (int64_t k = 0; k < records; ++k) {
                          runtime::read_formatted(recs[static_cast<size_t>(k % 1000)], f, refs);
                          sink = sink + x + i;
                        }
                      }));
  }
  // Deleted only here because each round's read needs the file written at the start of that round.
  std::remove(text.c_str());
  std::printf("text triplets order %d (%lld lines): write %.2f s, (I10,F12.4) format_append %.2f s (%.2f)\n", nt,
              static_cast<long long>(records), tw_ours, tw_fmt, tw_fmt / tw_ours);
  std::printf("text triplets order %d (%lld lines): read  %.2f s, (I10,F12.4) read_formatted %.2f s (%.2f)\n", nt,
              static_cast<long long>(records), tr_ours, tr_fmt, tr_fmt / tr_ours);
  return 0;
}
