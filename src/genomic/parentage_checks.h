// The parentage checks of the genomic quality control: opposing homozygotes
// and the trio rule on genotype codes, the decision whether a count of
// opposing homozygotes is a parentage conflict, the parent-progeny check of
// the genotyped animals with its reports, and the search for a better parent.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "genomic/genomic_qc.h"
#include "genomic/genotype_store.h"
#include "genotypes/packed_code.h"
#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// Report files and their units.
inline constexpr std::string_view kGenConflictsFile = "Gen_conflicts";
inline constexpr int kGenConflictsUnit = 876;
inline constexpr std::string_view kGenConflictsAllFile = "Gen_conflicts_all";
inline constexpr int kGenConflictsAllUnit = 877;
inline constexpr std::string_view kParentSearchFile = "Brolimandetyxs";
inline constexpr int kParentSearchUnit = 567;
inline constexpr std::string_view kSnpMendelianErrorFile = "SNP_Mendelian_error_rate";
inline constexpr int kSnpMendelianErrorUnit = 791;
// The new pedigree goes to the default files of these units.
inline constexpr std::string_view kNewPedigreeFile = "fort.878";
inline constexpr int kNewPedigreeUnit = 878;
inline constexpr std::string_view kNewPedigreeIdsFile = "fort.879";
inline constexpr int kNewPedigreeIdsUnit = 879;

// Best conflict count of a parent not yet found.
inline constexpr int32_t kNoBestCount = 2147483647;

// Texts of the parentage checks, as printed.
namespace parentage_msg {
inline constexpr std::string_view kSetTrioTable = "Set trio conflict table";
inline constexpr std::string_view kTitleFile = " Quality Control - Check Parent-Progeny Mendelian  conflicts";
inline constexpr std::string_view kTitleScreen = " Quality Control - Check Parent-Progeny Mendelian conflicts";
inline constexpr std::string_view kTotalAnimals = "    Total animals: ";
inline constexpr std::string_view kGenotypedAnimals = " - Genotyped animals: ";
inline constexpr std::string_view kEffective = " - Effective: ";
inline constexpr std::string_view kSirePairs = "    Number of pairs Individual - Sire: ";
inline constexpr std::string_view kDamPairs = "    Number of pairs Individual - Dam: ";
inline constexpr std::string_view kTrios = "    Number of trios Individual - Sire - Dam: ";
inline constexpr std::string_view kCheckingSnps = " Checking SNPs for Mendelian conflicts";
inline constexpr std::string_view kNotMasked = "    SNPs not masked, low # parent-progeny evaluations: ";
inline constexpr std::string_view kStatisticsIn =
    "    Statistics for SNP Mendelian error rate in file:\"SNP_Mendelian_error_rate\"";
inline constexpr std::string_view kEffectiveSnps = "    Total number of effective SNP: ";
inline constexpr std::string_view kEvaluations = "    Total number of parent-progeny evaluations: ";
inline constexpr std::string_view kSnpsWithConflicts = "    Number of SNPs with Mendelian conflicts: ";
inline constexpr std::string_view kCheckingAnimals = " Checking Animals for Mendelian conflicts";
inline constexpr std::string_view kEffectiveSnpsAnimals =
    "    Total number of effective SNP for checks on Animals: ";
inline constexpr std::string_view kSireConflict = "   Animal - Sire Conflict";
inline constexpr std::string_view kDamConflict = "   Animal - Dam Conflict";
inline constexpr std::string_view kSireAll = "Animal - Sire ";
inline constexpr std::string_view kDamAll = "Animal - Dam  ";
inline constexpr std::string_view kTotalConflictsFile = "   Number of Parent-Progeny Mendelian Conflicts: ";
inline constexpr std::string_view kTotalConflictsScreen = "    Number of Parent-Progeny Mendelian Conflicts: ";
inline constexpr std::string_view kOutputStored = "   Output stored in ";
inline constexpr std::string_view kSnpLine = " Snp ";
inline constexpr std::array<std::string_view, 2> kMatchLabels = {"Match     ", "No_Match  "};
inline constexpr std::array<std::string_view, 4> kBox2 = {"   **************************************************",
                                                          "   ** OPTION 2 - Detect and search for parent      **",
                                                          "   **            not implemented - No changes !!!! **",
                                                          "   **************************************************"};
inline constexpr std::string_view kGeneratingPedigree = "    Generating new pedigree !!!";
inline constexpr std::array<std::string_view, 3> kBox1 = {
    "   ***************************************************************",
    "   ** OPTION 1 - Conflicts were only detected - No changes !!!! **",
    "   ***************************************************************"};
inline constexpr std::array<std::string_view, 5> kBox3 = {
    "   ****************************************************************",
    "   **      ALL PROGENY with conflicts will be removed !!!!       **",
    "   **                                                            **",
    "   **     Use brolimandetyx program to correct conflicts !!      **",
    "   ****************************************************************"};
inline constexpr std::string_view kSeekForParent = "Seek for parent: ";
inline constexpr std::string_view kMatchScreen = "   Match: ";
inline constexpr std::string_view kMatchFile = "    Match: ";
inline constexpr std::string_view kNoMatch = "   NoMatch: ";
inline constexpr std::string_view kAssign = "assign parent ";
inline constexpr std::string_view kTie = "can not assign parent both same # conflicts";
inline constexpr std::string_view kOtherParent = "other parent assigned with lower nc";
inline constexpr std::string_view kNotFound = "Parent NOT found";
inline constexpr std::string_view kCannotAssign = "Parent found but can not be assigned";
inline constexpr std::string_view kBadPedigree = "ERROR: genomic pedigree row with a genotype index outside 0..";
inline constexpr std::string_view kShortVector = "ERROR: parentage count with a vector shorter than its first:";
inline constexpr std::string_view kNoOrigId = "ERROR: no original identifier for pedigree code";
inline constexpr std::string_view kBadProgeny =
    "ERROR: seek_parent: progeny or parent column outside the pedigree:";
}  // namespace parentage_msg

