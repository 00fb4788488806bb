// Full entry points of the expression module: the formula text is checked,
// its notation normalised (brackets, "**" and "^", "ln", "pi", decimal commas,
// case, blanks), and then compiled. The text is a blank-padded field whose
// length is the string's size: it is changed in place, and what a replacement
// pushes past its end is lost.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/expression_eval.h"

namespace orvex::model {

// The text a failed syntax rule writes over the whole field (cut to a shorter field).
inline constexpr std::string_view kParserSyntaxMarker = "erro";

// Checks, normalises and compiles `text` over `names`; `status` receives the
// compile's status (36 characters), `record` (optional) a copy of the result.
// The module keeps the compiled expression: call parser_release afterwards.
void parser_compile_expression(std::string& text, const std::vector<std::string>& names, std::string& status,
                               parser_function* record = nullptr);
// The same, storing into `record` (optional) and releasing the module at once.
void parser_compile_to_record(std::string& text, const std::vector<std::string>& names,
                              parser_function* record = nullptr);

// Lowers the letters and writes the marker over the text when a syntax rule fails.
void parser_check_syntax(std::string& text);
// Brackets to parentheses, "^" to "**", whole-word "ln" to "log" and "pi" to
// "3.14159", decimal commas to points.
void parser_normalise_text(std::string& text);
// Removes every blank, leaving the text left-adjusted.
void parser_remove_blanks(std::string& text);

}  // namespace orvex::model
