// Lines of a text file, read in large blocks: a plain file through a stream
// unit, or any other byte source (the gzip layer hands in its decompressing
// reader), so that every line reader of the program follows one rule. Lines
// end at a line feed; a carriage return just before it does not belong to the
// line; a last line without a line end is a line.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace orvex::runtime {

// A source of bytes for the line reader.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes into `to`; their number, 0 at the end of the data, -1 on error.
  virtual int64_t read(char* to, int64_t n) = 0;
  // Bytes the source will give in all when known beforehand, else -1.
  virtual int64_t size() const { return -1; }
  // Up to n bytes from byte `pos` (from 0) into `to`, without moving the
  // position read() continues at: their number (fewer only at the end of the
  // data), or -1 on error or for a source that cannot be read at a position.
  // A plain file answers several threads at once.
  virtual int64_t read_at(int64_t /*pos*/, char* /*to*/, int64_t /*n*/) const { return -1; }
};

// An existing plain file read directly, outside the unit registry: for a file
// that may already be open on a unit, since the registry refuses a second
// connection to one file (trailing blanks of the name dropped). nullptr when
// it cannot be opened.
std::unique_ptr<ByteSource> plain_file_bytes(std::string_view file);

class LineReader {
 public:
  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // Opens an existing plain file (trailing blanks of the name dropped).
  // 0, or -1 when it cannot be opened.
  int open(std::string_view file);
  // Reads from `source` (nullptr: -1, nothing open).
  int open(std::unique_ptr<ByteSource> source);
  void close();
  bool is_open() const { return unit_ >= 0 || source_ != nullptr; }
  // Next line (valid until the next call); false at the end of the data or on
  // a read error (then failed() is true).
  bool next(std::string_view& line);
  // The same line with a carriage return in front of its line feed kept.
  bool next_raw(std::string_view& line);
  // Drops up to n lines; returns the number dropped.
  int64_t skip(int64_t n);
  bool failed() const { return failed_; }
  // A line longer than the memory available could hold (failed() is true
  // too): a compressed file can spell gigabytes in one line.
  bool too_long() const { return too_long_; }

 private:
  void start(size_t block);
  bool refill();
  int unit_ = -1;
  std::unique_ptr<ByteSource> source_;
  bool eof_ = false;
  bool failed_ = false;
  bool too_long_ = false;
  std::vector<char> buf_;
  size_t beg_ = 0;
  size_t end_ = 0;
};

}  // namespace orvex::runtime
