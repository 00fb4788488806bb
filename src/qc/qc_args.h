// The option module of the quality-control run: registration of the option
// words with their help texts, the usage texts, and the parsing of the
// options script and the command line into the parameter record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qc/qc_parameters.h"

namespace orvex::qc {

// The program's version text.
inline constexpr std::string_view kOrvexVersion = "1.3.2";

// An option getter: count -1 when the option is absent, else its number of
// value words; words and numbers as get_cmdarg_values fills them.
using OptionGetter = void (*)(std::string_view option, int32_t& count, std::vector<float>* numbers,
                              std::vector<std::string>* words);

// Registers the 54 option words of the run with their help texts.
void qc_register_options();
// Prints the short usage, or the long one with its item list and default criteria.
void qc_show_usage(bool long_flag = false);
// Prints the compression line and the threading line of --version.
void qc_show_features();
// print_message_with_list on the unit (when >= 0), then always on standard output.
void qc_print_message_with_list(std::string_view message, int32_t n, const std::vector<std::string>& list,
                                int32_t unit = -1);
// Does nothing.
void qc_noop(QC_PARAMETERS& p);

// Answers --help, --long-help and --version (and stops), then applies the
// options script (--script) and the command line to the record; every
// option error stops the run with "ERROR: " and the reason.
void qc_process_command_line(QC_PARAMETERS& p);
// Applies every option the getter finds, in the fixed order of the option
// table; napplied = the number of options applied.
void QC_GET_CMDARG_KERNEL(QC_PARAMETERS& p, OptionGetter getter, int32_t& napplied);
// The option getter over the options script open on the script unit: the
// first line whose first word is the option word; its other words are the
// values.
void qc_script_option_getter(std::string_view option, int32_t& count, std::vector<float>* numbers,
                             std::vector<std::string>* words);
// Forwards to get_cmdarg_values.
void qc_get_cmdarg_values(std::string_view option, int32_t& count, std::vector<float>* numbers,
                          std::vector<std::string>* words);
// The first of the aliases present on the command line (count -1 when none,
// or when neither output is given).
void get_cmdarg_first_alias(const std::vector<std::string>& aliases, int32_t& count, std::vector<float>* numbers,
                            std::vector<std::string>* words);

// Every option word the parser knows (the option table's words and the words
// that end the run or name the script).
const std::vector<std::string>& qc_known_option_words();
// The option module's process-wide state, its accessor and its reset.
struct QcArgsState {
  int32_t script_unit = 0;  // unit of the options script while the script pass runs
};
QcArgsState& qc_args_state();
void reset_qc_args_state();
// Unit of the options script while the script pass runs, 0 otherwise.
int32_t qc_script_unit();

}  // namespace orvex::qc
