// The quality status file: one flag per marker and per genotyped animal of a
// quality-control run, under a commented header that sums the flags up and
// shows the options that turn the file into clean files; and its reader,
// which lets a later run write clean files without computing again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qc/qc_parameters.h"
#include "runtime/clock.h"

namespace orvex::qc {

// " (checked)    " when true, " (not checked)" when false (14 characters).
std::string_view qc_checked_remark(bool checked);
// "Dec 14, 2026 09:05:03": the date and time line of the header without "# ".
std::string qc_status_date_text(const orvex::runtime::DateTime& t);
// The command hint "#   --statfile ... --save-clean --snpfile ..." (never cut).
std::string qc_status_command_hint(const QC_PARAMETERS& p);
// An integer right-aligned in `width` characters, or in full when wider.
std::string qc_int_field(int64_t value, int width);

// One line of the MARKER_STATUS block ("Skipped" for the skip code).
std::string qc_marker_status_line(int64_t i, int32_t flag);
// The index and flag of a status line: the first two integers in free form.
bool qc_status_line_numbers(std::string_view line, int32_t& i, int32_t& flag);

// Writes the whole status file to an open formatted unit. Returns 0 or the
// first write status.
int qc_write_status_lines(const QC_PARAMETERS& p, int32_t unit, const orvex::runtime::DateTime& when);

// Statuses of the reader beyond those of the diagnosis table (1 to 9):
inline constexpr int32_t kStatusMarkerBlockFirst = 10;  // MARKER_STATUS before NUMBER_OF_MARKERS
inline constexpr int32_t kStatusAnimalBlockFirst = 11;  // ANIMAL_STATUS before NUMBER_OF_GENOTYPES
inline constexpr int32_t kStatusNoMarkerPart = 12;      // no marker count line or no marker block
inline constexpr int32_t kStatusNoAnimalPart = 13;      // no animal count line or no animal block
inline constexpr int32_t kStatusRepeatedCount = 14;     // a count line given a second time

// Reads a status file open on `unit` into the record (counts, flags, skip
// marks). Returns 0 or the status for the diagnosis; `detail` receives a
// line explaining a failure (empty when the diagnosis text says it all).
int32_t qc_read_status_lines(QC_PARAMETERS& p, int32_t unit, std::string& detail);

}  // namespace orvex::qc
