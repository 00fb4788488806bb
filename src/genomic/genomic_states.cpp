/*
 * Gathers the resets of the genomic library's process-wide states behind one call, so that a new
 * run in the same process need not know which headers own them. Each state is reset by its own
 * module through the headers included here; no data is kept in this place.
 */
#include "genomic/genomic_states.h"

#include "genomic/a22i_builder.h"
#include "genomic/a22i_components.h"
#include "genomic/apy_a22_blocks.h"
#include "genomic/apy_structure.h"
#include "genomic/apy_utilities.h"
#include "genomic/dense_a22.h"
#include "genomic/dense_a22_q2.h"
#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_setup.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_apy.h"
#include "genomic/grm_build.h"
#include "genomic/grm_plots.h"
#include "genomic/h_equation_mask.h"
#include "genomic/icar_rules.h"
#include "genomic/matrix_info.h"
#include "genomic/metafounder_defaults.h"
#include "genomic/parentage_checks.h"
#include "genomic/snp_chip_map.h"
#include "genomic/snp_file_checks.h"
#include "genomic/vector_statistics.h"

namespace orvex::genomic {

// A state missing from this list would carry its values into the next run, so a new one needs its
// reset added here. The OpenMP thread count set through runtime::set_run_threads is not part of
// the services state reset here.
void reset_genomic_states() {
  reset_genomic_apy_state();
  reset_apy_utilities_state();
  reset_genomic_matrices_state();
  reset_genomic_genotype_store();
  reset_genomic_options_state();
  reset_genomic_id_index_state();
  reset_genomic_services_state();
  reset_genomic_a22i_components();
  reset_dense_a22i_state();
  reset_genomic_pedigree();
  reset_section_timer_state();
  reset_genomic_a22_state();
  reset_snp_line_check_state();
  reset_genomic_redped_state();
  reset_genomic_setup_state();
  reset_genomic_entry_state();
  reset_metafounder_state();
  reset_vector_statistics_state();
  reset_grm_build_state();
  reset_apy_core_matrices_state();
  reset_grm_plot_state();
  reset_chip_map_state();
  reset_genomic_map_state();
  reset_parentage_state();
  reset_icar_rules_state();
  reset_h_equation_mask_state();
}

}  // namespace orvex::genomic
