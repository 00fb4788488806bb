// Command-line utilities: the registry of option words with their help
// texts (every program part registers its words here), lookups of
// command-line arguments, the command-line option getter and the echo of a
// message with a list of words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::runtime {

// The registered option words and help texts, in registration order.
struct CommandOptionList {
  std::vector<std::string> words;
  std::vector<std::string> helps;
};
const CommandOptionList& command_option_list();
// Empties the registry (tests): the registry's reset.
void reset_command_options_state();

// Appends an option word and its help text (empty when absent).
void register_cmd_option(std::string_view word, std::string_view help = {});

// Stops the run with " Command argument NOT valid: <arg>" for the first
// argument beginning with "-" that is no registered word.
void validate_cmdargs();
// found: some argument equals `word`; next: the argument after it (empty
// when it is the last one).
void get_cmdarg_next(std::string_view word, bool& found, std::string* next = nullptr);
// 1-based position of the first argument equal to `word`, 0 when none.
int32_t cmdarg_position(std::string_view word);

// Help line of option i (0-based) when it belongs to `section`; the
// description starts in the column after indent + w. A width too small stops
// the run. `indent` is 8 for the utility and 3 for the option module.
void show_doc(int32_t i, char section, int32_t w, bool long_flag = false, int32_t indent = 8);

// "    <message> <w1> <w2> ...", words and message without their outer blanks,
// on `unit` (standard output when unit < 0).
void print_message_with_list(std::string_view message, int32_t n, const std::vector<std::string>& list,
                             int32_t unit = -1);

// The option getter interface: count -1 when the option is absent, else the
// number of value words after it. words (when given) receives value word k in
// entry k-1 for k up to its size, the other entries blank; numbers (when
// given, and only with words) the words read as single-precision numbers (0
// when unreadable). Value words are kept whole, never cut.
void get_cmdarg_values(std::string_view option, int32_t& count, std::vector<float>* numbers,
                       std::vector<std::string>* words);

// Free-format reads of the first value of a word, as list-directed input does:
// the value ends at a blank, comma or slash. false when it cannot be read
// (then `value` is unchanged).
bool read_real4_word(std::string_view word, float& value);
bool read_int4_word(std::string_view word, int32_t& value);

}  // namespace orvex::runtime
