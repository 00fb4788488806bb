// What one OPTION lookup of the genomic option reader answers, and the value
// conversions and echo lines that the keywords' effects share.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "genomic/genomic_options.h"
#include "model/word_list.h"
#include "runtime/units.h"

namespace orvex::genomic {

// The answer of one lookup: the count (-1 absent, 0 alone, else the number of
// values), the values as single-precision numbers and as words, and the
// keyword's spellings for messages.
struct OptionLookup {
  std::string_view name1;
  std::string_view name2;  // empty for a keyword with one spelling
  int32_t n = -1;
  std::array<float, kOptionValues> values{};
  model::WordList texts{kOptionValues, kOptionTextLength};

  bool present() const { return n >= 0; }
  bool with_value() const { return n > 0; }
  bool alone() const { return n == 0; }
  std::string_view text(size_t k) const { return texts.trimmed(k); }
};

// The effect of a keyword once it has been looked up.
using OptionEffect = void (*)(const OptionLookup&);

// A group's table of keywords (by first spelling) and their effects.
struct NamedOptionEffect {
  std::string_view name1;
  OptionEffect effect;
};
// The effect of `name1` in the table; nullptr when it is not there.
// The option state the keyword effects set.
inline GenomicOptions& opt() { return genomic_options_state(); }

inline OptionEffect find_option_effect(std::span<const NamedOptionEffect> table, std::string_view name1) {
  for (const NamedOptionEffect& e : table) {
    if (e.name1 == name1) return e.effect;
  }
  return nullptr;
}

// The integer of a value: truncated toward zero; a value beyond the 32-bit
// range gives its nearest end and NaN gives 0, so no text makes it undefined.
int32_t integer_of(float value);
// Text k read as an integer from its first ten characters (format I10). A
// text that is not an integer stops the run with one line naming the keyword
// and the text.
int32_t read_i10(const OptionLookup& r, size_t k);
// The same without the stop: false when text k is not an integer.
bool try_read_i10(std::string_view text, int32_t& value);
// Text k read list-directed as a double-precision value; a text that is not
// a number stops the run with one line naming the keyword and the text.
double read_list_real(const OptionLookup& r, size_t k);
// Text k read list-directed as an integer; a text that is not an integer
// stops the run with one line naming the keyword and the text.
int32_t read_list_integer(const OptionLookup& r, size_t k);
// A file-name value: cut to 100 characters, without trailing blanks.
std::string option_file_name(std::string_view text);
// The spelling of the keyword that the parameter file gives.
std::string given_keyword(const OptionLookup& r);

// Echo lines: a text alone, or a text followed directly by a value (an
// integer in as many characters as it needs, a real or a logical in the
// run time's G0 form; a real typed in single precision is passed as float).
void echo(std::string_view text);
template <class T>
void echo(std::string_view text, const T& value) {
  runtime::write_fmt(runtime::kStdoutUnit, "(A,G0)", text, value);
}

// Keywords that take effect with a value and set one variable from the first
// one, echoing the text and the value: the text read with format I10, the
// integer of the value, or the value widened from single precision.
void set_i10(const OptionLookup& r, int32_t& target, std::string_view text);
void set_integer(const OptionLookup& r, int32_t& target, std::string_view text);
void set_single(const OptionLookup& r, double& target, std::string_view text);

}  // namespace orvex::genomic
