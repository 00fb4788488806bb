// Block-buffered line source. Lines are cut out of multi-megabyte blocks
// with memchr, so a scan costs about one copy of the file's bytes.
#include "runtime/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "runtime/big_alloc.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::runtime {

namespace {
constexpr size_t kBlock = size_t{8} << 20;
// A small file gets a block its own size (the buffer still grows for a line
// longer than it): opening one costs no 8 MB of cleared memory.
constexpr size_t kSmallestBlock = size_t{64} << 10;

size_t block_for(int64_t size) {
  return size < 0 ? kBlock : std::clamp(static_cast<size_t>(size) + 1, kSmallestBlock, kBlock);
}

class PlainFileBytes final : public ByteSource {
 public:
  PlainFileBytes(int fd, int64_t size) : fd_(fd), size_(size) {}
  ~PlainFileBytes() override { ::close(fd_); }
  PlainFileBytes(const PlainFileBytes&) = delete;
  PlainFileBytes& operator=(const PlainFileBytes&) = delete;
  int64_t read(char* to, int64_t n) override {
    for (;;) {
      const ssize_t got = ::read(fd_, to, static_cast<size_t>(n));
      if (got >= 0) return got;
      if (errno != EINTR) return -1;
    }
  }
  int64_t size() const override { return size_; }
  int64_t read_at(int64_t pos, char* to, int64_t n) const override {
    int64_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd_, to + got, static_cast<size_t>(n - got), static_cast<off_t>(pos + got));
      if (r == 0) break;
      if (r < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      got += r;
    }
    return got;
  }

 private:
  int fd_;
  int64_t size_;
};

}  // namespace

std::unique_ptr<ByteSource> plain_file_bytes(std::string_view file) {
  const std::string name(trim_right(file));
  if (name.empty() || name.find('\0') != std::string::npos) return nullptr;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // A directory opens too; its first read fails (failed() of the reader).
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PlainFileBytes>(fd, S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1);
}

LineReader::~LineReader() { close(); }

void LineReader::start(size_t block) {
  eof_ = false;
  failed_ = false;
  too_long_ = false;
  beg_ = end_ = 0;
  if (buf_.size() < block) buf_.assign(block, '\0');
}

int LineReader::open(std::string_view file) {
  close();
  const std::string name(trim_right(file));
  if (name.empty()) return -1;
  int u = -1;
  if (open_first_free_unit(OpenOptions::old_for_reading(name, OpenForm::unformatted, OpenAccess::stream), u, 10,
                           1000) != 0)
    return -1;
  unit_ = u;
  start(block_for(unit_file_size(u)));
  return 0;
}

int LineReader::open(std::unique_ptr<ByteSource> source) {
  close();
  if (source == nullptr) return -1;
  source_ = std::move(source);
  start(block_for(source_->size()));
  return 0;
}

void LineReader::close() {
  if (unit_ >= 0) close_unit(unit_);
  unit_ = -1;
  source_.reset();
}

bool LineReader::refill() {
  if (eof_ || !is_open()) return false;
  if (beg_ > 0) {
    std::memmove(buf_.data(), buf_.data() + beg_, end_ - beg_);
    end_ -= beg_;
    beg_ = 0;
  }
  // A line longer than the buffer makes the buffer grow, while the old and
  // the new buffer fit in the memory available together.
  if (end_ == buf_.size()) {
    const int64_t available = memory_available_bytes();
    if (available >= 0 && static_cast<double>(buf_.size()) * 3 > static_cast<double>(available)) {
      too_long_ = true;
      failed_ = true;
      eof_ = true;
      return false;
    }
    buf_.resize(buf_.size() * 2);
  }
  const size_t room = buf_.size() - end_;
  int64_t got = 0;
  if (unit_ >= 0) {
    got = stream_read_some(unit_, buf_.data() + end_, room);
  } else {
    got = source_->read(buf_.data() + end_, static_cast<int64_t>(room));
  }
  if (got < 0) {
    failed_ = true;
    eof_ = true;
    return false;
  }
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += static_cast<size_t>(got);
  return true;
}

bool LineReader::next_raw(std::string_view& line) {
  size_t scanned = beg_;
  while (true) {
    const char* s = buf_.data();
    const void* lf = end_ > scanned ? std::memchr(s + scanned, '\n', end_ - scanned) : nullptr;
    if (lf != nullptr) {
      const size_t at = static_cast<size_t>(static_cast<const char*>(lf) - s);
      line = std::string_view(s + beg_, at - beg_);
      beg_ = at + 1;
      return true;
    }
    const size_t done = end_ - beg_;
    if (!refill()) {
      // The part of a line that did not fit is no line.
      if (too_long_) return false;
      if (end_ > beg_) {
        line = std::string_view(buf_.data() + beg_, end_ - beg_);
        beg_ = end_;
        return true;
      }
      return false;
    }
    scanned = beg_ + done;
  }
}

bool LineReader::next(std::string_view& line) {
  if (!next_raw(line)) return false;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

int64_t LineReader::skip(int64_t n) {
  int64_t k = 0;
  std::string_view line;
  while (k < n && next_raw(line)) ++k;
  return k;
}

}  // namespace orvex::runtime
