// Inbreeding of the genomic pedigree and of reduced pedigrees: computed by
// Meuwissen and Luo, read from an external file (the renumbering program's
// "quenty.inb" or a two-column file), or reset to one value.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "genomic/reduced_pedigree.h"

namespace orvex::genomic {

inline constexpr std::string_view kInbreedingSizeMismatch = "vectors for pedigree and inbreeding not match";
inline constexpr std::string_view kInbreedingFileMissing = "ERROR: inbreeding file not found.";
inline constexpr std::string_view kQuentyInb = "quenty.inb";
// Unit of the external inbreeding file.
inline constexpr int kInbreedingUnit = 888;

// f(1..n) of the genomic pedigree from the parents sire[k-1], dam[k-1] of
// animals 1..n (parents first, codes 0..n, else a stop); the vectors are not
// changed. The genomic pedigree's f must hold codes 0..n. threads: the team,
// 0 for the caller's; f is the same on any team.
void inbreeding_meuwissen_luo(std::span<const int32_t> sire, std::span<const int32_t> dam, int threads = 0);
// The same, with the same lines, tracing only the parents of the listed
// animals and of their ancestors (the others keep 0): all that the Mendelian
// sampling variances of the listed animals' relationships read.
void inbreeding_meuwissen_luo_of_ancestors(std::span<const int32_t> sire, std::span<const int32_t> dam,
                                           std::span<const int32_t> list, int threads = 0);
// The same on a reduced pedigree into its own f (n + 1 values, else a stop);
// its table keeps sire and dam as they are.
void inbreeding_ml_function(reduced_pedigree& r, int threads = 0);
// The same with f of the animals that are a parent in r only (the others
// 0): all that Henderson's rules read, for a fraction of the work where the
// deepest animals have no progeny.
void inbreeding_ml_of_parents(reduced_pedigree& r, int threads = 0);
// r.f(0..n) = 0, then the values the file gives for animals of the reduced
// pedigree (by genomic-pedigree code); the layout follows the name.
void read_inbreeding_file(reduced_pedigree& r, std::string_view name);
// The genomic pedigree's f: one value for codes 1..n, 0 for code 0.
void reset_inbreeding_array(double value);

}  // namespace orvex::genomic
