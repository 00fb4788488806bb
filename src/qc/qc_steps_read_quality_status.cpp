// The step qc_read_quality_status: the flags of an earlier run read back
// from its status file, so that the run only writes clean files.
#include <string>

#include "qc/qc_diagnosis.h"
#include "qc/qc_messages.h"
#include "qc/qc_status_file.h"
#include "qc/qc_steps.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {

// The run cannot go on from a status file it could not read, even when the
// diagnosis is switched off: the clean files would be built on wrong flags.
[[noreturn]] void give_up(const QC_PARAMETERS& p, int32_t status) {
  qc_diagnosis(p, step_name::read_quality_status, status);
  rt::fatal_stop("Program halted.");
}

}  // namespace

void qc_read_quality_status(QC_PARAMETERS& p) {
  if (!p.lstatfile) return;
  const std::string quoted = rt::quoted_trimmed(p.status_file);
  if (p.dry_run) {
    rt::write_line(rt::kStdoutUnit, "  (Dry run) Read a QC status file: " + quoted);
    return;
  }
  const int32_t unit = (p.log_unit >= 0 && rt::unit_is_open(p.log_unit)) ? p.log_unit : -1;
  qc_timer("start");
  qc_message("Read a status file", p.screen, unit, 1);
  qc_message("   quality status file         = " + quoted, p.screen, unit);
  const rt::OpenOptions o = rt::OpenOptions::old_for_reading(rt::trim(p.status_file));
  int32_t in = -1;
  if (rt::open_first_free_unit(o, in) != 0) give_up(p, -1);
  std::string detail;
  const int32_t status = qc_read_status_lines(p, in, detail);
  rt::close_unit(in);
  if (status != 0) {
    if (!detail.empty()) qc_message(detail, p.screen, unit);
    give_up(p, status);
  }
  qc_message("   Total number of markers     = " + qc_i4_to_text(p.nmarker), p.screen, unit);
  qc_message("      With unqualified markers = " + qc_i8_to_text(count_set(p.marker_skip)), p.screen, unit);
  qc_message("   Total number of animals     = " + qc_i4_to_text(p.nanimal), p.screen, unit);
  qc_message("      With unqualified animals = " + qc_i8_to_text(count_set(p.animal_skip)), p.screen, unit);
}

}  // namespace orvex::qc
