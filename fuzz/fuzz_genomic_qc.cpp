// The inputs of the genomic quality control: the allele-frequency file and
// the SNP weights file, read by the driver on a small genotype store. The
// first byte picks the layout, the method of G, whether frequencies come from
// the file and whether weights are read; the rest is the frequency file, a
// line "----", then the weights file. A run either stops with a message or
// leaves finite frequencies in 0..1, finite weights and a finite Z.
#include <cmath>
#include <string>

#include "fuzz_support.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"

namespace {

namespace g = orvex::genomic;
using orvex::fuzz::require;

constexpr int32_t kAnimals = 4;
constexpr int32_t kSnps = 5;

void set_up(bool transposed) {
  g::reset_genomic_states();
  g::GenotypeStore& gs = g::genomic_genotype_store();
  const double rows[kAnimals][kSnps] = {{0, 1, 2, 5, 1}, {1, 1, 5, 5, 2}, {2, 0, 0, 5, 1}, {5, 2, 1, 5, 0}};
  gs.n_genotyped = kAnimals;
  gs.n_snp = kSnps;
  auto& v = transposed ? gs.genotypes_t : gs.genotypes;
  v.assign(kAnimals * kSnps, 0.0);
  for (int32_t k = 0; k < kAnimals; ++k) {
    gs.GenId.push_back(k + 1);
    gs.GenFlag.push_back(0);
    for (int32_t i = 0; i < kSnps; ++i) v[transposed ? i + k * kSnps : k + i * kAnimals] = rows[k][i];
  }
  g::genomic_pedigree().origid = {"0", "a", "b", "c", "d"};
  g::genomic_options_state().transpose_markers = transposed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.empty()) return 0;
  const uint8_t flags = static_cast<uint8_t>(input[0]);
  const auto parts = orvex::fuzz::split_parts(input.substr(1), 2);
  const std::string freq = orvex::fuzz::put_file("freq.txt", parts[0]);
  const std::string weights = orvex::fuzz::put_file("weights.txt", parts[1]);
  const bool transposed = (flags & 1) != 0;
  orvex::fuzz::guarded([&] {
    set_up(transposed);
    g::GenomicOptions& o = g::genomic_options_state();
    o.freq_file = freq;
    o.whichfreqScale = (flags & 4) != 0 ? 0 : 2;
    o.lorigID = (flags & 32) != 0;
    o.hete = (flags & 64) != 0;
    o.out_callrate = (flags & 64) != 0;
    if ((flags & 8) != 0) {
      o.weighted_g = true;
      o.snp_weight_file = weights;
    }
    int32_t whichG = 1 + (flags >> 4 & 1) + (flags >> 7 & 1) * 2;
    int32_t whichfreq = (flags & 2) != 0 ? 0 : 2;
    g::PRECREATEG(whichG, whichfreq, 1 + (flags & 1));
    const g::GenomicSetupState& s = g::genomic_setup_state();
    for (const double p : s.centring_freq) require(p >= 0.0 && p <= 1.0, "a centring frequency outside 0..1");
    for (const double w : s.snp_weight) require(std::isfinite(w), "a SNP weight that is not finite");
    const g::GenotypeStore& gs = g::genomic_genotype_store();
    for (const double z : transposed ? gs.genotypes_t : gs.genotypes) require(std::isfinite(z), "Z not finite");
  });
  return 0;
}
