// A22 in the APY blocks: the block statistics of the pedigree relationships
// among the genotyped animals over the core / non-core split, from three
// products without forming A22, and the builders that add w x A22 into Gpp,
// Gpy and Gyy of the APY record, one column product per genotyped animal or
// per core animal, on the reduced pedigree or on the metafounder sub-pedigree.
#pragma once

#include <cstdint>
#include <string_view>

#include "genomic/a22_metafounders.h"
#include "genomic/apy_structure.h"
#include "genomic/reduced_pedigree.h"
#include "pedigree/subpedigree.h"

namespace orvex::genomic {

// The module's reduced pedigree, kept filled between the statistics and the
// block builder that follows them.
struct GenomicRedpedState {
  reduced_pedigree redped;
};
GenomicRedpedState& genomic_redped_state();
void reset_genomic_redped_state();
// The module's reduced pedigree itself.
reduced_pedigree& genomic_redped();

// The team each builder runs on: `threads` when at least 1, else the caller's
// default team; recorded as its region's team.
int createa22colleau2_apy1_threads(int threads = 0);
int createa22colleau2_apy_threads(int threads = 0);
int createa22colleau2_apy2_threads(int threads = 0);
int createa22colleau2_apy1mf_threads(int threads = 0);
int createa22colleau2_block_apy_threads(int threads = 0);
int createa22colleau2_block_apy2_threads(int threads = 0);
int createa22colleau2_block_apymf_threads(int threads = 0);

// Texts of the report and of the builders, as printed.
inline constexpr std::string_view kA22PreciseStatistics = "   precise statistics of A22";
inline constexpr std::string_view kA22StatSum = "   sum_A22                  ";
inline constexpr std::string_view kA22StatDiagPp = "   sum_diag_pp & avg_diag_pp";
inline constexpr std::string_view kA22StatOffdPp = "   sum_offd_pp & avg_offd_pp";
inline constexpr std::string_view kA22StatOffdPy = "   sum_offd_py & avg_offd_py";
inline constexpr std::string_view kA22StatDiagYy = "   sum_diag_yy & avg_diag_yy";
inline constexpr std::string_view kA22StatOffdYy = "   sum_offd_yy & avg_offd_yy";
inline constexpr std::string_view kA22StatsAlternative = "Calculating A22 statistics by Alternative Colleau Method";
inline constexpr std::string_view kA22InbreedingTime =
    "   Inbreeding coefficients by Meuwissen and Luo ...elapsed time: ";
inline constexpr std::string_view kA22StatsOpenMpTime =
    "    Calculating A22 statistics by Colleau OpenMP...elapsed time: ";
inline constexpr std::string_view kA22StoredBlocks = "   Stored elements of Gpp, Gpy, and Gyy";
inline constexpr std::string_view kA22StoredOnlyBlocks =
    "   Stored only elements corresponding to Gpp, Gpy, and Gyy";
inline constexpr std::string_view kA22AlternativeMf =
    "Calculating A22 Matrix by Alternative Colleau Method with metafounders";

// The five block sums of A22 (in ApyBlock order), finished: scale values 2 to
// 4, the report at message level 1 or more, then the sums and averages.
// diag and offd are the diagonal and off-diagonal totals as the caller formed them.
void finish_a22_statistics(apy_structure& apy, const std::array<double, 5>& sums, double diag, double offd);

// Statistics from three products over `r`, which is rebuilt (the loop-checking
// extraction for whichA22 4, the plain one otherwise) and keeps its inbreeding.
// threads: the team (below 1: the caller's default team).
void OBTAINVALUES_APY(apy_structure& apy, reduced_pedigree& r, int threads = 0);
int obtainvalues_apy_threads(int threads = 0);

// One column product per genotyped animal over a reduced pedigree built in the
// call: APY1 adds w x A22 into the blocks and writes the statistics; APY only
// the three scale values; APY2 as APY1 with the non-core diagonal taken from
// each column at once.
void CREATEA22COLLEAU2_APY1(apy_structure& apy, double w, int threads = 0);
void CREATEA22COLLEAU2_APY(apy_structure& apy, double w, int threads = 0);
void CREATEA22COLLEAU2_APY2(apy_structure& apy, double w, int threads = 0);

// One column product per core animal (the lower triangle of Gpp and Gpy by
// rows), the non-core diagonal from the inbreeding, one product more for the
// non-core block sum. BLOCK_APY builds its own reduced pedigree and writes the
// statistics; BLOCK_APY2 only blends, on `r` (filled as OBTAINVALUES_APY does
// when empty).
void CREATEA22COLLEAU2_BLOCK_APY(apy_structure& apy, double w, int threads = 0);
void CREATEA22COLLEAU2_BLOCK_APY2(apy_structure& apy, double w, reduced_pedigree& r, int threads = 0);

// The metafounder twins on the prepared sub-pedigree (its rf the inbreeding
// with metafounders) and the set-up's Gamma.
void CREATEA22COLLEAU2_APY1MF(const metafounder_setup& mf, const pedigree::SUBPEDIGREE& subp, apy_structure& apy,
                              double w, int threads = 0);
void CREATEA22COLLEAU2_BLOCK_APYMF(const metafounder_setup& mf, const pedigree::SUBPEDIGREE& subp,
                                   apy_structure& apy, double w, int threads = 0);

}  // namespace orvex::genomic
