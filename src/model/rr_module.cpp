// State, trait groups and Legendre polynomials of the random-regression module.
#include "model/rr_module.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::model {

namespace {

// The stop messages in trait_group_label spell out 20 and 64 as text, so a change to either limit
// needs its message changed with it.
constexpr int32_t kLabelTraits = 20;
constexpr size_t kLabelWidth = 64;

RrModuleState& state_object() {
  // Built on first use and kept for the life of the process, so references from rr_state() stay
  // valid.
  static RrModuleState s;
  return s;
}

// x^k for k >= 0 by repeated squaring, as the compiler's integer power does.
double int_power(double x, int32_t k) {
  // For k = 5 (binary 101) the result takes x, skips x^2, then takes x^4. With k = 0 the loop does
  // not run and the result is 1 even for x = 0, which the constant term of even Legendre orders
  // needs.
  double result = 1.0;
  while (k > 0) {
    if (k & 1) result *= x;
    x *= x;
    k >>= 1;
  }
  return result;
}

// Words of the trait-group weights, one record each, for the list-directed reader.
class WordRecords : public runtime::RecordSource {
 public:
  // Holds a view and copies no words, so the caller's words must outlive the reader.
  explicit WordRecords(std::span<const std::string> words) : words_(words) {}
  int next(std::string& line) override {
    if (pos_ >= words_.size()) return runtime::kIostatEnd;
    line = words_[pos_++];
    return runtime::kIostatOk;
  }

 private:
  std::span<const std::string> words_;
  size_t pos_ = 0;
};

}  // namespace

RrModuleState& rr_state() { return state_object(); }

// Assigns into the existing object, so references obtained earlier now see the cleared state. It
// also drops effect_start, which equation_address then rebuilds from the current model.
void reset_rr_state() { state_object() = RrModuleState{}; }

void add_trait_group(std::span<std::string> words, int32_t nwords) {
  RrModuleState& s = rr_state();
  const int32_t npos = std::max(nwords - 1, 0);
  if (nwords < 1 || static_cast<size_t>(nwords) > words.size())
    runtime::stop_with_list("ERROR: add_trait_group: number of words outside the words given");
  const int64_t ng0 = s.trait_groups.allocated() ? s.trait_groups.extent(0) : 0;
  const int64_t nc0 = s.trait_groups.allocated() ? s.trait_groups.extent(1) : 0;
  // Read the new row first: a word that is not a number leaves the tables as they were.
  std::string& traits = words[0];
  // Only the part up to the last non-blank is changed: "1_3_2" becomes "1 3 2", and trailing
  // padding stays as it is.
  const size_t last = traits.find_last_not_of(' ');
  if (last != std::string::npos)
    std::replace(traits.begin(), traits.begin() + static_cast<long>(last) + 1, '_', ' ');
  std::vector<int32_t> t(static_cast<size_t>(npos), 0);
  std::vector<double> w(static_cast<size_t>(npos), 0.0);
  if (npos > 0) {
    std::vector<runtime::InRef> refs;
    for (auto& v : t) refs.push_back(runtime::in_ref(v));
    if (runtime::list_read_string(traits, refs) != runtime::kIostatOk)
      runtime::stop_with_list("ERROR: add_trait_group: trait numbers that are not whole numbers: " + traits);
    refs.clear();
    for (auto& v : w) refs.push_back(runtime::in_ref(v));
    WordRecords src(words.subspan(1, static_cast<size_t>(npos)));
    if (runtime::list_read_records(src, refs) != runtime::kIostatOk)
      runtime::stop_with_list("ERROR: add_trait_group: weights that are not numbers for trait group " + traits);
  }
  Array<int32_t> groups;
  Array<double> weights;
  // The tables stay rectangular: the wider of the old and new rows sets the width, and shorter
  // groups are padded with trait 0 and weight 0. Adding "1_2_3" after a group of two traits gives
  // a 2 x 3 table whose first row ends in 0.
  const int64_t nc = std::max<int64_t>(npos, nc0);
  groups.allocate(ng0 + 1, nc, 1, 0);
  weights.allocate(ng0 + 1, nc, 1, 0.0);
  for (int64_t g = 1; g <= ng0; ++g)
    for (int64_t c = 1; c <= nc0; ++c) {
      groups(g, c) = s.trait_groups(g, c);
      weights(g, c) = s.group_weights(g, c);
    }
  for (int32_t c = 1; c <= npos; ++c) {
    groups(ng0 + 1, c) = t[static_cast<size_t>(c - 1)];
    weights(ng0 + 1, c) = w[static_cast<size_t>(c - 1)];
  }
  // Both tables are replaced together at the end, because readers index them with the same group
  // and position.
  s.trait_groups = std::move(groups);
  s.group_weights = std::move(weights);
}

void standardize_time(double& t, const double& tmin, const double& tmax) {
  if (tmin == tmax) runtime::stop_with_list("ERROR: standardize_time: mintime equals maxtime");
  // Maps tmin to -1 and tmax to 1. With tmin = 5 and tmax = 305, t = 80 gives 75 * 2 / 300 - 1 =
  // -0.5.
  t = (t - tmin) * 2.0 / (tmax - tmin) - 1.0;
}

double factorial(int32_t n) {
  if (n < 0) runtime::stop_with_list("error in fact");
  // The loop starts at 2, so 0! and 1! are both 1. Doubles hold the factorials up to 170!; since
  // legendre_coefficient asks for (2n)!, its terms stay finite up to order 85.
  double f = 1.0;
  for (int32_t k = 2; k <= n; ++k) f *= static_cast<double>(k);
  return f;
}

void legendre_coefficient(double& x, int32_t n) {
  const int32_t half = n / 2;
  // x is both argument and result, so the sum is collected separately and x is overwritten last.
  // For n = 2 the terms are 6x^2 and -2; divided by 2^2 they give 1.5x^2 - 0.5, which is then
  // multiplied by sqrt(2.5).
  double sum = 0.0;
  for (int32_t m = 0; m <= half; ++m) {
    const double sign = (m % 2 == 0) ? 1.0 : -1.0;
    const double bracket =
        (sign * factorial(2 * n - 2 * m)) / ((factorial(m) * factorial(n - m)) * factorial(n - 2 * m));
    sum += int_power(x, n - 2 * m) * bracket;
  }
  sum /= static_cast<double>(std::pow(2.0f, static_cast<float>(n)));
  // The normaliser is rounded to single precision before it is widened, so computing it in double
  // would shift the low digits of all coefficients and variances built on it.
  const float arg = (2.0f * static_cast<float>(n) + 1.0f) * 0.5f;
  x = sum * static_cast<double>(std::sqrt(arg));
}

std::string trait_group_label(int32_t g) {
  const RrModuleState& s = rr_state();
  const int64_t nc = s.trait_groups.extent(1);
  if (nc > kLabelTraits)
    runtime::stop_with_list("ERROR: trait group with more than 20 traits: its label cannot be written");
  std::string text;
  // Empty positions are written too: traits 1, 3 and 0 end up as "1_3_0".
  for (int64_t c = 1; c <= nc; ++c) text += runtime::fmt("(I0)", s.trait_groups(g, c)) + " ";
  if (text.size() > kLabelWidth) runtime::stop_with_list("ERROR: trait group label longer than 64 characters");
  while (!text.empty() && text.back() == ' ') text.pop_back();
  std::replace(text.begin(), text.end(), ' ', '_');
  return text;
}

}  // namespace orvex::model
