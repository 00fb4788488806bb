// The dense binary layout of relationship-matrix files: a header record (the
// 10-character tag, the order and five real and five integer extra values;
// the T variant carries rows and columns) followed by the whole matrix,
// column after column, either as framed sequential records or as one byte
// stream. Every writer and reader of the layout goes through these routines.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/matrix_ref.h"

namespace orvex::genomic {

inline constexpr int64_t kDenseHeaderBytes = 74;   // tag, n, extra_r_info, extra_i_info
inline constexpr int64_t kDenseTHeaderBytes = 78;  // tag, rows, columns, extra_r_info, extra_i_info
inline constexpr size_t kDenseTagLength = 10;
inline constexpr size_t kDenseExtraCount = 5;
inline constexpr const char* kDenseDefaultTag = "DUMMY     ";

struct DenseBinaryHeader {
  std::string tag = kDenseDefaultTag;  // exactly 10 characters
  int32_t n = 0;                       // order of the matrix
  int32_t columns = 0;                 // T variant only
  std::array<double, kDenseExtraCount> extra_r_info{1.0, 1.0, 1.0, 1.0, 1.0};
  std::array<int32_t, kDenseExtraCount> extra_i_info{0, 0, 0, 0, 0};
};

// The header's bytes as the file holds them (74, or 78 with `t_variant`).
std::string dense_header_bytes(const DenseBinaryHeader& h, bool t_variant = false);

// Writes the header as one record (`stream` false) or as raw bytes; returns
// the unit layer's status.
int write_dense_header(int unit, bool stream, const DenseBinaryHeader& h, bool t_variant = false);
// Writes the matrix column after column as one record (subrecords when it
// passes the run-time layer's limit) or as raw bytes; a view that is not
// stored contiguously goes through one contiguous copy. A large matrix on a
// plain file is moved by a team of `threads` (the bytes are the same).
int write_dense_values(int unit, bool stream, runtime::MatrixRef<const double> a, int threads = 1);

// Reads a header. A sequential header record must hold exactly the header's
// bytes. On failure the status is non-zero and `h.tag` holds the bytes of the
// tag that could be read (blank-padded), so that callers can tell a damaged
// header of the expected matrix from another file.
int read_dense_header(int unit, bool stream, DenseBinaryHeader& h, bool t_variant = false);
// Prints what a header holds, each item on its own line after an empty line
// and " Information from dense full storage binary matrix": the access text
// when given, the tag, `size` (the order, or the column count of the T
// variant) and the extra values.
void print_dense_header_lines(const DenseBinaryHeader& h, int32_t size,
                              std::optional<std::string_view> access = std::nullopt);

// Reads `count` doubles into `values`: a sequential record must hold exactly
// that many bytes; a stream must still hold them. Non-zero status otherwise.
// A large matrix on a plain file is read by a team of `threads`.
int read_dense_values(int unit, bool stream, double* values, int64_t count, int threads = 1);

}  // namespace orvex::genomic
