// PLINK bed files. Rows are read one unformatted stream read each and
// converted to the packed code a byte at a time; blocks of k rows are then
// transposed so that every animal receives one packed word per block.
#include "genotypes/plink_bed.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::genotypes {
namespace {

std::string bed_name_of(std::string_view file) { return std::string(runtime::trim_right(file)); }

// Returns a unit positioned at the first byte, which the caller must close, or -1 when no unit is
// free or the open fails.
int open_stream_read(std::string_view file) {
  const int unit = plink_free_unit();
  if (unit < 0) return -1;
  const runtime::OpenOptions o = runtime::OpenOptions::old_for_reading(
      bed_name_of(file), runtime::OpenForm::unformatted, runtime::OpenAccess::stream);
  return runtime::open_unit(unit, o) == 0 ? unit : -1;
}

// Expects the unit just past the three header bytes and a file stored one marker per row. Each
// pass reads up to k marker rows, converts them to packed codes, and writes word first / k of
// every animal's column. Returns 0, kBedBlockTruncated, -2 for counts below 1, or -4 for an index
// or matrix that does not fit.
template <class W>
int read_blocks(int unit, int32_t n_animals, int32_t n_markers, PackedView<W> matrix,
                std::span<const int32_t> index) {
  constexpr int k = static_cast<int>(sizeof(W) * 4);
  if (n_animals < 1 || n_markers < 1) return -2;
  // Index entries are column numbers from 1, all checked before the first read. If two animals
  // name the same column, the later one's words replace the earlier one's.
  if (!index.empty()) {
    if (static_cast<int64_t>(index.size()) < n_animals) return -4;
    for (int32_t e = 0; e < n_animals; ++e)
      if (index[static_cast<size_t>(e)] < 1 || index[static_cast<size_t>(e)] > matrix.ncols) return -4;
  } else if (matrix.ncols < n_animals) {
    return -4;
  }
  // Each row is padded to a whole byte: 10 animals take 3 bytes. All k rows of a block are held at
  // once, which bounds memory by the row length and not by the number of markers.
  const int64_t L = (static_cast<int64_t>(n_animals) - 1) / 4 + 1;
  std::vector<uint8_t> buf(static_cast<size_t>(L * k));
  bool truncated = false;
  for (int64_t first = 0; first < n_markers; first += k) {
    // Never more rows than were asked for: rows after n_markers stay unread.
    const int want = static_cast<int>(std::min<int64_t>(k, n_markers - first));
    int c = 0;
    for (; c < want; ++c) {
      uint8_t* row = buf.data() + c * L;
      if (runtime::stream_read(unit, row, static_cast<size_t>(L)) != 0) {
        // The c complete rows read before this point are still packed below; the slots of the
        // unread rows stay 00, which is missing.
        truncated = true;
        break;
      }
      for (int64_t b = 0; b < L; ++b) bed_to_packed_code(row[b]);
    }
    if (c == 0) break;
    const int64_t w = first / k;
    // Found only when the block is reached, so the earlier words have already been written when
    // this returns.
    if (w >= matrix.nwords) return -4;
    // Animal e = 5 sits in byte 1 at bits 2 and 3 of each row. Row i of the block goes to bits 2i
    // and 2i + 1 of the word, so with 32-bit words marker 18, counted from 0, lands in word 1 at
    // bits 4 and 5.
    for (int64_t e = 0; e < n_animals; ++e) {
      const int64_t byte = e >> 2;
      const int shift = static_cast<int>(2 * (e & 3));
      W word = 0;
      for (int i = 0; i < c; ++i)
        word |= static_cast<W>((buf[static_cast<size_t>(i * L + byte)] >> shift) & 3u) << (2 * i);
      const int64_t col = index.empty() ? e : index[static_cast<size_t>(e)] - 1;
      matrix.column(col)[w] = word;
    }
    if (truncated) break;
  }
  return truncated ? kBedBlockTruncated : 0;
}

bool layout_ok(char c) { return c == 'N' || c == 'n' || c == 'T' || c == 't'; }
bool is_t(char c) { return c == 'T' || c == 't'; }
// Returns 0 or 1 for a known kind and -1 otherwise; callers reject the negative value before
// opening the file.
int bed_kind_of(char c) {
  if (c == 'N' || c == 'n' || c == 'P' || c == 'p') return 0;  // packed
  if (c == 'X' || c == 'x') return 1;                          // one code per byte
  return -1;
}

// Takes markers before animals, while read_blocks takes animals first. The file is opened twice:
// check_plink_bed validates the header and closes it, then this opens it again to read the rows.
template <class W>
int read_packed_file(std::string_view file, int32_t n_markers, int32_t n_animals, char layout, char kind,
                     PackedView<W> matrix, std::span<const int32_t> index) {
  constexpr int k = static_cast<int>(sizeof(W) * 4);
  if (!layout_ok(layout) || bed_kind_of(kind) < 0) return -1;
  bool snp_major = true;
  int64_t size = 0;
  const int check = check_plink_bed(file, snp_major, size);
  if (check != 0) return check;
  const int unit = open_stream_read(file);
  if (unit < 0) return kBedOpen;
  int status = 0;
  // Reading the header also moves the unit to the first row, where read_blocks must start. From
  // here on failures only set status, so the single close below is always reached.
  if (read_bed_magic(unit) != 0) {
    status = kBedTruncated;
  } else if (!snp_major || !is_t(layout) || bed_kind_of(kind) != 0) {
    status = kBedNotServed;
  } else if (n_markers < 1 || n_animals < 1) {
    status = kBedBadCounts;
  } else if (matrix.nwords <= (static_cast<int64_t>(n_markers) - 1) / k || matrix.ncols < 0) {
    status = kBedSmallMatrix;
  } else {
    const int r = read_blocks<W>(unit, n_animals, n_markers, matrix, index);
    // The -4 of read_blocks covers a bad index as well as too few columns; both come back as
    // kBedSmallMatrix.
    status = r == 0 ? 0 : r == kBedBlockTruncated ? kBedTruncated : r == -4 ? kBedSmallMatrix : kBedBadCounts;
  }
  runtime::close_unit(unit);
  return status;
}

}  // namespace

