// Marker-file readers: the genotype field of each line is read with one block
// read that stops at the line end, then converted in memory through byte
// tables (one-byte codes, doubles, or packed 2-bit codes sixteen or
// thirty-two to a word).
#include "genotypes/marker_file_readers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "genotypes/gzip_layer.h"
#include "genotypes/line_ranges.h"
#include "genotypes/marker_file_lines.h"
#include "runtime/threads.h"

namespace orvex::genotypes {
namespace {

// Every byte other than '0', '1' and '2' keeps code 0. pack16 computes the same codes without the
// table, so a change to these values has to be made there too.
constexpr std::array<uint8_t, 256> make_code_table() {
  std::array<uint8_t, 256> t{};
  t['0'] = 2;
  t['1'] = 3;
  t['2'] = 1;
  return t;
}
constexpr auto kCode = make_code_table();

// '0'..'4' as 0..4, anything else 5: an unsigned minimum, so loops vectorise.
inline int8_t i1_code(char c) {
  // The subtraction wraps around in eight bits, so characters below '0' become large: a blank (32)
  // gives 240 and ends as 5, while '3' stays 3.
  const uint8_t d = static_cast<uint8_t>(static_cast<uint8_t>(c) - uint8_t{'0'});
  return static_cast<int8_t>(d < 5 ? d : 5);
}
// Unchecked double value: 0, 1, 2 as themselves, everything else missing.
inline double r8_code(char c) {
  // Stricter than i1_code: '3' and '4' become 5.0 here but remain 3 and 4 there.
  const int d = c - '0';
  return (d >= 0 && d <= 2) ? static_cast<double>(d) : 5.0;
}

// Callers turn -1 into kReadBadKind before a file is opened.
int kind_of(char c) {
  if (c == 'N' || c == 'n') return 0;  // unchecked
  if (c == 'C' || c == 'c') return 1;  // checked
  return -1;
}

// Skips the pw-byte prefix within the line: 0; -1 nothing left; -2 the line or file ends inside it.
int skip_prefix(GzStream* s, int32_t pw) {
  if (pw < 1) return 0;
  // The skipped bytes need somewhere to go. One scratch string per thread saves an allocation for
  // each line.
  thread_local std::string scratch;
  scratch.resize(static_cast<size_t>(pw));
  bool at_lf = false;
  const int64_t got = s->read_in_line(scratch.data(), pw, at_lf);
  if (got == pw) return 0;
  if (got == 0 && !at_lf) return -1;
  // The line feed was left unread, so it is taken here to put the stream at the next line. Without
  // one the data has ended and there is nothing to skip.
  if (at_lf) s->skip_line();
  return -2;
}

// Reads n bytes of the line into dst: 0; -3 the line or file ends first (line consumed).
int read_field(GzStream* s, int64_t n, char* dst) {
  // An empty field succeeds without touching the stream, so lines can be read with nm = 0.
  if (n <= 0) return 0;
  bool at_lf = false;
  const int64_t got = s->read_in_line(dst, n, at_lf);
  if (got == n) return 0;
  if (at_lf) s->skip_line();
  return -3;
}

// Prefix and field of one line; on success the rest of the line is consumed.
int line_bytes(GzStream* s, int32_t pw, int64_t n, char* dst) {
  // Whether it succeeds or meets a short line, this leaves the stream at the start of the next
  // line: the two helpers consume a line that fails in them, and the final skip_line handles a
  // good one.
  if (s == nullptr) return -1;
  int st = skip_prefix(s, pw);
  if (st != 0) return st;
  st = read_field(s, n, dst);
  if (st != 0) return st;
  s->skip_line();
  return 0;
}

// Prefix and identifier of a record: 0 or a record status.
int record_prefix(GzStream* s, int32_t pw, std::string& prefix) {
  // The prefix is blank-filled first, so a partial read leaves blanks after the bytes that
  // arrived.
  prefix.assign(static_cast<size_t>(std::max(pw, 0)), ' ');
  if (s == nullptr) return kRecordEnd;
  if (pw < 1) return 0;
  bool at_lf = false;
  const int64_t got = s->read_in_line(prefix.data(), pw, at_lf);
  if (got == pw) return 0;
  if (got == 0 && !at_lf) return kRecordEnd;
  if (at_lf) {
    s->skip_line();
    return kRecordShort;
  }
  // Some bytes came but no line feed did: the data ended inside the prefix, which is reported
  // apart from a line that is merely short.
  return kRecordInPrefix;
}

// Spreads the 16 bits of x to the even bits of a 32-bit word.
inline uint32_t spread16(uint32_t x) {
  // Each step doubles the gaps between groups of bits until one empty bit follows each original
  // bit. For example binary 1011 becomes 1000101: bits 0, 1 and 3 move to 0, 2 and 6. The input
  // must fit in 16 bits.
  x = (x | (x << 8)) & 0x00FF00FFu;
  x = (x | (x << 4)) & 0x0F0F0F0Fu;
  x = (x | (x << 2)) & 0x33333333u;
  x = (x | (x << 1)) & 0x55555555u;
  return x;
}

// Packed word of 16 genotype characters: bit 0 of a slot is set for '1' and
// '2' (the counted allele), bit 1 for '0' and '1'.
inline uint32_t pack16(const char* p) {
#if defined(__SSE2__)
  // Loads 16 bytes with no alignment demand, so p must have 16 readable bytes. The move-mask puts
  // the result for byte i in bit i, and spreading then moves it to slot i. Text starting "012"
  // gives low bits 110 and high bits 011, which interleave to 01 11 10: codes 2, 3, 1 from the
  // lowest slot up.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i e0 = _mm_cmpeq_epi8(v, _mm_set1_epi8('0'));
  const __m128i e1 = _mm_cmpeq_epi8(v, _mm_set1_epi8('1'));
  const __m128i e2 = _mm_cmpeq_epi8(v, _mm_set1_epi8('2'));
  const uint32_t low = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(e1, e2)));
  const uint32_t high = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(e0, e1)));
  return spread16(low) | (spread16(high) << 1);
