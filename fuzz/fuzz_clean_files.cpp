// The clean copies of the genomic quality control on any inputs: the first
// byte picks the counts of animals and SNPs (1..4 each) and which of them
// are removed, the second the map layout; the rest holds the genotype,
// cross-reference, map and extra-information files, cut at "----" lines.
// Each writer either stops with a message or leaves one line per animal or
// SNP in use (and the header), never a short copy.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "genomic/genomic_clean_files.h"
#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "runtime/line_reader.h"

namespace {

namespace g = orvex::genomic;
using orvex::fuzz::require;

int64_t lines_of(const std::string& path) {
  orvex::runtime::LineReader in;
  if (in.open(path) != 0) return -1;
  int64_t n = 0;
  std::string_view line;
  while (in.next(line)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.size() < 2) return 0;
  const uint8_t counts = static_cast<uint8_t>(input[0]);
  const uint8_t layout = static_cast<uint8_t>(input[1]);
  const std::vector<std::string_view> parts = orvex::fuzz::split_parts(input.substr(2), 4);
  const int32_t n_anim = 1 + (counts & 3);
  const int32_t n_snp = 1 + (counts >> 2 & 3);
  const std::string geno = orvex::fuzz::put_file("geno.txt", parts[0]);
  const std::string xref = orvex::fuzz::put_file("xref.txt", parts[1]);
  const std::string map = orvex::fuzz::put_file("map.txt", parts[2]);
  const std::string extra = orvex::fuzz::put_file("extra.txt", parts[3]);
  std::vector<int8_t> snpflag(static_cast<size_t>(n_snp), 0);
  int64_t snps_in_use = 0;
  for (int32_t i = 0; i < n_snp; ++i) {
    snpflag[static_cast<size_t>(i)] = (counts >> 4 >> (i & 1) & 1) != 0 && i > 0 ? 2 : 0;
    snps_in_use += snpflag[static_cast<size_t>(i)] == 0 ? 1 : 0;
  }
  const auto reset = [&] {
    g::reset_genomic_states();
    g::GenomicOptions& o = g::genomic_options_state();
    o.snp_file = geno;
    o.xref_file = xref;
    o.map_file = map;
    o.extra_info_pca_file = extra;
    o.transpose_markers = (layout & 4) != 0;
    o.lorigID = (layout & 8) != 0;
    g::GenotypeStore& gs = g::genomic_genotype_store();
    gs.n_genotyped = n_anim;
    gs.n_snp = n_snp;
    gs.real_genotypes = (layout & 16) != 0;
    gs.GenId.resize(static_cast<size_t>(n_anim));
    gs.GenFlag.assign(static_cast<size_t>(n_anim), 0);
    auto& v = o.transpose_markers ? gs.genotypes_t : gs.genotypes;
    v.assign(static_cast<size_t>(n_anim) * static_cast<size_t>(n_snp), 0.0);
    for (size_t e = 0; e < v.size(); ++e) v[e] = static_cast<double>(e % 3);
    g::GenomicPedigree& p = g::genomic_pedigree();
    p.origid.assign(static_cast<size_t>(n_anim + 1), "id");
    for (int32_t k = 0; k < n_anim; ++k) {
      gs.GenId[static_cast<size_t>(k)] = k + 1;
      gs.GenFlag[static_cast<size_t>(k)] = (counts >> 6 >> (k & 1) & 1) != 0 && k > 0 ? 4 : 0;
    }
  };
  reset();
  int64_t animals_in_use = 0;
  for (const int32_t f : g::genomic_genotype_store().GenFlag) animals_in_use += f == 0 ? 1 : 0;

  if (orvex::fuzz::guarded([&] {
        reset();
        g::write_clean_genotype_files(snpflag);
      }) < 0) {
    require(lines_of(geno + "_clean") == animals_in_use, "clean genotype file of the wrong length");
    require(lines_of(geno + "_clean_XrefID") == animals_in_use, "clean cross-reference of the wrong length");
    require(lines_of(geno + "_SNPs_removed") == n_snp - snps_in_use, "removed-SNP list of the wrong length");
  }
  if (orvex::fuzz::guarded([&] {
        reset();
        if ((layout & 1) != 0) {
          g::write_clean_map_file(snpflag);
        } else {
          // A ranking of the SNPs when the second bit is set, none otherwise.
          auto& table = g::genomic_map_state().map_table;
          table.assign(static_cast<size_t>(n_snp), {0, 1, 0});
          for (int32_t i = 0; i < n_snp; ++i) table[static_cast<size_t>(i)][0] = (layout & 2) != 0 ? n_snp - i : 1;
          g::write_clean_chrinfo_file(snpflag);
        }
      }) < 0) {
    require(lines_of(map + "_clean") == snps_in_use + ((layout & 1) != 0 ? 1 : 0), "clean map of the wrong length");
  }
  if (orvex::fuzz::guarded([&] {
        reset();
        g::write_clean_extra_info_file(g::genomic_genotype_store().GenFlag);
      }) < 0) {
    require(lines_of(extra + "_clean") == animals_in_use, "clean extra file of the wrong length");
  }
  return 0;
}
