// Byte-range visits of a plain text file's lines.
#include "genotypes/line_ranges.h"

#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>

#include "runtime/text.h"
#include "runtime/threads.h"

namespace orvex::genotypes {

namespace rt = orvex::runtime;

// `lines_before` is the number of line feeds ahead of the range, so at_ starts at the number of
// the last line that ended before it.
DataLineCursor::DataLineCursor(int fd, int64_t size, int64_t begin, int64_t end, int64_t lines_before,
                               int32_t header_lines, int64_t range, std::vector<char>& buffer)
    : lines_(fd, size, begin, end, buffer), at_(lines_before), header_lines_(header_lines), range_(range) {}

bool DataLineCursor::next(int64_t& line_number, std::string_view& text) {
  while (lines_.next(text)) {
    // A range that starts inside a line hands first the line after it, whose
    // number is one past the feeds counted before the range.
    if (first_ && !lines_.starts_at_begin()) ++at_;
    first_ = false;
    ++seen_;
    const int64_t L = ++at_ - header_lines_;
    if (L < 1) continue;
    line_number = L;
    return true;
  }
  return false;
}

LineRangeFile::~LineRangeFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineRangeFile::open(std::string_view file, int32_t header_lines, int threads, const rt::LineFeedIndex* index) {
  name_ = std::string(rt::trim_right(file));
  header_lines_ = std::max<int32_t>(header_lines, 0);
  if (!rt::file_identity(name_, size_, modified_)) return false;
  index_ = index;
  // The feed counts are tied to one cut of one state of the file, so name, size, modification time
  // and range size must all agree before a caller's index is reused.
  if (index_ == nullptr || index_->file != name_ || index_->size != size_ || index_->modified_ns != modified_ ||
      index_->range_bytes != rt::line_range_bytes(size_)) {
    int error = 0;
    own_ = rt::LineFeedIndex{};
    if (rt::count_file_lines(name_, &error, threads, &own_) < 0) return false;
    // Refuses a count taken from a file that changed after its identity was read above.
    if (own_.size != size_ || own_.modified_ns != modified_) return false;
    index_ = &own_;
  }
  data_lines_ = index_->lines() - header_lines_;
  if (data_lines_ < 1) return false;
  fd_ = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

bool LineRangeFile::visit(int threads, const char* label, const std::function<void(DataLineCursor&, int)>& visit) {
  if (fd_ < 0) return false;
  const int64_t range = index_->range_bytes;
  const int64_t nranges = ranges();
  // Running sum of the feeds: counts 3, 5, 2 give 0, 3, 8, 10, so range 2 starts with 8 feeds
  // before it.
  std::vector<int64_t> first_line(static_cast<size_t>(nranges) + 1, 0);
  for (int64_t k = 0; k < nranges; ++k) {
    first_line[static_cast<size_t>(k) + 1] =
        first_line[static_cast<size_t>(k)] + index_->feeds[static_cast<size_t>(k)];
  }
  int64_t lines_read = 0;  // every line of the file, header lines included
  bool failed = false;
  const int team = rt::team_size(threads);
#pragma omp parallel num_threads(team) if (team > 1)
  {
#pragma omp master
    rt::note_team(label);
    const int thread = omp_get_thread_num();
    // One buffer per thread, reused by every range that thread takes.
    std::vector<char> buffer;
#pragma omp for schedule(dynamic, 1)
    for (int64_t k = 0; k < nranges; ++k) {
      DataLineCursor cursor(fd_, size_, k * range, std::min(size_, (k + 1) * range),
                            first_line[static_cast<size_t>(k)], header_lines_, k, buffer);
      visit(cursor, thread);
      // Lines the visit left unread are still the range's.
      int64_t L = 0;
      std::string_view rest;
      // A visit may stop early. Without this drain seen() would fall short and the total checked
      // below would report a complete read as failed.
      while (cursor.next(L, rest)) {
      }
#pragma omp atomic
      lines_read += cursor.seen();
      if (cursor.failed()) {
#pragma omp atomic write
        failed = true;
      }
    }
  }
  // A file that changed while it was read (cut short, say) leaves lines unseen.
  int64_t size_after = 0;
  int64_t modified_after = 0;
  if (lines_read != index_->lines() || !rt::file_identity(name_, size_after, modified_after) ||
      size_after != size_ || modified_after != modified_) {
    failed = true;
  }
  return !failed;
}

}  // namespace orvex::genotypes
