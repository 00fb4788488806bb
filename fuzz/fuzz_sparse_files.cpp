// The classic sparse package's files for a fixed matrix of order 6: the
// ordering file (first byte even) and the factor file (odd), the rest of
// the input being the file. Whatever the package accepts must then factorize
// and solve inside its work storage (a vector of exactly the size it is
// told, so that a sanitizer sees every step outside).
#include <numeric>

#include "fuzz_support.h"
#include "sparse/classic_driver.h"

namespace {

namespace sp = orvex::sparse;
namespace rt = orvex::runtime;
using orvex::fuzz::require;

constexpr int32_t kN = 6;
constexpr int kUnit = 77;

struct Matrix {
  // Upper triangle, rows in order: a path 1-2-..-6 and the pair (1, 6).
  std::vector<int32_t> ia{1, 4, 6, 8, 10, 12, 13};
  std::vector<int32_t> ja{1, 2, 6, 2, 3, 3, 4, 4, 5, 5, 6, 6};
  std::vector<double> a{4, -1, -1, 4, -1, 4, -1, 4, -1, 4, -1, 4};
};

int32_t call(int32_t option, Matrix& m, std::vector<double>& work, double* sol) {
  sp::QordaCall c;
  c.option = option;
  c.n = kN;
  c.ia = m.ia.data();
  c.ja = m.ja.data();
  c.a = m.a.data();
  c.sol = sol;
  c.iout = kUnit;
  c.ioor = kUnit;
  c.work = work.data();
  c.free = static_cast<int32_t>(2 * work.size());
  int32_t rank = 0;
  c.rank = &rank;
  sp::qorda_driver(c);
  return c.flag;
}

void use_files(std::string_view input) {
  if (input.empty()) return;
  const bool factor = (static_cast<uint8_t>(input[0]) & 1) != 0;
  const std::string file = orvex::fuzz::put_file(factor ? "qordane.fac" : "qordane.ord", input.substr(1));
  sp::reset_qorda_state();
  rt::OpenOptions o;
  o.file = file;
  o.status = rt::OpenStatus::old;
  if (factor) o.form = rt::OpenForm::unformatted;
  if (rt::open_unit(kUnit, o) != 0) return;
  Matrix m;
  std::vector<double> work(1024, 0.0);
  std::vector<double> x(kN, 1.0);
  if (factor) {
    if (call(75, m, work, x.data()) != 0) return;
  } else {
    if (call(70, m, work, x.data()) != 0) return;
    const auto* perm = reinterpret_cast<const int32_t*>(work.data());
    std::vector<int32_t> seen(kN + 1, 0);
    for (int32_t i = 0; i < kN; ++i) {
      require(perm[i] >= 1 && perm[i] <= kN && seen[perm[i]]++ == 0, "an accepted ordering is no permutation");
    }
    if (call(20, m, work, x.data()) != 0 || call(40, m, work, x.data()) != 0) return;
  }
  rt::close_unit(kUnit);
  for (const int32_t op : {50, 55, 90, 93, 95, 98, 100}) {
    std::fill(x.begin(), x.end(), 1.0);
    call(op, m, work, x.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  orvex::fuzz::guarded([&] { use_files(input); });
  return 0;
}
