// The equation mask of the conditional H products: which equations of a
// vector belong to animals without genotypes ('1'), to genotyped animals
// ('2') or to neither ('0'). The library keeps it beside its other module
// arrays so that releasing the library's storage releases it too; it
// remembers the layout it was built for, so that a call with another layout
// rebuilds it instead of reading a stale one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvex::genomic {

// Everything a mask depends on: the equation numbering of the call and the
// two animal lists it was built from.
struct HEquationLayout {
  int64_t n = 0;                   // size of x
  int32_t ieff = 0;                // first effect
  int32_t ne = 0;                  // consecutive effects
  int32_t ntr = 0;                 // multiplier of the numbering
  int32_t ntrait = 0;              // traits visited (the model's count)
  std::vector<int32_t> offsets;    // level offsets of effects ieff..ieff+ne-1
  std::vector<int32_t> genotyped;  // genotyped-animal codes, in their order
  std::vector<int32_t> ungenotyped;
  bool operator==(const HEquationLayout&) const = default;
};

struct HEquationMaskState {
  bool first_call = true;  // the header line is written once per process
  bool built = false;      // mask and layout hold a built mask
  std::vector<char> mask;  // one character per equation 1..n
  HEquationLayout layout;
};
HEquationMaskState& h_equation_mask_state();
// A fresh process: first call pending, no mask.
void reset_h_equation_mask_state();
// The library's release: the mask and its layout go, the first call stays
// passed.
void release_h_equation_mask();

}  // namespace orvex::genomic
