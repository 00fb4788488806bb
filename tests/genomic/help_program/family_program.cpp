// Plays the start of a family program for the help tests: the first argument
// names the program ("navorin+", "zentorpa+", or "genomic" for a program whose
// only help is the genomic options help) and becomes the program name of the
// command line the help entry reads; the rest are the program's arguments.
// When the entry returns, the program goes on: it prints "no help" and ends
// normally.
#include <string_view>

#include "genomic/genomic_help.h"
#include "runtime/clock.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace genomic = orvex::genomic;
namespace rt = orvex::runtime;

int main(int argc, char** argv) {
  if (argc < 2) {
    rt::write_line(rt::kStdoutUnit, "usage: family_program navorin+|zentorpa+|genomic [arguments]");
    rt::fatal_stop();
  }
  const std::string_view program = argv[1];
  rt::set_command_line(argc - 1, argv + 1);
  if (program == "navorin+") {
    genomic::help_navorin_plus();
  } else if (program == "zentorpa+") {
    genomic::help_zentorpa_plus();
  } else if (program == "genomic") {
    genomic::check_help_genomic_arg();
  } else {
    rt::write_line(rt::kStdoutUnit, "family_program: unknown program");
    rt::fatal_stop();
  }
  rt::write_line(rt::kStdoutUnit, "no help");
  rt::normal_stop();
}
