// Speed of the genotype exports (PLINK, CERVUS, space-delimited, GENSEL,
// hsphase) from a whole-number store of A animals by M markers (2 % missing),
// read from its reals and from the two-bit copy the reading makes of it,
// against writing the same number of bytes in 1 MB blocks through the same
// unit layer (the disk's rate as the program sees it; the exports aim at half
// of it or more). Each round runs the reals case, the copy case and the
// plain write of each export in turn, each file deleted before the next
// step; the best of R rounds is kept.
// Usage: bench_genomic_exports DIR [--animals A] [--markers M] [--repeat R] [--threads T] [--transposed]
//        [--only NAME]
// (The full size is 10000 by 50000: a 4 GB store, files of up to 2 GB.)
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/genomic_exports.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/parentage_checks.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace rt = orvex::runtime;
namespace g = orvex::genomic;
using orvex::bench::SplitMix;

namespace {

constexpr int kReport = 0;  // standard error: the exports' own lines go to standard output

// Codes 0, 1, 2 with 2 % missing; animals 1..A without parents.
void exports_store(int32_t na, int32_t ns, bool transposed) {
  g::GenotypeStore& gs = g::genomic_genotype_store();
  gs.n_genotyped = na;
  gs.n_snp = ns;
  gs.GenId.resize(static_cast<size_t>(na));
  gs.GenFlag.assign(static_cast<size_t>(na), 0);
  auto& v = transposed ? gs.genotypes_t : gs.genotypes;
  v.resize(static_cast<size_t>(na) * static_cast<size_t>(ns));
  SplitMix r{2027};
  for (double& x : v) {
    const uint64_t w = r.next();
    x = (w & 1023) < 20 ? 5.0 : static_cast<double>((w >> 10) % 3);
  }
  g::GenomicPedigree& p = g::genomic_pedigree();
  p.ped = rt::Matrix<int32_t>(na, 4);
  for (int32_t k = 1; k <= na; ++k) {
    gs.GenId[static_cast<size_t>(k - 1)] = k;
    p.ped(k - 1, 0) = k;
    p.ped(k - 1, 3) = k;
  }
  p.maxcode = na;
  g::genomic_setup_state().allele_freq.assign(static_cast<size_t>(ns), 0.5);
  g::genomic_options_state().transpose_markers = transposed;
}

int64_t bytes_of(const std::vector<std::string>& files) {
  int64_t b = 0;
  for (const auto& f : files) b += static_cast<int64_t>(std::filesystem::file_size(f));
  return b;
}

void remove_all(const std::vector<std::string>& files) {
  for (const auto& f : files) std::filesystem::remove(f);
}

// The two-bit copy as the reading leaves it.
g::ParentagePack packed_copy_of_store(int team) {
  const g::GenotypeMatrixView v = g::genomic_genotype_view();
  const std::vector<uint8_t> all(static_cast<size_t>(v.n_anim()), 1);
  return g::pack_parentage_genotypes(v, all, team);
}

// The same number of bytes as 1 MB lines through a complete-or-nothing file.
double plain_write(int64_t bytes) {
  const std::string block(size_t{1} << 20, '1');
  return orvex::bench::seconds([&] {
    rt::WholeFile out;
    if (out.open("plain.out") != 0) return;
    for (int64_t left = bytes; left > 0; left -= static_cast<int64_t>(block.size()) + 1)
      out.note(rt::write_line(out.unit(), std::string_view(block).substr(
                                              0, static_cast<size_t>(std::min<int64_t>(left, block.size())))));
    out.commit();
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    rt::write_line(kReport,
                   "Usage: bench_genomic_exports DIR [--animals A] [--markers M] [--repeat R] [--threads T] "
                   "[--transposed] [--only NAME]");
    return 1;
  }
  int32_t na = 10000, ns = 50000, repeat = 3, threads = 1;
  bool transposed = false;
  std::string only;  // one export by name, else all
  for (int a = 2; a < argc; ++a) {
    const std::string w = argv[a];
    if (w == "--animals" && a + 1 < argc) na = std::atoi(argv[++a]);
    else if (w == "--markers" && a + 1 < argc) ns = std::atoi(argv[++a]);
    else if (w == "--repeat" && a + 1 < argc) repeat = std::max(1, std::atoi(argv[++a]));
    else if (w == "--threads" && a + 1 < argc) threads = std::max(1, std::atoi(argv[++a]));
    else if (w == "--transposed") transposed = true;
    else if (w == "--only" && a + 1 < argc) only = argv[++a];
  }
  orvex::bench::work_in(argv[1]);
  rt::TeamScope scope;
  scope.set(threads);
  exports_store(na, ns, transposed);
  const g::ParentagePack copy = packed_copy_of_store(threads);
  const std::vector<int8_t> flags(static_cast<size_t>(ns), 0);
  rt::write_line(kReport, rt::fmt("(A,I0,A,I0,A,L1,A,I0,A)", "animals ", na, ", markers ", ns, ", transposed ",
                                  transposed, ", threads ", threads, " (shared machine; best of the rounds)"));
  struct Export {
    const char* name;
    std::function<void()> run;
    std::vector<std::string> files;
  };
  const std::vector<Export> exports{
      {"PLINK", [&] { g::export_plink(1, flags); }, {"toPlink.ped", "toPlink.map"}},
      {"CERVUS", [&] { g::export_cervus(flags); }, {"toCervus.csv"}},
      {"space-delimited", [&] { g::export_snps_space(flags); }, {"snps_sp"}},
      {"GENSEL", [&] { g::export_gensel(flags); }, {"genotypes_2_gensel", "map_2_gensel"}},
      {"hsphase", [&] { g::export_hsphase(flags); }, {"genotypes_2_hsphase"}},
  };
  rt::write_line(kReport, "export            MB        reals s  copy s   blocks s  ratio reals  ratio copy");
  for (const Export& e : exports) {
    if (!only.empty() && only != e.name) continue;
    double best_reals = 1e300, best_copy = 1e300, best_plain = 1e300;
    int64_t bytes = 0, bytes_copy = 0;
    for (int32_t r = 0; r < repeat; ++r) {
      g::genotypes_changed();  // the reals case: no copy
      best_reals = std::min(best_reals, orvex::bench::quietly(e.run));
      bytes = bytes_of(e.files);
      remove_all(e.files);
      g::start_packed_copy() = copy;
      g::adopt_packed_copy();
      if (g::exact_packed_copy() == nullptr) {
        rt::write_line(kReport, "the copy is not exact");
        return 1;
      }
      best_copy = std::min(best_copy, orvex::bench::quietly(e.run));
      bytes_copy = bytes_of(e.files);
      remove_all(e.files);
      best_plain = std::min(best_plain, plain_write(bytes));
      std::filesystem::remove("plain.out");
    }
    if (bytes_copy != bytes) {
      rt::write_line(kReport, "the two cases wrote different sizes");
      return 1;
    }
    const double mb = static_cast<double>(bytes) / 1e6;
    rt::write_line(kReport, rt::fmt("(A,T16,F9.1,3F9.3,2F12.2)", e.name, mb, best_reals, best_copy, best_plain,
                                    best_plain / best_reals, best_plain / best_copy));
  }
  g::reset_genomic_states();
  return 0;
}
