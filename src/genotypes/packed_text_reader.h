// Text genotype files read straight into packed columns: each line an
// identifier field of fixed width followed by one digit per marker, line k
// filling column k, through formatted line reads or through a byte stream.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "genotypes/packed_code.h"
#include "genotypes/stream_reader.h"

namespace orvex::genotypes {

// Status values of the whole-file readers; a positive status is the number of
// the first line that could not be read (short, bad character, or missing).
inline constexpr int kTextBadLayout = -1;    // layout letter not 'T', 't', 'N', 'n'
inline constexpr int kTextBadOption = -2;    // option not 'N', 'n', 'C', 'c'
inline constexpr int kTextFormats = -3;      // the read formats could not be built
inline constexpr int kTextOpen = -4;         // no free unit, or the file cannot be opened (missing or empty)
inline constexpr int kTextLayoutN = -5;      // layout 'N' or 'n'
inline constexpr int kTextSmallMatrix = -6;  // too few words per column, or fewer than m columns
inline constexpr int kTextBadArgs = -7;      // w, n or m negative

// Line k fills column k-1. Options 'N' and 'C' both require the n genotype
// characters after the identifier to be digits (a short line or a blank is an
// error, not a genotype 0); digits 3..9 pack as missing.
int read_genotype_text32(std::string_view file, char layout, char option, int32_t w, int32_t n, int32_t m,
                         PackedView<uint32_t> matrix);
int read_genotype_text64(std::string_view file, char layout, char option, int32_t w, int32_t n, int32_t m,
                         PackedView<uint64_t> matrix);
// Through the byte stream into a one-byte row per line; packing 1 packs with
// pack_genotypes32_recode, anything else with pack_genotypes32.
int read_genotype_stream_bytes32(std::string_view file, char layout, char option, int32_t w, int32_t n, int32_t m,
                                 PackedView<uint32_t> matrix, std::optional<int32_t> packing = std::nullopt);
// Through the byte stream, the digits packed as they are read; characters
// outside '0'..'5' are errors. A file that ends before m lines gives the number
// of the first missing line.
int read_genotype_stream32(std::string_view file, char layout, char option, int32_t w, int32_t n, int32_t m,
                           PackedView<uint32_t> matrix);
int read_genotype_stream64(std::string_view file, char layout, char option, int32_t w, int32_t n, int32_t m,
                           PackedView<uint64_t> matrix);

// One line of an open stream reader into one column: skip the w-character
// identifier, pack n digits, consume the rest of the line. Status 0; 1 line
// too short or file ended; 2 character outside '0'..'5'; -1 file ended inside
// the identifier; 3 (kStreamShortRow) column shorter than the words of n.
int read_genotype_digits32(MARKER_FILE_POINTER& reader, int32_t w, int32_t n, std::span<uint32_t> column);
int read_genotype_digits64(MARKER_FILE_POINTER& reader, int32_t w, int32_t n, std::span<uint64_t> column);
// Packed code of the next character: status 0; 1 line end, end of file or a
// failed refill; 2 a character outside '0'..'5' (the result then means nothing).
int8_t read_genotype_char(MARKER_FILE_POINTER& reader, int& status);

}  // namespace orvex::genotypes
