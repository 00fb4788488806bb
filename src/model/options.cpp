// OPTION lookup. The routines rewind and read unit 40 but never open or close
// it; option lines are read whole (no cut at a line width).
#include "model/options.h"

#include <algorithm>
#include <vector>

#include "model/text_words.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::model {

namespace rt = orvex::runtime;

namespace {

// Words of one line: the keyword, the name and up to 1001 values.
constexpr size_t kLookupWords = 1003;
constexpr size_t kCheckWords = 1000;
// Characters of an option name that the validity check compares.
constexpr size_t kCheckNameWidth = 50;

constexpr std::string_view kInvalidOption = " ***** OPTION NOT valid for this program !!!! ";
constexpr std::string_view kCheckTyping = "       Check for typing errors (e.g. upper/lower cases) in the key";

bool same_name(std::string_view a, std::string_view b) {
  a = rt::trim_right(a);
  b = rt::trim_right(b);
  if (!option_settings_state().option_ignore_case) return a == b;
  return rt::to_lower(a) == rt::to_lower(b);
}

// The words of a line by the blank rule, with nums2's overflow stop at `room`.
std::vector<std::string_view> option_words(std::string_view line, size_t room) {
  std::vector<std::string_view> w = rt::split_words(line, false, false);
  if (w.size() > room) {
    // Let the splitter print its own message and stop.
    int32_t count = 0;
    WordList words(room, 1);
    nums2(line, count, std::nullopt, &words);
  }
  return w;
}

}  // namespace

OptionSettings& option_settings_state() {
  static OptionSettings s;
  return s;
}

void reset_option_settings_state() { option_settings_state() = OptionSettings{}; }

void get_option(std::string_view name, int32_t& count, std::optional<std::span<float>> values, WordList* words,
                bool no_rewind) {
  if (!no_rewind) rt::rewind_unit(kParameterFileUnit);
  count = -1;
  std::string line;
  for (;;) {
    if (rt::read_line(kParameterFileUnit, line) != rt::kIostatOk) return;
    std::string_view text(line);
    const size_t hash = text.find('#', 1);
    if (hash != std::string_view::npos) text = text.substr(0, hash);
    const std::vector<std::string_view> w = option_words(text, kLookupWords);
    if (w.size() < 2 || w[0] != "OPTION" || !same_name(w[1], name)) continue;
    count = static_cast<int32_t>(w.size()) - 2;
    const size_t given = w.size() - 2;
    if (words) {
      for (size_t i = 0; i < words->size(); ++i) words->set(i, i < given ? w[i + 2] : std::string_view());
    }
    if (values) {
      for (size_t i = 0; i < values->size(); ++i) (*values)[i] = i < given ? fixed_point_value(w[i + 2]) : 0.0f;
    }
    return;
  }
}

void get_option_from_start(std::string_view name, int32_t& count, std::optional<std::span<float>> values,
                           WordList* words) {
  get_option(name, count, values, words, false);
}

void get_option_double(std::string_view name, int32_t& count, std::span<double> values, WordList* words) {
  std::vector<float> scratch(values.size());
  get_option_from_start(name, count, std::span<float>(scratch), words);
  if (count == -1) return;
  std::copy(scratch.begin(), scratch.end(), values.begin());
}

void check_options_valid(std::span<const std::string> valid) {
  rt::rewind_unit(kParameterFileUnit);
  std::string line;
  while (rt::read_line(kParameterFileUnit, line) == rt::kIostatOk) {
    const std::vector<std::string_view> w = option_words(line, kCheckWords);
    if (w.size() < 2 || w[0] != "OPTION") continue;
    const std::string_view name = w[1].substr(0, kCheckNameWidth);
    if (std::any_of(valid.begin(), valid.end(), [&](const std::string& n) { return same_name(name, n); })) {
      continue;
    }
    rt::write_line(rt::kStdoutUnit, "");
    rt::write_line(rt::kStdoutUnit, kInvalidOption);
    rt::write_line(rt::kStdoutUnit, "       \"" + std::string(rt::trim(name)) + "\"");
    rt::write_line(rt::kStdoutUnit, kCheckTyping);
    rt::fatal_stop();
  }
}

void check_options_valid(std::initializer_list<std::string_view> valid) {
  const std::vector<std::string> v(valid.begin(), valid.end());
  check_options_valid(std::span<const std::string>(v));
}

}  // namespace orvex::model
