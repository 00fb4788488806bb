// The main program of the quality-control run.
#pragma once

namespace orvex::qc {

// Runs the whole quality-control sequence on the command line set in the run
// time (orvex::runtime::set_command_line). Ends the process: status 0 for a
// normal end, --help, --long-help and --version; 1 for every error stop and
// for a call without arguments.
int orvex_main();

// Prints the banner: the version line and the two credit lines.
void qc_show_banner();

}  // namespace orvex::qc
