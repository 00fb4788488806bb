// Marker-file lines read through the compression interface, plain or gzip
// alike: open and close, skipping lines and characters, counting words,
// reading the identifier of a line and integer words, and the conversion of
// fixed-width real genotype fields.
//
// A marker line is a prefix of pw characters (leading blanks, identifier,
// further columns and blanks), the genotype field (nm characters, or nm real
// fields of w characters with d decimals) and the rest of the line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::genotypes {

// Status values of gz_open.
inline constexpr int kGzMissing = -1;     // the file does not exist (reading)
inline constexpr int kGzEmpty = -2;       // its size is 0 or unknown (reading)
inline constexpr int kGzOpenFailed = -3;  // the interface could not open it
inline constexpr int kGzBufferRefused = -4;

// Opens for reading (no mode) or writing (mode "w" or "w" and a level digit).
int gz_open(int64_t& handle, std::string_view file, std::optional<int32_t> buffer_size = std::nullopt,
            std::optional<std::string_view> mode = std::nullopt);
int gz_open_read(int64_t& handle, std::string_view file, std::optional<int32_t> buffer_size = std::nullopt);
// 0, or -1 when the interface reports a failure.
int gz_close(int64_t handle);

void gz_skip_lines(int64_t handle, int64_t n);
void gz_skip_line(int64_t handle);
// Reads n bytes of the line: 0; -1 nothing at the first byte; -2 the line or data ended (a LF is consumed).
int gz_skip_chars(int64_t handle, int32_t n);
// As gz_skip_chars, counting the words among the bytes; last_blank: the n-th byte is a blank.
int gz_count_words(int64_t handle, int32_t n, int32_t& words, bool& last_blank);
// Rest of the line: its non-blank bytes.
void gz_count_nonblank(int64_t handle, int32_t& count);

// Status values of gz_read_id.
inline constexpr int kIdEnd = -1;       // nothing left: the end of the file
inline constexpr int kIdBlank = 1;      // the prefix holds only blanks
inline constexpr int kIdControl = 2;    // a control or non-ASCII byte before the identifier
inline constexpr int kIdShortLine = 3;  // the line (or the file) ends inside the prefix
// Reads a pw-byte prefix, returns its first word (cut to id_length, blank
// padded) and consumes the rest of the line. A line shorter than pw is an
// error of that line (3); the next line is left untouched.
int gz_read_id(int64_t handle, int32_t pw, std::string& identifier, int32_t id_length);
inline int gz_read_line(int64_t handle, int32_t pw, std::string& identifier, int32_t id_length) {
  return gz_read_id(handle, pw, identifier, id_length);
}
// First word of a line as an integer (0 when it is not one); found 1 or -1.
int gz_read_int_word(int64_t handle, int32_t& value, std::string& word, int32_t word_length, int32_t& found);
// Words of a line (at most values.size()) as integers; nwords -1 when none.
int gz_read_int_words(int64_t handle, std::vector<int32_t>& values, std::vector<std::string>& words,
                      int32_t word_length, int32_t& nwords);

// ---- real genotype fields ---------------------------------------------------------
// Place values of a field of ni integer and d decimal characters (ni - 1 and d at most 9).
struct RealFieldScale {
  int32_t ni = 0;
  int32_t d = 0;
  double place[10] = {};    // place[k] = 10^k
  double decimal[10] = {};  // decimal[k] = 10^-(k+1), as 1 / 10^(k+1)
  RealFieldScale(int32_t w, int32_t d);
  bool usable() const { return ni >= 1 && ni <= 10 && d >= 0 && d <= 9; }
};
// True when the w bytes have the real layout: a digit or sign, ni - 1
// digits, the point, d digits.
bool real_field_valid(const char* p, const RealFieldScale& s);
// Value of a field (no test of the characters).
double real_field_value(const char* p, const RealFieldScale& s);

}  // namespace orvex::genotypes
