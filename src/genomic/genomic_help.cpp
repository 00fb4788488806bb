// Help requests on the command line of the family's programs: the first help
// word decides, its answer goes to standard output and the process ends
// normally, so that the calling program does none of its own work.
#include "genomic/genomic_help.h"

#include <array>

#include "runtime/clock.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

constexpr std::string_view kHelpWord = "--help";
constexpr std::string_view kHelpGenomicWord = "--help-genomic";
constexpr std::string_view kShowTemplateWord = "--show-template";

// The template is built in a buffer of this many characters.
constexpr size_t kTemplateBuffer = 1024;

[[noreturn]] void show_template() {
  rt::write_fmt(rt::kStdoutUnit, "(a)", parameter_file_template());
  rt::normal_stop();
}

// The common dispatch of the two program screens.
void answer_help_request(std::span<const HelpLine> screen) {
  switch (first_help_word()) {
    case HelpWord::none:
      return;
    case HelpWord::help:
      write_help_lines(rt::kStdoutUnit, screen);
      rt::normal_stop();
    case HelpWord::help_genomic:
      help_genomic_options();
    case HelpWord::show_template:
      show_template();
  }
}

}  // namespace

std::string parameter_file_template() {
  std::string text;
  text.reserve(kTemplateBuffer);
  for (const std::string_view line : parameter_file_template_lines()) {
    text += line;
    text += '\n';
  }
  return std::string(rt::trim_right(text));
}

int write_help_lines(int unit, std::span<const HelpLine> lines) {
  for (const HelpLine& line : lines) {
    int status = 0;
    switch (line.kind) {
      case HelpLineKind::plain:
        status = rt::write_list(unit, line.text);
        break;
      case HelpLineKind::empty:
        status = rt::write_line(unit, {});
        break;
      case HelpLineKind::option:
        status = rt::write_fmt(unit, "(2x,\"*\",x,a)", line.text);
        break;
      case HelpLineKind::explanation:
        status = rt::write_fmt(unit, "(8x,a)", line.text);
        break;
      case HelpLineKind::value:
        status = rt::write_fmt(unit, "(10x,\".\",x,a)", line.text);
        break;
    }
    if (status != 0) return status;
  }
  return 0;
}

HelpWord help_word_of(std::string_view argument) {
  // The whole argument counts: a long argument is never cut to a help word.
  const std::string_view word = rt::trim_right(argument);
  if (word == kHelpWord) return HelpWord::help;
  if (word == kHelpGenomicWord) return HelpWord::help_genomic;
  if (word == kShowTemplateWord) return HelpWord::show_template;
  return HelpWord::none;
}

HelpWord first_help_word() {
  const int count = rt::command_argument_count();
  for (int i = 1; i <= count; ++i) {
    const HelpWord word = help_word_of(rt::command_argument(i));
    if (word != HelpWord::none) return word;
  }
  return HelpWord::none;
}

void help_genomic_options() {
  write_help_lines(rt::kStdoutUnit, genomic_options_help_text());
  rt::normal_stop();
}

void help_navorin_plus() { answer_help_request(navorin_plus_help_screen()); }

void help_zentorpa_plus() { answer_help_request(zentorpa_plus_help_screen()); }

void check_help_genomic_arg() {
  const int count = rt::command_argument_count();
  for (int i = 1; i <= count; ++i) {
    if (help_word_of(rt::command_argument(i)) == HelpWord::help) help_genomic_options();
  }
}

}  // namespace orvex::genomic