// The genotype code of a stored genotype: truncated toward zero into a byte;
// values beyond the byte (and NaN) become 6, a code that never conflicts.
int8_t parentage_code(double g);

// The trio table (T(p1, p2, c) at p1 + 6 p2 + 36 c) and whether it still has
// to be built; it is built once per run, on first use.
struct ParentageState {
  bool trio_table_pending = true;
  std::array<int32_t, 216> trio_conflict_table{};
  // The alternative thresholds of exceeds_conflict_threshold_alt.
  int32_t alt_threshold_nb = 1;
  double alt_threshold = static_cast<double>(0.01f);
};
ParentageState& parentage_state();
void reset_parentage_state();
// Builds the trio table when it is still pending (printing the build message).
void build_trio_conflict_table();
// T(p1, p2, c) of the built table; 0 for any code outside 0..5.
int32_t trio_conflict(int p1, int p2, int c);

// Positions where x and y are both in {0, 2} and differ, over the length of x.
int32_t count_opposing_homozygotes(std::span<const int8_t> x, std::span<const int8_t> y);
// The same restricted to mask(i) = 0 when a mask is given (non-empty); a
// non-empty per_snp is zeroed and set to 1 at each counted position. n and the
// result are the count. y, mask and per_snp shorter than x stop the run.
int32_t count_pair_conflicts(std::span<const int8_t> x, std::span<const int8_t> y, int32_t& n,
                             std::span<int32_t> per_snp = {}, std::span<const int8_t> mask = {});
// n = the sum of T(p1(i), p2(i), c(i)) over the positions of c with mask(i) =
// 0; a non-empty per_snp receives the terms (zeroed first).
void set_trio_conflict_table(std::span<const int8_t> p1, std::span<const int8_t> p2, std::span<const int8_t> c,
                             int32_t& n, std::span<int32_t> per_snp = {}, std::span<const int8_t> mask = {});
int32_t count_trio_conflicts(std::span<const int8_t> p1, std::span<const int8_t> p2, std::span<const int8_t> c);
// Whether a count of opposing homozygotes over n_snp SNPs is a conflict: above
// `exclusion_threshold_nb` when that option was given, else a single-precision
// rate above `exclusion_threshold`.
bool exceeds_conflict_threshold(int32_t n_conflicts, int32_t n_snp);
// The same; a kind beginning with "f" uses the alternative thresholds.
bool exceeds_conflict_threshold_alt(int32_t n_conflicts, int32_t n_snp, std::string_view kind = {});

// The packed codes of the genotyped animals (ParentagePack) made from the
// reals; only the columns asked for are filled, the others read as missing.
ParentagePack pack_parentage_genotypes(const GenotypeMatrixView& g, std::span<const uint8_t> wanted, int team);
// One animal's n genotypes (reals, or the codes 0..5 of an integer file) as
// words of its packed column, each slot as pack_parentage_genotypes sets it.
void pack_parentage_line(const double* g, int64_t n, uint64_t* out);
void pack_parentage_line(const int8_t* codes, int64_t n, uint64_t* out);
// Slot mask of the SNPs whose flag is 0, and their number.
std::vector<uint64_t> usable_snp_mask(std::span<const int8_t> snpflag, int64_t nwords, int32_t& m);
// Opposing homozygotes of two packed columns on the masked SNPs.
int32_t packed_opposing_count(const ParentagePack& pack, std::span<const uint64_t> mask, int64_t a, int64_t b);

// The parent-progeny check of the genotyped animals (option `verify_parentage`
// 1 to 3, other positive values report only): the SNP pass counts Mendelian
// inconsistencies per SNP, the animal pass judges each progeny-parent pair, on
// `team` threads; flags and files do not depend on the team.
void check_parent_progeny_conflicts(int32_t verify_parentage, std::span<int8_t> snpflag, int team = 1);

// Searches a parent (column c: 2 sire, 3 dam) for progeny code p among the
// genotyped animals of `pack` on the SNPs whose flag is 0, updating row p of
// `new_ped` (n x 6) and writing the matching candidates to `report`.
void seek_parent(int32_t progeny, std::span<const int8_t> snpflag, int32_t parent_column,
                 runtime::Matrix<int32_t>& new_ped, const ParentagePack& pack, QcReportFile& report, int team = 1);
// The same on the store's packed copy, or on one of its own when the store
// holds none that matches the reals.
void seek_parent(int32_t progeny, std::span<const int8_t> snpflag, int32_t parent_column,
                 runtime::Matrix<int32_t>& new_ped, QcReportFile& report, int team = 1);

// What the parentage lines print for pedigree code `code`: its original
// identifier (trailing blanks removed) with `readOrigId`, else the code.
std::string parentage_id(int32_t code);
// The 25-character stored original identifier of `code` (stops when none).
std::string parentage_stored_id(int32_t code);

}  // namespace orvex::genomic
