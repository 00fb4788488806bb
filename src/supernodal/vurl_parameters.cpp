// The set rules of the parameter words and the get routines.
#include "supernodal/vurl_parameters.h"

#include "supernodal/vurl_state.h"

namespace orvex::supernodal {

namespace {

// Stores and returns the solver's integer and real parameter words by code, in the shared module
// state. A store runs the pending reset, checks its arguments, then hands the value to a rule that
// may keep, replace or drop it, so status 0 says only that the request was well formed. The bulk
// store repeats the single-word integer store for each entry and sends real values straight to the
// real rule. Reads bypass the rules and return the words as they stand. Codes count from 1, so
// word k sits at index k - 1 of a caller's array.
bool valid_code(int32_t code) { return code >= 1 && code <= kParameterWords; }

// Ordering methods that the ordering_method word accepts.
constexpr uint64_t kAllowedMethods =
    (1u << order_method::graph_partition) | (1u << order_method::amd) | (1u << order_method::quasi_dense_amd) |
    (1u << order_method::amf) | (1u << order_method::mmd) | (1u << order_method::dense_prepass) |
    (1u << order_method::natural) | (1u << order_method::user) | (1u << order_method::older_dense_prepass);

// The set rule of each word; a word without a rule accepts the request and
// keeps its value.
void apply_rule(IparmBlock& p, int32_t code, int64_t v) {
  namespace w = iparm_word;
  switch (code) {
    case w::detect_panel_size:
      // Only switches detection on: a zero is dropped, so this word cannot clear the flag.
      if (v != 0) p.detect_panel_size() = 1;
      break;
    case w::inverse_threads:
      p.inverse_threads() = v > 0 ? v : 0;
      break;
    case w::panel_size:
      if (v > 0) {
        p.panel_size() = v;
      } else {
        // Zero or less stores 256 and turns detection on. A later positive size replaces the 256
        // but leaves the flag at 1.
        p.panel_size() = 256;
        p.detect_panel_size() = 1;
      }
      break;
    case w::numeric_block_size:
    case w::split_threshold:
    case w::inverse_block_limit:
    case w::inverse_block_size:
    case w::first_graph_option:  // the eight graph-partitioning options
    case w::first_graph_option + 1:
    case w::first_graph_option + 2:
    case w::first_graph_option + 3:
    case w::first_graph_option + 4:
    case w::first_graph_option + 5:
    case w::first_graph_option + 6:
    case w::first_graph_option + 7:
      // 0, 1 and negative values leave the old value in place; 2 is the smallest that is stored.
      if (v > 1) p(code) = v;
      break;
    case w::ordering_method:
      // The range test must come first, since shifting a 64-bit word by a negative count or by 64
      // and more is undefined.
      if (v >= 0 && v < 64 && ((kAllowedMethods >> v) & 1u) != 0) p.ordering_method() = v;
      break;
    case w::want_log_determinant:
    case w::use_kachman:
    case w::inverse_spd_option:
    case w::factorization_algorithm:
    case w::inversion_algorithm:
    case w::values_preloaded:
      if (v >= 0) p(code) = v;
      break;
    case w::factor_type:
      if (v == type_CHOL || v == type_LDL) p.factor_type() = v;
      break;
    case w::post_order:
    case w::mmd_delta:
      p(code) = v;
      break;
    default:
      break;  // no rule: accepted, nothing changes
  }
}

// Only the three settable real words take a value, and only one >= 0 (a NaN
// is refused).
void set_real(RparmBlock& r, int32_t code, double x) {
  namespace w = rparm_word;
  if ((code == w::kachman_absolute_tolerance || code == w::kachman_relative_tolerance ||
       code == w::dense_row_factor) &&
      x >= 0.0)
    r(code) = x;
}

}  // namespace

void vurl_set_parameter(int32_t code, const int32_t* ival, const int64_t* ival8, int32_t* status) {
  // Runs before the store, so that a pending reset cannot fall on the value just set.
  vurl_first_call_reset();
  if (!ival && !ival8) {
    if (status) *status = vurl_status::bad_parameter_code;
    return;
  }
  if (!valid_code(code)) {
    if (status) *status = vurl_status::bad_parameter_code;
    return;
  }
  if (status) *status = vurl_status::ok;
  // The 8-byte value wins when both are given.
  const int64_t v = ival8 ? *ival8 : static_cast<int64_t>(*ival);
  VurlModuleState& s = vurl_module_state();
  // Keeps the raw request even when the rule then drops or changes it.
  s.last_integer_parameter = v;
  apply_rule(s.IPARM, code, v);
}

void vurl_set_real_parameter(int32_t code, double rval, int32_t* status) {
  vurl_first_call_reset();
  if (!valid_code(code)) {
    if (status) *status = vurl_status::bad_parameter_code;
    return;
  }
  if (status) *status = vurl_status::ok;
  set_real(vurl_module_state().RPARM, code, rval);
}

void vurl_get_parameter(int32_t code, int32_t* ival, int64_t* ival8, int32_t* status) {
  vurl_first_call_reset();
  if (!valid_code(code)) {
    if (status) *status = vurl_status::bad_parameter_code;
    return;
  }
  if (status) *status = vurl_status::ok;
  const int64_t v = vurl_module_state().IPARM(code);
  // When both pointers are given only ival is filled. A word of 4294967301 reaches it as 5.
  if (ival) {
    *ival = static_cast<int32_t>(v);
  } else if (ival8) {
    *ival8 = v;
  }
}

void vurl_get_real_parameter(int32_t code, double* rval, int32_t* status) {
  vurl_first_call_reset();
  if (!valid_code(code)) {
    if (status) *status = vurl_status::bad_parameter_code;
    return;
  }
  if (status) *status = vurl_status::ok;
  if (rval) *rval = vurl_module_state().RPARM(code);
}

void vurl_set_all_parameters(const int32_t* iparm_all, const double* rparm_all, const int64_t* iparm8_all,
                             const double* rparm8_all) {
  vurl_first_call_reset();
  // Zeros are not neutral here: a zero panel_size entry stores 256 and turns detection on.
  for (int32_t k = 1; k <= kParameterWords; ++k) {
    if (iparm_all) vurl_set_parameter(k, &iparm_all[k - 1], nullptr);
  }
  // Runs second, so an 8-byte entry overrides the 4-byte one where its rule accepts it; a refused
  // entry leaves the earlier value.
  for (int32_t k = 1; k <= kParameterWords; ++k) {
    if (iparm8_all) vurl_set_parameter(k, nullptr, &iparm8_all[k - 1]);
  }
  VurlModuleState& s = vurl_module_state();
  for (const double* r : {rparm_all, rparm8_all}) {
    if (!r) continue;
    for (int32_t k = 1; k <= kParameterWords; ++k) set_real(s.RPARM, k, r[k - 1]);
  }
}

void vurl_get_all_parameters(int32_t* iparm_all, double* rparm_all, int64_t* iparm8_all) {
  vurl_first_call_reset();
  const VurlModuleState& s = vurl_module_state();
  for (int k = 1; k <= kParameterWords; ++k) {
    if (iparm_all) iparm_all[k - 1] = static_cast<int32_t>(s.IPARM(k));
    if (iparm8_all) iparm8_all[k - 1] = s.IPARM(k);
    if (rparm_all) rparm_all[k - 1] = s.RPARM(k);
  }
}

}  // namespace orvex::supernodal