#else
  // The same word built from kCode one character at a time, for targets without SSE2.
  uint32_t word = 0;
  const unsigned char* q = reinterpret_cast<const unsigned char*>(p);
  for (int s = 0; s < 16; ++s) word |= static_cast<uint32_t>(kCode[q[s]]) << (2 * s);
  return word;
#endif
}

template <class W>
void pack_codes(const char* p, int64_t nm, W* out) {
  // Two bits per genotype give four slots per byte of W: 16 in a 32-bit word and 32 in a 64-bit
  // one.
  constexpr int k = static_cast<int>(sizeof(W) * 4);
  const int64_t full = nm / k;
  for (int64_t w = 0; w < full; ++w) {
    const char* q = p + w * k;
    if constexpr (k == 16) {
      out[w] = pack16(q);
    } else if constexpr (k == 32) {
      // The later 16 characters fill the upper half, so slot order follows character order across
      // the whole word.
      out[w] = static_cast<W>(pack16(q)) | (static_cast<W>(pack16(q + 16)) << 32);
    } else {
      W word = 0;
      for (int s = 0; s < k; ++s) word |= static_cast<W>(kCode[static_cast<unsigned char>(q[s])]) << (2 * s);
      out[w] = word;
    }
  }
  const int64_t r = nm - full * k;
  // A partial last word keeps 0 in its unused slots: 20 genotypes in 32-bit words fill out[0] and
  // the low 8 bits of out[1]. With nm = 0 one zero word is still written, in step with
  // words_for_slots.
  if (r > 0 || nm == 0) {
    W word = 0;
    const unsigned char* q = reinterpret_cast<const unsigned char*>(p + full * k);
    for (int64_t s = 0; s < r; ++s) word |= static_cast<W>(kCode[q[s]]) << (2 * s);
    out[full] = word;
  }
}

// For k = 16, 16 genotypes need 1 word and 17 need 2. Zero genotypes still take one word, which
// pack_codes writes.
int64_t words_for_slots(int64_t nm, int k) { return nm < 1 ? 1 : (nm - 1) / k + 1; }

// Runs per_line on each wanted line with a 0-based index and stops at the first one that returns
// false. The status is that line's 1-based number after the header, so a failure at index 4
// returns 5. A file with too few lines fails at the first missing one, because line_bytes finds no
// data there.
template <class Fn>
int whole_file(std::string_view file, int32_t header_lines, int32_t nlines, int close_status, Fn per_line) {
  int64_t h = 0;
  if (gz_open_read(h, file) != 0) return kReadOpen;
  if (header_lines > 0) gz_skip_lines(h, header_lines);
  GzStream* s = gz_stream(h);
  int status = 0;
  for (int32_t j = 1; j <= nlines; ++j)
    if (!per_line(s, static_cast<int64_t>(j - 1))) {
      status = j;
      break;
    }
  // The handle is closed after a failed line as well, and a close failure replaces the line number
  // in the status.
  if (gz_close(h) != 0) status = close_status;
  return status;
}

