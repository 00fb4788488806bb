// The Gamma and Sigma set-ups: pedigree, "----", group matrix, "----", group
// inbreeding file. The first byte of the input picks the layout word and the
// set-up. Under a memory limit of 16 MB, groups that cannot fit must be
// refused before anything is sized; a successful set-up fills the record
// to its counts.
#include "fuzz_support.h"
#include "pedigree/gamma_sigma.h"
#include "runtime/big_alloc.h"

namespace {

namespace pd = orvex::pedigree;
using orvex::fuzz::require;

void set_up(std::string_view input) {
  if (input.empty()) return;
  const auto mode = static_cast<uint8_t>(input[0]);
  const auto parts = orvex::fuzz::split_parts(input.substr(1), 3);
  const std::string ped = orvex::fuzz::put_file("gamma.ped", parts[0]);
  const std::string matrix = orvex::fuzz::put_file("gamma.txt", parts[1]);
  const std::string inbreeding = orvex::fuzz::put_file("upg_inb.txt", parts[2]);
  orvex::runtime::memory_limit_state().override_bytes = int64_t{16} << 20;
  pd::reset_gamma_sigma_state();
  pd::group_setup rec;
  int status = -9;
  const std::string layout = (mode & 1) != 0 ? "matrix" : "list";
  if ((mode & 2) != 0) {
    pd::SigmaSetupOptions o;
    o.layout = layout;
    o.verbosity = -1;
    if ((mode & 4) != 0) o.inbreeding_input = inbreeding;
    pd::prepare_upg_sigma(ped, matrix, rec, status, o);
  } else {
    pd::GammaSetupOptions o;
    o.layout = layout;
    o.verbosity = -1;
    o.compute_k = (mode & 4) != 0;
    pd::prepare_metafounder_gamma(ped, matrix, rec, status, o);
  }
  if (status != pd::kSetupOk) return;
  const auto m = static_cast<size_t>(rec.ngroups);
  const auto n = static_cast<size_t>(rec.nanimals);
  require(rec.ngroups > 0 && rec.gamma.size() == m * m && rec.gamma_inverse.size() == m * m,
          "the group matrices are not sized to the groups");
  require(rec.inbreeding.size() == n + m + 1, "the inbreeding is not sized to animals and groups");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  orvex::fuzz::guarded([&] { set_up(input); });
  orvex::runtime::reset_memory_limit_state();
  return 0;
}
