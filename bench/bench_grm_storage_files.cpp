// Packed-triangle matrix files and the T factor's dense file against plain
// transfers of the same records, in one run: the i j li lj value triplets of
// a dense_symm (text and binary, written by print_relmat_dense_symm, read by
// read_gma22_dense_symm) against the run-time layer's formatted writes and
// reads of the same "(4i10,f20.12)" records and against plain write_record /
// read_record_parts loops over the same 24-byte records; the dense T file
// (read_dense_full_binary_r8) against one plain record read of the same
// bytes. Every pair runs twice, alternating, and the better time counts.
// Goals: text at 0.9 of the formatted records, binary at 0.8 of the plain
// record loops, the T read at 0.7 of the plain record.
// Usage: bench_grm_storage_files [triangle order (default 5000)] [T rows (default 2000)]
//                                [T columns (default 20000)] [folder (default .)]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_files.h"
#include "genomic/relmat_storage_files.h"
#include "genomic/t_matrix_readers.h"
#include "runtime/format.h"
#include "runtime/units.h"
#include "sparse/storage_types.h"

using namespace orvex;

namespace {

constexpr int kPlainUnit = 77;

void open_plain(const std::string& file, bool binary, bool fresh) {
  runtime::OpenOptions o;
  o.file = file;
  o.status = fresh ? runtime::OpenStatus::replace : runtime::OpenStatus::old;
  if (binary) o.form = runtime::OpenForm::unformatted;
  runtime::open_unit(kPlainUnit, o);
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int32_t t_rows = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int32_t t_cols = argc > 3 ? std::atoi(argv[3]) : 20000;
  const std::string folder = argc > 4 ? argv[4] : ".";

  // Genotyped animals 1..n carry the codes n..1.
  genomic::GenotypeStore& gs = genomic::genomic_genotype_store();
  gs.n_genotyped = n;
  gs.GenId.resize(static_cast<size_t>(n));
  for (int32_t i = 1; i <= n; ++i) gs.GenId[static_cast<size_t>(i - 1)] = n + 1 - i;
  sparse::dense_symm s;
  sparse::init_dense_symm(s, n);
  bench::SplitMix rng{93};
  for (double& v : s.a) v = static_cast<double>(rng.next() >> 11) * 0x1p-53 * 2.0 - 0.5;
  const int64_t records = static_cast<int64_t>(s.a.size());
  const std::string text = folder + "/bench_relmat_triplets.txt";
  const std::string bin = folder + "/bench_relmat_triplets.bin";
  const std::string plain = folder + "/bench_relmat_plain.bin";

  double tw = 1e30, tw_ref = 1e30, tr = 1e30, tr_ref = 1e30;
  double bw = 1e30, bw_ref = 1e30, br = 1e30, br_ref = 1e30;
  volatile double sink = 0;
  const runtime::Format& f = runtime::cached_format("(4i10,f20.12)");
  for (int round = 0; round < 2; ++round) {
    auto text_write = [&] {
      std::remove(text.c_str());
      tw = std::min(tw, bench::quietly([&] { genomic::print_relmat_dense_symm(s, text, "internal"); }));
    };
    // The same records formatted by the run-time layer into memory.
    auto text_write_ref = [&] {
      tw_ref = std::min(tw_ref, bench::seconds([&] {
                          std::string buf;
                          std::vector<runtime::OutItem> items(5);
                          int64_t p = 0;
                          for (int32_t i = 1; i <= n; ++i)
                            for (int32_t j = i; j <= n; ++j, ++p) {
                              items[0] = runtime::out_item(i);
                              items[1] = runtime::out_item(j);
                              items[2] = runtime::out_item(n + 1 - i);
                              items[3] = runtime::out_item(n + 1 - j);
                              items[4] = runtime::out_item(s.a[static_cast<size_t>(p)]);
                              runtime::format_append(buf, f, items);
                              buf.push_back('\n');
                              if (buf.size() > (1 << 20) - 128) buf.clear();
                            }
                          sink = sink + static_cast<double>(buf.size());
                        }));
    };
    auto binary_write = [&] {
      std::remove(bin.c_str());
      bw = std::min(bw, bench::quietly([&] { genomic::print_relmat_dense_symm(s, bin, "internal", true); }));
    };
    auto binary_write_ref = [&] {
      std::remove(plain.c_str());
      bw_ref =
          std::min(bw_ref, bench::seconds([&] {
                     open_plain(plain, true, true);
                     int64_t p = 0;
                     for (int32_t i = 1; i <= n; ++i)
                       for (int32_t j = i; j <= n; ++j, ++p) {
                         const int32_t li = n + 1 - i, lj = n + 1 - j;
                         runtime::write_record(
                             kPlainUnit, {{&i, 4}, {&j, 4}, {&li, 4}, {&lj, 4}, {&s.a[static_cast<size_t>(p)], 8}});
                       }
                     runtime::close_unit(kPlainUnit);
                   }));
    };
    if (round == 0) {
      text_write();
      text_write_ref();
      binary_write();
      binary_write_ref();
    } else {
      binary_write_ref();
      binary_write();
      text_write_ref();
      text_write();
    }
    sparse::dense_symm back;
    auto text_read = [&] {
      tr = std::min(tr, bench::quietly([&] { genomic::read_gma22_dense_symm(back, text); }));
    };
    // The same records read by the run-time layer's formatted reader.
    auto text_read_ref = [&] {
      tr_ref = std::min(tr_ref, bench::seconds([&] {
                          std::vector<std::string> recs;
                          for (int32_t k = 1; k <= 1000; ++k)
                            recs.push_back(runtime::fmt("(4i10,f20.12)", k, k + 3, n - k, n - k - 3,
                                                        static_cast<double>(k) * 0.00137 - 0.5));
                          int32_t i = 0, j = 0, li = 0, lj = 0;
                          double x = 0;
                          const std::vector<runtime::InRef> refs = runtime::in_refs(i, j, li, lj, x);
                          for (int64_t k = 0; k < records; ++k) {
                            runtime::read_formatted(recs[static_cast<size_t>(k % 1000)], f, refs);
                            sink = sink + x + i;
                          }
                        }));
    };
    auto binary_read = [&] {
      br = std::min(br, bench::quietly([&] { genomic::read_gma22_dense_symm(back, bin, true); }));
    };
    auto binary_read_ref = [&] {
      br_ref = std::min(
          br_ref, bench::seconds([&] {
            open_plain(bin, true, false);
            int32_t i = 0, j = 0, li = 0, lj = 0;
            double x = 0;
            while (runtime::read_record_parts(kPlainUnit, {{&i, 4}, {&j, 4}, {&li, 4}, {&lj, 4}, {&x, 8}}) == 0)
              sink = sink + x;
            runtime::close_unit(kPlainUnit);
          }));
    };
    if (round == 0) {
      text_read();
      text_read_ref();
      binary_read();
      binary_read_ref();
    } else {
      binary_read_ref();
      binary_read();
      text_read_ref();
      text_read();
    }
  }
  std::remove(text.c_str());
  std::remove(bin.c_str());
  std::remove(plain.c_str());
  const double mb = static_cast<double>(records) / 1e6;
  std::printf("triangle order %d, %.1f million records (machine shared)\n", n, mb);
  std::printf("  text write   %7.2f s, formatted records %7.2f s: ratio %.2f\n", tw, tw_ref, tw_ref / tw);
  std::printf("  text read    %7.2f s, formatted records %7.2f s: ratio %.2f\n", tr, tr_ref, tr_ref / tr);
  std::printf("  binary write %7.2f s, plain records     %7.2f s: ratio %.2f\n", bw, bw_ref, bw_ref / bw);
  std::printf("  binary read  %7.2f s, plain records     %7.2f s: ratio %.2f\n", br, br_ref, br_ref / br);
  sparse::reset_dense_symm(s);

  // The dense T file and one plain record of the same bytes.
  runtime::Matrix<double> t(t_rows, t_cols);
  for (int64_t k = 0; k < t.rows() * t.cols(); ++k) t.data()[k] = static_cast<double>(k % 1000) * 0.001;
  const std::string tfile = folder + "/bench_t_dense.bin";
  gs.n_genotyped = t_cols;
  genomic::GrmWriteOptions full;
  full.mode = "full";
  full.binary = true;
  full.tag = "TMATRIX   ";
  bench::quietly([&] { genomic::print_relmat_r8(t, tfile, full); });
  const size_t bytes = static_cast<size_t>(t.rows() * t.cols()) * sizeof(double);
  t = runtime::Matrix<double>();
  double t_ours = 1e30, t_ref = 1e30;
  for (int round = 0; round < 2; ++round) {
    auto ours = [&] {
      runtime::Matrix<double> r;
      t_ours = std::min(
          t_ours, bench::quietly([&] { genomic::read_dense_full_binary_r8(r, tfile, t_cols, "TMATRIX   "); }));
      sink = sink + r(0, 0);
    };
    // A fresh buffer of the same size, as the reader allocates T.
    auto ref = [&] {
      std::vector<double> r;
      t_ref = std::min(t_ref, bench::seconds([&] {
                         r.assign(bytes / sizeof(double), 0.0);
                         open_plain(tfile, true, false);
                         std::vector<char> head;
                         runtime::read_record(kPlainUnit, head);
                         runtime::read_record_parts(kPlainUnit, {{r.data(), bytes}});
                         runtime::close_unit(kPlainUnit);
                       }));
      sink = sink + r[0];
    };
    if (round == 0) {
      ours();
      ref();
    } else {
      ref();
      ours();
    }
  }
  std::remove(tfile.c_str());
  std::printf("T %d x %d (%.2f GB): read %.2f s, one plain record %.2f s: ratio %.2f\n", t_rows, t_cols,
              static_cast<double>(bytes) / 1e9, t_ours, t_ref, t_ref / t_ours);
  return 0;
}
