// Lines and words: the splitters that cut a text into blank-separated words
// with a numeric value per word, the line readers that read the next line of
// an open text unit and split it, and the split at a chosen separator. Lines
// are read whole, however long.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/word_list.h"
#include "runtime/units.h"

namespace orvex::model {

// The integer that the first digits of text[0..k) spell: an optional leading
// '-', then decimal digits up to the first other character; 0 when none. The
// value is taken modulo 2^32 (as a signed 32-bit integer).
int32_t leading_integer(std::string_view text, int32_t k);

// The process-wide state of the splitters: `plain_only` makes nums take its
// portable path on every processor, `avx2_only` makes its fast path leave out
// the steps that need AVX-512 (tests compare the paths).
struct WordSplitState {
  bool plain_only = false;
  bool avx2_only = false;
};
WordSplitState& word_split_state();
void reset_word_split_state();

// Splits `text` into blank-separated words: words 0..room-1 are first made
// blank, then word k and value k = leading_integer of the word (a word of 11 or
// more characters gives 0). Values past the count keep what they held. More
// words than `room` print the overflow message and stop.
void nums(std::string_view text, std::span<int32_t> values, WordList& words, int32_t room, int32_t& count);

// The words of a text as views into it, each with the value nums gives it
// (leading_integer of the whole word; 0 for a word of 11 or more characters),
// for readers that keep a few words of a line and need no list of copies.
// Words are not cut to any width. The views hold while the text does.
struct WordViews {
  const char* origin = nullptr;
  std::vector<uint32_t> starts, ends;  // words 0..count-1: [starts, ends) from origin
  std::vector<int32_t> values;
  size_t count = 0;
  // The splitter's own: the words its scan found that may have 8 or more characters.
  std::vector<uint32_t> long_words;
  size_t long_count = 0;
  std::string_view operator[](size_t k) const { return {origin + starts[k], ends[k] - starts[k]}; }
  int32_t value(size_t k) const { return values[k]; }
};

// Splits `text` as nums does into the views of its words and their values;
// count = the number of words. More words than `room` print nums's overflow
// message and stop; so does a text of 2^32 or more characters, with a
// message of its own.
void split_word_views(std::string_view text, WordViews& views, int32_t room, int32_t& count);

// Splits `text` into blank-separated words; only the lists given are filled
// (blanked and zeroed first) and the room is each list's size. A value is the
// word's first 12 characters read as a fixed-point real (0 when it is not
// one). More words than a list holds print the overflow message and stop.
void nums2(std::string_view text, int32_t& count, std::optional<std::span<float>> values = std::nullopt,
           WordList* words = nullptr);

// Splits a copy of `text` (TABs as blanks when `tabs_as_blanks`): words and
// values 0..room-1 are cleared, then word k, value k = leading_integer of the
// stored word and, when `is_number` is given, whether the stored word reads as
// a real number. More words than `room`: with `stop_on_overflow` the overflow
// message and a stop, without it count = room and the rest is ignored.
void numsx(std::string_view text, std::span<int32_t> values, WordList& words, int32_t room, int32_t& count,
           bool stop_on_overflow = true, bool tabs_as_blanks = false, std::span<bool> is_number = {});

// Line readers. Each reads the next record of `unit` whole and left-adjusted;
// at end of file or on a read error count = -1 and the lists are untouched.
// With comment handling a line whose first non-blank is '#' is skipped and a
// later '#' cuts the line there. A blank line gives count 0.
//
// Comment handling unless `keep_comments`; split with nums, room = values.size().
void read_line_words(int unit, std::span<int32_t> values, WordList& words, int32_t& count,
                     bool keep_comments = false);
// The same record rules, split with split_word_views; the views hold until
// the next operation on the unit.
void read_line_word_views(int unit, WordViews& views, int32_t room, int32_t& count, bool keep_comments = false);
// The same for the next record in bytes a unit has read ahead, where they
// hold it whole: false when they do not (or when this processor has no fast
// split), and the caller reads the record with read_line_word_views.
bool next_record_word_views(runtime::ReadAhead& ahead, WordViews& views, int32_t room, int32_t& count,
                            bool keep_comments = false);
// Reads the records left on `unit` as read_line_word_views does and calls
// each(views, count) for each (the views hold during the call, which must
// not use the unit), without looking the unit up again for the records its
// read-ahead bytes hold.
template <class Each>
void read_lines_word_views(int unit, WordViews& views, int32_t room, bool keep_comments, Each&& each) {
  for (;;) {
    runtime::ReadAhead ahead;
    int32_t count = 0;
    if (runtime::read_ahead(unit, ahead) == runtime::kIostatOk)
      while (next_record_word_views(ahead, views, room, count, keep_comments)) each(views, count);
    read_line_word_views(unit, views, room, count, keep_comments);
    if (count < 0) return;
    each(views, count);
  }
}
// No comment handling; split with nums, room = values.size().
void read_line_values(int unit, std::span<int32_t> values, WordList& words, int32_t& count);
// No comment handling; split with nums2.
void read_line_nums2(int unit, std::optional<std::span<float>> values, WordList* words, int32_t& count);
// Comment handling unless `keep_comments`; split with numsx, room = values.size().
void read_line_numsx(int unit, std::span<int32_t> values, WordList& words, int32_t& count,
                     bool keep_comments = false, bool stop_on_overflow = true, bool tabs_as_blanks = false,
                     std::span<bool> is_number = {});
void read_line_numsx_keep_comments(int unit, std::span<int32_t> values, WordList& words, int32_t& count,
                                   bool stop_on_overflow = true, bool tabs_as_blanks = false,
                                   std::span<bool> is_number = {});

// Reads the next record of `unit` into `line` and sets `text` to it
// left-adjusted; with `comments` a line whose first non-blank is '#' is
// skipped and a later '#' cuts the text there. `inspect` (when given) sees
// every record read, comment lines included. False at end of file or on a
// read error.
bool read_split_line(int unit, bool comments, std::string& line, std::string_view& text,
                     const std::function<void(std::string_view)>& inspect = {});

// Fills every word of the list with the fields of `text` between separators
// (leading blanks of a field dropped; two separators in a row give an empty
// field; words past the last field blank); count = the list's size.
void split_at_separator(std::string_view text, int32_t& count, WordList& words, char separator = ' ');

// The value of one word by the fixed-point rule of nums2 (0 when it is not a number).
float fixed_point_value(std::string_view word);

}  // namespace orvex::model
