// Expression module: compiler statuses and codes, the three evaluators with
// their guards, stored records, text checks and normalisation, and 1,000
// random formulas against values computed with Python's math module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "model/expression_compiler.h"
#include "model/expression_eval.h"
#include "model/expression_text.h"
#include "runtime/format.h"
#include "runtime/text.h"

namespace orvex::model {
namespace {

using Names = std::vector<std::string>;

// The compiler keeps its formula in one shared state, and compiling while it is held stops the
// program. Resetting on both sides means that a test that leaves early or ends without a release
// cannot pass its formula on to the next one.
class ExpressionTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_expression_state(); }
  void TearDown() override { reset_expression_state(); }
};

// Copies just the first code_count opcodes, and gives an empty list when no code is held, as after
// "error1".
std::vector<int32_t> current_code() {
  const ExpressionState& s = expression_state();
  if (!s.code) return {};
  return std::vector<int32_t>(s.code->begin(), s.code->begin() + s.code_count);
}

// Takes one constant for each kOpConstant in the code, using the size of the result as the index
// of the next. Constants the code does not refer to are therefore left out.
std::vector<double> current_constants() {
  const ExpressionState& s = expression_state();
  std::vector<double> c;
  for (int32_t op : current_code())
    if (op == kOpConstant) c.push_back((*s.constants)[c.size()]);
  return c;
}

// The code is in postfix order, and values are matched to names by position. A NaN in the last
// field marks a formula that both evaluators have to refuse.
struct CompileCase {
  const char* text;
  Names names;
  const char* status;
  std::vector<int32_t> code;
  std::vector<double> constants;
  std::vector<double> values;
  double value;  // NaN: not evaluated
};

