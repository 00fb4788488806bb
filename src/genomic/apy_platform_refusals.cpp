// The option rule that refuses, as soon as the options are read, the APY
// routes that would stop late on this platform. Each condition follows the
// set-up's own path to the step that would stop, so that no run that could
// end well is refused.
#include "genomic/apy_platform_refusals.h"

#include "genomic/apy_products.h"
#include "genomic/apy_structure.h"
#include "genomic/genomic_options.h"
#include "genomic/matrix_info.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

void refuse_apy_routes_this_platform_lacks() {
  const GenomicOptions& o = genomic_options_state();
  const GenomicMatrices& m = genomic_matrices_state();
  // The block APY road: the set-up reaches it only after the genomic options
  // were read from a marker input, and the T matrix would switch APY off.
  if (!(o.use_apy && o.apy_blocks && o.h_method_read && !m.T.make)) return;

  // The partition asks for the mapped Gpy when the blocks are to be made.
  if (!o.gpy_in_memory && o.gpy_all_in_disk && m.ApyGi.make) create_mmap_gpy(genomic_apy_state());

  // The G-inverse step comes after the stop on request at the end of the
  // quality control, and the making of the blocks also after the stop once
  // the APY G is made; block APY leaves no dense G-inverse to make or read.
  if (o.stop_after_qc || m.Gi.make || m.Gi.read) return;
  if (m.ApyGi.make) {
    if (o.stop_after_apy_g) return;
    if (o.apy_chol) stop_apy_cholesky();
    if (m.ApyGi.save && o.gpy_save_for_mapping) rt::stop_with_lines({kApyV3SaveRefusal});
  } else if (m.ApyGi.read && !o.gpy_in_memory) {
    rt::stop_with_lines({kApyV3ReadRefusal});
  }
}

}  // namespace orvex::genomic
