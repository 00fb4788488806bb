// Reader and writer of the headerless packed genotype file. Rows are plain
// images of the packed columns, moved in large buffers; the writer builds the
// file under a temporary name and renames it, so a reader never sees half a
// file and no bytes of an older, longer file survive.
#include "genotypes/packed_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "genotypes/stream_reader.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::genotypes {

namespace {

// Two templates do the work for both word sizes, and the four public functions only fix W. Each
// derives from n the row length r in bytes and the column length w in words, checks the matrix
// against them, then moves rows in blocks through one byte buffer. Rows and columns meet by plain
// memcpy, so the file order is the in-memory byte order of the words.
constexpr int64_t kBufferBytes = int64_t{8} << 20;

// Closes the input on each return path, including a short read; a null handle is skipped.
struct FileCloser {
  std::FILE* f = nullptr;
  ~FileCloser() {
    if (f != nullptr) std::fclose(f);
  }
};

template <class W>
int read_packed(std::string_view file, int64_t n, PackedView<W> P) {
  if (n < 1) return kPackedFileBadCount;
  const std::string name(runtime::trim_right(file));
  // Both quotients round up: n = 17 gives r = 5 bytes and, for 32-bit words, w = 2.
  const int64_t r = (n - 1) / 4 + 1;
  const int64_t w = (n - 1) / (4 * static_cast<int64_t>(sizeof(W))) + 1;
  const int64_t size = runtime::file_size(name);
  // With one-byte rows (n up to 4) a negative size passes on as m = 0, and fopen then decides the
  // status.
  if (size < 0 && r != 1) return kPackedFileBadSize;
  if (size >= 0 && size % r != 0) return kPackedFileBadSize;
  const int64_t m = size >= 0 ? size / r : 0;
  if (P.nwords < w || P.ncols < m) return kPackedFileSmallMatrix;
  if (free_unit() == 0) return kPackedFileNoUnit;
  FileCloser in{std::fopen(name.c_str(), "rb")};
  if (in.f == nullptr) return kPackedFileOpen;
  // At least one row, since a row longer than the buffer size would give a step of 0 and the loop
  // would not advance.
  const int64_t rows_per_read = std::max<int64_t>(1, kBufferBytes / r);
  std::vector<uint8_t> buf(static_cast<size_t>(std::min(rows_per_read, std::max<int64_t>(m, 1)) * r));
  const int64_t whole = (w - 1) * static_cast<int64_t>(sizeof(W));
  for (int64_t k0 = 0; k0 < m; k0 += rows_per_read) {
    const int64_t nr = std::min(rows_per_read, m - k0);
    // Blocks read before a failure stay in the matrix.
    if (std::fread(buf.data(), static_cast<size_t>(r), static_cast<size_t>(nr), in.f) != static_cast<size_t>(nr))
      return kPackedFileIo;
    for (int64_t k = 0; k < nr; ++k) {
      const uint8_t* row = buf.data() + k * r;
      W* col = P.column(k0 + k);
      std::memcpy(col, row, static_cast<size_t>(whole));
      // The last word may be only partly covered by the row, so it starts from zero. For n = 17 in
      // 32-bit words, 4 bytes are copied whole and 1 lands here, leaving the other 3 zero.
      W last = 0;
      std::memcpy(&last, row + whole, static_cast<size_t>(r - whole));
      col[w - 1] = last;
    }
  }
  return 0;
}

template <class W>
int write_packed(std::string_view file, int64_t n, PackedView<const W> P) {
  if (n < 1) return kPackedFileBadCount;
  const std::string name(runtime::trim_right(file));
  const int64_t r = (n - 1) / 4 + 1;
  const int64_t w = (n - 1) / (4 * static_cast<int64_t>(sizeof(W))) + 1;
  const int64_t m = P.ncols > 0 ? P.ncols : 0;
  if (P.nwords < w) return kPackedFileSmallMatrix;
  if (free_unit() == 0) return kPackedFileNoUnit;
  runtime::WholeFile out;
  if (out.open(name, runtime::OpenOptions::byte_stream(), -1, 10, 9999) != 0) return kPackedFileOpen;
  const int64_t rows_per_write = std::max<int64_t>(1, kBufferBytes / r);
  std::vector<uint8_t> buf(static_cast<size_t>(std::min(rows_per_write, std::max<int64_t>(m, 1)) * r));
  for (int64_t k0 = 0; k0 < m && out.error() == 0; k0 += rows_per_write) {
    const int64_t nr = std::min(rows_per_write, m - k0);
    // Only r bytes leave each column, so bytes of the last word beyond the row are not written.
    for (int64_t k = 0; k < nr; ++k) std::memcpy(buf.data() + k * r, P.column(k0 + k), static_cast<size_t>(r));
    out.note(runtime::stream_write(out.unit(), buf.data(), static_cast<size_t>(nr * r)));
  }
  return out.commit() == 0 ? 0 : kPackedFileIo;
}

}  // namespace

int read_packed_stream32(std::string_view file, int64_t n, PackedView<uint32_t> matrix) {
  return read_packed<uint32_t>(file, n, matrix);
}
int read_packed_stream64(std::string_view file, int64_t n, PackedView<uint64_t> matrix) {
  return read_packed<uint64_t>(file, n, matrix);
}
int write_packed_stream32(std::string_view file, int64_t n, PackedView<const uint32_t> matrix) {
  return write_packed<uint32_t>(file, n, matrix);
}
int write_packed_stream64(std::string_view file, int64_t n, PackedView<const uint64_t> matrix) {
  return write_packed<uint64_t>(file, n, matrix);
}

}  // namespace orvex::genotypes
