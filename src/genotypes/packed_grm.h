// Raw genomic relationships, G(i,j) = s(i) s(j) sum over markers called in both
// of (g(i,m) - 2p(m)) (g(j,m) - 2p(m)) w(m), and centred, scaled genotype
// matrices, from packed genotypes: four markers at a time through per-block
// tables of the summed weighted products of every genotype pair.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "genotypes/packed_code.h"
#include "runtime/matrix_ref.h"

namespace orvex::genotypes {

// Status values of the relationship and decoding routines. Their real
// matrices are column-major views (row stride 1); another layout is refused
// as kGrmBadSize.
inline constexpr int kGrmBadLayout = -1;  // layout letter not 'T'/'t'
inline constexpr int kGrmBadSize = -2;    // matrix, weights or output too small for the counts

// Rows of a block table (four markers form pair indices up to 3510).
inline constexpr int64_t kPairTableRows = 3512;

// Byte tables: the four 2-bit codes of a byte as 3-bit one-hot codes
// (00->000, 10->001, 11->010, 01->100) and as called fields (00->000, else 111).
extern const std::array<uint32_t, 256> onehot_code_table;
extern const std::array<uint32_t, 256> called_field_table;

// Full symmetric G (na = s.size(), nm = p.size()); the columns run on the
// OpenMP default team. 0, kGrmBadLayout (G untouched) or kGrmBadSize.
int COMPUTE_RAW_GMATRIX_32(PackedView<const uint32_t> P, char layout, std::span<const double> p,
                           std::span<const double> w, std::span<const double> s, runtime::MatrixRef<double> G);
// The same on 64-bit words, bitwise the same result; one thread.
int compute_raw_gmatrix_64(PackedView<const uint64_t> P, char layout, std::span<const double> p,
                           std::span<const double> w, std::span<const double> s, runtime::MatrixRef<double> G);

// Block tables of a whole call: kPairTableRows rows, one column per block of
// four markers (4 per 32-bit word, 8 per 64-bit word).
std::vector<double> build_block_tables(int64_t nblocks, std::span<const double> p, std::span<const double> w);
// Column j (1-based) of G from its diagonal down into Gj[j-1..na-1], from
// those tables; nothing is written for j outside 1..na.
void raw_gmatrix_kernel32(int64_t j, PackedView<const uint32_t> P, std::span<const double> s,
                          std::span<const double> tables, std::span<double> Gj);
void raw_gmatrix_kernel64(int64_t j, PackedView<const uint64_t> P, std::span<const double> s,
                          std::span<const double> tables, std::span<double> Gj);

// Block table of markers first..last (1-based) into T (entry x at T[x]); T is
// cleared first. Returns 0; -1 (T zero) when more than 4 markers are asked
// for, -2 when T is shorter than the index mask + 1 or the markers are not in
// p and w (T untouched).
int build_pair_table(int64_t first, int64_t last, std::span<const double> p, std::span<const double> w,
                     std::span<double> T);
// Largest pair index of n markers: OR of 6*8^t, t < n (0 for n <= 0; bit 31
// and above are lost, so n >= 11 is negative).
int32_t pair_index_mask(int64_t n);
// Called fields and one-hot codes AND called fields of byte q (1-based) of a word.
void pair_code_byte32(uint32_t word, int q, int32_t& cfield, int32_t& code);
void pair_code_byte64(uint64_t word, int q, int64_t& cfield, int64_t& code);

// One column j (1-based, as the animal number) of G, rows j..na, with a local
// table per block; nothing is written for j outside 1..na. Bitwise equal to
// the whole-matrix routines. Returns 0 or kGrmBadSize.
int raw_gmatrix_column32(int64_t j, PackedView<const uint32_t> P, std::span<const double> p,
                         std::span<const double> w, std::span<const double> s, std::span<double> Gj);
int raw_gmatrix_column64(int64_t j, PackedView<const uint64_t> P, std::span<const double> p,
                         std::span<const double> w, std::span<const double> s, std::span<double> Gj);

// Z(m, i) = float(g - 2p(m)) * s(i), 0 for a missing genotype; markers by animals.
int decode_centred_scaled32(PackedView<const uint32_t> P, char layout, std::span<const double> p,
                            std::span<const double> s, runtime::MatrixRef<double> Z);
int decode_centred_scaled64(PackedView<const uint64_t> P, char layout, std::span<const double> p,
                            std::span<const double> s, runtime::MatrixRef<double> Z);

}  // namespace orvex::genotypes
