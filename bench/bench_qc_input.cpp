// The three input steps of a quality-control run (quick checks, file checks,
// genotype read) on a folder made by tools/orvex_simulate, on 1, 2 and 8
// threads, side by side with the page-cache limit: threads reading byte
// ranges of the same file into a buffer and counting its line ends. With
// --plink, the whole default run (the program, as a separate process) against
// plink1.9's --freq --missing --hardy --mendel on the .bed of the same data,
// written from the store this benchmark read.
// --marker NAME times another marker file of DIR instead of genotypes.txt
// (a gzip or bgzip copy, say); the parallel read is then of its bytes.
// --earlier-steps also times the three steps without the one-shape passes
// (the count, the check and the read each reading the file), interleaved.
// Usage: bench_qc_input DIR [--threads "1 2 8"] [--repeat R] [--marker NAME] [--plink] [--orvex PATH]
//        [--earlier-steps]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_page_cache_read.h"
#include "bench_util.h"
#include "genotypes/plink_bed.h"
#include "qc/qc_marker_check.h"
#include "qc/qc_parameters.h"
#include "qc/qc_steps.h"
#include "runtime/threads.h"
#include "runtime/units.h"

extern char** environ;

namespace rt = orvex::runtime;
using namespace orvex::qc;

namespace {

using orvex::bench::parallel_read;
using orvex::bench::seconds_since;

struct StepTimes {
  double quick = 0, check = 0, read = 0;
  double total() const { return quick + check + read; }
};

StepTimes input_steps(const std::string& file, int threads, QC_PARAMETERS& p) {
  p = QC_PARAMETERS{};
  p.screen = 0;
  p.log_unit = -1;
  p.lsnpfile = true;
  p.snpfile = file;
  p.num_threads = threads;
  rt::set_run_threads(threads);  // as a run sets it from --num-threads
  StepTimes t;
  auto t0 = std::chrono::steady_clock::now();
  qc_quick_checks(p);
  t.quick = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  qc_genomic_checks(p);
  t.check = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  qc_genomic_read(p);
  t.read = seconds_since(t0);
  return t;
}

// Runs a program (no shell) in `dir` with output to `log`; the wall time, or -1.
double run_timed(const std::vector<std::string>& args, const std::string& dir, const std::string& log) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int e = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double secs = seconds_since(t0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? secs : -secs;
}

// The .bed (SNP-major, from the packed store), .bim and .fam (parents from
// the pedigree) of the data the run read.
bool write_plink_files(const QC_PARAMETERS& p, const std::string& dir, const std::string& prefix) {
  std::vector<std::string> ids(static_cast<size_t>(p.nanimal));
  {
    std::ifstream in(p.snpfile);
    std::string line;
    for (auto& id : ids) {
      std::getline(in, line);
      id = line.substr(0, line.find(' '));
    }
  }
  std::unordered_map<std::string, std::pair<std::string, std::string>> parents;
  std::unordered_map<std::string, int> sex;  // 1 sires, 2 dams (PLINK's --mendel needs the parents' sex)
  {
    std::ifstream in(dir + "/pedigree.txt");
    std::string a, s, d;
    while (in >> a >> s >> d) {
      parents[a] = {s, d};
      if (s != "0") sex[s] = 1;
      if (d != "0") sex[d] = 2;
    }
  }
  std::ofstream fam(prefix + ".fam");
  for (const auto& id : ids) {
    const auto it = parents.find(id);
    const std::string s = it == parents.end() ? "0" : it->second.first;
    const std::string d = it == parents.end() ? "0" : it->second.second;
    const auto x = sex.find(id);
    fam << "F " << id << " " << s << " " << d << " " << (x == sex.end() ? 0 : x->second) << " -9\n";
  }
  std::ofstream bim(prefix + ".bim");
  for (int32_t m = 1; m <= p.nmarker; ++m) bim << "1 m" << m << " 0 " << m << " A B\n";
  namespace gt = orvex::genotypes;
  const gt::PackedView<const uint32_t> view(reinterpret_cast<const uint32_t*>(p.genotypes_pack32.data()), p.nword,
                                            p.nanimal);
  return gt::write_plink_bed(p.nmarker, p.nanimal, view, true, prefix + ".bed") == 0;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

void line(const std::string& text) { rt::write_line(rt::kStdoutUnit, text); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    line(
        "usage: bench_qc_input DIR [--threads \"1 2 8\"] [--repeat R] [--marker NAME] [--plink] [--orvex PATH] "
        "[--earlier-steps]");
    return 1;
  }
  const std::string dir = std::filesystem::absolute(argv[1]).string();
  std::vector<int> threads = {1, 2, 8};
  int repeat = 2;
  bool plink = false;
  bool earlier = false;
  std::string marker = "genotypes.txt";
  std::string orvex =
      std::filesystem::absolute(std::filesystem::path(argv[0]).parent_path() / "../app/orvex").string();
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) {
      threads.clear();
      std::istringstream in(argv[++i]);
      for (int t; in >> t;) threads.push_back(t);
    } else if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--marker" && i + 1 < argc) {
      marker = argv[++i];
    } else if (a == "--plink") {
      plink = true;
    } else if (a == "--earlier-steps") {
      earlier = true;
    } else if (a == "--orvex" && i + 1 < argc) {
      orvex = argv[++i];
    }
  }
  const std::string file = dir + "/" + marker;
  const double bytes = static_cast<double>(std::filesystem::file_size(file));
  line("marker file " + file + ": " + rt::fmt("(F0.1)", bytes / 1e6) + " MB (load average " + load_average() + ")");
  int64_t lines = 0;
  parallel_read(file, 8, lines);  // into the page cache
  line("threads  parallel read   quick   check    read  3 steps   ratio  (best of " + std::to_string(repeat) + ")");
  QC_PARAMETERS p;
  for (int t : threads) {
    double best_read = 1e30;
    StepTimes best;
    best.quick = best.check = best.read = 1e10;
    double best_earlier = 1e30;
    for (int r = 0; r < repeat; ++r) {
      best_read = std::min(best_read, parallel_read(file, t, lines));
      const StepTimes s = input_steps(file, t, p);
      if (s.total() < best.total()) best = s;
      if (earlier) {
        regular_pass_state().enabled = false;
        best_earlier = std::min(best_earlier, input_steps(file, t, p).total());
        reset_regular_pass_state();
      }
    }
    line(rt::fmt("(I7,F15.3,4F8.3,F8.2)", t, best_read, best.quick, best.check, best.read, best.total(),
                 best.total() / best_read));
    if (earlier) {
      line(rt::fmt("(A,F8.3,A,F6.2)", "        without the one-shape passes: ", best_earlier,
                   " s; with them / without ", best.total() / best_earlier));
    }
  }
  if (!plink) return 0;
  const std::string prefix = dir + "/plink_data";
  if (!std::filesystem::exists(prefix + ".bed") && !write_plink_files(p, dir, prefix)) {
    line("cannot write the PLINK files");
    return 1;
  }
  p = QC_PARAMETERS{};
  line("threads  orvex default run  plink1.9 --freq --missing --hardy --mendel   ratio");
  const std::string run_dir = dir + "/bench_run";
  std::filesystem::create_directories(run_dir);
  for (int t : threads) {
    double best_orvex = 1e30;
    double best_plink = 1e30;
    for (int r = 0; r < repeat; ++r) {
      const double o = run_timed(
          {orvex, "--snpfile", file, "--pedfile", dir + "/pedigree.txt", "--num-threads", std::to_string(t)},
          run_dir, run_dir + "/orvex.screen");
      const double k = run_timed({"plink1.9", "--bfile", prefix, "--freq", "--missing", "--hardy", "--mendel",
                                  "--allow-no-sex", "--threads", std::to_string(t), "--out", run_dir + "/plink"},
                                 run_dir, run_dir + "/plink.screen");
      if (o < 0 || k < 0) line("  (a run failed: see " + run_dir + ")");
      best_orvex = std::min(best_orvex, std::abs(o));
      best_plink = std::min(best_plink, std::abs(k));
    }
    line(rt::fmt("(I7,F19.3,F44.3,F8.2)", t, best_orvex, best_plink, best_orvex / best_plink));
  }
  return 0;
}
