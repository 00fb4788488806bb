// Reading the pedigree file of a quality-control run: the pre-scans that
// count lines and measure identifiers, the loaders into the identifier hash
// table or into an integer sire/dam table, and the arrays built from the hash
// table for the pedigree checks.
//
// Pedigree lines name an animal, its sire and its dam in the fields given by
// three positions (counted from 1). Fields are separated by blanks or tabs;
// lines have no length limit and identifiers are never cut.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "hashing/hash_table.h"
#include "qc/qc_parameters.h"

namespace orvex::qc {

using PedigreePositions = std::array<int32_t, 3>;  // fields of animal, sire, dam

// Counts the lines and finds the widest identifier among the three fields.
// status 0; -1 the file cannot be opened; -2 no free unit or a position
// below 1; k > 0 line k has too few fields (reading stopped there).
void qc_pedigree_parse_text_quick(std::string_view file, const PedigreePositions& positions, int32_t& widest,
                                  int32_t& line_count, int32_t screen, int32_t& status, int32_t unit = -1);
// The same for integer codes; `largest` receives the largest code read.
// Statuses as above, and k > 0 also for a field that is not an integer. A file
// already open on a unit is read there (rewound first) and left open.
void qc_pedigree_parse_integer_quick(std::string_view file, const PedigreePositions& positions, int32_t& largest,
                                     int32_t& line_count, int32_t screen, int32_t& status, int32_t unit = -1);

// Loads the pedigree by identifier into `id_table`: codes in data word 1,
// sire and dam codes in words 2 and 3 of each animal (0 unknown, -1 while an
// identifier is only a parent), then the memory and elapsed-time lines.
// Identifiers are keyed on
// 4 * keylen characters; `key_chars` above 0 and below that narrows the width
// an identifier may have. `upg_test` decides unknown parents (null: only "0").
// status 0; -1 no free unit, a position below 1 or the file cannot be opened;
// -2 a hash failure (reading stopped); k > 0 the last line with too few fields,
// an identifier wider than the key, or an animal already loaded (loading went on).
void qc_pedigree_load(std::string_view file, orvex::hashing::hash_table& id_table,
                      const PedigreePositions& positions, int32_t key_chars, int32_t screen, int32_t& status,
                      std::string_view id_table_storage, int32_t unit = -1, UnknownParentTest upg_test = nullptr);
// The reading part of qc_pedigree_load (no heading, memory or time lines).
void qc_pedigree_load_hash_worker(std::string_view file, orvex::hashing::hash_table& id_table,
                                  const PedigreePositions& positions, int32_t key_chars, int32_t screen,
                                  int32_t& status, int32_t unit = -1, UnknownParentTest upg_test = nullptr);

// Loads integer codes into `ped` (2, n), n = ped.size()/2, column by animal
// code; with zero_outside_parents a parent code above n is stored as 0.
// status 0; -1 no free unit, a position below 1 or the file cannot be opened;
// k > 0 line k had too few fields or repeats an animal (loading went on), or a
// field that is not an integer, an animal code outside 1..n or a negative
// parent code (reading stopped at line k).
void qc_pedigree_load_integer(std::string_view file, std::vector<int32_t>& ped, const PedigreePositions& positions,
                              int32_t screen, int32_t& status, int32_t unit = -1, bool zero_outside_parents = true);
void qc_pedigree_load_integer_worker(std::string_view file, std::vector<int32_t>& ped,
                                     const PedigreePositions& positions, int32_t screen, int32_t& status,
                                     int32_t unit = -1, bool zero_outside_parents = true);

// id_rows (0..n, already sized): id_rows[code] = slot of that code, 0 elsewhere
// (the code-to-slot index; once qc_fill_row_index).
void qc_zero_vector(const orvex::hashing::hash_table& id_table, std::vector<int64_t>& id_rows);
// ped (2, n, already sized): sire and dam code of each code, negative words as 0.
void qc_init_pedigree_table(const orvex::hashing::hash_table& id_table, std::vector<int32_t>& ped);

// Prints the sire/dam table on the screen: all rows, or the first `first` and
// the last `last` rows around " skip..." when first + last < n (-1: n).
void qc_print_pedigree_table(const std::vector<int32_t>& ped, int32_t first = -1, int32_t last = -1);

}  // namespace orvex::qc
