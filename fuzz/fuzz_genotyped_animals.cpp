// The loader of the genotyped animals: the first byte gives the size of the
// genomic pedigree (0 to 255 animals) and its low bit the caller's texts, the
// rest is the cross-reference file. A code outside the pedigree must stop,
// never index outside it; a load that returns ties each genotyped line to one
// animal and lists every other animal once, in ascending order.
#include "fuzz_support.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "genomic/genotyped_animals.h"

namespace {

namespace gn = orvex::genomic;
using orvex::fuzz::require;

void load(std::string_view input) {
  if (input.empty()) return;
  const auto first = static_cast<uint8_t>(input[0]);
  const int32_t n = first;
  const std::string xref = orvex::fuzz::put_file("xref.txt", input.substr(1));
  gn::reset_genomic_pedigree();
  gn::reset_genomic_genotype_store();
  gn::GenomicPedigree& gp = gn::genomic_pedigree();
  gp.ped = orvex::runtime::Matrix<int32_t>(n, 4);
  constexpr int kUnit = 5556;
  if (orvex::runtime::open_unit(kUnit, orvex::runtime::OpenOptions::old_for_reading(xref)) != 0) return;
  gn::load_genotyped_animals(kUnit,
                             (first & 1) != 0 ? gn::GenotypedLoader::gamma_setup : gn::GenotypedLoader::main_setup);
  const gn::GenotypeStore& s = gn::genomic_genotype_store();
  require(s.n_genotyped >= 0 && s.n_genotyped <= n, "more genotyped animals than the pedigree holds");
  require(s.GenId.size() == static_cast<size_t>(s.n_genotyped), "GenId is not sized to the genotyped animals");
  require(s.GenFlag.size() == static_cast<size_t>(s.n_genotyped), "GenFlag is not sized to the genotyped animals");
  require(s.n_non_genotyped == n - s.n_genotyped, "the non-genotyped count does not add up");
  require(s.NonGenId.size() == static_cast<size_t>(s.n_non_genotyped), "NonGenId is not sized to its count");
  std::vector<int> seen(static_cast<size_t>(n) + 1, 0);
  for (size_t i = 0; i < s.GenId.size(); ++i) {
    const int32_t a = s.GenId[i];
    require(a >= 1 && a <= n && gp.genotype_position(a) == static_cast<int32_t>(i) + 1,
            "a genotyped line is not tied to its animal");
    ++seen[static_cast<size_t>(a)];
  }
  for (size_t i = 0; i < s.NonGenId.size(); ++i) {
    const int32_t a = s.NonGenId[i];
    require(a >= 1 && a <= n && (i == 0 || s.NonGenId[i - 1] < a), "NonGenId is not ascending in the pedigree");
    ++seen[static_cast<size_t>(a)];
  }
  for (int32_t a = 1; a <= n; ++a) require(seen[static_cast<size_t>(a)] == 1, "an animal is listed twice or never");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  orvex::fuzz::guarded([&] { load(input); });
  return 0;
}
