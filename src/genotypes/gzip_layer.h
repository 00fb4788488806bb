// The gzip layer: the compression interface (open, buffer size, read, write,
// rewind, close, version), which reads plain files unchanged and gzip or
// bgzip files decompressed (through the inflate reader) and writes through zlib; the gzip member-header test; line
// counts of the decompressed text; and a gzip file record with line readers.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "genotypes/gzip_inflate.h"
#include "runtime/line_reader.h"

namespace orvex::genotypes {

// ---- compression interface -------------------------------------------------------
// Handles are opaque; 0 names no file.
// Opens `file` with mode "r", or "w" optionally followed by a level digit; 0 on failure.
int64_t gz_open_stub(std::string_view file, std::string_view mode);
// Sets the stream buffer (right after the open); 0 accepted.
int32_t gz_buffer_stub(int64_t handle, int32_t size);
// Delivers up to n bytes; returns their number, 0 at end of data, -1 on error.
int64_t gz_read_stub(int64_t handle, void* buffer, int64_t n);
// Writes n bytes; returns the number written (0 or less on failure).
int64_t gz_write_stub(int64_t handle, const void* buffer, int64_t n);
// Back to the first byte of the data; 0 on success.
int32_t gz_rewind_stub(int64_t handle);
// Closes and releases the handle; 0 on success.
int32_t gz_close_stub(int64_t handle);
// zlib's version text, cut or blank-padded to 10 characters.
std::string zlib_version_stub();

// Read side of an open handle, with look-ahead so that line routines can
// stop at a line end without taking bytes of the next line.
struct GzStream {
  void* file = nullptr;                     // the zlib file of a writing handle
  std::unique_ptr<InflateReader> inflater;  // the source of a reading handle
  bool writing = false;
  bool failed = false;  // a read error was met
  std::string name;     // the file, for messages
  std::vector<char> buf;
  size_t pos = 0;
  size_t fill = 0;
  // When set, sees every block of decompressed bytes the look-ahead buffer
  // takes, in order: a second reader of the same text without a second
  // decompression.
  std::function<void(const char*, size_t)> tee;

