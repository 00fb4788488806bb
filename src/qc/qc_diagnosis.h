// Failure diagnosis: every step hands the name of what it just did and the
// status it got; a non-zero status is explained and, unless it is a warning
// and halting on warnings is off, the run stops with "Program halted.".
#pragma once

#include <cstdint>
#include <string_view>

#include "qc/qc_parameters.h"

namespace orvex::qc {

// Step names shared by the steps and the diagnosis table.
namespace step_name {
inline constexpr std::string_view count_line = "qc_count_line";
inline constexpr std::string_view count_gzip_line = "qc_count_gzip_line";
inline constexpr std::string_view genomic_check_map = "qc_genomic_check_map";
inline constexpr std::string_view pedigree_parse_text_quick = "qc_pedigree_parse_text_quick";
inline constexpr std::string_view genomic_genotype_file_format = "qc_genomic_genotype_file_format";
inline constexpr std::string_view quick_checks = "qc_quick_checks";
inline constexpr std::string_view genomic_checks = "qc_genomic_checks";
inline constexpr std::string_view genomic_read = "qc_genomic_read";
inline constexpr std::string_view check_genomic_identity = "qc_check_genomic_identity";
inline constexpr std::string_view pedigree_load = "qc_pedigree_load";
inline constexpr std::string_view pedigree_load_integer = "qc_pedigree_load_integer";
inline constexpr std::string_view pedigree_check_missing = "qc_pedigree_check_missing";
inline constexpr std::string_view pedigree_check_siredam = "qc_pedigree_check_siredam";
inline constexpr std::string_view pedigree_check_loops = "qc_pedigree_check_loops";
inline constexpr std::string_view genomic_read_map = "qc_genomic_read_map";
inline constexpr std::string_view genomic_parse_text_quick = "qc_genomic_parse_text_quick";
inline constexpr std::string_view genomic_parse_text_all = "qc_genomic_parse_text_all";
inline constexpr std::string_view genomic_parse_gzip_text_quick = "qc_genomic_parse_gzip_text_quick";
inline constexpr std::string_view mismatch_xrefid = "qc_mismatch_xrefid";
inline constexpr std::string_view mismatch_map = "qc_mismatch_map";
inline constexpr std::string_view mismatch_maf = "qc_mismatch_maf";
inline constexpr std::string_view genomic_check_sex_chromosome = "qc_genomic_check_sex_chromosome";
inline constexpr std::string_view genomic_read_xrefid = "qc_genomic_read_xrefid";
inline constexpr std::string_view additional_file_checks = "qc_additional_file_checks";
inline constexpr std::string_view genomic_read_text_markers = "qc_genomic_read_text_markers";
inline constexpr std::string_view read_quality_status = "qc_read_quality_status";
inline constexpr std::string_view write_clean_files = "qc_write_clean_files";
inline constexpr std::string_view read_secondary_genomic_data = "qc_read_secondary_genomic_data";
inline constexpr std::string_view genomic_read_maf = "qc_genomic_read_maf";
}  // namespace step_name

// Status 0 or diagnosis switched off: nothing. Otherwise ">>> Diagnosis" and
// the explanation of the status for the step, then "Program halted." and a
// stop with status 1, unless `warning` is true and halt_on_warning is off (or
// the step is the missing-parent check, which never halts).
void qc_diagnosis(const QC_PARAMETERS& p, std::string_view step, int32_t status, bool warning = false);

// The three shared lines of the explanations.
void qc_diag_no_memory(const QC_PARAMETERS& p);
void qc_diag_cannot_open(const QC_PARAMETERS& p);
void qc_diag_report_bug(const QC_PARAMETERS& p);

}  // namespace orvex::qc
