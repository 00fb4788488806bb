// Timed driver: A22 of the youngest genotyped animals by COMPUTE_DENSE_A22_EX
// next to COMPUTE_DENSE_A22_STANDARD on the same animals (the same kernel), at
// 1, 2 and 8 threads, alternating; then the APY blocks to units: the one-file
// routine plus make_block_file, and the multi-file routine, at 1 and 8
// threads, with the file work (cut, join) next to `dd bs=4M` over a file of the
// same size as Apy.
// Usage: bench_a22_colleau_blocks [animals] [genotyped] [core] [noncore] [blocks] [width] [layout] [rounds]
// (default 1000000 20000 10000 50000 8 0 0 1; the full sizes need about 3.2 GB for
// A22 and 4 GB of disk for Apy; a width of 1, 2, 4 or 8 fixes the columns of
// a kernel pass, 0 leaves the choice to the kernel; a layout of 0 or 1 gives
// each kernel thread its own work array, 2 one array shared by the team, a
// generation at a time; rounds repeats the dense A22 at 1, 2 and 8 threads).
// With 0 core animals the APY blocks are left out.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/dense_a22_q2.h"
#include "pedigree/colleau_products.h"
#include "runtime/format.h"
#include "runtime/units.h"
#include "singlestep/a22_block_files.h"
#include "singlestep/a22_block_units.h"
#include "singlestep/a22_colleau_blocks.h"

namespace {

using namespace orvex;
namespace rt = orvex::runtime;

// Every timed file step and every dd starts with no dirty pages left to write
// back and the memory freed before it given back to the host: on a guest that
// reports free pages, the next writes pay the host's first touch of every
// page cache page (about 2 s per GB here, against 0.2 s for pages freed a
// moment earlier), so both sides start in that same state. None of them
// flushes at its end (dd without conv=fdatasync): each stops when its bytes are
// in the page cache.
void settle() {
  ::sync();
  ::sleep(8);
}

// Processor seconds of the whole process (every thread, user and system) and
// its page faults so far: what a timed call costs beside its wall time.
struct Usage {
  double cpu = 0.0;
  int64_t faults = 0;
};
Usage usage() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return {sec(r.ru_utime) + sec(r.ru_stime), static_cast<int64_t>(r.ru_minflt + r.ru_majflt)};
}

