// The headerless packed genotype file: one row of (n-1)/4+1 bytes per animal,
// the animal's packed column taken in little-endian byte order, four genotypes
// to a byte. Files written from 32- and 64-bit words are the same bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "genotypes/packed_code.h"

namespace orvex::genotypes {

// Status values of the packed file routines.
inline constexpr int kPackedFileBadSize = -1;      // file size not a multiple of the row length (or no file)
inline constexpr int kPackedFileSmallMatrix = -2;  // too few words per column, or columns for the rows
inline constexpr int kPackedFileNoUnit = 1;        // no free file unit
inline constexpr int kPackedFileOpen = 2;          // the file cannot be opened
inline constexpr int kPackedFileIo = 3;            // a read or write failed part way
inline constexpr int kPackedFileBadCount = -3;     // n below 1

// Reads every row of the file into columns 0..rows-1 (words after the row's
// words and later columns untouched). n is the number of markers. A read that
// fails part way is kPackedFileIo.
int read_packed_stream32(std::string_view file, int64_t n, PackedView<uint32_t> matrix);
int read_packed_stream64(std::string_view file, int64_t n, PackedView<uint64_t> matrix);
// Writes every column as one row; the file is built under a temporary name
// and renamed, so it is replaced as a whole (kPackedFileIo when a write fails).
int write_packed_stream32(std::string_view file, int64_t n, PackedView<const uint32_t> matrix);
int write_packed_stream64(std::string_view file, int64_t n, PackedView<const uint64_t> matrix);

}  // namespace orvex::genotypes