// Layout 'N' puts a line into a matrix row, whose elements lie a column
// apart. Lines are therefore read in blocks and stored tile by tile, so that
// each column receives a run of consecutive rows instead of one element per
// cache line. conv(field, value) converts one field and returns false when it
// fails its test; the first failing line ends the reading, with the lines
// before it and the values before the failing field stored.
template <class T, class Conv>
int read_rows_blocked(std::string_view file, int32_t header_lines, int32_t nlines, int close_status, int32_t pw,
                      int64_t nfields, int64_t fw, MatrixRef<T> matrix, Conv conv) {
  int64_t h = 0;
  if (gz_open_read(h, file) != 0) return kReadOpen;
  if (header_lines > 0) gz_skip_lines(h, header_lines);
  GzStream* s = gz_stream(h);
  constexpr int64_t kBlock = 256, kTile = 256;
  // A field is fw bytes wide: 1 for single-character genotypes, the field width for real values.
  const int64_t line_bytes_n = nfields * fw;
  std::vector<char> block(static_cast<size_t>(kBlock * line_bytes_n));
  int status = 0;
  for (int64_t j0 = 0; j0 < nlines && status == 0; j0 += kBlock) {
    const int64_t nb = std::min<int64_t>(kBlock, nlines - j0);
    int64_t good = 0;
    // Reading stops at the first short or missing line, but the `good` lines before it are still
    // converted and stored below.
    for (; good < nb; ++good)
      if (line_bytes(s, pw, line_bytes_n, block.data() + good * line_bytes_n) != 0) {
        status = static_cast<int>(j0 + good + 1);
        break;
      }
    // Lines that fail their field test end the block at the first of them.
    int64_t bad_field = -1;
    // All fields are tested before anything from this block is stored, so the tiled loop below can
    // ignore what conv returns. A bad field lies in a line ahead of any line that failed to read,
    // so its smaller number rightly replaces the status.
    for (int64_t b = 0; b < good && bad_field < 0; ++b) {
      const char* line = block.data() + b * line_bytes_n;
      T v;
      for (int64_t m = 0; m < nfields; ++m)
        if (!conv(line + m * fw, v)) {
          bad_field = m;
          status = static_cast<int>(j0 + b + 1);
          // Rows from this line on drop out of the tiled store; the line's own leading values are
          // stored separately after it.
          good = b;
          break;
        }
    }
    for (int64_t m0 = 0; m0 < nfields; m0 += kTile) {
      const int64_t m1 = std::min(nfields, m0 + kTile);
      for (int64_t m = m0; m < m1; ++m) {
        // Rows of one column lie row_stride elements apart, so stepping b by one moves to the next
        // line's element.
        T* col = &matrix(j0, m);
        for (int64_t b = 0; b < good; ++b)
          conv(block.data() + b * line_bytes_n + m * fw, col[b * matrix.row_stride]);
      }
    }
    // `good` is now the index of the failing line in the block. If its field 3 failed, fields 0 to
    // 2 are stored; if field 0 failed, nothing of the line is.
    if (bad_field > 0) {
      const char* line = block.data() + good * line_bytes_n;
      for (int64_t m = 0; m < bad_field; ++m) conv(line + m * fw, matrix(j0 + good, m));
    }
  }
  if (gz_close(h) != 0) status = close_status;
  return status;
}

// Layout 0 puts each line in a row and needs nlines rows by nm columns. The other layout puts each
// line in a column and needs nm rows by nlines columns.
bool fits(int lay, int64_t rows, int64_t cols, int32_t nm, int32_t nlines) {
  const int64_t need_r = lay == 0 ? nlines : nm, need_c = lay == 0 ? nm : nlines;
  return rows >= need_r && cols >= need_c;
}

// Gives the readers one view of a line's destination, so the same loop can fill a row or a column.
template <class T>
VectorRef<T> line_target(const MatrixRef<T>& m, int lay, int64_t j) {
  return lay == 0 ? m.row(j) : m.col(j);
}

// The packed readers' refusals, before any line is read: 0 when the
// arguments are usable.
template <class W>
int packed_arguments_status(char layout, char kind, int32_t nm, int32_t nlines, const int32_t* index,
                            int64_t index_size, PackedView<W> matrix) {
  // The order of the tests decides which status a call with several bad arguments gets. The team
  // reader repeats this test and leaves the reporting to read_packed, so both return the same
  // code.
  constexpr int k = static_cast<int>(sizeof(W) * 4);
  if (layout == 'N' || layout == 'n') return kReadLayoutN;
  if (matrix_layout_of(layout) != 1) return kReadBadLayout;
  if (kind_of(kind) < 0) return kReadBadKind;
  // Negative counts are treated as zero here and again in the readers, so the size tests and the
  // loops work with the same numbers.
  nm = std::max(nm, 0);
  nlines = std::max(nlines, 0);
  if (matrix.nwords < words_for_slots(nm, k)) return kReadSmallMatrix;
  // Index entries are 1-based column numbers. With an index the matrix may have fewer columns than
  // there are lines, as long as every entry used names an existing column.
  if (index) {
    if (index_size < nlines) return kReadBadIndex;
    for (int32_t i = 0; i < nlines; ++i)
      if (index[i] < 1 || index[i] > matrix.ncols) return kReadBadIndex;
  } else if (matrix.ncols < nlines) {
    return kReadSmallMatrix;
  }
  return 0;
}

template <class W, class Pack>
int read_packed(std::string_view file, char layout, char kind, int32_t pw, int32_t nm, int32_t nlines,
                const int32_t* index, int64_t index_size, PackedView<W> matrix, int32_t header_lines,
                Pack pack_checked) {
  // Unchecked lines are packed straight from their characters. Checked ones are first turned into
  // the numbers 0 to 5 in `values` and then handed to pack_checked.
  constexpr int k = static_cast<int>(sizeof(W) * 4);
  const int refused = packed_arguments_status<W>(layout, kind, nm, nlines, index, index_size, matrix);
  if (refused != 0) return refused;
  const int kd = kind_of(kind);
  nm = std::max(nm, 0);
  nlines = std::max(nlines, 0);
  const int64_t words = words_for_slots(nm, k);
  std::vector<char> line(static_cast<size_t>(nm));
  std::vector<int8_t> values(static_cast<size_t>(nm));
  return whole_file(file, header_lines, nlines, -1, [&](GzStream* s, int64_t i) {
    // Without an index, line i goes to column i. With one, an entry of 3 selects the third column,
    // offset 2; if two lines name the same column, the later one overwrites the earlier.
    W* col = matrix.column(index ? index[i] - 1 : i);
    if (line_bytes(s, pw, nm, line.data()) != 0) return false;
    if (kd == 0) {
      pack_codes(line.data(), nm, col);
      return true;
    }
    for (int64_t m = 0; m < nm; ++m) {
      const int v = line[static_cast<size_t>(m)] - '0';
      // The test runs before pack_checked, so a line with a character outside '0' to '5' leaves
      // its column untouched.
      if (v < 0 || v > 5) return false;
      values[static_cast<size_t>(m)] = static_cast<int8_t>(v);
    }
    pack_checked(values, col, words);
    return true;
  });
}

