// The three evaluators share one stack machine; the guarded one adds range
// checks before each operation and a magnitude check after it. A code that
// cannot be run safely (not compiled "ok", empty, or needing more values or
// stack than it has) gives NaN, or the failure value when guarded.
#include "model/expression_eval.h"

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

bool compiled_ok(std::string_view status) { return runtime::trim_right(status) == kParserOk; }

struct Code {
  const int32_t* ops;
  int32_t count;
  const double* constants;
  size_t constant_count;
  double* stack;
  size_t stack_size;
};

// Runs `c`; false when the code cannot go on (bounds) or, guarded, a check failed.
template <bool kGuarded>
bool run_code(const Code& c, std::span<const double> values, ParserEvalCounters& counters) {
  size_t top = 0;            // entries in use
  size_t next_constant = 0;  // 0-based
  bool ok = true;
  double* st = c.stack;
  for (int32_t pc = 0; pc < c.count; ++pc) {
    const int32_t op = c.ops[pc];
    if (op == kOpConstant || op > kOpVariable0) {
      double v;
      if (op == kOpConstant) {
        if (next_constant >= c.constant_count) { ok = false; break; }
        v = c.constants[next_constant++];
      } else {
        const size_t k = static_cast<size_t>(op - kOpVariable0);
        if (k > values.size()) { ok = false; break; }
        v = values[k - 1];
      }
      if (top >= c.stack_size) { ok = false; break; }
      if constexpr (kGuarded) {
        if (std::fabs(v) > kResultMax) { ok = false; break; }
      }
      st[top++] = v;
      continue;
    }
    if (op >= kOpAdd && op <= kOpPower) {
      if (top < 2) { ok = false; break; }
      const double x = st[top - 1];
      const double y = st[top - 2];
      double r;
      switch (op) {
        case kOpAdd: r = y + x; break;
        case kOpSubtract: r = y - x; break;
        case kOpMultiply: r = y * x; break;
        case kOpDivide:
          if constexpr (kGuarded) {
            if (std::fabs(x) < kDivisorMin) { ok = false; }
          }
          r = y / x;
          break;
        default:
          if constexpr (kGuarded) {
            if (y < 0.0 && x - through_int32(x) != 0.0) ok = false;
            else if (std::log(std::fabs(y + kLogMin)) * x > 65.0) ok = false;
          }
          r = std::pow(y, x);
          break;
      }
      if constexpr (kGuarded) {
        if (!ok || std::fabs(r) > kResultMax) { ok = false; break; }
      }
      st[top - 2] = r;
      --top;
      continue;
    }
    if (op < kOpNegate || top < 1) { ok = false; break; }
    const double x = st[top - 1];
    double r;
    switch (op) {
      case kOpNegate: r = -x; break;
      case 8: r = std::sin(x); break;
      case 9: r = std::cos(x); break;
      case 10:
        if constexpr (kGuarded) {
          const double a = std::fabs(x);
          if ((a > kTanLow1 && a < kTanHigh1) || (a > kTanLow2 && a < kTanHigh2)) ok = false;
        }
        r = std::tan(x);
        break;
      case 11:
        if constexpr (kGuarded) {
          if (std::fabs(x) > 1.0) ok = false;
        }
        r = std::asin(x);
        break;
      case 12:
        if constexpr (kGuarded) {
          if (std::fabs(x) > 1.0) ok = false;
        }
        r = std::acos(x);
        break;
      case 13:
        if constexpr (kGuarded) {
          if (std::fabs(x) > 1e10) ok = false;
        }
        r = std::atan(x);
        break;
      case 14:
        if constexpr (kGuarded) {
          if (x > 60.0) ok = false;
        }
        r = std::sinh(x);
        break;
      case 15:
        if constexpr (kGuarded) {
          if (x > 60.0) ok = false;
        }
        r = std::cosh(x);
        break;
      case 16: r = std::tanh(x); break;
      // Degrees: the argument becomes (x*pi)/180.
      case 17: r = std::sin((x * kPi) / 180.0); break;
      case 18: r = std::cos((x * kPi) / 180.0); break;
      case 19: r = std::tan((x * kPi) / 180.0); break;
      case 20:
        if constexpr (kGuarded) {
          if (!(x > kLogMin)) ok = false;
        }
        r = std::log(x);
        break;
      case 21:
        if constexpr (kGuarded) {
          if (!(x > kLogMin)) ok = false;
        }
        r = std::log10(x);
        break;
      case 22: r = through_int32(x >= 0.0 ? x + 0.5 : x - 0.5); break;
      case 23: r = std::round(x); break;
      case 24: r = std::trunc(x); break;
      case 25:
        if constexpr (kGuarded) {
          if (x > 55.0) ok = false;
        }
        r = std::exp(x);
        break;
      case 26:
        if constexpr (kGuarded) {
          if (x < 0.0) ok = false;
        }
        r = std::sqrt(x);
        break;
      case 27: r = std::fabs(x); break;
      case 28: r = through_int32(std::floor(x)); break;
      default: ok = false; r = 0.0; break;
    }
    if constexpr (kGuarded) {
      if (ok && std::fabs(r) > kResultMax) ok = false;
    }
    if (!ok) break;
    st[top - 1] = r;
  }
  counters.top = static_cast<int32_t>(top);
  counters.next_constant = static_cast<int32_t>(next_constant + 1);
  return ok;
}

template <bool kGuarded>
double evaluate(std::string_view status, const std::optional<std::vector<int32_t>>& code, int32_t code_count,
                const std::vector<double>& constants, std::vector<double>& stack, std::span<const double> values,
                ParserEvalCounters& counters) {
  const double failure = kGuarded ? kParserGuardFailure : std::numeric_limits<double>::quiet_NaN();
  counters = ParserEvalCounters{};
  if (!compiled_ok(status) || !code || code_count < 1 || static_cast<size_t>(code_count) > code->size() ||
      stack.empty())
    return failure;
  const Code c{code->data(), code_count, constants.data(), constants.size(), stack.data(), stack.size()};
  if (!run_code<kGuarded>(c, values, counters)) return failure;
  return stack[0];
}

const std::vector<double>& module_list(const std::optional<std::vector<double>>& v) {
  static const std::vector<double> empty;
  return v ? *v : empty;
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
  record.value_stack = module_list(s.value_stack);
  record.constants = module_list(s.constants);
  record.status = s.status;
}

double parser_evaluate(std::span<const double> values) {
  ExpressionState& s = expression_state();
  static std::vector<double> no_stack;
  return evaluate<false>(s.status, s.code, s.code_count, module_list(s.constants),
                         s.value_stack ? *s.value_stack : no_stack, values, s.plain);
}

double parser_evaluate_guarded(std::span<const double> values) {
  ExpressionState& s = expression_state();
  static std::vector<double> no_stack;
  return evaluate<true>(s.status, s.code, s.code_count, module_list(s.constants),
                        s.value_stack ? *s.value_stack : no_stack, values, s.guarded);
}

double parser_evaluate_stored(std::span<const double> values, parser_function& record) {
  return evaluate<false>(record.status, record.code, record.code_count, record.constants, record.value_stack, values,
                         expression_state().stored);
}

}  // namespace orvex::model
