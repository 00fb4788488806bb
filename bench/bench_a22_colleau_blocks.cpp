// Timed driver: A22 of the youngest genotyped animals by COMPUTE_DENSE_A22_EX
// next to COMPUTE_DENSE_A22_STANDARD on the same animals (the same kernel), at
// 1, 2 and 8 threads, alternating; then the APY blocks to units: the one-file
// routine plus make_block_file, and the multi-file routine, at 1 and 8
// threads, with the file work (cut, join) next to `dd bs=4M` over a file of the
// same size as Apy.
// Usage: bench_a22_colleau_blocks [animals] [genotyped] [core] [noncore] [blocks] [width] [layout]
// (default 1000000 20000 10000 50000 8 0 0; the full sizes need about 3.2 GB for
// A22 and 4 GB of disk for Apy; a width of 1, 2, 4 or 8 fixes the columns of
// a kernel pass, 0 leaves the choice to the kernel; a layout of 0 or 1 gives
// each kernel thread its own work array, 2 one array shared by the team, a
// generation at a time). With 0 core animals the APY blocks are left out.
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
  rt::write_fmt(6, "(A,I0,A,I0,A,I0,A,I0,A,I0)", "animals ", n, "  genotyped ", n22, "  core ", n_core,
                "  non-core ", n_nc, "  block units ", m);
  bench::SplitMix rng{17};
  const std::vector<int32_t> ped = bench::herd_pedigree(n, rng);
  const std::vector<double> F(static_cast<size_t>(n) + 1, 0.0);
  const rt::MatrixRef<const double> no_gamma(nullptr, 0, 0);

  // Dense A22 of the youngest animals.
  {
    std::vector<int32_t> list(static_cast<size_t>(n22));
    std::iota(list.begin(), list.end(), n - n22 + 1);
    rt::Matrix<double> a22(n22, n22);
    double ex1 = 0.0;
    for (const int threads : {1, 2, 8}) {
      const double t_std =
          bench::seconds([&] { genomic::COMPUTE_DENSE_A22_STANDARD(n22, list, ped, F, a22.ref(), threads); });
      int32_t status = 1;
      double md = 0.0, mo = 0.0;
      const double t_ex = bench::seconds([&] {
        singlestep::COMPUTE_DENSE_A22_EX(n22, list, ped, F, 0, no_gamma, a22.ref(), status, &md, &mo, threads, 0);
      });
      if (threads == 1) ex1 = t_ex;
      line("A22 EX / STANDARD", threads, t_ex, t_ex / t_std, "  ratio ");
      line("A22 EX speed-up   ", threads, t_ex, ex1 / t_ex, "  vs 1 thread ");
    }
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
    const double t_one = bench::seconds([&] {
      singlestep::COMPUTE_APYBLOCK_A22_ONEPYFILE_EX(ng, n_core, order, gen, ped, F, 0, no_gamma, pp, py, yy, status,
                                                    nullptr, nullptr, threads, 0);
      rt::flush_unit(py);
    });
    const double t_cut = bench::seconds([&] {
      singlestep::make_block_file(n_core, n_nc, py, blocks);
      for (const int32_t u : blocks) rt::flush_unit(u);
    });
    const double t_join = bench::seconds([&] {
      singlestep::concatenate_block_files(n_core, blocks, joined, false);
      rt::flush_unit(joined);
    });
    const double t_multi = bench::seconds([&] {
      singlestep::COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(ng, n_core, order, gen, ped, F, 0, no_gamma, pp, blocks, yy,
                                                      status, nullptr, nullptr, threads, 0);
      for (const int32_t u : blocks) rt::flush_unit(u);
    });
    const std::string apy_file = singlestep::block_unit_file_name(joined);
    const int64_t bytes = rt::unit_file_size(joined);
    const double t_dd =
        bench::timed_peer_run({"/usr/bin/dd", "if=" + apy_file, "of=dd_copy.bin", "bs=4M", "status=none"});
    line("one-file         ", threads, t_one, t_multi / t_one, "  multi/one ");
    line("multi-file       ", threads, t_multi, 0.0, "");
    const double mb = static_cast<double>(bytes) / 1048576.0;
    rt::write_fmt(6, "(A,F9.1,A,F8.2,A,F8.2,A,F8.2)", "Apy MB ", mb, "  cut MB/s ", m * mb / t_cut, "  join MB/s ",
                  mb / t_join, "  dd MB/s ", t_dd > 0 ? mb / t_dd : 0.0);
    singlestep::close_block_units(pp, yy, units, true);
    std::filesystem::remove("dd_copy.bin");
  }
  std::filesystem::current_path("..");
  std::filesystem::remove_all(dir);
  return 0;
}