// The same read on `team` threads, each taking byte ranges of the file cut at
// line ends: every line still goes to its own column, so the columns are the
// one-thread read's. A compressed file, a file that cannot be cut into
// ranges, an index naming a column twice (the later line would win) or a
// team of one is read by the one-thread reader. A failed line gives the same
// status (the first such line); the columns of lines after it may then be
// filled.
template <class W, class Pack>
int read_packed_ranges(std::string_view file, char layout, char kind, int32_t pw, int32_t nm, int32_t nlines,
                       const int32_t* index, int64_t index_size, PackedView<W> matrix, int32_t header_lines,
                       int team, Pack pack_checked) {
  // The fallback reads the file again from its start, so it may be called even after a parallel
  // visit has filled some columns.
  auto alone = [&] {
    return read_packed<W>(file, layout, kind, pw, nm, nlines, index, index_size, matrix, header_lines,
                          pack_checked);
  };
  constexpr int k = static_cast<int>(sizeof(W) * 4);
  // Refused arguments also go to the one-thread reader, which repeats the test and returns its
  // status without opening the file.
  if (packed_arguments_status<W>(layout, kind, nm, nlines, index, index_size, matrix) != 0 || team <= 1)
    return alone();
  const int kd = kind_of(kind);
  nm = std::max(nm, 0);
  nlines = std::max(nlines, 0);
  if (nlines == 0) return alone();
  if (index) {
    // The argument test has already confirmed that the entries lie in 1 to ncols, so each one
    // indexes this table directly. Distinct columns also mean that no two threads write to the
    // same one.
    std::vector<uint8_t> taken(static_cast<size_t>(matrix.ncols), 0);
    for (int32_t i = 0; i < nlines; ++i) {
      uint8_t& t = taken[static_cast<size_t>(index[i] - 1)];
      if (t != 0) return alone();
      t = 1;
    }
  }
  // Ranges are cut at line feeds found in the file's own bytes, and compressed bytes do not show
  // where the text's lines end.
  if (is_gzip_file(file)) return alone();
  LineRangeFile ranges;
  // This also fails for a file without data lines; the one-thread read then gives the usual status
  // for it.
  if (!ranges.open(file, header_lines, team)) return alone();
  const int64_t words = words_for_slots(nm, k);
  const int64_t prefix = std::max(pw, 0);
  // One slot per range: a range is handled by one thread, so the slots need no lock. INT64_MAX
  // means no failed line.
  std::vector<int64_t> first_bad(static_cast<size_t>(ranges.ranges()), INT64_MAX);
  const bool read = ranges.visit(team, "read_markers_pack", [&](DataLineCursor& c, int) {
    // The buffer is local to the call, so threads do not share it, and it stays empty for
    // unchecked reads, which do not use it.
    std::vector<int8_t> values(kd == 0 ? 0 : static_cast<size_t>(nm));
    int64_t L = 0;
    std::string_view text;
    // Line numbers rise within a range, so the first one past nlines ends the work here; visit()
    // itself reads the remaining lines to complete its count.
    while (c.next(L, text) && L <= nlines) {
      W* col = matrix.column(index ? index[L - 1] - 1 : L - 1);
      // Matches the stream reader's rule for short lines: with a prefix of 10 and nm = 5, a
      // 14-byte line fails and a longer one has its tail ignored.
      bool good = static_cast<int64_t>(text.size()) >= prefix + nm;
      const char* field = text.data() + prefix;
      if (good && kd == 0) {
        pack_codes(field, nm, col);
      } else if (good) {
        for (int64_t m = 0; m < nm && good; ++m) {
          const int v = field[m] - '0';
          good = v >= 0 && v <= 5;
          values[static_cast<size_t>(m)] = static_cast<int8_t>(v);
        }
        if (good) pack_checked(values, col, words);
      }
      if (!good) {
        // Lines arrive in file order, so the first failure is the smallest in its range and the
        // rest of the range cannot change the result.
        first_bad[static_cast<size_t>(c.range())] = L;
        break;
      }
    }
  });
  // A read failure or a file that changed makes the stored columns unreliable, so everything is
  // read again on one thread.
  if (!read) return alone();
  // If the file has fewer lines than asked for, the first missing one counts as failed: 8 data
  // lines with nlines = 10 give 9, unless an earlier line was bad. This agrees with the one-thread
  // reader.
  int64_t bad = ranges.data_lines() < nlines ? ranges.data_lines() + 1 : INT64_MAX;
  for (const int64_t b : first_bad) bad = std::min(bad, b);
  return bad == INT64_MAX ? 0 : static_cast<int>(bad);
}

}  // namespace

