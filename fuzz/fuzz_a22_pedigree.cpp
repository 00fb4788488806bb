// The pedigree files the A22 builders read themselves: the self-fertilisation
// codes of the fourth column (first byte even) and the metafounder codes
// (first byte odd); the rest is the file. The genomic pedigree is fixed. A
// build that does not stop gives a finite A22 with a positive diagonal.
#include <cmath>
#include <vector>

#include "fuzz_support.h"
#include "genomic/a22_metafounders.h"
#include "genomic/dense_a22.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "runtime/units.h"

namespace {

namespace g = orvex::genomic;
namespace rt = orvex::runtime;
using orvex::fuzz::require;

constexpr int kUnit = 60;

void check(const orvex::sparse::densem& a22, int32_t n) {
  require(a22.n == n, "A22 of the wrong order");
  for (int32_t i = 1; i <= n; ++i) {
    require(a22.at(i, i) > 0.0, "a diagonal element not positive");
    for (int32_t j = 1; j <= n; ++j) require(std::isfinite(a22.at(i, j)), "an element not finite");
  }
}

void run(bool metafounders) {
  // 1, 2 founders; 3 = 1 x 2; 4 = 3 x 3; 5 = 4 x 2; 6 = 1 x 0; genotyped 5, 6, 3.
  const int32_t parents[6][2] = {{0, 0}, {0, 0}, {1, 2}, {3, 3}, {4, 2}, {1, 0}};
  const std::vector<int32_t> genid = {5, 6, 3};
  g::GenomicPedigree& gp = g::genomic_pedigree();
  gp.ped = rt::Matrix<int32_t>(6, 4, 0);
  for (int32_t k = 1; k <= 6; ++k) {
    gp.ped(k - 1, 0) = k;
    gp.ped(k - 1, 1) = parents[k - 1][0];
    gp.ped(k - 1, 2) = parents[k - 1][1];
  }
  for (size_t i = 0; i < genid.size(); ++i) gp.ped(genid[i] - 1, 3) = static_cast<int32_t>(i + 1);
  gp.f.assign(7, 0.0);
  g::genomic_genotype_store().n_genotyped = 3;
  g::genomic_genotype_store().GenId = genid;
  orvex::sparse::densem a22;
  if (!metafounders) {
    g::CREATEA22COLLEAU2_SELF(a22, kUnit, 2);
    check(a22, 3);
    return;
  }
  g::metafounder_setup mf;
  mf.n = 6;
  mf.Gamma = rt::Matrix<double>::from_rows({{0.5, 0.1}, {0.1, 0.4}});
  mf.F.assign(9, 0.0);
  orvex::pedigree::SUBPEDIGREE subp;
  g::extract_subpedigree_mf(kUnit, 6, genid, mf.F, subp, &mf.Gamma);
  require(subp.nsub <= 6 && subp.ngroups <= 2, "sub-pedigree larger than the file");
  g::CREATEA22MF(mf, subp, a22, 2);
  for (int32_t i = 1; i <= 3; ++i)
    for (int32_t j = 1; j <= 3; ++j) require(std::isfinite(a22.at(i, j)), "an element not finite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.empty()) return 0;
  const std::string file = orvex::fuzz::put_file("pedigree.txt", input.substr(1));
  orvex::fuzz::guarded([&] {
    g::reset_genomic_states();
    require(rt::open_unit(kUnit, rt::OpenOptions::old_for_reading(file)) == 0, "scratch file not readable");
    run((static_cast<uint8_t>(input[0]) & 1) != 0);
  });
  return 0;
}
