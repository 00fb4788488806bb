// The model description that the mixed-model programs read from their
// parameter file: one process-wide record, the reader that fills it, the
// report that prints and checks it, and snapshots and packed forms of it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/model_array.h"
#include "model/word_list.h"

namespace orvex::model {

inline constexpr int32_t kMaxCorr = 70;        // traits times effects of one random group
inline constexpr size_t kFileNameWidth = 250;  // file names in the record
inline constexpr size_t kAuxFormWidth = 10;
inline constexpr size_t kModelWordWidth = 40;   // words of a parameter-file line
inline constexpr size_t kModelLineWords = 70;   // words of a parameter-file line
inline constexpr int kRandomFileUnitBase = 50;  // a group's file is on unit 50 + its first effect

struct model_parameters {
  std::string parfile = std::string(kFileNameWidth, ' ');
  std::string datafile = std::string(kFileNameWidth, ' ');
  int32_t ntrait = 0;
  int32_t neff = 0;
  int32_t missing_value = 0;
  Array<int32_t> obs_pos;     // (ntrait)
  Array<int32_t> weight_pos;  // (ntrait); 0: no weight
  int32_t aux_count = 0;      // nonzero: aux_values hold per-trait weight positions
  Array<int32_t> aux_values;
  Array<int32_t> eff_pos;          // (neff, ntrait); 0: effect missing for the trait
  Array<int32_t> nlev;             // (neff)
  Array<int32_t> effect_type;      // (neff): 0 cross-classified, 1 covariable
  Array<int32_t> nested_pos;       // (neff, ntrait)
  Array<int32_t> random_type;      // (neff): 1 unless the effect begins a random group
  Array<int32_t> random_count;     // (neff): effects of the group at its first effect
  Array<std::string> random_file;  // (neff), 250 characters
  Array<std::string> aux_file;     // (neff), 250 characters
  Array<std::string> aux_form;     // (neff), 10 characters
  Array<double> R;                 // (ntrait, ntrait)
  Array<double> aux_matrix;        // (ntrait, ntrait)
  Array<double> G;                 // (neff, 70, 70)

  bool operator==(const model_parameters&) const = default;
};

// A caller-owned copy of the model description.
struct model_snapshot : model_parameters {};

// The process-wide model description, and its reset (for tests).
model_parameters& model_state();
void reset_model_state();

// Creates the arrays of `m` for its ntrait and neff with the reader's
// defaults (random_type 1, aux_form "matrix", blank file names, zeros).
void allocate_model(model_parameters& m);

// ---- reader ----
// Reads the model part of the parameter file `name` (else the first program
// argument, else a name read from standard input) into model_state(). The
// file stays open on unit 40; each non-diagonal random group's file is opened
// on unit 50 + its first effect. Every fault prints its message and stops.
void read_parameter_file(std::optional<std::string_view> name = std::nullopt, int32_t echo = 1);
// The next non-comment line of `unit` split into words (count -1 at end of
// file); a record holding a TAB or a carriage return stops the program.
void read_model_line(int unit, std::span<int32_t> values, WordList& words, int32_t& count);
// The number of RANDOM_GROUP lines before the first OPTION line; the unit is rewound.
void count_random_groups(int unit, int32_t& count);
// Stops with advice when the next record of `unit` holds a carriage return or
// a TAB; otherwise rewinds the unit.
void check_tabs_and_cr(int unit);
// The random-type code of a type word (0: none; 13 is the refused add_an_mf).
int32_t random_type_code(std::string_view word);

// ---- report ----
struct ReportSettings {
  bool print_matrices = true;  // off once a report is asked with option 1
};
ReportSettings& report_settings_state();
void reset_report_settings_state();

// Prints the model description and stops when R or a G block is not
// symmetric or not positive definite, or a random type is unknown.
void print_model(std::string_view title, std::optional<int32_t> option = std::nullopt);
// Stops unless every trait has the same weight position.
void check_single_weight();
// The compiler and the build date, two lines.
void print_compiler_info();
// The texts without trailing blanks joined by one blank, one line.
void print_joined_line(std::string_view first, std::string_view second,
                       std::optional<std::string_view> third = std::nullopt);

// ---- snapshot and packed forms ----
void model_state_clear(model_snapshot& snapshot);
void model_state_copy(model_snapshot& snapshot);
// Lengths 4 + 2nt + 3ne + 2nt*ne and 2nt^2; the vectors are written only when
// given and nt, ne >= 1 (they must hold at least the lengths).
void model_state_pack(int32_t* int_length = nullptr, int32_t* real_length = nullptr, std::span<int32_t> ints = {},
                      std::span<double> reals = {});

}  // namespace orvex::model