TEST_F(ExpressionTest, CompilesToCodeAndEvaluates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Opcode 1 pushes the next constant, 2 negates, 3 to 7 are + - * / and power, 8 is sin, and
  // variables start at 29. So "2+3*4" becomes 1 1 1 5 3: push 2, 3 and 4, multiply to 12, add to
  // 14. In "-a^2" the negation comes after the power, which gives -9 for a = 3. For "2^3^2" the
  // code ends after the first power, so the result is 8 with status "ok".
  const CompileCase cases[] = {
      {"2+3*4", {}, "ok", {1, 1, 1, 5, 3}, {2, 3, 4}, {}, 14},
      {"2.5e-3*sin(x1)+y", {"x1", "y"}, "ok", {1, 29, 8, 5, 30, 3}, {0.0025}, {0.3, 2}, 0.0025 * std::sin(0.3) + 2},
      {"a-b-c", {"a", "b", "c"}, "ok", {29, 30, 4, 31, 4}, {}, {10, 3, 2}, 5},
      {"a-b-a", {"a", "b"}, "ok", {29, 30, 4, 29, 4}, {}, {5, 2}, -2},
      {"a/b*c", {"a", "b", "c"}, "ok", {29, 30, 6, 31, 5}, {}, {8, 2, 3}, 12},
      {"-a^2", {"a"}, "ok", {29, 1, 7, 2}, {2}, {3}, -9},
      {"2^3^2", {}, "ok", {1, 1, 7}, {2, 3}, {}, 8},
      // The group ends at the second "^"; the power after it is still parsed.
      {"(2^3^2)", {}, "error2", {1, 1, 7, 1, 7}, {2, 3, 2}, {}, nan},
      {"2^-1", {}, "error4", {1, 7, 1, 4}, {2, 1}, {}, nan},
      {"2^(-1)", {}, "ok", {1, 1, 2, 7}, {2, 1}, {}, 0.5},
      {"2*-3", {}, "ok", {1, 1, 2, 5}, {2, 3}, {}, -6},
      {"((a)", {"a"}, "error1", {}, {}, {1}, nan},
      {"(a)(b)", {"a", "b"}, "error3", {29}, {}, {1, 2}, nan},
      {"sin(x)(y)", {"x", "y"}, "error3", {29, 8}, {}, {1, 2}, nan},
      {"a b", {"a", "b"}, "ok", {29}, {}, {7, 2}, 7},
      {" a", {"a"}, "error4", {}, {}, {7}, nan},
      {"--a", {"a"}, "error4", {2, 29, 4}, {}, {1}, nan},
      {"sin+x", {"x"}, "error4", {8, 29, 3}, {}, {1}, nan},
      {"y", {}, "Variable not found: y", {}, {}, {}, nan},
      {"abcdefghijklmnopqrst", {"a"}, "Variable not found: abcdefghijklmnop", {}, {}, {1}, nan},
      {"1e-5", {}, "ok", {1}, {1e-5}, {}, 1e-5},
      {"2.5d+3", {}, "ok", {1}, {2500}, {}, 2500},
      {"2x", {}, "Variable not found: 2x", {}, {}, {}, nan},
      {"", {}, "error4", {}, {}, {}, nan},
      {"a+a", {"a", "a"}, "ok", {29, 29, 3}, {}, {4, 9}, 8},
      {"SIN(x)", {"S", "x"}, "ok", {29}, {}, {5, 1}, 5},
      {"SIN(x)", {"x"}, "Variable not found: S", {}, {}, {1}, nan},
      // A decimal comma is no number here; list-directed input would read 1 and drop the rest.
      {"1,5", {}, "Variable not found: 1,5", {}, {}, {}, nan},
      {"a*(b*(c*(d*e)))",
       {"a", "b", "c", "d", "e"},
       "ok",
       {29, 30, 31, 32, 33, 5, 5, 5, 5},
       {},
       {2, 3, 5, 7, 11},
       2310},
      {"a-(b-(c-(d-e)))",
       {"a", "b", "c", "d", "e"},
       "ok",
       {29, 30, 31, 32, 33, 4, 4, 4, 4},
       {},
       {2, 3, 5, 7, 11},
       2 - (3 - (5 - (7 - 11)))},
  };
  for (const CompileCase& c : cases) {
    SCOPED_TRACE(c.text);
    parser_create_function(c.text, c.names);
    EXPECT_EQ(parser_status(), c.status);
    EXPECT_EQ(current_code(), c.code);
    EXPECT_EQ(current_constants(), c.constants);
    const double v = parser_evaluate(c.values);
    // A refusal looks different in each evaluator: the plain one returns NaN, the guarded one the
    // constant kParserGuardFailure.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(v)) << v;
      EXPECT_EQ(parser_evaluate_guarded(c.values), kParserGuardFailure);
    } else {
      EXPECT_DOUBLE_EQ(v, c.value);
      EXPECT_DOUBLE_EQ(parser_evaluate_guarded(c.values), c.value);
    }
    // Needed after failed compiles too, since the next compile would stop on a module that is
    // still held. It also puts the status back to "ok".
    parser_release();
    EXPECT_EQ(parser_status(), "ok");
  }
}

