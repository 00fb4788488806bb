// Small text helpers for Fortran-style fixed-length character data.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvex::runtime {

// '0' to '9' only, whatever the locale (std::isdigit's answer depends on it).
inline bool is_ascii_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Without trailing blanks (TRIM).
std::string_view trim_right(std::string_view s);
// Without leading and trailing blanks.
std::string_view trim(std::string_view s);
// Leading blanks moved to the end (ADJUSTL), same length.
std::string adjustl(std::string_view s);
// Cut or blank-padded to exactly `n` characters (assignment to CHARACTER(n)).
std::string fixed_length(std::string_view s, size_t n);
std::string to_upper(std::string_view s);
// The text in double quotes without its trailing blanks ("name"), as messages quote a file name.
std::string quoted(std::string_view s);
// The same without leading blanks either.
std::string quoted_trimmed(std::string_view s);
std::string to_lower(std::string_view s);
// Words separated by blanks, tabs or commas (the last two configurable).
std::vector<std::string_view> split_words(std::string_view line, bool tab_separates = true,
                                          bool comma_separates = false);

}  // namespace orvex::runtime
