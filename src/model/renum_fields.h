// The renumbering program's outputs read back: one record per field of the
// renumbered data file, each with a table from level or animal codes to the
// original identifiers; the readers of the field file, the table file and the
// renumbered pedigrees; the check of the model description against the
// fields; and the lookups that turn codes back into original identifiers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hashing/db_hash.h"
#include "model/model_array.h"

namespace orvex::model {

inline constexpr int32_t kDefaultIdLength = 40;

struct renum_field {
  int32_t var_type = 0;  // 1 R, 2 C/M, 3 T, 4 P, 5 W
  int32_t orig_field = 0;
  int32_t group = 0;
  int32_t column = 0;
  int32_t random_code = 0;  // 0 *, 1 D, 2 S, 3 A, 4 I
  int32_t effect_code = 0;  // 1 cross-classified, 2 covariable
  std::string file;         // the file named for the field; empty when none
  hashing::db_hash ids;     // "ren" -> "orig", "sol"
};

// Writes `text` without trailing blanks as one line and stops the program.
[[noreturn]] void stop_with_message(std::string_view text);

// Lines of a text file; 0 when it cannot be opened.
int32_t count_file_lines(std::string_view name);

// The slots of a table for n entries: max(1000, trunc(n / 0.7) + 1).
int32_t id_table_size(int64_t n);

// The original identifier of a level of an effect in a trait: "reg" (found)
// for a covariable without nesting field, "NA" (not found) for an effect
// absent from the trait or a level not in the table. `orig_id` keeps its length.
void original_id_of_level(std::vector<renum_field>& fields, int32_t effect, int32_t level, int32_t trait,
                          const Array<int32_t>& eff_pos, const Array<int32_t>& nested_pos,
                          const Array<int32_t>& effect_type, std::string& orig_id, bool& found);
// The same for a field number given directly ("NA" for field 0).
void original_id_of_field(std::vector<renum_field>& fields, int32_t field, int32_t level, std::string& orig_id,
                          bool& found);

// ---- field file ----
// count = number of field lines (lines after the header).
void count_field_lines(std::string_view name, int32_t& count);
// Decodes each field line into fields[i]; with `echo_unit` a header and one row per line are written there.
void read_field_file(std::string_view name, std::vector<renum_field>& fields,
                     std::optional<int> echo_unit = std::nullopt);

// ---- table file and renumbered pedigrees ----
void read_table_files(std::string_view name, std::vector<renum_field>& fields,
                      int32_t id_length = kDefaultIdLength);
void read_renum_pedigree(std::vector<renum_field>& fields, int32_t id_length = kDefaultIdLength);

// ---- model description against the fields ----
void check_random_fields(const std::vector<renum_field>& fields, int32_t neff, const Array<int32_t>& eff_pos,
                         const Array<int32_t>& nested_pos, const Array<int32_t>& effect_type,
                         const Array<std::string>& random_file, const Array<int32_t>& random_type);

// Builds `fields` from the field, table and pedigree files, checking the
// model description against them on the way.
void read_original_ids_info(std::vector<renum_field>& fields, int32_t neff, const Array<int32_t>& eff_pos,
                            const Array<int32_t>& nested_pos, const Array<int32_t>& effect_type,
                            const Array<std::string>& random_file, std::string_view field_file,
                            std::string_view table_file, const Array<int32_t>& random_type);

// ---- list-directed words with slashes kept ----
// Words of a text separated by blanks (TABs too) or one comma; quoted words
// (' or ", doubled quotes inside) are taken whole; an unquoted slash belongs
// to its word. An empty item between two commas is an empty word.
std::vector<std::string> list_words(std::string_view text);

}  // namespace orvex::model