// Each parse level run on its own from a chosen token: the opcodes it emits
// and the token it stops at, worked out by hand from the grammar; the
// expression level run again gives the compile's own code.
TEST_F(ExpressionTest, ParseLevelsOnTheirOwn) {
  // Tokens: 1 "-", 2 "sin", 3 "(", 4 "a", 5 ")", 6 "^", 7 "b", 8 "*", 9 "c", 10 "+", 11 "d".
  const std::string text = "-sin(a)^b*c+d";
  const Names names = {"a", "b", "c", "d"};
  // A variable's opcode is kOpVariable0 plus its position in the name list, counted from 1.
  const int32_t a = kOpVariable0 + 1, b = a + 1, c = a + 2, d = a + 3;
  // Both start and stop are token numbers counted from 1. A level stops on the first token it does
  // not use, for example 10, the "+", for the term level. When it uses up the text, the cursor
  // stays on the last token, which is why the expression level stops at 11, the "d" it has already
  // emitted.
  struct Case {
    void (*level)();
    int32_t start;
    std::vector<int32_t> code;
    int32_t stop;
  } cases[] = {
      {parser_parse_expression, 1, {a, kOpSin, b, kOpPower, kOpNegate, c, kOpMultiply, d, kOpAdd}, 11},
      {parser_parse_term, 1, {a, kOpSin, b, kOpPower, kOpNegate, c, kOpMultiply}, 10},
      {parser_parse_signed_factor, 1, {a, kOpSin, b, kOpPower, kOpNegate}, 8},
      {parser_parse_power, 2, {a, kOpSin, b, kOpPower}, 8},
      {parser_parse_function, 2, {a, kOpSin}, 6},
      {parser_parse_primary, 3, {a}, 6},
      {parser_parse_operand, 4, {a}, 5},
      {parser_parse_signed_factor, 10, {d}, 11},  // "+ d": the sign is read, the operand emitted
  };
  parser_create_function(text, names);
  const std::vector<int32_t> compiled = current_code();
  EXPECT_EQ(compiled, cases[0].code);
  parser_release();
  for (const Case& k : cases) {
    // The full compile is run for its tokens and variable names, which a single level needs to
    // find in the state. Its code is then cleared and the counters are set back by hand.
    parser_create_function(text, names);
    ExpressionState& s = expression_state();
    // Wiping the opcodes makes sure that what is compared below was emitted by this level and is
    // not left over from the compile.
    std::fill(s.code->begin(), s.code->end(), 0);
    s.cursor = k.start;
    // While parsing, code_count is the position of the next opcode counted from 1, so an empty
    // code starts at 1 and not 0.
    s.code_count = 1;
    s.constant_cursor = 1;
    s.mul_top = 1;
    s.add_top = 1;
    k.level();
    // Turns the next free position back into a number of opcodes, which is what current_code()
    // relies on.
    s.code_count -= 1;
    EXPECT_EQ(current_code(), k.code) << k.start;
    EXPECT_EQ(s.cursor, k.stop) << k.start;
    EXPECT_EQ(parser_status(), "ok") << k.start;
    parser_release();
  }
}

// With unbalanced parentheses the compile gives up before any code exists, yet tokens and names
// stay behind. The module therefore counts as held and needs a release like any other.
TEST_F(ExpressionTest, ErrorOneHoldsNoCode) {
  parser_create_function("((a)", Names{"a"});
  EXPECT_EQ(expression_state().code_count, 0);
  EXPECT_FALSE(expression_state().code.has_value());
  EXPECT_TRUE(expression_state().tokens.has_value());
  EXPECT_TRUE(expression_state().variable_names.has_value());
}

// Releasing when nothing was compiled must be harmless and must leave the module ready for a
// compile. The name list can be left out, and a formula without variables takes an empty list of
// values.
TEST_F(ExpressionTest, ReleaseOnEmptyModuleOnlyResetsStatus) {
  parser_release();
  EXPECT_EQ(parser_status(), "ok");
  parser_create_function("1");
  EXPECT_EQ(parser_evaluate({}), 1.0);
}

