// Evaluation of compiled expressions: on the module's current expression,
// with range guards, or on a compiled expression kept in a record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/expression_compiler.h"

namespace orvex::model {

// A compiled expression kept by its caller; it outlives parser_release.
struct parser_function {
  std::string text;                                        // 500 characters, blank-padded
  std::optional<std::vector<std::string>> variable_names;  // 20 characters each
  std::optional<std::vector<int32_t>> code;
  int32_t code_count = 0;
  std::vector<double> value_stack;  // the record's own work area
  std::vector<double> constants;
  std::string status = std::string(kParserStatusLength, ' ');
};

// What parser_evaluate_guarded returns when a check fails: the single-precision
// number nearest -7.093987e-35, widened.
inline const double kParserGuardFailure = static_cast<double>(-7.093987e-35f);

// Copies the current expression into `record` (text cut or padded to 500
// characters). Stops the program when the record already holds names or code.
void parser_store_function(parser_function& record, std::string_view text);

// Runs the current expression on `values` (variable k is values[k-1]). NaN for
// a code that did not compile "ok", an empty code, or too few values.
double parser_evaluate(std::span<const double> values);
// The same with range checks; kParserGuardFailure at the first failed check
// and for a code that cannot be run.
double parser_evaluate_guarded(std::span<const double> values);
// Runs the record's code on the record's own work area; NaN as parser_evaluate.
double parser_evaluate_stored(std::span<const double> values, parser_function& record);

}  // namespace orvex::model
