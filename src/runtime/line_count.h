// Counting the lines of a text file in large blocks, without reading it
// record by record: the loop that the line counts of every area share, and
// the parallel form that cuts the file into byte ranges, one per task.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::runtime {

// The number of lines of `file` (a last line without its line feed counts;
// an empty file has 0), or -1 when the file cannot be opened or read. On
// failure `error` (when given) receives the system's error number, else 0.
int64_t count_file_lines(std::string_view file, int* error = nullptr);

// The line feeds of a file counted per byte range: range k is
// [k * range_bytes, min((k + 1) * range_bytes, size)). A reader that owns the
// lines starting inside a range knows from these counts the number of the
// first one. `file`, `size` and `modified_ns` say which contents they count.
struct LineFeedIndex {
  std::string file;
  int64_t size = -1;
  int64_t modified_ns = 0;
  int64_t range_bytes = 0;
  std::vector<int64_t> feeds;  // line feeds inside each range
  bool last_is_feed = true;    // the file is empty or ends with a line feed

  int64_t lines() const;  // lines of the file, as count_file_lines counts them
};

// The same count read on `threads` threads (team_size), each reading byte
// ranges of the file; `index`, when given, receives the per-range counts.
int64_t count_file_lines(std::string_view file, int* error, int threads, LineFeedIndex* index = nullptr);

// Bytes per range of a file of `size` bytes: a few dozen ranges per thread
// on large files; the test hook below can force any size (1: every byte).
int64_t line_range_bytes(int64_t size);

// The process-wide state of the range cutting: 0 chooses the size from the
// file, a positive value is used as it stands (tests cut at every line end).
struct LineRangeState {
  int64_t forced_range_bytes = 0;
};
LineRangeState& line_range_state();
void reset_line_range_state();

// Size and modification time of a file; false when it cannot be examined.
bool file_identity(std::string_view file, int64_t& size, int64_t& modified_ns);

// The lines of one range of an open file: the lines that start inside
// [begin, end), read with pread through a buffer of its own. Lines are
// handed without their line feed (a carriage return stays).
class RangeLines {
 public:
  // `size` is the file's size; `begin` > 0 starts at the first line start at
  // or after begin. `buffer` is the caller's, kept between ranges.
  RangeLines(int fd, int64_t size, int64_t begin, int64_t end, std::vector<char>& buffer);
  // The next line; false after the range's last line or on a read error.
  bool next(std::string_view& line);
  // True when the first line handed is the one that starts exactly at
  // `begin` (begin is 0 or follows a line feed); known after the first next().
  bool starts_at_begin() const { return starts_at_begin_; }
  bool failed() const { return failed_; }

 private:
  bool fill();
  int fd_;
  int64_t size_;
  int64_t pos_;  // start of the next line
  int64_t end_;
  bool first_ = true;
  bool starts_at_begin_ = true;
  bool failed_ = false;
  std::vector<char>& buf_;
  int64_t base_ = 0;  // file offset of buf_[0]
  int64_t len_ = 0;   // valid bytes in buf_
};

}  // namespace orvex::runtime
