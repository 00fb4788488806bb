// Parsers of the skip and exclude lists: marker positions, map-format marker
// lists, marker-name lists, markers on listed chromosomes, and animal lists by
// identifier or in the XrefID layout. Each sets the flag (-1) of every listed
// marker or animal and counts the entries that matched.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "hashing/hash_table.h"

namespace orvex::qc {

// Free-format integer positions 1..n. Status 0; -1 not opened; 1 a value that
// is not an integer; 2 a position outside 1..n.
void qc_parse_marker_positions(std::string_view list, int32_t n, std::vector<int32_t>& flags, int32_t& count,
                               int32_t screen, int32_t& status, int32_t log_unit = -1);
// Pairs (marker number, chromosome) matched against the first two words of
// the map's data lines. Status 0; -1 list, -2 map not opened; 3 a bad map
// line; 4 a list entry that is not two integers.
void qc_parse_marker_list_map(std::string_view list, std::string_view map, bool map_header, int32_t n,
                              std::vector<int32_t>& flags, int32_t& count, int32_t screen, int32_t& status,
                              int32_t log_unit = -1);
// Marker names (one column, or lines in the map's layout) matched against the
// map's name column. Status 0; -1 list, -2 map not opened; -4 a first list
// line with two or more words but not as many as the map's header.
void qc_parse_marker_list_map_names(std::string_view list, std::string_view map, bool map_header,
                                    int32_t name_column, int32_t n, std::vector<int32_t>& flags, int32_t& count,
                                    int32_t screen, int32_t& status, int32_t log_unit = -1);
// Every marker whose chromosome, without sign, is listed. count = markers
// flagged; status 0.
void qc_markers_on_chromosomes(std::span<const int32_t> chromosomes, std::span<const int32_t> chr, int32_t n,
                               std::vector<int32_t>& flags, int32_t& count, int32_t screen, int32_t& status,
                               int32_t log_unit = -1);
// Animal identifiers looked up in id_table (entries 1..n_animals). Status 0;
// -1 not opened; 5 a value that cannot be read.
void qc_parse_animal_ids(std::string_view list, int32_t n_animals, const orvex::hashing::hash_table& id_table,
                         std::vector<int32_t>& flags, int32_t& count, int32_t screen, int32_t& status,
                         int32_t log_unit = -1);
// Lines "code identifier" in the XrefID layout. Status 0; -1 not opened; 6 a
// line without an integer and an identifier; 7 a code below 1.
void qc_parse_animal_xrefids(std::string_view list, int32_t n_animals, const orvex::hashing::hash_table& id_table,
                             std::vector<int32_t>& flags, int32_t& count, int32_t screen, int32_t& status,
                             int32_t log_unit = -1);

}  // namespace orvex::qc