// `status` is read as well as written. It must be 0 on entry for the genotypes to be read; with
// another value the call takes the prefix and returns, leaving `status` as it was and the stream
// inside the line.
void gz_read_genotype_record(int64_t handle, int32_t pw, int32_t nm, std::string& identifier, int32_t id_length,
                             std::span<int8_t> genotypes, int& status) {
  GzStream* s = gz_stream(handle);
  std::string prefix;
  const int ps = record_prefix(s, pw, prefix);
  if (ps != 0) {
    status = ps;
    return;
  }
  if (status != 0) return;
  // The rest of the line is skipped even though nothing can be stored, so the next call starts at
  // a new record.
  if (nm > 0 && static_cast<int64_t>(genotypes.size()) < nm) {
    s->skip_line();
    status = kRecordShortVector;
    return;
  }
  // The identifier is the whole prefix, blanks included, and id_length is a minimum: a 12-byte
  // prefix with id_length 20 is padded to 20, while a 30-byte prefix stays at 30.
  identifier = prefix;
  if (static_cast<int32_t>(identifier.size()) < id_length) identifier.resize(static_cast<size_t>(id_length), ' ');
  std::vector<char> field(static_cast<size_t>(std::max(nm, 0)));
  bool at_lf = false;
  const int64_t got = nm > 0 ? s->read_in_line(field.data(), nm, at_lf) : 0;
  // The data ended right after the prefix. A line feed at the same place counts as a short record
  // instead.
  if (nm > 0 && got == 0 && !at_lf) {
    status = kRecordNoField;
    return;
  }
  if (got < nm) {
    s->skip_line();
    status = kRecordShort;
    return;
  }
  // i1_code maps every character to some value, so this step cannot fail and unknown characters
  // are stored as 5.
  for (int64_t m = 0; m < nm; ++m) genotypes[static_cast<size_t>(m)] = i1_code(field[static_cast<size_t>(m)]);
  s->skip_line();
  status = 0;
}

// Follows the same protocol as gz_read_genotype_record, including the need for `status` to be 0 on
// entry, but the field holds nm numbers of w characters each.
void gz_read_real_genotype_record(int64_t handle, int32_t pw, int32_t w, int32_t d, int32_t nm,
                                  std::string& identifier, int32_t id_length, std::span<double> values,
                                  int& status) {
  GzStream* s = gz_stream(handle);
  std::string prefix;
  const int ps = record_prefix(s, pw, prefix);
  if (ps != 0) {
    status = ps;
    return;
  }
  if (status != 0) return;
  if (nm > 0 && static_cast<int64_t>(values.size()) < nm) {
    s->skip_line();
    status = kRecordShortVector;
    return;
  }
  identifier = prefix;
  if (static_cast<int32_t>(identifier.size()) < id_length) identifier.resize(static_cast<size_t>(id_length), ' ');
  // The product is formed in 64 bits, because w times nm can exceed an int32_t.
  const int64_t n = static_cast<int64_t>(std::max(w, 0)) * std::max(nm, 0);
  std::vector<char> field(static_cast<size_t>(n));
  bool at_lf = false;
  const int64_t got = n > 0 ? s->read_in_line(field.data(), n, at_lf) : 0;
  if (n > 0 && got == 0 && !at_lf) {
    status = kRecordNoField;
    return;
  }
  if (got < n) {
    s->skip_line();
    status = kRecordShort;
    return;
  }
  // The line is finished before its numbers are tested, so a bad field still leaves the stream at
  // the next record.
  s->skip_line();
  const RealFieldScale scale(w, d);
  // All fields are tested before the first is stored, so `values` is unchanged when kRecordBadReal
  // is returned. The identifier has been set by then.
  for (int64_t i = 0; i < nm; ++i)
    if (!real_field_valid(field.data() + i * w, scale)) {
      status = kRecordBadReal;
      return;
    }
  for (int64_t i = 0; i < nm; ++i) values[static_cast<size_t>(i)] = real_field_value(field.data() + i * w, scale);
  status = 0;
}

// Works in place: each element holds a raw character on entry and its code on return. A count
// larger than the span is cut to the span's size.
void convert_genotype_chars(int64_t n, std::span<int8_t> codes) {
  n = std::min<int64_t>(n, static_cast<int64_t>(codes.size()));
  for (int64_t i = 0; i < n; ++i)
    codes[static_cast<size_t>(i)] = i1_code(static_cast<char>(codes[static_cast<size_t>(i)]));
}

// Fields follow one another without gaps: with ni = 1 and d = 2, "1.252.00" gives 1.25 and 2.00.
// The layout is not tested, and the character in the point's position is skipped unseen.
void convert_real_fields(std::span<const char> chars, std::span<const double> place,
                         std::span<const double> decimal, int32_t d, int32_t ni, int32_t n,
                         std::span<double> values) {
  const int64_t w = static_cast<int64_t>(ni) + 1 + d;
  for (int64_t i = 0; i < n; ++i) {
    // Stops at the first field that does not fit completely in `chars` or has no element in
    // `values`; later elements keep their contents.
    if ((i + 1) * w > static_cast<int64_t>(chars.size()) || i >= static_cast<int64_t>(values.size())) return;
    const char* p = chars.data() + i * w;
    double sign = 1.0, v = 0.0;
    for (int32_t k = 0; k < ni; ++k) {
      const char c = p[k];
      if (k == 0 && c == '-') sign = -1.0;
      else if (k == 0 && c == '+') sign = 1.0;
      else if (static_cast<size_t>(ni - 1 - k) < place.size())
        v += (c - '0') * place[static_cast<size_t>(ni - 1 - k)];
    }
    for (int32_t k = 0; k < d && static_cast<size_t>(k) < decimal.size(); ++k)
      v += (p[ni + 1 + k] - '0') * decimal[static_cast<size_t>(k)];
    values[static_cast<size_t>(i)] = sign * v;
  }
}

