// The mixed-model parameter file with its OPTION lines. The data file and a
// pedigree ("data.txt", "ped.txt") exist beside it. After a read that did
// not stop, the model holds only numbers it was given and every OPTION line
// can be looked up.
#include <cmath>

#include "fuzz_support.h"
#include "model/model_parameters.h"
#include "model/options.h"
#include "runtime/big_alloc.h"

namespace {

namespace md = orvex::model;
namespace rt = orvex::runtime;
using orvex::fuzz::require;

void read_model() {
  md::read_parameter_file("model.par", 0);
  const md::model_parameters& m = md::model_state();
  require(m.ntrait >= 1 && m.neff >= 1, "a model without traits or effects");
  for (int32_t i = 1; i <= m.ntrait; ++i)
    for (int32_t j = 1; j <= m.ntrait; ++j) require(!std::isnan(m.R(i, j)), "a residual value that was not read");
  for (const char* name : {"alpha_size", "missing", "solv_method", "fact_once"}) {
    int32_t count = 0;
    std::vector<float> values(8, 0.0f);
    md::WordList words(8, 40);
    md::get_option(name, count, values, &words);
    require(count >= -1, "an option count below -1");
    std::vector<double> wide(8, 0.0);
    md::get_option_double(name, count, wide);
  }
  md::check_options_valid({"alpha_size", "missing", "solv_method", "fact_once"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  static const bool ready = [] {
    orvex::fuzz::put_file("data.txt", "1 1 10.5 3.2 7 7\n");
    orvex::fuzz::put_file("ped.txt", "7 0 0\n");
    // A count of traits or effects is weighed against this: the fuzzer's
    // memory limit, not the machine's.
    rt::memory_limit_state().override_bytes = int64_t{1} << 30;
    return true;
  }();
  (void)ready;
  orvex::fuzz::put_file("model.par", input);
  orvex::fuzz::guarded([] { read_model(); });
  md::reset_model_state();
  md::reset_option_settings_state();
  return 0;
}
