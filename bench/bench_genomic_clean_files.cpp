// Speed of the genomic quality control's clean genotype files: a store of
// generated genotypes (both layouts, from the reals and from the two-bit
// copy the reading makes for the parentage check) written as the clean
// genotype and cross-reference files with every SNP kept and with one SNP
// in ten removed, side by side in one run with a plain write of the same bytes in
// large blocks and with the quality-control program's clean marker file of
// the same genotypes, rounds alternating and the fastest of each kept. Rates
// are MB of clean genotype file per second: of the writing thread's processor
// time (user and system) on one thread, where on a shared machine wall time
// mostly measures the waits for a core; of wall time on a team, for every
// side alike.
// Default 10,000 animals x 50,000 SNPs (4 GB of store: pass smaller counts
// on a shared machine), one thread, three rounds.
// Usage: bench_genomic_clean_files [animals snps] [folder] [threads] [rounds]
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "genomic/genomic_clean_files.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/parentage_checks.h"
#include "hashing/hash_table.h"
#include "qc/qc_clean_markers.h"
#include "qc/qc_parameters.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;
namespace g = orvex::genomic;
namespace hs = orvex::hashing;

namespace {

void report(const std::string& what, double bytes, double secs, double plain) {
  rt::write_fmt(rt::kStdoutUnit, "(A,T60,F9.3,A,F10.1,A,F7.2)", what, secs, " s", bytes / 1e6 / secs,
                " MB/s, ratio to plain", plain / secs);
}

// Lines of line_bytes characters and a line end, as many as fill 8 MB.
std::string plain_block(int64_t line_bytes) {
  const int64_t per_block = std::max<int64_t>(1, (int64_t{8} << 20) / (line_bytes + 1));
  std::string block;
  for (int64_t a = 0; a < per_block; ++a) block += std::string(static_cast<size_t>(line_bytes), '1') + "\n";
  return block;
}

// The same bytes as the clean genotype file, in blocks of 8 MB made
// beforehand (plain_block).
void plain_blocks(const std::string& path, int64_t animals, int64_t line_bytes, const std::string& block) {
  rt::OpenOptions o;
  o.file = path;
  o.status = rt::OpenStatus::replace;
  o.form = rt::OpenForm::unformatted;
  o.access = rt::OpenAccess::stream;
  int u = -1;
  if (rt::open_first_free_unit(o, u) != 0) return;
  const int64_t per_block = static_cast<int64_t>(block.size()) / (line_bytes + 1);
  int64_t pos = 1;
  for (int64_t a = 0; a < animals; a += per_block) {
    const int64_t n = std::min(per_block, animals - a);
    const size_t bytes = static_cast<size_t>(n * (line_bytes + 1));
    rt::stream_write(u, block.data(), bytes, pos);
    pos += static_cast<int64_t>(bytes);
  }
  rt::close_unit(u);
}

uint64_t next_random(uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t animals = 10000;
  int64_t snps = 50000;
  std::string folder = std::filesystem::temp_directory_path().string();
  if (argc >= 3) {
    animals = std::atoll(argv[1]);
    snps = std::atoll(argv[2]);
  }
  if (argc >= 4) folder = argv[3];
  const int team = argc >= 5 ? std::max(1, std::atoi(argv[4])) : 1;
  const int rounds = argc >= 6 ? std::max(1, std::atoi(argv[5])) : 3;
  rt::TeamScope scope;
  scope.set(team);
  const std::string base = folder + "/bench_genomic_clean_" + rt::fmt("(I0)", static_cast<int>(::getpid()));
  const std::string snp_file = base + "_geno.txt";
  const std::string xref_file = base + "_xref.txt";
  rt::write_line(rt::kStdoutUnit, "animals " + rt::fmt("(I0)", static_cast<int>(animals)) + ", SNPs " +
                                      rt::fmt("(I0)", static_cast<int>(snps)) + ", folder " + folder +
                                      ", threads " + rt::fmt("(I0)", team) + " (fastest of " +
                                      rt::fmt("(I0)", rounds) + " rounds)");

  // Genotypes 0, 1, 2 and a few missing, animal by animal.
  std::vector<int8_t> codes(static_cast<size_t>(animals * snps));
  uint64_t x = 88172645463325252ull;
  for (auto& c : codes) {
    const uint64_t r = next_random(x) % 64;
    c = static_cast<int8_t>(r == 0 ? 5 : r % 3);
  }
  const int64_t id_width = 12;
  {
    rt::OpenOptions o;
    o.file = snp_file;
    o.status = rt::OpenStatus::replace;
    rt::open_unit(90, o);
    o.file = xref_file;
    rt::open_unit(91, o);
    std::string line;
    for (int64_t a = 0; a < animals; ++a) {
      line = rt::fmt("(A,I6.6)", "ANIMAL", static_cast<int>(a + 1));
      line.resize(static_cast<size_t>(id_width), ' ');
      for (int64_t i = 0; i < snps; ++i)
        line.push_back(static_cast<char>('0' + codes[static_cast<size_t>(a * snps + i)]));
      rt::write_line(90, line);
      rt::write_line(91, rt::fmt("(I0,1X,A,I6.6)", static_cast<int>(a + 1), "ANIMAL", static_cast<int>(a + 1)));
    }
    rt::close_unit(90);
    rt::close_unit(91);
  }

  // The quality-control program's store of the same genotypes.
  orvex::qc::QC_PARAMETERS p;
  p.nanimal = static_cast<int32_t>(animals);
  p.nmarker = static_cast<int32_t>(snps);
  p.nword = static_cast<int32_t>((snps - 1) / 16 + 1);
  p.marker_storage = "pack32";
  p.genotypes_pack32.assign(static_cast<size_t>(p.nword * animals), 0);
  static const uint32_t kPack[6] = {2, 3, 1, 0, 0, 0};
  for (int64_t a = 0; a < animals; ++a)
    for (int64_t i = 0; i < snps; ++i) {
      const uint32_t bits = kPack[codes[static_cast<size_t>(a * snps + i)]];
      auto& w = p.genotypes_pack32[static_cast<size_t>(a * p.nword + i / 16)];
      w = static_cast<int32_t>(static_cast<uint32_t>(w) | bits << (2 * (i % 16)));
    }
  hs::hash_table_init(p.id_table, 3, animals * 2, 4, "mem", false);
  p.id_row.assign(static_cast<size_t>(animals + 1), 0);
  for (int64_t a = 1; a <= animals; ++a) {
    const auto key = hs::pack_string_i4(12, "ANIMAL" + rt::fmt("(I6.6)", static_cast<int>(a)));
    int32_t entry = 0;
    int64_t slot = 0;
    hs::hash_find_or_insert(key, p.id_table, entry, slot);
    p.id_row[static_cast<size_t>(entry)] = slot;
  }
  p.animal_flag.assign(static_cast<size_t>(animals), 0);
  p.clean_snpfile = base + "_qc_clean";
  p.animals_removed_file = base + "_qc_Animals_removed";

  std::vector<int8_t> none(static_cast<size_t>(snps), 0);
  std::vector<int8_t> tenth(static_cast<size_t>(snps), 0);
  std::vector<int32_t> none_qc(static_cast<size_t>(snps), 0);
  std::vector<int32_t> tenth_qc(static_cast<size_t>(snps), 0);
  for (int64_t j = 0; j < snps; j += 10) {
    tenth[static_cast<size_t>(j)] = 2;
    tenth_qc[static_cast<size_t>(j)] = -1;
  }
  const std::vector<int32_t> kept_animals(static_cast<size_t>(animals), 0);
  const int64_t kept = snps - (snps + 9) / 10;
  const double all_bytes = static_cast<double>(animals) * static_cast<double>(id_width + snps + 1);
  const double tenth_bytes = static_cast<double>(animals) * static_cast<double>(id_width + kept + 1);

  auto settle = [&] {
    for (const char* s : {"_geno.txt_clean", "_geno.txt_clean_XrefID", "_geno.txt_SNPs_removed",
                          "_geno.txt_Animals_removed", "_qc_clean", "_qc_Animals_removed", "_plain"})
      std::filesystem::remove(base + s);
    ::sync();
  };
  auto fill_store = [&](bool transposed, bool packed) {
    g::reset_genomic_states();
    g::GenomicOptions& o = g::genomic_options_state();
    o.snp_file = snp_file;
    o.xref_file = xref_file;
    o.transpose_markers = transposed;
    g::GenotypeStore& gs = g::genomic_genotype_store();
    gs.n_genotyped = static_cast<int32_t>(animals);
    gs.n_snp = static_cast<int32_t>(snps);
    gs.GenId.resize(static_cast<size_t>(animals));
    gs.GenFlag.assign(static_cast<size_t>(animals), 0);
    for (int64_t a = 0; a < animals; ++a) gs.GenId[static_cast<size_t>(a)] = static_cast<int32_t>(a + 1);
    auto& v = transposed ? gs.genotypes_t : gs.genotypes;
    v.assign(static_cast<size_t>(animals * snps), 0.0);
    for (int64_t a = 0; a < animals; ++a)
      for (int64_t i = 0; i < snps; ++i)
        v[static_cast<size_t>(transposed ? i + a * snps : a + i * animals)] =
            codes[static_cast<size_t>(a * snps + i)];
    g::genomic_setup_state().snp_first_column = static_cast<int32_t>(id_width + 1);
    if (packed) {
      // The copy as the reading makes it after storing the reals.
      const std::vector<uint8_t> all(static_cast<size_t>(animals), 1);
      g::start_packed_copy() = g::pack_parentage_genotypes(g::genomic_genotype_view(), all, team);
      g::adopt_packed_copy();
    }
  };

  // Rounds alternate between each writer and the plain write of its bytes;
  // the fastest of each is kept.
  int64_t written = 0;
  std::string detail;
  auto timed = [&](auto f) {
    settle();
    return orvex::bench::quietly_on(team, f);
  };
  const std::string block_all = plain_block(id_width + snps), block_tenth = plain_block(id_width + kept);
  auto plain = [&](int64_t line_bytes) {
    const std::string& block = line_bytes == id_width + snps ? block_all : block_tenth;
    return timed([&] { plain_blocks(base + "_plain", animals, line_bytes, block); });
  };
  // Every figure is reported at the end, against the fastest plain writes
  // of the whole run.
  struct Figure {
    std::string what;
    double bytes, secs;
    bool all;
  };
  std::vector<Figure> figures;
  double best_plain_all = 1e300, best_plain_tenth = 1e300;
  for (const auto& [transposed, packed] : {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
    fill_store(transposed, packed);
    if (packed && g::exact_packed_copy() == nullptr) {
      rt::write_line(rt::kStdoutUnit, "no two-bit copy made");
      return 1;
    }
    const std::string layout =
        std::string(transposed ? " (SNPs x animals" : " (animals x SNPs") + (packed ? ", two-bit)" : ")");
    double all = 1e300, tenth_s = 1e300;
    for (int round = 0; round < rounds; ++round) {
      best_plain_all = std::min(best_plain_all, plain(id_width + snps));
      all = std::min(all, timed([&] { g::write_clean_genotype_files(none); }));
      best_plain_tenth = std::min(best_plain_tenth, plain(id_width + kept));
      tenth_s = std::min(tenth_s, timed([&] { g::write_clean_genotype_files(tenth); }));
    }
    figures.push_back({"clean files, all SNPs" + layout, all_bytes, all, true});
    figures.push_back({"clean files, 1 SNP in 10 removed" + layout, tenth_bytes, tenth_s, false});
  }
  g::reset_genomic_states();
  double qc_all = 1e300, qc_tenth = 1e300;
  for (int round = 0; round < rounds; ++round) {
    best_plain_all = std::min(best_plain_all, plain(id_width + snps));
    qc_all = std::min(qc_all, timed([&] {
                        orvex::qc::qc_write_clean_markers_text(p, none_qc, kept_animals, 0, -1, written, detail);
                      }));
    best_plain_tenth = std::min(best_plain_tenth, plain(id_width + kept));
    qc_tenth = std::min(qc_tenth, timed([&] {
                          orvex::qc::qc_write_clean_markers_text(p, tenth_qc, kept_animals, 0, -1, written, detail);
                        }));
  }
  figures.push_back({"quality-control clean marker file, all", all_bytes, qc_all, true});
  figures.push_back({"quality-control clean marker file, 1 in 10", tenth_bytes, qc_tenth, false});
  for (const Figure& f : figures) report(f.what, f.bytes, f.secs, f.all ? best_plain_all : best_plain_tenth);
  report("plain write of the same bytes, all SNPs", all_bytes, best_plain_all, best_plain_all);
  report("plain write of the same bytes, 1 in 10 removed", tenth_bytes, best_plain_tenth, best_plain_tenth);
  settle();
  std::filesystem::remove(snp_file);
  std::filesystem::remove(xref_file);
  return 0;
}
