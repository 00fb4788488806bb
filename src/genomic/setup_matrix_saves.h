// The two ways the set-up saves a dense relationship matrix, their
// announcement lines and its three-line report boxes, shared by every phase
// that writes a matrix.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "sparse/storage_types.h"

namespace orvex::genomic {

// One line: `lead` immediately followed by the trimmed `file` between double quotes.
void setup_announce(std::string_view lead, std::string_view file);
// An empty line, then dashes, title, dashes.
void setup_report_box(std::string_view dashes, std::string_view title);

// The standard save of m under `file`: with the new format the dense layout
// (binary or text rows) in save mode "full", triplets in mode "internal"
// (the options' save mode unless `internal` forces the latter); with the old
// format the older triplets. `tag` and `extra_r_info` go into a dense binary
// header.
void setup_standard_save(const sparse::densem& m, std::string_view file,
                         std::optional<std::string_view> tag = std::nullopt, bool internal = false,
                         std::span<const double> extra_r_info = {});
// The original-identifier save: triplets of original identifiers as text.
void setup_origid_save(const sparse::densem& m, std::string_view file);

}  // namespace orvex::genomic