TEST_F(ExpressionTest, RoundingAndDegreeFunctions) {
  struct Case {
    const char* text;
    double x;
    double expected;
    double tolerance;
  };
  const double h = std::sqrt(0.5);
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The value just below one half
  // separates two functions: adding 0.5 to it rounds to 1 in double arithmetic, and nint gives 1,
  // while anint gives 0. Results too large for 32 bits, as for 3e9, come out as -2147483648
  // whatever their sign. A tolerance of 0 asks for an exact match.
  const Case cases[] = {
      {"nint(x)", 2.5, 3, 0},
      {"nint(x)", -2.5, -3, 0},
      {"nint(x)", 0.49999999999999994, 1, 0},
      {"anint(x)", 0.49999999999999994, 0, 0},
      {"anint(x)", -0.5, -1, 0},
      {"floor(x)", -1.5, -2, 0},
      {"aint(x)", -1.7, -1, 0},
      {"nint(x)", 3e9, -2147483648.0, 0},
      {"floor(x)", -3e9, -2147483648.0, 0},
      // Degrees: sind of 90 is 1.
      {"sind(x)", 90, 1, 1e-15},
      {"sind(x)", 180, 0, 1e-15},
      {"sind(x)", 45, h, 1e-15},
      {"cosd(x)", 90, 0, 1e-15},
      {"cosd(x)", 180, -1, 1e-15},
      {"cosd(x)", 45, h, 1e-15},
      {"tand(x)", 45, 1, 1e-15},
      {"tand(x)", 180, 0, 1e-15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + runtime::list_fmt(c.x));
    parser_create_function(c.text, Names{"x"});
    const double v = parser_evaluate(std::vector<double>{c.x});
    EXPECT_NEAR(v, c.expected, c.tolerance);
    parser_release();
  }
  parser_create_function("anint(x)", Names{"x"});
  // Rounding -0.3 has to give negative zero, which a comparison with 0 could not tell from
  // positive zero.
  EXPECT_TRUE(std::signbit(parser_evaluate(std::vector<double>{-0.3})));
  parser_release();
  parser_create_function("tand(x)", Names{"x"});
  // In doubles, 90 degrees does not hit the pole exactly, so just the size of the result is
  // checked and not its sign.
  EXPECT_GT(std::fabs(parser_evaluate(std::vector<double>{90})), 1e15);
}

TEST_F(ExpressionTest, GuardedLimits) {
  // The failure value is an ordinary tiny double and not a NaN, so callers can detect it with ==.
  EXPECT_EQ(kParserGuardFailure, -7.093986725180096e-35);
  const double fail = kParserGuardFailure;
  struct Case {
    const char* text;
    double x;
    double expected;
  };
  // Most cases come in pairs around a limit: a divisor of 1e-29 passes and 1e-31 fails, exp(55)
  // passes and exp(55.0001) fails. A negative base is fine with a whole exponent, so (-8)^3 is
  // -512, but (-8)^(1/3) is refused. In "x*0" the operand itself is tested: 2e60 fails although
  // the product would be 0.
  const Case cases[] = {
      {"1/x", 1e-31, fail},
      {"1/x", 0, fail},
      {"1/x", 1e-29, 1.0 / 1e-29},
      {"(-8)^3", 0, -512},
      {"(-8)^(1/3)", 0, fail},
      {"10^30", 0, fail},
      {"2^93", 0, std::pow(2.0, 93)},
      {"exp(x)", 55, std::exp(55.0)},
      {"exp(x)", 55.0001, fail},
      {"log(x)", 1e-15, fail},
      {"log10(x)", 1e-14, std::log10(1e-14)},
      {"tan(x)", 1.5707, fail},
      {"tan(x)", -4.7124, fail},
      {"tan(x)", 1.5, std::tan(1.5)},
      {"sinh(x)", -100, std::sinh(-100.0)},
      {"sinh(x)", -140, fail},
      {"cosh(x)", 60.5, fail},
      {"asin(x)", 1.0000001, fail},
      {"acos(x)", -1, std::acos(-1.0)},
      {"atan(x)", 2e10, fail},
      {"sqrt(x)", -1e-300, fail},
      {"x*0", 2e60, fail},
      {"x*0", 1e60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + runtime::list_fmt(c.x));
    parser_create_function(c.text, Names{"x"});
    EXPECT_EQ(parser_status(), "ok");
    EXPECT_EQ(parser_evaluate_guarded(std::vector<double>{c.x}), c.expected);
    parser_release();
  }
  // The limits that are single-precision constants, widened.
  parser_create_function("tan(x)", Names{"x"});
  EXPECT_EQ(parser_evaluate_guarded(std::vector<double>{1.5706219673156738}), std::tan(1.5706219673156738));
  // The limit itself still passes, and the very next double above it fails, which pins both the
  // value and the inclusive comparison.
  EXPECT_EQ(parser_evaluate_guarded(std::vector<double>{std::nextafter(1.5706219673156738, 2.0)}), fail);
  // This argument lies a little past three halves of pi, about 4.71239, and is accepted again,
  // whereas 4.7124 in size is refused above.
  EXPECT_EQ(parser_evaluate_guarded(std::vector<double>{4.712563991546631}), std::tan(4.712563991546631));
  // The plain evaluator passes infinities through.
  parser_release();
  parser_create_function("1/x", Names{"x"});
  EXPECT_EQ(parser_evaluate(std::vector<double>{0}), std::numeric_limits<double>::infinity());
}

