// Expressions compiled from text: the first line names the variables (words
// separated by blanks, at most eight), the second is the expression. It is
// compiled as given and through the text checks, then run by the three
// evaluators on fixed values; the plain and the stored runs of one code agree.
#include <cmath>
#include <cstring>

#include "fuzz_support.h"
#include "model/expression_compiler.h"
#include "model/expression_eval.h"
#include "model/expression_text.h"

namespace {

namespace md = orvex::model;
using orvex::fuzz::require;

bool same_value(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

void compile_and_run(std::string_view names_line, std::string_view text) {
  std::vector<std::string> names;
  for (size_t at = 0; at < names_line.size() && names.size() < 8;) {
    const size_t b = names_line.find_first_not_of(' ', at);
    if (b == std::string_view::npos) break;
    const size_t e = std::min(names_line.find(' ', b), names_line.size());
    names.emplace_back(names_line.substr(b, e - b));
    at = e;
  }
  const std::vector<double> values = {1.5, -2.0, 0.25, 3.0, 0.0, 7.0, -0.5, 2.0};
  const std::span<const double> given(values.data(), names.size());

  md::parser_create_function(text, names);
  const double plain = md::parser_evaluate(given);
  md::parser_evaluate_guarded(given);
  md::parser_evaluate(std::span<const double>(values.data(), 0));  // too few values
  md::parser_function record;
  md::parser_store_function(record, text);
  md::parser_release();
  if (text.size() <= md::kParserTextLength) {
    require(same_value(md::parser_evaluate_stored(given, record), plain), "the stored code gives another value");
  }

  md::parser_create_function(text);
  md::parser_evaluate(std::span<const double>());
  md::parser_release();

  std::string checked(text);
  std::string status;
  md::parser_function compiled;
  md::parser_compile_expression(checked, names, status, &compiled);
  md::parser_evaluate_guarded(given);
  md::parser_release();
  md::parser_evaluate_stored(given, compiled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  const size_t eol = input.find('\n');
  const std::string_view names = input.substr(0, std::min(eol, input.size()));
  const std::string_view text = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
  orvex::fuzz::guarded([&] { compile_and_run(names, text); });
  md::reset_expression_state();
  return 0;
}
