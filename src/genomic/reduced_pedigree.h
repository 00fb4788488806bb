// The genotyped animals and all their ancestors, taken out of the genomic
// pedigree and renumbered so that parents come before progeny, and the three
// extractions that fill it: in code order, with a loop check, and with the
// loop check after cutting the parents of genotyped animals whose ancestry
// loops (force mode).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/matrix_ref.h"

namespace orvex::genomic {

struct reduced_pedigree {
  int32_t n = 0;
  // n rows by 4 columns, row k-1 for reduced animal k: k, sire, dam (reduced
  // codes, 0 unknown), 0.
  runtime::Matrix<int32_t> ped;
  std::vector<int32_t> oldid;  // genomic-pedigree code of reduced animal k at [k-1]
  std::vector<int32_t> genid;  // reduced code of genotyped animal i at [i-1]
  std::vector<double> f;       // inbreeding of codes 0..n
  std::vector<double> Dself;   // self-fertilisation coefficients, filled elsewhere

  int32_t sire(int32_t k) const { return ped(k - 1, 1); }
  int32_t dam(int32_t k) const { return ped(k - 1, 2); }
};

// Reports of the extractions, as printed.
inline constexpr std::string_view kParentNotRenumbered = "error parent not renumber";
inline constexpr std::string_view kAnimalNotRenumbered = "Animal not renumber, possible loop,Check pedigree!!";
inline constexpr std::string_view kFailedCount =
    "Ancestors of genotyped can not be extracted: failed / all genotypes = ";
inline constexpr std::string_view kForceMode =
    "Force-extraction mode: Remove the parents if a genotyped animal has looped pedigree.";

// Codes in genomic-pedigree order (the pedigree must be parents-first, else
// "error parent not renumber" and a stop). A loop among the ancestors of a
// genotyped animal stops with the loop report of the checking extraction.
void get_ancestors_genotyped(reduced_pedigree& r);
// Parents-first renumbering whatever the order of the genomic pedigree: the
// sire's line before the dam's, then the animal. A loop among the ancestors of
// any genotyped animal stops with the six-line report.
void get_ancestors_with_loop_check(reduced_pedigree& r);
// With force_extract_pedigree: the parents of every genotyped animal whose
// ancestry loops are cut (one line each, then a warning) for the extraction
// only; without it, get_ancestors_with_loop_check.
void get_ancestors_force(reduced_pedigree& r);

}  // namespace orvex::genomic