TEST_F(ExpressionTest, RefusesCodesThatCannotRun) {
  parser_create_function("a+b", Names{"a", "b"});
  // Two variables but one value: the evaluators refuse instead of reading past the end of the
  // list.
  EXPECT_TRUE(std::isnan(parser_evaluate(std::vector<double>{1})));
  EXPECT_EQ(parser_evaluate_guarded(std::vector<double>{1}), kParserGuardFailure);
  EXPECT_TRUE(std::isnan(parser_evaluate({})));
  // Refused calls leave the compiled code intact, so the right number of values still works.
  EXPECT_EQ(parser_evaluate(std::vector<double>{1, 2}), 3);
  parser_release();
  // Nothing compiled at all.
  EXPECT_TRUE(std::isnan(parser_evaluate(std::vector<double>{1})));
  EXPECT_EQ(parser_evaluate_guarded({}), kParserGuardFailure);
  // A record that was never filled holds no code and is refused like an empty module.
  parser_function empty;
  EXPECT_TRUE(std::isnan(parser_evaluate_stored({}, empty)));
  // An error code stored in a record is refused too.
  parser_create_function("sin+x", Names{"x"});
  parser_function bad;
  parser_store_function(bad, "sin+x");
  parser_release();
  // Three opcodes were stored, so the NaN below comes from code that cannot run and not from an
  // empty record. The code starts with sin before any operand has been pushed.
  EXPECT_EQ(bad.code_count, 3);
  EXPECT_TRUE(std::isnan(parser_evaluate_stored(std::vector<double>{1}, bad)));
}

TEST_F(ExpressionTest, DeepNestingCompilesWithoutLimit) {
  // a*(a*(...(a*a)...)) and ((...(x)+1...)+1) at depths far beyond two pending operators.
  for (int depth : {3, 50, 20000}) {
    // For depth 3 the loops build "a*(a*(a*(a)))", which is a to the 4th, and "(((x+1)+1)+1)",
    // which is x + 3.
    SCOPED_TRACE(depth);
    std::string prod;
    std::string sum(static_cast<size_t>(depth), '(');
    for (int k = 0; k < depth; ++k) prod += "a*(";
    prod += "a" + std::string(static_cast<size_t>(depth), ')');
    sum += "x";
    for (int k = 0; k < depth; ++k) sum += "+1)";
    parser_create_function(prod, Names{"a"});
    EXPECT_EQ(parser_status(), "ok");
    // A base this close to 1 keeps the result small, about 7.4 at depth 20000. The tolerance is
    // relative because rounding errors add up over the many products.
    EXPECT_NEAR(parser_evaluate(std::vector<double>{1.0001}), std::pow(1.0001, depth + 1),
                1e-9 * std::pow(1.0001, depth + 1));
    parser_release();
    parser_create_function(sum, Names{"x"});
    EXPECT_EQ(parser_status(), "ok");
    // Sums of 0.5 and whole numbers of this size are exact in a double, so equality is safe to
    // demand.
    EXPECT_EQ(parser_evaluate(std::vector<double>{0.5}), depth + 0.5);
    parser_release();
  }
}

