// Marker-file readers over the compression interface: one line at a time as
// an identifier and genotype codes or real values, and whole files into
// one-byte, double-precision and 32- or 64-bit packed matrices.
//
// Every reader takes the genotype field of a line whole: a line shorter than
// the layout, a file that ends inside a field, and (for real genotypes) a
// field without the real layout are errors of that line, never silent zeros,
// stale values or bytes of the next line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "genotypes/genotype_matrix.h"
#include "genotypes/packed_code.h"

namespace orvex::genotypes {

// ---- one record at a time ------------------------------------------------------------
inline constexpr int kRecordEnd = -1;          // nothing left: the end of the file
inline constexpr int kRecordInPrefix = -2;     // the file ends inside the prefix
inline constexpr int kRecordNoField = -3;      // the file ends after the prefix
inline constexpr int kRecordShort = -4;        // the line (or file) ends inside the prefix or the genotype field
inline constexpr int kRecordBadReal = -5;      // a real field without the real layout
inline constexpr int kRecordShortVector = -6;  // the output holds fewer than nm values

// Reads the next line as an identifier (the whole pw-character prefix, blank
// padded to max(id_length, pw)) and nm genotype codes ('0'..'4' as 0..4,
// anything else 5). `status` is in/out: when non-zero on entry only the
// prefix is read and everything is left as it was.
void gz_read_genotype_record(int64_t handle, int32_t pw, int32_t nm, std::string& identifier, int32_t id_length,
                             std::span<int8_t> genotypes, int& status);
inline void gz_read_genotype_block(int64_t handle, int32_t pw, int32_t nm, std::string& identifier,
                                   int32_t id_length, std::span<int8_t> genotypes, int& status) {
  gz_read_genotype_record(handle, pw, nm, identifier, id_length, genotypes, status);
}
void gz_read_real_genotype_record(int64_t handle, int32_t pw, int32_t w, int32_t d, int32_t nm,
                                  std::string& identifier, int32_t id_length, std::span<double> values,
                                  int& status);
// Genotype characters to codes in place ('0'..'4' as 0..4, anything else 5).
void convert_genotype_chars(int64_t n, std::span<int8_t> codes);
// n real fields laid end to end: ni integer characters, the point, d decimals;
// place[k] = 10^k, decimal[k] = 10^-(k+1). No test of the characters.
void convert_real_fields(std::span<const char> chars, std::span<const double> place,
                         std::span<const double> decimal, int32_t d, int32_t ni, int32_t n,
                         std::span<double> values);
// Packed code of the next byte ('0' 2, '1' 3, '2' 1, else 0; the phased form
// also 3 for '3' and '4'); status = bytes delivered (1, or 0 or less at the end).
int8_t gz_read_packed_code(int64_t handle, int& status);
int8_t gz_read_packed_code_phased(int64_t handle, int& status);

// ---- whole files -------------------------------------------------------------------------
// Status: 0; -1 bad layout letter (or a failed close); -2 bad kind letter;
// -4 the file cannot be opened; -5 layout 'N' for a packed matrix (real
// reader: a failed close); -6 the matrix is too small; -7 an index entry
// outside the matrix; j > 0 the first line that is short, ends early or fails
// its test.
inline constexpr int kReadBadLayout = -1;
inline constexpr int kReadBadKind = -2;
inline constexpr int kReadOpen = -4;
inline constexpr int kReadLayoutN = -5;
inline constexpr int kReadRealClose = -5;
inline constexpr int kReadSmallMatrix = -6;
inline constexpr int kReadBadIndex = -7;

// Layout 'N': line j is row j; 'T': line j is column j. Kind 'N' converts
// without a character test ('3', '4' and other characters are 5 in the double
// reader, '3' and '4' stay 3 and 4 in the one-byte reader); kind 'C' refuses a
// character outside '0'..'5' at its line.
int read_markers_r8(std::string_view file, char layout, char kind, int32_t pw, int32_t nm, int32_t nlines,
                    MatrixRef<double> matrix, int32_t header_lines = 0);
int read_markers_i1(std::string_view file, char layout, char kind, int32_t pw, int32_t nm, int32_t nlines,
                    MatrixRef<int8_t> matrix, int32_t header_lines = 0);
// Real fields of width w with d decimals; kind 'C' also requires 0 <= value <= 5.
int read_real_markers_r8(std::string_view file, char layout, char kind, int32_t pw, int32_t w, int32_t d,
                         int32_t nm, int32_t nlines, MatrixRef<double> matrix, int32_t header_lines = 0);
inline int read_markers_subset_r8(std::string_view file, char layout, char kind, int32_t pw, int32_t w, int32_t d,
                                  int32_t nm, int32_t nlines, MatrixRef<double> matrix, int32_t header_lines = 0) {
  return read_real_markers_r8(file, layout, kind, pw, w, d, nm, nlines, matrix, header_lines);
}

// Line readers used one per line: 0; -1 end of file before the line; -2 the
// line or file ends inside the prefix; -3 the line or file ends inside the
// genotype field; -4 a real field without the real layout.
int gz_line_codes_r8(int64_t handle, int32_t pw, int32_t nm, VectorRef<double> dest);
int gz_line_chars(int64_t handle, int32_t pw, int32_t nm, std::span<char> dest);
int gz_line_codes_i1(int64_t handle, int32_t pw, int32_t nm, VectorRef<int8_t> dest);
int gz_line_real_r8(int64_t handle, int32_t pw, int32_t w, int32_t d, int32_t nm, VectorRef<double> dest);
int gz_line_pack32(int64_t handle, int32_t pw, int32_t nm, std::span<uint32_t> column);
int gz_line_pack64(int64_t handle, int32_t pw, int32_t nm, std::span<uint64_t> column);

// Packed readers (layout 'T' only): line i fills column i, or column index[i]
// (1-based) in the indexed forms.
int read_markers_pack32(std::string_view file, char layout, char kind, int32_t pw, int32_t nm, int32_t nlines,
                        PackedView<uint32_t> matrix, int32_t header_lines = 0);
int read_markers_pack32_indexed(std::string_view file, char layout, char kind, int32_t pw, int32_t nm,
                                int32_t nlines, std::span<const int32_t> index, PackedView<uint32_t> matrix,
                                int32_t header_lines = 0);
int read_markers_pack64(std::string_view file, char layout, char kind, int32_t pw, int32_t nm, int32_t nlines,
                        PackedView<uint64_t> matrix, int32_t header_lines = 0);
int read_markers_pack64_indexed(std::string_view file, char layout, char kind, int32_t pw, int32_t nm,
                                int32_t nlines, std::span<const int32_t> index, PackedView<uint64_t> matrix,
                                int32_t header_lines = 0);
// read_markers_pack32 (no index) or read_markers_pack32_indexed on
// runtime::team_size(nthreads) threads reading byte ranges of a plain file;
// the same columns and statuses (after a failed line, columns of later lines
// may be filled). Compressed files and a team of one take the one-thread read.
int read_markers_pack32_team(std::string_view file, char layout, char kind, int32_t pw, int32_t nm, int32_t nlines,
                             std::optional<std::span<const int32_t>> index, PackedView<uint32_t> matrix,
                             int nthreads, int32_t header_lines = 0);
inline int read_markers_by_id_int1(std::string_view file, char layout, char kind, int32_t pw, int32_t nm,
                                   int32_t nlines, PackedView<uint32_t> matrix, int32_t header_lines = 0) {
  return read_markers_pack32(file, layout, kind, pw, nm, nlines, matrix, header_lines);
}
inline int read_markers_by_id_pair(std::string_view file, char layout, char kind, int32_t pw, int32_t nm,
                                   int32_t nlines, std::span<const int32_t> index, PackedView<uint32_t> matrix,
                                   int32_t header_lines = 0) {
  return read_markers_pack32_indexed(file, layout, kind, pw, nm, nlines, index, matrix, header_lines);
}

}  // namespace orvex::genotypes