// Narrows the 64-bit result; counts whose result may pass 2147483647 need the 64-bit form, above
// all for the file size below.
int32_t bed_row_bytes(int32_t n_markers, int32_t n_animals, bool snp_major) {
  return static_cast<int32_t>(bed_row_bytes64(n_markers, n_animals, snp_major));
}
// A row holds one genotype per animal in marker order and one per marker in animal order, four to
// a byte. An empty row still counts as 1 byte, and write_plink_bed writes it that way.
int64_t bed_row_bytes64(int64_t n_markers, int64_t n_animals, bool snp_major) {
  const int64_t c = snp_major ? n_animals : n_markers;
  return c < 1 ? 1 : (c - 1) / 4 + 1;
}
int32_t bed_file_size(int32_t n_markers, int32_t n_animals, bool snp_major) {
  return static_cast<int32_t>(bed_file_size64(n_markers, n_animals, snp_major));
}
// The 3 is the header. For 1000 markers and 10 animals, marker order gives 3 * 1000 + 3 = 3003
// bytes and animal order 250 * 10 + 3 = 2503.
int64_t bed_file_size64(int64_t n_markers, int64_t n_animals, bool snp_major) {
  return bed_row_bytes64(n_markers, n_animals, snp_major) * (snp_major ? n_markers : n_animals) + 3;
}

// A nonzero second_start replaces start. Starts below 1 are raised to 1, and one above 1000 gives
// -1 because the search ends at 1000.
int plink_free_unit(int start, int second_start) {
  const int s = second_start != 0 ? second_start : start;
  if (s > 1000) return -1;
  return runtime::first_free_unit(std::max(s, 1), 1000);
}

