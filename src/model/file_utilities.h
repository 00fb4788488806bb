// Small services around files: free units, line and column counts, integer
// lists read from a file, deletion, the directory separator and the temporary
// directory from the environment, joined paths, and clock counts as seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvex::model {

// The first unit in lowest..highest (highest..lowest when `downward`) with no
// file connected, or -1 (also when lowest > highest).
int32_t get_free_unit(int32_t lowest = 10, int32_t highest = 10000, bool downward = false);

// The number of lines of a text file; -1 when it cannot be opened (0 is the
// count of an empty file).
int32_t count_lines_text(std::string_view file);

// Ends the program after a failed read of `unit` (status from the unit layer),
// with the unit layer's reason: end of file or the error status.
[[noreturn]] void read_failure_stop(int unit, int status);

// count = number of blank-separated words of the next line of `unit` after
// `skip` lines (read whole); the unit is rewound. End of file or a read error
// stops the program.
void count_columns(int unit, int32_t& count, int32_t skip = 0);

// Reads the first integer of each following line of `file` (blank lines passed
// over) into the list from the front until the list is full or a read fails.
// count = values read; status 0, or -1 when the file does not exist. The file
// stays open at its position, so a second call reads on.
void read_int_file(std::string_view file, std::span<int32_t> list, int32_t& count, int32_t& status);
void read_int_file_as_double(std::string_view file, std::span<double> list, int32_t& count, int32_t& status);

// Deletes a file: status 0 deleted, -1 no such file, 1 the file is open (left
// alone), 2 the open failed, 3 the deletion failed.
void delete_file(std::string_view file, int32_t& status);

// '/' or '\' by the environment (PATH, then windir, then HOME).
char path_separator();
// The directory and the file name joined by one separator, blank-padded to
// len(directory) + len(file) + 1 characters.
std::string join_path(std::string_view directory, std::string_view file);
// `text` (its length kept) becomes the first of TMPPATH, TEMP and TMP that is
// set and not blank, left-adjusted; blank when none is.
void temp_directory(std::string& text);

// Seconds between two 32-bit clock counts, with one wrap past `max_count`
// allowed; rate and maximum default to the system clock's.
double elapsed_clock_seconds(int32_t start, int32_t end, std::optional<int32_t> rate = std::nullopt,
                             std::optional<int32_t> max_count = std::nullopt);

}  // namespace orvex::model
