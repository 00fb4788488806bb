// The frequency step after cleaning: allele frequencies over the markers and
// animals that are still in the quality control, written with the final flag
// labels to "freqdata.count.after.clean".
#include <string>
#include <vector>

#include "qc/qc_messages.h"
#include "qc/qc_stat_common.h"
#include "qc/qc_stat_markers.h"
#include "qc/qc_stat_reports.h"
#include "qc/qc_steps.h"
#include "runtime/text.h"

namespace orvex::qc {

void qc_recalculate_allele_frequency(QC_PARAMETERS& p) {
  if (!p.lsnpfile) return;
  const int32_t log = qc_stat_log(p);
  const std::string name = orvex::runtime::quoted(p.freq_after_clean_file);
  qc_message("Recalculate allele freqency without unqualified markers and animals", p.screen, log, 1);
  if (p.dry_run) {
    qc_message("  (Dry run) Recalculated MAF will be saved in " + name, p.screen, -1);
    return;
  }
  qc_stat_require_store(p);
  qc_timer("start");
  qc_message("* Allele frequency and call rate for markers:", p.screen, log, 1);
  qc_message("   Calculated allele frequency is saved to a file " + name + ".", p.screen, log);
  std::vector<int32_t> called;
  std::vector<double> sums;
  qc_stat_allele_counts_kept(p, called, sums);
  std::vector<double> freq(called.size(), 0.0);
  for (size_t i = 0; i < called.size(); ++i) freq[i] = qc_stat_frequency(called[i], sums[i]);
  qc_save_marker_statistics(p, freq, true, p.freq_after_clean_file);
  qc_message(qc_stat_elapsed_line(qc_timer("end")), p.screen, log);
}

}  // namespace orvex::qc
