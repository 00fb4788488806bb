// Metafounder paths of A22: the sub-pedigree of the genotyped animals (or of
// every animal) with the metafounders, read from the pedigree file and checked
// against Gamma, and the dense A22 with metafounders built from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pedigree/subpedigree.h"
#include "runtime/matrix_ref.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

// The metafounder set-up of one random effect, as the A22 builders read it:
// n animals (codes 1..n), Gamma (nmf x nmf; 0 x 0 when not allocated) and the
// inbreeding F of codes 0..n+nmf of the full pedigree.
struct metafounder_setup {
  int32_t n = 0;
  runtime::Matrix<double> Gamma;
  std::vector<double> F;
};

inline constexpr std::string_view kMfInvalidPedigree = "ERROR: Invalid pedigree file";
inline constexpr std::string_view kMfGroupCount = "ERROR: Invalid pedigree file: no UPG/MF or too many UPG/MF";
inline constexpr std::string_view kMfAnimalBelowOne = "ERROR: Invalid pedigree file: animal code below 1; animal:";
inline constexpr std::string_view kMfUnreadable = "ERROR: Invalid pedigree file: record not readable; record:";
inline constexpr std::string_view kMfShortF =
    "ERROR: Invalid pedigree file: inbreeding does not cover the animals and metafounders; needed, given:";
inline constexpr std::string_view kMfLoop =
    "ERROR: Invalid pedigree file: loop among the ancestors of the genotyped";
inline constexpr std::string_view kMfPreparation = "    Preparation for A22 computing with metafounders";
inline constexpr std::string_view kMfA22Time =
    "    Calculating A22 Matrix by Colleau with metafounders OpenMP...elapsed time: ";

// Reads n records (animal, sire, dam) of the pedigree file on `unit` (rewound
// first), checks the metafounder count max(parent code) - n against Gamma's
// order (0 without Gamma), and extracts into `subp` the genotyped animals
// `genId` and their ancestors (with every animal under `all`), F giving the
// inbreeding of codes 0..n+g. An animal code above n or below 1, an
// unreadable record, a wrong metafounder count or a loop stops with a message.
// The extraction's table is released: subp keeps no reference to it.
void extract_subpedigree_mf(int unit, int32_t n, std::span<const int32_t> genId, std::span<const double> F,
                            pedigree::SUBPEDIGREE& subp, const runtime::Matrix<double>* Gamma = nullptr);
// The same with every animal of the pedigree kept.
void extract_subpedigree_mf_all(int unit, int32_t n, std::span<const int32_t> genId, std::span<const double> F,
                                pedigree::SUBPEDIGREE& subp, const runtime::Matrix<double>* Gamma = nullptr);
// The all-animals flag from `all` (off when absent).
void extract_subpedigree_mf_flag(int unit, int32_t n, std::span<const int32_t> genId, std::span<const double> F,
                                 pedigree::SUBPEDIGREE& subp, const runtime::Matrix<double>* Gamma = nullptr,
                                 std::optional<bool> all = std::nullopt);

// target = A22 with metafounders of the listed animals (list order), through
// COMPUTE_DENSE_A22_MF on the sub-pedigree and the set-up's Gamma; a list
// position without an animal (code 0) gives a zero row and column.
void CREATEA22MF(const metafounder_setup& mf, const pedigree::SUBPEDIGREE& subp, sparse::densem& target,
                 int threads = 0);
// The team of CREATEA22MF: `threads` when at least 1, else the caller's default.
int createa22mf_threads(int threads = 0);

}  // namespace orvex::genomic