// Both outputs are set on every path: snp_major stays true unless a mode byte of 0 is read, and
// size stays 0 only if the file is missing or empty.
int check_plink_bed(std::string_view file, bool& snp_major, int64_t& size) {
  snp_major = true;
  size = 0;
  const std::string name = bed_name_of(file);
  if (!runtime::file_exists(name)) return kBedMissing;
  size = runtime::file_size(name);
  // Three header bytes and at least one byte of genotypes are the least a file can have.
  if (size < 4) return kBedShort;
  const int unit = open_stream_read(name);
  if (unit < 0) return kBedOpen;
  uint8_t head[3] = {0, 0, 0};
  int status = 0;
  // The magic bytes and the mode byte are read separately so that each can fail with its own
  // status.
  if (runtime::stream_read(unit, head, 2) != 0 || head[0] != kBedMagic1 || head[1] != kBedMagic2) {
    status = kBedMagic;
  } else if (runtime::stream_read(unit, head + 2, 1) != 0 || head[2] > 1) {
    status = kBedMode;
  } else {
    snp_major = head[2] == 1;
  }
  runtime::close_unit(unit);
  return status;
}

// Consumes the header without comparing it, which check_plink_bed does; the use here is to leave
// the unit at the first row.
int read_bed_magic(int unit) {
  uint8_t head[3];
  return runtime::stream_read(unit, head, 3);
}

int write_bed_magic(int unit, bool snp_major) {
  const uint8_t head[3] = {kBedMagic1, kBedMagic2, static_cast<uint8_t>(snp_major ? 1 : 0)};
  // The header belongs at the start of the file, so the unit is rewound whatever its position;
  // rows written next follow the header directly.
  const int r = runtime::rewind_unit(unit);
  if (r != 0) return r;
  return runtime::stream_write(unit, head, 3);
}

// Reads one row and spreads it to one genotype per element. Arguments are checked before the read,
// so a rejected call does not move the unit; after a failed read row is unchanged.
int read_bed_packed_row(int unit, int32_t n, VectorRef<int8_t> row) {
  if (n < 1) return -2;
  if (row.size < n) return -1;
  const int64_t L = (static_cast<int64_t>(n) - 1) / 4 + 1;
  std::vector<uint8_t> buf(static_cast<size_t>(L));
  if (runtime::stream_read(unit, buf.data(), static_cast<size_t>(L)) != 0) return -1;
  // The first genotype is in the lowest bits of a byte: e = 6 is in byte 1 at bits 4 and 5.
  for (int64_t e = 0; e < n; ++e) row[e] = kBedDecode[(buf[static_cast<size_t>(e >> 2)] >> (2 * (e & 3))) & 3];
  return 0;
}

// Keeps four genotypes to a byte and only changes the code, so row needs (n - 1) / 4 + 1 elements
// and not n. Padding slots after n are converted with the rest, so readers of row must stop at n.
int read_bed_row_recoded(int unit, int32_t n, VectorRef<uint8_t> row) {
  if (n < 1) return -2;
  const int64_t L = (static_cast<int64_t>(n) - 1) / 4 + 1;
  if (row.size < L) return -1;
  std::vector<uint8_t> buf(static_cast<size_t>(L));
  if (runtime::stream_read(unit, buf.data(), static_cast<size_t>(L)) != 0) return -1;
  for (int64_t b = 0; b < L; ++b) {
    bed_to_packed_code(buf[static_cast<size_t>(b)]);
    row[b] = buf[static_cast<size_t>(b)];
  }
  return 0;
}

// An empty index sends animal e to column e. This form packs 4 markers per word, the i4 forms 16
// and the i8 forms 32.
int read_bed_blocks_i1(int unit, int32_t n_animals, int32_t n_markers, PackedView<uint8_t> matrix) {
  return read_blocks<uint8_t>(unit, n_animals, n_markers, matrix, {});
}
// An empty index is accepted and behaves like the form without one.
int read_bed_blocks_i1_indexed(int unit, int32_t n_animals, int32_t n_markers, PackedView<uint8_t> matrix,
                               std::span<const int32_t> index) {
  return read_blocks<uint8_t>(unit, n_animals, n_markers, matrix, index);
}
int read_bed_blocks_i4(int unit, int32_t n_animals, int32_t n_markers, PackedView<uint32_t> matrix) {
  return read_blocks<uint32_t>(unit, n_animals, n_markers, matrix, {});
}
int read_bed_blocks_i4_indexed(int unit, int32_t n_animals, int32_t n_markers, PackedView<uint32_t> matrix,
                               std::span<const int32_t> index) {
  return read_blocks<uint32_t>(unit, n_animals, n_markers, matrix, index);
}
int read_bed_blocks_i8(int unit, int32_t n_animals, int32_t n_markers, PackedView<uint64_t> matrix) {
  return read_blocks<uint64_t>(unit, n_animals, n_markers, matrix, {});
}
int read_bed_blocks_i8_indexed(int unit, int32_t n_animals, int32_t n_markers, PackedView<uint64_t> matrix,
                               std::span<const int32_t> index) {
  return read_blocks<uint64_t>(unit, n_animals, n_markers, matrix, index);
}

