// The PLINK binary genotype file (.bed): a header of 108, 27 and the mode
// byte (1 SNP-major, 0 individual-major), then rows of 2-bit codes four to a
// byte (00 genotype 0, 01 missing, 10 genotype 1, 11 genotype 2). The header
// check, row and whole-file readers into one-code-per-byte and packed
// matrices, the writer from 32-bit packed words, and the placeholder
// companion .fam, .bim and .map files.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "genotypes/genotype_matrix.h"
#include "genotypes/packed_code.h"

namespace orvex::genotypes {

inline constexpr uint8_t kBedMagic1 = 108;
inline constexpr uint8_t kBedMagic2 = 27;
// Decoding of the 2-bit file value 0..3 to a genotype code.
inline constexpr int8_t kBedDecode[4] = {0, 5, 1, 2};

// Row length (c - 1) / 4 + 1 bytes, c = animals (SNP-major) or markers; 1 for c = 0.
int32_t bed_row_bytes(int32_t n_markers, int32_t n_animals, bool snp_major);
int64_t bed_row_bytes64(int64_t n_markers, int64_t n_animals, bool snp_major);
// Row length times rows, plus the 3 header bytes.
int32_t bed_file_size(int32_t n_markers, int32_t n_animals, bool snp_major);
int64_t bed_file_size64(int64_t n_markers, int64_t n_animals, bool snp_major);

// Status of check_plink_bed.
inline constexpr int kBedMissing = 1;  // the file does not exist
inline constexpr int kBedShort = 2;    // shorter than 4 bytes, or size unknown
inline constexpr int kBedOpen = 3;     // cannot be opened (or no free unit)
inline constexpr int kBedMagic = 4;    // first bytes are not 108, 27
inline constexpr int kBedMode = 5;     // mode byte neither 0 nor 1
// Tells whether `file` is a bed file: 0 accepted, with the mode flag and size.
int check_plink_bed(std::string_view file, bool& snp_major, int64_t& size);
// Skips the three header bytes of a unit opened for stream access at its start (0 or an I/O status).
int read_bed_magic(int unit);
// Rewinds the unit and writes the header (0 or an I/O status).
int write_bed_magic(int unit, bool snp_major);
// First unit from `start` (default 7; the second start when given) to 1000 that is not open, or -1.
int plink_free_unit(int start = 7, int second_start = 0);

// In-place code conversions on every 2-bit pair of a word.
template <class W>
constexpr W bed_byte_pattern(uint8_t b) {
  W w = 0;
  for (size_t i = 0; i < sizeof(W); ++i) w = static_cast<W>((w << 8) | b);
  return w;
}
template <class W>
constexpr W swap_pairs_value(W w) {
  const W m = bed_byte_pattern<W>(0x55);
  return static_cast<W>(((w >> 1) & m) | ((w & m) << 1));
}
template <class W>
constexpr void swap_genotype_pairs(W& w) {
  w = swap_pairs_value(w);
}
template <class W>
constexpr void bed_to_packed_code(W& w) {
  w = static_cast<W>(swap_pairs_value(w) ^ bed_byte_pattern<W>(0xAA));
}
template <class W>
constexpr void packed_to_bed_code(W& w) {
  w = static_cast<W>(swap_pairs_value(w) ^ bed_byte_pattern<W>(0x55));
}

// ---- readers on a unit the caller opened (stream access, at a row boundary) ----------------
// Next row of n entries decoded into genotype codes: 0, -1 not read (end of file, short row, error), -2 n < 1.
int read_bed_packed_row(int unit, int32_t n, VectorRef<int8_t> row);
// Next row kept packed, each byte converted to the packed code: 0, -1, -2.
int read_bed_row_recoded(int unit, int32_t n, VectorRef<uint8_t> row);

// Block readers: up to min(k, markers left) rows per block, transposed so that
// every animal gets one word per block. 0; -2 n_animals or n_markers < 1;
// -3 the file ended before n_markers rows (the rows read are stored); -4 an
// index entry outside the matrix, or too few columns.
inline constexpr int kBedBlockTruncated = -3;
int read_bed_blocks_i1(int unit, int32_t n_animals, int32_t n_markers, PackedView<uint8_t> matrix);
int read_bed_blocks_i1_indexed(int unit, int32_t n_animals, int32_t n_markers, PackedView<uint8_t> matrix,
                               std::span<const int32_t> index = {});
int read_bed_blocks_i4(int unit, int32_t n_animals, int32_t n_markers, PackedView<uint32_t> matrix);
int read_bed_blocks_i4_indexed(int unit, int32_t n_animals, int32_t n_markers, PackedView<uint32_t> matrix,
                               std::span<const int32_t> index = {});
int read_bed_blocks_i8(int unit, int32_t n_animals, int32_t n_markers, PackedView<uint64_t> matrix);
int read_bed_blocks_i8_indexed(int unit, int32_t n_animals, int32_t n_markers, PackedView<uint64_t> matrix,
                               std::span<const int32_t> index = {});

// ---- whole-file readers (SNP-major files; packed layout 'T') --------------------------------
// Status: 0; -1 bad layout or kind letter; 1..5 from check_plink_bed; -2
// combination not served (individual-major file, layout 'N' with packed kind,
// kind 'X' for 32/64-bit words); 6 matrix too small or index outside it;
// 7 the file holds fewer rows than requested; 8 bad counts.
inline constexpr int kBedNotServed = -2;
inline constexpr int kBedSmallMatrix = 6;
inline constexpr int kBedTruncated = 7;
inline constexpr int kBedBadCounts = 8;
int read_plink_bed(std::string_view file, int32_t n_markers, int32_t n_animals, char layout, char kind,
                   PackedView<uint32_t> matrix, std::span<const int32_t> index = {});
int read_plink_bed_i8(std::string_view file, int32_t n_markers, int32_t n_animals, char layout, char kind,
                      PackedView<uint64_t> matrix, std::span<const int32_t> index = {});
// Kind 'X': one genotype code per byte in layout 'T' (markers in rows) or 'N';
// packed kinds: four codes per byte in layout 'T' (bytes stored as int8).
int read_plink_bed_i1(std::string_view file, int32_t n_markers, int32_t n_animals, char layout, char kind,
                      MatrixRef<int8_t> matrix);

// Individual-major rows of an SNP-major file open on `unit`: row e of `matrix`
// (animals x byte columns) receives animal e's bytes, four markers per byte,
// in the file's own codes. 0; -1 the file ended early; -2 matrix too small.
int read_bed_individual_major(int unit, int32_t n_markers, int32_t n_animals, bool snp_major,
                              MatrixRef<uint8_t> matrix);
// From up to four rows (columns of `rows`, each row_bytes long), one byte per entry.
void transpose_bed_block(MatrixRef<const uint8_t> rows, int64_t row_bytes, int32_t n_rows, int64_t n_entries,
                         VectorRef<uint8_t> entries);

// ---- writer and companions -------------------------------------------------------------------
inline constexpr int kBedWriteOpenInProcess = 1;  // the file is open on a unit of this process
inline constexpr int kBedWriteNoMemory = 2;
inline constexpr int kBedWriteFailed = 3;           // the file could not be written
inline constexpr int kBedWriteIndividualMajor = 4;  // individual-major writing is not served
// Writes an SNP-major .bed from a 32-bit packed matrix (one column per
// animal). An existing file is replaced whole (written to a temporary name
// and renamed).
int write_plink_bed(int32_t n_markers, int32_t n_animals, PackedView<const uint32_t> matrix, bool snp_major,
                    std::string_view file);
// Bed rows of the m (<= 16) markers of one word per animal; block holds m
// columns of (n_animals - 1) / 4 + 1 bytes.
void packed_words_to_bed_rows(int32_t n_animals, std::span<const uint32_t> words, int32_t m,
                              MatrixRef<uint8_t> block);
// Placeholder companions of n lines: "1 j 0 0 0 0", "0 snpj 0 j C A", "0 snpj 0 j".
void write_plink_fam(int32_t n, std::string_view file);
void write_plink_bim(int32_t n, std::string_view file);
void write_plink_map(int32_t n, std::string_view file);
inline void write_numbered_fam(int32_t n, std::string_view file) { write_plink_fam(n, file); }
inline void write_numbered_bim(int32_t n, std::string_view file) { write_plink_bim(n, file); }

}  // namespace orvex::genotypes
