// The genomic library's genotype reading: the SNP text file's checks and
// reading, and the PLINK text and binary readers. The first byte picks the
// input (text, .ped, .bed), the storage (rows, columns, packed) and the
// recodes; the second the number of animals (1 to 8); the rest is the
// genotype file, then "----" and the .map or .bim file. The reading runs in
// order on one thread and again on three threads cut at every few bytes:
// both stop alike or fill the same store, whose codes are 0, 1, 2 and 5 with
// the missing bits where the 5s are.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "genomic/apy_structure.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_reading.h"
#include "genomic/genotype_store.h"
#include "runtime/line_count.h"

namespace {

namespace g = orvex::genomic;
namespace rt = orvex::runtime;
using orvex::fuzz::require;

constexpr int kUnit = 5555;

struct Outcome {
  int status = -1;
  bool real = false;
  int32_t n_snp = 0;
  std::vector<double> values;
  std::vector<uint64_t> mask;
  std::vector<int32_t> packed;
};

Outcome read_once(const std::string& file, const std::string& base, uint8_t flags, int32_t animals, int threads) {
  Outcome out;
  out.status = orvex::fuzz::guarded([&] {
    g::reset_genomic_options_state();
    g::reset_genomic_genotype_store();
    g::reset_genomic_apy_state();
    g::reset_snp_line_check_state();
    rt::line_range_state().forced_range_bytes = threads > 1 ? 3 : 0;
    g::GenomicOptions& o = g::genomic_options_state();
    const int input = flags & 3;
    const int storage = (flags >> 2) & 3;
    o.snp_file = file;
    o.plink_text_input = input == 1;
    o.plink_binary_input = input == 2;
    o.plink_ped_name = base;
    o.plink_bed_name = base;
    o.transpose_markers = storage == 1;
    o.qmsim = (flags & 16) != 0;
    o.missing_aipl = (flags & 32) != 0;
    o.maxsnp = (flags & 64) != 0 ? 40 : 400000;
    g::genomic_genotype_store().n_genotyped = animals;
    if (storage == 2) {
      o.use_apy = true;
      g::apy_structure& apy = g::genomic_apy_state();
      apy.method = 2;
      apy.nGen = animals;
      std::vector<int32_t> perm;
      for (int32_t i = animals; i >= 1; --i) perm.push_back(i);
      apy.perm = perm;
    }
    rt::open_unit(kUnit, rt::OpenOptions::old_for_reading(file));
    int32_t n = 0, column = 0, width = 0;
    g::SnpReadLayouts layouts;
    g::read_genotypes_to_real(kUnit, n, column, width, layouts, threads);
    g::GenotypeStore& s = g::genomic_genotype_store();
    out.real = s.real_genotypes;
    out.n_snp = s.n_snp;
    const auto& reals = storage == 1 ? s.genotypes_t : s.genotypes;
    out.values.assign(reals.begin(), reals.end());
    out.mask.assign(s.missing_mask.begin(), s.missing_mask.end());
    if (g::genomic_apy_state().Mp.has_value()) out.packed = g::genomic_apy_state().Mp->values();
  });
  rt::reset_line_range_state();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.size() < 2) return 0;
  const uint8_t flags = static_cast<uint8_t>(input[0]);
  const int32_t animals = 1 + static_cast<uint8_t>(input[1]) % 8;
  const auto parts = orvex::fuzz::split_parts(input.substr(2), 2);
  const int kind = flags & 3;
  const std::string file = orvex::fuzz::put_file(kind == 0   ? "snp.txt"
                                                 : kind == 1 ? "geno.ped"
                                                             : "geno.bed",
                                                 parts[0]);
  const std::string companion = orvex::fuzz::put_file(kind == 2 ? "geno.bim" : "geno.map", parts[1]);
  const std::string base = companion.substr(0, companion.size() - 4);
  const Outcome one = read_once(file, base, flags, animals, 1);
  const Outcome three = read_once(file, base, flags, animals, 3);
  require(one.status == three.status, "one and three threads stop differently");
  if (one.status >= 0) return 0;
  require(one.n_snp == three.n_snp && one.values == three.values && one.mask == three.mask &&
              one.packed == three.packed,
          "one and three threads fill different stores");
  if ((flags & 12) == 8) {
    require(one.packed.size() == static_cast<size_t>(((one.n_snp - 1) / 16 + 1) * animals), "Mp of the wrong size");
    return 0;
  }
  require(one.values.size() == static_cast<size_t>(one.n_snp) * static_cast<size_t>(animals),
          "store of the wrong size");
  for (size_t e = 0; e < one.values.size(); ++e) {
    const double v = one.values[e];
    const bool bit = (one.mask[e >> 6] >> (e & 63)) & 1u;
    require(bit == (v == 5.0), "missing bit and code disagree");
    require(one.real || v == 0.0 || v == 1.0 || v == 2.0 || v == 5.0, "an integer code outside 0, 1, 2, 5");
  }
  return 0;
}
