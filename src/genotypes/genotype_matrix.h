// Genotype statistics on one-byte ("int8") and double-precision ("real64")
// genotype matrices: per-marker call, allele and heterozygote counts,
// per-animal call counts, masking of markers, Mendelian conflicts, concordance
// between animals, centred genotypes and raw genomic relationships.
//
// A genotype is called only when it is 0, 1 or 2 (double precision: a value
// from 0.0 to 2.0, so real-valued dosages count); 3, 4, 5 and every other
// value are missing, exactly as in the packed storage, so the statistics do
// not depend on the storage chosen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "runtime/matrix_ref.h"

namespace orvex::genotypes {

// The kernels take the run-time layer's strided views; a genotype matrix is
// column-major, element (i, j), 0-based, at data[i*row_stride + j*col_stride].
using runtime::Matrix;
using runtime::MatrixRef;
using runtime::VectorRef;

// Status values of the matrix kernels.
inline constexpr int kMatBadLayout = -1;    // layout letter other than N, n, T, t
inline constexpr int kMatBadMode = -2;      // Mendelian mode letter other than T, t, D, d
inline constexpr int kMatNoWork = -3;       // work space not available
inline constexpr int kMatShortOutput = -4;  // an output, mask or index table shorter than the matrix needs

// The layout letter's code: 0 for N or n (animals in rows), 1 for T or t
// (markers in rows), -1 for any other letter.
constexpr int matrix_layout_of(char c) {
  if (c == 'N' || c == 'n') return 0;
  if (c == 'T' || c == 't') return 1;
  return -1;
}

// Called-genotype tests shared by every kernel on these matrices.
constexpr bool genotype_called(int8_t g) { return g == 0 || g == 1 || g == 2; }
constexpr bool genotype_called(double g) { return g >= 0.0 && g <= 2.0; }

// ---- counts (layout 'N': animals in rows; 'T': markers in rows) ------------------
// calls[m] = animals called at marker m, sums[m] = sum of their genotypes.
int allele_sums_i1(MatrixRef<const int8_t> g, char layout, VectorRef<int32_t> calls, VectorRef<int32_t> sums);
// Real-valued genotypes are summed exactly in double precision.
int allele_sums_r8(MatrixRef<const double> g, char layout, VectorRef<int32_t> calls, VectorRef<double> sums);
// Only selected markers and animals (mask entries with the low bit set) count;
// markers not selected get 0 and 0.
int allele_sums_masked_i1(MatrixRef<const int8_t> g, char layout, VectorRef<const int32_t> marker_mask,
                          VectorRef<const int32_t> animal_mask, VectorRef<int32_t> calls, VectorRef<int32_t> sums);
int allele_sums_masked_r8(MatrixRef<const double> g, char layout, VectorRef<const int32_t> marker_mask,
                          VectorRef<const int32_t> animal_mask, VectorRef<int32_t> calls, VectorRef<double> sums);
// het[m] = animals with genotype exactly 1 at marker m.
int count_heterozygotes_i1(MatrixRef<const int8_t> g, char layout, VectorRef<int32_t> het);
int count_heterozygotes_r8(MatrixRef<const double> g, char layout, VectorRef<int32_t> het);
// calls[a] = markers called for animal a.
int count_calls_i1(MatrixRef<const int8_t> g, char layout, VectorRef<int32_t> calls);
int count_calls_r8(MatrixRef<const double> g, char layout, VectorRef<int32_t> calls);
// Every genotype at a marker whose mask is true becomes missing (5 / 5.0).
int mask_genotypes_missing_i1(MatrixRef<int8_t> g, char layout, VectorRef<const int32_t> marker_mask);
int mask_genotypes_missing_r8(MatrixRef<double> g, char layout, VectorRef<const int32_t> marker_mask);

// ---- Mendelian conflicts --------------------------------------------------------
// Trio table: entry s + 6d + 36p is 1 when progeny p cannot come from sire s and dam d.
extern const std::array<int32_t, 216> mendel_trio_table;
// Genotype code 0..5 of a value: called genotypes 0, 1, 2 (doubles truncated
// toward zero), anything else 5. Never indexes outside the table.
constexpr int mendel_code(int8_t g) { return genotype_called(g) ? g : 5; }
constexpr int mendel_code(double g) { return genotype_called(g) ? static_cast<int>(g) : 5; }

int32_t opposing_homozygotes_i1(int8_t a, int8_t b);
int32_t opposing_homozygotes_r8(double a, double b);
int32_t opposing_homozygotes_masked_i1(int8_t a, int8_t b, bool flag);
int32_t opposing_homozygotes_masked_r8(double a, double b, bool flag);
int32_t mendel_trio_lookup_i1(int8_t s, int8_t d, int8_t p);
int32_t mendel_trio_lookup_r8(double s, double d, double p);
int32_t mendel_trio_lookup_masked_i1(int8_t s, int8_t d, int8_t p, bool flag);
int32_t mendel_trio_lookup_masked_r8(double s, double d, double p, bool flag);
int32_t count_opposing_homozygotes_i1(VectorRef<const int8_t> a, VectorRef<const int8_t> b);
int32_t count_trio_conflicts_i1(VectorRef<const int8_t> s, VectorRef<const int8_t> d, VectorRef<const int8_t> p);

// pedigree: 2 x A table (column-major: entry 2a is the sire's, 2a+1 the dam's
// 1-based matrix index of animal a; 0 or less = no parent). per_animal: 2 x A,
// written only for the evaluations made. A parent index above the number of
// animals counts as no parent.
int mendel_conflicts_i1(MatrixRef<const int8_t> g, char layout, char mode, VectorRef<const int32_t> pedigree,
                        VectorRef<const int32_t> marker_mask, VectorRef<int32_t> per_animal,
                        VectorRef<int32_t> per_marker, int32_t& evaluations);
int mendel_conflicts_r8(MatrixRef<const double> g, char layout, char mode, VectorRef<const int32_t> pedigree,
                        VectorRef<const int32_t> marker_mask, VectorRef<int32_t> per_animal,
                        VectorRef<int32_t> per_marker, int32_t& evaluations);

// ---- concordance -----------------------------------------------------------------
int32_t both_called_i1(int8_t a, int8_t b);
int32_t both_called_r8(double a, double b);
int32_t equal_called_i1(int8_t a, int8_t b);
int32_t equal_called_r8(double a, double b);
int32_t count_both_called_i1(VectorRef<const int8_t> a, VectorRef<const int8_t> b);
int32_t count_equal_called_i1(VectorRef<const int8_t> a, VectorRef<const int8_t> b);
// Over the length of a (b must be at least as long; a shorter b counts as missing).
void count_equal_genotypes_i1(VectorRef<const int8_t> a, VectorRef<const int8_t> b, int32_t& equal,
                              int32_t& called);
void count_equal_genotypes_r8(VectorRef<const double> a, VectorRef<const double> b, int32_t& equal,
                              int32_t& called);

// ---- centred genotypes and raw relationships ---------------------------------------
// calls[a] = sum of w(m) over the markers called for animal a.
int weighted_calls_i1(MatrixRef<const int8_t> g, char layout, VectorRef<const double> w, VectorRef<double> calls);
int weighted_calls_r8(MatrixRef<const double> g, char layout, VectorRef<const double> w, VectorRef<double> calls);
// Z(a,m) = 0 when missing, else float(g - 2p(m)) * v(a); Z has the shape and layout of g.
int center_genotypes_i1(MatrixRef<const int8_t> g, char layout, VectorRef<const double> p,
                        VectorRef<const double> v, MatrixRef<double> z);
int center_genotypes_r8(MatrixRef<double> g, char layout, VectorRef<const double> p, VectorRef<const double> v);
// R (A x A) = s(a) s(b) sum over markers called in both of (g_b - 2p) w (g_a - 2p).
int compute_raw_gmatrix_i1(MatrixRef<const int8_t> g, char layout, VectorRef<const double> p,
                           VectorRef<const double> w, VectorRef<const double> s, MatrixRef<double> r);

}  // namespace orvex::genotypes
