// The genomic library's pedigree reader and external inbreeding file. The
// first byte picks the reader's switches (original identifiers, keyed table,
// kept groups, message level, force mode, file layout); the rest is the
// pedigree, then "----" and the inbreeding file. After a read the table holds
// codes within 0..n (groups above n only when kept), the extraction gives a
// parents-first reduced pedigree and the products run on it.
#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "genomic/genomic_inbreeding.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "genomic/get_ped.h"
#include "genomic/matrix_info.h"
#include "genomic/nrm_products.h"
#include "genomic/reduced_pedigree.h"

namespace {

namespace g = orvex::genomic;
using orvex::fuzz::require;

void run(const std::string& ped_file, const std::string& inb_file, uint8_t flags) {
  g::GenomicOptions& opt = g::genomic_options_state();
  opt.lorigID = (flags & 1) != 0;
  opt.lorigid_db = (flags & 2) != 0;
  opt.msg = (flags & 8) != 0 ? 200 : 0;
  opt.force_extract_pedigree = (flags & 16) != 0;
  const bool keep = (flags & 4) != 0;
  g::GET_PED(ped_file, 40, keep);
  const g::GenomicPedigree& gp = g::genomic_pedigree();
  const int32_t n = gp.n();
  require(n >= 1 && gp.f.size() == static_cast<size_t>(n) + 1, "table and inbreeding sizes disagree");
  for (const int32_t v : gp.ped.values()) {
    require(v >= 0 && v <= gp.maxcode, "a code outside 0 .. maxcode");
    require(keep || v <= n, "a group code left in the table");
  }
  if (opt.lorigID) {
    require(gp.origid.size() == static_cast<size_t>(gp.maxcode) + 1, "original identifiers not sized by maxcode");
    for (const auto& id : gp.origid) require(id.size() <= g::kOrigIdLength, "an original identifier too long");
  }
  if (keep && gp.maxcode > n) return;
  // Every fifth animal genotyped.
  g::GenotypeStore& gs = g::genomic_genotype_store();
  gs.GenId.clear();
  for (int32_t k = 1; k <= n; k += 5) gs.GenId.push_back(k);
  gs.n_genotyped = static_cast<int32_t>(gs.GenId.size());
  for (size_t i = 0; i < gs.GenId.size(); ++i)
    g::genomic_pedigree().ped(gs.GenId[i] - 1, 3) = static_cast<int32_t>(i + 1);
  g::reduced_pedigree r;
  g::get_ancestors_force(r);
  require(r.n >= gs.n_genotyped && r.n <= n, "reduced pedigree of the wrong size");
  for (int32_t k = 1; k <= r.n; ++k)
    require(r.sire(k) >= 0 && r.sire(k) < k && r.dam(k) >= 0 && r.dam(k) < k, "reduced pedigree not parents first");
  g::inbreeding_ml_function(r);
  for (int32_t k = 1; k <= r.n; ++k) require(r.f[k] >= 0.0 && r.f[k] < 1.0, "inbreeding outside 0 .. 1");
  std::vector<double> x(static_cast<size_t>(r.n), 1.0), y(x.size());
  const std::vector<int32_t> zero = {0};
  g::NRM_times_w8(y, x, 1, zero, 1, 1, std::nullopt, &r);
  const std::string name = (flags & 32) != 0 ? "quenty.inb" : "inbreeding.txt";
  orvex::fuzz::put_file(name, inb_file);
  g::read_inbreeding_file(r, name);
  require(r.f.size() == static_cast<size_t>(r.n) + 1, "inbreeding vector resized");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.empty()) return 0;
  const uint8_t flags = static_cast<uint8_t>(input[0]);
  const auto parts = orvex::fuzz::split_parts(input.substr(1), 2);
  const std::string ped = orvex::fuzz::put_file("genomic_pedigree.txt", parts[0]);
  orvex::fuzz::guarded([&] {
    g::reset_genomic_pedigree();
    g::reset_genomic_options_state();
    g::reset_genomic_matrices_state();
    g::reset_genomic_genotype_store();
    run(ped, std::string(parts[1]), flags);
  });
  return 0;
}
