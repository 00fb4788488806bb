// OPTION lines of the parameter file (open on unit 40): lookup by name, and
// the check that every option line names an option the program accepts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/word_list.h"

namespace orvex::model {

inline constexpr int kParameterFileUnit = 40;

// Process-wide switches of the OPTION lookup.
struct OptionSettings {
  bool option_ignore_case = false;  // compare option names without regard to case
};
OptionSettings& option_settings_state();
void reset_option_settings_state();

// Finds the first line "OPTION name values..." from the start of unit 40 (or
// from where the last lookup stopped, with `no_rewind`). count = number of
// words after the name, -1 when no line matches (the lists are then not
// touched). Word i / value i of the lists become the i-th word after the name
// and its value (the nums2 rule: 0 for a word that is not a number); elements
// past the count become blank / 0. A '#' from the second position on starts a
// remark.
void get_option(std::string_view name, int32_t& count, std::optional<std::span<float>> values = std::nullopt,
                WordList* words = nullptr, bool no_rewind = false);
// The same, always from the start of the file.
void get_option_from_start(std::string_view name, int32_t& count,
                           std::optional<std::span<float>> values = std::nullopt, WordList* words = nullptr);
// The same with the single-precision values widened to double precision; the
// value list is not touched when the option is absent.
void get_option_double(std::string_view name, int32_t& count, std::span<double> values, WordList* words = nullptr);

// Returns when every option line of unit 40 names one of `valid`; otherwise
// prints the four-line message for the first one that does not and stops.
// Unit 40 is left at the end of the file.
void check_options_valid(std::span<const std::string> valid);
void check_options_valid(std::initializer_list<std::string_view> valid);

}  // namespace orvex::model
