// Options from the command line and from an options script: the first line of
// the input gives the command-line words, the rest is the script named by
// --script. Parsing ends in the record or in a stop with a message; either
// way the script's unit is closed again.
#include "fuzz_support.h"
#include "qc/qc_args.h"
#include "qc/qc_parameters.h"
#include "runtime/clock.h"
#include "runtime/command_options.h"

namespace {

namespace qc = orvex::qc;
namespace rt = orvex::runtime;
using orvex::fuzz::require;

void parse(std::string_view input) {
  const size_t eol = input.find('\n');
  const std::string_view words = input.substr(0, std::min(eol, input.size()));
  const std::string script = orvex::fuzz::put_file(
      "options.script", eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1));
  std::vector<std::string> args{"orvex"};
  for (size_t at = 0; at < words.size() && args.size() < 64;) {
    const size_t b = words.find_first_not_of(' ', at);
    if (b == std::string_view::npos) break;
    const size_t e = std::min(words.find(' ', b), words.size());
    args.emplace_back(words.substr(b, e - b));
    at = e;
  }
  args.push_back("--script");
  args.push_back(script);
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  rt::set_command_line(static_cast<int>(argv.size()), argv.data());
  rt::reset_command_options_state();
  qc::reset_qc_args_state();
  qc::qc_register_options();
  qc::QC_PARAMETERS p;
  qc::qc_init_parameters(p);
  orvex::fuzz::guarded([&] { qc::qc_process_command_line(p); });
  require(qc::qc_script_unit() == 0 || !rt::unit_is_open(qc::qc_script_unit()),
          "the script unit stays open after the options were read");
  qc::reset_qc_args_state();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  parse(orvex::fuzz::start(data, size));
  return 0;
}
