// The three evaluators share one stack machine; the guarded one adds range
// checks before each operation and a magnitude check after it. A code that
// cannot be run safely (not compiled "ok", empty, or needing more values or
// stack than it has) gives NaN, or the failure value when guarded.
#include "model/expression_eval.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "runtime/stop.h"
#include "runtime/text.h"

namespace orvex::model {

namespace {

constexpr double kPi = 3.141592653589793;
const double kDivisorMin = static_cast<double>(1e-30f);
const double kLogMin = static_cast<double>(1e-15f);
const double kTanLow1 = static_cast<double>(1.570622f);
const double kTanHigh1 = static_cast<double>(1.570971f);
const double kTanLow2 = static_cast<double>(4.712215f);
const double kTanHigh2 = static_cast<double>(4.712564f);
constexpr double kResultMax = 1e60;

// Conversion to a 32-bit integer as the processor does it: out of range
// (and not-a-number) gives -2147483648.
double through_int32(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return -2147483648.0;
  return static_cast<double>(static_cast<int32_t>(v));
}

// The status is blank-padded, so "ok" and a blank (or the end) is "ok" alone.
bool compiled_ok(std::string_view status) {
  return status.substr(0, 2) == kParserOk && (status.size() == 2 || status[2] == ' ');
}

struct Code {
  const int32_t* ops;
  int32_t count;
  const double* constants;
  size_t constant_count;
  double* stack;
  size_t stack_size;
};

// True when `c` can run without leaving its arrays with `value_count` values:
// every opcode is known, finds its operands on the stack, and every push finds
// a constant and a free stack entry. The module checks its code once when it
// is compiled; `max_variable` receives the highest variable number used.
bool code_fits(const Code& c, int32_t& max_variable) {
  size_t depth = 0;
  size_t constants = 0;
  max_variable = 0;
  for (int32_t pc = 0; pc < c.count; ++pc) {
    const int32_t op = c.ops[pc];
    if (op == kOpConstant || op > kOpVariable0) {
      if (op == kOpConstant && ++constants > c.constant_count) return false;
      if (op > kOpVariable0) max_variable = std::max(max_variable, op - kOpVariable0);
      if (++depth > c.stack_size) return false;
    } else if (op >= kOpAdd && op <= kOpPower) {
      if (depth < 2) return false;
      --depth;
    } else if (op < kOpNegate || depth < 1) {
      return false;
    }
  }
  return depth >= 1;
}

// Runs `c`; false when the code cannot go on (bounds, checked only when
// kChecked: a code that code_fits has passed needs none) or, guarded, a
// check failed. One dispatch per opcode; the top entry is kept in `tos` and the
// entries below it in the stack, which receives `tos` at the end.
template <bool kGuarded, bool kChecked>
bool run_code(const Code& c, std::span<const double> values, ParserEvalCounters& counters) {
  size_t top = 0;            // entries in use
  size_t next_constant = 0;  // 0-based
  bool ok = false;
  double* const st = c.stack;
  const size_t stack_size = c.stack_size;
  const size_t value_count = values.size();
  double tos = 0.0;
  double v = 0.0;  // the value a push brings
  double y = 0.0;  // the entry below the top for a two-operand opcode
  // Threaded dispatch: every handler jumps to the next opcode's handler itself,
  // which the branch predictor follows better than one shared switch.
  static const void* const kHandlers[] = {
      &&bad,   &&constant, &&negate, &&add,     &&subtract, &&multiply, &&divide, &&power,  &&f_sin,   &&f_cos,
      &&f_tan, &&f_asin,   &&f_acos, &&f_atan,  &&f_sinh,   &&f_cosh,   &&f_tanh, &&f_sind, &&f_cosd,  &&f_tand,
      &&f_log, &&f_log10,  &&f_nint, &&f_anint, &&f_aint,   &&f_exp,    &&f_sqrt, &&f_abs,  &&f_floor, &&variable};
  const int32_t* const ops = c.ops;
  const int32_t count = c.count;
  int32_t pc = -1;
  int32_t op = 0;
  double x = 0.0;
#define ORVEX_NEXT                                                                    \
  do {                                                                                \
    if (++pc >= count) goto finished;                                                 \
    op = ops[pc];                                                                     \
    x = tos;                                                                          \
    goto* kHandlers[std::min<uint32_t>(static_cast<uint32_t>(op), kOpVariable0 + 1)]; \
  } while (0)
#define ORVEX_UNARY(expr)               \
  do {                                  \
    if (kChecked && top < 1) goto done; \
    tos = (expr);                       \
    goto checked;                       \
  } while (0)
#define ORVEX_BINARY(expr)              \
  do {                                  \
    if (kChecked && top < 2) goto done; \
    y = st[top - 2];                    \
    tos = (expr);                       \
    --top;                              \
    goto checked;                       \
  } while (0)
  ORVEX_NEXT;
constant:
  if (kChecked && next_constant >= c.constant_count) goto done;
  v = c.constants[next_constant++];
  goto push;
variable:
  if (kChecked && (op <= kOpVariable0 || static_cast<size_t>(op - kOpVariable0) > value_count)) goto done;
  v = values[static_cast<size_t>(op - kOpVariable0) - 1];
  goto push;
push:
  if (kChecked && top >= stack_size) goto done;
  if (kGuarded && std::fabs(v) > kResultMax) goto done;
  if (top > 0) st[top - 1] = tos;
  tos = v;
  ++top;
  ORVEX_NEXT;
add:
  ORVEX_BINARY(y + x);
subtract:
  ORVEX_BINARY(y - x);
multiply:
  ORVEX_BINARY(y * x);
divide:
  if (kGuarded && std::fabs(x) < kDivisorMin) goto done;
  ORVEX_BINARY(y / x);
power:
  if (kChecked && top < 2) goto done;
  y = st[top - 2];
  if (kGuarded && y < 0.0 && x - through_int32(x) != 0.0) goto done;
  if (kGuarded && std::log(std::fabs(y + kLogMin)) * x > 65.0) goto done;
  ORVEX_BINARY(std::pow(y, x));
negate:
  ORVEX_UNARY(-x);
f_sin:
  ORVEX_UNARY(std::sin(x));
f_cos:
  ORVEX_UNARY(std::cos(x));
f_tan:
  if (kGuarded && ((std::fabs(x) > kTanLow1 && std::fabs(x) < kTanHigh1) ||
                   (std::fabs(x) > kTanLow2 && std::fabs(x) < kTanHigh2)))
    goto done;
  ORVEX_UNARY(std::tan(x));
f_asin:
  if (kGuarded && std::fabs(x) > 1.0) goto done;
  ORVEX_UNARY(std::asin(x));
f_acos:
  if (kGuarded && std::fabs(x) > 1.0) goto done;
  ORVEX_UNARY(std::acos(x));
f_atan:
  if (kGuarded && std::fabs(x) > 1e10) goto done;
  ORVEX_UNARY(std::atan(x));
f_sinh:
  if (kGuarded && x > 60.0) goto done;
  ORVEX_UNARY(std::sinh(x));
f_cosh:
  if (kGuarded && x > 60.0) goto done;
  ORVEX_UNARY(std::cosh(x));
f_tanh:
  ORVEX_UNARY(std::tanh(x));
// Degrees: the argument becomes (x*pi)/180.
f_sind:
  ORVEX_UNARY(std::sin((x * kPi) / 180.0));
f_cosd:
  ORVEX_UNARY(std::cos((x * kPi) / 180.0));
f_tand:
  ORVEX_UNARY(std::tan((x * kPi) / 180.0));
f_log:
  if (kGuarded && !(x > kLogMin)) goto done;
  ORVEX_UNARY(std::log(x));
f_log10:
  if (kGuarded && !(x > kLogMin)) goto done;
  ORVEX_UNARY(std::log10(x));
f_nint:
  ORVEX_UNARY(through_int32(x >= 0.0 ? x + 0.5 : x - 0.5));
f_anint:
  ORVEX_UNARY(std::round(x));
f_aint:
  ORVEX_UNARY(std::trunc(x));
f_exp:
  if (kGuarded && x > 55.0) goto done;
  ORVEX_UNARY(std::exp(x));
f_sqrt:
  if (kGuarded && x < 0.0) goto done;
  ORVEX_UNARY(std::sqrt(x));
f_abs:
  ORVEX_UNARY(std::fabs(x));
f_floor:
  ORVEX_UNARY(through_int32(std::floor(x)));
checked:
  if (kGuarded && std::fabs(tos) > kResultMax) goto done;
  ORVEX_NEXT;
bad:
  goto done;
#undef ORVEX_NEXT
#undef ORVEX_UNARY
#undef ORVEX_BINARY
finished:
  ok = true;
done:
  if (top > 0) st[top - 1] = tos;
  counters.top = static_cast<int32_t>(top);
  counters.next_constant = static_cast<int32_t>(next_constant + 1);
  return ok;
}

// `check` (the module's cached check of its code, null for a record): with a
// code known to fit, only the values vector is checked here and the run goes
// without bounds checks.
template <bool kGuarded>
double evaluate(std::string_view status, const std::optional<std::vector<int32_t>>& code, int32_t code_count,
                std::span<const double> constants, std::span<double> stack, std::span<const double> values,
                ParserEvalCounters& counters, ParserCodeCheck* check) {
  const double failure = kGuarded ? kParserGuardFailure : std::numeric_limits<double>::quiet_NaN();
  counters = ParserEvalCounters{};
  if (!compiled_ok(status) || !code || code_count < 1 || static_cast<size_t>(code_count) > code->size() ||
      stack.empty())
    return failure;
  const Code c{code->data(), code_count, constants.data(), constants.size(), stack.data(), stack.size()};
  if (check) {
    if (check->state == ParserCodeCheck::unknown)
      check->state = code_fits(c, check->max_variable) ? ParserCodeCheck::fits : ParserCodeCheck::fails;
    if (check->state == ParserCodeCheck::fails || values.size() < static_cast<size_t>(check->max_variable))
      return failure;
    if (!run_code<kGuarded, false>(c, values, counters)) return failure;
  } else if (!run_code<kGuarded, true>(c, values, counters)) {
    return failure;
  }
  return stack[0];
}

template <class T>
std::span<T> held(std::optional<std::vector<double>>& v) {
  return v ? std::span<T>(*v) : std::span<T>();
}

}  // namespace

void parser_store_function(parser_function& record, std::string_view text) {
  if (record.variable_names || record.code) runtime::fatal_stop(kParserRecordFilled);
  const ExpressionState& s = expression_state();
  record.text = runtime::fixed_length(text, kParserTextLength);
  if (s.variable_names) record.variable_names = *s.variable_names;
  if (s.code) {
    record.code = *s.code;
    record.code_count = s.code_count;
  } else {
    record.code_count = 0;
  }
  record.value_stack = s.value_stack ? *s.value_stack : std::vector<double>{};
  record.constants = s.constants ? *s.constants : std::vector<double>{};
  record.status = s.status;
}

double parser_evaluate(std::span<const double> values) {
  ExpressionState& s = expression_state();
  return evaluate<false>(s.status, s.code, s.code_count, held<const double>(s.constants),
                         held<double>(s.value_stack), values, s.plain, &s.code_check);
}

double parser_evaluate_guarded(std::span<const double> values) {
  ExpressionState& s = expression_state();
  return evaluate<true>(s.status, s.code, s.code_count, held<const double>(s.constants),
                        held<double>(s.value_stack), values, s.guarded, &s.code_check);
}

double parser_evaluate_stored(std::span<const double> values, parser_function& record) {
  return evaluate<false>(record.status, record.code, record.code_count, record.constants, record.value_stack,
                         values, expression_state().stored, nullptr);
}

}  // namespace orvex::model
