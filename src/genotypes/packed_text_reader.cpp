// Text genotype files read into packed columns. The whole-file readers take
// the file in large chunks and pack each line's digits straight into words,
// validating a word's characters with one look-up each; the byte-row reader
// goes through the stream reader and a one-byte row per line.
#include "genotypes/packed_text_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "genotypes/packed_bits.h"
#include "genotypes/stream_reader.h"
#include "runtime/line_reader.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genotypes {

namespace {

// Real codes use only the two low bits, so OR-ing codes together can reach 0xFF only if one of
// them is this value; pack_line relies on that.
constexpr uint8_t kBad = 0xFF;

// Packed code of a genotype character; kBad for a character that is not one.
// The stream readers take '0' to '5'; the formatted readers every digit, the
// digits 3 to 9 as missing.
constexpr std::array<uint8_t, 256> make_char_codes(bool all_digits) {
  std::array<uint8_t, 256> t{};
  // Start from all bad, so a character not assigned below is rejected, including blanks, line ends
  // and bytes above 127.
  for (auto& v : t) v = kBad;
  t['0'] = 2;
  t['1'] = 3;
  t['2'] = 1;
  const char last = all_digits ? '9' : '5';
  // Code 0 is missing. The stream table stops at '5', so '7' is an error there but packs as
  // missing through the formatted table.
  for (char c = '3'; c <= last; ++c) t[static_cast<uint8_t>(c)] = 0;
  return t;
}
constexpr std::array<uint8_t, 256> kStreamCodes = make_char_codes(false);
constexpr std::array<uint8_t, 256> kDigitCodes = make_char_codes(true);

// Only layout 'T' with a valid option gives 0. Layout 'N' returns its own status before the option
// is looked at, so a bad option goes unreported with it.
int check_letters(char layout, char option) {
  if (layout == 'N' || layout == 'n') return kTextLayoutN;
  if (layout != 'T' && layout != 't') return kTextBadLayout;
  if (option != 'N' && option != 'n' && option != 'C' && option != 'c') return kTextBadOption;
  return 0;
}

// Packs the n genotype characters after the w-character identifier of one
// line into col. False for a line that is too short, or has a character
// without a code (or, for the stream readers, a line end inside the field).
template <class W>
bool pack_line(std::string_view line, int32_t w, int32_t n, const std::array<uint8_t, 256>& codes, bool stream,
               W* col) {
  // The sum is taken in 64 bits so that a large w plus n cannot wrap and let a short line through.
  if (static_cast<int64_t>(line.size()) < static_cast<int64_t>(w) + n) return false;
  // The digits need no such search, since '\r' has no code in the table; only the identifier would
  // let one pass.
  if (stream && std::memchr(line.data(), '\r', static_cast<size_t>(w)) != nullptr) return false;
  const auto* g = reinterpret_cast<const uint8_t*>(line.data()) + w;
  constexpr int k = static_cast<int>(sizeof(W)) * 4;
  // Counts the words before the last one, which is left to the tail loop even when it is full. For
  // n = 40 and 16 slots, 39 / 16 = 2 full words and 8 characters remain; for n = 32 it is 1 full
  // word and a tail of 16.
  const int64_t full = n > 0 ? (static_cast<int64_t>(n) - 1) / k : 0;
  uint8_t bad = 0;
  for (int64_t wd = 0; wd < full; ++wd) {
    const uint8_t* gw = g + wd * k;
    W x = 0;
    for (int s = 0; s < k; ++s) {
      const uint8_t c = codes[gw[s]];
      bad |= c;
      x |= static_cast<W>(c & 3u) << (2 * s);
    }
    // One test per word is enough because bad gathers every code so far. The word is tested before
    // it is stored, but words stored earlier in this column stay written when a later one fails.
    if (bad == kBad) return false;
    col[wd] = x;
  }
  W x = 0;
  for (int64_t s = 0; s < static_cast<int64_t>(n) - full * k; ++s) {
    const uint8_t c = codes[g[full * k + s]];
    if (c == kBad) return false;
    x |= static_cast<W>(c) << (2 * s);
  }
  // For n = 0 this still writes one zero word, matching the one word per column that the caller
  // requires.
  col[full] = x;
  return true;
}

// Letters and counts are checked first, then the file, then the matrix size, so a missing file is
// reported ahead of a small matrix. A failure at line k + 1 leaves the columns before it filled.
template <class W>
int read_lines(std::string_view file, char layout, char option, int32_t w, int32_t n, int32_t m, PackedView<W> P,
               bool stream) {
  const int st = check_letters(layout, option);
  if (st != 0) return st;
  if (w < 0 || n < 0 || m < 0) return kTextBadArgs;
  const std::string name(runtime::trim_right(file));
  if (stream && runtime::file_size(name) <= 0) return kTextOpen;
  if (free_unit() == 0) return kTextOpen;
  runtime::LineReader src;
  if (src.open(name) != 0) return kTextOpen;
  // Division truncates toward zero, so n = 0 gives 0 + 1 = 1 word; n = 17 in 32-bit words gives 2.
  const int64_t need = (static_cast<int64_t>(n) - 1) / (4 * static_cast<int64_t>(sizeof(W))) + 1;
  if (P.nwords < need || P.ncols < m) return kTextSmallMatrix;
  const auto& codes = stream ? kStreamCodes : kDigitCodes;
  std::string_view line;
  for (int32_t k = 0; k < m; ++k) {
    if (!src.next(line)) return k + 1;
    if (!pack_line<W>(line, w, n, codes, stream, P.column(k))) return k + 1;
  }
  return 0;
}

// Handles one line from the reader's current position. On an error it returns at once, so the rest
// of the line is unread and the words completed so far are already in col.
template <class W>
int read_digits(MARKER_FILE_POINTER& r, int32_t w, int32_t n, std::span<W> col) {
  const int skip = stream_reader_skip_field(r, w);
  if (skip != 0) return skip;
  constexpr int k = static_cast<int>(sizeof(W)) * 4;
  if (n < 0) n = 0;
  const int64_t need = (static_cast<int64_t>(n) - 1) / k + 1;
  // Tested after the identifier has been skipped, so a short column still moves the reader
  // forward.
  if (static_cast<int64_t>(col.size()) < need) return kStreamShortRow;
  W x = 0;
  for (int32_t i = 0; i < n; ++i) {
    int status = 0;
    const int8_t c = read_genotype_char(r, status);
    if (status != 0) return status;
    x |= static_cast<W>(c) << (2 * (i % k));
    // A word is stored when its last slot is filled or the line's digits end. With 16 slots and n
    // = 20, that happens at i = 15 and i = 19.
    if (i % k == k - 1 || i == n - 1) {
      col[static_cast<size_t>(i / k)] = x;
      x = 0;
    }
  }
  if (n == 0) col[0] = 0;
  // Leaves the reader at the start of the next line, which lets calls follow one another without
  // repositioning.
  stream_reader_skip_line(r);
  return 0;
}

}  // namespace

