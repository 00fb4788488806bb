// The set rules of the parameter words and the get routines.
#include "supernodal/vurl_parameters.h"

#include "supernodal/vurl_state.h"

namespace orvex::supernodal {

namespace {

bool valid_code(int32_t code) { return code >= 1 && code <= kParameterWords; }

// Ordering methods that word 13 accepts: 0, 1, 2, 3, 4, 5, 8, 9 and 11.
constexpr uint64_t kAllowedMethods = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) |
                                     (1u << 8) | (1u << 9) | (1u << 11);

void apply_rule(iparm_block& p, int32_t code, int64_t v) {
  switch (code) {
    case 3:
      if (v != 0) p(3) = 1;
      break;
    case 4:
      p(4) = v > 0 ? v : 0;
      break;
    case 10:
      if (v > 0) {
        p(10) = v;
      } else {
        p(10) = 256;
        p(3) = 1;
      }
      break;
    case 11:
    case 12:
    case 16:
    case 17:
    case 30:
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
      if (v > 1) p(code) = v;
      break;
    case 13:
      if (v >= 0 && v < 64 && ((kAllowedMethods >> v) & 1u) != 0) p(13) = v;
      break;
    case 14:
    case 15:
    case 18:
    case 20:
    case 21:
    case 22:
      if (v >= 0) p(code) = v;
      break;
    case 19:
      if (v == type_CHOL || v == type_LDL) p(19) = v;
      break;
    case 23:
    case 29:
      p(code) = v;
      break;
    default:
      break;  // no rule: accepted, nothing changes
  }
}

void set_real(rparm_block& r, int32_t code, double x) {
  if ((code == 10 || code == 11 || code == 12) && x >= 0.0) r(code) = x;
}

}  // namespace

void vurl_set_parameter(int32_t code, const int32_t* ival, const int64_t* ival8, int32_t* status) {
  vurl_first_call_reset();
  if (!ival && !ival8) {
    if (status) *status = 22;
    return;
  }
  if (!valid_code(code)) {
    if (status) *status = 22;
    return;
  }
  if (status) *status = 0;
  const int64_t v = ival8 ? *ival8 : static_cast<int64_t>(*ival);
  vurl_module_state_t& s = vurl_module_state();
  s.last_integer_parameter = v;
  apply_rule(s.IPARM, code, v);
}

void vurl_set_real_parameter(int32_t code, double rval, int32_t* status) {
  vurl_first_call_reset();
  if (!valid_code(code)) {
    if (status) *status = 22;
    return;
  }
  if (status) *status = 0;
  set_real(vurl_module_state().RPARM, code, rval);
}

void vurl_get_parameter(int32_t code, int32_t* ival, int64_t* ival8, int32_t* status) {
  vurl_first_call_reset();
  if (!valid_code(code)) {
    if (status) *status = 22;
    return;
  }
  if (status) *status = 0;
  const int64_t v = vurl_module_state().IPARM(code);
  if (ival) {
    *ival = static_cast<int32_t>(v);
  } else if (ival8) {
    *ival8 = v;
  }
}

void vurl_get_real_parameter(int32_t code, double* rval, int32_t* status) {
  vurl_first_call_reset();
  if (!valid_code(code)) {
    if (status) *status = 22;
    return;
  }
  if (status) *status = 0;
  if (rval) *rval = vurl_module_state().RPARM(code);
}

void vurl_set_all_parameters(const int32_t* iparm_all, const double* rparm_all, const int64_t* iparm8_all,
                             const double* rparm8_all) {
  vurl_first_call_reset();
  for (int32_t k = 1; k <= kParameterWords; ++k) {
    if (iparm_all) vurl_set_parameter(k, &iparm_all[k - 1], nullptr);
  }
  for (int32_t k = 1; k <= kParameterWords; ++k) {
    if (iparm8_all) vurl_set_parameter(k, nullptr, &iparm8_all[k - 1]);
  }
  vurl_module_state_t& s = vurl_module_state();
  for (const double* r : {rparm_all, rparm8_all}) {
    if (!r) continue;
    for (int32_t k = 1; k <= kParameterWords; ++k) set_real(s.RPARM, k, r[k - 1]);
  }
}

void vurl_get_all_parameters(int32_t* iparm_all, double* rparm_all, int64_t* iparm8_all) {
  vurl_first_call_reset();
  const vurl_module_state_t& s = vurl_module_state();
  for (int k = 1; k <= kParameterWords; ++k) {
    if (iparm_all) iparm_all[k - 1] = static_cast<int32_t>(s.IPARM(k));
    if (iparm8_all) iparm8_all[k - 1] = s.IPARM(k);
    if (rparm_all) rparm_all[k - 1] = s.RPARM(k);
  }
}

}  // namespace orvex::supernodal
