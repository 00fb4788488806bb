// The parent-progeny check of the genomic quality control on a real64 store
// of A genotyped animals by M markers: P progeny-parent pairs (P/2 progeny
// with both parents genotyped, 0.2 % typing errors, 2 % missing). The store
// is read from a SNP text file on the largest team, without and with the
// two-bit copy the check counts on (the reading makes it when the check is
// asked for), alternating. Then the SNP and animal passes (`trio` on, option
// 1) on each team on that copy, and on the largest team without it (the
// check packs the reals itself), next to plink1.9 --mendel summaries-only on
// the same genotypes as .bed, alternating round by round; then the parent
// search for C progeny given a wrong sire (option 2, and option 1 on the
// same pedigree). Best of R rounds.
// Usage: bench_parentage DIR [--animals A] [--pairs P] [--markers M]
//        [--threads "1 8"] [--repeat R] [--conflicts C]
// (The full size is 20000 animals, 15000 pairs, 50000 markers: an 8 GB store.)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_reading.h"
#include "genomic/genotype_store.h"
#include "genomic/parentage_checks.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;
namespace g = orvex::genomic;
using orvex::bench::SplitMix;

namespace {

constexpr int kReport = 0;  // standard error: the check's own lines go to standard output

void line(const std::string& text) { rt::write_line(kReport, text); }

struct Herd {
  int32_t na = 0, ns = 0, progeny = 0;
  std::vector<int32_t> sire, dam;  // by code 1..na at [code-1]
};

// Founders first, then the progeny of random founder pairs; code k is
// genotyped position k. Marker frequencies over 0.05..0.95.
Herd make_herd(int32_t na, int32_t pairs, int32_t ns) {
  Herd h;
  h.na = na;
  h.ns = ns;
  h.progeny = std::min(pairs / 2, na / 2);
  const int32_t founders = na - h.progeny;
  h.sire.assign(static_cast<size_t>(na), 0);
  h.dam.assign(static_cast<size_t>(na), 0);
  SplitMix r{7};
  const int32_t sires = std::max(1, founders / 20);
  for (int32_t k = founders + 1; k <= na; ++k) {
    h.sire[static_cast<size_t>(k - 1)] = 1 + static_cast<int32_t>(r.next() % static_cast<uint64_t>(sires));
    h.dam[static_cast<size_t>(k - 1)] =
        sires + 1 + static_cast<int32_t>(r.next() % static_cast<uint64_t>(std::max(1, founders - sires)));
  }
  g::GenotypeStore& gs = g::genomic_genotype_store();
  gs.n_genotyped = na;
  gs.n_snp = ns;
  gs.GenId.resize(static_cast<size_t>(na));
  gs.GenFlag.assign(static_cast<size_t>(na), 0);
  for (int32_t k = 0; k < na; ++k) gs.GenId[static_cast<size_t>(k)] = k + 1;
  gs.genotypes_t.clear();
  gs.genotypes.resize(static_cast<size_t>(na) * static_cast<size_t>(ns));
#pragma omp parallel for schedule(static)
  for (int32_t i = 0; i < ns; ++i) {
    SplitMix s{static_cast<uint64_t>(i) * 7919u + 1u};
    const double p = 0.05 + 0.9 * static_cast<double>(s.next() >> 11) * 0x1.0p-53;
    const auto pi = static_cast<uint64_t>(p * 4294967296.0);
    double* col = gs.genotypes.data() + static_cast<size_t>(i) * static_cast<size_t>(na);
    // True genotypes first (missing and errors after), so progeny follow their parents.
    for (int32_t k = 0; k < na; ++k) {
      const uint64_t w = s.next();
      const int32_t sk = h.sire[static_cast<size_t>(k)];
      if (sk == 0) {
        col[k] = ((w & 0xffffffffu) < pi ? 1 : 0) + ((w >> 32) < pi ? 1 : 0);
      } else {
        auto gamete = [&](double x, uint64_t bit) { return x == 1.0 ? static_cast<double>(bit & 1) : x / 2; };
        col[k] = gamete(col[sk - 1], w) + gamete(col[h.dam[static_cast<size_t>(k)] - 1], w >> 1);
      }
    }
    for (int32_t k = 0; k < na; ++k) {
      const uint64_t w = s.next();
      if ((w & 1023) < 20) col[k] = 5;
      else if (((w >> 10) & 1023) < 2) col[k] = static_cast<double>((w >> 20) % 3);
    }
  }
  g::genomic_options_state().transpose_markers = false;
  return h;
}

void set_pedigree(const Herd& h) {
  g::GenomicPedigree& p = g::genomic_pedigree();
  p.ped = rt::Matrix<int32_t>(h.na, 4);
  for (int32_t k = 1; k <= h.na; ++k) {
    p.ped(k - 1, 0) = k;
    p.ped(k - 1, 1) = h.sire[static_cast<size_t>(k - 1)];
    p.ped(k - 1, 2) = h.dam[static_cast<size_t>(k - 1)];
    p.ped(k - 1, 3) = k;
  }
  p.maxcode = h.na;
}

// The store as g.bed/.bim and a .fam with the parents and sexes.
void write_plink(const Herd& h) {
  const g::GenotypeMatrixView v = g::genomic_genotype_view();
  orvex::bench::write_plink_set("g", h.na, h.ns, [&](int32_t i, int32_t k) { return v(i, k); });
  std::string fam;
  std::vector<uint8_t> is_sire(static_cast<size_t>(h.na) + 1, 0);
  for (const int32_t s : h.sire) is_sire[static_cast<size_t>(s)] = 1;
  for (int32_t k = 1; k <= h.na; ++k)
    fam += "f a" + std::to_string(k) + " " + (h.sire[static_cast<size_t>(k - 1)] ? "a" : "") +
           std::to_string(h.sire[static_cast<size_t>(k - 1)]) + " " +
           (h.dam[static_cast<size_t>(k - 1)] ? "a" : "") + std::to_string(h.dam[static_cast<size_t>(k - 1)]) +
           " " + (is_sire[static_cast<size_t>(k)] ? "1" : "2") + " -9\n";
  FILE* f = std::fopen("g.fam", "w");
  std::fputs(fam.c_str(), f);
  std::fclose(f);
}

// The store as the SNP text file g.snp: ten characters of identifier, then
// one digit a marker.
void write_snp_text(const Herd& h) {
  const int64_t record = 10 + static_cast<int64_t>(h.ns) + 1;
  const int fd = ::open("g.snp", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, record * h.na) != 0) {
    line("cannot write g.snp");
    std::exit(1);
  }
  const double* g = g::genomic_genotype_store().genotypes.data();
  constexpr int64_t kBlock = 256;
  const int64_t nb = (h.na + kBlock - 1) / kBlock;
  bool failed = false;
#pragma omp parallel for schedule(dynamic, 1) reduction(|| : failed)
  for (int64_t b = 0; b < nb; ++b) {
    const int64_t k0 = b * kBlock, k1 = std::min<int64_t>(h.na, k0 + kBlock);
    std::string text(static_cast<size_t>((k1 - k0) * record), ' ');
    for (int64_t k = k0; k < k1; ++k) {
      const std::string id = "A" + std::to_string(k + 1);
      std::copy(id.begin(), id.end(), text.begin() + (k - k0) * record);
      text[static_cast<size_t>((k - k0 + 1) * record - 1)] = '\n';
    }
    for (int64_t i = 0; i < h.ns; ++i) {
      const double* col = g + i * h.na;
      for (int64_t k = k0; k < k1; ++k)
        text[static_cast<size_t>((k - k0) * record + 10 + i)] = static_cast<char>('0' + static_cast<int>(col[k]));
    }
    failed = failed || ::pwrite(fd, text.data(), text.size(), k0 * record) != static_cast<ssize_t>(text.size());
  }
  ::close(fd);
  if (failed) {
    line("cannot write g.snp");
    std::exit(1);
  }
}

