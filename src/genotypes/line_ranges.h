// The data lines of a plain text file visited on several threads: the file
// cut into byte ranges at line ends, each range read by one thread with its
// lines numbered as a one-thread read numbers them. The line index of an
// earlier count is reused when it counts the file as it stands. The marker
// file checks and readers of every area read their large files through it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/line_count.h"

namespace orvex::genotypes {

// The lines of one range in file order, each with its number among the data
// lines (1 for the first line after the header lines). Header lines are
// counted but not handed.
class DataLineCursor {
 public:
  DataLineCursor(int fd, int64_t size, int64_t begin, int64_t end, int64_t lines_before, int32_t header_lines,
                 int64_t range, std::vector<char>& buffer);
  // The next data line, without its line feed (a carriage return stays);
  // false after the range's last line or on a read failure.
  bool next(int64_t& line_number, std::string_view& text);
  // Which range this is (0 for the one at the start of the file).
  int64_t range() const { return range_; }
  // Lines of the file this range started (header lines included).
  int64_t seen() const { return seen_; }
  bool failed() const { return lines_.failed(); }

 private:
  runtime::RangeLines lines_;
  int64_t at_;
  int32_t header_lines_;
  int64_t range_;
  int64_t seen_ = 0;
  bool first_ = true;
};

// A plain file prepared for a visit of its data lines in byte ranges.
class LineRangeFile {
 public:
  LineRangeFile() = default;
  ~LineRangeFile();
  LineRangeFile(const LineRangeFile&) = delete;
  LineRangeFile& operator=(const LineRangeFile&) = delete;

  // Opens `file`, skipping `header_lines` lines, and takes its line index:
  // `index` when it counts the file as it stands, else one counted here on
  // `threads` threads. False (nothing open) when the file cannot be
  // examined, opened or counted, or holds no data line.
  bool open(std::string_view file, int32_t header_lines, int threads,
            const runtime::LineFeedIndex* index = nullptr);
  int64_t data_lines() const { return data_lines_; }
  int64_t ranges() const { return static_cast<int64_t>(index_->feeds.size()); }
  const runtime::LineFeedIndex& index() const { return *index_; }

  // Calls visit(cursor, thread) once per range on team_size(threads)
  // threads (the master notes the team under `label`); thread is the
  // caller's slot in 0 .. team-1. False when a read failed or the file
  // changed while it was read: whatever the visits stored is then void.
  bool visit(int threads, const char* label, const std::function<void(DataLineCursor&, int)>& visit);

 private:
  std::string name_;
  int fd_ = -1;
  int32_t header_lines_ = 0;
  int64_t size_ = 0;
  int64_t modified_ = 0;
  int64_t data_lines_ = 0;
  runtime::LineFeedIndex own_;
  const runtime::LineFeedIndex* index_ = nullptr;
};

}  // namespace orvex::genotypes
