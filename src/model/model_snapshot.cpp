// Snapshots of the model description and its packed forms: the integer part
// as one vector of 32-bit integers, the two trait-by-trait matrices as one
// vector of doubles.
#include <algorithm>

#include "model/model_parameters.h"
#include "runtime/format.h"
#include "runtime/stop.h"

namespace orvex::model {

namespace rt = orvex::runtime;

void model_state_clear(model_snapshot& snapshot) { snapshot = model_snapshot{}; }

void model_state_copy(model_snapshot& snapshot) {
  model_state_clear(snapshot);
  // Only the model_parameters part is assigned; whatever model_snapshot adds to it keeps the
  // default value given by the clear above.
  static_cast<model_parameters&>(snapshot) = model_state();
}

// Both lengths are set before the vectors are looked at, so a caller can pass empty spans to learn
// the sizes, then call again with storage. An empty span skips its part.
void model_state_pack(int32_t* int_length, int32_t* real_length, std::span<int32_t> ints, std::span<double> reals) {
  const model_parameters& m = model_state();
  const int64_t nt = m.ntrait, ne = m.neff;
  // With 2 traits and 3 effects this is 4 + 4 + 9 + 12 = 29 integers, and 8 doubles below.
  const int64_t ilen = 4 + 2 * nt + 3 * ne + 2 * nt * ne;
  const int64_t rlen = 2 * nt * nt;
  if (int_length) *int_length = static_cast<int32_t>(ilen);
  if (real_length) *real_length = static_cast<int32_t>(rlen);
  // Without traits or effects only the lengths are reported; the vectors stay untouched.
  if (nt < 1 || ne < 1) return;
  if (m.obs_pos.size() < nt || m.weight_pos.size() < nt || m.eff_pos.size() < nt * ne ||
      m.nested_pos.size() < nt * ne || m.nlev.size() < ne || m.effect_type.size() < ne ||
      m.random_count.size() < ne || m.R.size() < nt * nt || m.aux_matrix.size() < nt * nt) {
    rt::fatal_stop("model_state_pack: the model description is incomplete");
  }

  if (!ints.empty()) {
    if (static_cast<int64_t>(ints.size()) < ilen) {
      rt::fatal_stop("model_state_pack: the integer vector holds " +
                     rt::fmt("(I0)", static_cast<int64_t>(ints.size())) + " elements, " + rt::fmt("(I0)", ilen) +
                     " needed");
    }
    const std::vector<int32_t>& w = m.weight_pos.elements();
    // Weights that differ between traits are packed per trait even without
    // the switch: the single-weight form would drop all but the first.
    const bool differ = std::any_of(w.begin(), w.end(), [&](int32_t v) { return v != w.front(); });
    const bool per_trait = m.aux_count != 0 || differ;
    size_t p = 0;
    // Writes without a bounds check, relying on the length test above. Adding or removing a put
    // means changing ilen to match.
    auto put = [&](int32_t v) { ints[p++] = v; };
    put(m.ntrait);
    put(m.neff);
    put(m.missing_value);
    put(per_trait ? 1 : 0);
    for (int64_t t = 1; t <= nt; ++t) put(m.obs_pos(t));
    // This section takes nt places in every form, so later offsets do not depend on the flag.
    // Without auxiliary values, weights 5 and 5 give flag 0 and places 5, 0; weights 5 and 7 give
    // flag 1 and 5, 7.
    for (int64_t t = 1; t <= nt; ++t) {
      if (m.aux_count != 0) {
        put(t <= m.aux_values.size() ? m.aux_values(t) : 0);
      } else if (differ) {
        put(m.weight_pos(t));
      } else {
        put(t == 1 ? m.weight_pos(1) : 0);
      }
    }
    // Effects run fastest within a trait, here and for the nested positions.
    for (int64_t t = 1; t <= nt; ++t)
      for (int64_t e = 1; e <= ne; ++e) put(m.eff_pos(e, t));
    for (int64_t t = 1; t <= nt; ++t)
      for (int64_t e = 1; e <= ne; ++e) put(m.nested_pos(e, t));
    for (int64_t e = 1; e <= ne; ++e) put(m.nlev(e));
    for (int64_t e = 1; e <= ne; ++e) put(m.effect_type(e));
    for (int64_t e = 1; e <= ne; ++e) put(m.random_count(e));
  }
  if (!reals.empty()) {
    if (static_cast<int64_t>(reals.size()) < rlen) {
      rt::fatal_stop("model_state_pack: the real vector holds " +
                     rt::fmt("(I0)", static_cast<int64_t>(reals.size())) + " elements, " + rt::fmt("(I0)", rlen) +
                     " needed");
    }
    // R comes first and the auxiliary matrix starts at nt * nt: for 2 traits, places 0 to 3 and 4
    // to 7.
    std::copy(m.R.elements().begin(), m.R.elements().end(), reals.begin());
    std::copy(m.aux_matrix.elements().begin(), m.aux_matrix.elements().end(), reals.begin() + nt * nt);
  }
}

}  // namespace orvex::model
