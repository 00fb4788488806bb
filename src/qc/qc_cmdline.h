// The command-line utilities of the run time under the names the
// quality-control modules use.
#pragma once

#include "runtime/command_options.h"

namespace orvex::qc {

using runtime::cmdarg_position;
using runtime::command_option_list;
using runtime::CommandOptionList;
using runtime::get_cmdarg_next;
using runtime::get_cmdarg_values;
using runtime::print_message_with_list;
using runtime::read_int4_word;
using runtime::read_real4_word;
using runtime::register_cmd_option;
using runtime::reset_command_options_state;
using runtime::show_doc;
using runtime::validate_cmdargs;

}  // namespace orvex::qc
