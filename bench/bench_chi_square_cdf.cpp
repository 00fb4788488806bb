// Throughput of the chi-square tail (the p-value of the marker tests: 1 and 2
// degrees of freedom) and of the incomplete gamma and beta ratios over a spread of
// shapes, plus the quantile search. Timed driver on generated arguments.
// Usage: bench_chi_square_cdf [number of evaluations, default 2000000]
#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_util.h"
#include "runtime/format.h"
#include "runtime/units.h"
#include "stats/chi_square_cdf.h"
#include "stats/incomplete_beta.h"
#include "stats/incomplete_gamma.h"

namespace rt = orvex::runtime;
namespace st = orvex::stats;

namespace {

using orvex::bench::seconds_since;

// The rate is n / secs / 1e6, so 2,000,000 evaluations in 0.5 s print as 4.00. Printing the
// checksum also uses each loop's results, which keeps the compiler from dropping the timed work.
void report(const char* what, int64_t n, double secs, double checksum) {
  rt::write_fmt(rt::kStdoutUnit, "(A,T40,F10.3,A,F10.2,A,ES14.6)", what, secs, " s",
                static_cast<double>(n) / secs / 1e6, " M evals/s   checksum", checksum);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t n = argc > 1 ? std::atoll(argv[1]) : 2000000;
  // The fixed seed repeats the same arguments on each run with the same standard library, so
  // checksums can be compared between builds. Drawing happens outside the timed loops.
  std::mt19937_64 rng(12345);
  std::exponential_distribution<double> stat(0.3);
  std::vector<double> xs(static_cast<size_t>(n));
  for (auto& x : xs) x = stat(rng);
  rt::write_fmt(rt::kStdoutUnit, "(A,I12)", "evaluations per kernel:", n);

  for (double df : {1.0, 2.0}) {
    double sum = 0.0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < n; ++i) {
      // x and d are fresh copies on each pass, so nothing the call writes to its arguments can
      // reach xs or df.
      double p = 0, q = 0, x = xs[static_cast<size_t>(i)], d = df, bound = 0;
      int status = 0;
      st::cdf_chi_square(1, p, q, x, d, status, bound);
      sum += q;
    }
    report(df == 1.0 ? "chi-square tail, 1 df" : "chi-square tail, 2 df", n, seconds_since(t0), sum);
  }

  std::uniform_real_distribution<double> shape(0.05, 300.0);
  std::vector<double> as(static_cast<size_t>(n));
  for (auto& a : as) a = shape(rng);
  {
    double sum = 0.0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < n; ++i) {
      const double a = as[static_cast<size_t>(i)];
      double p = 0, q = 0;
      // The argument scales with the shape to stay near the bulk of the distribution: a = 100 with
      // a drawn 5.0 gives 100 * (0.5 + 0.5) = 100.
      st::gamma_ratio(a, a * (0.5 + xs[static_cast<size_t>(i)] / 10.0), p, q, 0);
      sum += p;
    }
    report("incomplete gamma ratio", n, seconds_since(t0), sum);
  }
  {
    double sum = 0.0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < n; ++i) {
      const double a = as[static_cast<size_t>(i)];
      // The second shape is the next entry, wrapping from the last to the first.
      const double b = as[static_cast<size_t>((i + 1) % n)];
      // This is the mean of the beta distribution: a = 30, b = 10 gives 0.75.
      const double x = a / (a + b);
      double w = 0, w1 = 0;
      int ierr = 0;
      st::beta_ratio(a, b, x, 1.0 - x, w, w1, ierr);
      sum += w;
    }
    report("incomplete beta ratio", n, seconds_since(t0), sum);
  }
  {
    const int64_t m = n / 100 > 0 ? n / 100 : 1;
    double sum = 0.0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < m; ++i) {
      // The offset keeps q above 0, where the quantile would be infinite; the largest q is
      // 0.996001.
      double q = 1e-6 + static_cast<double>(i % 997) / 1000.0;
      double p = 1.0 - q, x = 0, df = 1.0 + static_cast<double>(i % 50), bound = 0;
      int status = 0;
      st::cdf_chi_square(2, p, q, x, df, status, bound);
      sum += x;
    }
    report("chi-square quantile search", m, seconds_since(t0), sum);
  }
  return 0;
}