// A code of 0 can mean an unlisted character or the end of the data, so `status` tells them apart:
// 1 when a byte was read, 0 when none was left. A line feed counts as a byte and gives code 0, so
// the caller has to keep track of the line length.
int8_t gz_read_packed_code(int64_t handle, int& status) {
  GzStream* s = gz_stream(handle);
  const int c = s ? s->getc() : -1;
  status = c < 0 ? 0 : 1;
  return c < 0 ? 0 : static_cast<int8_t>(kCode[static_cast<size_t>(c)]);
}

int8_t gz_read_packed_code_phased(int64_t handle, int& status) {
  GzStream* s = gz_stream(handle);
  const int c = s ? s->getc() : -1;
  status = c < 0 ? 0 : 1;
  if (c < 0) return 0;
  // '3' and '4' share code 3 with '1'; the other characters are coded as in gz_read_packed_code.
  if (c == '3' || c == '4') return 3;
  return static_cast<int8_t>(kCode[static_cast<size_t>(c)]);
}

int gz_line_chars(int64_t handle, int32_t pw, int32_t nm, std::span<char> dest) {
  // The same -3 is returned for a line that ends inside the field, but here nothing has been read
  // and the stream has not moved.
  if (static_cast<int64_t>(dest.size()) < nm) return -3;
  return line_bytes(gz_stream(handle), pw, std::max(nm, 0), dest.data());
}

int gz_line_codes_i1(int64_t handle, int32_t pw, int32_t nm, VectorRef<int8_t> dest) {
  if (dest.size < nm) return -3;
  // The characters go to a separate buffer and are converted after the whole field has arrived, so
  // `dest` is unchanged when the line fails.
  std::vector<char> buf(static_cast<size_t>(std::max(nm, 0)));
  const int st = line_bytes(gz_stream(handle), pw, std::max(nm, 0), buf.data());
  if (st != 0) return st;
  for (int64_t m = 0; m < nm; ++m) dest[m] = i1_code(buf[static_cast<size_t>(m)]);
  return 0;
}

// Like gz_line_codes_i1, but r8_code keeps 0, 1 and 2 alone, so '3' and '4' are stored as 5.0.
int gz_line_codes_r8(int64_t handle, int32_t pw, int32_t nm, VectorRef<double> dest) {
  if (dest.size < nm) return -3;
  std::vector<char> buf(static_cast<size_t>(std::max(nm, 0)));
  const int st = line_bytes(gz_stream(handle), pw, std::max(nm, 0), buf.data());
  if (st != 0) return st;
  for (int64_t m = 0; m < nm; ++m) dest[m] = r8_code(buf[static_cast<size_t>(m)]);
  return 0;
}

int gz_line_real_r8(int64_t handle, int32_t pw, int32_t w, int32_t d, int32_t nm, VectorRef<double> dest) {
  if (dest.size < nm) return -3;
  const int64_t n = static_cast<int64_t>(std::max(w, 0)) * std::max(nm, 0);
  std::vector<char> buf(static_cast<size_t>(n));
  const int st = line_bytes(gz_stream(handle), pw, n, buf.data());
  if (st != 0) return st;
  const RealFieldScale scale(w, d);
  // By now the line is consumed, so -4 leaves the stream at the next line. `dest` is unchanged,
  // since storing starts after all fields have passed.
  for (int64_t i = 0; i < nm; ++i)
    if (!real_field_valid(buf.data() + i * w, scale)) return -4;
  for (int64_t i = 0; i < nm; ++i) dest[i] = real_field_value(buf.data() + i * w, scale);
  return 0;
}

int gz_line_pack32(int64_t handle, int32_t pw, int32_t nm, std::span<uint32_t> column) {
  nm = std::max(nm, 0);
  // The column needs whole words: nm = 17 takes two. With nm = 0 it still needs one, because
  // pack_codes writes a zero word.
  if (static_cast<int64_t>(column.size()) < words_for_slots(nm, 16)) return -3;
  std::vector<char> buf(static_cast<size_t>(nm));
  const int st = line_bytes(gz_stream(handle), pw, nm, buf.data());
  if (st != 0) return st;
  pack_codes(buf.data(), nm, column.data());
  return 0;
}

// The 64-bit form of gz_line_pack32: 32 genotypes fit in one word, so nm = 33 needs two.
int gz_line_pack64(int64_t handle, int32_t pw, int32_t nm, std::span<uint64_t> column) {
  nm = std::max(nm, 0);
  if (static_cast<int64_t>(column.size()) < words_for_slots(nm, 32)) return -3;
  std::vector<char> buf(static_cast<size_t>(nm));
  const int st = line_bytes(gz_stream(handle), pw, nm, buf.data());
  if (st != 0) return st;
  pack_codes(buf.data(), nm, column.data());
  return 0;
}

