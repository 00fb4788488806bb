// Clean copies of the inputs that the genomic quality control writes on
// request: the lists of removed SNPs and animals, the genotype and
// cross-reference files without them, and the map and extra-information
// files without their lines, so that the set-up can run again on inputs that
// agree line for line. Every copy is written under a temporary name and
// renamed when complete; an input that ends before its last animal or SNP,
// or cannot be read, stops the run instead of leaving a short copy.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orvex::genomic {

// File names: the genotype file's name followed by these, and the map and
// extra-information files' names followed by kCleanSuffix (genomic_setup.h).
inline constexpr std::string_view kSnpsRemovedSuffix = "_SNPs_removed";
inline constexpr std::string_view kAnimalsRemovedSuffix = "_Animals_removed";

// Units of the clean genotype files.
inline constexpr int kCleanSnpUnit = 789;
inline constexpr int kCleanAnimalUnit = 790;

// Texts of the clean files and their messages, as printed.
namespace clean_msg {
inline constexpr std::string_view kAnimalRemoved = "Animal removed";
inline constexpr std::string_view kAnimalsExcluded = " Number of Animals to be excluded from analysis: ";
inline constexpr std::string_view kSameNumber = "    For calulations in the current analysis number";
inline constexpr std::string_view kSameBut = "    of genotyped animals are the same but:";
inline constexpr std::string_view kDiagonals = "       Diagonals of G and A22 are set to 1";
inline constexpr std::string_view kOffDiagonals = "       Off-Diagonals of G and A22 are set to 0";
inline constexpr std::string_view kAnimalsList = " List of Animals removed in: \"";
inline constexpr std::string_view kSnpsList = " List of SNPs removed in: \"";
inline constexpr std::string_view kCleanCreated = " Clean genotype file was created: \"";
inline constexpr std::string_view kXrefCreated = " Cross reference ID file was created: \"";
// An input shorter than the animals or SNPs it describes: the file, the
// lines read and the lines needed follow.
inline constexpr std::string_view kShortInput =
    "ERROR: the file ends before its last animal or SNP; file, lines read, lines needed: ";
// Lines after the last animal or SNP are not read: the file and the lines used.
inline constexpr std::string_view kExtraLines =
    "* NOTE: lines after the last animal or SNP were not read; file, lines used: ";
// A cross-reference line without a pedigree code and an identifier.
inline constexpr std::string_view kBadXrefLine =
    "ERROR: no pedigree code and original ID in the cross-reference file; file, line: ";
// The map table's first column does not rank the SNPs 1..n.
inline constexpr std::string_view kNoMapRanks =
    "ERROR: the map order is not a ranking of the SNPs; the clean map cannot be numbered: ";
// PLINK input: its lines hold no identifier field a clean copy could keep.
inline constexpr std::string_view kPlinkInput =
    "ERROR: clean genotype files are copied from a SNP text file only, not from PLINK input: ";
inline constexpr std::string_view kFlagCount = "ERROR: clean files: flags and genotypes differ in number: ";
}  // namespace clean_msg

// write_clean_map_file: the map file with a header, without the lines of
// the SNPs whose code is not 0; words re-joined by single blanks.
void write_clean_map_file(std::span<const int8_t> snpflag);
// write_clean_chrinfo_file: the map file without a header, the kept lines'
// first field replaced by their rank among the SNPs in use in map order.
void write_clean_chrinfo_file(std::span<const int8_t> snpflag);
// write_clean_extra_info_file: the lines of the animals whose flag is 0,
// without trailing blanks.
void write_clean_extra_info_file(std::span<const int32_t> animal_flag);
// The removed-SNP list, the clean genotype file, the removed-animal list and
// the clean cross-reference file, with their screen lines.
void write_clean_genotype_files(std::span<const int8_t> snpflag);
// Every clean file the options ask for, in the quality control's order.
void qc_write_clean_files(std::span<const int8_t> snpflag);

}  // namespace orvex::genomic
