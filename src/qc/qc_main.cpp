// The main program of the quality-control run: the floating-point mode, the
// banner, the options, then every step in its fixed order on the one record.
#include "qc/qc_main.h"

#include <string>

#include "qc/qc_args.h"
#include "qc/qc_check_inputs.h"
#include "qc/qc_features.h"
#include "qc/qc_finalize.h"
#include "qc/qc_log.h"
#include "qc/qc_messages.h"
#include "qc/qc_parameters.h"
#include "qc/qc_steps.h"
#include "runtime/clock.h"
#include "runtime/fpmode.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

void qc_show_banner() {
  const std::string zlib_word = qc_zlib_available() ? "with zlib " : std::string(10, ' ');
  rt::write_line(rt::kStdoutUnit, "This is orvex, Version " + std::string(kOrvexVersion) + ". " + zlib_word);
  rt::write_line(rt::kStdoutUnit, " Developed by the orvex developers of the quality-control team");
  rt::write_line(rt::kStdoutUnit, " Animal Genetics and Genomics Laboratory");
  rt::write_line(rt::kStdoutUnit, "");
}

int orvex_main() {
  rt::set_ftz_daz();
  // The record lives for the whole run; every step gets it by reference.
  QC_PARAMETERS p;
  qc_show_banner();
  qc_register_options();
  if (rt::command_argument_count() < 1) {
    rt::write_line(rt::kStdoutUnit, "orvex: missing operand after 'orvex'");
    rt::write_line(rt::kStdoutUnit, "orvex: Try 'orvex --help' or '--long-help' for more information.");
    rt::fatal_stop();
  }
  qc_init_parameters(p);
  qc_noop(p);
  qc_process_command_line(p);
  // The run's thread count, set once: every parallel step and the BLAS use it.
  rt::set_run_threads(p.num_threads);
  qc_check_inputs(p);
  qc_log_start(p, kOrvexVersion);
  qc_show_options(p);
  qc_quick_checks(p);
  qc_genomic_checks(p);
  qc_read_quality_status(p);
  if (!p.lstatfile) {
    qc_genomic_read(p);
    qc_pedigree_checks(p);
    qc_genotype_pedigree_consistency(p);
    qc_additional_file_checks(p);
    qc_check_genomic_identity(p);
    qc_marker_statistics(p);
    qc_animal_statistics(p);
    qc_recalculate_allele_frequency(p);
    qc_reserved_step(p);
    qc_h2_gene_content(p);
    qc_write_quality_status(p);
  }
  qc_write_clean_files(p);
  qc_memory_usage(p);
  qc_finalize(p);
  qc_log_end(p);
  // The other steps ran, but a run whose status file is missing did not do
  // its main job: its last line says so and the exit status is not 0.
  if (p.status_not_saved) {
    qc_error_stop("The status file \"" + std::string(rt::trim(p.status_file)) + "\" was not saved.");
  }
  rt::normal_stop();
}

}  // namespace orvex::qc