void line(const char* what, int threads, double seconds, double ratio_label_value, const char* ratio_label) {
  rt::write_fmt(6, "(A,A,I2,A,F9.2,A,F6.2)", what, "  threads ", threads, "  seconds ", seconds, ratio_label,
                ratio_label_value);
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int32_t n22 = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int32_t n_core = argc > 3 ? std::atoi(argv[3]) : 10000;
  const int32_t n_nc = argc > 4 ? std::atoi(argv[4]) : 50000;
  const int32_t m = argc > 5 ? std::atoi(argv[5]) : 8;
  pedigree::colleau_list_state().width = argc > 6 ? std::atoi(argv[6]) : 0;
  pedigree::colleau_list_state().layout = argc > 7 ? std::atoi(argv[7]) : 0;
  const int rounds = argc > 8 ? std::max(std::atoi(argv[8]), 1) : 1;
  rt::write_fmt(6, "(A,I0,A,I0,A,I0,A,I0,A,I0)", "animals ", n, "  genotyped ", n22, "  core ", n_core,
                "  non-core ", n_nc, "  block units ", m);
  bench::SplitMix rng{17};
  const std::vector<int32_t> ped = bench::herd_pedigree(n, rng);
  const std::vector<double> F(static_cast<size_t>(n) + 1, 0.0);
  const rt::MatrixRef<const double> no_gamma(nullptr, 0, 0);

  // Dense A22 of the youngest animals.
  {
    const std::vector<int32_t> list = bench::youngest_codes(n, n22);
    rt::Matrix<double> a22(n22, n22);
    double ex1 = 0.0;
    for (int round = 1; round <= rounds; ++round) {
      for (const int threads : {1, 2, 8}) {
        const double t_std =
            bench::seconds([&] { genomic::COMPUTE_DENSE_A22_STANDARD(n22, list, ped, F, a22.ref(), threads); });
        int32_t status = 1;
        double md = 0.0, mo = 0.0;
        const Usage u0 = usage();
        const double t_ex = bench::seconds([&] {
          singlestep::COMPUTE_DENSE_A22_EX(n22, list, ped, F, 0, no_gamma, a22.ref(), status, &md, &mo, threads, 0);
        });
        const Usage u1 = usage();
        if (threads == 1) ex1 = t_ex;
        line("A22 EX / STANDARD", threads, t_ex, t_ex / t_std, "  ratio ");
        line("A22 EX speed-up   ", threads, t_ex, ex1 / t_ex, "  vs 1 thread ");
        rt::write_fmt(6, "(A,I2,A,F9.2,A,F6.3,A,I0)", "A22 EX cpu        threads ", threads, "  cpu s ",
                      u1.cpu - u0.cpu, "  cpu/(wall*threads) ", (u1.cpu - u0.cpu) / (t_ex * threads), "  faults ",
                      u1.faults - u0.faults);
        rt::flush_unit(6);
      }
    }
    // What every call does on the calling thread alone before its columns:
    // the plan (checks, Mendelian sampling factors, the cut of the pedigree)
    // and the kernel's cut of that table to the listed animals.
    singlestep::A22ColumnPlan plan;
    const double t_plan =
        bench::seconds([&] { singlestep::plan_a22_columns(n22, list, ped, F, 0, no_gamma, plan); });
    pedigree::ColleauSubTable sub;
    const double t_sub = bench::seconds([&] {
      pedigree::colleau_ancestor_table(plan.n, plan.table, plan.mendelian_variance, plan.g, plan.rows, plan.rows,
                                       sub);
    });
    rt::write_fmt(6, "(A,F8.3,A,F8.3,A,I0)", "A22 EX one-thread parts: plan s ", t_plan, "  kernel's cut s ", t_sub,
                  "  animals in the cut ", plan.n);
  }

  if (n_core == 0) return 0;
  // APY blocks to units: n_core + n_nc genotyped, the youngest.
  const int32_t ng = n_core + n_nc;
  std::vector<int32_t> gen(static_cast<size_t>(ng)), order(static_cast<size_t>(ng));
  std::iota(gen.begin(), gen.end(), n - ng + 1);
  std::iota(order.begin(), order.end(), 1);
  const std::string dir = "bench_a22_blocks_" + std::to_string(static_cast<long>(getpid()));
  std::filesystem::create_directory(dir);
  std::filesystem::current_path(dir);
  for (const int threads : {1, 8}) {
    int32_t pp = 0, yy = 0, status = 1;
    std::vector<int32_t> units(static_cast<size_t>(m) + 2);
    singlestep::open_block_units(pp, yy, units, true, true);
    const std::span<int32_t> blocks(units.data(), static_cast<size_t>(m));
    const int32_t py = units[static_cast<size_t>(m)], joined = units[static_cast<size_t>(m) + 1];
    settle();
    const double t_one = bench::seconds([&] {
      singlestep::COMPUTE_APYBLOCK_A22_ONEPYFILE_EX(ng, n_core, order, gen, ped, F, 0, no_gamma, pp, py, yy, status,
                                                    nullptr, nullptr, threads, 0);
      rt::flush_unit(py);
    });
    const std::string py_file = singlestep::block_unit_file_name(py);
    const std::string joined_file = singlestep::block_unit_file_name(joined);
    const int64_t bytes = rt::unit_file_size(py) - int64_t{8} * n_core;
    const std::string count = "count=" + std::to_string((bytes + (4 << 20) - 1) / (4 << 20));
    // A file no step reads again is emptied at once: on 24 GB the page cache
    // must hold every file a step reads, or the reads go to the disk.
    auto empty = [](int32_t u) {
      rt::rewind_unit(u);
      rt::endfile_unit(u);
    };
    settle();
    const double t_cut = bench::seconds([&] {
      singlestep::make_block_file(n_core, n_nc, py, blocks);
      for (const int32_t u : blocks) rt::flush_unit(u);
    });
    // dd over files of Apy's size in the same folder: a read of the cut's
    // input, a write from /dev/zero, a copy of the joined file.
    settle();
    const double t_dd_read =
        bench::timed_peer_run({"/usr/bin/dd", "if=" + py_file, "of=/dev/null", "bs=4M", "status=none"});
    empty(py);
    settle();
    const double t_join = bench::seconds([&] {
      singlestep::concatenate_block_files(n_core, blocks, joined, false);
      rt::flush_unit(joined);
    });
    for (const int32_t u : blocks) empty(u);
    settle();
    const double t_dd_write =
        bench::timed_peer_run({"/usr/bin/dd", "if=/dev/zero", "of=dd_zero.bin", "bs=4M", count, "status=none"});
    std::filesystem::remove("dd_zero.bin");
    settle();
    const double t_dd =
        bench::timed_peer_run({"/usr/bin/dd", "if=" + joined_file, "of=dd_copy.bin", "bs=4M", "status=none"});
    std::filesystem::remove("dd_copy.bin");
    empty(joined);
    settle();
    const double t_multi = bench::seconds([&] {
      singlestep::COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(ng, n_core, order, gen, ped, F, 0, no_gamma, pp, blocks, yy,
                                                      status, nullptr, nullptr, threads, 0);
      for (const int32_t u : blocks) rt::flush_unit(u);
    });
    line("one-file         ", threads, t_one, t_multi / t_one, "  multi/one ");
    line("multi-file       ", threads, t_multi, 0.0, "");
    const double mb = static_cast<double>(bytes) / 1048576.0;
    rt::write_fmt(6, "(A,F9.1,A,F8.2,A,F8.2,A,F8.2,A,F8.2,A,F8.2)", "Apy MB ", mb, "  cut MB/s ", m * mb / t_cut,
                  "  join MB/s ", mb / t_join, "  dd copy MB/s ", mb / t_dd, "  dd write MB/s ", mb / t_dd_write,
                  "  dd read MB/s ", mb / t_dd_read);
    // The same bytes moved by dd: the cut reads its input once per block unit
    // and writes it once, the join reads and writes it once.
    const double dd_cut = m * t_dd_read + t_dd_write, dd_join = t_dd_read + t_dd_write;
    rt::write_fmt(6, "(A,F8.2,A,F8.2,A,F6.2)", "cut  seconds ", t_cut, "  dd m reads + write ", dd_cut,
                  "  share of dd ", dd_cut / t_cut);
    rt::write_fmt(6, "(A,F8.2,A,F8.2,A,F6.2,A,F8.2,A,F6.2)", "join seconds ", t_join, "  dd read + write ", dd_join,
                  "  share of dd ", dd_join / t_join, "  dd copy ", t_dd, "  share of copy ", t_dd / t_join);
    rt::flush_unit(6);
    singlestep::close_block_units(pp, yy, units, true);
  }
  std::filesystem::current_path("..");
  std::filesystem::remove_all(dir);
  return 0;
}