TEST_F(ExpressionTest, StoredRecordOutlivesRelease) {
  const Names names{"a", "b"};
  parser_create_function("a*exp(b)-2/a", names);
  const std::vector<std::vector<double>> samples{{1, 0}, {2, 1.5}, {-3, -2}};
  std::vector<double> before;
  // The results are taken from the live module first, to serve as the reference for the record
  // after the release.
  for (const auto& v : samples) before.push_back(parser_evaluate(v));
  parser_function record;
  parser_store_function(record, "a*exp(b)-2/a");
  // Releasing before the record is used shows that it keeps its own copy of code, constants and
  // names.
  parser_release();
  EXPECT_EQ(record.text.size(), kParserTextLength);
  EXPECT_EQ(runtime::trim_right(record.status), "ok");
  ASSERT_TRUE(record.variable_names.has_value());
  EXPECT_EQ(record.variable_names->at(1), runtime::fixed_length("b", kParserNameLength));
  for (size_t k = 0; k < samples.size(); ++k) {
    // Evaluated twice in a row, because a run must not change the record. Equality is exact, as
    // the same code runs on the same values.
    EXPECT_EQ(parser_evaluate_stored(samples[k], record), before[k]);
    EXPECT_EQ(parser_evaluate_stored(samples[k], record), before[k]);
  }
  // Two records from two compiles live side by side.
  parser_create_function("a+b", names);
  parser_function second;
  parser_store_function(second, "a+b");
  parser_release();
  EXPECT_EQ(parser_evaluate_stored(std::vector<double>{2, 3}, second), 5);
  // The first record must be unaffected by the later compile and by the filling of the second one.
  EXPECT_EQ(parser_evaluate_stored(samples[1], record), before[1]);
}

TEST_F(ExpressionTest, StopsOnDoubleCompileAndFilledRecord) {
  parser_create_function("1");
  // The lambda is expected to stop the program; expect_stop returns the output so that the message
  // can be checked.
  std::string out = test::expect_stop([] { parser_create_function("2"); });
  EXPECT_NE(out.find(kParserAlreadyCompiled), std::string::npos) << out;
  parser_function record;
  parser_store_function(record, "1");
  // A record can be filled once. The module still holds "1" here, so it is the used record that
  // causes the stop.
  out = test::expect_stop([&] { parser_store_function(record, "1"); });
  EXPECT_NE(out.find(kParserRecordFilled), std::string::npos) << out;
  // After "error1" the module is held as well.
  parser_release();
  parser_create_function("(", Names{});
  test::expect_stop([] { parser_create_function("1"); });
}

// Texts in a field of `length` characters.
std::string field(std::string_view text, size_t length = 60) { return runtime::fixed_length(text, length); }

