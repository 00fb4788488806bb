// The step qc_write_quality_status: the status file of a computing run,
// written under a temporary name and renamed when complete.
#include <string>

#include "qc/qc_messages.h"
#include "qc/qc_status_file.h"
#include "qc/qc_steps.h"
#include "runtime/clock.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

void qc_write_quality_status(QC_PARAMETERS& p) {
  if (p.lstatfile || !p.lsnpfile || !p.save_status) return;
  const std::string quoted = rt::quoted_trimmed(p.status_file);
  if (p.dry_run) {
    rt::write_line(rt::kStdoutUnit, "Write a status file.");
    rt::write_line(rt::kStdoutUnit, "  (Dry run) Write a QC status file: " + quoted);
    return;
  }
  const int32_t unit = (p.log_unit >= 0 && rt::unit_is_open(p.log_unit)) ? p.log_unit : -1;
  qc_timer("start");
  qc_message("Write a status file", p.screen, unit, 1);
  qc_message("   quality status file         = " + quoted, p.screen, unit);
  rt::WholeFile out;
  if (out.open(rt::trim(p.status_file)) != 0) {
    qc_message("  ERROR: The file " + quoted + " is not opened", p.screen, unit);
    qc_message("         Status is not saved.", p.screen, unit);
    p.status_not_saved = true;
    return;
  }
  out.note(qc_write_status_lines(p, out.unit(), rt::local_date_time()));
  if (out.commit() != 0) {
    // A status file cut short by a full disk would read back as a wrong
    // one; it is removed and the run goes on, as for a file not opened.
    qc_message("  ERROR: The file " + quoted + " is not written: " + out.reason(), p.screen, unit);
    qc_message("         Status is not saved.", p.screen, unit);
    p.status_not_saved = true;
  }
}

}  // namespace orvex::qc
