// The orvex program: hands the command line to the run time and starts the
// quality-control driver.
#include "qc/qc_main.h"
#include "runtime/clock.h"

int main(int argc, char** argv) {
  orvex::runtime::set_command_line(argc, argv);
  return orvex::qc::orvex_main();
}
