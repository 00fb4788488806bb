// Compile once, evaluate often: a 20-token formula with one exp evaluated by
// the expression module and, in the same run, written directly in C++; the
// best of five rounds of each.
// Usage: bench_expression [evaluations]   (default 10000000)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench_util.h"
#include "model/expression_compiler.h"
#include "model/expression_eval.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace {

// a*x+b*exp(c*y)/(1+d*x), as the compiler sees it.
[[gnu::noinline]] double direct(const double* v) {
  return v[0] * v[4] + v[1] * std::exp(v[2] * v[5]) / (1 + v[3] * v[4]);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvex;
  const int64_t n = argc > 1 ? std::max<int64_t>(1, std::atoll(argv[1])) : 10'000'000;
  const std::vector<std::string> names{"a", "b", "c", "d", "x", "y"};
  model::parser_create_function("a*x+b*exp(c*y)/(1+d*x)", names);
  if (model::parser_status() != "ok") return 1;
  runtime::write_line(6, runtime::fmt("(A,I0,A,I0)", "tokens: ", model::expression_state().token_count,
                                      "  evaluations: ", static_cast<long long>(n)));

  // Five rounds of the three loops side by side; the best time of each counts,
  // which keeps the ratio steady on a shared machine.
  std::vector<double> v{1.5, 0.25, -0.75, 0.125, 0.0, 0.0};
  double sum_parser = 0, sum_direct = 0, sum_guarded = 0;
  double t_parser = 1e300, t_direct = 1e300, t_guarded = 1e300;
  for (int round = 0; round < 5; ++round) {
    sum_parser = sum_direct = sum_guarded = 0;
    double t0 = bench::now();
    for (int64_t k = 0; k < n; ++k) {
      v[4] = static_cast<double>(k & 1023) * 1e-3;
      v[5] = static_cast<double>(k & 511) * 2e-3;
      sum_parser += model::parser_evaluate(v);
    }
    t_parser = std::min(t_parser, bench::now() - t0);
    t0 = bench::now();
    for (int64_t k = 0; k < n; ++k) {
      v[4] = static_cast<double>(k & 1023) * 1e-3;
      v[5] = static_cast<double>(k & 511) * 2e-3;
      sum_direct += direct(v.data());
    }
    t_direct = std::min(t_direct, bench::now() - t0);
    t0 = bench::now();
    for (int64_t k = 0; k < n; ++k) {
      v[4] = static_cast<double>(k & 1023) * 1e-3;
      v[5] = static_cast<double>(k & 511) * 2e-3;
      sum_guarded += model::parser_evaluate_guarded(v);
    }
    t_guarded = std::min(t_guarded, bench::now() - t0);
  }
  model::parser_release();

  const double scale = 1e9 / static_cast<double>(n);
  runtime::write_line(6,
                      runtime::fmt("(A,F8.2,A)", "parser_evaluate         ", t_parser * scale, " ns/evaluation"));
  runtime::write_line(6,
                      runtime::fmt("(A,F8.2,A)", "parser_evaluate_guarded ", t_guarded * scale, " ns/evaluation"));
  runtime::write_line(6,
                      runtime::fmt("(A,F8.2,A)", "formula in C++          ", t_direct * scale, " ns/evaluation"));
  runtime::write_line(6,
                      runtime::fmt("(A,F8.2,A)", "ratio parser / C++      ", t_parser / t_direct, "  (goal <= 5)"));
  runtime::write_line(6, runtime::fmt("(A,F8.2)", "ratio guarded / C++     ", t_guarded / t_direct));
  // The sums agree, and keep the loops from being optimised away.
  runtime::write_line(6, runtime::fmt("(A,3ES24.15)", "sums: ", sum_parser, sum_direct, sum_guarded));
  runtime::flush_unit(6);
  return sum_parser == sum_direct ? 0 : 2;
}
