// The inputs of the minimal APY preparation: the allele-frequency file and
// the marker weights file, read for a small packed genotype record, followed
// by the APY G blocks. The first byte picks the method of G, whether
// frequencies (centring or scaling) come from the file and whether weights are
// read; the rest is the frequency file, a line "----", then the weights file.
// A run either stops with a message or leaves finite frequencies in 0..1,
// finite factors and finite blocks.
#include <cmath>
#include <string>

#include "fuzz_support.h"
#include "genomic/apy_structure.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_states.h"
#include "genomic/grm_apy.h"
#include "genotypes/packed_words.h"

namespace {

namespace g = orvex::genomic;
using orvex::fuzz::require;

constexpr int32_t kAnimals = 4;
constexpr int32_t kSnps = 5;

g::apy_structure packed_record() {
  const int8_t rows[kAnimals][kSnps] = {{0, 1, 2, 5, 1}, {1, 1, 5, 5, 2}, {2, 0, 0, 5, 1}, {5, 2, 1, 5, 0}};
  g::apy_structure apy;
  apy.nGen = kAnimals;
  apy.nCore = 2;
  apy.nYoung = 2;
  apy.nSNP = kSnps;
  apy.nWords = orvex::genotypes::n_words32(kSnps);
  apy.Mp.emplace(apy.nWords, kAnimals);
  for (int32_t a = 0; a < kAnimals; ++a)
    orvex::genotypes::pack_genotypes32_i1(
        orvex::runtime::VectorRef<uint32_t>(reinterpret_cast<uint32_t*>(&(*apy.Mp)(0, a)), apy.nWords), apy.nWords,
        orvex::runtime::VectorRef<const int8_t>(rows[a], kSnps), kSnps);
  return apy;
}

void require_finite(const std::vector<double>& v, const char* what) {
  for (const double x : v) require(std::isfinite(x), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.empty()) return 0;
  const uint8_t flags = static_cast<uint8_t>(input[0]);
  const auto parts = orvex::fuzz::split_parts(input.substr(1), 2);
  const std::string freq = orvex::fuzz::put_file("freq.txt", parts[0]);
  const std::string weights = orvex::fuzz::put_file("weights.txt", parts[1]);
  orvex::fuzz::guarded([&] {
    g::reset_genomic_states();
    g::GenomicOptions& o = g::genomic_options_state();
    o.freq_file = freq;
    o.whichfreqScale = (flags & 4) != 0 ? 0 : 2;
    if ((flags & 8) != 0) {
      o.weighted_g = true;
      o.snp_weight_file = weights;
    }
    const int32_t method = (flags & 1) != 0 ? 3 : 1;
    const int32_t whichfreq = (flags & 2) != 0 ? 0 : 2;
    g::apy_structure apy = packed_record();
    int32_t status = 0;
    g::calculate_g_apy_minimal(apy, method, whichfreq, g::genomic_setup_state(), status);
    for (const double p : *apy.freq) require(p >= 0.0 && p <= 1.0, "a centring frequency outside 0..1");
    require_finite(*apy.wjj, "an animal factor that is not finite");
    if (apy.snp_weights.has_value()) require_finite(*apy.snp_weights, "a marker factor that is not finite");
    g::calculate_g_apy(apy, method);
    require_finite(apy.Gpp->values(), "a core block that is not finite");
    require_finite(*apy.Gyy, "a non-core diagonal that is not finite");
  });
  return 0;
}
