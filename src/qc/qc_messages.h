// Small services shared by every quality-control step: the one path by which
// progress lines reach the screen and the log, line counts, free units,
// numbers as short texts, word splitting, the shared wall-clock timer, the
// error stop of the option parser and header-line skips.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/line_count.h"

namespace orvex::qc {

// Writes `before` empty lines, the text without trailing blanks and `after`
// empty lines: each line first to `unit` when unit >= 0, then to standard
// output when screen > 0. A text holding line feeds gives several lines.
// The unit is not tested for being open (pass -1 for no log).
void qc_message(std::string_view text, int32_t screen, int32_t unit, int32_t before = 0, int32_t after = 0);

// Counts the lines of a plain text file (an empty file has 0, a last line
// without a line feed counts). status 0, or the open's error number (count 0).
// Messages go to the log unit only while it is open. The file is read in byte
// ranges on `threads` threads; `index`, when given, keeps the per-range counts.
void qc_count_line(std::string_view file, int32_t& count, int32_t screen, int32_t& status, int32_t unit = -1,
                   int32_t threads = 1, orvex::runtime::LineFeedIndex* index = nullptr,
                   const std::function<int64_t()>& count_by = {});
// `count_by`, when given, counts the lines instead (its result when not
// negative; else the count runs as usual), with the same messages.
// The same for a gzip-compressed file: status -1 when it cannot be opened or
// holds no line; `count_by` as above.
void qc_count_gzip_line(std::string_view file, int32_t& count, int32_t screen, int32_t& status, int32_t unit = -1,
                        const std::function<int64_t()>& count_by = {});

// First unit from the start (second if given, else first, else 10) to 1000
// that is not open; -1 when none. Pass -1 for an absent argument.
int32_t qc_free_unit(int32_t first = -1, int32_t second = -1);

// Numbers as 10-character texts: minimal width (reals: one decimal) or the
// given format such as "(F9.7)"; "NA" and eight blanks when the text would
// not fit in 10 characters or the format is unusable.
std::string qc_i4_to_text(int32_t value, std::string_view format = {});
std::string qc_i8_to_text(int64_t value, std::string_view format = {});
std::string qc_real_to_text(double value, std::string_view format = {});
// " 1 29 30": every entry after one blank ("NA" for an entry that does not
// fit); cut at 1000 characters; a blank for an empty list.
std::string qc_int_list_to_text(std::span<const int32_t> values, std::string_view format = {});
std::string qc_int8_list_to_text(std::span<const int64_t> values, std::string_view format = {});

// Splits `line` at blanks (and at `delimiter` when not 0) into at most
// words.size() words; entries after the last word keep their contents.
// count = number of words stored. A word longer than `width` (when width > 0)
// is cut to it, as for fixed-length entries; width 0 keeps words whole.
void qc_split_words(std::string_view line, int32_t& count, std::vector<std::string>& words, char delimiter = '\0',
                    size_t width = 0);
// Lengths of the blank-separated words of `line` (at most lengths.size(); the
// rest 0).
void qc_word_lengths(std::string_view line, int32_t& count, std::vector<int32_t>& lengths);

// The one shared wall-clock timer: a word beginning with "sta" or "beg"
// restarts it and returns 0; any other word returns the seconds since the
// last restart (since the first call when never restarted).
double qc_timer(std::string_view name);
// Forgets the mark (tests).
void reset_qc_timer_state();

// "ERROR: " and the message on standard output, then a fatal stop (status 1).
[[noreturn]] void qc_error_stop(std::string_view message);
// "ERROR: The file "name" can not be opened." through qc_message, then
// qc_error_stop with the code.
[[noreturn]] void qc_open_error_stop(std::string_view file, std::string_view code, int32_t screen, int32_t unit);

// Skips n records of a unit open for formatted reading. status 0 done, 1 the
// unit is not open for formatted reading (nothing read), 2 a read failed.
void qc_skip_header_lines(int32_t unit, int32_t n, int32_t& status);
// Skips n lines (n line feeds) of a unit open for unformatted stream reading;
// statuses as above.
void qc_skip_header_lines_stream(int32_t unit, int32_t n, int32_t& status);

// Packs n one-byte genotype codes (taken every `stride` bytes) into
// (n+15)/16 words, 16 genotypes a word, the first in the lowest two bits:
// 0 -> 10, 1 -> 11, 2 -> 01, anything else (missing) -> 00.
void qc_pack_genotypes32(int64_t n, const int8_t* codes, int64_t stride, std::vector<int32_t>& words);
// Eight one-byte codes of a 64-bit word (first code in the lowest byte) as a
// 16-bit group of two-bit genotypes.
uint32_t swar_pack8_codes(uint64_t eight_codes);

bool qc_true();
// Lower-case ASCII letters in upper case, other characters unchanged.
std::string qc_to_upper(std::string_view text);

}  // namespace orvex::qc
