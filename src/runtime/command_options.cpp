// Command-line utilities: option registry, argument lookups, the command-line
// option getter and the echo of applied options.
#include "runtime/command_options.h"

#include <algorithm>
#include <cstdlib>

#include "runtime/clock.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::runtime {

namespace {

// Built on first use, so words can be registered during static initialization. No lock is taken
// here: registration should be over before several threads use the list.
CommandOptionList& option_registry() {
  static CommandOptionList list;
  return list;
}

// Drops blanks only; tabs stay.
std::string_view strip_leading(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

// The first list-directed value of a word: up to a blank, comma or slash.
std::string_view first_value(std::string_view word) {
  // Without this, a word with leading blanks would yield an empty value. "  12,7" gives "12".
  word = strip_leading(word);
  size_t e = 0;
  while (e < word.size() && word[e] != ' ' && word[e] != ',' && word[e] != '/') ++e;
  return word.substr(0, e);
}

}  // namespace

const CommandOptionList& command_option_list() { return option_registry(); }

// Assigns into the same object, so references handed out by command_option_list stay valid and see
// the empty list.
void reset_command_options_state() { option_registry() = CommandOptionList{}; }

void register_cmd_option(std::string_view word, std::string_view help) {
  // Both vectors grow together, an absent help adding an empty string, so one index serves word
  // and help.
  option_registry().words.emplace_back(word);
  option_registry().helps.emplace_back(help);
}

void validate_cmdargs() {
  const int n = command_argument_count();
  for (int i = 1; i <= n; ++i) {
    // Copied into a string because the view would point into a temporary that ends with this
    // statement.
    const std::string arg(strip_leading(command_argument(i)));
    // Anything else counts as a value. A negative number such as "-5" does begin with "-" and is
    // therefore checked against the registry.
    if (arg.empty() || arg[0] != '-') continue;
    bool known = false;
    for (const std::string& w : option_registry().words) {
      // Trailing blanks are ignored on both sides, as with blank-padded Fortran strings; case
      // matters.
      if (trim_right(w) == trim_right(arg)) {
        known = true;
        break;
      }
    }
    if (!known) {
      write_line(kStdoutUnit, " Command argument NOT valid: " + arg);
      fatal_stop();
    }
  }
}

void get_cmdarg_next(std::string_view word, bool& found, std::string* next) {
  const int32_t pos = cmdarg_position(word);
  found = pos > 0;
  // For the last argument, pos + 1 is out of range and command_argument returns "". The next word
  // is returned even when it is an option itself.
  if (next) *next = found ? command_argument(pos + 1) : std::string();
}

// Starts at 1 to skip the program name, so 0 is free to mean "not found". Leading blanks count
// here, unlike in get_cmdarg_values.
int32_t cmdarg_position(std::string_view word) {
  const int n = command_argument_count();
  for (int i = 1; i <= n; ++i) {
    if (trim_right(command_argument(i)) == trim_right(word)) return i;
  }
  return 0;
}

// Takes the help text apart as two section characters, an argument name up to the colon, and the
// description. For "abFILE:Read it" the colon is at position 7, so the argument is the four
// characters "FILE" and the description "Read it".
void show_doc(int32_t i, char section, int32_t w, bool long_flag, int32_t indent) {
  const CommandOptionList& reg = option_registry();
  if (i < 0 || static_cast<size_t>(i) >= reg.helps.size()) return;
  const std::string& h = reg.helps[static_cast<size_t>(i)];
  // The second character is consulted only with long_flag, which lets an option appear in a long
  // listing without being in the short one.
  const bool belongs = (!h.empty() && h[0] == section) || (long_flag && h.size() > 1 && h[1] == section);
  if (!belongs) return;
  const std::string_view help = trim_right(h);
  const size_t colon = help.find(':');
  // 1-based position of the colon; a help text without one has no argument.
  const size_t c = colon == std::string_view::npos ? help.size() + 1 : colon + 1;
  std::string argument;
  // Below 4 no character lies between the section characters and the colon, and c - 3 could wrap
  // around as an unsigned value.
  if (c >= 4) argument = std::string(help.substr(2, c - 3));
  const std::string head = std::string(trim_right(reg.words[static_cast<size_t>(i)])) + " " + argument;
  // Pads the head to w columns: with w = 20, "-in FILE" takes 8 and leaves a gap of 12.
  int64_t gap = static_cast<int64_t>(w) - static_cast<int64_t>(trim_right(head).size());
  // With no argument, head still ends in the blank added after the word, which already fills one
  // column.
  if (c < 4) gap -= 1;
  // At least one blank must separate head and description.
  if (gap < 1) {
    write_line(kStdoutUnit, "ERROR: show_doc() too small buffer; increase w.");
    fatal_stop();
  }
  std::string description = c < help.size() ? std::string(help.substr(c)) : std::string();
  if (description.empty()) description = " ";
  std::string line(static_cast<size_t>(indent), ' ');
  line += head;
  line.append(static_cast<size_t>(gap), ' ');
  line += description;
  write_line(kStdoutUnit, line);
}

void print_message_with_list(std::string_view message, int32_t n, const std::vector<std::string>& list,
                             int32_t unit) {
  std::string line = "    " + std::string(trim(message));
  // Stops at the shorter of n and the list, so n may exceed the list size.
  for (int32_t k = 0; k < n && static_cast<size_t>(k) < list.size(); ++k) {
    line += ' ';
    line += trim(list[static_cast<size_t>(k)]);
  }
  write_line(unit >= 0 ? unit : 6, line);
}

void get_cmdarg_values(std::string_view option, int32_t& count, std::vector<float>* numbers,
                       std::vector<std::string>* words) {
  // Cleared before the search, so an absent option leaves blanks and zeros. The vectors are never
  // resized: their sizes on entry are the capacity.
  if (words) std::fill(words->begin(), words->end(), std::string());
  if (numbers) std::fill(numbers->begin(), numbers->end(), 0.0f);
  count = -1;
  const std::string_view wanted = trim_right(strip_leading(option));
  const int n = command_argument_count();
  int found = 0;
  for (int i = 1; i <= n; ++i) {
    if (trim_right(strip_leading(command_argument(i))) == wanted) {
      found = i;
      break;
    }
  }
  if (found == 0) return;
  count = 0;
  for (int i = found + 1; i <= n; ++i) {
    const std::string arg = command_argument(i);
    // Only "--" ends the values, so negative numbers pass: in "--grid 4 -2 --out x", the option
    // --grid gets count 2.
    if (strip_leading(arg).starts_with("--")) break;
    // Counts values beyond the capacity too, so count can exceed words->size() and must not be
    // used unchecked as an index bound.
    ++count;
    const size_t k = static_cast<size_t>(count - 1);
    if (words && k < words->size()) {
      (*words)[k] = arg;
      if (numbers && k < numbers->size()) {
        float v = 0.0f;
        (*numbers)[k] = read_real4_word(arg, v) ? v : 0.0f;
      }
    }
  }
}

// Checks the word by hand and rebuilds it in text in a form strtof understands: "1.5D3" becomes
// "1.5e3" and "1.5+3" becomes "1.5e+3", both 1500. value is written only on success.
bool read_real4_word(std::string_view word, float& value) {
  const std::string_view t = first_value(word);
  if (t.empty()) return false;
  // Mantissa: sign, digits, optional point and digits, at least one digit.
  size_t i = 0;
  std::string text;
  if (t[i] == '+' || t[i] == '-') text += t[i++];
  size_t digits = 0;
  while (i < t.size() && is_ascii_digit(t[i])) text += t[i++], ++digits;
  if (i < t.size() && t[i] == '.') {
    text += t[i++];
    while (i < t.size() && is_ascii_digit(t[i])) text += t[i++], ++digits;
  }
  // Rejects a lone sign or point, and also words such as "nan" that strtof itself would accept.
  if (digits == 0) return false;
  // Exponent: a letter E, D or Q with an optional sign, or a sign alone.
  if (i < t.size()) {
    const char c = t[i];
    const bool letter = c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q';
    if (!letter && c != '+' && c != '-') return false;
    // Written for a bare sign as well, where the exponent letter is implied.
    text += 'e';
    if (letter) ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) text += t[i++];
    size_t exp_digits = 0;
    while (i < t.size() && is_ascii_digit(t[i])) text += t[i++], ++exp_digits;
    // An exponent needs digits and must end the value, so "1e" and "1e5x" fail.
    if (exp_digits == 0 || i != t.size()) return false;
  }
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  if (end == text.c_str()) return false;
  value = v;
  return true;
}

// Accumulates the digits in 64 bits and checks the range before narrowing. A decimal point is no
// digit, so "1.5" is rejected rather than truncated.
bool read_int4_word(std::string_view word, int32_t& value) {
  const std::string_view t = first_value(word);
  if (t.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
  if (i >= t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (!is_ascii_digit(t[i])) return false;
    v = v * 10 + (t[i] - '0');
    // Stopping here keeps v small enough that the next multiplication by ten cannot overflow. The
    // bound admits 2147483648, needed for the most negative value.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  // Rejects 2147483648 without a minus sign, which the loop let through.
  if (v > 2147483647LL || v < -2147483648LL) return false;
  value = static_cast<int32_t>(v);
  return true;
}

}  // namespace orvex::runtime
