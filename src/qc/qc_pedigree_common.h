// What the pedigree loaders and checks share: their message texts (kept in
// one place so that tests compare them), the field scanner of pedigree lines
// and the naming of animal codes in reports.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hashing/hash_table.h"
#include "pedigree/pedigree_fields.h"

namespace orvex::qc {

namespace pedigree_text {
inline constexpr std::string_view file = "   pedigree file = ";
inline constexpr std::string_view file_integer = "   pedigree file               = ";
inline constexpr std::string_view widest = "   maximum width of ID = ";
inline constexpr std::string_view error_line = "   [Error]   Line";
inline constexpr std::string_view warning_line = "   [Warning] Line";
inline constexpr std::string_view too_few_fields = ": too few number of fields = ";
inline constexpr std::string_view non_integer_id = ": non integer ID = ";
inline constexpr std::string_view load_header = "* Loading pedigree to hash table";
inline constexpr std::string_view load_integer_header = "* Loading pedigree to intager table in memory";
inline constexpr std::string_view animal_zero = ": animal ID starting with 0 = ";
inline constexpr std::string_view sire_zero = ": sire ID starting with 0 = ";
inline constexpr std::string_view dam_zero = ": dam ID starting with 0 = ";
inline constexpr std::string_view hash_failed = ": hash failed";
inline constexpr std::string_view duplicated = ": Animal already stored (duplicated line) = ";
inline constexpr std::string_view too_wide = ": ID longer than the identifier key = ";
inline constexpr std::string_view lines = "   number of lines = ";
inline constexpr std::string_view lines_integer = "   number of lines             = ";
inline constexpr std::string_view memory = "   hash table mamory usage = ";
inline constexpr std::string_view elapsed = "   elapsed time                = ";
inline constexpr std::string_view non_integer_animal = ": non-integer animal ID = ";
inline constexpr std::string_view non_integer_sire = ": non-integer sire ID = ";
inline constexpr std::string_view non_integer_dam = ": non-integer dam ID = ";
inline constexpr std::string_view bad_animal = ": 0 or negative animal ID = ";
inline constexpr std::string_view negative_sire = ": negative sire ID = ";
inline constexpr std::string_view negative_dam = ": negative dam ID = ";
inline constexpr std::string_view missing_header = "* Checking missing entry in pedigree";
inline constexpr std::string_view missing_parent = " Warning parent not present as animal = ";
inline constexpr std::string_view missing_more = "...I won't print more warnings about this, check the log file";
inline constexpr std::string_view siredam_header = "* Checking sire-dam inconsistency in pedigree";
inline constexpr std::string_view siredam_limit = "warnings on sd out limited to 50 lines, check your log file";
inline constexpr std::string_view sire_as_dam = "   [Warning]   sire found as dam = ";
inline constexpr std::string_view dam_as_sire = "   [Warning]   dam found as sire = ";
inline constexpr std::string_view loops_header = "* Checking loops in pedigree";
inline constexpr std::string_view loops_found = " Loops found - Problematic animals:";
inline constexpr std::string_view dot_open = "digraph pedigreeloop{";
inline constexpr std::string_view dot_no_loops = "// no loops found.";
inline constexpr std::string_view dot_close = "}";
}  // namespace pedigree_text

// Warning lines the checks show on the screen before going to the log only.
inline constexpr int32_t kPedigreeScreenLimit = 50;

// The field scanner of the pedigree area, under the name the checks use.
using pedigree::pedigree_fields;

// The log unit when it is given and open, else -1.
int32_t pedigree_log_unit(int32_t unit);
// "   [Error]   Line" + the line number right-justified in 10 characters.
std::string pedigree_line_prefix(std::string_view head, int64_t line);
// "   elapsed time                = " + seconds with one decimal + " sec.".
std::string pedigree_elapsed_line(double seconds);

// The identifier of `code` read back from its id_table key (trailing blanks
// dropped); the code itself in its shortest form when no slot holds it or
// the pedigree was loaded as integer codes (by_identifier false).
std::string pedigree_code_name(const orvex::hashing::hash_table& id_table, const std::vector<int64_t>& id_rows,
                               int32_t code, bool by_identifier);

}  // namespace orvex::qc