int read_plink_bed(std::string_view file, int32_t n_markers, int32_t n_animals, char layout, char kind,
                   PackedView<uint32_t> matrix, std::span<const int32_t> index) {
  return read_packed_file<uint32_t>(file, n_markers, n_animals, layout, kind, matrix, index);
}

int read_plink_bed_i8(std::string_view file, int32_t n_markers, int32_t n_animals, char layout, char kind,
                      PackedView<uint64_t> matrix, std::span<const int32_t> index) {
  return read_packed_file<uint64_t>(file, n_markers, n_animals, layout, kind, matrix, index);
}

// Kind 'X' stores one genotype per byte and serves both layouts; packed kinds are served only for
// layout 'T'. Either way the file must hold one marker per row. Rows read before a truncation stay
// in the matrix.
int read_plink_bed_i1(std::string_view file, int32_t n_markers, int32_t n_animals, char layout, char kind,
                      MatrixRef<int8_t> matrix) {
  if (!layout_ok(layout) || bed_kind_of(kind) < 0) return -1;
  bool snp_major = true;
  int64_t size = 0;
  const int check = check_plink_bed(file, snp_major, size);
  if (check != 0) return check;
  const int unit = open_stream_read(file);
  if (unit < 0) return kBedOpen;
  const bool packed = bed_kind_of(kind) == 0;
  int status = 0;
  const int64_t rows = std::max<int64_t>(matrix.rows, 0), cols = std::max<int64_t>(matrix.cols, 0);
  if (read_bed_magic(unit) != 0) {
    status = kBedTruncated;
  } else if (!snp_major || (!is_t(layout) && packed)) {
    status = kBedNotServed;
  } else if (n_markers < 1 || n_animals < 1) {
    status = kBedBadCounts;
  } else if (packed) {
    // Packed words of a column must be adjacent in memory for PackedView, hence the demand for a
    // row stride of 1. With columns and words checked here, read_blocks has no size left to
    // refuse.
    if (rows <= (static_cast<int64_t>(n_markers) - 1) / 4 || cols < n_animals || matrix.row_stride != 1) {
      status = kBedSmallMatrix;
    } else {
      PackedView<uint8_t> pv(reinterpret_cast<uint8_t*>(matrix.data), rows, cols, matrix.col_stride);
      const int r = read_blocks<uint8_t>(unit, n_animals, n_markers, pv, {});
      status = r == 0 ? 0 : r == kBedBlockTruncated ? kBedTruncated : kBedBadCounts;
    }
  } else if (is_t(layout)) {
    // Layout 'T': markers are matrix rows and animals are columns, so each file row is decoded
    // into a buffer and then copied across the columns.
    if (rows < n_markers || cols < n_animals) {
      status = kBedSmallMatrix;
    } else {
      std::vector<int8_t> row(static_cast<size_t>(n_animals));
      for (int64_t j = 0; j < n_markers; ++j) {
        if (read_bed_packed_row(unit, n_animals, VectorRef<int8_t>(row)) != 0) {
          status = kBedTruncated;
          break;
        }
        const VectorRef<int8_t> r = matrix.row(j);
        for (int64_t e = 0; e < n_animals; ++e) r[e] = row[static_cast<size_t>(e)];
      }
    }
  } else {
    // Layout 'N': animals are matrix rows, so a file row is exactly one column and is decoded
    // straight into it.
    if (rows < n_animals || cols < n_markers) {
      status = kBedSmallMatrix;
    } else {
      for (int64_t j = 0; j < n_markers; ++j)
        if (read_bed_packed_row(unit, n_animals, matrix.col(j)) != 0) {
          status = kBedTruncated;
          break;
        }
    }
  }
  runtime::close_unit(unit);
  return status;
}

