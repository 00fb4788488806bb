// The genomic A22-inverse builder on pedigrees the library's reader accepts.
// The first byte picks whichA22 (bits 0-1, 1..4), loops cut in force mode
// (bit 2), every animal genotyped or every third (bit 3) and the exact
// diagonal in one or in blocks (bit 4); the rest is the pedigree. A build
// that does not stop leaves Ai22 of the genotyped animals' order, iperm an
// ordering of the factor's rows and a positive diagonal.
#include <vector>

#include "fuzz_support.h"
#include "genomic/a22i_builder.h"
#include "genomic/a22i_components.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/get_ped.h"
#include "sparse/sparse_interface.h"

namespace {

namespace g = orvex::genomic;
using orvex::fuzz::require;

void run(const std::string& ped_file, uint8_t flags) {
  g::GenomicOptions& opt = g::genomic_options_state();
  opt.force_extract_pedigree = (flags & 4) != 0;
  opt.whichA22iDiag = (flags & 16) != 0 ? 2 : 1;
  opt.nmRHS = 3;
  g::GET_PED(ped_file, 40);
  const int32_t n = g::genomic_pedigree().n();
  // Pedigrees far beyond a fuzz input's size are not worth a factorization.
  if (n > 5000) return;
  g::GenotypeStore& gs = g::genomic_genotype_store();
  gs.GenId.clear();
  const int32_t step = (flags & 8) != 0 ? 1 : 3;
  for (int32_t k = n; k >= 1; k -= step) gs.GenId.push_back(k);
  gs.n_genotyped = static_cast<int32_t>(gs.GenId.size());
  for (size_t i = 0; i < gs.GenId.size(); ++i)
    g::genomic_pedigree().ped(gs.GenId[i] - 1, 3) = static_cast<int32_t>(i + 1);
  g::GenomicA22iComponents& m = g::genomic_a22i_components();
  m.A22iD.assign(static_cast<size_t>(gs.n_genotyped), 0.0);
  orvex::sparse::ija Ai11;
  g::compute_a22i_components(1 + (flags & 3), Ai11, m.Ai22, m.Ai21, m.A22iD);
  require(m.Ai22.n == gs.n_genotyped, "Ai22 not of the genotyped animals' order");
  require(m.Ai11f.n == static_cast<int32_t>(m.iperm.size()), "factor and iperm sizes differ");
  std::vector<uint8_t> seen(m.iperm.size() + 1, 0);
  for (const int32_t p : m.iperm) {
    require(p >= 1 && p <= static_cast<int32_t>(m.iperm.size()) && !seen[p], "iperm not an ordering");
    seen[p] = 1;
  }
  for (const double d : m.A22iD) require(d > 0.0, "a diagonal of the A22-inverse not positive");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.empty()) return 0;
  const uint8_t flags = static_cast<uint8_t>(input[0]);
  const std::string ped = orvex::fuzz::put_file("a22i_builder_pedigree.txt", input.substr(1));
  orvex::fuzz::guarded([&] {
    g::reset_genomic_states();
    orvex::sparse::reset_qordane_state();
    run(ped, flags);
  });
  orvex::sparse::reset_qordane_state();
  return 0;
}
