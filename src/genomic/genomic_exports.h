// Exports of the genomic library's genotypes for other programs: PLINK text
// pairs (raw and checked), CERVUS, space-delimited codes, GENSEL and hsphase.
// Each writes one line per animal whatever the number of SNPs, and every file
// through a temporary name renamed when complete.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvex::genomic {

inline constexpr std::string_view kPlinkPedFile = "toPlink.ped";
inline constexpr std::string_view kPlinkMapFile = "toPlink.map";
inline constexpr std::string_view kPlinkRawPedFile = "toPlink_raw.ped";
inline constexpr std::string_view kPlinkRawMapFile = "toPlink_raw.map";
inline constexpr std::string_view kCervusFile = "toCervus.csv";
inline constexpr std::string_view kSpaceFile = "snps_sp";
inline constexpr std::string_view kGenselGenotypeFile = "genotypes_2_gensel";
inline constexpr std::string_view kGenselMapFile = "map_2_gensel";
inline constexpr std::string_view kHsphaseGenotypeFile = "genotypes_2_hsphase";
inline constexpr std::string_view kHsphaseMapFile = "map_2_hsphase";

namespace export_msg {
inline constexpr std::string_view kPlinkTitle = " Extract data and store in PLINK format";
inline constexpr std::string_view kCervusTitle = " Extract data and store in CERVUS format";
inline constexpr std::string_view kSpaceTitle = " Extract data and store genotypes with space delimiters";
inline constexpr std::string_view kGenselTitle = "Creating files for GENSEL";
inline constexpr std::string_view kGenselDone = "Files gentoypes_2_gensel & map_2_gensel created";
inline constexpr std::string_view kErrorInSex = "error in sex";
inline constexpr std::string_view kGenselHeader = "id ";
inline constexpr std::string_view kGenselMapHeader = "id index MAP_chr MAP_pos";
inline constexpr std::string_view kHsphaseMapHeader = "Name Chr Position";
// Refusals of states the exports cannot describe faithfully.
inline constexpr std::string_view kFlagCount = "ERROR: exports: SNP flags and genotype store differ in size:";
inline constexpr std::string_view kMapRows = "ERROR: exports: map rows and SNPs in the genotypes differ:";
inline constexpr std::string_view kMapRanks =
    "ERROR: exports: map ranks are not a permutation of 1..nSNP; rank, SNP:";
inline constexpr std::string_view kPedigreeColumns =
    "ERROR: exports: the genomic pedigree has fewer than 4 columns:";
inline constexpr std::string_view kFrequencies =
    "ERROR: export_gensel: allele frequencies and SNPs in the genotypes differ:";
}  // namespace export_msg

// Sexes of the pedigree codes 0 .. the largest code named (0 unknown, 1 male,
// 2 female) from the roles as sire and dam, the last role winning; prints the
// "error in sex" line of every animal seen in the other role before.
std::vector<int32_t> export_sexes();

// The ranks in map order of the SNPs in use (flag 0), numbered 1, 2, ...;
// 0 for a removed SNP. Without a map the SNPs in use are numbered in
// genotype order.
std::vector<int32_t> export_new_index(std::span<const int8_t> snpflag, bool map_given);

// PLINK pair "toPlink_raw.ped"/".map" (raw present and even: every SNP and
// animal) or "toPlink.ped"/".map" (only those in use). plink_mode 2 adds a
// line for each parent without genotypes.
void export_plink(int32_t plink_mode, std::span<const int8_t> snpflag, std::optional<int32_t> raw = std::nullopt);
// "toCervus.csv": two allele columns per SNP in use, animals in use.
void export_cervus(std::span<const int8_t> snpflag);
// "snps_sp": every genotype of every animal as a 2-character code; the flags
// are not used.
void export_snps_space(std::span<const int8_t> snpflag);
// "genotypes_2_gensel" and "map_2_gensel" (codes -10, 0, 10; missing as the
// expected code). Without a map the SNPs in use are numbered in genotype
// order on chromosome 1 at position j.
void export_gensel(std::span<const int8_t> snpflag);
// "genotypes_2_hsphase" and, with a map, "map_2_hsphase" (codes 0, 1, 2, 9).
void export_hsphase(std::span<const int8_t> snpflag);

}  // namespace orvex::genomic