// Turns up to four marker rows into one byte per animal, with row l at bits 2l and 2l + 1. The
// codes are moved, not converted, so the result is still in bed coding. Slots of rows beyond
// n_rows are 00.
void transpose_bed_block(MatrixRef<const uint8_t> rows, int64_t row_bytes, int32_t n_rows, int64_t n_entries,
                         VectorRef<uint8_t> entries) {
  n_rows = std::clamp(n_rows, 0, 4);
  // Limits the count to what both the output and the rows can hold; entries past it are left
  // alone.
  n_entries = std::min({n_entries, entries.size, row_bytes * 4});
  for (int64_t e = 0; e < n_entries; ++e) {
    uint8_t out = 0;
    for (int l = 0; l < n_rows; ++l)
      out |= static_cast<uint8_t>(((rows(e >> 2, l) >> (2 * (e & 3))) & 3u) << (2 * l));
    entries[e] = out;
  }
}

// Fills matrix(animal, block) with four markers per byte, in bed coding. Returns -1 when a rewind
// or read fails and -2 when the matrix is too small; blocks finished before a failed read remain.
int read_bed_individual_major(int unit, int32_t n_markers, int32_t n_animals, bool snp_major,
                              MatrixRef<uint8_t> matrix) {
  if (runtime::rewind_unit(unit) != 0 || read_bed_magic(unit) != 0) return -1;
  // Nothing needs transposing when the file is already in animal order: the unit is left at the
  // first row and the matrix is untouched.
  if (!snp_major) return 0;
  if (n_markers < 1 || n_animals < 1) return 0;
  const int64_t L = bed_row_bytes64(n_markers, n_animals, true);
  const int64_t blocks = (static_cast<int64_t>(n_markers) - 1) / 4 + 1;
  if (matrix.rows < n_animals || matrix.cols < blocks) return -2;
  std::vector<uint8_t> buf(static_cast<size_t>(L * 4));
  for (int64_t b = 0; b < blocks; ++b) {
    // For 10 markers there are 3 blocks, and the last has 10 - 8 = 2 rows.
    const int nr = static_cast<int>(std::min<int64_t>(4, n_markers - 4 * b));
    std::fill(buf.begin(), buf.end(), 0);
    for (int l = 0; l < nr; ++l)
      if (runtime::stream_read(unit, buf.data() + l * L, static_cast<size_t>(L)) != 0) return -1;
    transpose_bed_block(MatrixRef<const uint8_t>(buf.data(), L, 4), L, nr, n_animals, matrix.col(b));
  }
  return 0;
}

// The reverse of the block transpose in read_blocks: words holds one word of 16 markers per
// animal, and column j of block becomes the bed row of marker j. The caller must supply n_animals
// words and columns of at least that many genotypes at four per byte.
void packed_words_to_bed_rows(int32_t n_animals, std::span<const uint32_t> words, int32_t m,
                              MatrixRef<uint8_t> block) {
  if (m <= 0) return;
  m = std::min(m, 16);
  const int64_t full = n_animals / 4;
  const int r = n_animals % 4;
  for (int j = 0; j < m; ++j) {
    const VectorRef<uint8_t> col = block.col(j);
    for (int64_t g = 0; g < full; ++g) {
      uint8_t byte = 0;
      for (int t = 0; t < 4; ++t)
        byte |= static_cast<uint8_t>(((words[static_cast<size_t>(4 * g + t)] >> (2 * j)) & 3u) << (2 * t));
      packed_to_bed_code(byte);
      col[g] = byte;
    }
    if (r != 0) {
      uint8_t byte = 0;
      for (int t = 0; t < r; ++t)
        byte |= static_cast<uint8_t>(((words[static_cast<size_t>(4 * full + t)] >> (2 * j)) & 3u) << (2 * t));
      uint8_t conv = byte;
      packed_to_bed_code(conv);
      // Packed 00 is missing, which PLINK codes as 01, so converting the byte also fills the
      // unused slots with nonzero bits. The mask clears them: with 6 animals r = 2 and low = 15,
      // keeping only the lower half.
      const uint8_t low = static_cast<uint8_t>((1u << (2 * r)) - 1);
      col[full] = static_cast<uint8_t>(conv & low);
    }
  }
}

