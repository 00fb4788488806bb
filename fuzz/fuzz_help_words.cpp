// The help entries of the family's programs on command lines made of the
// input's lines (one argument per line). An entry either returns, when no
// argument is a help word, or ends the run normally (status 0) after its
// answer; the help word is the whole argument without its trailing blanks.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "genomic/genomic_help.h"
#include "runtime/clock.h"

namespace {

namespace genomic = orvex::genomic;
namespace rt = orvex::runtime;
using orvex::fuzz::require;

bool is_word(std::string_view argument, std::string_view word) {
  if (argument.substr(0, word.size()) != word) return false;
  const std::string_view rest = argument.substr(word.size());
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c == ' '; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = orvex::fuzz::start(data, size);
  std::vector<std::string> words{"navorin+"};
  while (!input.empty() && words.size() < 64) {
    const size_t end = std::min(input.find('\n'), input.size());
    words.emplace_back(input.substr(0, end));
    input.remove_prefix(std::min(end + 1, input.size()));
  }
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  rt::set_command_line(static_cast<int>(argv.size()), argv.data());

  bool any_help_word = false;
  bool any_help = false;
  for (size_t i = 1; i < words.size(); ++i) {
    any_help = any_help || is_word(words[i], "--help");
    any_help_word = any_help_word || is_word(words[i], "--help") || is_word(words[i], "--help-genomic") ||
                    is_word(words[i], "--show-template");
  }
  for (void (*entry)() : {genomic::help_navorin_plus, genomic::help_zentorpa_plus}) {
    const int status = orvex::fuzz::guarded(entry);
    require(status == (any_help_word ? 0 : -1), "a program's help entry answered the wrong command line");
  }
  const int status = orvex::fuzz::guarded(genomic::check_help_genomic_arg);
  require(status == (any_help ? 0 : -1), "the genomic help entry answered the wrong command line");
  return 0;
}