// The arguments are tested before the file is opened, in the order layout, kind, size. Row layout
// then goes through the blocked reader, while column layout converts each line directly into its
// column.
int read_markers_r8(std::string_view file, char layout, char kind, int32_t pw, int32_t nm, int32_t nlines,
                    MatrixRef<double> matrix, int32_t header_lines) {
  const int lay = matrix_layout_of(layout);
  if (lay < 0) return kReadBadLayout;
  const int kd = kind_of(kind);
  if (kd < 0) return kReadBadKind;
  nm = std::max(nm, 0);
  nlines = std::max(nlines, 0);
  if (!fits(lay, matrix.rows, matrix.cols, nm, nlines)) return kReadSmallMatrix;
  if (lay == 0)
    return read_rows_blocked(file, header_lines, nlines, -1, pw, nm, 1, matrix, [kd](const char* p, double& v) {
      const int c = *p - '0';
      if (kd == 0) {
        v = r8_code(*p);
        return true;
      }
      // A checked read accepts '0' to '5' as they stand, whereas an unchecked one turns 3, 4 and 5
      // alike into 5.0.
      if (c < 0 || c > 5) return false;
      v = static_cast<double>(c);
      return true;
    });
  std::vector<char> buf(static_cast<size_t>(nm));
  return whole_file(file, header_lines, nlines, -1, [&](GzStream* s, int64_t j) {
    if (line_bytes(s, pw, nm, buf.data()) != 0) return false;
    const VectorRef<double> t = line_target(matrix, lay, j);
    for (int64_t m = 0; m < nm; ++m) {
      const char c = buf[static_cast<size_t>(m)];
      if (kd == 0) {
        t[m] = r8_code(c);
      } else {
        const int v = c - '0';
        // Values ahead of the failing character are already stored, as in the blocked row reader,
        // so both layouts leave the same partial line.
        if (v < 0 || v > 5) return false;
        t[m] = static_cast<double>(v);
      }
    }
    return true;
  });
}

// Has the same course and status values as read_markers_r8. The unchecked codes differ, because
// i1_code keeps '3' and '4' where r8_code gives 5.0.
int read_markers_i1(std::string_view file, char layout, char kind, int32_t pw, int32_t nm, int32_t nlines,
                    MatrixRef<int8_t> matrix, int32_t header_lines) {
  const int lay = matrix_layout_of(layout);
  if (lay < 0) return kReadBadLayout;
  const int kd = kind_of(kind);
  if (kd < 0) return kReadBadKind;
  nm = std::max(nm, 0);
  nlines = std::max(nlines, 0);
  if (!fits(lay, matrix.rows, matrix.cols, nm, nlines)) return kReadSmallMatrix;
  if (lay == 0)
    return read_rows_blocked(file, header_lines, nlines, -1, pw, nm, 1, matrix, [kd](const char* p, int8_t& v) {
      const int c = *p - '0';
      if (kd == 0) {
        v = i1_code(*p);
        return true;
      }
      if (c < 0 || c > 5) return false;
      v = static_cast<int8_t>(c);
      return true;
    });
  std::vector<char> buf(static_cast<size_t>(nm));
  return whole_file(file, header_lines, nlines, -1, [&](GzStream* s, int64_t j) {
    const VectorRef<int8_t> t = line_target(matrix, lay, j);
    // A contiguous column takes the bytes straight from the stream.
    const bool direct = kd == 0 && t.stride == 1;
    // An int8_t is as wide as a character, so a column with stride 1 can receive the raw bytes and
    // be converted in place, saving a copy. Checked reads and strided targets go through `buf`.
    char* dst = direct ? reinterpret_cast<char*>(t.data) : buf.data();
    if (line_bytes(s, pw, nm, dst) != 0) return false;
    if (direct) {
      for (int64_t m = 0; m < nm; ++m) t.data[m] = i1_code(dst[m]);
      return true;
    }
    for (int64_t m = 0; m < nm; ++m) {
      const char c = buf[static_cast<size_t>(m)];
      if (kd == 0) {
        t[m] = i1_code(c);
      } else {
        const int v = c - '0';
        if (v < 0 || v > 5) return false;
        t[m] = static_cast<int8_t>(v);
      }
    }
    return true;
  });
}

