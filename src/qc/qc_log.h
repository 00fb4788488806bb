// The log file of a quality-control run: its first lines, the echo of the
// command line and the options script, and its last line.
#pragma once

#include <string>
#include <string_view>

#include "qc/qc_parameters.h"
#include "runtime/clock.h"

namespace orvex::qc {

// "Dec 3, 2026 09:05:07" (start form) or "Dec 3,2026 09:05:07" (end form).
std::string qc_date_time_text(const orvex::runtime::DateTime& t, bool start_form);

// Opens log_file on log_unit (when log_unit >= 1) and writes the version line
// and the start line (the start line also on the screen).
void qc_log_start(QC_PARAMETERS& p, std::string_view version);
// Echoes the command line and the lines of the options script into the log.
void qc_show_options(QC_PARAMETERS& p);
// Writes the end line (screen and log) and closes the log.
void qc_log_end(QC_PARAMETERS& p);

}  // namespace orvex::qc