  // Refills the look-ahead buffer; false at end of data. A cut or corrupt
  // stream stops the run with kGzipMsgCutOrCorrupt.
  bool refill();
  // Next byte as 0..255, or -1 at end of data.
  int getc() {
    if (pos >= fill && !refill()) return -1;
    return static_cast<unsigned char>(buf[pos++]);
  }
  // Next byte without taking it, or -1.
  int peek() {
    if (pos >= fill && !refill()) return -1;
    return static_cast<unsigned char>(buf[pos]);
  }
  // Up to n bytes; returns the number delivered.
  int64_t read(void* dst, int64_t n);
  // Up to n bytes of the current line: stops before a line feed, which is
  // left unread; `at_lf` tells whether one was met.
  int64_t read_in_line(void* dst, int64_t n, bool& at_lf);
  // Consumes the rest of the line and its line feed; returns the non-blank bytes skipped.
  int64_t skip_line();
  // Skips n lines (or to the end of the data).
  void skip_lines(int64_t n);
};
// The stream of an open reading handle, or nullptr.
GzStream* gz_stream(int64_t handle);

// A byte source for the line reader that reads `file` decompressed (plain
// files pass unchanged); nullptr when it cannot be opened.
std::unique_ptr<runtime::ByteSource> gzip_byte_source(std::string_view file);
// Opens `reader` on an existing file, through the gzip layer when
// `compressed`; 0, or -1 when it cannot be opened.
int open_text_lines(runtime::LineReader& reader, std::string_view file, bool compressed);
// The process-wide registry of open handles: handle k lives in streams[k - 1];
// a closed handle leaves an empty slot that the next open takes.
struct GzRegistry {
  std::mutex mutex;
  std::vector<std::unique_ptr<GzStream>> streams;
};
GzRegistry& gz_registry_state();
// Closes every open handle and empties the registry (handles start at 1 again).
void reset_gz_registry_state();

// ---- raw-byte routines -----------------------------------------------------------------
inline constexpr int32_t kGzipDefaultBufferSize = 131072;
int32_t gzip_default_buffer_size();
// First unit from 10 to 9999 that is not open, 0 when none.
int32_t gzip_free_unit();
// Status of the gzip member-header test.
inline constexpr int kGzipHeaderCannotOpen = -1;
inline constexpr int kGzipHeaderTruncated = -2;
inline constexpr int kGzipHeaderNotGzip = 1;
// Header test: 0 accepted (members with an extra field, as bgzip writes, are
// accepted), 1 wrong magic or method, -1 cannot open, -2 the file ends inside the header.
int gzip_header_status(std::string_view file);
bool is_gzip_file(std::string_view file);
// Lines of the file's text (decompressed when gzip): line feeds, plus one when
// bytes follow the last; 0 when the file cannot be opened.
int64_t count_lines_stream(std::string_view file);

// ---- gzip file record ----------------------------------------------------------------
struct GZIP_FILE {
  std::string mode;            // "r " once opened for reading
  int64_t handle = 0;          // 0 while no file is open
  int32_t buffer_length = 16;  // bytes per refill of the record's buffer
  std::vector<char> buffer;
  // Read state of the line readers, one per record.
  int32_t read_position = 0;  // 0 = empty, else 1-based index of the next unread byte
  int32_t fill_count = 0;
  GZIP_FILE() = default;
  GZIP_FILE(const GZIP_FILE&) = delete;
  GZIP_FILE& operator=(const GZIP_FILE&) = delete;
  ~GZIP_FILE();
};
// Status of gzip_open_for_reading.
inline constexpr int kGzipOpenMissing = 1;
inline constexpr int kGzipOpenFailed = 3;
// Opens for line reading. With `status` given: 1 missing, 3 open failed, and
// it is not written on success; without it a failure prints a message and stops.
void gzip_open_for_reading(GZIP_FILE& f, std::string_view file, int* status = nullptr,
                           const int32_t* buffer_length = nullptr);
void gzip_close(GZIP_FILE& f, int* status = nullptr);
// Reads the next line into `line` (blank-padded to `length` characters; CR
// dropped; the rest of a longer line skipped). Without `eof`, the end of the
// data prints a message and stops.
void gzip_read_line(GZIP_FILE& f, std::string& line, int32_t length, int32_t* count = nullptr, bool* eof = nullptr);
// The same on an explicit handle and buffer with its own read state.
struct GzLineState {
  int32_t read_position = 0;
  int32_t fill_count = 0;
};
void gzip_read_line_buffer(int64_t handle, std::vector<char>& buffer, int32_t buffer_length, GzLineState& state,
                           std::string& line, int32_t length, int32_t& count, bool& eof);
// As gzip_read_line_buffer, but a line longer than `length` is delivered in
// pieces by successive calls.
void gzip_read_segment(int64_t handle, std::vector<char>& buffer, int32_t buffer_length, GzLineState& state,
                       std::string& line, int32_t length, int32_t& count, bool& eof);

// Texts of the layer.
inline constexpr std::string_view kGzipMsgOpenFailed = "ERROR: gzip_open_for_reading: failed in file opening.";
inline constexpr std::string_view kGzipMsgAllocFailed =
    "ERROR: gzip_open_for_reading: failed in buffer allocation.";
inline constexpr std::string_view kGzipMsgReadLine = "ERROR: gzip_read_line: end-of-file or other error found.";
inline constexpr std::string_view kGzipMsgCutOrCorrupt =
    "ERROR: the compressed file is cut or corrupt (premature end of stream or bad check): ";
inline constexpr std::string_view kGzipMsgMissing = "ERROR: gzip_open_for_reading: file not found: ";

}  // namespace orvex::genotypes
