// Header and matrix records of dense binary relationship-matrix files.
#include "genomic/grm_dense_binary.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

// Turns headers and matrices into the dense binary layout and back, either as framed records or as
// a raw byte stream. The header is packed into one byte string here and unpacked field by field in
// read_dense_header, so both must keep the same field order and sizes. Numbers are copied as they
// lie in memory, and a reader must use the same stream and t_variant choices as the writer.
std::string dense_header_bytes(const DenseBinaryHeader& h, bool t_variant) {
  std::string b = runtime::fixed_length(h.tag, kDenseTagLength);
  auto put = [&b](const void* p, size_t k) { b.append(static_cast<const char*>(p), k); };
  put(&h.n, sizeof h.n);
  if (t_variant) put(&h.columns, sizeof h.columns);
  put(h.extra_r_info.data(), sizeof h.extra_r_info);
  put(h.extra_i_info.data(), sizeof h.extra_i_info);
  return b;
}

int write_dense_header(int unit, bool stream, const DenseBinaryHeader& h, bool t_variant) {
  const std::string b = dense_header_bytes(h, t_variant);
  if (stream) return runtime::stream_write(unit, b.data(), b.size());
  return runtime::write_record(unit, {{b.data(), b.size()}});
}

int write_dense_values(int unit, bool stream, runtime::MatrixRef<const double> a, int threads) {
  const size_t count = static_cast<size_t>(a.rows * a.cols);
  std::vector<double> copy;
  const double* data = a.data;
  // A view with gaps or a transposed one cannot be written as one block. For instance, a 3-row
  // block of a matrix with 10 rows has column stride 10, not 3, and is gathered first.
  if (count > 0 && !(a.row_stride == 1 && a.col_stride == a.rows)) {
    copy.resize(count);
    for (int64_t j = 0; j < a.cols; ++j)
      for (int64_t i = 0; i < a.rows; ++i) copy[static_cast<size_t>(i + j * a.rows)] = a(i, j);
    data = copy.data();
  }
  // An empty matrix adds no bytes to a stream, but a sequential file still gets its record.
  if (stream) return count == 0 ? 0 : runtime::stream_write(unit, data, count * sizeof(double), 0, threads);
  return runtime::write_record(unit, {{data, count * sizeof(double)}}, threads);
}

int read_dense_header(int unit, bool stream, DenseBinaryHeader& h, bool t_variant) {
  // 10 tag bytes, 4 for n, 5·8 = 40 and 5·4 = 20 make 74; the second integer of the T variant
  // makes 78.
  const size_t want = static_cast<size_t>(t_variant ? kDenseTHeaderBytes : kDenseHeaderBytes);
  std::vector<char> b;
  int status = 0;
  if (stream) {
    b.resize(want);
    const int64_t got = runtime::stream_read_some(unit, b.data(), want);
    // A failed read may report a negative count, which must not reach resize; the bytes that did
    // arrive are kept for the tag.
    b.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    status = got == static_cast<int64_t>(want) ? 0 : runtime::kIostatEnd;
  } else {
    // Straight into a header-sized buffer: a long first record (a file of
    // another layout) is skipped, not loaded. Bytes the record does not
    // hold stay blank.
    b.assign(want, ' ');
    int64_t record_bytes = 0;
    status = runtime::read_record_parts(unit, {{b.data(), want}}, &record_bytes);
    // Catches records longer than the header as well as shorter ones, as the full record length is
    // compared.
    if (status == 0 && record_bytes != static_cast<int64_t>(want)) status = runtime::kIostatShortRecord;
  }
  // Set before the status is tested, so the caller gets the tag on failure too; the other fields
  // are then left unchanged.
  h.tag = runtime::fixed_length(std::string_view(b.data(), std::min(b.size(), kDenseTagLength)), kDenseTagLength);
  if (status != 0) return status;
  // From here the buffer is known to hold all `want` bytes, which keeps the copies below within
  // it.
  const char* p = b.data() + kDenseTagLength;
  auto get = [&p](void* to, size_t k) {
    std::memcpy(to, p, k);
    p += k;
  };
  get(&h.n, sizeof h.n);
  if (t_variant) get(&h.columns, sizeof h.columns);
  get(h.extra_r_info.data(), sizeof h.extra_r_info);
  get(h.extra_i_info.data(), sizeof h.extra_i_info);
  return 0;
}

void print_dense_header_lines(const DenseBinaryHeader& h, int32_t size, std::optional<std::string_view> access) {
  namespace rt = runtime;
  rt::write_list(rt::kStdoutUnit);
  rt::write_fmt(rt::kStdoutUnit, "(a)", " Information from dense full storage binary matrix");
  if (access) rt::write_fmt(rt::kStdoutUnit, "(2a)", "   Access: ", *access);
  rt::write_fmt(rt::kStdoutUnit, "(2a)", "   Header: ", h.tag);
  rt::write_fmt(rt::kStdoutUnit, "(a,i0)", "   Size: ", size);
  rt::write_fmt(rt::kStdoutUnit, "(a,5(f6.3,1x))", "   Extra_r_info: ", h.extra_r_info);
  rt::write_fmt(rt::kStdoutUnit, "(a,5(i0,1x))", "   Extra_i_info: ", h.extra_i_info);
}

int read_dense_values(int unit, bool stream, double* values, int64_t count, int threads) {
  const size_t bytes = static_cast<size_t>(count) * sizeof(double);
  if (stream) return bytes == 0 ? 0 : runtime::stream_read(unit, values, bytes, 0, threads);
  int64_t record_bytes = 0;
  const int status = runtime::read_record_parts(unit, {{values, bytes}}, &record_bytes, threads);
  if (status != 0) return status;
  // A record of the wrong length is an error even though the values were read, since it points to
  // a matrix of another order.
  return record_bytes == static_cast<int64_t>(bytes) ? 0 : runtime::kIostatShortRecord;
}

}  // namespace orvex::genomic