TEST_F(ExpressionTest, NormalisesAndChecksText) {
  struct Case {
    const char* text;
    size_t length;
    Names names;
    const char* prepared;
    const char* status;
    std::vector<double> values;
    double value;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Brackets and braces become parentheses, a decimal comma a point, "**" a "^", ln becomes log
  // and pi 3.14159, all in lower case with blanks removed. A function name needs its parenthesis,
  // so "cost*2" is rejected for its leading "cos", while "spin" passes. Rejected text is replaced
  // by "erro" and still compiled, so the status reports that name as an unknown variable, even
  // when the caller has a variable called erro. In a field of two characters just "er" remains.
  const Case cases[] = {
      {"[a+b]*{c}", 60, {"a", "b", "c"}, "(a+b)*(c)", "ok", {1, 2, 3}, 9},
      {"1,5*2", 60, {}, "1.5*2", "ok", {}, 3},
      {"2**3", 60, {}, "2^3", "ok", {}, 8},
      {"2^3", 60, {}, "2^3", "ok", {}, 8},
      {"ln(x)", 60, {"x"}, "log(x)", "ok", {std::exp(2.0)}, 2},
      {"2*PI", 60, {}, "2*3.14159", "ok", {}, 6.28318},
      {"a + b", 60, {"a", "b"}, "a+b", "ok", {1, 2}, 3},
      {"Sin(X)", 60, {"X"}, "sin(x)", "ok", {0.5}, std::sin(0.5)},
      {"spin*2", 60, {"spin"}, "spin*2", "ok", {1.5}, 3},
      {"kiln-Ln(e)", 60, {"kiln", "e"}, "kiln-log(e)", "ok", {4, std::exp(1.0)}, 3},
      {"log10(x)", 60, {"x"}, "log10(x)", "ok", {100}, 2},
      {"sinh(x)", 60, {"x"}, "sinh(x)", "ok", {0.5}, std::sinh(0.5)},
      {"sind(x)", 60, {"x"}, "sind(x)", "ok", {30}, std::sin((30 * 3.141592653589793) / 180)},
      {"atan(x)", 60, {"x"}, "atan(x)", "ok", {1}, std::atan(1.0)},
      {"2*", 60, {}, "erro", "Variable not found: erro", {}, nan},
      {"*2", 60, {}, "erro", "Variable not found: erro", {}, nan},
      {"2(3)", 60, {}, "erro", "Variable not found: erro", {}, nan},
      {"(a)b", 60, {"a", "b"}, "erro", "Variable not found: erro", {1, 2}, nan},
      {"2*-3", 60, {}, "erro", "Variable not found: erro", {}, nan},
      {"sin x", 60, {"x"}, "erro", "Variable not found: erro", {1}, nan},
      {"cost*2", 60, {"cost"}, "erro", "Variable not found: erro", {1}, nan},
      {"logx", 60, {"logx"}, "erro", "Variable not found: erro", {1}, nan},
      {"2*", 60, {"erro"}, "erro", "Variable not found: erro", {1}, nan},
      {"2+", 2, {"er"}, "er", "Variable not found: er", {1}, nan},
      {"", 10, {}, "", "error4", {}, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = field(c.text, c.length);
    std::string status;
    parser_function record;
    parser_compile_expression(text, c.names, status, &record);
    // The caller's text is rewritten in place and keeps its field length, while the record holds
    // the same text padded to its own length.
    EXPECT_EQ(text, field(c.prepared, c.length));
    EXPECT_EQ(status.size(), kParserStatusLength);
    EXPECT_EQ(runtime::trim_right(status), c.status);
    EXPECT_EQ(record.status, status);
    EXPECT_EQ(record.text, field(c.prepared, kParserTextLength));
    // This compile leaves the formula in the module as well as in the record, so both can be
    // evaluated, and the module has to be released afterwards.
    const double v = parser_evaluate(c.values);
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(v));
    } else {
      EXPECT_DOUBLE_EQ(v, c.value);
      EXPECT_DOUBLE_EQ(parser_evaluate_stored(c.values, record), c.value);
    }
    parser_release();
  }
}