constexpr int kSnpUnit = 5557;

// A new store read from g.snp (the old one released first); with the check
// asked for, the reading packs the copy as well.
double timed_read(int32_t na, int32_t verify, int team) {
  g::GenotypeStore& gs = g::genomic_genotype_store();
  rt::ZeroedVector<double>().swap(gs.genotypes);
  rt::ZeroedVector<double>().swap(gs.genotypes_t);
  g::genotypes_changed();
  g::GenomicOptions& o = g::genomic_options_state();
  o.snp_file = "g.snp";
  o.transpose_markers = false;
  o.verify_parentage = verify;
  gs.n_genotyped = na;
  rt::close_unit(kSnpUnit);
  rt::open_unit(kSnpUnit, rt::OpenOptions::old_for_reading("g.snp"));
  int32_t n = 0, column = 0, width = 0;
  g::SnpReadLayouts layouts;
  const double s =
      orvex::bench::quietly([&] { g::read_genotypes_to_real(kSnpUnit, n, column, width, layouts, team); });
  rt::close_unit(kSnpUnit);
  return s;
}

std::string slurp(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

double run_check(int32_t verify, int32_t ns, int team) {
  std::vector<int8_t> flags(static_cast<size_t>(ns), 0);
  return orvex::bench::quietly([&] { g::check_parent_progeny_conflicts(verify, flags, team); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    line(
        "usage: bench_parentage DIR [--animals A] [--pairs P] [--markers M] [--threads \"1 8\"] [--repeat R] "
        "[--conflicts C]");
    return 1;
  }
  const std::string dir = argv[1];
  int32_t na = 20000, pairs = 15000, ns = 50000, repeat = 3, conflicts = 100;
  std::vector<int> teams{1, 8};
  for (int a = 2; a + 1 < argc; a += 2) {
    const std::string k = argv[a], val = argv[a + 1];
    if (k == "--animals") na = std::stoi(val);
    else if (k == "--pairs") pairs = std::stoi(val);
    else if (k == "--markers") ns = std::stoi(val);
    else if (k == "--repeat") repeat = std::stoi(val);
    else if (k == "--conflicts") conflicts = std::stoi(val);
    else if (k == "--threads") teams = orvex::bench::team_list(val);
  }
  orvex::bench::work_in(dir);
  g::reset_genomic_states();
  const Herd h = make_herd(na, pairs, ns);
  set_pedigree(h);
  write_plink(h);
  write_snp_text(h);
  g::GenomicOptions& o = g::genomic_options_state();
  o.trio = true;
  const double gb = static_cast<double>(na) * static_cast<double>(ns) * 8.0 / 1e9;
  line(rt::fmt("(a,i0,a,i0,a,i0,a,i0,a,f0.2,a)", "parent-progeny check: ", na, " animals, ", h.progeny,
               " progeny with both parents (", 2 * h.progeny, " pairs), ", ns, " markers, store ", gb,
               " GB (machine shared)"));

  // The reading without and with the copy; the last one keeps it.
  const int big = *std::max_element(teams.begin(), teams.end());
  double read_plain = 1e30, read_packed = 1e30;
  for (int r = 0; r < repeat; ++r) {
    read_plain = std::min(read_plain, timed_read(na, 0, big));
    read_packed = std::min(read_packed, timed_read(na, 1, big));
  }
  if (g::packed_copy() == nullptr) {
    line("the reading made no packed copy");
    return 1;
  }
  line(rt::fmt("(a,i2,a,f8.3,a,f8.3,a,f7.3,a,f6.1,a)", "threads ", big, ": reading ", read_plain,
               " s, reading with the packed copy ", read_packed, " s (+", read_packed - read_plain, " s, +",
               100.0 * (read_packed - read_plain) / read_plain, " %)"));

  // The copy set aside makes the check pack the reals itself.
  g::GenotypeStore& gs = g::genomic_genotype_store();
  g::ParentagePack aside;
  std::vector<double> ours(teams.size(), 1e30);
  double reals = 1e30, peer = 1e30;
  for (int r = 0; r < repeat; ++r) {
    for (size_t t = 0; t < teams.size(); ++t) ours[t] = std::min(ours[t], run_check(1, ns, teams[t]));
    std::swap(aside, gs.packed);
    reals = std::min(reals, run_check(1, ns, big));
    std::swap(aside, gs.packed);
    const double p = orvex::bench::timed_peer_run(
        {"/usr/bin/plink1.9", "--bfile", "g", "--mendel", "summaries-only", "--threads", "1", "--out", "pl"});
    if (p >= 0) peer = std::min(peer, p);
  }
  for (size_t t = 0; t < teams.size(); ++t)
    line(rt::fmt("(a,i2,a,f8.3,a,f8.3,a,f7.2)", "threads ", teams[t], ": SNP and animal passes on the copy ",
                 ours[t], " s; plink1.9 --mendel summaries-only ", peer, " s; plink / ours ", peer / ours[t]));
  line(rt::fmt("(a,i2,a,f8.3,a,f7.2)", "threads ", big, ": the same packing the reals in the check ", reals,
               " s; plink / ours ", peer / reals));
  // The report of the last round on the reals against one on the copy.
  const std::string on_reals = slurp("Gen_conflicts");
  run_check(1, ns, big);
  line(std::string("\"Gen_conflicts\" on the copy and on the reals: ") +
       (slurp("Gen_conflicts") == on_reals && !on_reals.empty() ? "identical" : "DIFFERENT"));

  // Wrong sires for the first C progeny: another founder sire.
  g::GenomicPedigree& p = g::genomic_pedigree();
  const int32_t first = na - h.progeny + 1;
  int32_t wrong = 0;
  for (int32_t k = first; k <= na && wrong < conflicts; ++k, ++wrong) p.ped(k - 1, 1) = 1 + p.ped(k - 1, 1) % 20;
  for (const int t : teams) {
    double v1 = 1e30, v2 = 1e30;
    for (int r = 0; r < repeat; ++r) {
      g::genomic_genotype_store().GenFlag.assign(static_cast<size_t>(na), 0);
      v1 = std::min(v1, run_check(1, ns, t));
      v2 = std::min(v2, run_check(2, ns, t));
    }
    line(rt::fmt("(a,i2,a,i0,a,f8.3,a,f8.3,a)", "threads ", t, ": option 2 with ", wrong, " wrong sires ", v2,
                 " s (option 1 ", v1, " s)"));
  }
  return 0;
}