// Works through the matrix one word row at a time, giving up to 16 marker rows per write. Errors
// are gathered in out; the first one stops the loop and the result is decided by commit.
int write_plink_bed(int32_t n_markers, int32_t n_animals, PackedView<const uint32_t> matrix, bool snp_major,
                    std::string_view file) {
  const std::string name = bed_name_of(file);
  // Refused before anything is opened, so a file that this process has connected to a unit is not
  // written over.
  if (runtime::unit_of_file(name) >= 0) return kBedWriteOpenInProcess;
  if (!snp_major) return kBedWriteIndividualMajor;
  if (n_markers < 0 || n_animals < 0 || matrix.ncols < n_animals) return kBedWriteNoMemory;
  const int64_t L = bed_row_bytes64(n_markers, n_animals, true);
  std::vector<uint32_t> words(static_cast<size_t>(n_animals));
  std::vector<uint8_t> block(static_cast<size_t>(L * 16));
  runtime::WholeFile out;
  if (out.open(name, runtime::OpenOptions::byte_stream(), -1, 10, 9999) != 0) return kBedWriteFailed;
  const uint8_t head[3] = {kBedMagic1, kBedMagic2, 1};
  out.note(runtime::stream_write(out.unit(), head, 3));
  for (int64_t w = 0; out.error() == 0 && w < matrix.nwords; ++w) {
    // For 40 markers the passes write 16, 16 and 8 rows; a fourth would get -8 and ends the loop
    // even if the matrix has more words.
    const int64_t m = std::min<int64_t>(16, n_markers - 16 * w);
    if (m <= 0) break;
    for (int64_t a = 0; a < n_animals; ++a) words[static_cast<size_t>(a)] = matrix.column(a)[w];
    packed_words_to_bed_rows(n_animals, words, static_cast<int32_t>(m), MatrixRef<uint8_t>(block.data(), L, 16));
    // Rows lie L bytes apart in block, so the first m of them form one contiguous run of L * m
    // bytes.
    out.note(runtime::stream_write(out.unit(), block.data(), static_cast<size_t>(L * m)));
  }
  return out.commit() == 0 ? 0 : kBedWriteFailed;
}

namespace {

// Calls line(j) for j from 1 to n and writes each result as one line. Nothing is returned: with no
// free unit or a failed open, no line is written.
template <class LineFn>
void write_companion(int32_t n, std::string_view file, LineFn line) {
  const int unit = plink_free_unit();
  if (unit < 0) return;
  runtime::WholeFile out;
  if (out.open(bed_name_of(file), {}, unit) != 0) return;
  for (int32_t j = 1; j <= n && out.error() == 0; ++j) out.note(runtime::write_line(unit, line(j)));
  out.commit();
}

}  // namespace

// Six fields per animal, with the running number as the individual's identifier: j = 7 gives "1 7
// 0 0 0 0".
void write_plink_fam(int32_t n, std::string_view file) {
  write_companion(n, file, [](int32_t j) { return runtime::fmt("('1 ',I0,' 0 0 0 0')", j); });
}
// Marker j = 7 gives "0 snp7 0 7 C A"; the running number serves as both name and position, and
// the alleles are the same on every line.
void write_plink_bim(int32_t n, std::string_view file) {
  write_companion(n, file, [](int32_t j) { return runtime::fmt("('0 snp',I0,' 0 ',I0,' C A')", j, j); });
}
// The same first four fields as the bim line, without the alleles: "0 snp7 0 7".
void write_plink_map(int32_t n, std::string_view file) {
  write_companion(n, file, [](int32_t j) { return runtime::fmt("('0 snp',I0,' 0 ',I0)", j, j); });
}

}  // namespace orvex::genotypes
