// Reading the genotypes of the genotyped animals into the genomic library's
// store: from the SNP text file (checked and read in one pass over the file,
// on the library's threads), from PLINK text (.ped and .map) or binary (.bed
// and .bim) files; as reals with one row per animal or transposed, or packed
// two bits a genotype in APY column order for the block APY.
#pragma once

#include <cstdint>
#include <string_view>

#include "genomic/snp_file_checks.h"

namespace orvex::genomic {

// Messages of the reading.
inline constexpr std::string_view kLinesMismatchSnp = "ERROR: lines mismatch: snp_file and XrefID";
inline constexpr std::string_view kLinesMismatchBed = "ERROR: lines mismatch: PLINK_bfile and bim";
inline constexpr std::string_view kApy2NoReals =
    " \"Apy 2\" does not support real genotypes. Use integer genotypes.";
inline constexpr std::string_view kInvalidBed = "ERROR: invalid PLINK bed";
inline constexpr std::string_view kFailedBed = "ERROR: failed to read PLINK bed";
inline constexpr std::string_view kWrongPedLine = "ERROR: wrong format in line=";
// Where the input ends before the cross-reference (or the .bim) does, or a
// record cannot be read: the lines that follow the mismatch message.
inline constexpr std::string_view kLinesReadSnp = " genotype lines read: ";
inline constexpr std::string_view kLinesXref = ", XrefID lines: ";
inline constexpr std::string_view kUnreadableRecord = " record that cannot be read at line ";
inline constexpr std::string_view kShortRecord = "ERROR: genotype record shorter than its layout at line ";
inline constexpr std::string_view kRowsReadBed = " .bed rows read: ";
inline constexpr std::string_view kLinesBim = ", .bim lines: ";
inline constexpr std::string_view kStoreTooLarge =
    "ERROR: the genotype store does not fit in memory; bytes needed: ";
inline constexpr std::string_view kBytesAvailable = ", bytes available: ";

// read_genotypes_to_real: fills the store (genotypes, genotypes_t or the
// APY record's Mp) from the input the options choose; `snp_unit` is open on
// SNP_file for formatted reading and stays so. Out: the marker count, the
// first-marker column (20 for PLINK input), the real field width (0 for
// PLINK input) and, for SNP text input, the six read layouts. `threads`:
// the team of the SNP text pass (the library's thread count when 0).
void read_genotypes_to_real(int snp_unit, int32_t& n_snp, int32_t& column, int32_t& width, SnpReadLayouts& layouts,
                            int threads = 0);

}  // namespace orvex::genomic
