// The SNP map of the genomic library and the quality-control steps that read
// it: the two map readers (a file with a header line naming its columns, and
// the older chromosome-information file), chromosome inclusion and exclusion,
// the masking of sex-chromosome SNPs around checks that assume autosomal
// inheritance, the Hardy-Weinberg heterozygosity check and the exclusion of
// animals the user names.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "genomic/genomic_qc.h"

namespace orvex::genomic {

// Row k describes the k-th SNP of the genotype data: {rank or SNP index as
// read, chromosome, position}. Names are blank-padded to kMapNameWidth.
inline constexpr size_t kMapNameWidth = 52;
struct GenomicMapState {
  bool present = false;
  std::vector<std::array<int32_t, 3>> map_table;
  std::vector<std::string> map_names;
};
GenomicMapState& genomic_map_state();
void reset_genomic_map_state();

namespace map_msg {
inline constexpr std::string_view kColumnNotFound = "SNP_ID, CHR or POS  column not found";
inline constexpr std::string_view kChrZero = " CHR Number equal 0, and should be > 0";
inline constexpr std::string_view kSnpIndexZero = " SNP index equal 0, and should be > 0";
inline constexpr std::string_view kPosReal = " POS sould be integer not real";
inline constexpr std::string_view kReadingMap = " Reading MAP file: ";
inline constexpr std::string_view kSnpsOutOf = " SNPs out of ";
inline constexpr std::string_view kCountDiffers = "Error in reading CHRINFO: different number of SNP ";
inline constexpr std::string_view kIdTooLarge = "Error in reading CHRINFO: SNP id > # SNP";
inline constexpr std::string_view kMinMaxChr = "    Min and max # of chromosome: ";
inline constexpr std::string_view kMinMaxSnp = "    Min and max # of SNP: ";
// A data line without a word in one of the three columns.
inline constexpr std::string_view kShortLine = "Error in reading MAP file: a column is missing on data line";
inline constexpr std::string_view kNoMap = "Map file not given, no information to exclude SNPs";
inline constexpr std::string_view kInclude = " Include Chromosomes from analysis: ";
inline constexpr std::string_view kExclude = " Exclude Chromosomes from analysis: ";
inline constexpr std::string_view kExcludeChr = "   Exclude chr: ";
inline constexpr std::string_view kNoSex1 = "    No sex Chromosome information is available !!";
inline constexpr std::string_view kNoSex2 =
    "    QC for parent-progeny conflicts, HWE or heritability of gene content, could eliminate SNPs in sex Chr";
inline constexpr std::string_view kNoSex3 = "    Provide map information and sex Chr to perform QC using autosomes";
inline constexpr std::string_view kMasked =
    "    SNPs from sex chr were MASKED for checks on Parentage conflicts or HWE: ";
inline constexpr std::string_view kUnmasked =
    "    SNPs from sex chr were UNMASKED for checks on Parentage conflicts or HWE: ";
inline constexpr std::string_view kNoFlags = "    SNPs from sex chr with no flags: ";
inline constexpr std::string_view kHweRemoved = " Quality control - HWE SNPs removed: ";
inline constexpr std::string_view kExcludedSamples = " Excluded samples from analysis: ";
// A listed sample number that names no genotyped animal.
inline constexpr std::string_view kSampleIgnored = " excludeSample: no genotyped animal with number, ignored: ";
}  // namespace map_msg

inline constexpr int kMapUnit = 888;

// The readers (they replace a map table left by an earlier set-up), and the
// choice between them that the set-up makes when a map was given.
void read_map_file();
void read_chrinfo();
void read_genomic_map();

void include_chromosomes();
void exclude_chromosomes(const GenotypeMatrixView& g, std::span<int8_t> snpflag);
// action 's' masks, 'u' unmasks, anything else does nothing.
void mask_sex_chromosome(std::span<int8_t> snpflag, char action);
void qc_hwe(const GenotypeMatrixView& g, std::span<const double> freq, std::span<int8_t> snpflag, int team);
void exclude_samples();

}  // namespace orvex::genomic
