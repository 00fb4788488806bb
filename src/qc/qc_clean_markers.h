// The clean marker file: every kept genotyped animal with the genotypes of
// the kept markers, plain text or gzip, taken from the marker store or, in a
// status-file run, by reading the marker file again; removed animals go to
// the removed-animal list instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qc/qc_parameters.h"

namespace orvex::qc {

// Statuses of the clean marker writers (the step hands them to the diagnosis).
inline constexpr int32_t kCleanMarkerOpen = -1;     // the clean marker file cannot be created or written
inline constexpr int32_t kCleanAnimalList = -2;     // the removed-animal list cannot be created or written
inline constexpr int32_t kCleanMarkerReread = -11;  // the marker file cannot be read again as measured

// One line of the removed-animal list: "Animal removed", the animal number
// and its XrefID code (0 without an XrefID file) in 10 characters each (in
// full when wider), a blank, `id` cut or padded to `length`, a blank and the
// 20-character label of the animal's flag.
std::string qc_removed_animal_line(const QC_PARAMETERS& p, int32_t animal, std::string_view id, int32_t length);
// Writes that line to `unit`; returns the write status.
int qc_write_removed_animal(const QC_PARAMETERS& p, int32_t unit, int32_t animal, std::string_view id,
                            int32_t length);

// The identifier field (K = 4 * key words of id_table characters) of a
// marker line's leading field in a re-read: its first word, left-adjusted,
// as the marker store path gives it.
std::string qc_leading_field_id(std::string_view leading, int32_t k);

// Plain-text writer. Returns 0 or a status above; `detail` explains a failure.
int32_t qc_write_clean_markers_text(const QC_PARAMETERS& p, const std::vector<int32_t>& marker_removed,
                                    const std::vector<int32_t>& animal_removed, int32_t screen, int32_t unit,
                                    int64_t& written, std::string& detail);
// Gzip writer; `level` is a digit or a blank (the library default).
int32_t qc_write_clean_markers_gzip(const QC_PARAMETERS& p, const std::vector<int32_t>& marker_removed,
                                    const std::vector<int32_t>& animal_removed, int32_t screen, int32_t unit,
                                    char level, int64_t& written, std::string& detail);

}  // namespace orvex::qc
