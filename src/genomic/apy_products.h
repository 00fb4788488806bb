// The APY blocks used as one symmetric matrix of order nGen,
//   B = [ Gpp  Gpy ; Gpy'  diag(Gyy) ]   (core-first order),
// read only: its products with blocks of columns and with vectors, its columns
// in genotype order, and the entry that would map Gpy from a file.
#pragma once

#include <cstdint>
#include <span>

#include "genomic/apy_structure.h"
#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// Y := alpha B X + beta Y for X and Y of nGen rows and the same columns; the
// rows are genotype indices (genotype_order) or core-first positions. Gpp is
// read through its lower triangle only; with beta = 0 Y is not read. The BLAS
// calls use the default team. Blocks, counts, shapes or a permutation that do
// not fit together stop with a message.
void apy_g_times_matrix(double alpha, const apy_structure& apy, runtime::MatrixRef<const double> X, double beta,
                        runtime::MatrixRef<double> Y, bool genotype_order = true);
// The same for one column.
void apy_g_times_vector(double alpha, const apy_structure& apy, std::span<const double> x, double beta,
                        std::span<double> y, bool genotype_order = true);

// Column i (genotype index) of B in genotype order into out (nGen values); an
// index outside 1..nGen stops with "index i: out of range".
void get_apy_g_column(const apy_structure& apy, int32_t i, std::span<double> out);
// The same on blocks passed one by one; out takes nCore + nYoung values.
void get_apy_g_column_from_blocks(int32_t i, int32_t nCore, int32_t nYoung, std::span<const uint8_t> is_proven,
                                  std::span<const int32_t> perm, runtime::MatrixRef<const double> Gpp,
                                  runtime::MatrixRef<const double> Gpy, std::span<const double> Gyy,
                                  std::span<double> out);

// Gpy in memory-mapped storage: this platform has none, so it prints
// "create_mmap_gpy only available in Unix systems" and stops.
[[noreturn]] void create_mmap_gpy(apy_structure& apy);

}  // namespace orvex::genomic
