// The APY road from packed genotypes to the APY G-inverse.
#include "genomic/grm_apy.h"

#include "runtime/units.h"

namespace orvex::genomic {

namespace {
[[noreturn]] void grm_apy_not_built() { runtime::stop_with_list("not built yet"); }
}  // namespace

ApyCoreMatrices& apy_core_matrices_state() {
  static ApyCoreMatrices s;
  return s;
}
void reset_apy_core_matrices_state() { apy_core_matrices_state() = ApyCoreMatrices{}; }

void calculate_g_apy_minimal(apy_structure&, int32_t, int32_t, GenomicSetupState&, int32_t&) {
  grm_apy_not_built();
}
void calculate_g_apy(apy_structure&, int32_t) { grm_apy_not_built(); }
void create_apy_gi_with_pmatrix(apy_structure&, int32_t, std::optional<int32_t>, std::optional<int32_t>,
                                std::optional<double>) {
  grm_apy_not_built();
}
void PRINTPMATRIX(const apy_structure&) { grm_apy_not_built(); }
void apy_gi_cholesky_timed(apy_structure&, int32_t) { grm_apy_not_built(); }
void apy_gi_from_g_timed(sparse::densem&, const sparse::densem&, const apy_structure&, int32_t) {
  grm_apy_not_built();
}

}  // namespace orvex::genomic
