// Compiler of arithmetic formulas over named variables into a postfix code,
// and the module state that holds the one current compiled expression.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::model {

inline constexpr size_t kParserStatusLength = 36;
inline constexpr size_t kParserNameLength = 20;
inline constexpr size_t kParserTokenLength = 500;
inline constexpr size_t kParserTextLength = 500;

// Status texts of a compile (blank-padded to 36 characters in the status).
inline constexpr std::string_view kParserOk = "ok";
inline constexpr std::string_view kParserError1 = "error1";  // "(" and ")" counts differ
inline constexpr std::string_view kParserError2 = "error2";  // group not closed by ")"
inline constexpr std::string_view kParserError3 = "error3";  // "(" right after a closing ")"
inline constexpr std::string_view kParserError4 = "error4";  // operator or blank where an operand belongs
inline constexpr std::string_view kParserNotFound = "Variable not found: ";
// Fatal stops of the module (compile while an expression is held, store into a filled record).
inline constexpr std::string_view kParserAlreadyCompiled =
    "parser_create_function: an expression is already allocated; call parser_release first";
inline constexpr std::string_view kParserRecordFilled =
    "parser_store_function: the record already holds an allocated expression";

// Opcodes of the postfix code.
enum ParserOpcode : int32_t {
  kOpConstant = 1,
  kOpNegate = 2,
  kOpAdd = 3,
  kOpSubtract = 4,
  kOpMultiply = 5,
  kOpDivide = 6,
  kOpPower = 7,
  kOpSin = 8,   // 8..19: sin cos tan asin acos atan sinh cosh tanh sind cosd tand
  kOpLog = 20,  // 20..28: log log10 nint anint aint exp sqrt abs floor
  kOpFloor = 28,
  kOpVariable0 = 28,  // variable k is kOpVariable0 + k
};

// How the text-checking entry points compile: names compared without regard
// to case, and no name matching at all for the syntax-failure marker.
struct ParserCompileOptions {
  bool fold_case = false;
  bool match_names = true;
};

// Counters of one evaluator.
struct ParserEvalCounters {
  int32_t top = 0;            // value-stack top (0 when empty)
  int32_t next_constant = 1;  // next constant, 1-based
};

// Whether the current code can run without bounds checks (found at its first
// evaluation, forgotten by a compile or release).
struct ParserCodeCheck {
  enum State : int8_t { unknown, fits, fails } state = unknown;
  int32_t max_variable = 0;  // highest variable number the code uses
};

// The current expression of the module (one per process).
struct ExpressionState {
  std::string status = std::string(kParserOk) + std::string(kParserStatusLength - kParserOk.size(), ' ');
  int32_t variable_count = 0;
  std::optional<std::vector<std::string>> variable_names;  // 20 characters each; absent without names
  int32_t token_count = 0;
  std::optional<std::vector<std::string>> tokens;  // without trailing blanks, at most 500 characters
  std::optional<std::vector<int32_t>> code;        // sized to the token count
  int32_t code_count = 0;
  std::optional<std::vector<double>> constants;    // sized to the token count
  std::optional<std::vector<double>> value_stack;  // sized to the token count
  std::optional<std::vector<char>> mul_stack;      // pending "*" and "/"
  std::optional<std::vector<char>> add_stack;      // pending "+" and "-"
  // Parser positions (1-based, as the code describes them).
  int32_t cursor = 1;
  int32_t constant_cursor = 1;
  int32_t mul_top = 1;
  int32_t add_top = 1;
  ParserCompileOptions options;
  ParserEvalCounters plain, guarded, stored;  // counters of the three evaluators
  ParserCodeCheck code_check;
};

ExpressionState& expression_state();
// Back to the program-start state (for tests): nothing held, status "ok".
void reset_expression_state();

// Compiles `text` (trailing blanks ignored, not changed) over the variables
// `names` into the current expression; the outcome is the module's status.
// Stops the program when an expression is already held.
void parser_create_function(std::string_view text, const std::vector<std::string>& names);
// The same without variables: every identifier must read as a number.
void parser_create_function(std::string_view text);
// Frees the current expression and sets the status to "ok".
void parser_release();
// The module's status without trailing blanks.
std::string_view parser_status();

// The compile behind both forms above and the text-checking entry points;
// `names` null is the form without names.
void parser_compile(std::string_view text, const std::vector<std::string>* names, ParserCompileOptions options);

// Parse levels on the module state (from the current token on).
void parser_parse_expression();
void parser_parse_term();
void parser_parse_signed_factor();
void parser_parse_power();
void parser_parse_function();
void parser_parse_primary();
void parser_parse_operand();

}  // namespace orvex::model