// Both kinds require the real layout in every field; the checked kind also limits the value to 0
// through 5. A close failure is reported as kReadRealClose, unlike the -1 of the one-character
// readers.
int read_real_markers_r8(std::string_view file, char layout, char kind, int32_t pw, int32_t w, int32_t d,
                         int32_t nm, int32_t nlines, MatrixRef<double> matrix, int32_t header_lines) {
  const int lay = matrix_layout_of(layout);
  if (lay < 0) return kReadBadLayout;
  const int kd = kind_of(kind);
  if (kd < 0) return kReadBadKind;
  nm = std::max(nm, 0);
  nlines = std::max(nlines, 0);
  if (!fits(lay, matrix.rows, matrix.cols, nm, nlines)) return kReadSmallMatrix;
  // Built once and shared by all lines. If w and d give an unusable scale, real_field_valid
  // rejects the first field, so with nm above 0 a full first line returns status 1.
  const RealFieldScale scale(w, d);
  const int64_t n = static_cast<int64_t>(std::max(w, 0)) * nm;
  if (lay == 0)
    return read_rows_blocked(file, header_lines, nlines, kReadRealClose, pw, nm, std::max(w, 0), matrix,
                             [&scale, kd](const char* p, double& v) {
                               if (!real_field_valid(p, scale)) return false;
                               const double x = real_field_value(p, scale);
                               // Written as a negated range test, so both ends are accepted: 5.00
                               // passes and 5.01 or -0.50 ends the reading at this line.
                               if (kd == 1 && !(x >= 0.0 && x <= 5.0)) return false;
                               v = x;
                               return true;
                             });
  std::vector<char> buf(static_cast<size_t>(n));
  return whole_file(file, header_lines, nlines, kReadRealClose, [&](GzStream* s, int64_t j) {
    if (line_bytes(s, pw, n, buf.data()) != 0) return false;
    const VectorRef<double> t = line_target(matrix, lay, j);
    for (int64_t i = 0; i < nm; ++i) {
      const char* p = buf.data() + i * w;
      if (!real_field_valid(p, scale)) return false;
      const double v = real_field_value(p, scale);
      if (kd == 1 && !(v >= 0.0 && v <= 5.0)) return false;
      t[i] = v;
    }
    return true;
  });
}

// Passes no index, so line j fills column j. The lambda is used by checked reads alone; unchecked
// lines are packed by pack_codes inside read_packed.
int read_markers_pack32(std::string_view file, char layout, char kind, int32_t pw, int32_t nm, int32_t nlines,
                        PackedView<uint32_t> matrix, int32_t header_lines) {
  return read_packed<uint32_t>(file, layout, kind, pw, nm, nlines, nullptr, 0, matrix, header_lines,
                               [&](const std::vector<int8_t>& v, uint32_t* col, int64_t words) {
                                 pack_genotypes32(static_cast<int64_t>(v.size()), v, words,
                                                  std::span<uint32_t>(col, static_cast<size_t>(words)));
                               });
}

// Line j goes to the column named by the 1-based entry index[j - 1]: the entries 4, 1 put the
// first line in column 4 and the second in column 1. The index needs at least nlines entries.
int read_markers_pack32_indexed(std::string_view file, char layout, char kind, int32_t pw, int32_t nm,
                                int32_t nlines, std::span<const int32_t> index, PackedView<uint32_t> matrix,
                                int32_t header_lines) {
  return read_packed<uint32_t>(file, layout, kind, pw, nm, nlines, index.data(), static_cast<int64_t>(index.size()),
                               matrix, header_lines,
                               [&](const std::vector<int8_t>& v, uint32_t* col, int64_t words) {
                                 pack_genotypes32(static_cast<int64_t>(v.size()), v, words,
                                                  std::span<uint32_t>(col, static_cast<size_t>(words)));
                               });
}

// An absent index becomes a null pointer and gives columns in line order. team_size() settles the
// number of threads, and a result of one leads to the plain one-thread read.
int read_markers_pack32_team(std::string_view file, char layout, char kind, int32_t pw, int32_t nm, int32_t nlines,
                             std::optional<std::span<const int32_t>> index, PackedView<uint32_t> matrix,
                             int nthreads, int32_t header_lines) {
  return read_packed_ranges<uint32_t>(file, layout, kind, pw, nm, nlines, index ? index->data() : nullptr,
                                      index ? static_cast<int64_t>(index->size()) : 0, matrix, header_lines,
                                      runtime::team_size(nthreads),
                                      [&](const std::vector<int8_t>& v, uint32_t* col, int64_t words) {
                                        pack_genotypes32(static_cast<int64_t>(v.size()), v, words,
                                                         std::span<uint32_t>(col, static_cast<size_t>(words)));
                                      });
}

// As read_markers_pack32 with 32 genotypes per word, so each column needs half as many words,
// rounded up.
int read_markers_pack64(std::string_view file, char layout, char kind, int32_t pw, int32_t nm, int32_t nlines,
                        PackedView<uint64_t> matrix, int32_t header_lines) {
  return read_packed<uint64_t>(file, layout, kind, pw, nm, nlines, nullptr, 0, matrix, header_lines,
                               [&](const std::vector<int8_t>& v, uint64_t* col, int64_t words) {
                                 pack_genotypes64(static_cast<int64_t>(v.size()), v, words,
                                                  std::span<uint64_t>(col, static_cast<size_t>(words)));
                               });
}

// The 64-bit counterpart of read_markers_pack32_indexed, with the same rules for the index and its
// own packing routine for checked values.
int read_markers_pack64_indexed(std::string_view file, char layout, char kind, int32_t pw, int32_t nm,
                                int32_t nlines, std::span<const int32_t> index, PackedView<uint64_t> matrix,
                                int32_t header_lines) {
  return read_packed<uint64_t>(file, layout, kind, pw, nm, nlines, index.data(), static_cast<int64_t>(index.size()),
                               matrix, header_lines,
                               [&](const std::vector<int8_t>& v, uint64_t* col, int64_t words) {
                                 pack_genotypes64(static_cast<int64_t>(v.size()), v, words,
                                                  std::span<uint64_t>(col, static_cast<size_t>(words)));
                               });
}

}  // namespace orvex::genotypes
