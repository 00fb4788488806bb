// The genomic library's own builders of the A22-inverse components it uses
// (genomic_a22i_components): from its pedigree, whole or cut to the genotyped
// animals and their ancestors, by Henderson's rules straight into three hash
// matrices split by genotype status; or through a record built from a
// sub-pedigree with metafounders or groups. Also the reduced pedigree file
// "redped.ped" and the library's dense A22-inverse that the debug checks read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "dense/matrix_ref.h"
#include "genomic/reduced_pedigree.h"
#include "pedigree/subpedigree.h"
#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

// The dense A22-inverse of the genomic library (order n22, genotyped order)
// when the relationship-matrix code made it; 0 x 0 otherwise.
struct DenseA22iState {
  runtime::Matrix<double> dense_A22i;
};
DenseA22iState& dense_a22i_state();
void reset_dense_a22i_state();

// Builds the components from the genomic pedigree: whichA22 1 or 2 the whole
// pedigree (inbreeding parents first), 3 the genotyped animals and their
// ancestors, 4 the same with loops cut; inbreeding from the external file
// when the options ask for it. With every animal genotyped a placeholder
// animal keeps Ai11 (1 x 1) and Ai21 (one column) defined, all zeros. Fills
// Ai22, Ai21 and the module's Ai11f and iperm, and A22iD when given (method
// whichA22iDiag); Ai11 is empty again on return, the sparse package
// interface reset and the pedigree's inbreeding array zero-filled. whichA22
// outside 1..4 and a library without genotyped animals stop with a message.
void compute_a22i_components(int32_t whichA22, sparse::ija& Ai11, sparse::ija& Ai22, sparse::ija& Ai21,
                             std::optional<std::span<double>> A22iD = std::nullopt);

// Builds a record from the sub-pedigree (metafounders when mf is absent or
// true, else unknown parent groups with their inbreeding in the sub-pedigree)
// with the Gamma-inverse, copies Ai11, Ai22 and Ai21 into the arguments and
// the factor and iperm into the module, and A22iD from the sampled diagonal
// when given (as many entries as it holds).
void compute_a22i_components_by_a22matrix(const pedigree::SUBPEDIGREE& subp,
                                          dense::MatrixRef<const double> gamma_inv, sparse::ija& Ai11,
                                          sparse::ija& Ai22, sparse::ija& Ai21,
                                          std::optional<std::span<double>> A22iD = std::nullopt,
                                          std::optional<bool> mf = std::nullopt);

// Adds Henderson's terms of every row of table (n rows: animal, sire, dam)
// at the animals' positions: to h22 when both positions lie in 1..n22, to h21
// when one does, else to h11. Parent codes outside 1..n are unknown parents;
// F holds codes 0..n. An animal code outside 1..n, short positions or F stop.
void add_ainverse_henderson(runtime::MatrixRef<const int32_t> table, int32_t n, int32_t n22,
                            std::span<const int32_t> positions, std::span<const double> F,
                            sparse::sparse_hashm& h11, sparse::sparse_hashm& h21, sparse::sparse_hashm& h22);

// positions[c-1] for codes c = 1..nA: list[k-1] takes k, the other codes
// n22+1.. in increasing order. A list code outside 1..nA or listed twice
// stops with a message.
void genotyped_first_positions(std::span<const int32_t> list, int32_t nA, int32_t n22,
                               std::span<int32_t> positions);

// Writes "redped.ped" (complete or not at all): one line per animal of the
// working pedigree with its parents, their counts, its full-pedigree code,
// position, times listed and inbreeding. A row that does not hold its own
// code stops with "ERROR: inconsitent pedigree ID" before the file is made.
void save_reduced_pedigree(const reduced_pedigree& w, std::span<const int32_t> positions);

// Texts of the builders, as printed.
inline constexpr std::string_view kRedpedFile = "redped.ped";
inline constexpr std::string_view kRedpedInconsistent = "ERROR: inconsitent pedigree ID";
inline constexpr std::string_view kBuilderElapsed = "       elapsed time=";
inline constexpr std::string_view kBuilderAllGenotyped1 =
    " NOTE: All animals are genotyped: Ai11 and Ai21 will not be defined.";
inline constexpr std::string_view kBuilderAllGenotyped2 =
    "       The program adds zero elements to Ai11 and Ai21 to make it";
inline constexpr std::string_view kBuilderAllGenotyped3 = "       possible to compute A22i-components.";
inline constexpr std::string_view kBuilderDiagonals =
    "    Computing exact/approximated diagonals of A22i for preconditioner";
// Our own texts for faults the checks catch.
inline constexpr std::string_view kBuilderWhichA22 =
    "ERROR: compute_a22i_components: whichA22 must be 1, 2, 3 or 4; whichA22 =";
inline constexpr std::string_view kBuilderNoGenotyped = "ERROR: compute_a22i_components: no genotyped animals";
inline constexpr std::string_view kBuilderNoDenseA22i =
    "DEBUG: no dense A22-inverse of the genotyped animals to compare with";
inline constexpr std::string_view kRedpedCannotWrite = "ERROR: cannot write the reduced pedigree file ";

}  // namespace orvex::genomic
