// Free file units, the digit-string test, and the buffered byte-stream reader
// MARKER_FILE_POINTER that reads a whole text genotype file chunk by chunk
// and offers character, skip and genotype-row operations on it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "genotypes/genotype_matrix.h"

namespace orvex::genotypes {

// First unit from 10 to 9999 that is not open; 0 when none is free.
int32_t free_unit();
// True when every character of `text` (trailing blanks included) is a digit
// and the length without trailing blanks is at least `min_length`.
bool is_integer_string(std::string_view text, int32_t min_length);

// Reader of a whole file as a byte stream. Characters are signed bytes.
struct MARKER_FILE_POINTER {
  int32_t unit = 0;             // descriptor of the open file; 0 = no file
  int64_t file_size = 0;        // bytes, taken at open
  int64_t buffer_position = 0;  // 1-based index of the last character taken; 0 after a refill is due
  int64_t file_position = 0;    // characters taken so far
  int64_t chunk_size = 0;       // bytes per refill
  int64_t fill = 0;             // valid bytes in the buffer
  std::vector<int8_t> buffer;   // empty while no file is open

  MARKER_FILE_POINTER() = default;
  MARKER_FILE_POINTER(const MARKER_FILE_POINTER&) = delete;
  MARKER_FILE_POINTER& operator=(const MARKER_FILE_POINTER&) = delete;
  MARKER_FILE_POINTER(MARKER_FILE_POINTER&& o) noexcept;
  MARKER_FILE_POINTER& operator=(MARKER_FILE_POINTER&& o) noexcept;
  ~MARKER_FILE_POINTER();
};

// Status values of the stream reader.
inline constexpr int kStreamMissing = -1;  // open: the file does not exist; reads: end of file
inline constexpr int kStreamEmpty = -2;    // open: the file is empty
inline constexpr int kStreamNoUnit = -3;   // open: the file cannot be opened
inline constexpr int kStreamLineEnd = 1;   // a line end (LF or CR) came first / the row is short
inline constexpr int kStreamBadChar = 2;   // a genotype character outside '0'..'5'
inline constexpr int kStreamShortRow = 3;  // the row vector holds fewer than n elements

// Opens `file`; 0, or -1 missing, -2 empty, -3 cannot be opened. A chunk size
// below 1 is raised to 1. An open reader is closed first (not on -1).
int stream_reader_open(MARKER_FILE_POINTER& r, std::string_view file, int32_t chunk_size);
void stream_reader_close(MARKER_FILE_POINTER& r);
// Next character; status 0, -1 at end of file (value 0), or the read's error.
int8_t stream_reader_get_char(MARKER_FILE_POINTER& r, int& status);
// Skips up to `count` characters of the line: 0 done, 1 LF or CR met (consumed), -1 end of file.
int stream_reader_skip_chars(MARKER_FILE_POINTER& r, int32_t count);
// As skip_chars; with skip_line_ends, LF and CR before the first other character are skipped first.
int stream_reader_skip_field(MARKER_FILE_POINTER& r, int32_t count, bool skip_line_ends = false);
// Consumes characters up to and including the next LF.
void stream_reader_skip_line(MARKER_FILE_POINTER& r);
// Reads the next chunk: 0, -1 nothing left, or the read's error.
int stream_reader_refill(MARKER_FILE_POINTER& r);
// Skips a w-character identifier, reads n genotype digits ('0','1','2' as
// themselves, '3','4','5' as 5) and consumes the rest of the line. Status 0;
// 1 line (or file) ended early, also inside the identifier; -1 the file ended
// (or a refill failed) inside the identifier; 2 bad character; 3 row too short.
int stream_reader_read_genotypes_int8(MARKER_FILE_POINTER& r, int32_t w, int32_t n, VectorRef<int8_t> row);
int stream_reader_read_genotypes_real64(MARKER_FILE_POINTER& r, int32_t w, int32_t n, VectorRef<double> row);

}  // namespace orvex::genotypes
