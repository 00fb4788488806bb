// Setting and reading the solver's parameter blocks IPARM and RPARM, one word
// at a time or all 128 at once. Setting goes through a fixed table of rules
// that drops out-of-range values silently.
#pragma once

#include <cstdint>

namespace orvex::supernodal {

// Every routine first resets the solver while its first-call flag is set.
// A null pointer is an absent argument; without `status` a refused request
// is ignored silently.

// Status 22 for a code outside 1..128 or when neither value is given;
// otherwise 0 and the word's rule decides what is stored.
void vurl_set_parameter(int32_t code, const int32_t* ival, const int64_t* ival8, int32_t* status = nullptr);
// Status 22 for a code outside 1..128; only words 10, 11 and 12 take a value >= 0.
void vurl_set_real_parameter(int32_t code, double rval, int32_t* status = nullptr);
// Status 22 for a code outside 1..128; `ival` (when given) receives the low
// 32 bits of the word, else `ival8` the word.
void vurl_get_parameter(int32_t code, int32_t* ival, int64_t* ival8, int32_t* status = nullptr);
void vurl_get_real_parameter(int32_t code, double* rval, int32_t* status = nullptr);
// Arrays of 128 entries each, each optional: the integer arrays (4-byte first)
// through vurl_set_parameter, the real ones through the real rule.
void vurl_set_all_parameters(const int32_t* iparm_all, const double* rparm_all, const int64_t* iparm8_all,
                             const double* rparm8_all = nullptr);
void vurl_get_all_parameters(int32_t* iparm_all, double* rparm_all, int64_t* iparm8_all);

}  // namespace orvex::supernodal
