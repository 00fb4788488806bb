// Further marker-file routines beside the quality-control run: identifier-only
// readers of a marker file, an empty parent-progeny step and the writer of a
// marker-quality section.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "hashing/hash_table.h"
#include "qc/qc_marker_text.h"
#include "runtime/line_reader.h"

namespace orvex::qc {

// Enters the identifier of every remaining line of `reader` into id_table, as
// the marker reader does without genotypes: "(A<p>)..." takes the first p
// characters, a blank format the line's first word. Status 0 all N lines with
// distinct identifiers; -2 more than N lines; -3 fewer, or a repeat; no messages.
void qc_read_marker_ids(orvex::runtime::LineReader& reader, orvex::hashing::hash_table& id_table,
                        std::string_view format, int32_t N, int32_t& status);
// Opens the file and enters every line's first p characters; a field that is
// not exactly one word gives "   [Error]   Illegal ID format" and status = its
// line (reading goes on). -1 not opened.
void qc_read_marker_ids_strict(std::string_view file, orvex::hashing::hash_table& id_table, int32_t p,
                               int32_t screen, int32_t& status, int32_t log_unit = -1);
// A heading and an elapsed time; checks nothing; status 0.
void qc_check_parent_progeny_stub(int32_t screen, int32_t& status, int32_t log_unit = -1);
// Replaces the content of an existing file by a marker_quality section: per
// marker its number, flag and three values. Status 0, -1 not opened.
void qc_write_marker_quality(std::string_view file, int32_t n, std::span<const int32_t> flags,
                             std::span<const double> a, std::span<const double> b, std::span<const double> c,
                             int32_t screen, int32_t& status, int32_t log_unit = -1);

}  // namespace orvex::qc