TEST_F(ExpressionTest, TextStepsOnTheirOwn) {
  struct Case {
    const char* text;
    const char* checked;
    const char* normalised;
  };
  // The check lowers case or replaces the whole text by "erro"; the normaliser then works on that
  // result. It writes a power as "**", but a "^" at the end of the text stays as it is. Every
  // comma turns into a point, even the last one in "2,5+1,". The letters pi are replaced only as a
  // word of their own, so "spin" is left alone.
  const Case cases[] = {
      {"A*B", "a*b", "a*b"},
      {"x^2+y^3", "x^2+y^3", "x**2+y**3"},
      {"x^", "x^", "x^"},
      {"2,5+1,", "2,5+1,", "2.5+1."},
      {"pi+PI*ln(2)", "pi+pi*ln(2)", "3.14159+3.14159*log(2)"},
      {"spin+kiln", "spin+kiln", "spin+kiln"},
      {"a/-b", "erro", "erro"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = field(c.text, 40);
    parser_check_syntax(text);
    EXPECT_EQ(text, field(c.checked, 40));
    parser_normalise_text(text);
    EXPECT_EQ(text, field(c.normalised, 40));
  }
  std::string text = field("  a + b *  c", 14);
  // Blanks go from the front and the middle, the rest moves left, and the field is filled up again
  // to 14 characters.
  parser_remove_blanks(text);
  EXPECT_EQ(text, field("a+b*c", 14));
  // What a replacement pushes past the field's end is lost.
  text = field("2*pi", 6);
  parser_normalise_text(text);
  EXPECT_EQ(text, "2*3.14");
}

TEST_F(ExpressionTest, CompileToRecordLeavesModuleEmpty) {
  std::string text = field("2^x");
  parser_function record;
  // Unlike parser_compile_expression, this call empties the module itself, so the result lives on
  // in the record alone.
  parser_compile_to_record(text, Names{"x"}, &record);
  EXPECT_EQ(text, field("2^x"));
  EXPECT_EQ(runtime::trim_right(record.status), "ok");
  EXPECT_EQ(parser_evaluate_stored(std::vector<double>{10}, record), 1024);
  // No release needed before the next compile, and the module is empty.
  std::string other = field("y");
  // The record may be null. The formula has an unknown variable, but with no record to keep the
  // status the error is lost, and the module reads "ok" again.
  parser_compile_to_record(other, Names{}, nullptr);
  EXPECT_EQ(parser_status(), "ok");
  EXPECT_FALSE(expression_state().code.has_value());
  parser_function second;
  std::string bad = field("(1");
  parser_compile_to_record(bad, Names{}, &second);
  // With a record the error survives the emptying of the module: status "error1", no code and a
  // count of 0.
  EXPECT_EQ(runtime::trim_right(second.status), "error1");
  EXPECT_FALSE(second.code.has_value());
  EXPECT_EQ(second.code_count, 0);
}

// 1,000 random formulas over four variables, values from Python's math module.
TEST_F(ExpressionTest, RandomFormulasMatchReference) {
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/model/expressions.txt");
  ASSERT_TRUE(in.good());
  const Names names{"x1", "y", "z2", "w"};
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // Each line holds three fields parted by tabs: the formula, the four variable values in the
    // order of names, and the expected result.
    const size_t t1 = line.find('\t');
    const size_t t2 = line.find('\t', t1 + 1);
    ASSERT_NE(t2, std::string::npos);
    const std::string formula = line.substr(0, t1);
    std::vector<double> values(4);
    double expected = 0;
    ASSERT_EQ(runtime::list_read_str(line.substr(t1 + 1, t2 - t1 - 1), values[0], values[1], values[2], values[3]),
              0);
    ASSERT_EQ(runtime::list_read_str(line.substr(t2 + 1), expected), 0);
    SCOPED_TRACE(formula);
    // The tolerance scales with the expected value, so an expected 0 has to be met exactly.
    const double tolerance = 1e-12 * std::fabs(expected);
    parser_create_function(formula, names);
    ASSERT_EQ(parser_status(), "ok");
    EXPECT_NEAR(parser_evaluate(values), expected, tolerance);
    const double guarded = parser_evaluate_guarded(values);
    // The guarded evaluator may refuse a formula that the plain one can compute, because its
    // limits are stricter. Such a refusal is accepted, but a value it does return has to match.
    if (guarded != kParserGuardFailure) {
      EXPECT_NEAR(guarded, expected, tolerance);
    }
    parser_release();
    // The same formula through the text checks, with blanks and upper case.
    std::string text;
    // Adds a blank before each + and * and turns w into W. The preparation has to undo both, which
    // the comparison with the original formula checks below.
    for (char c : formula) {
      if (c == '+' || c == '*') text += ' ';
      text += (c == 'w' ? 'W' : c);
    }
    text = field(text, kParserTextLength);
    std::string status;
    parser_function record;
    parser_compile_expression(text, names, status, &record);
    ASSERT_EQ(runtime::trim_right(status), "ok");
    EXPECT_EQ(runtime::trim_right(text), formula);
    parser_release();
    // Runs after the release, so the value can come from the record alone.
    EXPECT_NEAR(parser_evaluate_stored(values, record), expected, tolerance);
    ++count;
  }
  // Without this count a shortened or empty data file would pass unnoticed.
  EXPECT_EQ(count, 1000);
}

}  // namespace
}  // namespace orvex::model
