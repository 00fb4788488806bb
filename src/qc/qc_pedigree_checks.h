// Checks of a loaded pedigree that only report: parents that never appear as
// animals, identifiers used both as sire and as dam, and loops (animals that
// are their own ancestors), the last written as a Graphviz DOT graph.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hashing/hash_table.h"

namespace orvex::qc {

// Reports every id_table entry that the pedigree names only as a parent
// (data word 2 or 3 is -1), in slot order; the first 50 also on the screen.
// status = the number reported. id_rows is not read.
void qc_pedigree_check_missing(const orvex::hashing::hash_table& id_table, const std::vector<int64_t>& id_rows,
                               int32_t screen, int32_t& status, int32_t unit = -1);

// Reports, in animal-code order, each code used as a sire after being used as
// a dam ("sire found as dam") or the reverse ("dam found as sire"), once per
// code. Names are identifiers (by_identifier) or codes. status = the number
// reported.
void qc_pedigree_check_siredam(const orvex::hashing::hash_table& id_table, const std::vector<int32_t>& ped,
                               const std::vector<int64_t>& id_rows, int32_t screen, int32_t& status,
                               int32_t unit = -1, bool by_identifier = true);

// Orders the animals of ped (2, n) by generation; every animal that gets no
// place is in or below a loop and is listed with its parents, and its parent
// links go to the DOT graph on `dot_unit` (a unit open for writing; -1: no
// graph). status 1 when loops are found, else 0.
void qc_pedigree_check_loops(const orvex::hashing::hash_table& id_table, const std::vector<int32_t>& ped,
                             const std::vector<int64_t>& id_rows, int32_t screen, int32_t& status,
                             int32_t unit = -1, int32_t dot_unit = -1, bool by_identifier = true);

// A node name for a DOT graph: in double quotes, with quotes and backslashes
// escaped, so that any identifier gives a valid graph.
std::string dot_quoted_name(std::string_view name);

}  // namespace orvex::qc
