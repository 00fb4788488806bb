// Readers of the T factor: a rectangular matrix of doubles with one column
// per genotyped animal, read from its dense binary file (a header record
// with the tag, rows and columns, then the matrix column after column) or
// from i j value triplets (text or binary records). The readers replace the
// caller's matrix; every count and index the file holds is checked before
// it sizes or addresses anything, and a file that does not hold what its
// layout promises stops the run with a message.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// The dense binary file: its tag must be `expected_tag` and its column count
// `expected_columns`. Prints the elapsed time.
void read_dense_full_binary_r8(runtime::Matrix<double>& T, std::string_view file, int32_t expected_columns,
                               std::string_view expected_tag);
// Triplets (text when `binary` is false): as many rows as the largest i,
// one column per genotyped animal, elements absent from the file 0, a pair
// read twice its last value.
void read_ijval_r8(runtime::Matrix<double>& T, std::string_view file, bool binary = false);
// The same; binary records with `origid` are refused (original identifiers
// are not read for T).
void read_ijval_r8_origid(runtime::Matrix<double>& T, std::string_view file, bool binary = false,
                          bool origid = false);

// Messages of the T readers beyond the shared ones of grm_files.h.
namespace t_msg {
inline constexpr std::string_view kOutside = "Wrong file format; element outside T; rows, columns:";
inline constexpr std::string_view kElement = "; element:";
inline constexpr std::string_view kTooLarge = "T matrix too large for the memory of the run: rows, columns:";
inline constexpr std::string_view kBytesAvailable = "bytes available:";
}  // namespace t_msg

}  // namespace orvex::genomic
