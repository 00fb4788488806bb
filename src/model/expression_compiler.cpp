// Tokenizer and recursive-descent grammar of the expression compiler. The
// grammar runs on an explicit task stack instead of nested calls, so that the
// nesting depth of a formula never reaches the machine stack.
#include "model/expression_compiler.h"

#include <algorithm>

#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"

namespace orvex::model {

namespace {

// Lower case only: an upper-case letter matches no starter set and becomes a one-character token
// of its own. Later characters of an identifier may be anything but an operator or a blank.
constexpr std::string_view kIdentifierStarters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kNumberStarters = ".0123456789";
constexpr std::string_view kOperatorChars = "+-*/^()";

// The 21 function names in opcode order (sin = 8 ... floor = 28).
constexpr std::string_view kFunctionNames[] = {"sin",  "cos",   "tan",  "asin", "acos", "atan", "sinh",
                                               "cosh", "tanh",  "sind", "cosd", "tand", "log",  "log10",
                                               "nint", "anint", "aint", "exp",  "sqrt", "abs",  "floor"};

bool is_in(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// Cuts or pads to 36 characters. The latest call wins, so with several errors in one formula the
// status names the last one found.
void set_status(std::string_view text) {
  expression_state().status = runtime::fixed_length(text, kParserStatusLength);
}

// Tokens of positions 1..L of `text`; counts the "(" and ")" tokens.
std::vector<std::string> tokenize(std::string_view text, int64_t& opens, int64_t& closes) {
  std::vector<std::string> tokens;
  const size_t n = text.size();
  size_t i = 0;
  // Each pass takes one token from i up to j. "2.5e-3*x" gives "2.5e-3", "*" and "x", because the
  // "-" follows an "e". A blank between tokens becomes an empty token after trimming.
  while (i < n) {
    const char c = text[i];
    size_t j = i + 1;
    if (is_in(kIdentifierStarters, c)) {
      while (j < n && !is_in(kOperatorChars, text[j]) && text[j] != ' ') ++j;
    } else if (is_in(kNumberStarters, c)) {
      // The character right after an "e" or "d" always belongs to the number.
      while (j < n &&
             ((!is_in(kOperatorChars, text[j]) && text[j] != ' ') || text[j - 1] == 'e' || text[j - 1] == 'd'))
        ++j;
    } else {
      if (c == '(') ++opens;
      if (c == ')') ++closes;
    }
    // A token is cut at 500 characters, but the scan resumes at j, so the cut-off rest is dropped
    // rather than read as another token.
    std::string_view token = text.substr(i, std::min(j - i, kParserTokenLength));
    tokens.emplace_back(runtime::trim_right(token));
    i = j;
  }
  return tokens;
}

// The token under the cursor; past the last token a blank token.
std::string_view current_token() {
  const ExpressionState& s = expression_state();
  if (s.cursor >= 1 && s.cursor <= s.token_count) return (*s.tokens)[static_cast<size_t>(s.cursor - 1)];
  return {};
}

// After an operator, a function name or "(": always.
void move_always() { ++expression_state().cursor; }

// After an operand or a closing ")": only when a further token exists.
void move_if_possible() {
  // At the end the cursor rests on the last token, while move_always may step past it. That
  // difference makes "a+" reach a blank token and fail as a missing operand, while "a" simply
  // ends.
  ExpressionState& s = expression_state();
  if (s.cursor < s.token_count) ++s.cursor;
}

void emit(int32_t opcode) {
  ExpressionState& s = expression_state();
  std::vector<int32_t>& code = *s.code;
  // Every token adds at most one opcode, so the code never fills up.
  if (static_cast<size_t>(s.code_count) <= code.size() && s.code_count >= 1)
    code[static_cast<size_t>(s.code_count - 1)] = opcode;
  // During a parse code_count is the next free 1-based position, not yet the number of opcodes.
  ++s.code_count;
}

void push_operator(std::optional<std::vector<char>>& stack, int32_t& top, char op) {
  // `top` is the 1-based next free slot, so an empty stack has top 1 and the entry goes to index
  // top - 1.
  std::vector<char>& v = *stack;
  if (static_cast<size_t>(top) <= v.size()) v[static_cast<size_t>(top - 1)] = op;
  ++top;
}

char pop_operator(std::optional<std::vector<char>>& stack, int32_t& top) {
  --top;
  const std::vector<char>& v = *stack;
  return top >= 1 && static_cast<size_t>(top) <= v.size() ? v[static_cast<size_t>(top - 1)] : ' ';
}

// The whole token must match, so "log10" is never taken for "log". The table position gives the
// opcode: "log" is entry 12, hence 8 + 12 = 20, which is kOpLog. Reordering the table would change
// the meaning of compiled code. 0 means no function.
int32_t function_opcode(std::string_view token) {
  for (size_t k = 0; k < std::size(kFunctionNames); ++k)
    if (token == kFunctionNames[k]) return kOpSin + static_cast<int32_t>(k);
  return 0;
}

// A token that list-directed input would read as something other than one
// value (a null value, a slash, a repeat count) is no number.
bool may_read_as_number(std::string_view token) {
  for (char c : token)
    if (c == ',' || c == '/' || c == '*' || c == ';' || c == ' ' || c == '\'' || c == '"') return false;
  return true;
}

bool name_matches(std::string_view name, std::string_view token, bool fold_case) {
  // Stored names are blank-padded to 20 characters while tokens carry no trailing blanks, so the
  // padding must go before comparing.
  std::string_view n = runtime::trim_right(name);
  if (!fold_case) return n == token;
  return n.size() == token.size() && runtime::to_lower(n) == runtime::to_lower(token);
}

// The grammar's steps; each parse level is a sequence of them.
enum class Step : uint8_t {
  expression,
  add_loop,
  emit_add,
  term_loop,
  emit_mul,
  signed_factor,
  power,
  power_tail,
  function,
  primary,
  close_group,
  emit,
};

struct Task {
  Step step;
  int32_t opcode = 0;  // for Step::emit
};

// Tasks run last in, first out, so each step pushes its successors in reverse order. An error does
// not stop the loop; parsing goes on and the status keeps the failure. With variables a and b,
// "a+2*b" emits 29, 1, 30, 5, 3: a, constant, b, multiply, add.
void run(std::vector<Task> tasks) {
  ExpressionState& s = expression_state();
  while (!tasks.empty()) {
    // Copied before the pop, since the pushes below may overwrite or move the stack's storage.
    const Task task = tasks.back();
    tasks.pop_back();
    const std::string_view t = current_token();
    switch (task.step) {
      case Step::expression:
        tasks.push_back({Step::add_loop});
        tasks.push_back({Step::term_loop});
        tasks.push_back({Step::signed_factor});
        break;
      case Step::add_loop:
        if (t == "+" || t == "-") {
          // The operator waits here until its right-hand term has been emitted. emit_add runs
          // before the next add_loop, so a-b-c becomes a b - c - and groups from the left.
          push_operator(s.add_stack, s.add_top, t[0]);
          move_always();
          tasks.push_back({Step::add_loop});
          tasks.push_back({Step::emit_add});
          tasks.push_back({Step::term_loop});
          tasks.push_back({Step::signed_factor});
        }
        break;
      case Step::emit_add:
        emit(pop_operator(s.add_stack, s.add_top) == '+' ? kOpAdd : kOpSubtract);
        break;
      case Step::term_loop:
        if (t == "*" || t == "/") {
          push_operator(s.mul_stack, s.mul_top, t[0]);
          move_always();
          tasks.push_back({Step::term_loop});
          tasks.push_back({Step::emit_mul});
          tasks.push_back({Step::signed_factor});
        }
        break;
      case Step::emit_mul:
        emit(pop_operator(s.mul_stack, s.mul_top) == '*' ? kOpMultiply : kOpDivide);
        break;
      case Step::signed_factor:
        if (t == "-") {
          move_always();
          // Pushed beneath the power step, so the negation comes after it: -a^b is -(a^b). Only
          // one sign is taken per factor; a second one reaches the operand step and gives error4.
          tasks.push_back({Step::emit, kOpNegate});
        } else if (t == "+") {
          move_always();
        }
        tasks.push_back({Step::power});
        break;
      case Step::power:
        tasks.push_back({Step::power_tail});
        tasks.push_back({Step::function});
        break;
      // The exponent starts at the function step and takes no sign of its own: 2^-3 gives error4,
      // 2^(-3) compiles.
      case Step::power_tail:
        if (t == "^") {
          move_always();
          tasks.push_back({Step::emit, kOpPower});
          tasks.push_back({Step::function});
        }
        break;
      case Step::function:
        if (int32_t op = function_opcode(t); op != 0) {
          move_always();
          // Emitted once the primary is done, and inside the power step, so sin(x)^2 squares the
          // sine.
          tasks.push_back({Step::emit, op});
        }
        tasks.push_back({Step::primary});
        break;
      case Step::primary:
        if (t == "(") {
          move_always();
          tasks.push_back({Step::close_group});
          tasks.push_back({Step::expression});
        } else {
          parser_parse_operand();
        }
        break;
      case Step::close_group:
        if (t != ")") {
          set_status(kParserError2);
        } else {
          move_if_possible();
          // Reads the token afresh because t still shows the ")" from before the move. "(a)(b)"
          // ends here with error3.
          if (current_token() == "(") set_status(kParserError3);
        }
        break;
      case Step::emit:
        emit(task.opcode);
        break;
    }
  }
}

}  // namespace

ExpressionState& expression_state() {
  static ExpressionState state;
  return state;
}

void reset_expression_state() { expression_state() = ExpressionState{}; }

std::string_view parser_status() { return runtime::trim_right(expression_state().status); }

void parser_parse_expression() { run({{Step::expression}}); }
// The list is a stack: signed_factor, written last, runs first.
void parser_parse_term() { run({{Step::term_loop}, {Step::signed_factor}}); }
void parser_parse_signed_factor() { run({{Step::signed_factor}}); }
void parser_parse_power() { run({{Step::power}}); }
void parser_parse_function() { run({{Step::function}}); }
void parser_parse_primary() { run({{Step::primary}}); }

void parser_parse_operand() {
  ExpressionState& s = expression_state();
  const std::string_view t = current_token();
  // A blank token occurs in every text: a missing operand at the end lands here too.
  if (kOperatorChars.find(t) != std::string_view::npos) {
    // Nothing is emitted and the cursor stays put, so the enclosing steps see the same token
    // again.
    set_status(kParserError4);
    return;
  }
  // Names are tried before numbers, so a variable whose name looks like a number hides that
  // constant. Among duplicate names the first wins.
  if (s.options.match_names && s.variable_names) {
    const std::vector<std::string>& names = *s.variable_names;
    for (size_t k = 0; k < names.size(); ++k) {
      if (name_matches(names[k], t, s.options.fold_case)) {
        // Variable numbers start at 1, so the first is opcode 29 and stays clear of kOpFloor,
        // which is 28.
        emit(kOpVariable0 + static_cast<int32_t>(k + 1));
        move_if_possible();
        return;
      }
    }
  }
  double value = 0.0;
  if (may_read_as_number(t) && runtime::list_read_str(t, value) == runtime::kIostatOk) {
    std::vector<double>& constants = *s.constants;
    if (s.constant_cursor >= 1 && static_cast<size_t>(s.constant_cursor) <= constants.size())
      constants[static_cast<size_t>(s.constant_cursor - 1)] = value;
    // The opcode carries no index. The evaluator takes constants in the order they were stored, so
    // both orders must stay the same.
    emit(kOpConstant);
    move_if_possible();
    ++s.constant_cursor;
    return;
  }
  // The prefix fills 20 of the 36 status characters, so at most 16 characters of the token remain
  // visible.
  set_status(std::string(kParserNotFound) + std::string(t));
}

void parser_compile(std::string_view text, const std::vector<std::string>* names, ParserCompileOptions options) {
  ExpressionState& s = expression_state();
  // A failed compile also leaves tokens held, so parser_release is needed before the next compile
  // even after an error.
  if (s.tokens || s.variable_names || s.code) runtime::fatal_stop(kParserAlreadyCompiled);
  set_status(kParserOk);
  // Drops the cached bounds verdict of the previous code; the evaluators skip their bounds checks
  // on the strength of it.
  s.code_check = {};
  s.options = options;
  s.variable_count = names ? static_cast<int32_t>(names->size()) : 0;
  if (names) {
    std::vector<std::string> copy;
    copy.reserve(names->size());
    for (const std::string& n : *names) copy.push_back(runtime::fixed_length(n, kParserNameLength));
    s.variable_names = std::move(copy);
  }
  int64_t opens = 0;
  int64_t closes = 0;
  s.tokens = tokenize(runtime::trim_right(text), opens, closes);
  s.token_count = static_cast<int32_t>(s.tokens->size());
  s.code_count = 0;
  // Only the totals are compared, so ")a(" passes here and fails in the grammar. Returning now
  // leaves the code absent, which the evaluators answer with their failure value.
  if (opens != closes) {
    set_status(kParserError1);
    return;
  }
  const size_t n = s.tokens->size();
  s.cursor = 1;
  s.code_count = 1;  // next free code position while parsing
  s.constant_cursor = 1;
  s.mul_top = 1;
  s.add_top = 1;
  // Sized to the token count: every operator token is pushed at most once.
  s.mul_stack = std::vector<char>(n + 1, ' ');
  s.add_stack = std::vector<char>(n + 1, ' ');
  s.constants = std::vector<double>(n, 0.0);
  // Each value pushed in evaluation comes from one operand token, so n entries are enough. Empty
  // text gives n = 0 and ends with error4.
  s.value_stack = std::vector<double>(n, 0.0);
  s.code = std::vector<int32_t>(n, 0);
  parser_parse_expression();
  // Turns the next free position into the number of opcodes: five emits move it from 1 to 6,
  // leaving 5.
  s.code_count -= 1;
}

void parser_create_function(std::string_view text, const std::vector<std::string>& names) {
  parser_compile(text, &names, {});
}

void parser_create_function(std::string_view text) { parser_compile(text, nullptr, {}); }

// Resetting names, tokens and code is what lets parser_compile run again. The status then reads
// "ok" with nothing held; evaluation still fails because the code is absent.
void parser_release() {
  ExpressionState& s = expression_state();
  s.variable_names.reset();
  s.tokens.reset();
  s.code.reset();
  s.constants.reset();
  s.value_stack.reset();
  s.mul_stack.reset();
  s.add_stack.reset();
  s.code_check = {};
  set_status(kParserOk);
}

}  // namespace orvex::model
