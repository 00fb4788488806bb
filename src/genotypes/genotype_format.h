// Whether a genotype file is a PLINK .bed file or a text marker file, its
// report with the numbers of markers and animals, and the conversion of a
// text marker file of one-character codes into a PLINK .bed file with
// placeholder .bim and .fam companions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::genotypes {

// "bed", "text" or "unknown" (blank-padded to 7 characters).
void detect_genotype_format(std::string_view file, std::string& format);
// Companion name: the last three characters replaced by `ext` ("" for names shorter than 4).
std::string plink_companion_name(std::string_view file, std::string_view ext);
// Prints the format (verbosity >= 1 for the bed lines) and returns kind (0
// codes or bed, -1 real fields), markers and, when asked, animals.
void report_genotype_file_format(std::string_view file, int32_t& kind, int32_t& markers, int32_t* animals = nullptr,
                                 int32_t verbosity = 1);
// Status: 0; 1 unusable text file (no codes, no lines, or real fields); 2 no
// memory; 3 the text file could not be read; 4 the .bed file could not be written.
int convert_markers_to_bed(std::string_view text_file, std::string_view bed_file);
int write_fam_for_text_markers(std::string_view text_file, std::string_view fam_file);
int write_bim_for_text_markers(std::string_view text_file, std::string_view bim_file);

// Texts of the report.
inline constexpr std::string_view kFmtBed = " file format: PLINK bed";
inline constexpr std::string_view kFmtSnpsFromBim = " number of snps estimated from .bim";
inline constexpr std::string_view kFmtBimUndefined = " bim file undefined";
inline constexpr std::string_view kFmtBimNotFound = " bim file not found";
inline constexpr std::string_view kFmtGenotypesFromFam = " number of genotypes estimated from .fam";
inline constexpr std::string_view kFmtFamUndefined = " fam file undefined";
inline constexpr std::string_view kFmtFamNotFound = " fam file not found";
inline constexpr std::string_view kFmtText = " file format: text snp file";

}  // namespace orvex::genotypes
