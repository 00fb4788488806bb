// The reader of the genomic library's pedigree: fills genomic_pedigree() from a
// renumbered pedigree text (animal, sire, dam, ... original identifier in the
// tenth field), with its consistency notices, self-parent and group handling,
// the parents-first check and, on request, the original identifiers.
#pragma once

#include <optional>
#include <string_view>

namespace orvex::genomic {

// Notices and stops of the reader, as printed.
inline constexpr std::string_view kGetPedNoSource = "GET_PED: either filename or unit has to be present";
inline constexpr std::string_view kGetPedInconsistent =
    " Inconsistent pedigree: The pedigree file is edited by user or it is broken.";
inline constexpr std::string_view kGetPedDummy = " If you would like to run GBLUP, please create dummy pedigree.";
inline constexpr std::string_view kGetPedRemark = " Remark: The pedigree file is created by user. nrows=";
inline constexpr std::string_view kGetPedEmpty = "GET_PED: no animals in pedigree file";
inline constexpr std::string_view kGetPedSelfParent = " Animal Id equal to Sire/Dam Id - relationships removed !!";
inline constexpr std::string_view kGetPedOrder =
    " Pedigree was in not chronological order (parent first), reodering will be performed!!!";
inline constexpr std::string_view kGetPedGroups = " Pedigree with UPG - setting to zero to create A22";
inline constexpr std::string_view kGetPedOrigHeader = " Reading Original IDs from pedigree file ";
inline constexpr std::string_view kGetPedNotTolberix =
    " Wrong pedigree file, should be from TOLBERIX with original IDs in the 10th column";

// Longest original identifier the pedigree keeps.
inline constexpr size_t kOrigIdLength = 25;

// Replaces genomic_pedigree() with the pedigree read from `unit` (open for
// formatted reading; rewound before each pass and left open after the last),
// or from `file` opened on `unit` (unit 1 when none is given). keep_groups
// leaves codes above the number of records in the table; without it they
// become unknown parents. Original identifiers are read when the options ask
// for them (lorigID, and the keyed table with lorigid_db). A pedigree out of
// parents-first order switches the A22 method to 4 (once per process).
// Animal codes below 1 and negative parent codes stop with a message, as does
// an original identifier longer than kOrigIdLength characters.
void GET_PED(std::optional<std::string_view> file = std::nullopt, std::optional<int> unit = std::nullopt,
             bool keep_groups = false);

}  // namespace orvex::genomic
