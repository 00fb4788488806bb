// The dense relationship matrix A22 of the genotyped animals (rows and columns
// in genotype order): by the recursive coefficients, by one Colleau column per
// animal over the whole genomic pedigree, or in parallel over the pedigree
// reduced to the genotyped animals and their ancestors, with inbreeding or
// with self-fertilisation coefficients; and the module's A22 it fills.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "genomic/reduced_pedigree.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

// The module's A22 and the switch that builds it with self-fertilisation
// coefficients (no option sets it: an embedding program does).
struct GenomicA22State {
  sparse::densem A22;
  bool A22self = false;
};
GenomicA22State& genomic_a22_state();
void reset_genomic_a22_state();

// The inbreeding of `r`, read from the external file or computed, and the
// debug table of codes and coefficients above message level 150. threads:
// the team of the computation, 0 for the caller's. With `parents_only`, and
// no debug table to print, the computation traces only the animals that are
// a parent in r (the others keep 0): enough for the Mendelian sampling
// variances, with the same bits.
void fill_reduced_inbreeding(reduced_pedigree& r, int threads = 0, bool parents_only = false);

// Texts of the builders, as printed.
inline constexpr std::string_view kA22Recursive = "   Calculating A22 recursive Matrix...elapsed time";
inline constexpr std::string_view kA22ColleauTime = "   Calculating A22 Matrix by Colleau ...elapsed time";
inline constexpr std::string_view kA22Alternative = "Calculating A22 Matrix by Alternative Colleau Method";
inline constexpr std::string_view kA22ExternalInbreeding = "    Read external inbreeding coefficients";
inline constexpr std::string_view kA22OpenMpTime = "    Calculating A22 Matrix by Colleau OpenMP...elapsed time: ";
inline constexpr std::string_view kA22Threads = "    Numbers of threads=";
inline constexpr std::string_view kA22SetMsg = "** Setting MSG - old msg:";
inline constexpr std::string_view kA22DselfRead = "    D_Self coefficients read for";
inline constexpr std::string_view kA22BadMethod =
    "ERROR: create_a22_dispatch: whichA22 must be 1, 2, 3 or 4; whichA22 =";
inline constexpr std::string_view kA22BadDselfCode =
    "ERROR: read_dself_coefficients: D_Self code must be above 0; animal, code:";
inline constexpr std::string_view kA22MissingDself =
    "ERROR: read_dself_coefficients: no D_Self coefficient in the pedigree file for animal";

// Builds A22 into `target` (the module's A22 in the set-up) by method whichA22:
// 1 recursion, 2 one Colleau column per animal over the whole pedigree on one
// thread, 3 and 4 CREATEA22COLLEAU2 (4 extracts with the loop check). Any
// other value stops with kA22BadMethod. The genomic pedigree's f is zeros
// afterwards. A genotyped code of 0 gives a zero row and column. `threads`:
// the team of methods 3 and 4 (below 1: the caller's default team).
void create_a22_dispatch(sparse::densem& target, int32_t whichA22, int threads = 0);
// Method 2 with the genomic pedigree's f as it stands (n + 1 values): row i
// of target holds the column of genotyped animal i.
void create_a22_colleau(sparse::densem& target);
// The rows of target (order list.size()) as Colleau columns of the genomic
// pedigree (its f as it stands, n + 1 values) at the codes of `list` (0: a
// zero row and column), on one thread, with the message level 0 meanwhile,
// the progress lines and the elapsed time; `print_count` first writes the
// count alone on a line.
void colleau_rows_of_genomic_pedigree(std::string_view who, std::span<const int32_t> list, sparse::densem& target,
                                      bool print_count);
// Methods 3 (plain extraction) and 4 (loop-checking extraction), chosen by
// `whichA22` when given, else by the A22 record's method.
void CREATEA22COLLEAU2(sparse::densem& target, int threads = 0, std::optional<int32_t> whichA22 = std::nullopt);
// The team the parallel builders run on: `threads` when at least 1, else the
// caller's default team; recorded as its region's team.
int createa22colleau2_threads(int threads = 0);
// target(l, i) = A(genid(l), genid(i)) of the reduced pedigree, its f giving
// the Mendelian sampling variances, columns shared among `threads` threads.
void createa22colleau2_par(sparse::densem& target, const reduced_pedigree& r, int threads);

// A22 from the reduced pedigree with D_Self coefficients read from column 4 of
// the pedigree file open on `unit`; the module's inbreeding is not touched.
void CREATEA22COLLEAU2_SELF(sparse::densem& target, int unit, int threads = 0,
                            std::optional<int32_t> whichA22 = std::nullopt);
int createa22colleau2_self_threads(int threads = 0);
void createa22colleau2_self_par(sparse::densem& target, const reduced_pedigree& r, int threads);
// Dself(k) = 1 / (c / 1000) of every reduced animal from the records (animal,
// sire, dam, c) of `unit` (rewound first; reading ends at the first record
// that does not read). A code c of 0 or less, or a reduced animal without a
// record, stops with a message naming the animal.
void read_dself_coefficients(reduced_pedigree& r, int unit);
// NRM_times_w8 on the record with D = diag(Dself) in place of the Mendelian
// sampling variances; f must still hold n + 1 values.
void NRM_times_w8_self(std::span<double> y, std::span<const double> x, int32_t first,
                       std::span<const int32_t> addresses, int32_t count, int32_t v, std::optional<int32_t> msg,
                       const reduced_pedigree& record);

}  // namespace orvex::genomic