int read_genotype_text32(std::string_view file, char layout, char option, int32_t w, int32_t n, int32_t m,
                         PackedView<uint32_t> matrix) {
  return read_lines<uint32_t>(file, layout, option, w, n, m, matrix, false);
}

int read_genotype_text64(std::string_view file, char layout, char option, int32_t w, int32_t n, int32_t m,
                         PackedView<uint64_t> matrix) {
  return read_lines<uint64_t>(file, layout, option, w, n, m, matrix, false);
}

int read_genotype_stream32(std::string_view file, char layout, char option, int32_t w, int32_t n, int32_t m,
                           PackedView<uint32_t> matrix) {
  return read_lines<uint32_t>(file, layout, option, w, n, m, matrix, true);
}

int read_genotype_stream64(std::string_view file, char layout, char option, int32_t w, int32_t n, int32_t m,
                           PackedView<uint64_t> matrix) {
  return read_lines<uint64_t>(file, layout, option, w, n, m, matrix, true);
}

// Each line is decoded into a byte row and then packed, unlike read_lines, which packs from the
// characters. Every return after the open must close the reader.
int read_genotype_stream_bytes32(std::string_view file, char layout, char option, int32_t w, int32_t n, int32_t m,
                                 PackedView<uint32_t> matrix, std::optional<int32_t> packing) {
  const int st = check_letters(layout, option);
  if (st != 0) return st;
  if (w < 0 || n < 0 || m < 0) return kTextBadArgs;
  MARKER_FILE_POINTER r;
  if (stream_reader_open(r, runtime::trim_right(file), std::max<int32_t>(1, 20 * std::max<int32_t>(n, 1))) != 0)
    return kTextOpen;
  const int64_t need = (static_cast<int64_t>(n) - 1) / 16 + 1;
  if (matrix.nwords < need || matrix.ncols < m) {
    stream_reader_close(r);
    return kTextSmallMatrix;
  }
  const bool recode = packing.has_value() && *packing == 1;
  std::vector<int8_t> row(static_cast<size_t>(std::max<int32_t>(n, 1)));
  int status = 0;
  for (int32_t k = 0; k < m; ++k) {
    if (stream_reader_read_genotypes_int8(r, w, n, row) != 0) {
      status = k + 1;
      break;
    }
    // The span covers just the words that n needs, so further words of a taller matrix are not
    // handed to the packer.
    std::span<uint32_t> col(matrix.column(k), static_cast<size_t>(need));
    if (recode) {
      pack_genotypes32_recode(n, row, need, col);
      if (n == 0) col[0] = 0;
    } else {
      pack_genotypes32(n, row, need, col);
    }
  }
  stream_reader_close(r);
  return status;
}

int read_genotype_digits32(MARKER_FILE_POINTER& reader, int32_t w, int32_t n, std::span<uint32_t> column) {
  return read_digits<uint32_t>(reader, w, n, column);
}

int read_genotype_digits64(MARKER_FILE_POINTER& reader, int32_t w, int32_t n, std::span<uint64_t> column) {
  return read_digits<uint64_t>(reader, w, n, column);
}

// Leaves status at 0 only for a character with a code; read_digits passes a nonzero status
// straight back to its caller.
int8_t read_genotype_char(MARKER_FILE_POINTER& reader, int& status) {
  int st = 0;
  const int8_t c = stream_reader_get_char(reader, st);
  if (st != 0 || c == '\n' || c == '\r') {
    status = 1;
    return 0;
  }
  // The character is signed, so it goes through uint8_t to keep bytes above 127 from becoming
  // negative indexes.
  const uint8_t code = kStreamCodes[static_cast<uint8_t>(c)];
  if (code == kBad) {
    status = 2;
    return 0;
  }
  status = 0;
  return static_cast<int8_t>(code);
}

}  // namespace orvex::genotypes
