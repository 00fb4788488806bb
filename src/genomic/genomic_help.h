// The help answers of the family's programs: the navorin+ and zentorpa+ help
// screens, the genomic options help and the parameter-file template, with the
// entries that look for a help word on the command line and end the process
// after answering it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvex::genomic {

// How a help line is laid out: plain (list-directed: one blank, then the
// text), empty, option ("  * " and the text), explanation (eight blanks and
// the text) or value (ten blanks, ". " and the text).
enum class HelpLineKind : uint8_t { plain, empty, option, explanation, value };

// One line of a help text; the text is written with its whole length,
// trailing blanks included.
struct HelpLine {
  HelpLineKind kind;
  std::string_view text;
};

// The stored texts, line by line (68, 98 and 312 lines).
std::span<const HelpLine> navorin_plus_help_screen();
std::span<const HelpLine> zentorpa_plus_help_screen();
std::span<const HelpLine> genomic_options_help_text();
// The 24 lines of the parameter-file template, the empty ones included.
std::span<const std::string_view> parameter_file_template_lines();

// The template as it is written: every line ended by a line feed, trailing
// blanks of the whole removed.
std::string parameter_file_template();

// Writes `lines` to `unit` in their layouts; returns the first write error
// (0 when none).
int write_help_lines(int unit, std::span<const HelpLine> lines);

// The words the help entries answer.
enum class HelpWord { none, help, help_genomic, show_template };

// The help word `argument` is, after its trailing blanks are removed
// ("--help", "--help-genomic", "--show-template"; exact and case-sensitive).
HelpWord help_word_of(std::string_view argument);

// The first command-line argument that is a help word, or none.
HelpWord first_help_word();

// Prints the genomic options help to standard output and ends the process
// with status 0.
[[noreturn]] void help_genomic_options();

// navorin+'s answer to "--help", "--help-genomic" or "--show-template" (the
// first such argument decides) ends the process with status 0; without a
// help word it returns at once and prints nothing.
void help_navorin_plus();
// The same with the zentorpa+ screen.
void help_zentorpa_plus();
// An argument "--help" anywhere prints the genomic options help and ends the
// process with status 0; otherwise it returns at once and prints nothing.
void check_help_genomic_arg();

}  // namespace orvex::genomic
